// The decoder of PPG Wave 2.3 V6 EPROM images.
//
// The EPROM starts with a 768-byte directory of sparse key lists, one per table: each key names a
// stored half-wave and the position (0..60) it takes in the table. The PPG filled the positions
// between keys by interpolation; the decoder does the same by repeated halving, then appends the
// four fixed waves that every table ends with and generates the two upper tables (a swept
// hard-sync ramp and a pulse-width sweep) that the PPG computed instead of storing.
//
// This file needs nothing but the standard library: the build also compiles it into the tool that
// makes the program's own PPG V6 table data (assets/ppgv6).

#include "dsp/WavetableBank.h"

#include "dsp/HalvingInterpolation.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace wave::dsp
{
namespace
{
constexpr int slotCount = PpgWaveRom::lastSlot + 1; // 0..60
constexpr int halfWave = WavetableBank::halfWaveBytes;
constexpr int waveSize = WavetableBank::samplesPerWave;

using HalfWave = std::array<std::uint8_t, halfWave>;

PpgWaveRom::Result failure (const char* message) { return { false, 0, message }; }

// Waves 60..63 of every table: triangle, narrow pulse, square and sawtooth.
void writeFixedWaves (std::int8_t* table)
{
    auto* triangle = table + 60 * waveSize;
    auto* pulse = table + 61 * waveSize;
    auto* square = table + 62 * waveSize;
    auto* saw = table + 63 * waveSize;
    for (int s = 0; s < waveSize; ++s)
    {
        triangle[s] = static_cast<std::int8_t> (s <= 64 ? -96 + 3 * s : 96 - 3 * (s - 64));
        pulse[s] = static_cast<std::int8_t> (s < 126 ? -48 : 127);
        square[s] = static_cast<std::int8_t> (s < 64 ? -96 : 96);
        saw[s] = static_cast<std::int8_t> (s - 64);
    }
}

// Table 28: a ramp whose 16-bit phase restarts at half way each time it overflows. The step grows
// from wave to wave, so the ramp restarts more and more often: a swept hard-sync sound.
void writeSyncTable (std::int8_t* table)
{
    for (int j = 0; j < 60; ++j)
    {
        const std::uint32_t step = 256u + 22u * std::uint32_t (j);
        std::uint32_t phase = 32768;
        for (int s = 0; s < waveSize; ++s)
        {
            table[j * waveSize + s] = static_cast<std::int8_t> (static_cast<std::uint8_t> ((phase >> 8) + 64));
            phase += step;
            if (phase >= 65536)
                phase = 32768;
        }
    }
    writeFixedWaves (table);
}

// Table 29: a pulse whose high part grows by one sample per wave.
void writePulseTable (std::int8_t* table)
{
    for (int j = 0; j < 60; ++j)
        for (int s = 0; s < waveSize; ++s)
            table[j * waveSize + s] = static_cast<std::int8_t> (s <= 67 + j ? 32 : -32);
    writeFixedWaves (table);
}
} // namespace

PpgWaveRom::Result PpgWaveRom::decode (const void* bytes, std::size_t size, std::span<std::int8_t> output)
{
    if (bytes == nullptr || size < minimumImageBytes || output.size() < WavetableBank::ppgTableBytes)
        return failure ("PPG image is shorter than its table directory and waveform bank");

    const auto* image = static_cast<const std::uint8_t*> (bytes);
    const auto* halfWaves = image + directoryBytes;

    // The directory: byte 0 is not part of any list, and one byte follows every list.
    std::array<std::vector<KeyWave>, keyListCount> lists;
    std::size_t at = 1;
    for (auto& list : lists)
    {
        if (at > directoryBytes - 1)
            return failure ("PPG table directory ended before all stored tables were decoded");

        for (;;)
        {
            if (at + 1 > directoryBytes - 1)
                return failure ("PPG sparse table entry crosses the 768-byte directory boundary");

            const KeyWave key { image[at], image[at + 1] };
            at += 2;
            if (key.slot > 63 || (! list.empty() && key.slot <= list.back().slot))
                return failure ("PPG sparse table positions are invalid or not increasing");

            list.push_back (key);
            if (key.slot >= lastSlot)
                break;
        }

        if (list.front().slot != 0 || list.back().slot != lastSlot)
            return failure ("PPG sparse table is missing its slot 0 or slot 60 boundary key");
        ++at;
    }

    std::vector<std::int8_t> tables (WavetableBank::ppgTableBytes);
    for (int t = 0; t < storedTableCount; ++t)
    {
        std::array<HalfWave, slotCount> slots {};
        std::array<bool, slotCount> present {};
        for (const auto& key : lists[std::size_t (t)])
        {
            // The image holds at least 256 half-waves, so every wave byte names one of them.
            std::memcpy (slots[key.slot].data(), halfWaves + std::size_t (key.wave) * halfWave, halfWave);
            present[key.slot] = true;
        }

        // Slots 0 and 60 are always keys, so every slot ends up present.
        fillGapsByHalving (present, [&] (std::size_t f, std::size_t g, std::size_t middle) {
            for (std::size_t s = 0; s < halfWave; ++s)
                slots[middle][s] = static_cast<std::uint8_t> ((unsigned (slots[f][s]) + slots[g][s]) / 2);
        });

        auto* table = tables.data() + std::size_t (t) * WavetableBank::samplesPerTable;
        for (int w = 0; w < lastSlot; ++w)
            WavetableBank::expandHalfWave (slots[std::size_t (w)].data(), table + w * waveSize);
        writeFixedWaves (table);
    }

    writeSyncTable (tables.data() + std::size_t (28) * WavetableBank::samplesPerTable);
    writePulseTable (tables.data() + std::size_t (29) * WavetableBank::samplesPerTable);

    std::copy (tables.begin(), tables.end(), output.begin());
    return { true, WavetableBank::ppgTableCount, "Decoded 28 stored tables and generated PPG V6 tables 28/29" };
}
} // namespace wave::dsp
