// One sounding voice at 48 kHz, per host sample, for two sounds:
//   default  the default sound record, a held note;
//   busy     every route active, filter mode 3, resonance 0.8, both LFOs, a glide running all the
//            time, a looping wave envelope, the free envelope, sample-and-hold and mod switch.
//
// Whole voice (Voice::process), the voice without its filter step (processBeforeFilter), and the
// stages replayed alone on what the voice fed them: the chip clock, the chip clock with the
// resampler read, and the filter. The control tick's share is measured inside the voice: each
// sample is timed with the time-stamp counter, and the extra time of tick samples over the others,
// spread over the samples of a tick, is its share per host sample.
//
// All runs under flush-to-zero, as the engine renders.

#include "voice_dsp/BusySound.h"

#include "dsp/WaveEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#define VANTREL_BENCH_HAS_TSC 1
#else
#define VANTREL_BENCH_HAS_TSC 0
#endif

namespace
{
using wave::dsp::AsicChipClock;
using wave::dsp::AsicHighpassFilter;
using wave::dsp::AsicResampler;
using wave::dsp::Cem3387;
using wave::dsp::OscillatorChipProxy;
using wave::dsp::ReconstructionStage;
using wave::dsp::WaveEngine;
using wave::dsp::WavetableBank;
using wave::bench::busySound;
using wave::parameters::Snapshot;
using Voice = WaveEngine::Voice;

constexpr double hostRate = 48000.0;
constexpr int samplesPerIteration = 64;

const WavetableBank& bank()
{
    static const WavetableBank b;
    return b;
}

// A voice sounding a held note, kept going: the busy sound's glide turns round whenever it
// arrives (a legato start towards the other end), so that it never stops.
struct SoundingVoice
{
    explicit SoundingVoice (bool busy) : busy (busy)
    {
        layer.sound = busy ? busySound() : Snapshot {};
        voice->prepare (hostRate, 3);
        if (busy)
            glide (36.0f, 84.0f);
        else
            voice->start (69, 1, 0.9f, 1, 1, 0, layer, 69.0f, 69.0f, 0.0f, false, false, 0.0f, 0, 0.0f, 0.0f, 0.0f, true);
        // Past the attack and the filter envelope's decay.
        for (int i = 0; i < 24000; ++i)
            step();
    }

    void glide (float from, float to)
    {
        ++serial;
        voice->start (int (to), 1, 0.9f, serial, serial, 0, layer, to, from, 127.0f, false, false, 0.0f, 0,
                      modWheel, 0.0f, 0.0f, serial == 1);
    }

    void keepGliding()
    {
        if (busy && voice->glideStepsLeft == 0)
            glide (voice->glideTarget, voice->glideTarget > 60.0f ? 36.0f : 84.0f);
    }

    Voice::Output step() { return voice->process (bank(), layer.sound, modWheel, 0.0f, 0.0f); }
    Voice::FilterInput front() { return voice->processBeforeFilter (bank(), layer.sound, modWheel, 0.0f, 0.0f); }

    bool busy;
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    WaveEngine::PerformanceLayer layer;
    float modWheel = 0.4f;
    std::uint64_t serial = 0;
};

void reportPerSample (benchmark::State& state)
{
    const double samples = double (state.iterations()) * samplesPerIteration;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The voice per host sample: `sample` runs one and returns something to keep.
template <typename Sample>
void RunVoice (benchmark::State& state, Sample sample)
{
    juce::ScopedNoDenormals noDenormals;
    SoundingVoice v (state.range (0) != 0);
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
            sink += sample (v);
        v.keepGliding();
    }
    benchmark::DoNotOptimize (sink);
    if (! v.voice->active)
        state.SkipWithError ("the voice stopped sounding");
    reportPerSample (state);
}

void WholeVoice (benchmark::State& state)
{
    RunVoice (state, [] (SoundingVoice& v) {
        const auto o = v.step();
        return o.left + o.right;
    });
}

void VoiceWithoutFilter (benchmark::State& state)
{
    RunVoice (state, [] (SoundingVoice& v) {
        const auto in = v.front();
        return in.signal + in.vca;
    });
}

// One second of what the voice hands its stages: per host sample the chip samples, the chip
// settings and frequencies, the read position, and the filter's input and controls.
struct StageRecording
{
    explicit StageRecording (bool busy)
    {
        juce::ScopedNoDenormals noDenormals;
        SoundingVoice v (busy);
        const int n = int (hostRate);
        for (int i = 0; i < n; ++i)
        {
            const double phaseBefore = v.voice->chipPhase;
            const auto in = v.front();
            const auto& voice = *v.voice;
            double p = phaseBefore + wave::dsp::asic::chipRate / hostRate;
            int count = 0;
            while (p >= 1.0)
            {
                p -= 1.0;
                ++count;
            }
            chipSamples.push_back (count);
            readPositions.push_back (voice.chipPhase);
            settings.push_back (voice.chipSettings);
            frequencies.push_back ({ float (voice.oscillators[0].phaseIncrement() * 250000.0),
                                     float (voice.oscillators[1].phaseIncrement() * 250000.0) });
            filterInputs.push_back (in);
            filterControls.push_back ({ voice.lowpassHz, voice.resonanceControl, v.layer.sound.drive, voice.panControl,
                                        v.layer.sound.circuitAge });
            v.voice->filter.process (in.signal, in.vca);
            v.keepGliding();
        }
        age = v.layer.sound.circuitAge;
    }

    struct Controls
    {
        float cutoff, resonance, drive, pan, age;
    };

    std::vector<int> chipSamples;
    std::vector<double> readPositions;
    std::vector<AsicChipClock::Settings> settings;
    std::vector<std::array<float, 2>> frequencies;
    std::vector<Voice::FilterInput> filterInputs;
    std::vector<Controls> filterControls;
    float age = 0.18f;
};

const StageRecording& recording (bool busy)
{
    static const StageRecording quiet (false), loud (true);
    return busy ? loud : quiet;
}

// The chip path alone, as the voice drives it; with the read when asked.
void ChipPath (benchmark::State& state, bool withRead)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& r = recording (state.range (0) != 0);
    std::array<OscillatorChipProxy, 2> oscillators;
    AsicHighpassFilter highpass;
    ReconstructionStage reconstruction;
    AsicResampler resampler;
    highpass.prepare (wave::dsp::asic::chipRate);
    reconstruction.prepare (wave::dsp::asic::chipRate);
    reconstruction.setAge (r.age);
    resampler.prepare (hostRate, wave::dsp::asic::chipRate);
    std::uint32_t noise = 0x9E3779B9u;
    const auto* samples = bank().data();

    std::size_t at = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            oscillators[0].setFrequency (r.frequencies[at][0]);
            oscillators[1].setFrequency (r.frequencies[at][1]);
            if (withRead)
                resampler.prefetch (r.readPositions[at]);
            AsicChipClock::run (r.chipSamples[at], samples, r.settings[at], oscillators[0], oscillators[1], noise, highpass,
                                reconstruction, resampler);
            if (withRead)
                sink += resampler.read (r.readPositions[at]);
            if (++at == r.chipSamples.size())
                at = 0;
        }
    }
    benchmark::DoNotOptimize (sink);
    benchmark::DoNotOptimize (noise);
    reportPerSample (state);
}

void ChipClock (benchmark::State& state) { ChipPath (state, false); }
void ChipClockAndRead (benchmark::State& state) { ChipPath (state, true); }

// The filter alone on the voice's input and controls.
void Filter (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& r = recording (state.range (0) != 0);
    Cem3387 filter;
    filter.prepare (hostRate);
    filter.setCutoffCalibrationCode (WaveEngine::installedFilterCalibrationCodes[3]);
    std::size_t at = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            const auto& c = r.filterControls[at];
            filter.setControls (c.cutoff, c.resonance, c.drive, c.pan, c.age);
            const auto o = filter.process (r.filterInputs[at].signal, r.filterInputs[at].vca);
            sink += o.left + o.right;
            if (++at == r.filterInputs.size())
                at = 0;
        }
    }
    benchmark::DoNotOptimize (sink);
    reportPerSample (state);
}

#if VANTREL_BENCH_HAS_TSC
double tscTicksPerNanosecond()
{
    static const double ticks = [] {
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = __rdtsc();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds (50))
        {
        }
        const auto c1 = __rdtsc();
        const auto t1 = std::chrono::steady_clock::now();
        return double (c1 - c0) / double (std::chrono::duration_cast<std::chrono::nanoseconds> (t1 - t0).count());
    }();
    return ticks;
}

// The control tick inside the voice (without its filter step): tick samples against the others.
void ControlTick (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    SoundingVoice v (state.range (0) != 0);
    double tickTicks = 0.0, otherTicks = 0.0;
    std::int64_t tickCount = 0, otherCount = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            const bool tick = v.voice->controlCountdown <= 0.0;
            unsigned aux;
            const auto c0 = __rdtscp (&aux);
            const auto in = v.front();
            const auto c1 = __rdtscp (&aux);
            sink += in.signal;
            (tick ? tickTicks : otherTicks) += double (c1 - c0);
            ++(tick ? tickCount : otherCount);
        }
        v.keepGliding();
    }
    benchmark::DoNotOptimize (sink);
    const double perNs = tscTicksPerNanosecond();
    const double tickExtra = (tickTicks / double (std::max<std::int64_t> (tickCount, 1))
                              - otherTicks / double (std::max<std::int64_t> (otherCount, 1))) / perNs;
    state.counters["tick_extra_ns"] = tickExtra;
    state.counters["tick_share_ns_per_sample"] = tickExtra * double (tickCount) / double (std::max<std::int64_t> (tickCount + otherCount, 1));
    state.counters["timed_sample_ns"] = otherTicks / double (std::max<std::int64_t> (otherCount, 1)) / perNs;
}
BENCHMARK (ControlTick)->ArgName ("busy")->Arg (0)->Arg (1);
#endif
} // namespace

BENCHMARK (WholeVoice)->ArgName ("busy")->Arg (0)->Arg (1);
BENCHMARK (VoiceWithoutFilter)->ArgName ("busy")->Arg (0)->Arg (1);
BENCHMARK (ChipClock)->ArgName ("busy")->Arg (0)->Arg (1);
BENCHMARK (ChipClockAndRead)->ArgName ("busy")->Arg (0)->Arg (1);
BENCHMARK (Filter)->ArgName ("busy")->Arg (0)->Arg (1);
