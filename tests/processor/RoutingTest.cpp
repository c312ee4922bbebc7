// The audio block: where host MIDI goes (the firmware or the engine's local keyboard), the
// held-note and wheel indications, the keyboard octave and the transposition of local keys, the
// performance faders and the output peak.

#include "ProcessorHarness.h"
#include "SetImages.h"

#include <algorithm>
#include <atomic>
#include <thread>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
using Bytes = std::vector<std::uint8_t>;
namespace pair = wave::test::pair;

namespace
{
bool holdsEvent (const juce::MidiBuffer& midi, const Bytes& bytes)
{
    for (const auto event : midi)
        if (event.numBytes == (int) bytes.size() && std::equal (bytes.begin(), bytes.end(), event.data))
            return true;
    return false;
}

bool containsRun (const Bytes& haystack, const Bytes& needle)
{
    return std::search (haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The notes of the last block's local keys: (status, note) pairs in order.
std::vector<std::pair<int, int>> localNotes (const VantrelAudioProcessor& p)
{
    std::vector<std::pair<int, int>> notes;
    for (const auto event : Probe::localKeys (p))
        if (event.numBytes == 3 && (event.data[0] & 0xE0) == 0x80)
            notes.emplace_back (event.data[0], event.data[1]);
    return notes;
}
} // namespace

TEST_F (ProcessorTest, HostMidiGoesToTheFirmwareOrTheLocalKeyboardByWrapperAndFlag)
{
    const struct
    {
        const char* name;
        Bytes bytes;
        bool isNote;
    } events[] = {
        { "note-on", { 0x91, 64, 100 }, true },
        { "note-off", { 0x81, 64, 0 }, true },
        { "controller", { 0xB1, 7, 99 }, false },
        { "SysEx", { 0xF0, 0x7D, 0x00, 0x11, 0x22, 0xF7 }, false },
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
        for (const bool localFlag : { false, true })
        {
            auto p = bootedProcessor (wrapper);
            p->setMidiIsLocalKeyboard (localFlag);
            const bool notesAreLocal = wrapper == juce::AudioProcessor::wrapperType_VST3 || localFlag;

            for (const auto& e : events)
            {
                SCOPED_TRACE (juce::String (e.name) + (wrapper == juce::AudioProcessor::wrapperType_VST3 ? " VST3" : " standalone")
                              + (localFlag ? " local" : ""));
                const auto before = midiLogBytes (*p).size();
                runBlock (*p, 256, midiOf ({ { 17, e.bytes } }));
                const bool local = holdsEvent (Probe::localKeys (*p), e.bytes);
                runBlocks (*p, 4); // the stub takes what the block gave it

                auto taken = midiLogBytes (*p);
                taken.erase (taken.begin(), taken.begin() + (std::ptrdiff_t) before);
                const bool firmware = containsRun (taken, e.bytes);

                const bool expectLocal = e.isNote && notesAreLocal;
                EXPECT_EQ (local, expectLocal);
                EXPECT_EQ (firmware, ! expectLocal);
            }
        }
}

TEST_F (ProcessorTest, IndicationsFollowNotesWheelsAndIgnoreShortMessages)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);

    runBlock (*p, 256, midiOf ({ { 0, { 0x90, 60, 100 } }, { 1, { 0x93, 60, 100 } }, { 2, { 0x9F, 61, 1 } },
                                 { 3, { 0xE0, 0x00, 0x40 } }, { 4, { 0xB0, 1, 77 } }, { 5, { 0xB0, 16, 12 } } }));
    EXPECT_EQ (p->getHeldNoteChannelMask (60), (1 << 0) | (1 << 3));
    EXPECT_EQ (p->getHeldNoteChannelMask (61), 1 << 15);
    EXPECT_EQ (Probe::pitchBend (*p), 8192);
    EXPECT_EQ (Probe::modWheel (*p), 77);
    EXPECT_EQ (Probe::freeWheel (*p), 12);
    const auto stamp = Probe::modWheelStamp (*p).load();
    EXPECT_GT (stamp, 0u);

    // A note-on of velocity 0 releases; all-notes-off clears its channel on every note.
    runBlock (*p, 256, midiOf ({ { 0, { 0x93, 60, 0 } }, { 1, { 0xBF, 123, 0 } }, { 2, { 0xE0, 0x7F, 0x7F } },
                                 { 3, { 0xB0, 1, 5 } } }));
    EXPECT_EQ (p->getHeldNoteChannelMask (60), 1 << 0);
    EXPECT_EQ (p->getHeldNoteChannelMask (61), 0);
    EXPECT_EQ (Probe::pitchBend (*p), 16383);
    EXPECT_GT (Probe::modWheelStamp (*p).load(), stamp);

    // Messages cut short change nothing, and data bytes count with their seven bits only.
    runBlock (*p, 256, midiOf ({ { 0, { 0x90 } }, { 1, { 0x90, 70 } }, { 2, { 0xE0, 0x10 } }, { 3, { 0xB0, 1 } },
                                 { 4, { 0x95, 0xC5, 0xFF } } }));
    EXPECT_EQ (p->getHeldNoteChannelMask (70), 0);
    EXPECT_EQ (Probe::pitchBend (*p), 16383);
    EXPECT_EQ (Probe::modWheel (*p), 5);
    EXPECT_EQ (p->getHeldNoteChannelMask (0x45), 1 << 5);
}

namespace
{
// Moves the keyboard octave the way the panel does: the processor presses the octave switches
// until the firmware's octave LEDs show the shift.
void shiftOctave (VantrelAudioProcessor& p, int shift)
{
    Probe::requestedKeyboardOctaveShift (p) = shift;
    ASSERT_TRUE (ProcessorTest::runUntil (p, [&] { return p.getKeyboardOctaveShift() == shift; }, 200));
}
} // namespace

TEST_F (ProcessorTest, LocalKeysFollowTheOctaveShiftAndReleaseWhatTheyStarted)
{
    auto p = bootedProcessor();

    const struct
    {
        int shift;
        Bytes event;
        std::pair<int, int> sounds; // status and note that reach the engine
    } steps[] = {
        { 1, { 0x90, 60, 100 }, { 0x90, 72 } },
        { 1, { 0x90, 120, 100 }, { 0x90, 127 } }, // clamped
        { 0, { 0x80, 60, 0 }, { 0x80, 72 } },     // released after the shift: the note it started
        { 0, { 0x90, 120, 0 }, { 0x90, 127 } },   // velocity 0 releases too
        { 0, { 0x80, 120, 0 }, { 0x80, 120 } },   // nothing remembered any more: the current shift
        // One key on two channels across a shift change: each channel releases its own note.
        { 0, { 0x90, 64, 90 }, { 0x90, 64 } },
        { 1, { 0x91, 64, 90 }, { 0x91, 76 } },
        { 1, { 0x80, 64, 0 }, { 0x80, 64 } },
        { 1, { 0x81, 64, 0 }, { 0x81, 76 } },
        // All notes off forgets every key; a later release uses the current shift.
        { 1, { 0x90, 50, 90 }, { 0x90, 62 } },
        { 1, { 0xB0, 123, 0 }, { -1, -1 } }, // from the panel (host controllers go to the firmware)
        { 0, { 0x80, 50, 0 }, { 0x80, 50 } },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String::toHexString (s.event.data(), (int) s.event.size()));
        shiftOctave (*p, s.shift);
        if ((s.event[0] & 0xF0) == 0xB0)
        {
            ASSERT_TRUE (p->queueUiMidi (s.event[0], s.event[1], s.event[2]));
            runBlock (*p);
        }
        else
        {
            runBlock (*p, 256, midiOf ({ { 5, s.event } }));
        }
        const auto notes = localNotes (*p);
        if (s.sounds.first < 0)
            EXPECT_TRUE (notes.empty());
        else
            EXPECT_EQ (notes, (std::vector<std::pair<int, int>> { s.sounds }));
    }
}

TEST_F (ProcessorTest, OctaveRequestsThatTheFirmwareNeverShowsAreDropped)
{
    auto p = bootedProcessor();

    // The firmware takes the octave switch and does nothing with it.
    runBlock (*p, 256, midiOf ({ { 0, pair::sysex (pair::Command::ignoreSwitch, { 12, 1 }) } }));
    runBlocks (*p, 8);

    // Eight presses, each held off for 16 blocks, then the request is given up.
    Probe::requestedKeyboardOctaveShift (*p) = 1;
    runBlocks (*p, 1 + 17 * 7 + 16);
    EXPECT_EQ (Probe::requestedKeyboardOctaveShift (*p).load(), 1);
    runBlock (*p);
    EXPECT_EQ (Probe::requestedKeyboardOctaveShift (*p).load(), 2);
    EXPECT_EQ (p->getKeyboardOctaveShift(), 0);
}

TEST_F (ProcessorTest, PerformanceFadersReachTheirLayersByDestination)
{
    auto p = makeProcessor();
    wave::test::SetImage image;
    auto* record = image.performance (0);
    record[28] = 7;  // control A is controller 7
    record[29] = 11; // control B is controller 11
    const auto set = image.set();
    ASSERT_TRUE (set->report.valid);

    VantrelAudioProcessor::PerformanceSnapshot base;
    base.layers[0].active = 1;
    base.layers[1].active = 1;

    auto& tree = p->getParameterTree();
    const auto setFader = [&] (int i, float v) { tree.getParameter ("performanceFader" + juce::String (i + 1))->setValueNotifyingHost (v); };
    Probe::performanceFadersTouched (*p) = 0xFF;

    // The fader parameter keeps its value to a thousandth.
    const auto near = [] (float a, float b) { return std::abs (a - b) < 1e-5f; };
    const struct
    {
        int layer, destination;
        float value;
        std::function<bool (const VantrelAudioProcessor::PerformanceSnapshot&)> expected;
    } cases[] = {
        { 1, 6, 0.25f, [&] (auto& s) { return near (s.layers[1].controlAOverride, 0.25f) && s.layers[1].controlBOverride < 0.0f; } },
        { 0, 10, 0.5f, [&] (auto& s) { return near (s.layers[0].controlBOverride, 0.5f) && s.layers[0].controlAOverride < 0.0f; } },
        { 0, 3, 0.5f, [&] (auto& s) { return s.layers[0].controlAOverride < 0.0f && s.layers[0].controlBOverride < 0.0f; } },
        { 0, 117, 0.75f, [&] (auto& s) { return near (s.layers[0].pitchBendOverride, 1.5f); } },
        { 0, 118, 0.75f, [&] (auto& s) { return near (s.layers[0].pitchBendOverride, -0.5f); } },
        { 0, 119, 0.75f, [&] (auto& s) { return near (s.layers[0].pitchBendOverride, 1.0f); } },
        { 0, 120, 0.75f, [&] (auto& s) { return near (s.layers[0].pressureOverride, 0.75f); } },
        { 0, 121, 0.75f, [&] (auto& s) { return near (s.layers[0].controlAOverride, 0.75f); } },
        { 0, 122, 0.75f, [&] (auto& s) { return near (s.layers[0].controlBOverride, 0.75f); } },
        { 0, 123, 0.75f, [&] (auto& s) { return near (s.layers[0].detuneCents, 31.0f); } }, // round (95.25) - 64
        { 0, 124, 0.75f, [&] (auto& s) { return near (s.layers[0].volume, 0.75f); } },
        { 1, 125, 0.75f, [&] (auto& s) { return near (s.layers[1].sound.pan, 0.5f); } },
        { 1, 126, 0.75f, [&] (auto& s) { return std::memcmp (&s, &base, sizeof s) == 0; } },
        { 9, 124, 0.75f, [&] (auto& s) { return std::memcmp (&s, &base, sizeof s) == 0; } }, // no such layer
        { 2, 124, 0.75f, [&] (auto& s) { return std::memcmp (&s, &base, sizeof s) == 0; } }, // inactive layer
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.layer) + "/" + juce::String (c.destination));
        // Only fader 3 is assigned; the others name no layer.
        for (int i = 0; i < 8; ++i)
        {
            record[8 + 2 * i] = i == 3 ? (std::uint8_t) c.layer : 9;
            record[9 + 2 * i] = (std::uint8_t) c.destination;
        }
        setFader (3, c.value);
        EXPECT_TRUE (c.expected (Probe::withFaders (*p, base, image.set().get())));
    }

    // A fader on the modulation wheel (destination 0) counts only once it moved after the wheel.
    for (int i = 0; i < 8; ++i)
        record[8 + 2 * i] = 9;
    record[8] = 0;
    record[9] = 0;
    setFader (0, 0.5f);
    Probe::modWheelStamp (*p) = 5;
    Probe::faderStamp (*p, 0) = 5;
    EXPECT_LT (Probe::withFaders (*p, base, image.set().get()).layers[0].modWheelOverride, 0.0f);
    Probe::faderStamp (*p, 0) = 6;
    EXPECT_EQ (Probe::withFaders (*p, base, image.set().get()).layers[0].modWheelOverride, 0.5f);

    // Untouched faders and a missing set change nothing.
    Probe::performanceFadersTouched (*p) = 0;
    EXPECT_LT (Probe::withFaders (*p, base, image.set().get()).layers[0].modWheelOverride, 0.0f);
    Probe::performanceFadersTouched (*p) = 0xFF;
    EXPECT_LT (Probe::withFaders (*p, base, nullptr).layers[0].modWheelOverride, 0.0f);
}

TEST_F (ProcessorTest, ABufferWithoutChannelsLeavesThePeakAtZero)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> none (0, 256);
    juce::MidiBuffer midi;
    runBlock (*p, none, midi);
    EXPECT_EQ (p->getOutputPeak(), 0.0f);
}

TEST_F (ProcessorTest, PanelNotesReachTheNextBlockWhateverHappenedInBetween)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    runBlocks (*p, 2);

    p->noteOnFromUi (130);
    p->noteOffFromUi (-4);
    {
        // However long the blocks stop (a boot, a host that pauses), nothing that waits is lost.
        const auto hold = Probe::hold (*p);
        for (int i = 0; i < 100; ++i)
            runBlock (*p);
    }
    p->prepareToPlay (48000.0, 256);
    runBlock (*p);

    std::vector<Bytes> events;
    for (const auto event : Probe::localKeys (*p))
    {
        EXPECT_EQ (event.samplePosition, 0);
        events.emplace_back (event.data, event.data + event.numBytes);
    }
    EXPECT_EQ (events, (std::vector<Bytes> { { 0x90, 127, 102 }, { 0x80, 0, 0 } }));
    EXPECT_FALSE (p->queueUiMidi (0xF0, 1, 2)); // channel messages only
}

TEST_F (ProcessorTest, PanelNotesFromTwoThreadsAllArrive)
{
    // The editor and a state restore on a host thread queue at the same time.
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    std::atomic<int> ready { 0 };
    const auto queue = [&] (int first)
    {
        ready.fetch_add (1);
        while (ready.load() < 2)
        {
        }
        for (int i = 0; i < 500; ++i)
            p->noteOnFromUi (first + i % 64);
    };
    std::thread host (queue, 0);
    queue (64);
    host.join();
    runBlock (*p);

    std::array<int, 2> notes {};
    for (const auto event : Probe::localKeys (*p))
        ++notes[(std::size_t) (event.data[1] >= 64)];
    EXPECT_EQ (notes, (std::array<int, 2> { 500, 500 }));
}

TEST_F (ProcessorTest, ThePanelsLastNoteOffAndTheWheelsReturnSurviveAFloodWhileNoBlockRuns)
{
    enum class Pause
    {
        notYetPrepared, // a host that has not started the audio, the standalone without a device
        machineHeld,    // a boot holds the blocks off
        released,       // the host stopped the audio
    };
    const struct
    {
        const char* name;
        Pause pause;
    } cases[] = {
        { "not yet prepared", Pause::notYetPrepared },
        { "machine held", Pause::machineHeld },
        { "resources released", Pause::released },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        if (c.pause != Pause::notYetPrepared)
        {
            p->prepareToPlay (48000.0, 256);
            runBlocks (*p, 2);
        }
        if (c.pause == Pause::released)
            p->releaseResources();

        {
            const auto hold = c.pause == Pause::machineHeld ? Probe::hold (*p) : nullptr;
            // The user keeps playing: 600 keys pressed and released, one key left held, the pitch
            // wheel bent and let go, the modulation wheel moved.
            for (int i = 0; i < 600; ++i)
            {
                p->noteOnFromUi (36 + i % 61);
                if (c.pause == Pause::machineHeld && i % 100 == 0)
                    runBlock (*p); // skipped: the machine is held
                p->noteOffFromUi (36 + i % 61);
            }
            p->noteOnFromUi (72);
            p->queueUiMidi (0xE0, 0x7F, 0x7F);
            p->queueUiMidi (0xB0, 1, 90);
            p->queueUiMidi (0xE0, 0x00, 0x40);
        }

        p->prepareToPlay (48000.0, 256);
        runBlocks (*p, 3);

        for (int note = 0; note < 128; ++note)
            EXPECT_EQ (p->getHeldNoteChannelMask (note), note == 72 ? 1 : 0) << "note " << note;
        EXPECT_EQ (Probe::pitchBend (*p), 8192);
        EXPECT_EQ (Probe::modWheel (*p), 90);

        // The last key's release, and an All Notes Off, after it all.
        p->noteOffFromUi (72);
        runBlock (*p);
        EXPECT_EQ (p->getHeldNoteChannelMask (72), 0);
    }
}
