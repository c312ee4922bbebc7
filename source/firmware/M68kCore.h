#pragma once

// The 68000 interpreter core: a plain C interface.
//
// The core keeps one processor's state per thread. A program drives it through these functions
// and supplies the six memory callbacks below, which the core calls for every bus access
// (instruction fetches go through m68k_read_memory_16) unless a C++ program has bound a board to
// the core (m68k_set_byte_bus, at the end). Several processors can share one thread by saving and
// restoring the whole state with m68k_get_context / m68k_set_context.

#ifdef __cplusplus
extern "C" {
#endif

// Register numbers for m68k_get_reg / m68k_set_reg.
typedef enum
{
    M68K_REG_D0 = 0, M68K_REG_D1, M68K_REG_D2, M68K_REG_D3,
    M68K_REG_D4, M68K_REG_D5, M68K_REG_D6, M68K_REG_D7,
    M68K_REG_A0 = 8, M68K_REG_A1, M68K_REG_A2, M68K_REG_A3,
    M68K_REG_A4, M68K_REG_A5, M68K_REG_A6, M68K_REG_A7,
    M68K_REG_PC = 16,  // address of the next instruction
    M68K_REG_SR = 17,  // status register
    M68K_REG_SP = 18,  // the stack pointer of the current mode (same as A7)
    M68K_REG_USP = 19, // user stack pointer
    M68K_REG_SSP = 20, // supervisor stack pointer
    M68K_REG_IRQ = 21, // latched interrupt request level (read only)
} m68k_register_t;

enum { M68K_CPU_TYPE_68000 = 1 };

// The first call in a process builds the shared opcode table; every call resets this thread's
// callbacks (instruction hook) to their defaults.
void m68k_init (void);
void m68k_set_cpu_type (unsigned int cpu_type);

// Reset exception: supervisor mode, interrupt mask 7, SSP from address 0, PC from address 4.
void m68k_pulse_reset (void);

// Runs at least one instruction and until the cycle budget is used up or the time slice is
// ended; returns the cycles used, including the whole of the last instruction.
int m68k_execute (int num_cycles);
int m68k_cycles_run (void);
void m68k_end_timeslice (void);

// Latches the interrupt request level 0..7; checked before every instruction.
void m68k_set_irq (unsigned int level);

// The same on a saved context, without loading it into the core; null: the live core.
void m68k_set_irq_in_context (void* context, unsigned int level);

// With a context pointer, reads that saved context; with null, this thread's live core.
unsigned int m68k_get_reg (void* context, m68k_register_t reg);
void m68k_set_reg (m68k_register_t reg, unsigned int value);

unsigned int m68k_context_size (void);
unsigned int m68k_get_context (void* dst);
void m68k_set_context (void* src);

// Called before every instruction with its address; null installs a no-op.
void m68k_set_instr_hook_callback (void (*callback) (unsigned int pc));

// The same with a pointer of the caller's handed to every call (replaces either kind of hook).
void m68k_set_instr_hook_with_context (void (*callback) (void* context, unsigned int pc), void* context);

// Limits the installed hook to the instructions at these addresses: it is still called for some
// others (those whose address matches one of them in its low 11 bits), so it checks the address
// itself. Null hands it every instruction again, as installing a hook and m68k_init do. The core
// keeps no pointer to the addresses.
void m68k_set_instr_hook_filter (const unsigned int* addresses, unsigned int count);

// Supplied by the program.
unsigned int m68k_read_memory_8 (unsigned int address);
unsigned int m68k_read_memory_16 (unsigned int address);
unsigned int m68k_read_memory_32 (unsigned int address);
void m68k_write_memory_8 (unsigned int address, unsigned int value);
void m68k_write_memory_16 (unsigned int address, unsigned int value);
void m68k_write_memory_32 (unsigned int address, unsigned int value);

#ifdef __cplusplus
}

#include <cstdint>

namespace wave::firmware
{
// A board that the core can reach without the memory callbacks: while one is bound (below), every
// bus access of the thread's core, opcode fetches included, is made as one virtual call per byte
// on it, at the address reduced to the 68000's 24 address lines, most significant byte first; the
// six callbacks are not called. The same accesses as through the callbacks, without their
// per-access call and lookup of the board.
class M68kByteBus
{
public:
    virtual ~M68kByteBus() = default;

    virtual std::uint8_t read8 (std::uint32_t address) = 0;
    virtual void write8 (std::uint32_t address, std::uint8_t value) = 0;
};
} // namespace wave::firmware

// Binds a board to this thread's core; null goes back to the memory callbacks, as m68k_init does.
// The core only holds the pointer: the caller unbinds it before the board goes away.
void m68k_set_byte_bus (wave::firmware::M68kByteBus* bus);
#endif
