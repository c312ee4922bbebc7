// Speed of the voice filter, the output stage and the tanh they share.
//
// Every figure is per host sample (per call for tanh): the benchmarks run a block of samples per
// iteration and report "ns_per_sample". The filter benchmarks feed one voice's filter, so they
// measure the latency of its dependent chain, as the engine sees it when it renders a voice.
//
// The denormal pairs run a loud input and an input that decays through the denormal range, both
// with flush-to-zero and denormals-are-zero set (juce::ScopedNoDenormals, as the engine's audio
// thread runs) and, for comparison, without.

#include "dsp/Cem3387.h"
#include "dsp/FastTanh.h"
#include "dsp/WaveOutputStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
using wave::dsp::Cem3387;
using wave::dsp::WaveOutputStage;

constexpr int blockSize = 4096;
constexpr double hostRate = 48000.0;

// Two detuned tones around the cutoff: a moving input that keeps the ladder busy.
std::vector<float> movingInput (float amplitude)
{
    std::vector<float> input (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const auto t = static_cast<double> (i) / hostRate;
        input[static_cast<std::size_t> (i)] = amplitude * static_cast<float> (0.7 * std::sin (2.0 * M_PI * 220.0 * t)
                                                                            + 0.3 * std::sin (2.0 * M_PI * 1330.0 * t));
    }
    return input;
}

// A tone decaying from 1e-30 to far below the smallest denormal (1.4e-45) over the block.
std::vector<float> decayingInput()
{
    auto input = movingInput (1.0e-30f);
    const double perSample = std::pow (1.0e-20, 1.0 / blockSize);
    double gain = 1.0;
    for (auto& x : input)
    {
        x = static_cast<float> (x * gain);
        gain *= perSample;
    }
    return input;
}

void reportPerSample (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations() * blockSize) * 1.0e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

enum class Arithmetic { automatic, plain };

void runFilter (benchmark::State& state, const std::vector<float>& input, float resonance, float cutoffHz,
                Arithmetic arithmetic, bool noDenormals, bool modulate)
{
    std::optional<juce::ScopedNoDenormals> flushToZero;
    if (noDenormals)
        flushToZero.emplace();

    Cem3387 filter;
    filter.prepare (hostRate);
    if (arithmetic == Arithmetic::plain)
        filter.setFusedArithmetic (false);
    filter.setControls (cutoffHz, resonance, 0.0f, 0.0f, 0.18f);

    float sink = 0.0f;
    int sample = 0;
    for (auto _ : state)
    {
        for (const float x : input)
        {
            if (modulate)
            {
                // Control-rate modulation of every control: the slews never settle.
                const float lfo = static_cast<float> ((sample++ >> 6) & 63) / 63.0f;
                filter.setControls (cutoffHz * (1.0f + lfo), resonance * (0.8f + 0.2f * lfo), 0.0f, lfo - 0.5f, 0.18f);
            }
            const auto out = filter.process (x, 0.8f);
            sink += out.left + out.right;
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

void Cem3387Moving (benchmark::State& state)
{
    const auto resonance = static_cast<float> (state.range (0)) / 100.0f;
    const auto input = movingInput (0.8f);
    runFilter (state, input, resonance, static_cast<float> (state.range (1)), Arithmetic::automatic, true, false);
}
BENCHMARK (Cem3387Moving)->ArgNames ({ "res%", "cutoffHz" })
    ->Args ({ 70, 1000 })->Args ({ 70, 300 })->Args ({ 70, 5000 })
    ->Args ({ 0, 1000 })->Args ({ 100, 1000 });

void Cem3387MovingPlainSse2 (benchmark::State& state)
{
    const auto input = movingInput (0.8f);
    runFilter (state, input, 0.7f, 1000.0f, Arithmetic::plain, true, false);
}
BENCHMARK (Cem3387MovingPlainSse2);

void Cem3387MovingModulated (benchmark::State& state)
{
    const auto input = movingInput (0.8f);
    runFilter (state, input, 0.7f, 1000.0f, Arithmetic::automatic, true, true);
}
BENCHMARK (Cem3387MovingModulated);

void Cem3387Loud (benchmark::State& state)
{
    const auto input = movingInput (0.8f);
    runFilter (state, input, 0.7f, 1000.0f, Arithmetic::automatic, state.range (0) != 0, false);
}
BENCHMARK (Cem3387Loud)->ArgName ("ftz")->Arg (1)->Arg (0);

void Cem3387Decaying (benchmark::State& state)
{
    const auto input = decayingInput();
    runFilter (state, input, 0.7f, 1000.0f, Arithmetic::automatic, state.range (0) != 0, false);
}
BENCHMARK (Cem3387Decaying)->ArgName ("ftz")->Arg (1)->Arg (0);

void runOutputStage (benchmark::State& state, const std::vector<float>& input, bool noDenormals)
{
    std::optional<juce::ScopedNoDenormals> flushToZero;
    if (noDenormals)
        flushToZero.emplace();

    WaveOutputStage stage;
    stage.prepare (hostRate);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (const float x : input)
        {
            const auto out = stage.process (x, -x, 0.18f);
            sink += out.left + out.right;
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

void OutputStageLoud (benchmark::State& state)
{
    runOutputStage (state, movingInput (0.8f), state.range (0) != 0);
}
BENCHMARK (OutputStageLoud)->ArgName ("ftz")->Arg (1)->Arg (0);

void OutputStageDecaying (benchmark::State& state)
{
    runOutputStage (state, decayingInput(), state.range (0) != 0);
}
BENCHMARK (OutputStageDecaying)->ArgName ("ftz")->Arg (1)->Arg (0);

// tanh: latency (each call waits for the one before) and throughput (independent calls).
template <typename Tanh>
void tanhLatency (benchmark::State& state, Tanh tanh)
{
    float x = 0.1f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            x = tanh (x * 1.7f + 0.3f);
        benchmark::DoNotOptimize (x);
    }
    reportPerSample (state);
}

template <typename Tanh>
void tanhThroughput (benchmark::State& state, Tanh tanh)
{
    std::vector<float> input (blockSize), output (blockSize);
    for (int i = 0; i < blockSize; ++i)
        input[static_cast<std::size_t> (i)] = static_cast<float> (i - blockSize / 2) / 512.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            output[static_cast<std::size_t> (i)] = tanh (input[static_cast<std::size_t> (i)]);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state);
}

void TanhLatencyStd (benchmark::State& state) { tanhLatency (state, [] (float x) { return std::tanh (x); }); }
void TanhLatencyFast (benchmark::State& state) { tanhLatency (state, [] (float x) { return wave::dsp::fastTanh (x); }); }
void TanhThroughputStd (benchmark::State& state) { tanhThroughput (state, [] (float x) { return std::tanh (x); }); }
void TanhThroughputFast (benchmark::State& state) { tanhThroughput (state, [] (float x) { return wave::dsp::fastTanh (x); }); }
BENCHMARK (TanhLatencyStd);
BENCHMARK (TanhLatencyFast);
BENCHMARK (TanhThroughputStd);
BENCHMARK (TanhThroughputFast);

#if VANTREL_FUSED_DISPATCH
VANTREL_FUSED_TARGET void fusedLatencyLoop (benchmark::State& state)
{
    float x = 0.1f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            x = wave::dsp::fastTanh<true> (__builtin_fmaf (x, 1.7f, 0.3f));
        benchmark::DoNotOptimize (x);
    }
}

void TanhLatencyFastFused (benchmark::State& state)
{
    if (! wave::dsp::cpuHasFusedMultiplyAdd())
    {
        state.SkipWithError ("no FMA on this processor");
        return;
    }
    fusedLatencyLoop (state);
    reportPerSample (state);
}
BENCHMARK (TanhLatencyFastFused);
#endif

void CoefficientTableBuild (benchmark::State& state)
{
    double rate = 1000.0;
    for (auto _ : state)
    {
        // A new rate each time, so that the table is built rather than found.
        auto table = Cem3387::coefficientTableForSampleRate (rate);
        rate += 1.0;
        benchmark::DoNotOptimize (table.get());
    }
}
BENCHMARK (CoefficientTableBuild);
} // namespace
