#include "dsp/WaveEngine.h"

#include "parameters/WaveFactorySet.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

// Tuning: the key of a layer note becomes a fractional note number by the layer's tuning mode
// (equal temperament, just intonation above the lowest held key, an inverted keyboard, a random
// detune fixed per note, or one of the four user tables of a bank file), and sounding voices and
// running glides follow when a tuning result changes.
namespace wave::dsp
{
namespace
{
// The cents of the 5-limit just intervals above the base key.
constexpr float justCents[12] { 0.0f, 111.731f, 203.91f, 315.641f, 386.314f, 498.045f,
                                590.224f, 701.955f, 813.686f, 884.359f, 1017.596f, 1088.269f };

// The widest random detune of modes 4..7, in cents.
constexpr float maximumCents[4] { 1.5f, 4.0f, 12.0f, 30.0f };

// The user tuning area of a bank file: four tables of 128 two-byte entries (semitone, fine
// offset in cents + 64) right after the performance banks.
constexpr std::size_t userTuningAreaOffset = 274044;
constexpr std::size_t userTuningTableBytes = 256;
constexpr std::size_t userTuningAreaEnd = userTuningAreaOffset + 4 * userTuningTableBytes; // 275068
static_assert (userTuningAreaOffset == wave::presets::WaveFactorySet::minimumImageSize);

std::uint64_t splitmix64 (std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

float WaveEngine::tunedNoteForLayer (const PerformanceLayer& layer, int key, std::uint64_t serial, int layerIndex) const
{
    int t = layer.tuning;
    if (t < 1)
        t = 8;
    if (t > 12)
        t = 12;
    const int n = std::clamp (key, 0, 127);

    switch (t)
    {
        case 2:
        {
            // Just intervals above the lowest key that the layer holds down.
            int base = n;
            for (const auto& voice : voices)
                if (voice.active && voice.gate && voice.layerIndex == layerIndex && voice.note >= 0)
                    base = std::min (base, voice.note);
            const int d = n - base;
            return float (base + 12 * (d / 12)) + justCents[d % 12] / 100.0f;
        }

        case 3:
            return float (128 - n);

        case 4: case 5: case 6: case 7:
        {
            // A detune fixed by the note's serial, its layer and its key.
            const std::uint64_t x = serial ^ (std::uint64_t (std::uint32_t (layerIndex) + 1u) << 48) ^ (std::uint64_t (n) << 24);
            const float r = float (splitmix64 (x) & 0xFFFFFFu) / 16777215.0f;
            return float (n) + (2.0f * r - 1.0f) * maximumCents[t - 4] / 100.0f;
        }

        case 8: case 9: case 10: case 11:
        {
            const UserTuningTables* tables = userTuningTables.acquire();
            if (tables == nullptr)
                return float (n);
            return float (n) + (*tables)[std::size_t (t - 8)][std::size_t (n)] / 100.0f;
        }

        default: // 1 and 12: equal temperament
            return float (n);
    }
}

void WaveEngine::synchroniseActiveVoiceTuning (const PerformanceSnapshot& performance)
{
    // Running glides keep their distance to the end when the end moves.
    for (std::size_t n = 0; n < layerCount; ++n)
    {
        auto& g = layerGlides[n];
        if (! g.valid || lastLayerNote[n] < 0)
            continue;
        const float tuned = tunedNoteForLayer (performance.layers[n], lastLayerNote[n], g.noteSerial, int (n));
        if (std::abs (tuned - g.target) > 1.0e-6f)
        {
            g.current += tuned - g.target;
            g.target = tuned;
        }
    }

    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;
        const auto& layer = performance.layers[std::size_t (std::clamp (voice.layerIndex, 0, layerCount - 1))];
        const int t = std::clamp (layer.tuning, 0, 12);
        if (layer.tuning == 2 || t != voice.tuning)
        {
            const float tuned = tunedNoteForLayer (layer, voice.note, voice.heldNoteSerial, voice.layerIndex);
            if (std::abs (tuned - voice.glideTarget) > 1.0e-6f)
            {
                voice.glideNote += tuned - voice.glideTarget;
                voice.glideTarget = tuned;
            }
            voice.tuning = t;
        }
        voice.updatePitch (layer.sound, pitchBend);
    }
}

bool WaveEngine::loadWaveSetUserTables (const juce::MemoryBlock& setImage)
{
    installUserTuningTables (setImage);
    return wavetables.loadWaveSetUserTables (setImage.getData(), setImage.getSize());
}

void WaveEngine::installUserTuningTables (const juce::MemoryBlock& setImage)
{
    const auto* image = static_cast<const std::uint8_t*> (setImage.getData());
    if (image != nullptr && setImage.getSize() >= userTuningAreaEnd)
    {
        auto tables = std::make_shared<UserTuningTables>();
        for (std::size_t t = 0; t < 4; ++t)
        {
            const auto* entries = image + userTuningAreaOffset + userTuningTableBytes * t;
            const bool valid = std::all_of (entries, entries + userTuningTableBytes, [&entries] (const std::uint8_t& byte) {
                const auto offset = std::size_t (&byte - entries);
                return offset % 2 == 0 ? byte < 128 : (byte >= 14 && byte <= 114);
            });
            if (! valid)
                continue; // stays at zero: equal temperament

            // Key k sounds at note semitone + (fine - 64) / 100.
            for (std::size_t k = 0; k < 128; ++k)
                (*tables)[t][k] = float ((int (entries[2 * k]) - int (k)) * 100 + (int (entries[2 * k + 1]) - 64));
        }
        userTuningTables.publish (std::move (tables));
    }
}
} // namespace wave::dsp
