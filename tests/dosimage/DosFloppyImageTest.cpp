/*
 * Checks DosFloppyImage from two sides: the bytes its writers put on a 720 KB FAT12 image, and how
 * its reader treats sound, foreign and damaged images. The helpers at the top build repeatable
 * content, decode and patch raw FAT12 fields, and run fsck.fat, mkfs.fat and mtools, so the
 * results are also judged by independent programs. Each test gets its own scratch folder from the
 * fixture. The damage tests share one pattern: make a good image, copy it into memory, patch a few
 * bytes, write it back as a file and compare the exact error message. Those messages are therefore
 * part of the tested behaviour, and rewording one breaks tests here.
 */
#include "TestFolders.h"
#include "firmware/DosFloppyImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using wave::firmware::DosFloppyImage;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// 1440 sectors of 512 bytes.
constexpr std::size_t kImageBytes = 737280;
// One boot sector, two FATs of three sectors and seven root directory sectors come first: 14 * 512
// = 7168. Cluster 2, the first data cluster, begins here, which leaves 730112 bytes, or 713
// clusters of 1024.
constexpr std::size_t kDataStart = 7168;
// The root directory follows the boot sector and both FATs: 7 * 512 = 3584. Its 112 entries of 32
// bytes fill another 3584 bytes, up to kDataStart.
constexpr std::size_t kRootStart = 3584;

// Xorshift generator: the same count and seed give the same bytes on every run, so a test can
// rebuild the expected content instead of keeping it.
Bytes patternBytes (std::size_t count, std::uint32_t seed)
{
    Bytes bytes (count);
    // Xorshift stays at zero forever once it is zero, so the lowest bit is forced on. As a result
    // an even seed and the next odd one, such as 4 and 5, give the same sequence.
    std::uint32_t x = seed | 1u;
    for (auto& b : bytes)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (std::uint8_t) (x >> 24);
    }
    return bytes;
}

// The ASSERT macros return from this helper only; the calling test carries on, though it is
// already marked as failed.
void writeBytes (const juce::File& file, const Bytes& bytes)
{
    // replaceWithData deletes the file when given nothing; an empty file is wanted here.
    if (bytes.empty())
    {
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk()) << file.getFullPathName();
        return;
    }
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << file.getFullPathName();
}

// A file that cannot be loaded comes back as an empty vector, just like an empty file. Callers
// that go on to index the result check its size first where a missing file is a likely outcome.
Bytes readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return {};
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Copies a fixed-width field, padding spaces included, so expected values must be written at full
// width, for example "BANK    SET" for 11 bytes.
std::string text (const Bytes& image, std::size_t offset, std::size_t length)
{
    return std::string (reinterpret_cast<const char*> (image.data() + offset), length);
}

// FAT fields are little-endian. Indexing is unchecked, so both bytes must lie inside the vector.
std::uint32_t le16 (const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32 (const Bytes& b, std::size_t at) { return le16 (b, at) | (le16 (b, at + 2) << 16); }

// Keeps the low 16 bits of v and overwrites two bytes in place; the vector must already be long
// enough.
void putLe16 (Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = (std::uint8_t) v;
    b[at + 1] = (std::uint8_t) (v >> 8);
}

void putLe32 (Bytes& b, std::size_t at, std::uint32_t v)
{
    putLe16 (b, at, v & 0xFFFF);
    putLe16 (b, at + 2, v >> 16);
}

// A FAT12 entry, written out the long way: two entries share three bytes.
std::uint32_t fat12 (const Bytes& image, std::size_t fatStart, std::uint32_t cluster)
{
    // Entries are 12 bits, so cluster n starts at byte n * 3 / 2, rounded down. Cluster 2 uses
    // bytes 3 and 4, cluster 3 uses bytes 4 and 5, and byte 4 is split between them.
    const auto lo = image[fatStart + cluster * 3 / 2];
    const auto hi = image[fatStart + cluster * 3 / 2 + 1];
    // An even cluster takes the whole first byte and the low half of the second; an odd one takes
    // the high half of the first byte and the whole second. With F9 FF FF at the start, entry 0 is
    // 0xFF9 and entry 1 is 0xFFF.
    return cluster % 2 == 0 ? (lo | ((hi & 0x0F) << 8)) : ((lo >> 4) | (hi << 4));
}

// Changes one entry in one FAT copy and preserves the half byte that belongs to its neighbour.
// Setting cluster 3 to 4000 (0xFA0) puts 0 in the high half of byte 4 and 0xFA in byte 5, while
// the low half of byte 4 still serves cluster 2.
void setFat12 (Bytes& image, std::size_t fatStart, std::uint32_t cluster, std::uint32_t value)
{
    auto& lo = image[fatStart + cluster * 3 / 2];
    auto& hi = image[fatStart + cluster * 3 / 2 + 1];
    if (cluster % 2 == 0)
    {
        lo = (std::uint8_t) value;
        hi = (std::uint8_t) ((hi & 0xF0) | ((value >> 8) & 0x0F));
    }
    else
    {
        lo = (std::uint8_t) ((lo & 0x0F) | ((value << 4) & 0xF0));
        hi = (std::uint8_t) (value >> 4);
    }
}

struct ToolRun
{
    // Stays -1 when the program could not be started, so a check against 0 or 1 fails and prints
    // the reason held in output.
    int exitCode = -1;
    juce::String output;
};

// Runs a program to its end and collects stdout and stderr together. The first argument is the
// program itself.
ToolRun runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    ToolRun run;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        run.output = "could not start " + args[0];
        return run;
    }
    // The output is drained before waiting: a child that fills its pipe would otherwise block on
    // writing and not finish.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (30000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// mtools refuses images whose geometry it does not expect unless told not to check.
ToolRun mtools (juce::StringArray args)
{
    // Both insertions go to the front, so the later one ends up first: env, then the variable,
    // then the tool and its arguments. env sets the variable for that child alone and leaves the
    // test process unchanged.
    args.insert (0, "MTOOLS_SKIP_CHECK=1");
    args.insert (0, "/usr/bin/env");
    return runTool (args);
}

// Returns the first path that exists, or an empty string, which callers turn into a failure naming
// the package to install.
juce::String fsckFat()
{
    for (auto path : { "/usr/sbin/fsck.fat", "/sbin/fsck.fat" })
        if (juce::File (path).existsAsFile())
            return path;
    return {};
}

juce::String mkfsFat()
{
    for (auto path : { "/usr/sbin/mkfs.fat", "/sbin/mkfs.fat" })
        if (juce::File (path).existsAsFile())
            return path;
    return {};
}

// Passes when fsck.fat exits with 0, or when it exits with 1 and each line it printed is on the
// short list of tolerated ones.
void expectFsckClean (const juce::File& image)
{
    const auto fsck = fsckFat();
    ASSERT_TRUE (fsck.isNotEmpty()) << "fsck.fat (dosfstools) is not installed";
    // With -n the checker only reports and does not alter the image, so the same file can be
    // examined further afterwards.
    const auto run = runTool ({ fsck, "-n", image.getFullPathName() });
    if (run.exitCode == 0)
        return;

    // The images carry their volume label only in the boot sector, with no label entry in the
    // root directory. fsck.fat mentions that (and would drop the boot-sector label); anything else
    // it reports is damage.
    juce::StringArray complaints;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        // Tolerated lines are blanks, the version banner, the two label messages, the note that
        // nothing was changed, and the closing summary, which starts with the image path. Whatever
        // remains counts as a complaint.
        if (line.trim().isEmpty() || line.startsWith ("fsck.fat ") || line == "Leaving filesystem unchanged."
            || line.startsWith ("Label in boot sector is ") || line.trim() == "Auto-removing label from boot sector."
            || line.startsWith (image.getFullPathName() + ": "))
            continue;
        complaints.add (line);
    }
    // 1 is the checker's code for problems it could correct. Other codes, including the -1 of a
    // tool that did not start, must fail even if no complaint was collected.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (complaints.isEmpty()) << run.output;
}

void expectMcopyExtracts (const juce::File& image, const juce::String& dosName, const Bytes& expected,
                          const juce::File& scratch)
{
    // An unused name keeps mcopy from meeting an existing file, where it would ask whether to
    // overwrite.
    const auto out = scratch.getNonexistentChildFile ("extracted", ".bin");
    const auto run = mtools ({ "mcopy", "-i", image.getFullPathName(), "::" + dosName, out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (readBytes (out), expected);
}

// Gives each test a fresh scratch folder and removes it afterwards, so fixed file names such as
// base.img and probe.img cannot clash between tests.
class DosImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = wave::test::makeScratchFolder ("vantrel-dosimage");
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes bytes under the given name in the scratch folder, replacing a file already there.
    juce::File makeSource (const juce::String& name, const Bytes& bytes)
    {
        auto file = folder.getChildFile (name);
        writeBytes (file, bytes);
        return file;
    }

    // An image made by createWithWaveSetup from a bank file of `size` bytes, returned as bytes.
    Bytes bankImage (std::size_t size, const juce::String& name = "BANK.SET")
    {
        const auto source = makeSource (name, patternBytes (size, 7));
        const auto image = folder.getChildFile ("base.img");
        // gtest's ASSERT macros need a function returning void, so a failure is recorded with
        // EXPECT and the image is still returned.
        EXPECT_TRUE (DosFloppyImage::createWithWaveSetup (image, source).wasOk());
        return readBytes (image);
    }

    // Sends an in-memory image through a real file, because readWaveSetup takes a path. Each call
    // overwrites probe.img, and an emptied vector becomes an empty file.
    juce::Result readBack (const Bytes& image, DosFloppyImage::SetupFile& out)
    {
        const auto file = folder.getChildFile ("probe.img");
        writeBytes (file, image);
        return DosFloppyImage::readWaveSetup (file, out);
    }

    juce::File folder;
};

// The image a blank 720 KB disk must be, built field by field.
Bytes expectedBlankImage (const char* label)
{
    Bytes image (kImageBytes, 0);
    // From offset 11: 512 bytes per sector, 2 sectors per cluster, 1 reserved sector, 2 FATs, 112
    // root entries, 0x05A0 = 1440 sectors in total, media byte 0xF9, 3 sectors per FAT, 9 sectors
    // per track and 2 heads.
    const std::uint8_t head[] { 0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0',
                                0x00, 0x02, 2, 1, 0, 2, 112, 0, 0xA0, 0x05, 0xF9, 3, 0, 9, 0, 2, 0 };
    std::memcpy (image.data(), head, sizeof (head));
    // Marks the serial number, label and file system type that follow as present.
    image[38] = 0x29;
    std::memcpy (image.data() + 43, label, 11);
    std::memcpy (image.data() + 54, "FAT12   ", 8);
    image[510] = 0x55;
    image[511] = 0xAA;
    // Each FAT is three sectors long, so the second starts at 512 + 1536 = 2048. The first two
    // entries are reserved: the first repeats the media byte 0xF9 and the second is 0xFFF, while
    // the zeros after them mean free clusters.
    for (std::size_t fat : { 512u, 2048u })
    {
        image[fat] = 0xF9;
        image[fat + 1] = 0xFF;
        image[fat + 2] = 0xFF;
    }
    return image;
}
} // namespace

// Compares the whole image with the reference rather than spot-checking fields, so a stray
// non-zero byte anywhere is caught.
TEST_F (DosImage, BlankImageIsExactlyTheFormattedDisk)
{
    const auto before = (std::uint32_t) juce::Time::currentTimeMillis();
    ASSERT_TRUE (DosFloppyImage::createEmpty (folder.getChildFile ("blank")).wasOk());
    const auto after = (std::uint32_t) juce::Time::currentTimeMillis();

    const auto file = folder.getChildFile ("blank.img");
    auto image = readBytes (file);
    // Must stop the test here if the file is missing or short, because the next lines index into
    // the vector.
    ASSERT_EQ (image.size(), kImageBytes);

    const auto serial = le32 (image, 39);
    // The unsigned differences stay correct when the 32-bit clock wraps between the two readings:
    // with before = 0xFFFFFFFE and serial = 1, serial - before is 3.
    EXPECT_LE (serial - before, after - before) << "serial is the low 32 bits of the time in ms";

    auto expected = expectedBlankImage ("VANTREL    ");
    // The serial depends on the clock, so it is copied from the image once its range has been
    // checked; all other bytes are fixed.
    putLe32 (expected, 39, serial);
    EXPECT_TRUE (image == expected);

    expectFsckClean (file);
    const auto listing = mtools ({ "mdir", "-i", file.getFullPathName(), "::" });
    EXPECT_EQ (listing.exitCode, 0) << listing.output;

    DosFloppyImage::SetupFile out;
    // A blank disk is a valid layout with an empty directory, so it gets the message for no bank
    // and not one of the layout errors.
    EXPECT_EQ (DosFloppyImage::readWaveSetup (file, out).getErrorMessage(), "The floppy image contains no .SET file.");
}

TEST_F (DosImage, DestinationWithoutExtensionGetsImg)
{
    const auto source = makeSource ("X.SET", patternBytes (100, 1));
    // .img is added only when the chosen name has no extension; an extension that is present is
    // kept with its case.
    const struct
    {
        const char* chosen;
        const char* written;
    } cases[] { { "disk", "disk.img" }, { "disk.dsk", "disk.dsk" }, { "disk.IMA", "disk.IMA" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        ASSERT_TRUE (DosFloppyImage::createEmpty (folder.getChildFile (c.chosen)).wasOk());
        EXPECT_EQ (folder.getChildFile (c.written).getSize(), (juce::int64) kImageBytes);
        // Deleting the result lets the next size check prove that createWithWaveSetup wrote the
        // file, not createEmpty before it.
        ASSERT_TRUE (folder.getChildFile (c.written).deleteFile());

        ASSERT_TRUE (DosFloppyImage::createWithWaveSetup (folder.getChildFile (c.chosen), source).wasOk());
        EXPECT_EQ (folder.getChildFile (c.written).getSize(), (juce::int64) kImageBytes);
        ASSERT_TRUE (folder.getChildFile (c.written).deleteFile());
    }
}

// Covers the full path of one bank: directory entry, cluster chain, data and unused space, then
// fsck.fat, mcopy and the class's own reader.
TEST_F (DosImage, BankFileIsStoredContiguouslyAndReadByRealTools)
{
    const auto content = patternBytes (274044, 42);
    const auto source = makeSource ("My Bank.set", content);
    const auto file = folder.getChildFile ("bank.img");
    ASSERT_TRUE (DosFloppyImage::createWithWaveSetup (file, source).wasOk());

    const auto image = readBytes (file);
    ASSERT_EQ (image.size(), kImageBytes);
    EXPECT_EQ (text (image, 43, 11), "VANTREL SET");

    // The expected entry holds the name, the archive attribute 0x20, first cluster 2 and the size.
    // All 32 bytes are compared, so the time and date fields must be zero too.
    Bytes entry (32, 0);
    std::memcpy (entry.data(), "MYBANK  SET", 11);
    entry[11] = 0x20;
    entry[26] = 2;
    putLe32 (entry, 28, 274044);
    EXPECT_EQ (Bytes (image.begin() + kRootStart, image.begin() + kRootStart + 32), entry);
    // The rest of the root directory must be zero, as a first byte of 0 marks where the directory
    // ends.
    EXPECT_TRUE (std::all_of (image.begin() + kRootStart + 32, image.begin() + kDataStart, [] (auto b) { return b == 0; }));

    // 268 clusters, 2 to 269, each pointing to the next.
    EXPECT_EQ (fat12 (image, 512, 0), 0xFF9u);
    EXPECT_EQ (fat12 (image, 512, 1), 0xFFFu);
    // 274044 bytes need 268 clusters of 1024, the last holding 636 bytes. ASSERT stops at the
    // first broken link instead of reporting every later one.
    for (std::uint32_t c = 2; c < 269; ++c)
        ASSERT_EQ (fat12 (image, 512, c), c + 1) << "cluster " << c;
    // 0xFFF ends the chain, and the cluster after it must still be free.
    EXPECT_EQ (fat12 (image, 512, 269), 0xFFFu);
    EXPECT_EQ (fat12 (image, 512, 270), 0u);
    EXPECT_TRUE (std::equal (image.begin() + 512, image.begin() + 2048, image.begin() + 2048)) << "FAT 2 copies FAT 1";

    EXPECT_TRUE (std::equal (content.begin(), content.end(), image.begin() + kDataStart));
    // Covers both the unused tail of the last cluster and all clusters after it.
    EXPECT_TRUE (std::all_of (image.begin() + kDataStart + (std::ptrdiff_t) content.size(), image.end(), [] (auto b) { return b == 0; }));

    expectFsckClean (file);
    expectMcopyExtracts (file, "MYBANK.SET", content, folder);

    DosFloppyImage::SetupFile out;
    ASSERT_TRUE (DosFloppyImage::readWaveSetup (file, out).wasOk());
    EXPECT_EQ (out.name, "MYBANK.SET");
    EXPECT_TRUE (bytesOf (out.data) == content);
}

TEST_F (DosImage, WavetableFileIsStoredAndReadByRealTools)
{
    // 330 bytes, which fit in one cluster; its FAT entry below is therefore an end mark at once.
    auto content = patternBytes (10 + 64 * 5, 3);
    content[9] = 0x55;
    const auto source = makeSource ("Strings.WTB", content);
    const auto file = folder.getChildFile ("table.img");
    ASSERT_TRUE (DosFloppyImage::createWithWaveWavetable (file, source).wasOk());

    const auto image = readBytes (file);
    EXPECT_EQ (text (image, 43, 11), "VANTREL WTB");
    EXPECT_EQ (text (image, kRootStart, 11), "STRINGS WTB");
    EXPECT_EQ (fat12 (image, 512, 2), 0xFFFu);

    expectFsckClean (file);
    expectMcopyExtracts (file, "STRINGS.WTB", content, folder);

    DosFloppyImage::SetupFile out;
    // The reader looks for the SET extension only, so a sound disk holding a wavetable still
    // counts as having no bank.
    EXPECT_EQ (DosFloppyImage::readWaveSetup (file, out).getErrorMessage(), "The floppy image contains no .SET file.");
}

TEST_F (DosImage, OnlyNativeWavetableFilesAreAccepted)
{
    // The accepted sizes have the form 10 + 64 * n: 138 is n = 2, 202 is n = 3 and 64138 is n =
    // 1002. One step outside, 74 (n = 1) and 64202 (n = 1003), is refused, as are 137 and 139,
    // which miss the step. Byte 9 must be 0x55, and the extension must be exactly WTB in upper,
    // lower or mixed case.
    const struct
    {
        const char* name;
        std::size_t size;
        std::uint8_t byte9;
        bool accepted;
    } cases[] {
        { "a.wtb", 138, 0x55, true },   { "a.WTB", 64138, 0x55, true },  { "a.Wtb", 202, 0x55, true },
        { "a.wtb", 137, 0x55, false },  { "a.wtb", 139, 0x55, false },   { "a.wtb", 64202, 0x55, false },
        { "a.wtb", 74, 0x55, false },   { "a.wtb", 138, 0x54, false },   { "a.bin", 138, 0x55, false },
        { "a", 138, 0x55, false },      { "a.wtbx", 138, 0x55, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " " + std::to_string (c.size));
        auto content = patternBytes (c.size, 9);
        content[9] = c.byte9;
        const auto source = makeSource (c.name, content);
        const auto destination = folder.getChildFile ("out.img");
        // Removed before each case so that the later check for its absence concerns this call and
        // not an earlier accepted one.
        destination.deleteFile();

        const auto result = DosFloppyImage::createWithWaveWavetable (destination, source);
        if (c.accepted)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(),
                       "Select a native .WTB wavetable file (a wavetable record with optional wave data).");
            EXPECT_FALSE (destination.exists());
        }
        source.deleteFile();
    }
}

TEST_F (DosImage, ShortNamesKeepOnlyDosCharacters)
{
    // Letters become upper case, and characters not kept, such as spaces, plus signs and non-ASCII
    // letters, are dropped before the name is cut to 8 and the extension to 3. Only the last dot
    // separates them: "what.ever.set" gives WHATEVER and SET. A name left empty becomes DISK and a
    // missing extension becomes SET. The literal for über is split because the hex escape would
    // otherwise swallow the following "be" as more digits.
    const struct
    {
        const char* source;
        const char* entry;
    } cases[] {
        { "My Bank.set", "MYBANK  SET" },     { "\xC3\xBC" "ber.set", "BER     SET" }, // über
        { "\xC3\xA4.set", "DISK    SET" },    { "bank", "BANK    SET" },
        { "averyverylongname.set", "AVERYVERSET" }, { "a+b=c,d.set", "ABCD    SET" },
        { "$ok{1}~!.set", "$OK{1}~!SET" },    { "x.s+t", "X       ST " },
        { "x.setup", "X       SET" },         { "what.ever.set", "WHATEVERSET" },
        { "bank.", "BANK    SET" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto source = makeSource (juce::String::fromUTF8 (c.source), patternBytes (10, 2));
        const auto destination = folder.getChildFile ("names.img");
        ASSERT_TRUE (DosFloppyImage::createWithWaveSetup (destination, source).wasOk());
        EXPECT_EQ (text (readBytes (destination), kRootStart, 11), c.entry);
        source.deleteFile();
    }
}

// Tests both sides of the capacity limit: 730112 bytes use all 713 clusters, 2 to 714, and a
// single byte more is refused.
TEST_F (DosImage, LargestFileFillsTheDataArea)
{
    const auto content = patternBytes (730112, 5);
    const auto file = folder.getChildFile ("full.img");
    ASSERT_TRUE (DosFloppyImage::createWithWaveSetup (file, makeSource ("FULL.SET", content)).wasOk());

    const auto image = readBytes (file);
    ASSERT_EQ (image.size(), kImageBytes);
    EXPECT_EQ (fat12 (image, 512, 713), 714u);
    EXPECT_EQ (fat12 (image, 512, 714), 0xFFFu);
    EXPECT_TRUE (std::equal (content.begin(), content.end(), image.begin() + kDataStart));
    expectFsckClean (file);

    DosFloppyImage::SetupFile out;
    ASSERT_TRUE (DosFloppyImage::readWaveSetup (file, out).wasOk());
    EXPECT_TRUE (bytesOf (out.data) == content);

    const auto tooBig = folder.getChildFile ("toobig.img");
    EXPECT_EQ (DosFloppyImage::createWithWaveSetup (tooBig, makeSource ("BIG.SET", patternBytes (730113, 5))).getErrorMessage(),
               "The selected file does not fit on a 720 KB DD floppy.");
    // The size must be refused before the destination is created, so no partial image is left
    // behind.
    EXPECT_FALSE (tooBig.exists());
}

TEST_F (DosImage, CreateFailuresAreReported)
{
    const auto bank = makeSource ("BANK.SET", patternBytes (500, 4));
    const auto empty = makeSource ("EMPTY.SET", {});
    const auto subfolder = folder.getChildFile ("sub.img");
    // A folder whose name already ends in .img keeps that name as a destination and is used below
    // as an invalid source as well.
    ASSERT_TRUE (subfolder.createDirectory().wasOk());
    const auto missingFolder = folder.getChildFile ("nowhere/disk.img");

    // The two clash cases show that the comparison is made after .img has been added: "self" only
    // becomes the same path as "self.img" at that point.
    const struct
    {
        const char* what;
        juce::File destination, source;
        const char* message;
    } cases[] {
        // The source does not exist: the clash must be found before anything is read.
        { "same file", folder.getChildFile ("self.img"), folder.getChildFile ("self.img"),
          "Save the disk image to a different file from its source." },
        { "same file once .img is added", folder.getChildFile ("self"), folder.getChildFile ("self.img"),
          "Save the disk image to a different file from its source." },
        { "missing source", folder.getChildFile ("a.img"), folder.getChildFile ("GONE.SET"), "The selected file does not exist." },
        { "source is a folder", folder.getChildFile ("a.img"), subfolder, "The selected file does not exist." },
        { "empty source", folder.getChildFile ("a.img"), empty, "The file could not be read." },
        { "destination is a folder", subfolder, bank, "The floppy image could not be written." },
        { "destination folder missing", missingFolder, bank, "The floppy image could not be written." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (DosFloppyImage::createWithWaveSetup (c.destination, c.source).getErrorMessage(), c.message);
    }
    EXPECT_TRUE (subfolder.isDirectory()) << "a folder is never replaced by an image";
    EXPECT_EQ (DosFloppyImage::createEmpty (subfolder).getErrorMessage(), "The blank floppy image could not be written.");
    EXPECT_EQ (DosFloppyImage::createEmpty (missingFolder).getErrorMessage(), "The blank floppy image could not be written.");

    // An existing file is replaced whole.
    const auto old = makeSource ("old.img", patternBytes (2000000, 6));
    ASSERT_TRUE (DosFloppyImage::createEmpty (old).wasOk());
    EXPECT_EQ (old.getSize(), (juce::int64) kImageBytes);
}

// Proves the reader takes its geometry from the boot sector, as mkfs.fat lays out the three disk
// sizes differently from the 720 KB images made by this class.
TEST_F (DosImage, ReadsBankFromImagesMadeByMkfsAndMtools)
{
    const auto mkfs = mkfsFat();
    ASSERT_TRUE (mkfs.isNotEmpty()) << "mkfs.fat (dosfstools) is not installed";

    const struct
    {
        const char* kilobytes;
        const char* label;
    } geometries[] { { "720", "VANTRELDISK" }, { "1440", "NOLABEL" }, { "2880", "BANKS" } };

    const auto small = makeSource ("small.bin", patternBytes (3000, 11));
    const auto other = makeSource ("other.bin", patternBytes (5000, 12));
    // Far larger than the 3000-byte file deleted below, so the bank cannot fit in the gap left in
    // front of OTHER.BIN and its chain has to jump.
    const auto content = patternBytes (150000, 13);
    const auto bank = makeSource ("Long Bank Name.set", content);

    for (const auto& g : geometries)
    {
        SCOPED_TRACE (g.kilobytes);
        const auto image = folder.getChildFile (juce::String ("mkfs") + g.kilobytes + ".img");
        image.deleteFile();
        // -C creates the image file, with its size in kilobytes as the last argument, and -F 12
        // forces FAT12.
        const auto made = runTool ({ mkfs, "-C", "-F", "12", "-n", g.label, image.getFullPathName(), g.kilobytes });
        ASSERT_EQ (made.exitCode, 0) << made.output;

        // A subdirectory named like a bank, a long-name entry, and a fragmented file: the hole that
        // deleting the first file leaves is filled first.
        const auto i = image.getFullPathName();
        // The order matters: SMALL.BIN must be stored before OTHER.BIN and deleted before the bank
        // is copied, or there would be no gap.
        for (const auto& step : std::vector<juce::StringArray> {
                 { "mmd", "-i", i, "::SUB.SET" },
                 { "mcopy", "-i", i, small.getFullPathName(), "::SMALL.BIN" },
                 { "mcopy", "-i", i, other.getFullPathName(), "::OTHER.BIN" },
                 { "mdel", "-i", i, "::SMALL.BIN" },
                 { "mcopy", "-i", i, bank.getFullPathName(), "::" } })
        {
            const auto run = mtools (step);
            ASSERT_EQ (run.exitCode, 0) << step.joinIntoString (" ") << ": " << run.output;
        }

        DosFloppyImage::SetupFile out;
        const auto result = DosFloppyImage::readWaveSetup (image, out);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // mtools stores the long name in extra entries and this alias in the ordinary one; the
        // reader reports the alias.
        EXPECT_EQ (out.name, "LONGBA~1.SET");
        EXPECT_TRUE (bytesOf (out.data) == content);
    }
}

TEST_F (DosImage, DirectoryEntriesAreChosenLikeDos)
{
    // A two-cluster bank in entry 1; entry 0 is what each case makes of it.
    auto base = bankImage (2000);
    // Entry 1 starts as a full copy of entry 0, so both point to the same clusters until a case
    // changes entry 0.
    std::copy (base.begin() + kRootStart, base.begin() + kRootStart + 32, base.begin() + kRootStart + 32);

    // Deleted entries (0xE5), volume labels, subdirectories, long-name parts and other extensions
    // are skipped and the search goes on. A first byte of 0 ends it, so the good entry behind is
    // not reached. The last case changes both entries, at offsets 8 and 32 + 8 = 40, to show that
    // the extension must be stored in upper case.
    const struct
    {
        const char* what;
        std::function<void (Bytes&)> patch;
        const char* message; // nullptr: entry 1's file is found
    } cases[] {
        { "deleted bank first", [] (Bytes& im) { im[kRootStart] = 0xE5; putLe16 (im, kRootStart + 26, 3000); }, nullptr },
        { "volume label first", [] (Bytes& im) { std::memcpy (&im[kRootStart], "LABEL   SET", 11); im[kRootStart + 11] = 0x08; }, nullptr },
        { "subdirectory first", [] (Bytes& im) { im[kRootStart + 11] = 0x10; putLe16 (im, kRootStart + 26, 600); }, nullptr },
        { "long-name entry first", [] (Bytes& im) { im[kRootStart + 11] = 0x0F; }, nullptr },
        { "other file first", [] (Bytes& im) { std::memcpy (&im[kRootStart + 8], "TXT", 3); }, nullptr },
        { "end of directory first", [] (Bytes& im) { im[kRootStart] = 0; }, "The floppy image contains no .SET file." },
        { "lower-case extension", [] (Bytes& im) { std::memcpy (&im[kRootStart + 8], "set", 3); std::memcpy (&im[kRootStart + 40], "Set", 3); },
          "The floppy image contains no .SET file." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto image = base;
        // Renames entry 1, so the name returned tells which of the two entries was picked.
        std::memcpy (&image[kRootStart + 32], "SECOND  ", 8);
        c.patch (image);
        DosFloppyImage::SetupFile out;
        const auto result = readBack (image, out);
        if (c.message == nullptr)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (out.name, "SECOND.SET");
            EXPECT_TRUE (bytesOf (out.data) == patternBytes (2000, 7));
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.message);
        }
    }
}

// Each case spoils one aspect of a good image and names the stage that must refuse it: opening,
// layout values, structure bounds, directory entry or cluster chain.
TEST_F (DosImage, HostileImagesFailWithTheirMessage)
{
    // A three-cluster bank: clusters 2, 3 and 4.
    const auto base = bankImage (3000);
    const auto entry = kRootStart;

    const char* const unreadable = "The floppy image could not be read.";
    const char* const layout = "The floppy image has an invalid FAT12 layout.";
    const char* const truncated = "The floppy image FAT12 structures are truncated.";
    const char* const badEntry = "The .SET directory entry is invalid.";
    const char* const incomplete = "The .SET cluster chain is incomplete.";

    // With 65535-byte sectors the directory moves to 7 * 65535 = 458745, still inside the image
    // but zero, so the search ends at once. With 1437 reserved sectors the fixed areas need 1437 +
    // 6 + 7 = 1450 of 1440 sectors and are reported as truncated. The loops 2, 3, 2 and 2, 2, 2
    // would supply the three clusters that 3000 bytes need, so counting clusters is not enough to
    // refuse them.
    const struct
    {
        const char* what;
        std::function<void (Bytes&)> patch;
        const char* message;
    } cases[] {
        { "shorter than a sector", [] (Bytes& im) { im.resize (511); }, unreadable },
        { "empty file", [] (Bytes& im) { im.clear(); }, unreadable },
        { "bytes per sector below 128", [] (Bytes& im) { putLe16 (im, 11, 127); }, layout },
        { "no sectors per cluster", [] (Bytes& im) { im[13] = 0; }, layout },
        { "no reserved sectors", [] (Bytes& im) { putLe16 (im, 14, 0); }, layout },
        { "no FATs", [] (Bytes& im) { im[16] = 0; }, layout },
        { "no root entries", [] (Bytes& im) { putLe16 (im, 17, 0); }, layout },
        { "no sectors per FAT", [] (Bytes& im) { putLe16 (im, 22, 0); }, layout },
        { "cut inside the root directory", [] (Bytes& im) { im.resize (5000); }, truncated },
        { "huge FATs", [] (Bytes& im) { putLe16 (im, 22, 0xFFFF); }, truncated },
        { "huge sectors and clusters", [] (Bytes& im) { putLe16 (im, 11, 0xFFFF); im[13] = 0xFF; putLe16 (im, 22, 0x100); }, truncated },
        { "huge sectors move the directory into empty space", [] (Bytes& im) { putLe16 (im, 11, 0xFFFF); im[13] = 0xFF; },
          "The floppy image contains no .SET file." },
        { "huge root directory", [] (Bytes& im) { putLe16 (im, 17, 0xFFFF); }, truncated },
        { "reserved area fills the image", [] (Bytes& im) { putLe16 (im, 14, 1437); }, truncated },
        { "first cluster 0", [=] (Bytes& im) { putLe16 (im, entry + 26, 0); }, badEntry },
        { "first cluster 1", [=] (Bytes& im) { putLe16 (im, entry + 26, 1); }, badEntry },
        { "size 0", [=] (Bytes& im) { putLe32 (im, entry + 28, 0); }, badEntry },
        { "first cluster past FAT12", [=] (Bytes& im) { putLe16 (im, entry + 26, 4088); }, incomplete },
        { "first cluster 0xFFFF", [=] (Bytes& im) { putLe16 (im, entry + 26, 0xFFFF); }, incomplete },
        { "first cluster past the disk", [=] (Bytes& im) { putLe16 (im, entry + 26, 4000); }, incomplete },
        { "absurd size", [=] (Bytes& im) { putLe32 (im, entry + 28, 0xFFFFFFFF); }, incomplete },
        { "chain ends early", [] (Bytes& im) { setFat12 (im, 512, 3, 0xFFF); }, incomplete },
        { "chain to a free cluster", [] (Bytes& im) { setFat12 (im, 512, 3, 0); }, incomplete },
        { "chain to a bad cluster", [] (Bytes& im) { setFat12 (im, 512, 2, 0xFF7); }, incomplete },
        { "chain past the disk", [] (Bytes& im) { setFat12 (im, 512, 3, 4000); }, incomplete },
        { "chain loops back", [] (Bytes& im) { setFat12 (im, 512, 3, 2); }, incomplete },
        { "chain loops on itself", [] (Bytes& im) { setFat12 (im, 512, 2, 2); }, incomplete },
        { "cut inside the file", [] (Bytes& im) { im.resize (kDataStart + 2500); }, incomplete },
        { "cut before the file", [] (Bytes& im) { im.resize (kDataStart); }, incomplete },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto image = base;
        c.patch (image);
        // Filled beforehand to prove that a failed read clears both fields and does not leave an
        // earlier bank in place.
        DosFloppyImage::SetupFile out { juce::MemoryBlock (10, true), "STALE.SET" };
        EXPECT_EQ (readBack (image, out).getErrorMessage(), c.message);
        EXPECT_TRUE (out.data.isEmpty());
        EXPECT_TRUE (out.name.isEmpty());
    }

    DosFloppyImage::SetupFile out;
    EXPECT_EQ (DosFloppyImage::readWaveSetup (folder.getChildFile ("missing.img"), out).getErrorMessage(), unreadable);
    // A folder gets the same message as a missing file.
    EXPECT_EQ (DosFloppyImage::readWaveSetup (folder, out).getErrorMessage(), unreadable);
}

TEST_F (DosImage, FilesLargerThanAnyFloppyOrNotRegularAreRefusedBeforeTheyAreRead)
{
    const auto image = bankImage (3000);
    // Writes a valid image and then stretches it with zeros. The boot sector still describes 720
    // KB, so a stretched file of permitted size must read normally, with the extra bytes ignored.
    const auto sized = [this, &image] (const char* name, std::uint64_t size)
    {
        const auto file = folder.getChildFile (name);
        writeBytes (file, image);
        std::filesystem::resize_file (file.getFullPathName().toStdString(), size); // sparse: no disk space taken
        return file;
    };
    const auto pipe = folder.getChildFile ("pipe.img");
    // Opening a named pipe for reading blocks until something opens it for writing, so the reader
    // has to check the file type first or this test would hang.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const char* const unreadable = "The floppy image could not be read.";
    const struct
    {
        const char* what;
        juce::File file;
        const char* message; // none: the bank is read
    } cases[] {
        { "the largest floppy the drive knows (2.88 MB)", sized ("largest.img", DosFloppyImage::largestImageBytes), nullptr },
        { "one byte more", sized ("larger.img", DosFloppyImage::largestImageBytes + 1), DosFloppyImage::tooLargeMessage },
        { "2 GiB (never read into memory)", sized ("huge.img", 2ull << 30), DosFloppyImage::tooLargeMessage },
        { "a named pipe (the read would wait for a writer)", pipe, unreadable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DosFloppyImage::SetupFile out;
        const auto result = DosFloppyImage::readWaveSetup (c.file, out);
        if (c.message == nullptr)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            // The size comes from the directory entry, not from the length of the stretched file.
            EXPECT_EQ (out.data.getSize(), 3000u);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), c.message);
            EXPECT_TRUE (out.data.isEmpty());
        }
    }
}

TEST_F (DosImage, ABlankImageIsToldFromOneThatWasWrittenTo)
{
    const auto file = folder.getChildFile ("blank.img");
    ASSERT_TRUE (DosFloppyImage::createEmpty (file).wasOk());
    const auto blank = readBytes (file);

    // The serial case alters bytes 39 and 42, the two ends of that field, and must still count as
    // blank. Byte 43, the first of the label, lies directly behind it and must not be ignored. The
    // bank case builds its image in base.img, so the blank file is untouched.
    const struct
    {
        const char* what;
        std::function<void (Bytes&)> change;
        bool isBlank;
    } cases[] {
        { "as made", [] (Bytes&) {}, true },
        { "another volume serial number", [] (Bytes& im) { im[39] ^= 0xFF; im[42] ^= 0x01; }, true },
        { "a sector written", [] (Bytes& im) { im[kDataStart + 100] = 1; }, false },
        { "relabelled", [] (Bytes& im) { im[43] = 'X'; }, false },
        { "its last byte", [] (Bytes& im) { im.back() = 0xE5; }, false },
        { "shorter", [] (Bytes& im) { im.pop_back(); }, false },
        { "a bank on it", [this] (Bytes& im) { im = bankImage (100); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto image = blank;
        c.change (image);
        EXPECT_EQ (DosFloppyImage::isBlankImage (image.data(), image.size()), c.isBlank);
    }
    // A null pointer must give false even when the size given is that of a real image.
    EXPECT_FALSE (DosFloppyImage::isBlankImage (nullptr, blank.size()));
}

// Uses the lowest sector size the reader accepts and a data area of one cluster that ends exactly
// with the image, where an error of one in the bounds would show.
TEST_F (DosImage, SmallestLayoutIsReadWithinTheImage)
{
    // 128-byte sectors, one reserved, one FAT sector, four root entries: data from byte 384.
    Bytes image (512, 0);
    // Only the fields the reader needs are set. The media byte and total sector count stay zero,
    // so the read also shows that neither is required.
    putLe16 (image, 11, 128);
    image[13] = 1;
    putLe16 (image, 14, 1);
    image[16] = 1;
    putLe16 (image, 17, 4);
    putLe16 (image, 22, 1);
    // The FAT occupies bytes 128 to 255 and the directory 256 to 383, which is 4 * 32 bytes.
    setFat12 (image, 128, 2, 0xFFF);
    std::memcpy (&image[256], "TINY    SET", 11);
    putLe16 (image, 256 + 26, 2);
    putLe32 (image, 256 + 28, 100);
    // Fills the whole cluster although the file is 100 bytes long, so a reader returning full
    // clusters would give 128 bytes and fail the size check.
    for (int i = 0; i < 128; ++i)
        image[384 + (std::size_t) i] = (std::uint8_t) i;

    DosFloppyImage::SetupFile out;
    ASSERT_TRUE (readBack (image, out).wasOk());
    EXPECT_EQ (out.name, "TINY.SET");
    ASSERT_EQ (out.data.getSize(), 100u);
    EXPECT_EQ (static_cast<const std::uint8_t*> (out.data.getData())[99], 99);

    // Longer than the one cluster the image holds: the chain runs off the end of the disk.
    putLe32 (image, 256 + 28, 200);
    setFat12 (image, 128, 2, 3);
    EXPECT_EQ (readBack (image, out).getErrorMessage(), "The .SET cluster chain is incomplete.");
}

// Runs 300 rounds of damage from a fixed seed, so a failing round can be repeated. A read may
// succeed or fail, but a failure must give one of the known messages and leave no data.
TEST_F (DosImage, RandomlyDamagedImagesNeverCrash)
{
    const auto base = bankImage (20000);
    const std::set<juce::String> messages {
        "The floppy image could not be read.",          "The floppy image has an invalid FAT12 layout.",
        "The floppy image FAT12 structures are truncated.", "The floppy image contains no .SET file.",
        "The .SET directory entry is invalid.",    "The .SET cluster chain is incomplete.",
    };

    std::uint32_t x = 0x9E3779B9u;
    // Same generator steps as patternBytes, but returning the full 32 bits. The number and order
    // of calls decide all later damage, so an added call changes every round after it.
    auto next = [&x]
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };

    int succeeded = 0;
    for (int round = 0; round < 300; ++round)
    {
        auto image = base;
        const auto damage = 1 + next() % 6;
        for (std::uint32_t i = 0; i < damage; ++i)
        {
            // Boot parameters, the FAT and the directory entry are where damage matters.
            const std::size_t regions[] { 11 + next() % 16, 512 + next() % 48, kRootStart + next() % 32 };
            image[regions[next() % 3]] = (std::uint8_t) next();
        }
        // About one round in four also cuts the image to between 512 bytes and one byte less than
        // full size, so a sector is always left.
        if (next() % 4 == 0)
            image.resize (512 + next() % (kImageBytes - 512));

        DosFloppyImage::SetupFile out;
        const auto result = readBack (image, out);
        if (result.wasOk())
        {
            ++succeeded;
            EXPECT_TRUE (out.name.endsWith (".SET"));
            // Only with the boot parameters intact is the directory sure to be at kRootStart.
            // Otherwise the reader may have found its entry elsewhere, and the size stored here
            // would prove nothing.
            if (std::equal (base.begin() + 11, base.begin() + 27, image.begin() + 11))
            {
                EXPECT_EQ (out.data.getSize(), le32 (image, kRootStart + 28)) << "round " << round;
            }
        }
        else
        {
            EXPECT_EQ (messages.count (result.getErrorMessage()), 1u) << result.getErrorMessage();
            EXPECT_TRUE (out.data.isEmpty());
        }
    }
    // Without at least one success the checks on successful reads would not have run at all.
    EXPECT_GT (succeeded, 0);
}
