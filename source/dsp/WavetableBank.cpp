#include "dsp/WavetableBank.h"

#include "dsp/HalvingInterpolation.h"
#include "dsp/WavePpgAssets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wave::dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int harmonicCount = 48;
constexpr int waveSize = WavetableBank::samplesPerWave;
constexpr int waveCount = WavetableBank::wavesPerTable;

static_assert (WavePpgAssets::ppgv6wavetables_binSize == int (WavetableBank::ppgTableBytes));

//==================================================================================================
// The generated tables. Table t uses timbre k = t mod 8 and, for k = 6 and 7, a phase offset
// d x 0.31 periods with d = (37 t mod 127) / 127. Wave w has brightness b = 0.06 + 0.93 w / 63.

double brightnessOf (int wave) { return 0.06 + 0.93 * wave / 63.0; }
double phaseFractionOf (int table) { return double ((37 * table) % 127) / 127.0; }

// Amplitude of harmonic h for timbre k and brightness b.
double amplitude (int k, double b, int h)
{
    const double n = double (h);
    switch (k)
    {
        case 0: return std::pow (b, 0.42 * n) / n;                                     // sawtooth-like
        case 1: return (h % 2 == 1) ? std::pow (b, 0.34 * n) / n : 0.0;               // odd: square-like
        case 2: return (h % 3 != 0) ? std::pow (b, 0.28 * n) / n : 0.0;               // no multiples of 3
        case 3: return std::pow (b, 0.5 * n) / (0.16 * n * n + 1.0);                  // soft, round
        case 4: return (h == 1 || h == 2 || h == 5 || h == 9) ? std::pow (b, 0.18 * n) / std::sqrt (n) : 0.0;
        case 5: return (h % 4 == 1) ? std::pow (b, 0.24 * n) / std::sqrt (n) : 0.0;    // 1, 5, 9, ...
        case 6: return std::pow (b, 0.3 * n) * std::sin (1.61803398875 * n) / std::sqrt (n);
        default: return std::pow (b, 0.37 * n) * std::cos (0.73 * n) / n;
    }
}

// Scales one wave to a peak of 127 and rounds half to even (the default rounding mode).
void quantiseWave (const double* v, std::int8_t* out)
{
    double peak = 1e-6;
    for (int s = 0; s < waveSize; ++s)
        peak = std::max (peak, std::abs (v[s]));
    for (int s = 0; s < waveSize; ++s)
        out[s] = static_cast<std::int8_t> (std::clamp (std::nearbyint (v[s] / peak * 127.0), -127.0, 127.0));
}

// One table as the sum over harmonics of amplitude x basis[h][s], where basis[h] holds the
// harmonic's 128 samples. The inner loop runs along the samples, so it vectorises.
void synthesiseTable (int k, const double (&basis)[harmonicCount][waveSize], std::int8_t* table)
{
    for (int w = 0; w < waveCount; ++w)
    {
        const double b = brightnessOf (w);
        alignas (32) double v[waveSize] = {};
        for (int h = 1; h <= harmonicCount; ++h)
        {
            const double a = amplitude (k, b, h);
            if (a == 0.0)
                continue;
            const double* row = basis[h - 1];
            for (int s = 0; s < waveSize; ++s)
                v[s] += a * row[s];
        }
        quantiseWave (v, table + w * waveSize);
    }
}

// The built-in bank. sin(2 pi h s / 128) takes only the 128 values sin(2 pi m / 128), so the
// harmonics come from one small table; timbres 0..5 have no phase term and are the same for every
// table that uses them, so each is made once and copied; timbres 6 and 7 shift harmonic h by the
// table's phase, which the angle sum turns into two table look-ups per sample.
std::shared_ptr<const WavetableBank::SampleArray> buildBuiltInTables()
{
    auto bank = std::make_shared<WavetableBank::SampleArray>();
    auto* samples = bank->data();

    double sine[waveSize], cosine[waveSize];
    for (int m = 0; m < waveSize; ++m)
    {
        sine[m] = std::sin (twoPi * m / double (waveSize));
        cosine[m] = std::cos (twoPi * m / double (waveSize));
    }

    alignas (32) double basis[harmonicCount][waveSize];
    for (int h = 1; h <= harmonicCount; ++h)
        for (int s = 0; s < waveSize; ++s)
            basis[h - 1][s] = sine[(h * s) % waveSize];

    constexpr int firstGenerated = WavetableBank::ppgTableCount; // tables 0..29 are the PPG set
    std::vector<std::int8_t> timbre (std::size_t (WavetableBank::samplesPerTable));
    for (int k = 0; k < 6; ++k)
    {
        synthesiseTable (k, basis, timbre.data());
        for (int t = firstGenerated; t < WavetableBank::tableCount; ++t)
            if (t % 8 == k)
                std::memcpy (samples + std::size_t (t) * WavetableBank::samplesPerTable, timbre.data(), timbre.size());
    }

    for (int t = firstGenerated; t < WavetableBank::tableCount; ++t)
    {
        const int k = t % 8;
        if (k < 6)
            continue;
        // sin(2 pi (h x + p)) = sin(2 pi h x) cos(2 pi p) + cos(2 pi h x) sin(2 pi p), p = h d 0.31.
        const double d = phaseFractionOf (t);
        for (int h = 1; h <= harmonicCount; ++h)
        {
            const double phase = twoPi * (d * h * 0.31);
            const double c = std::cos (phase), s = std::sin (phase);
            for (int i = 0; i < waveSize; ++i)
            {
                const int m = (h * i) % waveSize;
                basis[h - 1][i] = sine[m] * c + cosine[m] * s;
            }
        }
        synthesiseTable (k, basis, samples + std::size_t (t) * WavetableBank::samplesPerTable);
    }

    std::memcpy (samples, WavePpgAssets::ppgv6wavetables_bin, WavetableBank::ppgTableBytes);
    return bank;
}

void copyWave (const std::int8_t* from, std::int8_t* to) { std::memcpy (to, from, std::size_t (waveSize)); }

std::uint16_t readBig16 (const std::uint8_t* p) { return std::uint16_t ((p[0] << 8) | p[1]); }

// A user wavetable entry: a ROM wave, a user half-wave (under two numberings) or an empty slot.
constexpr std::uint16_t emptyEntry = 0xFFFF;
constexpr int romWaveEntries = 300;
constexpr int firstUserEntry = 300, firstUserEntryHigh = 4096;

bool isValidUserEntry (std::uint16_t e)
{
    return e < romWaveEntries
           || (e >= firstUserEntry && e < firstUserEntry + WavetableBank::setUserHalfWaveCount)
           || (e >= firstUserEntryHigh && e < firstUserEntryHigh + WavetableBank::setUserHalfWaveCount)
           || e == emptyEntry;
}
} // namespace

//==================================================================================================
std::shared_ptr<const WavetableBank::SampleArray> WavetableBank::sharedFallback()
{
    static const std::shared_ptr<const SampleArray> tables = buildBuiltInTables();
    return tables;
}

std::shared_ptr<const WavetableBank::SampleArray> WavetableBank::computeBuiltInTables()
{
    return buildBuiltInTables();
}

void WavetableBank::computeBuiltInTableDirect (int table, std::span<std::int8_t, samplesPerTable> out)
{
    const int t = std::clamp (table, 0, tableCount - 1);
    const int k = t % 8;
    const double d = phaseFractionOf (t);
    for (int w = 0; w < waveCount; ++w)
    {
        const double b = brightnessOf (w);
        double v[waveSize];
        for (int s = 0; s < waveSize; ++s)
        {
            const double x = s / 128.0;
            double sum = 0.0;
            for (int h = 1; h <= harmonicCount; ++h)
            {
                const double p = (k == 6 || k == 7) ? d * h * 0.31 : 0.0;
                sum += amplitude (k, b, h) * std::sin (twoPi * (h * x + p));
            }
            v[s] = sum;
        }
        quantiseWave (v, out.data() + w * waveSize);
    }
}

//==================================================================================================
WavetableBank::WavetableBank() : live (true), current (sharedFallback())
{
    view.store (current->data(), std::memory_order_relaxed);
}

WavetableBank::WavetableBank (SnapshotTag, const std::int8_t* samples) noexcept
{
    view.store (samples, std::memory_order_relaxed);
}

WavetableBank::~WavetableBank() = default;

WavetableBank::WavetableBank (WavetableBank&& other) noexcept
    : live (other.live),
      current (std::move (other.current)),
      retired (std::move (other.retired)),
      romWaveSamples (std::move (other.romWaveSamples)),
      factoryTablesInstalled (other.factoryTablesInstalled)
{
    view.store (other.view.load (std::memory_order_relaxed), std::memory_order_relaxed);
    readerHold.store (other.readerHold.load (std::memory_order_relaxed), std::memory_order_relaxed);
    other.live = false; // what is left is a view of the same samples
}

WavetableBank& WavetableBank::operator= (WavetableBank&& other) noexcept
{
    if (this != &other)
    {
        view.store (other.view.load (std::memory_order_relaxed), std::memory_order_relaxed);
        live = other.live;
        current = std::move (other.current);
        retired = std::move (other.retired);
        romWaveSamples = std::move (other.romWaveSamples);
        factoryTablesInstalled = other.factoryTablesInstalled;
        readerHold.store (other.readerHold.load (std::memory_order_relaxed), std::memory_order_relaxed);
        other.live = false;
    }
    return *this;
}

std::int8_t WavetableBank::sample (int table, int wave, int sampleInWave) const noexcept
{
    return data()[sampleIndex (std::clamp (table, 0, tableCount - 1), std::clamp (wave, 0, wavesPerTable - 1),
                               std::clamp (sampleInWave, 0, samplesPerWave - 1))];
}

//==================================================================================================
// Publication.
//
// The reader (one thread) announces in readerHold which array it reads. It first marks itself
// busy, then loads the current pointer, then announces that pointer. A loader publishes the new
// pointer first and only then looks at readerHold, all in one sequentially consistent order:
//   - busy: the reader may have just loaded the array being retired; keep every retired array
//     for now (a later loader releases them);
//   - an array: the reader holds that one and will load nothing older; every other retired array
//     can go.
// If the reader loaded an array before the loader replaced it, its busy mark came before the
// loader's look, so the loader sees either the mark or the announcement that follows it. Either
// way that array is kept. The reader's side is three instructions with no loop and no lock.

WavetableBank WavetableBank::renderSnapshot() const noexcept
{
    if (! live)
        return WavetableBank (SnapshotTag {}, view.load (std::memory_order_relaxed));

    readerHold.store (readerBusy, std::memory_order_seq_cst);
    const auto* samples = view.load (std::memory_order_seq_cst);
    readerHold.store (reinterpret_cast<std::uintptr_t> (samples), std::memory_order_release);
    return WavetableBank (SnapshotTag {}, samples);
}

void WavetableBank::publishLocked (std::shared_ptr<const SampleArray> fresh)
{
    retired.push_back (std::move (current));
    current = std::move (fresh);
    view.store (current->data(), std::memory_order_seq_cst);
    ++publications;
    releaseRetiredLocked();
}

std::uint64_t WavetableBank::publicationCount() const
{
    const std::lock_guard lock (loaderMutex);
    return publications;
}

void WavetableBank::releaseRetiredLocked()
{
    const auto hold = readerHold.load (std::memory_order_seq_cst);
    if (hold == readerBusy)
        return;
    std::erase_if (retired, [hold] (const auto& array) { return reinterpret_cast<std::uintptr_t> (array->data()) != hold; });
}

std::size_t WavetableBank::retiredArrayCount() const
{
    const std::lock_guard lock (loaderMutex);
    return retired.size();
}

std::shared_ptr<WavetableBank::SampleArray> WavetableBank::copySamples() const
{
    const std::lock_guard lock (loaderMutex);
    auto copy = std::make_shared<SampleArray>();
    std::memcpy (copy->data(), view.load (std::memory_order_relaxed), copy->size());
    return copy;
}

bool WavetableBank::replaceSamples (const std::function<void (SampleArray&)>& edit)
{
    if (! live)
        return false;

    const std::lock_guard lock (loaderMutex);
    auto fresh = std::make_shared<SampleArray> (*current);
    edit (*fresh);
    publishLocked (std::move (fresh));
    return true;
}

bool WavetableBank::factoryTables() const
{
    const std::lock_guard lock (loaderMutex);
    return factoryTablesInstalled;
}

std::shared_ptr<const std::vector<std::int8_t>> WavetableBank::romWaves() const
{
    const std::lock_guard lock (loaderMutex);
    return romWaveSamples;
}

//==================================================================================================
// ROM images.

bool WavetableBank::loadRomImage (const void* bytes, std::size_t size)
{
    if (size == first32TablesRomBytes)
        return loadFirst32Signed8BitRom (bytes, size);
    if (size == first64TablesRomBytes || size == allTablesRomBytes)
        return loadSigned8BitRom (bytes, size);
    return loadPpgWaveRom (bytes, size);
}

bool WavetableBank::loadRomImage (const void* bytes, std::size_t size, const void* setBytes, std::size_t setSize)
{
    if (! live || bytes == nullptr)
        return false;

    // What the image puts at the start of the bank, by its size as above.
    const void* tables = bytes;
    std::size_t tableBytes = size;
    std::vector<std::int8_t> decoded;
    if (size != first32TablesRomBytes && size != first64TablesRomBytes && size != allTablesRomBytes)
    {
        decoded.resize (ppgTableBytes);
        if (! PpgWaveRom::decode (bytes, size, decoded).ok)
            return false;
        tables = decoded.data();
        tableBytes = decoded.size();
    }

    const bool userTables = hasSetUserTables (setBytes, setSize);
    return replaceSamples ([&] (SampleArray& samples) {
        std::memcpy (samples.data(), tables, tableBytes);
        factoryTablesInstalled = false;
        if (userTables)
            writeSetUserTables (samples, setBytes);
    });
}

bool WavetableBank::loadFirst32Signed8BitRom (const void* bytes, std::size_t size)
{
    if (bytes == nullptr || size != first32TablesRomBytes)
        return false;
    return replaceSamples ([&] (SampleArray& samples) {
        std::memcpy (samples.data(), bytes, size);
        factoryTablesInstalled = false;
    });
}

bool WavetableBank::loadSigned8BitRom (const void* bytes, std::size_t size)
{
    if (bytes == nullptr || (size != first64TablesRomBytes && size != allTablesRomBytes))
        return false;
    return replaceSamples ([&] (SampleArray& samples) {
        std::memcpy (samples.data(), bytes, size);
        factoryTablesInstalled = false;
    });
}

bool WavetableBank::loadPpgWaveRom (const void* bytes, std::size_t size)
{
    if (! live)
        return false;

    std::vector<std::int8_t> decoded (ppgTableBytes);
    if (! PpgWaveRom::decode (bytes, size, decoded).ok)
        return false;
    return replaceSamples ([&] (SampleArray& samples) {
        std::memcpy (samples.data(), decoded.data(), decoded.size());
        factoryTablesInstalled = false;
    });
}

bool WavetableBank::loadWaveFactoryRom (const void* bytes, std::size_t size)
{
    return loadWaveFactoryRom (bytes, size, WaveFactoryRom::knownDigests());
}

bool WavetableBank::loadWaveFactoryRom (const void* bytes, std::size_t size, const WaveFactoryRom::Digests& expected)
{
    if (! live)
        return false;

    std::vector<std::int8_t> tables, waves;
    if (! WaveFactoryRom::decode (bytes, size, tables, expected) || ! WaveFactoryRom::decodeRomWaves (bytes, size, waves, expected))
        return false;
    if (tables.size() != factoryTableBytes || waves.size() != std::size_t (romWaveBytes))
        return false;

    auto romWaveCopy = std::make_shared<const std::vector<std::int8_t>> (std::move (waves));
    return replaceSamples ([&] (SampleArray& samples) {
        std::memcpy (samples.data(), tables.data(), tables.size());
        romWaveSamples = std::move (romWaveCopy);
        factoryTablesInstalled = true;
    });
}

//==================================================================================================
// User wavetables of a .SET bank image.

bool WavetableBank::loadWaveSetUserTables (const void* bytes, std::size_t size)
{
    if (! live || ! hasSetUserTables (bytes, size))
        return false;
    return replaceSamples ([&] (SampleArray& samples) { writeSetUserTables (samples, bytes); });
}

bool WavetableBank::hasSetUserTables (const void* bytes, std::size_t size)
{
    if (bytes == nullptr || size < setImageMinimumBytes)
        return false;
    const auto* image = static_cast<const std::uint8_t*> (bytes);
    for (int r = 0; r < userTableCount; ++r)
    {
        const auto* record = image + setUserTableRecordsOffset + setUserTableRecordStride * std::size_t (r);
        bool ok = record[0] == 'U';
        for (int slot = 0; ok && slot < wavesPerTable; ++slot)
            ok = isValidUserEntry (readBig16 (record + 1 + 2 * slot));
        if (ok)
            return true;
    }
    return false;
}

void WavetableBank::writeSetUserTables (SampleArray& samples, const void* bytes)
{
    const auto* image = static_cast<const std::uint8_t*> (bytes);
    auto recordAt = [image] (int r) { return image + setUserTableRecordsOffset + setUserTableRecordStride * std::size_t (r); };
    auto entryOf = [&] (int r, int slot) { return readBig16 (recordAt (r) + 1 + 2 * slot); };

    std::array<bool, userTableCount> valid {};
    for (int r = 0; r < userTableCount; ++r)
    {
        bool ok = recordAt (r)[0] == 'U';
        for (int slot = 0; ok && slot < wavesPerTable; ++slot)
            ok = isValidUserEntry (entryOf (r, slot));
        valid[std::size_t (r)] = ok;
    }

    {
        // ROM waves come from the instrument's ROM when the factory tables brought it, otherwise
        // from the bank itself: ROM wave e is then wave e mod 64 of table e / 64 (tables 0..4),
        // which this loader does not write.
        const std::int8_t* romSource = romWaveSamples ? romWaveSamples->data() : samples.data();
        const auto* userHalfWaves = image + setUserHalfWavesOffset;
        const std::int8_t* tableZero = samples.data();

        for (int r = 0; r < userTableCount; ++r)
        {
            auto* table = samples.data() + std::size_t (firstUserTable + r) * samplesPerTable;
            std::array<bool, wavesPerTable> filled {};
            auto putRomWave = [&] (int e, int slot) {
                copyWave (romSource + std::size_t (e) * waveSize, table + slot * waveSize);
                filled[std::size_t (slot)] = true;
            };
            auto putUserHalfWave = [&] (int i, int slot) {
                expandHalfWave (userHalfWaves + std::size_t (i) * halfWaveBytes, table + slot * waveSize);
                filled[std::size_t (slot)] = true;
            };

            if (valid[std::size_t (r)])
            {
                for (int slot = 0; slot < wavesPerTable; ++slot)
                {
                    const int e = entryOf (r, slot);
                    if (e < romWaveEntries)
                        putRomWave (e, slot);
                    else if (e >= firstUserEntryHigh && e != emptyEntry)
                        putUserHalfWave (e - firstUserEntryHigh, slot);
                    else if (e >= firstUserEntry && e != emptyEntry)
                        putUserHalfWave (e - firstUserEntry, slot);
                }
            }
            else
            {
                putRomWave (0, 0);
                putRomWave (1, 60);
            }

            for (int slot = 61; slot < wavesPerTable; ++slot)
                if (! filled[std::size_t (slot)])
                {
                    copyWave (tableZero + slot * waveSize, table + slot * waveSize);
                    filled[std::size_t (slot)] = true;
                }
            if (! filled[0])
                putRomWave (0, 0);

            // Interpolate the empty slots by halving, on the first half of each wave; the second
            // half follows by the mirror rule as in the instrument's wave memory. Slots 0 and
            // 61..63 are filled by now, so every slot ends up filled.
            fillGapsByHalving (filled, [table] (std::size_t f, std::size_t g, std::size_t middle) {
                const auto* a = table + f * waveSize;
                const auto* b = table + g * waveSize;
                auto* m = table + middle * waveSize;
                for (int s = 0; s < halfWaveBytes; ++s)
                {
                    m[s] = static_cast<std::int8_t> ((int (a[s]) + int (b[s])) >> 1);
                    m[waveSize - 1 - s] = static_cast<std::int8_t> (-1 - m[s]);
                }
            });
        }
    }
}
} // namespace wave::dsp
