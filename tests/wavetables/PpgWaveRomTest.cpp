/*
 * Feeds synthetic PPG images to the decoder and compares the result with waves rebuilt here from
 * the same half-wave bytes. An image is a sparse directory of keys, each placing a stored
 * half-wave in a slot, followed by the waveform bank; the decoder fills the gaps between keys by
 * averaging and mirrors each half into a full wave. The refusal tests also require the output to
 * stay untouched, so a caller can decode straight into a buffer it still needs. The remaining
 * tests cover the order of the averaging, the fixed waves at the end of each table and the two
 * generated tables, 28 and 29.
 */
#include "WavetableTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace wave::test;
using wave::dsp::PpgWaveRom;

namespace
{
// The refusal tests compare these with the decoder's message, so the wording must change in both
// places together. kShort also covers null data and an output that is too small.
const char* const kShort = "PPG image is shorter than its table directory and waveform bank";
const char* const kEnded = "PPG table directory ended before all stored tables were decoded";
const char* const kCrosses = "PPG sparse table entry crosses the 768-byte directory boundary";
const char* const kInvalid = "PPG sparse table positions are invalid or not increasing";
const char* const kBoundary = "PPG sparse table is missing its slot 0 or slot 60 boundary key";

// Returns the buffer even when decoding fails. A refused image leaves it all zero, so a test that
// expects a refusal has to pass result to see it.
std::vector<std::int8_t> decoded (const Bytes& image, PpgWaveRom::Result* result = nullptr)
{
    std::vector<std::int8_t> out (WavetableBank::ppgTableBytes);
    const auto r = PpgWaveRom::decode (image.data(), image.size(), out);
    if (result != nullptr)
        *result = r;
    return out;
}

std::vector<std::uint8_t> halfOf (int c)
{
    std::vector<std::uint8_t> h (64);
    for (int s = 0; s < 64; ++s)
        h[std::size_t (s)] = ppgHalfWaveByte (c, s);
    return h;
}

// The averaging is done on the unsigned stored bytes and rounds down. 127 and 128 give 127, which
// is -1 around a centre of 128, whereas averaging -1 and 0 as signed integers would give 0. The
// sum is an int, so 255 + 255 does not wrap.
std::vector<std::uint8_t> unsignedAverage (const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::vector<std::uint8_t> m (64);
    for (std::size_t s = 0; s < 64; ++s)
        m[s] = std::uint8_t ((a[s] + b[s]) / 2);
    return m;
}

// One malformed directory and the message it must produce. Each inner list belongs to one table,
// and its pairs are half-wave number first, slot second.
struct BadDirectory
{
    const char* name;
    std::vector<std::vector<std::pair<int, int>>> lists;
    const char* message;
};

std::vector<BadDirectory> badDirectories()
{
    auto lists = boundaryOnlyLists();
    std::vector<BadDirectory> cases;

    auto startsAtOne = lists;
    // The slots still increase and the list still ends at 60, so the missing slot 0 key is the
    // only reason to refuse it.
    startsAtOne[0][0].second = 1;
    cases.push_back ({ "first list starts at slot 1", startsAtOne, kBoundary });

    auto endsAt61 = lists;
    endsAt61[3][1].second = 61; // 61 ends the list but is not the slot 60 key
    cases.push_back ({ "list ends at slot 61", endsAt61, kBoundary });

    auto repeated = lists;
    // Slots must rise strictly; two keys in slot 7 are refused just like a step back from 9 to 8
    // in the next case.
    repeated[5] = { { 0, 0 }, { 1, 7 }, { 2, 7 }, { 3, 60 } };
    cases.push_back ({ "repeated slot", repeated, kInvalid });

    auto falling = lists;
    falling[5] = { { 0, 0 }, { 1, 9 }, { 2, 8 }, { 3, 60 } };
    cases.push_back ({ "falling slots", falling, kInvalid });

    auto above63 = lists;
    above63[28] = { { 0, 0 }, { 1, 64 } }; // the unused 29th list is checked too
    cases.push_back ({ "slot 64", above63, kInvalid });

    // Lists of 13 entries take 27 bytes with their separator. After 28 of them the 29th list starts
    // at byte 757 and its sixth entry would need bytes 767 and 768.
    auto list13 = [] (int t) {
        // Slots 0..11 followed by 60, so each filler list is valid in itself and the decoder gets
        // past it to the list under test. With one byte ahead of the first list, 28 of them end at
        // 1 + 28 * 27 = 757.
        std::vector<std::pair<int, int>> l;
        for (int slot = 0; slot <= 12; ++slot)
            l.push_back ({ t, slot == 12 ? 60 : slot });
        return l;
    };
    std::vector<std::vector<std::pair<int, int>>> crossing;
    for (int t = 0; t < 28; ++t)
        crossing.push_back (list13 (t));
    // This list also lacks a slot 60 key, but the crossing is what must be reported, because the
    // sixth entry cannot be read whole.
    crossing.push_back ({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 } });
    cases.push_back ({ "entry runs past byte 767", crossing, kCrosses });

    // 27 lists of 13 entries and one of 19 fill the directory exactly up to byte 767 and its
    // separator, so the 29th list would start at byte 769.
    std::vector<std::vector<std::pair<int, int>>> full;
    for (int t = 0; t < 27; ++t)
        full.push_back (list13 (t));
    // Slots 0..17 and then 60: 19 entries of two bytes. They start at byte 1 + 27 * 27 = 730 and
    // take 38 bytes, so the last one ends exactly at byte 767 and is still accepted.
    std::vector<std::pair<int, int>> list19;
    for (int slot = 0; slot < 18; ++slot)
        list19.push_back ({ 1, slot });
    list19.push_back ({ 2, 60 });
    full.push_back (list19);
    full.push_back ({ { 0, 0 }, { 1, 60 } });
    cases.push_back ({ "no room for the 29th list", full, kEnded });
    return cases;
}
} // namespace

TEST (PpgWaveRom, RefusesShortImagesMissingDataAndSmallOutputsWithoutTouchingTheOutput)
{
    const auto good = ppgImage (boundaryOnlyLists());
    const auto truncated = Bytes (good.begin(), good.end() - 1); // 17151 bytes

    struct Case
    {
        const char* name;
        const void* data;
        std::size_t size;
        std::size_t outputSize;
    };
    const Case cases[] = {
        { "no data", nullptr, 17152, WavetableBank::ppgTableBytes },
        { "17151 bytes", truncated.data(), truncated.size(), WavetableBank::ppgTableBytes },
        { "output one byte short", good.data(), good.size(), WavetableBank::ppgTableBytes - 1 },
    };
    for (const auto& c : cases)
    {
        // 0x55 is a marker: any byte the decoder writes before refusing is very likely to differ
        // from it and fail the check below.
        std::vector<std::int8_t> out (c.outputSize, 0x55);
        const auto result = PpgWaveRom::decode (c.data, c.size, out);
        EXPECT_FALSE (result.ok) << c.name;
        EXPECT_EQ (result.tableCount, 0) << c.name;
        EXPECT_EQ (result.message, kShort) << c.name;
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (std::int8_t v) { return v == 0x55; })) << c.name;
    }
}

TEST (PpgWaveRom, RefusesMalformedDirectoriesWithTheReason)
{
    const auto cases = badDirectories();
    for (const auto& c : cases)
    {
        const auto image = ppgImage (c.lists);
        // A full-size output, so the directory is the only cause for refusal. The marker shows
        // that nothing is written even when the error sits in the 29th list, after 28 good ones.
        std::vector<std::int8_t> out (WavetableBank::ppgTableBytes, 0x55);
        const auto result = PpgWaveRom::decode (image.data(), image.size(), out);
        EXPECT_FALSE (result.ok) << c.name;
        EXPECT_EQ (result.tableCount, 0) << c.name;
        EXPECT_EQ (result.message, c.message) << c.name;
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (std::int8_t v) { return v == 0x55; })) << c.name;
    }
}

TEST (PpgWaveRom, BoundaryKeysAloneAreFilledByRepeatedHalving)
{
    PpgWaveRom::Result result;
    const auto out = decoded (ppgImage (boundaryOnlyLists()), &result);
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.tableCount, 30);
    EXPECT_EQ (result.message, "Decoded 28 stored tables and generated PPG V6 tables 28/29");

    for (int t : { 0, 13, 27 })
    {
        // In these lists table t has half-wave 2t at slot 0 and 2t + 1 at slot 60, so table 27
        // uses 54 and 55.
        const auto h0 = halfOf (2 * t), h60 = halfOf (2 * t + 1);
        // Each midpoint is built from neighbours that were already rounded, so the order matters.
        // End bytes 0 and 3 give 1 at slot 30 and then 0 at slot 15; a straight line between the
        // ends would not reproduce every value.
        const auto h30 = unsignedAverage (h0, h60);         // first pass
        const auto h15 = unsignedAverage (h0, h30);         // second pass, from slot 30
        const auto h45 = unsignedAverage (h30, h60);
        const auto h7 = unsignedAverage (h0, h15);          // 15 / 2 = 7
        const auto h22 = unsignedAverage (h15, h30);        // 15 + 15 / 2
        EXPECT_EQ (waveOf (out.data(), t, 0), expand (h0.data())) << t;
        EXPECT_EQ (waveOf (out.data(), t, 30), expand (h30.data())) << t;
        EXPECT_EQ (waveOf (out.data(), t, 15), expand (h15.data())) << t;
        EXPECT_EQ (waveOf (out.data(), t, 45), expand (h45.data())) << t;
        EXPECT_EQ (waveOf (out.data(), t, 7), expand (h7.data())) << t;
        EXPECT_EQ (waveOf (out.data(), t, 22), expand (h22.data())) << t;
        // 45..60 splits at 52, 56, 58, 59.
        const auto h52 = unsignedAverage (h45, h60), h56 = unsignedAverage (h52, h60), h58 = unsignedAverage (h56, h60);
        // Slot 59 lies four halvings below slot 45, so a rounding difference in any of those steps
        // can carry through to it.
        EXPECT_EQ (waveOf (out.data(), t, 59), expand (unsignedAverage (h58, h60).data())) << t;
    }
}

TEST (PpgWaveRom, KeysLandInTheirSlotsAndUnevenGapsSplitAtTheLowerMiddle)
{
    auto lists = boundaryOnlyLists();
    // Pairs are half-wave, then slot. Half-wave 255 occupies bytes 768 + 255 * 64 = 17088 to
    // 17151, the end of the smallest valid image, so an offset that is too high would run past it.
    lists[4] = { { 200, 0 }, { 17, 3 }, { 255, 20 }, { 9, 60 } }; // 255 is the last half-wave of the image
    const auto out = decoded (ppgImage (lists));

    const auto h0 = halfOf (200), h3 = halfOf (17), h20 = halfOf (255), h60 = halfOf (9);
    EXPECT_EQ (waveOf (out.data(), 4, 0), expand (h0.data()));
    EXPECT_EQ (waveOf (out.data(), 4, 3), expand (h3.data()));
    EXPECT_EQ (waveOf (out.data(), 4, 20), expand (h20.data()));
    const auto h1 = unsignedAverage (h0, h3); // 0 + 3 / 2
    EXPECT_EQ (waveOf (out.data(), 4, 1), expand (h1.data()));
    // The lower middle of 0..3 is 1, which leaves 1..3 to split at 2. Slot 2 therefore averages
    // the computed wave 1 with key 3, not the two keys.
    EXPECT_EQ (waveOf (out.data(), 4, 2), expand (unsignedAverage (h1, h3).data()));
    EXPECT_EQ (waveOf (out.data(), 4, 11), expand (unsignedAverage (h3, h20).data())); // 3 + 17 / 2
    EXPECT_EQ (waveOf (out.data(), 4, 40), expand (unsignedAverage (h20, h60).data()));
}

TEST (PpgWaveRom, StoredWavesAreMirroredAndEveryTableEndsWithTheFixedWaves)
{
    const auto out = decoded (ppgImage (boundaryOnlyLists()));

    for (int t = 0; t < 28; ++t)
        for (int w = 0; w < 60; ++w)
            for (int s = 0; s < 64; ++s)
            {
                const auto x = waveOf (out.data(), t, w);
                ASSERT_EQ (x[std::size_t (127 - s)], -1 - x[std::size_t (s)]) << t << " " << w << " " << s;
            }

    for (int t = 0; t < 30; ++t)
    {
        const auto triangle = waveOf (out.data(), t, 60), pulse = waveOf (out.data(), t, 61);
        const auto square = waveOf (out.data(), t, 62), saw = waveOf (out.data(), t, 63);
        // The triangle climbs by 3 per sample from -96 to 96 at sample 64 and then falls by 3:
        // sample 10 is -96 + 30 = -66 and sample 127 is 96 - 63 * 3 = -93.
        EXPECT_EQ (triangle[0], -96);
        EXPECT_EQ (triangle[64], 96);
        EXPECT_EQ (triangle[127], -93);
        EXPECT_EQ (triangle[10], -66);
        EXPECT_EQ (std::count (pulse.begin(), pulse.end(), 127), 2);
        EXPECT_EQ (pulse[125], -48);
        EXPECT_EQ (pulse[126], 127);
        EXPECT_EQ (square[63], -96);
        EXPECT_EQ (square[64], 96);
        EXPECT_EQ (saw[0], -64);
        EXPECT_EQ (saw[127], 63);
        // The fixed waves must be the same in stored and generated tables, so table 0 serves as
        // the reference.
        EXPECT_EQ (waveOf (out.data(), 0, 63), saw);
    }
}

TEST (PpgWaveRom, GeneratesTheSyncSweepAndThePulseWidthTables)
{
    const auto out = decoded (ppgImage (boundaryOnlyLists()));

    // Table 28, wave 0: one rising ramp from -64 to 63; later waves restart the ramp more often.
    const auto ramp = waveOf (out.data(), 28, 0);
    for (int s = 0; s < 128; ++s)
        EXPECT_EQ (ramp[std::size_t (s)], s - 64);

    auto restarts = [&] (int w) {
        const auto x = waveOf (out.data(), 28, w);
        int n = 0;
        // Each drop between neighbours counts as one restart. The loop starts at 1, so the jump
        // from the last sample back to the first is not counted and a single ramp gives 0.
        for (int s = 1; s < 128; ++s)
            n += x[std::size_t (s)] < x[std::size_t (s - 1)];
        return n;
    };
    EXPECT_EQ (restarts (0), 0);
    EXPECT_GT (restarts (30), restarts (5));
    EXPECT_GT (restarts (59), restarts (30));

    // Table 29: wave j is high (32) for its first 68 + j samples, then low (-32).
    for (int j : { 0, 1, 30, 59 })
    {
        const auto x = waveOf (out.data(), 29, j);
        EXPECT_EQ (std::count (x.begin(), x.end(), 32), 68 + j) << j;
        EXPECT_EQ (std::count (x.begin(), x.end(), -32), 60 - j) << j;
        EXPECT_EQ (x[0], 32) << j;
        EXPECT_EQ (x[127], -32) << j;
    }
}

TEST (PpgWaveRom, WritesOnlyTheFirst245760BytesOfALargerOutput)
{
    const auto image = ppgImage (boundaryOnlyLists(), 40000); // longer images are fine too
    // ppgTableBytes is 30 tables of 8192 bytes, 245760. The 100 marked bytes behind it must
    // survive, so a caller may pass a larger buffer and keep its own data after the tables.
    std::vector<std::int8_t> out (WavetableBank::ppgTableBytes + 100, 0x55);
    ASSERT_TRUE (PpgWaveRom::decode (image.data(), image.size(), out).ok);
    EXPECT_TRUE (std::all_of (out.end() - 100, out.end(), [] (std::int8_t v) { return v == 0x55; }));
}
