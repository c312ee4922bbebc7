/*
 * Checks how a wavetable bank turns the 64 user records of a .SET image into tables 64..127,
 * record r becoming table 64 + r. A record is valid when it has the 'U' marker and none of its 64
 * entries is out of range. Each test starts from a fresh bank. Expected samples come from the
 * image and from the bank as it was before the load, so that copy has to be taken first.
 */
#include "WavetableTestSupport.h"

#include <gtest/gtest.h>

using namespace wave::test;

namespace
{
// Without factory tables, ROM wave e is wave e mod 64 of table e / 64 of the bank.
Wave romWave (const std::int8_t* samples, int e) { return Wave (samples + e * kWave, samples + (e + 1) * kWave); }

// The table a record without usable entries gets: ROM wave 0 at slot 0, ROM wave 1 at slot 60,
// table 0's waves 61..63, and the halving interpolation between them.
std::vector<Wave> fallbackTable (const std::int8_t* samples)
{
    std::vector<Wave> slots (64);
    std::vector<bool> filled (64, false);
    slots[0] = romWave (samples, 0);
    slots[60] = romWave (samples, 1);
    for (int w = 61; w < 64; ++w)
        slots[std::size_t (w)] = waveOf (samples, 0, w);
    for (int w : { 0, 60, 61, 62, 63 })
        filled[std::size_t (w)] = true;
    // Each pass halves the gaps left by the one before, until a pass fills nothing. Between slots
    // 0 and 60 the passes give 30, then 15 and 45, then 7, 22, 37 and 52.
    for (bool more = true; more;)
    {
        more = false;
        for (int f = 0; f < 63;)
        {
            int g = f + 1;
            // Slot 63 is filled beforehand, so this search ends inside the vector.
            while (! filled[std::size_t (g)])
                ++g;
            if (g - f >= 2)
            {
                slots[std::size_t (f + (g - f) / 2)] = mirroredAverage (slots[std::size_t (f)], slots[std::size_t (g)]);
                filled[std::size_t (f + (g - f) / 2)] = true;
                more = true;
            }
            f = g;
        }
    }
    return slots;
}
} // namespace

TEST (SetUserTables, RefusesShortImagesAndImagesWithoutAValidRecord)
{
    WavetableBank bank;
    const auto* samples = bank.data();

    // One byte below the builder's default size but with a valid record, so the size alone must
    // cause the refusal.
    auto justShort = SetImage (349435).record (0, 5);
    EXPECT_FALSE (bank.loadWaveSetUserTables (justShort.bytes.data(), justShort.bytes.size()));
    EXPECT_FALSE (bank.loadWaveSetUserTables (nullptr, 349436));

    // Markers other than 'U', and 'U' records with one entry outside every range.
    auto noneValid = SetImage();
    // This has to run before the record() calls below, which put 'U' back into records 10..15.
    for (int r = 0; r < 64; ++r)
        noneValid.bytes[SetImage::records + SetImage::stride * std::size_t (r)] = 'u';
    // Valid entries are 0..299 for ROM waves, 300..1299 and 4096..5095 for user half-waves, and
    // 0xFFFF for empty.
    const std::uint16_t outside[] = { 1300, 1301, 4095, 5096, 0xFFFE, 3000 };
    // The other 63 entries are 0, a valid ROM wave, so one bad entry has to disqualify its record.
    for (int i = 0; i < 6; ++i)
        noneValid.record (10 + i, 0).setEntry (10 + i, 63 - i, outside[i]);
    EXPECT_FALSE (bank.loadWaveSetUserTables (noneValid.bytes.data(), noneValid.bytes.size()));
    // Compares addresses: a refused load must leave the bank's sample storage in place.
    EXPECT_EQ (bank.data(), samples);
}

TEST (SetUserTables, EntriesPlaceRomWavesUserHalfWavesAndLeaveEmptySlotsToInterpolation)
{
    WavetableBank bank;
    const auto before = bank.copySamples();

    auto set = SetImage();
    set.record (7);                   // all slots empty
    set.setEntry (7, 0, 5);           // ROM wave 5: wave 5 of table 0
    set.setEntry (7, 10, 70);         // ROM wave 70: wave 6 of table 1
    set.setEntry (7, 20, 299);        // the last ROM wave
    set.setEntry (7, 30, 300);        // user half-wave 0
    set.setEntry (7, 40, 1299);       // user half-wave 999, the last of the area
    // 300 + n and 4096 + n both name half-wave n, so 1299 and 5095 give the same wave.
    set.setEntry (7, 50, 4096 + 12);  // user half-wave 12, second numbering
    set.setEntry (7, 62, 5095);       // user half-wave 999 again
    ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));

    const int t = 64 + 7;
    EXPECT_EQ (waveOf (bank, t, 0), waveOf (before->data(), 0, 5));
    EXPECT_EQ (waveOf (bank, t, 10), waveOf (before->data(), 1, 6));
    EXPECT_EQ (waveOf (bank, t, 20), romWave (before->data(), 299));
    EXPECT_EQ (waveOf (bank, t, 30), expand (set.userHalfWave (0)));
    EXPECT_EQ (waveOf (bank, t, 40), expand (set.userHalfWave (999)));
    EXPECT_EQ (waveOf (bank, t, 50), expand (set.userHalfWave (12)));
    EXPECT_EQ (waveOf (bank, t, 62), expand (set.userHalfWave (999)));
    // Empty 61 and 63 come from table 0; the gaps are halved.
    EXPECT_EQ (waveOf (bank, t, 61), waveOf (before->data(), 0, 61));
    EXPECT_EQ (waveOf (bank, t, 63), waveOf (before->data(), 0, 63));
    EXPECT_EQ (waveOf (bank, t, 5), mirroredAverage (waveOf (bank, t, 0), waveOf (bank, t, 10)));
    // Slot 61 is filled before the halving starts and so closes this gap: 50 + 11 / 2 = 55.
    EXPECT_EQ (waveOf (bank, t, 55), mirroredAverage (waveOf (bank, t, 50), waveOf (bank, t, 61)));
    EXPECT_EQ (waveOf (bank, t, 2), mirroredAverage (waveOf (bank, t, 0), waveOf (bank, t, 5))); // 0 + 5 / 2
    EXPECT_EQ (waveOf (bank, t, 7), mirroredAverage (waveOf (bank, t, 5), waveOf (bank, t, 10)));
}

TEST (SetUserTables, AnEmptyRecordInterpolatesFromRomWaveZeroToTableZero)
{
    WavetableBank bank;
    const auto before = bank.copySamples();
    auto set = SetImage().record (0); // every entry 0xFFFF
    ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));

    const auto t0w61 = waveOf (before->data(), 0, 61);
    EXPECT_EQ (waveOf (bank, 64, 0), romWave (before->data(), 0));
    for (int w = 61; w < 64; ++w)
        EXPECT_EQ (waveOf (bank, 64, w), waveOf (before->data(), 0, w));
    const auto w30 = mirroredAverage (romWave (before->data(), 0), t0w61); // 0 + 61 / 2
    EXPECT_EQ (waveOf (bank, 64, 30), w30);
    EXPECT_EQ (waveOf (bank, 64, 45), mirroredAverage (w30, t0w61));
    // The gap up to 61 is halved at 30, 45, 53, 57, 59 and finally 60. Slot 60 is therefore
    // interpolated here, while the fallback table holds ROM wave 1 there.
    EXPECT_EQ (waveOf (bank, 64, 60), mirroredAverage (waveOf (bank, 64, 59), t0w61));
}

TEST (SetUserTables, InvalidRecordsAmongValidOnesStillGetATable)
{
    WavetableBank bank;
    const auto before = bank.copySamples();
    auto set = SetImage().record (2, 300).record (5, 1300); // record 5 holds an entry out of range
    ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));

    const auto expected = fallbackTable (before->data());
    for (int r : { 0, 5, 63 })
        for (int w = 0; w < 64; ++w)
            EXPECT_EQ (waveOf (bank, 64 + r, w), expected[std::size_t (w)]) << "record " << r << " wave " << w;
    // Entry 300 fills all 64 slots with half-wave 0, so table 0 supplies nothing, even at 61..63.
    for (int w = 0; w < 64; ++w)
        EXPECT_EQ (waveOf (bank, 66, w), expand (set.userHalfWave (0))) << w;
}

TEST (SetUserTables, ReachOnlyTables64To127AndSurviveALaterLowerImage)
{
    WavetableBank bank;
    const auto before = bank.copySamples();
    auto set = SetImage().record (1, 4096 + 3);
    ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));
    EXPECT_TRUE (std::equal (bank.data(), bank.data() + 64 * kTable, before->data()));
    const auto user = tableOf (bank, 65);

    // 524288 bytes are 64 tables of 8192 samples, so the image ends just below table 64.
    const auto rom = signedRom (524288, 2);
    ASSERT_TRUE (bank.loadRomImage (rom.data(), rom.size()));
    EXPECT_EQ (tableOf (bank, 65), user);
}
