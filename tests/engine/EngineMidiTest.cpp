// MIDI into voices: which layers a note reaches, note-off matching by the earliest press, mono
// priorities and legato, stealing and reserved voices, the sustain pedal, glides, velocity curves,
// raw MIDI bytes out of range, and a flood of held keys.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace wave::test;

// Drives the engine through its MIDI inputs and then reads its voices, held-key stacks,
// controllers and glide state directly. Messages and performance edits take effect only at the
// next block() or run(), so every check follows a render. A 64-sample block is short against the
// 10 ms (480-sample) release of the default sound, so a released voice is still active and
// playing(note)[0] finds it; a run() of thousands of samples lets it die away. A Voice reference
// names a slot, not a note, which is how a mono voice is followed from key to key.
TEST (EngineNotes, ARepeatedKeyReleasesItsEarlierPressFirst)
{
    EngineRig rig;
    rig.noteOn (60, 0);
    rig.block (64);
    rig.noteOn (60, 0);
    rig.block (64);
    const auto& voices = rig.engine->voices;
    ASSERT_TRUE (voices[0].active && voices[1].active);
    // The serial rises with each press, and it is what tells two strikes of key 60 apart: the
    // first note-off must take the lower one.
    ASSERT_LT (voices[0].heldNoteSerial, voices[1].heldNoteSerial);

    rig.noteOff (60);
    rig.block (64);
    EXPECT_FALSE (voices[0].gate);
    EXPECT_TRUE (voices[1].gate);
    rig.noteOff (60);
    rig.block (64);
    EXPECT_FALSE (voices[1].gate);
}

// Layer 1 transposes by 12, so key 60 sounds there as note 72. The note-off still carries key 60,
// so matching has to go by the pressed key and not by the note the voice plays.
TEST (EngineNotes, OneNoteOnReachesEveryAcceptingLayerAndOneNoteOffReleasesThemAll)
{
    EngineRig rig;
    auto& p = rig.performance;
    p.layers[1] = p.layers[0];
    p.layers[1].transpose = 12;
    p.layers[2] = p.layers[0];
    p.layers[2].midiChannel = 2; // another channel: not reached
    p.layers[3] = p.layers[0];
    p.layers[3].velocityHigh = 50; // too soft for it
    rig.noteOn (60, 0, 100);
    rig.block (64);
    EXPECT_EQ (rig.playing (60, 0).size(), 1u);
    EXPECT_EQ (rig.playing (72, 1).size(), 1u);
    EXPECT_EQ (rig.activeVoices(), 2);
    // Both voices carry one serial because a press is numbered once, not once per layer.
    EXPECT_EQ (rig.playing (60, 0)[0]->heldNoteSerial, rig.playing (72, 1)[0]->heldNoteSerial);

    rig.noteOff (60);
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (0, true) + rig.voicesOfLayer (1, true), 0);
}

TEST (EngineNotes, VelocityZeroIsANoteOffAndTheSoftestNoteCountsAsOne)
{
    EngineRig rig;
    // The window accepts velocity 1 alone, so the layer sounds only if the softest note arrives as
    // exactly 1. The velocity-0 message below lies outside the window and must release the key all
    // the same.
    rig.performance.layers[0].velocityLow = 1;
    rig.performance.layers[0].velocityHigh = 1;
    rig.noteOn (60, 0, 1);
    rig.block (64);
    ASSERT_EQ (rig.playing (60).size(), 1u);
    rig.raw ({ 0x90, 60, 0 });
    rig.block (64);
    EXPECT_FALSE (rig.playing (60)[0]->gate);
}

TEST (EngineNotes, LocalKeysPlayOnAnyChannelAndOnlyALocalNoteOffReleasesThem)
{
    EngineRig rig;
    // The keys below are sent on channel 1, so only their local origin can bring them to this
    // layer.
    rig.performance.layers[0].midiChannel = 9;
    rig.noteOn (60, 0, 100, 1, true);
    rig.block (64);
    ASSERT_EQ (rig.playing (60).size(), 1u);

    rig.noteOff (60, 0, 1, false); // from the MIDI input: not the same key
    rig.block (64);
    EXPECT_TRUE (rig.playing (60)[0]->gate);
    rig.noteOff (60, 0, 1, true);
    rig.block (64);
    EXPECT_FALSE (rig.playing (60)[0]->gate);
}

// Mode 18 plays the lowest held key. Key 64 changes nothing while 60 is down; once 60 goes up, the
// same voice moves to 64 with its envelope running on.
TEST (EngineMono, LowestKeyPriorityKeepsTheLowKeyAndMovesWithoutRetrigger)
{
    EngineRig rig;
    rig.performance.layers[0].voiceMode = 18;
    rig.noteOn (60);
    rig.run (2400);
    rig.noteOn (64);
    rig.run (2400);
    ASSERT_EQ (rig.voicesOfLayer (0), 1);
    const Voice& v = *rig.playing (60)[0];
    // Level and serial are copied before the key change, because v refers to the live voice and
    // its fields move on with the next block.
    const float level = v.amplifierEnvelopeValue;
    const auto started = v.startSerial;

    rig.noteOff (60);
    // A single sample keeps the envelope comparison tight: a restarted attack would show as a
    // drop, while a running envelope can hardly have moved.
    rig.block (1);
    ASSERT_EQ (rig.playing (64).size(), 1u);
    EXPECT_EQ (&v, rig.playing (64)[0]);
    EXPECT_TRUE (v.gate);
    EXPECT_NEAR (v.amplifierEnvelopeValue, level, 0.01f) << "legato: the envelope runs on";
    // Even a move without a retrigger gives the voice a new start serial.
    EXPECT_GT (v.startSerial, started);
}

TEST (EngineMono, LastKeyPriorityRetriggersUnlessLegato)
{
    for (const int mode : { 17, 20 })
    {
        EngineRig rig;
        rig.performance.layers[0].voiceMode = mode;
        // An attack of 0.1 s lasts 4800 samples, so one sample after a retrigger the level is
        // still near zero. With the default 1 ms attack the restart would be much harder to tell
        // from legato.
        rig.performance.layers[0].sound.attack = 0.1f;
        rig.noteOn (60);
        // 9600 samples cover the attack (4800) and the 0.05 s decay (2400), so the level read next
        // is the settled sustain.
        rig.run (9600);
        const Voice& v = *rig.playing (60)[0];
        const float sustained = v.amplifierEnvelopeValue;

        rig.noteOn (64);
        rig.block (1);
        ASSERT_EQ (rig.playing (64).size(), 1u) << mode;
        EXPECT_EQ (rig.voicesOfLayer (0), 1);
        if (mode == 17)
            EXPECT_LT (v.amplifierEnvelopeValue, 0.5f * sustained) << "retriggered: the attack starts again";
        else
            EXPECT_NEAR (v.amplifierEnvelopeValue, sustained, 0.01f) << "legato";

        // Gives the restarted attack of mode 17 its full 4800 samples before the level is read
        // again. Falling back to key 60 must then leave the envelope alone in both modes: only a
        // new press retriggers.
        rig.run (4800);
        const float before = v.amplifierEnvelopeValue;
        rig.noteOff (64);
        rig.block (1);
        ASSERT_EQ (rig.playing (60).size(), 1u) << "back to the key still held";
        EXPECT_TRUE (v.gate);
        EXPECT_NEAR (v.amplifierEnvelopeValue, before, 0.01f);
    }
}

TEST (EngineMono, HighestKeyPriorityAndReleasingTheLastKey)
{
    EngineRig rig;
    rig.performance.layers[0].voiceMode = 19;
    rig.noteOn (60);
    rig.noteOn (64, 1);
    rig.noteOn (62, 2);
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (0), 1);
    EXPECT_EQ (rig.playing (64).size(), 1u);
    // Key 60 is not the one sounding, so its release must only remove it from the held keys. When
    // 64 goes up one sample later, 62 is the only key left to fall back to.
    rig.noteOff (60);
    rig.noteOff (64, 1);
    rig.block (64);
    ASSERT_EQ (rig.playing (62).size(), 1u);
    rig.noteOff (62);
    rig.block (64);
    EXPECT_FALSE (rig.playing (62)[0]->gate);
}

TEST (EngineMono, EveryMonoModeKeepsItsKeyPriorityAlsoAbove22)
{
    // Keys 60, 55, 64, 58 held in this order: the newest is 58, the lowest 55, the highest 64.
    const struct
    {
        int mode;
        int key;
    } cases[] { { 17, 58 }, { 18, 55 }, { 19, 64 }, { 21, 55 }, { 22, 64 }, { 23, 58 }, { 24, 55 }, { 25, 64 }, { 26, 58 }, { 28, 64 } };
    // A fresh rig for each mode keeps held keys and voices of the previous case out of the choice.
    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.performance.layers[0].voiceMode = c.mode;
        // Rising sample positions fix the order of the presses, which the last-key modes depend
        // on.
        rig.noteOn (60, 0);
        rig.noteOn (55, 1);
        rig.noteOn (64, 2);
        rig.noteOn (58, 3);
        rig.block (64);
        EXPECT_EQ (rig.voicesOfLayer (0), 1) << c.mode;
        EXPECT_EQ (rig.playing (c.key).size(), 1u) << "mode " << c.mode << " plays key " << c.key;
    }
}

TEST (EngineAllocation, The49thNoteStealsTheOldestVoiceOfItsOwnLayer)
{
    EngineRig rig;
    for (int i = 0; i < 48; ++i)
        rig.noteOn (36 + i, i);
    rig.block (64);
    ASSERT_EQ (rig.activeVoices(), 48);

    rig.noteOff (40); // released voices go first
    // These 64 samples are too few for the release to finish, so voice 40 still occupies its slot
    // and the next note really has to steal. Key 36 is older but held, and so it is spared this
    // time.
    rig.block (64);
    rig.noteOn (100);
    rig.block (64);
    EXPECT_EQ (rig.playing (100).size(), 1u);
    EXPECT_TRUE (rig.playing (40).empty());
    EXPECT_EQ (rig.playing (36).size(), 1u);

    rig.noteOn (101); // then the oldest held one
    rig.block (64);
    EXPECT_EQ (rig.playing (101).size(), 1u);
    EXPECT_TRUE (rig.playing (36).empty());
    EXPECT_EQ (rig.activeVoices(), 48);
}

TEST (EngineAllocation, AFreeLayerDropsANoteWhenAllVoicesBelongToOthers)
{
    EngineRig rig;
    auto& p = rig.performance;
    p.layers[1] = p.layers[0];
    p.layers[0].keyHigh = 63;
    p.layers[1].keyLow = 64;
    // Keys 30 to 47 are struck twice (i = 30 gives key 30 again), and each strike takes a voice of
    // its own, which fills all 48.
    for (int i = 0; i < 48; ++i)
        rig.noteOn (30 + i % 30, i); // all on layer 0 (keys 30..59)
    rig.block (64);
    ASSERT_EQ (rig.voicesOfLayer (0), 48);

    rig.noteOn (80); // layer 1, voice mode 0, holds nothing: dropped
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (1), 0);
    // The stack is kept apart from the voices: a press that gets no voice is still recorded for
    // its layer.
    EXPECT_EQ (rig.engine->heldNotes[1].count, 1u) << "the key stays held";
}

TEST (EngineAllocation, ReservedVoicesAreTakenFromFreeLayersButNeverFromMonoOnes)
{
    EngineRig rig;
    auto& p = rig.performance;
    p.layers[1] = p.layers[0];
    p.layers[2] = p.layers[0];
    p.layers[0].keyHigh = 59;                      // free, keys up to 59
    p.layers[1].keyLow = 60;                       // reserves 2, keys 60..99
    p.layers[1].keyHigh = 99;
    p.layers[1].voiceMode = 2;
    p.layers[2].keyLow = 100;                      // mono, keys from 100
    p.layers[2].voiceMode = 17;
    // The mono note starts first and is therefore the oldest voice of all. Stealing by age alone
    // would take it, so its survival at the end shows that mono layers are passed over.
    rig.noteOn (100);
    for (int i = 0; i < 47; ++i)
        rig.noteOn (10 + i, 1 + i);
    rig.block (64);
    ASSERT_EQ (rig.voicesOfLayer (0), 47);
    ASSERT_EQ (rig.voicesOfLayer (2), 1);

    rig.noteOn (60); // takes layer 0's oldest
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (1), 1);
    EXPECT_TRUE (rig.playing (10).empty());
    rig.noteOn (61); // still below its reservation: layer 0 again
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (1), 2);
    EXPECT_TRUE (rig.playing (11).empty());
    // Layer 1 now has the two voices it reserves, so key 60, its own oldest, gives way. Layer 0
    // has lost only keys 10 and 11: 47 - 2 = 45.
    rig.noteOn (62); // holds its two: from itself
    rig.block (64);
    EXPECT_EQ (rig.voicesOfLayer (1), 2);
    EXPECT_TRUE (rig.playing (60).empty());
    EXPECT_EQ (rig.voicesOfLayer (0), 45);
    EXPECT_EQ (rig.voicesOfLayer (2), 1);
}

TEST (EngineSustain, APedalHeldNoteLosesItsGateButKeepsSoundingUntilThePedalComesUp)
{
    EngineRig rig;
    rig.controller (64, 100);
    rig.noteOn (60);
    rig.run (4800);
    rig.noteOff (60);
    // 100 ms is ten times the release time, so a level still above 0.5 can only come from the
    // pedal holding the note at its sustain of 0.8.
    rig.run (4800);
    const Voice& v = *rig.playing (60)[0];
    EXPECT_FALSE (v.gate);
    EXPECT_GT (v.amplifierEnvelopeValue, 0.5f);

    // 63 is the highest value that counts as pedal up.
    rig.controller (64, 63);
    rig.run (4800);
    EXPECT_TRUE (rig.playing (60).empty());
}

TEST (EngineControllers, AllNotesOffAndAllSoundOff)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.noteOn (64);
    rig.block (64);
    rig.controller (123, 0);
    rig.block (64);
    EXPECT_EQ (rig.engine->heldNotes[0].count, 0u);
    EXPECT_EQ (rig.voicesOfLayer (0, true), 0);
    EXPECT_EQ (rig.activeVoices(), 2) << "released, still sounding out";
    EXPECT_EQ (rig.engine->controllers[123], 0.0f) << "not stored";

    rig.noteOn (67);
    rig.controller (64, 127);
    rig.block (64);
    // Unlike controller 123, this one cuts the voices at once. It also lifts the pedal pressed
    // above and forgets the last note and the glide state, so the next key has nothing old to
    // glide from.
    rig.controller (120, 0, 1);
    rig.block (64);
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_FALSE (rig.engine->sustainPedal);
    EXPECT_FALSE (rig.engine->layerGlides[0].valid);
    EXPECT_EQ (rig.engine->lastLayerNote[0], -1);
}

TEST (EngineControllers, WheelsAndPressureAreStoredAsTheirScale)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.controller (1, 127);
    // Wheel value 0 is 8192 below the centre, and 8192 / 4096 gives the full bend of 2 semitones
    // down.
    rig.add (juce::MidiMessage::pitchWheel (1, 0), 0, false);
    rig.add (juce::MidiMessage::channelPressureChange (1, 127), 0, false);
    rig.block (64);
    EXPECT_EQ (rig.engine->modWheel, 1.0f);
    EXPECT_EQ (rig.engine->pitchBend, -2.0f);
    EXPECT_EQ (rig.engine->channelPressure, 1.0f);
    EXPECT_EQ (rig.engine->activeVoices[0].pitchBend, -2.0f);

    // The overrides are set while the note sounds: they replace the wheel values for this layer's
    // voices at the next block, with no new note needed.
    rig.performance.layers[0].pitchBendOverride = 1.5f;
    rig.performance.layers[0].modWheelOverride = 0.25f;
    rig.block (64);
    EXPECT_EQ (rig.engine->activeVoices[0].pitchBend, 1.5f);
    EXPECT_EQ (rig.engine->activeVoices[0].modWheel, 0.25f);
}

TEST (EngineMidiBytes, NumbersBeyond127AreHeldToTheTopOfTheScale)
{
    EngineRig rig;
    rig.raw ({ 0x90, 200, 255 });          // key 200, velocity 255
    rig.raw ({ 0xB0, 250, 255 });          // controller 250
    rig.raw ({ 0xE0, 255, 255 });          // pitch wheel beyond 16383
    rig.raw ({ 0xD0, 200 });               // pressure 200
    rig.block (64);
    ASSERT_EQ (rig.playing (127).size(), 1u);
    EXPECT_EQ (rig.engine->heldNotes[0].entries[0].note, 127);
    EXPECT_EQ (rig.engine->heldNotes[0].entries[0].velocity, 1.0f);
    EXPECT_EQ (rig.engine->controllers[127], 1.0f);
    // The wheel is held to 16383, which is 8191 above the centre; the top therefore ends just
    // short of +2 semitones, at about 1.99976.
    EXPECT_NEAR (rig.engine->pitchBend, 8191.0f / 4096.0f, 1e-6f);
    EXPECT_EQ (rig.engine->channelPressure, 1.0f);

    // The note-off key is limited in the same way as the note-on key. Without that, 200 would
    // never match the stored 127 and the note would hang.
    rig.raw ({ 0x80, 200, 0 });
    rig.block (64);
    EXPECT_FALSE (rig.playing (127)[0]->gate);
}

TEST (EngineVelocity, EachCurveShapesTheVelocity)
{
    constexpr float halfPi = std::numbers::pi_v<float> / 2.0f;
    // At 64/127 = 0.5039 the curves lie close together but stay apart: the sine gives about 0.7115
    // and the cosine 0.7027, far beyond the tolerance of 1e-6. Curves outside 2 to 7 leave the
    // velocity as it is.
    const float v = 64.0f / 127.0f;
    const struct
    {
        int curve;
        float expected;
    } cases[] {
        { 0, v }, { 1, v }, { 2, 1.0f - v }, { 3, v * v }, { 4, (1.0f - v) * (1.0f - v) }, { 5, std::sin (v * halfPi) },
        { 6, std::cos (v * halfPi) }, { 7, 1.0f }, { 8, v }, { 11, v }, { 40, v }, { -3, v },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.performance.layers[0].velocityCurve = c.curve;
        rig.noteOn (60, 0, 64);
        rig.block (16);
        ASSERT_EQ (rig.playing (60).size(), 1u);
        EXPECT_NEAR (rig.playing (60)[0]->velocity, c.expected, 1e-6f) << "curve " << c.curve;
    }
}

TEST (EngineGlide, WhenANewKeyGlides)
{
    // Types 3 and 4 glide only while the portamento switch (controller 65) is on, at the rate of
    // the portamento time (controller 5); types 5 and 6 only from a key that is still held.
    const struct
    {
        int type;
        bool portamento;
        bool held;
        bool glides;
    } cases[] {
        { 1, false, false, true }, { 2, false, true, true },
        { 3, false, true, false }, { 3, true, true, true }, { 4, true, false, true }, { 4, false, false, false },
        { 5, false, true, true }, { 5, false, false, false }, { 6, true, false, false }, { 6, false, true, true },
        { 0, false, false, true }, { 9, false, true, true }, // held to 1..6; a type above 4 still needs a held key
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& s = rig.performance.layers[0].sound;
        s.glideActive = true;
        s.glideType = c.type;
        s.glideRate = 50.0f;
        rig.controller (5, 60);
        if (c.portamento)
            rig.controller (65, 127);
        rig.noteOn (60);
        rig.block (64);
        // This note-off and the next note-on share position 0, and the buffer keeps events of one
        // position in the order they were added. Key 60 is thus already up when 72 arrives, though
        // its voice is still releasing.
        if (! c.held)
            rig.noteOff (60);
        rig.noteOn (72);
        // After one sample a gliding voice is still close to 60, while one that does not glide is
        // already at 72.
        rig.block (1);
        const Voice& v = *rig.playing (72)[0];
        const std::string what = "type " + std::to_string (c.type) + (c.portamento ? ", switch on" : "") + (c.held ? ", 60 held" : "");
        EXPECT_EQ (v.glideStepsLeft > 0, c.glides) << what;
        if (c.glides)
            EXPECT_LT (v.glideNote, 61.0f) << what;
        else
            EXPECT_EQ (v.glideNote, 72.0f) << what;
    }
}

TEST (EngineGlide, ALayerGlideFollowsItsVoiceExactlyThroughALongGlide)
{
    // A 1.9 s glide from 60 to 72: the layer's glide state, which a new note starts from, stays on
    // the voice's own ramp to the last sample; a float sum of the steps would be cents flat.
    EngineRig rig (128);
    auto& s = rig.performance.layers[0].sound;
    s.glideActive = true;
    s.glideType = 1;
    // That is about 83400 samples at 48 kHz, well over the 48000 demanded below, which gives
    // rounding errors time to build up.
    s.glideRate = 39.0f; // 60 x (39/127)^3 s = 1.74 s
    s.release = 30.0f;
    rig.performance.layers[0].voiceMode = 20;
    rig.noteOn (60);
    rig.block (128);
    rig.noteOn (72);
    rig.block (1);
    const Voice& v = *rig.playing (72)[0];
    const auto& g = rig.engine->layerGlides[0];
    // Read after one rendered sample, so the whole glide has total + 1 steps. With total steps
    // left, the ramp formula below gives 60 + 12 / (total + 1), exactly one step above the start.
    const int total = v.glideStepsLeft;
    ASSERT_GT (total, 48000);
    EXPECT_EQ (g.remainingSamples, total);

    for (int done = 0; g.remainingSamples > 0; done += 128)
    {
        rig.block (128);
        ASSERT_EQ (g.remainingSamples, v.glideStepsLeft);
        ASSERT_EQ (g.current, v.glideNote);
        if (g.remainingSamples > 0) // the glide has total + 1 steps; one was made in the first block
            ASSERT_NEAR (g.current, 72.0f - 12.0f * float (g.remainingSamples) / float (total + 1), 1e-5f);
    }
    EXPECT_EQ (g.current, 72.0f);

    // A glide handed on part-way starts where the first voice is.
    rig.noteOn (65);
    rig.run (24000);
    // Copied by value, because the mono layer goes on using the same voice and its glideNote moves
    // with the next key. The tolerance below leaves room for the one step made in the meantime.
    const float here = rig.playing (65)[0]->glideNote;
    rig.noteOn (48);
    rig.block (1);
    EXPECT_NEAR (rig.playing (48)[0]->glideNote, here, 0.001f);
}

TEST (EngineHeldKeys, AKeyFloodLeavesNothingSoundingOnceEveryKeyIsUp)
{
    EngineRig rig;
    // Keys 0 to 127 are struck twice and key 0 a third time, one press more than the stack's 256
    // entries. The modulo 64 keeps each position inside the block rendered next.
    for (int i = 0; i < 257; ++i)
        rig.noteOn (i % 128, i % 64);
    rig.block (64);
    EXPECT_EQ (rig.engine->heldNotes[0].count, 256u);
    // The earliest press, a key 0, has fallen out of the stack, so one of the three note-offs for
    // key 0 finds no entry and must do no harm.
    for (int i = 0; i < 257; ++i)
        rig.noteOff (i % 128, i % 64);
    rig.block (64);
    EXPECT_EQ (rig.engine->heldNotes[0].count, 0u);
    rig.run (48000);
    EXPECT_EQ (rig.activeVoices(), 0);
}

TEST (EngineHeldKeys, AVoiceWhoseKeyFallsOutOfEveryStackIsReleased)
{
    // A mono layer holds its lowest key, 20, under 255 higher ones; made polyphonic, its voice
    // still plays 20. The next key pushes 20 out of the full stack: nothing could release that
    // voice any more, so it is released now. Voices of keys still held stay.
    EngineRig rig;
    rig.performance.layers[0].voiceMode = 18;
    rig.noteOn (20);
    // With key 20 these make 256 presses, so the stack is exactly full. Key 20 was added first at
    // position 0 and is therefore the oldest entry, the one the next press pushes out.
    for (int i = 1; i < 256; ++i)
        rig.noteOn (21 + i % 100, i % 64);
    rig.block (64);
    ASSERT_EQ (rig.playing (20).size(), 1u);
    rig.performance.layers[0].voiceMode = 0;
    // Rendered without new keys, so that the change to polyphonic takes effect while key 20 is
    // still in the stack.
    rig.block (64);

    rig.noteOn (90);
    rig.block (64);
    const auto& stack = rig.engine->heldNotes[0];
    EXPECT_EQ (stack.count, 256u);
    EXPECT_NE (stack.entries[0].note, 20);
    ASSERT_EQ (rig.playing (20).size(), 1u);
    EXPECT_FALSE (rig.playing (20)[0]->gate);
    EXPECT_TRUE (rig.playing (90)[0]->gate);

    // Releases the keys from the newest entry to the oldest. noteOff() only queues a message, so
    // the entries do not shift while the loop reads them; they change in the block that follows.
    for (int i = 0; i < 256; ++i)
        rig.noteOff (stack.entries[std::size_t (255 - i)].note);
    rig.block (64);
    rig.run (48000);
    EXPECT_EQ (rig.activeVoices(), 0);
}
