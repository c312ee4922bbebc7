// Disk images: geometry, mounting and ejecting with their messages, the menu text, and real
// FAT images made by the system's own FAT tools, read and changed through the controller.

#include "DiskWriteBackGate.h"
#include "FloppyTestSupport.h"

#include <string>

using namespace wave::test;
using wave::firmware::Dp8473;

namespace
{
// The text goes through fromUTF8 because juce::String's plain char pointer constructor expects
// ASCII only. The expected menu texts below are joined with it.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Stores the low byte first, as FAT boot sectors do: 2880 is 0x0B40 and becomes 0x40, 0x0B. Bits
// above the sixteenth are dropped silently, and offset + 1 must lie inside the buffer because
// nothing checks it.
void put16 (Bytes& b, std::size_t offset, std::uint32_t v)
{
    b[offset] = static_cast<std::uint8_t> (v);
    b[offset + 1] = static_cast<std::uint8_t> (v >> 8);
}

// The low half goes first, so 10080 (0x2760) is stored as 0x60, 0x27, 0, 0.
void put32 (Bytes& b, std::size_t offset, std::uint32_t v)
{
    put16 (b, offset, v & 0xFFFF);
    put16 (b, offset + 2, v >> 16);
}

// Filled by position in the cases below, so the order of the fields matters. In a FAT boot sector
// a zero 16-bit sector count means that the 32-bit count applies.
struct BootFields
{
    std::uint32_t bytesPerSector, totalSectors16, totalSectors32, sectorsPerTrack, heads;
};

// Everything but these five fields stays zero, so a case can differ from a blank image only
// through them. The size must be at least 36 bytes, since the last field ends at offset 35.
Bytes imageWithBootSector (std::size_t size, const BootFields& f)
{
    Bytes b (size, 0);
    put16 (b, 11, f.bytesPerSector);
    put16 (b, 19, f.totalSectors16);
    put16 (b, 24, f.sectorsPerTrack);
    put16 (b, 26, f.heads);
    put32 (b, 32, f.totalSectors32);
    return b;
}

bool sameGeometry (const Dp8473::Geometry& a, const Dp8473::Geometry& b)
{
    return a.bytesPerSector == b.bytesPerSector && a.sectorsPerTrack == b.sectorsPerTrack && a.heads == b.heads
           && a.tracks == b.tracks;
}
} // namespace

TEST (Geometry, FromTheBootSectorOrTheSize)
{
    struct Case
    {
        const char* what;
        Bytes image;
        bool accepted;
        // Left empty for refused images, where the loop compares against the starting values
        // instead.
        Dp8473::Geometry expected;
    };

    // Each accepted geometry multiplies out to the image size: 512 * 9 * 2 * 80 = 737280. The
    // 32-bit case has 63 * 16 = 1008 sectors per cylinder, and 10080 / 1008 gives 10 tracks. In
    // the refused case with 1441 sectors, cylinders of 18 leave one sector over. The 768-byte and
    // 16384-byte cases have counts that match the image size and fill whole cylinders, so the
    // sector size alone is what rules out their boot sectors.
    const Case cases[] = {
        { "blank 720 KB", Bytes (737280, 0), true, { 512, 9, 2, 80 } },
        { "blank 800 KB", Bytes (819200, 0), true, { 512, 10, 2, 80 } },
        { "blank 1.44 MB", Bytes (1474560, 0), true, { 512, 18, 2, 80 } },
        { "1024-byte sectors", imageWithBootSector (819200, { 1024, 800, 0, 5, 2 }), true, { 1024, 5, 2, 80 } },
        { "1024-byte sectors, one sector short", imageWithBootSector (819200 - 1024, { 1024, 800, 0, 5, 2 }), false, {} },
        { "32-bit sector count", imageWithBootSector (10080 * 512, { 512, 0, 10080, 63, 16 }), true, { 512, 63, 16, 10 } },
        { "128-byte sectors", imageWithBootSector (40 * 128, { 128, 40, 0, 10, 1 }), true, { 128, 10, 1, 4 } },
        { "8192-byte sectors", imageWithBootSector (8 * 8192, { 8192, 8, 0, 2, 2 }), true, { 8192, 2, 2, 2 } },
        { "768-byte sectors: the size decides", imageWithBootSector (737280, { 768, 960, 0, 6, 2 }), true, { 512, 9, 2, 80 } },
        { "16384-byte sectors: the size decides", imageWithBootSector (737280, { 16384, 45, 0, 9, 1 }), true, { 512, 9, 2, 80 } },
        { "boot sector of another size: the size decides", imageWithBootSector (737280, { 512, 2880, 0, 18, 2 }), true, { 512, 9, 2, 80 } },
        { "sector count not whole cylinders", imageWithBootSector (1441 * 512, { 512, 1441, 0, 9, 2 }), false, {} },
        { "no heads", imageWithBootSector (1440 * 512 + 512, { 512, 1441, 0, 9, 0 }), false, {} },
        { "no sectors per track", imageWithBootSector (4096, { 512, 8, 0, 0, 2 }), false, {} },
        { "odd size, empty boot sector", Bytes (737281, 0), false, {} },
        { "35 bytes", Bytes (35, 0), false, {} },
        { "empty", Bytes(), false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Four distinct values that no case expects, so the check shows that a refused image
        // leaves the caller's geometry untouched.
        Dp8473::Geometry g { 1, 2, 3, 4 };
        EXPECT_EQ (Dp8473::geometryForImage (c.image, g), c.accepted);
        const auto expected = c.accepted ? c.expected : Dp8473::Geometry { 1, 2, 3, 4 };
        EXPECT_TRUE (sameGeometry (g, expected))
            << g.bytesPerSector << "/" << g.sectorsPerTrack << "/" << g.heads << "/" << g.tracks;
    }
}

// One controller goes through all the refusals in turn, so each case also starts from whatever the
// one before it left behind.
TEST (Mounting, RefusedFilesKeepTheMountedMedium)
{
    ScratchFolder scratch;
    Dp8473 fdc;
    const auto good = scratch.write ("good.img", patternImage (737280));
    ASSERT_TRUE (fdc.mount (good).wasOk());
    const auto emptyFile = scratch.dir.getChildFile ("empty.img");
    ASSERT_TRUE (emptyFile.create().wasOk());
    // Opening a FIFO for reading normally blocks until a writer appears, so a mount that simply
    // opened this path would hang the test instead of failing it.
    const auto pipe = scratch.dir.getChildFile ("pipe.img"); // nobody ever writes to it
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::File file;
        const char* message;
    };
    // A folder gets the same message as a missing path. The short and empty files exist but yield
    // no geometry, while the pipe exists and fails at the reading step, hence the third message.
    const Case cases[] = {
        { scratch.dir.getChildFile ("missing.img"), "The selected disk image does not exist." },
        { scratch.dir, "The selected disk image does not exist." },
        { scratch.write ("short.img", Bytes (1000, 0)),
          "This is not a supported raw MS-DOS floppy image (720 KB, 800 KB, 1.44 MB, or a valid FAT BPB geometry)." },
        { emptyFile,
          "This is not a supported raw MS-DOS floppy image (720 KB, 800 KB, 1.44 MB, or a valid FAT BPB geometry)." },
        { pipe, "The selected disk image could not be read." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        const auto result = fdc.mount (c.file);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), c.message);
        EXPECT_EQ (fdc.mountedFile(), good);
        // The file name alone would not reveal a half-finished mount, so the bytes in memory are
        // compared as well.
        EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), fileBytes (good));
    }
}

TEST (Mounting, MenuTextFollowsTheMedium)
{
    ScratchFolder scratch;
    Dp8473 fdc;
    EXPECT_EQ (fdc.mountedDescription(), "No disk mounted");

    const auto file = scratch.write ("Blank Disk.img", Bytes (737280, 0));
    ASSERT_TRUE (fdc.mount (file).wasOk());
    EXPECT_TRUE (fdc.isMounted());
    EXPECT_TRUE (fdc.isWritable());
    EXPECT_EQ (fdc.mountedFile(), file);
    EXPECT_EQ (fdc.mountedDescription(), "Blank Disk.img" + dash + "80 tracks, 2 sides, 9 sectors");

    Driver d { fdc };
    {
        // The image is also saved in the background, which could clear the trailing star before it
        // is checked. The inner scope ends the gate's life before flush is called.
        DiskWriteBackGate held (fdc);
        // Cylinder 0, head 0, sector 1 is the start of the image, which is why byte 0 of the file
        // is checked after the flush.
        d.writeSectors (0, 0, 1, 1, Bytes (512, 0x42));
        EXPECT_EQ (fdc.mountedDescription(), "Blank Disk.img" + dash + "80 tracks, 2 sides, 9 sectors *");
    }

    ASSERT_TRUE (fdc.flush().wasOk());
    EXPECT_EQ (fdc.mountedDescription(), "Blank Disk.img" + dash + "80 tracks, 2 sides, 9 sectors");
    EXPECT_EQ (fileBytes (file)[0], 0x42);

    ASSERT_TRUE (fdc.eject().wasOk());
    EXPECT_EQ (fdc.mountedDescription(), "No disk mounted");
    EXPECT_FALSE (fdc.isMounted());
    EXPECT_FALSE (fdc.isWritable());
    EXPECT_EQ (fdc.mountedFile(), juce::File());
    EXPECT_EQ (d.reg (regDigitalInput), 0x80);
    EXPECT_TRUE (fdc.eject().wasOk()) << "ejecting an empty drive";
}

// Nothing here waits or flushes between a write and the mount or eject that follows, so the file
// has to be up to date by the time that call returns.
TEST (Mounting, ChangesAreWrittenBackBeforeTheMediumLeaves)
{
    ScratchFolder scratch;
    Dp8473 fdc;
    Driver d { fdc };
    const auto first = scratch.write ("first.img", patternImage (737280, 1));
    const auto second = scratch.write ("second.img", patternImage (1474560, 2));
    const Bytes sector (512, 0x5A);

    // Mounting another image.
    ASSERT_TRUE (fdc.mount (first).wasOk());
    d.writeSectors (1, 0, 1, 1, sector);
    // Taken before the next mount, because that replaces the image in memory and the changed bytes
    // could no longer be fetched from the controller.
    auto changed = toBytes (fdc.mountedImageSnapshot());
    ASSERT_TRUE (fdc.mount (second).wasOk());
    EXPECT_EQ (fileBytes (first), changed);
    EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), fileBytes (second));

    // Mounting the same image again reads back what was just written.
    d.writeSectors (2, 1, 3, 3, sector);
    // Comparing with this snapshot catches a remount that loads the file before the pending change
    // has reached it; the sector would then hold its old pattern.
    changed = toBytes (fdc.mountedImageSnapshot());
    ASSERT_TRUE (fdc.mount (second).wasOk());
    EXPECT_EQ (toBytes (fdc.mountedImageSnapshot()), changed);
    EXPECT_EQ (fileBytes (second), changed);

    // Ejecting.
    d.writeSectors (79, 1, 18, 18, sector);
    changed = toBytes (fdc.mountedImageSnapshot());
    ASSERT_TRUE (fdc.eject().wasOk());
    EXPECT_EQ (fileBytes (second), changed);
}

//==============================================================================================
// Images made and read by the system's FAT tools

namespace
{
// Reads and writes logical sectors of a mounted FAT12 volume through the controller's
// registers, and follows a file's cluster chain.
struct FatVolume
{
    // The first five members are given by position when the volume is made and must match the
    // mounted image.
    Driver& d;
    int sectorsPerTrack, heads, sizeCode;
    std::uint32_t bytesPerSector;

    // Zero until readBootSector has run. Before that, fileSectors would search no root directory
    // sectors and find nothing.
    std::uint32_t sectorsPerCluster = 0, firstFatSector = 0, rootSector = 0, rootSectors = 0, dataSector = 0;

    // Cylinders and heads count from 0 but sectors from 1. With 9 sectors and 2 heads, logical
    // sector 40 gives cylinder 40 / 18 = 2, head (40 / 9) % 2 = 0 and sector 40 % 9 + 1 = 5.
    void chs (std::uint32_t lba, int& c, int& h, int& r) const
    {
        c = static_cast<int> (lba / static_cast<std::uint32_t> (sectorsPerTrack * heads));
        h = static_cast<int> ((lba / static_cast<std::uint32_t> (sectorsPerTrack)) % static_cast<std::uint32_t> (heads));
        r = static_cast<int> (lba % static_cast<std::uint32_t> (sectorsPerTrack)) + 1;
    }

    Bytes readSector (std::uint32_t lba)
    {
        int c, h, r;
        chs (lba, c, h, r);
        auto t = d.readSectors (c, h, r, r, bytesPerSector, sizeCode);
        // ASSERT needs a function returning void, so this check only records the failure, and the
        // test below guards the index. The returned data may then be short, so callers that index
        // into it depend on a complete read.
        EXPECT_EQ (t.result.size(), 7u);
        if (t.result.size() == 7)
            EXPECT_EQ (t.result[1], 0) << "ST1 of logical sector " << lba;
        return t.data;
    }

    void writeSector (std::uint32_t lba, const Bytes& data)
    {
        int c, h, r;
        chs (lba, c, h, r);
        const auto result = d.writeSectors (c, h, r, r, data, sizeCode);
        ASSERT_EQ (result.size(), 7u);
        EXPECT_EQ (result[1], 0) << "ST1 of logical sector " << lba;
    }

    // Lays out the volume as reserved sectors, FATs, root directory, then data. With 1 reserved
    // sector, 2 FATs of 3 sectors and 112 root entries of 32 bytes in 512-byte sectors, the root
    // starts at 7, takes 7 sectors, and data starts at 14. It must run before fileSectors.
    void readBootSector()
    {
        const auto boot = readSector (0);
        ASSERT_EQ (boot.size(), bytesPerSector);
        ASSERT_EQ (boot[11] | (boot[12] << 8), static_cast<int> (bytesPerSector));
        sectorsPerCluster = boot[13];
        firstFatSector = static_cast<std::uint32_t> (boot[14] | (boot[15] << 8));
        const auto fats = boot[16];
        const auto rootEntries = static_cast<std::uint32_t> (boot[17] | (boot[18] << 8));
        const auto fatSectors = static_cast<std::uint32_t> (boot[22] | (boot[23] << 8));
        rootSector = firstFatSector + fats * fatSectors;
        // Rounds up so that a partly filled last sector counts: 3584 bytes of entries take 4
        // sectors of 1024 bytes.
        rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
        dataSector = rootSector + rootSectors;
    }

    // Logical sectors of a file, in order, and its size.
    std::vector<std::uint32_t> fileSectors (const std::string& name83, std::uint32_t& size)
    {
        // Stays 0 while the name is not found, which keeps the outer loop going. If it is never
        // found, the result is empty and size keeps the caller's value.
        std::uint32_t cluster = 0;
        for (std::uint32_t s = 0; s < rootSectors && cluster == 0; ++s)
        {
            const auto dir = readSector (rootSector + s);
            for (std::size_t e = 0; e + 32 <= dir.size(); e += 32)
            {
                // The name must be in directory form: 11 characters, padded with spaces and
                // without the dot, such as "DATA    BIN".
                if (std::string (dir.begin() + static_cast<std::ptrdiff_t> (e), dir.begin() + static_cast<std::ptrdiff_t> (e + 11)) == name83)
                {
                    cluster = static_cast<std::uint32_t> (dir[e + 26] | (dir[e + 27] << 8));
                    size = static_cast<std::uint32_t> (dir[e + 28] | (dir[e + 29] << 8) | (dir[e + 30] << 16) | (dir[e + 31] << 24));
                    break;
                }
            }
        }

        std::vector<std::uint32_t> sectors;
        std::vector<std::uint8_t> fat;
        // Data clusters start at 2, and FAT12 marks the end of a chain with 0xFF8 or more. The cap
        // on sectors stops a chain that loops back on itself.
        while (cluster >= 2 && cluster < 0xFF8 && sectors.size() < 10000)
        {
            // Cluster 2 is the first in the data area, hence the subtraction: with data at sector
            // 14 and 2 sectors per cluster, cluster 5 covers sectors 20 and 21.
            for (std::uint32_t i = 0; i < sectorsPerCluster; ++i)
                sectors.push_back (dataSector + (cluster - 2) * sectorsPerCluster + i);

            // FAT12: one and a half bytes per entry.
            const auto offset = cluster + cluster / 2;
            const auto fatLba = firstFatSector + offset / bytesPerSector;
            auto lo = readSector (fatLba);
            // An entry can straddle two FAT sectors. For cluster 341 the offset is 341 + 170 =
            // 511, the last byte of a 512-byte sector, so its second byte is byte 0 of the next
            // one.
            auto hi = (offset % bytesPerSector == bytesPerSector - 1) ? readSector (fatLba + 1) : lo;
            const auto at = offset % bytesPerSector;
            const std::uint32_t pair = lo[at] | (hi[(at + 1) % bytesPerSector] << 8);
            // Two entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
            // of the pair; cluster 5 starts at byte 7 and takes the high 12.
            cluster = (cluster & 1) ? (pair >> 4) : (pair & 0xFFF);
        }
        return sectors;
    }
};

struct FatCase
{
    const char* what;
    const char* sizeKiB;
    juce::StringArray mkfsOptions;
    // The size code stands for 128 << code bytes, so 2 goes with 512 and 3 with 1024; it has to
    // agree with bytesPerSector.
    int sectorsPerTrack, heads, sizeCode;
    std::uint32_t bytesPerSector;
};

class FatImages : public ::testing::TestWithParam<FatCase>
{
};
} // namespace

// Two independent paths meet here: mcopy puts a file in and takes it out through the image file,
// while the controller reads and changes it through its registers.
TEST_P (FatImages, FilesReadAndWrittenThroughTheController)
{
    if (! haveFatTools())
        GTEST_SKIP() << "mkfs.fat or mtools missing";

    const auto& param = GetParam();
    ScratchFolder scratch;
    const auto image = scratch.dir.getChildFile ("fat.img");
    const auto source = scratch.write ("source.bin", patternImage (5000, 7));

    juce::StringArray mkfs { mkfsFatPath() };
    mkfs.addArray (param.mkfsOptions);
    // With -C, mkfs.fat creates the image file itself, taking the size in KiB as the last
    // argument.
    mkfs.addArray ({ "-C", image.getFullPathName(), param.sizeKiB });
    juce::String output;
    ASSERT_TRUE (runTool (mkfs, &output)) << output;
    ::setenv ("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_TRUE (runTool ({ "mcopy", "-i", image.getFullPathName(), source.getFullPathName(), "::DATA.BIN" }, &output)) << output;

    Dp8473 fdc;
    ASSERT_TRUE (fdc.mount (image).wasOk());
    EXPECT_EQ (fdc.mountedDescription(),
               "fat.img" + dash + "80 tracks, " + juce::String (param.heads) + " sides, "
                   + juce::String (param.sectorsPerTrack) + " sectors");

    Driver d { fdc };
    d.setReg (regDigitalOutput, 0x1C);
    d.command ({ cmdSenseInterrupt });
    // The result bytes are read and dropped so that they are not still waiting when the first read
    // command is sent.
    d.result();

    FatVolume volume { d, param.sectorsPerTrack, param.heads, param.sizeCode, param.bytesPerSector };
    // An ASSERT inside the helper leaves only the helper; this wrapper also stops the test before
    // it uses an unset layout.
    ASSERT_NO_FATAL_FAILURE (volume.readBootSector());

    std::uint32_t size = 0;
    const auto sectors = volume.fileSectors ("DATA    BIN", size);
    ASSERT_EQ (size, 5000u);
    // The chain covers whole clusters, so it may hold more than the file: 5000 bytes need at least
    // ten 512-byte sectors, or 5120 bytes.
    ASSERT_GE (sectors.size() * param.bytesPerSector, size);

    Bytes read;
    for (auto lba : sectors)
    {
        const auto s = volume.readSector (lba);
        read.insert (read.end(), s.begin(), s.end());
    }
    // Cuts off the unused tail of the last cluster, which is not part of the file.
    read.resize (size);
    EXPECT_EQ (read, fileBytes (source));

    // Change the file's contents in place, sector by sector, as the firmware would.
    const auto replacement = patternImage (size, 8);
    for (std::size_t i = 0; i < sectors.size(); ++i)
    {
        // Reading first keeps the bytes past the file's end. With 512-byte sectors the tenth
        // starts at 4608, so only its first 392 bytes are replaced.
        auto s = volume.readSector (sectors[i]);
        const auto from = i * param.bytesPerSector;
        for (std::size_t k = 0; k < s.size() && from + k < size; ++k)
            s[k] = replacement[from + k];
        volume.writeSector (sectors[i], s);
    }

    // The save thread writes the image back on its own.
    const auto expected = toBytes (fdc.mountedImageSnapshot());
    ASSERT_TRUE (waitFor ([&] { return fileBytes (image) == expected; }, std::chrono::seconds (5)));

    const auto extracted = scratch.dir.getChildFile ("extracted.bin");
    // mcopy reads the file on disk and not the controller's memory, so it must come after the
    // wait.
    ASSERT_TRUE (runTool ({ "mcopy", "-i", image.getFullPathName(), "::DATA.BIN", extracted.getFullPathName() }, &output)) << output;
    EXPECT_EQ (fileBytes (extracted), replacement);
}

// The names become Case0 to Case2, because gtest does not accept the spaces and dots of the
// descriptions in test names.
INSTANTIATE_TEST_SUITE_P (
    MadeByMkfsFat,
    FatImages,
    ::testing::Values (FatCase { "720 KB", "720", {}, 9, 2, 2, 512 },
                       FatCase { "1.44 MB", "1440", {}, 18, 2, 2, 512 },
                       FatCase { "800 KB of 1024-byte sectors", "800", { "-S", "1024", "-g", "2/5" }, 5, 2, 3, 1024 }),
    [] (const auto& info) { return std::string ("Case") + std::to_string (info.index); });

TEST (FatImagesBySize, SectorsOfTheWrongSizeAreRefused)
{
    if (! haveFatTools())
        GTEST_SKIP() << "mkfs.fat or mtools missing";

    ScratchFolder scratch;
    const auto image = scratch.dir.getChildFile ("big.img");
    juce::String output;
    ASSERT_TRUE (runTool ({ mkfsFatPath(), "-S", "1024", "-g", "2/5", "-C", image.getFullPathName(), "800" }, &output)) << output;

    Dp8473 fdc;
    ASSERT_TRUE (fdc.mount (image).wasOk());
    Driver d { fdc };
    // Asks for size code 2, or 512 bytes, on a disk with 1024-byte sectors.
    const auto t = d.readSectors (0, 0, 1, 1, 1024, 2);
    EXPECT_TRUE (t.data.empty());
    // The last four bytes are the cylinder, head, sector and size code, here the same as in the
    // command.
    EXPECT_EQ (t.result, (Bytes { 0x40, 0x04, 0x00, 0, 0, 1, 2 }));
    // The same sector with the matching size code is read in full, so the size alone caused the
    // refusal and the controller still takes commands after it.
    EXPECT_EQ (d.readSectors (0, 0, 1, 1, 1024, 3).data, slice (fileBytes (image), 0, 1024));
}
