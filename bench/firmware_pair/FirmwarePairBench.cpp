// The test firmware pair as the processor runs it in every audio block: 128-sample blocks at
// 48 kHz, the master and then the three voice boards for each stretch. The counter
// "block_load_percent" is the host time of a block as a share of the block's own duration.

#include "firmware_pair/FirmwarePair.h"

#include <benchmark/benchmark.h>

namespace
{
using wave::test::pair::Pair;

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;

std::unique_ptr<Pair> bootedPair (benchmark::State& state)
{
    auto pair = std::make_unique<Pair>();
    if (! pair->boot (true).serviceHandoff)
    {
        state.SkipWithError ("the pair did not boot");
        return nullptr;
    }
    return pair;
}

void reportLoad (benchmark::State& state)
{
    const double blockSeconds = blockSize / sampleRate;
    state.counters["block_load_percent"] =
        benchmark::Counter (blockSeconds * static_cast<double> (state.iterations()) / 100.0,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// No input: the stub's service loop and the voice boards' timer ticks.
void idleBlocks (benchmark::State& state)
{
    auto pair = bootedPair (state);
    if (pair == nullptr)
        return;
    for (auto _ : state)
        pair->runSamples (blockSize, sampleRate);
    reportLoad (state);
}

// A three-byte MIDI event every 8 samples: 16 stretches a block, each byte logged with its stamp.
void midiEvery8Samples (benchmark::State& state)
{
    auto pair = bootedPair (state);
    if (pair == nullptr)
        return;
    std::uint8_t note = 0;
    for (auto _ : state)
        for (int stretch = 0; stretch < blockSize / 8; ++stretch)
        {
            pair->pushMidi ({ 0x90, note, 100 });
            note = static_cast<std::uint8_t> ((note + 1) & 0x7F);
            pair->runSamples (8, sampleRate);
        }
    reportLoad (state);
}
} // namespace

BENCHMARK (idleBlocks)->Unit (benchmark::kMicrosecond);
BENCHMARK (midiEvery8Samples)->Unit (benchmark::kMicrosecond);
