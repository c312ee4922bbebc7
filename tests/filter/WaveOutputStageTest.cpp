// The output stage: slew limit, drive and noise as the circuit ages, the DC blocker, and the
// recomputation after prepare and reset.

#include "FilterTestSignals.h"
#include "ThreadAllocations.h"
#include "dsp/WaveOutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using wave::dsp::WaveOutputStage;

TEST (WaveOutputStage, AgeSetsSlewLimitDriveAndNoiseLevel)
{
    struct Case
    {
        double rate;
        float age;
        float slewLimit;
        float drive;
        float noiseLevel;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 6.6666667f, 0.82f, 1.5e-6f },
        { 48000.0, 1.0f, 5.0f, 0.94f, 5.5e-6f },
        { 48000.0, 0.5f, 5.8333333f, 0.88f, 3.5e-6f },
        { 96000.0, 0.0f, 3.3333333f, 0.82f, 1.5e-6f },
        { 400000.0, 1.0f, 0.6f, 0.94f, 5.5e-6f },
        { 48000.0, 7.0f, 5.0f, 0.94f, 5.5e-6f },  // ages beyond 1 act as 1
        { 48000.0, -3.0f, 6.6666667f, 0.82f, 1.5e-6f },
    };
    for (const auto& c : cases)
    {
        WaveOutputStage stage;
        stage.prepare (c.rate);
        stage.process (0.0f, 0.0f, c.age);
        EXPECT_FLOAT_EQ (stage.getSlewLimit(), c.slewLimit) << c.rate << " " << c.age;
        EXPECT_FLOAT_EQ (stage.getDrive(), c.drive);
        EXPECT_FLOAT_EQ (stage.getNoiseLevel(), c.noiseLevel);
        EXPECT_FLOAT_EQ (stage.getDcCoefficient(), std::exp (-20.106194f / static_cast<float> (c.rate)));
    }
}

// The first output after a step from silence to `level`: the saturated step, limited by the slew
// limit, plus the first noise sample.
TEST (WaveOutputStage, SlewLimitActsOnlyAtHighRates)
{
    struct Case
    {
        double rate;
        float age;
        float expectedStep;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, std::tanh (4.0f * 0.82f) }, // 6.67 per sample: far above any step
        { 48000.0, 1.0f, std::tanh (4.0f * 0.94f) },
        { 400000.0, 0.0f, 0.8f },                     // 320000 / 400000
        { 400000.0, 1.0f, 0.6f },                     // 240000 / 400000
    };
    for (const auto& c : cases)
    {
        WaveOutputStage stage;
        stage.prepare (c.rate);
        const auto out = stage.process (4.0f, -4.0f, c.age);
        EXPECT_NEAR (out.left, c.expectedStep, 1.0e-5f) << c.rate << " " << c.age;
        EXPECT_NEAR (out.right, -c.expectedStep, 1.0e-5f);
    }
}

TEST (WaveOutputStage, SilenceGivesOnlyTheAgedNoiseDifferentOnEachSide)
{
    for (const float age : { 0.0f, 1.0f })
    {
        WaveOutputStage stage;
        stage.prepare (48000.0);
        const double level = 1.5e-6 + 4.0e-6 * age;

        std::uint32_t state = WaveOutputStage::noiseSeed;
        std::vector<float> left, right;
        for (int n = 0; n < 48000; ++n)
        {
            const auto out = stage.process (0.0f, 0.0f, age);
            left.push_back (out.left);
            right.push_back (out.right);

            // Left takes the first of two generator steps, right the second.
            state = wave::test::referenceXorshift (state);
            ASSERT_NEAR (out.left, level * wave::test::referenceSignedUnit (state), level * 1.0e-6) << n;
            state = wave::test::referenceXorshift (state);
            ASSERT_NEAR (out.right, level * wave::test::referenceSignedUnit (state), level * 1.0e-6) << n;
        }
        // Uniform noise of peak `level`: RMS level / sqrt 3, and no correlation between the sides.
        EXPECT_NEAR (wave::test::rms (left), level / std::sqrt (3.0), level * 0.01);
        EXPECT_NEAR (wave::test::rms (right), level / std::sqrt (3.0), level * 0.01);
        EXPECT_LE (wave::test::peak (left), level);
        double correlation = 0.0;
        for (std::size_t i = 0; i < left.size(); ++i)
            correlation += static_cast<double> (left[i]) * right[i];
        correlation /= static_cast<double> (left.size()) * wave::test::rms (left) * wave::test::rms (right);
        EXPECT_LT (std::abs (correlation), 0.02);
    }
}

TEST (WaveOutputStage, ConstantInputDecaysWithTheDcBlocker)
{
    constexpr double rate = 48000.0;
    WaveOutputStage stage;
    stage.prepare (rate);

    // One time constant of the 3.2 Hz blocker later, the blocked level is e^-1 of the step.
    const auto tau = static_cast<int> (std::lround (rate / (2.0 * 3.14159265358979 * 3.2)));
    float atTau = 0.0f;
    float atEnd = 0.0f;
    for (int n = 0; n <= static_cast<int> (rate); ++n)
    {
        const auto out = stage.process (1.0f, 1.0f, 0.0f);
        if (n == tau)
            atTau = out.left;
        atEnd = out.left;
    }
    EXPECT_NEAR (atTau, std::tanh (0.82f * std::exp (-1.0f)), 2.0e-4f);
    EXPECT_LT (std::abs (atEnd), 1.0e-5f);
}

TEST (WaveOutputStage, PrepareAndResetRecomputeForTheNextAge)
{
    WaveOutputStage stage;
    stage.prepare (48000.0);
    stage.process (0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (stage.getSlewLimit(), 5.0f);

    // Same age as before, new rate: the limit follows the rate.
    stage.prepare (400000.0);
    EXPECT_FLOAT_EQ (stage.getSlewLimit(), 0.8f); // age 0 until the next sample
    const auto out = stage.process (4.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (stage.getSlewLimit(), 0.6f);
    EXPECT_NEAR (out.left, 0.6f, 1.0e-5f);

    // reset restarts the noise sequence and clears the state.
    const auto first = [&]
    {
        stage.reset();
        return stage.process (0.0f, 0.0f, 0.5f);
    };
    const auto a = first();
    const auto b = first();
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (WaveOutputStage, ProcessingAllocatesNothing)
{
    WaveOutputStage stage;
    stage.prepare (48000.0);
    wave::test::CountingThread audio;
    const auto allocations = audio.run ([&]
    {
        for (int n = 0; n < 4800; ++n)
            stage.process (0.5f, -0.5f, static_cast<float> (n % 10) / 10.0f);
        stage.reset();
    });
    EXPECT_EQ (allocations, 0u);
}
} // namespace
