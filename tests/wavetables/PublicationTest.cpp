#include "ThreadAllocations.h"
#include "WavetableTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

using namespace wave::test;

namespace
{
Bytes uniformImage (int value) { return Bytes (WavetableBank::allTablesRomBytes, std::uint8_t (value)); }
} // namespace

TEST (Publication, TheAudioThreadNeitherFreesNorAllocatesWhenALoaderReplacesItsArray)
{
    CountingThread audio;
    WavetableBank bank;
    WavetableBank render; // the engine's per-chunk copy starts as a default bank

    ASSERT_TRUE (bank.loadRomImage (signedRom (1048576, 10).data(), 1048576)); // a heap array, A

    auto counts = audio.runCounting ([&] { render = bank.renderSnapshot(); });
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_TRUE (render.isSnapshot());

    // Two loaders replace A while the chunk that reads it is still rendering.
    ASSERT_TRUE (bank.loadRomImage (signedRom (1048576, 20).data(), 1048576));
    ASSERT_TRUE (bank.loadRomImage (signedRom (1048576, 30).data(), 1048576));
    EXPECT_EQ (bank.retiredArrayCount(), 1u); // A is kept for the reader; the unread one is gone

    std::int8_t inOldChunk = 0, inNewChunk = 0;
    counts = audio.runCounting ([&] {
        inOldChunk = render.sample (5, 0, 0);
        render = bank.renderSnapshot(); // the reader lets go of A here, but does not free it
        inNewChunk = render.sample (5, 0, 0);
    });
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (inOldChunk, 15);
    EXPECT_EQ (inNewChunk, 35);

    // The next loader releases A on its own thread, and keeps what the reader now holds.
    ASSERT_TRUE (bank.loadRomImage (signedRom (1048576, 40).data(), 1048576));
    EXPECT_EQ (bank.retiredArrayCount(), 1u);
    EXPECT_EQ (render.sample (5, 0, 0), 35);
    EXPECT_EQ (bank.sample (5, 0, 0), 45);
}

TEST (Publication, LoadersRunningAtTheSameTimeKeepEachOthersTables)
{
    const auto rom = signedRom (262144, 50);
    const auto set = SetImage().record (0, 300).record (63, 4096 + 999);
    const auto user0 = expand (set.userHalfWave (0)), user999 = expand (set.userHalfWave (999));

    for (int round = 0; round < 25; ++round)
    {
        WavetableBank bank;
        std::latch start (2);
        bool romLoaded = false, setLoaded = false;
        std::thread boot ([&] {
            start.arrive_and_wait();
            romLoaded = bank.loadRomImage (rom.data(), rom.size());
        });
        std::thread menu ([&] {
            start.arrive_and_wait();
            setLoaded = bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size());
        });
        boot.join();
        menu.join();

        ASSERT_TRUE (romLoaded && setLoaded);
        for (int t : { 0, 17, 31 })
            ASSERT_EQ (bank.sample (t, 9, 9), std::int8_t (50 + t)) << "round " << round;
        ASSERT_EQ (waveOf (bank, 64, 33), user0) << "round " << round;
        ASSERT_EQ (waveOf (bank, 127, 0), user999) << "round " << round;
    }
}

TEST (Publication, SnapshotsTakenWhileAnotherThreadLoadsAlwaysSeeOneWholePublishedArray)
{
    WavetableBank bank;
    ASSERT_TRUE (bank.loadRomImage (uniformImage (1).data(), WavetableBank::allTablesRomBytes));

    constexpr int loads = 120;
    std::atomic<bool> finished { false };
    std::thread loader ([&] {
        for (int v = 2; v <= loads; ++v)
            bank.loadRomImage (uniformImage (v).data(), WavetableBank::allTablesRomBytes);
        finished = true;
    });

    WavetableBank render;
    int last = 1;
    bool torn = false, backwards = false;
    while (! finished.load())
    {
        render = bank.renderSnapshot();
        const auto* samples = render.data();
        const int first = samples[0];
        for (std::size_t i = 0; i < std::size_t (WavetableBank::sampleCount); i += 4093)
            torn = torn || samples[i] != first;
        torn = torn || samples[WavetableBank::sampleCount - 1] != first;
        backwards = backwards || first < last;
        last = first;
    }
    loader.join();

    EXPECT_FALSE (torn);
    EXPECT_FALSE (backwards);
    render = bank.renderSnapshot();
    EXPECT_EQ (render.sample (0u), loads);

    // Once the reader has moved on, one more load leaves only the array it reads retired.
    ASSERT_TRUE (bank.loadRomImage (uniformImage (7).data(), WavetableBank::allTablesRomBytes));
    EXPECT_EQ (bank.retiredArrayCount(), 1u);
    EXPECT_EQ (render.sample (0u), loads);
}

TEST (Publication, CopiesAndMovesAreIndependentOfTheLiveArray)
{
    WavetableBank bank;
    const auto copy = bank.copySamples();
    ASSERT_NE (copy, nullptr);
    EXPECT_NE (copy->data(), bank.data());
    EXPECT_TRUE (std::equal (copy->begin(), copy->end(), bank.data()));

    ASSERT_TRUE (bank.loadRomImage (signedRom (262144, 60).data(), 262144));
    EXPECT_NE ((*copy)[0], bank.data()[0]); // the copy did not follow the load

    // A snapshot of a snapshot is the same view; moving a live bank moves its loaders.
    const auto snapshot = bank.renderSnapshot();
    EXPECT_EQ (snapshot.renderSnapshot().data(), bank.data());
    WavetableBank moved (std::move (bank));
    EXPECT_FALSE (moved.isSnapshot());
    EXPECT_TRUE (moved.loadRomImage (signedRom (262144, 70).data(), 262144));
    EXPECT_EQ (moved.sample (0u), 70);
}
