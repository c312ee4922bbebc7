// The wavetable bank: computing the built-in tables, the loaders, the factory-table decode of the
// stand-in master image, and the audio thread's per-chunk snapshot, alone and while another thread
// loads in a loop.

#include "wavetables/FactoryStandIn.h"
#include "dsp/WaveFactoryRom.h"
#include "dsp/WavetableBank.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using wave::dsp::WaveFactoryRom;
using wave::dsp::WavetableBank;
using Bytes = std::vector<std::uint8_t>;

Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

using wave::test::sha256Hex;
using wave::test::standInRoutineOutputDigest;

//==================================================================================================
// The built-in tables as the first engine of a process builds them (one thread).
void builtInTables (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (WavetableBank::computeBuiltInTables());
}
BENCHMARK (builtInTables)->Unit (benchmark::kMillisecond);

// One generated table straight from the formula, for comparison (98 tables are generated).
void builtInTableDirectFormula (benchmark::State& state)
{
    std::array<std::int8_t, WavetableBank::samplesPerTable> table;
    for (auto _ : state)
    {
        WavetableBank::computeBuiltInTableDirect (38, table);
        benchmark::DoNotOptimize (table.data());
    }
}
BENCHMARK (builtInTableDirectFormula)->Unit (benchmark::kMillisecond);

//==================================================================================================
// Loaders (each copies the current 1 MiB, changes it and publishes it).

void loadRomImage (benchmark::State& state)
{
    const Bytes image (std::size_t (state.range (0)), 0x11);
    WavetableBank bank;
    for (auto _ : state)
        benchmark::DoNotOptimize (bank.loadRomImage (image.data(), image.size()));
}
BENCHMARK (loadRomImage)->Arg (262144)->Arg (524288)->Arg (1048576)->Unit (benchmark::kMicrosecond);

void loadPpgImage (benchmark::State& state)
{
    const auto image = readFile (VANTREL_PPGV6_IMAGE);
    WavetableBank bank;
    for (auto _ : state)
        if (! bank.loadRomImage (image.data(), image.size()))
            state.SkipWithError ("the generated PPG image did not load");
}
BENCHMARK (loadPpgImage)->Unit (benchmark::kMicrosecond);

// A .SET image whose 64 user wavetables use ROM waves, user half-waves and empty slots.
void loadSetUserTables (benchmark::State& state)
{
    Bytes set (WavetableBank::setImageMinimumBytes, 0x42);
    for (int r = 0; r < 64; ++r)
    {
        auto* record = set.data() + WavetableBank::setUserTableRecordsOffset + WavetableBank::setUserTableRecordStride * std::size_t (r);
        record[0] = 'U';
        for (int k = 0; k < 64; ++k)
        {
            const int entry = (k % 8 == 0) ? (k * 37 + r) % 300 : (k % 8 == 4) ? 300 + (k * 13 + r * 7) % 1000 : 0xFFFF;
            record[1 + 2 * k] = std::uint8_t (entry >> 8);
            record[2 + 2 * k] = std::uint8_t (entry);
        }
    }
    WavetableBank bank;
    for (auto _ : state)
        if (! bank.loadWaveSetUserTables (set.data(), set.size()))
            state.SkipWithError ("the .SET image did not load");
}
BENCHMARK (loadSetUserTables)->Unit (benchmark::kMicrosecond);

//==================================================================================================
// The factory decode of the stand-in master image (tests/wavetables/factory_image.inc): 64 runs of
// its unpacking routine on the private 68000. The first decode of an image runs the routine; the
// cache then serves every later one. The cache takes only a few images besides the genuine one, so
// the benchmarks that rely on it come first; each iteration of the last one changes a padding
// byte, so that it decodes a new image.

Bytes standInImage() { return readFile (std::string (VANTREL_BENCH_BLOB_DIR) + "/factory_good.bin"); }

void factoryDecodeCached (benchmark::State& state)
{
    const auto image = standInImage();
    const WaveFactoryRom::Digests digests { sha256Hex (image.data(), image.size()), standInRoutineOutputDigest() };
    std::vector<std::int8_t> tables;
    if (! WaveFactoryRom::decode (image.data(), image.size(), tables, digests))
        state.SkipWithError ("the stand-in image did not decode");
    const auto runs = WaveFactoryRom::routineRunCount();
    for (auto _ : state)
        benchmark::DoNotOptimize (WaveFactoryRom::decode (image.data(), image.size(), tables, digests));
    state.counters["routine_runs"] = double (WaveFactoryRom::routineRunCount() - runs);
}
BENCHMARK (factoryDecodeCached)->Unit (benchmark::kMicrosecond);

void loadWaveFactoryRom (benchmark::State& state)
{
    const auto image = standInImage();
    const WaveFactoryRom::Digests digests { sha256Hex (image.data(), image.size()), standInRoutineOutputDigest() };
    WavetableBank bank;
    for (auto _ : state)
        if (! bank.loadWaveFactoryRom (image.data(), image.size(), digests))
            state.SkipWithError ("the stand-in image did not load");
}
BENCHMARK (loadWaveFactoryRom)->Unit (benchmark::kMicrosecond);

void factoryDecodeFirst (benchmark::State& state)
{
    auto image = standInImage();
    const auto outputDigest = standInRoutineOutputDigest();
    std::vector<std::int8_t> tables;
    std::uint32_t variant = 0x1000;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++variant;
        image[image.size() - 8] = std::uint8_t (variant);
        image[image.size() - 7] = std::uint8_t (variant >> 8);
        const WaveFactoryRom::Digests digests { sha256Hex (image.data(), image.size()), outputDigest };
        state.ResumeTiming();
        if (! WaveFactoryRom::decode (image.data(), image.size(), tables, digests))
            state.SkipWithError ("the stand-in image did not decode");
    }
}
BENCHMARK (factoryDecodeFirst)->Unit (benchmark::kMillisecond)->Iterations (20);

//==================================================================================================
// The per-chunk snapshot, alone and while another thread loads 1 MiB images in a loop. The reader
// takes no lock, so the loader can only slow it through the cache lines the two share.

class BackgroundLoader
{
public:
    explicit BackgroundLoader (WavetableBank& bank) : thread ([this, &bank] {
        const Bytes image (WavetableBank::allTablesRomBytes, 0x22);
        while (! stop.load())
        {
            bank.loadRomImage (image.data(), image.size());
            ++loads;
        }
    })
    {
    }
    ~BackgroundLoader()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> loads { 0 };
    std::thread thread;
};

void renderSnapshot (benchmark::State& state)
{
    WavetableBank bank, render;
    for (auto _ : state)
    {
        render = bank.renderSnapshot();
        benchmark::DoNotOptimize (render.sample (0u));
    }
}
BENCHMARK (renderSnapshot);

void renderSnapshotWhileLoading (benchmark::State& state)
{
    WavetableBank bank, render;
    BackgroundLoader loader (bank);
    for (auto _ : state)
    {
        render = bank.renderSnapshot();
        benchmark::DoNotOptimize (render.sample (0u));
    }
    state.counters["loads"] = double (loader.loads.load());
}
BENCHMARK (renderSnapshotWhileLoading);

// For comparison: the standard library's atomic shared pointer. It is not lock-free here: its
// load takes a lock that every store also takes, so a reader can wait for a writer (and the
// reader may drop the last reference, which frees). The writer stores two prepared arrays in
// turn as fast as it can, the worst case for the reader; range(0) = 0 runs without the writer.
void atomicSharedPointerLoad (benchmark::State& state)
{
    using Array = WavetableBank::SampleArray;
    const auto a = std::make_shared<const Array>(), b = std::make_shared<const Array>();
    std::atomic<std::shared_ptr<const Array>> published { a };
    std::atomic<bool> stop { false };
    std::thread writer;
    if (state.range (0) != 0)
        writer = std::thread ([&] {
            for (bool flip = false; ! stop.load(); flip = ! flip)
                published.store (flip ? a : b);
        });
    std::shared_ptr<const Array> held;
    for (auto _ : state)
    {
        held = published.load();
        benchmark::DoNotOptimize (held->data());
    }
    stop = true;
    if (writer.joinable())
        writer.join();
    state.counters["lock_free"] = std::atomic<std::shared_ptr<const Array>>::is_always_lock_free ? 1 : 0;
}
BENCHMARK (atomicSharedPointerLoad)->Arg (0)->Arg (1);

// The same worst case for the bank: a writer that only publishes (two prepared images, 256 KiB,
// in turn) as fast as it can.
void renderSnapshotWhileLoadingSmallImages (benchmark::State& state)
{
    WavetableBank bank, render;
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        const Bytes a (WavetableBank::first32TablesRomBytes, 1), b (WavetableBank::first32TablesRomBytes, 2);
        for (bool flip = false; ! stop.load(); flip = ! flip)
            bank.loadRomImage (flip ? a.data() : b.data(), a.size());
    });
    for (auto _ : state)
    {
        render = bank.renderSnapshot();
        benchmark::DoNotOptimize (render.sample (0u));
    }
    stop = true;
    writer.join();
}
BENCHMARK (renderSnapshotWhileLoadingSmallImages);
} // namespace
