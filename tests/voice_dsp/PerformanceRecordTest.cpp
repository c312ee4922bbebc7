// The performance records are a stored format: a default record's bytes are the defaults at their
// offsets, little-endian, with zero padding; and the default filter calibration table.

#include "dsp/WaveEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using wave::dsp::WaveEngine;

namespace
{
// Takes performance records apart as raw bytes and puts them back together, so that a moved field,
// a changed default or a new size fails a test. One test copies a default record out and reads
// words at fixed offsets, another patches bytes and copies them back over the record, and a third
// holds the calibration table to a repeating cycle. The helpers keep no state, and each test
// builds its own record.
std::vector<unsigned char> bytesOf (const WaveEngine::PerformanceSnapshot& p)
{
    std::vector<unsigned char> b (sizeof p);
    std::memcpy (b.data(), &p, sizeof p);
    return b;
}

std::uint32_t word (const std::vector<unsigned char>& b, std::size_t offset)
{
    // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by
    // 24 as an int would reach the sign bit. Bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
    return std::uint32_t (b[offset]) | std::uint32_t (b[offset + 1]) << 8 | std::uint32_t (b[offset + 2]) << 16
         | std::uint32_t (b[offset + 3]) << 24;
}

// Comparing bit patterns makes the float checks exact, so even 0.0f and -0.0f would differ.
std::uint32_t floatBits (float f)
{
    std::uint32_t u;
    std::memcpy (&u, &f, 4);
    return u;
}
} // namespace

TEST (PerformanceRecord, DefaultBytes)
{
    const auto performance = std::make_unique<WaveEngine::PerformanceSnapshot>();
    const auto b = bytesOf (*performance);
    // Eight layers of 876 bytes end at 7008, and five 4-byte words follow, giving 7028. A fatal
    // check, because the reads below index the vector without bounds checks.
    ASSERT_EQ (b.size(), 7028u);

    for (std::size_t n = 0; n < 8; ++n)
    {
        const std::size_t layer = 876 * n;
        EXPECT_EQ (word (b, layer + 584), floatBits (8200.0f)) << n;      // sound.cutoff
        EXPECT_EQ (b[layer + 796], 0) << n;                               // active
        EXPECT_EQ (b[layer + 797], 0) << n;
        EXPECT_EQ (b[layer + 798], 0) << n;
        EXPECT_EQ (b[layer + 799], 0) << n;                               // padding
        EXPECT_EQ (word (b, layer + 800), 0u) << n;                       // inputMask
        EXPECT_EQ (word (b, layer + 816), floatBits (1.0f)) << n;         // volume
        EXPECT_EQ (word (b, layer + 832), 127u) << n;                     // keyHigh
        EXPECT_EQ (word (b, layer + 836), 1u) << n;                       // velocityLow
        EXPECT_EQ (word (b, layer + 840), 127u) << n;                     // velocityHigh
        EXPECT_EQ (word (b, layer + 856), floatBits (-1.0f)) << n;        // modWheelOverride
        EXPECT_EQ (word (b, layer + 864), floatBits (-100.0f)) << n;      // pitchBendOverride
        EXPECT_EQ (word (b, layer + 872), floatBits (-1.0f)) << n;        // controlBOverride
    }
    EXPECT_EQ (word (b, 7008), 0u);
    EXPECT_EQ (word (b, 7012), 1u);
    EXPECT_EQ (word (b, 7016), 2u);
    EXPECT_EQ (word (b, 7020), floatBits (-7.0f));
    EXPECT_EQ (word (b, 7024), floatBits (0.18f));
}

// Bytes written at a field's offset read back as that field.
TEST (PerformanceRecord, FieldsAtTheirOffsets)
{
    auto performance = std::make_unique<WaveEngine::PerformanceSnapshot>();
    auto b = bytesOf (*performance);
    const std::size_t layer3 = 876 * 3;
    // Two's complement: 2^32 - 12 is 0xFFFFFFF4.
    const std::uint32_t transpose = 0xFFFFFFF4u; // -12
    std::memcpy (&b[layer3 + 808], &transpose, 4);
    b[layer3 + 796] = 1;
    const float detune = 12.5f;
    std::memcpy (&b[layer3 + 812], &detune, 4);
    const std::int32_t selected = -1;
    std::memcpy (&b[7008], &selected, 4);
    // Bytes not patched above still hold the defaults, so the copy changes only four fields.
    std::memcpy (performance.get(), b.data(), b.size());

    EXPECT_EQ (performance->layers[3].transpose, -12);
    EXPECT_EQ (performance->layers[3].active, 1);
    EXPECT_EQ (performance->layers[3].detuneCents, 12.5f);
    EXPECT_EQ (performance->selectedInstrument, -1);
    // The neighbouring layer keeps its default, so the write at 2628 + 808 stayed within layer 3.
    EXPECT_EQ (performance->layers[2].transpose, 0);
}

TEST (PerformanceRecord, InstalledCalibrationCodes)
{
    const auto& codes = WaveEngine::installedFilterCalibrationCodes;
    const std::uint16_t cycle[19] { 2046, 2047, 2048, 2049, 2050, 2051, 2052, 2052, 2053, 2054,
                                    2055, 2056, 2040, 2041, 2042, 2043, 2044, 2044, 2045 };
    // The cycle restarts every 19 entries: entry 19 is 2046 again, like entry 0.
    for (std::size_t v = 0; v < codes.size(); ++v)
        EXPECT_EQ (codes[v], cycle[v % 19]) << v;
    // 47 % 19 is 9, and cycle[9] is 2054.
    EXPECT_EQ (codes[47], 2054);
}
