#include "firmware/Via6522.h"

namespace wave::firmware
{
void Via6522::reset() noexcept
{
    registers.fill (0);
    latch = 0xFFFF;
    counter = 0;
    interruptFlags = 0;
    interruptEnable = 0;
    running = false;
}

std::uint8_t Via6522::read (std::uint8_t reg, std::uint8_t portAInput, std::uint8_t portBInput) noexcept
{
    switch (reg & 15)
    {
        case orb:
            // Output bits come from the output register, input bits from the pins.
            return static_cast<std::uint8_t> (((registers[orb] ^ portBInput) & registers[ddrb]) ^ portBInput);

        case ora:
        case oraNoHandshake:
            return static_cast<std::uint8_t> (((registers[ora] ^ portAInput) & registers[ddra]) ^ portAInput);

        case t1cl:
            // Reading the low counter byte acknowledges the timer interrupt.
            interruptFlags &= static_cast<std::uint8_t> (~timer1Flag);
            return static_cast<std::uint8_t> (clocksLeft() & 0xFF);

        case t1ch:
            return static_cast<std::uint8_t> ((clocksLeft() >> 8) & 0xFF);

        case ifr:
            return static_cast<std::uint8_t> (interruptFlags | (interruptAsserted() ? 0x80 : 0x00));

        case ier:
            return static_cast<std::uint8_t> (interruptEnable | 0x80);

        default:
            return registers[reg & 15];
    }
}

void Via6522::write (std::uint8_t reg, std::uint8_t value) noexcept
{
    switch (reg & 15)
    {
        case t1cl:
            latch = static_cast<std::uint16_t> ((latch & 0xFF00) | value);
            registers[t1cl] = registers[t1ll] = value;
            break;

        case t1ch:
            // Loading the high counter byte transfers the latch into the counter and starts
            // the timer at once.
            latch = static_cast<std::uint16_t> ((latch & 0x00FF) | (value << 8));
            registers[t1ch] = registers[t1lh] = value;
            counter = timer1Period();
            running = true;
            interruptFlags &= static_cast<std::uint8_t> (~timer1Flag);
            break;

        case t1ll:
            latch = static_cast<std::uint16_t> ((latch & 0xFF00) | value);
            registers[t1ll] = value;
            break;

        case t1lh:
            // Only the next reload sees the new latch; the running count is left alone.
            latch = static_cast<std::uint16_t> ((latch & 0x00FF) | (value << 8));
            registers[t1lh] = value;
            interruptFlags &= static_cast<std::uint8_t> (~timer1Flag);
            break;

        case ifr:
            interruptFlags &= static_cast<std::uint8_t> (~value);
            interruptFlags &= 0x7F;
            break;

        case ier:
            if ((value & 0x80) != 0)
                interruptEnable |= static_cast<std::uint8_t> (value & 0x7F);
            else
                interruptEnable &= static_cast<std::uint8_t> (~value);
            interruptEnable &= 0x7F;
            registers[ier] = interruptEnable;
            break;

        case oraNoHandshake:
            registers[ora] = value;
            break;

        default:
            registers[reg & 15] = value;
            break;
    }
}

int Via6522::advanceCpuCycles (int cycles) noexcept
{
    if (cycles < 1 || ! running)
        return 0;

    auto n = static_cast<std::uint32_t> (cycles);

    if (n < counter)
    {
        counter -= n;
        return 0;
    }

    // The first expiry comes when the counter runs out.
    interruptFlags |= timer1Flag;
    n -= counter;

    if ((registers[acr] & 0x40) == 0)
    {
        // One-shot: the timer stops; reads of the counter give 0 from now on.
        running = false;
        return 1;
    }

    // Free-running: the counter reloads from the latch at each expiry and the overshoot carries
    // into the next period.
    const auto period = timer1Period();
    const auto furtherExpiries = n / period;
    n -= furtherExpiries * period;
    counter = period - n;
    return 1 + static_cast<int> (furtherExpiries);
}

int Via6522::cpuCyclesUntilTimerEvent() const noexcept
{
    if (! running)
        return -1;

    return counter < 1 ? 1 : static_cast<int> (counter);
}
} // namespace wave::firmware
