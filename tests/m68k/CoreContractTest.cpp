// The contracts the processor wrapper relies on from the 68000 core: reset, cycle accounting,
// the instruction hook and ending a time slice from it, interrupt latching and masking, STOP,
// RESET, the saved context, the program counter register and per-thread state.
//
// The test defines the core's six memory callbacks over a flat 16 MiB array and counts the
// accesses, so it compiles the core's source directly rather than linking the firmware library.

#include "firmware/M68kCore.h"
#include "ThreadAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::uint8_t> memory (1u << 24, 0);
thread_local int reads16 = 0;
thread_local int endSliceAtRead = -1; // ends the slice from inside a bus access (read number)
thread_local int readsTotal = 0;

// A byte written to this address sets the interrupt request level to its low three bits, the way
// a board's interrupt controller raises and drops the line from inside a write.
constexpr std::uint32_t irqPort = 0xF00001;

void put16 (std::uint32_t address, std::uint16_t value)
{
    memory[address & 0xFFFFFF] = std::uint8_t (value >> 8);
    memory[(address + 1) & 0xFFFFFF] = std::uint8_t (value);
}

void put32 (std::uint32_t address, std::uint32_t value)
{
    put16 (address, std::uint16_t (value >> 16));
    put16 (address + 2, std::uint16_t (value));
}

std::uint16_t get16 (std::uint32_t address)
{
    return std::uint16_t ((memory[address & 0xFFFFFF] << 8) | memory[(address + 1) & 0xFFFFFF]);
}

std::uint32_t get32 (std::uint32_t address) { return (std::uint32_t (get16 (address)) << 16) | get16 (address + 2); }

void program (std::uint32_t address, std::initializer_list<std::uint16_t> words)
{
    for (auto w : words)
    {
        put16 (address, w);
        address += 2;
    }
}

void countRead()
{
    if (++readsTotal == endSliceAtRead)
        m68k_end_timeslice();
}
} // namespace

extern "C" {
unsigned int m68k_read_memory_8 (unsigned int a)
{
    countRead();
    return memory[a & 0xFFFFFF];
}
unsigned int m68k_read_memory_16 (unsigned int a)
{
    countRead();
    ++reads16;
    return get16 (a);
}
unsigned int m68k_read_memory_32 (unsigned int a)
{
    countRead();
    return get32 (a);
}
void m68k_write_memory_8 (unsigned int a, unsigned int v)
{
    memory[a & 0xFFFFFF] = std::uint8_t (v);
    if ((a & 0xFFFFFF) == irqPort)
        m68k_set_irq (v & 7);
}
void m68k_write_memory_16 (unsigned int a, unsigned int v)
{
    m68k_write_memory_8 (a, v >> 8);
    m68k_write_memory_8 (a + 1, v & 0xFF);
}
void m68k_write_memory_32 (unsigned int a, unsigned int v)
{
    m68k_write_memory_16 (a, v >> 16);
    m68k_write_memory_16 (a + 2, v & 0xFFFF);
}
}

namespace
{
constexpr std::uint16_t NOP = 0x4E71;
constexpr std::uint32_t codeStart = 0x1000;
constexpr std::uint32_t stackTop = 0x8000;

std::vector<std::uint32_t> hookPcs;
int hookEndAt = -1;

void recordingHook (unsigned int pc)
{
    hookPcs.push_back (pc);
    if ((int) hookPcs.size() == hookEndAt)
        m68k_end_timeslice();
}

class CoreContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::fill (memory.begin(), memory.begin() + 0x20000, 0);
        put32 (0, stackTop);
        put32 (4, codeStart);
        for (int v = 2; v < 64; ++v)
            put32 (std::uint32_t (v * 4), 0x4000 + std::uint32_t (v) * 0x10); // handler per vector
        for (std::uint32_t a = 0x4000; a < 0x4400; a += 2)
            put16 (a, NOP);
        hookPcs.clear();
        hookEndAt = -1;
        endSliceAtRead = -1;
        m68k_init();
        m68k_set_cpu_type (M68K_CPU_TYPE_68000);
        m68k_pulse_reset();
        m68k_set_irq (0);
    }

    static std::uint32_t reg (m68k_register_t r) { return m68k_get_reg (nullptr, r); }
};

TEST_F (CoreContract, ResetLoadsStackPointerAndProgramCounterOnly)
{
    m68k_set_reg (M68K_REG_D3, 0x12345678);
    m68k_set_reg (M68K_REG_A2, 0x00ABCDEF);
    m68k_set_reg (M68K_REG_SR, 0x0015); // user mode, flags set
    put32 (0, 0x00012340);
    put32 (4, 0x00002000);
    m68k_pulse_reset();
    EXPECT_EQ (reg (M68K_REG_SP), 0x00012340u);
    EXPECT_EQ (reg (M68K_REG_PC), 0x00002000u);
    EXPECT_EQ (reg (M68K_REG_SR) & 0xFF00u, 0x2700u);
    EXPECT_EQ (reg (M68K_REG_D3), 0x12345678u);
    EXPECT_EQ (reg (M68K_REG_A2), 0x00ABCDEFu);
}

TEST_F (CoreContract, ExecuteReturnsCyclesIncludingTheLastInstruction)
{
    program (codeStart, { NOP, NOP, NOP, NOP, NOP, NOP });
    EXPECT_EQ (m68k_execute (10), 12); // three NOPs of 4 cycles: the third overshoots
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 6);
    EXPECT_EQ (m68k_execute (1), 4); // at least one instruction
}

TEST_F (CoreContract, OpcodesAreFetchedThroughTheWordCallback)
{
    program (codeStart, { NOP, NOP, NOP, NOP });
    reads16 = 0;
    m68k_execute (16);
    EXPECT_EQ (reads16, 4);
}

TEST_F (CoreContract, HookSeesEveryInstructionAndEndsTheSliceAfterIt)
{
    // move.l #$11223344,d0 (12 cycles); nop; addq.l #1,d0 (8); nop
    program (codeStart, { 0x203C, 0x1122, 0x3344, NOP, 0x5280, NOP });
    m68k_set_instr_hook_callback (&recordingHook);
    hookEndAt = 3; // ends the slice from the hook of the addq
    const int used = m68k_execute (1000);
    EXPECT_EQ (used, 12 + 4 + 8);
    ASSERT_EQ (hookPcs.size(), 3u);
    EXPECT_EQ (hookPcs[0], codeStart);
    EXPECT_EQ (hookPcs[1], codeStart + 6);
    EXPECT_EQ (hookPcs[2], codeStart + 8);
    EXPECT_EQ (reg (M68K_REG_D0), 0x11223345u); // the hooked instruction still ran
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 10);
}

TEST_F (CoreContract, EndingTheSliceFromABusAccessCountsTheWholeInstruction)
{
    // move.l (a0),d1 (12 cycles) then NOPs; the slice is ended during the data read.
    program (codeStart, { 0x2210, NOP, NOP, NOP });
    m68k_set_reg (M68K_REG_A0, 0x3000);
    put32 (0x3000, 0xCAFEF00D);
    readsTotal = 0;
    endSliceAtRead = 2; // the opcode fetch is read 1
    EXPECT_EQ (m68k_execute (1000), 12);
    EXPECT_EQ (reg (M68K_REG_D1), 0xCAFEF00Du);
    EXPECT_EQ (m68k_cycles_run(), 0); // nothing is running any more
}

TEST_F (CoreContract, InitRemovesTheHookAndANullHookIsANoOp)
{
    program (codeStart, { NOP, NOP });
    m68k_set_instr_hook_callback (&recordingHook);
    m68k_init();
    m68k_execute (4);
    EXPECT_TRUE (hookPcs.empty());
    m68k_set_instr_hook_callback (nullptr);
    EXPECT_EQ (m68k_execute (4), 4);
}

TEST_F (CoreContract, PendingInterruptIsTakenAtTheStartOfExecute)
{
    program (codeStart, { NOP, NOP });
    m68k_set_reg (M68K_REG_SR, 0x2000); // supervisor, mask 0
    m68k_set_irq (2);
    const int used = m68k_execute (1);
    // The interrupt (44 cycles) comes before the first instruction, which is the handler's.
    EXPECT_EQ (used, 44 + 4);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 26 * 0x10 + 2);
    EXPECT_EQ (reg (M68K_REG_SR) & 0x0700u, 0x0200u);
    EXPECT_EQ (reg (M68K_REG_SP), stackTop - 6);
    EXPECT_EQ (get16 (stackTop - 6), 0x2000u); // stacked status register
    EXPECT_EQ (get32 (stackTop - 4), codeStart); // stacked program counter
    EXPECT_EQ (reg (M68K_REG_IRQ), 2u);
}

TEST_F (CoreContract, InterruptMaskAndNonMaskableLevelSeven)
{
    program (codeStart, { NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP });
    m68k_set_reg (M68K_REG_SR, 0x2300); // mask 3
    m68k_set_irq (3);
    m68k_execute (4);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 2) << "level 3 is masked by mask 3";

    m68k_set_irq (4);
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_SR) & 0x0700u, 0x0400u) << "level 4 is above the mask";

    m68k_set_reg (M68K_REG_SR, 0x2700);
    m68k_set_reg (M68K_REG_PC, codeStart);
    m68k_set_irq (7);
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 31 * 0x10 + 2) << "level 7 is taken despite mask 7";
    m68k_set_reg (M68K_REG_PC, codeStart);
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 2) << "a level 7 that stays up is taken once";
}

TEST_F (CoreContract, InterruptRaisedInsideASliceIsTakenBeforeTheNextInstruction)
{
    program (codeStart, { NOP, NOP, NOP, NOP });
    m68k_set_reg (M68K_REG_SR, 0x2000);
    hookEndAt = -1;
    m68k_set_instr_hook_callback ([] (unsigned int pc) {
        if (pc == codeStart + 2)
            m68k_set_irq (1);
    });
    m68k_execute (4 + 4 + 44 + 4);
    EXPECT_EQ (reg (M68K_REG_SR) & 0x0700u, 0x0100u);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 4); // the NOP at +2 ran, then the interrupt
}

TEST_F (CoreContract, StopWaitsConsumingTheBudgetUntilAnInterruptAboveTheMask)
{
    program (codeStart, { 0x4E72, 0x2200, NOP }); // stop #$2200
    EXPECT_EQ (m68k_execute (1000), 1000);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 4);
    m68k_set_irq (2); // not above mask 2
    EXPECT_EQ (m68k_execute (500), 500);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 4);
    m68k_set_irq (3);
    m68k_execute (1);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 4) << "returns behind the STOP";
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 27 * 0x10 + 2);
}

TEST_F (CoreContract, ResetInstructionTakes132CyclesAndKeepsRegisters)
{
    program (codeStart, { 0x4E70, NOP });
    m68k_set_reg (M68K_REG_D5, 0x55AA55AA);
    m68k_set_reg (M68K_REG_A4, 0x1234);
    const auto sr = reg (M68K_REG_SR);
    EXPECT_EQ (m68k_execute (1), 132);
    EXPECT_EQ (reg (M68K_REG_D5), 0x55AA55AAu);
    EXPECT_EQ (reg (M68K_REG_A4), 0x1234u);
    EXPECT_EQ (reg (M68K_REG_SR), sr);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 2);
}

TEST_F (CoreContract, ContextHoldsTheWholeProcessorAndCanBeReadWithoutSwapping)
{
    program (codeStart, { 0x7005, 0x5380, 0x66FC, NOP }); // moveq #5,d0; loop: subq.l #1,d0; bne loop
    m68k_set_reg (M68K_REG_SR, 0x2000);
    m68k_set_reg (M68K_REG_USP, 0x7000);
    m68k_set_irq (0);
    m68k_execute (12);

    std::vector<std::uint8_t> saved (m68k_context_size());
    ASSERT_EQ (m68k_get_context (saved.data()), m68k_context_size());
    const auto d0 = reg (M68K_REG_D0);
    const auto pc = reg (M68K_REG_PC);

    // Another processor on the same thread.
    m68k_pulse_reset();
    m68k_set_reg (M68K_REG_D0, 0xDEAD);
    m68k_set_reg (M68K_REG_PC, 0x4000);
    m68k_set_irq (5);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_D0), d0);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_PC), pc);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_USP), 0x7000u);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_SSP), stackTop);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_IRQ), 0u);
    EXPECT_EQ (reg (M68K_REG_D0), 0xDEADu);

    m68k_set_context (saved.data());
    m68k_execute (1000);
    EXPECT_EQ (reg (M68K_REG_D0), 0u) << "the first processor's loop resumed and finished";
    EXPECT_EQ (reg (M68K_REG_USP), 0x7000u);
}

TEST_F (CoreContract, SettingTheProgramCounterRedirectsTheNextFetch)
{
    program (codeStart, { 0x7001, NOP });
    program (0x2000, { 0x7002, NOP });
    m68k_set_reg (M68K_REG_PC, 0x2000);
    m68k_execute (4);
    EXPECT_EQ (reg (M68K_REG_D0), 2u);
    EXPECT_EQ (reg (M68K_REG_PC), 0x2002u);
}

TEST_F (CoreContract, StackPointerRegistersFollowTheMode)
{
    m68k_set_reg (M68K_REG_USP, 0x1111);
    m68k_set_reg (M68K_REG_SSP, 0x2222);
    EXPECT_EQ (reg (M68K_REG_SP), 0x2222u);
    m68k_set_reg (M68K_REG_SR, 0x0000); // to user mode
    EXPECT_EQ (reg (M68K_REG_SP), 0x1111u);
    EXPECT_EQ (reg (M68K_REG_A7), 0x1111u);
    EXPECT_EQ (reg (M68K_REG_SSP), 0x2222u);
    m68k_set_reg (M68K_REG_SP, 0x3333);
    EXPECT_EQ (reg (M68K_REG_USP), 0x3333u);
}

TEST_F (CoreContract, ProcessorStateIsPerThread)
{
    // Two threads each count a register down in a loop of their own; neither disturbs the other.
    program (0x2000, { 0x5380, 0x66FC, 0x60FE }); // loop: subq.l #1,d0; bne loop; bra *
    std::atomic<int> ready { 0 };
    auto worker = [&] (std::uint32_t start, std::uint32_t count, std::uint32_t* result, int* cycles) {
        m68k_init();
        m68k_set_cpu_type (M68K_CPU_TYPE_68000);
        m68k_pulse_reset();
        m68k_set_reg (M68K_REG_PC, 0x2000);
        m68k_set_reg (M68K_REG_D0, start);
        m68k_set_reg (M68K_REG_D1, count);
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        int total = 0;
        while (m68k_get_reg (nullptr, M68K_REG_D0) != 0)
            total += m68k_execute (100);
        result[0] = m68k_get_reg (nullptr, M68K_REG_D1);
        *cycles = total;
    };
    std::uint32_t r1 = 0, r2 = 0;
    int c1 = 0, c2 = 0;
    std::thread t1 (worker, 1000u, 111u, &r1, &c1);
    std::thread t2 (worker, 3000u, 222u, &r2, &c2);
    t1.join();
    t2.join();
    EXPECT_EQ (r1, 111u);
    EXPECT_EQ (r2, 222u);
    // 18 cycles per iteration (8 + 10), the last branch not taken (8 + 8).
    EXPECT_GE (c1, 1000 * 18 - 2);
    EXPECT_LT (c1, 1000 * 18 + 100);
    EXPECT_GE (c2, 3000 * 18 - 2);
    EXPECT_LT (c2, 3000 * 18 + 100);
}

TEST_F (CoreContract, OddJumpTargetRaisesAnAddressError)
{
    program (codeStart, { 0x4EF8, 0x2001 }); // jmp ($2001).w
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10);
    EXPECT_EQ (get32 (reg (M68K_REG_SP) + 2), 0x2001u); // the faulting address in the frame
}
} // namespace

namespace
{
TEST_F (CoreContract, TraceExceptionFollowsEachInstructionButNotAnIllegalOne)
{
    program (codeStart, { 0x7001, 0x7002, 0x4AFC }); // moveq #1,d0; moveq #2,d0; illegal
    m68k_set_reg (M68K_REG_SR, 0xA700); // trace on, supervisor
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_D0), 1u);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 2) << "the trace exception is pending, not yet taken";
    m68k_execute (1);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 2) << "stacked: the instruction after the traced one";
    EXPECT_EQ (reg (M68K_REG_SR) & 0x8000u, 0u) << "the handler runs untraced";
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 9 * 0x10 + 2);

    m68k_pulse_reset();
    m68k_set_reg (M68K_REG_PC, codeStart + 4);
    m68k_set_reg (M68K_REG_SR, 0xA700);
    m68k_execute (1); // the illegal instruction: its exception, then no trace
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 4 * 0x10 + 2) << "the illegal-instruction handler runs, untraced";
}
} // namespace

namespace
{
// The hook raises interrupt level 3 before the instruction at codeStart.
void raiseLevel3AtStart (unsigned int pc)
{
    if (pc == codeStart)
        m68k_set_irq (3);
}

TEST_F (CoreContract, TraceAndInterruptPendingTogetherStackTraceFirstAndRunTheInterruptHandler)
{
    program (codeStart, { 0x7001, NOP }); // moveq #1,d0
    m68k_set_reg (M68K_REG_SR, 0xA000); // trace, supervisor, mask 0
    m68k_set_instr_hook_callback (&raiseLevel3AtStart);
    // The traced instruction, the trace exception, then the interrupt before the trace handler's
    // first instruction; one instruction of the interrupt handler.
    EXPECT_EQ (m68k_execute (4 + 34 + 44 + 1), 4 + 34 + 44 + 4);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 2) << "trace frame: the instruction after the traced one";
    EXPECT_EQ (get16 (stackTop - 6), 0xA000u);
    EXPECT_EQ (get32 (stackTop - 10), 0x4000u + 9 * 0x10) << "interrupt frame: the trace handler, not yet started";
    EXPECT_EQ (get16 (stackTop - 12), 0x2000u);
    EXPECT_EQ (reg (M68K_REG_SP), stackTop - 12);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 27 * 0x10 + 2);
    EXPECT_EQ (reg (M68K_REG_SR), 0x2300u);
}

TEST_F (CoreContract, TraceAcrossRteFollowsTheFirstInstructionOfTheTracedCode)
{
    program (codeStart, { 0x4E73 }); // rte
    program (0x2000, { 0x7001, 0x7002 }); // moveq #1,d0; moveq #2,d0
    put16 (stackTop - 6, 0x8000); // user mode, trace
    put32 (stackTop - 4, 0x2000);
    m68k_set_reg (M68K_REG_SSP, stackTop - 6);
    m68k_set_reg (M68K_REG_USP, 0x6000);
    EXPECT_EQ (m68k_execute (20 + 4), 24) << "the RTE itself ran untraced";
    EXPECT_EQ (reg (M68K_REG_SR), 0x8000u);
    EXPECT_EQ (reg (M68K_REG_SP), 0x6000u);
    EXPECT_EQ (m68k_execute (1), 34 + 4);
    EXPECT_EQ (reg (M68K_REG_D0), 1u);
    EXPECT_EQ (get32 (stackTop - 4), 0x2002u);
    EXPECT_EQ (get16 (stackTop - 6), 0x8000u);
    EXPECT_EQ (reg (M68K_REG_SP), stackTop - 6);
    EXPECT_EQ (reg (M68K_REG_USP), 0x6000u);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 9 * 0x10 + 2);
}

TEST_F (CoreContract, TracedStopEndsInTheTraceHandlerInsteadOfWaiting)
{
    program (codeStart, { 0x4E72, 0x2000, NOP }); // stop #$2000
    m68k_set_reg (M68K_REG_SR, 0xA700);
    EXPECT_EQ (m68k_execute (4 + 34 + 8), 4 + 34 + 8);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 4);
    EXPECT_EQ (get16 (stackTop - 6), 0x2000u);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 9 * 0x10 + 4) << "two instructions of the trace handler ran";
}

TEST_F (CoreContract, AnUntracedIllegalInstructionDoesNotSwallowALaterTrace)
{
    program (codeStart, { 0x4AFC }); // illegal, untraced
    program (0x4000 + 4 * 0x10, { 0x46FC, 0xA700, NOP, NOP }); // handler: move #$a700,sr; nop
    EXPECT_EQ (m68k_execute (34 + 16 + 4), 34 + 16 + 4);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 4 * 0x10 + 6);
    m68k_execute (1);
    EXPECT_EQ (get32 (stackTop - 6 - 4), 0x4000u + 4 * 0x10 + 6) << "the traced NOP is followed by a trace";
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 9 * 0x10 + 2);
}

TEST_F (CoreContract, LevelSevenEdgeIsTakenAsLevelSevenEvenWhenTheLevelDropsBeforehand)
{
    program (codeStart, { NOP, NOP });
    m68k_set_irq (7);
    m68k_set_irq (0);
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 31 * 0x10 + 2);
    EXPECT_EQ (reg (M68K_REG_SR), 0x2700u);
}

TEST_F (CoreContract, ExceptionFaultingWhileStackingHaltsUntilReset)
{
    struct Case
    {
        const char* name;
        std::uint16_t opcode;
        unsigned int irq;
        std::uint32_t ssp, addressErrorHandler;
    };
    const std::uint32_t oddStack = stackTop + 1, handler = 0x4000 + 3 * 0x10;
    for (const Case& k : { Case { "illegal", 0x4AFC, 0, oddStack, handler },
                           Case { "trap", 0x4E41, 0, oddStack, handler },
                           Case { "interrupt", NOP, 7, oddStack, handler },
                           Case { "divide by zero", 0x80FC, 0, oddStack, handler }, // divu #0,d0
                           Case { "address error", 0x3010, 0, oddStack, handler }, // move.w (a0),d0
                           Case { "address error with an odd handler", 0x3010, 0, stackTop, handler + 1 } })
    {
        SCOPED_TRACE (k.name);
        program (codeStart, { k.opcode, 0x0000, NOP });
        put32 (3 * 4, k.addressErrorHandler);
        m68k_pulse_reset();
        m68k_set_irq (0);
        m68k_set_reg (M68K_REG_SSP, k.ssp);
        m68k_set_reg (M68K_REG_A0, 0x3001);
        m68k_set_irq (k.irq);
        m68k_set_instr_hook_callback (&recordingHook);
        EXPECT_EQ (m68k_execute (1000), 1000);
        m68k_set_irq (0);
        m68k_set_irq (7);
        hookPcs.clear();
        EXPECT_EQ (m68k_execute (500), 500) << "halted: neither instructions nor interrupts";
        EXPECT_TRUE (hookPcs.empty());
        m68k_set_instr_hook_callback (nullptr);
        m68k_set_irq (0);
        program (codeStart, { NOP, NOP });
        put32 (3 * 4, handler);
        m68k_pulse_reset();
        EXPECT_EQ (m68k_execute (4), 4) << "a reset restarts the processor";
        EXPECT_EQ (reg (M68K_REG_PC), codeStart + 2);
    }
}
} // namespace

namespace
{
TEST_F (CoreContract, StackPointerAndStatusRegistersSetInEitherModeReachTheRunningProgram)
{
    struct Case
    {
        const char* name;
        m68k_register_t reg;
        std::uint32_t sp, usp, ssp; // expected after setting reg to 0x3330
    };
    const Case supervisorCases[] = { { "SP", M68K_REG_SP, 0x3330, 0x1110, 0x3330 },
                                     { "A7", M68K_REG_A7, 0x3330, 0x1110, 0x3330 },
                                     { "USP", M68K_REG_USP, 0x2220, 0x3330, 0x2220 },
                                     { "SSP", M68K_REG_SSP, 0x3330, 0x1110, 0x3330 } };
    const Case userCases[] = { { "SP", M68K_REG_SP, 0x3330, 0x3330, 0x2220 },
                               { "A7", M68K_REG_A7, 0x3330, 0x3330, 0x2220 },
                               { "USP", M68K_REG_USP, 0x3330, 0x3330, 0x2220 },
                               { "SSP", M68K_REG_SSP, 0x1110, 0x1110, 0x3330 } };
    program (codeStart, { 0x2F00 }); // move.l d0,-(a7)
    for (const std::uint32_t sr : { 0x2700u, 0x0700u })
    {
        for (const Case& k : sr != 0 && (sr & 0x2000) ? supervisorCases : userCases)
        {
            SCOPED_TRACE (std::string (k.name) + (sr & 0x2000 ? " in supervisor mode" : " in user mode"));
            m68k_set_reg (M68K_REG_SR, 0x2700);
            m68k_set_reg (M68K_REG_USP, 0x1110);
            m68k_set_reg (M68K_REG_SSP, 0x2220);
            m68k_set_reg (M68K_REG_SR, sr | 0x5A); // unused bits are dropped
            EXPECT_EQ (reg (M68K_REG_SR), sr | 0x1A);
            m68k_set_reg (k.reg, 0x3330);
            EXPECT_EQ (reg (M68K_REG_SP), k.sp);
            EXPECT_EQ (reg (M68K_REG_A7), k.sp);
            EXPECT_EQ (reg (M68K_REG_USP), k.usp);
            EXPECT_EQ (reg (M68K_REG_SSP), k.ssp);

            m68k_set_reg (M68K_REG_PC, codeStart);
            m68k_set_reg (M68K_REG_D0, 0xA1B2C3D4);
            put32 (k.sp - 4, 0);
            m68k_execute (1);
            EXPECT_EQ (get32 (k.sp - 4), 0xA1B2C3D4u) << "the push used the stack pointer of the mode";
            EXPECT_EQ (reg (M68K_REG_SP), k.sp - 4);

            m68k_set_reg (M68K_REG_SR, sr ^ 0x2000); // the other mode's stack pointer comes in
            EXPECT_EQ (reg (M68K_REG_SP), (sr & 0x2000) ? k.usp : k.ssp);
        }
    }
}

// Two processors on one thread, their contexts swapped around every slice, end exactly as when
// each runs alone: registers, trace and interrupt state, STOP, cycle totals and memory.
TEST_F (CoreContract, SwappingContextsBetweenSlicesChangesNothing)
{
    // loop: move.l d0,-(a7); add.l d1,d0; addx.l d1,d2; move.l (a7)+,d3; trap #0; dbra d4,loop; bra *
    program (0x2000, { 0x2F00, 0xD081, 0xD581, 0x261F, 0x4E40, 0x51CC, 0xFFF4, 0x60FE });
    program (0x2100, { 0x4E72, 0x2700, 0x6000, 0xFEFA }); // stop #$2700; bra loop
    program (0x4000 + 9 * 0x10, { 0x5287, 0x4E73 }); // trace: addq.l #1,d7; rte
    program (0x4000 + 32 * 0x10, { 0x5286, 0x4E73 }); // trap #0: addq.l #1,d6; rte
    program (0x4000 + 31 * 0x10, { 0x5289, 0x4E73 }); // level 7: addq.l #1,a1; rte
    const int slices[] = { 37, 53, 101, 7, 250, 64, 3, 500, 77, 1000, 333, 2000 };
    constexpr int irqOnAt = 3, irqOffAt = 5;

    std::vector<std::uint8_t> initial[2];
    for (int p = 0; p < 2; ++p)
    {
        m68k_pulse_reset();
        m68k_set_irq (0);
        for (int r = 0; r < 15; ++r)
            m68k_set_reg (m68k_register_t (r), 0);
        m68k_set_reg (M68K_REG_D0, p == 0 ? 1u : 0x12345u);
        m68k_set_reg (M68K_REG_D1, p == 0 ? 0x7FFFFFFFu : 0x80000001u);
        m68k_set_reg (M68K_REG_D4, p == 0 ? 20u : 30u);
        m68k_set_reg (M68K_REG_USP, p == 0 ? 0x6000u : 0x5800u);
        m68k_set_reg (M68K_REG_SSP, p == 0 ? 0x7000u : 0x5000u);
        m68k_set_reg (M68K_REG_PC, p == 0 ? 0x2000u : 0x2100u);
        m68k_set_reg (M68K_REG_SR, p == 0 ? 0x8000u : 0x2700u); // A traced in user mode, B supervisor
        initial[p].resize (m68k_context_size());
        m68k_get_context (initial[p].data());
    }
    auto slice = [&] (int p, int i) {
        if (p == 1 && i == irqOnAt)
            m68k_set_irq (7);
        if (p == 1 && i == irqOffAt)
            m68k_set_irq (0);
        return m68k_execute (slices[i]);
    };
    auto stacks = [] { return std::vector<std::uint8_t> (memory.begin() + 0x4800, memory.begin() + 0x7000); };

    std::vector<std::uint8_t> alone[2];
    int aloneCycles[2] = {};
    std::fill (memory.begin() + 0x4800, memory.begin() + 0x7000, 0);
    for (int p = 0; p < 2; ++p)
    {
        m68k_set_context (initial[p].data());
        for (int i = 0; i < (int) std::size (slices); ++i)
            aloneCycles[p] += slice (p, i);
        alone[p].resize (m68k_context_size());
        m68k_get_context (alone[p].data());
    }
    const auto aloneStacks = stacks();

    std::vector<std::uint8_t> swapped[2] = { initial[0], initial[1] };
    int swappedCycles[2] = {};
    std::fill (memory.begin() + 0x4800, memory.begin() + 0x7000, 0);
    for (int i = 0; i < (int) std::size (slices); ++i)
    {
        for (int p = 0; p < 2; ++p)
        {
            m68k_set_context (swapped[p].data());
            swappedCycles[p] += slice (p, i);
            m68k_get_context (swapped[p].data());
        }
    }
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE (p);
        EXPECT_EQ (swapped[p], alone[p]);
        EXPECT_EQ (swappedCycles[p], aloneCycles[p]);
        EXPECT_GT (m68k_get_reg (alone[p].data(), M68K_REG_D6), 3u) << "the program got through traps";
    }
    EXPECT_EQ (stacks(), aloneStacks);
    EXPECT_GT (m68k_get_reg (alone[0].data(), M68K_REG_D7), 10u) << "A was traced";
    EXPECT_EQ (m68k_get_reg (alone[1].data(), M68K_REG_A1), 1u) << "B left its STOP on the level 7 edge, once";
    EXPECT_EQ (m68k_get_reg (alone[1].data(), M68K_REG_D7), 0u);
}
} // namespace

namespace
{
// A call that has already jumped and then pushes its return address to an odd user stack: the
// address error takes the processor's own time, wherever the call's target lies.
TEST_F (CoreContract, ACallFaultingOnAnOddStackCostsItsOwnTimeWhereverItsTargetLies)
{
    for (const std::uint32_t target : { 0x6000u, 0x0100u })
    {
        SCOPED_TRACE (target);
        program (codeStart, { 0x41F9, 0x0000, 0x5001,                  // lea ($5001).l,a0
                              0x4E60,                                  // move a0,usp
                              0x46FC, 0x0000,                          // move #0,sr (user mode)
                              0x4EB9, std::uint16_t (target >> 16), std::uint16_t (target) }); // jsr (target).l
        m68k_pulse_reset();
        const int cycles = m68k_execute (60); // up to and including the faulting call
        EXPECT_GT (cycles, 60);
        EXPECT_LT (cycles, 200);
        EXPECT_EQ (get32 (reg (M68K_REG_SP) + 2), 0x5001u - 4); // the faulting push's address
    }
}
} // namespace

namespace
{
// The core runs on the audio thread, so handling an address error must not allocate.
TEST_F (CoreContract, AddressErrorsDoNotAllocate)
{
    for (const std::uint16_t opcode : { 0x3010, 0x4EF8 }) // move.w (a0),d0; jmp ($2001).w
    {
        SCOPED_TRACE (opcode);
        program (codeStart, { opcode, 0x2001 });
        m68k_pulse_reset();
        m68k_set_reg (M68K_REG_A0, 0x3001);
        const auto before = wave::test::allocationsOnThisThread();
        m68k_execute (1);
        const auto made = wave::test::allocationsOnThisThread() - before;
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10);
        EXPECT_EQ (made, 0u);
    }
}
} // namespace

namespace
{
void jumpToOddAddressFromHook (unsigned int pc)
{
    if (pc == codeStart + 2)
        m68k_set_reg (M68K_REG_PC, 0x2001);
}

TEST_F (CoreContract, AnOddProgramCounterSetFromOutsideFaultsOnTheFetch)
{
    for (const int when : { 0, 1, 2 })
    {
        SCOPED_TRACE (when == 0 ? "set between slices" : when == 1 ? "set by the hook" : "set during a STOP");
        program (codeStart, { NOP, NOP, NOP });
        if (when == 2)
            program (codeStart, { 0x4E72, 0x2700 }); // stop #$2700
        m68k_pulse_reset();
        if (when == 1)
            m68k_set_instr_hook_callback (&jumpToOddAddressFromHook);
        if (when == 2)
            m68k_execute (100);
        if (when != 1)
            m68k_set_reg (M68K_REG_PC, 0x2001);
        m68k_execute (when == 1 ? 5 : 1);
        m68k_set_instr_hook_callback (nullptr);
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10);
        EXPECT_EQ (reg (M68K_REG_SP), stackTop - 14);
        EXPECT_EQ (get32 (stackTop - 12), 0x2001u) << "the fault address";
        EXPECT_EQ (get16 (stackTop - 14) & 0x1Fu, 0x16u) << "a supervisor program read";
        EXPECT_EQ (m68k_execute (4), 4);
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10 + 2) << "the handler runs";
    }
}
} // namespace

namespace
{
TEST_F (CoreContract, InterruptInUserModeUsesTheSupervisorStackAndRteReturnsToUserMode)
{
    program (codeStart, { 0x7001, 0x7002 }); // moveq #1,d0; moveq #2,d0
    program (0x4000 + 25 * 0x10, { 0x4E73 }); // level 1: rte
    m68k_set_reg (M68K_REG_SR, 0x0015); // user mode, mask 0, flags
    m68k_set_reg (M68K_REG_SP, 0x6000);
    m68k_set_irq (1);
    EXPECT_EQ (m68k_execute (1), 44 + 20);
    m68k_set_irq (0);
    EXPECT_EQ (get16 (stackTop - 6), 0x0015u);
    EXPECT_EQ (get32 (stackTop - 4), codeStart);
    EXPECT_EQ (reg (M68K_REG_SR), 0x0015u);
    EXPECT_EQ (reg (M68K_REG_SP), 0x6000u);
    EXPECT_EQ (reg (M68K_REG_SSP), stackTop);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart);
}

TEST_F (CoreContract, TracedTrapIsFollowedByATraceOfItsHandlerEntry)
{
    program (codeStart, { 0x4E43 }); // trap #3
    m68k_set_reg (M68K_REG_SR, 0x8000); // user mode, trace
    m68k_set_reg (M68K_REG_SP, 0x6000);
    EXPECT_EQ (m68k_execute (1), 34);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 35 * 0x10) << "the trace is pending";
    EXPECT_EQ (m68k_execute (1), 34 + 4);
    EXPECT_EQ (get32 (stackTop - 4), codeStart + 2) << "trap frame";
    EXPECT_EQ (get16 (stackTop - 6), 0x8000u);
    EXPECT_EQ (get32 (stackTop - 10), 0x4000u + 35 * 0x10) << "trace frame: the trap handler's first instruction";
    EXPECT_EQ (get16 (stackTop - 12), 0x2000u);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 9 * 0x10 + 2);
}
} // namespace

namespace
{
// An instruction that faults on its stack or frame access is charged and stacked the same
// whatever instruction ran before it.
TEST_F (CoreContract, AddressErrorFrameAndTimeDoNotDependOnThePreviousInstruction)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::uint16_t> code;
    };
    for (const Case& k : { Case { "unlk a4", { 0x4E5C } }, Case { "rts", { 0x4E75 } }, Case { "rtr", { 0x4E77 } },
                           Case { "link a6,#-8", { 0x4E56, 0xFFF8 } }, Case { "bsr.w", { 0x6100, 0x0100 } } })
    {
        SCOPED_TRACE (k.name);
        int cycles[2] = {};
        std::vector<std::uint8_t> frames[2];
        // move.w (a1),d1 leaves no operand time behind; move.l d0,-(a1) does.
        const std::uint16_t before[2] = { 0x3211, 0x2300 };
        for (int i = 0; i < 2; ++i)
        {
            program (codeStart, { before[i] });
            program (codeStart + 2, k.code);
            m68k_pulse_reset();
            m68k_set_reg (M68K_REG_SR, 0x0000); // user mode, with an odd user stack
            m68k_set_reg (M68K_REG_USP, 0x6001);
            m68k_set_reg (M68K_REG_SSP, stackTop);
            m68k_set_reg (M68K_REG_A1, 0x3000);
            m68k_set_reg (M68K_REG_A4, 0x3001);
            m68k_set_reg (M68K_REG_D0, 0x80000000); // both moves leave the same flags
            put16 (0x3000, 0x8000);
            m68k_execute (1);
            cycles[i] = m68k_execute (1);
            frames[i].assign (memory.begin() + stackTop - 14, memory.begin() + stackTop);
            EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10);
        }
        EXPECT_EQ (cycles[1], cycles[0]);
        EXPECT_EQ (frames[1], frames[0]);
    }
}
} // namespace

namespace
{
// A move whose write faults: the flags it has set by then, the half of a long it was writing,
// and the instruction register and program counter the frame holds.
TEST_F (CoreContract, MoveWhoseWriteFaultsStacksWhatTheProcessorLeftBehind)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::uint16_t> code;
        std::uint32_t d0, a1After, accessAddress;
        std::uint16_t stackedIr, stackedSr;
        std::uint32_t stackedPc;
    };
    // The source long at $3000 is $80001234; A1 is odd ($3001); the flags start as ZVC.
    for (const Case& k : {
             Case { "move.l (a0),(a1): low word tested", { 0x2290 }, 0, 0x3001, 0x3001, 0x2290, 0x2700, codeStart + 4 },
             Case { "move.l (a0),$10(a1): whole long tested", { 0x2350, 0x0010 }, 0, 0x3001, 0x3011, 0x2350, 0x2708,
                    codeStart + 4 },
             Case { "move.l d0,(a1)+: not tested yet", { 0x22C0 }, 0x80000001, 0x3001, 0x3001, 0x22C0, 0x2707,
                    codeStart + 4 },
             Case { "move.l d0,$10(a1): N and Z only", { 0x2340, 0x0010 }, 0x80000001, 0x3001, 0x3011, 0x2340, 0x270B,
                    codeStart + 4 },
             Case { "move.l d0,-(a1): low word first", { 0x2300 }, 0x80000001, 0x3001, 0x2FFF, 0x2300, 0x2708,
                    codeStart + 4 },
             Case { "move.w d0,-(a1): next opcode prefetched", { 0x3300, NOP }, 0x8000, 0x2FFF, 0x2FFF, NOP, 0x2708,
                    codeStart + 4 },
             Case { "move.w (a0),($3001).l: address half fetched", { 0x33D0, 0x0000, 0x3001 }, 0, 0x3001, 0x3001, 0x33D0,
                    0x2708, codeStart + 4 },
             Case { "move.l d0,($3001).l: whole address fetched", { 0x23C0, 0x0000, 0x3001 }, 0x00000001, 0x3001,
                    0x3001, 0x23C0, 0x2700, codeStart + 6 } })
    {
        SCOPED_TRACE (k.name);
        program (codeStart, k.code);
        put32 (0x3000, 0x80001234);
        m68k_pulse_reset();
        m68k_set_reg (M68K_REG_SR, 0x2707);
        m68k_set_reg (M68K_REG_A0, 0x3000);
        m68k_set_reg (M68K_REG_A1, 0x3001);
        m68k_set_reg (M68K_REG_D0, k.d0);
        m68k_execute (1);
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10);
        EXPECT_EQ (reg (M68K_REG_A1), k.a1After);
        const std::uint32_t frame = stackTop - 14;
        EXPECT_EQ (reg (M68K_REG_SP), frame);
        // Write, data access in supervisor mode, under the upper bits of the instruction register.
        EXPECT_EQ (get16 (frame), (k.stackedIr & 0xFFE0u) | 5u);
        EXPECT_EQ (get32 (frame + 2), k.accessAddress);
        EXPECT_EQ (get16 (frame + 6), k.stackedIr);
        EXPECT_EQ (get16 (frame + 8), k.stackedSr);
        EXPECT_EQ (get32 (frame + 10), k.stackedPc);
        EXPECT_EQ (get32 (0x3000), 0x80001234u) << "nothing written";
    }
}
} // namespace

namespace
{
// A board bound to the core takes every access, opcode fetches included, as byte accesses at
// 24-bit addresses in order; the memory callbacks see none of them until m68k_init unbinds it.
TEST_F (CoreContract, ABoundBoardTakesEveryAccessByteByByteInsteadOfTheCallbacks)
{
    struct Access
    {
        bool write;
        std::uint32_t address;
        std::uint8_t value;
        bool operator== (const Access&) const = default;
    };
    struct RecordingBoard final : wave::firmware::M68kByteBus
    {
        std::uint8_t read8 (std::uint32_t address) override
        {
            accesses.push_back ({ false, address, memory[address & 0xFFFFFF] });
            return memory[address & 0xFFFFFF];
        }
        void write8 (std::uint32_t address, std::uint8_t value) override
        {
            accesses.push_back ({ true, address, value });
            memory[address & 0xFFFFFF] = value;
        }
        std::vector<Access> accesses;
    };

    program (codeStart, { 0x2210, 0x2281, NOP }); // move.l (a0),d1; move.l d1,(a1); nop
    put32 (0xFFFFFE, 0x11220000); // the long at the top of the address space runs on at 0
    const std::uint32_t atZero = get16 (0);
    m68k_set_reg (M68K_REG_A0, 0x00FFFFFE);
    m68k_set_reg (M68K_REG_A1, 0x3000);
    RecordingBoard board;
    m68k_set_byte_bus (&board);
    readsTotal = 0;
    reads16 = 0;
    EXPECT_EQ (m68k_execute (24), 24);
    const std::uint8_t high = std::uint8_t (atZero >> 8), low = std::uint8_t (atZero);
    const std::vector<Access> expected {
        { false, codeStart, 0x22 }, { false, codeStart + 1, 0x10 },
        { false, 0xFFFFFE, 0x11 },  { false, 0xFFFFFF, 0x22 }, { false, 0x000000, high }, { false, 0x000001, low },
        { false, codeStart + 2, 0x22 }, { false, codeStart + 3, 0x81 },
        { true, 0x3000, 0x11 }, { true, 0x3001, 0x22 }, { true, 0x3002, high }, { true, 0x3003, low },
    };
    EXPECT_EQ (board.accesses, expected);
    EXPECT_EQ (readsTotal, 0) << "no memory callback was called";

    m68k_init();
    board.accesses.clear();
    EXPECT_EQ (m68k_execute (4), 4);
    EXPECT_TRUE (board.accesses.empty()) << "m68k_init unbinds the board";
    EXPECT_EQ (reads16, 1) << "the nop was fetched through the word callback";
}

// A hook installed with a context gets it with every program counter; installing a plain hook
// replaces it.
TEST_F (CoreContract, AHookWithAContextGetsItWithEveryInstruction)
{
    struct Seen
    {
        std::vector<std::uint32_t> pcs;
    } seen;
    program (codeStart, { NOP, NOP, NOP });
    m68k_set_instr_hook_with_context ([] (void* context, unsigned int pc) { static_cast<Seen*> (context)->pcs.push_back (pc); },
                                      &seen);
    EXPECT_EQ (m68k_execute (8), 8);
    EXPECT_EQ (seen.pcs, (std::vector<std::uint32_t> { codeStart, codeStart + 2 }));

    m68k_set_instr_hook_callback (&recordingHook);
    m68k_execute (4);
    EXPECT_EQ (seen.pcs.size(), 2u);
    EXPECT_EQ (hookPcs, (std::vector<std::uint32_t> { codeStart + 4 }));
}
} // namespace

namespace
{
// The condition codes a long MOVE has set when its write to an odd address faults, for every
// destination mode that writes. A long is moved as two words, and the flags are set in steps
// along the way: from a register or an immediate, nothing is set yet for (An) and (An)+, N and Z
// (but not V and C) once one extension word has been fetched - d16(An), d8(An,Xn) and abs.W
// alike - and all of them for -(An) and abs.L; from memory, the low word alone has been tested
// for (An), (An)+ and abs.L (whose second address word is still to come), the whole long for the
// rest. The long moved is $80000000 and the flags start as X, Z, V and C set, so each of these
// states stacks a different condition code.
TEST_F (CoreContract, LongMoveWhoseWriteFaultsStacksTheFlagsOfItsDestinationMode)
{
    constexpr std::uint16_t untouched = 0x17, nAndZ = 0x1B, whole = 0x18, lowWord = 0x14;
    struct Case
    {
        const char* name;
        std::initializer_list<std::uint16_t> code;
        std::uint16_t stackedCcr;
        std::uint32_t accessAddress;
    };
    for (const Case& k : {
             Case { "move.l d0,(a1)", { 0x2280 }, untouched, 0x3001 },
             Case { "move.l d0,(a1)+", { 0x22C0 }, untouched, 0x3001 },
             Case { "move.l d0,-(a1)", { 0x2300 }, whole, 0x2FFF },
             Case { "move.l d0,$10(a1)", { 0x2340, 0x0010 }, nAndZ, 0x3011 },
             Case { "move.l d0,$10(a1,d2.w)", { 0x2380, 0x2010 }, nAndZ, 0x3011 },
             Case { "move.l d0,($3001).w", { 0x21C0, 0x3001 }, nAndZ, 0x3001 },
             Case { "move.l d0,($3001).l", { 0x23C0, 0x0000, 0x3001 }, whole, 0x3001 },
             Case { "move.l #$80000000,$10(a1)", { 0x237C, 0x8000, 0x0000, 0x0010 }, nAndZ, 0x3011 },
             Case { "move.l #$80000000,($3001).w", { 0x21FC, 0x8000, 0x0000, 0x3001 }, nAndZ, 0x3001 },
             Case { "move.l (a0),(a1)", { 0x2290 }, lowWord, 0x3001 },
             Case { "move.l (a0),(a1)+", { 0x22D0 }, lowWord, 0x3001 },
             Case { "move.l (a0),-(a1)", { 0x2310 }, whole, 0x2FFF },
             Case { "move.l (a0),$10(a1)", { 0x2350, 0x0010 }, whole, 0x3011 },
             Case { "move.l (a0),$10(a1,d2.w)", { 0x2390, 0x2010 }, whole, 0x3011 },
             Case { "move.l (a0),($3001).w", { 0x21D0, 0x3001 }, whole, 0x3001 },
             Case { "move.l (a0),($3001).l", { 0x23D0, 0x0000, 0x3001 }, lowWord, 0x3001 } })
    {
        SCOPED_TRACE (k.name);
        program (codeStart, k.code);
        put32 (0x2000, 0x80000000);
        m68k_pulse_reset();
        m68k_set_reg (M68K_REG_SR, 0x2700 | 0x17);
        m68k_set_reg (M68K_REG_D0, 0x80000000);
        m68k_set_reg (M68K_REG_D2, 0);
        m68k_set_reg (M68K_REG_A0, 0x2000);
        m68k_set_reg (M68K_REG_A1, 0x3001);
        m68k_execute (1);
        const std::uint32_t frame = stackTop - 14;
        ASSERT_EQ (reg (M68K_REG_PC), 0x4000u + 3 * 0x10) << "the address-error handler runs";
        EXPECT_EQ (get16 (frame) & 0x10u, 0u) << "a write";
        EXPECT_EQ (get32 (frame + 2), k.accessAddress);
        EXPECT_EQ (get16 (frame + 8), 0x2700u | k.stackedCcr);
        EXPECT_EQ (get32 (0x3000), 0u) << "nothing written";
        EXPECT_EQ (get32 (0x3010), 0u) << "nothing written";
    }
}
} // namespace

namespace
{
// Encodings that later members of the family gave meaning to, and holes in the 68000's map.
TEST_F (CoreContract, EncodingsThe68000DoesNotHaveAreIllegal)
{
    const std::uint16_t illegal[] = {
        0x4E74, // rtd
        0x4E7A, // movec
        0x49C0, // extb.l
        0x4C00, // mull
        0x4100, // chk.l
        0x00C0, // cmp2/chk2
        0x06C0, // rtm/callm
        0x0E10, // moves
        0x42C0, // move from ccr
        0x4848, // bkpt
        0x8140, // pack
        0xE8C0, // bftst
        0x50FA, // trapcc
        0x4A7A, // tst.w d16(pc)
        0x0C3A, // cmpi.b d16(pc)
        0x7100, // moveq with bit 8 set
        0x4AFC, // illegal
    };
    for (const std::uint16_t opcode : illegal)
    {
        SCOPED_TRACE (opcode);
        program (codeStart, { opcode, 0x0000, 0x0000 });
        m68k_pulse_reset();
        EXPECT_EQ (m68k_execute (1), 34);
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 4 * 0x10);
        EXPECT_EQ (get32 (stackTop - 4), codeStart);
    }
    for (const std::uint16_t opcode : { 0xA000, 0xAFFF, 0xF000, 0xFFFF })
    {
        SCOPED_TRACE (opcode);
        program (codeStart, { opcode });
        m68k_pulse_reset();
        EXPECT_EQ (m68k_execute (1), 34);
        EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + (opcode >= 0xF000 ? 11 : 10) * 0x10);
        EXPECT_EQ (get32 (stackTop - 4), codeStart);
    }
}
} // namespace

namespace
{
// A board over the same memory as the callbacks: its reads count towards readsTotal (one per
// byte), and its writes reach the interrupt port.
struct FlatBoard final : wave::firmware::M68kByteBus
{
    std::uint8_t read8 (std::uint32_t address) override
    {
        countRead();
        return memory[address & 0xFFFFFF];
    }
    void write8 (std::uint32_t address, std::uint8_t value) override { m68k_write_memory_8 (address, value); }
};

// With a board bound, each instruction's handler goes on to the next instruction itself. A program
// that takes interrupts raised from inside its own writes, traps, and turns the trace on and off
// again runs on a bound board exactly as through the callbacks, slice by slice.
TEST_F (CoreContract, ABoundBoardRunsAProgramExactlyAsTheCallbacksDo)
{
    program (0x2000, {
                         0x20C0,                 // loop: move.l d0,(a0)+
                         0xD081,                 // add.l d1,d0
                         0xD581,                 // addx.l d1,d2
                         0x13C0, 0x00F0, 0x0001, // move.b d0,(irqPort).l: raises level d0 & 7
                         0x4E40,                 // trap #0
                         0xB0FC, 0x3400,         // cmpa.w #$3400,a0
                         0x6604,                 // bne.s +4
                         0x41F8, 0x3000,         // lea ($3000).w,a0
                         0x51CC, 0xFFE6,         // dbra d4,loop
                         0x46FC, 0xA000,         // move #$a000,sr: trace on
                         0x7A05,                 // moveq #5,d5 (traced)
                         0x46FC, 0x2000,         // move #$2000,sr (traced): trace off
                         0x7807,                 // moveq #7,d4
                         0x60D6,                 // bra.s loop
                     });
    for (std::uint32_t level = 1; level <= 7; ++level) // clear.b (irqPort).l; addq.l #1,d6; rte
        program (0x4000 + (24 + level) * 0x10, { 0x4239, 0x00F0, 0x0001, 0x5286, 0x4E73 });
    program (0x4000 + 32 * 0x10, { 0x5287, 0x4E73 }); // trap #0: addq.l #1,d7; rte
    program (0x4000 + 9 * 0x10, { 0x5289, 0x4E73 });  // trace: addq.l #1,a1; rte
    const int slices[] = { 37, 53, 101, 7, 250, 64, 3, 500, 77, 1000, 333, 2000, 5000, 65536 };

    struct Run
    {
        std::vector<std::vector<std::uint8_t>> contexts;
        std::vector<int> cycles;
        std::vector<std::uint8_t> memory;
    };
    auto run = [&] (wave::firmware::M68kByteBus* board) {
        std::fill (memory.begin() + 0x3000, memory.begin() + 0x3400, 0);
        std::fill (memory.begin() + 0x7000, memory.begin() + 0x8000, 0);
        m68k_init();
        m68k_pulse_reset();
        m68k_set_irq (0);
        for (int r = 0; r < 15; ++r)
            m68k_set_reg (m68k_register_t (r), 0);
        m68k_set_reg (M68K_REG_D0, 0x10000003u);
        m68k_set_reg (M68K_REG_D1, 0x7FFFFFF5u);
        m68k_set_reg (M68K_REG_D4, 40u);
        m68k_set_reg (M68K_REG_A0, 0x3000u);
        m68k_set_reg (M68K_REG_PC, 0x2000u);
        m68k_set_reg (M68K_REG_SR, 0x2000u);
        m68k_set_byte_bus (board);
        Run result;
        for (const int cycles : slices)
        {
            result.cycles.push_back (m68k_execute (cycles));
            result.contexts.emplace_back (m68k_context_size());
            m68k_get_context (result.contexts.back().data());
        }
        m68k_set_byte_bus (nullptr);
        result.memory.assign (memory.begin() + 0x3000, memory.begin() + 0x3400);
        result.memory.insert (result.memory.end(), memory.begin() + 0x7000, memory.begin() + 0x8000);
        return result;
    };

    const Run callbacks = run (nullptr);
    FlatBoard board;
    const Run bound = run (&board);
    EXPECT_EQ (bound.cycles, callbacks.cycles);
    EXPECT_TRUE (bound.contexts == callbacks.contexts);
    EXPECT_TRUE (bound.memory == callbacks.memory);
    const auto& last = callbacks.contexts.back();
    EXPECT_GT (m68k_get_reg ((void*) last.data(), M68K_REG_D6), 100u) << "interrupts were taken";
    EXPECT_GT (m68k_get_reg ((void*) last.data(), M68K_REG_D7), 100u) << "traps were taken";
    EXPECT_GT (m68k_get_reg ((void*) last.data(), M68K_REG_A1), 10u) << "traces were taken";
}

// Ending the slice from a byte access of a bound board stops the run after that instruction.
TEST_F (CoreContract, EndingTheSliceFromABoundBoardStopsAfterTheInstruction)
{
    program (codeStart, { NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP });
    FlatBoard board;
    m68k_set_byte_bus (&board);
    readsTotal = 0;
    endSliceAtRead = 5; // the first byte of the third NOP
    EXPECT_EQ (m68k_execute (1000), 12);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 6);
    m68k_set_byte_bus (nullptr);
}

// The longest slice on a bound board: its instructions follow each other without the stack
// growing, however the core was compiled.
TEST_F (CoreContract, TheLongestSliceOnABoundBoardRunsToItsEnd)
{
    program (codeStart, { 0x5280, 0x60FC }); // loop: addq.l #1,d0; bra.s loop
    m68k_set_reg (M68K_REG_D0, 0);
    FlatBoard board;
    m68k_set_byte_bus (&board);
    constexpr int longest = 1 << 24;
    const int used = m68k_execute (longest);
    m68k_set_byte_bus (nullptr);
    EXPECT_GE (used, longest);
    EXPECT_LT (used, longest + 10);
    EXPECT_EQ (reg (M68K_REG_D0), std::uint32_t ((used + 17) / 18));
}
} // namespace

namespace
{
// A hook limited to a few addresses is called at those, and at others that match one of them in
// their low 11 bits; installing a hook, or a null list, gives it every instruction again.
TEST_F (CoreContract, AHookLimitedToAFewAddressesIsCalledOnlyThereAndAtTheirAliases)
{
    program (codeStart, { NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP });
    const unsigned int addresses[] = { codeStart + 4, codeStart + 10 + 0x800 };
    auto runFromStart = [] (int instructions) {
        hookPcs.clear();
        m68k_set_reg (M68K_REG_PC, codeStart);
        return m68k_execute (4 * instructions);
    };

    m68k_set_instr_hook_callback (&recordingHook);
    m68k_set_instr_hook_filter (addresses, 2);
    EXPECT_EQ (runFromStart (8), 32);
    EXPECT_EQ (hookPcs, (std::vector<std::uint32_t> { codeStart + 4, codeStart + 10 }));

    m68k_set_instr_hook_filter (nullptr, 0);
    runFromStart (3);
    EXPECT_EQ (hookPcs, (std::vector<std::uint32_t> { codeStart, codeStart + 2, codeStart + 4 }));

    m68k_set_instr_hook_filter (addresses, 2);
    m68k_set_instr_hook_callback (&recordingHook);
    runFromStart (2);
    EXPECT_EQ (hookPcs, (std::vector<std::uint32_t> { codeStart, codeStart + 2 }));

    hookEndAt = 1; // a limited hook still ends the slice after its instruction
    m68k_set_instr_hook_filter (addresses, 1);
    EXPECT_EQ (runFromStart (8), 12);
    EXPECT_EQ (reg (M68K_REG_PC), codeStart + 6);
}
} // namespace

namespace
{
// An interrupt request latched into a saved context leaves the live core alone and is taken once
// the context runs; a level 7 edge latched that way stays latched when the level drops again.
TEST_F (CoreContract, AnInterruptLatchedIntoASavedContextIsTakenWhenItRuns)
{
    program (codeStart, { NOP, NOP, NOP, NOP });
    m68k_set_reg (M68K_REG_SR, 0x2000);
    std::vector<std::uint8_t> saved (m68k_context_size());
    m68k_get_context (saved.data());
    m68k_set_irq_in_context (saved.data(), 3);
    EXPECT_EQ (reg (M68K_REG_IRQ), 0u);
    EXPECT_EQ (m68k_get_reg (saved.data(), M68K_REG_IRQ), 3u);
    m68k_set_context (saved.data());
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 27 * 0x10 + 2);

    m68k_set_irq (0);
    m68k_set_reg (M68K_REG_SR, 0x2700);
    m68k_set_reg (M68K_REG_PC, codeStart);
    m68k_get_context (saved.data());
    m68k_set_irq_in_context (saved.data(), 7);
    m68k_set_irq_in_context (saved.data(), 0);
    m68k_set_context (saved.data());
    m68k_execute (1);
    EXPECT_EQ (reg (M68K_REG_PC), 0x4000u + 31 * 0x10 + 2);
}
} // namespace
