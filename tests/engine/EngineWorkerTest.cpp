// The voice-card workers: the parallel path renders sample for sample what the serial one does,
// when it is taken, which workers are woken, how the workers are started (realtime, high
// priority, or not at all), and how they stop.
//
// Nothing here waits for time to pass: the audio thread always waits for the workers' results,
// and a test that needs a worker's answer waits on its `done` counter.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace wave::test;

namespace
{
// Counts chunks by path and the jobs each worker rendered.
class PathCounter : public Engine::Observer
{
public:
    void chunk (int start, int end, bool parallel) override
    {
        (parallel ? parallelChunks : serialChunks)++;
        lastLength = end - start;
        lastParallel = parallel;
    }
    void workerJob (int card, bool starting) override
    {
        if (! starting)
            jobs[std::size_t (card)]++;
    }

    int parallelChunks = 0;
    int serialChunks = 0;
    int lastLength = 0;
    bool lastParallel = false;
    std::array<std::atomic<int>, 3> jobs {};
};

// A performance of eight layers side by side over the keyboard, each with its own sound.
PerformanceSnapshot eightLayers()
{
    PerformanceSnapshot p;
    for (int n = 0; n < 8; ++n)
    {
        auto& layer = p.layers[std::size_t (n)];
        layer.sound = shortSound();
        layer.sound.wavetable = 3 * n;
        layer.sound.lfo1Rate = 40.0f + float (n);
        layer.sound.routes[0].source = 0; // LFO 1 onto the pitch
        layer.sound.routes[0].amount = 20.0f;
        layer.sound.filterMode = n % 4;
        layer.sound.pan = -0.8f + 0.2f * float (n);
        layer.active = 1;
        layer.inputMask = 3;
        layer.keyLow = 24 + 12 * n;
        layer.keyHigh = 35 + 12 * n;
        layer.volume = 0.5f + 0.05f * float (n);
        layer.tuning = n == 3 ? 2 : 1;
        layer.voiceMode = n == 5 ? 4 : 0;
    }
    return p;
}

// The same playing on an engine: six held keys per layer, then changes at odd places.
std::vector<float> play (EngineRig& rig, PathCounter& paths)
{
    rig.engine->observer = &paths;
    rig.performance = eightLayers();
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k)
            rig.noteOn (24 + 12 * n + 2 * k, 3 * k + n);

    std::vector<float> out;
    for (int b = 0; b < 60; ++b)
    {
        if (b == 10)
            rig.add (juce::MidiMessage::pitchWheel (1, 12000), 37, false);
        if (b == 20)
            rig.controller (1, 90, 77);
        if (b == 30)
            rig.noteOff (24, 5);
        if (b == 40)
            rig.noteOn (25, 101);
        const auto& block = rig.block (128);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), block.getReadPointer (c), block.getReadPointer (c) + 128);
    }
    rig.engine->observer = nullptr;
    return out;
}
} // namespace

TEST (EngineWorkers, TheParallelPathRendersExactlyWhatTheSerialOneDoes)
{
    EngineRig serial (128, false), parallel (128, true);
    ASSERT_NE (parallel.engine->cardWorkers[0], nullptr);
    ASSERT_EQ (serial.engine->cardWorkers[0], nullptr);

    PathCounter serialPaths, parallelPaths;
    const auto a = play (serial, serialPaths);
    const auto b = play (parallel, parallelPaths);
    ASSERT_EQ (a.size(), b.size());
    ASSERT_GT (peak (a), 0.01f);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;

    EXPECT_EQ (serialPaths.parallelChunks, 0);
    EXPECT_GT (parallelPaths.parallelChunks, 50);
    EXPECT_GT (parallelPaths.jobs[1].load(), 50);
    EXPECT_GT (parallelPaths.jobs[2].load(), 50);
}

TEST (EngineWorkers, OnlyChunksWithEnoughVoicesAndSamplesAreShared)
{
    const struct
    {
        int voices;
        int eventAt; // splits the block into [0, eventAt) and [eventAt, 128)
        bool firstParallel;
        bool secondParallel;
    } cases[] {
        { 23, 64, false, false },
        { 24, 64, true, true },
        { 24, 15, false, true },
        { 24, 16, true, true },
        { 30, 113, true, false },
    };
    for (const auto& c : cases)
    {
        EngineRig rig (128, true);
        for (int i = 0; i < c.voices; ++i)
            rig.noteOn (30 + i);
        rig.block (16);

        EventLog log;
        rig.engine->observer = &log;
        rig.controller (7, 100, c.eventAt);
        rig.block (128);
        const auto tag = [] (bool p) { return p ? " p" : ""; };
        EXPECT_EQ (log.log, (std::vector<std::string> { "c 0 " + std::to_string (c.eventAt) + tag (c.firstParallel),
                                                          "x 7 " + std::to_string (c.eventAt),
                                                          "c " + std::to_string (c.eventAt) + " 128" + tag (c.secondParallel) }))
            << c.voices << " voices, event at " << c.eventAt;
    }
}

TEST (EngineWorkers, OnlyTheWorkersOfCardsWithVoicesAreWoken)
{
    EngineRig rig (128, true);
    for (int i = 0; i < 30; ++i) // voices 0..29: cards 0 and 1
        rig.noteOn (40 + i);
    PathCounter paths;
    rig.engine->observer = &paths;
    for (int b = 0; b < 8; ++b)
        rig.block (128);
    rig.engine->observer = nullptr;
    EXPECT_EQ (paths.parallelChunks, 8);
    EXPECT_EQ (paths.jobs[1].load(), 8);
    EXPECT_EQ (paths.jobs[2].load(), 0);
}

namespace
{
struct StartRecord
{
    int realtimeCalls = 0;
    int highCalls = 0;
    juce::Thread::RealtimeOptions options;
};
StartRecord startRecord;
} // namespace

TEST (EngineWorkerStart, RealtimeFirstThenHighPriorityThenNone)
{
    const struct
    {
        const char* name;
        int processors;
        bool realtime;
        bool high;
        bool workers;
        int realtimeCalls;
        int highCalls;
    } cases[] {
        { "two processors", 2, true, true, false, 0, 0 },
        { "realtime granted", 4, true, true, true, 2, 0 },
        { "realtime refused", 4, false, true, true, 2, 2 },
        { "nothing starts", 4, false, false, false, 1, 1 },
    };
    for (const auto& c : cases)
    {
        static bool realtimeGranted, highGranted;
        static int processors;
        realtimeGranted = c.realtime;
        highGranted = c.high;
        processors = c.processors;
        startRecord = {};

        Engine engine;
        engine.workerPlatform.processorCount = [] { return processors; };
        engine.workerPlatform.startRealtime = [] (juce::Thread& thread, const juce::Thread::RealtimeOptions& options) {
            ++startRecord.realtimeCalls;
            startRecord.options = options;
            return realtimeGranted && thread.startThread();
        };
        engine.workerPlatform.startHighPriority = [] (juce::Thread& thread) {
            ++startRecord.highCalls;
            return highGranted && thread.startThread (juce::Thread::Priority::high);
        };
        engine.prepare (48000.0, 128);

        EXPECT_EQ (engine.cardWorkers[0] != nullptr, c.workers) << c.name;
        EXPECT_EQ (engine.cardWorkers[1] != nullptr, c.workers) << c.name;
        EXPECT_EQ (startRecord.realtimeCalls, c.realtimeCalls) << c.name;
        EXPECT_EQ (startRecord.highCalls, c.highCalls) << c.name;
        if (c.workers)
        {
            EXPECT_EQ (engine.cardWorkers[0]->getThreadName(), "Wave voice card 2");
            EXPECT_EQ (engine.cardWorkers[1]->getThreadName(), "Wave voice card 3");
            EXPECT_TRUE (engine.cardWorkers[0]->isThreadRunning());
        }
        if (c.realtimeCalls > 0)
        {
            EXPECT_EQ (startRecord.options.priority, 9);
            EXPECT_EQ (startRecord.options.workDurationMs, 3u) << "128 samples at 48 kHz: 2.67 ms";
        }

        // Serial or parallel, the engine renders.
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int i = 0; i < 30; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, juce::uint8 (100)), 0);
        engine.render (buffer, midi, {}, onePerformance());
        EXPECT_TRUE (allFinite (buffer));
    }
}

TEST (EngineWorkerStart, TheTimingTheWorkersAnnounce)
{
    const auto t = Engine::WorkerTiming::forChunks (48000.0, 128);
    EXPECT_EQ (t.priority, 9);
    EXPECT_NEAR (t.periodMs, 2.6666667, 1e-6);
    EXPECT_NEAR (t.processingMs, 0.42 * 2.6666667, 1e-6);
    EXPECT_NEAR (t.maximumProcessingMs, 0.9 * 2.6666667, 1e-6);
    EXPECT_EQ (t.realtimeOptions().workDurationMs, 3u);
    EXPECT_EQ (Engine::WorkerTiming::forChunks (std::nan (""), 32).periodMs, 32000.0) << "a rate that is no number counts as 1 Hz";
    EXPECT_EQ (Engine::WorkerTiming::forChunks (std::nan (""), 32).realtimeOptions().workDurationMs, 1000u);
    EXPECT_EQ (Engine::WorkerTiming::forChunks (192000.0, 16).realtimeOptions().workDurationMs, 1u);
}

TEST (EngineWorkerStart, OnThisSystemTheWorkersRunOneWayOrTheOther)
{
    // Realtime scheduling needs a privilege that a build machine may not grant; either way both
    // workers run.
    Engine engine;
    engine.workerPlatform.processorCount = [] { return 4; };
    engine.prepare (48000.0, 64);
    ASSERT_NE (engine.cardWorkers[0], nullptr);
    ASSERT_NE (engine.cardWorkers[1], nullptr);
    EXPECT_TRUE (engine.cardWorkers[0]->isThreadRunning());
    EXPECT_TRUE (engine.cardWorkers[1]->isThreadRunning());
}

TEST (EngineWorkerStop, AStopWakesTheWaitingWorkersAndEveryTakenGenerationIsAnswered)
{
    EngineRig rig (128, true);
    auto* first = rig.engine->cardWorkers[0].get();
    ASSERT_NE (first, nullptr);

    first->stopAndWait();
    EXPECT_FALSE (first->isThreadRunning());
    EXPECT_EQ (first->done.load(), first->generation.load()) << "the stop's own wake-up is answered too";

    rig.engine->stopVoiceCardWorkers();
    EXPECT_EQ (rig.engine->cardWorkers[0], nullptr);
    EXPECT_EQ (rig.engine->cardWorkers[1], nullptr);
    rig.noteOn (60);
    rig.block (128); // serial from now on
    EXPECT_EQ (rig.activeVoices(), 1);

    rig.engine->prepare (48000.0, 128); // and prepare starts them again
    EXPECT_NE (rig.engine->cardWorkers[0], nullptr);
}

TEST (EngineWorkerStop, AJobHandedOverBeforeTheThreadRunsIsRenderedAndAnswered)
{
    EngineRig rig (128, false);
    Engine::VoiceCardWorker worker (*rig.engine, 1);
    worker.samples = 16;
    worker.generation = 1;
    ASSERT_TRUE (worker.startThread());
    worker.done.wait (0);
    EXPECT_EQ (worker.done.load(), 1u);

    worker.generation = 2;
    worker.generation.notify_one();
    worker.done.wait (1);
    EXPECT_EQ (worker.done.load(), 2u);
    // The destructor stops and waits for the thread.
}

TEST (EngineDenormals, RenderAndEveryWorkerJobRunWithFlushToZero)
{
    class DenormalWatch : public Engine::Observer
    {
    public:
        void chunk (int, int, bool) override { chunksFlushing = chunksFlushing && juce::FloatVectorOperations::areDenormalsDisabled(); }
        void workerJob (int, bool starting) override
        {
            if (starting && ! juce::FloatVectorOperations::areDenormalsDisabled())
                jobsNotFlushing++;
            if (starting)
                jobs++;
        }
        bool chunksFlushing = true;
        std::atomic<int> jobsNotFlushing { 0 };
        std::atomic<int> jobs { 0 };
    };

    EngineRig rig (128, true);
    for (int i = 0; i < 40; ++i)
        rig.noteOn (30 + i);
    DenormalWatch watch;
    rig.engine->observer = &watch;
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    for (int b = 0; b < 4; ++b)
        rig.block (128);
    rig.engine->observer = nullptr;
    EXPECT_TRUE (watch.chunksFlushing);
    EXPECT_EQ (watch.jobs.load(), 8);
    EXPECT_EQ (watch.jobsNotFlushing.load(), 0);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled()) << "the caller's mode is restored";
}
