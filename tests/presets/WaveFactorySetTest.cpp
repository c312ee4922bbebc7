/*
 * Checks how WaveFactorySet classifies records, accepts or refuses a bank image, clamps access,
 * and saves and restores its banks. SetImage builds synthetic images with known bytes at fixed
 * offsets, so a test can damage chosen records and then compare the set's working banks, image and
 * report against its own copy. A file load goes through load(), which drops malformed records from
 * an accepted set; a saved state goes through loadStateSnapshot(), which keeps them. The
 * parameterised tests run one table of record shapes through both the sound and the performance
 * layout, and the remaining tests cover sizes, acceptance limits, accessors and the state round
 * trip.
 */
#include "parameters/WaveFactorySet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using wave::presets::WaveFactorySet;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The areas are contiguous, so these three numbers must change together: 77436 + 2 * 128 * 256 =
// 142972, where performances begin, and 142972 + 2 * 128 * 512 = 274044, the first byte after the
// banks.
constexpr std::size_t soundBase = 77436;
constexpr std::size_t performanceBase = 142972;
constexpr std::size_t bankEnd = 274044;

// The descriptions are compared exactly, so a change of wording in the loader has to be repeated
// here. This one is also the prefix to which the count of omitted records is appended.
const juce::String nativeText
    = "Native SET bank: two 128-program sound banks and two 128-program performance banks";
const juce::String shortText = "SET image is shorter than the native sound and performance banks";
const juce::String markerText = "SET bank markers or names do not match the instrument's bank layout";
const juce::String savedText = "Saved native sound and performance SRAM banks";

// A bank of sounds is 128 * 256 = 32768 bytes. Bank 1, index 5 gives 77436 + 32768 + 1280 =
// 111484. The result is an offset into the whole file; subtract soundBase to get an offset into
// the working bank. Arguments are not clamped, so callers must stay within banks 0-1 and indices
// 0-127.
std::size_t soundAt (int bank, int index) { return soundBase + 32768u * std::size_t (bank) + 256u * std::size_t (index); }
// A bank of performances is 128 * 512 = 65536 bytes. The last record, bank 1 index 127, starts at
// 142972 + 65536 + 65024 = 273532 and ends exactly at bankEnd.
std::size_t performanceAt (int bank, int index) { return performanceBase + 65536u * std::size_t (bank) + 512u * std::size_t (index); }

// Builds .SET images the way the instrument writes them: a header the reader skips, the two
// banks, and the tuning tables and wavetables after them (here a recognisable trailer).
struct SetImage
{
    Bytes bytes;

    // Leaves both banks zeroed, so every record starts out empty and a test adds just the ones it
    // needs. The non-zero header fill makes a read or write at too low an offset show up in
    // comparisons.
    explicit SetImage (std::size_t size = bankEnd, std::uint8_t headerFill = 0xA5) : bytes (size, 0)
    {
        // The fill is limited to the image size, so that an image smaller than the header does not
        // write past its end.
        std::fill (bytes.begin(), bytes.begin() + std::ptrdiff_t (std::min (size, soundBase)), headerFill);
        // The trailer depends on position, so shifted or missing bytes differ; the byte at
        // bankEnd, for instance, is 274044 * 13 modulo 256 = 76. An image that stops at bankEnd
        // has no trailer and skips the loop.
        for (std::size_t i = bankEnd; i < size; ++i)
            bytes[i] = std::uint8_t (i * 13);
    }

    // Writes a fixed 16-byte field: shorter names are padded with NULs, longer ones are cut, and a
    // name of 16 characters has no terminator. It takes a bare pointer so that the round-trip test
    // can also use it on a copied bank.
    static void writeName (std::uint8_t* at, const std::string& name)
    {
        std::memset (at, 0, 16);
        std::memcpy (at, name.data(), std::min<std::size_t> (16, name.size()));
    }

    // A used record with some firmware bytes, the marker and a name derived from its position.
    void validSound (int bank, int index, const std::string& name = {})
    {
        auto* r = bytes.data() + soundAt (bank, index);
        // The fill varies with bank and index, so neighbouring records differ and a copy from the
        // wrong slot is noticed. Byte 0 of bank 1, index 5 is 0 + 5 + 3 = 8.
        for (int i = 0; i < 239; ++i)
            r[i] = std::uint8_t (i + index + 3 * bank);
        // In a sound the marker sits just before the name: data in bytes 0-238, marker at 239,
        // name in 240-255.
        r[239] = 0x55;
        writeName (r + 240, name.empty() ? "S" + std::to_string (bank) + "-" + std::to_string (index) : name);
    }

    void validPerformance (int bank, int index, const std::string& name = {})
    {
        auto* r = bytes.data() + performanceAt (bank, index);
        // The pattern covers all 512 bytes, including the name and marker positions, so it has to
        // run before those are written.
        for (int i = 0; i < 512; ++i)
            r[i] = std::uint8_t (i * 3 + index + bank);
        writeName (r + 32, name.empty() ? "P" + std::to_string (bank) + "-" + std::to_string (index) : name);
        // In a performance the marker follows the name: name in bytes 32-47, marker at 48, with
        // ordinary data on both sides.
        r[48] = 0x55;
    }

    void allValid()
    {
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 128; ++i)
            {
                validSound (b, i);
                validPerformance (b, i);
            }
    }

    // Something the firmware never writes: marker present but a control character in the name.
    void malformedSound (int bank, int index)
    {
        validSound (bank, index);
        bytes[soundAt (bank, index) + 240] = 0x07;
    }

    // Malformed in the other way: the name is fine and the record is full of data, but the marker
    // is missing. Together with malformedSound this exercises both reasons for rejection.
    void malformedPerformance (int bank, int index)
    {
        validPerformance (bank, index);
        bytes[performanceAt (bank, index) + 48] = 0x00;
    }

    // Zeroes the whole record, marker and name included, because a single leftover byte would make
    // it malformed instead of empty.
    void emptySound (int bank, int index) { std::memset (bytes.data() + soundAt (bank, index), 0, 256); }
    void emptyPerformance (int bank, int index) { std::memset (bytes.data() + performanceAt (bank, index), 0, 512); }

    // Copies the record out of the file image, giving the expected bytes to hold against the same
    // bank and index of a loaded set.
    Bytes sound (int bank, int index) const
    {
        return { bytes.begin() + std::ptrdiff_t (soundAt (bank, index)), bytes.begin() + std::ptrdiff_t (soundAt (bank, index) + 256) };
    }

    Bytes performance (int bank, int index) const
    {
        return { bytes.begin() + std::ptrdiff_t (performanceAt (bank, index)),
                 bytes.begin() + std::ptrdiff_t (performanceAt (bank, index) + 512) };
    }

    juce::MemoryBlock block() const { return { bytes.data(), bytes.size() }; }
};

// Sets are built on the heap, as the processor does: the banks alone are 192 KiB.
std::unique_ptr<WaveFactorySet> loaded (const SetImage& file)
{
    auto set = std::make_unique<WaveFactorySet>();
    set->load (file.bytes.data(), file.bytes.size());
    return set;
}

bool isZero (const std::uint8_t* p, std::size_t n)
{
    return std::all_of (p, p + n, [] (std::uint8_t b) { return b == 0; });
}

// Compares exactly expected.size() bytes, so p must point to at least that many.
bool sameBytes (const std::uint8_t* p, const Bytes& expected)
{
    return std::equal (expected.begin(), expected.end(), p);
}

Bytes areaOf (const Bytes& file, std::size_t offset, std::size_t size)
{
    return { file.begin() + std::ptrdiff_t (offset), file.begin() + std::ptrdiff_t (offset + size) };
}

bool isAllZeroSets (const WaveFactorySet& set)
{
    return isZero (set.sounds.data(), set.sounds.size()) && isZero (set.performances.data(), set.performances.size());
}
} // namespace

// --- Record classes ------------------------------------------------------------------------------

struct RecordCase
{
    const char* what;
    void (*prepare) (std::uint8_t* record, std::size_t markerOffset, std::size_t nameOffset, std::size_t size);
    WaveFactorySet::RecordClass expected;
};

// Works from an offset within the record, so the same case fits both layouts. It clears all 16
// bytes first, which means that a case wanting a bad byte in the name must write it after this
// call.
static void setName (std::uint8_t* r, std::size_t nameOffset, const std::string& name)
{
    std::memset (r + nameOffset, 0, 16);
    std::memcpy (r + nameOffset, name.data(), std::min<std::size_t> (16, name.size()));
}

// Each case starts from a zeroed record, which is why "all zeros" does nothing and "name without
// marker" need not clear the marker. A record is valid when the marker is 0x55 and each of the 16
// name bytes is NUL or between 0x20 and 0x7E; it is empty when all bytes are zero, and malformed
// otherwise.
const RecordCase recordCases[] = {
    { "marker and plain name",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) { r[m] = 0x55; setName (r, n, "Bells"); },
      WaveFactorySet::RecordClass::valid },
    { "marker and name of printable extremes",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) { r[m] = 0x55; setName (r, n, " ~ ~ ~ ~ ~ ~ ~ ~ "); },
      WaveFactorySet::RecordClass::valid },
    { "marker and all-NUL name",
      [] (std::uint8_t* r, std::size_t m, std::size_t, std::size_t) { r[m] = 0x55; },
      WaveFactorySet::RecordClass::valid },
    { "marker and interior NUL",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) { r[m] = 0x55; setName (r, n, std::string ("AB\0CD", 5)); },
      WaveFactorySet::RecordClass::valid },
    { "marker and other bytes set",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t size) {
          // The fill comes first, since it would otherwise overwrite the marker and the name.
          // Bytes outside those two fields may hold any value without affecting the class.
          std::fill (r, r + size, std::uint8_t (0xFF));
          r[m] = 0x55;
          setName (r, n, "Full");
      },
      WaveFactorySet::RecordClass::valid },
    { "all zeros", [] (std::uint8_t*, std::size_t, std::size_t, std::size_t) {}, WaveFactorySet::RecordClass::empty },
    { "marker and DEL in the name",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) {
          r[m] = 0x55;
          setName (r, n, "Pad");
          // The last name byte lies behind the NULs that pad "Pad", so this case fails if the
          // check stops at the first NUL.
          r[n + 15] = 0x7F;
      },
      WaveFactorySet::RecordClass::malformed },
    { "marker and a control character in the name",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) {
          r[m] = 0x55;
          setName (r, n, "Pad");
          // 0x1F is the value just below the space, the lowest printable character, and so tests
          // the lower edge of the range as 0x7F tests the upper one.
          r[n] = 0x1F;
      },
      WaveFactorySet::RecordClass::malformed },
    { "marker and a high-bit byte in the name",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) {
          r[m] = 0x55;
          setName (r, n, "Pad");
          r[n + 3] = 0xE4;
      },
      WaveFactorySet::RecordClass::malformed },
    { "name without marker",
      [] (std::uint8_t* r, std::size_t, std::size_t n, std::size_t) { setName (r, n, "Pad"); },
      WaveFactorySet::RecordClass::malformed },
    { "lower-case marker",
      [] (std::uint8_t* r, std::size_t m, std::size_t n, std::size_t) { r[m] = 'u'; setName (r, n, "Pad"); },
      WaveFactorySet::RecordClass::malformed },
    { "single stray byte at the end",
      [] (std::uint8_t* r, std::size_t, std::size_t, std::size_t size) { r[size - 1] = 1; },
      WaveFactorySet::RecordClass::malformed },
};

// GoogleTest finds this overload by argument type and prints the case description on failure, in
// place of a dump of the struct's raw bytes.
void PrintTo (const RecordCase& c, std::ostream* os)
{
    *os << c.what;
}

class RecordClassTest : public ::testing::TestWithParam<RecordCase>
{
};

// Each case is placed in bank 1 at index 5 of a file whose other records are all used, so the
// set is accepted whatever the case is; the counters and the working bank then show the class.
TEST_P (RecordClassTest, SoundRecordIsCountedAndFiltered)
{
    const auto& c = GetParam();
    SetImage file;
    file.allValid();
    // Clears the record that allValid() filled, giving the case the zeroed start it depends on.
    file.emptySound (1, 5);
    auto* r = file.bytes.data() + soundAt (1, 5);
    c.prepare (r, 239, 240, 256);

    EXPECT_EQ (WaveFactorySet::classifySound (r), c.expected);

    const auto set = loaded (file);
    ASSERT_TRUE (set->report.valid);
    // The other 255 sounds are used, and the comparison adds 1 when this case is valid too, giving
    // 255 or 256. The next two counters turn the same kind of comparison into 0 or 1.
    EXPECT_EQ (set->report.validSounds, 255 + (c.expected == WaveFactorySet::RecordClass::valid));
    EXPECT_EQ (set->report.emptySounds, int (c.expected == WaveFactorySet::RecordClass::empty));
    EXPECT_EQ (set->report.malformedSounds, int (c.expected == WaveFactorySet::RecordClass::malformed));
    EXPECT_EQ (set->report.validPerformances, 256);

    // A record that is not valid must read as zeros in the working bank, including a malformed one
    // whose file bytes are not zero.
    if (c.expected == WaveFactorySet::RecordClass::valid)
        EXPECT_TRUE (sameBytes (set->sound (1, 5), file.sound (1, 5)));
    else
        EXPECT_TRUE (isZero (set->sound (1, 5), 256));
    // The neighbours on both sides must be untouched, which catches a clearing step that starts
    // too early or runs past 256 bytes.
    EXPECT_TRUE (sameBytes (set->sound (1, 4), file.sound (1, 4)));
    EXPECT_TRUE (sameBytes (set->sound (1, 6), file.sound (1, 6)));
}

TEST_P (RecordClassTest, PerformanceRecordIsCountedAndFiltered)
{
    const auto& c = GetParam();
    SetImage file;
    file.allValid();
    file.emptyPerformance (1, 5);
    auto* r = file.bytes.data() + performanceAt (1, 5);
    // The marker offset is passed before the name offset although it lies after it in this layout;
    // swapping the two would damage the record in a different way than the case describes.
    c.prepare (r, 48, 32, 512);

    EXPECT_EQ (WaveFactorySet::classifyPerformance (r), c.expected);

    const auto set = loaded (file);
    ASSERT_TRUE (set->report.valid);
    EXPECT_EQ (set->report.validPerformances, 255 + (c.expected == WaveFactorySet::RecordClass::valid));
    EXPECT_EQ (set->report.emptyPerformances, int (c.expected == WaveFactorySet::RecordClass::empty));
    EXPECT_EQ (set->report.malformedPerformances, int (c.expected == WaveFactorySet::RecordClass::malformed));
    EXPECT_EQ (set->report.validSounds, 256);

    if (c.expected == WaveFactorySet::RecordClass::valid)
        EXPECT_TRUE (sameBytes (set->performance (1, 5), file.performance (1, 5)));
    else
        EXPECT_TRUE (isZero (set->performance (1, 5), 512));
    EXPECT_TRUE (sameBytes (set->performance (1, 4), file.performance (1, 4)));
    EXPECT_TRUE (sameBytes (set->performance (1, 6), file.performance (1, 6)));
}

INSTANTIATE_TEST_SUITE_P (Cases, RecordClassTest, ::testing::ValuesIn (recordCases),
                          [] (const auto& info) {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, so "lower-case marker" becomes "lower_case_marker". The
                              // names must also be unique, so two descriptions may not differ in
                              // punctuation alone.
                              std::string name;
                              // The cast matters because isalnum is undefined for negative values,
                              // which a plain char can hold.
                              for (const char* p = info.param.what; *p != 0; ++p)
                                  name += std::isalnum (static_cast<unsigned char> (*p)) ? *p : '_';
                              return name;
                          });

// --- Sizes -----------------------------------------------------------------------------------

TEST (WaveFactorySetLoad, FileOneByteShortOfTheBanksIsRefusedAndClearsAnEarlierSet)
{
    SetImage good;
    good.allValid();
    // The set is filled first so that the failed load has something to clear; on a fresh set the
    // zero checks below would pass even if load() left the old contents alone.
    auto set = loaded (good);
    ASSERT_TRUE (set->report.valid);

    // A whole bank file cut one byte short of the last performance record.
    SetImage file;
    file.allValid();
    file.bytes.resize (bankEnd - 1);
    const auto report = set->load (file.bytes.data(), file.bytes.size());

    EXPECT_FALSE (report.valid);
    EXPECT_EQ (report.description, shortText);
    EXPECT_TRUE (report.sha256.isEmpty());
    // The counters are not negative, so a sum of zero shows that no record was classified at all.
    EXPECT_EQ (report.validSounds + report.emptySounds + report.malformedSounds, 0);
    EXPECT_EQ (report.validPerformances + report.emptyPerformances + report.malformedPerformances, 0);
    EXPECT_EQ (set->report.description, shortText);
    EXPECT_EQ (set->image.getSize(), 0u);
    EXPECT_TRUE (isAllZeroSets (*set));
}

TEST (WaveFactorySetLoad, NullAndEmptyInputsAreShort)
{
    WaveFactorySet set;
    // A null pointer is refused even with a size that would be long enough, so the size alone does
    // not decide whether data is read.
    EXPECT_EQ (set.load (nullptr, bankEnd + 100).description, shortText);
    EXPECT_EQ (set.load (nullptr, 0).description, shortText);
    const std::uint8_t one = 0x55;
    EXPECT_EQ (set.load (&one, 1).description, shortText);
    EXPECT_FALSE (set.report.valid);
}

TEST (WaveFactorySetLoad, FileOfExactlyTheBanksWithAllRecordsUsedIsAccepted)
{
    SetImage file;
    file.allValid();
    const auto set = loaded (file);
    const auto& r = set->report;

    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.validSounds, 256);
    EXPECT_EQ (r.validPerformances, 256);
    EXPECT_EQ (r.emptySounds + r.malformedSounds + r.emptyPerformances + r.malformedPerformances, 0);
    EXPECT_EQ (r.description, nativeText);
    EXPECT_EQ (r.sha256.length(), 64);
    EXPECT_TRUE (r.sha256.containsOnly ("0123456789abcdef"));

    EXPECT_EQ (set->image.getSize(), bankEnd);
    EXPECT_EQ (std::memcmp (set->image.getData(), file.bytes.data(), bankEnd), 0);
    EXPECT_TRUE (sameBytes (set->sounds.data(), areaOf (file.bytes, soundBase, 65536)));
    // With all records used nothing is filtered, so the working banks must equal the file areas
    // byte for byte.
    EXPECT_TRUE (sameBytes (set->performances.data(), areaOf (file.bytes, performanceBase, 131072)));
}

TEST (WaveFactorySetLoad, DigestCoversTheWholeFileIncludingWhatFollowsTheBanks)
{
    // Known digest of 274044 zero bytes: refused (no used record), but the digest is still given.
    const Bytes zeros (bankEnd, 0);
    WaveFactorySet set;
    const auto report = set.load (zeros.data(), zeros.size());
    EXPECT_FALSE (report.valid);
    EXPECT_EQ (report.sha256, "f63ab46ab00ee8779b1b87db417b1f0ca95f68c72d4b291d2172a337c08791ac");

    SetImage longer (bankEnd + 4096);
    longer.allValid();
    const auto a = loaded (longer);
    // The changed byte is the last of the trailer, 4096 bytes past the start of the tables. The
    // banks stay identical, so a digest over the banks alone would give the same value twice.
    longer.bytes.back() ^= 1;
    const auto b = loaded (longer);
    EXPECT_TRUE (a->report.valid);
    EXPECT_NE (a->report.sha256, b->report.sha256);
    EXPECT_EQ (a->image.getSize(), bankEnd + 4096);
}

TEST (WaveFactorySetLoad, ArbitraryBytesOfAnySizeGiveAConsistentReport)
{
    // A fixed seed makes the noise the same on each run, so a failure can be repeated. The seed
    // must not be zero, because the shift-and-xor steps would then produce zeros forever. The
    // state carries over from one size to the next, giving each size different bytes.
    std::uint32_t x = 0x2545F491u;
    // The sizes step across the boundaries: a single byte, the header alone, the header with one
    // sound, one byte short of the banks, exactly the banks, and banks with an odd-sized trailer.
    for (const std::size_t size : { std::size_t (1), soundBase, soundBase + 256, bankEnd - 1, bankEnd, bankEnd + 70001 })
    {
        SCOPED_TRACE (size);
        Bytes noise (size);
        for (auto& b : noise)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = std::uint8_t (x >> 24);
        }

        WaveFactorySet set;
        const auto r = set.load (noise.data(), noise.size());
        EXPECT_FALSE (r.valid);
        if (size < bankEnd)
        {
            EXPECT_EQ (r.description, shortText);
            EXPECT_EQ (set.image.getSize(), 0u);
            continue;
        }
        EXPECT_EQ (r.description, markerText);
        // Each record must fall into exactly one class, so the three counters add up to 2 * 128
        // even for a refused image.
        EXPECT_EQ (r.validSounds + r.emptySounds + r.malformedSounds, 256);
        EXPECT_EQ (r.validPerformances + r.emptyPerformances + r.malformedPerformances, 256);
        EXPECT_EQ (set.image.getSize(), size);
        // A refused image of full length leaves its bytes unfiltered in the working banks, unlike
        // a short one, which leaves them zeroed.
        EXPECT_TRUE (sameBytes (set.sounds.data(), areaOf (noise, soundBase, 65536)));
    }
}

// --- Acceptance ------------------------------------------------------------------------------

TEST (WaveFactorySetLoad, SixMalformedSoundsAreToleratedAndOmitted)
{
    SetImage file;
    file.allValid();
    for (int i = 0; i < 6; ++i)
        file.malformedSound (i % 2, 10 + i * 20);
    const auto set = loaded (file);
    const auto& r = set->report;

    EXPECT_TRUE (r.valid);
    EXPECT_EQ (r.validSounds, 250);
    EXPECT_EQ (r.malformedSounds, 6);
    EXPECT_EQ (r.malformedPerformances, 0);
    EXPECT_EQ (r.description, nativeText + "; working bank omits 6 malformed Sounds and 0 malformed Performances");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (isZero (set->sound (i % 2, 10 + i * 20), 256)) << i;
    EXPECT_TRUE (sameBytes (set->sound (0, 11), file.sound (0, 11)));

    // The image stays as loaded: only the working banks are filtered.
    EXPECT_EQ (std::memcmp (set->image.getData(), file.bytes.data(), bankEnd), 0);
}

// The damaged records include the very first sound and the last performance, where a loop with a
// wrong bound would miss them. Once either count is above zero the description gives both.
TEST (WaveFactorySetLoad, MalformedOfBothKindsAreNamedInTheDescription)
{
    SetImage file;
    file.allValid();
    file.malformedSound (0, 0);
    file.malformedPerformance (1, 127);
    file.malformedPerformance (0, 64);
    const auto set = loaded (file);

    EXPECT_TRUE (set->report.valid);
    EXPECT_EQ (set->report.description, nativeText + "; working bank omits 1 malformed Sounds and 2 malformed Performances");
    EXPECT_TRUE (isZero (set->performance (1, 127), 512));
    EXPECT_TRUE (isZero (set->performance (0, 64), 512));
}

// The seven damaged records share one bank, which gives the count no help from the other. Refusal
// here still leaves the digest, the counters and the image filled in.
TEST (WaveFactorySetLoad, SevenMalformedSoundsAreRefusedAndTheBanksStayRaw)
{
    SetImage file;
    file.allValid();
    for (int i = 0; i < 7; ++i)
        file.malformedSound (1, i);
    const auto set = loaded (file);
    const auto& r = set->report;

    EXPECT_FALSE (r.valid);
    EXPECT_EQ (r.validSounds, 249);
    EXPECT_EQ (r.malformedSounds, 7);
    EXPECT_EQ (r.description, markerText);
    EXPECT_EQ (r.sha256.length(), 64);
    EXPECT_TRUE (sameBytes (set->sounds.data(), areaOf (file.bytes, soundBase, 65536)));
    EXPECT_TRUE (sameBytes (set->performances.data(), areaOf (file.bytes, performanceBase, 131072)));
    EXPECT_EQ (set->image.getSize(), bankEnd);
}

// Shows that performances have the same limit and that 256 good sounds do not make up for them.
TEST (WaveFactorySetLoad, SevenMalformedPerformancesAreRefused)
{
    SetImage file;
    file.allValid();
    for (int i = 0; i < 7; ++i)
        file.malformedPerformance (0, 100 + i);
    const auto set = loaded (file);
    EXPECT_FALSE (set->report.valid);
    EXPECT_EQ (set->report.malformedPerformances, 7);
    EXPECT_EQ (set->report.description, markerText);
}

// Empty records are no reason for refusal however many there are, and they add no note about
// omissions to the description. The two used records sit at opposite ends of their banks.
TEST (WaveFactorySetLoad, OneUsedRecordOfEachKindAmongEmptyOnesIsEnough)
{
    SetImage file;
    file.validSound (1, 127);
    file.validPerformance (0, 0);
    const auto set = loaded (file);
    EXPECT_TRUE (set->report.valid);
    EXPECT_EQ (set->report.emptySounds, 255);
    EXPECT_EQ (set->report.emptyPerformances, 255);
    EXPECT_EQ (set->report.description, nativeText);
}

// Each kind needs at least one used record of its own. A bank of nothing but empty records has no
// malformed ones, so it is this rule and not the limit that refuses it.
TEST (WaveFactorySetLoad, BanksWithoutAnyUsedRecordOfAKindAreRefused)
{
    SetImage noSounds;
    noSounds.validPerformance (0, 0);
    EXPECT_FALSE (loaded (noSounds)->report.valid);
    EXPECT_EQ (loaded (noSounds)->report.emptySounds, 256);

    SetImage noPerformances;
    noPerformances.validSound (0, 0);
    EXPECT_FALSE (loaded (noPerformances)->report.valid);
    EXPECT_EQ (loaded (noPerformances)->report.description, markerText);
}

TEST (WaveFactorySetLoad, ReloadingFromItsOwnImageGivesTheSameSet)
{
    SetImage file (bankEnd + 512);
    file.allValid();
    file.malformedSound (0, 3);
    auto set = loaded (file);
    // A copy is needed, because the second load overwrites the report inside the set.
    const auto first = set->report;

    // The input points into the set's own image, so load() must not clear or resize that buffer
    // before it has taken the data. The malformed sound is still in the image, which is why the
    // second description matches the first.
    const auto again = set->load (set->image.getData(), set->image.getSize());
    EXPECT_TRUE (again.valid);
    EXPECT_EQ (again.sha256, first.sha256);
    EXPECT_EQ (again.description, first.description);
    EXPECT_EQ (set->image.getSize(), file.bytes.size());
    EXPECT_EQ (std::memcmp (set->image.getData(), file.bytes.data(), file.bytes.size()), 0);
    EXPECT_TRUE (sameBytes (set->sound (0, 4), file.sound (0, 4)));
}

// --- Accessors -------------------------------------------------------------------------------

TEST (WaveFactorySetAccess, BankAndIndexAreClampedToARecordOfTheSet)
{
    SetImage file;
    file.allValid();
    const auto set = loaded (file);

    struct Case
    {
        int bank, index, expectBank, expectIndex;
    };
    // Values below the range go to 0 and values above it to the last bank or index, each on its
    // own: bank 2, index 5 gives bank 1, index 5. The extreme integers would overflow if an offset
    // were computed before clamping; the lowest is written as -0x7fffffff - 1 because its positive
    // counterpart does not fit in an int.
    const Case cases[] = {
        { 0, 0, 0, 0 },     { 1, 127, 1, 127 },   { 1, 200, 1, 127 }, { -3, -1, 0, 0 },
        { 0, 128, 0, 127 }, { 2, 5, 1, 5 },       { 0x7fffffff, 0x7fffffff, 1, 127 },
        { -0x7fffffff - 1, -0x7fffffff - 1, 0, 0 }, { 1, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bank " << c.bank << " index " << c.index);
        // Comparing addresses as well as contents shows that the accessor returns a pointer into
        // the working bank and not into a copy.
        EXPECT_EQ (set->sound (c.bank, c.index), set->sounds.data() + soundAt (c.expectBank, c.expectIndex) - soundBase);
        EXPECT_EQ (set->performance (c.bank, c.index),
                   set->performances.data() + performanceAt (c.expectBank, c.expectIndex) - performanceBase);
        EXPECT_TRUE (sameBytes (set->sound (c.bank, c.index), file.sound (c.expectBank, c.expectIndex)));
        EXPECT_TRUE (sameBytes (set->performance (c.bank, c.index), file.performance (c.expectBank, c.expectIndex)));
        EXPECT_EQ (set->performanceName (c.bank, c.index),
                   "P" + std::to_string (c.expectBank) + "-" + std::to_string (c.expectIndex));
    }
}

TEST (WaveFactorySetAccess, PerformanceNameDropsOnlyTrailingSpacesAndNuls)
{
    struct Case
    {
        std::string stored, expected;
    };
    // Trailing spaces and NULs are removed in any mixture, while those before the last other
    // character stay: "A B", NUL, "C" keeps all 5 bytes. Stored texts with embedded NULs need an
    // explicit length, because a string built from the bare literal would end at the first one. "
    // Lead Strings 1" fills all 16 bytes, so its name has to be read without a terminator.
    const Case cases[] = {
        { "INIT            ", "INIT" },
        { "                ", "" },
        { std::string (16, '\0'), "" },
        { std::string ("A B\0C \0 \0\0", 11), std::string ("A B\0C", 5) },
        { "  Lead Strings 1", "  Lead Strings 1" },
        { std::string ("Pad\0\0  \0  \0\0\0\0\0", 16), "Pad" },
    };

    SetImage file;
    for (int i = 0; i < int (std::size (cases)); ++i)
        file.validPerformance (1, i, cases[i].stored);
    // Without a used sound the set would be refused, whatever the performances hold.
    file.validSound (0, 0);
    const auto set = loaded (file);
    ASSERT_TRUE (set->report.valid);

    for (int i = 0; i < int (std::size (cases)); ++i)
        EXPECT_EQ (set->performanceName (1, i), cases[i].expected) << i;
}

// --- Saved state -----------------------------------------------------------------------------

TEST (WaveFactorySetState, BlockOfZerosRestoresAValidSetOfEmptyRecords)
{
    WaveFactorySet set;
    // The same zeros are refused by load() for lack of a used record. A saved state has no such
    // requirement, since the banks may have been empty when it was stored.
    const auto report = set.loadStateSnapshot (juce::MemoryBlock (bankEnd, true));

    EXPECT_TRUE (report.valid);
    EXPECT_EQ (report.description, savedText);
    EXPECT_EQ (report.emptySounds, 256);
    EXPECT_EQ (report.emptyPerformances, 256);
    EXPECT_EQ (report.sha256, "f63ab46ab00ee8779b1b87db417b1f0ca95f68c72d4b291d2172a337c08791ac");
    EXPECT_TRUE (set.report.valid);
    EXPECT_EQ (set.report.description, savedText);
    EXPECT_TRUE (isAllZeroSets (set));
}

// The malformed records are still counted, but they are neither cleared nor mentioned in the
// description, so what was saved comes back unchanged.
TEST (WaveFactorySetState, SavedBanksKeepRecordsThatAFileLoadWouldDrop)
{
    SetImage file;
    file.allValid();
    file.malformedSound (0, 7);
    file.malformedPerformance (1, 9);
    WaveFactorySet set;
    const auto report = set.loadStateSnapshot (file.block());

    EXPECT_TRUE (report.valid);
    EXPECT_EQ (report.malformedSounds, 1);
    EXPECT_EQ (report.malformedPerformances, 1);
    EXPECT_EQ (report.description, savedText);
    EXPECT_TRUE (sameBytes (set.sound (0, 7), file.sound (0, 7)));
    EXPECT_TRUE (sameBytes (set.performance (1, 9), file.performance (1, 9)));
}

// Only the length check can still fail for a saved state, and then the description must say so
// instead of being replaced by the one for saved banks.
TEST (WaveFactorySetState, ShortBlockKeepsTheShortImageReport)
{
    WaveFactorySet set;
    const auto report = set.loadStateSnapshot (juce::MemoryBlock (bankEnd - 1, true));
    EXPECT_FALSE (report.valid);
    EXPECT_EQ (report.description, shortText);
    EXPECT_FALSE (set.loadStateSnapshot (juce::MemoryBlock()).valid);
}

TEST (WaveFactorySetState, StoredBanksRoundTripThroughTheImage)
{
    SetImage file (bankEnd + 3000);
    file.allValid();
    const auto set = loaded (file);
    ASSERT_TRUE (set->report.valid);

    // The machine's memory after some edits: one sound renamed, one performance half-written.
    Bytes edited (set->sounds.begin(), set->sounds.end());
    Bytes editedPerformances (set->performances.begin(), set->performances.end());
    // Record 130 counted across both banks is bank 1, index 2, as 130 - 128 = 2; the name starts
    // 240 bytes into it.
    SetImage::writeName (edited.data() + 256 * 130 + 240, "Edited");
    // Overwrites the marker of bank 0, index 3, turning a used record into a malformed one. This
    // accounts for the single malformed performance reported after the restore.
    editedPerformances[512 * 3 + 48] = 0x01;

    // The new banks are laid over a copy of the image, so the header and the tables after the
    // banks survive although the set has no separate fields for them here.
    const auto stored = set->imageWithStoredBanks (edited, editedPerformances);
    ASSERT_EQ (stored.getSize(), file.bytes.size());
    const auto* bytes = static_cast<const std::uint8_t*> (stored.getData());
    EXPECT_EQ (std::memcmp (bytes, file.bytes.data(), soundBase), 0) << "header";
    EXPECT_EQ (std::memcmp (bytes + bankEnd, file.bytes.data() + bankEnd, 3000), 0) << "tables after the banks";
    EXPECT_EQ (std::memcmp (bytes + soundBase, edited.data(), edited.size()), 0);
    EXPECT_EQ (std::memcmp (bytes + performanceBase, editedPerformances.data(), editedPerformances.size()), 0);

    // The set itself is not changed by saving.
    EXPECT_EQ (std::memcmp (set->image.getData(), file.bytes.data(), file.bytes.size()), 0);

    WaveFactorySet restored;
    const auto report = restored.loadStateSnapshot (stored);
    EXPECT_TRUE (report.valid);
    EXPECT_EQ (report.description, savedText);
    EXPECT_EQ (report.malformedPerformances, 1);
    EXPECT_TRUE (sameBytes (restored.sounds.data(), edited));
    EXPECT_TRUE (sameBytes (restored.performances.data(), editedPerformances));
    EXPECT_EQ (restored.image, stored);
    // Reading the name as a C string works because writeName pads its 6 characters with NULs.
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (restored.sound (1, 2) + 240)), "Edited");
}

TEST (WaveFactorySetState, SpansOfTheWrongSizeGiveThePlainImage)
{
    SetImage file;
    file.allValid();
    const auto set = loaded (file);
    const Bytes sounds (65536, 0xEE), performances (131072, 0xDD);
    // One byte short and one byte long: each of the first two calls has one wrong span and one
    // correct one, so the result also shows that the correct span is not written on its own.
    const Bytes shortSounds (65535, 0xEE), longPerformances (131073, 0xDD);

    EXPECT_EQ (set->imageWithStoredBanks (shortSounds, performances), set->image);
    EXPECT_EQ (set->imageWithStoredBanks (sounds, longPerformances), set->image);
    EXPECT_EQ (set->imageWithStoredBanks ({}, {}), set->image);

    // A set that never got a full file has no image to write into.
    WaveFactorySet empty;
    // 1000 bytes is below bankEnd, so the load leaves the image empty. Spans of the right size
    // must then still give an empty block.
    empty.load (file.bytes.data(), 1000);
    EXPECT_EQ (empty.imageWithStoredBanks (sounds, performances).getSize(), 0u);
}

TEST (WaveFactorySetState, RestoringFromItsOwnImageKeepsTheBanks)
{
    SetImage file;
    file.allValid();
    file.malformedSound (1, 1);
    WaveFactorySet set;
    set.load (file.bytes.data(), file.bytes.size());
    ASSERT_TRUE (isZero (set.sound (1, 1), 256));

    // The source is the image held by the set being restored, so the restore must cope with input
    // that it is about to replace. The sound that load() had zeroed comes back because the image
    // kept its original bytes.
    const auto report = set.loadStateSnapshot (set.image);
    EXPECT_TRUE (report.valid);
    EXPECT_EQ (report.description, savedText);
    EXPECT_TRUE (sameBytes (set.sound (1, 1), file.sound (1, 1)));
    EXPECT_EQ (set.image.getSize(), bankEnd);
}
