#pragma once

#include <cstdint>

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

    // The middle of the cycle for a symmetry value (-64..63, NaN reads 0), 0.05..0.95.
    static double symmetryPoint (float symmetry) noexcept;

    void advancePhase (int samples, float rate, int humanize) noexcept;

    // Advances by `samples` samples (none when below 1) and returns the output at the new phase.
    float processSamples (int samples, float rate, int shape, float symmetry, int humanize) noexcept;
    float process (float rate, int shape, float symmetry, int humanize) noexcept;

    double getPhase() const noexcept { return phase; }
    double getRateFactor() const noexcept { return rateFactor; }
    float getPreviousRandom() const noexcept { return previousRandom; }
    float getCurrentRandom() const noexcept { return currentRandom; }
    float getLastOutput() const noexcept { return lastOutput; }

private:
    float output (int shape, float symmetry) noexcept;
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
