#pragma once

// The master board: the 68000 that runs the master operating system and everything it reaches
// through its 24-bit address space (machine RAM, the LCD controller's video RAM, the front-panel
// switch matrix, LED latches and analog inputs, three serial ports, the VIA timer and the floppy
// controller), with loading, stepping at the 16 MHz clock and the voice-board hand-over of
// OS 1.700.
//
// Threads: the processor's thread (the audio thread, or the booting thread while the audio
// callback is held off) runs the 68000 and makes every call that steps or installs. The message
// thread reads the LCD, LEDs, switches, analog inputs and counters while the 68000 runs; those
// are atomics. The machine RAM is read and written byte by byte as relaxed atomics by everyone.

#include "firmware/Dp8473.h"
#include "firmware/CpuClock.h"
#include "firmware/M68000.h"
#include "firmware/MachineRam.h"
#include "firmware/Via6522.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wave::firmware
{
class MasterFirmwareRuntime final : public M68000Bus
{
public:
    static constexpr std::size_t lcdRamSize = 16384;
    static constexpr std::size_t serialRingSize = 1024;
    static constexpr std::uint64_t cpuClockHz = boardCpuClockHz;

    // Keyboard-controller bytes and sound-record bytes that the message thread hands to the
    // stepping thread wait in a queue of this many entries; a full queue drops the entry.
    static constexpr std::size_t hostWriteQueueCapacity = 4096;

    MasterFirmwareRuntime();
    ~MasterFirmwareRuntime() override;

    MasterFirmwareRuntime (const MasterFirmwareRuntime&) = delete;
    MasterFirmwareRuntime& operator= (const MasterFirmwareRuntime&) = delete;

    // Points the board at the machine's shared RAM (or back at its own stand-by RAM with null).
    void setSharedRam (MachineRam* sharedRam) noexcept;

    // Whether the firmware keeps its variables where OS 1.700 keeps them (the owner knows the
    // version from the image; true until told otherwise). Another version keeps its records,
    // banks, panel variables and routines elsewhere, so without that layout every operation that
    // would read or write them does nothing and answers as when no firmware runs: records,
    // selections, installs, the panel and key rings, latches, pots and fader values, calibration
    // codes and firmware-routine calls. MIDI still goes into a ring at the MIDI ring's address
    // when both of its pointers lie inside it (a firmware that keeps the ring there), else to
    // serial port 0.
    void setOs1700Layout (bool keeps) noexcept { os1700Layout.store (keeps, std::memory_order_relaxed); }
    bool hasOs1700Layout() const noexcept { return os1700Layout.load (std::memory_order_relaxed); }

    //==============================================================================================
    // The bus as the 68000 sees it.
    std::uint8_t read8 (std::uint32_t address) override;
    void write8 (std::uint32_t address, std::uint8_t value) override;

    // The instruction hooks: armed while a fresh image has not read both initialisation files,
    // while the boot waits for the voice-board loader, during a firmware-routine call and
    // while a performance selection is pending or in progress.
    bool usesInstructionInterception() const override;
    bool interceptInstruction (M68000& processorBeingRun, std::uint32_t pc) override;
    std::span<const std::uint32_t> interceptedAddresses() const override;

    // The value last written to a recorded I/O address; 0xFF when nothing was written there.
    std::uint8_t ioByte (std::uint32_t address) const noexcept;

    //==============================================================================================
    // Loading and stepping.
    bool loadAndStart (const juce::MemoryBlock& image);
    bool isLoaded() const noexcept { return loaded.load (std::memory_order_relaxed); }

    bool installEditRecords (std::span<const std::uint8_t> sound, std::span<const std::uint8_t> performance);
    bool installSoundBank (std::span<const std::uint8_t> bank);
    bool installPerformanceBank (std::span<const std::uint8_t> bank);

    // Runs the processor for `cycles` CPU cycles in slices that end at VIA timer events; returns
    // the cycles run (the last instruction may overshoot).
    int runCycles (int cycles);

    // Converts audio samples to 16 MHz CPU cycles, carrying the fraction to the next call.
    int runForAudioSamples (int samples, double sampleRate);

    // The master's side of the OS 1.700 voice-board start.
    bool runOs1700VoiceBoardLoaderHandoff (int boards);
    bool completeOs1700VoiceBoardServiceHandoff();

    // Restarts the firmware at its call of the initialisation routine, serves INIT.SND and
    // INIT.PFM from the image's default records and stops at the voice-board loader.
    bool runOs1700InitialisationFileLoad();

    //==============================================================================================
    // Marks the calling thread as the one stepping this board (an audio block, a boot or a cold
    // start) for the scope's lifetime. Keyboard and sound-record writes made on a marked thread
    // act at once; from any other thread they are queued for the stepping thread, which carries
    // them out in order at the start of every runCycles and before every firmware-routine call.
    // The queue has one producer: only one unmarked thread (the message thread) may write.
    class SteppingScope
    {
    public:
        explicit SteppingScope (const MasterFirmwareRuntime& board) noexcept;
        ~SteppingScope();

        SteppingScope (const SteppingScope&) = delete;
        SteppingScope& operator= (const SteppingScope&) = delete;

    private:
        const MasterFirmwareRuntime* previous;
    };

    bool isSteppedByThisThread() const noexcept;

    //==============================================================================================
    // Performance selection and firmware-routine calls (processor's thread).
    //
    // requestPerformanceSelection freezes the display, withholds the records and puts the program
    // change (0xC0, program number) into the firmware's MIDI input at once. A caller that keeps
    // MIDI waiting for room in the ring uses the other two instead, so that the program change
    // reaches the firmware behind the bytes still waiting: beginPerformanceSelection arms the
    // selection without sending anything, and the caller hands the program number, when its turn
    // comes, to pushPerformanceSelectionNumber, which remembers where the firmware will find it.
    // A selection the firmware has not completed within selectionTimeoutCycles of the moment its
    // program number reached the firmware's MIDI ring is given up: the display follows the
    // firmware again and the records are answered again. The time the number spends waiting
    // behind other bytes does not count; a number that has not reached the ring within
    // selectionPlacementTimeoutCycles of the request (a firmware that stopped reading its MIDI)
    // gives the selection up as well.
    static constexpr std::uint64_t selectionTimeoutCycles = 2 * cpuClockHz;
    static constexpr std::uint64_t selectionPlacementTimeoutCycles = 4 * selectionTimeoutCycles;

    bool requestPerformanceSelection (int id);
    bool beginPerformanceSelection (int id);
    bool pushPerformanceSelectionNumber (std::uint8_t number) noexcept;
    bool performanceSelectionPending() const noexcept { return pendingSelectionId.load (std::memory_order_relaxed) >= 0; }
    std::uint64_t abandonedPerformanceSelections() const noexcept { return selectionsAbandoned.load (std::memory_order_relaxed); }

    bool redrawCurrentScreenWithFirmware();
    bool runPanelCallbacksWithFirmware (std::uint32_t descriptor);
    bool navigatePageWithFirmware (bool next);
    bool stepDiskMenuWithFirmware (bool forward);
    bool stepStoreDestinationWithFirmware (bool forward);
    bool redrawPerformanceFaderWithFirmware (int fader);

    // The shown LCD video RAM and page (the frozen ones while a performance selection holds
    // the display). Any thread.
    std::array<std::uint8_t, lcdRamSize> lcdVideoSnapshot() const;
    std::uint8_t lcdDisplayPage() const noexcept;

    //==============================================================================================
    // Panel (buttons, LEDs and analog inputs from any thread; the rest on the processor's thread).
    void setPanelButton (int id, bool down) noexcept;
    bool panelButtonPressed (int id) const noexcept;
    bool panelLed (int id) const noexcept;
    void setPanelAnalog (int channel, float value) noexcept;
    std::uint8_t panelAnalogByte (int channel) const noexcept;
    void rebaseRelativePanelPot (int pot, int channel) noexcept;
    void setPerformanceFaderValue (int fader, std::uint8_t value);
    bool releasePanelEventLatch (int action) noexcept;
    bool releasePanelActionBit (int action) noexcept;
    bool panelActionBitActive (int action) const noexcept;

    // The firmware's panel event ring of 3-byte events (type, id, value).
    void pushPanelEvent (std::uint8_t type, std::uint8_t id, std::uint8_t value) noexcept;
    bool panelEventPending (std::uint8_t type, std::uint8_t id, std::uint8_t value) const noexcept;
    int discardPendingPanelButtonEvents (int button) noexcept;

    // Keyboard-controller bytes into the firmware's key ring (any thread, see SteppingScope) and
    // MIDI bytes into its MIDI ring or a serial port (processor's thread). A MIDI byte that finds
    // the ring full is not taken (false), so the caller can keep it until the firmware has read on.
    void pushKeyboardByte (std::uint8_t code) noexcept;
    bool pushMidiByte (int port, std::uint8_t byte) noexcept;

    //==============================================================================================
    // The firmware's sound and performance records. Offsets are relative to 0x100000. Every
    // answer is empty (or 0xFF, or false) while no firmware runs or a selection is pending.
    std::optional<std::uint16_t> currentPerformanceId() const noexcept;
    std::optional<std::uint32_t> currentPerformanceRecordOffset() const noexcept;
    std::optional<int> currentPerformanceInstrument() const noexcept;
    std::optional<int> currentInstrumentEditTarget() const noexcept;
    std::optional<int> currentInstrumentEditPage() const noexcept;
    std::optional<std::uint32_t> performanceInstrumentSoundRecordOffset (int instrument) const noexcept;
    std::optional<std::uint32_t> currentSoundRecordOffset() const noexcept;
    std::uint8_t currentSoundRecordByte (std::uint32_t index) const noexcept;
    bool writeCurrentSoundRecordByte (std::uint32_t index, std::uint8_t value) noexcept;
    bool installPerformanceInstrumentSoundRecord (int instrument, std::span<const std::uint8_t, 256> record) noexcept;
    bool installCurrentPerformanceRecord (std::span<const std::uint8_t, 512> record);
    bool writePerformanceInstrumentByte (int instrument, std::uint32_t index, std::uint8_t value);

    // The 12-bit filter calibration codes of the 48 voices.
    void setFilterCalibrationCode (int voice, std::uint16_t code) noexcept;
    std::uint16_t filterCalibrationCode (int voice) const noexcept;

    // The floppy drive: mount, eject and write-back go through the board; queries go to the
    // controller itself.
    juce::Result mountDiskImage (const juce::File& file) { return fdc.mount (file); }
    juce::Result flushDiskImage() { return fdc.flush(); }
    juce::Result ejectDiskImage() { return fdc.eject(); }
    Dp8473& diskController() noexcept { return fdc; }
    const Dp8473& diskController() const noexcept { return fdc; }

    // RAM bytes for the host: below 0x100000, and at 0x100000 + offset for offsets below 0x80000.
    std::uint8_t localByte (std::uint32_t address) const noexcept;
    std::uint8_t sharedProgramByte (std::uint32_t offset) const noexcept;

    //==============================================================================================
    // Counters that other threads read while the 68000 runs.
    std::uint64_t cyclesSinceLoad() const noexcept { return totalCycles.load (std::memory_order_relaxed); }
    std::uint64_t lcdWritesSinceLoad() const noexcept { return lcdWriteCount.load (std::memory_order_relaxed); }
    std::uint64_t lcdImageGeneration() const noexcept { return lcdGeneration.load (std::memory_order_acquire); }

    // Processor's thread only: the firmware has set up its serial ports and VIA, the processor
    // and the VIA themselves.
    bool hardwareInitialised() const noexcept { return hardwareInitSeen; }
    const M68000& processor() const noexcept { return cpu; }
    const Via6522& viaDevice() const noexcept { return via; }

private:
    struct SerialPort
    {
        std::uint8_t control = 3;
        std::uint8_t status = 2;
        std::array<std::uint8_t, serialRingSize> ring {};
        std::uint32_t readIndex = 0;
        std::uint32_t writeIndex = 0;
        std::uint32_t count = 0;

        void masterReset() noexcept
        {
            control = 3;
            status = 2;
            readIndex = writeIndex = count = 0;
        }
    };

    // The I/O pages whose writes are recorded and read back.
    static constexpr std::array<std::uint8_t, 12> recordedPages { 0x90, 0x92, 0x98, 0x9A, 0x9C, 0x9E,
                                                                  0xA8, 0xAA, 0xB8, 0xBA, 0xBC, 0xBE };

    static int recordedPageSlot (std::uint32_t address) noexcept;
    static int oneHotSelect (std::uint32_t address) noexcept;

    struct HostWrite
    {
        enum class Kind : std::uint8_t { keyboardByte, soundRecordByte };
        Kind kind;
        std::uint8_t index;
        std::uint8_t value;
    };

    // What a firmware-routine call needs besides its routine address.
    struct FirmwareCall
    {
        std::uint32_t routine = 0;
        std::optional<std::uint32_t> d0;
        int slices = 0;
        bool keepScreenState = false;
        std::span<const std::uint8_t> stub;
    };

    std::uint8_t ramByte (std::uint32_t address) const noexcept { return (*ram)[address].load (std::memory_order_relaxed); }
    void setRamByte (std::uint32_t address, std::uint8_t value) noexcept { (*ram)[address].store (value, std::memory_order_relaxed); }
    std::uint16_t ramWord (std::uint32_t address) const noexcept;
    std::uint32_t ramLong (std::uint32_t address) const noexcept;
    void setRamLong (std::uint32_t address, std::uint32_t value) noexcept;

    bool recordsAvailable() const noexcept;
    std::optional<std::uint32_t> performanceRecordCandidate() const noexcept;
    bool writeSoundRecordByteNow (std::uint32_t index, std::uint8_t value) noexcept;
    void pushKeyboardByteNow (std::uint8_t code) noexcept;
    bool queueHostWrite (HostWrite entry) noexcept;
    void drainHostWrites() noexcept;

    bool serveInitFileOpen (M68000& processorBeingRun);
    bool serveInitFileRead (M68000& processorBeingRun);
    bool serveInitFileClose (M68000& processorBeingRun);
    void freezeLcd() noexcept;
    bool callFirmwareRoutine (const FirmwareCall& call);
    void rememberCallWindowByte (std::uint32_t address) noexcept;
    void setCallWindowByte (std::uint32_t address, std::uint8_t value) noexcept;
    void restoreCallWindow() noexcept;
    bool releaseKeyLatchHolding (int action) noexcept;
    void endPerformanceSelection() noexcept;

    void resetBoard();
    void record (std::uint32_t address, std::uint8_t value) noexcept;
    void testHardwareInitialisation() noexcept;
    void mirrorFloppyInterrupt() noexcept;
    void applyTimedReleases (std::uint64_t now) noexcept;
    void updateInterruptLevel();
    std::uint8_t readVia (std::uint32_t address);
    void writeVia (std::uint32_t address, std::uint8_t value);

    M68000 cpu;
    M68000 callCpu; // the temporary processor of firmware-routine calls, started afresh for each
    MachineRam ownRam {};
    MachineRam* ram = &ownRam;
    std::array<std::atomic<std::uint8_t>, lcdRamSize> lcdRam {};
    std::atomic<std::uint64_t> lcdGeneration { 0 };
    std::array<std::atomic<std::uint16_t>, 8> switchWords {};
    std::array<std::atomic<std::uint64_t>, 128> releaseDeadline {};
    std::array<std::atomic<bool>, 128> releasePending {};
    std::array<std::atomic<bool>, 128> buttonHeld {};
    std::array<std::atomic<std::uint16_t>, 8> ledWords {};
    std::array<std::atomic<std::uint8_t>, 128> adc {};
    std::array<SerialPort, 3> acia {};
    Via6522 via;
    Dp8473 fdc;
    std::array<std::uint8_t, recordedPages.size() * 0x10000> ioLatch; // 0xFF = nothing recorded
    std::uint8_t adcSelect = 0;
    std::atomic<std::uint64_t> totalCycles { 0 };
    double sampleFraction = 0.0;
    std::atomic<std::uint64_t> lcdWriteCount { 0 };
    std::atomic<std::uint8_t> lcdPage { 0 };
    std::array<std::uint8_t, 256> soundEditCopy {};
    std::array<std::uint8_t, 512> performanceEditCopy {};
    bool soundFileOpen = false;
    std::uint64_t soundFilePosition = 0;
    bool performanceFileOpen = false;
    std::uint64_t performanceFilePosition = 0;
    std::uint8_t filesRead = 0;
    bool initFileMode = false;
    bool stopAtLoaderArmed = false;
    bool firmwareCallRunning = false;
    bool firmwareCallDone = false;
    std::atomic<std::int32_t> pendingSelectionId { -1 };
    std::array<std::atomic<std::uint8_t>, lcdRamSize> heldFrame {};
    std::atomic<std::uint8_t> heldPage { 0 };
    std::atomic<bool> lcdHeld { false };
    std::uint32_t rememberedRingPosition = 0;
    bool selectionNumberPlaced = false; // rememberedRingPosition holds where the number went
    std::uint64_t selectionRequestedAt = 0; // the request, then the number's arrival in the ring
    std::atomic<std::uint64_t> selectionsAbandoned { 0 };
    bool selectionInProgress = false;
    bool selectionDone = false;
    bool reachedLoader = false;
    bool voiceHandoffDone = false;
    int handoffBoardCount = 0;
    bool hardwareInitSeen = false;
    std::atomic<bool> loaded { false };
    std::atomic<bool> os1700Layout { true };

    // What a firmware-routine call restores. In the call window (0x0F0000-0x0FFFFF, its stack,
    // stub and scratch area, which also holds the master's own stack) only the bytes the call
    // wrote: while it runs, every byte's first write sets its bit and keeps the byte it
    // replaced, so that the restore costs what the call wrote rather than the whole window.
    static constexpr std::uint32_t callWindowSize = 0x10000;
    std::array<std::uint8_t, callWindowSize> callWindowBefore {};
    std::array<std::uint64_t, callWindowSize / 64> callWindowWritten {};
    bool recordingCallWindow = false;
    std::array<std::uint8_t, 0x70> callScreenStateSave {};

    // Single producer (a thread that is not stepping the board), single consumer (the stepping
    // thread): entries between head and tail wait to be carried out.
    std::array<HostWrite, hostWriteQueueCapacity> hostWrites {};
    alignas (64) std::atomic<std::uint32_t> hostWriteHead { 0 };
    alignas (64) std::atomic<std::uint32_t> hostWriteTail { 0 };
};
} // namespace wave::firmware
