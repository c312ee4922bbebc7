#pragma once

// Bank files (.SET) made for the processor tests: every sound and performance record used and
// named, with the bytes a test cares about set by the test.

#include "firmware/DosFloppyImage.h"
#include "parameters/WaveFactorySet.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace wave::test
{
struct SetImage
{
    using Set = wave::presets::WaveFactorySet;

    // Large enough to carry the user tuning tables and user wavetables after the banks.
    static constexpr std::size_t fullSize = 349436;

    std::vector<std::uint8_t> bytes;

    explicit SetImage (std::size_t size = fullSize) : bytes (size, 0)
    {
        for (int s = 0; s < 256; ++s)
        {
            auto* r = sound (s);
            for (int i = 0; i < 239; ++i)
                r[i] = static_cast<std::uint8_t> ((s + i) & 0x7F);
            r[Set::soundMarkerOffset] = Set::usedRecordMarker;
            name (r + Set::soundNameOffset, "SOUND " + std::to_string (s));
        }
        for (int p = 0; p < 256; ++p)
        {
            auto* r = performance (p);
            r[Set::performanceMarkerOffset] = Set::usedRecordMarker;
            name (r + Set::performanceNameOffset, "PERF " + std::to_string (p));
        }
        // Something recognisable after the banks (tuning tables and wavetables).
        for (std::size_t i = Set::minimumImageSize; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t> (i * 7);
    }

    // 64 user wavetables that use only the file's own half-waves (none from the ROM waves), so that
    // they come out the same whatever tables 0..63 hold.
    void withUserWavetables()
    {
        constexpr std::size_t records = 276613, stride = 138;
        for (int r = 0; r < 64; ++r)
        {
            auto* record = bytes.data() + records + stride * (std::size_t) r;
            record[0] = 'U';
            for (int slot = 0; slot < 64; ++slot)
            {
                const int entry = 300 + (r * 64 + slot) % 1000;
                record[1 + 2 * slot] = static_cast<std::uint8_t> (entry >> 8);
                record[2 + 2 * slot] = static_cast<std::uint8_t> (entry);
            }
        }
    }

    // Program `program` plays instrument 0 alone (selected, taking part and not switched off) with
    // sound `sound` of bank 0, at the performance volume `volume`.
    void setProgramToPlay (int program, int sound, std::uint8_t volume = 0x70)
    {
        auto* r = performance (program);
        r[0] = volume;
        r[24] = 0; // the selected instrument
        auto* instrument = r + 64;
        instrument[0] = (std::uint8_t) sound;
        instrument[1] = 0; // its bank
        instrument[3] = 3;
        instrument[13] = 0;
    }

    // Program `program`'s first instrument heard whole: every key at every velocity, at full
    // volume, centred, neither transposed nor detuned.
    void playEveryKeyInFull (int program)
    {
        auto* instrument = performance (program) + 64;
        instrument[4] = 127;
        instrument[5] = instrument[9] = instrument[10] = 64;
        instrument[17] = 0;
        instrument[18] = 127;
        instrument[19] = 1;
        instrument[20] = 127;
    }

    std::uint8_t* sound (int number) { return bytes.data() + Set::soundAreaOffset + 256u * (std::size_t) number; }
    std::uint8_t* performance (int program) { return bytes.data() + Set::performanceAreaOffset + 512u * (std::size_t) program; }

    static void name (std::uint8_t* at, const std::string& text)
    {
        std::memset (at, 0, Set::nameLength);
        std::memcpy (at, text.data(), std::min (text.size(), Set::nameLength));
    }

    std::shared_ptr<const Set> set() const
    {
        auto s = std::make_shared<Set>();
        s->load (bytes.data(), bytes.size());
        return s;
    }

    // The bank file itself, and a 720 KB disk image holding it.
    juce::File writeFile (const juce::File& file) const
    {
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    juce::File writeDisk (const juce::File& image, const juce::File& scratch) const
    {
        const auto source = writeFile (scratch.getChildFile ("BANK.SET"));
        const auto made = wave::firmware::DosFloppyImage::createWithWaveSetup (image, source);
        return made.wasOk() ? image : juce::File();
    }
};

// A set whose program `program` plays instrument 0 with sound `sound` (SetImage::setProgramToPlay).
inline SetImage imageWithProgram (int program, int sound, std::uint8_t volume = 0x70)
{
    SetImage image;
    image.setProgramToPlay (program, sound, volume);
    return image;
}
} // namespace wave::test
