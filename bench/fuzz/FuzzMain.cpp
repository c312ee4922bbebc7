// Hostile-input driver for every place where Vantrel takes bytes from outside: .SET bank files
// and saved bank sets, raw floppy images (the FAT reader, the drive's geometry and the floppy
// controller's command stream), firmware folders, master and voice firmware images that the
// 68000 then runs, stored parameter records, and wavetable images (ROM images by size, PPG V6
// images, the user wavetables of .SET files, and master images for the factory-table decoder),
// plug-in state blobs, and panel skins (SVG files).
//
// Every input is derived from (target, seed, iteration) alone, so a failure is replayed with
//     vantrel_fuzz <target> --seed S --from I --count 1
// (for the skin target, --write-input 1 also leaves the input in skin-input.svg).
// Build it with -DVANTREL_SANITIZER=address,undefined and run with
//     export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
//     export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
//     vantrel_fuzz all --seconds 600
// (the skin target, whose painter has two seconds of processor time: vantrel_fuzz skin --seconds 600)
// A sanitizer report, a broken invariant or an iteration that takes longer than the watchdog
// allows ends the run with the target, seed and iteration printed.

#include "firmware/DosFloppyImage.h"
#include "firmware/Dp8473.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/MachineRam.h"
#include "firmware/MasterFirmwareRuntime.h"
#include "firmware/VoiceFirmwareRuntime.h"
#include "dsp/WaveFactoryRom.h"
#include "dsp/WavetableBank.h"
#include "parameters/WaveFactorySet.h"
#include "parameters/WaveParameters.h"
#include "plugin/editor/PanelSkin.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/processor/PluginProcessor.h"
#include "parameters/ParameterTestHost.h"
#include "editor/SkinSamples.h"
#include "wavetables/FactoryStandIn.h"

#include "WaveAssets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
 #include <sanitizer/common_interface_defs.h>
 // Defined only where the compiler sets __SANITIZE_ADDRESS__, the same case in which the
 // sanitizer's interface header is included. main tests it before handing printWhere to the
 // sanitizer as its death callback.
 #define VANTREL_FUZZ_HAS_SANITIZER_CALLBACK 1
#endif

namespace
{
using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937_64;

//==================================================================================================
// Where we are, for the report when something goes wrong.
char currentTarget[32] = "";
// Set by main before an iteration starts and read by printWhere. They are globals because the
// signal handlers and the sanitizer's callback are entered without any argument that could carry
// them.
std::uint64_t currentSeed = 0;
std::uint64_t currentIteration = 0;
// Seconds handed to alarm() before each iteration. fuzzSkin also takes three quarters of it as the
// painter's clock limit, so a lower watchdog shortens the time a skin may take to draw.
unsigned watchdogSeconds = 20;

// Called from fail, from both signal handlers and from the sanitizer's death callback. The line
// goes straight to descriptor 2 with write(), so nothing waits in a stdio buffer when the process
// ends right afterwards.
void printWhere()
{
    char line[160];
    // The longest line is 31 characters of target name, two numbers of up to 20 digits and fewer
    // than 40 characters of fixed text, so it fits in 160 and n is also the number of bytes really
    // in the buffer.
    const int n = std::snprintf (line, sizeof line, "\n*** fuzz target %s, seed %llu, iteration %llu\n", currentTarget,
                                 static_cast<unsigned long long> (currentSeed),
                                 static_cast<unsigned long long> (currentIteration));
    if (n > 0)
        [[maybe_unused]] auto ignored = ::write (2, line, std::size_t (n));
}

// Reached through abort(), which a sanitizer calls when abort_on_error=1 is set, as well as
// through a failed assertion or an uncaught exception.
void onAbort (int)
{
    printWhere();
    // The default action has to be back before the second abort(); otherwise the signal would
    // enter this handler again instead of ending the process with SIGABRT.
    std::signal (SIGABRT, SIG_DFL);
    std::abort();
}

// Runs when alarm() expires inside an iteration. It leaves through _Exit with code 3, which skips
// destructors and exit handlers that could wait for whatever is stuck; a broken invariant ends
// with code 2, so a script can tell the two apart.
void onAlarm (int)
{
    // The text has no newline at its end because printWhere starts its own line with one. The size
    // less one leaves out the terminating zero.
    static const char text[] = "\n*** HANG: iteration took longer than the watchdog allows";
    [[maybe_unused]] auto ignored = ::write (2, text, sizeof text - 1);
    printWhere();
    std::_Exit (3);
}

// Outcomes per target, printed at the end so that a run shows what it reached.
std::map<std::string, std::uint64_t> outcomes;
// A text seen for the first time starts at zero through operator[]. Because the map is ordered,
// main prints the outcomes sorted by text, and it empties the map after each target.
void count (const juce::String& what, std::uint64_t n = 1) { outcomes[what.toStdString()] += n; }

// Ends the run at the first broken invariant with exit code 2. _Exit bypasses the clean-up at the
// end of main, so the scratch folder with the last input files stays on disk.
[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "\n*** INVARIANT BROKEN: %s", what.c_str());
    printWhere();
    std::_Exit (2);
}

// The do/while form makes the macro one statement, so it can stand in an if/else without braces.
// The text is evaluated only when the condition is false, which keeps the string building in many
// of the calls free of cost while the checks hold.
#define FUZZ_CHECK(condition, what)                                                                \
    do                                                                                             \
    {                                                                                              \
        if (! (condition))                                                                         \
            fail (std::string (what) + " (" #condition ")");                                      \
    } while (false)

//==================================================================================================
// Mutations.
std::uint8_t randomByte (Rng& rng) { return std::uint8_t (rng()); }
// Gives 0 to n - 1. For n = 0 it returns 0 without a division by zero and without drawing a
// number, so callers may pass the size of an empty buffer but must still check the result against
// it.
std::size_t below (Rng& rng, std::size_t n) { return n == 0 ? 0 : std::size_t (rng() % n); }
// Compares a draw of 0 to 99 with the percentage: 0 is never true and 100 always is. One number is
// drawn either way, so changing a percentage leaves the position of the following draws in the
// sequence alone, as long as the same branch is taken.
bool chance (Rng& rng, int percent) { return int (rng() % 100) < percent; }

// Draws one 64-bit number per byte and keeps its low eight bits. A megabyte therefore takes a
// million draws, which is a good part of the cost of the targets with large inputs.
Bytes randomBytes (Rng& rng, std::size_t size)
{
    Bytes b (size);
    for (auto& x : b)
        x = randomByte (rng);
    return b;
}

// Low byte first: 0x0FF0 in two bytes becomes F0 0F. Bytes that would land past the end are
// dropped, which mutate relies on, since its offsets can lie at or beyond the end of a shortened
// buffer.
void putLittle (Bytes& b, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes && at + std::size_t (i) < b.size(); ++i)
        b[at + std::size_t (i)] = std::uint8_t (value >> (8 * i));
}

// High byte first, the order of the 68000: 0x4EF9 in two bytes becomes 4E F9. Only the low part of
// the value is written, so a full 64-bit random number given with four bytes stores its low 32
// bits. Writes are cut off at the end of the buffer as in putLittle, and the code generators below
// depend on that.
void putBig (Bytes& b, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes && at + std::size_t (i) < b.size(); ++i)
        b[at + std::size_t (i)] = std::uint8_t (value >> (8 * (bytes - 1 - i)));
}

// Mostly values at or next to a power of two, where a size or index check is likely to turn.
// mutate stores them as two or four bytes, and a two-byte store keeps the low half only: 0x10000
// then arrives as 0.
std::uint64_t interestingValue (Rng& rng)
{
    static constexpr std::uint64_t values[] = { 0,      1,      2,      3,          0x7F,       0x80,       0xFF,
                                                0x100,  0x1FF,  0x200,  0x7FF,      0xFF0,      0xFF7,      0xFF8,
                                                0xFFF,  0x1000, 0x7FFF, 0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                                0x80000000, 0xFFFFFFFF, 1440, 4087, 4088, 713, 714, 512, 128, 127, 8192 };
    return values[below (rng, std::size(values))];
}

// Mutates `b` in place with a few random edits; `hot` are offsets worth hitting more often.
void mutate (Rng& rng, Bytes& b, std::span<const std::size_t> hot = {}, std::size_t maximumSize = 4u << 20)
{
    // One input in five gets 1 to 64 edits, the others 1 to 6, so most inputs keep nearly all of
    // the structure they started with.
    const int edits = 1 + int (below (rng, chance (rng, 20) ? 64 : 6));
    for (int e = 0; e < edits; ++e)
    {
        // Chosen afresh for each edit. A hot offset is shifted by 0 to 3 bytes to reach the whole
        // of a small field; the other draws include b.size(), one past the end. Both kinds can be
        // out of range after a truncation, so the cases that index with it test it first.
        const auto at = [&]
        {
            if (! hot.empty() && chance (rng, 60))
                return hot[below (rng, hot.size())] + below (rng, 4);
            return below (rng, b.size() + 1);
        }();

        switch (below (rng, 10))
        {
            case 0:
                if (at < b.size())
                    b[at] ^= std::uint8_t (1u << below (rng, 8));
                break;
            case 1:
            case 2:
                if (at < b.size())
                    b[at] = randomByte (rng);
                break;
            case 3: putLittle (b, at, interestingValue (rng), chance (rng, 50) ? 2 : 4); break;
            case 4: putBig (b, at, interestingValue (rng), chance (rng, 50) ? 2 : 4); break;
            // The second draw makes truncation rare, about three edits in a hundred, because
            // everything after the cut is gone for the edits that follow. The new size is smaller
            // than the old one and may be 0.
            case 5: // truncate
                if (! b.empty() && chance (rng, 30))
                    b.resize (below (rng, b.size()));
                break;
            // Adds 1 to 16 or 1 to 70000 bytes, all of one random value, and stops at maximumSize.
            // A buffer already at that size or above it is left as it is, so repeated edits cannot
            // grow an input without bound.
            case 6: // grow
                if (b.size() < maximumSize)
                    b.resize (std::min (maximumSize, b.size() + 1 + below (rng, chance (rng, 50) ? 16 : 70000)),
                              randomByte (rng));
                break;
            case 7: // copy a run from elsewhere
                if (b.size() > 2)
                {
                    const auto from = below (rng, b.size());
                    const auto to = below (rng, b.size());
                    // The run is 1 to 64 bytes, shortened so that neither its source nor its
                    // destination passes the end. The two may overlap, which is why the copy is a
                    // memmove.
                    const auto n = std::min ({ below (rng, 64) + 1, b.size() - from, b.size() - to });
                    std::memmove (b.data() + to, b.data() + from, n);
                }
                break;
            case 8: // fill a run
                if (at < b.size())
                {
                    // At most 600 bytes and never past the end. At least half of the runs are
                    // zeros, which wipes out whole records or table entries rather than scrambling
                    // them.
                    const auto n = std::min (b.size() - at, below (rng, 600) + 1);
                    std::fill_n (b.begin() + std::ptrdiff_t (at), n, chance (rng, 50) ? 0 : randomByte (rng));
                }
                break;
            default: // randomise a run
                if (at < b.size())
                {
                    const auto n = std::min (b.size() - at, below (rng, 32) + 1);
                    for (std::size_t i = 0; i < n; ++i)
                        b[at + i] = randomByte (rng);
                }
                break;
        }
    }
}

// Copies the bytes, so the block stays valid after the vector it came from has gone.
juce::MemoryBlock blockOf (const Bytes& b) { return juce::MemoryBlock (b.data(), b.size()); }

// The old file goes first, so that no earlier input can be read by mistake when the write fails.
// An empty input counts as written: JUCE answers a write of zero bytes by deleting the file, and
// what follows then meets a missing file rather than an empty one.
bool writeFile (const juce::File& f, const Bytes& b)
{
    f.deleteFile();
    return f.replaceWithData (b.data(), b.size()) || b.empty();
}

// Fixed at the first call, which main makes while it points TMPDIR at this same folder. Without
// the static a later call would look up the temporary directory again and nest one folder in the
// other. The process id keeps runs side by side apart.
juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("vantrel-fuzz-" + juce::String (int (::getpid())));
        f.createDirectory();
        return f;
    }();
    return folder;
}

//==================================================================================================
// Valid inputs to start from.
using wave::presets::WaveFactorySet;

// Builds a set in which about seven of ten records are filled and the others stay zero, so that
// all the reader's classes can occur. A size too small for all the records is allowed: each loop
// stops at the first record it draws that would not fit.
Bytes validSet (Rng& rng, std::size_t size = WaveFactorySet::minimumImageSize + 5000)
{
    Bytes b (size, 0);
    for (std::size_t i = 0; i < std::min (size, WaveFactorySet::soundAreaOffset); ++i)
        b[i] = std::uint8_t (i * 7);
    for (int r = 0; r < 256; ++r)
    {
        if (chance (rng, 30))
            continue;
        // Sound records lie 256 bytes apart, performance records 512, so sound 3 starts 768 bytes
        // into its area. The test below compares the end of the record with the size before
        // anything is written.
        const auto at = WaveFactorySet::soundAreaOffset + std::size_t (r) * 256;
        if (at + 256 > size)
            break;
        for (int i = 0; i < 239; ++i)
            b[at + std::size_t (i)] = randomByte (rng);
        // The mark and the name fill the last 17 bytes of the record, 239 to 255. The random fill
        // stops before them, so the bytes after the name's terminator keep the zeros the buffer
        // was created with.
        b[at + 239] = 0x55;
        std::snprintf (reinterpret_cast<char*> (b.data() + at + 240), 16, "SOUND %d", r);
    }
    for (int r = 0; r < 256; ++r)
    {
        if (chance (rng, 30))
            continue;
        const auto at = WaveFactorySet::performanceAreaOffset + std::size_t (r) * 512;
        if (at + 512 > size)
            break;
        for (int i = 0; i < 512; ++i)
            b[at + std::size_t (i)] = randomByte (rng);
        // Here the random fill covered the whole record, so the 16 bytes of the name are cleared
        // first; otherwise random bytes would follow the name's terminator.
        std::memset (b.data() + at + 32, 0, 16);
        std::snprintf (reinterpret_cast<char*> (b.data() + at + 32), 16, "PERF %d", r);
        b[at + 48] = 0x55;
    }
    return b;
}

// Takes the mark and the name of every 17th record, which includes the first and the last (15 x 17
// = 255). The final entry lies two bytes before the minimum size, so that a two- or four-byte edit
// there falls on both sides of it.
std::vector<std::size_t> setHotOffsets()
{
    std::vector<std::size_t> hot;
    for (std::size_t r = 0; r < 256; r += 17)
    {
        hot.push_back (WaveFactorySet::soundAreaOffset + r * 256 + 239);
        hot.push_back (WaveFactorySet::soundAreaOffset + r * 256 + 240);
        hot.push_back (WaveFactorySet::performanceAreaOffset + r * 512 + 32);
        hot.push_back (WaveFactorySet::performanceAreaOffset + r * 512 + 48);
    }
    hot.push_back (WaveFactorySet::minimumImageSize - 2);
    return hot;
}

//==================================================================================================
// .SET reader.
void checkReport (const WaveFactorySet& set, const WaveFactorySet::LoadReport& report, std::size_t size)
{
    FUZZ_CHECK (report.validSounds >= 0 && report.emptySounds >= 0 && report.malformedSounds >= 0, "negative counts");
    // At the minimum size and above, each of the 256 records of a kind must land in exactly one of
    // three classes, so the counts have to add up to 256 however damaged the records are. A
    // shorter image promises only that it is not valid.
    if (size >= WaveFactorySet::minimumImageSize)
    {
        FUZZ_CHECK (report.validSounds + report.emptySounds + report.malformedSounds == 256, "sound counts");
        FUZZ_CHECK (report.validPerformances + report.emptyPerformances + report.malformedPerformances == 256,
                    "performance counts");
        FUZZ_CHECK (report.sha256.length() == 64, "digest of a full set");
    }
    else
    {
        FUZZ_CHECK (! report.valid, "a short set is not valid");
    }
    FUZZ_CHECK (report.description.isNotEmpty(), "description");
    // Banks and indices go past both ends on purpose: a lookup must hand out a readable record for
    // any pair of numbers, because the calls below index it without a check.
    for (int bank = -2; bank < 4; ++bank)
        for (int index : { -1000, -1, 0, 63, 127, 128, 99999 })
        {
            // Reading the last byte of a record shows that all 256 or 512 bytes are there. The
            // volatile keeps the compiler from removing a load whose value is not used, which
            // would also remove what the sanitizer watches.
            volatile auto s = set.sound (bank, index)[255];
            volatile auto p = set.performance (bank, index)[511];
            (void) s;
            (void) p;
            (void) set.performanceName (bank, index);
        }
}

// Sends one input through the whole life of a set: load, reload of its own image, an image with
// stored banks put in, and a restore from a state snapshot. Each stage feeds on the one before, so
// a set that loaded badly is also carried through saving and restoring.
void fuzzSet (Rng& rng, std::uint64_t)
{
    static const auto hot = setHotOffsets();
    Bytes input;
    // One input in four is plain random bytes, possibly shorter than a set; the other three start
    // from a valid set and are then mutated.
    switch (below (rng, 4))
    {
        case 0: input = randomBytes (rng, below (rng, WaveFactorySet::minimumImageSize + 3000)); break;
        default:
            input = validSet (rng, WaveFactorySet::minimumImageSize + below (rng, 3) * below (rng, 200000));
            mutate (rng, input, hot, 1u << 20);
            break;
    }

    WaveFactorySet set;
    const auto report = set.load (input.data(), input.size());
    checkReport (set, report, input.size());
    count (report.valid ? "valid set" : report.description);

    // The set's own image read back into itself.
    const auto again = set.load (set.image.getData(), set.image.getSize());
    // The pointer given to that second load belongs to the set that is loading, so load has to
    // cope with a source that is its own buffer. Equal digests mean that the image keeps the
    // content the first report was made for.
    FUZZ_CHECK (again.sha256 == report.sha256 && again.valid == report.valid, "reload of own image differs");

    // Stored banks of every size.
    const auto soundSpan = randomBytes (rng, chance (rng, 70) ? WaveFactorySet::soundAreaSize : below (rng, 70000));
    const auto perfSpan
        = randomBytes (rng, chance (rng, 70) ? WaveFactorySet::performanceAreaSize : below (rng, 140000));
    // The two banks are the full area size in most draws and any other length in the rest.
    // Whatever their lengths, the resulting image has to keep the size of the set's own image.
    const auto saved = set.imageWithStoredBanks (soundSpan, perfSpan);
    FUZZ_CHECK (saved.getSize() == set.image.getSize(), "stored-bank image changes size");

    // The state snapshot form: any block.
    WaveFactorySet restored;
    // Half of the snapshots come from the image just saved, half are random bytes up to a little
    // over the minimum size, and half of each kind are mutated as well. The last call below passes
    // the set its own image as the source.
    auto snapshot = chance (rng, 50) ? Bytes (static_cast<const std::uint8_t*> (saved.getData()),
                                              static_cast<const std::uint8_t*> (saved.getData()) + saved.getSize())
                                     : randomBytes (rng, below (rng, WaveFactorySet::minimumImageSize + 100));
    if (chance (rng, 50))
        mutate (rng, snapshot, hot, 1u << 20);
    const auto restoredReport = restored.loadStateSnapshot (blockOf (snapshot));
    checkReport (restored, restoredReport, snapshot.size());
    (void) restored.loadStateSnapshot (restored.image);
}

//==================================================================================================
// FAT12 images.
using wave::firmware::DosFloppyImage;
using wave::firmware::Dp8473;

// The image is built through real files because DosFloppyImage takes files as source and target.
// Building it has to succeed: a failure here is reported as a broken invariant, since no hostile
// input is involved yet.
Bytes validFloppy (Rng& rng)
{
    const auto folder = scratchFolder();
    const auto source = folder.getChildFile (chance (rng, 50) ? "bank.set" : "My Bank.SET");
    const auto image = folder.getChildFile ("seed.img");
    // Gives either the exact minimum size of a set or 1 to 730112 bytes. Each of these sizes must
    // fit on a new image, or the check below fails; roundTripOnImage is the one that tries a byte
    // more.
    const auto setSize = chance (rng, 50) ? WaveFactorySet::minimumImageSize : 1 + below (rng, 730112);
    writeFile (source, randomBytes (rng, setSize));
    const auto made = chance (rng, 10) ? DosFloppyImage::createEmpty (image)
                                       : DosFloppyImage::createWithWaveSetup (image, source);
    FUZZ_CHECK (made.wasOk(), "building a seed image");
    juce::MemoryBlock mb;
    FUZZ_CHECK (image.loadFileAsData (mb), "reading a seed image");
    return Bytes (static_cast<const std::uint8_t*> (mb.getData()),
                  static_cast<const std::uint8_t*> (mb.getData()) + mb.getSize());
}

// Seed images come from their own generator, so that every iteration replays alone.
const Bytes& cachedFloppy (Rng&, int which)
{
    // Filled on first use and kept for the run. The generator for seed n starts from n + 77, so an
    // image is the same whichever iteration asks for it first, and the caller's sequence does not
    // move.
    static std::array<Bytes, 4> seeds;
    auto& s = seeds[std::size_t (which) % seeds.size()];
    if (s.empty())
    {
        Rng own (std::uint64_t (which) + 77);
        s = validFloppy (own);
    }
    return s;
}

// Any file put on a new image comes back byte for byte, and anything else is refused.
void roundTripOnImage (Rng& rng)
{
    static const char* names[] = { "bank.set", "ä.set", "My Bank.SET", "x.y.z", "noext", ".set", "a b c d e f g h i j.s€t",
                                   "wave.wtb", "WAVE.WTB", "t.wtb" };
    // Emptied every time, so that an image read back can only be the one made in this iteration.
    const auto folder = scratchFolder().getChildFile ("roundtrip");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto source = folder.getChildFile (names[below (rng, std::size (names))]);
    // Decided independently of the file's name and bytes, so a bank name can be offered as a
    // wavetable and a wavetable name as a bank.
    const bool wavetable = chance (rng, 40);
    // One size in five is 730111, 730112 or 730113. Of the others, three in ten lie at 64 x k + 10
    // or one byte to either side, for example 73, 74 and 75 for k = 1, and the rest are anything
    // below 300000.
    const auto size = chance (rng, 20) ? 730112 - 1 + below (rng, 3)
                    : chance (rng, 30) ? 64 * below (rng, 1002) + 10 - 1 + below (rng, 3)
                                       : below (rng, 300000);
    auto bytes = randomBytes (rng, size);
    if (bytes.size() > 9 && chance (rng, 80))
        bytes[9] = 0x55;
    writeFile (source, bytes);

    // Without an extension the image is expected to appear as out.img, and the read-back below
    // looks there. Both spellings are tried so that the naming is covered as well.
    const auto image = folder.getChildFile (chance (rng, 50) ? "out" : "out.img");
    const auto made = DosFloppyImage::createWithWaveFile (image, source, wavetable);
    count (made.wasOk() ? juce::String ("image made") : made.getErrorMessage());
    // The disk names the file after its source, so only a source named .set (or with no
    // extension, which becomes SET) is a bank file on the disk.
    if (made.failed() || wavetable || ! (source.hasFileExtension ("set") || source.getFileExtension().isEmpty()))
        return;

    DosFloppyImage::SetupFile out;
    const auto back = DosFloppyImage::readWaveSetup (image.hasFileExtension ("") ? image.withFileExtension ("img") : image, out);
    // From here on the source was accepted as a bank file, so finding it again and getting the
    // same bytes back is required, including for names that do not fit a DOS name as they stand.
    FUZZ_CHECK (back.wasOk(), ("a .SET file put on an image is found again: " + source.getFileName() + " -> "
                               + back.getErrorMessage()).toStdString());
    FUZZ_CHECK (out.data.getSize() == bytes.size() && std::memcmp (out.data.getData(), bytes.data(), bytes.size()) == 0,
                "a .SET file comes back byte for byte");
}

// One iteration in twenty makes an image and reads it back; the others mutate a seed image and ask
// the reader for a bank. The same bytes then go to the drive's geometry detection, which has to
// stand up to an image the FAT reader refused.
void fuzzDos (Rng& rng, std::uint64_t)
{
    if (chance (rng, 5))
    {
        roundTripOnImage (rng);
        return;
    }

    // The first group lies in the FAT boot sector: sizes, counts and the number of tables. From
    // 512 on follows the allocation table. 3584 is 7 x 512, and the offsets added to it are fields
    // of 32-byte directory entries: +8 the extension, +11 the attributes, +26 the first cluster
    // and +28 the file size.
    static const std::vector<std::size_t> hot {
        11, 13, 14, 16, 17, 19, 22, 24, 26, 32, 512, 515, 518, 700, 900, 1000, 3584, 3584 + 11, 3584 + 26,
        3584 + 28, 3584 + 32, 3584 + 32 + 8, 3584 + 32 + 26, 3584 + 32 + 28
    };

    Bytes input = cachedFloppy (rng, int (below (rng, 4)));
    // A few inputs are short random bytes instead, which seldom get as far as a usable boot
    // sector. They are mutated like the others.
    if (chance (rng, 5))
        input = randomBytes (rng, below (rng, 8000));
    mutate (rng, input, hot, 2u << 20);

    const auto file = scratchFolder().getChildFile ("fuzz.img");
    writeFile (file, input);

    DosFloppyImage::SetupFile out;
    // The output is filled beforehand so that the check after a failure means something: an output
    // that started empty would also look cleared when the reader had not touched it.
    out.data.setSize (10);
    out.name = "stale";
    const auto result = DosFloppyImage::readWaveSetup (file, out);
    count (result.wasOk() ? juce::String ("found a .SET file") : result.getErrorMessage());
    if (result.failed())
    {
        FUZZ_CHECK (out.data.getSize() == 0 && out.name.isEmpty(), "a failed read leaves its output empty");
        FUZZ_CHECK (result.getErrorMessage().isNotEmpty(), "failure without a message");
    }
    else
    {
        // A success has to deliver a real file: a name with the bank extension in capitals, at
        // least one byte, and no more bytes than the whole image holds. A directory entry that
        // claims a larger size must therefore not get through.
        FUZZ_CHECK (out.name.endsWith (".SET"), "name ends in .SET");
        FUZZ_CHECK (out.data.getSize() > 0 && out.data.getSize() <= input.size(), "file larger than its image");
    }

    Dp8473::Geometry g;
    if (Dp8473::geometryForImage (input, g))
    {
        count ("geometry found");
        // The first factor is widened to 64 bits, so the product cannot wrap and match the image
        // size by accident.
        FUZZ_CHECK (std::uint64_t (g.bytesPerSector) * g.sectorsPerTrack * g.heads * g.tracks == input.size(),
                    "geometry covers the image exactly");
    }
}

//==================================================================================================
// The floppy controller: a mounted image of any geometry, then the 68000's side of the registers
// driven with random command streams.
void fuzzFdc (Rng& rng, std::uint64_t iteration)
{
    // Works on a copy of the cached seed, since the edits below must not reach the iterations
    // after this one.
    Bytes input = cachedFloppy (rng, int (below (rng, 4)));
    if (chance (rng, 40))
        mutate (rng, input, std::vector<std::size_t> { 11, 19, 24, 26, 32 }, 2u << 20);
    // Replaces the image, mutated or not, with zeros of one of three exact sizes. 737280 and
    // 1474560 are the usual 720 KB and 1.44 MB disks; with no boot sector to read, the geometry
    // can come only from the size.
    if (chance (rng, 10))
        input.assign (std::array<std::size_t, 3> { 737280, 819200, 1474560 }[below (rng, 3)], 0);

    const auto file = scratchFolder().getChildFile ("fdc" + juce::String (int (iteration % 2)) + ".img");
    writeFile (file, input);

    Dp8473 fdc;
    const auto mounted = fdc.mount (file);
    count (mounted.wasOk() ? juce::String ("mounted") : mounted.getErrorMessage());
    // Half of the refused images go on with nothing mounted, so that the commands also meet an
    // empty drive. The remount further down tries the same file again.
    if (mounted.failed() && chance (rng, 50))
        return;
    (void) fdc.mountedDescription();

    // Length of a command, counted with the command byte and looked up by its low five bits. 0x46
    // gives index 6 and length 9, so eight parameter bytes follow. No entry exceeds 9, which keeps
    // the loop within the eight parameters below.
    static constexpr std::uint8_t lengths[32] = { 1, 1, 9, 3, 2, 9, 9, 2, 1, 9, 2, 1, 9, 6, 1, 3,
                                                  1, 9, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 1, 9, 1, 1 };
    // Between 200 and 4199 steps against one controller. Its state carries over from step to step,
    // so a command left half finished meets whatever comes next.
    const int steps = 200 + int (below (rng, 4000));
    for (int s = 0; s < steps; ++s)
    {
        // Of a hundred steps about 30 are whole commands, 2 change the disk, 38 read a register,
        // 25 write one, 2 flush and 3 ask for the controller's outputs and the mounted image.
        const auto what = below (rng, 100);
        if (what < 30)
        {
            // A whole command with plausible parameters, then often its data phase in one burst.
            static constexpr std::uint8_t commands[] = { 0x46, 0xE6, 0x45, 0xC5, 0x4D, 0x4A, 0x07, 0x0F, 0x08, 0x04,
                                                         0x03, 0x42, 0x51, 0x59, 0x5D, 0x4C, 0x49, 0x06, 0x05 };
            const std::uint8_t command = chance (rng, 85) ? commands[below (rng, std::size (commands))] : randomByte (rng);
            // One address is used for the whole command, so its parameters and its data burst go
            // through the same register as the command byte.
            const std::uint32_t data = chance (rng, 80) ? 11 : 27; // the data register and its mirror
            fdc.write (data, command);
            // In the order floppyReadCode also uses: drive and head, cylinder, head, sector,
            // sector size code, end of track, and two bytes of any value. The usual ranges run
            // slightly past what a disk has, for example cylinders up to 89. A braced list is
            // evaluated from left to right, so the draws keep their order.
            const std::uint8_t parameters[8] = {
                std::uint8_t (below (rng, 8)),
                std::uint8_t (chance (rng, 90) ? below (rng, 90) : rng()),
                std::uint8_t (chance (rng, 90) ? below (rng, 3) : rng()),
                std::uint8_t (chance (rng, 90) ? below (rng, 20) : rng()),
                std::uint8_t (chance (rng, 80) ? 2 : below (rng, 9)),
                std::uint8_t (chance (rng, 70) ? below (rng, 20) : rng()),
                randomByte (rng),
                randomByte (rng),
            };
            for (int i = 1; i < lengths[command & 0x1F]; ++i)
                fdc.write (data, chance (rng, 90) ? parameters[i - 1] : randomByte (rng));
            if (chance (rng, 60))
            {
                // The length and the direction ignore the command that was sent, so bursts stop
                // short of a transfer, run past its end or go the wrong way, and status bytes are
                // read as if they were data.
                const auto burst = below (rng, chance (rng, 30) ? 20000 : 3000);
                const bool writing = chance (rng, 40);
                for (std::size_t i = 0; i < burst; ++i)
                {
                    if (writing)
                        fdc.write (data, randomByte (rng));
                    else
                        (void) fdc.read (data);
                }
                // Without the terminal count in the remaining fifth, the next step finds the
                // controller wherever the burst left it.
                if (chance (rng, 80))
                    (void) fdc.read (43); // terminal count
            }
        }
        else if (what < 32)
        {
            // The user changes the disk in the middle of whatever the controller is doing.
            if (chance (rng, 50))
                (void) fdc.eject();
            else
                (void) fdc.mount (file);
        }
        else if (what < 70)
        {
            static constexpr std::uint32_t registers[] = { 9, 11, 27, 15, 43, 49 };
            (void) fdc.read (chance (rng, 70) ? registers[below (rng, std::size (registers))] : std::uint32_t (rng()));
        }
        else if (what < 95)
        {
            static constexpr std::uint32_t registers[] = { 5, 11, 27, 15, 43, 49 };
            // Three values in ten have bit 2 set and bits 0 and 1 clear, as the 0x1C has that
            // floppyReadCode writes to take the controller out of reset. Purely random bytes would
            // hold the controller in reset half of the time.
            const auto value = chance (rng, 30) ? std::uint8_t (0x04 | (rng() & 0xF8)) : randomByte (rng);
            fdc.write (chance (rng, 70) ? registers[below (rng, std::size (registers))] : std::uint32_t (rng()), value);
        }
        else if (what < 97)
        {
            (void) fdc.flush();
        }
        else
        {
            (void) fdc.drqAsserted();
            (void) fdc.interruptPending();
            (void) fdc.mountedImageSnapshot();
        }
    }
    // The total shows in the printed outcomes whether the command streams got as far as reading
    // the disk; a total of zero over a long run would mean that they did not.
    count ("media bytes read", fdc.mediaBytesRead());
    (void) fdc.eject();
}

//==================================================================================================
// Firmware folders.
using wave::firmware::Bundle;

// Writes a folder with a master and a voice image, each sometimes missing, of a wrong size or
// without its marks, and loads it. The report must then agree with what the bundle holds: either a
// complete pair with digests or nothing at all.
void fuzzBundle (Rng& rng, std::uint64_t)
{
    const auto folder = scratchFolder().getChildFile ("bundle");
    folder.deleteRecursively();
    folder.createDirectory();
    // In one case of five the files lie two folders down, so a load that starts from the outer
    // folder has to search for them.
    auto place = chance (rng, 20) ? folder.getChildFile ("a/b") : folder;
    place.createDirectory();

    // Gives the size asked for in 60 of 100 draws, that size or one to either side in 20, and
    // anything below 500000 in the rest. The target must be at least 1, as the subtraction works
    // on an unsigned number.
    auto sizeNear = [&] (std::size_t target)
    {
        if (chance (rng, 60))
            return target;
        if (chance (rng, 50))
            return target + below (rng, 3) - 1;
        return below (rng, 500000);
    };

    if (! chance (rng, 5))
    {
        // 250000 and 400000 are the limits that the check on an accepted master uses; 249999 and
        // 400001 lie just outside them.
        static constexpr std::size_t masterSizes[] = { 302768, 250000, 400000, 249999, 400001 };
        auto master = randomBytes (rng, sizeNear (masterSizes[below (rng, std::size (masterSizes))]));
        static const std::string marker = "WAVE Operating System";
        if (chance (rng, 80) && master.size() >= marker.size())
        {
            // Three markers in ten go to the very end of the image: either the last letter is the
            // last byte, or the marker starts one byte later and its last letter falls off. The
            // loop below stops at the end for that reason.
            const auto at = chance (rng, 30) ? master.size() - marker.size() + below (rng, 2) : below (rng, master.size());
            for (std::size_t i = 0; i < marker.size() && at + i < master.size(); ++i)
                master[at + i] = std::uint8_t (marker[i]);
        }
        // Each version text is planted on its own chance, so an image can hold none, one or
        // several, and a later one can overwrite part of an earlier one or of the marker. Five
        // characters go in without a terminator, at offsets up to five bytes before the end.
        for (const char* v : { "1.700", "1.680", "1.671", "1.668" })
            if (chance (rng, 30) && master.size() >= 5)
                std::memcpy (master.data() + below (rng, master.size() - 4), v, 5);
        writeFile (place.getChildFile ("w2sys.bin"), master);
    }
    if (! chance (rng, 5))
    {
        // Only 12840 bytes is a size an accepted voice image may have. Most images also get the
        // bytes 1 and 2 at the front, so that wrong sizes are tried with and without that opening.
        auto voice = randomBytes (rng, sizeNear (12840));
        if (chance (rng, 70) && voice.size() >= 2)
        {
            voice[0] = 1;
            voice[1] = 2;
        }
        writeFile (place.getChildFile ("wdv.sys"), voice);
    }
    // The link points to the folder it lies in, so a search that follows links without keeping
    // track would go round in it until the watchdog ends the iteration.
    if (chance (rng, 5))
        folder.getChildFile ("loop").createSymbolicLink (folder, true);

    Bundle bundle;
    // Starts from the master's path instead of a folder in three cases of ten. That file may not
    // exist, since the writing above is skipped now and then.
    const auto report = bundle.load (chance (rng, 30) ? place.getChildFile ("w2sys.bin") : folder);
    FUZZ_CHECK (report.status >= 0 && report.status <= 2, "status");
    count (report.headline + " / " + report.detail.substring (0, 40));
    FUZZ_CHECK (report.headline.isNotEmpty() && report.detail.isNotEmpty(), "texts");
    // Status 0 is a refusal and has to leave the bundle as empty as a new one: no images, digests,
    // version or folder. Statuses 1 and 2 both stand for an accepted pair and share the checks on
    // size and digests.
    if (report.status == 0)
    {
        FUZZ_CHECK (bundle.master.getSize() == 0 && bundle.voice.getSize() == 0, "rejected pair keeps images");
        FUZZ_CHECK (report.masterSha256.isEmpty() && report.voiceSha256.isEmpty() && report.version.isEmpty(),
                    "rejected pair keeps digests");
        FUZZ_CHECK (bundle.folder == juce::File(), "rejected pair keeps folder");
    }
    else
    {
        FUZZ_CHECK (bundle.voice.getSize() == 12840, "accepted voice size");
        FUZZ_CHECK (bundle.master.getSize() >= 250000 && bundle.master.getSize() <= 400000, "accepted master size");
        FUZZ_CHECK (report.masterSha256.length() == 64 && report.voiceSha256.length() == 64, "digests");
    }

    // Up to 11 bytes, around the length of a version text, where a search that subtracts the
    // text's length from the size would go wrong.
    const auto small = randomBytes (rng, below (rng, 12));
    (void) Bundle::detectVersion (blockOf (small));
}

//==================================================================================================
// 68000 programs: random bytes, and random instruction words biased towards what firmware does
// (moves to and from the I/O blocks, branches, traps, stack games).
void randomCode (Rng& rng, Bytes& b, std::size_t from, std::size_t to)
{
    // Device blocks of both boards, firmware variables the host reads, and the ends of the map.
    static constexpr std::uint32_t ioBases[] = { 0x000000, 0x0FFF00, 0x100000, 0x1FFFFE, 0x200000, 0x600000,
                                                 0x61FF00, 0x800000, 0x880000, 0x8A0000, 0x900000, 0x980000,
                                                 0x9A0000, 0x9C0000, 0x9E0000, 0xA00000, 0xA03F00, 0xA80000,
                                                 0xB80000, 0xBA0000, 0xBC0000, 0xBE0000, 0x054B00, 0x04DD00,
                                                 0x148800, 0x105000, 0x056000, 0x059800, 0x028500, 0x04B100,
                                                 0xFFFF00, 0xFFFFFE };
    // Writes instructions one after another from the first offset and advances by the length of
    // each, so that at stays even when it starts even. The last few bytes before the end of the
    // range may keep what they held.
    std::size_t at = from;
    while (at + 8 <= to)
    {
        switch (below (rng, 11))
        {
            case 0: // move.b/w/l with absolute long operand somewhere interesting
            {
                // Absolute-long forms that store a data register or a constant, load d0, or test a
                // byte. The address that follows is one of the bases plus up to 255 bytes.
                static constexpr std::uint16_t ops[] = { 0x13C0, 0x33C0, 0x23C0, 0x1039, 0x3039, 0x2039, 0x13FC, 0x4A39 };
                putBig (b, at, ops[below (rng, std::size (ops))], 2);
                const auto address = ioBases[below (rng, std::size (ioBases))] + std::uint32_t (below (rng, 0x100));
                putBig (b, at + 2, address, 4);
                at += 6;
                break;
            }
            case 1: putBig (b, at, 0x6000u | below (rng, 0x100), 2); at += 2; break; // short branches
            case 2: putBig (b, at, 0x4E40u | below (rng, 16), 2); at += 2; break;    // traps
            case 3: putBig (b, at, chance (rng, 50) ? 0x4E73 : 0x4E75, 2); at += 2; break; // rte/rts
            case 4: putBig (b, at, 0x46FC, 2); putBig (b, at + 2, rng() & 0xFFFF, 2); at += 4; break; // move to sr
            case 5: // jsr or jmp to a place where the board hooks the firmware
            {
                // Called or jumped to with equal chance. A jmp leaves no return address, so a hook
                // that returns for the routine takes whatever random code left on the stack.
                static constexpr std::uint32_t hooked[] = { 0x0055C0, 0x00BDCC, 0x001198, 0x02D22C, 0x02D234, 0x02D23A,
                                                            0x00B738, 0x008AC4, 0x008B58, 0x00A1CC, 0x0010B6 };
                putBig (b, at, chance (rng, 50) ? 0x4EB9 : 0x4EF9, 2);
                putBig (b, at + 2, hooked[below (rng, std::size (hooked))], 4);
                at += 6;
                break;
            }
            case 7: // the firmware's file calls: open a name, read any count to anywhere, close
                // Six instructions of six bytes each, 36 in all: name, open, handle, count,
                // destination, and the file call. When fewer than 40 bytes are left nothing is
                // written and at does not move; the loop then draws another kind of instruction.
                if (at + 40 <= to)
                {
                    putBig (b, at, 0x207C, 2); // movea.l #name,a0
                    // 0x2000 and 0x2010 are where masterImage puts its two file names: it writes
                    // them at offsets 0x1000 and 0x1010, and the image starts at address 0x1000.
                    putBig (b, at + 2, chance (rng, 50) ? 0x2000 : 0x2010, 4);
                    putBig (b, at + 6, 0x4EB9, 2);
                    putBig (b, at + 8, 0x02D22C, 4);
                    putBig (b, at + 12, 0x203C, 2); // move.l #handle,d0
                    putBig (b, at + 14, chance (rng, 80) ? 0x7001 + below (rng, 2) : rng(), 4);
                    putBig (b, at + 18, 0x223C, 2); // move.l #count,d1
                    // Either a count below 600 or any 32-bit number, so that a read larger than
                    // the file or than all of memory is asked for as well.
                    putBig (b, at + 20, chance (rng, 50) ? below (rng, 600) : rng(), 4);
                    putBig (b, at + 24, 0x207C, 2); // movea.l #destination,a0
                    // Half of the destinations lie near a device block or a firmware variable, the
                    // others anywhere in 32 bits. The host's side of the file call has to weigh
                    // the address and the count together.
                    putBig (b, at + 26, chance (rng, 50) ? ioBases[below (rng, std::size (ioBases))] + below (rng, 0x400) : rng(), 4);
                    putBig (b, at + 30, 0x4EB9, 2);
                    putBig (b, at + 32, chance (rng, 70) ? 0x02D23A : 0x02D234, 4);
                    at += 36;
                }
                break;
            case 6: // load an address or data register with something pointing anywhere
                // The register number goes into bits 9 to 11 of the instruction: 0x207C with 3
                // shifted by nine becomes 0x267C, which loads a3. 0x203C does the same for a data
                // register.
                putBig (b, at, (chance (rng, 50) ? 0x207C : 0x203C) | (below (rng, 8) << 9), 2);
                putBig (b, at + 2, chance (rng, 50) ? ioBases[below (rng, std::size (ioBases))] + below (rng, 0x20000) : rng(), 4);
                at += 6;
                break;
            // Three draws of eleven end here with any 16-bit word, which brings in illegal
            // instructions and addressing modes the cases above do not use.
            default: putBig (b, at, rng() & 0xFFFF, 2); at += 2; break;
        }
    }
}

// A read of sectors from the floppy as the firmware does it, by polling: the controller taken out
// of reset, a Read Data command with its eight parameter bytes written to the data register, the
// data register read as many times as the sectors hold, and the terminal count. Random code
// almost never writes nine bytes in a row to the one register that takes a command, so without
// this the controller's data phase and the mounted image were never reached.
void floppyReadCode (Rng& rng, Bytes& b, std::size_t at)
{
    constexpr std::uint32_t data = 0xA8000B, digitalOutput = 0xA80005, terminalCount = 0xA8002B;
    // Each call writes one eight-byte instruction: the opcode, the value in the low byte of a
    // word, and the 32-bit address. It captures at by reference, so the calls below line up one
    // behind the other.
    const auto moveByte = [&] (std::uint8_t value, std::uint32_t address)
    {
        putBig (b, at, 0x13FC, 2); // move.b #value,address
        putBig (b, at + 2, value, 2);
        putBig (b, at + 4, address, 4);
        at += 8;
    };
    const std::uint8_t head = std::uint8_t (below (rng, 2));
    // Sectors 1 to 9 in nine cases of ten, otherwise up to 40, past the end of a track.
    const std::uint8_t sector = std::uint8_t (1 + below (rng, chance (rng, 90) ? 9 : 40));
    // Zero holds the controller in reset and 0x1C lets it go. The command has to come after both,
    // and its nine bytes have to follow without another access to the data register between them.
    moveByte (0x00, digitalOutput);
    moveByte (0x1C, digitalOutput);
    moveByte (chance (rng, 80) ? 0x46 : 0xE6, data); // read data (MFM, or with multi-track and skip)
    moveByte (std::uint8_t (head << 2), data);
    moveByte (std::uint8_t (chance (rng, 90) ? below (rng, 80) : rng()), data); // cylinder
    moveByte (head, data);
    moveByte (sector, data);
    moveByte (chance (rng, 90) ? 2 : std::uint8_t (below (rng, 8)), data); // 512-byte sectors
    // The end of track is the start sector or up to three more, so the transfer covers one to four
    // sectors unless the disk ends it sooner.
    moveByte (std::uint8_t (sector + below (rng, 4)), data);                // end of track
    moveByte (0x1B, data);
    moveByte (0xFF, data);
    putBig (b, at, 0x41F9, 2); // lea data,a0
    putBig (b, at + 2, data, 4);
    putBig (b, at + 6, 0x303C, 2); // move.w #count,d0
    // dbra runs the loop once more than the count: 511 reads 512 bytes, one whole sector. The
    // other counts give 1 to 4096 reads, which end inside a sector or run past the transfer.
    putBig (b, at + 8, chance (rng, 80) ? 511 : below (rng, 4096), 2);
    putBig (b, at + 10, 0x1210, 2); // loop: move.b (a0),d1
    // The displacement is counted from its own word at at + 14; FFFC is -4, which leads back to
    // the move.b at at + 10.
    putBig (b, at + 12, 0x51C8FFFC, 4); // dbra d0,loop
    putBig (b, at + 16, 0x4A39, 2); // tst.b terminalCount
    putBig (b, at + 18, terminalCount, 4);
}

// Eleven eight-byte moves, then 6 + 4 + 2 + 4 + 6 = 22 bytes for the loop and the terminal count.
// The caller compares this with the room in the image, since putBig would cut the routine off
// silently. It has to change when an instruction above is added or removed.
constexpr std::size_t floppyReadCodeBytes = 11 * 8 + 22;

// Builds a master image in layers, and their order matters: a background, the entry jumps, random
// code, planted values, the set-up code and the floppy routine. Each layer overwrites what the
// ones before it put in the same place.
Bytes masterImage (Rng& rng)
{
    // Two jmp instructions. The image is placed at 0x1000, so the first goes to 0x100C, offset 12,
    // right behind these twelve bytes, and the second to 0x1050, offset 80. Random code starts at
    // offset 12 to meet them.
    static constexpr std::uint8_t jumps[] = { 0x4E, 0xF9, 0x00, 0x00, 0x10, 0x0C, 0x4E, 0xF9, 0x00, 0x00, 0x10, 0x50 };
    std::size_t size;
    switch (below (rng, 6))
    {
        case 0: size = below (rng, 50000); break;
        // 42286 and one byte to either side, and the default sizes start at exactly 42286. The
        // next case is centred on 0xFF000, the size at which an image placed at 0x1000 ends
        // exactly at 0x100000.
        case 1: size = 42030 + 256 - 1 + below (rng, 3); break;
        case 2: size = 0xFF000 - 1 + below (rng, 3); break;
        default: size = 42286 + below (rng, 400000); break;
    }
    // Half of the images have zeros outside the generated code, so that what is planted below
    // stands out from its surroundings; in the others every table and pointer around it is random.
    auto image = chance (rng, 50) ? randomBytes (rng, size) : Bytes (size, 0);
    if (chance (rng, 95))
        std::copy_n (jumps, std::min (size, sizeof jumps), image.begin());
    if (size > 16)
        randomCode (rng, image, 12, std::min<std::size_t> (size, 12 + below (rng, 60000)));

    // Now and then the places the board's hooks look at hold what they expect, so that the hooks
    // run on top of random code: the MIDI ring pointers, the voice loader's opening, the call of
    // the initialisation routine.
    auto plant = [&] (std::uint32_t address, std::uint64_t value, int bytes)
    {
        // Takes an address as the 68000 sees it and turns it into an image offset: 0x00A1CC
        // becomes 0x91CC. A value that does not fit entirely inside the image is left out, so
        // small images get only the low addresses.
        if (chance (rng, 40) && address >= 0x1000 && address - 0x1000 + std::uint32_t (bytes) <= image.size())
            putBig (image, address - 0x1000, value, bytes);
    };
    // Both pointers are drawn separately from the same 0x800 bytes, so the ring can look empty,
    // full or anywhere between, at odd positions too.
    plant (0x04DDA4, 0x0520D0 + below (rng, 0x800), 4);
    plant (0x04DDA8, 0x0520D0 + below (rng, 0x800), 4);
    plant (0x00A1CC, 0x48E7FFFE, 4);
    plant (0x001198, 0x4EB90002, 4);
    plant (0x054B40, below (rng, 300), 2);

    // Routine pointers and descriptors where the host's firmware-routine calls look for them.
    if (chance (rng, 40) && image.size() >= 0x59900 - 0x1000)
        for (std::uint32_t a = 0x056000; a < 0x059900; a += 4)
            if (chance (rng, 70))
                putBig (image, a - 0x1000, 0x1000 + 2 * below (rng, (0x4FFFF - 0x1000) / 2), 4);
    // 0x3000 is the address that pokeMaster gives to runPanelCallbacksWithFirmware half of the
    // time. The two long words there are made even, because a 68000 stops with an address error
    // when it is sent to an odd one.
    plant (0x003000, 0x1000 + 2 * below (rng, 0x10000), 4);
    if (image.size() > 0x1020)
    {
        // Eight letters and the terminator. The file calls that randomCode writes load a0 with
        // 0x2000 or 0x2010, which are these two places.
        std::memcpy (image.data() + 0x1000, chance (rng, 50) ? "INIT.SND" : "init.pfm", 9);
        std::memcpy (image.data() + 0x1010, chance (rng, 50) ? "INIT.PFM" : "INIT.snd", 9);
    }
    plant (0x003004, 0x1000 + 2 * below (rng, 0x10000), 4);

    // The cold start sets the three serial ports and the VIA up as the firmware does, so that
    // the board sees its hardware initialised.
    bool withSetup = false;
    if (chance (rng, 50) && image.size() >= 12 + 32)
    {
        // Remembered for the floppy routine, which then goes to offset 44, behind the 32 bytes of
        // set-up, instead of 12; otherwise it would overwrite the set-up before it ever ran.
        withSetup = true;
        static constexpr std::uint8_t setup[] = { 0x13, 0xFC, 0x00, 0x03, 0x00, 0xB8, 0x00, 0x01,
                                                  0x13, 0xFC, 0x00, 0x03, 0x00, 0xBA, 0x00, 0x01,
                                                  0x13, 0xFC, 0x00, 0x03, 0x00, 0xBC, 0x00, 0x01,
                                                  0x13, 0xFC, 0x00, 0x7F, 0x00, 0xBE, 0x00, 0x1D };
        // Four byte moves of eight bytes each, written over the random code at the entry point, so
        // they are the first thing the image does after its jump.
        std::copy (std::begin (setup), std::end (setup), image.begin() + 12);
    }

    // Often the image starts by reading the floppy (after the set-up, when it has one).
    if (chance (rng, 40) && image.size() >= 44 + floppyReadCodeBytes)
        floppyReadCode (rng, image, withSetup ? 44 : 12);
    return image;
}

// Builds a voice image: 32 bytes in front, then the memory contents the processor starts from.
// Short sizes are meant to be refused, and the middle case sits at 32 + 0x10000 bytes and one to
// either side.
Bytes voiceImage (Rng& rng)
{
    std::size_t size;
    switch (below (rng, 5))
    {
        case 0: size = below (rng, 64); break;
        case 1: size = 32 + 0x10000 - 1 + below (rng, 3); break;
        default: size = 40 + below (rng, 0x10000); break;
    }
    auto image = randomBytes (rng, size);
    if (chance (rng, 95))
    {
        // The first two long words of a 68000's memory are the stack pointer and the address where
        // it starts. 0x400 therefore means offset 32 + 0x400 in the image, which is where the
        // random code below begins.
        putBig (image, 32, 0x8FFE, 4);
        putBig (image, 36, 0x400, 4);
    }
    if (size > 0x400 + 40)
        randomCode (rng, image, 32 + 0x400, std::min (size, 32 + 0x400 + below (rng, 20000)));
    return image;
}

using wave::firmware::MachineRam;
using wave::firmware::MasterFirmwareRuntime;
using wave::firmware::VoiceFirmwareRuntime;

// Budget for one master or voice image, changed with --cycles. It is compared after each slice, so
// a run goes over it by up to one slice.
std::uint64_t cyclesPerImage = 3'000'000;

// Makes one call from the host's side, with arguments that go a little past both ends of their
// range. fuzzMaster uses it between slices, so the calls interrupt random code at any point. Calls
// that answer true are counted, which shows in the outcomes whether the firmware routines could be
// entered at all.
void pokeMaster (Rng& rng, MasterFirmwareRuntime& board)
{
    switch (below (rng, 24))
    {
        // Full-size records in most calls and any length below 600 in the others, drawn separately
        // for the sound and the performance, so one of them can be right while the other is wrong.
        case 0: (void) board.installEditRecords (randomBytes (rng, chance (rng, 80) ? 256 : below (rng, 600)),
                                                 randomBytes (rng, chance (rng, 80) ? 512 : below (rng, 600))); break;
        case 1: if (board.installSoundBank (randomBytes (rng, chance (rng, 80) ? 65536 : below (rng, 70000)))) count ("installSoundBank true"); break;
        case 2: if (board.installPerformanceBank (randomBytes (rng, chance (rng, 80) ? 131072 : below (rng, 140000)))) count ("installPerformanceBank true"); break;
        case 3: if (board.requestPerformanceSelection (int (below (rng, 300)) - 20)) count ("requestPerformanceSelection true"); break;
        case 4: if (board.redrawCurrentScreenWithFirmware()) count ("redraw true"); break;
        case 5: if (board.runPanelCallbacksWithFirmware (chance (rng, 50) ? 0x3000u : std::uint32_t (rng()))) count ("runPanelCallbacksWithFirmware true"); break;
        case 6: if (board.navigatePageWithFirmware (chance (rng, 50))) count ("navigatePageWithFirmware true"); break;
        case 7: if (board.stepDiskMenuWithFirmware (chance (rng, 50))) count ("stepDiskMenuWithFirmware true"); break;
        case 8: if (board.stepStoreDestinationWithFirmware (chance (rng, 50))) count ("stepStoreDestinationWithFirmware true"); break;
        case 9: if (board.redrawPerformanceFaderWithFirmware (int (below (rng, 40)) - 4)) count ("redrawPerformanceFaderWithFirmware true"); break;
        case 10: board.setPanelButton (int (below (rng, 200)) - 10, chance (rng, 50)); break;
        case 11: board.pushKeyboardByte (randomByte (rng)); break;
        case 12: board.pushMidiByte (int (below (rng, 6)) - 1, randomByte (rng)); break;
        // A signed 32-bit number times 1e-9 gives values from about -2.15 to 2.15.
        case 13: board.setPanelAnalog (int (below (rng, 40)) - 4, float (std::int32_t (rng())) * 1.0e-9f); break;
        case 14: board.setPerformanceFaderValue (int (below (rng, 40)) - 4, randomByte (rng)); break;
        // Questions that the editor may ask at any time. They follow pointers in the board's
        // memory that random code may have overwritten, and the answers are dropped: what counts
        // is that the lookups stay inside the memory.
        case 15:
        {
            (void) board.currentPerformanceId();
            (void) board.currentPerformanceRecordOffset();
            (void) board.currentPerformanceInstrument();
            (void) board.currentInstrumentEditTarget();
            (void) board.currentInstrumentEditPage();
            (void) board.currentSoundRecordOffset();
            for (int i = -1; i < 10; ++i)
                (void) board.performanceInstrumentSoundRecordOffset (i);
            (void) board.currentSoundRecordByte (std::uint32_t (rng()) % 300);
            break;
        }
        case 16: (void) board.writeCurrentSoundRecordByte (std::uint32_t (rng() % 300), randomByte (rng)); break;
        case 17:
        {
            // The span for this call is exactly 256 bytes, so only the contents and the instrument
            // number, -2 to 9, can be wrong here; the lengths are tried in case 0.
            std::array<std::uint8_t, 256> r {};
            for (auto& x : r)
                x = randomByte (rng);
            (void) board.installPerformanceInstrumentSoundRecord (int (below (rng, 12)) - 2, r);
            break;
        }
        case 18:
        {
            std::array<std::uint8_t, 512> r {};
            for (auto& x : r)
                x = randomByte (rng);
            (void) board.installCurrentPerformanceRecord (r);
            break;
        }
        case 19: (void) board.writePerformanceInstrumentByte (int (below (rng, 12)) - 2, std::uint32_t (rng() % 600), randomByte (rng)); break;
        case 20: board.pushPanelEvent (randomByte (rng), randomByte (rng), randomByte (rng)); break;
        case 21: (void) board.lcdVideoSnapshot(); (void) board.discardPendingPanelButtonEvents (int (below (rng, 100))); break;
        case 22: if (board.runOs1700InitialisationFileLoad()) count ("init files true"); break;
        // The completion is called whether or not the loader's hand-over succeeded, so it also
        // runs when there is nothing to complete.
        default: if (board.runOs1700VoiceBoardLoaderHandoff (int (below (rng, 5)))) count ("runOs1700VoiceBoardLoaderHandoff true"); (void) board.completeOs1700VoiceBoardServiceHandoff(); break;
    }
}

// Runs one generated master image on the whole board, with or without shared memory and a disk,
// until its cycles are used up. Host calls and a rare reload come between the slices. The checks
// are few, because the finding is usually a sanitizer report or a hang.
void fuzzMaster (Rng& rng, std::uint64_t iteration)
{
    static auto shared = std::make_unique<MachineRam>();
    auto board = std::make_unique<MasterFirmwareRuntime>();
    // Declared after the board, so that it is destroyed first and does not outlive what it refers
    // to.
    const MasterFirmwareRuntime::SteppingScope scope (*board);
    if (chance (rng, 50))
        board->setSharedRam (shared.get());

    if (chance (rng, 60))
    {
        const auto disk = scratchFolder().getChildFile ("master" + juce::String (int (iteration % 2)) + ".img");
        auto bytes = cachedFloppy (rng, int (below (rng, 4)));
        if (chance (rng, 30))
            mutate (rng, bytes);
        writeFile (disk, bytes);
        (void) board->mountDiskImage (disk);
    }

    if (chance (rng, 10))
        pokeMaster (rng, *board); // before anything is loaded

    const auto image = masterImage (rng);
    const bool started = board->loadAndStart (blockOf (image));
    count (started ? "master started" : "master refused");
    if (! started)
    {
        // A refusal has to leave a board that does nothing: not loaded, and no cycles run when it
        // is asked for a thousand.
        FUZZ_CHECK (! board->isLoaded(), "a refused image leaves the board unloaded");
        FUZZ_CHECK (board->runCycles (1000) == 0, "a refused image does not run");
        return;
    }

    std::uint64_t ran = 0;
    while (ran < cyclesPerImage)
    {
        // Slices are 20000 cycles in most passes and anything from 0 to 199999 in the others, so
        // that asking for no cycles at all is covered.
        const int slice = chance (rng, 20) ? int (below (rng, 200000)) : 20000;
        // The other way to advance the board goes by audio samples, including none. One call in
        // twenty passes NaN as the sample rate, which must still come back with a count that is
        // not negative.
        const int done = chance (rng, 20) ? board->runForAudioSamples (int (below (rng, 4096)), chance (rng, 95) ? 48000.0 : std::nan (""))
                                          : board->runCycles (slice);
        FUZZ_CHECK (done >= 0, "negative cycles");
        // At least one cycle is counted per pass; a board that runs nothing would otherwise keep
        // the loop going until the watchdog.
        ran += std::uint64_t (std::max (done, 1));
        if (chance (rng, 30))
            pokeMaster (rng, *board);
        // Now and then another image is loaded over the running one, with its disk, shared memory
        // and host calls still in place. Its answer is ignored and the loop uses up the rest of
        // the budget either way.
        if (chance (rng, 1))
            (void) board->loadAndStart (blockOf (masterImage (rng)));
    }
    count ("master cycles", ran);
    count ("master LCD writes", board->lcdWritesSinceLoad());
    if (board->hardwareInitialised())
        count ("master hardware initialised");
    // Together with the counts above, this tells whether the random firmware got through to the
    // screen, the serial ports and the disk.
    count ("floppy bytes read by the master", board->diskController().mediaBytesRead());
    (void) board->ejectDiskImage();
}

// The same scheme as fuzzMaster for a voice board, without host calls or a disk. The board index
// goes from -1 to 3 at the start and may change while the firmware runs.
void fuzzVoice (Rng& rng, std::uint64_t)
{
    static auto shared = std::make_unique<MachineRam>();
    VoiceFirmwareRuntime board;
    (void) board.setBoardIndex (int (below (rng, 5)) - 1);
    if (chance (rng, 50))
        board.setSharedRam (shared.get());

    const auto image = voiceImage (rng);
    const bool started = board.loadAndReset (blockOf (image));
    count (started ? "voice started" : "voice refused");
    if (! started)
    {
        FUZZ_CHECK (board.runCycles (1000) == 0, "a refused image does not run");
        return;
    }
    std::uint64_t ran = 0;
    while (ran < cyclesPerImage)
    {
        const int done = chance (rng, 20) ? board.runForAudioSamples (int (below (rng, 4096)), 44100.0)
                                          : board.runCycles (int (below (rng, 100000)) + 1);
        FUZZ_CHECK (done >= 0, "negative cycles");
        // Counts at least one cycle, as in fuzzMaster, so that the loop ends even when the board
        // stands still.
        ran += std::uint64_t (std::max (done, 1));
        if (chance (rng, 2))
            (void) board.setBoardIndex (int (below (rng, 4)));
    }
    count ("voice cycles", ran);
}

//==================================================================================================
// Stored parameter records.
// The tests' smallest processor that owns the real parameter tree.
using Host = wave::test::ParameterTestHost;

// Half of the draws come from the list: infinities, NaN, negative zero, a denormal, and numbers at
// or past common limits, such as 2147483648, which no longer fits an int. The others are any
// 32-bit pattern.
float hostileFloat (Rng& rng)
{
    static constexpr float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 127.0f, 128.0f, 1e30f, -1e30f, 3.4e38f,
                                        INFINITY, -INFINITY, NAN, 1e-45f, 20.0f, 8200.0f, 2147483648.0f };
    if (chance (rng, 50))
        return values[below (rng, std::size (values))];
    const auto bits = std::uint32_t (rng());
    float f;
    // Copying the bits is the defined way to read an integer as a float; a pointer cast would
    // break the aliasing rules.
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

// Treats a record as if it came from a damaged file: any bits in its fields, written into the real
// parameter tree and read back. Every parameter the record writes must end in 0 to 1, because that
// is what a host is promised.
void fuzzParameters (Rng& rng, std::uint64_t)
{
    using wave::parameters::Snapshot;
    static Host host;

    Snapshot s;
    if (chance (rng, 80))
    {
        // Any bits make an acceptable int or float, so the whole struct can be filled at once.
        // Bools are the exception and are set again one by one below; a bool added to Snapshot
        // needs a line there as well.
        const auto raw = randomBytes (rng, sizeof (Snapshot));
        std::memcpy (static_cast<void*> (&s), raw.data(), sizeof s);
        // A stored bool is one byte that is 0 or 1; anything else is not a bool at all.
        s.oscillatorLink = (raw[0] & 1) != 0;
        s.waveEnvLoopEnabled = (raw[1] & 1) != 0;
        s.glideActive = (raw[2] & 1) != 0;
        // Floats: mix of random bit patterns and hostile specials.
        if (chance (rng, 50))
            s.cutoff = hostileFloat (rng);
    }

    const bool outputAndAge = chance (rng, 50);
    wave::parameters::writeSnapshot (host.tree, s, outputAndAge);
    for (auto* parameter : host.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID;
        // The record did not write these two this time. They still hold what an earlier iteration
        // left, which can come from a hostile host state, so checking them here would blame the
        // wrong step.
        if (! outputAndAge && (id == "output" || id == "circuitAge"))
            continue;
        if (id.startsWith ("performanceFader"))
            continue; // written by the layers, not by a sound record
        const auto normalised = parameter->getValue();
        // Both comparisons are false for NaN, so a parameter that became NaN fails here too.
        FUZZ_CHECK (normalised >= 0.0f && normalised <= 1.0f, "a stored record puts a parameter out of its range: "
                                                                   + parameter->getName (64).toStdString());
    }
    // The quick edit is applied once to the values that went through the tree, which are in range,
    // and once to the raw record, whose fields can be anything.
    auto back = wave::parameters::readSnapshot (host.tree);
    wave::parameters::applyQuickEdit (back);
    wave::parameters::applyQuickEdit (s);
    for (int i = 0; i < 8; ++i)
    {
        (void) wave::parameters::cutoffFrequencyForStep (hostileFloat (rng));
        (void) wave::parameters::cutoffStepForFrequency (hostileFloat (rng));
    }

    // A host state whose values are text of any kind.
    if (chance (rng, 10))
    {
        // Forty entries for randomly chosen parameters, so some appear more than once with
        // different values and others are missing.
        juce::ValueTree state ("WaveState");
        for (int i = 0; i < 40; ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (
                host.getParameters()[int (below (rng, std::size_t (host.getParameters().size())))]);
            if (p == nullptr)
                continue;
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", p->paramID, nullptr);
            static const char* texts[] = { "nan", "inf", "-inf", "1e309", "-3", "99999999999", "", "x", "0.5" };
            // Half of the values are texts where a number is expected, among them an empty one and
            // 1e309, which is larger than a double can hold.
            child.setProperty ("value",
                               chance (rng, 50) ? juce::var (texts[below (rng, std::size (texts))])
                                                : juce::var (double (hostileFloat (rng))),
                               nullptr);
            state.appendChild (child, nullptr);
        }
        host.tree.replaceState (state);
        (void) wave::parameters::readSnapshot (host.tree);
        // Counted rather than treated as a failure, unlike the record above. The condition is
        // written with a negation so that NaN, for which every comparison is false, is counted as
        // well.
        for (auto* parameter : host.getParameters())
            if (! (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f))
                count ("a host state put a parameter out of range: " + parameter->getName (64));
    }
}

//==================================================================================================
// Wavetable images: ROM images by size, PPG V6 EPROM images, the user wavetables of .SET images and
// factory-table master images.
using wave::dsp::PpgWaveRom;
using wave::dsp::WaveFactoryRom;
using wave::dsp::WavetableBank;

// Samples are signed bytes, so the number of samples in a table is also its size in bytes and can
// be used directly as a step between tables.
constexpr std::size_t tableBytes = WavetableBank::samplesPerTable;

// A file that cannot be read gives an empty vector rather than an error, and users of these images
// check for that before they rely on the contents.
Bytes readFileBytes (const char* path)
{
    juce::MemoryBlock block;
    juce::File (path).loadFileAsData (block);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Compares tables from up to but not including to, so (64, 128) is the upper half of the bank.
// Equal bounds compare nothing and give true.
bool sameTables (const std::int8_t* a, const std::int8_t* b, int from, int to)
{
    return std::memcmp (a + std::size_t (from) * tableBytes, b + std::size_t (from) * tableBytes,
                        std::size_t (to - from) * tableBytes) == 0;
}

// True when the second half of a 128-sample wave is the first half backwards with its sign turned.
// -1 - x flips all the bits, so 5 at sample 0 needs -6 at sample 127, and -128 becomes 127 without
// an overflow.
bool mirroredWave (const std::int8_t* wave)
{
    for (int s = 0; s < 64; ++s)
        if (wave[127 - s] != -1 - wave[s])
            return false;
    return true;
}

// The program's own V6 image (built with the program), and the decoder's output for it.
const Bytes& generatedPpgImage()
{
    // Loaded once. If the file is missing it stays empty, and ppgImage then builds random images
    // only.
    static const Bytes image = readFileBytes (VANTREL_PPGV6_IMAGE);
    return image;
}

// A PPG image with a random but well-formed directory, or the generated one; then mutated.
Bytes ppgImage (Rng& rng)
{
    Bytes image;
    if (chance (rng, 40) && ! generatedPpgImage().empty())
        image = generatedPpgImage();
    else
    {
        // 17152 bytes are the 768 of the directory and 16384 of waveforms. One image in five is up
        // to 2999 bytes longer. The directory is cleared next, so only the keys written below are
        // in it.
        image = randomBytes (rng, 17152 + (chance (rng, 20) ? below (rng, 3000) : 0));
        std::fill_n (image.begin(), 768, std::uint8_t (0));
        // Now and then long lists of close keys, which run the directory out of room.
        const bool dense = chance (rng, 15);
        // Lists start at byte 1, behind one zero byte, and each is followed by another zero byte,
        // which the extra step after the inner loop leaves in place. All the writes stay below
        // 768.
        std::size_t at = 1;
        for (int list = 0; list < 29; ++list)
        {
            int slot = 0;
            // A sparse list asks for 1 to 11 keys after its first, a dense one for up to 60. At
            // two bytes per key, 29 dense lists need far more than the 768 bytes there are.
            const int keys = 1 + int (below (rng, dense ? 60 : 11));
            for (int k = 0; k <= keys && at + 1 < 768; ++k)
            {
                image[at++] = randomByte (rng);
                // A key is a random waveform byte and its slot. The first key has slot 0 and the
                // closing one slot 60, the two boundary keys without which the decoder reports an
                // error.
                image[at++] = std::uint8_t (k == keys ? 60 : slot);
                slot = std::min (59, slot + 1 + int (below (rng, dense ? 1 : 12)));
                if (slot == 59)
                    k = keys - 1;
            }
            ++at;
        }
    }
    if (chance (rng, 70))
    {
        // Every fifth byte of the directory; with the shift of 0 to 3 that mutate adds, nearly all
        // of it is within reach. The last entry is two bytes before the end of a standard image,
        // for edits that cut or cross it.
        static const auto hot = [] {
            std::vector<std::size_t> h;
            for (std::size_t i = 0; i < 768; i += 5)
                h.push_back (i);
            h.push_back (17150);
            return h;
        }();
        mutate (rng, image, hot, 1u << 20);
    }
    return image;
}

// Loads an image into a bank and compares the bank with a copy taken before. Tables the image does
// not cover must be unchanged, and a refusal must change nothing, not even the pointer that the
// bank hands out.
void fuzzRomSize (Rng& rng, std::uint64_t)
{
    static constexpr std::size_t sizes[] = { 262144, 524288, 1048576, 262143, 262145, 524287, 524289,
                                             1048575, 1048577, 17151, 17152, 0, 1, 768, 245760 };
    const auto size = chance (rng, 85) ? sizes[below (rng, std::size (sizes))] : below (rng, 1200000);
    Bytes image;
    // Sizes that are not one of the three signed ones usually start from a PPG image, cut or
    // filled up to the size. Random bytes alone would rarely get past the first key list.
    if (size != 262144 && size != 524288 && size != 1048576 && chance (rng, 60))
    {
        image = ppgImage (rng);
        image.resize (size, randomByte (rng));
    }
    else
        image = randomBytes (rng, size);

    WavetableBank bank;
    // One bank in five already holds another image, so that "unchanged" is also tested against
    // contents other than those a new bank has. The temporary vector lives until the call returns.
    if (chance (rng, 20))
        bank.loadRomImage (randomBytes (rng, 524288).data(), 524288);
    const auto before = bank.copySamples();
    // Kept to detect a refused load that swaps in a new buffer with the same contents.
    const auto* current = bank.data();
    // A null pointer together with a size that may be valid; the load has to refuse it instead of
    // trusting the size.
    const auto* data = chance (rng, 3) ? nullptr : image.data();
    const bool ok = bank.loadRomImage (data, size);

    int written = 0;
    if (size == 262144 || size == 524288 || size == 1048576)
    {
        // With these three sizes there is nothing in the contents to reject, so the null pointer
        // is the only reason for a refusal. The number of whole tables then follows from the size.
        FUZZ_CHECK (ok == (data != nullptr), "a signed image of a known size is refused");
        written = int (size / tableBytes);
        if (ok)
            FUZZ_CHECK (std::memcmp (bank.data(), data, size) == 0, "signed image not copied");
    }
    else
    {
        std::vector<std::int8_t> decoded (WavetableBank::ppgTableBytes);
        // The decoder is run on its own with the same arguments. The bank has to agree with it on
        // success or failure, and its first 30 tables must be byte for byte the decoder's output.
        const bool decodes = PpgWaveRom::decode (data, size, decoded).ok;
        FUZZ_CHECK (ok == decodes, "a PPG-sized image loads differently from its decode");
        written = 30;
        if (ok)
            FUZZ_CHECK (std::memcmp (bank.data(), decoded.data(), decoded.size()) == 0, "PPG tables not installed");
    }
    // written is where the image's tables end and the untouched ones begin. After a refusal it
    // plays no part in the check, only in the text that is counted.
    if (ok)
        FUZZ_CHECK (sameTables (bank.data(), before->data(), written, 128), "tables beyond the image changed");
    else
        FUZZ_CHECK (bank.data() == current && sameTables (bank.data(), before->data(), 0, 128), "a refused image changed the bank");
    FUZZ_CHECK (! bank.factoryTables(), "factory flag");
    count (juce::String (ok ? "loaded " : "refused ") + juce::String (written) + " tables");
}

void fuzzPpg (Rng& rng, std::uint64_t)
{
    // Must match the decoder's messages letter for letter, since an unknown text counts as a
    // failure. The last one, index 5, is the message of a success.
    static const char* const messages[] = { "PPG image is shorter than its table directory and waveform bank",
                                            "PPG table directory ended before all stored tables were decoded",
                                            "PPG sparse table entry crosses the 768-byte directory boundary",
                                            "PPG sparse table positions are invalid or not increasing",
                                            "PPG sparse table is missing its slot 0 or slot 60 boundary key",
                                            "Decoded 28 stored tables and generated PPG V6 tables 28/29" };
    const auto image = ppgImage (rng);
    // Nine outputs in ten are large enough, some with up to 299 bytes to spare; the others range
    // from nothing to one byte more than is needed.
    const auto outputSize = chance (rng, 90) ? WavetableBank::ppgTableBytes + below (rng, 2) * below (rng, 300)
                                             : below (rng, WavetableBank::ppgTableBytes + 2);
    // The fill value makes writes visible: after a refusal every byte must still hold it, and
    // after a success every byte behind the tables.
    std::vector<std::int8_t> out (outputSize, 0x5A);
    const auto result = PpgWaveRom::decode (chance (rng, 2) ? nullptr : image.data(), image.size(), out);

    FUZZ_CHECK (std::find (std::begin (messages), std::end (messages), result.message) != std::end (messages),
                "unknown message: " + result.message);
    // Either all 30 tables or none: a partial result must be reported neither by the count nor by
    // the message.
    FUZZ_CHECK (result.ok == (result.tableCount == 30) && (result.ok || result.tableCount == 0), "table count");
    FUZZ_CHECK (result.ok == (result.message == messages[5]), "message does not match the outcome");
    if (result.ok)
    {
        // Only the 28 stored tables are checked for the mirror form, and only their waves 0 to 59.
        // These loops index full tables, so they depend on the decoder refusing an output that is
        // too short.
        for (int t = 0; t < 28; ++t)
            for (int w = 0; w < 60; ++w)
                FUZZ_CHECK (mirroredWave (out.data() + std::size_t (t) * tableBytes + std::size_t (w) * 128), "stored wave not mirrored");
        // Waves 60 to 63, the last four of each table, are fixed and must be the same in all 30
        // tables, the two generated ones included; table 0 serves as the reference.
        for (int t = 1; t < 30; ++t)
            FUZZ_CHECK (std::memcmp (out.data() + std::size_t (t) * tableBytes + 60 * 128, out.data() + 60 * 128, 4 * 128) == 0,
                        "fixed waves differ between tables");
        FUZZ_CHECK (std::all_of (out.begin() + std::ptrdiff_t (WavetableBank::ppgTableBytes), out.end(),
                                 [] (std::int8_t v) { return v == 0x5A; }),
                    "decoder wrote past the tables");
    }
    else
        FUZZ_CHECK (std::all_of (out.begin(), out.end(), [] (std::int8_t v) { return v == 0x5A; }), "a refused image wrote output");
    count (result.message);
}

// The stand-in master image of the factory-table tests, and what its routine writes.
const Bytes& factoryStandIn()
{
    static const Bytes image = readFileBytes (VANTREL_FUZZ_BLOB_DIR "/factory_good.bin");
    return image;
}

const std::string& standInOutputDigest()
{
    static const std::string digest = wave::test::standInRoutineOutputDigest();
    return digest;
}

std::string sha256Of (const Bytes& b) { return wave::test::sha256Hex (b.data(), b.size()); }

// Writes 64 user-table records with a changing share of bad entries and loads them. Tables 0 to 63
// must be unchanged whatever the answer, since user tables belong in the upper half of the bank.
void fuzzSetWaves (Rng& rng, std::uint64_t)
{
    constexpr std::size_t records = WavetableBank::setUserTableRecordsOffset, stride = WavetableBank::setUserTableRecordStride;
    const auto size = chance (rng, 85) ? WavetableBank::setImageMinimumBytes + below (rng, 3) * below (rng, 5000)
                                       : below (rng, WavetableBank::setImageMinimumBytes + 4);
    auto set = chance (rng, 50) ? randomBytes (rng, size) : Bytes (size, 0);
    // Values on both sides of 300, 1300, 4096 and 5096, together with some close to the top of 16
    // bits.
    static constexpr std::uint16_t entries[] = { 0, 1, 298, 299, 300, 301, 1298, 1299, 1300, 4095, 4096, 4097, 5094, 5095, 5096, 0xFFFF, 0xFFFE, 0x8000 };
    // Drawn once per image, so that images range from hardly any ordinary entry to nothing else.
    // With one fixed share, a record with all 64 entries valid would almost never come up.
    const int validPercent = int (below (rng, 101));
    for (int r = 0; r < 64; ++r)
    {
        const auto at = records + stride * std::size_t (r);
        // A record takes 129 bytes: the letter and 64 entries of two bytes, high byte first. The
        // first one that does not fit ends the loop.
        if (at + 129 > size)
            break;
        set[at] = chance (rng, 70) ? 'U' : randomByte (rng);
        for (int k = 0; k < 64; ++k)
        {
            const std::uint16_t e = chance (rng, validPercent) ? std::uint16_t (chance (rng, 50) ? 0xFFFF : below (rng, 1300))
                                                               : entries[below (rng, std::size (entries))];
            putBig (set, at + 1 + 2 * std::size_t (k), e, 2);
        }
    }
    if (chance (rng, 30))
    {
        static const auto hot = [] {
            std::vector<std::size_t> h;
            for (std::size_t r = 0; r < 64; ++r)
                h.push_back (records + stride * r);
            h.push_back (WavetableBank::setImageMinimumBytes - 2);
            return h;
        }();
        mutate (rng, set, hot, 1u << 20);
    }

    WavetableBank bank;
    if (chance (rng, 10) && factoryStandIn().size() == WaveFactoryRom::imageBytes)
        FUZZ_CHECK (bank.loadWaveFactoryRom (factoryStandIn().data(), factoryStandIn().size(),
                                             { sha256Of (factoryStandIn()), standInOutputDigest() }),
                    "the stand-in image did not load");
    const auto before = bank.copySamples();
    const auto* current = bank.data();
    const bool ok = bank.loadWaveSetUserTables (chance (rng, 2) ? nullptr : set.data(), set.size());

    FUZZ_CHECK (sameTables (bank.data(), before->data(), 0, 64), "user tables changed tables 0..63");
    if (! ok)
        FUZZ_CHECK (bank.data() == current && sameTables (bank.data(), before->data(), 64, 128), "a refused image changed the bank");
    count (ok ? "loaded" : set.size() < WavetableBank::setImageMinimumBytes ? "refused: short" : "refused: no valid record");
}

// Offers an image to the factory decoder with right, wrong or missing digests. The check worked
// out here is that the 68000 routine runs only when the image has the decoder's size and matches
// the given master digest; with anything else there must be no run and no output.
void fuzzFactory (Rng& rng, std::uint64_t)
{
    const auto& standIn = factoryStandIn();
    Bytes image;
    bool untouchedStandIn = false;
    switch (below (rng, 3))
    {
        case 0: // the stand-in, its routine and stop address the likeliest places to change
            image = standIn;
            untouchedStandIn = chance (rng, 20);
            if (! untouchedStandIn)
            {
                static const std::vector<std::size_t> hot { 0x10BB8, 0x10BC0, 0x10BD0, 0x10BE0, 0x10BF0, 0x10C00, 0x10C10, 0xAD6E, 0x41850 };
                mutate (rng, image, hot, 400000);
            }
            break;
        case 1: // random code at the entry point of an image of the right size
            image = chance (rng, 50) ? randomBytes (rng, WaveFactoryRom::imageBytes) : Bytes (WaveFactoryRom::imageBytes, 0);
            // From 8 to 407 bytes of random instructions at the entry point. Half of these images
            // also get a jump to the stop address at an even offset from the entry, so that a
            // routine can end regularly instead of running out of time.
            randomCode (rng, image, 0x10BB8, 0x10BB8 + 8 + below (rng, 400));
            if (chance (rng, 50))
                putBig (image, 0x10BB8 + below (rng, 200) * 2, 0x4EF90000BD6EULL, 6); // jmp to the stop address
            break;
        default: // any bytes of about the right size
            // The right size or up to two bytes more or less.
            image = randomBytes (rng, WaveFactoryRom::imageBytes + below (rng, 5) - 2);
            break;
    }

    WaveFactoryRom::Digests digests;
    if (chance (rng, 70))
    {
        digests.master = chance (rng, 90) ? sha256Of (image) : sha256Of (standIn);
        // Only the unchanged stand-in may succeed, so that the decoder's cache stays small.
        digests.decoded = untouchedStandIn ? standInOutputDigest() : sha256Of (image);
    }

    const auto runsBefore = WaveFactoryRom::routineRunCount();
    // A recognisable content, so that a refused decode can be shown to have left its output alone.
    std::vector<std::int8_t> out { 1, 2, 3 };
    const bool ok = WaveFactoryRom::decode (image.data(), image.size(), out, digests);
    const auto runs = WaveFactoryRom::routineRunCount() - runsBefore;

    // Worked out here independently of the decoder: the right size, a digest that is not empty,
    // and a digest that matches the image.
    const bool runnable = image.size() == WaveFactoryRom::imageBytes && ! digests.master.empty() && digests.master == sha256Of (image);
    FUZZ_CHECK (runnable || (! ok && runs == 0), "an image that is not the expected one ran or decoded");
    // A limit that holds for successful and failed decodes alike, taken from the difference of a
    // running counter before and after the call.
    FUZZ_CHECK (runs <= 64, "more than 64 routine runs");
    if (ok)
    {
        // 524288 bytes are 4096 waves of 128 samples, and each of them must have the mirrored
        // form.
        FUZZ_CHECK (out.size() == 524288, "decoded size");
        for (std::size_t w = 0; w < 4096; ++w)
            FUZZ_CHECK (mirroredWave (out.data() + w * 128), "decoded wave not mirrored");
    }
    else
        FUZZ_CHECK (out == (std::vector<std::int8_t> { 1, 2, 3 }), "a refused decode changed its output");

    std::vector<std::int8_t> waves { 4 };
    // Takes the waves from the image without running its routine, so it depends only on the master
    // digest. It must succeed for every expected image, even one whose routine failed above.
    const bool wavesOk = WaveFactoryRom::decodeRomWaves (image.data(), image.size(), waves, digests);
    FUZZ_CHECK (wavesOk == runnable, "ROM waves decoded from an unexpected image, or refused from the expected one");
    // 38400 bytes are 300 waves of 128, so wave 299 is the last, and checking it shows that the
    // output is filled to its end.
    if (wavesOk)
        FUZZ_CHECK (waves.size() == 38400 && mirroredWave (waves.data() + 128 * 299), "ROM waves");
    else
        FUZZ_CHECK (waves == std::vector<std::int8_t> { 4 }, "refused ROM waves changed their output");

    count (ok ? juce::String ("decoded") : runs == 0 ? juce::String ("refused before running")
                                                    : "refused after " + juce::String (runs == 64 ? "64" : runs > 1 ? "2..63" : "1") + " runs");
}

//==================================================================================================
// Plug-in state blobs: a saved state with its properties replaced by hostile values (texts,
// bytes of any size, NaN, huge and negative numbers, paths), its binary wrapper cut or mutated,
// or random bytes, restored into one processor; the processor then plays a block and saves.
// The processor goes before the message manager does (it removes its per-instance folder).
std::unique_ptr<VantrelAudioProcessor> stateProcessor;

// Restores one hostile state into the processor, plays a block and saves again. What is required
// is that the sound stays finite and that the saved state can be read, however little of the input
// could be used.
void fuzzState (Rng& rng, std::uint64_t)
{
    if (stateProcessor == nullptr)
    {
        // Has to come before the constructor: JUCE takes the wrapper type of a processor from this
        // setting at the moment it is created.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        stateProcessor = std::make_unique<VantrelAudioProcessor>();
        stateProcessor->prepareToPlay (48000.0, 128);
    }
    auto& processor = stateProcessor;
    // Taken once, on the first call, when the processor has not yet been given any hostile state;
    // the edits of later iterations all start from this same blob.
    static const auto base = []
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        return blob;
    }();
    static const char* keys[] = { "machineStateSchema", "factoryProgram", "factoryStateSchema", "performanceFadersTouched",
                                  "firmwareDirectory", "mountedDiskImage", "machineDiskImageName", "base64:machineDiskImageData",
                                  "machineHasActiveSet", "base64:machineActiveSetData", "base64:machinePerformanceSnapshot",
                                  "base64:machineFirmwareEditBuffers", "base64:machineVcfCalibration", "machineSelectedLfo",
                                  "machineWaveEnvelopePage", "machineFilterSelection", "machineInstrumentEditPage",
                                  "machineInstrumentButtonMode", "machineOscillatorOctave1", "machineKeyboardOctaveShift",
                                  "machineKeyboardModWheel", "machineKeyboardFreeWheel", "base64:machinePanelPotAdcValues",
                                  "machineMidiIsLocalKeyboard" };
    static const char* texts[] = { "nan", "inf", "-inf", "1e309", "-3", "99999999999", "", "x", "0.5", "..", "/", "/dev/zero",
                                   "/tmp", "/proc/self/mem", "true", "2", "-2147483648" };
    static const std::size_t sizes[] = { 0, 1, 55, 95, 96, 97, 300, 2583, 2584, 2585, 7027, 7028, 7029, 737280, 274044 };

    juce::MemoryBlock blob;
    const auto kind = below (rng, 10);
    // Seven in ten are edited as XML, two in ten as bytes, and one in ten is random bytes.
    if (kind < 7)
    {
        // Editing the XML and wrapping it again keeps JUCE's binary header right, so the hostile
        // values reach the code that reads the properties. Changes to the raw bytes are often
        // stopped at the header.
        auto xml = juce::AudioProcessor::getXmlFromBinary (base.getData(), (int) base.getSize());
        FUZZ_CHECK (xml != nullptr, "the base state does not read back");
        for (auto n = 1 + below (rng, 6); n > 0; --n)
        {
            const juce::String key (keys[below (rng, std::size (keys))]);
            if (chance (rng, 15))
                xml->removeAttribute (key);
            else if (key.startsWith ("base64:"))
            {
                // The listed sizes include groups that differ by one byte, such as 95, 96 and 97
                // or 7027, 7028 and 7029, so that a block is offered just short, exact and just
                // too long.
                auto bytes = randomBytes (rng, chance (rng, 70) ? sizes[below (rng, std::size (sizes))] : below (rng, 10000));
                if (chance (rng, 30) && bytes.size() >= 8)
                    std::memcpy (bytes.data(), "EVAW\x02\0\0\0", 8);
                // One value in ten is plain text in a place where base64 is expected.
                xml->setAttribute (key, chance (rng, 90) ? juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding()
                                                         : juce::String (texts[below (rng, std::size (texts))]));
            }
            else
                xml->setAttribute (key, texts[below (rng, std::size (texts))]);
        }
        // A well-formed document with the wrong root element, which the restore has to recognise
        // by its name.
        if (chance (rng, 5))
            xml->setTagName ("NotWaveState");
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    }
    else if (kind < 9)
    {
        Bytes bytes (static_cast<const std::uint8_t*> (base.getData()), static_cast<const std::uint8_t*> (base.getData()) + base.getSize());
        mutate (rng, bytes);
        // After the mutation half of the blobs are also cut to any length from nothing to all, so
        // the length in the header no longer agrees with the data.
        if (chance (rng, 50))
            bytes.resize (below (rng, bytes.size() + 1));
        blob.replaceAll (bytes.data(), bytes.size());
    }
    else
    {
        const auto bytes = randomBytes (rng, below (rng, 4096));
        blob.replaceAll (bytes.data(), bytes.size());
    }

    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    // NaN and infinity both fail, in either channel. A single such value from a restored parameter
    // could stay in a filter's memory and silence the voice.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            FUZZ_CHECK (std::isfinite (buffer.getSample (c, i)), "a restored state plays non-finite samples");

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    // Whatever was restored, the processor must be able to write a state that JUCE can unwrap
    // again; otherwise the host's project would be lost with the next save.
    FUZZ_CHECK (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) != nullptr, "a restored state does not save");
    count (processor->getCurrentProgram() == 0 ? "program 0" : "another program");
}

//==================================================================================================
// Panel skins: the program's own SVG pictures (the built-in panel, generated skins of every kind,
// the hostile files the old checks were written against and the files that crashed the renderer)
// mutated as bytes and as markup, then loaded as the editor loads them: checked, and drawn by the
// skin painter in a process of its own at the painter's width, the panel's largest cache width.
// What is checked is the editor's side: every input gets a picture of that size or a refusal
// that names a known reason, and no painter or working folder is left behind. A painter that
// falls over is a refusal, counted by its reason. More seed files can be given with --seeds
// <folder> (every *.svg in it).
juce::File extraSeedFolder;
bool writeSkinInput = false; // --write-input 1: each skin input goes to skin-input.svg, for a replay
constexpr int skinCpuSeconds = 2; // the painter's processor time for a fuzzed skin

const std::vector<std::string>& skinSeeds()
{
    // Collected on first use, after main has read --seeds. The number and order of the seeds
    // decide which one a draw picks, so a failure found with extra seeds is replayed with the same
    // folder.
    static const auto seeds = []
    {
        std::vector<std::string> s;
        const auto add = [&s] (const juce::String& text) { s.push_back (text.toStdString()); };
        // The built-in panel has to stay first: fuzzSkin treats index 0 as the large seed and
        // picks it in 15 of 100 iterations.
        add (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize));
        add (wave::test::largeLegalSkin (3, 25));
        add (wave::test::largeLegalSkin (1, 6));
        add (wave::test::skinSvg (R"~(<defs><linearGradient id="a" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#123"/><stop offset="1" stop-color="rgb(10,20,30)"/></linearGradient>)~"
                                  R"~(<linearGradient id="b" xlink:href="#a" gradientTransform="rotate(30)"/><radialGradient id="r" cx="40%" cy="40%" r="50%" gradientUnits="objectBoundingBox"><stop offset="0" stop-color="#fff"/><stop offset="100%" stop-color="#000" stop-opacity="0.5"/></radialGradient>)~"
                                  R"~(<clipPath id="c"><rect width="500" height="500"/><g><circle cx="600" cy="300" r="40"/></g></clipPath>)~"
                                  R"~(<circle id="k" cx="0" cy="0" r="17"/><path id="p" d="M0 0 L 10 0 A 5 5 0 0 1 0 10 Q 5 5 0 0 Z"/></defs>)~"
                                  R"~(<g clip-path="url(#c)" style="fill:url(#b);stroke:#fff;stroke-dasharray:4,2;stroke-width:2">)~"
                                  R"~(<rect x="1" y="2" width="100" height="100" rx="4"/><use xlink:href="#k" transform="translate(200 200) scale(2)"/>)~"
                                  R"~(<ellipse cx="300" cy="300" rx="30" ry="10" fill="url(#r)"/><polygon points="0,0 50,0 25,40"/><polyline points="5 5, 40 40 80 5" fill="none"/>)~"
                                  R"~(<line x1="0" y1="900" x2="2338" y2="900" stroke-linecap="round"/><use xlink:href="#p" transform="matrix(1 0.2 0 1 900 400)"/></g>)~"
                                  R"~(<g transform="skewX(10) rotate(5 100 100)" opacity="0.5" display="inline"><path d="m 10,10 h 50 v 50 c 5,5 10,10 20,0 s 10,-10 20,0 t 10 10 z" fill-rule="evenodd"/></g>)~"
                                  R"~(<sodipodi:namedview id="nv"/><metadata><rdf:RDF/></metadata><title>seed</title><!-- a comment -->)~",
                                  {}, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg>\n"));
        // Hostile files of 400000 bytes and more are left out, as copying and mutating them would
        // take up most of the time.
        for (const auto& hostile : wave::test::hostileSkins())
            if (hostile.text.getNumBytesAsUTF8() < 400000)
                add (hostile.text);
        for (const auto& ordinary : wave::test::ordinarySkins())
            add (ordinary.text);
        // Files above 8 MiB are skipped; the loader has a refusal of its own for that size, so
        // they would end there whatever the edits did.
        if (extraSeedFolder.isDirectory())
            for (const auto& f : extraSeedFolder.findChildFiles (juce::File::findFiles, false, "*.svg"))
                if (f.getSize() <= 8 * 1024 * 1024)
                    add (f.loadFileAsString());
        return s;
    }();
    return seeds;
}

// Pieces of markup that the checks must weigh: references, loops, numbers at and past the
// limits, and everything the strict reader refuses.
const char* const skinSnippets[] = {
    "<g>", "</g>", "<g clip-path=\"url(#c)\">", " clip-path=\"url(#c)\"", " fill=\"url(#a)\"", " stroke=\"url(#b)\"",
    " style=\"fill:url(#a);clip-path:url(#c)\"", " transform=\"scale(999)\"", " transform=\"matrix(0 0 0 0 1e9 1e9)\"",
    " transform=\"rotate(1e30)\"", " transform=\"skewX(89.99)\"", " stroke-dasharray=\"0.1\"", " stroke-dasharray=\"0 0\"",
    " stroke-dasharray=\"1e-30,5\"", " stroke-width=\"999\"", " stroke=\"#fff\"", "2147483647", "-2147483648", "1e38", "9999.99",
    "10000.01", "0.1", "0.0999", "-0", "NaN", "inf", "<?x?>", "<!DOCTYPE svg [<!ENTITY a \"b\">]>", "&amp;", "&#0;", "&#x10FFFF;",
    "<![CDATA[x]]>", "<use xlink:href=\"#k\"/>", "<use xlink:href=\"#p\" transform=\"scale(50)\"/>",
    "<clipPath id=\"c\"><g><rect width=\"9\" height=\"9\"/></g></clipPath>", " id=\"c\"", " id=\"a\"", " id=\"k\"",
    "<linearGradient id=\"a\" x1=\"0\" x2=\"1e-9\"><stop offset=\"0\"/></linearGradient>",
    "<radialGradient id=\"b\" r=\"0\" gradientTransform=\"scale(0)\"><stop offset=\"0\"/></radialGradient>",
    "<path d=\"M0 0 A 1e30 1 0 1 1 5 5 L 9999 9999\"/>", "<rect width=\"2338\" height=\"1042\"/>", "</g \"<g>\">", "<text>x</text>",
    "<style>.a{fill:red}</style>", " class=\"a\"", "rgb(255,0,0)", "hsl(1e9,50%,50%)", "inherit", "%", "mm", "in", "<svg>", "<", ">",
    "\"", "'", "=", "/>", "<!--", "-->",
};

// Mutates a seed as markup and as bytes, has it drawn by the painter's process and checks the
// answer from the editor's side. A picture has to come with a success and the right size, a
// refusal with a known message, and neither may leave a process or a folder behind.
void fuzzSkin (Rng& rng, std::uint64_t)
{
    const auto& seeds = skinSeeds();
    // Small seeds more often than the large ones: they mutate into more kinds of trouble per second.
    auto text = seeds[chance (rng, 15) ? 0 : 1 + below (rng, seeds.size() - 1)];
    Bytes bytes (text.begin(), text.end());

    const int edits = 1 + int (below (rng, 8));
    for (int e = 0; e < edits; ++e)
    {
        const auto at = below (rng, bytes.size() + 1);
        switch (below (rng, 6))
        {
            case 0:
            case 1: // a snippet at a place where markup starts or ends
            {
                // Moves on to the next place where a snippet can take effect. Inside the word rect
                // of a tag the next stop is the space, so an attribute snippet becomes part of the
                // tag; a > is stepped over, so an element lands between two tags. If there is no
                // such place the snippet goes to the end.
                auto place = at;
                while (place < bytes.size() && bytes[place] != '<' && bytes[place] != '>' && bytes[place] != ' ' && bytes[place] != '"')
                    ++place;
                if (place < bytes.size() && bytes[place] == '>')
                    ++place;
                const std::string snippet = skinSnippets[below (rng, std::size (skinSnippets))];
                bytes.insert (bytes.begin() + std::ptrdiff_t (place), snippet.begin(), snippet.end());
                break;
            }
            case 2: // a run of markup repeated, nesting or multiplying what it holds
                if (! bytes.empty())
                {
                    // One to 400 bytes, cut at the end of the input. from is held to the last byte
                    // because at can be one past it.
                    const auto length = std::min (bytes.size() - std::min (at, bytes.size() - 1), 1 + below (rng, 400));
                    const auto from = std::min (at, bytes.size() - 1);
                    // A copy, since each insertion moves the bytes and can reallocate the vector.
                    // The copies go in front of the original, so a run that opens a group nests it
                    // as many times as it is repeated.
                    const Bytes run (bytes.begin() + std::ptrdiff_t (from), bytes.begin() + std::ptrdiff_t (from + length));
                    const auto times = 1 + below (rng, chance (rng, 10) ? 2000 : 8);
                    // Up to 2000 copies of 400 bytes would add 800000 bytes per edit; the size
                    // test keeps several such edits from growing the input far beyond 8 MiB.
                    for (std::size_t t = 0; t < times && bytes.size() < (8u << 20); ++t)
                        bytes.insert (bytes.begin() + std::ptrdiff_t (from), run.begin(), run.end());
                }
                break;
            case 3: // a number replaced
            {
                // Looks forward for the next digit and takes digits and points up to the end of
                // the number. If no digit follows, nothing is removed and the new number is
                // appended at the end.
                auto place = at;
                while (place < bytes.size() && ! (bytes[place] >= '0' && bytes[place] <= '9'))
                    ++place;
                auto end = place;
                while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '.'))
                    ++end;
                static const char* numbers[] = { "0", "1", "0.1", "0.09", "9999", "10001", "2147483647", "4294967296", "1e38", "1e-38",
                                                 "65535", "340282346638528859811704183484516925440", "999999999999" };
                const std::string n = numbers[below (rng, std::size (numbers))];
                bytes.erase (bytes.begin() + std::ptrdiff_t (place), bytes.begin() + std::ptrdiff_t (end));
                bytes.insert (bytes.begin() + std::ptrdiff_t (place), n.begin(), n.end());
                break;
            }
            default: // bytes
                mutate (rng, bytes, {}, 8u << 20);
                break;
        }
    }

    if (writeSkinInput)
        juce::File::getCurrentWorkingDirectory().getChildFile ("skin-input.svg").replaceWithData (bytes.data(), bytes.size());

    const auto file = scratchFolder().getChildFile ("skin.svg");
    // An input that the edits emptied passes this check without leaving a file, and the loader
    // then answers that the file cannot be read, which is one of the known refusals below.
    FUZZ_CHECK (file.replaceWithData (bytes.data(), bytes.size()), "the skin could not be written");
    // Two seconds of processor time, and the clock's backstop well within the watchdog: on a
    // machine too busy to draw within it the refusal says so, and is counted as such.
    const int backstopMs = std::max (1000, static_cast<int> (watchdogSeconds) * 1000 * 3 / 4);
    // With the default watchdog of 20 seconds the backstop is 15000 ms. It never goes below one
    // second, so with a very short watchdog the alarm can come first.
    const auto picture = wave::panel::loadSkinPicture (file, { wave::skin::largestCacheWidth, skinCpuSeconds, backstopMs });

    FUZZ_CHECK (picture.result.wasOk() == picture.image.isValid(), "a skin's result and its picture disagree");
    // The refusal names whole seconds rounded up, 3750 ms as 4, and the text has to be built in
    // the same way to match it.
    const auto busy = wave::panel::refusedSkinMessageFor (wave::panel::busyMachineSkinReason ((backstopMs + 999) / 1000));
    // Keeping the skin is allowed for one reason only, the busy machine. Any other message with
    // that flag means that the painter itself could not be run.
    FUZZ_CHECK (! picture.keepsTheSkin || picture.result.getErrorMessage() == busy,
                "the painter could not be started: " + picture.result.getErrorMessage().toStdString());
    // Linux lists the child processes of the main thread here, including one that has ended but
    // was not waited for. Where the file does not exist the text is empty and the check passes.
    FUZZ_CHECK (juce::File ("/proc/self/task/" + juce::String (::getpid()) + "/children").loadFileAsString().trim().isEmpty(),
                "a painter was left running");
    FUZZ_CHECK (wave::plugin::instanceFoldersParent()
                    .findChildFiles (juce::File::findDirectories, false, juce::String (wave::plugin::PainterWorkFolder::prefix) + "*")
                    .isEmpty(),
                "a painter's work folder was left behind");
    if (picture.result.wasOk())
    {
        FUZZ_CHECK (picture.image.getWidth() == wave::skin::largestCacheWidth
                        && picture.image.getHeight() == wave::skin::pictureHeightFor (wave::skin::largestCacheWidth),
                    "a picture of another size than asked");
        count ("drawn");
        return;
    }

    using namespace wave::panel;
    // Built for each refusal, since two of the messages depend on the limits in force. The texts
    // have to match the loader's word for word; a new or reworded refusal must be entered here or
    // it ends the run.
    const std::map<juce::String, const char*> reasons {
        { skinSizeMessage, "refused: not the panel's size" },
        { unrenderableSkinMessage, "refused: nothing to draw" },
        { invalidSkinMessageFor ("its root element is not <svg>"), "refused: not <svg>" },
        { invalidSkinMessageFor ("the file is larger than 8 MiB"), "refused: larger than 8 MiB" },
        { invalidSkinMessageFor ("the file cannot be read as a regular file"), "refused: no file (an empty input)" },
        { invalidSkinMessageFor ("the file is not plain XML (a document type that declares entities, markup the parser would "
                                 "misread, or elements nested deeper than 64 levels)"),
          "refused: not plain XML" },
        { refusedSkinMessageFor (processorTimeSkinReason (skinCpuSeconds)), "refused: more processor time than a panel may use" },
        { busy, "refused: the machine was too busy (kept)" },
        { refusedSkinMessageFor (memorySkinReason), "refused: more memory than a panel may use" },
        { refusedSkinMessageFor (brokenSkinReason), "refused: the painter fell over" },
    };
    const auto reason = reasons.find (picture.result.getErrorMessage());
    // Tested before the use below, because an unknown message gives the end iterator, which must
    // not be read.
    FUZZ_CHECK (reason != reasons.end(), "a refusal with an unknown message: " + picture.result.getErrorMessage().toStdString());
    count (reason->second);
}

//==================================================================================================
struct Target
{
    // Used on the command line and also hashed into the generator's seed, so renaming a target
    // changes all its inputs and earlier seed and iteration numbers no longer lead to the same
    // failure. At most 31 characters fit in currentTarget.
    const char* name;
    void (*run) (Rng&, std::uint64_t);
};

// The order in which "all" runs them. usage repeats the names by hand, so a new target has to be
// added there as well.
constexpr Target targets[] = {
    { "set", fuzzSet },       { "dos", fuzzDos },     { "fdc", fuzzFdc },           { "bundle", fuzzBundle },
    { "master", fuzzMaster }, { "voice", fuzzVoice }, { "params", fuzzParameters }, { "romsize", fuzzRomSize },
    { "ppg", fuzzPpg },       { "setwaves", fuzzSetWaves }, { "factory", fuzzFactory }, { "state", fuzzState },
    { "skin", fuzzSkin },
};

// Only prints; the caller decides on the exit code, which is 1 for wrong arguments.
void usage()
{
    std::fprintf (stderr,
                  "usage: vantrel_fuzz <target|all> [--seed S] [--from I] [--count N] [--seconds T]\n"
                  "                    [--cycles C] [--watchdog W] [--seeds FOLDER] [--write-input 1]\n"
                  "targets: set dos fdc bundle master voice params romsize ppg setwaves factory state skin\n"
                  "--seeds: more skin seeds, every *.svg in the folder\n");
}
} // namespace

// Reads the options, sets up handlers and JUCE, and runs each chosen target over its iterations.
// Exit code 0 means that all inputs survived and 1 that the arguments were wrong; a failure leaves
// through fail, the watchdog or the sanitizer and does not return here.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        usage();
        return 1;
    }

    const std::string which = argv[1];
    // All bits set stands for "no count given". The time limit counts only in that case, so a
    // replay with --count 1 runs its iteration however long the seconds are.
    std::uint64_t seed = 1, from = 0, count = ~std::uint64_t { 0 };
    double seconds = 60.0;
    // Options come in pairs of name and value. An option at the very end without a value is not
    // looked at.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        if (key == "--seeds")
        {
            extraSeedFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
            continue;
        }
        // Read as a decimal number; a text that does not start with one gives 0. --seeds is
        // handled before this because its value is a path.
        const auto value = std::strtoull (argv[i + 1], nullptr, 10);
        if (key == "--seed") seed = value;
        else if (key == "--from") from = value;
        else if (key == "--count") count = value;
        else if (key == "--seconds") seconds = double (value);
        else if (key == "--cycles") cyclesPerImage = value;
        else if (key == "--watchdog") watchdogSeconds = unsigned (value);
        else if (key == "--write-input") writeSkinInput = value != 0;
        else { usage(); return 1; }
    }

#ifdef VANTREL_FUZZ_HAS_SANITIZER_CALLBACK
    // The sanitizer calls it just before it ends the process, so the report is followed by the
    // target, seed and iteration that led to it.
    __sanitizer_set_death_callback (printWhere);
#endif
    // Installed before the first alarm() below, as the default action of SIGALRM would end the
    // process without a word about where it was.
    std::signal (SIGALRM, onAlarm);
    std::signal (SIGABRT, onAbort); // with abort_on_error=1 in ASAN_OPTIONS and UBSAN_OPTIONS
    // Lives until main returns, which is after stateProcessor has been released further down. The
    // processor is a global and would otherwise outlive the message manager it needs.
    juce::ScopedJuceInitialiser_GUI juce; // the parameter tree needs a message manager
    wave::panel::setSkinPainterProgram (juce::File (VANTREL_SKIN_PAINTER)); // this program does not lie beside it
    // The temporary folder of this run alone: its instances' folders and the painter's work
    // folders are this run's, whatever else runs beside it.
    ::setenv ("TMPDIR", scratchFolder().getFullPathName().toRawUTF8(), 1);

    // Holds pointers into the constant table, in its order. An unknown name leaves the list empty,
    // and that is caught before the division by its size.
    std::vector<const Target*> chosen;
    for (const auto& t : targets)
        if (which == "all" || which == t.name)
            chosen.push_back (&t);
    if (chosen.empty())
    {
        usage();
        return 1;
    }

    // Equal shares: 600 seconds over the 13 targets give each about 46. Time that a target leaves
    // unused is not passed on.
    const auto perTarget = seconds / double (chosen.size());
    for (const auto* t : chosen)
    {
        std::snprintf (currentTarget, sizeof currentTarget, "%s", t->name);
        currentSeed = seed;
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t done = 0;
        // Iterations are numbered from --from, and done counts them separately for --count and for
        // the summary.
        for (std::uint64_t i = from; done < count; ++i, ++done)
        {
            // The clock is looked at between iterations only, so the last one always finishes and
            // a target can overrun its share by that much.
            if (count == ~std::uint64_t { 0 }
                && std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > perTarget)
                break;
            currentIteration = i;
            // Built from both halves of the seed and of the iteration and from a hash of the name,
            // so each target gets its own inputs for the same numbers. std::hash is left to the
            // standard library, so a replay needs a build with the same one.
            std::seed_seq sequence { std::uint32_t (seed), std::uint32_t (seed >> 32), std::uint32_t (i),
                                     std::uint32_t (i >> 32), std::uint32_t (std::hash<std::string> {} (t->name)) };
            Rng rng (sequence);
            ::alarm (watchdogSeconds);
            // The alarm is set anew just before this call and cancelled right after it, so one
            // iteration cannot use up the time of the next. With --watchdog 0 no alarm is pending
            // at all.
            t->run (rng, i);
            ::alarm (0);
        }
        std::printf ("%-7s %llu inputs survived (seed %llu, from %llu)\n", t->name,
                     static_cast<unsigned long long> (done), static_cast<unsigned long long> (seed),
                     static_cast<unsigned long long> (from));
        // The outcomes show what the inputs reached; a target whose inputs are all refused for the
        // same reason tests little, even though every one survived.
        for (const auto& [what, n] : outcomes)
            std::printf ("        %12llu  %s\n", static_cast<unsigned long long> (n), what.c_str());
        outcomes.clear();
        // A later target may end the process with _Exit, which need not write out buffered output,
        // so the summary of each finished target is sent on at once.
        std::fflush (stdout);
    }

    // Released while JUCE is still running and before the scratch folder is deleted, because the
    // processor's own folder lies inside it and is removed by the processor.
    stateProcessor.reset();
    scratchFolder().deleteRecursively();
    return 0;
}
