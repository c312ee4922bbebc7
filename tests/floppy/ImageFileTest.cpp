// The file behind the medium: which images the drive takes, which file its changes go to, and
// when it refuses to write: the image's size, links, a file replaced behind the drive's back,
// two drives on one file, and a folder the save cannot write to.

#include "DiskWriteBackGate.h"
#include "FloppyTestSupport.h"

#include <filesystem>
#include <string>

using namespace wave::test;
using wave::firmware::Dp8473;
namespace fs = std::filesystem;

namespace
{
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
const juce::String notSaved = "The mounted disk image could not be saved.";

fs::path pathOf (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

// A raw image whose FAT boot sector describes it exactly; all but the boot sector is a hole in
// the file, so that even a large one takes almost no disk space.
juce::File sparseFatImage (const juce::File& file, std::uint32_t sectorsPerTrack, std::uint32_t heads, std::uint32_t tracks)
{
    const std::uint32_t sectors = sectorsPerTrack * heads * tracks;
    Bytes boot (512, 0);
    const auto put = [&] (std::size_t at, std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            boot[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (value >> (8 * i));
    };
    put (11, 512, 2);
    put (24, sectorsPerTrack, 2);
    put (26, heads, 2);
    if (sectors < 0x10000)
        put (19, sectors, 2);
    else
        put (32, sectors, 4);

    if (! file.replaceWithData (boot.data(), boot.size()))
        return {};
    fs::resize_file (pathOf (file), std::uint64_t { sectors } * 512);
    return file;
}

// One sector of a 720 KB image, written the way the firmware writes it.
Bytes writeOneSector (Dp8473& fdc, int c, int h, int r, std::uint8_t value)
{
    Driver d { fdc };
    return d.writeSectors (c, h, r, r, Bytes (512, value));
}

std::size_t offsetOf720k (int c, int h, int r)
{
    return static_cast<std::size_t> (((c * 2 + h) * 9 + r - 1) * 512);
}

Bytes withSector (Bytes image, int c, int h, int r, std::uint8_t value)
{
    std::fill_n (image.begin() + static_cast<std::ptrdiff_t> (offsetOf720k (c, h, r)), 512, value);
    return image;
}
} // namespace

TEST (ImageFile, ImagesLargerThanAnyFloppyAreRefusedAtMount)
{
    ScratchFolder scratch;
    Dp8473 fdc;
    const auto good = scratch.write ("good.img", patternImage (737280));
    ASSERT_TRUE (fdc.mount (good).wasOk());

    const juce::String tooLarge = "The selected disk image is larger than any floppy disk (2.88 MB at most).";

    struct Case
    {
        const char* what;
        std::uint32_t sectorsPerTrack, heads, tracks;
        bool accepted;
    };
    const Case cases[] = {
        { "2.88 MB, the largest floppy", 36, 2, 80, true },
        { "one cylinder more", 36, 2, 81, false },
        { "100 MB, as a hard-disk tool makes it", 32, 8, 800, false },
        { "256 MB", 63, 16, 520, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = sparseFatImage (scratch.dir.getChildFile ("large.img"), c.sectorsPerTrack, c.heads, c.tracks);
        ASSERT_NE (file, juce::File());

        const auto result = fdc.mount (file);
        if (c.accepted)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (fdc.mountedDescription(), "large.img" + dash + "80 tracks, 2 sides, 36 sectors");
            ASSERT_TRUE (fdc.mount (good).wasOk());
            continue;
        }
        EXPECT_EQ (result.getErrorMessage(), tooLarge);
        EXPECT_EQ (fdc.mountedFile(), good);
        EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), fileBytes (good));
    }

    // The image of the fault report, made by the system's FAT tool: 800 tracks of 8 sides.
    if (mkfsFatPath().isNotEmpty())
    {
        const auto made = scratch.dir.getChildFile ("made.img");
        juce::String output;
        ASSERT_TRUE (runTool ({ mkfsFatPath(), "-C", made.getFullPathName(), "102400" }, &output)) << output;
        EXPECT_EQ (fdc.mount (made).getErrorMessage(), tooLarge);
        EXPECT_EQ (fdc.mountedFile(), good);
    }
}

TEST (ImageFile, ChangesGoToTheFileTheLinksNamedAtMount)
{
    ScratchFolder scratch;
    const auto& root = scratch.dir;

    // A folder link to a folder that holds a relative link to an image beside that folder:
    // links/linkdir/cur.img is real/dir/../disk.img, that is real/disk.img.
    ASSERT_TRUE (root.getChildFile ("real/dir").createDirectory().wasOk());
    ASSERT_TRUE (root.getChildFile ("links").createDirectory().wasOk());
    const auto real = scratch.write ("real/disk.img", patternImage (737280, 1));
    fs::create_symlink ("../disk.img", pathOf (root.getChildFile ("real/dir/cur.img")));
    fs::create_directory_symlink (pathOf (root.getChildFile ("real/dir")), pathOf (root.getChildFile ("links/linkdir")));
    const auto throughLinks = root.getChildFile ("links/linkdir/cur.img");

    {
        Dp8473 fdc;
        ASSERT_TRUE (fdc.mount (throughLinks).wasOk());
        EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), fileBytes (real));
        ASSERT_EQ (writeOneSector (fdc, 3, 1, 4, 0x3C)[1], 0x00);
        const auto changed = toBytes (fdc.mountedImageSnapshot());

        ASSERT_TRUE (fdc.flush().wasOk());
        EXPECT_EQ (fileBytes (real), changed);
        EXPECT_FALSE (root.getChildFile ("links/disk.img").exists()) << "the link's text was joined to the wrong folder";
        EXPECT_TRUE (root.getChildFile ("real/dir/cur.img").isSymbolicLink());
        EXPECT_EQ (fdc.mountedFile(), throughLinks);
        EXPECT_FALSE (fdc.mountedDescription().contains ("*"));
    }

    // A link re-pointed while the drive holds unsaved changes: they still go to the file the
    // link named at mount, and the file it names now is left alone.
    const auto a = scratch.write ("A.img", patternImage (737280, 2));
    const auto b = scratch.write ("B.img", patternImage (737280, 3));
    const auto current = root.getChildFile ("current.img");
    fs::create_symlink ("A.img", pathOf (current));
    const auto bBefore = fileBytes (b);

    Dp8473 fdc;
    ASSERT_TRUE (fdc.mount (current).wasOk());
    ASSERT_EQ (writeOneSector (fdc, 10, 0, 1, 0xA5)[1], 0x00);
    const auto changed = toBytes (fdc.mountedImageSnapshot());
    fs::remove (pathOf (current));
    fs::create_symlink ("B.img", pathOf (current));

    ASSERT_TRUE (fdc.flush().wasOk());
    EXPECT_EQ (fileBytes (a), changed);
    EXPECT_EQ (fileBytes (b), bBefore);
    EXPECT_TRUE (current.isSymbolicLink());
}

TEST (ImageFile, AFileThatTookTheImagesPlaceIsNotReplaced)
{
    ScratchFolder scratch;
    const auto file = scratch.write ("disk.img", patternImage (737280, 4));
    Dp8473 fdc;
    ASSERT_TRUE (fdc.mount (file).wasOk());

    Bytes changed;
    const auto theirs = patternImage (737280, 5);
    {
        DiskWriteBackGate held (fdc);
        ASSERT_EQ (writeOneSector (fdc, 0, 1, 2, 0x77)[1], 0x00);
        changed = toBytes (fdc.mountedImageSnapshot());

        // Another program saves its own image under the same name (a new file renamed over it).
        const auto other = scratch.write ("other.img", theirs);
        fs::rename (pathOf (other), pathOf (file));
    }

    EXPECT_EQ (fdc.flush().getErrorMessage(), notSaved);
    EXPECT_EQ (fileBytes (file), theirs);
    EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), changed) << "the drive keeps its changes";
    EXPECT_EQ (fdc.mountedDescription(), "disk.img" + dash + "80 tracks, 2 sides, 9 sectors * (save failed; retrying)");
    EXPECT_EQ (fdc.eject().getErrorMessage(), notSaved);
    EXPECT_TRUE (fdc.isMounted());
}

TEST (ImageFile, ASecondDriveMountsAnImageInUseWriteProtected)
{
    ScratchFolder scratch;
    const auto file = scratch.write ("shared.img", patternImage (737280, 6));
    const auto link = scratch.dir.getChildFile ("shared-link.img");
    fs::create_symlink ("shared.img", pathOf (link));
    const auto inUse = "shared.img" + dash + "80 tracks, 2 sides, 9 sectors (read-only: in use elsewhere)";

    Dp8473 first, second, third, fourth;
    ASSERT_TRUE (first.mount (file).wasOk());
    EXPECT_TRUE (first.isWritable());

    // The second drive may read the image but not write it.
    ASSERT_TRUE (second.mount (file).wasOk());
    EXPECT_FALSE (second.isWritable());
    EXPECT_EQ (second.mountedDescription(), inUse);
    EXPECT_EQ (writeOneSector (second, 1, 0, 1, 0x22), (Bytes { 0x40, 0x02, 0x00, 1, 0, 1, 2 }));
    EXPECT_EQ (toBytes (second.mountedImageSnapshot()), fileBytes (file));

    // The first drive saves, which replaces the file: the new file is held as the old one was,
    // also when it is reached through a link.
    ASSERT_EQ (writeOneSector (first, 1, 0, 1, 0x11)[1], 0x00);
    const auto saved = toBytes (first.mountedImageSnapshot());
    ASSERT_TRUE (first.flush().wasOk());
    EXPECT_EQ (fileBytes (file), saved);
    ASSERT_TRUE (third.mount (link).wasOk());
    EXPECT_FALSE (third.isWritable());
    EXPECT_EQ (third.mountedDescription(), "shared-link.img" + dash + "80 tracks, 2 sides, 9 sectors (read-only: in use elsewhere)");

    // The drive that holds the file may mount it again and stays writable.
    ASSERT_TRUE (first.mount (file).wasOk());
    EXPECT_TRUE (first.isWritable());

    // Once it lets go, the file is free for another drive.
    ASSERT_TRUE (first.eject().wasOk());
    ASSERT_TRUE (fourth.mount (file).wasOk());
    EXPECT_TRUE (fourth.isWritable());
    EXPECT_EQ (fourth.mountedDescription(), "shared.img" + dash + "80 tracks, 2 sides, 9 sectors");
    EXPECT_EQ (toBytes (fourth.mountedImageSnapshot()), saved);
}

TEST (ImageFile, AnImageWhoseSaveCannotWorkIsWriteProtected)
{
    ScratchFolder scratch;
    const auto image = patternImage (737280, 7);
    const auto refused = [] (const juce::String& name)
    {
        return name + dash + "80 tracks, 2 sides, 9 sectors (read-only: cannot save in its folder)";
    };

    // A writable file in a folder that takes no new file: the temporary file of every save
    // would fail. Root writes to any folder, so the mount is made as a user without that right.
    const auto folder = scratch.dir.getChildFile ("locked");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto inLockedFolder = scratch.write ("locked/disk.img", image);
    fs::permissions (pathOf (inLockedFolder), fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions (pathOf (folder), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                          | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    // A name so long that the temporary file's name (the image's name with a mark and a random
    // part added) is too long for the file system.
    const auto withLongName = scratch.dir.getChildFile (juce::String::repeatedString ("w", 250) + ".img");
    {
        // Written in place: the usual replace-through-a-temporary-file cannot make it either.
        juce::FileOutputStream out (withLongName);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.write (image.data(), image.size()));
    }

    struct Case
    {
        const char* what;
        juce::File file;
        bool unprivileged;
    };
    const Case cases[] = {
        { "read-only folder", inLockedFolder, true },
        { "name too long for the temporary file", withLongName, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Dp8473 fdc;
        const auto mounted = c.unprivileged ? asUnprivilegedUser ([&] { return fdc.mount (c.file); }) : fdc.mount (c.file);
        ASSERT_TRUE (mounted.wasOk()) << mounted.getErrorMessage();
        EXPECT_FALSE (fdc.isWritable());
        EXPECT_EQ (fdc.mountedDescription(), refused (c.file.getFileName()));

        // The firmware is told the disk is write-protected, so nothing is changed that could
        // not be saved.
        EXPECT_EQ (writeOneSector (fdc, 5, 1, 9, 0x99), (Bytes { 0x44, 0x02, 0x00, 5, 1, 9, 2 }));
        EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), image);
        EXPECT_TRUE (fdc.eject().wasOk());
        EXPECT_EQ (fileBytes (c.file), image);
        EXPECT_EQ (c.file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"),
                   c.file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"))
            << "no temporary file left behind";
    }

    fs::permissions (pathOf (folder), fs::perms::owner_all);
}
