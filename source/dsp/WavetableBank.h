#pragma once

// The 128 wavetables that the voices' wave-chip oscillators read.
//
// Sample layout: 1048576 signed 8-bit samples, 128 tables x 64 waves x 128 samples. Table t
// (0..127), wave w (0..63), sample s (0..127) is at t x 8192 + w x 128 + s, that is
// (t << 13) | (w << 7) | s. The instrument numbers its tables from 1: table t here is the
// instrument's table t + 1.
//
// The wave memory of the instrument stores half-waves: 64 unsigned bytes (128 = zero). A full wave
// is the half-wave followed by itself mirrored in time and inverted:
//     x[s] = h[s] ^ 0x80,   x[127 - s] = h[s] ^ 0x7F   (s = 0..63),   so x[127 - s] = -1 - x[s].
//
// Two kinds of bank object
// ------------------------
// A live bank (made by the default constructor) owns the current sample array and offers the
// loaders. A loader builds a complete new array in a private copy and publishes it by storing one
// pointer; the published arrays are never written again.
//
// A render snapshot (made by renderSnapshot()) is only a view of the array that was current when
// it was taken: it reads, it never loads, allocates or frees. The engine takes one per chunk on the
// audio thread:
//
//     renderWavetables = wavetables.renderSnapshot();   // audio thread, once per chunk
//     ... voices (and the voice-card workers) read renderWavetables for the chunk ...
//
// The snapshot costs one atomic store, one atomic load and one release store; it never waits for a
// loader and never drops the last reference to an array. A loader that replaces the array while a
// chunk renders keeps the replaced array alive: the retired arrays are released by a later loader
// (under the loader mutex, on its own thread) once the reader has moved on, or by the live bank's
// destructor. The audio thread therefore never frees or allocates here.
//
// Rules for users of the live bank:
//   - One reader thread at a time takes render snapshots of a given live bank (the engine's
//     audio thread). A snapshot stays valid until the next renderSnapshot() of the same live bank
//     or until that bank is destroyed, whichever comes first.
//   - Loaders may run on any threads at the same time as each other and as the reader: they are
//     serialised on one mutex that the reader never takes.
//   - Other threads that want to look at the samples take copySamples().
//   - data() and sample() of a live bank read the current array directly; that is only safe on a
//     thread that no loader runs against at the same time (tests, set-up code).
//   - Move construction and move assignment are for set-up (and for storing a snapshot into the
//     engine's render copy): assigning over a live bank that has run loaders releases its arrays
//     on the assigning thread, so do that only off the audio thread. Moving a snapshot into a
//     default-constructed bank releases nothing (the built-in tables live for the process).

#include "dsp/WaveFactoryRom.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace wave::dsp
{
class WavetableBank
{
public:
    static constexpr int tableCount = 128;
    static constexpr int wavesPerTable = 64;
    static constexpr int samplesPerWave = 128;
    static constexpr int samplesPerTable = wavesPerTable * samplesPerWave; // 8192
    static constexpr int sampleCount = tableCount * samplesPerTable;       // 1048576
    static constexpr int tableShift = 13;                                  // index = t << 13 | w << 7 | s
    static constexpr int waveShift = 7;
    static constexpr int halfWaveBytes = 64;

    // The instrument's ROM waves that user wavetables refer to (full 128-sample waves).
    static constexpr int romWaveCount = 300;
    static constexpr int romWaveBytes = romWaveCount * samplesPerWave; // 38400

    // Table ranges the loaders write.
    static constexpr int ppgTableCount = 30;                                // tables 0..29
    static constexpr std::size_t ppgTableBytes = std::size_t (ppgTableCount) * samplesPerTable; // 245760
    static constexpr int factoryTableCount = 64;                            // tables 0..63
    static constexpr std::size_t factoryTableBytes = std::size_t (factoryTableCount) * samplesPerTable; // 524288
    static constexpr int firstUserTable = 64;                               // .SET user tables 64..127
    static constexpr int userTableCount = 64;

    // ROM image sizes that are read as signed 8-bit tables in the bank's layout.
    static constexpr std::size_t first32TablesRomBytes = 262144;
    static constexpr std::size_t first64TablesRomBytes = 524288;
    static constexpr std::size_t allTablesRomBytes = 1048576;

    // The user wavetables of a .SET bank image.
    static constexpr std::size_t setImageMinimumBytes = 349436;
    static constexpr std::size_t setUserTableRecordsOffset = 276613;
    static constexpr std::size_t setUserTableRecordStride = 138;
    static constexpr std::size_t setUserHalfWavesOffset = 285436;
    static constexpr int setUserHalfWaveCount = 1000;

    using SampleArray = std::array<std::int8_t, sampleCount>;

    // The index of a sample; the arguments must already lie in 0..127, 0..63 and 0..127.
    static constexpr std::uint32_t sampleIndex (int table, int wave, int sample) noexcept
    {
        return (std::uint32_t (table) << tableShift) | (std::uint32_t (wave) << waveShift) | std::uint32_t (sample);
    }

    // A live bank holding the built-in tables (computed on first use in the process).
    WavetableBank();
    ~WavetableBank();

    WavetableBank (const WavetableBank&) = delete;
    WavetableBank& operator= (const WavetableBank&) = delete;
    WavetableBank (WavetableBank&& other) noexcept;
    WavetableBank& operator= (WavetableBank&& other) noexcept;

    // --- Reading (the oscillators) ------------------------------------------------------------

    // The 1048576 samples in the layout above.
    const std::int8_t* data() const noexcept { return view.load (std::memory_order_relaxed); }

    // One sample; the index is wrapped into the bank, so no index can read outside it.
    std::int8_t sample (std::uint32_t index) const noexcept { return data()[index & std::uint32_t (sampleCount - 1)]; }

    // One sample with the table clamped to 0..127, the wave to 0..63 and the sample to 0..127.
    std::int8_t sample (int table, int wave, int sampleInWave) const noexcept;

    // --- Publication ----------------------------------------------------------------------

    // A view of the current samples for one render chunk (see the rules above). Wait-free, no
    // allocation, no lock.
    WavetableBank renderSnapshot() const noexcept;

    // A new array holding a copy of the current samples. Allocates 1 MiB: not for the audio thread.
    std::shared_ptr<SampleArray> copySamples() const;

    bool isSnapshot() const noexcept { return ! live; }

    // --- Loaders (message thread; each returns false and changes nothing on a refused image) ---

    // By size: 262144 bytes -> loadFirst32Signed8BitRom, 524288 or 1048576 -> loadSigned8BitRom,
    // anything else -> loadPpgWaveRom.
    bool loadRomImage (const void* bytes, std::size_t size);
    // The same image with the user wavetables of a .SET image (as loadWaveSetUserTables) written
    // over it, published as one array: a reader never sees the image's own tables 64..127 in
    // between. A .SET image without a valid user table leaves the image's tables there.
    bool loadRomImage (const void* bytes, std::size_t size, const void* setBytes, std::size_t setSize);
    bool loadFirst32Signed8BitRom (const void* bytes, std::size_t size);
    bool loadSigned8BitRom (const void* bytes, std::size_t size);
    bool loadPpgWaveRom (const void* bytes, std::size_t size);

    // The instrument's factory tables from the master image (tables 0..63) and its 300 ROM waves.
    bool loadWaveFactoryRom (const void* bytes, std::size_t size);
    bool loadWaveFactoryRom (const void* bytes, std::size_t size, const WaveFactoryRom::Digests& expected);

    // The 64 user wavetables of a .SET bank image into tables 64..127.
    bool loadWaveSetUserTables (const void* bytes, std::size_t size);

    // Tables 0..63 hold the factory tables decoded from the master image.
    bool factoryTables() const;

    // The 300 ROM waves (38400 samples) once the factory tables are installed, else null.
    std::shared_ptr<const std::vector<std::int8_t>> romWaves() const;

    // --- The built-in tables ------------------------------------------------------------------

    // Built once per process on first use (thread-safe) and never written afterwards.
    static std::shared_ptr<const SampleArray> sharedFallback();

    // Computes the built-in tables afresh, as sharedFallback() does once (for measuring).
    static std::shared_ptr<const SampleArray> computeBuiltInTables();

    // The generated part of the built-in tables computed straight from the formula, one table at a
    // time (slow; for checking the fast computation).
    static void computeBuiltInTableDirect (int table, std::span<std::int8_t, samplesPerTable> out);

    // Expands one 64-byte unsigned half-wave into a full 128-sample wave.
    static void expandHalfWave (const std::uint8_t* half, std::int8_t* wave) noexcept
    {
        for (int s = 0; s < halfWaveBytes; ++s)
        {
            wave[s] = static_cast<std::int8_t> (half[s] ^ 0x80);
            wave[samplesPerWave - 1 - s] = static_cast<std::int8_t> (half[s] ^ 0x7F);
        }
    }

    // How many retired arrays the bank still keeps alive (tests).
    std::size_t retiredArrayCount() const;

    // How many arrays the loaders have published since the bank was made (tests).
    std::uint64_t publicationCount() const;

private:
    struct SnapshotTag {};
    WavetableBank (SnapshotTag, const std::int8_t* samples) noexcept;

    // Under the loader mutex: copies the current samples, lets `edit` change the copy (and the
    // bank's other members) and publishes it. False (nothing done) for a snapshot.
    bool replaceSamples (const std::function<void (SampleArray&)>& edit);
    void publishLocked (std::shared_ptr<const SampleArray> fresh);
    static bool hasSetUserTables (const void* bytes, std::size_t size);
    void writeSetUserTables (SampleArray& samples, const void* bytes);
    void releaseRetiredLocked();

    // What readers read through: the current array of a live bank, the captured one of a snapshot.
    std::atomic<const std::int8_t*> view { nullptr };

    // The loader side. A snapshot leaves all of it empty, so making, moving and destroying one
    // allocates and frees nothing.
    bool live = false;
    mutable std::mutex loaderMutex;
    std::shared_ptr<const SampleArray> current;                      // owns what `view` shows
    std::vector<std::shared_ptr<const SampleArray>> retired;          // replaced, maybe still read
    std::shared_ptr<const std::vector<std::int8_t>> romWaveSamples;   // none until factory tables
    bool factoryTablesInstalled = false;
    std::uint64_t publications = 0;

    // The reader's announcement (see renderSnapshot): the address of the array it reads, or
    // readerBusy while it is between taking the pointer and announcing it.
    static constexpr std::uintptr_t readerBusy = 1;
    mutable std::atomic<std::uintptr_t> readerHold { 0 };
};

// A directory entry of a PPG table: half-wave `wave` of the image goes to position `slot`.
struct KeyWave
{
    std::uint8_t wave = 0;
    std::uint8_t slot = 0;
};

// The decoder of PPG Wave 2.3 V6 EPROM images: a 768-byte directory of sparse key lists followed
// by 64-byte unsigned half-waves; 28 stored tables, two generated ones.
class PpgWaveRom
{
public:
    static constexpr std::size_t directoryBytes = 768;
    static constexpr std::size_t minimumImageBytes = 17152; // the directory and 256 half-waves
    static constexpr int storedTableCount = 28;
    static constexpr int keyListCount = 29;
    static constexpr int lastSlot = 60;

    struct Result
    {
        bool ok = false;
        std::int32_t tableCount = 0; // 30 on success, 0 on failure
        std::string message;
    };

    // Fills the first 245760 bytes of output (tables 0..29 in the bank's layout) on success and
    // leaves it untouched on failure.
    static Result decode (const void* bytes, std::size_t size, std::span<std::int8_t> output);
};
} // namespace wave::dsp
