/*
 * Splits an instrument bank file into sound and performance arrays, and rebuilds such a file with
 * edited banks. Loading copies the bytes, cuts the two areas out at fixed offsets, classifies the
 * records, judges the file by the counts and then zeroes the records that are not valid. Restoring
 * a snapshot takes the same path, then copies the raw areas back over the filtered ones. The image
 * keeps the bytes as given, so after a load it can differ from the arrays. The record accessors
 * read the arrays without consulting report.valid.
 */
#include "parameters/WaveFactorySet.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>

namespace wave::presets
{
namespace
{
// The firmware accepts at most a handful of damaged records per area before it treats the file as
// something other than an instrument bank: 256 records per area, up to 6 of them neither used nor unused.
constexpr int recordsPerArea = WaveFactorySet::banks * WaveFactorySet::recordsPerBank;
constexpr int minimumCleanRecords = 250;

bool isAcceptableName (const std::uint8_t* name) noexcept
{
    // All 16 bytes are checked, with no stop at the first NUL, so a control byte after a NUL still
    // rejects the name. A name of 16 NULs passes.
    for (std::size_t i = 0; i < WaveFactorySet::nameLength; ++i)
    {
        const auto c = name[i];
        if (c != 0 && (c < 32 || c > 126))
            return false;
    }
    return true;
}

bool isAllZero (const std::uint8_t* record, std::size_t size) noexcept
{
    return std::all_of (record, record + size, [] (std::uint8_t b) { return b == 0; });
}

WaveFactorySet::RecordClass classify (const std::uint8_t* record, std::size_t size,
                                      std::size_t markerOffset, std::size_t nameOffset) noexcept
{
    // The marker is non-zero, so a record that passes here can never also be all zeros. A marked
    // record with an unprintable name falls through both tests and is malformed.
    if (record[markerOffset] == WaveFactorySet::usedRecordMarker && isAcceptableName (record + nameOffset))
        return WaveFactorySet::RecordClass::valid;
    if (isAllZero (record, size))
        return WaveFactorySet::RecordClass::empty;
    return WaveFactorySet::RecordClass::malformed;
}

int clampedBank (int bank) noexcept { return bank < 1 ? 0 : 1; }

int clampedIndex (int index) noexcept { return std::clamp (index, 0, WaveFactorySet::recordsPerBank - 1); }
} // namespace

WaveFactorySet::RecordClass WaveFactorySet::classifySound (const std::uint8_t* record) noexcept
{
    return classify (record, soundRecordSize, soundMarkerOffset, soundNameOffset);
}

WaveFactorySet::RecordClass WaveFactorySet::classifyPerformance (const std::uint8_t* record) noexcept
{
    return classify (record, performanceRecordSize, performanceMarkerOffset, performanceNameOffset);
}

WaveFactorySet::LoadReport WaveFactorySet::load (const void* data, std::size_t size)
{
    // Take the caller's bytes before anything of ours is cleared: they may be this set's own image.
    juce::MemoryBlock file;
    // A null pointer or a short size leaves the local block empty, which the check below takes as
    // the failure signal.
    if (data != nullptr && size >= minimumImageSize)
        file.append (data, size);

    report = LoadReport {};
    sounds.fill (0);
    performances.fill (0);
    image.reset();

    if (file.isEmpty())
    {
        // The counts stay 0 and the hash stays empty, because the report was reset above.
        report.description = "SET image is shorter than the native sound and performance banks";
        return report;
    }

    // The swap hands the buffer over without a second copy of the file.
    image.swapWith (file);
    const auto* bytes = static_cast<const std::uint8_t*> (image.getData());
    std::memcpy (sounds.data(), bytes + soundAreaOffset, soundAreaSize);
    std::memcpy (performances.data(), bytes + performanceAreaOffset, performanceAreaSize);

    // The classes are kept for the clearing pass, which runs only once the totals have decided
    // whether the file is accepted.
    std::array<RecordClass, recordsPerArea> soundClasses {};
    std::array<RecordClass, recordsPerArea> performanceClasses {};

    for (int i = 0; i < recordsPerArea; ++i)
    {
        const auto index = static_cast<std::size_t> (i);

        soundClasses[index] = classifySound (sounds.data() + index * soundRecordSize);
        switch (soundClasses[index])
        {
            case RecordClass::valid:     ++report.validSounds; break;
            case RecordClass::empty:     ++report.emptySounds; break;
            case RecordClass::malformed: ++report.malformedSounds; break;
        }

        performanceClasses[index] = classifyPerformance (performances.data() + index * performanceRecordSize);
        switch (performanceClasses[index])
        {
            case RecordClass::valid:     ++report.validPerformances; break;
            case RecordClass::empty:     ++report.emptyPerformances; break;
            case RecordClass::malformed: ++report.malformedPerformances; break;
        }
    }

    // Hashed before the verdict, so a rejected file of sufficient length still reports its hash.
    report.sha256 = juce::SHA256 (image.getData(), image.getSize()).toHexString();

    // Both areas must pass on their own. One valid, 249 empty and 6 malformed sounds give 250
    // clean records and pass; a seventh malformed one leaves 249 and fails. An area of 256 empty
    // records fails too, for want of a valid one.
    const bool accepted = report.validSounds >= 1
                          && report.validPerformances >= 1
                          && report.validSounds + report.emptySounds >= minimumCleanRecords
                          && report.validPerformances + report.emptyPerformances >= minimumCleanRecords;

    if (! accepted)
    {
        // The image and the unfiltered banks stay in place on this path; loadStateSnapshot relies
        // on the image still being there.
        report.description = "SET bank markers or names do not match the instrument's bank layout";
        return report;
    }

    // The working banks hold only used and unused records: a damaged record would reach the
    // firmware as a sound or performance it cannot make sense of, so it becomes an unused one.
    report.valid = true;
    // Only the arrays are cleared. The image keeps the damaged records, and the malformed counts
    // still describe the file as it was read.
    for (std::size_t i = 0; i < static_cast<std::size_t> (recordsPerArea); ++i)
    {
        if (soundClasses[i] != RecordClass::valid)
            std::memset (sounds.data() + i * soundRecordSize, 0, soundRecordSize);
        if (performanceClasses[i] != RecordClass::valid)
            std::memset (performances.data() + i * performanceRecordSize, 0, performanceRecordSize);
    }

    report.description = "Native SET bank: two 128-program sound banks and two 128-program performance banks";
    if (report.malformedSounds + report.malformedPerformances > 0)
        report.description << "; working bank omits " << report.malformedSounds << " malformed Sounds and "
                           << report.malformedPerformances << " malformed Performances";

    return report;
}

WaveFactorySet::LoadReport WaveFactorySet::loadStateSnapshot (const juce::MemoryBlock& block)
{
    // The returned copy is ignored because the report member holds the same result. For a block
    // that is too short, that failure report is what the caller gets.
    load (block.getData(), block.getSize());

    // A full block is now also this set's image, so the raw banks are taken from there: that
    // stays correct even when the caller handed in this set's own image.
    if (image.getSize() >= minimumImageSize)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (image.getData());
        // This undoes the clearing done by load, bringing malformed records back into the arrays.
        std::memcpy (sounds.data(), bytes + soundAreaOffset, soundAreaSize);
        std::memcpy (performances.data(), bytes + performanceAreaOffset, performanceAreaSize);
        // Overrides a rejection by load: length alone decides here. The record counts and the hash
        // from load are kept.
        report.valid = true;
        report.description = "Saved native sound and performance SRAM banks";
    }

    return report;
}

juce::MemoryBlock WaveFactorySet::imageWithStoredBanks (std::span<const std::uint8_t> soundArea,
                                                        std::span<const std::uint8_t> performanceArea) const
{
    juce::MemoryBlock copy (image);

    // Both spans must fit or neither bank is replaced, so the result never mixes one new bank area
    // with one old one.
    if (soundArea.size() == soundAreaSize && performanceArea.size() == performanceAreaSize
        && copy.getSize() >= minimumImageSize)
    {
        // Only the two areas are overwritten; the header region before them and whatever follows
        // them keep the loaded bytes.
        copy.copyFrom (soundArea.data(), static_cast<int> (soundAreaOffset), soundAreaSize);
        copy.copyFrom (performanceArea.data(), static_cast<int> (performanceAreaOffset), performanceAreaSize);
    }

    return copy;
}

const std::uint8_t* WaveFactorySet::sound (int bank, int index) const noexcept
{
    // Bank 1, index 5 is record 128 + 5 = 133, at byte 133 * 256 = 34048. The pointer refers to
    // this set's own array, so a later load changes what it shows.
    const auto record = clampedBank (bank) * recordsPerBank + clampedIndex (index);
    return sounds.data() + static_cast<std::size_t> (record) * soundRecordSize;
}

const std::uint8_t* WaveFactorySet::performance (int bank, int index) const noexcept
{
    // Bank 1, index 300 clamps to record 128 + 127 = 255, at byte 130560; its 512 bytes end
    // exactly at the array's end, 131072.
    const auto record = clampedBank (bank) * recordsPerBank + clampedIndex (index);
    return performances.data() + static_cast<std::size_t> (record) * performanceRecordSize;
}

std::string WaveFactorySet::performanceName (int bank, int index) const
{
    const auto* name = performance (bank, index) + performanceNameOffset;
    auto length = nameLength;
    // Testing the length first keeps a name made only of spaces and NULs from reading before its
    // start; it yields an empty string.
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0))
        --length;
    // The explicit length is needed because a name that fills all 16 bytes has no terminator.
    return { reinterpret_cast<const char*> (name), length };
}
} // namespace wave::presets
