#pragma once

// The master board's 6522 versatile interface adapter, as far as the operating system uses it:
// the two 8-bit ports with their data direction registers, timer 1 with its latch in one-shot
// and free-running mode, and the interrupt flag and enable registers. Timer 1 is the firmware's
// periodic interrupt.
//
// Timer 2, the shift register, the handshake lines and input latching are not modelled: their
// registers hold what is written and read it back, and they never raise an interrupt flag.
//
// The VIA is clocked at a tenth of the processor clock (1.6 MHz beside the 16 MHz 68000). The
// timer counts in CPU cycles and is converted to VIA clocks only when the firmware reads it.

#include <array>
#include <cstdint>

namespace wave::firmware
{
class Via6522
{
public:
    Via6522() noexcept { reset(); }

    void reset() noexcept;

    // Register reg & 15; port inputs are the levels on the pins of ports A and B.
    std::uint8_t read (std::uint8_t reg, std::uint8_t portAInput, std::uint8_t portBInput) noexcept;
    void write (std::uint8_t reg, std::uint8_t value) noexcept;

    // The IRQ output: an enabled flag is set.
    bool interruptAsserted() const noexcept
    {
        return (interruptFlags & interruptEnable & 0x7F) != 0;
    }

    // Counts timer 1 down by `cycles` CPU cycles; returns how often it expired.
    int advanceCpuCycles (int cycles) noexcept;

    // CPU cycles until timer 1 next expires (at least 1); -1 while it is stopped.
    int cpuCyclesUntilTimerEvent() const noexcept;

    // Register numbers.
    enum : std::uint8_t
    {
        orb = 0, ora = 1, ddrb = 2, ddra = 3, t1cl = 4, t1ch = 5, t1ll = 6, t1lh = 7,
        t2cl = 8, t2ch = 9, sr = 10, acr = 11, pcr = 12, ifr = 13, ier = 14, oraNoHandshake = 15
    };

    static constexpr std::uint8_t timer1Flag = 0x40;

    // One VIA clock is this many CPU cycles.
    static constexpr std::uint32_t cpuCyclesPerClock = 10;

private:
    std::uint32_t timer1Period() const noexcept { return latch * cpuCyclesPerClock + 2 * cpuCyclesPerClock; }
    std::uint32_t clocksLeft() const noexcept { return running ? (counter + cpuCyclesPerClock - 1) / cpuCyclesPerClock : 0; }

    std::array<std::uint8_t, 16> registers {};
    std::uint16_t latch = 0xFFFF;
    std::uint32_t counter = 0;
    std::uint8_t interruptFlags = 0;
    std::uint8_t interruptEnable = 0;
    bool running = false;
};
} // namespace wave::firmware
