// Makes the program's own PPG V6 wavetable set.
//
//     vantrel_ppgv6_generator <eprom image out> <asset source out>
//
// The lower 28 tables of a PPG Wave 2.3 V6 EPROM are sparse: each table stores a handful of key
// waves (as 64-byte half-waves) at positions 0..60 and the instrument interpolates the rest. We do
// not use anybody's EPROM: this program computes every key wave from the formulas below, writes a
// complete EPROM image in the V6 format (the 768-byte directory of 29 key lists, then the 64-byte
// unsigned half-waves), runs it through the program's own decoder (PpgWaveRom::decode) and writes
// the decoded 30 tables as the byte array WavePpgAssets::ppgv6wavetables_bin that is compiled into
// the program. Everything is computed in double precision from integers and fixed constants, so
// the output is the same on every build.
//
// A half-wave is the first half of a wave whose second half is the first mirrored in time and
// inverted. Any sum of sines sin(2 pi h t) with whole h has that symmetry about the middle, and so
// does any odd function of such a sum, so each table is either additive (harmonic amplitudes) or a
// shape drawn over the first half of the period.
//
// Each table sweeps one parameter u from 0 (first key, position 0) to 1 (last key, position 60);
// the key positions are spread so that the decoder's interpolation between them follows the
// sweep smoothly. Every key wave is scaled to full level on its own.

#include "dsp/WavetableBank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using wave::dsp::PpgWaveRom;
using wave::dsp::WavetableBank;

constexpr double pi = 3.14159265358979323846;
constexpr int halfWaveBytes = WavetableBank::halfWaveBytes;
constexpr int maximumHarmonic = 48;
constexpr int storedHalfWaves = 256;

// The first half of one wave before scaling: 64 values at t = (s + 0.5) / 128, s = 0..63, so that
// the mirrored second half lands on the other samples of the same curve.
using HalfCurve = std::array<double, halfWaveBytes>;
using HalfWave = std::array<std::uint8_t, halfWaveBytes>;

double timeOf (int s) { return (s + 0.5) / 128.0; }

HalfCurve additive (const std::function<double (int)>& amplitude)
{
    HalfCurve curve {};
    for (int h = 1; h <= maximumHarmonic; ++h)
    {
        const double a = amplitude (h);
        if (a == 0.0)
            continue;
        for (int s = 0; s < halfWaveBytes; ++s)
            curve[std::size_t (s)] += a * std::sin (2.0 * pi * h * timeOf (s));
    }
    return curve;
}

HalfCurve shape (const std::function<double (double)>& f)
{
    HalfCurve curve {};
    for (int s = 0; s < halfWaveBytes; ++s)
        curve[std::size_t (s)] = f (timeOf (s));
    return curve;
}

// Scales the curve to full level and stores it as unsigned bytes (128 = zero).
HalfWave quantise (const HalfCurve& curve)
{
    double peak = 1e-9;
    for (const double v : curve)
        peak = std::max (peak, std::abs (v));
    HalfWave half {};
    for (int s = 0; s < halfWaveBytes; ++s)
    {
        const double level = std::floor (curve[std::size_t (s)] / peak * 127.5);
        half[std::size_t (s)] = static_cast<std::uint8_t> (std::clamp (level + 128.0, 0.0, 255.0));
    }
    return half;
}

double mix (double a, double b, double u) { return a + (b - a) * u; }
double sweep (double from, double to, double u) { return from * std::pow (to / from, u); } // exponential

// A 32-bit xorshift generator, as used for noise everywhere in the instrument model.
struct Noise
{
    std::uint32_t state;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double (std::int32_t (state)) * (1.0 / 2147483648.0);
    }
};

// Resonance peak around harmonic `centre`.
double peakAt (int h, double centre, double width) { return 1.0 / (1.0 + std::pow ((h - centre) / width, 2.0)); }

// Odd harmonics with alternating signs falling as 1/h^2: a triangle.
double triangleHarmonic (int h) { return (h % 2 == 1) ? (((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / double (h * h) : 0.0; }
double squareHarmonic (int h) { return (h % 2 == 1) ? 1.0 / h : 0.0; }

// A two-pole low-pass response at harmonic h for cutoff c (in harmonics) and resonance q.
double resonantLowPass (int h, double c, double q)
{
    const double x = h / c;
    return 1.0 / std::sqrt ((1.0 - x * x) * (1.0 - x * x) + (x / q) * (x / q));
}

// Hammond-style drawbar registrations: levels 0..8 for the footages 16', 8', 5 1/3', 4', 2 2/3',
// 2', 1 3/5', 1 1/3' and 1', which are harmonics 1, 2, 3, 4, 6, 8, 10, 12 and 16 of the 16' pitch.
constexpr int drawbarHarmonics[9] = { 1, 2, 3, 4, 6, 8, 10, 12, 16 };
using Registration = std::array<double, 9>;

HalfCurve drawbars (const std::vector<Registration>& path, double u)
{
    // Walk the registrations in order, blending neighbouring ones.
    const double position = u * double (path.size() - 1);
    const auto i = std::min (std::size_t (position), path.size() - 2);
    const double f = position - double (i);
    return additive ([&] (int h) {
        double sum = 0.0;
        for (int d = 0; d < 9; ++d)
            if (drawbarHarmonics[d] == h)
            {
                const double level = mix (path[i][std::size_t (d)], path[i + 1][std::size_t (d)], f);
                // Each drawbar step is about 3 dB; level 0 is silent.
                sum += level <= 0.0 ? 0.0 : std::pow (2.0, (level - 8.0) / 2.0);
            }
        return sum;
    });
}

struct TableDesign
{
    const char* name;
    std::vector<int> keys;                        // positions 0..60, first 0 and last 60
    std::function<HalfCurve (double u)> keyWave;  // the wave at sweep position u = key / 60
};

const std::vector<int> evenKeys { 0, 8, 16, 24, 32, 40, 48, 60 };
const std::vector<int> earlyKeys { 0, 4, 8, 14, 22, 32, 44, 60 };  // more keys where the sound moves fast
const std::vector<int> lateKeys { 0, 16, 28, 38, 46, 52, 56, 60 };
const std::vector<int> nineKeys { 0, 6, 12, 20, 28, 36, 44, 52, 60 };

std::vector<TableDesign> designs()
{
    std::vector<TableDesign> t;

    // 0: a sawtooth opening from a soft, nearly pure tone to full brightness.
    t.push_back ({ "saw brightness", earlyKeys, [] (double u) {
                      const double damping = 1.6 * (1.0 - u) * (1.0 - u);
                      return additive ([=] (int h) { return std::exp (-(h - 1) * damping) / h; });
                  } });

    // 1: the same opening on a square (odd harmonics only).
    t.push_back ({ "square brightness", earlyKeys, [] (double u) {
                      const double damping = 1.6 * (1.0 - u) * (1.0 - u);
                      return additive ([=] (int h) { return squareHarmonic (h) * std::exp (-(h - 1) * damping); });
                  } });

    // 2: triangle turning into square.
    t.push_back ({ "triangle to square", evenKeys, [] (double u) {
                      return additive ([=] (int h) { return mix (triangleHarmonic (h) * 8.0 / (pi * pi), squareHarmonic (h) * 4.0 / pi, u); });
                  } });

    // 3: pulse width from square to a thin pulse: a pulse pair of width p on each side of the
    //    period, band-limited to 48 harmonics.
    t.push_back ({ "pulse width", lateKeys, [] (double u) {
                      const double p = sweep (0.5, 0.02, u);
                      return additive ([=] (int h) { return (1.0 - std::cos (2.0 * pi * h * p)) / h; });
                  } });

    // 4: one resonant formant gliding up through the harmonics of a bright source.
    t.push_back ({ "formant sweep", nineKeys, [] (double u) {
                      const double centre = sweep (1.5, 26.0, u);
                      return additive ([=] (int h) { return (0.12 + 4.0 * peakAt (h, centre, 1.2 + 0.12 * centre)) / std::sqrt (double (h)); });
                  } });

    // 5: vowels A, E, I, O, U for a low male voice (formants F1 and F2 in harmonics of 110 Hz).
    t.push_back ({ "vowels", nineKeys, [] (double u) {
                      static constexpr double f1[5] = { 6.6, 4.8, 2.5, 5.2, 2.7 };
                      static constexpr double f2[5] = { 9.9, 16.7, 20.8, 7.6, 7.9 };
                      const double position = u * 4.0;
                      const auto i = std::min (int (position), 3);
                      const double f = position - i;
                      const double a = mix (f1[i], f1[i + 1], f), b = mix (f2[i], f2[i + 1], f);
                      return additive ([=] (int h) { return (0.05 + peakAt (h, a, 1.0) + 0.6 * peakAt (h, b, 1.6)) / std::sqrt (double (h)); });
                  } });

    // 6: drawbar organ, from a soft flute to full jazz registration.
    t.push_back ({ "drawbar organ", evenKeys, [] (double u) {
                      static const std::vector<Registration> path {
                          { 0, 8, 0, 0, 0, 0, 0, 0, 0 }, { 0, 8, 8, 0, 0, 0, 0, 0, 0 }, { 8, 8, 8, 0, 0, 0, 0, 0, 0 },
                          { 8, 8, 8, 8, 0, 0, 0, 0, 0 }, { 8, 8, 8, 8, 8, 8, 0, 0, 0 }, { 8, 8, 8, 8, 8, 8, 8, 8, 8 } };
                      return drawbars (path, u);
                  } });

    // 7: church organ: principal, then mixtures and the bright upper ranks.
    t.push_back ({ "church organ", evenKeys, [] (double u) {
                      static const std::vector<Registration> path {
                          { 6, 8, 0, 4, 0, 0, 0, 0, 0 }, { 6, 8, 4, 6, 4, 0, 0, 0, 0 }, { 6, 8, 6, 8, 6, 6, 4, 0, 0 },
                          { 8, 8, 8, 8, 8, 8, 6, 6, 4 }, { 4, 6, 8, 8, 8, 8, 8, 8, 8 } };
                      return drawbars (path, u);
                  } });

    // 8: hard-synced sawtooth: the slave ramp runs 1 to 8 times faster than the period.
    t.push_back ({ "sync saw", nineKeys, [] (double u) {
                      const double ratio = sweep (1.0, 8.0, u);
                      return shape ([=] (double x) {
                          const double r = x * ratio;
                          return 2.0 * (r - std::floor (r)) - 1.0;
                      });
                  } });

    // 9: hard-synced sine, the slave 1 to 9 times the period's frequency.
    t.push_back ({ "sync sine", nineKeys, [] (double u) {
                      const double ratio = sweep (1.0, 9.0, u);
                      return shape ([=] (double x) { return std::sin (2.0 * pi * ratio * x); });
                  } });

    // 10: metallic: sparse, widely spaced partials, the weight moving from low to high ones.
    t.push_back ({ "metal", evenKeys, [] (double u) {
                      static constexpr int partials[9] = { 1, 3, 7, 11, 17, 23, 29, 37, 43 };
                      const double centre = 8.0 * u;
                      return additive ([=] (int h) {
                          for (int i = 0; i < 9; ++i)
                              if (partials[i] == h)
                                  return std::exp (-0.5 * (i - centre) * (i - centre)) + 0.05;
                          return 0.0;
                      });
                  } });

    // 11: noise: a fixed random wave per key, smoothed less and less.
    t.push_back ({ "noise", evenKeys, [] (double u) {
                      Noise noise { 0x2545F491u + std::uint32_t (u * 60.0 + 0.5) * 0x9E3779B9u };
                      const double smoothing = sweep (0.08, 1.0, u);
                      double y = 0.0;
                      HalfCurve curve {};
                      for (auto& v : curve)
                          v = y += smoothing * (noise.next() - y);
                      return curve;
                  } });

    // 12: a resonant low-pass opening on a sawtooth, cutoff from 1.5 to 40 harmonics.
    t.push_back ({ "resonant saw", nineKeys, [] (double u) {
                      const double cutoff = sweep (1.5, 40.0, u);
                      return additive ([=] (int h) { return resonantLowPass (h, cutoff, 6.0) / h; });
                  } });

    // 13: the same filter sweep on a square.
    t.push_back ({ "resonant square", nineKeys, [] (double u) {
                      const double cutoff = sweep (1.5, 40.0, u);
                      return additive ([=] (int h) { return resonantLowPass (h, cutoff, 6.0) * squareHarmonic (h); });
                  } });

    // 14: brass swell: the spectral tilt opens as the note is blown harder.
    t.push_back ({ "brass", earlyKeys, [] (double u) {
                      const double tilt = mix (2.6, 0.8, u);
                      return additive ([=] (int h) { return std::pow (double (h), -tilt) * (1.0 + 0.5 * peakAt (h, 5.0, 2.5)); });
                  } });

    // 15: two-operator FM, modulator at the carrier frequency, index 0 to 5.
    t.push_back ({ "fm 1:1", evenKeys, [] (double u) {
                      const double index = 5.0 * u;
                      return shape ([=] (double x) { return std::sin (2.0 * pi * x + index * std::sin (2.0 * pi * x)); });
                  } });

    // 16: FM with the modulator an octave up, index 0 to 4.
    t.push_back ({ "fm 1:2", evenKeys, [] (double u) {
                      const double index = 4.0 * u;
                      return shape ([=] (double x) { return std::sin (2.0 * pi * x + index * std::sin (4.0 * pi * x)); });
                  } });

    // 17: FM bell: the modulator seven times the carrier, index 0 to 2.5.
    t.push_back ({ "fm bell", lateKeys, [] (double u) {
                      const double index = 2.5 * u;
                      return shape ([=] (double x) { return std::sin (2.0 * pi * x + index * std::sin (14.0 * pi * x)); });
                  } });

    // 18: wave folder: a sine driven ever harder through a sine-shaped folder.
    t.push_back ({ "folder", nineKeys, [] (double u) {
                      const double gain = sweep (pi / 2.0, 6.0 * pi, u);
                      return shape ([=] (double x) { return std::sin (gain * std::sin (2.0 * pi * x)); });
                  } });

    // 19: overdrive: a sine through a soft clipper, from clean to nearly square.
    t.push_back ({ "overdrive", earlyKeys, [] (double u) {
                      const double gain = sweep (0.5, 25.0, u);
                      return shape ([=] (double x) { return std::tanh (gain * std::sin (2.0 * pi * x)); });
                  } });

    // 20: comb: a sawtooth with notches walking through its spectrum (a flanger frozen in place).
    t.push_back ({ "comb", evenKeys, [] (double u) {
                      const double delay = 0.02 + 0.3 * u;
                      return additive ([=] (int h) { return std::abs (std::cos (pi * h * delay)) / h; });
                  } });

    // 21: harmonic scan: the fundamental with one bright partial climbing from 2 to 24.
    t.push_back ({ "harmonic scan", nineKeys, [] (double u) {
                      const double position = mix (2.0, 24.0, u);
                      const int below = int (position);
                      const double f = position - below;
                      return additive ([=] (int h) {
                          double a = (h == 1) ? 0.7 : 0.0;
                          if (h == below) a += 1.0 - f;
                          if (h == below + 1) a += f;
                          return a;
                      });
                  } });

    // 22: octaves: partials 1, 2, 4, 8, 16 and 32 with the weight climbing the stack.
    t.push_back ({ "octaves", evenKeys, [] (double u) {
                      const double centre = 5.0 * u;
                      return additive ([=] (int h) {
                          for (int octave = 0; octave < 6; ++octave)
                              if (h == (1 << octave))
                                  return std::exp (-0.7 * (octave - centre) * (octave - centre)) + 0.03;
                          return 0.0;
                      });
                  } });

    // 23: odd to even: a square's odd harmonics crossfading to even ones over a steady fundamental.
    t.push_back ({ "odd to even", evenKeys, [] (double u) {
                      return additive ([=] (int h) {
                          if (h == 1)
                              return 1.0;
                          return (h % 2 == 1 ? 1.0 - u : u) / h;
                      });
                  } });

    // 24: strings: a sawtooth with a gentle ripple of body resonances shifting through it.
    t.push_back ({ "strings", evenKeys, [] (double u) {
                      return additive ([=] (int h) { return (1.0 + 0.6 * std::sin (0.9 * h + 6.0 * u)) / std::pow (double (h), 0.9); });
                  } });

    // 25: bit crusher: a sine quantised to fewer and fewer levels, from 64 down to one step.
    t.push_back ({ "bit crush", lateKeys, [] (double u) {
                      const double levels = sweep (64.0, 1.0, u);
                      return shape ([=] (double x) { return std::round (std::sin (2.0 * pi * x) * levels) / levels; });
                  } });

    // 26: square-number partials 1, 4, 9, 16, 25, 36: a glassy, bell-like spectrum moving up.
    t.push_back ({ "glass", evenKeys, [] (double u) {
                      const double centre = 5.0 * u;
                      return additive ([=] (int h) {
                          for (int i = 1; i <= 6; ++i)
                              if (h == i * i)
                                  return std::exp (-0.8 * (i - 1 - centre) * (i - 1 - centre)) + 0.04;
                          return 0.0;
                      });
                  } });

    // 27: breath: a soft square with more and more noise blown into it.
    t.push_back ({ "breath", evenKeys, [] (double u) {
                      const auto tone = additive ([] (int h) { return squareHarmonic (h) * std::exp (-0.25 * (h - 1)); });
                      Noise noise { 0x6C8E9CF5u + std::uint32_t (u * 60.0 + 0.5) * 0x85EBCA6Bu };
                      HalfCurve curve {};
                      for (std::size_t s = 0; s < curve.size(); ++s)
                          curve[s] = tone[s] + 1.2 * u * noise.next();
                      return curve;
                  } });

    return t;
}

struct Eprom
{
    std::vector<std::uint8_t> bytes;
    int usedHalfWaves = 0;
};

Eprom buildEprom()
{
    const auto tables = designs();
    if (tables.size() != std::size_t (PpgWaveRom::storedTableCount))
        throw std::runtime_error ("the set must have 28 tables");

    Eprom eprom;
    eprom.bytes.assign (PpgWaveRom::directoryBytes + std::size_t (storedHalfWaves) * halfWaveBytes, 0x80);
    std::fill (eprom.bytes.begin(), eprom.bytes.begin() + PpgWaveRom::directoryBytes, 0);

    std::size_t at = 1; // byte 0 of the directory is not part of a list
    auto writeList = [&] (const std::vector<std::pair<int, int>>& entries) {
        for (const auto& [wave, slot] : entries)
        {
            if (at + 2 > PpgWaveRom::directoryBytes)
                throw std::runtime_error ("directory overflow");
            eprom.bytes[at++] = std::uint8_t (wave);
            eprom.bytes[at++] = std::uint8_t (slot);
        }
        ++at; // the byte after each list
    };

    std::vector<std::pair<int, int>> firstList;
    for (const auto& table : tables)
    {
        if (table.keys.front() != 0 || table.keys.back() != PpgWaveRom::lastSlot)
            throw std::runtime_error (std::string ("keys must run from 0 to 60: ") + table.name);

        std::vector<std::pair<int, int>> entries;
        for (const int key : table.keys)
        {
            if (eprom.usedHalfWaves >= storedHalfWaves)
                throw std::runtime_error ("more key waves than the EPROM holds");
            const auto half = quantise (table.keyWave (key / double (PpgWaveRom::lastSlot)));
            std::copy (half.begin(), half.end(),
                       eprom.bytes.begin() + std::ptrdiff_t (PpgWaveRom::directoryBytes + std::size_t (eprom.usedHalfWaves) * halfWaveBytes));
            entries.emplace_back (eprom.usedHalfWaves++, key);
        }
        writeList (entries);
        if (firstList.empty())
            firstList = entries;
    }
    // The 29th list belongs to no stored table; the decoder only checks its form.
    writeList (firstList);
    return eprom;
}

bool writeAsset (const std::string& path, const std::vector<std::int8_t>& tables)
{
    std::ofstream out (path, std::ios::binary);
    out << "// Generated by assets/ppgv6/PpgV6TableGenerator.cpp: the PPG V6 tables 0..29 of the built-in\n"
           "// wavetable bank, decoded from the generator's EPROM image. Do not edit.\n\n"
           "#include \"dsp/WavePpgAssets.h\"\n\n"
           "namespace WavePpgAssets\n{\n"
           "const std::int8_t ppgv6wavetables_bin[ppgv6wavetables_binSize] = {\n";
    for (std::size_t i = 0; i < tables.size(); ++i)
    {
        out << int (tables[i]) << (i + 1 < tables.size() ? "," : "");
        if (i % 32 == 31)
            out << '\n';
    }
    out << "};\n} // namespace WavePpgAssets\n";
    return bool (out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: vantrel_ppgv6_generator <eprom image out> <asset source out>\n");
        return 1;
    }

    try
    {
        const auto eprom = buildEprom();
        std::vector<std::int8_t> tables (WavetableBank::ppgTableBytes);
        const auto result = PpgWaveRom::decode (eprom.bytes.data(), eprom.bytes.size(), tables);
        if (! result.ok)
        {
            std::fprintf (stderr, "the generated EPROM image does not decode: %s\n", result.message.c_str());
            return 1;
        }

        std::ofstream image (argv[1], std::ios::binary);
        image.write (reinterpret_cast<const char*> (eprom.bytes.data()), std::streamsize (eprom.bytes.size()));
        if (! image || ! writeAsset (argv[2], tables))
        {
            std::fprintf (stderr, "could not write the output files\n");
            return 1;
        }
        std::printf ("PPG V6 set: %d key waves in 28 tables; %s\n", eprom.usedHalfWaves, result.message.c_str());
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "vantrel_ppgv6_generator: %s\n", e.what());
        return 1;
    }
}
