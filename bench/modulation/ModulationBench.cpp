// Per-sample cost of the voice's control blocks: the envelopes, the LFO and the modulation
// matrix's per-sample generators. Each benchmark runs a block of host samples per iteration and
// reports the time "per_sample".

#include "dsp/WaveEnvelope.h"
#include "dsp/WaveLfo.h"
#include "dsp/WaveModulation.h"
#include "parameters/WaveParameters.h"

#include <benchmark/benchmark.h>

using namespace wave::dsp;
using wave::parameters::Snapshot;

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 1024;

void countSamples (benchmark::State& state, int samplesPerIteration)
{
    const auto samples = (double) state.iterations() * samplesPerIteration;
    state.SetItemsProcessed ((int64_t) samples);
    // Seconds per sample, shown with an SI prefix (for example "5.6ns").
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The amplifier envelope as the voice runs it: new parameters every sample, mostly held values
// between the firmware's ticks (a decay of 2 s so that every tick does work).
void wdvEnvelopeTicking (benchmark::State& state)
{
    WdvEnvelope e;
    e.prepare (rate);
    const WdvEnvelope::Parameters p { 0.02f, 2.0f, 0.2f, 0.5f, true };
    e.setParameters (p);
    e.noteOn();
    int sample = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < block; ++i)
        {
            e.setParameters (p);
            sum += e.getNextSample();
        }
        benchmark::DoNotOptimize (sum);
        if ((sample += block) > 4 * 48000)   // restart before the sustain stage
        {
            sample = 0;
            e.reset();
            e.noteOn();
        }
    }
    countSamples (state, block);
}
BENCHMARK (wdvEnvelopeTicking);

// The per-sample attack: every sample does a step (the coefficient is cached).
void wdvEnvelopeFastAttack (benchmark::State& state)
{
    WdvEnvelope e;
    e.prepare (rate);
    const WdvEnvelope::Parameters p { 0.0035f, 0.5f, 0.5f, 0.5f, true };
    e.setParameters (p);
    for (auto _ : state)
    {
        e.reset();
        e.noteOn();
        float sum = 0.0f;
        for (int i = 0; i < 800; ++i)   // the attack takes 814 samples
        {
            e.setParameters (p);
            sum += e.getNextSample();
        }
        benchmark::DoNotOptimize (sum);
    }
    countSamples (state, 800);
}
BENCHMARK (wdvEnvelopeFastAttack);

void waveEnvelopeLooping (benchmark::State& state)
{
    Snapshot s;
    for (int i = 0; i < 8; ++i)
    {
        s.*wave::parameters::waveEnvTimeFields[i] = 12.0f;   // 2.6 ms per point at 48 kHz
        s.*wave::parameters::waveEnvLevelFields[i] = 15.0f * (float) i;
    }
    s.waveEnvKeyOff = 6;
    s.waveEnvLoopStart = 1;
    s.waveEnvLoopEnabled = true;
    WaveEnvelope e;
    e.prepare (rate);
    e.noteOn();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < block; ++i)
            sum += e.process (s);
        benchmark::DoNotOptimize (sum);
    }
    countSamples (state, block);
}
BENCHMARK (waveEnvelopeLooping);

void freeEnvelopeRunning (benchmark::State& state)
{
    Snapshot s;
    s.freeEnvTime1 = s.freeEnvTime2 = s.freeEnvTime3 = s.freeEnvTime4 = 20.0f;   // 11.7 ms each
    s.freeEnvLevel1 = 60.0f;
    s.freeEnvLevel2 = -60.0f;
    s.freeEnvLevel3 = 30.0f;
    s.freeEnvLevel4 = 10.0f;
    FreeEnvelope e;
    e.prepare (rate);
    int sample = 0;
    for (auto _ : state)
    {
        if (sample == 0)
            e.noteOn();
        float sum = 0.0f;
        for (int i = 0; i < block; ++i)
            sum += e.process (s);
        benchmark::DoNotOptimize (sum);
        sample = (sample + block) % 2048;   // restart while the four ramps still run
    }
    countSamples (state, block);
}
BENCHMARK (freeEnvelopeRunning);

// One LFO sample as the voice runs it, per shape (0 sine ... 5 random), humanized, at 6 Hz.
void lfoPerSample (benchmark::State& state)
{
    const int shape = (int) state.range (0);
    WaveLfo lfo;
    lfo.prepare (rate, 0x6D2B79F5u);
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < block; ++i)
            sum += lfo.process (95.0f, shape, 20.0f, 7);
        benchmark::DoNotOptimize (sum);
    }
    countSamples (state, block);
}
BENCHMARK (lfoPerSample)->DenseRange (0, 5);

// An idle voice's LFO advanced by a whole chunk: one pass per completed cycle.
void lfoBlockAdvance (benchmark::State& state)
{
    const int samples = (int) state.range (0);
    WaveLfo lfo;
    lfo.prepare (rate, 0x6D2B79F5u);
    for (auto _ : state)
        benchmark::DoNotOptimize (lfo.processSamples (samples, 127.0f, WaveLfo::sine, 0.0f, 7));
    countSamples (state, samples);
}
BENCHMARK (lfoBlockAdvance)->Arg (32)->Arg (256)->Arg (2048);

// The matrix's per-sample work: the control sample-and-hold and the switch. Argument 0: a fixed
// clock rate; 1: a clock rate modulated by the mod wheel, which moves every sample (the worst
// case: the clock's exponential is worked out every sample).
void sampleAndHoldAndSwitch (benchmark::State& state)
{
    Snapshot s;
    s.sampleAndHoldSource = 0;
    s.sampleAndHoldRate = 40.0f;
    s.sampleAndHoldRateModSource = state.range (0) != 0 ? 22 : 37;
    s.sampleAndHoldRateModAmount = state.range (0) != 0 ? 30.0f : 0.0f;
    s.modSwitchSource = 1;
    s.modSwitchThreshold = 10.0f;
    VoiceModulationMatrix m;
    m.prepareModulation (rate);
    VoiceModulationMatrix::Inputs in { 0.5f, 0.3f, { 0.2f, -0.4f }, 0.0f, 0.1f, 0.0f };
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            in.modWheel = (float) (i & 127) * (1.0f / 128.0f);
            in.lfoOutputs[1] = (float) (i & 63) * (1.0f / 64.0f) - 0.5f;
            m.updateControlSampleAndHold (s, in);
            m.updateModSwitch (s, in);
        }
        benchmark::DoNotOptimize (m.sampleAndHoldValue);
        benchmark::DoNotOptimize (m.modSwitch);
    }
    countSamples (state, block);
}
BENCHMARK (sampleAndHoldAndSwitch)->Arg (0)->Arg (1);

// All 26 routes with their curves, as one control tick evaluates them.
void routesPerControlTick (benchmark::State& state)
{
    Snapshot s;
    for (int r = 0; r < wave::parameters::modulationRouteCount; ++r)
        s.routes[(size_t) r] = { r % 39, (r * 7) % 39, (float) (r * 5 - 64) };
    VoiceModulationMatrix m;
    m.note = 64;
    m.velocity = 0.8f;
    m.gate = true;
    const VoiceModulationMatrix::Inputs in { 0.5f, 0.3f, { 0.2f, -0.4f }, 0.6f, 0.1f, 0.5f };
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const auto& route : s.routes)
            sum += m.routeValue (route, in) * amountCurve (route.amount);
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (routesPerControlTick);

} // namespace
