#include "WaveLfo.h"

#include "WaveControlMath.h"
#include "XorshiftNoise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wave::dsp
{

namespace
{

constexpr std::uint32_t substituteSeed = 0x12345678u;
constexpr double maximumHumanizeDepth = 0.075;

// A generator state read as a signed 32-bit value, scaled to -1..1.
float randomValue (std::uint32_t s) noexcept
{
    return (float) (std::int32_t) s * 0x1.0p-31f;
}

} // namespace

double WaveLfo::rateHz (float rate) noexcept
{
    // 0.09 x 266.67^(v / 127), written as an exponential: the same value to the last bit or two
    // at a third of the cost of pow.
    const double v = clampFinite (rate, 0.0f, 127.0f, 0.0f);
    return 0.09 * std::exp (v * logRatioPerStep);
}

double WaveLfo::symmetryPoint (float symmetry) noexcept
{
    if (symmetry != symmetry)
        symmetry = 0.0f;
    const double s = symmetry < -64.0f ? 0.04285714285714287 : (double) std::min (symmetry, 63.0f) / 140.0 + 0.5;
    return std::clamp (s, 0.05, 0.95);
}

void WaveLfo::prepare (double rate, std::uint32_t newSeed) noexcept
{
    sampleRate = validSampleRate (rate);
    seed = newSeed != 0 ? newSeed : substituteSeed;
    reset();
}

void WaveLfo::reset() noexcept
{
    phase = 0.0;
    rateFactor = 1.0;
    const auto x1 = xorshift32 (seed);
    const auto x2 = xorshift32 (x1);
    randomState = x2;
    previousRandom = randomValue (x1);
    currentRandom = randomValue (x2);
    lastOutput = 0.0f;
    rememberedRate = -1.0f;
    rememberedRateHz = 0.09;
    updateIncrement();
    rememberedSymmetry = 0.0f;
    updateSymmetry (0.0f);
}

void WaveLfo::updateIncrement() noexcept
{
    increment = rememberedRateHz * rateFactor / sampleRate;
}

void WaveLfo::updateSymmetry (float symmetry) noexcept
{
    rememberedSymmetry = symmetry;
    symmetryPointValue = symmetryPoint (symmetry);
    risingSlope = 0.5 / symmetryPointValue;
    fallingSlope = 0.5 / (1.0 - symmetryPointValue);
}

void WaveLfo::noteOn (int sync, float phaseDegrees) noexcept
{
    if (sync <= 0)
        return;

    const double degrees = clampFinite (phaseDegrees, 0.0f, 360.0f, 0.0f);
    const double start = degrees / 360.0;
    phase = start - std::floor (start);

    if (sync != 1)
    {
        const auto first = xorshift32 (randomState);
        const auto second = xorshift32 (first);
        previousRandom = randomValue (first);
        currentRandom = randomValue (second);
        randomState = second;
        rateFactor = 1.0;
        updateIncrement();
    }
}

void WaveLfo::advancePhase (int samples, float rate, int humanize) noexcept
{
    if (samples < 1)
        return;

    if (rate != rate)
        rate = 0.0f;
    if (rate != rememberedRate)
        rememberRate (rate);

    // Jump straight to the end of the current cycle (or of the block): a block costs one pass per
    // completed cycle, and a single sample is a single step.
    int left = samples;
    while (left > 0)
    {
        int k = 1;
        if (left > 1)
        {
            // Compared as doubles before the count becomes an int. An increment flushed to zero
            // (an absurd host rate) leaves the phase standing for the rest of the block.
            const double toCycleEnd = increment > 0.0 ? std::ceil ((1.0 - phase) / increment) : (double) left;
            k = toCycleEnd < (double) left ? std::max (1, (int) toCycleEnd) : left;
        }
        phase += k * increment;

        if (phase >= 1.0)
            completeCycle (humanize);
        left -= k;
    }
}

void WaveLfo::rememberRate (float rate) noexcept
{
    rememberedRate = rate;
    rememberedRateHz = rateHz (rate);
    updateIncrement();
}

void WaveLfo::completeCycle (int humanize) noexcept
{
    phase -= std::floor (phase);
    previousRandom = currentRandom;
    const auto x1 = xorshift32 (randomState);
    currentRandom = randomValue (x1);
    const auto x2 = xorshift32 (x1);
    randomState = x2;
    const double humanizeDepth = (double) std::clamp (humanize, 0, 7) / 7.0 * maximumHumanizeDepth;
    rateFactor = 1.0 + (double) randomValue (x2) * humanizeDepth;
    updateIncrement();
}

float WaveLfo::processSamples (int samples, float rate, int shape, float symmetry, int humanize) noexcept
{
    advancePhase (samples, rate, humanize);
    return output (shape, symmetry);
}

} // namespace wave::dsp
