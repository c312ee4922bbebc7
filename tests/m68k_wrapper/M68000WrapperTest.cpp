/*
 * Checks a 68000 processor wrapper against an in-memory bus by running a small assembled program
 * and comparing cycle counts, registers, memory and the exact byte accesses. A test typically
 * starts a processor at one of the program's entry points, executes a cycle budget and then
 * inspects the bus and the register snapshot. The bus doubles as log and probe: it records
 * accesses and can run a test's own function from the instruction hook, so the wrapper can be
 * exercised mid-operation. Several tests put two processors on one thread, because the core's
 * state belongs to the thread while each processor keeps its own saved registers. The final test
 * runs two threads at once and compares them with runs made alone.
 */
#include "firmware/M68000.h"
#include "firmware/M68kCore.h"

#include "TestBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

using wave::firmware::M68000;
using wave::firmware::M68000Bus;

namespace
{
// Entry points and variables of wrapper_program.s.
constexpr std::uint32_t stackTop = 0x8000;
constexpr std::uint32_t idleEntry = 0x400;  // enables interrupts, A0 = 0x1234, then idles
constexpr std::uint32_t idleLoop = 0x410;   // bra.s to itself
constexpr std::uint32_t wrapEntry = 0x500;  // move.l (0xFFFFFE).l,d1 / move.l d1,(0xFFFFFE).l
constexpr std::uint32_t callEntry = 0x600;  // jsr subroutine / move.l d0,(0x3004).l
constexpr std::uint32_t subroutine = 0x700; // writes 0xDEAD to 0x3008, returns D0 = 0
// By instruction length these four start at 0x800, 0x802, 0x804 and 0x80A, the move being six
// bytes long. The hook tests name those addresses literally, so a change to this loop in the
// program must be carried into them.
constexpr std::uint32_t countEntry = 0x800; // addq.l #1,d0 / add.l d1,d2 / move.l d2,(0x3010).l / bra
constexpr std::uint32_t divideEntry = 0xA00; // divu.w d1,d0 (136 cycles) / bra, forever
constexpr std::uint32_t levelByte = 0x3000; // the autovector handler of level n stores n here

// One byte on the bus. Wider transfers appear as several of these in order, so comparing whole
// vectors checks addresses, values, direction and sequence together.
struct Access
{
    bool write;
    std::uint32_t address;
    std::uint8_t value;

    bool operator== (const Access&) const = default;
};

// Lets GoogleTest print a readable access when a comparison fails. The value is converted to int
// because a std::uint8_t would otherwise be streamed as a character, and it comes out in hex too,
// since std::hex stays in force on the stream.
std::ostream& operator<< (std::ostream& out, const Access& a)
{
    return out << (a.write ? "W " : "R ") << std::hex << a.address << "=" << int (a.value);
}

// 64 KiB of RAM holding the test program; every other address reads its own low byte. Records
// every byte access and can arm the instruction hook.
class TestBus : public M68000Bus
{
public:
    TestBus()
    {
        // The blob is copied to the start of RAM, reset vectors included, so it must not be larger
        // than the 64 KiB array. Bytes it does not cover stay zero.
        const auto blob = wave::test::loadBlob ("wrapper_program");
        std::copy (blob.begin(), blob.end(), ram.begin());
    }

    std::uint8_t read8 (std::uint32_t address) override
    {
        // The fallback makes reads beyond RAM predictable: 0xFFFFFE gives 0xFE and 0xFFFFFF gives
        // 0xFF, so a wide read shows in its result which addresses it touched and in what order.
        const auto value = address < ram.size() ? ram[address] : std::uint8_t (address & 0xFF);
        if (recording)
            accesses.push_back ({ false, address, value });
        return value;
    }

    void write8 (std::uint32_t address, std::uint8_t value) override
    {
        // Logged before the range check, so writes beyond RAM are still visible to the tests
        // although nothing stores them.
        if (recording)
            accesses.push_back ({ true, address, value });
        if (address < ram.size())
            ram[address] = value;
    }

    bool usesInstructionInterception() const override { return intercepting; }

    bool interceptInstruction (M68000& cpu, std::uint32_t pc) override
    {
        // Counted before the callback runs, so a callback sees 1 on its first call. The answer is
        // false even when the callback has itself moved the processor on, as the subroutine test
        // does.
        ++hookCalls;
        if (onInstruction)
            onInstruction (cpu, pc);
        return false;
    }

    // The span only views the vector, so the list has to stay unchanged while an operation may be
    // using it. The tests alter it between calls to execute.
    std::span<const std::uint32_t> interceptedAddresses() const override { return intercepted; }

    // Assembles four bytes in the 68000's big-endian order, so 00 00 06 06 gives 0x606. There is
    // no range check: address + 3 must lie inside RAM.
    std::uint32_t ramLong (std::uint32_t address) const
    {
        return (std::uint32_t (ram[address]) << 24) | (std::uint32_t (ram[address + 1]) << 16)
             | (std::uint32_t (ram[address + 2]) << 8) | ram[address + 3];
    }

    // Accesses outside the program area, where the tests' data lives.
    std::vector<Access> accessesOutsideCode() const
    {
        // Dropping 0x100 to 0xFFF removes instruction fetches from the log, as the program's entry
        // points lie in that range. The vectors below 0x100 stay, which the reset test relies on.
        std::vector<Access> result;
        for (const auto& a : accesses)
            if (a.address < 0x100 || a.address >= 0x1000)
                result.push_back (a);
        return result;
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t> (0x10000);
    std::vector<Access> accesses;
    bool recording = true;
    bool intercepting = false;
    std::vector<std::uint32_t> intercepted; // empty: every instruction
    int hookCalls = 0;
    std::function<void (M68000&, std::uint32_t)> onInstruction;
};

// A value copy of what the wrapper reports, not a view of it, so a snapshot taken before an
// operation can be compared with one taken after. The zero defaults are also what an unstarted
// processor is expected to report.
struct Registers
{
    std::array<std::uint32_t, 8> d {}, a {};
    std::uint32_t pc = 0;

    bool operator== (const Registers&) const = default;
};

Registers registersOf (const M68000& cpu)
{
    Registers r;
    for (int i = 0; i < 8; ++i)
    {
        r.d[std::size_t (i)] = cpu.dataRegister (i);
        r.a[std::size_t (i)] = cpu.addressRegister (i);
    }
    r.pc = cpu.programCounter();
    return r;
}

// Starts a processor at `entry` and lets it reach the program's idle loop.
void startIdle (M68000& cpu, TestBus& bus)
{
    cpu.start (bus, stackTop, idleEntry);
    cpu.execute (bus, 100);
    // A fatal assertion returns from the function it stands in, which must therefore return void.
    // It ends this helper but not the test that called it.
    ASSERT_EQ (cpu.programCounter(), idleLoop);
}
} // namespace

//==================================================================================================
TEST (M68000Wrapper, DoesNothingBeforeTheFirstReset)
{
    TestBus bus;
    M68000 cpu;

    EXPECT_FALSE (cpu.isStarted());
    // Zero cycles used tells the caller that nothing ran, even though the budget was positive. The
    // calls that follow must likewise leave both the registers and the bus untouched.
    EXPECT_EQ (cpu.execute (bus, 1000), 0);
    cpu.setInterruptLevel (bus, 3);
    cpu.setDataRegister (bus, 0, 42);
    EXPECT_EQ (cpu.fastForwardDbraLoop (bus, 0, 1000), 0u);
    EXPECT_FALSE (cpu.returnFromSubroutine (1));
    cpu.endTimeslice();

    EXPECT_EQ (registersOf (cpu), Registers {});
    EXPECT_TRUE (bus.accesses.empty());
}

TEST (M68000Wrapper, ResetReadsTheVectorsAndStartOverridesThem)
{
    TestBus bus;
    M68000 cpu;

    cpu.reset (bus);
    EXPECT_TRUE (cpu.isStarted());
    EXPECT_EQ (cpu.programCounter(), idleEntry);
    EXPECT_EQ (cpu.addressRegister (7), stackTop);
    // The first long, 00 00 80 00, is the initial stack pointer 0x8000 and the second, 00 00 04
    // 00, the initial program counter 0x400. Any change to the program's vectors has to be matched
    // here.
    const std::vector<Access> vectorReads { { false, 0, 0x00 }, { false, 1, 0x00 }, { false, 2, 0x80 }, { false, 3, 0x00 },
                                            { false, 4, 0x00 }, { false, 5, 0x00 }, { false, 6, 0x04 }, { false, 7, 0x00 } };
    EXPECT_EQ (bus.accessesOutsideCode(), vectorReads);

    // The stack differs from the 0x8000 in the vectors, and so does the entry, so values left over
    // from the reset cannot pass for the ones given here.
    cpu.start (bus, 0x7000, countEntry);
    EXPECT_EQ (cpu.programCounter(), countEntry);
    EXPECT_EQ (cpu.addressRegister (7), 0x7000u);
}

TEST (M68000Wrapper, ExecuteWithoutABudgetDoesNotTouchTheCore)
{
    TestBus bus;
    M68000 cpu;
    startIdle (cpu, bus);
    const auto before = registersOf (cpu);

    // Zero is the boundary, and INT_MIN catches arithmetic that would overflow when negating the
    // budget or subtracting from it.
    for (const int budget : { 0, -1, INT_MIN })
    {
        bus.accesses.clear();
        EXPECT_EQ (cpu.execute (bus, budget), 0) << budget;
        EXPECT_TRUE (bus.accesses.empty()) << budget;
        EXPECT_EQ (registersOf (cpu), before) << budget;
    }
}

TEST (M68000Wrapper, ALongBudgetRunsOneSliceOfAtMostTheLargestSlice)
{
    TestBus bus;
    // These slices are long, and logging their accesses would make the vector grow throughout the
    // run.
    bus.recording = false;
    M68000 cpu;
    cpu.start (bus, stackTop, divideEntry);

    // The overshoot of the last 136-cycle instruction is counted, whatever the budget.
    for (const int budget : { INT_MAX, INT_MAX - 1, M68000::maximumSliceCycles + 1, M68000::maximumSliceCycles })
    {
        const int used = cpu.execute (bus, budget);
        // An instruction starts only while cycles remain, so in the worst case a 136-cycle
        // division begins with one cycle left and ends 135 past the limit. That is why the upper
        // bound is exclusive. Near INT_MAX the count fits an int only because the slice is capped
        // first.
        EXPECT_GE (used, M68000::maximumSliceCycles) << budget;
        EXPECT_LT (used, M68000::maximumSliceCycles + 136) << budget;
    }
    const int shortSlice = cpu.execute (bus, 1000);
    EXPECT_GE (shortSlice, 1000);
    EXPECT_LT (shortSlice, 1136);
}

TEST (M68000Wrapper, InterruptLevelIsClampedToZeroToSeven)
{
    struct Case { int level; std::uint8_t handlerTaken; };
    // Values outside the range go to the nearest end: 9 acts as 7, and -1 and INT_MIN act as 0,
    // which requests nothing. The low levels can be seen because the idle program has enabled
    // interrupts.
    const Case cases[] { { 9, 7 }, { 7, 7 }, { 3, 3 }, { 1, 1 }, { 0, 0 }, { -1, 0 }, { INT_MIN, 0 } };

    for (const auto& c : cases)
    {
        // A new bus for each case starts with fresh RAM, so the level byte cannot hold the number
        // stored by an earlier case.
        TestBus bus;
        M68000 cpu;
        startIdle (cpu, bus);

        cpu.setInterruptLevel (bus, c.level);
        cpu.execute (bus, 200);
        EXPECT_EQ (bus.ram[levelByte], c.handlerTaken) << "level " << c.level;
    }
}

// The interrupt line belongs to the board: a processor started on a thread whose core last ran
// another processor with a raised level must not see that request.
TEST (M68000Wrapper, AFreshProcessorInheritsNoInterruptRequest)
{
    TestBus busA, busB;
    M68000 a, b;
    startIdle (a, busA);
    // The level is never lowered again, so the request is still standing when the second processor
    // starts on the same thread.
    a.setInterruptLevel (busA, 3);
    a.execute (busA, 200);
    ASSERT_EQ (busA.ram[levelByte], 3);

    startIdle (b, busB);
    b.execute (busB, 200);
    EXPECT_EQ (busB.ram[levelByte], 0);
}

TEST (M68000Wrapper, RegisterIndexesOutsideTheDataRegistersAreIgnored)
{
    TestBus bus;
    M68000 cpu;
    startIdle (cpu, bus);
    cpu.setDataRegister (bus, 3, 0xCAFEBABE);
    EXPECT_EQ (cpu.dataRegister (3), 0xCAFEBABEu);
    EXPECT_EQ (cpu.addressRegister (0), 0x1234u);

    const auto before = registersOf (cpu);
    // These lie just above, further above and below the valid 0 to 7. Comparing the full snapshot
    // would expose a write that strayed into an address register or the program counter, and reads
    // with such an index must give 0.
    for (const int index : { 8, 16, 18, -1 })
    {
        cpu.setDataRegister (bus, index, 0x5A5A5A5A);
        EXPECT_EQ (registersOf (cpu), before) << index;
        EXPECT_EQ (cpu.dataRegister (index), 0u) << index;
        EXPECT_EQ (cpu.addressRegister (index), 0u) << index;
    }
}

//==================================================================================================
TEST (M68000Wrapper, LongAccessesWrapAroundTheTopOfTheAddressSpace)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, wrapEntry);
    // Bytes 0 and 1 belong to the stack vector, so they are replaced after the start. The new
    // values are distinctive, which shows that the second half of the long really came from
    // address 0.
    bus.ram[0] = 0xA1;
    bus.ram[1] = 0xB2;
    bus.accesses.clear();

    // The two moves take 20 cycles each on a 68000, so this budget covers exactly the read and the
    // write back.
    cpu.execute (bus, 40);

    const std::vector<Access> expected {
        { false, 0xFFFFFE, 0xFE }, { false, 0xFFFFFF, 0xFF }, { false, 0x000000, 0xA1 }, { false, 0x000001, 0xB2 },
        { true, 0xFFFFFE, 0xFE },  { true, 0xFFFFFF, 0xFF },  { true, 0x000000, 0xA1 },  { true, 0x000001, 0xB2 },
    };
    EXPECT_EQ (bus.accessesOutsideCode(), expected);
    // The bytes arrive as FE, FF, A1, B2 and the first one is the most significant. The same order
    // is required of the write.
    EXPECT_EQ (cpu.dataRegister (1), 0xFEFFA1B2u);
}

TEST (M68000Wrapper, MemoryCallbacksSplitIntoMaskedByteAccessesInOrder)
{
    struct Case
    {
        const char* name;
        std::function<unsigned int()> access;
        unsigned int result;
        std::vector<Access> bytes;
    };

    // Each byte address is reduced to 24 bits separately, not just the first. Reading 16 bits at
    // 0xFFFFFF therefore takes 0xFF there and 0x00 at address 0, giving 0xFF00. A byte write keeps
    // the low eight bits of its value, so 0x1AB stores 0xAB.
    const std::vector<Case> cases {
        { "read8 above 24 bits", [] { return m68k_read_memory_8 (0x12345678); }, 0x78, { { false, 0x345678, 0x78 } } },
        { "read16 across the top", [] { return m68k_read_memory_16 (0xFFFFFF); }, 0xFF00,
          { { false, 0xFFFFFF, 0xFF }, { false, 0x000000, 0x00 } } },
        { "read32 across the top", [] { return m68k_read_memory_32 (0x01FFFFFE); }, 0xFEFF0000,
          { { false, 0xFFFFFE, 0xFE }, { false, 0xFFFFFF, 0xFF }, { false, 0x000000, 0x00 }, { false, 0x000001, 0x00 } } },
        { "write8 above 24 bits", [] { m68k_write_memory_8 (0xFF000010, 0x1AB); return 0u; }, 0, { { true, 0x000010, 0xAB } } },
        { "write16 across the top", [] { m68k_write_memory_16 (0xFFFFFF, 0x1234); return 0u; }, 0,
          { { true, 0xFFFFFF, 0x12 }, { true, 0x000000, 0x34 } } },
        { "write32 across the top", [] { m68k_write_memory_32 (0xFFFFFD, 0x11223344); return 0u; }, 0,
          { { true, 0xFFFFFD, 0x11 }, { true, 0xFFFFFE, 0x22 }, { true, 0xFFFFFF, 0x33 }, { true, 0x000000, 0x44 } } },
    };

    for (const auto& c : cases)
    {
        TestBus bus;
        M68000 cpu;
        cpu.start (bus, stackTop, idleLoop);
        std::fill (bus.ram.begin(), bus.ram.begin() + 8, 0); // the vectors are no longer needed

        unsigned int result = 0;
        std::vector<Access> bytes;
        bus.intercepting = true;
        // The callbacks take no bus argument and reach the one bound by the running operation, so
        // they have to be called from inside execute. The hook is the place where a test can do
        // that.
        bus.onInstruction = [&] (M68000& active, std::uint32_t)
        {
            if (bus.hookCalls > 1)
                return;
            // Clearing just before the access and copying just after it keeps the processor's own
            // fetches out of the comparison. Later hook calls return early, so the captured result
            // is not overwritten.
            bus.accesses.clear();
            result = c.access();
            bytes = bus.accesses;
            active.endTimeslice();
        };
        cpu.execute (bus, 100);

        EXPECT_EQ (result, c.result) << c.name;
        EXPECT_EQ (bytes, c.bytes) << c.name;
    }
}

TEST (M68000Wrapper, MemoryCallbacksWithoutAnOperationReadOnesAndDropWrites)
{
    TestBus bus;
    M68000 cpu;
    startIdle (cpu, bus);
    bus.accesses.clear();

    // The operation inside startIdle has finished, so no bus is bound here. Reads then give all
    // ones at their own width: 0xFF, 0xFFFF and 0xFFFFFFFF.
    EXPECT_EQ (m68k_read_memory_8 (0x400), 0xFFu);
    EXPECT_EQ (m68k_read_memory_16 (0x400), 0xFFFFu);
    EXPECT_EQ (m68k_read_memory_32 (0x400), 0xFFFFFFFFu);
    m68k_write_memory_8 (0x3000, 1);
    m68k_write_memory_16 (0x3000, 0x0101);
    m68k_write_memory_32 (0x3000, 0x01010101);

    EXPECT_TRUE (bus.accesses.empty());
    EXPECT_EQ (bus.ramLong (0x3000), 0u);
}

// A bus that fails while the processor is being operated must not stay bound to the thread.
TEST (M68000Wrapper, AnOperationLeftByAnExceptionUnbindsTheBus)
{
    struct ThrowingBus : TestBus
    {
        // Execute asks this question while it is setting up, which makes it a convenient point to
        // fail. The flag starts false so that startIdle can get through.
        bool usesInstructionInterception() const override
        {
            if (failing)
                throw std::runtime_error ("board fault");
            return false;
        }
        bool failing = false;
    };

    ThrowingBus bus;
    M68000 cpu;
    startIdle (cpu, bus);

    bus.failing = true;
    EXPECT_THROW (cpu.execute (bus, 100), std::runtime_error);
    bus.accesses.clear();
    // With the exception gone past execute, 0xFF and an empty log show that the callback no longer
    // reaches this bus.
    EXPECT_EQ (m68k_read_memory_8 (0x400), 0xFFu);
    EXPECT_TRUE (bus.accesses.empty());

    bus.failing = false;
    // The processor must remain usable after the failure: once the bus works again, it carries on
    // in its idle loop without a new start.
    EXPECT_GE (cpu.execute (bus, 100), 100);
    EXPECT_EQ (cpu.programCounter(), idleLoop);
}

//==================================================================================================
TEST (M68000Wrapper, DbraFastForwardSkipsWholeIterations)
{
    struct Case { int reg; std::uint32_t counter; std::uint32_t budget; std::uint32_t cycles; std::uint32_t counterAfter; };
    // An iteration costs 10 cycles, and the number skipped is the smaller of the counter and the
    // whole iterations in the budget. For 500 and 1234 that is 123 iterations, so 1230 cycles and
    // 500 - 123 = 377 left. For 0xFFFE the counter decides: 65534 * 10 = 655340, or 0x9FFEC.
    const Case cases[] {
        { 0, 0xFFFF, 1000, 0, 0xFFFF },   // the loop has already run out
        { 0, 3, 1000, 30, 0 },            // the budget outlasts the loop
        { 0, 500, 1234, 1230, 377 },      // the budget ends first, in whole iterations
        { 0, 500, 9, 0, 500 },            // not one iteration fits
        { 0, 0, 1000, 0, 0 },             // the last iteration is the processor's own
        { 4, 0x10, 0xFFFFFFFF, 160, 0 },  // other registers, and the largest budget
        { 7, 0xFFFE, 0xFFFFFFFF, 0x9FFEC, 0 },
    };

    for (const auto& c : cases)
    {
        TestBus bus;
        M68000 cpu;
        startIdle (cpu, bus);
        // DBRA counts in the low word alone, so the upper half is given a pattern that must
        // survive. The expected snapshot differs from the current one in this register only, which
        // also requires the program counter to stay put.
        cpu.setDataRegister (bus, c.reg, 0xABCD0000u | c.counter);
        auto expected = registersOf (cpu);
        expected.d[std::size_t (c.reg)] = 0xABCD0000u | c.counterAfter;

        EXPECT_EQ (cpu.fastForwardDbraLoop (bus, c.reg, c.budget), c.cycles) << "D" << c.reg << ".w " << c.counter;
        EXPECT_EQ (registersOf (cpu), expected) << "D" << c.reg << ".w " << c.counter;
    }

    TestBus bus;
    M68000 cpu;
    startIdle (cpu, bus);
    const auto before = registersOf (cpu);
    EXPECT_EQ (cpu.fastForwardDbraLoop (bus, 8, 1000), 0u);
    EXPECT_EQ (registersOf (cpu), before);
}

TEST (M68000Wrapper, ReturnFromSubroutineWorksOnlyInsideTheActiveProcessorsHook)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, callEntry);
    cpu.setDataRegister (bus, 0, 77);

    const auto before = registersOf (cpu);
    // Outside an operation the call must refuse and change nothing, so D0 keeps 77 instead of
    // taking the 5.
    EXPECT_FALSE (cpu.returnFromSubroutine (5));
    EXPECT_EQ (registersOf (cpu), before);

    M68000 bystander;
    bystander.start (bus, stackTop, idleLoop);

    // Both flags start opposite to the expected outcome, so the test fails if the hook never
    // reaches the subroutine.
    bool returned = false, bystanderReturned = true;
    std::vector<Access> stackReads;
    bus.intercepting = true;
    bus.onInstruction = [&] (M68000& active, std::uint32_t pc)
    {
        if (pc != subroutine)
            return;
        // The bystander has been started and shares the bus, but it is not the processor being
        // run, so its call must be refused. It is tried before the log is cleared, which leaves
        // only the active processor's stack reads in the capture.
        bystanderReturned = bystander.returnFromSubroutine (1);
        bus.accesses.clear();
        returned = active.returnFromSubroutine (0x12345678);
        stackReads = bus.accesses;
    };
    cpu.execute (bus, 200);

    EXPECT_TRUE (returned);
    EXPECT_FALSE (bystanderReturned);
    // The jsr at 0x600 is six bytes long, so it pushed 0x606 at 0x7FFC, four below the stack top.
    // Returning reads those four bytes and moves the stack pointer back to 0x8000.
    const std::vector<Access> expectedReads { { false, 0x7FFC, 0x00 }, { false, 0x7FFD, 0x00 },
                                              { false, 0x7FFE, 0x06 }, { false, 0x7FFF, 0x06 } };
    EXPECT_EQ (stackReads, expectedReads);
    EXPECT_EQ (bus.ramLong (0x3004), 0x12345678u); // the caller got D0
    EXPECT_EQ (bus.ramLong (0x3008), 0u);          // the subroutine never ran
    EXPECT_EQ (cpu.addressRegister (7), stackTop);
    EXPECT_EQ (cpu.programCounter(), idleLoop);
}

TEST (M68000Wrapper, TheHookIsArmedForEachOperationAsTheBusAsks)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, countEntry);
    bus.recording = false;

    std::vector<std::uint32_t> pcs;
    bool liveReadsMatch = true;
    bus.onInstruction = [&] (M68000& active, std::uint32_t pc)
    {
        pcs.push_back (pc);
        // The program counter read from within the hook must be the live one, equal to the address
        // passed in, and not the value saved before the operation.
        liveReadsMatch = liveReadsMatch && active.programCounter() == pc;
    };

    // Alternating on one processor shows that arming does not carry over into a later operation,
    // and that it can be switched on again.
    for (const bool armed : { false, true, false, true })
    {
        bus.intercepting = armed;
        bus.hookCalls = 0;
        pcs.clear();
        cpu.execute (bus, 100);

        if (! armed)
        {
            EXPECT_EQ (bus.hookCalls, 0);
            continue;
        }

        ASSERT_GE (pcs.size(), 4u);
        EXPECT_TRUE (liveReadsMatch);
        for (const auto pc : pcs)
            EXPECT_TRUE (pc == 0x800 || pc == 0x802 || pc == 0x804 || pc == 0x80A) << std::hex << pc;
    }
}

// A bus that names the addresses it intercepts is called there only, from the next operation on.
TEST (M68000Wrapper, ABusInterceptingAFewAddressesIsCalledOnlyThere)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, countEntry);
    bus.recording = false;
    bus.intercepting = true;

    std::vector<std::uint32_t> pcs;
    bus.onInstruction = [&] (M68000&, std::uint32_t pc) { pcs.push_back (pc); };
    bus.intercepted = { 0x804 };
    cpu.execute (bus, 200);
    ASSERT_GE (pcs.size(), 3u);
    EXPECT_TRUE (std::all_of (pcs.begin(), pcs.end(), [] (auto pc) { return pc == 0x804; }));

    // An empty list means no restriction, so the same processor must now be reported at the first
    // and last instruction of the loop as well.
    bus.intercepted.clear();
    pcs.clear();
    cpu.execute (bus, 100);
    EXPECT_TRUE (std::count (pcs.begin(), pcs.end(), 0x800u) > 0 && std::count (pcs.begin(), pcs.end(), 0x80Au) > 0);
}

// Raising the interrupt level from inside the processor's own hook latches it into the running
// processor, which takes it before its next instruction and keeps everything it has done.
TEST (M68000Wrapper, AnInterruptLevelSetInsideTheProcessorsOwnOperationIsTakenNext)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, countEntry);
    cpu.setDataRegister (bus, 0, 0);
    bus.intercepting = true;
    bus.onInstruction = [&] (M68000& active, std::uint32_t pc)
    {
        // Level 7 cannot be masked on a 68000. That matters here because this entry point, unlike
        // the idle one, is not described as enabling interrupts.
        if (pc == 0x804)
            active.setInterruptLevel (bus, 7);
    };
    cpu.execute (bus, 300);
    EXPECT_EQ (bus.ram[levelByte], 7);
    EXPECT_EQ (cpu.dataRegister (0), 1u) << "counted once, then interrupted for good";
    // The exception frame holds the return address in the four bytes below the old stack top.
    // 0x80A is the instruction after the move, so the move finished first and the count in D0 is
    // still 1.
    EXPECT_EQ (bus.ramLong (stackTop - 4), 0x80Au) << "the interrupt came after the move at 0x804";
}

TEST (M68000Wrapper, EndTimesliceFromTheHookStopsAfterTheCurrentInstruction)
{
    TestBus bus;
    M68000 cpu;
    cpu.start (bus, stackTop, countEntry);
    cpu.setDataRegister (bus, 0, 0);
    cpu.setDataRegister (bus, 1, 5);
    cpu.setDataRegister (bus, 2, 0);

    M68000 bystander;
    bystander.start (bus, stackTop, idleLoop);

    // Another processor cannot end this one's slice.
    bus.intercepting = true;
    // The bystander is started, so its call is not ignored merely for want of a reset. The full
    // 1000 cycles must still be used.
    bus.onInstruction = [&] (M68000&, std::uint32_t) { bystander.endTimeslice(); };
    EXPECT_GE (cpu.execute (bus, 1000), 1000);

    cpu.start (bus, stackTop, countEntry);
    // D0 is zeroed again because the first run left its count there. D2 is not, so the stored long
    // is compared with the register below and not with a fixed 5.
    cpu.setDataRegister (bus, 0, 0);
    bus.onInstruction = [&] (M68000& active, std::uint32_t pc)
    {
        if (pc == 0x804)
            active.endTimeslice();
    };
    const int used = cpu.execute (bus, 100000);

    EXPECT_GT (used, 0);
    EXPECT_LT (used, 100);
    EXPECT_EQ (cpu.dataRegister (0), 1u);
    EXPECT_EQ (cpu.programCounter(), 0x80Au); // the move at 0x804 still ran
    EXPECT_EQ (bus.ramLong (0x3010), cpu.dataRegister (2));
}

TEST (M68000Wrapper, RegistersOfAnIdleProcessorAreReadFromItsSavedState)
{
    TestBus busA, busB;
    M68000 a, b;
    startIdle (a, busA);
    a.setDataRegister (busA, 0, 0x1111);
    b.start (busB, stackTop, countEntry);
    b.setDataRegister (busB, 0, 0);

    const auto savedA = registersOf (a);
    EXPECT_EQ (savedA.pc, idleLoop);

    // While B runs, reading A gives A's saved registers, not the live core's.
    busB.intercepting = true;
    bool sawA = true;
    busB.onInstruction = [&] (M68000&, std::uint32_t) { sawA = sawA && registersOf (a) == savedA; };
    b.execute (busB, 200);
    EXPECT_TRUE (sawA);

    EXPECT_EQ (registersOf (a), savedA);
    const auto pcB = b.programCounter();
    EXPECT_TRUE (pcB == 0x800 || pcB == 0x802 || pcB == 0x804 || pcB == 0x80A);
    EXPECT_GE (b.dataRegister (0), 4u);

    a.execute (busA, 100);
    // Running A again must load its saved registers back over what B left in the core. The branch
    // to itself alters no register, so the snapshot stays equal.
    EXPECT_EQ (registersOf (a), savedA); // A idles on its own loop
}

TEST (M68000Wrapper, TwoThreadsRunTheirOwnProcessorsUndisturbed)
{
    constexpr int slices = 300;
    constexpr int sliceCycles = 1000;

    struct Outcome
    {
        long long cycles = 0;
        Registers registers;
        std::uint32_t stored = 0;
        bool operator== (const Outcome&) const = default;
    };

    // The same routine produces the reference results and the threaded ones. Bus and processor are
    // local to the call, so concurrent runs share nothing through the test itself.
    const auto run = [] (std::uint32_t step, std::latch* ready)
    {
        TestBus bus;
        bus.recording = false;
        M68000 cpu;
        cpu.start (bus, stackTop, countEntry);
        cpu.setDataRegister (bus, 0, 0);
        cpu.setDataRegister (bus, 1, step);
        cpu.setDataRegister (bus, 2, 0);
        if (ready != nullptr)
            ready->arrive_and_wait();

        Outcome outcome;
        for (int i = 0; i < slices; ++i)
            outcome.cycles += cpu.execute (bus, sliceCycles);
        outcome.registers = registersOf (cpu);
        outcome.stored = bus.ramLong (0x3010);
        return outcome;
    };

    const Outcome expected3 = run (3, nullptr);
    const Outcome expected7 = run (7, nullptr);
    // If both steps gave the same sum, mixing up the two processors would go unnoticed.
    ASSERT_NE (expected3.registers.d[2], expected7.registers.d[2]);

    Outcome got3, got7;
    std::latch ready (2);
    std::thread t3 ([&] { got3 = run (3, &ready); });
    std::thread t7 ([&] { got7 = run (7, &ready); });
    // Joining before any comparison makes the outcomes written by the threads visible here, and
    // keeps the latch and the captured variables alive for as long as the threads use them.
    t3.join();
    t7.join();

    // Only the registers the program sets are compared: a reset leaves the others as the
    // thread's core last held them.
    const auto programState = [] (Outcome o)
    {
        for (std::size_t i = 3; i < 8; ++i)
            o.registers.d[i] = 0;
        // The bound of 7 leaves A7 in the comparison, because the start sets the stack pointer.
        // The program counter, D0 to D2, the cycle total and the stored long are compared too.
        for (std::size_t i = 0; i < 7; ++i)
            o.registers.a[i] = 0;
        return o;
    };
    EXPECT_EQ (programState (got3), programState (expected3));
    EXPECT_EQ (programState (got7), programState (expected7));
    // This equality needs the last slice to end anywhere but at 0x804, where D2 has been added to
    // and not yet stored. Changing the slice count or length can move that stopping point.
    EXPECT_EQ (got3.stored, got3.registers.d[2]);
    EXPECT_EQ (got7.stored, got7.registers.d[2]);
}
