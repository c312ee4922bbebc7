// The voice-card workers: the parallel path renders sample for sample what the serial one does,
// also when a worker gets no processor or wakes late, when it is taken, which workers are woken,
// controller changes that divide a chunk without ending it, how the workers are started
// (realtime, high priority, or not at all), and how they stop.
//
// Nothing here waits for time to pass: the audio thread either renders a card itself or waits
// for the worker that took it, and a test that needs a worker's answer waits on its `done`
// counter.

#include "EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

// Holds the workers of some cards where a thread that the system gives no processor would be:
// woken for its job but not yet at it, until released. Or lets them wake late, each job after a
// pause of its own (0..300 microseconds).
class SlowWorkers : public PathCounter
{
public:
    SlowWorkers (std::array<bool, 3> heldCards, bool late) : held (heldCards), pauses (late) {}

    void workerWoken (int card) override
    {
        if (held[std::size_t (card)])
            for (bool r = released.load(); ! r; r = released.load())
                released.wait (r);
        if (pauses)
            std::this_thread::sleep_for (std::chrono::microseconds ((std::uint32_t (card) * 2654435761u + std::uint32_t (++wakes) * 40503u) % 300u));
    }

    void release()
    {
        released = true;
        released.notify_all();
    }

    ~SlowWorkers() override { release(); }

    const std::array<bool, 3> held;
    const bool pauses;
    std::atomic<bool> released { false };
    std::atomic<int> wakes { 0 };
};

// The same playing on an engine: six held keys per layer, then changes at odd places. The
// observer stays with the engine when `keepObserver` (a worker may still be on its way to a job
// that the audio thread took).
std::vector<float> play (EngineRig& rig, PathCounter& paths, bool keepObserver = false)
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
    if (! keepObserver)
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
    // Each card's job is handed over in every parallel chunk; which thread renders it depends on
    // when the worker gets going.
    EXPECT_GT (parallel.engine->cardWorkers[0]->generation.load(), 50u);
    EXPECT_GT (parallel.engine->cardWorkers[1]->generation.load(), 50u);
}

TEST (EngineWorkers, AWorkerWithoutAProcessorHoldsUpNoBlockAndChangesNoSample)
{
    EngineRig serial (128, false);
    PathCounter serialPaths;
    const auto a = play (serial, serialPaths);

    const struct
    {
        const char* name;
        std::array<bool, 3> held;
        bool late;
    } cases[] {
        { "card 3's worker gets no processor", { false, false, true }, false },
        { "neither worker gets a processor", { false, true, true }, false },
        { "both workers wake late", { false, false, false }, true },
    };
    for (const auto& c : cases)
    {
        SlowWorkers slow (c.held, c.late);
        {
            EngineRig parallel (128, true);
            const auto b = play (parallel, slow, true);
            ASSERT_EQ (a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ (a[i], b[i]) << c.name << ", sample " << i;

            EXPECT_GT (slow.parallelChunks, 50) << c.name;
            for (int card = 1; card < 3; ++card)
                if (c.held[std::size_t (card)])
                    EXPECT_EQ (slow.jobs[std::size_t (card)].load(), 0) << c.name << ": the audio thread rendered card " << card + 1;
            slow.release(); // before the workers are stopped
            parallel.engine->stopVoiceCardWorkers();
            parallel.engine->observer = nullptr;
        }
    }
}

TEST (EngineWorkers, AJobIsTakenByExactlyOneThread)
{
    EngineRig rig (128, false);
    Engine::VoiceCardWorker worker (*rig.engine, 1); // never started
    EXPECT_TRUE (worker.claim (1));
    EXPECT_FALSE (worker.claim (1)) << "taken already";
    EXPECT_FALSE (worker.claim (0)) << "older than a taken one";
    EXPECT_TRUE (worker.claim (3));
    EXPECT_FALSE (worker.claim (2));
    worker.claimed = 0xFFFFFFFFu;
    EXPECT_TRUE (worker.claim (1)) << "generations wrap around";

    // Two threads asking for every generation in turn: each one goes to exactly one of them.
    Engine::VoiceCardWorker raced (*rig.engine, 2);
    constexpr std::uint32_t generations = 20000;
    std::vector<std::atomic<int>> winners (generations + 1);
    const auto ask = [&] {
        for (std::uint32_t g = 1; g <= generations; ++g)
            if (raced.claim (g))
                winners[g]++;
    };
    std::thread other (ask);
    ask();
    other.join();
    for (std::uint32_t g = 1; g <= generations; ++g)
        ASSERT_EQ (winners[g].load(), 1) << "generation " << g;
}

namespace
{
// Eight layers whose sounds listen to every controller value a voice takes: wheel, bend,
// pressure, controllers 16, 7, 10 and 2, the keyboard buttons and controls A and B.
PerformanceSnapshot controlledLayers()
{
    using R = wave::parameters::ModulationRouteIndex;
    auto p = eightLayers();
    const std::pair<R, int> routes[] {
        { R::filterMod1, 22 }, { R::amplifierMod1, 16 }, { R::osc2PitchMod1, 21 }, { R::panMod1, 25 },
        { R::wave1Mod1, 29 },  { R::wave2Mod1, 31 },     { R::resonanceMod, 32 },  { R::highpassMod1, 33 },
        { R::lfo1RateMod, 34 }, { R::noiseVolumeMod, 35 }, { R::wave2Mod2, 30 },
    };
    for (auto& layer : p.layers)
        for (const auto& [route, source] : routes)
        {
            layer.sound.route (route).source = source;
            layer.sound.route (route).amount = 40.0f;
        }
    p.layers[2].pitchBendOverride = 0.5f;
    p.layers[4].modWheelOverride = 0.3f;
    p.layers[6].controlAOverride = 0.9f;
    return p;
}

// 48 held keys, then 40 blocks of 128 samples with a controller value change every 8 samples,
// rendered in blocks of `blockSize`; two layers' keys are let go at block 10.
std::vector<float> playControllers (EngineRig& rig, int blockSize, EventLog* log = nullptr)
{
    rig.performance = controlledLayers();
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 6; ++k)
            rig.noteOn (24 + 12 * n + 2 * k, 0);
    rig.block (128);

    std::vector<juce::MidiMessage> stream;
    for (int i = 0; i < 40 * 16; ++i)
    {
        const int v = (37 * i) % 128;
        switch (i % 12)
        {
            case 0: stream.push_back (juce::MidiMessage::controllerEvent (1, 1, v)); break;
            case 1: stream.push_back (juce::MidiMessage::pitchWheel (1, (v * 129) % 16384)); break;
            case 2: stream.push_back (juce::MidiMessage::channelPressureChange (1, v)); break;
            case 3: stream.push_back (juce::MidiMessage::controllerEvent (2, 16, v)); break;
            case 4: stream.push_back (juce::MidiMessage::controllerEvent (1, 7, v)); break;
            case 5: stream.push_back (juce::MidiMessage::controllerEvent (1, 10, v)); break;
            case 6: stream.push_back (juce::MidiMessage::controllerEvent (1, 2, v)); break;
            case 7: stream.push_back (juce::MidiMessage::controllerEvent (1, 64, i < 10 * 16 ? 127 : 80)); break; // pedal down, button A
            case 8: stream.push_back (juce::MidiMessage::aftertouchChange (1, 60, v)); break;
            case 9: stream.push_back (juce::MidiMessage::programChange (1, v)); break;
            case 10: stream.push_back (juce::MidiMessage::controllerEvent (1, 5, v)); break;
            default: stream.push_back (juce::MidiMessage::pitchWheel (1, 16383 - v * 100)); break;
        }
    }

    rig.engine->observer = log;
    std::vector<float> left, right;
    for (int start = 0; start < 40 * 128; start += blockSize)
    {
        for (int i = 0; i < blockSize / 8; ++i)
            rig.add (stream[std::size_t (start / 8 + i)], 8 * i, false);
        if (start == 10 * 128) // the pedal up and two layers let go: their voices end within later chunks
        {
            rig.controller (64, 0, 0);
            for (int k = 0; k < 12; ++k)
                rig.noteOff (24 + 12 * (k / 6) + 2 * (k % 6), 0);
        }
        const auto& block = rig.block (blockSize);
        left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        right.insert (right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
    }
    rig.engine->observer = nullptr;
    EXPECT_EQ (rig.activeVoices(), 36) << "with the pedal down again after the note-offs";
    left.insert (left.end(), right.begin(), right.end());
    return left;
}
} // namespace

TEST (EngineWorkers, ControllerChangesWithinAChunkPlayAtTheirSampleOnTheWorkers)
{
    // Reference: blocks of 8 samples, each change at the start of its own block and chunk.
    EngineRig eights (8, false);
    const auto reference = playControllers (eights, 8);
    ASSERT_GT (peak (reference), 0.01f);

    for (const bool workers : { false, true })
    {
        EngineRig rig (128, workers);
        EventLog log;
        const auto out = playControllers (rig, 128, &log);
        ASSERT_EQ (out.size(), reference.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << (workers ? "workers" : "serial") << ", sample " << i;

        // One chunk a block, shared with the workers when there are any.
        const auto chunks = std::count_if (log.log.begin(), log.log.end(), [] (const std::string& e) { return e.rfind ("c ", 0) == 0; });
        const auto shared = std::count_if (log.log.begin(), log.log.end(), [] (const std::string& e) { return e == "c 0 128 p"; });
        EXPECT_EQ (chunks, 40);
        EXPECT_EQ (shared, workers ? 40 : 0);
        EXPECT_EQ (std::count (log.log.begin(), log.log.end(), "f 24 0 M"), 1) << "the note-offs come at the start of a block";
    }
}

TEST (EngineWorkers, OnlyEventsThatStartOrEndVoicesEndAChunk)
{
    const struct
    {
        const char* name;
        juce::MidiMessage message;
        bool ends;
    } cases[] {
        { "note-on", juce::MidiMessage::noteOn (1, 70, juce::uint8 (100)), true },
        { "note-off", juce::MidiMessage::noteOff (1, 60), true },
        { "note-on at velocity 0", juce::MidiMessage::noteOn (1, 60, juce::uint8 (0)), true },
        { "all sound off", juce::MidiMessage::controllerEvent (1, 120, 0), true },
        { "all notes off", juce::MidiMessage::controllerEvent (1, 123, 0), true },
        { "sustain pedal up", juce::MidiMessage::controllerEvent (1, 64, 0), true },
        { "sustain pedal further down", juce::MidiMessage::controllerEvent (1, 64, 100), false },
        { "a controller", juce::MidiMessage::controllerEvent (1, 7, 10), false },
        { "the pitch wheel", juce::MidiMessage::pitchWheel (1, 100), false },
        { "channel pressure", juce::MidiMessage::channelPressureChange (1, 5), false },
        { "key pressure", juce::MidiMessage::aftertouchChange (1, 60, 5), false },
        { "a program change", juce::MidiMessage::programChange (1, 5), false },
    };
    for (const auto& c : cases)
    {
        EngineRig rig (128);
        rig.noteOn (60);
        rig.controller (64, 127);
        rig.block (128);

        EventLog log;
        rig.engine->observer = &log;
        rig.add (c.message, 40, false);
        rig.block (128);
        rig.engine->observer = nullptr;
        ASSERT_EQ (log.log.size(), c.ends ? 3u : 2u) << c.name;
        EXPECT_EQ (log.log.back(), c.ends ? "c 40 128" : "c 0 128") << c.name;
    }

    // At the end of the block even a controller comes after the last chunk, as any event there.
    EngineRig rig (128);
    rig.noteOn (60);
    rig.controller (7, 10, 500);
    EventLog log;
    rig.engine->observer = &log;
    rig.block (128);
    EXPECT_EQ (log.log, (std::vector<std::string> { "n 60 0 M", "c 0 128", "x 7 128" }));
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

        // A note event ends a chunk (this one releases nothing: the key is not held).
        EventLog log;
        rig.engine->observer = &log;
        rig.noteOff (100, c.eventAt);
        rig.block (128);
        const auto tag = [] (bool p) { return p ? " p" : ""; };
        EXPECT_EQ (log.log, (std::vector<std::string> { "c 0 " + std::to_string (c.eventAt) + tag (c.firstParallel),
                                                          "f 100 " + std::to_string (c.eventAt) + " M",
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
    EXPECT_EQ (rig.engine->cardWorkers[0]->generation.load(), 8u);
    EXPECT_EQ (rig.engine->cardWorkers[1]->generation.load(), 0u);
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
            EXPECT_EQ (engine.cardWorkers[0]->getThreadName(), "Vantrel voice card 2");
            EXPECT_EQ (engine.cardWorkers[1]->getThreadName(), "Vantrel voice card 3");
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
    // A card whose worker is late is rendered by the audio thread, so not every block hands a
    // job to both workers: blocks run until the workers have taken eight jobs (or 200 blocks).
    for (int b = 0; b < 200 && watch.jobs.load() < 8; ++b)
        rig.block (128);
    rig.engine->observer = nullptr;
    EXPECT_TRUE (watch.chunksFlushing);
    EXPECT_GE (watch.jobs.load(), 8);
    EXPECT_EQ (watch.jobsNotFlushing.load(), 0);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled()) << "the caller's mode is restored";
}
