#include "firmware/M68000.h"

#include "firmware/M68kCore.h"

#include <algorithm>
#include <mutex>

namespace wave::firmware
{
namespace
{
// The pair this thread is operating on; both null between operations.
thread_local M68000Bus* activeBus = nullptr;
thread_local M68000* activeCpu = nullptr;

// The core's first initialisation builds its opcode table, shared by every thread.
std::once_flag initialiseCore;

constexpr std::uint32_t addressMask = 0xFFFFFF;

// Register numbers of the core.
constexpr int firstDataRegister = 0;
constexpr int firstAddressRegister = 8;
constexpr int programCounterRegister = 16;
constexpr int stackPointerRegister = 18;

// The taken-branch time of DBRA: what one skipped iteration of a busy loop costs.
constexpr std::uint32_t dbraLoopCycles = 10;

inline unsigned int readByte (unsigned int address)
{
    auto* bus = activeBus;
    return bus != nullptr ? bus->read8 (address & addressMask) : 0xFFu;
}

inline void writeByte (unsigned int address, unsigned int value)
{
    if (auto* bus = activeBus)
        bus->write8 (address & addressMask, static_cast<std::uint8_t> (value));
}

// The pair an operation runs, handed to the instruction hook directly: operations do not nest, so
// it is the thread's active pair for as long as the hook is installed.
struct ActivePair
{
    M68000Bus& bus;
    M68000& cpu;
};

void instructionHook (void* context, unsigned int pc)
{
    auto* pair = static_cast<ActivePair*> (context);
    pair->bus.interceptInstruction (pair->cpu, pc & addressMask);
}

// Binds the thread's active pair, and the bus to the thread's core, for as long as it lives, and
// clears both however the scope is left.
class Binding
{
public:
    Binding (M68000Bus& bus, M68000& cpu) noexcept
    {
        activeBus = &bus;
        activeCpu = &cpu;
        m68k_set_byte_bus (&bus);
    }

    ~Binding()
    {
        m68k_set_byte_bus (nullptr);
        activeCpu = nullptr;
        activeBus = nullptr;
    }

    Binding (const Binding&) = delete;
    Binding& operator= (const Binding&) = delete;
};
} // namespace

// One operation on a processor: binds the pair, loads the saved context into this thread's
// core and arms or disarms the hook for this bus; `finish` stores the core state back. When
// the work leaves by an exception, the pair is still cleared.
class M68000::Operating
{
public:
    Operating (M68000Bus& bus, M68000& cpu)
        : binding (bus, cpu), owner (cpu), pair { bus, cpu }
    {
        m68k_set_context (owner.context.data());
        hooked = bus.usesInstructionInterception();
        if (hooked)
        {
            m68k_set_instr_hook_with_context (&instructionHook, &pair);
            static_assert (sizeof (unsigned int) == sizeof (std::uint32_t));
            if (const auto addresses = bus.interceptedAddresses(); ! addresses.empty())
                m68k_set_instr_hook_filter (reinterpret_cast<const unsigned int*> (addresses.data()),
                                            static_cast<unsigned int> (addresses.size()));
        }
        else
            m68k_set_instr_hook_callback (nullptr);
    }

    // The hook points at this operation's pair, which ends here.
    ~Operating()
    {
        if (hooked)
            m68k_set_instr_hook_callback (nullptr);
    }

    Operating (const Operating&) = delete;
    Operating& operator= (const Operating&) = delete;

    void finish() { m68k_get_context (owner.context.data()); }

private:
    Binding binding;
    M68000& owner;
    ActivePair pair;
    bool hooked = false;
};

//==============================================================================
bool M68000Bus::usesInstructionInterception() const { return false; }

bool M68000Bus::interceptInstruction (M68000&, std::uint32_t) { return false; }

std::span<const std::uint32_t> M68000Bus::interceptedAddresses() const { return {}; }

//==============================================================================
void M68000::reset (M68000Bus& bus)
{
    // The first call builds the shared tables; each later call only resets this thread's core
    // (its callbacks go back to their defaults, which leaves the hook disarmed).
    std::call_once (initialiseCore, [] { m68k_init(); });
    m68k_init();

    Binding binding (bus, *this);
    m68k_set_cpu_type (M68K_CPU_TYPE_68000);

    // The thread's core still holds the interrupt request of the processor it ran last, which
    // belongs to that processor's board. A processor comes out of reset with no request pending;
    // its board raises one through setInterruptLevel.
    m68k_set_irq (0);
    m68k_pulse_reset();
    context.resize (m68k_context_size());
    m68k_get_context (context.data());
    started = true;
}

void M68000::start (M68000Bus& bus, std::uint32_t sp, std::uint32_t pc)
{
    reset (bus);

    Operating operating (bus, *this);
    m68k_set_reg (M68K_REG_SP, sp);
    m68k_set_reg (M68K_REG_PC, pc);
    operating.finish();
}

int M68000::execute (M68000Bus& bus, int cycles)
{
    if (cycles < 1 || ! started)
        return 0;

    Operating operating (bus, *this);
    const int used = m68k_execute (std::min (cycles, maximumSliceCycles));
    operating.finish();
    return used;
}

void M68000::endTimeslice() noexcept
{
    if (activeCpu == this)
        m68k_end_timeslice();
}

void M68000::setInterruptLevel (M68000Bus& bus, int level)
{
    if (! started)
        return;

    // The boards set the level before every slice. It is latched into the saved context
    // directly, without a swap; inside one of this processor's own operations, into the live
    // core. Setting the same level again raises no level 7 edge.
    (void) bus;
    const auto clamped = static_cast<unsigned int> (std::clamp (level, 0, 7));
    m68k_set_irq_in_context (activeCpu == this ? nullptr : context.data(), clamped);
}

void M68000::setDataRegister (M68000Bus& bus, int index, std::uint32_t value)
{
    if (! started || index < 0 || index > 7)
        return;

    Operating operating (bus, *this);
    m68k_set_reg (static_cast<m68k_register_t> (firstDataRegister + index), value);
    operating.finish();
}

std::uint32_t M68000::readRegister (int coreRegister) const
{
    if (! started || context.empty())
        return 0;

    const auto reg = static_cast<m68k_register_t> (coreRegister);
    if (activeCpu == this)
        return m68k_get_reg (nullptr, reg);

    // The saved context is only read here; the core's interface is not const-qualified.
    return m68k_get_reg (const_cast<std::uint8_t*> (context.data()), reg);
}

std::uint32_t M68000::programCounter() const
{
    return readRegister (programCounterRegister);
}

std::uint32_t M68000::dataRegister (int index) const
{
    return index >= 0 && index <= 7 ? readRegister (firstDataRegister + index) : 0;
}

std::uint32_t M68000::addressRegister (int index) const
{
    return index >= 0 && index <= 7 ? readRegister (firstAddressRegister + index) : 0;
}

bool M68000::returnFromSubroutine (std::uint32_t d0)
{
    if (activeCpu != this || activeBus == nullptr)
        return false;

    const std::uint32_t sp = m68k_get_reg (nullptr, M68K_REG_SP);
    std::uint32_t returnAddress = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        returnAddress = (returnAddress << 8) | readByte (sp + i);

    m68k_set_reg (M68K_REG_D0, d0);
    m68k_set_reg (M68K_REG_SP, sp + 4);
    m68k_set_reg (M68K_REG_PC, returnAddress);
    return true;
}

std::uint32_t M68000::fastForwardDbraLoop (M68000Bus& bus, int reg, std::uint32_t budget)
{
    if (! started || reg < 0 || reg > 7)
        return 0;

    Operating operating (bus, *this);
    const auto coreRegister = static_cast<m68k_register_t> (firstDataRegister + reg);
    const std::uint32_t value = m68k_get_reg (nullptr, coreRegister);
    const std::uint32_t counter = value & 0xFFFF;
    const std::uint32_t skipped = std::min (budget / dbraLoopCycles, counter);

    // A counter of 0xFFFF means the loop has already run out; nothing is left to skip.
    if (counter == 0xFFFF || skipped == 0)
    {
        operating.finish();
        return 0;
    }

    m68k_set_reg (coreRegister, (value & 0xFFFF0000u) | (counter - skipped));
    operating.finish();
    return dbraLoopCycles * skipped;
}
} // namespace wave::firmware

//==============================================================================
// The memory callbacks of the core. Every byte's address is reduced to the 68000's 24 address
// lines, so a wider access at the top of the address space wraps to 0x000000. Each byte is a
// separate bus access, most significant first, and looks the active bus up again.

extern "C" unsigned int m68k_read_memory_8 (unsigned int address)
{
    return wave::firmware::readByte (address);
}

extern "C" unsigned int m68k_read_memory_16 (unsigned int address)
{
    const unsigned int high = wave::firmware::readByte (address);
    return (high << 8) | wave::firmware::readByte (address + 1);
}

extern "C" unsigned int m68k_read_memory_32 (unsigned int address)
{
    unsigned int value = wave::firmware::readByte (address);
    value = (value << 8) | wave::firmware::readByte (address + 1);
    value = (value << 8) | wave::firmware::readByte (address + 2);
    return (value << 8) | wave::firmware::readByte (address + 3);
}

extern "C" void m68k_write_memory_8 (unsigned int address, unsigned int value)
{
    wave::firmware::writeByte (address, value & 0xFF);
}

extern "C" void m68k_write_memory_16 (unsigned int address, unsigned int value)
{
    wave::firmware::writeByte (address, (value >> 8) & 0xFF);
    wave::firmware::writeByte (address + 1, value & 0xFF);
}

extern "C" void m68k_write_memory_32 (unsigned int address, unsigned int value)
{
    wave::firmware::writeByte (address, (value >> 24) & 0xFF);
    wave::firmware::writeByte (address + 1, (value >> 16) & 0xFF);
    wave::firmware::writeByte (address + 2, (value >> 8) & 0xFF);
    wave::firmware::writeByte (address + 3, value & 0xFF);
}
