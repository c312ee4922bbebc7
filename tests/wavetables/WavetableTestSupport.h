#pragma once

// Builders for the images the wavetable loaders read: PPG V6 EPROM images, signed 8-bit ROM
// images and the user-wavetable area of .SET bank images.

#include "dsp/WavetableBank.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace wave::test
{
using Bytes = std::vector<std::uint8_t>;
using Wave = std::vector<std::int8_t>;
using wave::dsp::WavetableBank;

constexpr int kWave = WavetableBank::samplesPerWave;
constexpr int kTable = WavetableBank::samplesPerTable;

// Half-wave c of a test PPG image: distinct for every c.
inline std::uint8_t ppgHalfWaveByte (int c, int s) { return std::uint8_t (c * 7 + s * 3 + (c >> 3)); }

// A PPG V6 image: the directory written from `lists` (each a run of {wave, slot}) and 256
// half-waves of ppgHalfWaveByte. Byte 0 and the byte after each list are left 0.
inline Bytes ppgImage (const std::vector<std::vector<std::pair<int, int>>>& lists, std::size_t size = 17152)
{
    Bytes image (size, 0);
    std::size_t at = 1;
    for (const auto& list : lists)
    {
        for (const auto& [wave, slot] : list)
        {
            if (at + 1 < 768)
            {
                image[at] = std::uint8_t (wave);
                image[at + 1] = std::uint8_t (slot);
            }
            at += 2;
        }
        ++at;
    }
    for (int c = 0; c < 256 && 768 + std::size_t (c + 1) * 64 <= size; ++c)
        for (int s = 0; s < 64; ++s)
            image[768 + std::size_t (c) * 64 + std::size_t (s)] = ppgHalfWaveByte (c, s);
    return image;
}

// 29 lists that key every table with half-wave 2t at slot 0 and 2t + 1 at slot 60.
inline std::vector<std::vector<std::pair<int, int>>> boundaryOnlyLists()
{
    std::vector<std::vector<std::pair<int, int>>> lists;
    for (int t = 0; t < 29; ++t)
        lists.push_back ({ { 2 * t, 0 }, { 2 * t + 1, 60 } });
    return lists;
}

inline Wave expand (const std::uint8_t* half)
{
    Wave wave (kWave);
    WavetableBank::expandHalfWave (half, wave.data());
    return wave;
}

inline Wave waveOf (const std::int8_t* samples, int table, int wave)
{
    const auto* p = samples + std::size_t (table) * kTable + std::size_t (wave) * kWave;
    return Wave (p, p + kWave);
}

inline Wave waveOf (const WavetableBank& bank, int table, int wave) { return waveOf (bank.data(), table, wave); }

inline std::vector<std::int8_t> tableOf (const WavetableBank& bank, int table)
{
    const auto* p = bank.data() + std::size_t (table) * kTable;
    return { p, p + kTable };
}

// The signed average of two waves on their first halves, mirrored into the second half.
inline Wave mirroredAverage (const Wave& a, const Wave& b)
{
    Wave m (kWave);
    for (int s = 0; s < 64; ++s)
    {
        m[std::size_t (s)] = std::int8_t ((a[std::size_t (s)] + b[std::size_t (s)]) >> 1);
        m[std::size_t (127 - s)] = std::int8_t (-1 - m[std::size_t (s)]);
    }
    return m;
}

// A signed 8-bit ROM image in the bank's layout whose table t holds the value `fill + t` everywhere.
inline Bytes signedRom (std::size_t size, int fill)
{
    Bytes image (size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t (fill + int (i / std::size_t (kTable)));
    return image;
}

// The user-wavetable area of a .SET image. Records start without their 'U' marker.
class SetImage
{
public:
    static constexpr std::size_t records = 276613;
    static constexpr std::size_t stride = 138;
    static constexpr std::size_t halfWaves = 285436;

    explicit SetImage (std::size_t size = 349436) : bytes (size, 0)
    {
        // Every user half-wave i: byte s = i * 11 + s * 5.
        for (int i = 0; i < 1000; ++i)
            for (int s = 0; s < 64; ++s)
                if (halfWaves + std::size_t (i) * 64 + std::size_t (s) < size)
                    bytes[halfWaves + std::size_t (i) * 64 + std::size_t (s)] = std::uint8_t (i * 11 + s * 5);
    }

    // Marks record r valid-looking and sets all 64 entries to `entry`.
    SetImage& record (int r, std::uint16_t entry = 0xFFFF)
    {
        bytes[records + stride * std::size_t (r)] = 'U';
        for (int k = 0; k < 64; ++k)
            setEntry (r, k, entry);
        return *this;
    }

    SetImage& setEntry (int r, int slot, std::uint16_t entry)
    {
        const auto at = records + stride * std::size_t (r) + 1 + 2 * std::size_t (slot);
        bytes[at] = std::uint8_t (entry >> 8);
        bytes[at + 1] = std::uint8_t (entry);
        return *this;
    }

    const std::uint8_t* userHalfWave (int i) const { return bytes.data() + halfWaves + std::size_t (i) * 64; }

    Bytes bytes;
};
} // namespace wave::test
