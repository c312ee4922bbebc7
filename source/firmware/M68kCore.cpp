// The 68000 interpreter core.
//
// One processor's state lives in thread-local storage; m68k_execute fetches it once and hands a
// reference to every opcode handler. The handlers come from a 65536-entry table that is built
// once per process: each entry is a template instance specialised for the operation size and the
// addressing mode(s) encoded in the opcode, so the run-time work per instruction is the fetch,
// one indirect jump, the operand accesses and the flag updates. While a board is bound and nothing
// needs attention, each handler fetches the next opcode and jumps to its handler itself: every
// handler then has a dispatch jump of its own, whose targets the host's branch predictor learns
// better than those of the one jump of a central loop. Bus accesses go straight to a board bound
// to the core (one virtual call per byte), else through the memory callbacks. The
// condition codes are kept in the form the operations produce them, and put together into a
// status register only when one is read or stacked. Cycle counts follow the 68000's
// instruction timing tables: each handler charges a constant worked out at compile time from its
// addressing modes, plus the data-dependent parts (shift counts, MOVEM register counts,
// multiply/divide) where the hardware has them.
//
// An address error (a word or long access at an odd address) aborts the instruction: the access
// helper records the fault and unwinds to m68k_execute, which builds the exception frame. The
// unwinding is a long jump, not a C++ exception, because throwing allocates and the core runs on
// the audio thread; it never leaves the core, and no frame it skips has anything to destroy.
//
// Interrupts are autovectored (levels 1-7 use vectors 25-31; level 7 is taken on its rising edge
// even under mask 7). The boards acknowledge every level, so the spurious-interrupt vector (24)
// has no source here. Pending interrupts and the trace exception are looked at before each
// instruction: a trace requested by an instruction run with T set is taken before the next one
// (or at the start of the next slice), and an interrupt pending as well is taken right after the
// trace frame, so its handler runs before the trace handler. STOP waits, using up each slice,
// until an interrupt above the mask or a trace of the STOP itself; a fault while building an
// exception frame halts the processor until reset.

#include "firmware/M68kCore.h"

#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace wave::firmware::m68kcore
{
namespace
{
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;

#if defined(__GNUC__)
#define M68K_LIKELY(x) __builtin_expect (!! (x), 1)
#define M68K_UNLIKELY(x) __builtin_expect (!! (x), 0)
#define M68K_INLINE inline __attribute__ ((always_inline))
#define M68K_NOINLINE __attribute__ ((noinline))
#elif defined(_MSC_VER)
#define M68K_LIKELY(x) (x)
#define M68K_UNLIKELY(x) (x)
#define M68K_INLINE __forceinline
#define M68K_NOINLINE __declspec (noinline)
#else
#define M68K_LIKELY(x) (x)
#define M68K_UNLIKELY(x) (x)
#define M68K_INLINE inline
#define M68K_NOINLINE
#endif

// Keeps a function out of line and out of interprocedural analysis (GCC), or at least out of line.
#if defined(__GNUC__) && ! defined(__clang__)
#define M68K_OUT_OF_LINE __attribute__ ((noipa))
#else
#define M68K_OUT_OF_LINE M68K_NOINLINE
#endif

// Everything that makes up one processor; this is the context blob.
struct Registers
{
    u32 r[16];      // D0-D7, A0-A7 (A7 is the stack pointer of the current mode)
    u32 otherSp;    // the inactive stack pointer: USP in supervisor mode, SSP in user mode
    u32 pc;         // address of the next instruction word to fetch
    // The condition codes, held the way the operations produce them: N and V in bit 31 (operands
    // are aligned to the top of 32 bits), Z as a word that is zero exactly when Z is set, X and C
    // as 0 or 1. A thread's core starts with all of them clear.
    u32 nSign = 0, flagC = 0, nonZero = 1, flagX = 0, vSign = 0;
    u32 s;          // supervisor mode
    u32 t;          // trace
    u32 mask;       // interrupt mask 0..7
    u32 irqLevel;   // latched interrupt request level
    u32 nmiPending; // level 7 arrived (edge) and has not been taken yet
    u32 stopped;    // 1 after STOP until an interrupt, 2 halted by a double fault
    u32 attention;  // something to look at before the next instruction (interrupt, STOP, trace)
    u32 ir;         // opcode of the current instruction
    u32 instrPc;    // address of the current instruction
    s32 remaining;  // cycles left in this slice
    s32 budget;     // cycles the slice was asked for (lowered when the slice is ended early)
    u32 inException;
    u32 tracePending; // the last instruction ran with T set: trace exception before the next one
    u32 noTrace;      // the instruction ended in an illegal-instruction or privilege exception
    u32 faultAddress, faultRead, faultFetch, faultPc;
    u32 eaInfo;     // program counter before the last memory operand's extension words; bit 0: PC-relative
    u32 eaExtra;    // cycles spent on the current instruction besides its fetches, up to its last memory operand
    u32 cpuType;
};

struct Cpu : Registers
{
    M68kByteBus* bus = nullptr; // bound board, else the memory callbacks
    void (*hook) (void*, unsigned int) = nullptr; // null: no hook, and the run loop without the call
    void* hookContext = nullptr;
    void (*plainHook) (unsigned int) = nullptr; // one installed without a context
    // The instructions the hook is called for: bit (pc / 2) % 1024 set. All set unless the hook
    // was limited to a few addresses.
    u64 hookFilter[16] = { ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0),
                           ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0), ~u64 (0) };
    s32 chainFloor = INT32_MAX; // handlers go on to the next instruction while remaining > chainFloor
    std::jmp_buf unwind; // where an address error returns to in m68k_execute
};

thread_local Cpu tls;

// Neither saves nor restores the signal mask, which would cost a system call per slice.
#if defined(__APPLE__)
#define M68K_SETJMP(buffer) _setjmp (buffer)
#define M68K_LONGJMP(buffer) _longjmp (buffer, 1)
#else
#define M68K_SETJMP(buffer) setjmp (buffer)
#define M68K_LONGJMP(buffer) std::longjmp (buffer, 1)
#endif

using Handler = void (*) (Cpu&, u32);
Handler table[65536];
std::once_flag tableOnce;
std::atomic<bool> tableReady { false };

#define D(n) c.r[(n)]
#define A(n) c.r[8 + (n)]

template <int Sz> constexpr u32 MASK = Sz == 1 ? 0xFFu : Sz == 2 ? 0xFFFFu : 0xFFFFFFFFu;
template <int Sz> constexpr int TOP = Sz * 8 - 1;

template <int Sz> M68K_INLINE u32 msbOf (u32 v) { return (v >> TOP<Sz>) & 1u; }

template <int Sz> M68K_INLINE u32 signExtend (u32 v)
{
    if constexpr (Sz == 1)
        return (u32) (s32) (s8) v;
    else if constexpr (Sz == 2)
        return (u32) (s32) (s16) v;
    else
        return v;
}

//==============================================================================================
// Status register and exceptions

M68K_INLINE u32 flagN (const Registers& c) { return c.nSign >> 31; }
M68K_INLINE u32 flagZ (const Registers& c) { return c.nonZero == 0 ? 1u : 0u; }
M68K_INLINE u32 flagV (const Registers& c) { return c.vSign >> 31; }

// Set or clear one flag; `bit` is 0 or 1.
M68K_INLINE void putN (Cpu& c, u32 bit) { c.nSign = bit << 31; }
M68K_INLINE void putZ (Cpu& c, u32 bit) { c.nonZero = bit ^ 1u; }
M68K_INLINE void putV (Cpu& c, u32 bit) { c.vSign = bit << 31; }

M68K_INLINE u32 getCcr (const Registers& c)
{
    return (c.flagX << 4) | (flagN (c) << 3) | (flagZ (c) << 2) | (flagV (c) << 1) | c.flagC;
}

M68K_INLINE u32 getSr (const Registers& c)
{
    return (c.t << 15) | (c.s << 13) | (c.mask << 8) | getCcr (c);
}

M68K_INLINE void setCcr (Cpu& c, u32 v)
{
    c.flagX = (v >> 4) & 1;
    putN (c, (v >> 3) & 1);
    putZ (c, (v >> 2) & 1);
    putV (c, (v >> 1) & 1);
    c.flagC = v & 1;
}

inline void updateAttention (Registers& c)
{
    c.attention = (c.stopped != 0 || c.nmiPending != 0 || c.irqLevel > c.mask || c.tracePending != 0 || c.t != 0
                   || (c.pc & 1) != 0)
                      ? 1u
                      : 0u;
}

inline void updateAttention (Cpu& c)
{
    updateAttention (static_cast<Registers&> (c));
    if (c.attention != 0)
        c.chainFloor = INT32_MAX;
}

// Latches the interrupt request level: a rising edge to level 7 is remembered until taken.
inline void latchIrq (Registers& c, unsigned int level)
{
    level &= 7;
    if (level == 7 && c.irqLevel != 7)
        c.nmiPending = 1;
    c.irqLevel = level;
}

inline void setSupervisor (Cpu& c, u32 s)
{
    if (s != c.s)
    {
        const u32 sp = c.r[15];
        c.r[15] = c.otherSp;
        c.otherSp = sp;
        c.s = s;
    }
}

inline void setSr (Cpu& c, u32 v)
{
    setCcr (c, v);
    c.t = (v >> 15) & 1;
    c.mask = (v >> 8) & 7;
    setSupervisor (c, (v >> 13) & 1);
    updateAttention (c);
}

// A data access at an odd address. The frame's program counter is where the processor's
// prefetch stood before the faulting operand's extension words.
[[noreturn]] void addressError (Cpu& c, u32 address, bool read)
{
    c.faultAddress = address;
    c.faultRead = read ? 1u : 0u;
    c.faultFetch = c.eaInfo & 1u;
    c.faultPc = c.eaInfo & ~1u;
    M68K_LONGJMP (c.unwind);
}

// A jump to an odd address: the fault comes with the first fetch there.
[[noreturn]] void fetchAddressError (Cpu& c, u32 target, u32 pushedPc)
{
    c.faultAddress = target;
    c.faultRead = 2; // read, and the instruction's time is charged already
    c.faultFetch = 1;
    c.faultPc = pushedPc;
    M68K_LONGJMP (c.unwind);
}

//==============================================================================================
// Bus access: one virtual call per byte on the bound board, or the memory callbacks. The board
// pointer is held in a local across the bytes of one access: nothing rebinds it while the core
// runs.

constexpr u32 addressLines = 0xFFFFFFu;

M68K_INLINE u32 read8 (Cpu& c, u32 a)
{
    if (M68kByteBus* const bus = c.bus)
        return bus->read8 (a & addressLines);
    return m68k_read_memory_8 (a) & 0xFFu;
}

M68K_INLINE u32 read16 (Cpu& c, u32 a)
{
    if (M68kByteBus* const bus = c.bus)
    {
        const u32 high = bus->read8 (a & addressLines);
        return (high << 8) | bus->read8 ((a + 1) & addressLines);
    }
    return m68k_read_memory_16 (a) & 0xFFFFu;
}

M68K_INLINE u32 read32 (Cpu& c, u32 a)
{
    if (M68kByteBus* const bus = c.bus)
    {
        u32 v = bus->read8 (a & addressLines);
        v = (v << 8) | bus->read8 ((a + 1) & addressLines);
        v = (v << 8) | bus->read8 ((a + 2) & addressLines);
        return (v << 8) | bus->read8 ((a + 3) & addressLines);
    }
    return m68k_read_memory_32 (a);
}

M68K_INLINE void write8 (Cpu& c, u32 a, u32 v)
{
    if (M68kByteBus* const bus = c.bus)
        bus->write8 (a & addressLines, (u8) v);
    else
        m68k_write_memory_8 (a, v & 0xFFu);
}

M68K_INLINE void write16 (Cpu& c, u32 a, u32 v)
{
    if (M68kByteBus* const bus = c.bus)
    {
        bus->write8 (a & addressLines, (u8) (v >> 8));
        bus->write8 ((a + 1) & addressLines, (u8) v);
    }
    else
        m68k_write_memory_16 (a, v & 0xFFFFu);
}

M68K_INLINE void write32 (Cpu& c, u32 a, u32 v)
{
    if (M68kByteBus* const bus = c.bus)
    {
        bus->write8 (a & addressLines, (u8) (v >> 24));
        bus->write8 ((a + 1) & addressLines, (u8) (v >> 16));
        bus->write8 ((a + 2) & addressLines, (u8) (v >> 8));
        bus->write8 ((a + 3) & addressLines, (u8) v);
    }
    else
        m68k_write_memory_32 (a, v);
}

M68K_INLINE u32 fetch16 (Cpu& c)
{
    const u32 w = read16 (c, c.pc);
    c.pc += 2;
    return w;
}

M68K_INLINE u32 fetch32 (Cpu& c)
{
    const u32 v = read32 (c, c.pc);
    c.pc += 4;
    return v;
}

template <int Sz> M68K_INLINE u32 rd (Cpu& c, u32 a)
{
    if constexpr (Sz == 1)
        return read8 (c, a);
    else
    {
        if (M68K_UNLIKELY (a & 1))
            addressError (c, a, true);
        if constexpr (Sz == 2)
            return read16 (c, a);
        else
            return read32 (c, a);
    }
}

template <int Sz> M68K_INLINE void wr (Cpu& c, u32 a, u32 v)
{
    if constexpr (Sz == 1)
        write8 (c, a, v);
    else
    {
        if (M68K_UNLIKELY (a & 1))
            addressError (c, a, false);
        if constexpr (Sz == 2)
            write16 (c, a, v);
        else
            write32 (c, a, v);
    }
}

M68K_INLINE void push16 (Cpu& c, u32 v)
{
    A (7) -= 2;
    wr<2> (c, A (7), v);
}

M68K_INLINE void push32 (Cpu& c, u32 v)
{
    A (7) -= 4;
    wr<4> (c, A (7), v);
}

M68K_INLINE u32 pop16 (Cpu& c)
{
    const u32 v = rd<2> (c, A (7));
    A (7) += 2;
    return v;
}

M68K_INLINE u32 pop32 (Cpu& c)
{
    const u32 v = rd<4> (c, A (7));
    A (7) += 4;
    return v;
}

// A new program counter: an odd one faults on the fetch that follows. The instruction's own time
// has been charged before.
M68K_INLINE void jumpTo (Cpu& c, u32 target, u32 pushedPc)
{
    if (M68K_UNLIKELY (target & 1))
        fetchAddressError (c, target, pushedPc);
    c.pc = target;
}

M68K_INLINE void jumpTo (Cpu& c, u32 target) { jumpTo (c, target, c.instrPc + 2); }

// Group 1 and 2 exceptions: the frame is the program counter and the status register.
void exception (Cpu& c, u32 vector, u32 pcToPush, int cycles)
{
    const u32 sr = getSr (c);
    setSupervisor (c, 1);
    c.t = 0;
    c.inException = 1;
    push32 (c, pcToPush);
    push16 (c, sr);
    const u32 target = rd<4> (c, vector * 4);
    c.inException = 0;
    c.remaining -= cycles;
    jumpTo (c, target);
    updateAttention (c);
}

void takeInterrupt (Cpu& c, u32 level)
{
    c.stopped = 0;
    c.nmiPending = 0;
    const u32 sr = getSr (c);
    setSupervisor (c, 1);
    c.t = 0;
    c.mask = level;
    c.inException = 1;
    push32 (c, c.pc);
    push16 (c, sr);
    // Autovectored: the interrupting level selects vectors 25..31.
    const u32 target = rd<4> (c, (24 + level) * 4);
    c.inException = 0;
    c.remaining -= 44;
    jumpTo (c, target);
    updateAttention (c);
}

//==============================================================================================
// Effective addresses. Mode numbers: 0 Dn, 1 An, 2 (An), 3 (An)+, 4 -(An), 5 d16(An),
// 6 d8(An,Xn), 7 abs.W, 8 abs.L, 9 d16(PC), 10 d8(PC,Xn), 11 #imm.

enum
{
    MDn = 0, MAn, MInd, MPost, MPre, MDisp, MIdx, MAbsW, MAbsL, MPcDisp, MPcIdx, MImm
};

// Effective-address calculation time, byte/word and long.
constexpr int eaTime (int sz, int m)
{
    constexpr int bw[12] = { 0, 0, 4, 4, 6, 8, 10, 8, 12, 8, 10, 4 };
    constexpr int l[12] = { 0, 0, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8 };
    return sz == 4 ? l[m] : bw[m];
}

M68K_INLINE u32 indexed (Cpu& c, u32 base)
{
    const u32 ext = fetch16 (c);
    u32 x = c.r[(ext >> 12) & 15];
    if (! (ext & 0x800))
        x = (u32) (s32) (s16) x;
    return base + (u32) (s32) (s8) ext + x;
}

template <int Sz> constexpr u32 stepOf (u32 reg) { return (Sz == 1 && reg == 7) ? 2u : (u32) Sz; }

template <int Sz, int M> M68K_INLINE u32 ea (Cpu& c, u32 reg)
{
    if constexpr (M >= MInd && M <= MPcIdx)
    {
        // The word -(An) access comes after the next prefetch.
        c.eaInfo = (M == MPre && Sz != 4 ? c.pc + 2 : c.pc) | (M >= MPcDisp ? 1u : 0u);
        c.eaExtra = (M == MPre || M == MIdx || M == MPcIdx) ? 2u : 0u;
    }
    if constexpr (M == MInd)
        return A (reg);
    else if constexpr (M == MPost)
    {
        const u32 a = A (reg);
        A (reg) = a + stepOf<Sz> (reg);
        return a;
    }
    else if constexpr (M == MPre)
    {
        A (reg) -= stepOf<Sz> (reg);
        return A (reg);
    }
    else if constexpr (M == MDisp)
    {
        const u32 d = fetch16 (c);
        return A (reg) + (u32) (s32) (s16) d;
    }
    else if constexpr (M == MIdx)
        return indexed (c, A (reg));
    else if constexpr (M == MAbsW)
    {
        const u32 a = (u32) (s32) (s16) fetch16 (c);
        c.eaInfo = c.pc; // an absolute address is taken in whole before the access
        return a;
    }
    else if constexpr (M == MAbsL)
    {
        const u32 a = fetch32 (c);
        c.eaInfo = c.pc;
        return a;
    }
    else if constexpr (M == MPcDisp)
    {
        const u32 base = c.pc;
        return base + (u32) (s32) (s16) fetch16 (c);
    }
    else if constexpr (M == MPcIdx)
        return indexed (c, c.pc);
    else
    {
        (void) c;
        (void) reg;
        return 0;
    }
}

template <int Sz, int M> M68K_INLINE u32 readEa (Cpu& c, u32 reg)
{
    if constexpr (M == MDn)
        return D (reg) & MASK<Sz>;
    else if constexpr (M == MAn)
        return A (reg) & MASK<Sz>;
    else if constexpr (M == MImm)
    {
        if constexpr (Sz == 4)
            return fetch32 (c);
        else
            return fetch16 (c) & MASK<Sz>;
    }
    else
        return rd<Sz> (c, ea<Sz, M> (c, reg));
}

template <int Sz> M68K_INLINE void setD (Cpu& c, u32 reg, u32 v)
{
    if constexpr (Sz == 4)
        D (reg) = v;
    else
        D (reg) = (D (reg) & ~MASK<Sz>) | (v & MASK<Sz>);
}

template <int Sz> M68K_INLINE u32 readImm (Cpu& c)
{
    if constexpr (Sz == 4)
        return fetch32 (c);
    else
        return fetch16 (c) & MASK<Sz>;
}

//==============================================================================================
// Arithmetic and flags

// The set bits of a 16-bit value, without a library call where the target has no bit-count
// instruction enabled.
M68K_INLINE int bitCount16 (u32 v)
{
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return (int) ((v + (v >> 8)) & 0x1Fu);
}

// An operand of Sz bytes moved up so that its most significant bit is bit 31: a sum or difference
// of two such operands carries out of bit 31 exactly when the sized operation carries, and its
// bit 31 and overflow are those of the sized result.
template <int Sz> constexpr u32 TOP_SHIFT = 32 - 8 * Sz;

template <int Sz> M68K_INLINE u32 toTop (u32 v) { return v << TOP_SHIFT<Sz>; }

template <int Sz> M68K_INLINE void setNZ (Cpu& c, u32 r)
{
    c.nSign = c.nonZero = toTop<Sz> (r);
}

template <int Sz> M68K_INLINE void logicFlags (Cpu& c, u32 r)
{
    setNZ<Sz> (c, r);
    c.vSign = 0;
    c.flagC = 0;
}

template <int Sz> M68K_INLINE u32 doAdd (Cpu& c, u32 s, u32 d)
{
    const u32 ts = toTop<Sz> (s), td = toTop<Sz> (d), r = td + ts;
    c.nSign = c.nonZero = r;
    c.vSign = (ts ^ r) & (td ^ r);
    c.flagC = c.flagX = r < ts ? 1u : 0u;
    return r >> TOP_SHIFT<Sz>;
}

template <int Sz> M68K_INLINE u32 doSub (Cpu& c, u32 s, u32 d)
{
    const u32 ts = toTop<Sz> (s), td = toTop<Sz> (d), r = td - ts;
    c.nSign = c.nonZero = r;
    c.vSign = (ts ^ td) & (r ^ td);
    c.flagC = c.flagX = td < ts ? 1u : 0u;
    return r >> TOP_SHIFT<Sz>;
}

template <int Sz> M68K_INLINE void doCmp (Cpu& c, u32 s, u32 d)
{
    const u32 ts = toTop<Sz> (s), td = toTop<Sz> (d), r = td - ts;
    c.nSign = c.nonZero = r;
    c.vSign = (ts ^ td) & (r ^ td);
    c.flagC = td < ts ? 1u : 0u;
}

// With X added in, the carry is worked out from the operands' and the result's top bits. Z is
// only ever cleared, so a chain of these tests a multi-precision result for zero.
template <int Sz> M68K_INLINE u32 doAddx (Cpu& c, u32 s, u32 d)
{
    const u32 ts = toTop<Sz> (s), td = toTop<Sz> (d), r = td + ts + toTop<Sz> (c.flagX);
    c.nSign = r;
    c.nonZero |= r;
    c.vSign = (ts ^ r) & (td ^ r);
    c.flagC = c.flagX = ((ts & td) | (~r & (ts | td))) >> 31;
    return r >> TOP_SHIFT<Sz>;
}

template <int Sz> M68K_INLINE u32 doSubx (Cpu& c, u32 s, u32 d)
{
    const u32 ts = toTop<Sz> (s), td = toTop<Sz> (d), r = td - ts - toTop<Sz> (c.flagX);
    c.nSign = r;
    c.nonZero |= r;
    c.vSign = (ts ^ td) & (r ^ td);
    c.flagC = c.flagX = ((ts & ~td) | (r & ~td) | (ts & r)) >> 31;
    return r >> TOP_SHIFT<Sz>;
}

// Decimal add: the binary sum corrected by 6 per digit. The corrections are decided from the
// binary sum, which is what the hardware does also for digits that are not valid BCD.
M68K_INLINE u32 doAbcd (Cpu& c, u32 s, u32 d)
{
    const u32 bin = d + s + c.flagX;
    u32 r = bin;
    if ((d & 0x0F) + (s & 0x0F) + c.flagX > 9)
        r += 6;
    const bool cy = bin > 0x99;
    if (cy)
        r += 0x60;
    c.flagC = c.flagX = cy ? 1u : 0u;
    putV (c, ((~bin & r) >> 7) & 1u);
    r &= 0xFF;
    putN (c, (r >> 7) & 1u);
    c.nonZero |= r;
    return r;
}

M68K_INLINE u32 doSbcd (Cpu& c, u32 s, u32 d)
{
    const u32 x = c.flagX;
    const u32 bin = (d - s - x) & 0x1FF;
    u32 r = bin;
    if ((d & 0x0F) < (s & 0x0F) + x)
        r -= 6;
    const bool cy = d < s + x;
    if (cy)
        r -= 0x60;
    c.flagC = c.flagX = (cy || (r & 0x100) != 0) ? 1u : 0u;
    putV (c, ((bin & ~r) >> 7) & 1u);
    r &= 0xFF;
    putN (c, (r >> 7) & 1u);
    c.nonZero |= r;
    return r;
}

template <int Cc> M68K_INLINE bool cond (const Cpu& c)
{
    if constexpr (Cc == 0) return true;
    else if constexpr (Cc == 1) return false;
    else if constexpr (Cc == 2) return ! c.flagC && c.nonZero != 0;
    else if constexpr (Cc == 3) return c.flagC || c.nonZero == 0;
    else if constexpr (Cc == 4) return ! c.flagC;
    else if constexpr (Cc == 5) return c.flagC;
    else if constexpr (Cc == 6) return c.nonZero != 0;
    else if constexpr (Cc == 7) return c.nonZero == 0;
    else if constexpr (Cc == 8) return (s32) c.vSign >= 0;
    else if constexpr (Cc == 9) return (s32) c.vSign < 0;
    else if constexpr (Cc == 10) return (s32) c.nSign >= 0;
    else if constexpr (Cc == 11) return (s32) c.nSign < 0;
    else if constexpr (Cc == 12) return (s32) (c.nSign ^ c.vSign) >= 0;
    else if constexpr (Cc == 13) return (s32) (c.nSign ^ c.vSign) < 0;
    else if constexpr (Cc == 14) return c.nonZero != 0 && (s32) (c.nSign ^ c.vSign) >= 0;
    else return c.nonZero == 0 || (s32) (c.nSign ^ c.vSign) < 0;
}

//==============================================================================================
// Exceptions raised by instructions

// These exceptions are not followed by a trace exception, unlike TRAP, TRAPV, CHK and divide by zero.
void untracedException (Cpu& c, u32 vector)
{
    c.noTrace = c.t; // only an instruction that started traced would have been followed by one
    exception (c, vector, c.instrPc, 34);
}

void opIllegal (Cpu& c, u32) { untracedException (c, 4); }
void opLineA (Cpu& c, u32) { untracedException (c, 10); }
void opLineF (Cpu& c, u32) { untracedException (c, 11); }
void privilegeViolation (Cpu& c) { untracedException (c, 8); }

#define PRIVILEGED                                                                                   \
    if (M68K_UNLIKELY (! c.s))                                                                         \
    {                                                                                                  \
        privilegeViolation (c);                                                                        \
        return;                                                                                        \
    }

//==============================================================================================
// Two-operand arithmetic and logic

enum
{
    OpAdd, OpSub, OpAnd, OpOr, OpEor, OpCmp
};

template <int Op, int Sz> M68K_INLINE u32 alu (Cpu& c, u32 s, u32 d)
{
    if constexpr (Op == OpAdd)
        return doAdd<Sz> (c, s, d);
    else if constexpr (Op == OpSub)
        return doSub<Sz> (c, s, d);
    else if constexpr (Op == OpCmp)
    {
        doCmp<Sz> (c, s, d);
        return d;
    }
    else
    {
        u32 r;
        if constexpr (Op == OpAnd)
            r = d & s;
        else if constexpr (Op == OpOr)
            r = d | s;
        else
            r = d ^ s;
        logicFlags<Sz> (c, r);
        return r;
    }
}

// <ea>,Dn
template <int Op, int Sz, int M> void opEaToD (Cpu& c, u32 op)
{
    const u32 s = readEa<Sz, M> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    const u32 r = alu<Op, Sz> (c, s, D (dr) & MASK<Sz>);
    if constexpr (Op != OpCmp)
        setD<Sz> (c, dr, r);
    constexpr bool regOrImm = M == MDn || M == MAn || M == MImm;
    constexpr int t = Op == OpCmp ? (Sz == 4 ? 6 : 4) : (Sz == 4 ? (regOrImm ? 8 : 6) : 4);
    c.remaining -= t + eaTime (Sz, M);
}

// Dn,<ea> (memory destination; EOR also to Dn)
template <int Op, int Sz, int M> void opDToEa (Cpu& c, u32 op)
{
    const u32 s = D ((op >> 9) & 7) & MASK<Sz>;
    const u32 reg = op & 7;
    if constexpr (M == MDn)
    {
        setD<Sz> (c, reg, alu<Op, Sz> (c, s, D (reg) & MASK<Sz>));
        c.remaining -= Sz == 4 ? 8 : 4;
    }
    else
    {
        const u32 a = ea<Sz, M> (c, reg);
        const u32 d = rd<Sz> (c, a);
        wr<Sz> (c, a, alu<Op, Sz> (c, s, d));
        c.remaining -= (Sz == 4 ? 12 : 8) + eaTime (Sz, M);
    }
}

// ADDA, SUBA, CMPA
template <int Op, int Sz, int M> void opAddrArith (Cpu& c, u32 op)
{
    const u32 s = signExtend<Sz> (readEa<Sz, M> (c, op & 7));
    const u32 ar = (op >> 9) & 7;
    if constexpr (Op == OpAdd)
        A (ar) += s;
    else if constexpr (Op == OpSub)
        A (ar) -= s;
    else
        doCmp<4> (c, s, A (ar));
    constexpr bool regOrImm = M == MDn || M == MAn || M == MImm;
    constexpr int t = Op == OpCmp ? 6 : (Sz == 2 ? 8 : (regOrImm ? 8 : 6));
    c.remaining -= t + eaTime (Sz, M);
}

// ADDX, SUBX
template <int Op, int Sz, bool Mem> void opAddxSubx (Cpu& c, u32 op)
{
    const u32 rx = (op >> 9) & 7;
    const u32 ry = op & 7;
    c.eaInfo = c.pc + 2;
    if constexpr (! Mem)
    {
        const u32 s = D (ry) & MASK<Sz>;
        const u32 d = D (rx) & MASK<Sz>;
        setD<Sz> (c, rx, Op == OpAdd ? doAddx<Sz> (c, s, d) : doSubx<Sz> (c, s, d));
        c.remaining -= Sz == 4 ? 8 : 4;
    }
    else
    {
        // A long operand is read low word first, so an odd register faults at An - 2 before
        // it is decremented.
        c.eaExtra = 2;
        if (Sz == 4 && (A (ry) & 1))
            addressError (c, A (ry) - 2, true);
        A (ry) -= stepOf<Sz> (ry);
        const u32 s = rd<Sz> (c, A (ry));
        c.eaExtra = Sz == 4 ? 10 : 6;
        if (Sz == 4 && (A (rx) & 1))
            addressError (c, A (rx) - 2, true);
        A (rx) -= stepOf<Sz> (rx);
        const u32 d = rd<Sz> (c, A (rx));
        wr<Sz> (c, A (rx), Op == OpAdd ? doAddx<Sz> (c, s, d) : doSubx<Sz> (c, s, d));
        c.remaining -= Sz == 4 ? 30 : 18;
    }
}

// ABCD, SBCD
template <int Op, bool Mem> void opBcd (Cpu& c, u32 op)
{
    const u32 rx = (op >> 9) & 7;
    const u32 ry = op & 7;
    c.eaInfo = c.pc + 2;
    if constexpr (! Mem)
    {
        const u32 s = D (ry) & 0xFF;
        const u32 d = D (rx) & 0xFF;
        setD<1> (c, rx, Op == OpAdd ? doAbcd (c, s, d) : doSbcd (c, s, d));
        c.remaining -= 6;
    }
    else
    {
        A (ry) -= stepOf<1> (ry);
        const u32 s = rd<1> (c, A (ry));
        A (rx) -= stepOf<1> (rx);
        const u32 d = rd<1> (c, A (rx));
        wr<1> (c, A (rx), Op == OpAdd ? doAbcd (c, s, d) : doSbcd (c, s, d));
        c.remaining -= 18;
    }
}

template <int Sz> void opCmpm (Cpu& c, u32 op)
{
    const u32 ry = op & 7;
    const u32 rx = (op >> 9) & 7;
    // A faulting source has stepped its register by one word already, a destination not.
    c.eaInfo = c.pc + 2;
    c.eaExtra = 0;
    const u32 as = A (ry);
    if (Sz == 4 && (as & 1))
    {
        A (ry) += 2;
        addressError (c, as, true);
    }
    A (ry) += stepOf<Sz> (ry);
    const u32 s = rd<Sz> (c, as);
    c.eaExtra = Sz == 4 ? 8 : 4;
    const u32 ad = A (rx);
    if (Sz != 1 && (ad & 1))
        addressError (c, ad, true);
    A (rx) += stepOf<Sz> (rx);
    const u32 d = rd<Sz> (c, ad);
    doCmp<Sz> (c, s, d);
    c.remaining -= Sz == 4 ? 20 : 12;
}

// ORI, ANDI, SUBI, ADDI, EORI, CMPI
template <int Op, int Sz, int M> void opImmediate (Cpu& c, u32 op)
{
    const u32 s = readImm<Sz> (c);
    const u32 reg = op & 7;
    if constexpr (M == MDn)
    {
        const u32 r = alu<Op, Sz> (c, s, D (reg) & MASK<Sz>);
        if constexpr (Op != OpCmp)
            setD<Sz> (c, reg, r);
        c.remaining -= Sz == 4 ? (Op == OpCmp ? 14 : 16) : 8;
    }
    else
    {
        const u32 a = ea<Sz, M> (c, reg);
        const u32 d = rd<Sz> (c, a);
        const u32 r = alu<Op, Sz> (c, s, d);
        if constexpr (Op != OpCmp)
        {
            wr<Sz> (c, a, r);
            c.remaining -= (Sz == 4 ? 20 : 12) + eaTime (Sz, M);
        }
        else
            c.remaining -= (Sz == 4 ? 12 : 8) + eaTime (Sz, M);
    }
}

// ADDQ, SUBQ
template <int Op, int Sz, int M> void opQuick (Cpu& c, u32 op)
{
    u32 s = (op >> 9) & 7;
    if (s == 0)
        s = 8;
    const u32 reg = op & 7;
    if constexpr (M == MAn)
    {
        if constexpr (Op == OpAdd)
            A (reg) += s;
        else
            A (reg) -= s;
        c.remaining -= 8;
    }
    else if constexpr (M == MDn)
    {
        setD<Sz> (c, reg, alu<Op, Sz> (c, s, D (reg) & MASK<Sz>));
        c.remaining -= Sz == 4 ? 8 : 4;
    }
    else
    {
        const u32 a = ea<Sz, M> (c, reg);
        const u32 d = rd<Sz> (c, a);
        wr<Sz> (c, a, alu<Op, Sz> (c, s, d));
        c.remaining -= (Sz == 4 ? 12 : 8) + eaTime (Sz, M);
    }
}

// ANDI/ORI/EORI to CCR and SR
template <int Op, bool Sr> void opImmToSr (Cpu& c, u32)
{
    if constexpr (Sr)
    {
        PRIVILEGED
    }
    const u32 imm = fetch16 (c);
    const u32 cur = Sr ? getSr (c) : getCcr (c);
    u32 r;
    if constexpr (Op == OpAnd)
        r = cur & imm;
    else if constexpr (Op == OpOr)
        r = cur | imm;
    else
        r = cur ^ imm;
    if constexpr (Sr)
        setSr (c, r & 0xA71F);
    else
        setCcr (c, r & 0x1F);
    c.remaining -= 20;
}

//==============================================================================================
// MOVE

constexpr int moveDstTime (int sz, int m)
{
    return m == MPre ? eaTime (sz, MInd) : eaTime (sz, m);
}

// A move whose write faults: sets what the processor had set before the write and raises the
// address error. Only ever called with an odd destination address; kept out of line so the moves
// themselves stay small.
//
// The processor has prefetched one word past the source operand (from a register or an immediate
// to an absolute long address: past the whole address; from memory, only the address's high word
// has been fetched) and spent the source's access and address time. A word sets the flags before
// its write. A long is moved as two words: the high word is written first, except for -(An),
// which stores the low word (at the higher address) first. A long read from memory has set the
// flags from its low word alone before the write, or from the whole long where the destination
// still needed extension words or a predecrement. A long from a register or an immediate sets the
// flags after its write, except that -(An) and absolute long destinations set them all before,
// and one with extension words has set N and Z but not yet cleared V and C.
template <int Sz, int S, int Dm> [[noreturn]] M68K_NOINLINE void moveWriteFault (Cpu& c, u32 a, u32 v)
{
    constexpr bool fromMemory = S >= MInd && S <= MPcIdx;
    constexpr bool extensionWords = Dm == MDisp || Dm == MIdx || Dm == MAbsW;
    constexpr u32 destinationWords = extensionWords ? 1u : Dm == MAbsL ? 2u : 0u;
    const u32 afterSource = c.pc - 2 * destinationWords;
    int extra = (Dm == MPre || Dm == MIdx) ? 2 : 0;
    if constexpr (fromMemory)
        extra += (Sz == 4 ? 8 : 4) + ((S == MPre || S == MIdx || S == MPcIdx) ? 2 : 0);
    if constexpr (Dm == MPre)
        extra += 2;
    if constexpr (Dm == MAbsL && ! fromMemory)
        c.eaInfo = c.pc;
    else
        c.eaInfo = afterSource + 2;
    if constexpr (Dm == MAbsL && fromMemory)
        extra -= 4; // the low address word is not fetched yet
    c.eaExtra = (u32) extra;
    if constexpr (Sz == 4)
    {
        if constexpr (fromMemory)
        {
            if constexpr (extensionWords || Dm == MPre)
                logicFlags<4> (c, v);
            else
                logicFlags<2> (c, v & 0xFFFFu);
        }
        else if constexpr (Dm == MPre || Dm == MAbsL)
            logicFlags<4> (c, v);
        else if constexpr (extensionWords)
            setNZ<4> (c, v);
        addressError (c, Dm == MPre ? a + 2 : a, false);
    }
    else
    {
        logicFlags<Sz> (c, v);
        addressError (c, a, false);
    }
}

template <int Sz, int S, int Dm> void opMove (Cpu& c, u32 op)
{
    const u32 v = readEa<Sz, S> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    if constexpr (Dm == MAn)
        A (dr) = signExtend<Sz> (v);
    else if constexpr (Dm == MDn)
    {
        logicFlags<Sz> (c, v);
        setD<Sz> (c, dr, v);
    }
    else
    {
        const u32 a = ea<Sz, Dm> (c, dr);
        if constexpr (Sz != 1)
            if (M68K_UNLIKELY (a & 1))
                moveWriteFault<Sz, S, Dm> (c, a, v);
        if constexpr (Sz == 4 && (S == MDn || S == MAn))
        {
            wr<Sz> (c, a, v);
            logicFlags<Sz> (c, v);
        }
        else
        {
            logicFlags<Sz> (c, v);
            wr<Sz> (c, a, v);
        }
    }
    c.remaining -= 4 + eaTime (Sz, S) + moveDstTime (Sz, Dm);
}

void opMoveq (Cpu& c, u32 op)
{
    const u32 v = (u32) (s32) (s8) op;
    D ((op >> 9) & 7) = v;
    logicFlags<4> (c, v);
    c.remaining -= 4;
}

template <int M> void opMoveFromSr (Cpu& c, u32 op)
{
    const u32 sr = getSr (c);
    if constexpr (M == MDn)
    {
        setD<2> (c, op & 7, sr);
        c.remaining -= 6;
    }
    else
    {
        const u32 a = ea<2, M> (c, op & 7);
        (void) rd<2> (c, a);
        wr<2> (c, a, sr);
        c.remaining -= 8 + eaTime (2, M);
    }
}

template <int M> void opMoveToCcr (Cpu& c, u32 op)
{
    setCcr (c, readEa<2, M> (c, op & 7));
    c.remaining -= 12 + eaTime (2, M);
}

template <int M> void opMoveToSr (Cpu& c, u32 op)
{
    PRIVILEGED
    setSr (c, readEa<2, M> (c, op & 7) & 0xA71F);
    c.remaining -= 12 + eaTime (2, M);
}

void opMoveUsp (Cpu& c, u32 op)
{
    PRIVILEGED
    if (op & 8)
        A (op & 7) = c.otherSp;
    else
        c.otherSp = A (op & 7);
    c.remaining -= 4;
}

//==============================================================================================
// Single-operand instructions

enum
{
    UClr, UNeg, UNegx, UNot, UTst, UNbcd
};

template <int U, int Sz> M68K_INLINE u32 unary (Cpu& c, u32 d)
{
    if constexpr (U == UClr)
    {
        c.nSign = 0;
        c.nonZero = 0;
        c.vSign = 0;
        c.flagC = 0;
        return 0;
    }
    else if constexpr (U == UNeg)
        return doSub<Sz> (c, d, 0);
    else if constexpr (U == UNegx)
        return doSubx<Sz> (c, d, 0);
    else if constexpr (U == UNot)
    {
        const u32 r = ~d & MASK<Sz>;
        logicFlags<Sz> (c, r);
        return r;
    }
    else if constexpr (U == UNbcd)
        return doSbcd (c, d, 0);
    else
    {
        logicFlags<Sz> (c, d);
        return d;
    }
}

template <int U, int Sz, int M> void opUnary (Cpu& c, u32 op)
{
    const u32 reg = op & 7;
    if constexpr (U == UTst)
    {
        unary<U, Sz> (c, readEa<Sz, M> (c, reg));
        c.remaining -= 4 + eaTime (Sz, M);
    }
    else if constexpr (M == MDn)
    {
        setD<Sz> (c, reg, unary<U, Sz> (c, D (reg) & MASK<Sz>));
        c.remaining -= U == UNbcd ? 6 : (Sz == 4 ? 6 : 4);
    }
    else
    {
        const u32 a = ea<Sz, M> (c, reg);
        const u32 d = rd<Sz> (c, a);
        wr<Sz> (c, a, unary<U, Sz> (c, d));
        c.remaining -= (Sz == 4 ? 12 : 8) + eaTime (Sz, M);
    }
}

template <int Cc, int M> void opScc (Cpu& c, u32 op)
{
    const bool t = cond<Cc> (c);
    const u32 v = t ? 0xFFu : 0u;
    if constexpr (M == MDn)
    {
        setD<1> (c, op & 7, v);
        c.remaining -= t ? 6 : 4;
    }
    else
    {
        const u32 a = ea<1, M> (c, op & 7);
        (void) rd<1> (c, a);
        wr<1> (c, a, v);
        c.remaining -= 8 + eaTime (1, M);
    }
}

template <int M> void opTas (Cpu& c, u32 op)
{
    if constexpr (M == MDn)
    {
        const u32 v = D (op & 7) & 0xFF;
        logicFlags<1> (c, v);
        setD<1> (c, op & 7, v | 0x80);
        c.remaining -= 4;
    }
    else
    {
        const u32 a = ea<1, M> (c, op & 7);
        const u32 v = rd<1> (c, a);
        logicFlags<1> (c, v);
        wr<1> (c, a, v | 0x80);
        c.remaining -= 10 + eaTime (1, M);
    }
}

void opSwap (Cpu& c, u32 op)
{
    const u32 v = D (op & 7);
    const u32 r = (v >> 16) | (v << 16);
    D (op & 7) = r;
    logicFlags<4> (c, r);
    c.remaining -= 4;
}

void opExtW (Cpu& c, u32 op)
{
    const u32 r = signExtend<1> (D (op & 7)) & 0xFFFF;
    setD<2> (c, op & 7, r);
    logicFlags<2> (c, r);
    c.remaining -= 4;
}

void opExtL (Cpu& c, u32 op)
{
    const u32 r = signExtend<2> (D (op & 7));
    D (op & 7) = r;
    logicFlags<4> (c, r);
    c.remaining -= 4;
}

void opExg (Cpu& c, u32 op)
{
    const u32 mode = (op >> 3) & 0x1F;
    u32 x = (op >> 9) & 7;
    u32 y = op & 7;
    if (mode == 0x08) // Dx,Dy
    { }
    else if (mode == 0x09) // Ax,Ay
    {
        x += 8;
        y += 8;
    }
    else // Dx,Ay
        y += 8;
    const u32 t = c.r[x];
    c.r[x] = c.r[y];
    c.r[y] = t;
    c.remaining -= 6;
}

//==============================================================================================
// Multiply, divide, CHK

template <int M> void opMulu (Cpu& c, u32 op)
{
    const u32 s = readEa<2, M> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    const u32 r = (D (dr) & 0xFFFF) * s;
    D (dr) = r;
    logicFlags<4> (c, r);
    c.remaining -= 38 + 2 * bitCount16 (s) + eaTime (2, M);
}

template <int M> void opMuls (Cpu& c, u32 op)
{
    const u32 s = readEa<2, M> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    const u32 r = (u32) ((s32) (s16) D (dr) * (s32) (s16) s);
    D (dr) = r;
    logicFlags<4> (c, r);
    c.remaining -= 38 + 2 * bitCount16 ((s ^ (s << 1)) & 0xFFFFu) + eaTime (2, M);
}

int divuCycles (u32 dividend, u32 divisor)
{
    if ((dividend >> 16) >= divisor)
        return 10;
    int mc = 38;
    const u32 hd = divisor << 16;
    for (int i = 0; i < 15; ++i)
    {
        const u32 before = dividend;
        dividend <<= 1;
        if (before & 0x80000000u)
            dividend -= hd;
        else
        {
            mc += 2;
            if (dividend >= hd)
            {
                dividend -= hd;
                mc -= 1;
            }
        }
    }
    return mc * 2;
}

int divsCycles (s32 dividend, s16 divisor)
{
    int mc = 6;
    if (dividend < 0)
        ++mc;
    const u32 absDividend = dividend < 0 ? (u32) 0 - (u32) dividend : (u32) dividend;
    const u32 absDivisor = divisor < 0 ? (u32) (-(s32) divisor) : (u32) divisor;
    if ((absDividend >> 16) >= absDivisor)
        return (mc + 2) * 2;
    u32 q = absDividend / absDivisor;
    mc += 55;
    if (divisor >= 0)
    {
        if (dividend >= 0)
            --mc;
        else
            ++mc;
    }
    for (int i = 0; i < 15; ++i)
    {
        if ((s16) q >= 0)
            ++mc;
        q <<= 1;
    }
    return mc * 2;
}

template <int M> void opDivu (Cpu& c, u32 op)
{
    const u32 s = readEa<2, M> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    const u32 dividend = D (dr);
    if (s == 0)
    {
        c.flagC = 0;
        c.vSign = 0;
        c.nSign = 0;
        c.nonZero = 1;
        exception (c, 5, c.pc, 38 + eaTime (2, M));
        return;
    }
    const u32 q = dividend / s;
    const u32 rem = dividend % s;
    c.flagC = 0;
    if (q > 0xFFFF)
    {
        putV (c, 1);
        putN (c, 1);
        c.nonZero = 1;
    }
    else
    {
        D (dr) = (rem << 16) | q;
        c.vSign = 0;
        c.nSign = q << 16; // the quotient's bit 15
        c.nonZero = q;
    }
    c.remaining -= divuCycles (dividend, s) + eaTime (2, M);
}

template <int M> void opDivs (Cpu& c, u32 op)
{
    const u32 s = readEa<2, M> (c, op & 7);
    const u32 dr = (op >> 9) & 7;
    const s32 dividend = (s32) D (dr);
    const s32 divisor = (s16) s;
    if (divisor == 0)
    {
        c.flagC = 0;
        c.vSign = 0;
        c.nSign = 0;
        c.nonZero = 1;
        exception (c, 5, c.pc, 38 + eaTime (2, M));
        return;
    }
    c.flagC = 0;
    const int cycles = divsCycles (dividend, (s16) divisor);
    if (dividend == (s32) 0x80000000 && divisor == -1)
    {
        putV (c, 1);
        putN (c, 1);
        c.nonZero = 1;
    }
    else
    {
        const s32 q = dividend / divisor;
        const s32 rem = dividend % divisor;
        if (q < -32768 || q > 32767)
        {
            putV (c, 1);
            putN (c, 1);
            c.nonZero = 1;
        }
        else
        {
            D (dr) = ((u32) rem << 16) | ((u32) q & 0xFFFF);
            c.vSign = 0;
            c.nSign = (u32) q << 16; // the quotient's bit 15
            c.nonZero = (u32) q;
        }
    }
    c.remaining -= cycles + eaTime (2, M);
}

template <int M> void opChk (Cpu& c, u32 op)
{
    const s32 bound = (s16) readEa<2, M> (c, op & 7);
    const s32 v = (s16) D ((op >> 9) & 7);
    c.nonZero = (u32) v;
    c.vSign = 0;
    c.flagC = 0;
    // The upper bound is checked first, then the sign.
    if (v > bound)
    {
        putN (c, v < 0 ? 1u : 0u);
        exception (c, 6, c.pc, 38 + eaTime (2, M));
        return;
    }
    if (v < 0)
    {
        // The microcode's compare of Dn with the bound decides the time: two cycles less when
        // the subtraction overflowed.
        const bool overflow = (v - bound) < -32768;
        putN (c, 1);
        exception (c, 6, c.pc, (overflow ? 38 : 40) + eaTime (2, M));
        return;
    }
    c.nSign = 0;
    c.remaining -= 10 + eaTime (2, M);
}

//==============================================================================================
// Bit operations

enum
{
    BTst, BChg, BClr, BSet
};

template <int B> M68K_INLINE u32 bitOp (Cpu& c, u32 v, u32 bit)
{
    const u32 m = 1u << bit;
    c.nonZero = v & m;
    if constexpr (B == BChg)
        return v ^ m;
    else if constexpr (B == BClr)
        return v & ~m;
    else if constexpr (B == BSet)
        return v | m;
    else
        return v;
}

// Static (immediate bit number) when Imm, else the bit number is in Dn.
template <int B, bool Imm, int M> void opBit (Cpu& c, u32 op)
{
    u32 bit = Imm ? (fetch16 (c) & 0xFF) : D ((op >> 9) & 7);
    const u32 reg = op & 7;
    if constexpr (M == MDn)
    {
        bit &= 31;
        const u32 r = bitOp<B> (c, D (reg), bit);
        if constexpr (B != BTst)
            D (reg) = r;
        int t;
        if constexpr (B == BTst)
            t = 6;
        else if constexpr (B == BClr)
            t = bit < 16 ? 8 : 10;
        else
            t = bit < 16 ? 6 : 8;
        c.remaining -= t + (Imm ? 4 : 0);
    }
    else
    {
        bit &= 7;
        if constexpr (B == BTst)
        {
            bitOp<B> (c, readEa<1, M> (c, reg), bit);
            c.remaining -= 4 + eaTime (1, M) + (Imm ? 4 : 0) + (M == MImm ? 2 : 0);
        }
        else
        {
            const u32 a = ea<1, M> (c, reg);
            const u32 v = rd<1> (c, a);
            wr<1> (c, a, bitOp<B> (c, v, bit));
            c.remaining -= 8 + eaTime (1, M) + (Imm ? 4 : 0);
        }
    }
}

template <bool Long, bool ToMem> void opMovep (Cpu& c, u32 op)
{
    const u32 dr = (op >> 9) & 7;
    const u32 a = A (op & 7) + (u32) (s32) (s16) fetch16 (c);
    if constexpr (ToMem)
    {
        const u32 v = D (dr);
        if constexpr (Long)
        {
            wr<1> (c, a, v >> 24);
            wr<1> (c, a + 2, v >> 16);
            wr<1> (c, a + 4, v >> 8);
            wr<1> (c, a + 6, v);
        }
        else
        {
            wr<1> (c, a, v >> 8);
            wr<1> (c, a + 2, v);
        }
    }
    else
    {
        if constexpr (Long)
        {
            u32 v = rd<1> (c, a) << 24;
            v |= rd<1> (c, a + 2) << 16;
            v |= rd<1> (c, a + 4) << 8;
            v |= rd<1> (c, a + 6);
            D (dr) = v;
        }
        else
        {
            u32 v = rd<1> (c, a) << 8;
            v |= rd<1> (c, a + 2);
            setD<2> (c, dr, v);
        }
    }
    c.remaining -= Long ? 24 : 16;
}

//==============================================================================================
// Shifts and rotates

enum
{
    SAs, SLs, SRox, SRo
};

template <int K, bool Left, int Sz> M68K_INLINE u32 shift (Cpu& c, u32 v, u32 n)
{
    constexpr u32 bits = Sz * 8;
    constexpr u32 mask = MASK<Sz>;
    v &= mask;
    if (n == 0)
    {
        setNZ<Sz> (c, v);
        c.vSign = 0;
        c.flagC = K == SRox ? c.flagX : 0u;
        return v;
    }
    u32 r = 0, cy = 0;
    c.vSign = 0;
    if constexpr (K == SAs && Left)
    {
        if (n >= bits)
        {
            r = 0;
            cy = n == bits ? (v & 1) : 0;
            putV (c, v != 0 ? 1u : 0u);
        }
        else
        {
            r = (v << n) & mask;
            cy = (v >> (bits - n)) & 1;
            // Overflow when the sign bit changed at any point: the top n+1 bits differ.
            const u32 topMask = (n + 1 >= bits) ? mask : (mask & ~(mask >> (n + 1)));
            const u32 top = v & topMask;
            putV (c, (top != 0 && top != topMask) ? 1u : 0u);
        }
        c.flagX = cy;
    }
    else if constexpr (K == SAs && ! Left)
    {
        const u32 sign = msbOf<Sz> (v);
        if (n >= bits)
        {
            r = sign ? mask : 0;
            cy = sign;
        }
        else
        {
            const s32 sv = (s32) signExtend<Sz> (v);
            r = (u32) (sv >> n) & mask;
            cy = (u32) (sv >> (n - 1)) & 1;
        }
        c.flagX = cy;
    }
    else if constexpr (K == SLs && Left)
    {
        if (n > bits)
            r = 0, cy = 0;
        else if (n == bits)
            r = 0, cy = v & 1;
        else
        {
            r = (v << n) & mask;
            cy = (v >> (bits - n)) & 1;
        }
        c.flagX = cy;
    }
    else if constexpr (K == SLs && ! Left)
    {
        if (n > bits)
            r = 0, cy = 0;
        else if (n == bits)
            r = 0, cy = msbOf<Sz> (v);
        else
        {
            r = v >> n;
            cy = (v >> (n - 1)) & 1;
        }
        c.flagX = cy;
    }
    else if constexpr (K == SRo)
    {
        const u32 k = n & (bits - 1);
        if constexpr (Left)
        {
            r = k == 0 ? v : (((v << k) | (v >> (bits - k))) & mask);
            cy = r & 1;
        }
        else
        {
            r = k == 0 ? v : (((v >> k) | (v << (bits - k))) & mask);
            cy = msbOf<Sz> (r);
        }
    }
    else // ROXL, ROXR: a rotate through X, bits + 1 wide
    {
        const u32 k = n % (bits + 1);
        const u64 w = ((u64) c.flagX << bits) | v;
        const u64 wmask = ((u64) 1 << (bits + 1)) - 1;
        u64 rw = w;
        if (k != 0)
        {
            if constexpr (Left)
                rw = ((w << k) | (w >> (bits + 1 - k))) & wmask;
            else
                rw = ((w >> k) | (w << (bits + 1 - k))) & wmask;
        }
        r = (u32) rw & mask;
        cy = (u32) (rw >> bits) & 1;
        c.flagX = cy;
    }
    c.flagC = cy;
    setNZ<Sz> (c, r);
    return r;
}

template <int K, bool Left, int Sz, bool RegCount> void opShiftReg (Cpu& c, u32 op)
{
    u32 n = (op >> 9) & 7;
    if constexpr (RegCount)
        n = D (n) & 63;
    else if (n == 0)
        n = 8;
    const u32 reg = op & 7;
    setD<Sz> (c, reg, shift<K, Left, Sz> (c, D (reg), n));
    c.remaining -= (Sz == 4 ? 8 : 6) + 2 * (int) n;
}

template <int K, bool Left, int M> void opShiftMem (Cpu& c, u32 op)
{
    const u32 a = ea<2, M> (c, op & 7);
    const u32 v = rd<2> (c, a);
    wr<2> (c, a, shift<K, Left, 2> (c, v, 1));
    c.remaining -= 8 + eaTime (2, M);
}

//==============================================================================================
// Program flow

template <int Cc> void opBcc (Cpu& c, u32 op)
{
    const u32 base = c.pc;
    u32 disp = op & 0xFF;
    if (disp == 0)
    {
        if (cond<Cc> (c))
        {
            disp = (u32) (s32) (s16) read16 (c, base);
            c.remaining -= 10;
            jumpTo (c, base + disp);
        }
        else
        {
            c.pc += 2;
            c.remaining -= 12;
        }
    }
    else
    {
        if (cond<Cc> (c))
        {
            c.remaining -= 10;
            jumpTo (c, base + (u32) (s32) (s8) disp);
        }
        else
            c.remaining -= 8;
    }
}

void opBsr (Cpu& c, u32 op)
{
    const u32 base = c.pc;
    u32 disp = (u32) (s32) (s8) op;
    u32 ret = base;
    if ((op & 0xFF) == 0)
    {
        disp = (u32) (s32) (s16) fetch16 (c);
        ret = c.pc;
    }
    c.eaInfo = c.pc;
    c.eaExtra = 0;
    push32 (c, ret);
    c.remaining -= 18;
    jumpTo (c, base + disp, base + disp);
}

template <int Cc> void opDbcc (Cpu& c, u32 op)
{
    if (cond<Cc> (c))
    {
        c.pc += 2;
        c.remaining -= 12;
        return;
    }
    const u32 reg = op & 7;
    const u32 cnt = (D (reg) - 1) & 0xFFFF;
    if (cnt == 0xFFFF)
    {
        setD<2> (c, reg, cnt);
        c.pc += 2;
        c.remaining -= 14;
    }
    else
    {
        const u32 base = c.pc;
        const u32 disp = (u32) (s32) (s16) read16 (c, base);
        c.remaining -= 10;
        jumpTo (c, base + disp, base + 2);
        setD<2> (c, reg, cnt);
    }
}

constexpr int jmpTime (int m)
{
    constexpr int t[12] = { 0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0 };
    return t[m];
}

template <int M> void opJmp (Cpu& c, u32 op)
{
    const u32 a = ea<4, M> (c, op & 7);
    c.remaining -= jmpTime (M);
    jumpTo (c, a);
}

template <int M> void opJsr (Cpu& c, u32 op)
{
    const u32 a = ea<4, M> (c, op & 7);
    const u32 ret = c.pc;
    c.remaining -= jmpTime (M);
    jumpTo (c, a, ret);
    c.remaining -= 8;
    push32 (c, ret);
}

constexpr int leaTime (int m)
{
    constexpr int t[12] = { 0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0 };
    return t[m];
}

template <int M> void opLea (Cpu& c, u32 op)
{
    A ((op >> 9) & 7) = ea<4, M> (c, op & 7);
    c.remaining -= leaTime (M);
}

template <int M> void opPea (Cpu& c, u32 op)
{
    const u32 a = ea<4, M> (c, op & 7);
    push32 (c, a);
    c.remaining -= leaTime (M) + 8;
}

void opLink (Cpu& c, u32 op)
{
    const u32 reg = op & 7;
    const u32 disp = (u32) (s32) (s16) fetch16 (c);
    c.eaInfo = c.pc + 2;
    c.eaExtra = 0;
    push32 (c, reg == 7 ? A (7) : A (reg));
    A (reg) = A (7);
    A (7) += disp;
    c.remaining -= 16;
}

void opUnlk (Cpu& c, u32 op)
{
    const u32 reg = op & 7;
    c.eaInfo = c.pc + 2;
    c.eaExtra = 0;
    const u32 v = rd<4> (c, A (reg));
    A (7) = A (reg) + 4;
    A (reg) = v;
    c.remaining -= 12;
}

void opRts (Cpu& c, u32)
{
    c.eaInfo = c.pc;
    c.eaExtra = 0;
    c.remaining -= 16;
    jumpTo (c, pop32 (c));
}

void opRtr (Cpu& c, u32)
{
    c.eaInfo = c.pc;
    c.eaExtra = 0;
    setCcr (c, pop16 (c));
    c.remaining -= 20;
    jumpTo (c, pop32 (c));
}

void opRte (Cpu& c, u32)
{
    PRIVILEGED
    c.eaInfo = c.pc;
    c.eaExtra = 0;
    const u32 sr = pop16 (c);
    const u32 pc = pop32 (c);
    setSr (c, sr & 0xA71F);
    c.remaining -= 20;
    jumpTo (c, pc);
}

void opTrap (Cpu& c, u32 op) { exception (c, 32 + (op & 15), c.pc, 34); }

void opTrapv (Cpu& c, u32)
{
    if ((s32) c.vSign < 0)
        exception (c, 7, c.pc, 34);
    else
        c.remaining -= 4;
}

void opNop (Cpu& c, u32) { c.remaining -= 4; }

void opReset (Cpu& c, u32)
{
    PRIVILEGED
    // Asserts the RESET line for the external devices; the processor's registers are untouched.
    c.remaining -= 132;
}

void opStop (Cpu& c, u32)
{
    PRIVILEGED
    const u32 sr = fetch16 (c);
    setSr (c, sr & 0xA71F);
    c.stopped = 1;
    updateAttention (c);
    c.remaining -= 4;
}

//==============================================================================================
// MOVEM

// The registers of a MOVEM list are visited lowest bit first. An odd address faults on the first
// transfer, before anything has moved: the address keeps its parity along the list.
template <int Sz, int M> void opMovemToMem (Cpu& c, u32 op)
{
    const u32 list = fetch16 (c);
    const u32 reg = op & 7;
    const int n = bitCount16 (list);
    if constexpr (M == MPre)
    {
        u32 a = A (reg);
        const u32 original = a;
        c.eaInfo = c.pc + 2;
        c.eaExtra = 0;
        // The first word written lies at An - 2: a long is stored low word first.
        if (list != 0 && (a & 1))
            addressError (c, a - 2, false);
        // Register order is reversed: bit 0 is A7 and bit 15 is D0.
        for (u32 bits = list; bits != 0; bits &= bits - 1)
        {
            const int r = 15 - std::countr_zero (bits);
            a -= Sz;
            const u32 v = r == (int) (8 + reg) ? original : c.r[r];
            if constexpr (Sz == 4)
                write32 (c, a, v);
            else
                write16 (c, a, v);
        }
        A (reg) = a;
        c.remaining -= 8 + n * (Sz == 4 ? 8 : 4);
    }
    else
    {
        u32 a = ea<Sz, M> (c, reg);
        c.eaInfo = c.pc + 2;
        if (list != 0 && (a & 1))
            addressError (c, a, false);
        for (u32 bits = list; bits != 0; bits &= bits - 1)
        {
            const u32 v = c.r[std::countr_zero (bits)];
            if constexpr (Sz == 4)
                write32 (c, a, v);
            else
                write16 (c, a, v);
            a += Sz;
        }
        constexpr int calc = M == MInd ? 0 : M == MDisp ? 4 : M == MIdx ? 6 : M == MAbsW ? 4 : 8;
        c.remaining -= 8 + calc + n * (Sz == 4 ? 8 : 4);
    }
}

template <int Sz, int M> void opMovemToReg (Cpu& c, u32 op)
{
    const u32 list = fetch16 (c);
    const u32 reg = op & 7;
    u32 a = M == MPost ? A (reg) : ea<Sz, M> (c, reg);
    c.eaInfo = (c.pc + 2) | (M >= MPcDisp ? 1u : 0u);
    if constexpr (M == MPost)
        c.eaExtra = 0;
    const int n = bitCount16 (list);
    if (list != 0 && (a & 1))
        addressError (c, a, true);
    for (u32 bits = list; bits != 0; bits &= bits - 1)
    {
        c.r[std::countr_zero (bits)] = Sz == 4 ? read32 (c, a) : signExtend<2> (read16 (c, a));
        a += Sz;
    }
    // The processor reads one word more than it needs.
    (void) read16 (c, a);
    if constexpr (M == MPost)
        A (reg) = a;
    constexpr int calc = (M == MInd || M == MPost) ? 0
                         : (M == MDisp || M == MAbsW || M == MPcDisp) ? 4
                         : (M == MIdx || M == MPcIdx)                  ? 6
                                                                       : 8;
    c.remaining -= 12 + calc + n * (Sz == 4 ? 8 : 4);
}

//==============================================================================================
// Chaining: each handler goes on to fetch and run the next instruction itself while nothing needs
// attention, so that each has its own dispatch jump.

M68K_INLINE void dispatchNext (Cpu& c);

// The cycles one chain of handlers may run before going back to the run loop. Tail calls make a
// chain a loop; where the compiler does not make them (unoptimised builds), this bounds the depth of
// the stack a chain builds up to a few hundred frames.
constexpr s32 chainCycles = 1024;

template <Handler F> void chained (Cpu& c, u32 op)
{
    F (c, op);
    dispatchNext (c);
}

//==============================================================================================
// The handler table. Every entry is a handler wrapped so that it goes on to the next instruction.

#define H(...) &chained<&__VA_ARGS__>

#define M12(F, ...)                                                                                  \
    {                                                                                                \
        H (F<__VA_ARGS__, 0>), H (F<__VA_ARGS__, 1>), H (F<__VA_ARGS__, 2>), H (F<__VA_ARGS__, 3>),  \
            H (F<__VA_ARGS__, 4>), H (F<__VA_ARGS__, 5>), H (F<__VA_ARGS__, 6>),                     \
            H (F<__VA_ARGS__, 7>), H (F<__VA_ARGS__, 8>), H (F<__VA_ARGS__, 9>),                     \
            H (F<__VA_ARGS__, 10>), H (F<__VA_ARGS__, 11>)                                           \
    }
#define M12S(F)                                                                                      \
    {                                                                                                \
        H (F<0>), H (F<1>), H (F<2>), H (F<3>), H (F<4>), H (F<5>), H (F<6>), H (F<7>), H (F<8>),    \
            H (F<9>), H (F<10>), H (F<11>)                                                           \
    }
#define M12x3(F, ...) { M12 (F, __VA_ARGS__, 1), M12 (F, __VA_ARGS__, 2), M12 (F, __VA_ARGS__, 4) }
#define C16(F)                                                                                       \
    {                                                                                                \
        H (F<0>), H (F<1>), H (F<2>), H (F<3>), H (F<4>), H (F<5>), H (F<6>), H (F<7>), H (F<8>),    \
            H (F<9>), H (F<10>), H (F<11>), H (F<12>), H (F<13>), H (F<14>), H (F<15>)               \
    }
#define MV9(Sz, S)                                                                                   \
    {                                                                                                \
        H (opMove<Sz, S, 0>), H (opMove<Sz, S, 1>), H (opMove<Sz, S, 2>), H (opMove<Sz, S, 3>),      \
            H (opMove<Sz, S, 4>), H (opMove<Sz, S, 5>), H (opMove<Sz, S, 6>),                        \
            H (opMove<Sz, S, 7>), H (opMove<Sz, S, 8>)                                               \
    }
#define MV(Sz)                                                                                       \
    {                                                                                                \
        MV9 (Sz, 0), MV9 (Sz, 1), MV9 (Sz, 2), MV9 (Sz, 3), MV9 (Sz, 4), MV9 (Sz, 5), MV9 (Sz, 6),     \
            MV9 (Sz, 7), MV9 (Sz, 8), MV9 (Sz, 9), MV9 (Sz, 10), MV9 (Sz, 11)                          \
    }

template <int Sz, int M> void opClrT (Cpu& c, u32 op) { opUnary<UClr, Sz, M> (c, op); }
template <int Sz, int M> void opNegT (Cpu& c, u32 op) { opUnary<UNeg, Sz, M> (c, op); }
template <int Sz, int M> void opNegxT (Cpu& c, u32 op) { opUnary<UNegx, Sz, M> (c, op); }
template <int Sz, int M> void opNotT (Cpu& c, u32 op) { opUnary<UNot, Sz, M> (c, op); }
template <int Sz, int M> void opTstT (Cpu& c, u32 op) { opUnary<UTst, Sz, M> (c, op); }
template <int M> void opNbcdT (Cpu& c, u32 op) { opUnary<UNbcd, 1, M> (c, op); }

template <int Cc> struct SccRow
{
    static constexpr Handler row[12] = M12 (opScc, Cc);
};

int eaIndex (u32 mode, u32 reg)
{
    if (mode < 7)
        return (int) mode;
    return reg <= 4 ? (int) (7 + reg) : -1;
}

bool isData (int m) { return m >= 0 && m != MAn; }
bool isMemory (int m) { return m >= MInd; }
bool isAlterable (int m) { return m >= 0 && m <= MAbsL; }
bool isDataAlterable (int m) { return isData (m) && isAlterable (m); }
bool isMemAlterable (int m) { return isMemory (m) && isAlterable (m); }
bool isControl (int m) { return m == MInd || (m >= MDisp && m <= MPcIdx); }

int sizeIndex (u32 bits) { return bits == 0 ? 0 : bits == 1 ? 1 : bits == 2 ? 2 : -1; }

void buildTable()
{
    static const Handler eaToD[6][3][12] = { M12x3 (opEaToD, OpAdd), M12x3 (opEaToD, OpSub), M12x3 (opEaToD, OpAnd),
                                             M12x3 (opEaToD, OpOr), M12x3 (opEaToD, OpEor), M12x3 (opEaToD, OpCmp) };
    static const Handler dToEa[6][3][12] = { M12x3 (opDToEa, OpAdd), M12x3 (opDToEa, OpSub), M12x3 (opDToEa, OpAnd),
                                             M12x3 (opDToEa, OpOr), M12x3 (opDToEa, OpEor), M12x3 (opDToEa, OpCmp) };
    static const Handler immediate[6][3][12] = { M12x3 (opImmediate, OpAdd), M12x3 (opImmediate, OpSub),
                                                 M12x3 (opImmediate, OpAnd), M12x3 (opImmediate, OpOr),
                                                 M12x3 (opImmediate, OpEor), M12x3 (opImmediate, OpCmp) };
    static const Handler quick[2][3][12] = { M12x3 (opQuick, OpAdd), M12x3 (opQuick, OpSub) };
    static const Handler addrArith[3][2][12] = { { M12 (opAddrArith, OpAdd, 2), M12 (opAddrArith, OpAdd, 4) },
                                                 { M12 (opAddrArith, OpSub, 2), M12 (opAddrArith, OpSub, 4) },
                                                 { M12 (opAddrArith, OpCmp, 2), M12 (opAddrArith, OpCmp, 4) } };
    static const Handler moves[3][12][9] = { MV (1), MV (2), MV (4) };
    static const Handler unaries[5][3][12] = { { M12 (opClrT, 1), M12 (opClrT, 2), M12 (opClrT, 4) },
                                               { M12 (opNegT, 1), M12 (opNegT, 2), M12 (opNegT, 4) },
                                               { M12 (opNegxT, 1), M12 (opNegxT, 2), M12 (opNegxT, 4) },
                                               { M12 (opNotT, 1), M12 (opNotT, 2), M12 (opNotT, 4) },
                                               { M12 (opTstT, 1), M12 (opTstT, 2), M12 (opTstT, 4) } };
    static const Handler nbcd[12] = M12S (opNbcdT);
    static const Handler bitDyn[4][12] = { M12 (opBit, BTst, false), M12 (opBit, BChg, false),
                                           M12 (opBit, BClr, false), M12 (opBit, BSet, false) };
    static const Handler bitImm[4][12] = { M12 (opBit, BTst, true), M12 (opBit, BChg, true),
                                           M12 (opBit, BClr, true), M12 (opBit, BSet, true) };
    static const Handler moveFromSr[12] = M12S (opMoveFromSr);
    static const Handler moveToCcr[12] = M12S (opMoveToCcr);
    static const Handler moveToSr[12] = M12S (opMoveToSr);
    static const Handler tas[12] = M12S (opTas);
    static const Handler mulu[12] = M12S (opMulu);
    static const Handler muls[12] = M12S (opMuls);
    static const Handler divu[12] = M12S (opDivu);
    static const Handler divs[12] = M12S (opDivs);
    static const Handler chk[12] = M12S (opChk);
    static const Handler jmp[12] = M12S (opJmp);
    static const Handler jsr[12] = M12S (opJsr);
    static const Handler lea[12] = M12S (opLea);
    static const Handler pea[12] = M12S (opPea);
    static const Handler movemToMem[2][12] = { M12 (opMovemToMem, 2), M12 (opMovemToMem, 4) };
    static const Handler movemToReg[2][12] = { M12 (opMovemToReg, 2), M12 (opMovemToReg, 4) };
    static const Handler bcc[16] = C16 (opBcc);
    static const Handler dbcc[16] = C16 (opDbcc);
    static const Handler shiftMem[4][2][12] = { { M12 (opShiftMem, SAs, false), M12 (opShiftMem, SAs, true) },
                                                { M12 (opShiftMem, SLs, false), M12 (opShiftMem, SLs, true) },
                                                { M12 (opShiftMem, SRox, false), M12 (opShiftMem, SRox, true) },
                                                { M12 (opShiftMem, SRo, false), M12 (opShiftMem, SRo, true) } };
#define SHR(K, L) { { H (opShiftReg<K, L, 1, false>), H (opShiftReg<K, L, 1, true>) }, { H (opShiftReg<K, L, 2, false>), H (opShiftReg<K, L, 2, true>) }, { H (opShiftReg<K, L, 4, false>), H (opShiftReg<K, L, 4, true>) } }
    static const Handler shiftReg[4][2][3][2] = { { SHR (SAs, false), SHR (SAs, true) },
                                                  { SHR (SLs, false), SHR (SLs, true) },
                                                  { SHR (SRox, false), SHR (SRox, true) },
                                                  { SHR (SRo, false), SHR (SRo, true) } };
#undef SHR
    static const Handler* scc[16] = { SccRow<0>::row, SccRow<1>::row, SccRow<2>::row, SccRow<3>::row,
                                      SccRow<4>::row, SccRow<5>::row, SccRow<6>::row, SccRow<7>::row,
                                      SccRow<8>::row, SccRow<9>::row, SccRow<10>::row, SccRow<11>::row,
                                      SccRow<12>::row, SccRow<13>::row, SccRow<14>::row, SccRow<15>::row };

    for (u32 op = 0; op < 65536; ++op)
    {
        Handler h = H (opIllegal);
        const u32 line = op >> 12;
        const u32 mode = (op >> 3) & 7;
        const u32 reg = op & 7;
        const int m = eaIndex (mode, reg);
        const u32 hiReg = (op >> 9) & 7;
        const u32 opmode = (op >> 6) & 7;
        const int sz = sizeIndex ((op >> 6) & 3);

        switch (line)
        {
            case 0x0:
            {
                if (op == 0x003C) h = H (opImmToSr<OpOr, false>);
                else if (op == 0x007C) h = H (opImmToSr<OpOr, true>);
                else if (op == 0x023C) h = H (opImmToSr<OpAnd, false>);
                else if (op == 0x027C) h = H (opImmToSr<OpAnd, true>);
                else if (op == 0x0A3C) h = H (opImmToSr<OpEor, false>);
                else if (op == 0x0A7C) h = H (opImmToSr<OpEor, true>);
                else if (op & 0x100)
                {
                    if (mode == 1)
                    {
                        const u32 kind = (op >> 6) & 3;
                        h = kind == 0 ? H (opMovep<false, false>) : kind == 1 ? H (opMovep<true, false>)
                            : kind == 2 ? H (opMovep<false, true>) : H (opMovep<true, true>);
                    }
                    else
                    {
                        const u32 b = (op >> 6) & 3;
                        if (b == BTst ? isData (m) : isDataAlterable (m))
                            h = bitDyn[b][m];
                    }
                }
                else if (hiReg == 4)
                {
                    const u32 b = (op >> 6) & 3;
                    if (b == BTst ? (isData (m) && m != MImm) : isDataAlterable (m))
                        h = bitImm[b][m];
                }
                else if (sz >= 0 && isDataAlterable (m) && hiReg != 7)
                {
                    static const int ops[8] = { OpOr, OpAnd, OpSub, OpAdd, -1, OpEor, OpCmp, -1 };
                    if (ops[hiReg] >= 0)
                        h = immediate[ops[hiReg]][sz][m];
                }
                break;
            }
            case 0x1:
            case 0x2:
            case 0x3:
            {
                const int msz = line == 1 ? 0 : line == 3 ? 1 : 2;
                const int dm = eaIndex (opmode, hiReg);
                if (m >= 0 && dm >= 0 && dm <= MAbsL && ! (msz == 0 && (m == MAn || dm == MAn)))
                    h = moves[msz][m][dm];
                break;
            }
            case 0x4:
            {
                if (op == 0x4AFC) h = H (opIllegal);
                else if (op == 0x4E70) h = H (opReset);
                else if (op == 0x4E71) h = H (opNop);
                else if (op == 0x4E72) h = H (opStop);
                else if (op == 0x4E73) h = H (opRte);
                else if (op == 0x4E75) h = H (opRts);
                else if (op == 0x4E76) h = H (opTrapv);
                else if (op == 0x4E77) h = H (opRtr);
                else if ((op & 0xFFF0) == 0x4E40) h = H (opTrap);
                else if ((op & 0xFFF8) == 0x4E50) h = H (opLink);
                else if ((op & 0xFFF8) == 0x4E58) h = H (opUnlk);
                else if ((op & 0xFFF0) == 0x4E60) h = H (opMoveUsp);
                else if ((op & 0xFFC0) == 0x4E80) { if (isControl (m)) h = jsr[m]; }
                else if ((op & 0xFFC0) == 0x4EC0) { if (isControl (m)) h = jmp[m]; }
                else if ((op & 0x1C0) == 0x1C0) { if (isControl (m)) h = lea[m]; }
                else if ((op & 0x1C0) == 0x180) { if (isData (m)) h = chk[m]; }
                else if ((op & 0xFFC0) == 0x40C0) { if (isDataAlterable (m)) h = moveFromSr[m]; }
                else if ((op & 0xFFC0) == 0x44C0) { if (isData (m)) h = moveToCcr[m]; }
                else if ((op & 0xFFC0) == 0x46C0) { if (isData (m)) h = moveToSr[m]; }
                else if ((op & 0xFFC0) == 0x4800) { if (isDataAlterable (m)) h = nbcd[m]; }
                else if ((op & 0xFFF8) == 0x4840) h = H (opSwap);
                else if ((op & 0xFFC0) == 0x4840) { if (isControl (m)) h = pea[m]; }
                else if ((op & 0xFFF8) == 0x4880) h = H (opExtW);
                else if ((op & 0xFFF8) == 0x48C0) h = H (opExtL);
                else if ((op & 0xFF80) == 0x4880)
                {
                    if ((isControl (m) && m < MPcDisp) || m == MPre)
                        h = movemToMem[(op >> 6) & 1][m];
                }
                else if ((op & 0xFF80) == 0x4C80)
                {
                    if (isControl (m) || m == MPost)
                        h = movemToReg[(op >> 6) & 1][m];
                }
                else if ((op & 0xFFC0) == 0x4AC0) { if (isDataAlterable (m)) h = tas[m]; }
                else if (sz >= 0)
                {
                    const u32 sub = (op >> 8) & 0xF;
                    if (sub == 0x0 && isDataAlterable (m)) h = unaries[2][sz][m];
                    else if (sub == 0x2 && isDataAlterable (m)) h = unaries[0][sz][m];
                    else if (sub == 0x4 && isDataAlterable (m)) h = unaries[1][sz][m];
                    else if (sub == 0x6 && isDataAlterable (m)) h = unaries[3][sz][m];
                    else if (sub == 0xA && isDataAlterable (m)) h = unaries[4][sz][m];
                }
                break;
            }
            case 0x5:
            {
                if (((op >> 6) & 3) == 3)
                {
                    const u32 cc = (op >> 8) & 15;
                    if (mode == 1)
                        h = dbcc[cc];
                    else if (isDataAlterable (m))
                        h = scc[cc][m];
                }
                else if (isAlterable (m) && ! (sz == 0 && m == MAn))
                    h = quick[(op >> 8) & 1][sz][m];
                break;
            }
            case 0x6:
            {
                const u32 cc = (op >> 8) & 15;
                h = cc == 1 ? H (opBsr) : bcc[cc];
                break;
            }
            case 0x7:
                if (! (op & 0x100))
                    h = H (opMoveq);
                break;
            case 0x8:
            case 0xC:
            {
                const bool isAnd = line == 0xC;
                if (opmode == 3) { if (isData (m)) h = isAnd ? mulu[m] : divu[m]; }
                else if (opmode == 7) { if (isData (m)) h = isAnd ? muls[m] : divs[m]; }
                else if ((op & 0x1F0) == 0x100)
                    h = (op & 8) ? (isAnd ? H (opBcd<OpAdd, true>) : H (opBcd<OpSub, true>))
                                 : (isAnd ? H (opBcd<OpAdd, false>) : H (opBcd<OpSub, false>));
                else if (isAnd && ((op & 0x1F8) == 0x140 || (op & 0x1F8) == 0x148 || (op & 0x1F8) == 0x188))
                    h = H (opExg);
                else if (opmode < 3) { if (isData (m)) h = eaToD[isAnd ? OpAnd : OpOr][sz][m]; }
                else { if (isMemAlterable (m)) h = dToEa[isAnd ? OpAnd : OpOr][opmode - 4][m]; }
                break;
            }
            case 0x9:
            case 0xD:
            {
                const int o = line == 0xD ? OpAdd : OpSub;
                if (opmode == 3 || opmode == 7)
                {
                    if (m >= 0)
                        h = addrArith[o == OpAdd ? 0 : 1][opmode == 3 ? 0 : 1][m];
                }
                else if ((op & 0x130) == 0x100)
                {
                    const int s = (int) opmode - 4;
                    const bool mem = (op & 8) != 0;
                    static const Handler ax[2][3][2] = {
                        { { H (opAddxSubx<OpAdd, 1, false>), H (opAddxSubx<OpAdd, 1, true>) },
                          { H (opAddxSubx<OpAdd, 2, false>), H (opAddxSubx<OpAdd, 2, true>) },
                          { H (opAddxSubx<OpAdd, 4, false>), H (opAddxSubx<OpAdd, 4, true>) } },
                        { { H (opAddxSubx<OpSub, 1, false>), H (opAddxSubx<OpSub, 1, true>) },
                          { H (opAddxSubx<OpSub, 2, false>), H (opAddxSubx<OpSub, 2, true>) },
                          { H (opAddxSubx<OpSub, 4, false>), H (opAddxSubx<OpSub, 4, true>) } }
                    };
                    h = ax[o == OpAdd ? 0 : 1][s][mem ? 1 : 0];
                }
                else if (opmode < 3)
                {
                    if (m >= 0 && ! (sz == 0 && m == MAn))
                        h = eaToD[o][sz][m];
                }
                else if (isMemAlterable (m))
                    h = dToEa[o][opmode - 4][m];
                break;
            }
            case 0xA:
                h = H (opLineA);
                break;
            case 0xB:
            {
                if (opmode == 3 || opmode == 7)
                {
                    if (m >= 0)
                        h = addrArith[2][opmode == 3 ? 0 : 1][m];
                }
                else if (opmode < 3)
                {
                    if (m >= 0 && ! (sz == 0 && m == MAn))
                        h = eaToD[OpCmp][sz][m];
                }
                else if (mode == 1)
                {
                    const int s = (int) opmode - 4;
                    h = s == 0 ? H (opCmpm<1>) : s == 1 ? H (opCmpm<2>) : H (opCmpm<4>);
                }
                else if (isDataAlterable (m))
                    h = dToEa[OpEor][opmode - 4][m];
                break;
            }
            case 0xE:
            {
                if (((op >> 6) & 3) == 3)
                {
                    const u32 kind = (op >> 9) & 7;
                    if (kind < 4 && isMemAlterable (m))
                        h = shiftMem[kind][(op >> 8) & 1][m];
                }
                else
                {
                    const u32 kind = (op >> 3) & 3;
                    h = shiftReg[kind][(op >> 8) & 1][sz][(op >> 5) & 1];
                }
                break;
            }
            case 0xF:
                h = H (opLineF);
                break;
            default:
                break;
        }
        table[op] = h;
    }
    tableReady.store (true, std::memory_order_release);
}

//==============================================================================================
// Execution

void processAddressError (Cpu& c)
{
    c.noTrace = 0;
    if (c.inException)
    {
        // A fault while building an exception frame: the processor halts.
        c.inException = 0;
        c.stopped = 2;
        updateAttention (c);
        return;
    }
    u32 frameIr = c.ir;
    if (! c.faultFetch || c.faultRead != 2)
    {
        // A long (An)+ operand that faults leaves its register as it was (a word one has been
        // stepped already).
        const u32 ir = c.ir;
        const bool moveDestination = (ir >> 12) >= 1 && (ir >> 12) <= 3 && ! c.faultRead;
        const u32 mode = moveDestination ? (ir >> 6) & 7 : (ir >> 3) & 7;
        const u32 reg = moveDestination ? (ir >> 9) & 7 : ir & 7;
        if (moveDestination)
        {
            // A move's (An)+ destination is stepped only by a completed write, a long -(An)
            // one only decremented then.
            if (mode == 3)
                A (reg) -= (ir >> 12) == 2 ? 4 : 2;
            else if (mode == 4 && (ir >> 12) == 2)
                A (reg) += 4;
            else if (mode == 4)
            {
                // A word goes to -(An) after the next instruction's prefetch, which has already
                // moved the following opcode into the instruction register.
                frameIr = read16 (c, c.faultPc - 2);
            }
        }
        else if (mode == 3 && A (reg) - 4 == c.faultAddress)
            A (reg) -= 4;
    }
    const u32 sr = getSr (c);
    setSupervisor (c, 1);
    c.t = 0;
    c.inException = 1;
    // Function code of the faulting access (user/supervisor, data/program) from the mode the
    // access was made in, read/write flag, and the upper bits of the instruction register.
    const u32 fc = ((sr >> 11) & 4u) | (c.faultFetch ? 2u : 1u);
    const u32 status = (frameIr & 0xFFE0u) | (c.faultRead != 0 ? 0x10u : 0u) | fc;
    if (! c.faultFetch || c.faultRead != 2)
    {
        // The words the instruction had fetched when it faulted. One that had already moved the
        // program counter elsewhere (a JSR pushing its return address to an odd stack) has none
        // to charge: the distance to its target means nothing.
        const u32 advanced = c.pc - c.instrPc;
        const int fetchedWords = advanced <= 10 ? (int) (advanced >> 1) : 0;
        c.remaining -= 4 * fetchedWords + 4 + (int) c.eaExtra;
    }
    // A fault while stacking this frame or at an odd handler address comes back here through
    // m68k_execute with inException still set, and halts the processor.
    push32 (c, c.faultPc);
    push16 (c, sr);
    push16 (c, frameIr);
    push32 (c, c.faultAddress);
    push16 (c, status);
    const u32 target = rd<4> (c, 3 * 4);
    c.remaining -= 50;
    jumpTo (c, target);
    c.inException = 0;
    updateAttention (c);
}

M68K_INLINE void dispatchNext (Cpu& c)
{
    if (M68K_LIKELY (c.remaining > c.chainFloor))
    {
        M68kByteBus* const bus = c.bus;
        const u32 pc = c.pc;
        c.instrPc = pc;
        const u32 high = bus->read8 (pc & addressLines);
        const u32 op = (high << 8) | bus->read8 ((pc + 1) & addressLines);
        c.pc = pc + 2;
        c.ir = op;
        table[op] (c, op);
    }
}

// Looks at pending interrupts and the stopped state; false ends the slice.
bool service (Cpu& c)
{
    if (c.stopped == 2)
    {
        c.remaining = 0;
        return false;
    }
    if (M68K_UNLIKELY (c.pc & 1)) // set from outside (reset vector, register write): the fetch faults
    {
        c.stopped = 0;
        fetchAddressError (c, c.pc, c.pc);
    }
    if (c.tracePending)
    {
        // A traced STOP ends its wait here. An interrupt that is pending as well is taken right
        // after this frame is built, before the trace handler's first instruction.
        c.tracePending = 0;
        c.stopped = 0;
        exception (c, 9, c.pc, 34);
    }
    const u32 level = c.irqLevel;
    if (c.nmiPending || level > c.mask)
    {
        // A level 7 edge stays latched even when the request line drops before it is taken.
        takeInterrupt (c, c.nmiPending ? 7u : level);
        return true;
    }
    if (c.stopped)
    {
        c.remaining = 0;
        return false;
    }
    return true;
}

// A hook installed without a context is reached through this one.
void callPlainHook (void* cpu, unsigned int pc) { static_cast<Cpu*> (cpu)->plainHook (pc); }

// One instruction: the hook, the opcode fetch, the handler, and the trace that follows an
// instruction that started with T set. `MayTrace` is false on the fast path, which runs only while
// nothing needs attention, so T is clear there.
template <bool Hook, bool Bound, bool MayTrace> M68K_INLINE void step (Cpu& c, M68kByteBus* bus, const Handler* tbl)
{
    if constexpr (Hook)
    {
        const u32 slot = (c.pc >> 1) & 1023;
        if ((c.hookFilter[slot >> 6] >> (slot & 63)) & 1)
        {
            c.hook (c.hookContext, c.pc);
            if (M68K_UNLIKELY (c.pc & 1)) // the hook moved the program counter to an odd address
                fetchAddressError (c, c.pc, c.pc);
        }
    }
    // The hook may have changed the status register.
    const u32 tracing = (Hook || MayTrace) ? c.t : 0u;
    const u32 pc = c.pc;
    c.instrPc = pc;
    u32 op;
    if constexpr (Bound)
    {
        const u32 high = bus->read8 (pc & addressLines);
        op = (high << 8) | bus->read8 ((pc + 1) & addressLines);
    }
    else
    {
        (void) bus;
        op = m68k_read_memory_16 (pc) & 0xFFFFu;
    }
    c.pc = pc + 2;
    c.ir = op;
    if (M68K_LIKELY (! tracing))
    {
        tbl[op] (c, op);
        return;
    }
    // T set asks for attention, which keeps the handler from going on to the next instruction.
    tbl[op] (c, op);
    if (c.noTrace)
        c.noTrace = 0;
    else
        c.tracePending = 1;
    updateAttention (c);
}

// Kept out of line so that the state's address stays in a register for the whole loop. The bound
// board does not change while the core runs.
template <bool Hook, bool Bound> M68K_OUT_OF_LINE void run (Cpu& c)
{
    const Handler* const tbl = table;
    M68kByteBus* const bus = c.bus;
    // At least one instruction runs; an interrupt taken first does not count as one.
    do
    {
        if (M68K_UNLIKELY (c.attention))
        {
            if (! service (c))
                break;
            step<Hook, Bound, true> (c, bus, tbl);
        }
        else
        {
            if constexpr (! Hook && Bound)
                c.chainFloor = c.remaining > chainCycles ? c.remaining - chainCycles : 0;
            step<Hook, Bound, false> (c, bus, tbl);
        }
    } while (c.remaining > 0);
}

// The cycles a slice has used: its budget less what remains, which the last instruction may have
// taken below zero. Worked out in 64 bits, because with a budget near the top of the int range
// the difference does not fit; such a count is held at the largest int.
M68K_INLINE int cyclesUsed (const Cpu& c)
{
    const std::int64_t used = std::int64_t (c.budget) - c.remaining;
    return used > INT32_MAX ? INT32_MAX : used < INT32_MIN ? INT32_MIN : int (used);
}

} // namespace
} // namespace wave::firmware::m68kcore

using namespace wave::firmware::m68kcore;

extern "C" {

namespace wave::firmware::m68kcore
{
namespace
{
void hookEveryInstruction (Cpu& c)
{
    for (u64& bits : c.hookFilter)
        bits = ~u64 (0);
}
} // namespace
} // namespace wave::firmware::m68kcore

void m68k_init (void)
{
    std::call_once (tableOnce, buildTable);
    tls.hook = nullptr;
    tls.hookContext = nullptr;
    tls.plainHook = nullptr;
    hookEveryInstruction (tls);
    tls.bus = nullptr;
}

void m68k_set_cpu_type (unsigned int cpu_type) { tls.cpuType = cpu_type; }

void m68k_pulse_reset (void)
{
    Cpu& c = tls;
    c.stopped = 0;
    c.tracePending = 0;
    c.nmiPending = 0;
    c.inException = 0;
    c.t = 0;
    c.mask = 7;
    setSupervisor (c, 1);
    c.r[15] = read32 (c, 0);
    c.pc = read32 (c, 4);
    updateAttention (c);
}

int m68k_execute (int num_cycles)
{
    if (! tableReady.load (std::memory_order_acquire)) // normally built by m68k_init already
        std::call_once (tableOnce, buildTable);
    Cpu& c = tls;
    c.noTrace = 0;
    c.budget = num_cycles;
    c.remaining = num_cycles;
    c.chainFloor = INT32_MAX;
    updateAttention (c);
    for (;;)
    {
        if (M68K_SETJMP (c.unwind) == 0)
        {
            if (c.hook != nullptr)
                c.bus != nullptr ? run<true, true> (c) : run<true, false> (c);
            else
                c.bus != nullptr ? run<false, true> (c) : run<false, false> (c);
            break;
        }
        // An address error, also one raised while processAddressError stacked a frame.
        processAddressError (c);
        if (c.remaining <= 0)
            break;
    }
    const int used = cyclesUsed (c);
    c.budget = 0;
    c.remaining = 0;
    c.chainFloor = INT32_MAX;
    return used;
}

int m68k_cycles_run (void) { return cyclesUsed (tls); }

void m68k_end_timeslice (void)
{
    Cpu& c = tls;
    c.budget = cyclesUsed (c);
    c.remaining = 0;
    c.chainFloor = INT32_MAX;
}

void m68k_set_irq (unsigned int level)
{
    Cpu& c = tls;
    latchIrq (c, level);
    updateAttention (c);
}

void m68k_set_irq_in_context (void* context, unsigned int level)
{
    if (context == nullptr)
    {
        m68k_set_irq (level);
        return;
    }
    auto& c = *static_cast<Registers*> (context);
    latchIrq (c, level);
    updateAttention (c);
}

unsigned int m68k_get_reg (void* context, m68k_register_t reg)
{
    const Registers& c = context != nullptr ? *static_cast<const Registers*> (context) : tls;
    if (reg >= M68K_REG_D0 && reg <= M68K_REG_A7)
        return c.r[reg];
    switch (reg)
    {
        case M68K_REG_PC: return c.pc;
        case M68K_REG_SR: return getSr (c);
        case M68K_REG_SP: return c.r[15];
        case M68K_REG_USP: return c.s ? c.otherSp : c.r[15];
        case M68K_REG_SSP: return c.s ? c.r[15] : c.otherSp;
        case M68K_REG_IRQ: return c.irqLevel;
        default: return 0;
    }
}

void m68k_set_reg (m68k_register_t reg, unsigned int value)
{
    Cpu& c = tls;
    if (reg >= M68K_REG_D0 && reg <= M68K_REG_A7)
    {
        c.r[reg] = value;
        return;
    }
    switch (reg)
    {
        case M68K_REG_PC:
            c.pc = value;
            updateAttention (c); // an odd address faults on the next fetch
            break;
        case M68K_REG_SR: setSr (c, value & 0xA71F); break;
        case M68K_REG_SP: c.r[15] = value; break;
        case M68K_REG_USP:
            if (c.s) c.otherSp = value;
            else c.r[15] = value;
            break;
        case M68K_REG_SSP:
            if (c.s) c.r[15] = value;
            else c.otherSp = value;
            break;
        default: break;
    }
}

unsigned int m68k_context_size (void) { return (unsigned int) sizeof (Registers); }

unsigned int m68k_get_context (void* dst)
{
    if (dst != nullptr)
        std::memcpy (dst, static_cast<const Registers*> (&tls), sizeof (Registers));
    return (unsigned int) sizeof (Registers);
}

void m68k_set_context (void* src)
{
    if (src != nullptr)
        std::memcpy (static_cast<Registers*> (&tls), src, sizeof (Registers));
}

void m68k_set_instr_hook_callback (void (*callback) (unsigned int pc))
{
    tls.plainHook = callback;
    tls.hook = callback != nullptr ? &callPlainHook : nullptr;
    tls.hookContext = &tls;
    hookEveryInstruction (tls);
}

void m68k_set_instr_hook_with_context (void (*callback) (void* context, unsigned int pc), void* context)
{
    tls.plainHook = nullptr;
    tls.hook = callback;
    tls.hookContext = context;
    hookEveryInstruction (tls);
}

void m68k_set_instr_hook_filter (const unsigned int* addresses, unsigned int count)
{
    Cpu& c = tls;
    if (addresses == nullptr)
    {
        hookEveryInstruction (c);
        return;
    }
    for (u64& bits : c.hookFilter)
        bits = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        const u32 slot = (addresses[i] >> 1) & 1023;
        c.hookFilter[slot >> 6] |= u64 (1) << (slot & 63);
    }
}

} // extern "C"

void m68k_set_byte_bus (wave::firmware::M68kByteBus* bus) { tls.bus = bus; }
