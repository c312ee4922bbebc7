// The plug-in state and the sound-record synchronisation with the test firmware pair running:
// - save: getStateInformation's time, how long it held the audio callback (target: at most 1 ms)
//   and the blob's size, with and without a mounted disk and a bank set;
// - saveFromAHostThreadWhileBlocksRun: the same hold while an audio thread runs blocks as fast as
//   it can and the saves come from a thread of the host's own;
// - restore: setStateInformation's time with the boot it makes, and how long it held the audio
//   block off;
// - sync: the block synchronisation with a host knob moving every block, against a 128-sample
//   block at 48 kHz (target: under 2 %).

#include "BenchEnvironment.h"
#include "processor/SetImages.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

// The benchmark's view of the processor: the block synchronisation by itself.
struct VantrelProcessorProbe
{
    using P = VantrelAudioProcessor;

    static bool synchronise (P& p)
    {
        const wave::firmware::MasterFirmwareRuntime::SteppingScope stepping (p.master);
        auto sound = p.snapshotReader.read();
        p.readSyncedHostValues();
        wave::parameters::Snapshot firmwareSound;
        const auto* published = p.performanceSnapshot.acquire();
        return p.synchroniseSoundRecord (firmwareSound, published, true);
    }
};

namespace
{
namespace pair = wave::test::pair;
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 128;
constexpr double sampleRate = 48000.0;
constexpr double blockMicroseconds = 1.0e6 * blockSize / sampleRate;

// How long a save may hold the audio callback: well inside one block, so that the block it
// delays still makes its deadline.
constexpr double saveHoldTargetMicroseconds = 1000.0;

// One save into `blob` an iteration; reports how long the saves held the audio callback, against
// their target: hold_max_vs_target at most 1 meets it.
void timeSaves (benchmark::State& state, VantrelAudioProcessor& p, juce::MemoryBlock& blob)
{
    double longest = 0.0, total = 0.0;
    int saves = 0;
    for (auto _ : state)
    {
        blob.reset();
        p.getStateInformation (blob);
        longest = std::max (longest, p.lastStateSaveHoldSeconds());
        total += p.lastStateSaveHoldSeconds();
        ++saves;
    }
    state.counters["hold_mean_us"] = 1.0e6 * total / std::max (saves, 1);
    state.counters["hold_max_us"] = 1.0e6 * longest;
    state.counters["hold_target_us"] = saveHoldTargetMicroseconds;
    state.counters["hold_max_vs_target"] = 1.0e6 * longest / saveHoldTargetMicroseconds;
}

struct Environment : wave::bench::ProcessorEnvironment
{
    Environment() : ProcessorEnvironment ("vantrel-state-bench") {}

    // A booted, prepared processor; with `set`, the set is active, in the firmware's banks and
    // program 3 is shown; without `disk`, the drive is empty.
    std::unique_ptr<VantrelAudioProcessor> machine (bool set, bool disk)
    {
        auto p = processor();
        p->loadFirmware (firmware, false);
        p->prepareToPlay (sampleRate, blockSize);
        if (set)
        {
            const auto image = wave::test::imageWithProgram (3, 20);
            p->setActivePerformanceSet (image.set());
            p->loadFirmware (firmware, false);
            p->setCurrentProgram (3);
        }
        if (! disk)
            p->ejectDiskImage();
        runBlocks (*p, 64);
        return p;
    }

    static void runBlocks (VantrelAudioProcessor& p, int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
        {
            const juce::ScopedLock lock (p.getCallbackLock());
            p.processBlock (buffer, midi);
            midi.clear();
        }
    }
};

Environment& environment()
{
    static Environment e;
    return e;
}

void save (benchmark::State& state)
{
    const bool set = state.range (0) != 0;
    const bool disk = state.range (1) != 0;
    auto p = environment().machine (set, disk);
    juce::MemoryBlock blob;
    timeSaves (state, *p, blob);
    state.counters["blob_bytes"] = (double) blob.getSize();
}

// Saves from the benchmark's thread (a host's own) while another thread runs audio blocks back to
// back, as StateTest does, followed by one restore of the last blob.
void saveFromAHostThreadWhileBlocksRun (benchmark::State& state)
{
    auto p = environment().machine (true, true);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (running.load (std::memory_order_relaxed))
        {
            const juce::ScopedLock lock (p->getCallbackLock());
            if (p->isSuspended())
                continue;
            p->processBlock (buffer, midi);
            midi.clear();
            blocks.fetch_add (1, std::memory_order_relaxed);
        }
    });

    juce::MemoryBlock blob;
    timeSaves (state, *p, blob);
    const int blocksDuringSaves = blocks.load();
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    running = false;
    audio.join();

    state.counters["blocks_during_saves"] = (double) blocksDuringSaves;
    state.counters["blob_bytes"] = (double) blob.getSize();
}

void restore (benchmark::State& state)
{
    const bool set = state.range (0) != 0;
    const bool disk = state.range (1) != 0;
    auto source = environment().machine (set, disk);
    juce::MemoryBlock blob;
    source->getStateInformation (blob);
    source.reset();

    auto p = environment().machine (false, true);
    double held = 0.0;
    int restores = 0;
    for (auto _ : state)
    {
        const auto before = p->totalMachineHoldSeconds();
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        held += p->totalMachineHoldSeconds() - before;
        ++restores;
    }
    state.counters["held_off_ms"] = 1.0e3 * held / std::max (restores, 1);
    state.counters["blob_bytes"] = (double) blob.getSize();
}

void syncWithAKnobMovingEveryBlock (benchmark::State& state)
{
    auto p = environment().machine (true, true);
    auto* cutoff = p->getParameterTree().getRawParameterValue ("cutoff");
    if (! VantrelProcessorProbe::synchronise (*p))
    {
        state.SkipWithError ("the synchronisation does not apply");
        return;
    }
    int block = 0;
    double total = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        cutoff->store (block++ % 2 == 0 ? 500.0f : 2000.0f);
        const auto start = Clock::now();
        VantrelProcessorProbe::synchronise (*p);
        const double us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        total += us;
        worst = std::max (worst, us);
    }
    state.counters["mean_pct_of_block"] = 100.0 * total / std::max (block, 1) / blockMicroseconds;
    state.counters["worst_pct_of_block"] = 100.0 * worst / blockMicroseconds;
}
} // namespace

BENCHMARK (save)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "set", "disk" })->Unit (benchmark::kMillisecond);
BENCHMARK (saveFromAHostThreadWhileBlocksRun)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (restore)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "set", "disk" })->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (syncWithAKnobMovingEveryBlock)->Unit (benchmark::kMicrosecond);
