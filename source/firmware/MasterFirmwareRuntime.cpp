#include "firmware/MasterFirmwareRuntime.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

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

// The initialisation files, served from the image's default records.
constexpr std::uint32_t initialisationCall = 0x001198;
constexpr std::array<std::uint8_t, 4> initialisationCallOpening { 0x4E, 0xB9, 0x00, 0x02 };
constexpr std::uint32_t fileOpenRoutine = 0x02D22C;
constexpr std::uint32_t fileCloseRoutine = 0x02D234;
constexpr std::uint32_t fileReadRoutine = 0x02D23A;
constexpr std::uint32_t soundFileHandle = 0x7001;
constexpr std::uint32_t performanceFileHandle = 0x7002;
constexpr std::uint32_t voiceLoaderStop = 0x00B738;
constexpr int initialisationSlices = 2000;

// MIDI program-change handling of the firmware, followed during a performance selection.
constexpr std::uint32_t programChangeTaken = 0x008AC4;
constexpr std::uint32_t programChangeFinished = 0x008B58;
constexpr std::uint32_t selectionBankByte = 0x148820;

// Firmware-routine calls: a private stack and scratch area, and what they may run.
constexpr std::uint32_t callScratchBase = 0x0F0000;
constexpr std::uint32_t callReturnSentinel = 0x0F0000;
constexpr std::uint32_t callStack = 0x0FFFF0;
constexpr std::uint32_t callStubAddress = 0x0F0010;
constexpr std::uint32_t screenStateBase = 0x056000;
constexpr std::uint32_t routineLow = 0x001000;
constexpr std::uint32_t routineHigh = 0x04FFFF;
constexpr std::uint32_t afterPanelCallback = 0x0010B6;
constexpr std::uint32_t screenRedrawRoutine = 0x056BB0;
constexpr std::uint32_t performanceScreen = 0x0189C4;
constexpr std::uint32_t instrumentScreen = 0x013F78;
constexpr std::uint32_t faderRedrawRoutine = 0x018D6C;
constexpr std::uint32_t storeDestinationRoutine = 0x057030;
constexpr std::uint32_t storeDestination = 0x04B1B2;
constexpr std::uint32_t pageDescriptors = 0x056698;
constexpr std::uint32_t pageStepFlag = 0x059890;
constexpr std::uint32_t diskMenuDescriptors = 0x056618;
constexpr std::uint32_t diskMenuIndex = 0x028553;
constexpr std::uint32_t diskMenuForwardCallback = 0x02DCAA;
constexpr std::uint32_t diskMenuBackCallback = 0x02DCE6;

// Panel variables of the firmware.
constexpr std::uint32_t actionCodes = 0x02850E;
constexpr int lastAction = 86;
constexpr std::uint32_t actionByte = 0x056ED9;
constexpr std::uint32_t keyLatch = 0x058FE4;
constexpr std::array<std::uint8_t, 6> idleKeyLatch { 0x00, 0x00, 0x00, 0x64, 0x00, 0x06 };
constexpr std::uint32_t bothShiftButtonsUp = 0x058FEA;
constexpr std::uint32_t potSlots = 0x028704;
constexpr std::uint32_t slotDescriptors = 0x056074;
constexpr std::uint32_t slotValues = 0x056C98;
constexpr std::uint32_t faderValues = 0x057088;
constexpr std::uint32_t panelRing = 0x055840;
constexpr std::uint32_t panelRingSize = 768;
constexpr std::uint32_t panelReadPointer = 0x0551F0;
constexpr std::uint32_t panelWritePointer = 0x0551F4;
constexpr std::uint32_t keyRing = 0x055D00;
constexpr std::uint32_t keyRingSize = 256;
constexpr std::uint32_t keyWritePointer = 0x055CE0;
constexpr std::uint32_t keyReadPointer = 0x055CE4;
constexpr std::uint32_t keyRingFlag = 0x055CF4;

// Records.
constexpr std::uint32_t sharedBase = 0x100000;
constexpr std::uint32_t editedPerformanceNumber = 0x105184;
constexpr std::uint32_t editSlotSoundNumbers = 0x105186;
constexpr std::uint32_t soundCopyChoice = 0x105200;
constexpr std::uint32_t performanceEditCopyOffset = 0x5600;
constexpr std::uint32_t performanceEditRecordOffset = 0x5400;
constexpr std::uint32_t performanceBankOffset = 0x28000;
constexpr std::uint32_t soundEditRecordOffset = 0x5300;
constexpr std::uint32_t soundEditSlotsOffset = 0x5800;
constexpr std::uint32_t soundBankAOffset = 0x8000;
constexpr std::uint32_t soundBankBOffset = 0x18000;
constexpr std::uint8_t validPerformanceMark = 0x55;
constexpr std::uint32_t selectedInstrumentByte = 24; // of a performance record
constexpr std::uint32_t editingSelectedInstrument = 0x056ED8;
constexpr std::uint32_t screenLetter = 0x056EE8;
constexpr std::uint32_t instrumentEditPage = 0x056EE9;
constexpr std::uint32_t instrumentEditTarget = 0x056EEA;
constexpr std::uint32_t filterCalibration = 0x15A680;
constexpr int voiceCount = 48;

constexpr bool isRoutineAddress (std::uint32_t address) noexcept
{
    return address >= routineLow && address <= routineHigh;
}

// The board whose machine this thread is stepping, if any.
thread_local const MasterFirmwareRuntime* steppedBoard = nullptr;
} // namespace

MasterFirmwareRuntime::MasterFirmwareRuntime()
{
    ioLatch.fill (0xFF);

    // Give the call processor its saved state now, so that no firmware-routine call on the
    // audio thread has to allocate it.
    callCpu.start (*this, callStack, routineLow);
}

//==================================================================================================
// Stepping threads

MasterFirmwareRuntime::SteppingScope::SteppingScope (const MasterFirmwareRuntime& board) noexcept
    : previous (steppedBoard)
{
    steppedBoard = &board;
}

MasterFirmwareRuntime::SteppingScope::~SteppingScope()
{
    steppedBoard = previous;
}

bool MasterFirmwareRuntime::isSteppedByThisThread() const noexcept
{
    return steppedBoard == this;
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

std::uint32_t MasterFirmwareRuntime::ramLong (std::uint32_t address) const noexcept
{
    return static_cast<std::uint32_t> (ramWord (address)) << 16 | ramWord (address + 2);
}

void MasterFirmwareRuntime::setRamLong (std::uint32_t address, std::uint32_t value) noexcept
{
    for (std::uint32_t i = 0; i < 4; ++i)
        setRamByte (address + i, static_cast<std::uint8_t> (value >> (24 - 8 * i)));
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
    const bool selectionPending = pendingSelectionId.load (relaxed) >= 0;
    if (selectionPending || selectionInProgress) [[unlikely]]
    {
        // While a performance selection runs, the firmware must not see its own notion of the
        // current performance or these three state bytes.
        if (selectionPending && ! selectionDone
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
        if (recordingCallWindow) [[unlikely]]
            rememberCallWindowByte (address);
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
    pendingSelectionId.store (-1, relaxed);
    lcdHeld.store (false, std::memory_order_release);
    lcdGeneration.fetch_add (1, std::memory_order_release);
    voiceHandoffDone = false;
    handoffBoardCount = 0;
    hardwareInitSeen = false;
    rememberedRingPosition = 0;
    selectionNumberPlaced = false;
    selectionRequestedAt = 0;
    selectionInProgress = selectionDone = reachedLoader = false;
}

bool MasterFirmwareRuntime::loadAndStart (const juce::MemoryBlock& image)
{
    loaded.store (false, relaxed);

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

    loaded.store (true, relaxed);
    return true;
}

bool MasterFirmwareRuntime::installEditRecords (std::span<const std::uint8_t> sound,
                                                std::span<const std::uint8_t> performance)
{
    if (! hasOs1700Layout() || sound.size() != 256 || performance.size() != 512)
        return false;

    for (std::size_t i = 0; i < sound.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (soundEditRecord + i), sound[i]);
    for (std::size_t i = 0; i < performance.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (performanceEditRecord + i), performance[i]);
    return true;
}

bool MasterFirmwareRuntime::installSoundBank (std::span<const std::uint8_t> bank)
{
    if (! loaded || ! hasOs1700Layout() || bank.size() != soundBankSize)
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
    if (! loaded || ! hasOs1700Layout() || ram == nullptr || bank.size() != performanceBankSize)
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
        {
            const auto bit = static_cast<std::uint16_t> (1u << (b % 16));
            switchWords[b / 16].fetch_or (bit, std::memory_order_acq_rel);

            // The message thread may have pressed the button again between taking the pending
            // release and setting the bit; the press wins, so that it is not lost.
            if (buttonHeld[b].load (std::memory_order_acquire))
                switchWords[b / 16].fetch_and (static_cast<std::uint16_t> (~bit), std::memory_order_acq_rel);
        }
    }
}

int MasterFirmwareRuntime::runCycles (int cycles)
{
    // What the message thread has handed over reaches the machine before its next instruction.
    drainHostWrites();

    if (cycles < 1 || ! loaded)
        return 0;

    int remaining = cycles;
    std::int64_t ran = 0; // the last slice's overshoot can take it past the largest int

    while (remaining > 0)
    {
        // A slice never crosses a timer event, so the interrupt comes at the cycle the timer
        // expires, to the accuracy of one instruction; nor is it longer than one execute runs.
        const int until = via.cpuCyclesUntilTimerEvent();
        const int slice = std::min (until < 0 ? remaining : std::min (until, remaining), M68000::maximumSliceCycles);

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

        // Once the firmware has taken the selected performance as its current one, its screen
        // is redrawn and the display released. A selection the firmware does not complete in
        // time is given up, so that the display and the records follow the firmware again.
        const auto pending = pendingSelectionId.load (relaxed);
        if (pending >= 0 && selectionDone
            && ramWord (currentPerformanceWord) == static_cast<std::uint16_t> (pending)
            && redrawCurrentScreenWithFirmware())
        {
            endPerformanceSelection();
        }
        else if (pending >= 0
                 && now - selectionRequestedAt >= (selectionNumberPlaced ? selectionTimeoutCycles : selectionPlacementTimeoutCycles))
        {
            selectionsAbandoned.fetch_add (1, relaxed);
            selectionInProgress = false;
            endPerformanceSelection();
        }

        ran += used;
    }

    return static_cast<int> (std::min<std::int64_t> (ran, INT_MAX));
}

int MasterFirmwareRuntime::runForAudioSamples (int samples, double sampleRate)
{
    const int cycles = cpuCyclesForAudioSamples (samples, sampleRate, sampleFraction);
    return cycles > 0 ? runCycles (cycles) : 0;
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
// Instruction hooks

bool MasterFirmwareRuntime::usesInstructionInterception() const
{
    return initFileMode || stopAtLoaderArmed || firmwareCallRunning || pendingSelectionId.load (relaxed) >= 0
           || selectionInProgress;
}

// The addresses interceptInstruction acts at, so that the processor calls it only there.
std::span<const std::uint32_t> MasterFirmwareRuntime::interceptedAddresses() const
{
    static constexpr std::uint32_t addresses[] { programChangeFinished, programChangeTaken, callReturnSentinel,
                                                 voiceLoaderStop,       fileReadRoutine,    fileCloseRoutine,
                                                 fileOpenRoutine };
    return addresses;
}

bool MasterFirmwareRuntime::interceptInstruction (M68000& processorBeingRun, std::uint32_t pc)
{
    switch (pc)
    {
        case programChangeFinished:
            if (selectionInProgress)
                selectionInProgress = false;
            return false;

        case programChangeTaken:
            // The handler has just read the program number that the selection put into the
            // MIDI ring: from here to its end the firmware is carrying out the selection.
            selectionInProgress = pendingSelectionId.load (relaxed) >= 0 && selectionNumberPlaced
                                  && processorBeingRun.addressRegister (2) == rememberedRingPosition + 1;
            return false;

        case callReturnSentinel:
            if (! firmwareCallRunning)
                return false;
            firmwareCallDone = true;
            processorBeingRun.endTimeslice();
            return true;

        case voiceLoaderStop:
            if (! stopAtLoaderArmed)
                return false;
            reachedLoader = true;
            stopAtLoaderArmed = false;
            processorBeingRun.endTimeslice();
            return true;

        case fileReadRoutine:  return serveInitFileRead (processorBeingRun);
        case fileCloseRoutine: return serveInitFileClose (processorBeingRun);
        case fileOpenRoutine:  return serveInitFileOpen (processorBeingRun);
        default:               return false;
    }
}

// The firmware opens its initialisation files by name (A0); the two it loads at start-up are
// served from the image's default records, anything else is left to its own disk code.
bool MasterFirmwareRuntime::serveInitFileOpen (M68000& processorBeingRun)
{
    char name[33] {};
    auto address = processorBeingRun.addressRegister (0);
    for (int i = 0; i < 32; ++i)
    {
        auto c = static_cast<char> (read8 (address & 0xFFFFFF));
        ++address;
        if (c == 0)
            break;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
        name[i] = c;
    }

    if (std::strcmp (name, "init.snd") == 0)
    {
        soundFileOpen = true;
        soundFilePosition = 0;
        return processorBeingRun.returnFromSubroutine (soundFileHandle);
    }

    if (std::strcmp (name, "init.pfm") == 0)
    {
        performanceFileOpen = true;
        performanceFilePosition = 0;
        return processorBeingRun.returnFromSubroutine (performanceFileHandle);
    }

    return false;
}

bool MasterFirmwareRuntime::serveInitFileRead (M68000& processorBeingRun)
{
    const auto handle = processorBeingRun.dataRegister (0) & 0xFFFF;
    const std::uint64_t count = processorBeingRun.dataRegister (1);
    const auto destination = processorBeingRun.addressRegister (0);

    const auto serve = [&] (std::span<const std::uint8_t> file, std::uint64_t& position, std::uint8_t readBit)
    {
        const std::uint64_t left = position < file.size() ? file.size() - position : 0;
        const auto n = std::min (left, count);
        for (std::uint64_t i = 0; i < n; ++i)
            write8 (static_cast<std::uint32_t> (destination + i) & 0xFFFFFF, file[static_cast<std::size_t> (position + i)]);
        position += n;
        if (position >= file.size())
            filesRead = static_cast<std::uint8_t> (filesRead | readBit);
        return processorBeingRun.returnFromSubroutine (static_cast<std::uint32_t> (n));
    };

    if (handle == soundFileHandle && soundFileOpen)
        return serve (soundEditCopy, soundFilePosition, 1);
    if (handle == performanceFileHandle && performanceFileOpen)
        return serve (performanceEditCopy, performanceFilePosition, 2);
    return false;
}

bool MasterFirmwareRuntime::serveInitFileClose (M68000& processorBeingRun)
{
    const auto handle = processorBeingRun.dataRegister (0) & 0xFFFF;

    if (handle == soundFileHandle && soundFileOpen)
    {
        soundFileOpen = false;
        if (filesRead == 3 && ! performanceFileOpen)
            initFileMode = false;
        return processorBeingRun.returnFromSubroutine (0);
    }

    if (handle == performanceFileHandle && performanceFileOpen)
    {
        performanceFileOpen = false;
        if (filesRead == 3 && ! soundFileOpen)
            initFileMode = false;
        return processorBeingRun.returnFromSubroutine (0);
    }

    return false;
}

//==================================================================================================
// OS 1.700 initialisation files

bool MasterFirmwareRuntime::runOs1700InitialisationFileLoad()
{
    if (! loaded || ! hardwareInitSeen)
        return false;

    if (filesRead == 3 && reachedLoader)
        return true;

    for (std::size_t i = 0; i < initialisationCallOpening.size(); ++i)
        if (ramByte (static_cast<std::uint32_t> (initialisationCall + i)) != initialisationCallOpening[i])
            return false;

    // Restart at the JSR to the initialisation routine with the image's second entry as the
    // return address, and let the hooks serve both files until the loader is reached.
    setRamLong (0x0FFFFA, 0x00001050);

    soundFileOpen = performanceFileOpen = false;
    soundFilePosition = performanceFilePosition = 0;
    filesRead = 0;
    initFileMode = true;
    stopAtLoaderArmed = true;
    reachedLoader = false;

    cpu.start (*this, 0x0FFFFA, initialisationCall);

    // Run the processor directly: no timer, no interrupt, and the clock does not move.
    for (int round = 0; round < initialisationSlices && ! reachedLoader; ++round)
        cpu.execute (*this, directSliceCycles);

    initFileMode = false;
    stopAtLoaderArmed = false;
    return reachedLoader && filesRead == 3;
}

//==================================================================================================
// Performance selection

void MasterFirmwareRuntime::freezeLcd() noexcept
{
    if (lcdHeld.load (relaxed))
        return;

    // Frame and page first, then the flag with release order: a reader that sees the flag
    // sees the whole frozen image.
    for (std::size_t i = 0; i < lcdRamSize; ++i)
        heldFrame[i].store (lcdRam[i].load (relaxed), relaxed);
    heldPage.store (lcdPage.load (relaxed), relaxed);
    lcdHeld.store (true, std::memory_order_release);
    lcdGeneration.fetch_add (1, std::memory_order_release);
}

bool MasterFirmwareRuntime::beginPerformanceSelection (int id)
{
    if (id < 0 || id > 255 || ! loaded || ! hasOs1700Layout())
        return false;

    freezeLcd();

    // The firmware takes the bank of the program from this flag.
    const auto bankFlag = ramByte (selectionBankByte);
    setRamByte (selectionBankByte, static_cast<std::uint8_t> ((bankFlag & 0xFE) | (id >> 7)));

    pendingSelectionId.store (id, relaxed);
    selectionDone = false;
    selectionNumberPlaced = false;
    selectionRequestedAt = totalCycles.load (relaxed);
    return true;
}

bool MasterFirmwareRuntime::pushPerformanceSelectionNumber (std::uint8_t number) noexcept
{
    // The firmware's handler is followed once it has read past this byte (and no other).
    const auto position = ramLong (firmwareMidiWritePointer);
    if (! pushMidiByte (0, number))
        return false;
    if (pendingSelectionId.load (relaxed) >= 0 && ! selectionNumberPlaced)
    {
        // The firmware can take the number from here on: its time to complete starts now.
        rememberedRingPosition = position;
        selectionNumberPlaced = true;
        selectionRequestedAt = totalCycles.load (relaxed);
    }
    return true;
}

bool MasterFirmwareRuntime::requestPerformanceSelection (int id)
{
    if (! beginPerformanceSelection (id))
        return false;

    pushMidiByte (0, 0xC0);
    pushPerformanceSelectionNumber (static_cast<std::uint8_t> (id & 0x7F));
    return true;
}

void MasterFirmwareRuntime::endPerformanceSelection() noexcept
{
    pendingSelectionId.store (-1, relaxed);
    selectionNumberPlaced = false;
    lcdHeld.store (false, std::memory_order_release);
    lcdGeneration.fetch_add (1, std::memory_order_release);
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
// Firmware-routine calls

// Runs one firmware routine on a freshly started processor with a private stack at the top of
// the private RAM. The routine's final RTS pops 0x0F0000, where the sentinel hook marks the
// call done. The master's own processor and clock are untouched; the routine's effects on the
// board stay, except in the call window (and the kept screen state), which is restored.
bool MasterFirmwareRuntime::callFirmwareRoutine (const FirmwareCall& call)
{
    if (! hasOs1700Layout())
        return false;

    drainHostWrites();

    if (call.keepScreenState)
        for (std::uint32_t i = 0; i < callScreenStateSave.size(); ++i)
            callScreenStateSave[i] = ramByte (screenStateBase + i);

    recordingCallWindow = true;

    // The core completes the instruction at the sentinel before it stops; make that a NOP
    // rather than whatever the scratch area held.
    setCallWindowByte (callReturnSentinel, 0x4E);
    setCallWindowByte (callReturnSentinel + 1, 0x71);
    for (std::uint32_t i = 0; i < 4; ++i)
        setCallWindowByte (callStack + i, static_cast<std::uint8_t> (callReturnSentinel >> (24 - 8 * i)));
    for (std::size_t i = 0; i < call.stub.size(); ++i)
        setCallWindowByte (static_cast<std::uint32_t> (callStubAddress + i), call.stub[i]);

    firmwareCallRunning = true;
    firmwareCallDone = false;

    callCpu.start (*this, callStack, call.routine);
    if (call.d0.has_value())
        callCpu.setDataRegister (*this, 0, *call.d0);

    for (int slice = 0; slice < call.slices && ! firmwareCallDone; ++slice)
        callCpu.execute (*this, directSliceCycles);

    firmwareCallRunning = false;
    recordingCallWindow = false;

    restoreCallWindow();
    if (call.keepScreenState)
        for (std::uint32_t i = 0; i < callScreenStateSave.size(); ++i)
            setRamByte (screenStateBase + i, callScreenStateSave[i]);

    return firmwareCallDone;
}

// A write during a call: the first one to a byte of the call window keeps the byte it replaces.
void MasterFirmwareRuntime::rememberCallWindowByte (std::uint32_t address) noexcept
{
    const auto offset = address - callScratchBase;
    if (offset >= callWindowSize)
        return;

    auto& word = callWindowWritten[offset / 64];
    const auto bit = std::uint64_t { 1 } << (offset % 64);
    if ((word & bit) != 0)
        return;
    word |= bit;
    callWindowBefore[offset] = ramByte (address);
}

void MasterFirmwareRuntime::setCallWindowByte (std::uint32_t address, std::uint8_t value) noexcept
{
    rememberCallWindowByte (address);
    setRamByte (address, value);
}

// Puts back every byte of the call window that the call wrote, and forgets them. At worst, a
// call that wrote the whole window, this is the whole window's copy.
void MasterFirmwareRuntime::restoreCallWindow() noexcept
{
    for (std::uint32_t w = 0; w < callWindowWritten.size(); ++w)
    {
        auto bits = callWindowWritten[w];
        if (bits == 0)
            continue;
        callWindowWritten[w] = 0;
        while (bits != 0)
        {
            const auto offset = w * 64 + static_cast<std::uint32_t> (std::countr_zero (bits));
            setRamByte (callScratchBase + offset, callWindowBefore[offset]);
            bits &= bits - 1;
        }
    }
}

bool MasterFirmwareRuntime::redrawCurrentScreenWithFirmware()
{
    const auto routine = ramLong (screenRedrawRoutine);
    if (! isRoutineAddress (routine))
        return false;

    FirmwareCall call;
    call.routine = routine;
    call.slices = 200;
    call.keepScreenState = true;
    return callFirmwareRoutine (call);
}

bool MasterFirmwareRuntime::runPanelCallbacksWithFirmware (std::uint32_t descriptor)
{
    // The descriptor must lie in the RAM.
    if (descriptor > ramEnd - 8)
        return false;

    const auto first = ramLong (descriptor);
    const auto second = ramLong (descriptor + 4);
    if (! isRoutineAddress (first) || ! isRoutineAddress (second))
        return false;

    // JSR first; JSR 0x10B6; JSR second; JSR 0x10B6; RTS.
    std::array<std::uint8_t, 26> stub {};
    std::size_t n = 0;
    const auto jsr = [&] (std::uint32_t target)
    {
        stub[n++] = 0x4E;
        stub[n++] = 0xB9;
        for (int shift = 24; shift >= 0; shift -= 8)
            stub[n++] = static_cast<std::uint8_t> (target >> shift);
    };
    jsr (first);
    jsr (afterPanelCallback);
    jsr (second);
    jsr (afterPanelCallback);
    stub[n++] = 0x4E;
    stub[n++] = 0x75;

    FirmwareCall call;
    call.routine = callStubAddress;
    call.slices = 200;
    call.stub = std::span<const std::uint8_t> (stub.data(), n);
    return callFirmwareRoutine (call);
}

bool MasterFirmwareRuntime::navigatePageWithFirmware (bool next)
{
    if (! loaded || ! hasOs1700Layout())
        return false;

    const bool result = runPanelCallbacksWithFirmware (pageDescriptors + (next ? 16u : 0u));
    setRamByte (pageStepFlag, 0);
    releaseKeyLatchHolding (21);
    releaseKeyLatchHolding (23);
    return result;
}

bool MasterFirmwareRuntime::stepDiskMenuWithFirmware (bool forward)
{
    if (! loaded || ! hasOs1700Layout())
        return false;

    const std::uint32_t k = ramByte (diskMenuIndex + (forward ? 3u : 0u));
    const auto descriptor = diskMenuDescriptors + 16 * k;
    if (ramLong (descriptor) != (forward ? diskMenuForwardCallback : diskMenuBackCallback))
        return false;

    const int button = forward ? 72 : 69;
    discardPendingPanelButtonEvents (button);
    releaseKeyLatchHolding (button);
    return runPanelCallbacksWithFirmware (descriptor);
}

bool MasterFirmwareRuntime::stepStoreDestinationWithFirmware (bool forward)
{
    if (! loaded || ! hasOs1700Layout())
        return false;

    const auto routine = ramLong (storeDestinationRoutine);
    if (! isRoutineAddress (routine) || ramByte (storeDestination) != 0)
        return false;

    const int current = ramByte (storeDestination + 1);
    const int target = std::clamp (current + (forward ? 1 : -1), 0, 255);
    if (target == current)
        return true;

    FirmwareCall call;
    call.routine = routine;
    call.d0 = static_cast<std::uint32_t> (target);
    call.slices = 80;
    return callFirmwareRoutine (call) && ramWord (storeDestination) == target;
}

bool MasterFirmwareRuntime::redrawPerformanceFaderWithFirmware (int fader)
{
    if (fader < 0 || fader > 7 || ramLong (screenRedrawRoutine) != performanceScreen)
        return false;

    FirmwareCall call;
    call.routine = faderRedrawRoutine;
    call.d0 = static_cast<std::uint32_t> (fader);
    call.slices = 40;
    call.keepScreenState = true;
    return callFirmwareRoutine (call);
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

bool MasterFirmwareRuntime::pushMidiByte (int port, std::uint8_t byte) noexcept
{
    if (port < 0 || port > 2)
        return false;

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
                return false;
            setRamByte (writePointer, byte);
            for (std::uint32_t i = 0; i < 4; ++i)
                setRamByte (firmwareMidiWritePointer + i, static_cast<std::uint8_t> (next >> (24 - 8 * i)));
            return true;
        }
    }

    auto& serial = acia[static_cast<std::size_t> (port)];
    if (serial.count >= serialRingSize)
        return false;
    serial.ring[serial.writeIndex] = byte;
    serial.writeIndex = (serial.writeIndex + 1) % serialRingSize;
    ++serial.count;
    return true;
}

std::uint8_t MasterFirmwareRuntime::localByte (std::uint32_t address) const noexcept
{
    return address < privateRamEnd ? ramByte (address) : 0xFF;
}

std::uint8_t MasterFirmwareRuntime::sharedProgramByte (std::uint32_t offset) const noexcept
{
    return offset < 0x80000 ? ramByte (privateRamEnd + offset) : 0xFF;
}
//==================================================================================================
// Panel actions, key latch and pots

// The key latch holds the key code of the panel action being handled; releasing it writes the
// idle record.
bool MasterFirmwareRuntime::releaseKeyLatchHolding (int action) noexcept
{
    if (action < 0 || action > lastAction)
        return false;
    if (ramWord (keyLatch) != ramByte (actionCodes + static_cast<std::uint32_t> (action)))
        return false;
    for (std::size_t i = 0; i < idleKeyLatch.size(); ++i)
        setRamByte (static_cast<std::uint32_t> (keyLatch + i), idleKeyLatch[i]);
    return true;
}

bool MasterFirmwareRuntime::releasePanelEventLatch (int action) noexcept
{
    if (action < 0 || action > lastAction || ! hasOs1700Layout())
        return false;

    // The two shift-like buttons share a flag that the firmware clears only when both are up.
    if ((action == 70 || action == 71) && ! buttonHeld[70].load (std::memory_order_acquire)
        && ! buttonHeld[71].load (std::memory_order_acquire) && ! panelButtonPressed (70) && ! panelButtonPressed (71))
    {
        setRamByte (bothShiftButtonsUp, 0);
        return true;
    }

    return releaseKeyLatchHolding (action);
}

bool MasterFirmwareRuntime::releasePanelActionBit (int action) noexcept
{
    if (action < 0 || action > lastAction || ! hasOs1700Layout())
        return false;
    const auto code = ramByte (actionCodes + static_cast<std::uint32_t> (action));
    if (code > 7)
        return false;
    setRamByte (actionByte, static_cast<std::uint8_t> (ramByte (actionByte) & ~(1u << code)));
    return true;
}

bool MasterFirmwareRuntime::panelActionBitActive (int action) const noexcept
{
    if (action < 0 || action > lastAction || ! hasOs1700Layout())
        return false;
    const auto code = ramByte (actionCodes + static_cast<std::uint32_t> (action));
    return code <= 7 && (ramByte (actionByte) & (1u << code)) != 0;
}

// A relative pot takes its current position as the value of the parameter it edits.
void MasterFirmwareRuntime::rebaseRelativePanelPot (int pot, int channel) noexcept
{
    if (! loaded || ! hasOs1700Layout() || pot < 0 || pot > 64 || channel < 0 || channel >= 128)
        return;

    const std::uint32_t slot = ramByte (potSlots + static_cast<std::uint32_t> (pot));
    if (slot >= 64)
        return;

    const int position = adc[static_cast<std::size_t> (channel)].load (relaxed) >> 1;
    int v = slot < 8 ? position : 127 - position;

    // The descriptor is used only when all three of its bytes lie in the private RAM (compared
    // without letting the address wrap).
    const auto descriptor = ramLong (slotDescriptors + 16 * slot);
    if (descriptor < privateRamEnd - 2)
    {
        const int minimum = ramByte (descriptor);
        const int maximum = ramByte (descriptor + 1);
        const int step = ramByte (descriptor + 2);
        if (maximum >= minimum)
        {
            v = (((maximum - minimum + 1) * v) >> 7) + minimum;
            if (step >= 2)
                v &= -step;
        }
    }

    setRamByte (slotValues + slot, static_cast<std::uint8_t> (v & 0x7F));
}

void MasterFirmwareRuntime::setPerformanceFaderValue (int fader, std::uint8_t value)
{
    if (fader < 0 || fader > 7 || ! hasOs1700Layout())
        return;
    setRamByte (faderValues + static_cast<std::uint32_t> (fader), static_cast<std::uint8_t> (value & 0x7F));
    redrawPerformanceFaderWithFirmware (fader);
}

//==================================================================================================
// Panel event ring

namespace
{
constexpr bool inPanelRing (std::uint32_t p) noexcept { return p >= panelRing && p < panelRing + panelRingSize; }
constexpr std::uint32_t nextInPanelRing (std::uint32_t p) noexcept { return p + 1 == panelRing + panelRingSize ? panelRing : p + 1; }
} // namespace

void MasterFirmwareRuntime::pushPanelEvent (std::uint8_t type, std::uint8_t id, std::uint8_t value) noexcept
{
    if (! hasOs1700Layout())
        return;

    const auto read = ramLong (panelReadPointer);
    const auto write = ramLong (panelWritePointer);
    if (! inPanelRing (read) || ! inPanelRing (write))
        return;

    const auto second = nextInPanelRing (write);
    const auto third = nextInPanelRing (second);
    const auto after = nextInPanelRing (third);
    if (second == read || third == read || after == read)
        return;

    setRamByte (write, type);
    setRamByte (second, id);
    setRamByte (third, value);
    setRamLong (panelWritePointer, after);
}

bool MasterFirmwareRuntime::panelEventPending (std::uint8_t type, std::uint8_t id, std::uint8_t value) const noexcept
{
    const auto read = ramLong (panelReadPointer);
    const auto write = ramLong (panelWritePointer);
    if (! hasOs1700Layout() || ! inPanelRing (read) || ! inPanelRing (write) || read == write)
        return false;

    auto p = read;
    for (std::uint32_t steps = 0; steps < panelRingSize && p != write;)
    {
        const auto first = ramByte (p);
        if ((first & 0x80) == 0)
        {
            p = nextInPanelRing (p);
            ++steps;
            continue;
        }

        const auto second = nextInPanelRing (p);
        if (second == write)
            return false;
        const auto third = nextInPanelRing (second);
        if (third == write)
            return false;

        if (first == type && ramByte (second) == id && ramByte (third) == value)
            return true;

        p = nextInPanelRing (third);
        steps += 3;
    }
    return false;
}

int MasterFirmwareRuntime::discardPendingPanelButtonEvents (int button) noexcept
{
    if (button < 0 || button > 127 || ! hasOs1700Layout())
        return 0;

    const auto read = ramLong (panelReadPointer);
    const auto write = ramLong (panelWritePointer);
    if (! inPanelRing (read) || ! inPanelRing (write))
        return 0;

    const auto queued = (write + panelRingSize - read) % panelRingSize;
    if (queued % 3 != 0)
        return 0;

    std::array<std::uint8_t, panelRingSize> kept {};
    std::uint32_t keptBytes = 0;
    int removed = 0;

    auto p = read;
    for (std::uint32_t e = 0; e < queued / 3; ++e)
    {
        const auto type = ramByte (p);
        p = nextInPanelRing (p);
        const auto id = ramByte (p);
        p = nextInPanelRing (p);
        const auto value = ramByte (p);
        p = nextInPanelRing (p);

        if ((type & 0x80) != 0 && id == button)
        {
            ++removed;
            continue;
        }
        kept[keptBytes++] = type;
        kept[keptBytes++] = id;
        kept[keptBytes++] = value;
    }

    if (removed == 0)
        return 0;

    p = read;
    for (std::uint32_t i = 0; i < keptBytes; ++i)
    {
        setRamByte (p, kept[i]);
        p = nextInPanelRing (p);
    }
    setRamLong (panelWritePointer, p);
    return removed;
}

//==================================================================================================
// Keyboard controller and the queue of the message thread's RAM writes

void MasterFirmwareRuntime::pushKeyboardByteNow (std::uint8_t code) noexcept
{
    if (! hasOs1700Layout())
        return;

    const auto inRing = [] (std::uint32_t p) { return p >= keyRing && p < keyRing + keyRingSize; };

    auto write = ramLong (keyWritePointer);
    const auto read = ramLong (keyReadPointer);

    if (inRing (write) && inRing (read))
    {
        const auto next = write + 1 == keyRing + keyRingSize ? keyRing : write + 1;
        if (next == read)
            return; // ring full
    }
    else
    {
        // The firmware has not set its ring up yet: start it.
        setRamLong (keyReadPointer, keyRing);
        write = keyRing;
    }

    const auto next = write + 1 == keyRing + keyRingSize ? keyRing : write + 1;
    setRamByte (keyRingFlag, 0xFF);
    setRamByte (write, code);
    setRamLong (keyWritePointer, next);
}

void MasterFirmwareRuntime::pushKeyboardByte (std::uint8_t code) noexcept
{
    if (isSteppedByThisThread())
        pushKeyboardByteNow (code);
    else
        queueHostWrite ({ HostWrite::Kind::keyboardByte, 0, code });
}

bool MasterFirmwareRuntime::queueHostWrite (HostWrite entry) noexcept
{
    const auto tail = hostWriteTail.load (relaxed);
    if (tail - hostWriteHead.load (std::memory_order_acquire) >= hostWriteQueueCapacity)
        return false;

    hostWrites[tail % hostWriteQueueCapacity] = entry;
    hostWriteTail.store (tail + 1, std::memory_order_release);
    return true;
}

void MasterFirmwareRuntime::drainHostWrites() noexcept
{
    auto head = hostWriteHead.load (relaxed);
    const auto tail = hostWriteTail.load (std::memory_order_acquire);
    if (head == tail)
        return;

    for (; head != tail; ++head)
    {
        const auto entry = hostWrites[head % hostWriteQueueCapacity];
        if (entry.kind == HostWrite::Kind::keyboardByte)
            pushKeyboardByteNow (entry.value);
        else
            writeSoundRecordByteNow (entry.index, entry.value);
    }

    hostWriteHead.store (head, std::memory_order_release);
}

//==================================================================================================
// Sound and performance records

bool MasterFirmwareRuntime::recordsAvailable() const noexcept
{
    return loaded.load (relaxed) && hasOs1700Layout() && pendingSelectionId.load (relaxed) < 0;
}

std::optional<std::uint16_t> MasterFirmwareRuntime::currentPerformanceId() const noexcept
{
    if (! recordsAvailable())
        return std::nullopt;
    return ramWord (currentPerformanceWord);
}

// The performance record the firmware works on: its edit copy when that holds the current
// performance, else the bank record; either only when it carries the valid mark.
std::optional<std::uint32_t> MasterFirmwareRuntime::performanceRecordCandidate() const noexcept
{
    if (! recordsAvailable())
        return std::nullopt;

    const auto number = ramWord (currentPerformanceWord);
    const std::uint32_t candidate = ramWord (editedPerformanceNumber) == number
                                        ? performanceEditCopyOffset
                                        : performanceBankOffset + (number & 0xFFu) * 512;
    return candidate;
}

std::optional<std::uint32_t> MasterFirmwareRuntime::currentPerformanceRecordOffset() const noexcept
{
    const auto candidate = performanceRecordCandidate();
    if (! candidate.has_value())
        return std::nullopt;
    return ramByte (sharedBase + *candidate + 48) == validPerformanceMark ? *candidate : performanceEditRecordOffset;
}

std::optional<int> MasterFirmwareRuntime::currentPerformanceInstrument() const noexcept
{
    // Byte 24 of the performance record names the selected instrument (above 7 counts as 7).
    // Byte 0 is the performance volume, which takes any value 0..127.
    const auto offset = currentPerformanceRecordOffset();
    if (! offset.has_value())
        return std::nullopt;
    return std::min<int> (ramByte (sharedBase + *offset + selectedInstrumentByte), 7);
}

std::optional<int> MasterFirmwareRuntime::currentInstrumentEditTarget() const noexcept
{
    if (! loaded.load (relaxed) || ! hasOs1700Layout())
        return std::nullopt;
    if (ramByte (editingSelectedInstrument) != 0)
        return currentPerformanceInstrument();
    const int target = ramByte (instrumentEditTarget);
    return target < 8 ? std::optional<int> (target) : std::nullopt;
}

std::optional<int> MasterFirmwareRuntime::currentInstrumentEditPage() const noexcept
{
    if (! loaded.load (relaxed) || ! hasOs1700Layout())
        return std::nullopt;
    if (ramLong (screenRedrawRoutine) != instrumentScreen || ramByte (screenLetter) != 'I'
        || ramByte (editingSelectedInstrument) != 0)
        return std::nullopt;
    return ramByte (instrumentEditPage) & 3;
}

std::optional<std::uint32_t> MasterFirmwareRuntime::performanceInstrumentSoundRecordOffset (int instrument) const noexcept
{
    if (instrument < 0 || instrument > 7)
        return std::nullopt;
    const auto performance = currentPerformanceRecordOffset();
    if (! performance.has_value())
        return std::nullopt;

    const auto base = sharedBase + *performance + 64 + 32 * static_cast<std::uint32_t> (instrument);
    const std::uint32_t sound = ramByte (base) | (ramByte (base + 1) & 1u) << 7;

    // A sound being edited lives in an edit slot; the newest slot wins.
    for (int k = 7; k >= 0; --k)
    {
        const auto held = ramWord (editSlotSoundNumbers + 2 * static_cast<std::uint32_t> (k));
        if ((held & 0x8000) == 0 && held == sound)
            return soundEditSlotsOffset + 0x100 * static_cast<std::uint32_t> (k);
    }

    const auto bankRecord = (ramByte (soundCopyChoice + sound) == 1 ? soundBankAOffset : soundBankBOffset) + sound * 256;
    for (std::uint32_t i = 0; i < 256; ++i)
        if (ramByte (sharedBase + bankRecord + i) != 0)
            return bankRecord;

    return soundEditRecordOffset;
}

std::optional<std::uint32_t> MasterFirmwareRuntime::currentSoundRecordOffset() const noexcept
{
    const auto instrument = currentPerformanceInstrument();
    if (! instrument.has_value())
        return std::nullopt;
    return performanceInstrumentSoundRecordOffset (*instrument);
}

std::uint8_t MasterFirmwareRuntime::currentSoundRecordByte (std::uint32_t index) const noexcept
{
    if (index > 255)
        return 0xFF;
    const auto offset = currentSoundRecordOffset();
    return offset.has_value() ? ramByte (sharedBase + *offset + index) : 0xFF;
}

bool MasterFirmwareRuntime::writeSoundRecordByteNow (std::uint32_t index, std::uint8_t value) noexcept
{
    if (index > 255)
        return false;
    const auto offset = currentSoundRecordOffset();
    if (! offset.has_value())
        return false;
    setRamByte (sharedBase + *offset + index, value);
    return true;
}

bool MasterFirmwareRuntime::writeCurrentSoundRecordByte (std::uint32_t index, std::uint8_t value) noexcept
{
    if (isSteppedByThisThread())
        return writeSoundRecordByteNow (index, value);

    // From another thread: the stepping thread carries the write out, resolving the record
    // again when it does.
    if (index > 255 || ! currentSoundRecordOffset().has_value())
        return false;
    return queueHostWrite ({ HostWrite::Kind::soundRecordByte, static_cast<std::uint8_t> (index), value });
}

bool MasterFirmwareRuntime::installPerformanceInstrumentSoundRecord (int instrument,
                                                                      std::span<const std::uint8_t, 256> record) noexcept
{
    const auto offset = performanceInstrumentSoundRecordOffset (instrument);
    if (! offset.has_value() || *offset >= 0x3FF01)
        return false;
    for (std::uint32_t i = 0; i < record.size(); ++i)
        setRamByte (sharedBase + *offset + i, record[i]);
    return true;
}

bool MasterFirmwareRuntime::installCurrentPerformanceRecord (std::span<const std::uint8_t, 512> record)
{
    const auto offset = currentPerformanceRecordOffset();
    if (! offset.has_value())
        return false;
    for (std::uint32_t i = 0; i < record.size(); ++i)
        write8 (sharedBase + *offset + i, record[i]);
    return true;
}

bool MasterFirmwareRuntime::writePerformanceInstrumentByte (int instrument, std::uint32_t index, std::uint8_t value)
{
    if (instrument < 0 || instrument > 7 || index > 31)
        return false;
    const auto offset = currentPerformanceRecordOffset();
    if (! offset.has_value())
        return false;
    write8 (sharedBase + *offset + 64 + 32 * static_cast<std::uint32_t> (instrument) + index, value);
    return true;
}

//==================================================================================================
// Filter calibration

void MasterFirmwareRuntime::setFilterCalibrationCode (int voice, std::uint16_t code) noexcept
{
    if (voice < 0 || voice >= voiceCount || ! hasOs1700Layout())
        return;
    const auto address = filterCalibration + 2 * static_cast<std::uint32_t> (voice);
    setRamByte (address, static_cast<std::uint8_t> ((code >> 8) & 0x0F));
    setRamByte (address + 1, static_cast<std::uint8_t> (code & 0xFF));
}

std::uint16_t MasterFirmwareRuntime::filterCalibrationCode (int voice) const noexcept
{
    if (voice < 0 || voice >= voiceCount || ! hasOs1700Layout())
        return 2048;
    return static_cast<std::uint16_t> (ramWord (filterCalibration + 2 * static_cast<std::uint32_t> (voice)) & 0x0FFF);
}
} // namespace wave::firmware
