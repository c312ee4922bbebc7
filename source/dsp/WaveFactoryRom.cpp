#include "dsp/WaveFactoryRom.h"

#include "dsp/WavetableBank.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/M68000.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace wave::dsp
{
namespace
{
// The private machine the firmware's unpacking routine runs on: 2 MiB of RAM and nothing else.
// Any access outside the RAM is a fault (the routine has gone astray), and reaching the stop
// address ends the run.
class FactoryBus final : public firmware::M68000Bus
{
public:
    std::uint8_t read8 (std::uint32_t address) override
    {
        if (address < ram.size())
            return ram[address];
        fault = true;
        return 0xFF;
    }

    void write8 (std::uint32_t address, std::uint8_t value) override
    {
        if (address < ram.size())
            ram[address] = value;
        else
            fault = true;
    }

    bool usesInstructionInterception() const override { return true; }

    bool interceptInstruction (firmware::M68000& cpu, std::uint32_t pc) override
    {
        if (pc != WaveFactoryRom::stopAddress)
            return false;
        done = true;
        cpu.endTimeslice();
        return true;
    }

    std::span<const std::uint32_t> interceptedAddresses() const override
    {
        static constexpr std::uint32_t addresses[] { WaveFactoryRom::stopAddress };
        return addresses;
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t> (WaveFactoryRom::ramBytes);
    bool done = false;
    bool fault = false;
};

std::atomic<std::uint64_t> routineRuns { 0 };

std::string sha256Of (const void* bytes, std::size_t size)
{
    return juce::SHA256 (bytes, size).toHexString().toLowerCase().toStdString();
}

// The image's digest when it is the expected master image, else an empty string. An empty
// expected digest matches nothing, so the image is not even hashed.
std::string digestIfExpected (const void* image, std::size_t size, const std::string& expected)
{
    if (image == nullptr || size != WaveFactoryRom::imageBytes || expected.empty())
        return {};
    auto digest = sha256Of (image, size);
    return digest == expected ? digest : std::string {};
}

// Runs the unpacking routine for every table and returns the 64 output windows, or nothing when
// a run faults or does not reach the stop address within its budget.
bool runRoutine (const void* image, std::size_t size, std::vector<std::uint8_t>& collected)
{
    FactoryBus bus;
    collected.clear();
    collected.reserve (WaveFactoryRom::collectedBytes);
    for (int table = 0; table < WaveFactoryRom::tableCount; ++table)
    {
        std::fill (bus.ram.begin(), bus.ram.end(), std::uint8_t (0));
        std::memcpy (bus.ram.data() + WaveFactoryRom::loadAddress, image, size);
        bus.done = false;
        bus.fault = false;

        firmware::M68000 cpu;
        cpu.start (bus, WaveFactoryRom::initialStackPointer, WaveFactoryRom::entryPoint);
        cpu.setDataRegister (bus, 0, std::uint32_t (table));
        cpu.setDataRegister (bus, 1, 0);
        routineRuns.fetch_add (1, std::memory_order_relaxed);

        for (int slice = 0; slice < WaveFactoryRom::slicesPerTable && ! bus.done && ! bus.fault; ++slice)
            cpu.execute (bus, WaveFactoryRom::cyclesPerSlice);

        if (! bus.done || bus.fault)
            return false;

        const auto window = bus.ram.begin() + WaveFactoryRom::outputWindow;
        collected.insert (collected.end(), window, window + WaveFactoryRom::outputWindowBytes);
    }
    return true;
}

std::vector<std::int8_t> expandHalfWaves (const std::uint8_t* halfWaves, std::size_t count)
{
    std::vector<std::int8_t> waves (count * WavetableBank::samplesPerWave);
    for (std::size_t i = 0; i < count; ++i)
        WavetableBank::expandHalfWave (halfWaves + i * WavetableBank::halfWaveBytes, waves.data() + i * WavetableBank::samplesPerWave);
    return waves;
}
} // namespace

WaveFactoryRom::Digests WaveFactoryRom::knownDigests()
{
    return { firmware::Bundle::knownMasterSha256, knownDecodedSha256 };
}

bool WaveFactoryRom::decode (const void* image, std::size_t size, std::vector<std::int8_t>& out)
{
    return decode (image, size, out, knownDigests());
}

bool WaveFactoryRom::decode (const void* image, std::size_t size, std::vector<std::int8_t>& out, const Digests& expected)
{
    // Without both digests nothing the routine produced could be accepted: it is not run.
    const auto imageDigest = digestIfExpected (image, size, expected.master);
    if (imageDigest.empty() || expected.decoded.empty())
        return false;

    // One decode at a time in the process; later callers find the result cached. Only the one
    // genuine image can pass the digest test, so the cache holds one entry in practice. It is
    // keyed by the image digest so that images checked against other digests (tests) never share
    // an entry, and it stops growing after a few of those.
    struct CachedTables
    {
        std::string imageDigest;
        std::vector<std::int8_t> tables;
    };
    static std::mutex mutex;
    static std::vector<CachedTables> cached;

    const std::lock_guard lock (mutex);
    for (const auto& entry : cached)
        if (entry.imageDigest == imageDigest)
        {
            out = entry.tables;
            return true;
        }

    std::vector<std::uint8_t> collected;
    if (! runRoutine (image, size, collected))
        return false;
    if (expected.decoded.empty() || sha256Of (collected.data(), collected.size()) != expected.decoded)
        return false;

    auto tables = expandHalfWaves (collected.data(), collected.size() / WavetableBank::halfWaveBytes);
    constexpr std::size_t mostCachedImages = 8;
    if (cached.size() < mostCachedImages)
        cached.push_back ({ imageDigest, tables });
    out = std::move (tables);
    return true;
}

bool WaveFactoryRom::decodeRomWaves (const void* image, std::size_t size, std::vector<std::int8_t>& out)
{
    return decodeRomWaves (image, size, out, knownDigests());
}

bool WaveFactoryRom::decodeRomWaves (const void* image, std::size_t size, std::vector<std::int8_t>& out, const Digests& expected)
{
    if (digestIfExpected (image, size, expected.master).empty())
        return false;
    out = expandHalfWaves (static_cast<const std::uint8_t*> (image) + romWaveOffset, romWaveCount);
    return true;
}

std::uint64_t WaveFactoryRom::routineRunCount() noexcept
{
    return routineRuns.load (std::memory_order_relaxed);
}
} // namespace wave::dsp
