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
#include "firmware/M68000.h"
#include "firmware/Via6522.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wave::firmware
{
// The machine RAM at 0x000000-0x1FFFFF. The lower half is the master's private RAM; the upper
// half is shared with the voice boards at the same addresses.
inline constexpr std::size_t machineRamSize = 2097152;
using MachineRam = std::array<std::atomic<std::uint8_t>, machineRamSize>;

class MasterFirmwareRuntime final : public M68000Bus
{
public:
    static constexpr std::size_t lcdRamSize = 16384;
    static constexpr std::size_t serialRingSize = 1024;
    static constexpr std::uint64_t cpuClockHz = 16000000;

    MasterFirmwareRuntime();
    ~MasterFirmwareRuntime() override;

    MasterFirmwareRuntime (const MasterFirmwareRuntime&) = delete;
    MasterFirmwareRuntime& operator= (const MasterFirmwareRuntime&) = delete;

    // Points the board at the machine's shared RAM (or back at its own stand-by RAM with null).
    void setSharedRam (MachineRam* sharedRam) noexcept;

    //==============================================================================================
    // The bus as the 68000 sees it.
    std::uint8_t read8 (std::uint32_t address) override;
    void write8 (std::uint32_t address, std::uint8_t value) override;

    // The value last written to a recorded I/O address; 0xFF when nothing was written there.
    std::uint8_t ioByte (std::uint32_t address) const noexcept;

    //==============================================================================================
    // Loading and stepping.
    bool loadAndStart (const juce::MemoryBlock& image);
    bool isLoaded() const noexcept { return loaded; }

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

    //==============================================================================================
    // Performance selection and firmware-routine calls.
    bool performanceSelectionPending() const noexcept { return pendingSelectionId >= 0; }
    bool redrawCurrentScreenWithFirmware();

    // The shown LCD video RAM and page (the frozen ones while a performance selection holds
    // the display). Any thread.
    std::array<std::uint8_t, lcdRamSize> lcdVideoSnapshot() const;
    std::uint8_t lcdDisplayPage() const noexcept;

    //==============================================================================================
    // Panel and serial input.
    void setPanelButton (int id, bool down) noexcept;
    bool panelButtonPressed (int id) const noexcept;
    bool panelLed (int id) const noexcept;
    void setPanelAnalog (int channel, float value) noexcept;
    std::uint8_t panelAnalogByte (int channel) const noexcept;
    void pushMidiByte (int port, std::uint8_t byte) noexcept;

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

    std::uint8_t ramByte (std::uint32_t address) const noexcept { return (*ram)[address].load (std::memory_order_relaxed); }
    void setRamByte (std::uint32_t address, std::uint8_t value) noexcept { (*ram)[address].store (value, std::memory_order_relaxed); }
    std::uint16_t ramWord (std::uint32_t address) const noexcept;

    void resetBoard();
    void record (std::uint32_t address, std::uint8_t value) noexcept;
    void testHardwareInitialisation() noexcept;
    void mirrorFloppyInterrupt() noexcept;
    void applyTimedReleases (std::uint64_t now) noexcept;
    void updateInterruptLevel();
    std::uint8_t readVia (std::uint32_t address);
    void writeVia (std::uint32_t address, std::uint8_t value);

    M68000 cpu;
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
    std::int32_t pendingSelectionId = -1;
    std::array<std::atomic<std::uint8_t>, lcdRamSize> heldFrame {};
    std::atomic<std::uint8_t> heldPage { 0 };
    std::atomic<bool> lcdHeld { false };
    std::uint32_t rememberedRingPosition = 0;
    bool selectionInProgress = false;
    bool selectionDone = false;
    bool reachedLoader = false;
    bool voiceHandoffDone = false;
    int handoffBoardCount = 0;
    bool hardwareInitSeen = false;
    bool loaded = false;
};
} // namespace wave::firmware
