// The 48-voice engine at 48 kHz: one sound (the default or the busy one) with 48 held notes over six octaves, and a performance
// of eight layers of six notes, in blocks of 128 and 32 samples, serially and with the voice-card
// workers; and what MIDI events every 8 samples cost (a note-on ends a chunk, and chunks shorter
// than 16 samples are never shared with the workers; a controller change only starts a span
// within the chunk).
//
// Also: 3000 blocks of 48 voices with the workers started as ordinary threads (what the engine
// falls back to when the system refuses realtime scheduling), as they come on this machine, and
// with card 3's worker kept from its job for 5 ms once in 16 jobs (a thread that the system gives
// no processor for a while); counted are the blocks that took longer than their own duration.
// And 24 notes (voices 0..23: 16 on card 1, 8 on card 2, none on card 3), for what spreading the
// voices over the threads would gain; and 48 notes on the paths of a processor without AVX2.
//
// Counters, per host block: audio_us is the audio thread's time for the render call (wall clock,
// so it includes waiting for the workers), block% that time as a share of the block's duration,
// card1_us / card2_us the time the two workers spent rendering (cards_cpu_us the processor time of
// a worker's job, both cards' mean: the wall time less what the system kept the thread waiting;
// cardN_here_cpu_us the processor time of card N on the audio thread: all three serially, card 1
// alone or with a card the workers did not take in time with the workers),
// and ns_voice_sample the audio
// thread's time divided by the voice-samples made (48 x block length), wake_us how long a worker
// took on average from the hand-over to the start of its job.

#include "dsp/FastTanh.h"
#include "dsp/WaveEngine.h"
#include "voice_dsp/BusySound.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace
{
using Engine = wave::dsp::WaveEngine;
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 48000.0;

std::atomic<bool> lastStartWasRealtime { false };

// Times the workers' jobs on their own threads.
class WorkerClock : public Engine::Observer
{
public:
    void chunk (int, int, bool parallel) override
    {
        if (parallel)
            handedOver = Clock::now().time_since_epoch().count();
    }

    void workerJob (int card, bool starting) override
    {
        const auto now = Clock::now();
        const auto cpu = threadCpuNanoseconds();
        auto& slot = cards[std::size_t (card)];
        if (starting)
        {
            slot.started = now;
            slot.startedCpu = cpu;
            slot.wakeNanoseconds += now.time_since_epoch().count() - handedOver.load();
        }
        else
        {
            slot.nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds> (now - slot.started).count();
            slot.cpuNanoseconds += cpu - slot.startedCpu;
            ++slot.jobs;
        }
    }

    void audioThreadCard (int card, bool starting) override
    {
        const auto cpu = threadCpuNanoseconds();
        auto& slot = audioThreadCards[std::size_t (card)];
        if (starting)
            slot.started = cpu;
        else
            slot.cpuNanoseconds += cpu - slot.started;
    }

    struct AudioThreadCard
    {
        long long started = 0;
        long long cpuNanoseconds = 0;
    };
    std::array<AudioThreadCard, 3> audioThreadCards {};

    // The processor time of the calling thread: a job's wall time less the time the system had
    // the thread off its processor.
    static long long threadCpuNanoseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (long long) t.tv_sec * 1000000000LL + t.tv_nsec;
    }

    // Card 3's worker is held for 5 ms before it takes every holdEvery-th job (0: never).
    void workerWoken (int card) override { hold (card); }

    void hold (int card)
    {
        if (card == 2 && holdEvery > 0 && ++wakes % holdEvery == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    int holdEvery = 0;
    std::atomic<int> wakes { 0 };
    std::atomic<Clock::rep> handedOver { 0 };

    struct alignas (64) Card
    {
        Clock::time_point started;
        long long startedCpu = 0;
        std::atomic<long long> nanoseconds { 0 };
        std::atomic<long long> cpuNanoseconds { 0 };
        std::atomic<long long> wakeNanoseconds { 0 };
        std::atomic<long long> jobs { 0 };
    };
    std::array<Card, 3> cards;
};

Engine::PerformanceSnapshot eightLayers()
{
    Engine::PerformanceSnapshot p;
    for (int n = 0; n < 8; ++n)
    {
        auto& layer = p.layers[std::size_t (n)];
        layer.sound.wavetable = 4 * n;
        layer.sound.filterMode = n % 4;
        layer.sound.lfo1Rate = 50.0f;
        layer.sound.routes[0].source = 0;
        layer.sound.routes[0].amount = 16.0f;
        layer.active = 1;
        layer.inputMask = 3;
        layer.keyLow = 24 + 12 * n;
        layer.keyHigh = 35 + 12 * n;
        layer.volume = 0.4f;
    }
    return p;
}

// The instruction sets a processor with less than this one would use: the voice cards' lane path,
// the filters' fused arithmetic and the resamplers' path.
struct Paths
{
    wave::dsp::LanePath lanes = wave::dsp::bestLanePath();
    bool fusedFilters = wave::dsp::cpuHasFusedMultiplyAdd();
    wave::dsp::AsicResampler::SimdPath resampler = wave::dsp::AsicResampler::bestSimdPath();
};

struct Bench
{
    Bench (int blockSize, bool workers, bool layers, int heldNotes = 48, bool realtime = true, bool busy = false, Paths paths = {})
        : block (blockSize), buffer (2, blockSize)
    {
        engine = std::make_unique<Engine>();
        auto platform = Engine::WorkerPlatform::system();
        if (! workers)
            platform.processorCount = [] { return 1; };
        if (realtime)
            platform.startRealtime = [] (juce::Thread& thread, const juce::Thread::RealtimeOptions& options) {
                const bool ok = thread.startRealtimeThread (options);
                lastStartWasRealtime = ok;
                return ok;
            };
        else
            platform.startRealtime = [] (juce::Thread&, const juce::Thread::RealtimeOptions&) {
                lastStartWasRealtime = false;
                return false;
            };
        engine->workerPlatform = platform;
        engine->prepare (sampleRate, blockSize);
        engine->observer = &workerClock;
        engine->lanePath = paths.lanes;
        for (auto& voice : engine->voices)
        {
            voice.filter.setFusedArithmetic (paths.fusedFilters);
            voice.resampler.useSimdPath (paths.resampler);
        }

        if (layers)
            performance = eightLayers();
        else
        {
            performance.layers[0].active = 1;
            performance.layers[0].inputMask = 3;
            if (busy)
                performance.layers[0].sound = wave::bench::busySound();
        }

        // 48 held notes: six octaves in whole tones, or six per layer.
        juce::MidiBuffer notes;
        for (int i = 0; i < heldNotes; ++i)
            notes.addEvent (juce::MidiMessage::noteOn (1, layers ? 24 + 12 * (i / 6) + 2 * (i % 6) : 24 + 2 * i, juce::uint8 (100)), 0);
        engine->render (buffer, notes, {}, performance);
        for (int i = 0; i < int (sampleRate) / block; ++i) // a second, into the sustain
            engine->render (buffer, {}, {}, performance);
    }

    void run (benchmark::State& state, const juce::MidiBuffer& midi)
    {
        for (auto& card : workerClock.cards)
        {
            card.nanoseconds = 0;
            card.cpuNanoseconds = 0;
            workerClock.audioThreadCards = {};
            card.wakeNanoseconds = 0;
            card.jobs = 0;
        }
        long long audio = 0;
        long long blocks = 0;
        for (auto _ : state)
        {
            const auto start = Clock::now();
            engine->render (buffer, midi, {}, performance);
            audio += std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
            ++blocks;
            benchmark::ClobberMemory();
        }
        const double perBlock = double (audio) / double (blocks);
        const double blockNs = double (block) * 1.0e9 / sampleRate;
        state.counters["audio_us"] = perBlock / 1000.0;
        state.counters["block%"] = 100.0 * perBlock / blockNs;
        state.counters["card1_us"] = double (workerClock.cards[1].nanoseconds.load()) / double (blocks) / 1000.0;
        state.counters["card2_us"] = double (workerClock.cards[2].nanoseconds.load()) / double (blocks) / 1000.0;
        if (workerClock.cards[1].jobs.load() + workerClock.cards[2].jobs.load() > 0)
        {
            state.counters["cards_cpu_us"] = double (workerClock.cards[1].cpuNanoseconds.load() + workerClock.cards[2].cpuNanoseconds.load())
                                           / double (blocks) / 2000.0;
        }
        for (int card = 0; card < 3; ++card)
            if (workerClock.audioThreadCards[std::size_t (card)].cpuNanoseconds > 0)
                state.counters["card" + std::to_string (card) + "_here_cpu_us"]
                    = double (workerClock.audioThreadCards[std::size_t (card)].cpuNanoseconds) / double (blocks) / 1000.0;
        const auto jobs = workerClock.cards[1].jobs.load() + workerClock.cards[2].jobs.load();
        if (jobs > 0)
            state.counters["wake_us"] = double (workerClock.cards[1].wakeNanoseconds.load() + workerClock.cards[2].wakeNanoseconds.load())
                                      / double (jobs) / 1000.0;
        state.counters["ns_voice_sample"] = perBlock / (48.0 * double (block));
        state.counters["voices"] = double (std::count_if (engine->voices.begin(), engine->voices.end(), [] (const auto& v) { return v.active; }));
        if (engine->cardWorkers[0] != nullptr)
            state.SetLabel (lastStartWasRealtime ? "workers realtime" : "workers high priority");
        else
            state.SetLabel ("serial");
    }

    // Blocks of the bench's notes timed one by one, for the overruns.
    void runBlocks (benchmark::State& state, int blocks)
    {
        const double blockNs = double (block) * 1.0e9 / sampleRate;
        long long overruns = 0, total = 0;
        double worst = 0.0, sum = 0.0;
        for (auto _ : state)
        {
            for (int b = 0; b < blocks; ++b)
            {
                const auto start = Clock::now();
                engine->render (buffer, {}, {}, performance);
                const double ns = double (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count());
                overruns += ns > blockNs ? 1 : 0;
                worst = std::max (worst, ns);
                sum += ns;
                ++total;
            }
        }
        state.counters["overruns"] = double (overruns) * double (blocks) / double (total); // per `blocks` blocks
        state.counters["worst_ms"] = worst / 1.0e6;
        state.counters["block%"] = 100.0 * sum / double (total) / blockNs;
        state.SetLabel (engine->cardWorkers[0] == nullptr ? "serial" : lastStartWasRealtime ? "workers realtime" : "workers high priority");
    }

    int block;
    std::unique_ptr<Engine> engine;
    Engine::PerformanceSnapshot performance;
    juce::AudioBuffer<float> buffer;
    WorkerClock workerClock;
};

// Arguments: block size, workers (0/1).
void BM_OneSound48Notes (benchmark::State& state)
{
    Bench bench (int (state.range (0)), state.range (1) != 0, false);
    bench.run (state, {});
}

void BM_EightLayersOfSix (benchmark::State& state)
{
    Bench bench (int (state.range (0)), state.range (1) != 0, true);
    bench.run (state, {});
}

// The busy sound of the voice benchmarks (every route moving, filter mode 3, resonance, glide)
// on 48 held notes.
void BM_BusySound48Notes (benchmark::State& state)
{
    Bench bench (int (state.range (0)), state.range (1) != 0, false, 48, true, true);
    bench.run (state, {});
}

// The default sound (argument 0) or the busy one (1) on 48 held notes, serially, as a processor
// without AVX2 renders them (played on this one by choosing its paths, as the lane tests do), and
// as this processor does: 0 SSE2 alone (SSE2 lanes and resamplers, filters without fused
// arithmetic), 1 SSE2 with FMA (the same with fused filters), 2 this processor's best.
void BM_LanePaths (benchmark::State& state)
{
    using wave::dsp::AsicResampler;
    using wave::dsp::LanePath;
    const int machine = int (state.range (1));
    Paths paths;
    if (machine < 2)
        paths = { LanePath::sse2, machine == 1, AsicResampler::SimdPath::sse2 };
    if (paths.fusedFilters && ! wave::dsp::cpuHasFusedMultiplyAdd())
    {
        state.SkipWithError ("this processor has no FMA");
        return;
    }
    Bench bench (128, false, false, 48, true, state.range (0) != 0, paths);
    bench.run (state, {});
    const char* const names[] { "SSE2 alone", "SSE2 with FMA", "best" };
    state.SetLabel (names[machine]);
}

// 128-sample blocks with an event every 8 samples (16 per block): note-ons, each of which takes
// a voice from the oldest note, or controller changes, which only end chunks. Compare with the
// same block without events for the cost of one split.
void BM_NoteOnEvery8Samples (benchmark::State& state)
{
    Bench bench (128, state.range (0) != 0, false);
    juce::MidiBuffer midi;
    for (int i = 0; i < 16; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 30 + 3 * i, juce::uint8 (100)), 8 * i);
    bench.run (state, midi);
}

void BM_ControllerEvery8Samples (benchmark::State& state)
{
    Bench bench (128, state.range (0) != 0, false);
    juce::MidiBuffer midi;
    for (int i = 0; i < 16; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 60 + i), 8 * i);
    bench.run (state, midi);
}

// 3000 blocks of 128 with 48 voices. Argument: 0 serial, 1 workers as ordinary threads, 2 the
// same with card 3's worker held 5 ms once in 16 jobs.
void BM_WorkersWithoutRealtime (benchmark::State& state)
{
    const int mode = int (state.range (0));
    Bench bench (128, mode != 0, false, 48, false);
    bench.workerClock.holdEvery = mode == 2 ? 16 : 0;
    bench.runBlocks (state, 3000);
    bench.workerClock.holdEvery = 0;
}

// 24 held notes: voices 0..23 on the first two cards. Argument: workers (0/1).
void BM_TwentyFourNotes (benchmark::State& state)
{
    Bench bench (128, state.range (0) != 0, false, 24);
    bench.run (state, {});
}

// The fixed cost of a chunk without the voices' own work: no voice sounds (the 48 idle voices
// still move their LFOs), one chunk per block or 16 (a controller every 8 samples).
void BM_IdleEngineSplit (benchmark::State& state)
{
    Bench bench (128, false, false, 0);
    juce::MidiBuffer midi;
    for (int i = 0; i < int (state.range (0)); ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 60 + i), 8 * i);
    bench.run (state, midi);
}
} // namespace

BENCHMARK (BM_OneSound48Notes)->ArgsProduct ({ { 128, 32 }, { 0, 1 } })->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_BusySound48Notes)->ArgsProduct ({ { 128 }, { 0, 1 } })->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_EightLayersOfSix)->ArgsProduct ({ { 128, 32 }, { 0, 1 } })->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_LanePaths)->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 } })->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_NoteOnEvery8Samples)->Arg (0)->Arg (1)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_ControllerEvery8Samples)->Arg (0)->Arg (1)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_WorkersWithoutRealtime)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TwentyFourNotes)->Arg (0)->Arg (1)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_IdleEngineSplit)->Arg (0)->Arg (16)->UseRealTime()->Unit (benchmark::kMicrosecond)->MinTime (1.0);
