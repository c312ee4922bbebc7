#pragma once

// The voice's wave chip and the analog stages behind it, all clocked at the chip rate of 250 kHz.
//
// Per chip sample a voice runs both oscillators' tickCode, mixes the two codes with their 7-bit
// levels into one 8-bit code, normalises it, adds its noise, optionally runs the 16-bit
// high-pass (the filter modes other than low-pass), runs the reconstruction stage (the DAC and
// its analog smoothing) and pushes the result into its resampler (AsicResampler.h).
//
//   OscillatorChipProxy  one wavetable oscillator producing signed 8-bit sample codes
//   AsicOutputMixer      the 7-bit level mix of the two codes, wrapping like the chip's adder
//   AsicHighpassFilter   a 2-pole high-pass whose output the chip holds in 16 bits
//   ReconstructionStage  8-bit DAC, age-dependent soft saturation, 7.7 kHz smoothing pole,
//                        resonant 2-pole smoothing filter and a 7 Hz DC blocker
//
// Everything here runs about 5 times per host sample for every sounding voice, so the per-sample
// functions are inline, branch-light and never allocate. Coefficients are recomputed only when
// their input changes.

#include "dsp/AsicResampler.h"
#include "dsp/AsicSignal.h"
#include "dsp/WavetableBank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace wave::dsp
{
// One of the chip's two wavetable oscillators of a voice. The phase runs through one 128-sample
// wave per cycle; the wave position picks the wave within the table and blends towards the next
// wave at the same sample position (never between neighbouring samples).
class OscillatorChipProxy
{
public:
    static constexpr double maximumIncrement = 0.49;

    // The oscillator always runs at the chip rate; preparing only rewinds it.
    void prepare() noexcept { phase = 0.0; }

    // Starts at the fractional part of startPhase (a value that is not finite starts at 0).
    void reset (double startPhase) noexcept
    {
        const double p = startPhase - std::floor (startPhase);
        phase = (p >= 0.0 && p < 1.0) ? p : 0.0;
    }

    // Frequency in Hz; negative or not a number stops the oscillator, and the phase never
    // advances by more than 0.49 of a wave per chip sample.
    void setFrequency (float hz) noexcept
    {
        const double i = double (hz) / asic::chipRate;
        increment = i > 0.0 ? std::min (i, maximumIncrement) : 0.0;
    }

    // One chip sample from the bank: the table is clamped to 0..127, the wave position to
    // 0..63 (negative or not a number reads wave 0).
    std::int8_t tickCode (const WavetableBank& bank, int table, float wavePosition, bool interpolate) noexcept
    {
        return tickCode (bank.data(), table, wavePosition, interpolate);
    }

    // The same on a bare array of WavetableBank::sampleCount samples in the bank's layout.
    std::int8_t tickCode (const std::int8_t* samples, int table, float wavePosition, bool interpolate) noexcept
    {
        // phase < 1 and increment <= 0.49, so subtracting 1 once is the fractional part.
        phase += increment;
        phase -= phase >= 1.0 ? 1.0 : 0.0;

        const float w = wavePosition > 0.0f ? std::min (wavePosition, 63.0f) : 0.0f;
        const int wi = static_cast<int> (w);
        const int s = std::min (static_cast<int> (phase * 128.0), 127);
        const int t = std::clamp (table, 0, WavetableBank::tableCount - 1);
        const std::uint32_t index = WavetableBank::sampleIndex (t, wi, s);

        int code = samples[index];
        if (interpolate && wi < WavetableBank::wavesPerTable - 1)
        {
            const int next = samples[index + WavetableBank::samplesPerWave];
            const float blended = (w - float (wi)) * float (next - code) + float (code);
            code = std::clamp (static_cast<int> (asic::roundHalfEven (blended)), -128, 127);
        }
        return static_cast<std::int8_t> (code);
    }

    double currentPhase() const noexcept { return phase; }
    double phaseIncrement() const noexcept { return increment; }

private:
    double phase = 0.0;
    double increment = 440.0 / asic::chipRate;
};

// The chip's output adder: each code is scaled by its 7-bit level, the sum is shifted down by 7
// bits and kept in an 8-bit register. A sum beyond -128..127 wraps around; it is not clamped
// (two codes of 127 at level 112 read as -34).
class AsicOutputMixer
{
public:
    static constexpr std::int8_t mixOscillatorCodes (std::int8_t c1, std::int8_t c2,
                                                     std::uint8_t level1, std::uint8_t level2) noexcept
    {
        const std::int32_t v = std::int32_t (level1 & 127) * c1 + std::int32_t (level2 & 127) * c2;
        return static_cast<std::int8_t> (v >> 7); // arithmetic shift: rounds towards minus infinity
    }

    static constexpr float normaliseOutput (std::int8_t code) noexcept { return float (code) / 128.0f; }
};

// The 2-pole high-pass (Butterworth, trapezoidal state-variable form) that the filter modes other
// than low-pass put in the chip path. The chip holds its result in 16 bits, so every output is a
// multiple of 1/32768 within -32767/32768 .. 32767/32768.
class AsicHighpassFilter
{
public:
    // Inputs beyond this magnitude are clipped (see asic::saneSignal).
    static constexpr float maximumInput = 4.0f;

    void prepare (double rate) noexcept
    {
        sampleRate = asic::saneRate (rate);
        maximumCutoff = static_cast<float> (0.45 * sampleRate);
        s1 = s2 = 0.0f;
        cachedCutoff = -1.0f;
    }

    // Clears the states; the coefficients stay valid.
    void reset() noexcept { s1 = s2 = 0.0f; }

    // The cutoff is held within 10 Hz .. 0.45 x the rate (not a number counts as 10 Hz).
    float process (float input, float cutoffHz) noexcept
    {
        const float fc = std::min (cutoffHz > 10.0f ? cutoffHz : 10.0f, maximumCutoff);
        if (fc != cachedCutoff)
            updateCoefficients (fc);

        const float x = asic::saneSignal (input, maximumInput);
        const float m3 = x - s2;
        const float m1 = a1 * s1 + a2 * m3;
        const float m2 = s2 + a2 * s1 + a3 * m3;
        s1 = 2.0f * m1 - s1;
        s2 = 2.0f * m2 - s2;
        const float hp = x - sqrt2 * m1 - m2;

        if (hp < -1.0f)
            return -32767.0f / 32768.0f;
        return float (asic::roundHalfAwayFromZero (std::min (hp, 1.0f) * 32767.0f)) * (1.0f / 32768.0f);
    }

private:
    static constexpr float sqrt2 = 1.41421356237f;

    void updateCoefficients (float fc) noexcept;

    double sampleRate = asic::chipRate;
    float maximumCutoff = static_cast<float> (0.45 * asic::chipRate);
    float s1 = 0.0f, s2 = 0.0f;
    float cachedCutoff = -1.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};

// The chip's DAC and the analog smoothing behind it: the signal is quantised to 8 bits, bent by a
// soft-saturation curve that grows with the circuit's age, smoothed by a 7.7 kHz pole and a
// resonant 2-pole low-pass, and freed of DC below about 7 Hz.
class ReconstructionStage
{
public:
    static constexpr int tableSize = 255; // entry i holds code i - 127

    // Builds the curve and the coefficients for the stored age and clears the states.
    void prepare (double rate) noexcept;

    // Clears the smoothing, 2-pole and DC states.
    void reset() noexcept { y = ic1 = ic2 = d = 0.0f; }

    // Age 0..1 (outside clamped, not a number counts as 0); rebuilds only when it changes.
    void setAge (float newAge) noexcept
    {
        const float a = newAge > 0.0f ? std::min (newAge, 1.0f) : 0.0f;
        if (a == age && builtAge >= 0.0f)
            return;
        age = a;
        build();
    }

    float process (float input) noexcept
    {
        // round(min(input, 1) x 127), halves away from zero; below -1 the lowest code; not a
        // number is silence.
        float x = input;
        if (! (x >= -1.0f && x <= 1.0f))
            x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 0.0f);
        const int q = asic::roundHalfAwayFromZero (x * 127.0f);
        const float t = table[std::size_t (q + 127)];

        y += (t - y) * c1;

        const float m3 = y - ic2;
        const float m1 = a1 * ic1 + a2 * m3;
        const float m2 = ic2 + a2 * ic1 + a3 * m3;
        ic1 = 2.0f * m1 - ic1;
        ic2 = 2.0f * m2 - ic2;
        const float lp = m2;

        d = lp + (d - lp) * dc;
        return lp - d;
    }

    float currentAge() const noexcept { return age; }
    const std::array<float, tableSize>& saturationTable() const noexcept { return table; }

private:
    void build() noexcept;

    double sampleRate = asic::chipRate;
    float y = 0.0f, ic1 = 0.0f, ic2 = 0.0f, d = 0.0f;
    float age = 0.0f;
    float builtAge = -1.0f;
    std::array<float, tableSize> table {};
    float c1 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, dc = 0.0f;
};
} // namespace wave::dsp
