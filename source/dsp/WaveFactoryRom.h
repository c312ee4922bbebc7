#pragma once

// The instrument's 64 factory wavetables and its 300 ROM waves, taken from the master operating
// system image.
//
// The factory tables are stored packed in the 1.700 master image, and only the firmware's own
// routine unpacks them. The decoder runs that routine once per table on a private 68000 against a
// small bus of its own (2 MiB of RAM, nothing else), collects the 64 half-waves that each run
// leaves in the output window, checks the whole output against a digest and expands it into 64
// tables of the bank's layout. Only the genuine image (by size and SHA-256) is ever run.
//
// The first successful decode in a process is cached; later decodes of the same image only check
// its digest and copy the cached 512 KiB.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wave::dsp
{
class WaveFactoryRom
{
public:
    static constexpr std::size_t imageBytes = 302768;

    // SHA-256 (64 lower-case hexadecimal digits) of the 262144 bytes that the 64 routine runs of
    // the genuine image produce. Unknown here, like the master image's own digest, which lives
    // with the firmware bundle (wave::firmware::Bundle::knownMasterSha256): whoever builds the
    // program supplies it (the CMake cache variable VANTREL_FACTORY_TABLES_SHA256, defined in
    // FactoryTablesDigest.cpp). While either is empty every image is refused without running the
    // 68000.
    static const char* const knownDecodedSha256;

    // The private machine.
    static constexpr std::uint32_t loadAddress = 0x001000;
    static constexpr std::uint32_t initialStackPointer = 0xFFFFE;
    static constexpr std::uint32_t entryPoint = 0x011BB8;
    static constexpr std::uint32_t stopAddress = 0x00BD6E;
    static constexpr std::uint32_t outputWindow = 0x104000;
    static constexpr std::uint32_t outputWindowBytes = 4096; // one table: 64 half-waves of 64 bytes
    static constexpr std::size_t ramBytes = 2097152;
    static constexpr int cyclesPerSlice = 10000;
    static constexpr int slicesPerTable = 200; // 2,000,000 cycles per table

    static constexpr int tableCount = 64;
    static constexpr std::size_t collectedBytes = std::size_t (tableCount) * outputWindowBytes; // 262144
    static constexpr std::size_t decodedBytes = collectedBytes * 2;                            // 524288

    static constexpr std::size_t romWaveOffset = 0x41850;
    static constexpr int romWaveCount = 300;
    static constexpr std::size_t romWaveBytes = std::size_t (romWaveCount) * 128; // 38400

    // The digests an image and its decoded output must have (lower-case hex; empty never matches).
    struct Digests
    {
        std::string master;  // of the whole 302768-byte image
        std::string decoded; // of the 262144 collected bytes
    };

    // The digests of the genuine 1.700 image (the master one shared with the firmware bundle).
    static Digests knownDigests();

    // On success out holds 524288 bytes: the 64 factory tables, table t at t x 8192. On failure
    // out is left as it was.
    static bool decode (const void* image, std::size_t size, std::vector<std::int8_t>& out);
    static bool decode (const void* image, std::size_t size, std::vector<std::int8_t>& out, const Digests& expected);

    // On success out holds 38400 bytes: the 300 ROM waves as full 128-sample waves. Runs no 68000.
    static bool decodeRomWaves (const void* image, std::size_t size, std::vector<std::int8_t>& out);
    static bool decodeRomWaves (const void* image, std::size_t size, std::vector<std::int8_t>& out, const Digests& expected);

    // How many table runs the private 68000 has started in this process (a decode that runs the
    // routine adds up to 64; one served from the cache adds none).
    static std::uint64_t routineRunCount() noexcept;
};
} // namespace wave::dsp
