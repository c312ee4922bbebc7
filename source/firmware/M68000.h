#pragma once

// One Motorola 68000 and the bus it runs against.
//
// The interpreter core keeps its processor state per thread and calls back into the program
// through the m68k_read/write_memory_* functions and an instruction hook. Many M68000 objects
// share one thread's core by swapping their saved context in and out around every operation, so
// the core never holds state between operations.
//
// While an operation runs, the thread remembers which processor and which bus it is operating
// on; the core makes its bus accesses on that bus directly, the memory callbacks route every byte
// to it, and the hook hands each instruction's program counter to it. Between operations nothing
// is bound: callbacks read all ones and drop writes.

#include "firmware/M68kCore.h"

#include <cstdint>
#include <span>
#include <vector>

namespace wave::firmware
{
class M68000;

// The board a 68000 runs against: byte reads and writes at 24-bit addresses, and optional
// interception of instructions by program counter. Wider accesses arrive as byte accesses,
// most significant byte first. While one of its processor's operations runs, the board is bound
// to the thread's core, which calls read8 and write8 directly.
class M68000Bus : public M68kByteBus
{
public:
    ~M68000Bus() override = default;

    std::uint8_t read8 (std::uint32_t address) override = 0;
    void write8 (std::uint32_t address, std::uint8_t value) override = 0;

    // Whether the instruction hook must be armed for the next operation.
    virtual bool usesInstructionInterception() const;

    // Called before each instruction while armed; true when the bus acted.
    virtual bool interceptInstruction (M68000& cpu, std::uint32_t pc);

    // The program counters interceptInstruction acts at, when it acts only at a few: it is then
    // called at those and at a few others it ignores, instead of at every instruction. Empty (the
    // default): every instruction. Read at the start of every operation that arms the hook.
    virtual std::span<const std::uint32_t> interceptedAddresses() const;
};

class M68000
{
public:
    // A full reset: the core loads the stack pointer and program counter from addresses 0 and 4.
    // Data and address registers keep whatever this thread's core held last.
    void reset (M68000Bus& bus);

    // A reset with the stack pointer and program counter given instead of read from the vectors.
    void start (M68000Bus& bus, std::uint32_t sp, std::uint32_t pc);

    // The longest slice one execute runs. A longer budget is cut to it: the caller runs the rest
    // in further slices. The core counts a slice's cycles in an int, and the last instruction
    // overshoots the budget, so a budget near the top of the range would not fit.
    static constexpr int maximumSliceCycles = 1 << 24;

    // Runs for about `cycles` CPU cycles (at most maximumSliceCycles) and returns the cycles
    // used (the last instruction may overshoot; fewer when the slice was ended early). 0 when
    // cycles < 1 or not started.
    int execute (M68000Bus& bus, int cycles);

    // Inside one of this processor's bus callbacks or hooks: stop after the current instruction.
    void endTimeslice() noexcept;

    // The interrupt request level, clamped to 0..7. Callers set it before every slice.
    void setInterruptLevel (M68000Bus& bus, int level);
    void setDataRegister (M68000Bus& bus, int index, std::uint32_t value);

    // From the live core while this processor is being operated, else from the saved context.
    // 0 before the first reset and for register indexes outside 0..7.
    std::uint32_t programCounter() const;
    std::uint32_t dataRegister (int index) const;
    std::uint32_t addressRegister (int index) const;

    // Inside a hook: pops the return address, sets D0 = d0 and resumes at the caller.
    bool returnFromSubroutine (std::uint32_t d0);

    // Skips iterations of a busy DBRA loop on D[reg]; returns the cycles skipped.
    std::uint32_t fastForwardDbraLoop (M68000Bus& bus, int reg, std::uint32_t budget);

    bool isStarted() const noexcept { return started; }

private:
    class Operating;

    std::uint32_t readRegister (int coreRegister) const;

    std::vector<std::uint8_t> context;
    bool started = false;
};
} // namespace wave::firmware
