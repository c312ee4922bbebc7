#pragma once

// One of the instrument's three voice boards: a 68000 running the voice-board program `wdv.sys`
// against the board's memory map, with 64 KiB of local RAM, the machine's shared RAM above it at
// the same addresses as on the master board, three 64 KiB register pages, 128 KiB of wave RAM
// and a 1 kHz timer interrupt at level 2.
//
// The board exists so that the master firmware finds live voice boards: the hand-shakes run
// through mailbox bytes in the shared RAM. What the voice firmware writes into its register pages
// and wave RAM stays here, where it can read it back; the sound is made elsewhere.
//
// Threads: a board runs on one thread at a time (the booting thread, then the audio thread), one
// after the other with the master and the other boards. The machine RAM is read and written byte
// by byte as relaxed atomics, as by every other party.

#include "firmware/CpuClock.h"
#include "firmware/M68000.h"
#include "firmware/MachineRam.h"
#include "firmware/Via6522.h" // the boards' VIA 6522 comes with this header

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wave::firmware
{
class VoiceFirmwareRuntime final : public M68000Bus
{
public:
    static constexpr int cpuClockHz = boardCpuClockHz;
    static constexpr int cyclesPerTimerTick = 16000; // 1 kHz at 16 MHz
    static constexpr int timerTickCycles = 48;       // run at interrupt level 2 per tick

    // The byte at 0x800001 per board: bit b clear for board b, the other two of bits 0-2 set.
    static constexpr std::array<std::uint8_t, 3> statusBySlot { 0x06, 0x05, 0x03 };

    VoiceFirmwareRuntime() = default;

    VoiceFirmwareRuntime (const VoiceFirmwareRuntime&) = delete;
    VoiceFirmwareRuntime& operator= (const VoiceFirmwareRuntime&) = delete;

    // Numbers the board 0, 1 or 2; refused (false, nothing changed) for other indexes and once a
    // program is loaded.
    bool setBoardIndex (int index);

    // Points the board at the machine's shared RAM (or back at its own stand-by RAM with null).
    // The board never frees it.
    void setSharedRam (MachineRam* sharedRam) noexcept;

    // Clears the board, checks the image (a 32-byte header and a body of at most 64 KiB that
    // begins with the stack pointer 0x8FFE and the program counter 0x400), copies the body to
    // local RAM and to shared RAM 0x100000, and resets the processor. False for a wrong image,
    // which leaves the board cleared and not loaded.
    bool loadAndReset (const juce::MemoryBlock& image);

    bool isLoaded() const noexcept { return loaded; }

    // Runs about `cycles` CPU cycles with the timer; returns the cycles run outside timer ticks.
    int runCycles (int cycles);

    // Converts audio samples to CPU cycles, carrying the fraction to the next call.
    int runForAudioSamples (int samples, double sampleRate);

    // The board has announced itself and waits for the master's acknowledgement.
    bool waitingForMasterAcknowledgement() const;

    // The board's firmware runs its service loop.
    bool reachedServiceLoop() const;

    //==============================================================================================
    // The bus as the board's 68000 sees it.
    std::uint8_t read8 (std::uint32_t address) override;
    void write8 (std::uint32_t address, std::uint8_t value) override;

private:
    static constexpr std::size_t localRamSize = 0x10000;
    static constexpr std::size_t pageSize = 0x10000;
    static constexpr std::size_t waveRamSize = 0x20000;

    std::uint8_t sharedByte (std::uint32_t address) const noexcept
    {
        return (*ram)[address].load (std::memory_order_relaxed);
    }

    void clearBoard() noexcept;

    M68000 cpu;
    std::array<std::uint8_t, localRamSize> localRam {};
    MachineRam ownRam {};
    MachineRam* ram = &ownRam;
    std::array<std::uint8_t, pageSize> controlPage {};
    std::array<std::uint8_t, waveRamSize> waveRam {};
    std::array<std::uint8_t, pageSize> page88 {};
    std::array<std::uint8_t, pageSize> page8A {};
    int boardIndex = 0;
    std::uint8_t boardStatus = statusBySlot[0];
    double sampleFraction = 0.0;
    int cyclesUntilTick = cyclesPerTimerTick;
    bool loaded = false;
};
} // namespace wave::firmware
