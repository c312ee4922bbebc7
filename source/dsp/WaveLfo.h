#pragma once

#include "WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

// The voice's low-frequency oscillator: an exponential rate scale of 0.09 Hz to 24 Hz over the
// 0..127 rate value, six shapes, a symmetry control that moves the middle of the cycle, key sync
// with a start phase, and "humanize", which varies the rate by up to 7.5 % from cycle to cycle.
//
// The phase can be advanced by any number of samples at once at the cost of one step per
// completed cycle; the engine keeps the LFOs of silent voices moving that way.
namespace wave::dsp
{

class WaveLfo
{
public:
    enum Shape : int
    {
        sine,
        triangle,
        sawtooth,
        pulse,
        smoothRandom,
        random,
    };

    // A seed of 0 (which would lock the random generator at 0) is replaced by 0x12345678.
    void prepare (double rate, std::uint32_t seed) noexcept;

    // Restarts phase and random sequence from the stored seed.
    void reset() noexcept;

    // sync <= 0: free running, nothing happens. 1: the phase restarts at phaseDegrees (0..360).
    // 2 and above: also new random values and the nominal rate for the first cycle.
    void noteOn (int sync, float phaseDegrees) noexcept;

    // The rate scale, 0.09 x 266.67^(v / 127) Hz with v limited to 0..127 (NaN reads 0).
    static double rateHz (float rate) noexcept;
    static constexpr double logRatioPerStep = 0.04398424755117967; // ln (266.6666666666667) / 127

    // The middle of the cycle for a symmetry value (-64..63, NaN reads 0), 0.05..0.95.
    static double symmetryPoint (float symmetry) noexcept;

    void advancePhase (int samples, float rate, int humanize) noexcept;

    // Advances by `samples` samples (none when below 1) and returns the output at the new phase.
    float processSamples (int samples, float rate, int shape, float symmetry, int humanize) noexcept;

    // One sample: exactly processSamples (1, ...). Inline, since every sounding voice runs two
    // every host sample.
    float process (float rate, int shape, float symmetry, int humanize) noexcept
    {
        step (rate, humanize);
        return output (shape, symmetry);
    }

    // process in two halves, for a caller that reads the output only now and then: step moves
    // the phase by one sample, and output gives the output at the present phase (which only the
    // next step changes), exactly what process returned for that sample.
    void step (float rate, int humanize) noexcept
    {
        if (rate != rate)
            rate = 0.0f;
        if (rate != rememberedRate)
            rememberRate (rate);
        phase += increment;
        if (phase >= 1.0)
            completeCycle (humanize);
    }

    double getPhase() const noexcept { return phase; }
    double getRateFactor() const noexcept { return rateFactor; }
    float getPreviousRandom() const noexcept { return previousRandom; }
    float getCurrentRandom() const noexcept { return currentRandom; }
    float getLastOutput() const noexcept { return lastOutput; }

    float output (int shape, float symmetry) noexcept
    {
        if (symmetry != symmetry)
            symmetry = 0.0f;   // NaN reads as the centre
        if (symmetry != rememberedSymmetry)
            updateSymmetry (symmetry);

        // The phase bent so that its middle (q = 0.5) falls on the symmetry point.
        const double s = symmetryPointValue;
        const double q = phase < s ? phase * risingSlope : 0.5 + (phase - s) * fallingSlope;

        float y = 0.0f;
        switch (std::clamp (shape, 0, 5))
        {
            case sine:         y = controlmath::sineOrCosine ((float) (2.0 * std::numbers::pi * q), 0); break;
            case triangle:     y = (float) (1.0 - 4.0 * std::abs (q - 0.5)); break;
            case sawtooth:     y = (float) (2.0 * q - 1.0); break;
            case pulse:        y = phase < s ? 1.0f : -1.0f; break;
            case smoothRandom: y = previousRandom + (currentRandom - previousRandom) * (0.5f - 0.5f * controlmath::sineOrCosine ((float) (std::numbers::pi * q), 1)); break;
            default:           y = currentRandom; break;
        }
        lastOutput = y;
        return y;
    }

private:
    friend class VoiceControlLanes; // moves the phases of a card's LFOs side by side

    // A new rate value: its rate in Hz and the phase step.
    void rememberRate (float rate) noexcept;
    // The phase has passed 1: it keeps its fraction, and the cycle's random values and humanize
    // factor are drawn.
    void completeCycle (int humanize) noexcept;
    void updateIncrement() noexcept;
    void updateSymmetry (float symmetry) noexcept;

    double sampleRate = 44100.0;
    double phase = 0.0;
    double rateFactor = 1.0;
    std::uint32_t seed = 0x12345678u;
    std::uint32_t randomState = 0x12345678u;
    float previousRandom = 0.0f;
    float currentRandom = 0.0f;
    float lastOutput = 0.0f;
    float rememberedRate = -1.0f;
    double rememberedRateHz = 0.09;

    // Derived values, worked out again only when what they depend on changes: the phase step per
    // sample (rate, humanize factor, host rate) and the two slopes of the bent phase (symmetry).
    double increment = 0.09 / 44100.0;
    float rememberedSymmetry = 0.0f;
    double symmetryPointValue = 0.5;
    double risingSlope = 1.0;
    double fallingSlope = 1.0;
};

} // namespace wave::dsp
