#include "firmware/MasterFirmwareRuntime.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace wave::firmware
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// Address map.
constexpr std::uint32_t ramEnd = 0x200000;
constexpr std::uint32_t privateRamEnd = 0x100000;
constexpr std::uint32_t lcdBase = 0xA00000;
constexpr std::uint32_t switchBase = 0x980000;
constexpr std::uint32_t ledBase = 0x9A0000;
constexpr std::uint32_t adcSelectBase = 0x9C0000;
constexpr std::uint32_t adcData = 0x9E0001;
constexpr std::uint32_t floppyBase = 0xA80000;
constexpr std::uint32_t viaBase = 0xBE0000;
constexpr std::array<std::uint32_t, 3> aciaBase { 0xB80000, 0xBA0000, 0xBC0000 };

// Where the image goes and what it must start with (JMP 0x100C; JMP 0x1050).
constexpr std::uint32_t imageBase = 0x001000;
constexpr std::size_t maximumImageSize = 0xFF000;
constexpr std::array<std::uint8_t, 12> imageEntryJumps { 0x4E, 0xF9, 0x00, 0x00, 0x10, 0x0C,
                                                         0x4E, 0xF9, 0x00, 0x00, 0x10, 0x50 };

// The default sound and performance edit records inside an OS 1.700 image.
constexpr std::size_t soundEditImageOffset = 42030;
constexpr std::size_t performanceEditImageOffset = 41518;
constexpr std::size_t minimumImageSize = soundEditImageOffset + 256;

// Firmware RAM of OS 1.700.
constexpr std::uint32_t warmStartMarker = 0x000400;
constexpr std::uint32_t coldStartEntry = 0x00100C;
constexpr std::uint32_t initialStack = 0x0FFFFE;
constexpr std::uint32_t currentPerformanceWord = 0x054B40;
constexpr std::uint32_t floppyInterruptFlag = 0x054FBF;
constexpr std::uint32_t firmwareMidiRing = 0x0520D0;
constexpr std::uint32_t firmwareMidiRingEnd = 0x0528CF;
constexpr std::uint32_t firmwareMidiWritePointer = 0x04DDA4;
constexpr std::uint32_t firmwareMidiReadPointer = 0x04DDA8;
constexpr std::uint32_t soundEditRecord = 0x105300;
constexpr std::uint32_t performanceEditRecord = 0x105400;
constexpr std::uint32_t soundBankCopyA = 0x108000;
constexpr std::uint32_t soundBankCopyB = 0x118000;
constexpr std::uint32_t performanceBank = 0x128000;
constexpr std::size_t soundBankSize = 65536;
constexpr std::size_t performanceBankSize = 131072;

// The voice-board loader and its mailbox.
constexpr std::uint32_t voiceLoaderEntry = 0x00A1CC;
constexpr std::array<std::uint8_t, 4> voiceLoaderOpening { 0x48, 0xE7, 0xFF, 0xFE };
constexpr std::uint32_t mailboxZero = 0x1050E4;
constexpr std::uint32_t mailboxBoardCount = 0x1050E5;
constexpr std::uint32_t mailboxAcknowledged = 0x10508A;
constexpr std::uint32_t mailboxInService = 0x10508E;

// The two idle loops that count a data register down with DBRA while the firmware waits.
constexpr std::uint32_t idleLoopD0 = 0x0055C0;
constexpr std::uint32_t idleLoopD4 = 0x00BDCC;

constexpr int interruptLevelVia = 2;
constexpr std::uint64_t minimumPressCycles = 480000;
constexpr int directSliceCycles = 50000;
} // namespace

MasterFirmwareRuntime::MasterFirmwareRuntime()
{
    ioLatch.fill (0xFF);
}

MasterFirmwareRuntime::~MasterFirmwareRuntime() = default;

void MasterFirmwareRuntime::setSharedRam (MachineRam* sharedRam) noexcept
{
    ram = sharedRam != nullptr ? sharedRam : &ownRam;
}

//==================================================================================================
// Address decoding helpers

int MasterFirmwareRuntime::recordedPageSlot (std::uint32_t address) noexcept
{
    const auto page = static_cast<std::uint8_t> ((address >> 16) & 0xFF);
    for (std::size_t i = 0; i < recordedPages.size(); ++i)
        if (recordedPages[i] == page)
            return static_cast<int> (i);
    return -1;
}

// The switch matrix and the LED latches are selected by one of address bits 1-8; returns the
// word that the bit picks, or -1 when not exactly one bit is set.
int MasterFirmwareRuntime::oneHotSelect (std::uint32_t address) noexcept
{
    const auto select = (address >> 1) & 0xFF;
    if (! std::has_single_bit (select))
        return -1;
    return std::countr_zero (select);
}

std::uint16_t MasterFirmwareRuntime::ramWord (std::uint32_t address) const noexcept
{
    return static_cast<std::uint16_t> ((ramByte (address) << 8) | ramByte (address + 1));
}

std::uint8_t MasterFirmwareRuntime::ioByte (std::uint32_t address) const noexcept
{
    address &= 0xFFFFFF;
    const auto slot = recordedPageSlot (address);
    if (slot < 0)
        return 0xFF;
    return ioLatch[static_cast<std::size_t> (slot) * 0x10000 + (address & 0xFFFF)];
}

void MasterFirmwareRuntime::record (std::uint32_t address, std::uint8_t value) noexcept
{
    const auto slot = recordedPageSlot (address);
    if (slot >= 0)
        ioLatch[static_cast<std::size_t> (slot) * 0x10000 + (address & 0xFFFF)] = value;
}

// The firmware has set its serial ports and VIA up once all three ports were last given a
// master reset and every VIA interrupt source was last disabled.
void MasterFirmwareRuntime::testHardwareInitialisation() noexcept
{
    if (hardwareInitSeen)
        return;

    hardwareInitSeen = ioByte (0xB80001) == 3 && ioByte (0xBA0001) == 3 && ioByte (0xBC0001) == 3
                       && ioByte (0xBE001D) == 0x7F;
}

// The floppy controller's interrupt is not wired to the processor; OS 1.700 polls a RAM flag
// for it, which the board sets in its place.
void MasterFirmwareRuntime::mirrorFloppyInterrupt() noexcept
{
    if (fdc.interruptPending())
        setRamByte (floppyInterruptFlag, 1);
}

std::uint8_t MasterFirmwareRuntime::readVia (std::uint32_t address)
{
    const bool wasAsserted = via.interruptAsserted();
    const auto portA = static_cast<std::uint8_t> (0x7F | (fdc.drqAsserted() ? 0x80 : 0x00));
    const auto value = via.read (static_cast<std::uint8_t> ((address - viaBase - 1) / 2), portA, 0);

    // The acknowledged interrupt must be lowered before the firmware's next instruction
    // boundary, which only the stepping loop can do: end the slice.
    if (wasAsserted && ! via.interruptAsserted())
        cpu.endTimeslice();

    return value;
}

void MasterFirmwareRuntime::writeVia (std::uint32_t address, std::uint8_t value)
{
    const bool wasAsserted = via.interruptAsserted();
    via.write (static_cast<std::uint8_t> ((address - viaBase - 1) / 2), value);
    record (address, value);

    // Port B bits 5 and 6 select the page the LCD controller shows, whatever the port's
    // data direction.
    if (address == viaBase + 1)
        lcdPage.store (static_cast<std::uint8_t> ((value >> 5) & 3), relaxed);

    testHardwareInitialisation();

    if (wasAsserted && ! via.interruptAsserted())
        cpu.endTimeslice();
}

//==================================================================================================
// The bus

std::uint8_t MasterFirmwareRuntime::read8 (std::uint32_t address)
{
    if (pendingSelectionId >= 0 || selectionInProgress) [[unlikely]]
    {
        // While a performance selection runs, the firmware must not see its own notion of the
        // current performance or these three state bytes.
        if (pendingSelectionId >= 0 && ! selectionDone
            && (address == currentPerformanceWord || address == currentPerformanceWord + 1))
            return 0xFF;

        if (selectionInProgress && (address == 0x148806 || address == 0x14880D || address == 0x148824))
            return 0;
    }

    if (address < ramEnd)
        return ramByte (address);

    if (address - lcdBase < lcdRamSize)
        return lcdRam[address - lcdBase].load (relaxed);

    if (address >= 0x900000 && address < 0x940000)
        return 0xFF;

    if (address - adcSelectBase < 0x200)
    {
        adcSelect = static_cast<std::uint8_t> ((address & 0xFF) >> 1);
        return 0;
    }

    if (address - switchBase < 0x200)
    {
        const auto word = oneHotSelect (address);
        if (word >= 0)
        {
            const auto bits = switchWords[static_cast<std::size_t> (word)].load (relaxed);
            return static_cast<std::uint8_t> ((address & 1) != 0 ? bits & 0xFF : bits >> 8);
        }
        return ioByte (address);
    }

    if (address == adcData)
        return adc[adcSelect & 0x7F].load (relaxed);

    if (address - floppyBase < 0x100)
    {
        const auto value = fdc.read (address);
        mirrorFloppyInterrupt();
        return value;
    }

    if (address - viaBase < 0x20 && (address & 1) != 0)
        return readVia (address);

    for (std::size_t port = 0; port < acia.size(); ++port)
    {
        auto& serial = acia[port];

        if (address == aciaBase[port] + 1)
            return static_cast<std::uint8_t> (serial.status | (serial.count > 0 ? 1 : 0));

        if (address == aciaBase[port] + 3)
        {
            if (serial.count == 0)
                return 0;
            const auto value = serial.ring[serial.readIndex];
            serial.readIndex = (serial.readIndex + 1) % serialRingSize;
            --serial.count;
            return value;
        }
    }

    return ioByte (address);
}

void MasterFirmwareRuntime::write8 (std::uint32_t address, std::uint8_t value)
{
    if (address < ramEnd)
    {
        setRamByte (address, value);
        if (selectionInProgress && address == currentPerformanceWord + 1)
            selectionDone = true;
        return;
    }

    if (address - lcdBase < lcdRamSize)
    {
        lcdRam[address - lcdBase].store (value, relaxed);
        lcdWriteCount.fetch_add (1, relaxed);
        return;
    }

    if (address - floppyBase < 0x100)
    {
        fdc.write (address, value);
        mirrorFloppyInterrupt();
        return;
    }

    if (address - ledBase < 0x200)
    {
        const auto word = oneHotSelect (address);
        if (word >= 0)
        {
            // Only the 68000 writes the LED words; the editor reads them.
            auto& led = ledWords[static_cast<std::size_t> (word)];
            const auto old = led.load (relaxed);
            const auto bits = (address & 1) != 0 ? static_cast<std::uint16_t> ((old & 0xFF00) | value)
                                                 : static_cast<std::uint16_t> ((old & 0x00FF) | (value << 8));
            led.store (bits, relaxed);
        }
        return;
    }

    if (address - viaBase < 0x20 && (address & 1) != 0)
    {
        writeVia (address, value);
        return;
    }

    for (std::size_t port = 0; port < acia.size(); ++port)
    {
        auto& serial = acia[port];

        if (address == aciaBase[port] + 1)
        {
            serial.control = value;
            if ((value & 3) == 3)
                serial.masterReset();
            record (address, value);
            return;
        }

        if (address == aciaBase[port] + 3)
        {
            // Nothing listens on the transmit side; the byte leaves at once.
            serial.status |= 2;
            record (address, value);
            return;
        }
    }

    if (recordedPageSlot (address) >= 0)
    {
        record (address, value);
        testHardwareInitialisation();
    }
}

//==================================================================================================
// Loading

void MasterFirmwareRuntime::resetBoard()
{
    for (auto& byte : lcdRam)
        byte.store (0, relaxed);
    for (auto& word : switchWords)
        word.store (0xFFFF, relaxed);
    for (std::size_t b = 0; b < releaseDeadline.size(); ++b)
    {
        releaseDeadline[b].store (0, std::memory_order_release);
        releasePending[b].store (false, std::memory_order_release);
        buttonHeld[b].store (false, std::memory_order_release);
    }
    for (auto& word : ledWords)
        word.store (0, relaxed);
    for (auto& channel : adc)
        channel.store (0x7F, relaxed);
    for (auto& serial : acia)
        serial.masterReset();
    via.reset();
    ioLatch.fill (0xFF);
    adcSelect = 0;
    totalCycles.store (0, relaxed);
    sampleFraction = 0.0;
    lcdWriteCount.store (0, relaxed);
    lcdPage.store (0, relaxed);
    soundFileOpen = performanceFileOpen = false;
    soundFilePosition = performanceFilePosition = 0;
    filesRead = 0;
    initFileMode = true;
    stopAtLoaderArmed = false;
    firmwareCallRunning = firmwareCallDone = false;
    pendingSelectionId = -1;
    lcdHeld.store (false, std::memory_order_release);
    lcdGeneration.fetch_add (1, std::memory_order_release);
    voiceHandoffDone = false;
    handoffBoardCount = 0;
    hardwareInitSeen = false;
    rememberedRingPosition = 0;
    selectionInProgress = selectionDone = reachedLoader = false;
}

bool MasterFirmwareRuntime::loadAndStart (const juce::MemoryBlock& image)
{
    loaded = false;

    // The private half is always cleared; the shared half belongs to the voice boards as well
    // and is left alone unless the board runs on its own RAM.
    const std::uint32_t clearEnd = ram == &ownRam ? ramEnd : privateRamEnd;
    for (std::uint32_t a = 0; a < clearEnd; ++a)
        setRamByte (a, 0);

    resetBoard();

    const auto size = image.getSize();
    const auto* bytes = static_cast<const std::uint8_t*> (image.getData());

    if (size <= imageEntryJumps.size() || size > maximumImageSize
        || ! std::equal (imageEntryJumps.begin(), imageEntryJumps.end(), bytes))
        return false;

    for (std::size_t i = 0; i < size; ++i)
        setRamByte (static_cast<std::uint32_t> (imageBase + i), bytes[i]);

    // Too short to hold the default edit records: the image stays in RAM but does not run.
    if (size < minimumImageSize)
        return false;

    std::copy_n (bytes + soundEditImageOffset, soundEditCopy.size(), soundEditCopy.begin());
    std::copy_n (bytes + performanceEditImageOffset, performanceEditCopy.size(), performanceEditCopy.begin());

    for (std::size_t i = 0; i < soundEditCopy.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (soundEditRecord + i), soundEditCopy[i]);
    for (std::size_t i = 0; i < performanceEditCopy.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (performanceEditRecord + i), performanceEditCopy[i]);

    // The warm-start marker the firmware tests at its cold-start entry.
    const std::array<std::uint8_t, 4> marker { 0xBA, 0xBE, 0xFA, 0xCE };
    for (std::size_t i = 0; i < marker.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (warmStartMarker + i), marker[i]);

    // The reset vectors are not used: the stack starts at the top of the private RAM and
    // execution at the cold-start entry.
    cpu.start (*this, initialStack, coldStartEntry);

    loaded = true;
    return true;
}

bool MasterFirmwareRuntime::installEditRecords (std::span<const std::uint8_t> sound,
                                                std::span<const std::uint8_t> performance)
{
    if (sound.size() != 256 || performance.size() != 512)
        return false;

    for (std::size_t i = 0; i < sound.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (soundEditRecord + i), sound[i]);
    for (std::size_t i = 0; i < performance.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (performanceEditRecord + i), performance[i]);
    return true;
}

bool MasterFirmwareRuntime::installSoundBank (std::span<const std::uint8_t> bank)
{
    if (! loaded || bank.size() != soundBankSize)
        return false;

    // The firmware keeps the sounds twice; which copy a sound is taken from is its own choice.
    for (std::size_t i = 0; i < bank.size(); ++i)
    {
        setRamByte (static_cast<std::uint32_t> (soundBankCopyA + i), bank[i]);
        setRamByte (static_cast<std::uint32_t> (soundBankCopyB + i), bank[i]);
    }
    return true;
}

bool MasterFirmwareRuntime::installPerformanceBank (std::span<const std::uint8_t> bank)
{
    if (! loaded || ram == nullptr || bank.size() != performanceBankSize)
        return false;

    for (std::size_t i = 0; i < bank.size(); ++i)
        write8 (static_cast<std::uint32_t> (performanceBank + i), bank[i]);
    return true;
}

//==================================================================================================
// Stepping

void MasterFirmwareRuntime::updateInterruptLevel()
{
    cpu.setInterruptLevel (*this, via.interruptAsserted() ? interruptLevelVia : 0);
}

// A button the host let go of early reads as released once it has been down long enough for
// the firmware's scan to see the press.
void MasterFirmwareRuntime::applyTimedReleases (std::uint64_t now) noexcept
{
    for (std::size_t b = 0; b < releasePending.size(); ++b)
    {
        if (! releasePending[b].load (std::memory_order_acquire)
            || releaseDeadline[b].load (std::memory_order_acquire) > now
            || buttonHeld[b].load (std::memory_order_acquire))
            continue;

        if (releasePending[b].exchange (false, std::memory_order_acq_rel))
            switchWords[b / 16].fetch_or (static_cast<std::uint16_t> (1u << (b % 16)), std::memory_order_acq_rel);
    }
}

int MasterFirmwareRuntime::runCycles (int cycles)
{
    if (cycles < 1 || ! loaded)
        return 0;

    int remaining = cycles;
    int ran = 0;

    while (remaining > 0)
    {
        // A slice never crosses a timer event, so the interrupt comes at the cycle the timer
        // expires, to the accuracy of one instruction.
        const int until = via.cpuCyclesUntilTimerEvent();
        const int slice = until < 0 ? remaining : std::min (until, remaining);

        updateInterruptLevel();

        int used = 0;
        bool ranIdleLoop = false;

        if (! via.interruptAsserted() && hardwareInitSeen && voiceHandoffDone)
        {
            // While the firmware only counts down in one of its idle loops, skip the loop by
            // arithmetic instead of interpreting it.
            const auto pc = cpu.programCounter();
            if (pc == idleLoopD0 || pc == idleLoopD4)
            {
                used = static_cast<int> (cpu.fastForwardDbraLoop (*this, pc == idleLoopD0 ? 0 : 4,
                                                                  static_cast<std::uint32_t> (slice)));
                ranIdleLoop = used > 0;
            }
        }

        if (! ranIdleLoop)
            used = cpu.execute (*this, slice);

        if (used < 1)
            break;

        const auto now = totalCycles.fetch_add (static_cast<std::uint64_t> (used), relaxed)
                         + static_cast<std::uint64_t> (used);
        applyTimedReleases (now);

        remaining = used > remaining ? 0 : remaining - used;

        via.advanceCpuCycles (used);
        updateInterruptLevel();

        if (pendingSelectionId >= 0 && selectionDone
            && ramWord (currentPerformanceWord) == static_cast<std::uint16_t> (pendingSelectionId)
            && redrawCurrentScreenWithFirmware())
        {
            pendingSelectionId = -1;
            lcdHeld.store (false, std::memory_order_release);
            lcdGeneration.fetch_add (1, std::memory_order_release);
        }

        ran += used;
    }

    return ran;
}

int MasterFirmwareRuntime::runForAudioSamples (int samples, double sampleRate)
{
    if (samples < 1 || ! (sampleRate > 0.0))
        return 0;

    const double c = static_cast<double> (samples) * static_cast<double> (cpuClockHz) / sampleRate + sampleFraction;
    double whole = std::trunc (c);
    sampleFraction = c - whole;

    // A request beyond what one call can run (an absurdly low rate) runs as much as it can and
    // drops the rest rather than overflowing.
    if (! (whole <= static_cast<double> (INT_MAX)))
        whole = static_cast<double> (INT_MAX);

    return runCycles (static_cast<int> (whole));
}

//==================================================================================================
// OS 1.700 voice-board hand-over

bool MasterFirmwareRuntime::runOs1700VoiceBoardLoaderHandoff (int boards)
{
    voiceHandoffDone = false;
    handoffBoardCount = 0;

    if (! loaded || ! hardwareInitSeen || boards < 1 || boards > 3 || ! reachedLoader)
        return false;

    for (std::size_t i = 0; i < voiceLoaderOpening.size(); ++i)
        if (ramByte (static_cast<std::uint32_t> (voiceLoaderEntry + i)) != voiceLoaderOpening[i])
            return false;

    setRamByte (mailboxZero, 0);
    setRamByte (mailboxBoardCount, static_cast<std::uint8_t> (boards));
    for (int b = 0; b < boards; ++b)
    {
        setRamByte (static_cast<std::uint32_t> (mailboxAcknowledged + b), 0);
        setRamByte (static_cast<std::uint32_t> (mailboxInService + b), 0);
    }

    // The loader returns to 0x11E2 and from there to the image's second entry.
    const std::array<std::uint8_t, 8> stack { 0x00, 0x00, 0x11, 0xE2, 0x00, 0x00, 0x10, 0x50 };
    for (std::size_t i = 0; i < stack.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (0x0FFFF6 + i), stack[i]);

    cpu.start (*this, 0x0FFFF6, voiceLoaderEntry);

    // Run the processor directly: no timer, no interrupt, and the clock does not move.
    for (int round = 0; round < 100; ++round)
    {
        if (ramByte (mailboxAcknowledged) == 1)
            break;
        cpu.execute (*this, directSliceCycles);
    }

    bool allAcknowledged = true;
    for (int b = 0; b < boards; ++b)
        allAcknowledged = allAcknowledged && ramByte (static_cast<std::uint32_t> (mailboxAcknowledged + b)) == 1;

    voiceHandoffDone = allAcknowledged;
    if (! voiceHandoffDone)
        return false;

    handoffBoardCount = boards;
    return true;
}

bool MasterFirmwareRuntime::completeOs1700VoiceBoardServiceHandoff()
{
    if (! loaded || ! voiceHandoffDone || handoffBoardCount < 1)
        return false;

    for (int b = 0; b < handoffBoardCount; ++b)
        if (ramByte (static_cast<std::uint32_t> (mailboxInService + b)) != 0xFF)
            return false;
    return true;
}

//==================================================================================================
// Performance selection and firmware-routine calls

bool MasterFirmwareRuntime::redrawCurrentScreenWithFirmware()
{
    // Firmware-routine calls are not available on this board yet.
    return false;
}

std::array<std::uint8_t, MasterFirmwareRuntime::lcdRamSize> MasterFirmwareRuntime::lcdVideoSnapshot() const
{
    std::array<std::uint8_t, lcdRamSize> image {};
    const auto& source = lcdHeld.load (std::memory_order_acquire) ? heldFrame : lcdRam;
    for (std::size_t i = 0; i < lcdRamSize; ++i)
        image[i] = source[i].load (relaxed);
    return image;
}

std::uint8_t MasterFirmwareRuntime::lcdDisplayPage() const noexcept
{
    if (lcdHeld.load (std::memory_order_acquire))
        return heldPage.load (relaxed);
    return lcdPage.load (relaxed);
}

//==================================================================================================
// Panel and serial input

void MasterFirmwareRuntime::setPanelButton (int id, bool down) noexcept
{
    if (id < 0 || id > 127)
        return;

    const auto b = static_cast<std::size_t> (id);
    const auto bit = static_cast<std::uint16_t> (1u << (b % 16));
    buttonHeld[b].store (down, std::memory_order_release);

    if (down)
    {
        // A press lasts at least 30 ms of machine time so that the firmware's scan sees it.
        releasePending[b].store (false, std::memory_order_release);
        releaseDeadline[b].store (totalCycles.load (relaxed) + minimumPressCycles, std::memory_order_release);
        switchWords[b / 16].fetch_and (static_cast<std::uint16_t> (~bit), std::memory_order_acq_rel);
        return;
    }

    if (totalCycles.load (relaxed) >= releaseDeadline[b].load (std::memory_order_acquire))
    {
        switchWords[b / 16].fetch_or (bit, std::memory_order_acq_rel);
        releasePending[b].store (false, std::memory_order_release);
    }
    else
    {
        releasePending[b].store (true, std::memory_order_release);
    }
}

bool MasterFirmwareRuntime::panelButtonPressed (int id) const noexcept
{
    if (id < 0 || id > 127)
        return false;
    return (switchWords[static_cast<std::size_t> (id / 16)].load (relaxed) & (1u << (id % 16))) == 0;
}

bool MasterFirmwareRuntime::panelLed (int id) const noexcept
{
    if (id < 0 || id > 127)
        return false;
    return (ledWords[static_cast<std::size_t> (id / 16)].load (relaxed) & (1u << (id % 16))) != 0;
}

void MasterFirmwareRuntime::setPanelAnalog (int channel, float value) noexcept
{
    if (channel < 0 || channel > 127)
        return;
    const auto clamped = std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
    adc[static_cast<std::size_t> (channel)].store (static_cast<std::uint8_t> (std::nearbyint (clamped * 255.0f)), relaxed);
}

std::uint8_t MasterFirmwareRuntime::panelAnalogByte (int channel) const noexcept
{
    if (channel < 0 || channel > 127)
        return 0;
    return adc[static_cast<std::size_t> (channel)].load (relaxed);
}

void MasterFirmwareRuntime::pushMidiByte (int port, std::uint8_t byte) noexcept
{
    if (port < 0 || port > 2)
        return;

    if (port == 0)
    {
        const auto readLong = [this] (std::uint32_t a)
        {
            return static_cast<std::uint32_t> (ramByte (a) << 24 | ramByte (a + 1) << 16 | ramByte (a + 2) << 8 | ramByte (a + 3));
        };
        const auto inRing = [] (std::uint32_t p) { return p >= firmwareMidiRing && p <= firmwareMidiRingEnd; };

        const auto writePointer = readLong (firmwareMidiWritePointer);
        const auto readPointer = readLong (firmwareMidiReadPointer);

        // Once the firmware has set its own MIDI ring up, bytes go straight into it.
        if (inRing (writePointer) && inRing (readPointer))
        {
            const auto next = writePointer == firmwareMidiRingEnd ? firmwareMidiRing : writePointer + 1;
            if (next == readPointer)
                return;
            setRamByte (writePointer, byte);
            for (std::uint32_t i = 0; i < 4; ++i)
                setRamByte (firmwareMidiWritePointer + i, static_cast<std::uint8_t> (next >> (24 - 8 * i)));
            return;
        }
    }

    auto& serial = acia[static_cast<std::size_t> (port)];
    if (serial.count >= serialRingSize)
        return;
    serial.ring[serial.writeIndex] = byte;
    serial.writeIndex = (serial.writeIndex + 1) % serialRingSize;
    ++serial.count;
}

std::uint8_t MasterFirmwareRuntime::localByte (std::uint32_t address) const noexcept
{
    return address < privateRamEnd ? ramByte (address) : 0xFF;
}

std::uint8_t MasterFirmwareRuntime::sharedProgramByte (std::uint32_t offset) const noexcept
{
    return offset < 0x80000 ? ramByte (privateRamEnd + offset) : 0xFF;
}
} // namespace wave::firmware
