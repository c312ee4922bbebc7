// The processor's audio block with the test firmware pair running: 128-sample blocks at 48 kHz in
// three loads (no notes; 48 sounding voices; a MIDI event every 8 samples), each measured block by
// block over 1000 blocks. The counters give the mean and the worst block as a share of the block's
// own duration, and the same for the firmware alone (the pair on a machine of its own, given the
// same stretches and bytes) and the engine alone (the same performance and notes), so that
// "rest" = whole - firmware - engine is the processor's own work.
//
// Also: 3000 blocks of 48 voices with the engine's workers as ordinary threads, for the blocks
// that overrun. And: constructing a processor, booting the pair, and how long the audio block is held off
// while it boots (the longest gap between blocks that a host thread running blocks all along sees).

#include "BenchEnvironment.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

struct VantrelProcessorProbe
{
    static void publish (VantrelAudioProcessor& p, std::shared_ptr<const VantrelAudioProcessor::PerformanceSnapshot> s)
    {
        p.performanceSnapshot.publish (std::move (s));
    }
    static wave::dsp::WaveEngine& engine (VantrelAudioProcessor& p) { return p.engine; }
};

namespace
{
namespace pair = wave::test::pair;
using Clock = std::chrono::steady_clock;
using Performance = VantrelAudioProcessor::PerformanceSnapshot;

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;
constexpr int measuredBlocks = 1000;
constexpr double blockMicroseconds = 1.0e6 * blockSize / sampleRate;

enum class Load
{
    idle,
    voices48,
    midiEvery8
};

// Home and temporary folders of the benchmark's own, and the pair in a firmware folder.
struct Environment : wave::bench::ProcessorEnvironment
{
    Environment() : ProcessorEnvironment ("vantrel-processor-bench") {}
};

std::shared_ptr<Performance> everyLayerPlaying()
{
    auto performance = std::make_shared<Performance>();
    for (auto& layer : performance->layers)
    {
        layer.active = 1;
        layer.inputMask = 3;
    }
    return performance;
}

// The MIDI of block `block` in a load.
juce::MidiBuffer midiFor (Load load, int block)
{
    juce::MidiBuffer midi;
    if (load == Load::voices48 && block == 0)
        for (int k = 0; k < 6; ++k)
        {
            const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (48 + 5 * k), 100 };
            midi.addEvent (on, 3, 0);
        }
    if (load == Load::midiEvery8)
        for (int position = 0; position < blockSize; position += 8)
        {
            const std::uint8_t controller[] { 0xB0, 1, static_cast<std::uint8_t> ((block + position) & 0x7F) };
            midi.addEvent (controller, 3, position);
        }
    return midi;
}

struct Statistics
{
    double sum = 0.0, worst = 0.0;
    int count = 0;

    void add (double microseconds)
    {
        sum += microseconds;
        worst = std::max (worst, microseconds);
        ++count;
    }
    double mean() const { return count > 0 ? sum / count : 0.0; }
};

template <typename Work>
Statistics timeBlocks (Work&& work)
{
    Statistics s;
    for (int block = 0; block < measuredBlocks; ++block)
    {
        const auto start = Clock::now();
        work (block);
        s.add (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }
    return s;
}

void report (benchmark::State& state, const char* name, const Statistics& s)
{
    state.counters[std::string (name) + "_mean_pct"] = 100.0 * s.mean() / blockMicroseconds;
    state.counters[std::string (name) + "_worst_pct"] = 100.0 * s.worst / blockMicroseconds;
}

void processBlockLoad (benchmark::State& state, Load load)
{
    Environment environment;
    auto p = environment.processor();
    if (p->loadFirmware (environment.firmware, false).status != 2)
    {
        state.SkipWithError ("the pair did not boot as verified");
        return;
    }
    p->prepareToPlay (sampleRate, blockSize);
    const auto performance = everyLayerPlaying();
    if (load == Load::voices48)
        VantrelProcessorProbe::publish (*p, performance);

    juce::AudioBuffer<float> buffer (2, blockSize);

    // The firmware alone: the same pair on a machine of its own, the same stretches and bytes.
    pair::Pair firmware;
    firmware.boot (true);
    const auto runFirmware = [&] (const juce::MidiBuffer& midi)
    {
        int last = 0;
        for (const auto event : midi)
        {
            if (event.samplePosition > last)
                firmware.runSamples (event.samplePosition - last, sampleRate);
            last = std::max (last, event.samplePosition);
            for (int i = 0; i < event.numBytes; ++i)
                firmware.board().pushMidiByte (0, event.data[i]);
        }
        firmware.runSamples (blockSize - last, sampleRate);
    };

    // The engine alone: the same performance and notes.
    wave::dsp::WaveEngine engine;
    engine.prepare (sampleRate, blockSize);
    const auto& rendered = load == Load::voices48 ? *performance : Performance {};
    juce::MidiBuffer none;

    for (auto _ : state)
    {
        // Warm-up, then the measured blocks; the notes of load 2 start in the first block of each.
        for (int block = 0; block < 50; ++block)
        {
            auto midi = midiFor (load, block);
            p->processBlock (buffer, midi);
        }
        const auto whole = timeBlocks ([&] (int block) {
            auto midi = midiFor (load, block == 0 ? 1 : block);
            p->processBlock (buffer, midi);
        });
        const auto firmwareOnly = timeBlocks ([&] (int block) { runFirmware (midiFor (load, block == 0 ? 1 : block)); });
        const auto engineOnly = timeBlocks ([&] (int block) {
            const auto midi = midiFor (load, block);
            // In the plug-in the notes go to the local keyboard, everything else to the MIDI input.
            engine.render (buffer, load == Load::midiEvery8 ? midi : none, load == Load::voices48 ? midi : none, rendered);
        });

        report (state, "whole", whole);
        report (state, "firmware", firmwareOnly);
        report (state, "engine", engineOnly);
        state.counters["rest_mean_pct"] = 100.0 * (whole.mean() - firmwareOnly.mean() - engineOnly.mean()) / blockMicroseconds;
        state.counters["whole_mean_us"] = whole.mean();
    }
}

void idleBlocks (benchmark::State& state) { processBlockLoad (state, Load::idle); }
void voices48Blocks (benchmark::State& state) { processBlockLoad (state, Load::voices48); }
void midiEvery8Blocks (benchmark::State& state) { processBlockLoad (state, Load::midiEvery8); }

// Keeps card 3's worker from its job for 5 ms once in 16 jobs, as when the system gives the
// thread no processor for a while.
class HeldWorker : public wave::dsp::WaveEngine::Observer
{
public:
    void workerWoken (int card) override
    {
        if (card == 2 && ++wakes % 16 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    std::atomic<int> wakes { 0 };
};

// 3000 blocks with 48 sounding voices while the engine's workers run as ordinary threads (the
// system refused realtime scheduling), as they come on this machine (argument 0) or with card 3's
// worker held now and then (1): the blocks that took longer than their own duration, the worst
// block and the mean, as shares of the block's duration.
void voices48WorkersWithoutRealtime (benchmark::State& state)
{
    HeldWorker held; // outlives the processor and its workers
    Environment environment;
    auto p = environment.processor();
    if (p->loadFirmware (environment.firmware, false).status != 2)
    {
        state.SkipWithError ("the pair did not boot as verified");
        return;
    }
    auto& engine = VantrelProcessorProbe::engine (*p);
    engine.workerPlatform.startRealtime = [] (juce::Thread&, const juce::Thread::RealtimeOptions&) { return false; };
    p->prepareToPlay (sampleRate, blockSize);
    VantrelProcessorProbe::publish (*p, everyLayerPlaying());
    if (state.range (0) != 0)
        engine.observer = &held;

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        for (int block = 0; block < 50; ++block)
        {
            auto midi = midiFor (Load::voices48, block);
            p->processBlock (buffer, midi);
        }
        int overruns = 0;
        Statistics s;
        for (int block = 0; block < 3000; ++block)
        {
            juce::MidiBuffer none;
            const auto start = Clock::now();
            p->processBlock (buffer, none);
            const double us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
            overruns += us > blockMicroseconds ? 1 : 0;
            s.add (us);
        }
        state.counters["overruns"] = overruns;
        report (state, "whole", s);
        state.counters["workers"] = engine.cardWorkers[0] != nullptr ? 1 : 0;
    }
    p->releaseResources();
    engine.observer = nullptr;
}

// A new processor as a host scanning plug-ins makes one: no remembered firmware, a blank disk.
// "object_mib" is the processor object's own size (the machine's memories are members by value).
void construction (benchmark::State& state)
{
    Environment environment;
    for (auto _ : state)
        benchmark::DoNotOptimize (environment.processor());
    state.counters["object_mib"] = (double) sizeof (VantrelAudioProcessor) / (1024.0 * 1024.0);
}

// Loading and booting the verified pair, and the longest time a host thread that runs blocks all
// along is kept from running one.
void bootAndHoldOff (benchmark::State& state)
{
    Environment environment;
    auto p = environment.processor();
    p->prepareToPlay (sampleRate, blockSize);

    double worstGap = 0.0;
    for (auto _ : state)
    {
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        double longest = 0.0;
        std::thread host ([&] {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            auto last = Clock::now();
            while (! stop.load())
            {
                bool ran = false;
                {
                    const juce::ScopedLock lock (p->getCallbackLock());
                    if (! p->isSuspended())
                    {
                        p->processBlock (buffer, midi);
                        ran = true;
                    }
                }
                const auto now = Clock::now();
                if (ran)
                {
                    longest = std::max (longest, std::chrono::duration<double, std::milli> (now - last).count());
                    last = now;
                    blocks.fetch_add (1);
                }
                std::this_thread::yield();
            }
        });
        while (blocks.load() < 10)
            std::this_thread::yield();
        p->loadFirmware (environment.firmware, false);
        const auto after = blocks.load();
        while (blocks.load() < after + 10)
            std::this_thread::yield();
        stop = true;
        host.join();
        worstGap = std::max (worstGap, longest);
    }
    state.counters["audio_held_off_ms"] = worstGap;
}
} // namespace

BENCHMARK (idleBlocks)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (voices48Blocks)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (midiEvery8Blocks)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (voices48WorkersWithoutRealtime)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (construction)->Unit (benchmark::kMillisecond);
BENCHMARK (bootAndHoldOff)->Iterations (5)->Unit (benchmark::kMillisecond);
