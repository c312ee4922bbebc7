// Interpreter speed on a mixed 68000 workload (block copies, multiply and divide, MOVEM, a
// subroutine call, shifts, a counted inner loop and a level-2 interrupt handler), run the way the
// boards run their processors: slices of 2000 cycles through M68000::execute, each of which
// swaps the processor's context in and out, against a bus that makes one virtual call per byte.
// The workload is m68k-mixed.s beside this file.
//
// Reports emulated 68000 cycles per host second as "emulated_MHz".

#include "firmware/M68000.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using wave::firmware::M68000;
using wave::firmware::M68000Bus;

constexpr int sliceCycles = 2000;
constexpr std::uint32_t interruptCounter = 0x30000; // the handler counts its calls here
constexpr std::uint32_t passCounter = 0x30008;      // the main loop counts its passes here

// 1 MiB of RAM from address 0; everything above reads 0xFF and ignores writes.
class RamBus final : public M68000Bus
{
public:
    std::uint8_t read8 (std::uint32_t address) override
    {
        return address < ram.size() ? ram[address] : std::uint8_t (0xFF);
    }

    void write8 (std::uint32_t address, std::uint8_t value) override
    {
        if (address < ram.size())
            ram[address] = value;
    }

    std::uint32_t ramLong (std::uint32_t address) const
    {
        return (std::uint32_t (ram[address]) << 24) | (std::uint32_t (ram[address + 1]) << 16)
             | (std::uint32_t (ram[address + 2]) << 8) | ram[address + 3];
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t> (1 << 20);
};

std::vector<std::uint8_t> loadProgram (const std::string& name)
{
    std::ifstream in (std::string (VANTREL_BENCH_BLOB_DIR) + "/" + name + ".bin", std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void mixedWorkload (benchmark::State& state)
{
    const auto program = loadProgram ("m68k-mixed");
    if (program.empty() || program.size() > (1u << 20))
    {
        state.SkipWithError ("the assembled workload m68k-mixed.bin is missing");
        return;
    }

    RamBus bus;
    std::copy (program.begin(), program.end(), bus.ram.begin());

    M68000 cpu;
    cpu.reset (bus);

    long long cycles = 0;
    long long slice = 0;
    for (auto _ : state)
    {
        // The interrupt line is up for every third slice.
        cpu.setInterruptLevel (bus, slice % 3 == 0 ? 2 : 0);
        cycles += cpu.execute (bus, sliceCycles);
        ++slice;
    }

    const auto interrupts = bus.ramLong (interruptCounter);
    if (slice >= 3 && interrupts == 0)
    {
        state.SkipWithError ("the workload's interrupt handler never ran");
        return;
    }
    const auto passes = bus.ramLong (passCounter);
    if (slice >= 3 && passes == 0)
    {
        state.SkipWithError ("the workload's main loop never completed a pass");
        return;
    }

    state.counters["emulated_MHz"] = benchmark::Counter (double (cycles) / 1.0e6, benchmark::Counter::kIsRate);
    state.counters["interrupts"] = double (interrupts);
    state.counters["passes"] = double (passes);
    state.SetItemsProcessed (cycles);
}
} // namespace

BENCHMARK (mixedWorkload)->Unit (benchmark::kMillisecond)->MinTime (2.0);
