// The performance snapshot's one way of being changed: writers on several threads at once while
// the audio block renders it, none of their changes lost.

#include "ProcessorHarness.h"

#include <thread>
#include <vector>

using wave::test::ProcessorTest;

TEST_F (ProcessorTest, PerformanceSnapshotWritersOnSeveralThreadsKeepEveryChangeWhileBlocksRun)
{
    auto p = bootedProcessor();
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        while (running.load())
            runBlock (*p);
    });

    // Each writer toggles the mute of its own layer an even number of times and counts its
    // toggles in the layer's transpose: a lost change shows in either.
    constexpr int writers = 4;
    constexpr int toggles = 400;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&p, w]
        {
            for (int i = 0; i < toggles; ++i)
                p->modifyPerformanceSnapshot ([w] (VantrelAudioProcessor::PerformanceSnapshot& s)
                {
                    auto& layer = s.layers[(std::size_t) w];
                    layer.muted = layer.muted != 0 ? 0 : 1;
                    ++layer.transpose;
                });
        });
    for (auto& t : threads)
        t.join();
    running = false;
    audio.join();

    const auto last = p->currentPerformanceSnapshot();
    ASSERT_NE (last, nullptr);
    for (int w = 0; w < writers; ++w)
    {
        EXPECT_EQ (last->layers[(std::size_t) w].muted, 0) << w;
        EXPECT_EQ (last->layers[(std::size_t) w].transpose, toggles) << w;
    }
}
