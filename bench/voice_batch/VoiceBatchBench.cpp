// A voice card of 16 sounding voices at 48 kHz, one chunk per iteration, per voice-sample:
//   SampleBySample  Voice::process for each voice and sample (the voice card's plain loop);
//   Batched         renderVoiceJobs on a path of the filter lanes (avx2, sse2, one by one).
// Sounds: the default sound (16 held notes) and the busy sound of the voice benchmarks (16 notes
// whose glides keep turning round). The SSE2 path runs with plain arithmetic (a processor without
// FMA) and with fused arithmetic (one with FMA but without AVX2); the plain runs switch fused
// arithmetic off in both forms alike.
//
// Also the filter lanes alone: the audio steps of 16 filters on controls recorded from the voices.
//
// All runs under flush-to-zero, as the engine renders.

#include "voice_dsp/BusySound.h"

#include "dsp/FastTanh.h"
#include "dsp/VoiceBatch.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
using wave::dsp::Cem3387;
using wave::dsp::Cem3387Lanes;
using wave::dsp::VoiceJob;
using wave::dsp::WaveEngine;
using wave::dsp::WavetableBank;
using Voice = WaveEngine::Voice;

constexpr double hostRate = 48000.0;
constexpr int cardVoices = 16;

const WavetableBank& bank()
{
    static const WavetableBank b;
    return b;
}

// Filter arithmetic of a run: 0 plain, 1 fused (where the processor has it).
bool fusedFor (int argument) { return argument != 0 && wave::dsp::cpuHasFusedMultiplyAdd(); }

// 16 voices of one card sounding one sound, past their attacks, with their jobs' buffers.
struct Card
{
    Card (bool busySound, bool fused, int chunk, int voiceCount = cardVoices)
        : busy (busySound), chunkSamples (chunk), voices (std::size_t (voiceCount)), jobs (std::size_t (voiceCount))
    {
        layer.sound = busy ? wave::bench::busySound() : wave::parameters::Snapshot {};
        left.resize (std::size_t (voiceCount * chunk));
        right.resize (std::size_t (voiceCount * chunk));
        for (int v = 0; v < voiceCount; ++v)
        {
            auto& voice = voices[std::size_t (v)];
            voice = std::make_unique<Voice>();
            voice->prepare (hostRate, v);
            voice->filter.setFusedArithmetic (fused);
            const float note = float (45 + 2 * v);
            if (busy)
                glide (v, note - 12.0f, note + 12.0f);
            else
                voice->start (int (note), 1, 0.9f, std::uint64_t (v + 1), std::uint64_t (v + 1), 0, layer, note, note, 0.0f,
                              false, false, 0.0f, 0, 0.0f, 0.0f, 0.0f, true);
            jobs[std::size_t (v)] = { voice.get(), &layer.sound, 0.4f, 0.0f, 0.0f, left.data() + v * chunk, right.data() + v * chunk };
        }
        for (int i = 0; i < 24000 / chunk; ++i)
            renderSampleBySample();
    }

    void glide (int v, float from, float to)
    {
        ++serial;
        voices[std::size_t (v)]->start (int (to), 1, 0.9f, serial, serial, 0, layer, to, from, 127.0f, false, false, 0.0f, 0,
                                        0.4f, 0.0f, 0.0f, serial <= voices.size());
    }

    // Between chunks: the busy sound's glides turn round when they arrive (a legato start).
    void betweenChunks()
    {
        for (int v = 0; v < int (voices.size()); ++v)
        {
            auto& voice = *voices[std::size_t (v)];
            if (busy && voice.glideStepsLeft == 0)
                glide (v, voice.glideTarget, voice.glideTarget > float (45 + 2 * v) ? float (33 + 2 * v) : float (57 + 2 * v));
        }
    }

    void renderSampleBySample()
    {
        for (auto& job : jobs)
            for (int s = 0; s < chunkSamples; ++s)
            {
                const auto out = job.voice->process (bank(), *job.sound, job.modWheel, job.pressure, job.pitchBend);
                job.left[s] = out.left;
                job.right[s] = out.right;
            }
        betweenChunks();
    }

    void renderBatched (Cem3387Lanes::Path path)
    {
        wave::dsp::renderVoiceJobs (bank(), jobs.data(), int (jobs.size()), chunkSamples, path);
        betweenChunks();
    }

    bool allSounding() const
    {
        for (const auto& v : voices)
            if (! v->active)
                return false;
        return true;
    }

    bool busy;
    int chunkSamples;
    WaveEngine::PerformanceLayer layer;
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<VoiceJob> jobs;
    std::vector<float> left, right;
    std::uint64_t serial = 0;
};

void reportPerVoiceSample (benchmark::State& state, int chunk, int voices)
{
    const double voiceSamples = double (state.iterations()) * chunk * voices;
    state.counters["per_voice_sample"] = benchmark::Counter (voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: busy sound (0/1), fused arithmetic (0/1), chunk samples, voices.
void SampleBySample (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int chunk = int (state.range (2));
    const int voices = int (state.range (3));
    Card card (state.range (0) != 0, fusedFor (int (state.range (1))), chunk, voices);
    for (auto _ : state)
        card.renderSampleBySample();
    if (! card.allSounding())
        state.SkipWithError ("a voice stopped sounding");
    reportPerVoiceSample (state, chunk, voices);
}

void Batched (benchmark::State& state, Cem3387Lanes::Path path)
{
    juce::ScopedNoDenormals noDenormals;
    if (! Cem3387Lanes::pathAvailable (path))
    {
        state.SkipWithError ("this processor lacks the path");
        return;
    }
    const int chunk = int (state.range (2));
    const int voices = int (state.range (3));
    Card card (state.range (0) != 0, fusedFor (int (state.range (1))), chunk, voices);
    for (auto _ : state)
        card.renderBatched (path);
    if (! card.allSounding())
        state.SkipWithError ("a voice stopped sounding");
    reportPerVoiceSample (state, chunk, voices);
}

void BatchedAvx2 (benchmark::State& state) { Batched (state, Cem3387Lanes::Path::avx2); }
void BatchedSse2 (benchmark::State& state) { Batched (state, Cem3387Lanes::Path::sse2); }
void BatchedOneByOne (benchmark::State& state) { Batched (state, Cem3387Lanes::Path::oneByOne); }

// The filter lanes alone: 16 filters' audio steps on controls recorded from the card's voices
// (a second of them), 32 samples per block.
struct RecordedControls
{
    explicit RecordedControls (bool busy, bool fused)
    {
        juce::ScopedNoDenormals noDenormals;
        Card card (busy, fused, 32);
        for (int v = 0; v < cardVoices; ++v)
            filters[std::size_t (v)] = card.voices[std::size_t (v)]->filter;
        controls.resize (std::size_t (cardVoices));
        for (int block = 0; block < int (hostRate) / 32; ++block)
        {
            for (int v = 0; v < cardVoices; ++v)
            {
                auto& voice = *card.voices[std::size_t (v)];
                for (int s = 0; s < 32; ++s)
                {
                    const auto in = voice.processBeforeFilter (bank(), card.layer.sound, 0.4f, 0.0f, 0.0f);
                    controls[std::size_t (v)].push_back (voice.filter.controlStep (in.signal, in.vca));
                    voice.filter.audioStep (controls[std::size_t (v)].back());
                    voice.processAfterFilter();
                }
            }
            card.betweenChunks();
        }
    }

    std::array<Cem3387, cardVoices> filters;
    std::vector<std::vector<Cem3387::SampleControls>> controls;
};

// Arguments: busy sound, fused arithmetic, path (0 one by one, 1 sse2, 2 avx2).
void FilterLanes (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto path = Cem3387Lanes::Path (state.range (2));
    if (! Cem3387Lanes::pathAvailable (path))
    {
        state.SkipWithError ("this processor lacks the path");
        return;
    }
    RecordedControls recorded (state.range (0) != 0, fusedFor (int (state.range (1))));
    auto block = std::make_unique<Cem3387Lanes>();
    const std::size_t length = recorded.controls[0].size();
    std::size_t at = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        block->begin (32);
        for (int v = 0; v < cardVoices; ++v)
        {
            block->setFilter (v, recorded.filters[std::size_t (v)]);
            for (std::size_t s = 0; s < 32; ++s)
                block->push (v, recorded.controls[std::size_t (v)][at + s]);
        }
        if (block->run (path) != path)
            state.SkipWithError ("the path did not take these filters");
        sink += block->output (0, 0).left;
        at = at + 64 <= length ? at + 32 : 0;
    }
    benchmark::DoNotOptimize (sink);
    reportPerVoiceSample (state, 32, cardVoices);
}
} // namespace

// 16 voices, default and busy sound, fused arithmetic as the processor has it, chunks of 128 and
// 32 samples.
const std::vector<std::string> names { "busy", "fused", "chunk", "voices" };
BENCHMARK (SampleBySample)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128, 32 }, { 16 } });
BENCHMARK (BatchedAvx2)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128, 32 }, { 16 } });
BENCHMARK (BatchedOneByOne)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128 }, { 16 } });
// Fewer voices on the card.
BENCHMARK (SampleBySample)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128 }, { 1, 2, 4, 8 } });
BENCHMARK (BatchedAvx2)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128 }, { 1, 2, 4, 8 } });
// Plain arithmetic: what a processor without FMA runs (SSE2), against its own sample-by-sample loop.
BENCHMARK (SampleBySample)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 0 }, { 128 }, { 16, 4 } });
BENCHMARK (BatchedSse2)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 0 }, { 128 }, { 16, 4 } });
BENCHMARK (BatchedAvx2)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 0 }, { 128 }, { 16 } });
// Fused arithmetic on SSE2: what a processor with FMA but without AVX2 runs.
BENCHMARK (BatchedSse2)->ArgNames (names)->ArgsProduct ({ { 0, 1 }, { 1 }, { 128 }, { 16, 4 } });
// The filter lanes alone, 16 filters.
BENCHMARK (FilterLanes)->ArgNames ({ "busy", "fused", "path" })->ArgsProduct ({ { 0, 1 }, { 1 }, { 0, 1, 2 } });
BENCHMARK (FilterLanes)->ArgNames ({ "busy", "fused", "path" })->ArgsProduct ({ { 0, 1 }, { 0 }, { 0, 1, 2 } });
