// Records the audio thread reads while other threads change them: changes made at the same time
// by several writers are all kept, and a change that changes nothing publishes nothing.

#include "dsp/PublishedRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using wave::dsp::PublishedRecord;

// Each writer counts its own changes; the total is kept beside them, so a reader can tell a record
// that mixes two writers' copies (a lost change shows as total != sum).
struct Counts
{
    std::array<int, 4> perWriter {};
    int total = 0;
};

TEST (PublishedRecordTest, WritersRacingEachOtherLoseNoChangeAndTheReaderSeesWholeRecords)
{
    PublishedRecord<Counts> record { std::make_shared<Counts>() };
    constexpr int writers = 4;
    constexpr int changesPerWriter = 3000;

    std::atomic<bool> writing { true };
    std::atomic<int> tornRecords { 0 };
    std::thread reader ([&]
    {
        while (writing.load())
        {
            const auto* r = record.acquire();
            int sum = 0;
            for (int v : r->perWriter)
                sum += v;
            if (sum != r->total)
                tornRecords.fetch_add (1);
        }
    });

    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&record, w]
        {
            for (int i = 0; i < changesPerWriter; ++i)
                record.modify ([w] (Counts& c) { ++c.perWriter[(std::size_t) w]; ++c.total; });
        });
    for (auto& t : threads)
        t.join();
    writing = false;
    reader.join();

    const auto last = record.current();
    EXPECT_EQ (last->total, writers * changesPerWriter);
    for (int v : last->perWriter)
        EXPECT_EQ (v, changesPerWriter);
    EXPECT_EQ (tornRecords.load(), 0);
}

TEST (PublishedRecordTest, APublicationBetweenCopyAndSwapMakesTheChangeRunAgainOnTheNewRecord)
{
    PublishedRecord<Counts> record { std::make_shared<Counts>() };
    int calls = 0;
    const bool published = record.modify ([&] (Counts& c)
    {
        if (calls++ == 0)
        {
            auto other = std::make_shared<Counts>();
            other->total = 10; // a whole record replaced by another writer meanwhile
            record.publish (std::move (other));
        }
        c.total += 1;
    });

    EXPECT_TRUE (published);
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (record.current()->total, 11);
    EXPECT_EQ (record.modifyRetryCount(), 1u);
}

TEST (PublishedRecordTest, AChangeThatDeclinesPublishesNothingAndAnEmptyHolderStartsFromADefaultRecord)
{
    PublishedRecord<Counts> record { nullptr };
    EXPECT_FALSE (record.modify ([] (Counts&) { return false; }));
    EXPECT_EQ (record.current(), nullptr);

    EXPECT_TRUE (record.modify ([] (Counts& c) { c.total = 5; return true; }));
    const auto first = record.current();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->total, 5);

    EXPECT_FALSE (record.modify ([] (Counts& c) { return c.total != 5; }));
    EXPECT_EQ (record.current(), first);
}
} // namespace
