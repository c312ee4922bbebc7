// The processor's helpers on their own: the wavetable ROM search below a firmware folder, bounded
// file reads, and the queues between the threads.

#include "TestFolders.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/MidiBacklog.h"
#include "plugin/processor/PanelMidiQueue.h"
#include "plugin/processor/SpscQueue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace wave::plugin;

namespace
{
// resize_file sets the length without writing data, so the file reads as zeros. It throws for a
// file that is not there, so create() has to come first. The returned path lets a test keep the
// file for its expected list.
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
    // Both bounds are in bytes. Of the sizes the tests write, 20000 to 524288 lie inside them,
    // while 100 and 2u << 20 (2097152) fall outside on either side.
    limits.smallestBytes = 17152;
    limits.largestBytes = 1048576;
    return limits;
}
} // namespace

TEST (WavetableRomSearch, NamesOfWavetablesFirstThenByPathWithinLimitsAndWithoutEndlessLinks)
{
    wave::test::ScratchFolder scratch ("vantrel-romsearch");
    const auto& dir = scratch.dir;

    // This path sorts before every file below m and z, yet it is expected after the files whose
    // names speak of wavetables. That shows the name is weighed before the path.
    const auto earlyPath = writeSized (dir.getChildFile ("a/aaa.bin"), 262144);
    const auto ppg = writeSized (dir.getChildFile ("z/Old PPG dump.rom"), 40000);
    const auto wavetable = writeSized (dir.getChildFile ("z/WaveTable.bin"), 524288);
    const auto prefix = writeSized (dir.getChildFile ("m/x.bin"), 262144);
    // This path continues the one before it, so the pair pins down how a path and its own prefix
    // are ordered: the shorter one comes first.
    const auto longer = writeSized (dir.getChildFile ("m/x.bin.rom"), 262144);
    // At 302768 bytes this file is within the size limits and has a matching extension, so its
    // absence from the result cannot come from either of those checks.
    writeSized (dir.getChildFile ("w2sys.bin"), 302768);              // the master image
    writeSized (dir.getChildFile ("small.bin"), 100);                 // smaller than any ROM
    writeSized (dir.getChildFile ("large.rom"), 2u << 20);            // larger than any ROM
    writeSized (dir.getChildFile ("upper.BIN"), 262144);              // another extension here
    writeSized (dir.getChildFile ("notes.txt"), 262144);
    // The name would pass as a ROM, but this is a named pipe. Opening one for reading normally
    // blocks until a writer turns up, so a search that opened it could hang the test.
    ASSERT_EQ (::mkfifo (dir.getChildFile ("pipe.bin").getFullPathName().toRawUTF8(), 0600), 0);
    // Followed without a check, this link gives a/loop/a/loop and so on, with a/aaa.bin found
    // again at each turn. The expected list holds that file once.
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("a/loop"), true)); // a link back up
    // This folder is not below the searched one and can be reached only through the link named
    // linked. The file in it is expected under the link's path, not under its real one.
    const auto outside = wave::test::ScratchFolder ("vantrel-romsearch-outside");
    const auto linked = writeSized (outside.dir.getChildFile ("ppg.bin"), 20000);
    ASSERT_TRUE (outside.dir.createSymbolicLink (dir.getChildFile ("linked"), true));

    const auto found = wavetableRomCandidates (dir, romLimits());

    // Two groups, each in path order: first the names with ppg or wavetable in them, whatever
    // their case (linked, z/Old, z/Wave), then the rest (a, m/x.bin, m/x.bin.rom).
    std::vector<juce::File> expected { dir.getChildFile ("linked/ppg.bin"), ppg, wavetable, earlyPath, prefix, longer };
    // The exact list is compared only where file names are case-sensitive. Elsewhere the search
    // still has to come to an end, but its result goes unchecked.
    if (juce::File::areFileNamesCaseSensitive())
        EXPECT_EQ (found, expected);
    (void) linked;
}

TEST (WavetableRomSearch, DepthAndEntryLimitsEndTheSearch)
{
    wave::test::ScratchFolder scratch ("vantrel-romsearch-deep");
    // This file lies one folder down and the next one four folders down, so a depth limit of 2
    // separates them and a limit of 8 admits both.
    const auto shallow = writeSized (scratch.dir.getChildFile ("1/rom.bin"), 262144);
    const auto deep = writeSized (scratch.dir.getChildFile ("1/2/3/4/rom.bin"), 262144);

    auto limits = romLimits();
    limits.maximumDepth = 2;
    EXPECT_EQ (wavetableRomCandidates (scratch.dir, limits), std::vector<juce::File> { shallow });
    limits.maximumDepth = 8;
    // The deep file comes first because the order goes by path and not by depth: after the common
    // "1/", the character 2 sorts before the r of rom.bin.
    EXPECT_EQ (wavetableRomCandidates (scratch.dir, limits), (std::vector<juce::File> { deep, shallow }));
    // Both files lie below the folder 1, so a budget of one entry is spent before either is
    // reached. The depth limit is still 8 here and cannot be what ends the search.
    limits.maximumEntries = 1;
    EXPECT_TRUE (wavetableRomCandidates (scratch.dir, limits).empty());
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE (wavetableRomCandidates (scratch.dir.getChildFile ("none"), romLimits()).empty());
}

TEST (HostFiles, OnlyRegularFilesWithinTheLimitAreRead)
{
    wave::test::ScratchFolder scratch ("vantrel-hostfiles");
    const auto file = scratch.write ("f.bin", { 1, 2, 3, 4 });
    const auto pipe = scratch.dir.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock out;
    // The limit is inclusive: four bytes pass a limit of 4 and fail a limit of 3.
    EXPECT_TRUE (readRegularFile (file, 4, out));
    EXPECT_EQ (out.getSize(), 4u);
    EXPECT_FALSE (readRegularFile (file, 3, out));
    // The block still held the four bytes of the earlier successful read, so this shows that a
    // refused read empties it instead of leaving old data for the caller.
    EXPECT_TRUE (out.isEmpty());
    // Nothing ever writes to this pipe, so a reader that opened it in the ordinary way and waited
    // for data would never return.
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
    // A queue declared with 64 slots takes 63 entries. The refused value must leave the stored
    // ones untouched, which the pops below confirm by finding 0 to 62 in order.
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
    // Stands in for a ring that can fill up: false means the byte was not taken and stays the
    // backlog's to keep. Raising room later is how the test makes space.
    const auto deliver = [&] (std::uint8_t b)
    {
        if (ring.size() >= room)
            return false;
        ring.push_back (b);
        return true;
    };

    // With room for two, 1 and 2 pass straight through, 3 to 10 fill the eight places of the
    // backlog, and the last two are counted as dropped.
    for (std::uint8_t b = 1; b <= 12; ++b)
        backlog.feed (b, deliver);
    EXPECT_EQ (ring, (std::vector<std::uint8_t> { 1, 2 }));
    EXPECT_EQ (backlog.waiting(), 8u);
    EXPECT_EQ (backlog.droppedBytes(), 2u); // 11 and 12 found it full

    room = 6;
    // Draining stops at the first refusal and keeps that byte: 3 to 6 fill the ring up to six, and
    // 7 to 10 go on waiting.
    backlog.drain (deliver);
    EXPECT_EQ (ring, (std::vector<std::uint8_t> { 1, 2, 3, 4, 5, 6 }));
    room = 100;
    // The ring has space by now, but delivering 13 at once would put it ahead of 7 to 10. Feeding
    // only queues it, and the next drain moves all five.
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
    // Refuses for two separate reasons, its own switch or a full ring, so the test can hold up the
    // marked byte while plain bytes would still be accepted.
    const auto deliverMarked = [&] (std::uint8_t b)
    {
        if (! markedTaken || ring.size() >= room)
            return false;
        ring.push_back (-b);
        return true;
    };

    backlog.feed (1, deliver);
    backlog.feed (2, deliver);
    // True means the backlog accepted the byte, whether it was delivered or is waiting. Here it
    // waits, because 2 was refused before it.
    EXPECT_TRUE (backlog.feedMarked (3, deliverMarked));
    EXPECT_TRUE (backlog.markWaiting());
    EXPECT_FALSE (backlog.feedMarked (9, deliverMarked)) << "one marked byte at a time";
    backlog.feed (4, deliver);
    // The waiting bytes are 2, the marked 3 and 4. The rejected 9 took no place, which leaves 8 -
    // 3 = 5 free.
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
    // The receiver refuses now, so the accepted byte stays behind as a waiting mark, which gives
    // clear() something to discard.
    EXPECT_TRUE (backlog.feedMarked (6, deliverMarked));
    backlog.clear();
    EXPECT_FALSE (backlog.markWaiting());
    EXPECT_EQ (backlog.waiting(), 0u);
}

namespace
{
// What a receiver of channel messages is left with: the keys held (with their velocities), the
// controllers, the wheels, the pressures and the programs.
struct ReceiverState
{
    // One flat key covers all channels: key 60 on channel index 1 is 1 * 128 + 60 = 188. A
    // channel's entries are therefore contiguous, and clearChannel relies on that.
    std::map<int, int> held, controllers, polyPressure; // by channel * 128 + key or controller
    std::array<int, 16> pitchBend {}, channelPressure {}, program {};

    ReceiverState()
    {
        pitchBend.fill (8192);
        channelPressure.fill (0);
        program.fill (0);
    }

    void apply (const std::uint8_t* b, int length)
    {
        // A wrong length fails the test and leaves this function at once, so the message does not
        // reach the state.
        ASSERT_EQ (length, PanelMidiQueue::lengthOf (b[0]));
        const int ch = b[0] & 0x0F;
        const int at = ch * 128 + (b[1] & 0x7F);
        const auto clearChannel = [ch] (std::map<int, int>& m)
        {
            // Erases the half-open range of one channel, for index 1 the keys 128 to 255. The
            // neighbouring channels keep their entries.
            m.erase (m.lower_bound (ch * 128), m.lower_bound (ch * 128 + 128));
        };
        switch (b[0] & 0xF0)
        {
            case 0x80: held.erase (at); break;
            // A note-on with velocity 0 counts as a release, so held never stores a zero and two
            // equal states compare equal however the key was released.
            case 0x90: if (b[2] == 0) held.erase (at); else held[at] = b[2]; break;
            case 0xA0: polyPressure[at] = b[2]; break;
            // Controller 121 resets controllers, pressures and bend but leaves held keys and the
            // program alone. 120 and 123 upwards release the channel's keys, and 122 changes
            // nothing here. Numbers below 120 are stored as values.
            case 0xB0:
                if (b[1] == 121)
                {
                    clearChannel (controllers);
                    clearChannel (polyPressure);
                    pitchBend[(std::size_t) ch] = 8192;
                    channelPressure[(std::size_t) ch] = 0;
                }
                else if (b[1] == 120 || b[1] >= 123)
                    clearChannel (held);
                else if (b[1] < 120)
                    controllers[at] = b[2];
                break;
            case 0xC0: program[(std::size_t) ch] = b[1]; break;
            case 0xD0: channelPressure[(std::size_t) ch] = b[1]; break;
            // The first data byte holds the low seven bits: 0x00, 0x40 gives 64 * 128 = 8192, the
            // centre, and 0x7F, 0x7F gives 16383.
            case 0xE0: pitchBend[(std::size_t) ch] = b[1] | b[2] << 7; break;
            default: break;
        }
    }

    // Compares what is left at the end, not the messages that led there, so a queue may merge or
    // skip messages as long as the receiver ends up the same.
    bool operator== (const ReceiverState& o) const
    {
        return held == o.held && controllers == o.controllers && polyPressure == o.polyPressure && pitchBend == o.pitchBend
            && channelPressure == o.channelPressure && program == o.program;
    }
};

using Sequence = std::vector<PanelMidiQueue::Message>;

// Adds two messages per count, cycling through the 61 keys from 36 to 96. Each press is followed
// by its release, so the sequence itself leaves no key held.
Sequence pressAndRelease (int count, int channel = 0)
{
    Sequence s;
    for (int i = 0; i < count; ++i)
    {
        const auto key = static_cast<std::uint8_t> (36 + i % 61);
        s.push_back ({ { static_cast<std::uint8_t> (0x90 | channel), key, 102 } });
        s.push_back ({ { static_cast<std::uint8_t> (0x80 | channel), key, 0 } });
    }
    return s;
}

Sequence operator+ (Sequence a, const Sequence& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (PanelMidiQueue, AFloodWhileNothingDrainsLeavesTheReceiverAsTheWholeSequenceWould)
{
    const Sequence bendAndSpringBack { { { 0xE0, 0x7F, 0x7F } }, { { 0xE0, 0x00, 0x40 } } };
    const struct
    {
        const char* name;
        Sequence messages;
    } cases[] = {
        { "511 keys pressed and released, a bend and its spring-back", pressAndRelease (511) + bendAndSpringBack },
        { "the last key stays held", pressAndRelease (600) + Sequence { { { 0x90, 60, 90 } } } },
        { "a key held through the flood", Sequence { { { 0x90, 48, 70 } } } + pressAndRelease (700, 1) + Sequence { { { 0x80, 48, 0 } } } },
        { "pressed again after its release", pressAndRelease (600) + Sequence { { { 0x90, 60, 1 } }, { { 0x80, 60, 0 } }, { { 0x90, 60, 2 } } } },
        { "a note-on of velocity 0 releases", pressAndRelease (600) + Sequence { { { 0x90, 61, 5 } }, { { 0x90, 61, 0 } } } },
        { "All Notes Off ends what came before it only",
          Sequence { { { 0x90, 50, 1 } } } + pressAndRelease (600) + Sequence { { { 0x90, 52, 1 } }, { { 0xB0, 123, 0 } }, { { 0x90, 54, 3 } } } },
        { "All Sound Off likewise", pressAndRelease (600) + Sequence { { { 0x90, 52, 1 } }, { { 0xB0, 120, 0 } } } },
        { "the sustain pedal keeps its place among the keys",
          pressAndRelease (600) + Sequence { { { 0x90, 60, 9 } }, { { 0xB0, 64, 127 } }, { { 0x80, 60, 0 } } } },
        { "controllers keep their last value; a reset forgets the earlier ones",
          Sequence { { { 0xB0, 1, 100 } }, { { 0xB0, 16, 30 } } } + pressAndRelease (600)
              + Sequence { { { 0xB0, 1, 5 } }, { { 0xB0, 121, 0 } }, { { 0xB0, 16, 70 } }, { { 0xE0, 1, 2 } } } },
        { "program, pressures and other channels",
          pressAndRelease (600, 3) + Sequence { { { 0xC3, 17, 0 } }, { { 0xD3, 40, 0 } }, { { 0x93, 70, 80 } }, { { 0xA3, 70, 33 } }, { { 0x9F, 1, 1 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReceiverState expected;
        for (const auto& m : c.messages)
            expected.apply (m.bytes, PanelMidiQueue::lengthOf (m.bytes[0]));

        PanelMidiQueue queue;
        // Nothing drains during these pushes, so the queue has to fold what no longer fits into a
        // summary.
        for (const auto& m : c.messages)
            queue.push (m);
        // Guards the test itself: without a summary the case would exercise only the plain ring.
        // The shortest case has 511 * 2 + 2 = 1024 messages.
        EXPECT_GT (queue.summaries(), 0u) << "the ring never filled";

        ReceiverState received;
        int messages = 0;
        // A summary may be spread over several drains, so one call would not be enough to compare
        // the states.
        for (int block = 0; block < 8; ++block)
            queue.drain ([&] (const std::uint8_t* bytes, int length)
            {
                received.apply (bytes, length);
                ++messages;
            });
        EXPECT_TRUE (received == expected);
        // Bounds the catch-up: the receiver gets the outcome in a limited number of messages, not
        // a replay of the whole flood.
        EXPECT_LT (messages, 2 * (int) PanelMidiQueue::ringCapacity);
    }
}

TEST (PanelMidiQueue, ALargeSummaryComesOverSeveralBlocksAheadOfWhatWasPushedLater)
{
    PanelMidiQueue queue;
    // Every key of every channel held: 2048 note-ons to deliver after the summary.
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            queue.push ({ { static_cast<std::uint8_t> (0x90 | ch), static_cast<std::uint8_t> (key), 64 } });
    // Pushed while the held keys are still undelivered. If it overtook them it would not be the
    // last message received, as the end of the test demands.
    queue.push ({ { 0xB0, 7, 99 } }); // later than every note-on

    std::vector<int> perBlock;
    std::vector<std::array<std::uint8_t, 3>> all;
    for (int block = 0; block < 6; ++block)
    {
        int n = 0;
        queue.drain ([&] (const std::uint8_t* b, int)
        {
            all.push_back ({ b[0], b[1], b[2] });
            ++n;
        });
        perBlock.push_back (n);
    }

    // 16 * 128 = 2048 different keys are held, so none can be merged away, and the controller
    // makes 2049. Six blocks must be enough for them.
    ASSERT_EQ (all.size(), 2049u);
    for (const int n : perBlock)
        EXPECT_LE (n, PanelMidiQueue::summaryMessagesPerBlock + (int) PanelMidiQueue::ringCapacity);
    EXPECT_EQ (all.back(), (std::array<std::uint8_t, 3> { 0xB0, 7, 99 }));
}

TEST (PanelMidiQueue, AProducerAndABlockThatDrainAtOnceLoseNothing)
{
    PanelMidiQueue queue;
    std::atomic<bool> done { false };
    ReceiverState received;
    // This thread alone drains and touches received until it is joined. The main thread only
    // pushes and keeps its own expected state, so the two states need no lock.
    std::thread audio ([&]
    {
        while (! done.load())
            queue.drain ([&] (const std::uint8_t* b, int length) { received.apply (b, length); });
    });

    ReceiverState expected;
    for (int i = 0; i < 200000; ++i)
    {
        const auto key = static_cast<std::uint8_t> (i % 128);
        // Every third message is a press. As 3 and 128 share no factor, each key gets both presses
        // and releases in the course of the run.
        const PanelMidiQueue::Message m { { static_cast<std::uint8_t> (i % 3 == 0 ? 0x90 : 0x80), key, 100 } };
        expected.apply (m.bytes, 3);
        queue.push (m);
    }
    done.store (true);
    audio.join();
    // The thread may see done and leave before it has drained the last pushes. After the join, the
    // main thread can safely take over as the only consumer and fetch the rest.
    for (int block = 0; block < 4; ++block)
        queue.drain ([&] (const std::uint8_t* b, int length) { received.apply (b, length); });
    EXPECT_TRUE (received == expected);
}
