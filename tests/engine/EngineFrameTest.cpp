// The engine's frame: a block cut into chunks at the MIDI events of its two inputs, in which order
// events are handled, the single-sound form, output level, muting, the keyboard buttons, the
// filter calibration codes, a voice-mode change, the loaders, reset, and a render before prepare.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace wave::test;

namespace
{
// Renders one block with an EventLog attached as the engine's observer and returns what it wrote,
// so the block tests compare the cutting of a block and the order of its events as one list. "c 0
// 100" is a chunk from sample 0 up to 100, "n 60 100 M" a note-on of key 60 handled at 100 from
// the MIDI buffer, "f" a note-off, and a final L marks the local keyboard's buffer.
std::vector<std::string> chunksAndEvents (EngineRig& rig, int blockSize)
{
    EventLog log;
    rig.engine->observer = &log;
    rig.block (blockSize);
    // The log lives on this function's stack, so it is detached before returning; otherwise the
    // next block of the same rig would call through a dangling pointer.
    rig.engine->observer = nullptr;
    return log.log;
}
} // namespace

TEST (EngineBlock, ChunksEndAtEventsAndAtTheLongestChunk)
{
    {
        // The rig's argument bounds the chunk length, so with 512 only an event can cut this
        // block.
        EngineRig rig (512);
        EXPECT_EQ (chunksAndEvents (rig, 512), (std::vector<std::string> { "c 0 512" }));
        rig.noteOn (60, 100);
        EXPECT_EQ (chunksAndEvents (rig, 512), (std::vector<std::string> { "c 0 100", "n 60 100 M", "c 100 512" }));
    }
    {
        // The length limit counts from the start of each chunk, not from the block's grid. After
        // the event at 100 the chunks end at 164, 228 and so on up to 484, and the last one holds
        // the remaining 28 samples.
        EngineRig rig (64);
        rig.noteOn (60, 100);
        EXPECT_EQ (chunksAndEvents (rig, 512), (std::vector<std::string> { "c 0 64", "c 64 100", "n 60 100 M", "c 100 164",
                                                                             "c 164 228", "c 228 292", "c 292 356", "c 356 420",
                                                                             "c 420 484", "c 484 512" }));
    }
}

// Order matters when positions tie. The local 62 is added last at position 0 yet handled first,
// while 60's note-on and note-off keep the order in which they entered their own buffer. No empty
// chunk appears between events that share a position.
TEST (EngineBlock, EventsAtOnePositionRunLocalKeysFirstThenEachBufferInItsOrder)
{
    EngineRig rig (128);
    rig.noteOn (60, 0);
    rig.noteOff (60, 0);
    rig.noteOn (62, 0, 100, 1, true);
    rig.noteOn (64, 40);
    rig.noteOn (65, 40, 100, 1, true);
    EXPECT_EQ (chunksAndEvents (rig, 128),
               (std::vector<std::string> { "n 62 0 L", "n 60 0 M", "f 60 0 M", "c 0 40", "n 65 40 L", "n 64 40 M", "c 40 128" }));

    // The note-off at 0 found the note-on before it: nothing of 60 is held.
    EXPECT_EQ (rig.engine->heldNotes[0].count, 3u);
    // The order of the held entries is left open here; what counts is that they are 62, 64 and 65.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE (rig.engine->heldNotes[0].entries[i].note, 60);
    EXPECT_EQ (rig.voicesOfLayer (0, true), 3);
}

// Positions are held to 0..128 when an event is handled, so nothing is dropped: -20 becomes 0,
// before the first chunk, and 1000 becomes 128, after the last one. A note at the end edge still
// gets its voice within this call.
TEST (EngineBlock, EventsOutsideTheBlockAreHandledAtItsEdges)
{
    EngineRig rig (128);
    rig.noteOn (60, 1000);
    rig.noteOn (61, -20);
    EXPECT_EQ (chunksAndEvents (rig, 128), (std::vector<std::string> { "n 61 0 M", "c 0 128", "n 60 128 M" }));
    EXPECT_EQ (rig.playing (60).size(), 1u);
}

TEST (EngineBlock, AnEmptyBlockStillHandlesItsEvents)
{
    // Position 5 is reported as 0 because the block has no samples. The MIDI note at 0 still
    // precedes the local one at 5, so the order follows the original positions; the rule that
    // local keys go first applies only to equal ones.
    EngineRig rig (128);
    rig.noteOn (60, 0);
    rig.noteOn (64, 5, 100, 1, true);
    EXPECT_EQ (chunksAndEvents (rig, 0), (std::vector<std::string> { "n 60 0 M", "n 64 0 L" }));
    EXPECT_EQ (rig.activeVoices(), 2);
}

// None of these may start a voice. The two-byte note-on names a key but lacks the velocity byte,
// so it must be judged by its length and not by its status alone.
TEST (EngineBlock, SystemExclusiveAndBrokenMessagesSplitNothingAudibleAndStartNothing)
{
    EngineRig rig (128);
    rig.raw ({ 0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xF7 }, 10); // longer than a message holds in place
    rig.raw ({ 0x90, 60 }, 20);          // a note-on without its velocity
    rig.raw ({ 0x45, 0x12, 0x13 }, 30);  // no status byte
    rig.block (128);
    EXPECT_EQ (rig.activeVoices(), 0);
}

TEST (EngineBlock, RenderBeforePrepareIsSilent)
{
    // The buffer is filled with 0.5 first, so the test passes only if render writes zeros itself
    // instead of returning early and leaving the host's old samples. Both forms of render, with a
    // performance and with a single sound, go through the same check.
    Engine engine; // never prepared: no scratch buffers, no workers
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, juce::uint8 (100)), 10);
    engine.render (buffer, midi, {}, onePerformance());
    engine.render (buffer, midi, {}, shortSound());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f);
}

// The note on channel 7 and the local one must both land on layer 0, which shows that this form
// does not filter by channel. The layer's volume must be 1 and its tuning 0, so that only the
// sound's own output sets the level.
TEST (EngineSingleSound, PlaysEveryNoteOnLayerZeroWithTheSoundsOutputLevelAndAge)
{
    auto sound = shortSound();
    sound.output = -13.0f;
    sound.circuitAge = 0.6f;

    // Each call builds a new rig, so both renders start from the same state and differ only in the
    // output level.
    const auto render = [] (const Snapshot& s) {
        EngineRig rig (128);
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi, local;
        midi.addEvent (juce::MidiMessage::noteOn (7, 60, juce::uint8 (100)), 0);
        local.addEvent (juce::MidiMessage::noteOn (1, 67, juce::uint8 (100)), 0);
        std::vector<float> out;
        for (int b = 0; b < 20; ++b)
        {
            rig.engine->render (buffer, midi, local, s);
            // The notes are sent once, in the first block; without the clearing every block would
            // start them again.
            midi.clear();
            local.clear();
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 128);
        }
        EXPECT_EQ (rig.playing (60, 0).size(), 1u);
        EXPECT_EQ (rig.playing (67, 0).size(), 1u);
        EXPECT_EQ (rig.engine->renderPerformance.circuitAge, s.circuitAge);
        EXPECT_EQ (rig.engine->renderPerformance.layers[0].volume, 1.0f);
        EXPECT_EQ (rig.engine->renderPerformance.layers[0].tuning, 0);
        return out;
    };

    const auto quiet = render (sound);
    sound.output = -7.0f;
    const auto loud = render (sound);
    ASSERT_GT (peak (loud), 0.01f);
    // From -7 dB to -13 dB is a step of -6 dB, a factor of about 0.501. The peak check above keeps
    // the comparison from passing on silence.
    const float ratio = std::pow (10.0f, -6.0f / 20.0f);
    for (std::size_t i = 0; i < loud.size(); ++i)
        ASSERT_NEAR (quiet[i], loud[i] * ratio, 1.0e-6f * std::abs (loud[i]) + 1.0e-9f) << i;
}

// An input mask of 0 selects neither the local keyboard (1) nor the MIDI input (2), so the same
// layer is tried from both.
TEST (EngineLayers, ALayerWithoutInputNeverReceivesNotes)
{
    EngineRig rig (128);
    rig.performance.layers[0].inputMask = 0;
    rig.noteOn (60);
    rig.noteOn (62, 0, 100, 1, true);
    rig.block (128);
    EXPECT_EQ (rig.activeVoices(), 0);
}

TEST (EngineLayers, SilentOutputAndMutedLayersKeepTheirVoicesRunning)
{
    // Three engines play the same chord: one always heard, one at -100 dB for the first half,
    // one with its layer muted for the first half. The voices run alike in all three.
    EngineRig heard (128), silenced (128), muted (128), empty (128);
    // The fourth rig gets no notes: its output is the output stage's noise alone, the reference
    // for the muted rig.
    for (auto* rig : { &heard, &silenced, &muted })
        for (const int key : { 48, 55, 60, 64 })
            rig->noteOn (key);

    std::vector<float> heardOut, silencedOut;
    for (int b = 0; b < 40; ++b)
    {
        // At -100 dB the output is exactly zero, noise included, whereas muting a layer leaves
        // that noise in place. From block 20 on both rigs are back at normal settings.
        silenced.performance.outputDb = b < 20 ? -100.0f : -7.0f;
        muted.performance.layers[0].muted = b < 20 ? 1 : 0;
        const auto h = heard.run (128);
        const auto s = silenced.run (128);
        const auto m = muted.run (128);
        const auto e = empty.run (128);
        if (b < 20)
        {
            EXPECT_EQ (peak (s), 0.0f);
            EXPECT_EQ (m, e) << "a muted layer adds nothing, only the output stage's own noise is left";
        }
        else
        {
            // Exact equality is meant: if silence skipped any voice or noise step, the two outputs
            // would part from block 20 on.
            EXPECT_EQ (s, h) << "block " << b;
        }
    }
    // The muted rig is compared by voice state, envelope and phase. This relies on both rigs
    // giving the four keys the same voice slots.
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_EQ (muted.engine->voices[std::size_t (v)].amplifierEnvelopeValue, heard.engine->voices[std::size_t (v)].amplifierEnvelopeValue);
        EXPECT_EQ (muted.engine->voices[std::size_t (v)].chipPhase, heard.engine->voices[std::size_t (v)].chipPhase);
    }
}

// The key ranges split at 69 and 70, so key 60 starts a voice on layer 0 only, and that voice is
// the single active one. Its gain is worked out again for each block: it goes from 0 to 1 without
// a new note once layer 1 is no longer active.
TEST (EngineLayers, SoloSilencesTheOtherActiveLayers)
{
    EngineRig rig (128);
    rig.performance.layers[1] = rig.performance.layers[0];
    rig.performance.layers[1].solo = 1;
    rig.performance.layers[1].keyLow = 70;
    rig.performance.layers[0].keyHigh = 69;
    rig.noteOn (60);
    rig.block (128);
    ASSERT_EQ (rig.engine->activeVoiceCount, 1);
    EXPECT_EQ (rig.engine->activeVoices[0].layerGain, 0.0f);
    rig.performance.layers[1].active = 0; // an inactive soloed layer solos nothing
    rig.block (128);
    EXPECT_EQ (rig.engine->activeVoices[0].layerGain, 1.0f);
}

// The pan makes the two sides differ, so a mono buffer that took only one side, or averaged them,
// would fail. The references stay valid together because each belongs to its own rig.
TEST (EngineOutput, AMonoBufferTakesBothSides)
{
    EngineRig stereo (128), mono (128);
    stereo.performance.layers[0].sound.pan = -0.7f;
    mono.performance.layers[0].sound.pan = -0.7f;
    stereo.noteOn (60);
    mono.noteOn (60);
    for (int b = 0; b < 10; ++b)
    {
        const auto& s = stereo.block (128, 2);
        const auto& m = mono.block (128, 1);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (m.getSample (0, i), s.getSample (0, i) + s.getSample (1, i));
    }
}

TEST (EngineCalibration, PrepareInstallsTheDefaultsAndTheProcessorsCodesReplaceThem)
{
    EngineRig rig (128);
    for (int v = 0; v < Engine::voiceCount; ++v)
        EXPECT_EQ (rig.engine->voices[std::size_t (v)].filter.getCalibrationCode(), Engine::installedFilterCalibrationCodes[std::size_t (v)]);

    // Only the low 12 bits are kept, so 0xF123 becomes 0x123. The indices -1 and 48 lie just
    // outside the voices and are ignored; voices 0 and 47 are checked because a wrongly held index
    // would land there.
    rig.engine->setFilterCalibrationCode (5, 0xF123);
    rig.engine->setFilterCalibrationCode (-1, 100);
    rig.engine->setFilterCalibrationCode (48, 100);
    EXPECT_EQ (rig.engine->voices[5].filter.getCalibrationCode(), 0x123);
    EXPECT_EQ (rig.engine->voices[0].filter.getCalibrationCode(), 2046);
    EXPECT_EQ (rig.engine->voices[47].filter.getCalibrationCode(), 2054);

    // Preparing again puts the defaults back, so codes set earlier are lost and have to be sent
    // again after each prepare.
    rig.engine->prepare (44100.0, 256);
    EXPECT_EQ (rig.engine->voices[5].filter.getCalibrationCode(), 2051);
}

TEST (EngineKeyboardButtons, LocalLayersFollowTheButtonsAndMidiLayersTheirControllers)
{
    EngineRig rig (128);
    auto& p = rig.performance;
    p.layers[1] = p.layers[0];
    p.layers[0].inputMask = 1; // local keyboard
    p.layers[1].inputMask = 2; // MIDI input
    p.layers[1].midiChannel = 3;
    auto& values = rig.engine->layerButtonValues;

    // Only the layer that listens to the local keyboard takes the buttons; layer 1, on MIDI input
    // alone, stays at zero.
    rig.engine->setKeyboardButtons (true, false);
    rig.block (64);
    EXPECT_EQ (values[0], (std::array<float, 2> { 1.0f, 0.0f }));
    EXPECT_EQ (values[1], (std::array<float, 2> { 0.0f, 0.0f }));

    // Controller 64 (the first button's) on the layer's channel sets its first value; the second
    // button's controller is 1 (the mod wheel) unless the performance names others.
    rig.controller (64, 127, 0, 3);
    rig.controller (1, 64, 0, 4); // another channel
    rig.block (64);
    EXPECT_EQ (values[1], (std::array<float, 2> { 1.0f, 0.0f }));
    EXPECT_EQ (values[0], (std::array<float, 2> { 1.0f, 0.0f }));

    // The second controller is held to 1, so the message on controller 1 below, now on the layer's
    // own channel 3, sets the second value.
    rig.engine->setKeyboardButtonControllers (500, -5); // held to 1..120
    EXPECT_EQ (rig.engine->keyboardButtonControllers, (std::array<std::int32_t, 2> { 120, 1 }));
    rig.controller (1, 127, 0, 3);
    rig.block (64);
    EXPECT_EQ (values[1][1], 1.0f);

    // A local layer's value is set again only when a button changes or the layer starts to listen.
    values[0] = { 0.25f, 0.25f };
    rig.block (64);
    EXPECT_EQ (values[0], (std::array<float, 2> { 0.25f, 0.25f }));
    // Only the second button changes, so only the second value is written: the first keeps the
    // 0.25 put there by hand.
    rig.engine->setKeyboardButtons (true, true);
    rig.block (64);
    EXPECT_EQ (values[0], (std::array<float, 2> { 0.25f, 1.0f }));
    p.layers[1].inputMask = 3;
    rig.block (64);
    EXPECT_EQ (values[1], (std::array<float, 2> { 1.0f, 1.0f }));

    // And the voices read them.
    rig.noteOn (60, 0, 100, 1, true);
    rig.block (64);
    ASSERT_EQ (rig.playing (60, 0).size(), 1u);
    EXPECT_EQ (rig.playing (60, 0)[0]->keyboardButtonB, 1.0f);
}

TEST (EngineVoiceMode, ALayerThatBecomesMonoPlaysItsPriorityKey)
{
    EngineRig rig (128);
    rig.noteOn (60);
    rig.noteOn (64, 1);
    rig.block (128);
    EXPECT_EQ (rig.voicesOfLayer (0), 2);

    // The change is noticed at the next block while both keys are still held. Key 60 is the lower
    // one and keeps a voice with its gate open, so it sounds on as a held note; the voice of 64
    // leaves the layer.
    rig.performance.layers[0].voiceMode = 18; // mono, lowest key
    rig.block (128);
    EXPECT_EQ (rig.voicesOfLayer (0), 1);
    ASSERT_EQ (rig.playing (60).size(), 1u);
    EXPECT_TRUE (rig.playing (60)[0]->gate);
}

TEST (EngineLoaders, RomImagesReplaceTheTablesAndRefusedOnesLeaveThem)
{
    EngineRig rig (128);
    const auto before = std::vector<std::int8_t> (rig.engine->wavetables.data(), rig.engine->wavetables.data() + 8192);

    // A refused image is reported by the return value, and the tables must stay as they were, with
    // no partial copy.
    EXPECT_FALSE (rig.engine->loadWavetableRom (juce::MemoryBlock (100)));
    EXPECT_FALSE (rig.engine->loadWaveFactoryRom (juce::MemoryBlock (302768)));
    EXPECT_TRUE (std::equal (before.begin(), before.end(), rig.engine->wavetables.data()));

    juce::MemoryBlock rom (262144);
    std::fill_n (static_cast<std::int8_t*> (rom.getData()), rom.getSize(), std::int8_t (17));
    EXPECT_TRUE (rig.engine->loadWavetableRom (rom));
    EXPECT_EQ (rig.engine->wavetables.data()[0], 17);

    // The next chunk renders from the new tables.
    rig.block (16);
    EXPECT_EQ (rig.engine->renderWavetables.data()[100], 17);
}

TEST (EngineReset, SilencesVoicesAndForgetsMidiButKeepsTheWorkers)
{
    EngineRig rig (128, true);
    rig.noteOn (60);
    // Zero is chosen because it differs from the value reset restores, 64/127, so a controller
    // that reset left alone would be caught. The two assertions before the reset likewise make
    // sure there is something to forget.
    rig.controller (16, 0);
    rig.controller (64, 127);
    rig.add (juce::MidiMessage::pitchWheel (1, 16383), 0, false);
    rig.block (128);
    ASSERT_TRUE (rig.engine->sustainPedal);
    ASSERT_NE (rig.engine->pitchBend, 0.0f);

    rig.engine->reset();
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_FALSE (rig.engine->sustainPedal);
    EXPECT_EQ (rig.engine->pitchBend, 0.0f);
    EXPECT_EQ (rig.engine->controllers[16], 64.0f / 127.0f);
    EXPECT_EQ (rig.engine->heldNotes[0].count, 0u);
    EXPECT_EQ (rig.engine->lastLayerNote[0], -1);
    // Reset must not stop the worker threads: they are still running afterwards, without another
    // prepare.
    ASSERT_NE (rig.engine->cardWorkers[0], nullptr);
    EXPECT_TRUE (rig.engine->cardWorkers[0]->isThreadRunning());
    EXPECT_TRUE (rig.engine->cardWorkers[1]->isThreadRunning());
}
