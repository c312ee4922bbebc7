/*
 * Loads images into a bank and checks which tables change, which stay, and that a refusal changes
 * nothing. The byte count selects the format: three exact sizes are signed 8-bit images of 32, 64
 * or 128 tables, and other sizes go to the PPG decoder, which fills the first 30. Most refusals
 * are checked by the address of the sample array, since a successful load publishes a new array
 * and a refused one must leave the old one in place. The last test covers the combined load, where
 * an image and a set's user tables must appear in a single publication.
 */
#include "WavetableTestSupport.h"

#include <gtest/gtest.h>

using namespace wave::test;

namespace
{
// Which tables hold table t of a signedRom (fill + t) after a load.
bool holdsRomTable (const WavetableBank& bank, int t, int fill)
{
    // The expected value wraps to int8 as the image bytes do: with fill 3, table 127 holds 130,
    // which reads as -126.
    const auto table = tableOf (bank, t);
    return std::all_of (table.begin(), table.end(), [&] (std::int8_t v) { return v == std::int8_t (fill + t); });
}

bool sameTable (const WavetableBank& bank, const std::int8_t* before, int t)
{
    // before must point to the start of a whole bank of samples, not to table t.
    return std::equal (bank.data() + t * kTable, bank.data() + (t + 1) * kTable, before + t * kTable);
}
} // namespace

TEST (RomImages, ASigned8BitImageReplacesTheTablesItHoldsAndKeepsTheRest)
{
    struct Case
    {
        std::size_t size;
        int tables;
    };
    // A table is 8192 bytes, so 262144 bytes are 32 tables, and each doubling of the size doubles
    // the count.
    for (const auto c : { Case { 262144, 32 }, Case { 524288, 64 }, Case { 1048576, 128 } })
    {
        WavetableBank bank;
        // A separate copy is needed here, because the load replaces the bank's array and there
        // would be nothing left to compare the kept tables with.
        const auto before = bank.copySamples();
        const auto image = signedRom (c.size, 3);
        ASSERT_TRUE (bank.loadRomImage (image.data(), image.size())) << c.size;
        for (int t = 0; t < WavetableBank::tableCount; ++t)
        {
            if (t < c.tables)
                EXPECT_TRUE (holdsRomTable (bank, t, 3)) << c.size << " table " << t;
            else
                EXPECT_TRUE (sameTable (bank, before->data(), t)) << c.size << " table " << t;
        }
    }
}

TEST (RomImages, OtherSizesAreReadAsPpgImages)
{
    // 524289 bytes: not a signed image, so a PPG image (here a valid one with padding).
    auto ppg = ppgImage (boundaryOnlyLists(), 524289);
    WavetableBank bank;
    const auto before = bank.copySamples();
    ASSERT_TRUE (bank.loadRomImage (ppg.data(), ppg.size()));
    std::vector<std::int8_t> decoded (WavetableBank::ppgTableBytes);
    ASSERT_TRUE (wave::dsp::PpgWaveRom::decode (ppg.data(), ppg.size(), decoded).ok);
    EXPECT_TRUE (std::equal (decoded.begin(), decoded.end(), bank.data()));
    for (int t = 30; t < 128; ++t)
        EXPECT_TRUE (sameTable (bank, before->data(), t)) << t;

    // 17151 bytes is a PPG image too short for its directory: refused.
    WavetableBank untouched;
    // Comparing this address later is stricter than comparing samples: it also catches a new array
    // published with the same content.
    const auto* samples = untouched.data();
    const Bytes shortImage (17151, 0);
    EXPECT_FALSE (untouched.loadRomImage (shortImage.data(), shortImage.size()));
    EXPECT_EQ (untouched.data(), samples);
}

TEST (RomImages, RefusedImagesLeaveTheBankAsItWas)
{
    const auto rom32 = signedRom (262144, 1);
    const auto rom64 = signedRom (524288, 1);
    auto badPpg = ppgImage (boundaryOnlyLists());
    badPpg[2] = 1; // the first key is not at slot 0

    WavetableBank bank;
    ASSERT_TRUE (bank.loadRomImage (rom64.data(), rom64.size()));
    const auto* samples = bank.data();

    // Null is refused for sizes that select a signed image as well as for size 0, so the size
    // alone never makes an image acceptable.
    EXPECT_FALSE (bank.loadRomImage (nullptr, 262144));
    EXPECT_FALSE (bank.loadRomImage (nullptr, 524288));
    EXPECT_FALSE (bank.loadRomImage (nullptr, 0));
    EXPECT_FALSE (bank.loadRomImage (badPpg.data(), badPpg.size()));
    // The loaders for one format insist on their own size. A 64-table image is not cut down to its
    // first 32 tables, and a 32-table image does not count as half of a larger one.
    EXPECT_FALSE (bank.loadFirst32Signed8BitRom (rom64.data(), rom64.size()));
    EXPECT_FALSE (bank.loadSigned8BitRom (rom32.data(), rom32.size()));
    EXPECT_FALSE (bank.loadSigned8BitRom (rom64.data(), 524287));
    EXPECT_FALSE (bank.loadPpgWaveRom (rom32.data(), 100));
    EXPECT_EQ (bank.data(), samples);
    // Table 63 is the last one the 64-table image filled, so a partial overwrite by one of the
    // refused loads would have to spare it to go unnoticed.
    EXPECT_TRUE (holdsRomTable (bank, 63, 1));
}

TEST (RomImages, ASnapshotLoadsNothing)
{
    const WavetableBank bank;
    auto snapshot = bank.renderSnapshot();
    const auto image = signedRom (262144, 9);
    EXPECT_TRUE (snapshot.isSnapshot());
    EXPECT_FALSE (snapshot.loadRomImage (image.data(), image.size()));
    // The temporary set lives until the end of this statement, so its bytes are valid during the
    // call. Its length is written out because the object has no name to ask.
    EXPECT_FALSE (snapshot.loadWaveSetUserTables (SetImage().record (0).bytes.data(), 349436));
    EXPECT_EQ (snapshot.data(), bank.data());
}

TEST (RomImages, AnImageWithASetsUserTablesIsPublishedOnce)
{
    // Set records 0 and 5 valid (ROM waves and user half-waves); the others fall back.
    SetImage set;
    set.record (0, 7).record (5, 300 + 12);
    set.setEntry (5, 60, 4096 + 40);
    auto ppg = ppgImage (boundaryOnlyLists());

    const struct
    {
        const char* name;
        Bytes image;
    } cases[] {
        { "32 tables", signedRom (262144, 3) },
        { "64 tables", signedRom (524288, 3) },
        { "128 tables", signedRom (1048576, 3) },
        { "PPG", ppg },
    };
    for (const auto& c : cases)
    {
        // What the two loaders give one after the other.
        WavetableBank twoSteps;
        // Both banks begin with the set's tables, so tables the image does not hold start out
        // equal. The set is loaded again after the image because a 128-table image overwrites
        // tables 64..127, where user tables go.
        ASSERT_TRUE (twoSteps.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));
        ASSERT_TRUE (twoSteps.loadRomImage (c.image.data(), c.image.size()));
        ASSERT_TRUE (twoSteps.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));

        WavetableBank bank;
        ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));
        // The set load above has already published, so the count is taken here and compared
        // relatively.
        const auto published = bank.publicationCount();
        ASSERT_TRUE (bank.loadRomImage (c.image.data(), c.image.size(), set.bytes.data(), set.bytes.size())) << c.name;
        // A second publication would mean that a snapshot could catch the new image before its
        // user tables were in place.
        EXPECT_EQ (bank.publicationCount(), published + 1) << c.name;
        EXPECT_TRUE (std::equal (bank.data(), bank.data() + WavetableBank::sampleCount, twoSteps.data())) << c.name;
        EXPECT_FALSE (bank.factoryTables());
    }

    // A set without user tables leaves the image's tables; a refused image publishes nothing.
    WavetableBank bank;
    const auto rom = signedRom (1048576, 5);
    const SetImage none;
    // Table 100 lies in the range for user tables. With no valid record it must keep the image's
    // value, 5 + 100 = 105, and not fall back to the built-in table.
    ASSERT_TRUE (bank.loadRomImage (rom.data(), rom.size(), none.bytes.data(), none.bytes.size()));
    EXPECT_EQ (bank.publicationCount(), 1u);
    EXPECT_TRUE (holdsRomTable (bank, 100, 5));
    // A null set of size 0 means no set and does not make the load fail.
    ASSERT_TRUE (bank.loadRomImage (rom.data(), rom.size(), nullptr, 0));
    EXPECT_EQ (bank.publicationCount(), 2u);
    const Bytes shortImage (17151, 0);
    // The set is valid here, but a refused image stops the whole call: its user tables are not
    // published on their own.
    EXPECT_FALSE (bank.loadRomImage (shortImage.data(), shortImage.size(), set.bytes.data(), set.bytes.size()));
    EXPECT_FALSE (bank.loadRomImage (nullptr, 262144, set.bytes.data(), set.bytes.size()));
    EXPECT_EQ (bank.publicationCount(), 2u);
    EXPECT_TRUE (holdsRomTable (bank, 100, 5));
}
