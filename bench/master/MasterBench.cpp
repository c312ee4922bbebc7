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

// Makes `routine` the current screen's redraw routine, so that a screen redraw calls it.
void installRedrawRoutine (wave::firmware::MasterFirmwareRuntime& board, const std::vector<std::uint8_t>& code)
{
    constexpr std::uint32_t routine = 0x040000;
    for (std::size_t i = 0; i < code.size(); ++i)
        board.write8 (static_cast<std::uint32_t> (routine + i), code[i]);
    for (std::uint32_t i = 0; i < 4; ++i)
        board.write8 (0x056BB0 + i, static_cast<std::uint8_t> (routine >> (24 - 8 * i)));
}

// One firmware-routine call of a routine that returns at once: what a panel action (or a
// performance fader's redraw) costs beyond the routine itself: starting the call processor,
// and saving and restoring the screen state and what the call wrote into its window.
void callAFirmwareRoutine (benchmark::State& state)
{
    auto board = std::make_unique<wave::firmware::MasterFirmwareRuntime>();
    if (! board->loadAndStart (loadWorkload()))
    {
        state.SkipWithError ("the workload image did not load");
        return;
    }

    installRedrawRoutine (*board, { 0x4E, 0x75 }); // RTS

    for (auto _ : state)
        if (! board->redrawCurrentScreenWithFirmware())
            state.SkipWithError ("the call did not return");
}

// The same with a routine that writes `range(0)` bytes of the call window from 0x0F0100 on (a
// byte loop of 22 cycles a byte), for how the cost grows with what a call writes there.
void callAFirmwareRoutineThatWritesItsWindow (benchmark::State& state)
{
    auto board = std::make_unique<wave::firmware::MasterFirmwareRuntime>();
    if (! board->loadAndStart (loadWorkload()))
    {
        state.SkipWithError ("the workload image did not load");
        return;
    }

    const auto count = static_cast<std::uint16_t> (state.range (0) - 1);
    installRedrawRoutine (*board, {
        0x43, 0xF9, 0x00, 0x0F, 0x01, 0x00,                                          // lea 0x0F0100,a1
        0x34, 0x3C, static_cast<std::uint8_t> (count >> 8), static_cast<std::uint8_t> (count), // move.w #count,d2
        0x12, 0xC1,                                                                  // move.b d1,(a1)+
        0x51, 0xCA, 0xFF, 0xFC,                                                      // dbra d2,*-2
        0x4E, 0x75,                                                                  // rts
    });

    for (auto _ : state)
        if (! board->redrawCurrentScreenWithFirmware())
            state.SkipWithError ("the call did not return");
    state.SetBytesProcessed (state.iterations() * state.range (0));
}
} // namespace

BENCHMARK (runMasterInAudioBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (runMasterInAudioBlocksDuringASelection)->Unit (benchmark::kMicrosecond);
BENCHMARK (callAFirmwareRoutine)->Unit (benchmark::kMicrosecond);
BENCHMARK (callAFirmwareRoutineThatWritesItsWindow)->Arg (256)->Arg (4096)->Arg (65024)->Unit (benchmark::kMicrosecond);
