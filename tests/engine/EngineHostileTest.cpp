// Performance records from outside (a stored state, host parameters) may hold anything. Every
// layer and performance value is made safe in one place before the engine reads it; here every
// field takes NaN, infinities, the integer extremes and random bytes, and the engine must render
// finite output without undefined behaviour (this runs under the sanitizers too).

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace wave::test;

namespace
{
// NaN compares false with everything, itself included, so a range check written as two plain
// comparisons can let it through. It needs its own case beside the infinities.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr int intMin = std::numeric_limits<int>::min();
constexpr int intMax = std::numeric_limits<int>::max();

// Plays a little of everything on a record: keys on both inputs and several channels, bends,
// controllers, releases, and enough blocks for voices to start, glide and end.
void playThrough (PerformanceSnapshot record, const std::string& what)
{
    // Every record gets a new rig, so nothing left by one hostile record reaches the next. The rig
    // is prepared for 64 samples while the blocks grow from 64 to 129, so later blocks must be cut
    // into chunks too.
    EngineRig rig (64);
    rig.performance = record;
    for (int b = 0; b < 6; ++b)
    {
        // Keys run 40, 47 up to 75 over channels 1 to 3, so layers that a hostile channel or key
        // range has narrowed still have a chance to start voices.
        rig.noteOn (40 + 7 * b, b, 100, 1 + b % 3);
        rig.noteOn (60 + b, 10, 64, 1, true);
        rig.add (juce::MidiMessage::pitchWheel (1, 3000 * b), 20, false);
        rig.controller (b % 2 == 0 ? 1 : 2, 20 * b, 30);
        if (b >= 3)
        {
            // Releases come three blocks after their note-on and repeat its key and channel: block
            // 3 releases key 40 on channel 1, block 4 key 47 on channel 2. Keys from the last
            // three blocks stay held to the end.
            rig.noteOff (40 + 7 * (b - 3), 40, 1 + (b - 3) % 3);
            rig.noteOff (60 + b - 3, 41, 1, true);
        }
        const auto& out = rig.block (64 + 13 * b);
        // A failed assertion leaves only this function, so the caller's loop goes on with the next
        // record. The text in what is then the only hint to the field and value that failed.
        ASSERT_TRUE (allFinite (out)) << what;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_LT (std::abs (out.getSample (c, i)), 100.0f) << what;
    }
}

// The second layer is mono and glides, so hostile values also reach the key priority and glide
// paths, which a single free layer would not enter.
PerformanceSnapshot twoLayers()
{
    auto p = onePerformance();
    p.layers[1] = p.layers[0];
    p.layers[1].voiceMode = 18;
    p.layers[1].sound.glideActive = true;
    p.layers[1].sound.glideRate = 20.0f;
    return p;
}

template <typename T>
void setField (PerformanceSnapshot& p, std::size_t offset, T value)
{
    // The bytes are copied to an offset counted from the start of the whole record, which allows a
    // loop over fields without naming each one. T must have the size of the field, or its
    // neighbours are overwritten too.
    std::memcpy (reinterpret_cast<unsigned char*> (&p) + offset, &value, sizeof (T));
}
} // namespace

TEST (EngineHostileRecords, EveryLayerAndPerformanceFieldAtItsExtremes)
{
    using L = PerformanceLayer;
    using P = PerformanceSnapshot;
    // These lists are kept by hand: a new int or float field of the layer is tested only once its
    // offset is added here, in the list that matches its type.
    const std::size_t intFields[] {
        offsetof (L, inputMask), offsetof (L, midiChannel), offsetof (L, transpose), offsetof (L, muteCode),
        offsetof (L, keyLow), offsetof (L, keyHigh), offsetof (L, velocityLow), offsetof (L, velocityHigh),
        offsetof (L, velocityCurve), offsetof (L, tuning), offsetof (L, voiceMode),
    };
    const std::size_t floatFields[] {
        offsetof (L, detuneCents), offsetof (L, volume), offsetof (L, spareLevel), offsetof (L, modWheelOverride),
        offsetof (L, pressureOverride), offsetof (L, pitchBendOverride), offsetof (L, controlAOverride), offsetof (L, controlBOverride),
    };
    // Beside the extremes there are near misses: -1 lies just below ranges that start at 0, and
    // 128 just above those that end at 127.
    const int ints[] { intMin, intMax, -1, 128, 1000 };
    // -98 is an ordinary float for most fields but sits next to the limit below which the pitch
    // bend override means live.
    const float floats[] { notANumber, inf, -inf, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max(), -98.0f };

    // Eleven int fields with five values and eight float fields with seven make 111 records for
    // each of the two layers, each played from a new engine.
    for (const std::size_t layer : { std::size_t (0), std::size_t (1) })
    {
        // This offset is right only while the layers are the first member of the performance
        // record.
        const auto base = layer * sizeof (L);
        for (const auto field : intFields)
            for (const int v : ints)
            {
                auto p = twoLayers();
                setField (p, base + field, v);
                playThrough (p, "layer " + std::to_string (layer) + " int at " + std::to_string (field) + " = " + std::to_string (v));
            }
        for (const auto field : floatFields)
            for (const float v : floats)
            {
                auto p = twoLayers();
                setField (p, base + field, v);
                playThrough (p, "layer " + std::to_string (layer) + " float at " + std::to_string (field) + " = " + std::to_string (v));
            }
    }

    // These offsets belong to the performance itself, so no layer base is added.
    for (const auto field : { offsetof (P, selectedInstrument), offsetof (P, controlANumber), offsetof (P, controlBNumber) })
        for (const int v : ints)
        {
            auto p = twoLayers();
            setField (p, field, v);
            playThrough (p, "performance int at " + std::to_string (field));
        }
    for (const auto field : { offsetof (P, outputDb), offsetof (P, circuitAge) })
        for (const float v : floats)
        {
            auto p = twoLayers();
            setField (p, field, v);
            playThrough (p, "performance float at " + std::to_string (field) + " = " + std::to_string (v));
        }
}

TEST (EngineHostileRecords, TheSoundsFlagBytesAndItsOutputFieldsInTheSingleSoundForm)
{
    using S = wave::parameters::Snapshot;
    // A bool whose byte is neither 0 nor 1 is undefined behaviour to read, and a stored record can
    // hold such a byte. The offsets are those of the sound, used directly within a layer, so the
    // sound must stay the layer's first member.
    for (const auto offset : { offsetof (S, oscillatorLink), offsetof (S, waveEnvLoopEnabled), offsetof (S, glideActive) })
        for (const unsigned char byte : { 2, 0x80, 0xFF })
        {
            auto p = twoLayers();
            for (std::size_t layer = 0; layer < 2; ++layer)
                std::memcpy (reinterpret_cast<unsigned char*> (&p) + layer * sizeof (PerformanceLayer) + offset, &byte, 1);
            playThrough (p, "flag byte at " + std::to_string (offset));

            // playThrough worked on a copy, so p still holds the raw byte here. Any nonzero byte
            // must become exactly 1, for instance 0x80.
            Engine::sanitisePerformance (p);
            unsigned char stored = 0;
            // Read back as a raw byte, since looking at it as a bool could hide a value other than
            // 1.
            std::memcpy (&stored, reinterpret_cast<const unsigned char*> (&p) + offset, 1);
            EXPECT_EQ (stored, 1);
        }

    // The single-sound form takes its output level and age from the sound and enters through the
    // other render, so the records above do not cover these two fields.
    for (const float v : { notANumber, inf, -inf, 1.0e30f })
    {
        EngineRig rig (64);
        auto sound = shortSound();
        sound.output = v;
        sound.circuitAge = v;
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, juce::uint8 (100)), 0);
        for (int b = 0; b < 4; ++b)
        {
            rig.engine->render (buffer, midi, {}, sound);
            ASSERT_TRUE (allFinite (buffer));
        }
    }
}

TEST (EngineHostileRecords, RandomRecords)
{
    // The seed is fixed, so a failing record number names the same bytes on the next run.
    std::mt19937 random (20240517);
    for (int i = 0; i < 60; ++i)
    {
        PerformanceSnapshot p;
        auto* bytes = reinterpret_cast<unsigned char*> (&p);
        for (std::size_t b = 0; b < sizeof (p); ++b)
            bytes[b] = static_cast<unsigned char> (random());
        // Some of them with layers that take notes, so that voices start from the random sounds.
        if (i % 2 == 0)
            for (std::size_t layer = 0; layer < 8; layer += 3)
            {
                const std::uint8_t one = 1;
                const std::int32_t both = 3;
                std::memcpy (bytes + layer * sizeof (PerformanceLayer) + offsetof (PerformanceLayer, active), &one, 1);
                std::memcpy (bytes + layer * sizeof (PerformanceLayer) + offsetof (PerformanceLayer, inputMask), &both, 4);
            }
        playThrough (p, "random record " + std::to_string (i));
    }
}

// Each case changes a default record, sanitises it and checks the result. Mono modes above 22 fold
// back in steps of three: 23 and 26 give 20, 24 gives 21, and the largest int gives 22. For the
// bend override -99 already means live and is stored as -100, while -98 counts as a real bend and
// is held to -2.
TEST (EngineHostileRecords, WhatTheSanitisingReadMakesOfAField)
{
    const struct
    {
        const char* name;
        std::function<void (PerformanceSnapshot&)> set;
        std::function<bool (const PerformanceSnapshot&)> check;
    } cases[] {
        { "transpose beyond a keyboard", [] (auto& p) { p.layers[0].transpose = intMin; }, [] (auto& p) { return p.layers[0].transpose == -127; } },
        { "volume NaN takes its default", [] (auto& p) { p.layers[0].volume = notANumber; }, [] (auto& p) { return p.layers[0].volume == 1.0f; } },
        { "volume held to 0..1", [] (auto& p) { p.layers[0].volume = 7.0f; }, [] (auto& p) { return p.layers[0].volume == 1.0f; } },
        { "detune infinite takes 0", [] (auto& p) { p.layers[0].detuneCents = -inf; }, [] (auto& p) { return p.layers[0].detuneCents == 0.0f; } },
        { "detune kept", [] (auto& p) { p.layers[0].detuneCents = -64.0f; }, [] (auto& p) { return p.layers[0].detuneCents == -64.0f; } },
        { "voice mode below 0 is free", [] (auto& p) { p.layers[0].voiceMode = intMin; }, [] (auto& p) { return p.layers[0].voiceMode == 0; } },
        { "mono voice modes above 22 keep their key priority", [] (auto& p) { p.layers[0].voiceMode = 23; p.layers[1].voiceMode = 26; p.layers[2].voiceMode = 24; p.layers[3].voiceMode = intMax; },
          [] (auto& p) { return p.layers[0].voiceMode == 20 && p.layers[1].voiceMode == 20 && p.layers[2].voiceMode == 21 && p.layers[3].voiceMode == 22; } },
        { "tuning below 0", [] (auto& p) { p.layers[0].tuning = -9; }, [] (auto& p) { return p.layers[0].tuning == 0; } },
        { "key range", [] (auto& p) { p.layers[0].keyLow = -5; p.layers[0].keyHigh = 900; }, [] (auto& p) { return p.layers[0].keyLow == 0 && p.layers[0].keyHigh == 127; } },
        { "velocity range", [] (auto& p) { p.layers[0].velocityLow = intMin; }, [] (auto& p) { return p.layers[0].velocityLow == 1; } },
        { "override NaN is live", [] (auto& p) { p.layers[0].modWheelOverride = notANumber; }, [] (auto& p) { return p.layers[0].modWheelOverride == -1.0f; } },
        { "override above 1", [] (auto& p) { p.layers[0].controlAOverride = 3.0f; }, [] (auto& p) { return p.layers[0].controlAOverride == 1.0f; } },
        { "override below 0 stays live", [] (auto& p) { p.layers[0].pressureOverride = -0.5f; }, [] (auto& p) { return p.layers[0].pressureOverride == -1.0f; } },
        { "bend override held to 2", [] (auto& p) { p.layers[0].pitchBendOverride = 50.0f; }, [] (auto& p) { return p.layers[0].pitchBendOverride == 2.0f; } },
        { "bend override -99 is live", [] (auto& p) { p.layers[0].pitchBendOverride = -99.0f; }, [] (auto& p) { return p.layers[0].pitchBendOverride == -100.0f; } },
        { "bend override -98 kept as -2", [] (auto& p) { p.layers[0].pitchBendOverride = -98.0f; }, [] (auto& p) { return p.layers[0].pitchBendOverride == -2.0f; } },
        { "output level NaN", [] (auto& p) { p.outputDb = notANumber; }, [] (auto& p) { return p.outputDb == -7.0f; } },
        { "output level far below is silence", [] (auto& p) { p.outputDb = -1.0e30f; }, [] (auto& p) { return p.outputDb == -100.0f; } },
        { "output level above +6", [] (auto& p) { p.outputDb = 40.0f; }, [] (auto& p) { return p.outputDb == 6.0f; } },
        { "circuit age", [] (auto& p) { p.circuitAge = inf; }, [] (auto& p) { return p.circuitAge == 0.18f; } },
        { "control numbers", [] (auto& p) { p.controlANumber = intMax; p.controlBNumber = -3; }, [] (auto& p) { return p.controlANumber == 127 && p.controlBNumber == 0; } },
        { "an ordinary record is left as it is", [] (auto&) {}, [] (auto& p) { const PerformanceSnapshot d; return std::memcmp (&p, &d, sizeof p) == 0; } },
    };
    for (const auto& c : cases)
    {
        // A new default record for each case keeps the changes apart, and the last case, which
        // sets nothing, can demand that every byte is unchanged.
        PerformanceSnapshot p;
        c.set (p);
        Engine::sanitisePerformance (p);
        EXPECT_TRUE (c.check (p)) << c.name;
    }
}
