#include "dsp/WaveLfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

using wave::dsp::WaveLfo;

namespace
{

constexpr std::uint32_t seed = 0x6D2B79F5u;   // LFO 1 of voice 0

// The engine's noise convention, written out independently: x ^= x << 13, x ^= x >> 17,
// x ^= x << 5, read as signed 32-bit times 2^-31. Returns the n-th value after the seed.
float nthRandom (std::uint32_t x, int n)
{
    for (int i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return (float) (std::int32_t) x / 2147483648.0f;
}

WaveLfo preparedLfo (double rate, std::uint32_t s = seed)
{
    WaveLfo lfo;
    lfo.prepare (rate, s);
    return lfo;
}

// The output at a start phase, without advancing.
float outputAt (float degrees, int shape, float symmetry)
{
    auto lfo = preparedLfo (48000.0);
    lfo.noteOn (1, degrees);
    return lfo.processSamples (0, 0.0f, shape, symmetry, 0);
}

} // namespace

TEST (WaveLfo, RateScale)
{
    struct Case { float value; double hz; double tolerance; };
    const Case cases[] {
        { 0.0f, 0.09, 1.0e-15 }, { -5.0f, 0.09, 1.0e-15 }, { 64.0f, 1.502, 5.0e-4 },
        { 127.0f, 24.0, 1.0e-12 }, { 200.0f, 24.0, 1.0e-12 },
        { std::numeric_limits<float>::quiet_NaN(), 0.09, 1.0e-15 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (WaveLfo::rateHz (c.value), c.hz, c.tolerance) << c.value;

    for (int v = 1; v < 128; ++v)   // one constant ratio per step
        EXPECT_NEAR (WaveLfo::rateHz ((float) v) / WaveLfo::rateHz ((float) v - 1.0f), std::pow (24.0 / 0.09, 1.0 / 127.0), 1.0e-12);
}

TEST (WaveLfo, RatesOutsideTheScaleRunAtItsEnds)
{
    // 1000 samples at 1 kHz is one second: the phase moves by the rate in Hz.
    auto slow = preparedLfo (1000.0);
    slow.processSamples (1000, -5.0f, WaveLfo::sine, 0.0f, 0);
    EXPECT_NEAR (slow.getPhase(), 0.09, 1.0e-9);

    auto fast = preparedLfo (1000.0);
    fast.processSamples (1010, 200.0f, WaveLfo::random, 0.0f, 0);
    EXPECT_NEAR (fast.getPhase(), 0.24, 1.0e-9);
    EXPECT_EQ (fast.getCurrentRandom(), nthRandom (seed, 2 * 24 + 1));   // 24 completed cycles
}

TEST (WaveLfo, SymmetryPoints)
{
    struct Case { float symmetry; double point; };
    const Case cases[] {
        { -64.0f, 0.05 }, { -63.0f, 0.05 }, { -100.0f, 0.05 }, { -1.0e30f, 0.05 }, { 0.0f, 0.5 },
        { 14.0f, 0.6 },   { -35.0f, 0.25 }, { 63.0f, 0.95 },   { 100.0f, 0.95 },
        { std::numeric_limits<float>::quiet_NaN(), 0.5 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (WaveLfo::symmetryPoint (c.symmetry), c.point, 1.0e-12) << c.symmetry;
}

TEST (WaveLfo, ShapesAtTheirLandmarks)
{
    struct Case { int shape; float degrees; float symmetry; float expected; };
    const Case cases[] {
        { WaveLfo::sine, 0.0f, 0.0f, 0.0f },        { WaveLfo::sine, 90.0f, 0.0f, 1.0f },
        { WaveLfo::sine, 270.0f, 0.0f, -1.0f },     { WaveLfo::sine, 171.0f, 63.0f, 1.0f },   // phase 0.475 = q 0.25
        { WaveLfo::triangle, 0.0f, 0.0f, -1.0f },   { WaveLfo::triangle, 180.0f, 0.0f, 1.0f },
        { WaveLfo::triangle, 90.0f, 0.0f, 0.0f },   { WaveLfo::triangle, 342.0f, 63.0f, 1.0f },  // peak at the symmetry point
        { WaveLfo::triangle, 18.0f, -64.0f, 1.0f }, { WaveLfo::triangle, 189.0f, -64.0f, 0.0f },
        { WaveLfo::sawtooth, 0.0f, 0.0f, -1.0f },   { WaveLfo::sawtooth, 90.0f, 0.0f, -0.5f },
        { WaveLfo::sawtooth, 342.0f, 63.0f, 0.0f }, { WaveLfo::pulse, 90.0f, 0.0f, 1.0f },
        { WaveLfo::pulse, 180.0f, 0.0f, -1.0f },    { WaveLfo::pulse, 324.0f, 63.0f, 1.0f },
        { WaveLfo::pulse, 345.6f, 63.0f, -1.0f },   { -3, 90.0f, 0.0f, 1.0f },   // shapes below 0 are sine
    };
    for (const auto& c : cases)
        EXPECT_NEAR (outputAt (c.degrees, c.shape, c.symmetry), c.expected, 1.0e-5f)
            << "shape " << c.shape << " at " << c.degrees << " symmetry " << c.symmetry;

    // The random shapes: held value, and a raised-cosine glide from the previous value.
    auto lfo = preparedLfo (48000.0);
    const float previous = lfo.getPreviousRandom();
    const float current = lfo.getCurrentRandom();
    EXPECT_EQ (previous, nthRandom (seed, 1));
    EXPECT_EQ (current, nthRandom (seed, 2));
    EXPECT_EQ (lfo.processSamples (0, 0.0f, WaveLfo::random, 0.0f, 0), current);
    EXPECT_EQ (lfo.processSamples (0, 0.0f, 9, 0.0f, 0), current);   // shapes above 5 are random
    EXPECT_EQ (lfo.processSamples (0, 0.0f, WaveLfo::smoothRandom, 0.0f, 0), previous);
    lfo.noteOn (1, 180.0f);
    EXPECT_NEAR (lfo.processSamples (0, 0.0f, WaveLfo::smoothRandom, 0.0f, 0), 0.5f * (previous + current), 1.0e-6f);
    EXPECT_EQ (lfo.getLastOutput(), lfo.processSamples (0, 0.0f, WaveLfo::smoothRandom, 0.0f, 0));
}

TEST (WaveLfo, SineAndSmoothRandomFollowTheirFormulas)
{
    auto lfo = preparedLfo (48000.0);
    const double previous = lfo.getPreviousRandom();
    const double current = lfo.getCurrentRandom();
    for (int step = 0; step < 7200; ++step)
    {
        const float degrees = (float) step * 0.05f;
        lfo.noteOn (1, degrees);
        const double q = lfo.getPhase();   // symmetry 0: not bent
        EXPECT_NEAR (lfo.processSamples (0, 0.0f, WaveLfo::sine, 0.0f, 0), std::sin (2.0 * std::numbers::pi * q), 5.0e-7) << degrees;
        EXPECT_NEAR (lfo.processSamples (0, 0.0f, WaveLfo::smoothRandom, 0.0f, 0),
                     previous + (current - previous) * (0.5 - 0.5 * std::cos (std::numbers::pi * q)), 5.0e-7) << degrees;
    }
}

TEST (WaveLfo, PulseWidthFollowsTheSymmetry)
{
    // 24 Hz at 24 kHz: 1000 samples per cycle.
    struct Case { float symmetry; int highSamples; };
    for (const auto c : { Case { -64.0f, 50 }, Case { -63.0f, 50 }, Case { 0.0f, 500 }, Case { 63.0f, 950 } })
    {
        auto lfo = preparedLfo (24000.0);
        int high = 0;
        int lastHigh = -1;
        for (int i = 0; i < 999; ++i)
            if (lfo.process (127.0f, WaveLfo::pulse, c.symmetry, 0) > 0.0f)
            {
                ++high;
                lastHigh = i;
            }
        EXPECT_NEAR (high, c.highSamples, 1) << c.symmetry;
        EXPECT_EQ (lastHigh, high - 1) << c.symmetry;   // high first, then low
    }
}

TEST (WaveLfo, NoteOnSyncs)
{
    auto lfo = preparedLfo (48000.0);
    lfo.processSamples (7777, 64.0f, WaveLfo::sine, 0.0f, 7);
    const double phase = lfo.getPhase();
    const float previous = lfo.getPreviousRandom();
    const float current = lfo.getCurrentRandom();
    const double factor = lfo.getRateFactor();

    for (const int freeRunning : { 0, -1, std::numeric_limits<int>::min() })
    {
        lfo.noteOn (freeRunning, 90.0f);
        EXPECT_EQ (lfo.getPhase(), phase);
        EXPECT_EQ (lfo.getCurrentRandom(), current);
    }

    lfo.noteOn (1, 90.0f);
    EXPECT_EQ (lfo.getPhase(), 0.25);
    EXPECT_EQ (lfo.getPreviousRandom(), previous);
    EXPECT_EQ (lfo.getCurrentRandom(), current);
    EXPECT_EQ (lfo.getRateFactor(), factor);

    struct Case { float degrees; double phase; };
    for (const auto c : { Case { 360.0f, 0.0 }, Case { 450.0f, 0.0 }, Case { -90.0f, 0.0 }, Case { 45.0f, 0.125 } })
    {
        lfo.noteOn (1, c.degrees);
        EXPECT_EQ (lfo.getPhase(), c.phase) << c.degrees;
    }

    // Sync 2: the start phase, two fresh random values and the nominal rate.
    auto fresh = preparedLfo (48000.0);
    fresh.noteOn (2, 45.0f);
    EXPECT_EQ (fresh.getPhase(), 0.125);
    EXPECT_EQ (fresh.getPreviousRandom(), nthRandom (seed, 3));
    EXPECT_EQ (fresh.getCurrentRandom(), nthRandom (seed, 4));
    lfo.noteOn (2, 0.0f);
    EXPECT_EQ (lfo.getRateFactor(), 1.0);
    EXPECT_NE (lfo.getCurrentRandom(), current);
}

TEST (WaveLfo, HumanizeVariesTheRatePerCycleWithinItsBounds)
{
    for (const int humanize : { 0, 3, 7, 12, -4 })
    {
        const int h = std::clamp (humanize, 0, 7);
        auto lfo = preparedLfo (1000.0);
        double low = 2.0, high = 0.0;
        for (int cycle = 1; cycle <= 300;)
        {
            const double before = lfo.getPhase();
            lfo.process (127.0f, WaveLfo::sine, 0.0f, humanize);
            if (lfo.getPhase() >= before)
                continue;
            // Each wrap draws the cycle's random value and then the humanize value after it.
            const double expected = 1.0 + (double) nthRandom (seed, 2 * cycle + 2) * (h / 7.0) * 0.075;
            ASSERT_NEAR (lfo.getRateFactor(), expected, 1.0e-12) << humanize << " cycle " << cycle;
            low = std::min (low, lfo.getRateFactor());
            high = std::max (high, lfo.getRateFactor());
            ++cycle;
        }
        if (h == 0)
        {
            EXPECT_EQ (low, 1.0);
            EXPECT_EQ (high, 1.0);
        }
        else
        {
            EXPECT_GE (low, 1.0 - 0.075 * h / 7.0);
            EXPECT_LE (high, 1.0 + 0.075 * h / 7.0);
            EXPECT_LT (low, 1.0 - 0.06 * h / 7.0);   // the whole range is used
            EXPECT_GT (high, 1.0 + 0.06 * h / 7.0);
        }
    }
}

TEST (WaveLfo, BlocksLandWhereSingleSamplesDo)
{
    // The phase compared around the circle: a cycle end that falls exactly on a block boundary
    // may land on 1 - 1e-14 one way and on 1 the other, so one of them wraps a sample later.
    const auto circularDistance = [] (double a, double b) { const double d = std::abs (a - b); return std::min (d, 1.0 - d); };
    const auto nearCycleEnd = [] (double phase) { return phase < 1.0e-6 || phase > 1.0 - 1.0e-6; };

    struct Case { double sampleRate; float rate; int humanize; int blockSize; int blocks; };
    const Case cases[] {
        { 48000.0, 127.0f, 0, 1000, 1 },    // half a cycle
        { 48000.0, 127.0f, 0, 1000, 150 },  // every other block ends exactly at a cycle end
        // Humanized: each cycle at its own rate. (Where a cycle end lands exactly on a sample,
        // rounding may put the new rate one sample later on one side, so these rates avoid that.)
        { 48000.0, 100.0f, 7, 1013, 150 },
        { 44100.0, 90.0f, 3, 333, 200 },
        { 96000.0, 20.0f, 7, 4096, 30 },
        { 8000.0, 127.0f, 0, 1, 5000 },
    };
    for (const auto& c : cases)
    {
        auto block = preparedLfo (c.sampleRate);
        auto single = preparedLfo (c.sampleRate);
        int wraps = 0;
        for (int b = 0; b < c.blocks; ++b)
        {
            const float blockOut = block.processSamples (c.blockSize, c.rate, WaveLfo::sawtooth, 10.0f, c.humanize);
            float singleOut = 0.0f;
            for (int i = 0; i < c.blockSize; ++i)
            {
                const double before = single.getPhase();
                singleOut = single.process (c.rate, WaveLfo::sawtooth, 10.0f, c.humanize);
                wraps += single.getPhase() < before ? 1 : 0;
            }
            ASSERT_LT (circularDistance (block.getPhase(), single.getPhase()), 1.0e-9) << c.sampleRate << " block " << b;
            if (nearCycleEnd (single.getPhase()))
                continue;
            ASSERT_NEAR (blockOut, singleOut, 1.0e-6f);
            ASSERT_EQ (block.getCurrentRandom(), single.getCurrentRandom());
            ASSERT_EQ (block.getRateFactor(), single.getRateFactor());
        }
        // One random value per completed cycle.
        EXPECT_EQ (single.getCurrentRandom(), wraps == 0 ? nthRandom (seed, 2) : nthRandom (seed, 2 * wraps + 1));
    }

    // No samples: nothing moves.
    auto lfo = preparedLfo (48000.0);
    lfo.processSamples (-5, 127.0f, WaveLfo::sine, 0.0f, 7);
    lfo.advancePhase (0, 127.0f, 7);
    EXPECT_EQ (lfo.getPhase(), 0.0);
}

TEST (WaveLfo, SeedsAndReset)
{
    // A zero seed is replaced; reset replays the same random sequence.
    auto zero = preparedLfo (48000.0, 0u);
    auto substitute = preparedLfo (48000.0, 0x12345678u);
    auto other = preparedLfo (48000.0, 0xA511E9B3u);
    std::vector<float> first;
    for (int i = 0; i < 48000; ++i)
    {
        const float y = zero.process (127.0f, WaveLfo::random, 0.0f, 7);
        first.push_back (y);
        EXPECT_EQ (y, substitute.process (127.0f, WaveLfo::random, 0.0f, 7));
        other.process (127.0f, WaveLfo::random, 0.0f, 7);
    }
    EXPECT_NE (zero.getCurrentRandom(), other.getCurrentRandom());

    zero.reset();
    EXPECT_EQ (zero.getPhase(), 0.0);
    EXPECT_EQ (zero.getRateFactor(), 1.0);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (zero.process (127.0f, WaveLfo::random, 0.0f, 7), first[(size_t) i]) << i;
}

// The sine and exponential that the control steps share with the control lanes: within an ulp
// of the true value (the double result rounded to a float for the sine) across the LFOs' range
// and beyond, and within two for the exponential across its range.
TEST (ControlMath, SineCosineAndExponentialAreWithinAnUlpOfTheTrueValues)
{
    using namespace wave::dsp::controlmath;
    const auto ulpsApart = [] (double a, double b, double unit) { return std::abs (a - b) / unit; };
    double worstSine = 0.0;
    const float ends[] { 0.0f, 1.0e-30f, 7.0f, 100.0f, 1.0e6f };
    for (int range = 0; range + 1 < 5; ++range)
    {
        const float from = ends[range], to = ends[range + 1];
        for (int i = 0; i <= 200000; ++i)
        {
            const float x = from + (to - from) * float (i) / 200000.0f;
            for (const float signedX : { x, -x })
            {
                const double trueSine = std::sin ((double) signedX), trueCosine = std::cos ((double) signedX);
                const auto unitOf = [] (double v) {
                    const float f = (float) v;
                    return std::max ((double) std::nextafter (std::abs (f), 2.0f) - std::abs (f), 1.0e-45);
                };
                worstSine = std::max ({ worstSine, ulpsApart (sineOrCosine (signedX, 0), trueSine, unitOf (trueSine)),
                                        ulpsApart (sineOrCosine (signedX, 1), trueCosine, unitOf (trueCosine)) });
            }
        }
    }
    EXPECT_LE (worstSine, 1.0);

    double worstExponential = 0.0;
    for (int i = 0; i <= 400000; ++i)
    {
        const double t = i < 200000 ? -700.0 + 1400.0 * i / 200000.0 : 6.0 * (i - 200000) / 200000.0;
        const double e = std::exp (t);
        worstExponential = std::max (worstExponential, ulpsApart (exponential (t), e, std::nextafter (e, 2.0 * e) - e));
    }
    EXPECT_LE (worstExponential, 2.0);
    EXPECT_EQ (exponential (0.0), 1.0);
}
