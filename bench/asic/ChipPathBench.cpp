// The wave chip path of one voice, as the voice runs it:
//   - AsicResampler::read at 44.1 and 48 kHz on each vector path (one read per host sample),
//     for one voice alone and for 48 voices sharing one kernel;
//   - chip samples (two interpolating tickCode, the mix, normalise, noise, the reconstruction
//     stage and push), with and without the high-pass of the filter modes 1..3, through
//     AsicChipClock and through the stages' per-sample calls;
//   - the chip clock's steady rate over long stretches;
//   - the whole chip loop of a host sample (about 5.7 chip samples and one read) with a loud voice
//     and with one whose stages decay through the denormal range, with and without
//     flush-to-zero.

#include "dsp/WaveAsic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VANTREL_BENCH_HAS_MXCSR 1
#else
#define VANTREL_BENCH_HAS_MXCSR 0
#endif

namespace
{
using namespace wave::dsp;
using SimdPath = AsicResampler::SimdPath;

constexpr double chipRate = 250000.0;

// Flush-to-zero and denormals-are-zero, as the engine sets them for every audio block; or both
// cleared, to show what they save.
class FloatMode
{
public:
    explicit FloatMode (bool flushDenormals)
    {
#if VANTREL_BENCH_HAS_MXCSR
        saved = _mm_getcsr();
        _mm_setcsr (flushDenormals ? (saved | 0x8040u) : (saved & ~0x8040u));
#else
        (void) flushDenormals;
#endif
    }
    ~FloatMode()
    {
#if VANTREL_BENCH_HAS_MXCSR
        _mm_setcsr (saved);
#endif
    }

private:
    unsigned saved = 0;
};

// The built-in tables, as a voice reads them.
const std::int8_t* waves()
{
    static const WavetableBank bank;
    return bank.data();
}

// The fractions at which a voice reads, one per host sample, in the order it reads them.
std::vector<double> readFractions (double hostRate, int count)
{
    std::vector<double> fractions;
    double chipPhase = 1.0;
    for (int n = 0; n < count; ++n)
    {
        chipPhase += chipRate / hostRate;
        while (chipPhase >= 1.0)
            chipPhase -= 1.0;
        fractions.push_back (chipPhase);
    }
    return fractions;
}

// Prepares r for the benchmark's host rate (argument 0) on its vector path (argument 1: 0
// portable, 1 SSE2, 2 AVX2/FMA, 3 AVX-512) and fills its history with noise; false (the
// benchmark skipped) when the processor lacks the path.
bool prepareForBenchmark (AsicResampler& r, benchmark::State& state, unsigned seed)
{
    r.prepare (double (state.range (0)), chipRate);
    if (! r.useSimdPath (static_cast<SimdPath> (state.range (1))))
    {
        state.SkipWithError ("this processor lacks the path");
        return false;
    }
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    for (int n = 0; n < 2 * r.taps(); ++n)
        r.push (signal (random));
    return true;
}

// Args: host rate, vector path.
void resamplerRead (benchmark::State& state)
{
    AsicResampler r;
    if (! prepareForBenchmark (r, state, 1))
        return;
    const auto fractions = readFractions (double (state.range (0)), 4410);
    std::size_t i = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        sum += r.read (fractions[i]);
        i = i + 1 == fractions.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize (sum);
    state.counters["taps"] = r.taps();
    state.SetItemsProcessed (state.iterations());
}

// The same reads at one fixed fraction: the two rows stay in the nearest cache, so this is the
// arithmetic alone. The difference to resamplerRead is the wait for rows from the next cache level.
void resamplerReadFixedRows (benchmark::State& state)
{
    AsicResampler r;
    if (! prepareForBenchmark (r, state, 1))
        return;
    float sum = 0.0f;
    for (auto _ : state)
        sum += r.read (0.3);
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations());
}

// 48 voices with histories of their own and one shared kernel, read in turn as the engine does
// (one host sample of each voice, then the next).
void resamplerRead48Voices (benchmark::State& state)
{
    std::vector<AsicResampler> voices (48);
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (! prepareForBenchmark (voices[v], state, unsigned (v + 1)))
            return;
    const auto fractions = readFractions (double (state.range (0)), 4410);
    std::size_t i = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (auto& v : voices)
            sum += v.read (fractions[i]);
        i = i + 1 == fractions.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * std::int64_t (voices.size()));
}

// The same 48 voices read eight at a time at one fraction, as voices in step are read in the
// engine (AsicResampler::readEight: the blended row loaded once for all eight).
void resamplerReadEight (benchmark::State& state)
{
    std::vector<AsicResampler> voices (48);
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (! prepareForBenchmark (voices[v], state, unsigned (v + 1)))
            return;
    std::vector<AsicResampler*> order;
    for (auto& v : voices)
        order.push_back (&v);
    const auto fractions = readFractions (double (state.range (0)), 4410);
    std::size_t i = 0;
    float out[8] {};
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (std::size_t v = 0; v < order.size(); v += 8)
        {
            AsicResampler::readEight (order.data() + v, fractions[i], out);
            sum += out[0] + out[7];
        }
        i = i + 1 == fractions.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * std::int64_t (voices.size()));
}

// One voice's chip stages, stepped the way the voice's chip clock steps them.
struct ChipVoice
{
    std::array<OscillatorChipProxy, 2> oscillators;
    AsicHighpassFilter highpass;
    ReconstructionStage reconstruction;
    AsicResampler resampler;
    std::uint32_t noiseState = 0x9E3779B9u;
    AsicChipClock::Settings settings;
    double chipPhase = 1.0;
    double host;

    explicit ChipVoice (double hostRate) : host (hostRate)
    {
        for (auto& o : oscillators)
            o.prepare();
        oscillators[0].setFrequency (261.6f);
        oscillators[1].setFrequency (392.4f);
        highpass.prepare (chipRate);
        reconstruction.prepare (chipRate);
        resampler.prepare (host, chipRate);
        settings.table = 12;
        settings.wavePositions = { 17.3f, 41.6f };
        settings.levels = { 100, 80 };
        settings.noiseLevel = 0.1f;
        settings.highpassHz = 180.0f;
    }

    // The chip samples that fall into the next host sample.
    int nextChipSamples() noexcept
    {
        chipPhase += chipRate / host;
        int n = 0;
        while (chipPhase >= 1.0)
        {
            chipPhase -= 1.0;
            ++n;
        }
        return n;
    }

    int runChipClock (const std::int8_t* samples) noexcept
    {
        const int n = nextChipSamples();
        AsicChipClock::run (n, samples, settings, oscillators[0], oscillators[1], noiseState, highpass, reconstruction, resampler);
        return n;
    }

    // The same chip samples through the stages' per-sample calls.
    int runPerSampleCalls (const std::int8_t* samples) noexcept
    {
        const int n = nextChipSamples();
        for (int k = 0; k < n; ++k)
        {
            const auto c1 = oscillators[0].tickCode (samples, settings.table, settings.wavePositions[0], true);
            const auto c2 = oscillators[1].tickCode (samples, settings.table, settings.wavePositions[1], true);
            float y = AsicOutputMixer::normaliseOutput (AsicOutputMixer::mixOscillatorCodes (c1, c2, settings.levels[0], settings.levels[1]));
            y += AsicChipClock::nextNoise (noiseState) * settings.noiseLevel * AsicChipClock::noiseScale;
            if (settings.highpass)
                y = highpass.process (y, settings.highpassHz);
            resampler.push (reconstruction.process (y));
        }
        return n;
    }

    bool prefetchRows = true;

    // One host sample of the chip path as the voice runs it: the chip clock, then the read. The
    // read position is known before the chip clock runs, so the rows can be on their way.
    float hostSample (const std::int8_t* samples) noexcept
    {
        const int n = nextChipSamples();
        if (prefetchRows)
            resampler.prefetch (chipPhase);
        AsicChipClock::run (n, samples, settings, oscillators[0], oscillators[1], noiseState, highpass, reconstruction, resampler);
        return resampler.read (chipPhase);
    }
};

// Chip samples at a 48 kHz host rate (5 or 6 per host sample). Args: with the high-pass (0 or 1),
// through AsicChipClock (1) or the per-sample calls (0).
void chipSamples (benchmark::State& state)
{
    FloatMode mode (true);
    ChipVoice voice (48000.0);
    voice.settings.highpass = state.range (0) != 0;
    const bool clock = state.range (1) != 0;
    const auto* samples = waves();
    std::int64_t count = 0;
    for (auto _ : state)
        count += clock ? voice.runChipClock (samples) : voice.runPerSampleCalls (samples);
    benchmark::DoNotOptimize (voice.resampler.read (0.5));
    state.SetItemsProcessed (count);
    state.counters["ns_per_chip_sample"] = benchmark::Counter (double (count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The chip clock over long stretches (argument: chip samples per call), without the host-sample
// bookkeeping: the steady rate of the loop, against which chipSamples shows the cost of the
// per-call set-up spread over 5 or 6 chip samples.
void chipClockStretch (benchmark::State& state)
{
    FloatMode mode (true);
    ChipVoice voice (48000.0);
    const int n = int (state.range (0));
    const auto* samples = waves();
    for (auto _ : state)
        AsicChipClock::run (n, samples, voice.settings, voice.oscillators[0], voice.oscillators[1], voice.noiseState,
                            voice.highpass, voice.reconstruction, voice.resampler);
    benchmark::DoNotOptimize (voice.resampler.read (0.5));
    state.SetItemsProcessed (state.iterations() * n);
    state.counters["ns_per_chip_sample"] = benchmark::Counter (double (state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The chip loop of whole host samples at 48 kHz with the high-pass on. Args: flush-to-zero (0 or
// 1), decaying (0: a loud voice; 1: a silent voice whose stages decay through the denormal range),
// prefetching the kernel rows before the chip clock (0 or 1).
//
// A decaying voice is first played loud and then left silent, with denormals kept, until its DC
// blocker holds a denormal value; every stretch of 2048 host samples starts again from that
// state (a copy into the same storage, which allocates nothing), so the whole run stays in the
// denormal range instead of reaching zero.
void hostSamples (benchmark::State& state)
{
    constexpr double host = 48000.0;
    const bool flush = state.range (0) != 0;
    const bool decaying = state.range (1) != 0;
    const auto* samples = waves();

    ChipVoice voice (host);
    voice.settings.highpass = true;
    voice.prefetchRows = state.range (2) != 0;
    {
        FloatMode keepDenormals (false);
        for (int n = 0; n < 48000; ++n)
            voice.hostSample (samples);
        if (decaying)
        {
            voice.settings.levels = { 0, 0 };
            voice.settings.noiseLevel = 0.0f;
            float out = 1.0f;
            for (long n = 0; n < 20000000 && ! (std::abs (out) < 1.0e-39f); ++n)
                out = voice.hostSample (samples);
            if (! (out != 0.0f && std::abs (out) < 1.0e-38f))
            {
                state.SkipWithError ("the voice did not reach the denormal range");
                return;
            }
        }
    }
    const ChipVoice start = voice;

    FloatMode mode (flush);
    float sum = 0.0f;
    int n = 0;
    for (auto _ : state)
    {
        if (++n == 2048)
        {
            voice = start;
            n = 0;
        }
        sum += voice.hostSample (samples);
    }
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (resamplerRead)
    ->ArgNames ({ "host", "path" })
    ->Args ({ 48000, 0 })->Args ({ 48000, 1 })->Args ({ 48000, 2 })
    ->Args ({ 44100, 0 })->Args ({ 44100, 1 })->Args ({ 44100, 2 })
    ->Args ({ 96000, 2 });
BENCHMARK (resamplerReadFixedRows)
    ->ArgNames ({ "host", "path" })
    ->Args ({ 48000, 1 })->Args ({ 48000, 2 })
    ->Args ({ 44100, 1 })->Args ({ 44100, 2 });
BENCHMARK (resamplerRead48Voices)
    ->ArgNames ({ "host", "path" })
    ->Args ({ 48000, 1 })->Args ({ 48000, 2 })
    ->Args ({ 44100, 1 })->Args ({ 44100, 2 });
BENCHMARK (resamplerReadEight)
    ->ArgNames ({ "host", "path" })
    ->Args ({ 48000, 1 })->Args ({ 48000, 2 })->Args ({ 48000, 3 });
BENCHMARK (chipSamples)
    ->ArgNames ({ "highpass", "clock" })
    ->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 0, 0 })->Args ({ 1, 0 });
BENCHMARK (chipClockStretch)->ArgName ("chipSamples")->Arg (5)->Arg (64)->Arg (1024);
BENCHMARK (hostSamples)
    ->ArgNames ({ "ftz", "decaying", "prefetch" })
    ->Args ({ 1, 0, 1 })->Args ({ 1, 1, 1 })->Args ({ 0, 0, 1 })->Args ({ 0, 1, 1 })
    ->Args ({ 1, 0, 0 });
