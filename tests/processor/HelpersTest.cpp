// The processor's helpers on their own: the wavetable ROM search below a firmware folder, bounded
// file reads, and the queues between the threads.

#include "TestFolders.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/MidiBacklog.h"
#include "plugin/processor/SpscQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace wave::plugin;

namespace
{
juce::File writeSized (const juce::File& file, std::size_t size)
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    EXPECT_TRUE (file.create().wasOk());
    std::filesystem::resize_file (file.getFullPathName().toStdString(), size);
    return file;
}

RomSearchLimits romLimits()
{
    RomSearchLimits limits;
    limits.smallestBytes = 17152;
    limits.largestBytes = 1048576;
    return limits;
}
} // namespace

TEST (WavetableRomSearch, NamesOfWavetablesFirstThenByPathWithinLimitsAndWithoutEndlessLinks)
{
    wave::test::ScratchFolder scratch ("vantrel-romsearch");
    const auto& dir = scratch.dir;

    const auto earlyPath = writeSized (dir.getChildFile ("a/aaa.bin"), 262144);
    const auto ppg = writeSized (dir.getChildFile ("z/Old PPG dump.rom"), 40000);
    const auto wavetable = writeSized (dir.getChildFile ("z/WaveTable.bin"), 524288);
    const auto prefix = writeSized (dir.getChildFile ("m/x.bin"), 262144);
    const auto longer = writeSized (dir.getChildFile ("m/x.bin.rom"), 262144);
    writeSized (dir.getChildFile ("w2sys.bin"), 302768);              // the master image
    writeSized (dir.getChildFile ("small.bin"), 100);                 // smaller than any ROM
    writeSized (dir.getChildFile ("large.rom"), 2u << 20);            // larger than any ROM
    writeSized (dir.getChildFile ("upper.BIN"), 262144);              // another extension here
    writeSized (dir.getChildFile ("notes.txt"), 262144);
    ASSERT_EQ (::mkfifo (dir.getChildFile ("pipe.bin").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("a/loop"), true)); // a link back up
    const auto outside = wave::test::ScratchFolder ("vantrel-romsearch-outside");
    const auto linked = writeSized (outside.dir.getChildFile ("ppg.bin"), 20000);
    ASSERT_TRUE (outside.dir.createSymbolicLink (dir.getChildFile ("linked"), true));

    const auto found = wavetableRomCandidates (dir, romLimits());

    std::vector<juce::File> expected { dir.getChildFile ("linked/ppg.bin"), ppg, wavetable, earlyPath, prefix, longer };
    if (juce::File::areFileNamesCaseSensitive())
        EXPECT_EQ (found, expected);
    (void) linked;
}

TEST (WavetableRomSearch, DepthAndEntryLimitsEndTheSearch)
{
    wave::test::ScratchFolder scratch ("vantrel-romsearch-deep");
    const auto shallow = writeSized (scratch.dir.getChildFile ("1/rom.bin"), 262144);
    const auto deep = writeSized (scratch.dir.getChildFile ("1/2/3/4/rom.bin"), 262144);

    auto limits = romLimits();
    limits.maximumDepth = 2;
    EXPECT_EQ (wavetableRomCandidates (scratch.dir, limits), std::vector<juce::File> { shallow });
    limits.maximumDepth = 8;
    EXPECT_EQ (wavetableRomCandidates (scratch.dir, limits), (std::vector<juce::File> { deep, shallow }));
    limits.maximumEntries = 1;
    EXPECT_TRUE (wavetableRomCandidates (scratch.dir, limits).empty());
    EXPECT_TRUE (wavetableRomCandidates (scratch.dir.getChildFile ("none"), romLimits()).empty());
}

TEST (HostFiles, OnlyRegularFilesWithinTheLimitAreRead)
{
    wave::test::ScratchFolder scratch ("vantrel-hostfiles");
    const auto file = scratch.write ("f.bin", { 1, 2, 3, 4 });
    const auto pipe = scratch.dir.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock out;
    EXPECT_TRUE (readRegularFile (file, 4, out));
    EXPECT_EQ (out.getSize(), 4u);
    EXPECT_FALSE (readRegularFile (file, 3, out));
    EXPECT_TRUE (out.isEmpty());
    EXPECT_FALSE (readRegularFile (pipe, 100, out));
    EXPECT_FALSE (readRegularFile (scratch.dir, 100, out));
    EXPECT_FALSE (readRegularFile (scratch.dir.getChildFile ("missing"), 100, out));
    EXPECT_EQ (regularFileSize (file), std::optional<std::uint64_t> (4));
    EXPECT_FALSE (regularFileSize (pipe).has_value());
}

TEST (SpscQueue, KeepsOrderAndOneSlotFree)
{
    SpscQueue<std::uint8_t, 64> queue;
    for (int i = 0; i < 63; ++i)
        EXPECT_TRUE (queue.push ((std::uint8_t) i));
    EXPECT_FALSE (queue.push (99));
    EXPECT_EQ (queue.size(), 63u);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ (queue.pop(), std::optional<std::uint8_t> ((std::uint8_t) i));
    EXPECT_FALSE (queue.pop().has_value());
    EXPECT_TRUE (queue.push (5)); // wraps
    EXPECT_EQ (queue.pop(), std::optional<std::uint8_t> (5));
}

TEST (MidiBacklog, BytesWaitInOrderBehindTheFirstRefusedOne)
{
    MidiBacklog<8> backlog;
    std::vector<std::uint8_t> ring;
    std::size_t room = 2;
    const auto deliver = [&] (std::uint8_t b)
    {
        if (ring.size() >= room)
            return false;
        ring.push_back (b);
        return true;
    };

    for (std::uint8_t b = 1; b <= 12; ++b)
        backlog.feed (b, deliver);
    EXPECT_EQ (ring, (std::vector<std::uint8_t> { 1, 2 }));
    EXPECT_EQ (backlog.waiting(), 8u);
    EXPECT_EQ (backlog.droppedBytes(), 2u); // 11 and 12 found it full

    room = 6;
    backlog.drain (deliver);
    EXPECT_EQ (ring, (std::vector<std::uint8_t> { 1, 2, 3, 4, 5, 6 }));
    room = 100;
    backlog.feed (13, deliver); // still behind the waiting ones
    EXPECT_EQ (ring.back(), 6);
    backlog.drain (deliver);
    EXPECT_EQ (ring, (std::vector<std::uint8_t> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13 }));
    EXPECT_EQ (backlog.waiting(), 0u);
}

// The marked byte keeps its place behind the waiting bytes and goes to its own receiver, which
// may refuse it like the ring refuses plain bytes; the bytes behind it wait for it.
TEST (MidiBacklog, TheMarkedByteGoesToItsOwnReceiverInItsTurn)
{
    MidiBacklog<8> backlog;
    std::vector<int> ring; // marked bytes as negative numbers
    std::size_t room = 1;
    bool markedTaken = false;
    const auto deliver = [&] (std::uint8_t b)
    {
        if (ring.size() >= room)
            return false;
        ring.push_back (b);
        return true;
    };
    const auto deliverMarked = [&] (std::uint8_t b)
    {
        if (! markedTaken || ring.size() >= room)
            return false;
        ring.push_back (-b);
        return true;
    };

    backlog.feed (1, deliver);
    backlog.feed (2, deliver);
    EXPECT_TRUE (backlog.feedMarked (3, deliverMarked));
    EXPECT_TRUE (backlog.markWaiting());
    EXPECT_FALSE (backlog.feedMarked (9, deliverMarked)) << "one marked byte at a time";
    backlog.feed (4, deliver);
    EXPECT_EQ (backlog.waiting(), 3u);
    EXPECT_EQ (backlog.room(), 5u);

    room = 100;
    backlog.drain (deliver, deliverMarked); // the marked receiver refuses: 4 waits behind it
    EXPECT_EQ (ring, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE (backlog.markWaiting());
    markedTaken = true;
    backlog.drain (deliver, deliverMarked);
    EXPECT_EQ (ring, (std::vector<int> { 1, 2, -3, 4 }));
    EXPECT_FALSE (backlog.markWaiting());

    // With nothing waiting the marked byte goes straight on; cleared, a waiting mark is gone.
    EXPECT_TRUE (backlog.feedMarked (5, deliverMarked));
    EXPECT_EQ (ring.back(), -5);
    markedTaken = false;
    EXPECT_TRUE (backlog.feedMarked (6, deliverMarked));
    backlog.clear();
    EXPECT_FALSE (backlog.markWaiting());
    EXPECT_EQ (backlog.waiting(), 0u);
}
