#pragma once

// The stand-in master images of factory_image.inc: what their unpacking routine writes, for the
// tests, the benchmark and the fuzz driver.

#include <juce_cryptography/juce_cryptography.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wave::test
{
// The 64 output windows in table order: byte s of half-wave w of table t is t * 5 + w * 3 + s * 7.
inline std::vector<std::uint8_t> standInRoutineOutput()
{
    std::vector<std::uint8_t> out;
    out.reserve (64 * 64 * 64);
    for (int t = 0; t < 64; ++t)
        for (int w = 0; w < 64; ++w)
            for (int s = 0; s < 64; ++s)
                out.push_back (std::uint8_t (t * 5 + w * 3 + s * 7));
    return out;
}

inline std::string sha256Hex (const void* data, std::size_t size)
{
    return juce::SHA256 (data, size).toHexString().toLowerCase().toStdString();
}

inline std::string standInRoutineOutputDigest()
{
    const auto out = standInRoutineOutput();
    return sha256Hex (out.data(), out.size());
}
} // namespace wave::test
