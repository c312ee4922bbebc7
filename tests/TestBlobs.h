#pragma once

// Loads a 68000 program that the build assembled from a .s file under tests/.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wave::test
{
inline std::string blobPath (const std::string& name)
{
    return std::string (VANTREL_TEST_BLOB_DIR) + "/" + name + ".bin";
}

inline std::vector<std::uint8_t> loadBlob (const std::string& name)
{
    std::ifstream in (blobPath (name), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace wave::test
