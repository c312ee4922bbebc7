// Every public entry of the chip path fed the values that host parameters, plug-in state and
// modulation sums can carry: NaN, infinities and huge numbers. Each gives a defined, finite result
// (and, under the sanitizer build, no undefined behaviour on the way).

#include "AsicTestSupport.h"
#include "dsp/WaveAsic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace
{
using namespace wave::dsp;

// INT_MAX has no exact float: it rounds up to 2147483648, one more than an int can hold, so a
// plain cast back to int would overflow. INT_MIN converts exactly.
const float hostileFloats[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1.0e30f,
    -1.0e30f,
    static_cast<float> (INT_MAX),
    static_cast<float> (INT_MIN),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),
};

const double hostileDoubles[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1.0e30,
    -1.0e30,
    double (INT_MAX),
    double (INT_MIN),
    std::numeric_limits<double>::max(),
    0.0,
};

// Table numbers: 128 is one past the last table, -1 is one before the first, and 0 is a valid one
// beside them.
const int hostileInts[] = { INT_MIN, INT_MAX, -1, 128, 0 };

// Scaling by 32768, a power of two, adds no rounding of its own, so the whole-number test sees the
// output exactly. The lowest step allowed is -32767: an output of -1.0 would give -32768 and fail.
bool onSixteenBitGrid (float v)
{
    const float steps = v * 32768.0f;
    return std::isfinite (v) && steps == std::round (steps) && std::abs (steps) <= 32767.0f;
}

TEST (HostileValues, OscillatorStaysInsideTheBank)
{
    wave::test::TestWaves waves;
    for (std::size_t i = 0; i < waves.samples.size(); ++i)
        waves.samples[i] = static_cast<std::int8_t> (i * 37);

    for (const double start : hostileDoubles)
        for (const float hz : hostileFloats)
            for (const float position : hostileFloats)
                for (const int table : hostileInts)
                {
                    OscillatorChipProxy osc;
                    osc.reset (start);
                    osc.setFrequency (hz);
                    ASSERT_GE (osc.currentPhase(), 0.0);
                    ASSERT_LT (osc.currentPhase(), 1.0);
                    ASSERT_GE (osc.phaseIncrement(), 0.0);
                    ASSERT_LE (osc.phaseIncrement(), 0.49);
                    // At the top increment of 0.49 the eight ticks cover 3.92 cycles, so the phase
                    // wraps at least three times. Both interpolation settings are ticked because
                    // only one of them blends with the next wave.
                    for (int n = 0; n < 4; ++n)
                    {
                        osc.tickCode (waves.data(), table, position, true);
                        osc.tickCode (waves.data(), table, position, false);
                        // A phase of NaN fails this as well, because every ordered comparison with
                        // NaN is false.
                        ASSERT_LT (osc.currentPhase(), 1.0);
                    }
                }
}

TEST (HostileValues, HighpassStaysOnItsGrid)
{
    for (const double rate : hostileDoubles)
        for (const float cutoff : hostileFloats)
        {
            AsicHighpassFilter hp;
            hp.prepare (rate);
            // One filter takes all ten inputs in a row, so a NaN or infinity kept in its state
            // would spoil the outputs after it.
            for (const float input : hostileFloats)
                ASSERT_TRUE (onSixteenBitGrid (hp.process (input, cutoff))) << rate << " Hz rate, cutoff " << cutoff << ", input " << input;
            // It still filters sensibly afterwards.
            for (int n = 0; n < 1000; ++n)
                ASSERT_TRUE (onSixteenBitGrid (hp.process (static_cast<float> (std::sin (n * 0.3)), 1000.0f)));
        }

    // Hostile cutoffs at the chip rate, every sample.
    AsicHighpassFilter hp;
    hp.prepare (250000.0);
    for (int n = 0; n < 10000; ++n)
        ASSERT_TRUE (onSixteenBitGrid (hp.process (static_cast<float> (std::sin (n * 0.1)), hostileFloats[n % std::size (hostileFloats)])));
}

TEST (HostileValues, ReconstructionOutputStaysFinite)
{
    for (const double rate : hostileDoubles)
        for (const float age : hostileFloats)
        {
            ReconstructionStage stage;
            stage.setAge (age);
            stage.prepare (rate);
            const float a = stage.currentAge();
            ASSERT_TRUE (a >= 0.0f && a <= 1.0f) << age;
            for (const float input : hostileFloats)
                for (int n = 0; n < 50; ++n)
                    ASSERT_TRUE (std::isfinite (stage.process (input))) << rate << " Hz, age " << age << ", input " << input;
            // The full swing at half the sample rate keeps driving the filters, so a filter made
            // unstable by a hostile rate can show itself by growing past 100.
            for (int n = 0; n < 5000; ++n)
            {
                const float out = stage.process (n % 2 ? 1.0f : -1.0f);
                ASSERT_TRUE (std::isfinite (out) && std::abs (out) < 100.0f) << rate << " Hz";
            }
        }
}

TEST (HostileValues, ResamplerOutputStaysFinite)
{
    for (const double host : hostileDoubles)
    {
        AsicResampler r;
        r.prepare (host, 250000.0);
        ASSERT_GE (r.taps(), 96);
        ASSERT_LE (r.taps(), 32768);
        ASSERT_EQ (r.taps() % 4, 0);

        for (const float value : hostileFloats)
            for (int n = 0; n < r.taps(); ++n)
                r.push (value);
        for (const double fraction : hostileDoubles)
            ASSERT_TRUE (std::isfinite (r.read (fraction))) << host << " Hz, fraction " << fraction;

        // A pushed value that is not a number is silence; one too large is clipped.
        r.reset();
        // As many pushes as there are taps replace the whole history, so the reading depends on
        // these values alone.
        for (int n = 0; n < r.taps(); ++n)
            r.push (std::numeric_limits<float>::quiet_NaN());
        ASSERT_EQ (r.read (0.5), 0.0f);
        for (int n = 0; n < 2 * r.taps(); ++n)
            r.push (std::numeric_limits<float>::infinity());
        // With a constant in every tap the reading is that constant times the sum of the weights,
        // so it must land on the clip level. The tolerance is relative because float rounding
        // grows with the level.
        ASSERT_NEAR (r.read (0.5), AsicResampler::maximumSample, AsicResampler::maximumSample * 1.0e-4f) << host << " Hz";
    }

    // A hostile chip rate as well.
    for (const double chip : hostileDoubles)
    {
        AsicResampler r;
        r.prepare (48000.0, chip);
        for (int n = 0; n < r.taps(); ++n)
            r.push (0.25f);
        // The sum of the weights must come out near one whatever the chip rate: 1e-4 on 0.25
        // allows it to be off by 0.04 percent.
        EXPECT_NEAR (r.read (0.3), 0.25f, 1.0e-4f) << "chip rate " << chip;
    }
}
} // namespace
