// Rendering allocates and frees nothing, neither on the audio thread nor on the workers, also
// while a loader on another thread replaces the wavetables and the user tuning tables.

#include "EngineRig.h"
#include "ThreadAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wave::test;

namespace
{
// Adds up what each worker allocates and frees inside its jobs, read on the worker's own thread.
class WorkerHeapWatch : public Engine::Observer
{
public:
    void workerJob (int card, bool starting) override
    {
        auto& mark = marks[std::size_t (card)];
        if (starting)
        {
            mark = { allocationsOnThisThread(), freesOnThisThread() };
            return;
        }
        allocations += allocationsOnThisThread() - mark.allocations;
        frees += freesOnThisThread() - mark.frees;
        ++jobs;
    }

    std::array<HeapCounts, 3> marks {};
    std::atomic<std::size_t> allocations { 0 };
    std::atomic<std::size_t> frees { 0 };
    std::atomic<int> jobs { 0 };
};

juce::MemoryBlock romImage (std::int8_t fill)
{
    juce::MemoryBlock image (262144);
    std::fill_n (static_cast<std::int8_t*> (image.getData()), image.getSize(), fill);
    return image;
}

juce::MemoryBlock tuningImage (std::uint8_t fine)
{
    juce::MemoryBlock image (275068, true);
    auto* bytes = static_cast<std::uint8_t*> (image.getData());
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t k = 0; k < 128; ++k)
        {
            bytes[274044 + 256 * t + 2 * k] = std::uint8_t (k);
            bytes[274044 + 256 * t + 2 * k + 1] = fine;
        }
    return image;
}
} // namespace

TEST (EngineOnAudioThread, RenderingAllocatesAndFreesNothingWhileLoadersRun)
{
    EngineRig rig (128, true);
    ASSERT_NE (rig.engine->cardWorkers[0], nullptr);
    auto& p = rig.performance;
    for (int n = 1; n < 8; ++n)
    {
        p.layers[std::size_t (n)] = p.layers[0];
        p.layers[std::size_t (n)].tuning = 8 + n % 4; // user tables: read at every note start
    }
    p.layers[2].voiceMode = 18;
    p.layers[2].sound.glideActive = true;
    p.layers[2].sound.glideRate = 30.0f;

    WorkerHeapWatch watch;
    rig.engine->observer = &watch;

    // The MIDI buffers are filled beforehand: filling them allocates.
    std::vector<juce::MidiBuffer> midi (200), local (200);
    for (int b = 0; b < 200; ++b)
    {
        for (int k = 0; k < 6; ++k)
            midi[std::size_t (b)].addEvent (juce::MidiMessage::noteOn (1, 30 + (b * 7 + k * 5) % 60, juce::uint8 (90)), (k * 23) % 128);
        midi[std::size_t (b)].addEvent (juce::MidiMessage::noteOff (1, 30 + ((b + 190) * 7) % 60), 64);
        midi[std::size_t (b)].addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 40 * b), 100);
        midi[std::size_t (b)].addEvent (juce::MidiMessage::controllerEvent (1, 64, b % 20 < 10 ? 127 : 0), 3);
        local[std::size_t (b)].addEvent (juce::MidiMessage::noteOn (1, 70 + b % 20, juce::uint8 (80)), 50);
        local[std::size_t (b)].addEvent (juce::MidiMessage::noteOff (1, 70 + (b + 19) % 20), 51);
    }
    juce::AudioBuffer<float> buffer (2, 128);

    CountingThread audio;
    audio.run ([&] { rig.engine->render (buffer, midi[0], local[0], p); }); // first use of everything

    std::atomic<bool> loading { true };
    std::atomic<int> loads { 0 };
    std::thread loader ([&] {
        const auto a = romImage (5), b = romImage (-5);
        const auto t1 = tuningImage (60), t2 = tuningImage (70);
        for (int i = 0; loading.load(); ++i)
        {
            rig.engine->loadWavetableRom (i % 2 == 0 ? a : b);
            rig.engine->loadWaveSetUserTables (i % 2 == 0 ? t1 : t2);
            ++loads;
        }
    });

    const auto counts = audio.runCounting ([&] {
        for (int b = 1; b < 200; ++b)
            rig.engine->render (buffer, midi[std::size_t (b)], local[std::size_t (b)], p);
        // Keep rendering until the loader has replaced both kinds of table a few times.
        for (int b = 0; loads.load() < 6 && b < 100000; ++b)
            rig.engine->render (buffer, midi[0], local[0], p);
    });
    loading = false;
    loader.join();
    rig.engine->observer = nullptr;

    EXPECT_GE (rig.activeVoices(), 24);
    EXPECT_GT (watch.jobs.load(), 100);
    EXPECT_GE (loads.load(), 6);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (watch.allocations.load(), 0u);
    EXPECT_EQ (watch.frees.load(), 0u);
}
