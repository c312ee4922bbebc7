#pragma once

// The plug-in processor: the framework audio processor that owns the whole machine. It holds the
// host parameters, the sound engine, the firmware pair, the 2 MiB machine RAM that the master
// board and the three voice boards share, the boards themselves with the floppy drive, and the
// records and request state that the audio block, the firmware timeline and the editor share.
//
// Threads. The message thread builds and destroys the processor, prepares it, loads firmware
// folders and disk images and makes the editor's calls. The audio thread runs processBlock, which
// steps the four 68000s through the block and renders the engine. Long work on the machine (a
// boot, a cold start) never waits on the audio callback lock: it holds processing off with
// suspendProcessing, which waits only for the block that is running, and files are read and
// checked before that. Everything both threads touch is an atomic, a lock-free queue or a record
// published through a PublishedRecord (the audio thread is its one reader; it never frees one).
//
// The declarations below stand in groups by the thread that calls them, each opened by a note of
// that thread and the lock it takes; the data members follow at the end, in construction order.

#include "dsp/PublishedRecord.h"
#include "dsp/WaveEngine.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/MachineRam.h"
#include "firmware/MasterFirmwareRuntime.h"
#include "firmware/VoiceFirmwareRuntime.h"
#include "parameters/WaveFactorySet.h"
#include "parameters/WaveParameters.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/LatestRecordMailbox.h"
#include "plugin/processor/MidiBacklog.h"
#include "plugin/processor/PanelMidiQueue.h"
#include "plugin/processor/PanelPage.h"
#include "plugin/processor/SoundRecord.h"
#include "plugin/processor/SpscQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

struct VantrelProcessorProbe; // the tests' view of the processor's block state
struct VantrelPanelProbe;     // ... and of the panel bridge

class VantrelAudioProcessor final : public juce::AudioProcessor, public juce::AsyncUpdater
{
public:
    using PerformanceSnapshot = wave::dsp::WaveEngine::PerformanceSnapshot;
    using WaveFactorySet = wave::presets::WaveFactorySet;

    //==============================================================================================
    // Records published between threads (immutable once published).
    struct PerformanceInstrumentSoundSeed
    {
        int performanceId = -1;
        std::uint8_t soundRecords[8][256] {};
        bool soundRecordPresent[8] {};
    };

    struct FirmwareSelectedSoundState
    {
        int performanceId = -1;
        int instrument = -1;
        wave::parameters::Snapshot sound;
    };

    struct HostMachineSnapshot
    {
        int performanceId = -1;
        int instrument = -1;
        std::uint8_t performanceRecord[512] {};
        std::uint8_t soundRecords[8][256] {};
        bool soundRecordPresent[8] {};
    };

    // The digests a firmware pair must have to count as the verified 1.700 pair. The processor
    // uses the known ones; tests hand it the digests of their own synthetic pair so that the
    // start-up steps of a verified pair run on it.
    struct FirmwareDigests
    {
        juce::String master = wave::firmware::Bundle::knownMasterSha256;
        juce::String voice = wave::firmware::Bundle::knownVoiceSha256;
    };

    VantrelAudioProcessor();
    explicit VantrelAudioProcessor (FirmwareDigests verifiedPair);
    ~VantrelAudioProcessor() override;

    //==============================================================================================
    // The audio thread. The host runs the block under the framework's callback lock and the block
    // takes no other: it steps the four 68000s through the block and renders the engine from the
    // published records, the atomics and the lock-free queues, and never allocates, frees or
    // waits. While a MachineHold has processing suspended, the wrapper runs no block.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    //==============================================================================================
    // The framework's other calls: the host makes them on the message thread (a few hosts prepare
    // from a thread of their own), never on the audio thread. prepareToPlay, releaseResources and
    // setCurrentProgram take stateLock, as a state save does, so that a restore on another thread
    // cannot fall in between; audioWorkgroupContextChanged takes the callback lock.
    const juce::String getName() const override { return "Vantrel"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    double getTailLengthSeconds() const override { return 600.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The panel editor. The processor's library does not know it: the function is defined where
    // the plug-in joins the two libraries (source/plugin/PluginEntry.cpp).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

#if JUCE_VERSION >= 0x070006
    // The host's audio workgroup, which the engine's voice-card workers join. Older JUCE has none.
    void audioWorkgroupContextChanged (const juce::AudioWorkgroup& workgroup) override;
#endif

    // juce::AsyncUpdater: the message thread's follow-up of what the audio thread asked for
    // (under stateLock).
    void handleAsyncUpdate() override;

    //==============================================================================================
    // Saving and restoring the whole machine. Either may be called from any thread but the audio
    // thread: both take stateLock, which the message thread's changes of what a save reads also
    // take; a save holds the audio callback only while it copies the firmware's banks and the
    // machine's small state, and a restore holds it off (suspended) only while it boots and
    // installs records.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The lock both take. Held around a save, a change of what it saved and the restore of that,
    // it keeps a restore from a host thread from falling in between and being overwritten.
    const juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    // How long the last save held the audio callback off, and how long machine holds have held
    // it off in all (seconds; for measurements).
    double lastStateSaveHoldSeconds() const noexcept { return saveHoldSeconds.load (std::memory_order_relaxed); }
    double totalMachineHoldSeconds() const noexcept { return machineHoldSeconds.load (std::memory_order_relaxed); }

    // The largest state blob a restore reads, and the largest bank file inside one.
    static constexpr int largestStateBytes = 64 * 1024 * 1024;
    static constexpr std::size_t largestStateSetBytes = 4 * 1024 * 1024;

    //==============================================================================================
    // Firmware loading and boot (message thread). The files are read and checked first; what a
    // save reads changes under stateLock, and the boot and the cold start step or rebuild the
    // machine under a MachineHold, which suspends processing and waits for the running block only.
    void loadRememberedFirmware();
    wave::firmware::Bundle::Report loadFirmware (const juce::File& folder, bool remember);
    wave::firmware::Bundle::Report startLoadedFirmware (const wave::firmware::Bundle::Report& report, bool rememberInTree);
    void resetToColdStart();
    bool loadWavetableRom (const juce::File& file);
    void discoverWavetableRom();
    juce::Result rememberPanelSkin (const juce::File& skin);

    wave::firmware::Bundle::Report firmwareReport() const { return bundle.report(); }

    // What the panel's LCD says while no firmware runs: the headline of the last load that was
    // refused ("FIRMWARE READ ERROR", "INVALID FIRMWARE"...), or "FIRMWARE MISSING" when none
    // was. Empty while a firmware runs. Any thread but the audio thread.
    juce::String firmwareAbsenceHeadline() const;
    const juce::File& getFirmwareFolderFile() const noexcept { return firmwareFolderFile; }
    juce::File getPanelSkinFile() const;

    // Reading limits of the files named from outside.
    static constexpr std::uint64_t largestWavetableRomBytes = 1048576;
    static constexpr std::uint64_t smallestWavetableRomBytes = 17152;

    //==============================================================================================
    // Disk images and the per-instance folder (message thread; a new, mounted or ejected disk
    // changes what a save reads under stateLock).
    juce::Result createBlankDiskImage (const juce::File& file);
    juce::Result mountDiskImage (const juce::File& file);
    juce::Result ejectDiskImage();
    void removeRestoredHostStateDisk();

    // True for a file in this instance's folder or below it. An image in another instance's
    // folder does not count: that instance deletes its folder when it goes.
    bool isInsideHostStateDirectory (const juce::File& file) const;

    // True for a file in, or below, any folder named like the per-instance folders' parent.
    static bool isInsideAnyHostStateDirectory (const juce::File& file);

    // The file a restored disk in the drive is a copy of: the state named the user's own image,
    // which no longer held the saved bytes (or was gone), so its bytes came back as a copy in the
    // per-instance folder. Empty while the drive holds anything else. Any thread but the audio
    // thread (it takes stateLock).
    juce::File mountedDiskCopiedFrom() const;
    // Whether the disk in the drive holds what the instrument wrote to it: since it was mounted,
    // or, for a disk a restore brought back, in the session the state was saved from.
    bool mountedDiskHoldsWrites() const;

    const juce::String& getInstanceId() const noexcept { return instanceId; }
    juce::File getHostStateDirectory() const { return hostStateDirectory; }
    juce::File getRestoredHostStateDirectory() const;

    // The names of the files and folders the processor keeps.
    static constexpr const char* hostStateFolderName = "Vantrel Host State";
    static constexpr const char* blankDiskName = "Blank Disk.img";

    //==============================================================================================
    // The performance snapshot the audio block renders. Every change of it goes through
    // modifyPerformanceSnapshot: `change` receives a copy of the current snapshot (a default one
    // when none is published) as PerformanceSnapshot& and returns void, or bool (false: no change,
    // nothing published). The copy is published only if no other writer published in between;
    // otherwise `change` runs again on the newer snapshot, so it must depend on the snapshot it
    // is handed alone. Any thread but the audio thread (it allocates); the audio thread asks the
    // message thread for its changes. Returns true when a changed snapshot was published.
    template <typename Change>
    bool modifyPerformanceSnapshot (Change&& change)
    {
        return performanceSnapshot.modify (std::forward<Change> (change));
    }

    // The current snapshot (shared; null before the first cold start). Not on the audio thread.
    std::shared_ptr<const PerformanceSnapshot> currentPerformanceSnapshot() const { return performanceSnapshot.current(); }

    void setActivePerformanceSet (std::shared_ptr<const WaveFactorySet> set);
    std::shared_ptr<const WaveFactorySet> currentPerformanceSet() const { return activePerformanceSet.current(); }

    //==============================================================================================
    // Programs (message thread): the 256 performances of the active bank set. A performance and
    // its sounds are read from the firmware's own banks while a 1.700 firmware runs (what the
    // user stored on the machine), else from the set.
    void stepFactoryPerformance (int delta);
    // `keepHostMoves`: the machine chose the program itself, and the parameters the host moved
    // since keep the host's values (the later change), which then go to the firmware.
    void applyFactoryProgram (int program, bool tellFirmware, bool keepHostMoves = false);

    // The factory program's edit records into the firmware's edit buffers. Message thread: it
    // takes the active set from its holder (a lock); the audio block hands over the set it acquired.
    bool installFactoryEditRecords (int program);

    // The names of the programs while no bank set is loaded.
    static constexpr const char* initialProgramName = "Initial Wave";
    static constexpr const char* noSetProgramName = "No bank set loaded";

    // The firmware's sound record was replaced (a program, an instrument, edit buffers): every value
    // on its way to the host is dropped, and the next synchronised block starts again, each
    // parameter from the side that changed it last: the host's value where the host moved it since
    // the processor last wrote the parameters, else the firmware's (any thread).
    void suspendFirmwareSoundFeedback() noexcept;

    //==============================================================================================
    // The front panel's switches, LEDs, faders, encoders and performance instruments (message
    // thread). The editor never drives the firmware's switch matrix itself: every press and
    // release comes here, and becomes a firmware switch, a processor-side action, or a request
    // that the firmware timeline carries out over the next blocks. A press and a change of the
    // performance instruments take stateLock (a save reads the page state and the instruments);
    // the LEDs are read from atomics and the published performance, without a lock.

    // A press or release of panel switch `id` (0..127). True when it was taken (also when it
    // became a processor action); false when it was refused (the switch is then released in the
    // firmware), when id lies outside 0..127, or when the queue of switches 3/4 is full.
    bool setPanelButton (int id, bool down);
    bool isPanelSwitchHeld (int id) const noexcept;

    // Whether panel LED `id` is lit: the processor's own page state where it owns the LED, the
    // firmware's latch otherwise. getInstrumentLeds answers LEDs 96..111 (bit n = LED 96 + n)
    // from one reading of the performance, for a caller that paints all sixteen at once.
    bool getPanelLed (int id) const;
    std::uint16_t getInstrumentLeds() const;
    std::bitset<128> getPanelLeds() const; // all 128 as getPanelLed, the performance read once

    // The selected instrument blinks on a millisecond clock: the system's, or one a test sets
    // (nullptr restores the system's).
    using LedBlinkClock = std::uint32_t (*)() noexcept;
    void setLedBlinkClock (LedBlinkClock clock) noexcept;

    // The eight instruments of the performance. Each change republishes the performance.
    bool selectPerformanceInstrument (int instrument);
    bool pressPerformanceInstrumentButton (int instrument);
    void togglePerformanceMuteMode();
    void togglePerformanceSoloMode();
    int getSelectedPerformanceInstrument() const;
    bool isPerformanceInstrumentActive (int instrument) const;
    int getInstrumentButtonMode() const noexcept { return instrumentButtonMode.load (std::memory_order_acquire); }

    // The host side of the eight panel faders ("performanceFader1".."8"); `bound` is false for a
    // fader that is not bound to its performance parameter.
    void beginPanelFaderGesture (int fader, bool bound);
    void endPanelFaderGesture (int fader, bool bound);
    float getPanelFaderValue (int fader) const;

    // Steps of encoder 0..8 (panel ids 12, 13, 14, 15, 11, 10, 9, 8, 0): added up, saturating,
    // and handed to the firmware a few events per block.
    void addEncoderSteps (int encoder, int steps) noexcept;

    // Notes and controllers from the panel and the computer keyboard (message thread; a state
    // restore on a host thread of its own queues the wheels too): three-byte messages that reach
    // the next audio block at its start, as local-keyboard MIDI. The producers take turns through
    // uiMidiProducerLock; the audio thread takes them without it. None is lost while no block
    // runs (see PanelMidiQueue.h). False only for what is not a channel message.
    bool queueUiMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;
    void noteOnFromUi (int note) noexcept;
    void noteOffFromUi (int note) noexcept;

    //==============================================================================================
    // What the editor and the standalone application read and set (message thread; atomics and
    // the boards' own published state, no lock).
    wave::firmware::MasterFirmwareRuntime& getMasterRuntime() noexcept { return master; }
    const wave::firmware::MasterFirmwareRuntime& getMasterRuntime() const noexcept { return master; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

    float getOutputPeak() const noexcept { return outputPeak.load (std::memory_order_relaxed); }
    std::uint16_t getHeldNoteChannelMask (int note) const noexcept;
    int getKeyboardOctaveShift() const noexcept { return keyboardOctaveShift.load (std::memory_order_relaxed); }
    void setMidiIsLocalKeyboard (bool isLocal) noexcept { midiIsLocalKeyboard.store (isLocal, std::memory_order_release); }
    bool getMidiIsLocalKeyboard() const noexcept { return midiIsLocalKeyboard.load (std::memory_order_acquire); }

    // What the LCD view reads besides the master's LCD: whether the processor is driving the
    // firmware to another page (the view then keeps its frame), and the factory program.
    bool isPageRequestActive() const noexcept { return pageRequestActive.load (std::memory_order_acquire); }
    int getFactoryProgram() const noexcept { return factoryProgram.load (std::memory_order_relaxed); }

    //==============================================================================================
    // What the panel editor reads of the panel's state and hands to the firmware timeline besides
    // the switches (message thread; atomics, no lock). The timeline takes each request at its
    // next block.

    // The panel's page state as the processor keeps it.
    using PanelPage = wave::panel::PanelPage;
    PanelPage getPanelPage() const noexcept;

    // The three wheels where the panel or the MIDI last put them: 0 the pitch wheel (0..16383),
    // 1 the modulation wheel and 2 the free wheel (0..127). A panel move sets the value the
    // firmware and the engine take; the panel queues the wheel's MIDI message itself.
    int getPanelWheel (int wheel) const noexcept;
    void setPanelWheel (int wheel, int value) noexcept;

    // The panel's Shift (the keyboard controller's button or the computer's Shift key), which the
    // timeline mirrors into the firmware.
    void setPanelShiftHeld (bool held) noexcept { shiftHeld.store (held, std::memory_order_release); }

    // Whether the step buttons and the Data knob step the wavetable (the Data knob's last turn)
    // or the firmware's value (a pot or another knob moved since).
    void setWavetableStepMode (bool on) noexcept { wavetableStepMode.store (on, std::memory_order_relaxed); }

    // The glide rate knob (it has no pot): 0..127, written into the sound record by the timeline.
    void setPanelGlideRate (int value) noexcept;

    // A panel fader moved, by where the panel sends it:
    // - bound to its performance fader: the "performanceFader" parameter of fader 0..7 := value
    //   (0..1, inside the gesture the panel began), marked as moved by the panel and stamped, so
    //   that the block applies the newest of the parameter and the firmware's own fader;
    // - an instrument fader or a glide edit request for the firmware (packed as the timeline
    //   reads them: the value, the instrument and the program it was made for...).
    void movePerformanceFaderFromPanel (int fader, float value) noexcept;
    void requestInstrumentFaderValue (int fader, int packed) noexcept;
    void requestGlideFaderEdit (int fader, int packed) noexcept;

private:
    friend struct ::VantrelProcessorProbe;
    friend struct ::VantrelPanelProbe; // the panel tests' view

    // The standalone program has no host keyboard of its own: the notes from its MIDI devices are
    // the player's keyboard. A processor made for it (also the one its "Reset to default state"
    // makes) and every state it restores (also "Load a saved state...") keep MIDI as the local
    // keyboard, whatever the state says.
    void keepStandaloneMidiLocal() noexcept;

    //==============================================================================================
    // Holds the audio callback off while the calling thread steps or rebuilds the machine: the
    // outermost hold suspends processing (which waits for the running block only) and marks the
    // thread as stepping the master; nested holds (a cold start inside a state restore) only count.
    // While one is held, the message thread may run the audio thread's functions below and reset
    // its state (the boot, the cold start, a restore).
    class MachineHold
    {
    public:
        explicit MachineHold (VantrelAudioProcessor& owner);
        ~MachineHold();

        MachineHold (const MachineHold&) = delete;
        MachineHold& operator= (const MachineHold&) = delete;

    private:
        VantrelAudioProcessor& processor;
        wave::firmware::MasterFirmwareRuntime::SteppingScope stepping;
        std::int64_t startTicks = 0;
    };

    // The message thread's follow-up: delivers the audio thread's requests for an asynchronous
    // update without the audio thread touching the message queue.
    class MessageThreadPoller : public juce::Timer
    {
    public:
        explicit MessageThreadPoller (VantrelAudioProcessor& owner) : processor (owner) {}
        void timerCallback() override { processor.pollAudioThreadRequests(); }

    private:
        VantrelAudioProcessor& processor;
    };

    using SoundRecordBytes = std::array<std::uint8_t, 256>;
    using PerformanceRecordBytes = std::array<std::uint8_t, 512>;

    //==============================================================================================
    // The audio thread's work inside the block (PluginProcessor.cpp, PluginProcessorSync.cpp and
    // the panel bridge's automations in PluginProcessorPanelTimeline.cpp). No lock, no allocation:
    // what the other threads ask for arrives in atomics and queues, what the block has for them
    // leaves in mailboxes, and requestAsyncUpdateFromAudioThread wakes the message thread's poller.

    // The audio block.
    void routeHostMidi (juce::MidiBuffer& hostMidi, int numSamples);
    void updateIndications (const juce::MidiBuffer& midi) noexcept;
    void stepKeyboardOctave() noexcept;
    void transposeLocalKeys() noexcept;
    void applyPerformanceFaders (PerformanceSnapshot& performance, const WaveFactorySet* set) const noexcept;
    void followHostFaderMoves() noexcept;
    void requestAsyncUpdateFromAudioThread() noexcept;

    // The firmware timeline.
    void runFirmwareTimeline (const juce::MidiBuffer& midi, int numSamples);
    void advanceFirmware (int numSamples);
    void feedFirmwareMidi (std::uint8_t byte) noexcept;
    void drainFirmwareMidi() noexcept;
    void takePendingProgramSelection();
    void resetPanelAutomations() noexcept;
    bool installFactoryEditRecords (int program, const WaveFactorySet* set);

    // The panel bridge's firmware automations (the cold start also resets them, with the machine
    // held).
    void runPanelRequestsBeforeProgram() noexcept;      // keyboard buttons .. Shift mirror
    void runPanelRequestsAfterProgram() noexcept;       // instrument selection .. Shift bytes
    void runPanelRequestsAfterFirmware (int numSamples) noexcept; // screen settle .. store steps
    void stepKeyboardButtons() noexcept;
    void readScreenWords() noexcept;
    void takeOneShotPanelRequests() noexcept;
    void mirrorShift() noexcept;
    void stepInstrumentSelection() noexcept;
    void releaseInstrumentActionBits() noexcept;
    void installCachedInstrumentSound (int instrument) noexcept;
    void stepPageRequest() noexcept;
    void stepPageSwitch() noexcept;
    void leavePage71() noexcept;
    void stepEditTarget() noexcept;
    void sendPerformanceFaders() noexcept;
    void sendEncoderSteps() noexcept;
    void stepGlideToggle() noexcept;
    void settleScreen (int numSamples) noexcept;
    void followEditTarget() noexcept;
    void stepSwitches69And72() noexcept;
    void expireExpectedProgram() noexcept;
    void resetPanelAutomationState() noexcept;
    void resetPanelForColdStart() noexcept;
    bool lcdDiffersFrom (const std::array<std::uint8_t, wave::firmware::MasterFirmwareRuntime::lcdRamSize>& copy) const noexcept;
    std::uint32_t firmwareWord (std::uint32_t address) const noexcept;

    // The sound-record synchronisation.
    void readSyncedHostValues() noexcept;
    bool synchroniseSoundRecord (wave::parameters::Snapshot& firmwareSound, const PerformanceSnapshot* published,
                                 bool stable) noexcept;
    bool hostMovedSinceSeen (int index) noexcept;
    void firmwareReplacedSound() noexcept;
    bool synchroniseParameter (int index, bool restart, std::uint64_t now) noexcept;
    void writeHostMove (int index, std::uint8_t current) noexcept;
    void takeHostMove (int index) noexcept;
    void noteMachineProgramChoice() noexcept;
    void postToHost (int index, float value, float hostValue) noexcept;
    bool hostAgrees (int index, float hostValue, std::uint8_t whole) const noexcept;
    void trackHostMovesUnsynchronised (bool stable) noexcept;
    void publishFirmwareRecords (int program, int instrument) noexcept;
    void synchroniseInstrumentSoundSeed() noexcept;
    void writePendingInstrumentFaders() noexcept;
    void writeGlideFaderEdits() noexcept;
    void followGlideAfterRun() noexcept;
    bool detectFirmwareProgramChange (int& program) noexcept;
    void installPendingEditBuffers() noexcept;
    void finishFirmwareStretch (bool programChanged, int program) noexcept;
    // The disk's armed bank install, in two steps: whether the firmware has read the file of the
    // armed mount (that arming, 0 none), and the install of that arming's set with the program the
    // firmware shows (false when there is nothing to install).
    std::uint64_t dueBankInstall() noexcept;
    bool installArmedBankSet (std::uint64_t armed, int& changedProgram) noexcept;
    void resetSyncStateForColdStart() noexcept;

    //==============================================================================================
    // The message thread's side: its follow-up of the audio thread's requests, the boot, the
    // panel bridge's actions (PluginProcessorPanel.cpp), programs and the state. What a save
    // reads changes under stateLock; the boot steps run with the machine held.
    void pollAudioThreadRequests();

    // Boot steps that need the machine held, and the ROM search that does not.
    void decodeFactoryTablesForBoot();
    void bootMachine (const wave::firmware::Bundle::Report& report, bool rememberInTree);
    void findWavetableRomAfterBoot();
    void handCalibrationCodesToMachine();

    void disarmBankInstall() noexcept;
    // The armed disk set becomes the active one once the firmware has loaded it (message thread,
    // under stateLock).
    void activateInstalledSet();
    bool createHostStateDirectory();
    void publishColdStartRecords();

    // The panel bridge. The one way the panel changes the published performance (through
    // modifyPerformanceSnapshot, so `change` may run more than once). False, and nothing changed,
    // without a performance.
    template <typename Change>
    bool changePerformanceSnapshot (Change&& change);

    void postPageRequest (int id) noexcept;
    void togglePanelProgramBank();
    void stepChoiceParameter (const char* id, int count);
    void stepWavetableParameter (int step);
    void storeLiveSoundIntoLayer (PerformanceSnapshot& performance, int layer) const;
    void carryOutPanelRequests();
    bool panelLedOverride (int id, std::uint16_t instrumentLeds, bool& lit) const;
    bool panelLedsAreTheFirmwares() const noexcept;
    std::uint32_t ledBlinkMilliseconds() const noexcept;

    // Programs (PluginProcessorPrograms.cpp) and the synchronisation's follow-up
    // (PluginProcessorSync.cpp).
    void notifyHostOfProgramChange();
    // The host values the processor has just written itself (inside the instrument switch's
    // sequence lock): the synchronisation takes none of them for a host move. `keepsHostMoves`: the
    // values of a program the machine chose, written over none of the host's moves since (which
    // stay the host's).
    void captureSyncBaseline (bool keepsHostMoves = false) noexcept;
    void applyProgramOfNewSet();

    // A mount that leaves the program of the disk's bank set to the caller (a state restore
    // applies its saved program itself).
    juce::Result mountDiskImage (const juce::File& file, bool applyProgramOfItsSet);
    void buildSyncedParameterTables();

    void applyFirmwareProgramChange();
    void returnParametersToWhatPlays();
    void applyPendingSoundParameters();
    // One parameter's share of it, in two steps: whether the block's post is to be given to the
    // host (and what), and giving it.
    struct HostValueWrite
    {
        float value = 0.0f;
        std::uint32_t hostMoves = 0; // the block's count of host moves before the host's value was read
        bool due = false;
    };
    HostValueWrite takeHostValueWrite (int index);
    void writeHostValue (int index, const HostValueWrite& write);
    void publishAudioThreadRecords();
    void refreshLayersFromFirmware (const HostMachineSnapshot& machine);
    void setParameterValue (const char* id, float value);

    // Plug-in state (PluginProcessorState.cpp).
    struct SavedMachine;
    void captureMachineForSave (SavedMachine& saved);

    //==============================================================================================
    // Either thread: readings and helpers with no state of their own to guard.
    static bool hasActiveLayer (const PerformanceSnapshot& performance) noexcept;
    static bool isUsableSet (const WaveFactorySet* set) noexcept { return set != nullptr && set->report.valid; }

    // The sound fields no host parameter holds (sample and hold, the mod switch, pan and its
    // mode): a sound made from the host parameters takes them from the layer's own sound.
    static void keepFieldsWithoutHostParameter (wave::parameters::Snapshot& sound, const wave::parameters::Snapshot& own) noexcept;
    // The eight quick-edit values and drive, which always come from the host side.
    static void takeQuickEditFields (wave::parameters::Snapshot& sound, const wave::parameters::Snapshot& from) noexcept;
    static void releasePanelPageButtonLatches (wave::firmware::MasterFirmwareRuntime& board) noexcept;

    // Where OS 1.700 keeps its sound and performance banks in the shared program memory (offsets
    // from machine address 0x100000, as readSharedBytes takes them).
    static constexpr std::uint32_t firmwareSoundBank = 0x18000;
    static constexpr std::uint32_t firmwarePerformanceBank = 0x28000;

    // True while a 1.700 firmware runs: only then are its banks, edit buffers and screen words
    // where the processor looks for them.
    bool firmwareBanksReadable() const noexcept;
    // `count` bytes of the machine's shared program memory from `offset` (machine address
    // 0x100000 + offset), as sharedProgramByte reads them one by one.
    void readSharedBytes (std::uint32_t offset, std::uint8_t* out, std::size_t count) const noexcept;
    // A performance of the set, or the firmware's own record of it when its banks are readable and
    // hold a used record there. False without a usable set.
    bool readProgramPerformance (int program, const WaveFactorySet* set, PerformanceRecordBytes& out) const noexcept;
    // Sound `number` (0..255), from the firmware's bank when readable and not blank, else the set's.
    void readProgramSound (int number, const WaveFactorySet* set, SoundRecordBytes& out) const noexcept;

    //==============================================================================================
    // Members, in construction order.

    // 1. The host parameters; the tree also carries the processor's state properties.
    juce::AudioProcessorValueTreeState parameters;
    const wave::parameters::SnapshotReader snapshotReader { parameters }; // the block's reading of it

    // 2. "firmware-folder.txt" in the folder of the user's remembered files, beside the standalone
    // program's settings (wave::plugin::rememberedFilesFolder).
    const juce::File firmwareFolderFile;

    // 3-7. The engine, the firmware pair, the machine RAM and the boards.
    wave::dsp::WaveEngine engine;
    const FirmwareDigests verifiedDigests;
    wave::firmware::Bundle bundle;
    wave::firmware::MachineRam sharedRam {};
    wave::firmware::MasterFirmwareRuntime master;
    std::array<wave::firmware::VoiceFirmwareRuntime, 3> voiceBoards;

    // 8. Published records, read by the audio thread. Other threads replace them whole with
    // publish or change them with modify (never a copy changed and published by hand: two
    // writers doing that at once lose one's change); the audio thread only reads them.
    template <typename Record>
    using Published = wave::dsp::PublishedRecord<Record>;
    Published<WaveFactorySet> activePerformanceSet { nullptr };
    Published<PerformanceSnapshot> performanceSnapshot { nullptr };
    Published<FirmwareSelectedSoundState> firmwareSelectedSound { nullptr };
    Published<PerformanceInstrumentSoundSeed> instrumentSoundSeed { nullptr };
    Published<PerformanceInstrumentSoundSeed> lastAppliedSoundSeed { nullptr };
    Published<HostMachineSnapshot> hostMachineSnapshot { nullptr };
    Published<HostMachineSnapshot> pendingHostMachineSnapshot { nullptr };
    // The set of a mounted disk, waiting while its install is armed (bankInstallPending) for the
    // firmware to load it; each mount of one counts on `armedSetGeneration`, and the block says
    // which one it installed (0: none since the message thread last looked).
    Published<WaveFactorySet> armedPerformanceSet { nullptr };
    std::atomic<std::uint64_t> armedSetGeneration { 0 };
    std::atomic<std::uint64_t> installedArmedSetGeneration { 0 };

    // 11. The largest absolute sample of the last block.
    std::atomic<float> outputPeak { 0.0f };

    // 12. Firmware-timeline requests and tracking (the cold start returns them to idle).
    std::atomic<int> pendingProgramSelection { -1 };
    std::atomic<int> pendingInstrumentSelection { -1 };
    std::atomic<int> pendingInstrumentEditTarget { -1 };
    std::atomic<bool> instrumentAutomationCancel { false };
    std::atomic<bool> instrumentEditRequestClear { false };
    std::atomic<bool> instrumentButtonsRefresh { false };
    std::atomic<bool> firmwareInstrumentScreenShown { false };
    std::atomic<int> lastInstrumentEditPage { 0 };
    std::atomic<bool> firmwareSubScreenActive { false };
    std::atomic<bool> firmwareScreenFlagB { false };
    std::atomic<bool> followFirmwareEditTarget { false };
    std::atomic<bool> editTargetDelayRequest { false };
    std::atomic<int> heldEditTarget { -1 };
    std::atomic<int> pendingPageSwitch { -1 };
    std::atomic<bool> page71Restart { false };
    std::atomic<bool> pageSwitchCancel { false };
    std::atomic<int> pageStepRequest { -1 };
    std::atomic<int> pageRequestSwitch { -1 };
    std::atomic<bool> pageRequestActive { false };
    std::atomic<bool> pageRequestQueued { false };
    std::atomic<int> asyncProgram { -1 };
    std::atomic<int> expectedFirmwareProgram { -1 };
    std::atomic<std::uint64_t> bankInstallDueTime { 0 };
    // The armed install of a disk's set: the mount count (armedSetGeneration) of the disk whose set
    // waits for the firmware to read it, 0 none. The block takes it only while it is still that
    // mount's: a mount since disarmed it before it put its own set in place.
    std::atomic<std::uint64_t> bankInstallPending { 0 };
    std::atomic<bool> bankInstallReturnsToPlay { false };
    std::atomic<bool> bankInstallScreenReady { false };
    std::atomic<int> deferredProgramSelection { -1 };
    std::atomic<bool> returnToPlayOnRelease70 { false };
    std::atomic<bool> deferredModeSwitchPending { false };
    std::atomic<int> deferredModeSwitch { 39 };
    std::atomic<int> modeBeforePage57 { 39 };
    std::atomic<int> modeShownOnPage57 { -1 };
    std::atomic<bool> modeRestorePending { false };

    // 13-14. The instance's identity and its folder in the temporary directory.
    const juce::String instanceId;
    const juce::File hostStateDirectory; // where the per-instance folder is (or would be)
    juce::File restoredHostStateDirectory; // the per-instance folder; empty once removed
    // A disk a restore put into the per-instance folder as a copy of a file the state named, and
    // that file (under stateLock; both empty when there is none).
    juce::File restoredDiskCopy, restoredDiskOrigin;
    // A disk a restore put into the per-instance folder whose bytes hold what the instrument wrote
    // in an earlier session (under stateLock; empty when there is none).
    juce::File restoredWrittenDisk;
    bool mountedDiskHoldsWritesLocked() const; // stateLock held
    wave::plugin::InstanceFolderLock hostStateFolderLock; // held while the folder is this instance's

    // 15. The 48 filter calibration codes of the voices.
    std::array<std::uint16_t, 48> vcfCalibrationCodes {};

    // 16. Panel flags.
    std::atomic<bool> page57Active { false };
    std::atomic<bool> page58Active { false };
    std::atomic<bool> calibrationCaptureArmed { false };
    std::atomic<bool> calibrationCaptureEnding { false };
    std::atomic<bool> calibrationPushRequested { false };
    std::atomic<std::uint8_t> performanceFadersTouched { 0 };
    std::atomic<bool> midiIsLocalKeyboard { false };
    std::atomic<bool> shiftHeld { false };

    // 17. Keyboard and wheels.
    std::atomic<int> keyboardOctaveShift { 0 };
    std::atomic<int> requestedKeyboardOctaveShift { 2 }; // 2: no request
    std::atomic<int> keyboardOctaveShiftHoldoff { 0 };
    std::atomic<int> pitchBendValue { 8192 };
    std::atomic<int> modWheelValue { 0 };
    std::atomic<int> freeWheelValue { 64 };
    std::atomic<std::uint64_t> modWheelEventCount { 0 };
    std::atomic<std::uint64_t> modWheelStamp { 0 };
    std::array<std::atomic<std::uint64_t>, 8> faderStamps {};

    // 18. Codes of keyboard buttons 3 and 4 for the timeline (2 x id - 6 + pressed).
    wave::plugin::SpscQueue<std::uint8_t, 64> keyboardButtonQueue;

    // 19. The sounding note of each key held on the local keyboard, per MIDI channel: a key
    // released after the octave shift changed so sounds off the note it started. -1 = none.
    std::array<std::array<std::int8_t, 128>, 16> noteRemapTable {};

    // 20. Instrument buttons (0 select, 1 mute, 2 solo; written on the message thread, read by
    // the editor and saved with the state) and the sequence lock of an instrument switch.
    std::atomic<int> instrumentButtonMode { 0 };
    std::atomic<std::uint64_t> instrumentSwitchSequence { 0 };

    // 21. Fader values from the editor, -1 = none.
    std::array<std::atomic<int>, 8> pendingPerformanceFaderValues {};
    std::array<std::atomic<int>, 8> pendingInstrumentFaderValues {};

    // 23. Encoders and step buttons.
    std::array<std::atomic<int>, 9> encoderDeltas {};
    std::atomic<bool> wavetableStepMode { false };
    std::atomic<int> stepButtonCount { 0 };
    std::atomic<bool> playPageReset { false };
    std::atomic<int> storeDestinationStepCount { 0 };

    // 25-27. The panel's glide knob and switch (the sound-record synchronisation's own state is
    // further down).
    std::atomic<int> pendingGlideRate { -1 }; // 0..127 from the panel's glide knob, -1 none
    std::atomic<int> glideTogglePressCount { 0 };
    std::atomic<int> glideRateOverride { -1 };
    std::atomic<bool> glideWatchRestart { false };
    int glideWatchExpectedBit = -1; // audio thread
    int glideWatchCountdown = 0;    // audio thread
    std::atomic<int> glideActiveOverride { -1 };

    // 28-29. Switches the editor holds, and the channels holding each note.
    std::array<std::atomic<bool>, 128> heldPanelSwitches {};
    std::array<std::atomic<std::uint16_t>, 128> heldNoteChannelMasks {};

    // 30. Page state of the panel.
    std::atomic<int> oscillatorOctave1 { 0 };
    std::atomic<int> oscillatorOctave2 { 0 };
    std::atomic<int> selectedLfo { 0 };
    std::atomic<int> waveEnvelopePage { 0 };
    std::atomic<int> filterSelection { 0 };
    std::atomic<int> selectedMode { 39 };
    std::atomic<int> selectedEdit { -1 };

    // 31. Panel notes, wheels and all-sound-off from the editor: three bytes each, taken at the
    // start of the next block. A queue of its own rather than a message collector, which locks
    // on the audio thread and drops what waited through a pause; while no block runs it sums up
    // what waits instead of dropping it.
    wave::plugin::PanelMidiQueue uiMidiQueue;
    // The queue has one producer: the editor on the message thread and a state restore on a host
    // thread take turns through this lock (the audio thread, the consumer, never takes it).
    juce::CriticalSection uiMidiProducerLock;

    // 32-33.
    double sampleRate = 44100.0;
    std::atomic<int> factoryProgram { 0 };

    //==============================================================================================
    // Programs and the sound-record synchronisation.

    // The running master firmware is version 1.700: the boot tells the master board, which keeps
    // every 1.700 address to that firmware alone; the processor asks it rather than keeping a copy.
    bool runningFirmwareIs1700() const noexcept { return master.isLoaded() && master.hasOs1700Layout(); }

    // The sound-record synchronisation: one record per parameter that a byte of the firmware's
    // current sound record holds (wave::plugin::syncedParameters, in its order). While the firmware
    // plays the selected sound, each block reads every one of them once, host value and record
    // byte: the side that changed it last wins. A host move goes into the record (and plays from
    // there at once); a change the firmware made goes to the host through the message thread. What
    // the sync or the message thread wrote itself is never taken for a move of the other side.
    static constexpr int syncedCount = (int) wave::plugin::syncedParameterCount;

    // Fixed at construction: the parameter (null when the layout has none), its raw value, and the
    // value it holds once set to each whole record byte's value, with the range of those values
    // (a host value outside it is one the instrument cannot hold); `fallback`, its default, stands
    // for a host value that is no number.
    struct SyncedParameterHost
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const std::atomic<float>* value = nullptr;
        std::array<float, 256> held {};
        float lowest = 0.0f, highest = 0.0f;
        float fallback = 0.0f;
    };
    std::array<SyncedParameterHost, syncedCount> syncedHost {};

    // Between the threads, per parameter. `post`: a value the block asks the message thread to give
    // the host, packed with the host value the block saw then (noPost: none); the message thread
    // gives it only while the host still holds that (or what the message thread gave it last):
    // a later move of the host's own wins. `hostMoves`: how many host moves the block has taken
    // (written by the block alone). `given`: what the message thread gave the host, packed with the
    // count of host moves it read before it looked at the host's value, until a block has seen it
    // arrive (noPost: none); one given with an older count was decided before a host move that the
    // block has since sent to the firmware, and is no arrival: it is the host's newest value.
    // `baseline`: the host's value right after the processor wrote the parameters itself (a
    // program, an instrument), published with syncBaselineGeneration.
    static constexpr std::uint64_t noPost = ~std::uint64_t { 0 };
    struct SyncedParameterMail
    {
        std::atomic<std::uint64_t> post { noPost };
        std::atomic<std::uint32_t> hostMoves { 0 };
        std::atomic<std::uint64_t> given { noPost };
        std::atomic<float> baseline { std::numeric_limits<float>::quiet_NaN() };
        std::atomic<bool> movedSinceMachineChoice { false }; // a host move since the machine last chose a program
    };
    std::array<SyncedParameterMail, syncedCount> syncedMail {};
    std::atomic<std::uint64_t> syncBaselineGeneration { 0 };
    std::atomic<bool> syncBaselineKeepsHostMoves { false }; // published with syncBaselineGeneration
    std::atomic<bool> parameterSyncRestart { true }; // the record was replaced: start again
    std::array<float, syncedCount> lastGiven {};     // the message thread's (under stateLock)

    // Audio thread: what each side last showed the sync, per parameter.
    struct SyncedParameterState
    {
        float hostSeen = std::numeric_limits<float>::quiet_NaN(); // the host's value
        bool hostKnown = false;         // hostSeen holds one (which may be no number: a host can leave one)
        int firmwareSeen = -1;          // the whole record byte as the firmware showed it or the sync wrote it
        bool hostOwns = false;          // the host's own move is the last change since the processor set both sides
        std::uint64_t stepDeadline = 0; // a panel step the firmware takes too: the host's step waits (machine cycles)
    };
    struct ParameterSync
    {
        std::array<SyncedParameterState, syncedCount> parameters {};
        std::array<float, syncedCount> hostValues {};     // this block's reading
        std::array<float, syncedCount> baselineValues {}; // read with it when a new baseline was published
        std::uint64_t seenBaselineGeneration = 0, readBaselineGeneration = 0;
        bool baselineKeepsHostMoves = false; // read with the baseline
        bool machineChoseProgram = false;    // the values of the next stable reading are the host's when it did
        bool restart = true;           // the next synchronised block starts again
        int lastLinkLed = -1;
        std::int64_t recordOffset = -1;
        std::uint64_t encoderMirrored = 0; // record parameters an encoder stepped this block
    };
    ParameterSync parameterSync;

    // Record parameters the panel steps on the host's side while the firmware, which gets the same
    // press or encoder step, steps its own copy (bit i: recordParameterBindings[i]). Such a step is
    // left to the firmware for a while rather than written: written as well, it would count twice.
    // The masks: the Data wheel's wavetable, and what the eight envelope encoders are bound to.
    static constexpr int recordParameterCount = (int) wave::plugin::recordParameterCount;
    std::atomic<std::uint64_t> panelMirroredRecordParameters { 0 };
    std::atomic<bool> selectedLayerPlaysFirmwareSound { false }; // the last block's
    std::uint64_t wavetableRecordMask = 0, envelopeRecordMask = 0;
    static constexpr std::uint64_t mirroredStepWaitCycles = wave::firmware::MasterFirmwareRuntime::cpuClockHz / 4;
    std::uint64_t recordParameterMask (const char* parameterId) const noexcept;

    std::atomic<bool> rebaseRelativePotsPending { false };

    // Glide-page fader edits from the panel, -1 none: bits 0..6 the fader value, 8..10 the
    // instrument, 11..18 the program (as pendingInstrumentFaderValues, without page and position).
    std::array<std::atomic<int>, 8> glideFaderEdits {};
    std::atomic<std::uint64_t> soundSeedGeneration { 0 };
    std::atomic<bool> pendingHostMachineInstalled { false };
    std::atomic<std::uint64_t> pendingHostMachineGeneration { 0 };

    // The audio thread's records for the message thread to publish.
    wave::plugin::LatestRecordMailbox<HostMachineSnapshot> hostMachineMailbox;
    wave::plugin::LatestRecordMailbox<FirmwareSelectedSoundState> firmwareSoundMailbox;

    // Audio thread only: the instrument cache and what the block last published.
    struct SyncState
    {
        int instrumentCachePerformanceId = -1;
        std::array<SoundRecordBytes, 8> instrumentCache {};
        std::array<bool, 8> instrumentCachePresent {}, instrumentCacheDirty {};
        std::uint64_t seenSeedGeneration = 0;
        std::uint64_t lastHostMachineHash = 0;
        std::uint64_t lastFirmwareSoundHash = 0;
        int lastFirmwareSoundProgram = -2, lastFirmwareSoundInstrument = -2;
        int lastReportedFirmwareProgram = -1;
        std::uint64_t seenAbandonedSelections = 0;
        int programLeftByAbandonedSelection = -1; // the firmware's program when a selection was given up
        std::uint64_t installedPendingGeneration = 0;
        SoundRecordBytes record {};
    };
    SyncState sync;

    // Serialises what a state save reads with the message thread's changes of it, so that a
    // host may save or restore from a thread of its own (the audio thread never takes it).
    juce::CriticalSection stateLock;
    std::atomic<double> saveHoldSeconds { 0.0 };

    // The headline of the last refused firmware load (empty after one that was taken), read by
    // the editor's LCD while a load on a host thread may write it.
    mutable juce::SpinLock refusedFirmwareLock;
    juce::String refusedFirmwareHeadline;
    std::atomic<double> machineHoldSeconds { 0.0 };

    //==============================================================================================
    // Audio-thread state of this build.

    // The block's MIDI: local-keyboard notes, what the firmware receives, and the transposition
    // buffer. Sized by prepareToPlay and cleared, never shrunk, per block.
    juce::MidiBuffer localKeys, firmwareMidi, transposedKeys;
    static constexpr std::size_t midiBufferBytes = 65536;
    bool prepared = false;

    // MIDI bytes waiting for room in the firmware's MIDI ring.
    wave::plugin::MidiBacklog<65536> firmwareMidiBacklog;

    // The performance faders' host values ("performanceFader1".."8"), looked up once.
    std::array<std::atomic<float>*, 8> performanceFaderValues {};

    // The performance faders' values as the audio block last saw them, so that a host's change of
    // one counts as a move of that fader. The flag makes the next block take the values as they
    // are, without a move: the first block, and the one after a restored state.
    std::array<float, 8> lastHostFaderValues {};
    std::atomic<bool> hostFaderRebase { true };

    // Panel presses that step the keyboard octave toward the requested shift.
    int keyboardOctavePulses = 0;
    int keyboardOctaveRequestSeen = 2;
    static constexpr int maximumKeyboardOctavePulses = 8;

    // The active set as the running block sees it (valid until the block ends), and a disk's set
    // that the block has just installed into the firmware's banks (until the stretch ends).
    const WaveFactorySet* blockSet = nullptr;
    const WaveFactorySet* installSet = nullptr;

    // Machine holds: the nesting depth (message thread) and the flag the audio block tests.
    int machineHoldDepth = 0;
    std::atomic<bool> machineHeld { false };

    // The panel bridge's automations: what the timeline is doing for the panel (audio thread;
    // the cold start returns it to idle while the machine is held). Every wait is bounded: a
    // request the firmware does not take is given up after the counts below.
    struct PanelTimeline
    {
        using LcdCopy = std::array<std::uint8_t, wave::firmware::MasterFirmwareRuntime::lcdRamSize>;

        // Keyboard buttons 3 and 4.
        int keyCode = -1, keyExpected = 0, keyRetry = 0, keyPushes = 0, keyBlocks = 0;

        // Instrument selection.
        int selectionSwitch = -1, selectionInstrument = 0, selectionPressCounter = 0, selectionRepressCounter = 0;
        int selectionPresses = 0, selectionBlocks = 0;
        bool selectionPressed = false;
        int editTargetDelay = 0, editTargetWait = 0;

        // Page request.
        int requestSwitch = -1, requestWait = 0, requestSettle = 0, requestAttempts = 0, requestBlocks = 0;
        bool requestPressed = false, requestReleased = false;
        std::uint32_t requestScreenWord = 0;
        LcdCopy requestLcd {};
        std::uint64_t settleStartWrites = 0, settleLastWrites = 0;
        int settleQuietSamples = 0;
        std::int64_t settleSamples = 0;
        bool settleSeenWrites = false, settleScreenChanged = false;
        int orphanQueuedBlocks = 0;

        // Page switch.
        int switchId = -1, switchWait = 0, switchRestarts = 0, switchBlocks = 0;
        bool switchPressed = false, switchTaken = false, switchReleased = false;
        LcdCopy switchLcd {};

        // 69/72 steps and store destination.
        int stepCount = 0, stepSwitch = -1, stepRetry = 0, stepRepeats = 0, stepBlocks = 0, storeCount = 0;

        // Glide toggle.
        int glidePresses = 0, glideExpected = -1, glideBlocks = 0, glideRounds = 0, glideLifetime = 0;
        bool glideInProgress = false, glideReleasePushed = false;

        // Shift mirror.
        bool lastShift = false;
        int shiftRetry = 0, shiftPushes = 0;

        // The instrument entry of the edit target, copied before the firmware runs.
        std::array<std::uint8_t, 32> entryCopy {};
        int entryPerformance = -1, entryInstrument = -1;
        bool entryValid = false;

        // The program the panel asked the firmware to show, and for how many blocks.
        int expectedProgram = -1, expectedProgramBlocks = 0;
    };
    PanelTimeline panelTimeline;

    // Limits of the automations (blocks unless named otherwise).
    static constexpr int maximumKeyboardButtonPushes = 8;
    static constexpr int maximumInstrumentPresses = 8;
    static constexpr int maximumPageRequestRetries = 7;
    static constexpr int maximumPageSwitchRestarts = 7;
    static constexpr int maximumAutomationBlocks = 512;  // any automation that waits longer is dropped
    static constexpr int maximumEditTargetWait = 64;
    static constexpr int maximumStepRepeats = 8;
    static constexpr int maximumShiftPushes = 8;
    static constexpr int maximumEncoderEventsPerBlock = 4;  // per encoder
    static constexpr int encoderStepLimit = 1 << 20;         // what a delta may add up to
    static constexpr int expectedProgramLifetime = 64;

    // A selection the timeline asks the message thread to make (following the firmware's edit
    // target), -1 none.
    std::atomic<int> followEditTargetRequest { -1 };
    std::atomic<LedBlinkClock> ledBlinkClock { nullptr };

    // Requests from the audio thread for the message thread.
    std::atomic<bool> asyncUpdateRequested { false };
    MessageThreadPoller poller { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelAudioProcessor)
};
