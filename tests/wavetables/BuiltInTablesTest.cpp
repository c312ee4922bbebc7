/*
 * Checks the tables a bank holds before any image is loaded, comparing the embedded PPG asset and
 * the generated tables with independent sources. The asset is tested for mirror symmetry, distinct
 * content and equality with a fresh decode of its source image, so a change to either the asset or
 * the decoder shows up here. The shared fallback is then split at table 30: the asset must fill
 * everything below, and direct evaluation of the formula must match samples above. The last tests
 * take a default bank, which must point at that same shared array, and probe its index handling.
 */
#include "WavetableTestSupport.h"
#include "dsp/WavePpgAssets.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>

using namespace wave::test;
using wave::dsp::PpgWaveRom;

namespace
{
const std::int8_t* asset() { return WavePpgAssets::ppgv6wavetables_bin; }
} // namespace

TEST (PpgV6Asset, StoredWavesAreExpandedHalfWavesAndTheRestIsWhatTheDecoderGenerates)
{
    for (int t = 0; t < 28; ++t)
        for (int w = 0; w < 60; ++w)
        {
            // The second half runs backwards and is reflected about -0.5, so 10 at sample 3
            // requires -11 at sample 124. Using -1 - x rather than -x keeps -128 in range, as it
            // maps to 127.
            const auto x = waveOf (asset(), t, w);
            for (int s = 0; s < 64; ++s)
                ASSERT_EQ (x[std::size_t (127 - s)], -1 - x[std::size_t (s)]) << "table " << t << " wave " << w;
        }

    // Tables 28 and 29 and waves 60..63 do not depend on the stored data: any valid image decodes
    // to the same ones.
    std::vector<std::int8_t> other (WavetableBank::ppgTableBytes);
    const auto image = ppgImage (boundaryOnlyLists());
    ASSERT_TRUE (PpgWaveRom::decode (image.data(), image.size(), other).ok);
    for (int t = 28; t < 30; ++t)
        for (int w = 0; w < 64; ++w)
            EXPECT_EQ (waveOf (asset(), t, w), waveOf (other.data(), t, w)) << t << " " << w;
    for (int t = 0; t < 28; ++t)
        for (int w = 60; w < 64; ++w)
            EXPECT_EQ (waveOf (asset(), t, w), waveOf (other.data(), t, w)) << t << " " << w;
}

TEST (PpgV6Asset, EveryStoredTableIsItsOwnAndMovesFromItsFirstToItsLastWave)
{
    std::set<std::vector<std::int8_t>> distinct;
    for (int t = 0; t < 28; ++t)
    {
        const auto first = waveOf (asset(), t, 0), last = waveOf (asset(), t, 59);
        EXPECT_NE (first, last) << t;

        // Smooth: no step between neighbouring waves is larger than the whole sweep.
        auto distance = [] (const Wave& a, const Wave& b) {
            // Sum of absolute sample differences over one wave; the int8 operands are promoted to
            // int, so a difference of 255 does not overflow.
            int d = 0;
            for (std::size_t s = 0; s < a.size(); ++s)
                d += std::abs (a[s] - b[s]);
            return d;
        };
        int largestStep = 0;
        for (int w = 1; w < 60; ++w)
            largestStep = std::max (largestStep, distance (waveOf (asset(), t, w - 1), waveOf (asset(), t, w)));
        EXPECT_LT (largestStep, distance (first, last)) << t;

        // Only waves 0..59 go into the key, since the four fixed waves at the end of a table say
        // nothing about whether two tables differ. The set drops duplicates, so 28 entries mean
        // that no two tables are equal.
        distinct.insert (std::vector<std::int8_t> (asset() + t * kTable, asset() + t * kTable + 60 * kWave));
    }
    EXPECT_EQ (distinct.size(), 28u);
}

TEST (PpgV6Asset, IsTheDecodedGeneratorImage)
{
    // If the file cannot be opened, the iterators yield nothing and the size check below stops the
    // test before decoding.
    std::ifstream in (VANTREL_PPGV6_IMAGE, std::ios::binary);
    const Bytes image { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    // 768 directory bytes plus 256 half-waves of 64 bytes.
    ASSERT_EQ (image.size(), 17152u);

    std::vector<std::int8_t> out (WavetableBank::ppgTableBytes);
    ASSERT_TRUE (PpgWaveRom::decode (image.data(), image.size(), out).ok);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), asset()));
}

TEST (BuiltInTables, AreThePpgSetFollowedByTheGeneratedTables)
{
    const auto tables = WavetableBank::sharedFallback();
    ASSERT_NE (tables, nullptr);
    EXPECT_EQ (tables, WavetableBank::sharedFallback()); // built once, shared

    EXPECT_TRUE (std::equal (asset(), asset() + WavetableBank::ppgTableBytes, tables->data()));

    // Every timbre (t mod 8), and for timbres 6 and 7 several phases, against the formula.
    for (int t : { 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 46, 47, 70, 111, 126, 127 })
    {
        std::array<std::int8_t, WavetableBank::samplesPerTable> direct;
        WavetableBank::computeBuiltInTableDirect (t, direct);
        EXPECT_TRUE (std::equal (direct.begin(), direct.end(), tables->data() + t * kTable)) << "table " << t;
    }
}

TEST (BuiltInTables, TablesWithAPhaseDifferOnlyWhereTheTimbreHasOne)
{
    const auto* samples = WavetableBank::sharedFallback()->data();
    auto table = [&] (int t) { return std::vector<std::int8_t> (samples + t * kTable, samples + (t + 1) * kTable); };

    // Tables 32 and 40 are both 0 mod 8, and 37 and 125 are both 5, so for these timbres a
    // different table number alone must change nothing.
    EXPECT_EQ (table (32), table (40));  // timbre 0, no phase
    EXPECT_EQ (table (37), table (125)); // timbre 5
    EXPECT_NE (table (38), table (46));  // timbre 6, two different phases
    EXPECT_NE (table (39), table (47));  // timbre 7

    // Each generated wave is scaled to full level.
    for (int t : { 30, 38, 39, 100 })
        for (int w : { 0, 31, 63 })
        {
            const auto x = waveOf (samples, t, w);
            int peak = 0;
            for (auto v : x)
                peak = std::max (peak, std::abs (int (v)));
            EXPECT_EQ (peak, 127) << t << " " << w;
        }
}

TEST (BuiltInTables, ANewBankStartsOnThemWithNoFactoryTables)
{
    const WavetableBank bank;
    // Equal addresses, not just equal samples: a default bank reads the shared array and makes no
    // copy.
    EXPECT_EQ (bank.data(), WavetableBank::sharedFallback()->data());
    EXPECT_FALSE (bank.isSnapshot());
    EXPECT_FALSE (bank.factoryTables());
    EXPECT_EQ (bank.romWaves(), nullptr);
}

TEST (BuiltInTables, SampleReadsNeverLeaveTheBank)
{
    const WavetableBank bank;
    const auto* samples = bank.data();

    EXPECT_EQ (bank.sample (5, 6, 7), samples[WavetableBank::sampleIndex (5, 6, 7)]);
    // The three-index form clamps each index on its own: (500, 99, 1000) becomes (127, 63, 127),
    // the last sample.
    EXPECT_EQ (bank.sample (-3, -1, -9), samples[0]);
    EXPECT_EQ (bank.sample (500, 99, 1000), samples[WavetableBank::sampleCount - 1]);
    // The flat form wraps instead of clamping. The bank has 128 * 64 * 128 = 2^20 samples, so
    // index 2^20 + 3 reads sample 3 and 2^32 - 1 reads the last one.
    EXPECT_EQ (bank.sample (std::uint32_t (WavetableBank::sampleCount) + 3u), samples[3]);
    EXPECT_EQ (bank.sample (0xFFFFFFFFu), samples[WavetableBank::sampleCount - 1]);
    EXPECT_EQ (WavetableBank::sampleIndex (127, 63, 127), std::uint32_t (WavetableBank::sampleCount - 1));
    // One table is 64 * 128 = 8192 samples and one wave 128, so (1, 2, 3) is 8192 + 2 * 128 + 3 =
    // 8451.
    EXPECT_EQ (WavetableBank::sampleIndex (1, 2, 3), std::uint32_t (8192 + 256 + 3));
}
