#pragma once

// Runs the plug-in processor headless, the way a host's wrapper does: a message manager, the
// processor made for a chosen wrapper type, blocks run under the callback lock and skipped while
// processing is suspended. Each test gets folders of its own for the user's application data
// (where the remembered firmware folder lives) and the temporary directory (where the
// per-instance folders go), so that no test sees another's files or the user's. JUCE finds the
// application-data folder as ~/.config (it does not read XDG_CONFIG_HOME itself), so the test
// moves HOME; XDG_CONFIG_HOME follows it for anything that does read it.
//
// VantrelProcessorProbe is the tests' view of the processor's block state (the processor names it
// its friend).

#include "TestFolders.h"
#include "firmware_pair/FirmwarePair.h"
#include "plugin/processor/PluginProcessor.h"
#include "plugin/processor/SoundRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct VantrelProcessorProbe
{
    using P = VantrelAudioProcessor;

    static wave::firmware::MasterFirmwareRuntime& master (P& p) { return p.master; }
    static wave::firmware::VoiceFirmwareRuntime& voice (P& p, int b) { return p.voiceBoards[(std::size_t) b]; }
    static wave::dsp::WaveEngine& engine (P& p) { return p.engine; }
    static const wave::firmware::Bundle& bundle (const P& p) { return p.bundle; }

    // The MIDI of the last block: local-keyboard notes after transposition, and what the firmware
    // got when the block split the host's MIDI.
    static const juce::MidiBuffer& localKeys (const P& p) { return p.localKeys; }
    static const juce::MidiBuffer& firmwareMidi (const P& p) { return p.firmwareMidi; }

    static std::shared_ptr<const P::PerformanceSnapshot> performance (const P& p) { return p.performanceSnapshot.current(); }
    static void publish (P& p, std::shared_ptr<const P::PerformanceSnapshot> s) { p.performanceSnapshot.publish (std::move (s)); }

    static std::size_t midiBacklog (const P& p) { return p.firmwareMidiBacklog.waiting(); }
    static double sampleRate (const P& p) { return p.sampleRate; }
    static const std::array<std::uint16_t, 48>& calibrationCodes (const P& p) { return p.vcfCalibrationCodes; }
    static bool machineHeld (const P& p) { return p.machineHeld.load(); }
    static void poll (P& p) { p.pollAudioThreadRequests(); }

    // Steps of the message thread's follow-up, for tests that put an audio block between two of
    // them: making a disk's set active once the block has installed it, and applying a program
    // change the block reported.
    static void activateInstalledSet (P& p)
    {
        const juce::ScopedLock state (p.stateLock);
        p.activateInstalledSet();
    }
    static void applyFirmwareProgramChange (P& p)
    {
        const juce::ScopedLock state (p.stateLock);
        p.applyFirmwareProgramChange();
    }

    // The message thread's two steps of giving a host parameter the value the block posted for it
    // (the parameter by its id), for tests that put a host move and a block between them.
    using HostValueWrite = P::HostValueWrite;
    static int syncedIndex (const char* id)
    {
        for (int i = 0; i < P::syncedCount; ++i)
            if (juce::String (wave::plugin::syncedParameters()[(std::size_t) i].parameterId) == id)
                return i;
        ADD_FAILURE() << "no synchronised parameter " << id;
        return 0;
    }
    static HostValueWrite takeHostValueWrite (P& p, const char* id)
    {
        const juce::ScopedLock state (p.stateLock);
        return p.takeHostValueWrite (syncedIndex (id));
    }
    static void writeHostValue (P& p, const char* id, const HostValueWrite& write)
    {
        const juce::ScopedLock state (p.stateLock);
        p.writeHostValue (syncedIndex (id), write);
    }

    // The block's two steps of a disk's armed bank install, for tests that put the message thread
    // between them: whether it is due (the arming, 0 none), and the install with what the block
    // does after it in the same stretch (true when it installed).
    static std::uint64_t dueBankInstall (P& p) { return p.dueBankInstall(); }
    static bool installArmedBankSet (P& p, std::uint64_t armed)
    {
        int program = -1;
        const bool installed = p.installArmedBankSet (armed, program);
        p.finishFirmwareStretch (installed, program);
        return installed;
    }

    static std::atomic<int>& pendingProgramSelection (P& p) { return p.pendingProgramSelection; }
    static std::atomic<int>& requestedKeyboardOctaveShift (P& p) { return p.requestedKeyboardOctaveShift; }
    static std::atomic<int>& asyncProgram (P& p) { return p.asyncProgram; }
    static std::atomic<bool>& calibrationCaptureArmed (P& p) { return p.calibrationCaptureArmed; }
    static std::atomic<bool>& calibrationCaptureEnding (P& p) { return p.calibrationCaptureEnding; }
    static std::atomic<bool>& calibrationPushRequested (P& p) { return p.calibrationPushRequested; }
    static std::atomic<std::uint64_t>& bankInstallPending (P& p) { return p.bankInstallPending; } // 0: none
    static std::atomic<bool>& bankInstallReturnsToPlay (P& p) { return p.bankInstallReturnsToPlay; }
    static std::atomic<std::uint64_t>& bankInstallDueTime (P& p) { return p.bankInstallDueTime; }
    static std::atomic<std::uint8_t>& performanceFadersTouched (P& p) { return p.performanceFadersTouched; }
    static std::atomic<std::uint64_t>& faderStamp (P& p, int i) { return p.faderStamps[(std::size_t) i]; }
    static std::atomic<std::uint64_t>& modWheelEventCount (P& p) { return p.modWheelEventCount; }
    static std::atomic<std::uint64_t>& modWheelStamp (P& p) { return p.modWheelStamp; }
    static std::atomic<int>& factoryProgram (P& p) { return p.factoryProgram; }
    static int pitchBend (const P& p) { return p.pitchBendValue.load(); }
    static int modWheel (const P& p) { return p.modWheelValue.load(); }
    static int freeWheel (const P& p) { return p.freeWheelValue.load(); }

    // The performance faders of the block, applied to a copy of `performance` with `set` active.
    static P::PerformanceSnapshot withFaders (const P& p, P::PerformanceSnapshot performance, const P::WaveFactorySet* set)
    {
        p.applyPerformanceFaders (performance, set);
        return performance;
    }

    // Holds the machine as a boot does, for as long as the returned object lives.
    static std::unique_ptr<P::MachineHold> hold (P& p) { return std::make_unique<P::MachineHold> (p); }

    // What the panel's knobs write and the page state they are bound by.
    static std::atomic<int>& encoderDelta (P& p, int i) { return p.encoderDeltas[(std::size_t) i]; }
    static std::atomic<bool>& wavetableStepMode (P& p) { return p.wavetableStepMode; }
    static std::atomic<int>& pendingGlideRate (P& p) { return p.pendingGlideRate; }
    static std::atomic<bool>& pageRequestActive (P& p) { return p.pageRequestActive; }
    static std::atomic<int>& selectedMode (P& p) { return p.selectedMode; }
    static std::atomic<int>& selectedLfo (P& p) { return p.selectedLfo; }
    static std::atomic<int>& waveEnvelopePage (P& p) { return p.waveEnvelopePage; }

    // Programs, the sound-record synchronisation and the state.
    static void setFirmwareIs1700 (P& p, bool is1700) { p.master.setOs1700Layout (is1700); }
    static std::shared_ptr<const P::HostMachineSnapshot> hostMachine (const P& p) { return p.hostMachineSnapshot.current(); }
    static std::shared_ptr<const P::HostMachineSnapshot> pendingHostMachine (const P& p) { return p.pendingHostMachineSnapshot.current(); }
    static std::shared_ptr<const P::FirmwareSelectedSoundState> firmwareSound (const P& p) { return p.firmwareSelectedSound.current(); }
    static std::shared_ptr<const P::PerformanceInstrumentSoundSeed> seed (const P& p) { return p.instrumentSoundSeed.current(); }
    static std::atomic<int>& instrumentFaderValue (P& p, int i) { return p.pendingInstrumentFaderValues[(std::size_t) i]; }
    static std::atomic<int>& glideFaderEdit (P& p, int i) { return p.glideFaderEdits[(std::size_t) i]; }
    static std::atomic<int>& selectedEdit (P& p) { return p.selectedEdit; }
    static std::atomic<std::uint16_t>& heldNoteMask (P& p, int note) { return p.heldNoteChannelMasks[(std::size_t) note]; }
    static std::atomic<int>& pitchBendValue (P& p) { return p.pitchBendValue; }
};

namespace wave::test
{
// A host parameter's plain value, and a host's change of it (in the parameter's own units).
inline float parameterValue (VantrelAudioProcessor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

inline void setParameter (VantrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The processor's environment: a message manager and folders of the test's own.
class ProcessorTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        restoreEnvironment();
        root = std::make_unique<ScratchFolder> ("vantrel-processor");
        home = root->dir.getChildFile ("home");
        configHome = home.getChildFile (".config");
        temporary = root->dir.getChildFile ("tmp");
        ASSERT_TRUE (configHome.createDirectory().wasOk());
        ASSERT_TRUE (temporary.createDirectory().wasOk());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
        ASSERT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory), temporary);
        ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), configHome);
    }

    void TearDown() override
    {
        root.reset();
        restoreEnvironment();
    }

    // The variables as the test program found them.
    static void restoreEnvironment()
    {
        static constexpr const char* names[] { "HOME", "XDG_CONFIG_HOME", "TMPDIR" };
        static const auto original = []
        {
            std::array<std::optional<std::string>, 3> values;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (const char* v = std::getenv (names[i]))
                    values[i] = v;
            return values;
        }();
        for (std::size_t i = 0; i < original.size(); ++i)
        {
            const char* name = names[i];
            if (original[i].has_value())
                ::setenv (name, original[i]->c_str(), 1);
            else
                ::unsetenv (name);
        }
    }

    using Wrapper = juce::AudioProcessor::WrapperType;

    // A processor as the given wrapper makes it; `verified` lets the test pair count as the
    // verified 1.700 pair.
    std::unique_ptr<VantrelAudioProcessor> makeProcessor (Wrapper wrapper = juce::AudioProcessor::wrapperType_VST3,
                                                          bool verified = false)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        VantrelAudioProcessor::FirmwareDigests digests;
        if (verified)
            digests = { pair::sha256Of (pair::masterImage()), pair::sha256Of (pair::voiceImage()) };
        auto p = std::make_unique<VantrelAudioProcessor> (digests);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    // A folder holding the test firmware pair.
    juce::File firmwareFolder (const juce::String& name = "firmware")
    {
        auto folder = root->dir.getChildFile (name);
        EXPECT_TRUE (pair::writeFirmwareFolder (folder));
        return folder;
    }

    // A processor with the test pair booted and prepared for 48 kHz.
    std::unique_ptr<VantrelAudioProcessor> bootedProcessor (Wrapper wrapper = juce::AudioProcessor::wrapperType_VST3,
                                                            bool verified = true, int blockSize = 256)
    {
        auto p = makeProcessor (wrapper, verified);
        const auto report = p->loadFirmware (firmwareFolder(), false);
        EXPECT_EQ (report.status, verified ? 2 : 1) << report.headline;
        p->prepareToPlay (48000.0, blockSize);
        return p;
    }

    // One block as a wrapper runs it: under the callback lock, and not at all while suspended.
    static void runBlock (VantrelAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const juce::ScopedLock lock (p.getCallbackLock());
        if (p.isSuspended())
        {
            buffer.clear();
            return;
        }
        p.processBlock (buffer, midi);
    }

    static void runBlock (VantrelAudioProcessor& p, int numSamples = 256, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        runBlock (p, buffer, midi);
    }

    static void runBlocks (VantrelAudioProcessor& p, int blocks, int numSamples = 256)
    {
        for (int i = 0; i < blocks; ++i)
            runBlock (p, numSamples);
    }

    // The stub's MIDI log as the test pair keeps it, read through the processor's master board.
    static std::vector<pair::MidiLogEntry> midiLog (VantrelAudioProcessor& p)
    {
        auto& m = VantrelProcessorProbe::master (p);
        const auto count = ramLong (m, pair::at::midiCount);
        const auto first = count > pair::midiLogCapacity ? count - pair::midiLogCapacity : 0;
        std::vector<pair::MidiLogEntry> entries;
        for (auto i = first; i < count; ++i)
        {
            const auto a = pair::at::midiLog + (std::uint32_t) (i % pair::midiLogCapacity) * 8;
            entries.push_back ({ ramLong (m, a), ramByte (m, a + 4) });
        }
        return entries;
    }

    static std::vector<std::uint8_t> midiLogBytes (VantrelAudioProcessor& p)
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& e : midiLog (p))
            bytes.push_back (e.byte);
        return bytes;
    }

    // The firmware reads the mounted disk from its first track on, a track at a time through its
    // own floppy driver (the test firmware's sector reads, asked for by SysEx), until the drive has
    // delivered `bytes` since the mount: what the machine does when it loads a bank file from the
    // disk. True when it got that far.
    static bool firmwareReadsDisk (VantrelAudioProcessor& p, std::uint64_t bytes)
    {
        auto& master = VantrelProcessorProbe::master (p);
        const auto& drive = master.diskController();
        for (int track = 0; drive.mediaBytesRead() < bytes && track < 160; ++track)
        {
            const auto before = drive.mediaBytesRead();
            runBlock (p, 256, midiOf ({ { 0, pair::sysex (pair::Command::readSectors, { track / 2, track % 2, 1, 9 }) } }));
            if (! runUntil (p, [&] { return drive.mediaBytesRead() >= before + 9 * 512 && ramByte (master, pair::at::diskState) != 1; }, 64))
                return false;
        }
        return drive.mediaBytesRead() >= bytes;
    }

    // Blocks with the message thread's follow-up after each.
    static void settle (VantrelAudioProcessor& p, int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            runBlock (p);
            VantrelProcessorProbe::poll (p);
        }
    }

    // Runs blocks until `done` holds (at most `blocks`); true when it held.
    template <typename Condition>
    static bool runUntil (VantrelAudioProcessor& p, Condition done, int blocks = 400, int numSamples = 256)
    {
        for (int i = 0; i < blocks && ! done(); ++i)
            runBlock (p, numSamples);
        return done();
    }

    static juce::MidiBuffer midiOf (std::initializer_list<std::pair<int, std::vector<std::uint8_t>>> events)
    {
        juce::MidiBuffer midi;
        for (const auto& [position, bytes] : events)
            midi.addEvent (bytes.data(), (int) bytes.size(), position);
        return midi;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<ScratchFolder> root;
    juce::File home, configHome, temporary;
};
} // namespace wave::test
