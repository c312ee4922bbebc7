// Tuning: every mode with its numbers, just intonation that follows the lowest held key, the
// random detune fixed per note, and the user tables of a bank file.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <set>

using namespace wave::test;

namespace
{
// A bank-file image with its tuning area filled: every table plays key k at note k (fine 64)
// unless changed.
juce::MemoryBlock setImage (std::size_t size = 275068)
{
    juce::MemoryBlock image (size, true);
    auto* bytes = static_cast<std::uint8_t*> (image.getData());
    if (size >= 275068)
        for (std::size_t t = 0; t < 4; ++t)
            for (std::size_t k = 0; k < 128; ++k)
            {
                bytes[274044 + 256 * t + 2 * k] = std::uint8_t (k);
                bytes[274044 + 256 * t + 2 * k + 1] = 64;
            }
    return image;
}

void setEntry (juce::MemoryBlock& image, int table, int key, int semitone, int fine)
{
    auto* bytes = static_cast<std::uint8_t*> (image.getData());
    bytes[274044 + 256 * table + 2 * key] = std::uint8_t (semitone);
    bytes[274044 + 256 * table + 2 * key + 1] = std::uint8_t (fine);
}

PerformanceLayer layerWithTuning (int tuning)
{
    PerformanceLayer layer;
    layer.tuning = tuning;
    return layer;
}
} // namespace

TEST (EngineTuning, FixedModesGiveTheirNotes)
{
    Engine engine;
    const struct
    {
        int tuning;
        int key;
        float note;
    } cases[] {
        { 1, 60, 60.0f }, { 12, 61, 61.0f }, { 40, 62, 62.0f },  // equal temperament
        { 0, 60, 60.0f }, { -5, 60, 60.0f }, { 8, 60, 60.0f },   // user table 1, all zero
        { 3, 64, 64.0f }, { 3, 60, 68.0f }, { 3, 0, 128.0f }, { 3, 127, 1.0f }, // inverted
        { 2, 67, 67.0f },                                         // just, nothing else held
    };
    for (const auto& c : cases)
        EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (c.tuning), c.key, 1, 0), c.note) << c.tuning << " " << c.key;
}

TEST (EngineTuning, RandomDetuneIsFixedPerNoteAndWithinItsSpan)
{
    Engine engine;
    const float spans[] { 1.5f, 4.0f, 12.0f, 30.0f };
    for (int t = 4; t <= 7; ++t)
    {
        const auto layer = layerWithTuning (t);
        std::set<float> seen;
        float widest = 0.0f;
        for (std::uint64_t serial = 1; serial <= 400; ++serial)
        {
            const float note = engine.tunedNoteForLayer (layer, 60, serial, 2);
            EXPECT_EQ (note, engine.tunedNoteForLayer (layer, 60, serial, 2)) << "the same note, the same detune";
            widest = std::max (widest, std::abs (note - 60.0f) * 100.0f);
            seen.insert (note);
        }
        EXPECT_LE (widest, spans[t - 4] + 1e-3f);
        EXPECT_GT (widest, 0.9f * spans[t - 4]);
        EXPECT_GT (seen.size(), 390u) << "strikes differ";
        EXPECT_NE (engine.tunedNoteForLayer (layer, 60, 7, 2), engine.tunedNoteForLayer (layer, 60, 7, 3)) << "layers differ";
    }

    // The mixing of serial, layer and key, worked out by hand for one case: serial 1, layer 0,
    // key 0 gives splitmix64 (1 ^ 1 << 48).
    std::uint64_t x = 1ull ^ (1ull << 48);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    const float r = float (x & 0xFFFFFFu) / 16777215.0f;
    EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (7), 0, 1, 0), 0.0f + (2.0f * r - 1.0f) * 30.0f / 100.0f);
}

TEST (EngineTuning, JustIntonationFollowsTheLowestHeldKey)
{
    EngineRig rig;
    rig.performance.layers[0].tuning = 2;
    rig.performance.layers[0].sound.release = 0.5f;
    rig.noteOn (60);
    rig.block (64);
    rig.noteOn (67);
    rig.block (64);
    const Voice& sixty = *rig.playing (60)[0];
    const Voice& sixtySeven = *rig.playing (67)[0];
    EXPECT_EQ (sixty.glideTarget, 60.0f);
    EXPECT_NEAR (sixtySeven.glideTarget, 67.01955f, 1e-5f);

    rig.noteOn (55);
    rig.block (64); // the new base reaches the sounding voices at the next block
    rig.block (64);
    EXPECT_NEAR (sixty.glideTarget, 59.98045f, 1e-5f);
    EXPECT_NEAR (sixtySeven.glideTarget, 67.0f, 1e-5f);
    EXPECT_EQ (sixty.glideNote, sixty.glideTarget);

    // A released key no longer counts.
    rig.noteOff (55);
    rig.block (64);
    rig.block (64);
    EXPECT_EQ (sixty.glideTarget, 60.0f);
}

TEST (EngineTuning, ATuningChangeReachesSoundingVoicesAndTheirGlideAtTheNextBlock)
{
    EngineRig rig;
    auto& layer = rig.performance.layers[0];
    layer.sound.glideActive = true;
    layer.sound.glideRate = 60.0f;
    layer.voiceMode = 20;
    rig.noteOn (60);
    rig.block (64);
    rig.noteOn (64);
    rig.block (64);
    const Voice& v = *rig.playing (64)[0];
    const auto& g = rig.engine->layerGlides[0];
    const float distance = v.glideTarget - v.glideNote;
    ASSERT_GT (v.glideStepsLeft, 1000);

    layer.tuning = 3; // inverted: 64 plays 64, so set a key that moves
    rig.block (64);
    EXPECT_EQ (v.glideTarget, 64.0f);
    layer.tuning = 1;
    rig.noteOn (66);
    rig.block (64);
    layer.tuning = 3; // 66 plays 62
    rig.block (1);
    EXPECT_EQ (v.glideTarget, 62.0f);
    EXPECT_EQ (g.target, 62.0f);
    EXPECT_EQ (v.tuning, 3);
    EXPECT_GT (distance, 0.0f);
}

TEST (EngineUserTuning, TablesOfABankFileAndWhatMakesOneInvalid)
{
    Engine engine;
    auto image = setImage();
    setEntry (image, 0, 60, 62, 74);   // key 60 plays 62.1
    setEntry (image, 2, 61, 50, 14);   // table 3: key 61 plays 50 - 0.5
    setEntry (image, 1, 10, 128, 64);  // table 2 invalid: semitone 128
    setEntry (image, 3, 5, 5, 115);    // table 4 invalid: fine beyond 114
    EXPECT_FALSE (engine.loadWaveSetUserTables (image)) << "no user wavetables in this image";

    EXPECT_NEAR (engine.tunedNoteForLayer (layerWithTuning (8), 60, 1, 0), 62.1f, 1e-5f);
    EXPECT_NEAR (engine.tunedNoteForLayer (layerWithTuning (0), 60, 1, 0), 62.1f, 1e-5f);
    EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (8), 61, 1, 0), 61.0f);
    EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (9), 10, 1, 0), 10.0f);
    EXPECT_NEAR (engine.tunedNoteForLayer (layerWithTuning (10), 61, 1, 0), 49.5f, 1e-5f);
    EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (11), 5, 1, 0), 5.0f);

    // One byte short: the tables stay as they are.
    auto shortImage = setImage (275067);
    engine.loadWaveSetUserTables (shortImage);
    EXPECT_NEAR (engine.tunedNoteForLayer (layerWithTuning (8), 60, 1, 0), 62.1f, 1e-5f);
    engine.loadWaveSetUserTables (juce::MemoryBlock());
    EXPECT_NEAR (engine.tunedNoteForLayer (layerWithTuning (8), 60, 1, 0), 62.1f, 1e-5f);

    // A plain image makes every table equal temperament again; the replaced tables are released
    // by a later load once nothing reads them.
    engine.loadWaveSetUserTables (setImage());
    EXPECT_EQ (engine.tunedNoteForLayer (layerWithTuning (8), 60, 1, 0), 60.0f);
    engine.loadWaveSetUserTables (setImage());
    EXPECT_LE (engine.userTuningTables.retiredCount(), 1u);
}
