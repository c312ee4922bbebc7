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
//   AsicChipClock        the voice's chip-clock loop over all of the above for the chip samples
//                        of one host sample
//
// Everything here runs about 5 times per host sample for every sounding voice. Each stage's
// arithmetic lives in one small static step function that both the per-sample calls and
// AsicChipClock use, so both give identical results. Called one sample at a time, each stage's
// state makes a round trip through memory per sample; AsicChipClock keeps every state in
// registers for the whole run and orders the work so that the filters' recurrences overlap with
// the oscillators' reads. It is considerably faster, so the voice's chip loop uses it.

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
        phase = advance (phase, increment);
        return WaveReader (samples, table, wavePosition, interpolate).code (phase);
    }

    double currentPhase() const noexcept { return phase; }
    double phaseIncrement() const noexcept { return increment; }

    // The wave that a table and wave position select, and how a phase reads it. Without a blend
    // (no interpolation, or the table's last wave) the "next" sample is the sample itself and the
    // fraction 0, which gives the sample unchanged.
    struct WaveReader
    {
        WaveReader (const std::int8_t* samples, int table, float wavePosition, bool interpolate) noexcept
        {
            const float w = wavePosition > 0.0f ? std::min (wavePosition, 63.0f) : 0.0f;
            const int wi = static_cast<int> (w);
            const int t = std::clamp (table, 0, WavetableBank::tableCount - 1);
            const bool blend = interpolate && wi < WavetableBank::wavesPerTable - 1;
            wave = samples + WavetableBank::sampleIndex (t, wi, 0);
            fraction = blend ? w - float (wi) : 0.0f;
            nextOffset = blend ? WavetableBank::samplesPerWave : 0;
        }

        // phase < 1 (reset and advance keep it so), so the sample index is at most 127.
        static int sampleFor (double phase) noexcept { return static_cast<int> (phase * 128.0); }

        std::int8_t code (double phase) const noexcept
        {
            const int s = sampleFor (phase);
            return blendCodes (wave[s], wave[s + nextOffset]);
        }

        // Towards the next wave at the same sample position, halves to even. The blend lies
        // between the two codes, so it needs no clamping.
        std::int8_t blendCodes (int c, int next) const noexcept
        {
            return static_cast<std::int8_t> (asic::roundHalfEven (fraction * float (next - c) + float (c)));
        }

        WaveReader() = default;

        const std::int8_t* wave = nullptr;
        float fraction = 0.0f;
        int nextOffset = 0;
    };

    // phase < 1 and increment <= 0.49, so subtracting 1 once is the fractional part.
    static double advance (double phase, double increment) noexcept
    {
        phase += increment;
        return phase - (phase >= 1.0 ? 1.0 : 0.0);
    }

private:
    friend class AsicChipClock;
    friend class AsicChipLanes;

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
        state = {};
        cachedCutoff = -1.0f;
    }

    // Clears the states; the coefficients stay valid.
    void reset() noexcept { state = {}; }

    // The cutoff is held within 10 Hz .. 0.45 x the rate (not a number counts as 10 Hz).
    float process (float input, float cutoffHz) noexcept
    {
        setCutoff (cutoffHz);
        return step (asic::saneSignal (input, maximumInput), state, coefficients);
    }

    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };
    struct Coefficients
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    };

    // Recomputes the coefficients when the held cutoff differs from the last one.
    void setCutoff (float cutoffHz) noexcept
    {
        const float fc = std::min (cutoffHz > 10.0f ? cutoffHz : 10.0f, maximumCutoff);
        if (fc != cachedCutoff)
            updateCoefficients (fc);
    }

    // One step on an input that is finite and within maximumInput.
    static float step (float x, State& s, const Coefficients& c) noexcept
    {
        const float m3 = x - s.s2;
        const float m1 = c.a1 * s.s1 + c.a2 * m3;
        const float m2 = s.s2 + c.a2 * s.s1 + c.a3 * m3;
        s.s1 = 2.0f * m1 - s.s1;
        s.s2 = 2.0f * m2 - s.s2;
        const float hp = x - sqrt2 * m1 - m2;

        if (hp < -1.0f)
            return -32767.0f / 32768.0f;
        return float (asic::roundHalfAwayFromZero (std::min (hp, 1.0f) * 32767.0f)) * (1.0f / 32768.0f);
    }

private:
    friend class AsicChipClock;
    friend class AsicChipLanes;

    static constexpr float sqrt2 = 1.41421356237f;

    void updateCoefficients (float fc) noexcept;

    double sampleRate = asic::chipRate;
    float maximumCutoff = static_cast<float> (0.45 * asic::chipRate);
    State state;
    float cachedCutoff = -1.0f;
    Coefficients coefficients;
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
    void reset() noexcept { state = {}; }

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
        // Below -1 the lowest code, above 1 the highest; not a number is silence.
        float x = input;
        if (! (x >= -1.0f && x <= 1.0f))
            x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 0.0f);
        return step (x, table.data(), state, coefficients);
    }

    float currentAge() const noexcept { return age; }
    const std::array<float, tableSize>& saturationTable() const noexcept { return table; }

    struct State
    {
        float y = 0.0f;                // the 7.7 kHz pole
        float ic1 = 0.0f, ic2 = 0.0f;  // the 2-pole smoother
        float d = 0.0f;                // the DC blocker
    };
    struct Coefficients
    {
        float c1 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, dc = 0.0f;
    };

    // One step on an input within -1..1: the 8-bit code is round(x x 127), halves away from
    // zero.
    static float step (float x, const float* curve, State& s, const Coefficients& c) noexcept
    {
        const float t = curve[asic::roundHalfAwayFromZero (x * 127.0f) + 127];

        s.y += (t - s.y) * c.c1;

        const float m3 = s.y - s.ic2;
        const float m1 = c.a1 * s.ic1 + c.a2 * m3;
        const float m2 = s.ic2 + c.a2 * s.ic1 + c.a3 * m3;
        s.ic1 = 2.0f * m1 - s.ic1;
        s.ic2 = 2.0f * m2 - s.ic2;
        const float lp = m2;

        s.d = lp + (s.d - lp) * c.dc;
        return lp - s.d;
    }

private:
    friend class AsicChipClock;
    friend class AsicChipLanes;

    void build() noexcept;

    double sampleRate = asic::chipRate;
    State state;
    float age = 0.0f;
    float builtAge = -1.0f;
    Coefficients coefficients;
    std::array<float, tableSize> table {};
};

// The voice's chip clock for the chip samples that fall into one host sample: per chip sample
// both oscillators tick (interpolating between waves), the codes are mixed at their level codes
// and normalised, the voice's noise is added, the high-pass runs when asked for, and the
// reconstruction stage's output is pushed into the resampler. The result is exactly that of the
// per-sample calls in that order; this form only keeps every state in registers for the run.
class AsicChipClock
{
public:
    // What the voice sets at its control tick.
    struct Settings
    {
        int table = 0;                              // the sound's 0-based wavetable
        std::array<float, 2> wavePositions {};      // 0..63
        std::array<std::uint8_t, 2> levels {};      // 7-bit level codes
        float noiseLevel = 0.0f;                    // 0..1 (held there; not a number is 0)
        bool highpass = false;                      // filter modes 1..3
        float highpassHz = 20.0f;
    };

    static void run (int chipSamples, const WavetableBank& bank, const Settings& settings,
                     OscillatorChipProxy& oscillator1, OscillatorChipProxy& oscillator2, std::uint32_t& noiseState,
                     AsicHighpassFilter& highpass, ReconstructionStage& reconstruction, AsicResampler& resampler) noexcept
    {
        run (chipSamples, bank.data(), settings, oscillator1, oscillator2, noiseState, highpass, reconstruction, resampler);
    }

    // The same on a bare array of WavetableBank::sampleCount samples in the bank's layout.
    static void run (int chipSamples, const std::int8_t* samples, const Settings& settings,
                     OscillatorChipProxy& oscillator1, OscillatorChipProxy& oscillator2, std::uint32_t& noiseState,
                     AsicHighpassFilter& highpass, ReconstructionStage& reconstruction, AsicResampler& resampler) noexcept;

    // The voice's noise: one xorshift step, read as a signed 32-bit value times 2^-31.
    static float nextNoise (std::uint32_t& s) noexcept
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float> (static_cast<std::int32_t> (s)) * 0x1p-31f;
    }

    // The noise's share of full scale at noise level 1.
    static constexpr float noiseScale = 0.22f;
};
} // namespace wave::dsp
