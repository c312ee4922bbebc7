#pragma once

// Raw MS-DOS floppy images as the instrument exchanges them: 720 KB double-density disks, FAT12, one
// bank (.SET) or wavetable (.WTB) file in the root directory.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace wave::firmware
{
class DosFloppyImage
{
public:
    DosFloppyImage() = delete;

    // The bank file found on a disk by readWaveSetup.
    struct SetupFile
    {
        juce::MemoryBlock data; // every byte of the .SET file
        juce::String name;      // the 8-character name without trailing spaces, then ".SET"
    };

    // Geometry of the images written here: 80 tracks, 2 sides, 9 sectors of 512 bytes.
    static constexpr int bytesPerSector = 512;
    static constexpr int totalSectors = 1440;
    static constexpr int imageBytes = bytesPerSector * totalSectors; // 737,280
    static constexpr int clusterBytes = 1024;
    static constexpr int fatOffset = 512;
    static constexpr int fatBytes = 1536;
    static constexpr int secondFatOffset = fatOffset + fatBytes;
    static constexpr int rootDirectoryOffset = secondFatOffset + fatBytes;
    static constexpr int rootDirectoryEntries = 112;
    static constexpr int dataOffset = rootDirectoryOffset + rootDirectoryEntries * 32; // 7,168
    static constexpr int dataClusters = (imageBytes - dataOffset) / clusterBytes;       // 713

    // Boot-sector bytes 11 to 26: bytes per sector through sectors per track of a 720 KB disk.
    static constexpr std::array<std::uint8_t, 16> blankBootParameters {
        0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xA0, 0x05, 0xF9, 0x03, 0x00, 0x09, 0x00, 0x02
    };

    // Writes a blank formatted image (".img" is appended to a destination without extension).
    static juce::Result createEmpty (const juce::File& destination);

    // True for the bytes of an image exactly as createEmpty writes it (whatever its volume serial
    // number): a disk nothing has been written to since it was made.
    static bool isBlankImage (const void* data, std::size_t size);

    // Writes an image holding the one bank file.
    static juce::Result createWithWaveSetup (const juce::File& destination, const juce::File& source);

    // Writes an image holding the one wavetable file.
    static juce::Result createWithWaveWavetable (const juce::File& destination, const juce::File& source);

    static juce::Result createWithWaveFile (const juce::File& destination, const juce::File& source, bool isWavetable);

    // Finds the first .SET file in the root directory of an image and returns its bytes. The image
    // may come from anywhere: every number in it is checked against the image before use, and a
    // file larger than the largest floppy the drive knows (largestImageBytes) is refused before
    // it is read. `out` is emptied first and stays empty on failure.
    static juce::Result readWaveSetup (const juce::File& image, SetupFile& out);

    // The largest image readWaveSetup reads: the drive's largest medium, 2.88 MB.
    static constexpr std::uint64_t largestImageBytes = 2949120;
    static constexpr const char* tooLargeMessage = "The floppy image is larger than any floppy disk (2.88 MB at most).";
};
} // namespace wave::firmware
