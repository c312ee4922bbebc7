/*
 * Builds synthetic master and voice images in a scratch folder, loads them as a bundle and checks
 * both the returned report and what the bundle keeps. The outcomes form a ladder: status 0 is a
 * refusal, 1 a pair accepted by its structure, 2 a pair accepted by its digests and sizes. Images
 * are made in memory, written under the two fixed file names and then found again by a search
 * below the chosen folder, so the later tests also cover that search's order, limits and handling
 * of links. The last test looks at version detection alone and needs no files.
 */
#include "TestFolders.h"
#include "firmware/FirmwareBundle.h"

#include <gtest/gtest.h>

#include "KnownDigests.inc" // the digests the build was given

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using wave::firmware::Bundle;
using wave::firmware::ImageSearchLimits;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// This is 21 characters long, and masterImage and the structure cases below use that number as a
// literal, so a new text needs them changed too.
constexpr const char* kMarker = "WAVE Operating System";

// These texts are compared whole with what the bundle reports, so a change of wording there must
// be repeated here.
const char* const kRecognisedDetail = "The files have the expected structure, but their hashes are not the known 1.700 pair.";
const char* const kInvalidDetail = "The selected files do not have the expected master/voice image structure.";
const char* const kVerifiedDetail =
    "Genuine master and voice-board images authenticated. The master image runs at its linked $001000 address, "
    "draws through genuine LCD RAM, executes the verified post-copy WDV handoff, and shares the decoded voice "
    "transport; undocumented oscillator behaviour remains a measured black-box proxy.";

// A synthetic master image: filler that holds no version text, the marker at `markerAt` (or none
// when negative) and the given texts behind it.
Bytes masterImage (std::size_t size, long markerAt = 1000, std::vector<std::string> texts = { "1.680" })
{
    Bytes image (size);
    std::uint32_t x = 0x12345678u ^ (std::uint32_t) size;
    for (auto& b : image)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (std::uint8_t) (0x80 | (x >> 24)); // never ASCII, so never a version by accident
    }
    // Near the end only the part of the marker that fits is copied: at size - 20 it loses its last
    // letter. An offset beyond the size would wrap the subtraction round, so callers must stay
    // within the image.
    if (markerAt >= 0)
        std::memcpy (image.data() + markerAt, kMarker, std::min<std::size_t> (21, size - (std::size_t) markerAt));
    // The texts start at byte 5000 and lie 100 bytes apart, so an image that carries one
    // five-character version must be at least 5005 bytes long.
    std::size_t at = 5000;
    for (const auto& t : texts)
    {
        std::memcpy (image.data() + at, t.data(), t.size());
        at += 100;
    }
    return image;
}

Bytes voiceImage (std::size_t size = 12840, std::uint8_t first = 0x01, std::uint8_t second = 0x02)
{
    // The defaults make a voice image that passes the structure check; each argument lets a case
    // break one part of it.
    Bytes image (size, 0x4E);
    if (size > 1)
    {
        image[0] = first;
        image[1] = second;
    }
    return image;
}

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// A fatal assertion returns from this helper only, not from the test that called it, so a failed
// write is reported but the test goes on.
void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // replaceWithData deletes the file when given nothing; an empty file is wanted here.
    if (bytes.empty())
    {
        // create leaves an existing file as it is, so an older one is deleted first; deleting a
        // file that is not there counts as success.
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk()) << file.getFullPathName();
        return;
    }
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// The digest as an independent tool computes it.
juce::String sha256sum (const juce::File& file)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "sha256sum", file.getFullPathName() }))
        return "sha256sum did not start";
    return process.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false);
}

// The bundle comes by reference, so when a caller writes load as the second argument the checks
// still see the state after that call. A refusal may leave only its status and texts: folder,
// images, digests and version must be empty, also when an earlier load had filled them.
void expectRejected (const Bundle& bundle, const Bundle::Report& report, const char* headline, const char* detail)
{
    EXPECT_EQ (report.status, 0);
    EXPECT_EQ (report.headline, headline);
    EXPECT_EQ (report.detail, detail);
    EXPECT_TRUE (report.masterSha256.isEmpty());
    EXPECT_TRUE (report.voiceSha256.isEmpty());
    EXPECT_TRUE (report.version.isEmpty());
    EXPECT_EQ (bundle.folder, juce::File());
    EXPECT_TRUE (bundle.master.isEmpty());
    EXPECT_TRUE (bundle.voice.isEmpty());
    EXPECT_EQ (bundle.status, 0);
    EXPECT_EQ (bundle.headline, headline);
}

class FirmwareBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = wave::test::makeScratchFolder ("vantrel-bundle");
        ASSERT_TRUE (folder.isDirectory());
    }

    // deleteRecursively does not follow links by default, so the link loops some tests build are
    // removed as plain links.
    void TearDown() override { folder.deleteRecursively(); }

    void writePair (const juce::File& where, const Bytes& master, const Bytes& voice)
    {
        writeBytes (where.getChildFile ("w2sys.bin"), master);
        writeBytes (where.getChildFile ("wdv.sys"), voice);
    }

    juce::File folder;
};
} // namespace

TEST_F (FirmwareBundle, FreshBundleIsEmpty)
{
    Bundle bundle;
    EXPECT_EQ (bundle.folder, juce::File());
    EXPECT_TRUE (bundle.master.isEmpty() && bundle.voice.isEmpty());
    // Status 0 alone does not tell a fresh bundle from a refused one; the empty headline does.
    EXPECT_EQ (bundle.status, 0);
    EXPECT_TRUE (bundle.headline.isEmpty() && bundle.detail.isEmpty() && bundle.masterSha256.isEmpty()
                 && bundle.voiceSha256.isEmpty() && bundle.version.isEmpty());
}

TEST_F (FirmwareBundle, MissingImagesAreReported)
{
    const struct
    {
        const char* what;
        bool master, voice;
    } cases[] { { "nothing", false, false }, { "only w2sys.bin", true, false }, { "only wdv.sys", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto where = folder.getChildFile (c.what);
        ASSERT_TRUE (where.createDirectory().wasOk());
        if (c.master)
            writeBytes (where.getChildFile ("w2sys.bin"), masterImage (300000));
        if (c.voice)
            writeBytes (where.getChildFile ("wdv.sys"), voiceImage());

        Bundle bundle;
        expectRejected (bundle, bundle.load (where), "FIRMWARE MISSING", "Select a folder containing w2sys.bin and wdv.sys.");
    }

    Bundle bundle;
    // A path that does not exist stands for its parent folder, here the empty one.
    expectRejected (bundle, bundle.load (folder.getChildFile ("nothing/no such folder")), "FIRMWARE MISSING",
                    "Select a folder containing w2sys.bin and wdv.sys.");
    expectRejected (bundle, bundle.load (juce::File()), "FIRMWARE MISSING", "Select a folder containing w2sys.bin and wdv.sys.");
}

TEST_F (FirmwareBundle, RecognisedPairKeepsImagesDigestsAndVersion)
{
    const auto master = masterImage (302768, 1000, { "1.680" });
    const auto voice = voiceImage();
    writePair (folder, master, voice);

    Bundle bundle;
    const auto report = bundle.load (folder);
    EXPECT_EQ (report.status, 1);
    EXPECT_EQ (report.headline, "FIRMWARE RECOGNISED - UNVERIFIED");
    EXPECT_EQ (report.detail, kRecognisedDetail);
    EXPECT_EQ (report.masterSha256, sha256sum (folder.getChildFile ("w2sys.bin")));
    EXPECT_EQ (report.voiceSha256, sha256sum (folder.getChildFile ("wdv.sys")));
    // 64 hex digits are 256 bits; this also shows that the tool above did run, as its failure text
    // has another length.
    EXPECT_EQ (report.masterSha256.length(), 64);
    EXPECT_EQ (report.version, "1.680");

    EXPECT_EQ (bundle.folder, folder);
    EXPECT_EQ (bundle.master, blockOf (master));
    EXPECT_EQ (bundle.voice, blockOf (voice));
    const auto kept = bundle.report();
    EXPECT_EQ (kept.status, 1);
    EXPECT_EQ (kept.masterSha256, report.masterSha256);
    EXPECT_EQ (kept.version, report.version);

    // Choosing the master file itself loads its folder.
    Bundle byFile;
    EXPECT_EQ (byFile.load (folder.getChildFile ("w2sys.bin")).status, 1);
    EXPECT_EQ (byFile.folder, folder);
}

TEST_F (FirmwareBundle, StructureDecidesRecognisedOrInvalid)
{
    // A master passes from 250000 to 400000 bytes, both included, if it holds the whole marker; a
    // voice image must be exactly 12840 bytes and start 01 02. At 259979 the marker fills bytes
    // 259979 to 259999 of a 260000-byte image; one byte later its last letter falls off. Each
    // refused case breaks just one of these rules.
    const struct
    {
        const char* what;
        Bytes master, voice;
        bool recognised;
    } cases[] {
        { "smallest master", masterImage (250000), voiceImage(), true },
        { "largest master", masterImage (400000), voiceImage(), true },
        { "marker ends the image", masterImage (260000, 260000 - 21), voiceImage(), true },
        { "master too small", masterImage (249999), voiceImage(), false },
        { "master too large", masterImage (400001), voiceImage(), false },
        { "marker runs past the end", masterImage (260000, 260000 - 20), voiceImage(), false },
        { "no marker", masterImage (300000, -1), voiceImage(), false },
        { "voice too short", masterImage (300000), voiceImage (12839), false },
        { "voice too long", masterImage (300000), voiceImage (12841), false },
        { "voice starts 01 03", masterImage (300000), voiceImage (12840, 0x01, 0x03), false },
        { "voice starts 02 02", masterImage (300000), voiceImage (12840, 0x02, 0x02), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writePair (folder, c.master, c.voice);
        Bundle bundle;
        const auto report = bundle.load (folder);
        if (c.recognised)
        {
            EXPECT_EQ (report.status, 1);
            EXPECT_EQ (report.headline, "FIRMWARE RECOGNISED - UNVERIFIED");
            EXPECT_EQ (bundle.master.getSize(), c.master.size());
        }
        else
        {
            expectRejected (bundle, report, "INVALID FIRMWARE", kInvalidDetail);
        }
    }
}

TEST_F (FirmwareBundle, EmptyImageIsMissing)
{
    // An empty file is found but holds nothing, so it counts as neither absent nor badly
    // structured: the headline says missing, while the detail differs from the one for absent
    // files.
    const struct
    {
        const char* what;
        Bytes master, voice;
    } cases[] { { "empty voice", masterImage (300000), {} }, { "empty master", {}, voiceImage() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writePair (folder, c.master, c.voice);
        Bundle bundle;
        expectRejected (bundle, bundle.load (folder), "FIRMWARE MISSING", "Both master and voice images are required.");
    }
}

TEST_F (FirmwareBundle, UnreadableImageIsAReadError)
{
    writePair (folder, masterImage (300000), voiceImage());
    const auto voice = folder.getChildFile ("wdv.sys");

    if (geteuid() == 0)
    {
        // Permissions do not stop root; a file that delivers fewer bytes than its size does.
        const juce::File shortReader ("/sys/kernel/uevent_seqnum");
        // The file holds a decimal counter, well under 64 bytes long, while its listed size is
        // larger, so a read that expects the full size comes up short. Where that does not hold
        // the case cannot be made, and the test is skipped.
        if (! shortReader.existsAsFile() || shortReader.getSize() <= 64)
            GTEST_SKIP() << "no file here reads short of its size";
        ASSERT_TRUE (voice.deleteFile());
        ASSERT_TRUE (shortReader.createSymbolicLink (voice, true));
    }
    else
    {
        // Without permissions the file can still be found and measured, since that needs rights on
        // the folder only, but opening it fails.
        ASSERT_EQ (::chmod (voice.getFullPathName().toRawUTF8(), 0), 0);
    }

    Bundle bundle;
    expectRejected (bundle, bundle.load (folder), "FIRMWARE READ ERROR", "Both files were found, but at least one could not be read.");
}

TEST_F (FirmwareBundle, PipeInPlaceOfAnImageIsAReadErrorWithoutBlocking)
{
    // A named pipe would block the open until a writer came.
    for (const auto* name : { "wdv.sys", "w2sys.bin" })
    {
        SCOPED_TRACE (name);
        writePair (folder, masterImage (300000), voiceImage());
        const auto odd = folder.getChildFile (name);
        ASSERT_TRUE (odd.deleteFile());
        ASSERT_EQ (::mkfifo (odd.getFullPathName().toRawUTF8(), 0600), 0);

        // The search takes a pipe as found, unlike a folder of that name, so the refusal has to
        // come from the reading step.
        Bundle bundle;
        expectRejected (bundle, bundle.load (folder), "FIRMWARE READ ERROR",
                        "Both files were found, but at least one could not be read.");
        ASSERT_TRUE (odd.deleteFile());
    }
}

TEST_F (FirmwareBundle, HugeImageIsRejectedByItsSize)
{
    // The first 300000 bytes stay a valid master, marker included, so only the size can refuse the
    // pair, and it must do so as invalid rather than as a read error.
    writePair (folder, masterImage (300000), voiceImage());
    // Sparse: 6 GB that take no room on disk.
    std::filesystem::resize_file (folder.getChildFile ("w2sys.bin").getFullPathName().toStdString(), 6ull << 30);

    Bundle bundle;
    expectRejected (bundle, bundle.load (folder), "INVALID FIRMWARE", kInvalidDetail);
}

TEST_F (FirmwareBundle, VerifiedNeedsTheKnownDigestsAndSizes)
{
    // Neither image would pass the structure check, one for its marker and one for its first
    // bytes, so status 2 here can come only from the digests and sizes.
    const auto master = masterImage (302768, -1, { "1.700" }); // the marker is not needed here
    const auto voice = voiceImage (12840, 0x00, 0x00);
    writePair (folder, master, voice);
    const auto masterDigest = sha256sum (folder.getChildFile ("w2sys.bin"));
    const auto voiceDigest = sha256sum (folder.getChildFile ("wdv.sys"));

    Bundle bundle (masterDigest, voiceDigest);
    const auto report = bundle.load (folder);
    EXPECT_EQ (report.status, 2);
    EXPECT_EQ (report.headline, "OS 1.700 VERIFIED - MODEL BRIDGE");
    EXPECT_EQ (report.detail, kVerifiedDetail);
    EXPECT_EQ (report.masterSha256, masterDigest);
    EXPECT_EQ (report.voiceSha256, voiceDigest);
    EXPECT_EQ (report.version, "1.700");
    EXPECT_EQ (bundle.master, blockOf (master));

    // The constants are what the build was given, empty unless its builder supplied the genuine
    // pair's digests: nothing is verified by accident, and a structured pair falls through to
    // recognised.
    EXPECT_STREQ (Bundle::knownMasterSha256, VANTREL_KNOWN_MASTER_SHA256);
    EXPECT_STREQ (Bundle::knownVoiceSha256, VANTREL_KNOWN_VOICE_SHA256);
    const auto structured = masterImage (302768, 1000, { "1.700" });
    writePair (folder, structured, voiceImage());
    const auto structuredMaster = sha256sum (folder.getChildFile ("w2sys.bin"));
    const auto structuredVoice = sha256sum (folder.getChildFile ("wdv.sys"));

    // The pair on disk stays the same and only the expected digests change. Both must match; with
    // one wrong, the pair drops to recognised because its structure holds. The upper-case row
    // shows that the comparison heeds case, so expected digests must be in lower case.
    const struct
    {
        const char* what;
        juce::String masterDigest, voiceDigest;
        int status;
    } cases[] {
        { "both digests match", structuredMaster, structuredVoice, 2 },
        { "shipped empty digests", Bundle::knownMasterSha256, Bundle::knownVoiceSha256, 1 },
        { "voice digest differs", structuredMaster, masterDigest, 1 },
        { "master digest differs", voiceDigest, structuredVoice, 1 },
        { "upper-case digest", structuredMaster.toUpperCase(), structuredVoice, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Bundle b (c.masterDigest, c.voiceDigest);
        EXPECT_EQ (b.load (folder).status, c.status);
    }

    // The digests match, but the verified sizes do not: only the structure can save it.
    const auto odd = masterImage (302769, 1000, { "1.700" });
    writePair (folder, odd, voiceImage());
    Bundle wrongSize (sha256sum (folder.getChildFile ("w2sys.bin")), sha256sum (folder.getChildFile ("wdv.sys")));
    EXPECT_EQ (wrongSize.load (folder).status, 1);
}

TEST_F (FirmwareBundle, ImagesAreFoundBelowTheFolder)
{
    const auto master = masterImage (300000);
    const auto deep = folder.getChildFile ("a/b/c");
    writePair (deep, master, voiceImage());

    Bundle bundle;
    EXPECT_EQ (bundle.load (folder).status, 1);
    EXPECT_EQ (bundle.folder, folder);
    EXPECT_EQ (Bundle::findImage (folder, "wdv.sys"), deep.getChildFile ("wdv.sys"));

    // A file directly in the folder wins over one below it; a folder of that name is no file.
    const auto direct = masterImage (260000);
    writeBytes (folder.getChildFile ("w2sys.bin"), direct);
    // This folder lies two levels higher than the real voice file, so a search that accepted
    // folders would meet it first.
    ASSERT_TRUE (folder.getChildFile ("x/wdv.sys").createDirectory().wasOk());
    // Each image is searched for by itself: the master now comes from the top folder while the
    // voice image still comes from a/b/c.
    EXPECT_EQ (bundle.load (folder).status, 1);
    EXPECT_EQ (bundle.master, blockOf (direct));

    EXPECT_EQ (Bundle::findImage (folder, "nothing.bin"), juce::File());
    EXPECT_EQ (Bundle::findImage (folder.getChildFile ("absent"), "w2sys.bin"), juce::File());
    // load takes a file as its folder, but findImage does not: given a file it finds nothing.
    EXPECT_EQ (Bundle::findImage (folder.getChildFile ("w2sys.bin"), "w2sys.bin"), juce::File());
}

TEST_F (FirmwareBundle, SearchFollowsLinksButNotCycles)
{
    const auto outside = folder.getChildFile ("outside");
    writePair (outside, masterImage (300000), voiceImage());
    const auto chosen = folder.getChildFile ("chosen");
    ASSERT_TRUE (chosen.createDirectory().wasOk());

    // Two links back to the chosen folder would make a search that follows every link endless.
    ASSERT_TRUE (chosen.createSymbolicLink (chosen.getChildFile ("loop1"), true));
    ASSERT_TRUE (chosen.createSymbolicLink (chosen.getChildFile ("loop2"), true));
    EXPECT_EQ (Bundle::findImage (chosen, "w2sys.bin"), juce::File());

    ASSERT_TRUE (outside.createSymbolicLink (chosen.getChildFile ("firmware"), true));
    Bundle bundle;
    EXPECT_EQ (bundle.load (chosen).status, 1);
    EXPECT_EQ (bundle.folder, chosen);
}

// Where the search ends and what it finds; how long it takes is measured by the bundle search
// benchmark (bench/bundle), against its targets.
TEST_F (FirmwareBundle, SearchEndsAtItsLimitsAndLinkLoops)
{
    const ImageSearchLimits defaults;
    ASSERT_EQ (defaults.maximumDepth, 4);
    const auto boundless = ImageSearchLimits { 1000, 1000000 }; // only the link guard ends it
    // Takes the target first and the place of the link second. The folder for the link is made on
    // the way, which is how a and b come to exist in the loop case.
    const auto link = [] (const juce::File& target, const juce::File& at)
    {
        ASSERT_TRUE (at.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (target.createSymbolicLink (at, true)) << at.getFullPathName();
    };
    // 50 files and the folder "sub" are 51 entries; the pair in "sub" needs no more.
    const auto fiftyFilesAndAPairInSub = [&] (const juce::File& f)
    {
        // The cap counts files as well as folders, so 51 lets the search reach the pair and 50
        // does not.
        for (int i = 0; i < 50; ++i)
            writeBytes (f.getChildFile ("file" + juce::String (i)), { 0 });
        writePair (f.getChildFile ("sub"), masterImage (300000), voiceImage());
    };

    const struct
    {
        const char* what;
        std::function<void (const juce::File&)> build; // makes the tree in the chosen folder
        ImageSearchLimits limits;
        const char* expected; // the master image's path below the chosen folder, or "" for none
    } cases[] {
        { "pair at the deepest level looked into",
          [&] (const juce::File& f) { writePair (f.getChildFile ("1/2/3/4"), masterImage (300000), voiceImage()); },
          defaults, "1/2/3/4/w2sys.bin" },
        { "pair one level deeper",
          [&] (const juce::File& f) { writePair (f.getChildFile ("1/2/3/4/5"), masterImage (300000), voiceImage()); },
          defaults, "" },
        { "the shallower pair wins, folders in name order",
          [&] (const juce::File& f)
          {
              // Folder a comes first by name but holds its pair a level deeper, so it loses to y
              // and z. Those two are equally deep, and y wins by name although z is written first.
              writePair (f.getChildFile ("a/b/deep"), masterImage (300000), voiceImage());
              writePair (f.getChildFile ("z/shallow"), masterImage (300000), voiceImage());
              writePair (f.getChildFile ("y/shallow"), masterImage (300000), voiceImage());
          },
          defaults, "y/shallow/w2sys.bin" },
        { "entries within the cap", fiftyFilesAndAPairInSub, { 4, 51 }, "sub/w2sys.bin" },
        { "more entries than the cap", fiftyFilesAndAPairInSub, { 4, 50 }, "" },
        { "links round a loop and to themselves",
          [&] (const juce::File& f)
          {
              // The links lead up to the chosen folder, across between a and b, and from a to
              // itself. No image exists, so no find can end the search early and the link guard
              // has to.
              link (f, f.getChildFile ("a/up"));
              link (f.getChildFile ("a"), f.getChildFile ("b/toA"));
              link (f.getChildFile ("b"), f.getChildFile ("a/toB"));
              link (f.getChildFile ("a"), f.getChildFile ("a/self"));
          },
          boundless, "" },
        { "a linked folder is searched once, by its shallowest path",
          [&] (const juce::File& f)
          {
              // The pair can be reached as real/pair, two levels down, and as a/link/pair, three
              // levels down. A search that went all the way down a before looking at real would
              // return the longer path.
              writePair (f.getChildFile ("real/pair"), masterImage (300000), voiceImage());
              link (f.getChildFile ("real"), f.getChildFile ("a/link"));
              link (f, f.getChildFile ("real/loop"));
          },
          boundless, "real/pair/w2sys.bin" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto chosen = folder.getChildFile (c.what);
        ASSERT_TRUE (chosen.createDirectory().wasOk());
        c.build (chosen);

        const auto found = Bundle::findImage (chosen, "w2sys.bin", c.limits);
        // Files compare by path, not by content, so the right image reached through a link would
        // still fail.
        EXPECT_EQ (found, *c.expected == 0 ? juce::File() : chosen.getChildFile (c.expected));
        // load is given no limits, so its result can be compared only in the cases that use the
        // default ones.
        if (c.limits.maximumDepth == defaults.maximumDepth && c.limits.maximumEntries == defaults.maximumEntries)
            EXPECT_EQ (Bundle().load (chosen).status, *c.expected == 0 ? 0 : 1);
    }

    // The chains that no folder tree of ours can stand for: /dev/fd/N names the folder being
    // read, so /dev/fd/3/3/3/... never ends by its paths, and "/" is the whole file system.
    for (const auto* path : { "/dev/fd", "/" })
    {
        SCOPED_TRACE (path);
        if (! juce::File (path).isDirectory())
            continue;
        Bundle().load (juce::File (path)); // whatever it finds, it must end
    }
}

TEST_F (FirmwareBundle, RejectedLoadClearsAnEarlierPair)
{
    writePair (folder, masterImage (300000), voiceImage());
    Bundle bundle;
    ASSERT_EQ (bundle.load (folder).status, 1);

    writeBytes (folder.getChildFile ("wdv.sys"), voiceImage (100));
    expectRejected (bundle, bundle.load (folder), "INVALID FIRMWARE", kInvalidDetail);

    ASSERT_EQ (bundle.load (folder.getChildFile ("w2sys.bin")).status, 0);
    writePair (folder, masterImage (300000), voiceImage());
    ASSERT_EQ (bundle.load (folder).status, 1);
    // Unlike a refusal, clear also takes away the headline and detail, which brings back the fresh
    // state.
    bundle.clear();
    EXPECT_EQ (bundle.folder, juce::File());
    EXPECT_TRUE (bundle.master.isEmpty() && bundle.voice.isEmpty());
    EXPECT_EQ (bundle.status, 0);
    EXPECT_TRUE (bundle.headline.isEmpty() && bundle.detail.isEmpty() && bundle.masterSha256.isEmpty()
                 && bundle.voiceSha256.isEmpty() && bundle.version.isEmpty());
}

TEST (FirmwareVersion, SearchOrderDecidesNotPosition)
{
    // The rows fix the order 1.700, 1.680, 1.671, 1.668: in "1.668 1.680 1.671" the middle text
    // wins though it is neither first nor last. The texts need no separators around them, and near
    // misses such as 1.70 or 1.701 count as no version.
    const struct
    {
        const char* bytes;
        const char* version;
    } cases[] {
        { "", "unknown" },
        { "1.70", "unknown" },
        { "1.668", "1.668" },
        { "xx1.680yy", "1.680" },
        { "1.680 ... 1.700", "1.700" },
        { "1.668 1.671", "1.671" },
        { "1.668 1.680 1.671", "1.680" },
        { "1.7001.6801.6711.668", "1.700" },
        { "1.699 1.701 2.700", "unknown" },
        { "WAVE Operating System", "unknown" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        EXPECT_EQ (Bundle::detectVersion (juce::MemoryBlock (c.bytes, std::strlen (c.bytes))), c.version);
    }
}
