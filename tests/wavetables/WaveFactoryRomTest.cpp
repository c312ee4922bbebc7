#include "FactoryStandIn.h"
#include "TestBlobs.h"
#include "WavetableTestSupport.h"
#include "dsp/WaveFactoryRom.h"
#include "firmware/FirmwareBundle.h"

#include <gtest/gtest.h>

#include "KnownDigests.inc" // the digests the build was given

#include <string>

using namespace wave::test;
using wave::dsp::WaveFactoryRom;

namespace
{
std::string sha256 (const Bytes& bytes) { return sha256Hex (bytes.data(), bytes.size()); }

// The stand-in images (factory_image.inc) are 302768 bytes. Tests that must see the 68000 run
// make their image unique by changing a byte of the padding behind the ROM waves, so that no
// other test in the same process can have decoded (and cached) it first.
Bytes standIn (const std::string& name, std::uint8_t padding = 0)
{
    auto image = loadBlob (name);
    if (image.size() == WaveFactoryRom::imageBytes)
        image[WaveFactoryRom::imageBytes - 100] = padding;
    return image;
}

WaveFactoryRom::Digests digestsFor (const Bytes& image) { return { sha256 (image), standInRoutineOutputDigest() }; }

class RunCounter
{
public:
    std::uint64_t runs() const { return WaveFactoryRom::routineRunCount() - start; }

private:
    std::uint64_t start = WaveFactoryRom::routineRunCount();
};
} // namespace

TEST (FactoryTables, TheKnownDigestsAreTheBundlesAndStillUnknown)
{
    const auto known = WaveFactoryRom::knownDigests();
    EXPECT_EQ (known.master, std::string (wave::firmware::Bundle::knownMasterSha256));
    EXPECT_EQ (known.master, VANTREL_KNOWN_MASTER_SHA256); // empty unless the builder supplied them
    EXPECT_EQ (known.decoded, VANTREL_KNOWN_FACTORY_TABLES_SHA256);

    // So every image is refused without running the 68000, the stand-in included.
    const auto image = standIn ("factory_good", 1);
    ASSERT_EQ (image.size(), WaveFactoryRom::imageBytes);
    RunCounter counter;
    std::vector<std::int8_t> out { 1, 2, 3 };
    EXPECT_FALSE (WaveFactoryRom::decode (image.data(), image.size(), out));
    EXPECT_FALSE (WaveFactoryRom::decodeRomWaves (image.data(), image.size(), out));
    WavetableBank bank;
    EXPECT_FALSE (bank.loadWaveFactoryRom (image.data(), image.size()));
    EXPECT_EQ (counter.runs(), 0u);
    EXPECT_EQ (out, (std::vector<std::int8_t> { 1, 2, 3 }));
}

TEST (FactoryTables, ImagesOfAnotherSizeOrDigestAreRefusedWithoutRunningThe68000)
{
    const auto image = standIn ("factory_good", 2);
    const auto expected = digestsFor (image);
    Bytes shorter (image.begin(), image.end() - 1);
    auto longer = image;
    longer.push_back (0);
    auto changed = image;
    changed[12345] ^= 1;

    RunCounter counter;
    for (const auto* candidate : { &shorter, &longer, &changed })
    {
        std::vector<std::int8_t> out { 7 };
        EXPECT_FALSE (WaveFactoryRom::decode (candidate->data(), candidate->size(), out, expected)) << candidate->size();
        EXPECT_FALSE (WaveFactoryRom::decodeRomWaves (candidate->data(), candidate->size(), out, expected)) << candidate->size();
        EXPECT_EQ (out, std::vector<std::int8_t> { 7 });
    }
    std::vector<std::int8_t> out;
    EXPECT_FALSE (WaveFactoryRom::decode (nullptr, WaveFactoryRom::imageBytes, out, expected));
    EXPECT_FALSE (WaveFactoryRom::decode (image.data(), image.size(), out, { "", expected.decoded }));
    EXPECT_EQ (counter.runs(), 0u);
}

TEST (FactoryTables, AMatchingImageWithoutTheTablesDigestIsNotRun)
{
    // A build given the master image's digest but not the decoded tables' could accept nothing
    // the routine produces: the image is not run at all (its ROM waves need no run and are taken).
    const auto image = standIn ("factory_good", 1);
    RunCounter counter;
    std::vector<std::int8_t> out { 1, 2, 3 };
    EXPECT_FALSE (WaveFactoryRom::decode (image.data(), image.size(), out, { sha256 (image), "" }));
    EXPECT_EQ (counter.runs(), 0u);
    EXPECT_EQ (out, (std::vector<std::int8_t> { 1, 2, 3 }));
    EXPECT_TRUE (WaveFactoryRom::decodeRomWaves (image.data(), image.size(), out, { sha256 (image), "" }));
    EXPECT_EQ (out.size(), WaveFactoryRom::romWaveBytes);
}

TEST (FactoryTables, DecodeRunsTheRoutineOncePerTableAndTheSecondDecodeComesFromTheCache)
{
    const auto image = standIn ("factory_good", 3);
    const auto expected = digestsFor (image);

    RunCounter first;
    std::vector<std::int8_t> tables;
    ASSERT_TRUE (WaveFactoryRom::decode (image.data(), image.size(), tables, expected));
    EXPECT_EQ (first.runs(), 64u);
    ASSERT_EQ (tables.size(), 524288u);

    const auto output = standInRoutineOutput();
    for (int t : { 0, 1, 31, 63 })
        for (int w : { 0, 17, 63 })
            EXPECT_EQ (waveOf (tables.data(), t, w), expand (output.data() + (t * 64 + w) * 64)) << t << " " << w;
    for (int s = 0; s < 64; ++s)
        ASSERT_EQ (tables[std::size_t (8192 * 9 + 128 * 40 + 127 - s)], -1 - tables[std::size_t (8192 * 9 + 128 * 40 + s)]);

    RunCounter second;
    std::vector<std::int8_t> again;
    ASSERT_TRUE (WaveFactoryRom::decode (image.data(), image.size(), again, expected));
    EXPECT_EQ (second.runs(), 0u);
    EXPECT_EQ (again, tables);
}

TEST (FactoryTables, RoutinesThatHangFaultOrProduceOtherOutputAreRefusedAndNothingIsCached)
{
    struct Case
    {
        const char* image;
        bool rightOutputDigest;
        std::uint64_t runsBeforeRefusal;
    };
    const Case cases[] = {
        { "factory_hang", true, 3 },        // table 2 never reaches the stop address
        { "factory_write_fault", true, 6 }, // table 5 writes above the RAM
        { "factory_read_fault", true, 6 },  // table 5 reads above the RAM
        { "factory_good", false, 64 },      // every run ends, but the output is not the expected one
    };
    for (const auto& c : cases)
    {
        const auto image = standIn (c.image, 4);
        auto expected = digestsFor (image);
        if (! c.rightOutputDigest)
            expected.decoded = sha256 (Bytes { 1, 2, 3 });

        for (int attempt = 0; attempt < 2; ++attempt) // a refusal caches nothing: the second runs again
        {
            RunCounter counter;
            std::vector<std::int8_t> out { 9 };
            EXPECT_FALSE (WaveFactoryRom::decode (image.data(), image.size(), out, expected)) << c.image;
            EXPECT_EQ (counter.runs(), c.runsBeforeRefusal) << c.image;
            EXPECT_EQ (out, std::vector<std::int8_t> { 9 }) << c.image;
        }
    }
}

TEST (FactoryTables, RomWavesAreTheExpandedHalfWavesAt0x41850)
{
    const auto image = standIn ("factory_good", 5);
    RunCounter counter;
    std::vector<std::int8_t> waves;
    ASSERT_TRUE (WaveFactoryRom::decodeRomWaves (image.data(), image.size(), waves, digestsFor (image)));
    EXPECT_EQ (counter.runs(), 0u);
    ASSERT_EQ (waves.size(), 38400u);
    for (int i : { 0, 1, 150, 299 })
        EXPECT_EQ (waveOf (waves.data(), 0, i), expand (image.data() + 0x41850 + 64 * i)) << i;
    // The stand-in's pattern, so the offset is not merely self-consistent.
    EXPECT_EQ (waves[0], std::int8_t (0 ^ 0x80));
    EXPECT_EQ (waves[128 * 2 + 1], std::int8_t (std::uint8_t ((129 * 13 + 2) & 0xFF) ^ 0x80));
}

TEST (FactoryTables, TheBankInstallsTablesAndRomWavesAndLaterLoadersBuildOnThem)
{
    const auto image = standIn ("factory_good", 6);
    const auto expected = digestsFor (image);
    std::vector<std::int8_t> tables, romWaves;
    ASSERT_TRUE (WaveFactoryRom::decode (image.data(), image.size(), tables, expected));
    ASSERT_TRUE (WaveFactoryRom::decodeRomWaves (image.data(), image.size(), romWaves, expected));

    WavetableBank bank;
    const auto before = bank.copySamples();
    ASSERT_TRUE (bank.loadWaveFactoryRom (image.data(), image.size(), expected));
    EXPECT_TRUE (bank.factoryTables());
    ASSERT_NE (bank.romWaves(), nullptr);
    EXPECT_EQ (*bank.romWaves(), romWaves);
    EXPECT_TRUE (std::equal (tables.begin(), tables.end(), bank.data()));
    EXPECT_TRUE (std::equal (bank.data() + 64 * kTable, bank.data() + 128 * kTable, before->data() + 64 * kTable));

    // User wavetables now take ROM waves from the instrument's ROM, not from the tables.
    auto set = SetImage().record (3, 0xFFFF).setEntry (3, 0, 250).setEntry (3, 60, 251);
    ASSERT_TRUE (bank.loadWaveSetUserTables (set.bytes.data(), set.bytes.size()));
    EXPECT_EQ (waveOf (bank, 67, 0), waveOf (romWaves.data(), 0, 250));
    EXPECT_EQ (waveOf (bank, 67, 60), waveOf (romWaves.data(), 0, 251));
    EXPECT_TRUE (bank.factoryTables()); // user tables leave the flag

    // A 262144-byte image replaces tables 0..31 only and clears the flag; 32..63 stay factory.
    const auto rom = signedRom (262144, 80);
    ASSERT_TRUE (bank.loadRomImage (rom.data(), rom.size()));
    EXPECT_FALSE (bank.factoryTables());
    EXPECT_EQ (bank.sample (31, 0, 0), std::int8_t (80 + 31));
    EXPECT_TRUE (std::equal (tables.begin() + 32 * kTable, tables.end(), bank.data() + 32 * kTable));

    // A refused factory image changes nothing.
    const auto* samples = bank.data();
    EXPECT_FALSE (bank.loadWaveFactoryRom (image.data(), image.size() - 1, expected));
    EXPECT_EQ (bank.data(), samples);
    EXPECT_FALSE (bank.factoryTables());
}
