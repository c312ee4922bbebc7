// The save thread: when it writes a changed image back, that it tries again after a failure,
// that changes made during a write-back are not lost, and the last write-back at destruction.
//
// Every write-back replaces the image file by renaming a new file over it, so the file's inode
// changes exactly once per write-back: the tests watch the inode to see write-backs happen.

#include "FloppyTestSupport.h"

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
    // A large image (4 cylinders of 255 heads of 63 sectors, 32 MB) keeps each write-back busy
    // long enough to change the medium while the file is being written.
    Bytes image (4u * 255u * 63u * 512u, 0);
    image[11] = 0x00, image[12] = 0x02;          // 512 bytes per sector
    image[19] = 64260 & 0xFF, image[20] = 64260 >> 8; // total sectors
    image[24] = 63, image[26] = 255;
    mountImage (image, scratch.dir.getChildFile ("large.img"));
    ASSERT_EQ (fdc->mountedDescription(), "large.img" + dash + "4 tracks, 255 sides, 63 sectors");
    auto d = fw();

    bool changedMidWrite = false;
    for (int attempt = 0; attempt < 10 && ! changedMidWrite; ++attempt)
    {
        writeSector (d, 1, 0, 1, static_cast<std::uint8_t> (2 * attempt + 1));

        // The write-back is under way while its temporary file exists.
        ASSERT_TRUE (waitFor ([&] { return hiddenTemporaryBeside (file); }, 5s, 20us));
        writeSector (d, 2, 1, 1, static_cast<std::uint8_t> (2 * attempt + 2));
        changedMidWrite = hiddenTemporaryBeside (file);

        // Whatever the timing, the file ends up with both changes and the image clean.
        ASSERT_TRUE (waitFor ([&] { return ! fdc->mountedDescription().contains ("*"); }, 10s));
        ASSERT_EQ (fileBytes (file), imageNow()) << "attempt " << attempt;
    }
    EXPECT_TRUE (changedMidWrite) << "never managed to change the image during a write-back";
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
