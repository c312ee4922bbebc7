// The save thread: when it writes a changed image back, that it tries again after a failure,
// that changes made during a write-back are not lost, and the last write-back at destruction.
//
// Every write-back replaces the image file by renaming a new file over it, so the file's inode
// changes exactly once per write-back: the tests watch the inode to see write-backs happen.

#include "FloppyTestSupport.h"

#include <atomic>
#include <filesystem>

using namespace wave::test;
using wave::firmware::Dp8473;
using namespace std::chrono_literals;

namespace
{
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Writes one 512-byte sector of a 720 KB image, filled with `value`; returns the moment just
// before terminal count, when the medium changes.
Clock::time_point writeSector (Driver& d, int c, int h, int r, std::uint8_t value)
{
    d.command ({ cmdWriteData, static_cast<std::uint8_t> ((h & 1) << 2), static_cast<std::uint8_t> (c),
                 static_cast<std::uint8_t> (h), static_cast<std::uint8_t> (r), 2, static_cast<std::uint8_t> (r), 0x1B, 0xFF });
    d.writeData (Bytes (512, value));
    const auto at = Clock::now();
    d.terminalCount();
    EXPECT_EQ (d.result().size(), 7u);
    return at;
}

// Counts the times the file is replaced while watching it for `duration`.
int countReplacements (const juce::File& file, std::uint64_t& inode, Clock::duration duration)
{
    int count = 0;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end)
    {
        const auto now = inodeOf (file);
        if (now != 0 && now != inode)
        {
            ++count;
            inode = now;
        }
        std::this_thread::sleep_for (200us);
    }
    return count;
}

bool hiddenTemporaryBeside (const juce::File& file)
{
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*"))
        if (f != file)
            return true;
    return false;
}

class SaveThread : public ::testing::Test
{
protected:
    ScratchFolder scratch;
    juce::File file;
    std::optional<Dp8473> fdc;

    void mountImage (const Bytes& image, const juce::File& where)
    {
        file = where;
        ASSERT_TRUE (file.replaceWithData (image.data(), image.size()));
        fdc.emplace();
        ASSERT_TRUE (fdc->mount (file).wasOk());
    }

    void TearDown() override { fdc.reset(); }

    Driver fw() { return { *fdc }; }
    Bytes imageNow() const { return toBytes (fdc->mountedImageSnapshot()); }
};
} // namespace

TEST_F (SaveThread, WritesBackAHundredMillisecondsAfterAChange)
{
    mountImage (patternImage (737280), scratch.dir.getChildFile ("disk.img"));
    auto d = fw();
    const auto inodeBefore = inodeOf (file);

    const auto changedAt = writeSector (d, 3, 0, 1, 0xAB);
    ASSERT_TRUE (waitFor ([&] { return inodeOf (file) != inodeBefore; }, 5s, 100us));
    const auto savedAfter = Clock::now() - changedAt;

    EXPECT_GE (savedAfter, 100ms);
    EXPECT_LT (savedAfter, 2s);
    EXPECT_EQ (fileBytes (file), imageNow());
    // The image is marked clean just after the file is replaced.
    EXPECT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 1s));
}

TEST_F (SaveThread, FurtherChangesDoNotPostponeTheWriteBack)
{
    mountImage (patternImage (737280), scratch.dir.getChildFile ("disk.img"));
    auto d = fw();
    const auto inodeBefore = inodeOf (file);

    // A change every 10 ms for a second: the first write-back must come while they go on.
    const auto firstChange = writeSector (d, 0, 0, 1, 0);
    std::optional<Clock::duration> savedAfter;
    for (int i = 1; i < 100; ++i)
    {
        std::this_thread::sleep_for (10ms);
        writeSector (d, i % 80, 1, 1 + i % 9, static_cast<std::uint8_t> (i));
        if (! savedAfter && inodeOf (file) != inodeBefore)
            savedAfter = Clock::now() - firstChange;
    }

    ASSERT_TRUE (savedAfter.has_value()) << "no write-back while changes kept coming";
    EXPECT_GE (*savedAfter, 100ms);

    ASSERT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 5s));
    EXPECT_EQ (fileBytes (file), imageNow());
}

TEST_F (SaveThread, ABurstOfChangesIsWrittenOnce)
{
    mountImage (patternImage (737280), scratch.dir.getChildFile ("disk.img"));
    auto d = fw();

    // The burst must end within the 100 ms the save thread waits; on a loaded machine a burst
    // can take longer, so it is tried again (after the earlier one has been written) a few times.
    bool burstFitted = false;
    for (int attempt = 0; attempt < 5 && ! burstFitted; ++attempt)
    {
        ASSERT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 5s));
        auto inode = inodeOf (file);

        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i)
        {
            writeSector (d, 20, 0, 1 + i % 9, static_cast<std::uint8_t> (0x10 * attempt + i));
            std::this_thread::sleep_for (2ms);
        }
        if (Clock::now() - start >= 90ms)
            continue;
        burstFitted = true;

        EXPECT_EQ (countReplacements (file, inode, 700ms), 1);
        EXPECT_EQ (fileBytes (file), imageNow());
    }
    EXPECT_TRUE (burstFitted) << "no burst ended within 90 ms, the debounce was not tested";
}

TEST_F (SaveThread, AChangeDuringAWriteBackKeepsTheImageDirty)
{
    mountImage (patternImage (737280), scratch.dir.getChildFile ("disk.img"));
    auto d = fw();

    // The firmware writes a sector while the first write-back, which has already copied the
    // image, is writing the file; the second write-back finds what the first one left.
    std::atomic<int> writeBacks { 0 };
    Bytes fileBeforeSecond;
    fdc->setWriteBackHook ([&]
    {
        if (writeBacks.fetch_add (1) == 0)
        {
            auto during = fw();
            writeSector (during, 2, 1, 1, 0xB2);
        }
        else
        {
            fileBeforeSecond = fileBytes (file);
        }
    });

    const auto original = imageNow();
    writeSector (d, 1, 0, 1, 0xA1);
    auto firstOnly = original;
    std::fill_n (firstOnly.begin() + 18 * 512, 512, 0xA1);

    ASSERT_TRUE (waitFor ([&] { return writeBacks.load() == 2 && ! fdc->mountedDescription().contains ("*"); }, 10s));
    fdc->setWriteBackHook ({});

    EXPECT_EQ (writeBacks.load(), 2);
    EXPECT_EQ (fileBeforeSecond, firstOnly) << "the first write-back saved the image it had copied";
    auto both = firstOnly;
    std::fill_n (both.begin() + (2 * 2 + 1) * 9 * 512, 512, 0xB2);
    EXPECT_EQ (imageNow(), both);
    EXPECT_EQ (fileBytes (file), both);
    EXPECT_FALSE (hiddenTemporaryBeside (file)) << "the temporary file is removed";
}

TEST_F (SaveThread, AFailedWriteBackIsRetriedAndKeepsTheMedium)
{
    const auto folder = scratch.dir.getChildFile ("removable");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    mountImage (patternImage (737280), folder.getChildFile ("disk.img"));
    auto d = fw();

    // With the image's folder gone nothing can be written there, not even by root.
    ASSERT_TRUE (folder.deleteRecursively());
    const auto changedAt = writeSector (d, 7, 1, 5, 0x77);
    const auto changed = imageNow();

    ASSERT_TRUE (waitFor ([&] { return fdc->mountedDescription().contains ("(save failed"); }, 5s));
    EXPECT_EQ (fdc->mountedDescription(), "disk.img" + dash + "80 tracks, 2 sides, 9 sectors * (save failed; retrying)");

    const juce::String notSaved = "The mounted disk image could not be saved.";
    EXPECT_EQ (fdc->eject().getErrorMessage(), notSaved);
    EXPECT_EQ (fdc->mount (scratch.write ("other.img", Bytes (737280, 0))).getErrorMessage(), notSaved);
    EXPECT_EQ (fdc->flush().getErrorMessage(), notSaved);
    EXPECT_TRUE (fdc->isMounted());
    EXPECT_EQ (fdc->mountedFile(), file);
    EXPECT_EQ (imageNow(), changed);

    // Once the folder is back, the save thread's next try succeeds: a second after the failed
    // one, and again 100 ms after it finds the image dirty.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (waitFor ([&] { return fileBytes (file) == changed; }, 5s, 1ms));
    const auto savedAfter = Clock::now() - changedAt;
    EXPECT_GE (savedAfter, 1200ms);
    EXPECT_LT (savedAfter, 4s);

    ASSERT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 1s));
    EXPECT_EQ (fdc->mountedDescription(), "disk.img" + dash + "80 tracks, 2 sides, 9 sectors");
    EXPECT_TRUE (fdc->eject().wasOk());
}

TEST_F (SaveThread, DestructionWritesBackWhatIsLeft)
{
    mountImage (patternImage (737280), scratch.dir.getChildFile ("disk.img"));
    auto d = fw();
    writeSector (d, 40, 1, 9, 0x3C);
    const auto changed = imageNow();

    fdc.reset(); // well within the save thread's delay
    EXPECT_EQ (fileBytes (file), changed);
}

TEST_F (SaveThread, AnImageBehindALinkIsWrittenThroughItWithItsPermissions)
{
    namespace fs = std::filesystem;
    const auto real = scratch.dir.getChildFile ("library").getChildFile ("disk.img");
    ASSERT_TRUE (real.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (real.replaceWithData (patternImage (737280).data(), 737280));
    fs::permissions (real.getFullPathName().toStdString(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto link = scratch.dir.getChildFile ("disk-link.img");
    fs::create_symlink (real.getFullPathName().toStdString(), link.getFullPathName().toStdString());

    fdc.emplace();
    ASSERT_TRUE (fdc->mount (link).wasOk());
    auto d = fw();
    writeSector (d, 4, 1, 2, 0xC3);
    ASSERT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 5s));

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (fileBytes (real), imageNow());
    EXPECT_EQ (fs::status (real.getFullPathName().toStdString()).permissions(),
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ (fdc->mountedFile(), link);
}
