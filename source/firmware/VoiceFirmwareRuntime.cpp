#include "firmware/VoiceFirmwareRuntime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wave::firmware
{
namespace
{
// The board's address map.
constexpr std::uint32_t sharedRamStart = 0x010000; // below it the local RAM hides the shared RAM
constexpr std::uint32_t sharedRamEnd = 0x200000;
constexpr std::uint32_t waveRamStart = 0x600000;
constexpr std::uint32_t waveRamEnd = 0x620000;
constexpr std::uint32_t statusAddress = 0x800001;
constexpr std::uint32_t page88Bank = 0x88;
constexpr std::uint32_t page8ABank = 0x8A;
constexpr std::uint32_t controlPageBank = 0x98;

// The program image: a 32-byte header, then the body that the board sees from address 0.
constexpr std::size_t imageHeaderSize = 32;
constexpr std::size_t minimumImageSize = imageHeaderSize + 8;
constexpr std::size_t maximumBodySize = 0x10000;
constexpr std::uint32_t expectedStackPointer = 0x00008FFE;
constexpr std::uint32_t expectedProgramCounter = 0x00000400;

// Where the loader puts a copy of the body in the shared RAM.
constexpr std::uint32_t sharedProgramCopy = 0x100000;

// Mailbox bytes in the shared RAM, one per board.
constexpr std::uint32_t readyMailbox = 0x105086;
constexpr std::uint32_t acknowledgeMailbox = 0x10508A;
constexpr std::uint32_t serviceMailbox = 0x10508E;

// Offset in the control page of the word that reads 4 while the firmware runs its service loop.
constexpr std::size_t serviceStateWord = 0x12;
constexpr int serviceLoopState = 4;

constexpr int timerInterruptLevel = 2;

std::uint32_t bigEndianLong (const std::uint8_t* bytes)
{
    return (std::uint32_t (bytes[0]) << 24) | (std::uint32_t (bytes[1]) << 16)
         | (std::uint32_t (bytes[2]) << 8) | std::uint32_t (bytes[3]);
}
} // namespace

bool VoiceFirmwareRuntime::setBoardIndex (int index)
{
    if (loaded || index < 0 || index >= int (statusBySlot.size()))
        return false;

    boardIndex = index;
    boardStatus = statusBySlot[std::size_t (index)];
    return true;
}

void VoiceFirmwareRuntime::setSharedRam (MachineRam* sharedRam) noexcept
{
    ram = sharedRam != nullptr ? sharedRam : &ownRam;
}

void VoiceFirmwareRuntime::clearBoard() noexcept
{
    localRam.fill (0);

    // The machine's shared RAM belongs to everyone and is never cleared by a board.
    if (ram == &ownRam)
        for (auto& byte : ownRam)
            byte.store (0, std::memory_order_relaxed);

    controlPage.fill (0);
    page88.fill (0);
    page8A.fill (0);
    waveRam.fill (0);
}

bool VoiceFirmwareRuntime::loadAndReset (const juce::MemoryBlock& image)
{
    loaded = false;
    clearBoard();
    sampleFraction = 0.0;
    cyclesUntilTick = cyclesPerTimerTick;

    const auto size = image.getSize();
    if (size < minimumImageSize || size > imageHeaderSize + maximumBodySize)
        return false;

    const auto* body = static_cast<const std::uint8_t*> (image.getData()) + imageHeaderSize;
    if (bigEndianLong (body) != expectedStackPointer || bigEndianLong (body + 4) != expectedProgramCounter)
        return false;

    const auto bodySize = size - imageHeaderSize;
    std::copy (body, body + bodySize, localRam.begin());
    for (std::size_t i = 0; i < bodySize; ++i)
        (*ram)[sharedProgramCopy + i].store (body[i], std::memory_order_relaxed);

    // The 68000 fetches its stack pointer and program counter from local RAM 0 and 4.
    cpu.reset (*this);
    loaded = true;
    return true;
}

int VoiceFirmwareRuntime::runCycles (int cycles)
{
    if (cycles < 1 || ! loaded)
        return 0;

    int remaining = cycles;
    long long ran = 0;

    for (;;)
    {
        // Slices end at the next timer tick so that the interrupt comes on time.
        const int slice = cyclesUntilTick >= remaining ? remaining : cyclesUntilTick;
        const int executed = cpu.execute (*this, slice);
        if (executed < 1)
            break;

        remaining = std::max (0, remaining - executed);

        if (cyclesUntilTick > executed)
        {
            cyclesUntilTick -= executed;
        }
        else
        {
            // The tick: a short burst at interrupt level 2 in which the 68000 takes the interrupt.
            // Its cycles are the timer's, not the caller's; an overshoot is not carried over.
            cyclesUntilTick = cyclesPerTimerTick;
            cpu.setInterruptLevel (*this, timerInterruptLevel);
            cpu.execute (*this, timerTickCycles);
            cpu.setInterruptLevel (*this, 0);
        }

        ran += executed;
        if (remaining < 1)
            break;
    }

    return int (std::min (ran, (long long) std::numeric_limits<int>::max()));
}

int VoiceFirmwareRuntime::runForAudioSamples (int samples, double sampleRate)
{
    const int cycles = cpuCyclesForAudioSamples (samples, sampleRate, sampleFraction);
    return cycles > 0 ? runCycles (cycles) : 0;
}

bool VoiceFirmwareRuntime::waitingForMasterAcknowledgement() const
{
    if (! loaded)
        return false;

    const auto b = std::uint32_t (boardIndex);
    return sharedByte (readyMailbox + b) == 0xFF
        && sharedByte (acknowledgeMailbox + b) == 0
        && sharedByte (serviceMailbox + b) != 0xFF;
}

bool VoiceFirmwareRuntime::reachedServiceLoop() const
{
    if (! loaded)
        return false;

    const auto b = std::uint32_t (boardIndex);
    const int state = (controlPage[serviceStateWord] << 8) | controlPage[serviceStateWord + 1];
    return sharedByte (readyMailbox + b) == 0xFF
        && sharedByte (serviceMailbox + b) == 0xFF
        && state == serviceLoopState;
}

//==================================================================================================
std::uint8_t VoiceFirmwareRuntime::read8 (std::uint32_t address)
{
    if (address < sharedRamStart)
        return localRam[address];

    if (address < sharedRamEnd)
        return sharedByte (address);

    if (address >= waveRamStart && address < waveRamEnd)
        return waveRam[address - waveRamStart];

    if (address == statusAddress)
        return boardStatus;

    switch (address >> 16)
    {
        case controlPageBank: return controlPage[address & 0xFFFF];
        case page88Bank:      return page88[address & 0xFFFF];
        case page8ABank:      return page8A[address & 0xFFFF];
        default:              break;
    }

    return 0xFF;
}

void VoiceFirmwareRuntime::write8 (std::uint32_t address, std::uint8_t value)
{
    if (address < sharedRamStart)
    {
        localRam[address] = value;
        return;
    }

    if (address < sharedRamEnd)
    {
        (*ram)[address].store (value, std::memory_order_relaxed);
        return;
    }

    if (address >= waveRamStart && address < waveRamEnd)
    {
        waveRam[address - waveRamStart] = value;
        return;
    }

    switch (address >> 16)
    {
        case controlPageBank: controlPage[address & 0xFFFF] = value; break;
        case page88Bank:      page88[address & 0xFFFF] = value; break;
        case page8ABank:      page8A[address & 0xFFFF] = value; break;
        default:              break; // the status byte and unmapped addresses ignore writes
    }
}
} // namespace wave::firmware
