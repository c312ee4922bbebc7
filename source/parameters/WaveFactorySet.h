#pragma once

// The instrument's bank file (.SET) as the host uses it.
//
// The instrument saves its battery-backed sound and performance memory to disk as one .SET file:
// a header region the host does not interpret, then two banks of 128 sound records of 256 bytes,
// then two banks of 128 performance records of 512 bytes, then the user tuning tables and user
// wavetables. A WaveFactorySet is a parsed copy of such a file. It is filled once, by the thread
// that builds it, and then shared as a pointer to const: every accessor below is read-only and
// safe to call from several threads at once (the audio thread reads factory records, the message
// thread reads program names and saves state).

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace wave::presets
{
class WaveFactorySet
{
public:
    static constexpr int banks = 2;
    static constexpr int recordsPerBank = 128;

    static constexpr std::size_t soundRecordSize = 256;
    static constexpr std::size_t performanceRecordSize = 512;

    static constexpr std::size_t soundAreaOffset = 77436;
    static constexpr std::size_t soundAreaSize = banks * recordsPerBank * soundRecordSize; // 65536
    static constexpr std::size_t performanceAreaOffset = soundAreaOffset + soundAreaSize;  // 142972
    static constexpr std::size_t performanceAreaSize
        = banks * recordsPerBank * performanceRecordSize;                                  // 131072

    // Shortest file that holds both banks; tuning tables and wavetables follow.
    static constexpr std::size_t minimumImageSize = performanceAreaOffset + performanceAreaSize; // 274044

    // Where the firmware keeps the "in use" marker and the name inside each record.
    static constexpr std::size_t soundMarkerOffset = 239;
    static constexpr std::size_t soundNameOffset = 240;
    static constexpr std::size_t performanceNameOffset = 32;
    static constexpr std::size_t performanceMarkerOffset = 48;
    static constexpr std::size_t nameLength = 16;
    static constexpr std::uint8_t usedRecordMarker = 0x55; // 'U'

    struct LoadReport
    {
        bool valid = false;
        int validSounds = 0;
        int validPerformances = 0;
        int emptySounds = 0;
        int emptyPerformances = 0;
        int malformedSounds = 0;
        int malformedPerformances = 0;
        juce::String sha256;      // lower-case hex of the whole file; empty when too short
        juce::String description; // one sentence for the user
    };

    std::array<std::uint8_t, soundAreaSize> sounds {};             // bank 0 then bank 1
    std::array<std::uint8_t, performanceAreaSize> performances {}; // bank 0 then bank 1
    juce::MemoryBlock image;                                       // the file as loaded
    LoadReport report;

    WaveFactorySet() = default;
    ~WaveFactorySet() = default;

    // Reads a .SET file. Any bytes are accepted; the report says what was found. A file that is
    // too short leaves the set empty.
    LoadReport load (const void* data, std::size_t size);

    // Restores a set that was saved with the host's state. Its banks came from the machine's
    // memory, which may hold records that are half way through an edit, so they are taken as
    // they stand rather than filtered.
    LoadReport loadStateSnapshot (const juce::MemoryBlock& block);

    // A copy of the file with the two banks replaced, so that a saved file carries the edits made
    // on the machine. Spans of any other size, or a set without a full image, give the plain copy.
    juce::MemoryBlock imageWithStoredBanks (std::span<const std::uint8_t> soundArea,
                                            std::span<const std::uint8_t> performanceArea) const;

    // Records by bank and index. Bank < 1 is bank 0, anything else bank 1; the index is clamped to
    // 0..127, so every call returns a record of the set.
    const std::uint8_t* sound (int bank, int index) const noexcept;
    const std::uint8_t* performance (int bank, int index) const noexcept;

    // The performance's 16-byte name without trailing spaces and NULs (interior ones stay).
    std::string performanceName (int bank, int index) const;

    // Record classes as the firmware sees them: a used record carries the marker and a name of
    // printable ASCII or NUL; an unused record is all zeros; anything else is damaged.
    enum class RecordClass
    {
        valid,
        empty,
        malformed
    };

    static RecordClass classifySound (const std::uint8_t* record) noexcept;
    static RecordClass classifyPerformance (const std::uint8_t* record) noexcept;
};
} // namespace wave::presets
