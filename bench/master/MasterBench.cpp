#include "firmware/MasterFirmwareRuntime.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock loadWorkload()
{
    std::ifstream in (std::string (VANTREL_BENCH_BLOB_DIR) + "/master_workload.bin", std::ios::binary);
    const std::vector<char> bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    return { bytes.data(), bytes.size() };
}

// The master board as the audio thread runs it: 512-sample blocks at 48 kHz, a 1 kHz VIA timer
// interrupt, and a main loop that keeps the processor busy between ticks. The counter
// "realtime_factor" is machine time over host time.
void runMasterInAudioBlocks (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    auto board = std::make_unique<wave::firmware::MasterFirmwareRuntime>();
    if (! board->loadAndStart (loadWorkload()))
    {
        state.SkipWithError ("the workload image did not load");
        return;
    }

    std::int64_t samples = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (board->runForAudioSamples (blockSize, sampleRate));
        samples += blockSize;
    }

    const auto ticks = static_cast<double> (board->localByte (0x600) << 24 | board->localByte (0x601) << 16
                                            | board->localByte (0x602) << 8 | board->localByte (0x603));
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / sampleRate,
                                                            benchmark::Counter::kIsRate);
    state.counters["emulated_MHz"] = benchmark::Counter (static_cast<double> (board->cyclesSinceLoad()) / 1.0e6,
                                                         benchmark::Counter::kIsRate);
    state.counters["timer_ticks_per_second"] = ticks * sampleRate / static_cast<double> (samples);
}

// The same while a performance selection is pending (the workload never carries it out), so
// that every bus access also takes the selection's checks. The instruction hook is armed in
// both: this image never reads its initialisation files, so the arming of the load stays.
void runMasterInAudioBlocksDuringASelection (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    auto board = std::make_unique<wave::firmware::MasterFirmwareRuntime>();
    if (! board->loadAndStart (loadWorkload()) || ! board->requestPerformanceSelection (1)
        || ! board->usesInstructionInterception())
    {
        state.SkipWithError ("no selection could be requested");
        return;
    }

    std::int64_t samples = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (board->runForAudioSamples (blockSize, sampleRate));
        samples += blockSize;
    }

    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / sampleRate,
                                                            benchmark::Counter::kIsRate);
}

// One firmware-routine call of a routine that returns at once: what a panel action costs
// beyond the routine itself (starting the call processor and saving and restoring the call's
// 64 KiB scratch area and the screen state).
void callAFirmwareRoutine (benchmark::State& state)
{
    auto board = std::make_unique<wave::firmware::MasterFirmwareRuntime>();
    if (! board->loadAndStart (loadWorkload()))
    {
        state.SkipWithError ("the workload image did not load");
        return;
    }

    // RTS at 0x040000, made the current screen's redraw routine.
    board->write8 (0x040000, 0x4E);
    board->write8 (0x040001, 0x75);
    for (std::uint32_t i = 0; i < 4; ++i)
        board->write8 (0x056BB0 + i, static_cast<std::uint8_t> (0x00040000 >> (24 - 8 * i)));

    for (auto _ : state)
        if (! board->redrawCurrentScreenWithFirmware())
            state.SkipWithError ("the call did not return");
}
} // namespace

BENCHMARK (runMasterInAudioBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (runMasterInAudioBlocksDuringASelection)->Unit (benchmark::kMicrosecond);
BENCHMARK (callAFirmwareRoutine)->Unit (benchmark::kMicrosecond);
