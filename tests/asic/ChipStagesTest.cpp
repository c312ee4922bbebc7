// The analog stages behind the wave chip: the 16-bit high-pass and the reconstruction stage.

#include "AsicTestSupport.h"
#include "dsp/WaveAsic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using wave::dsp::AsicHighpassFilter;
using wave::dsp::ReconstructionStage;
using wave::test::sineGainDb;

constexpr double chipRate = 250000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

AsicHighpassFilter preparedHighpass()
{
    AsicHighpassFilter hp;
    hp.prepare (chipRate);
    return hp;
}

ReconstructionStage preparedReconstruction (float age = 0.0f)
{
    ReconstructionStage stage;
    stage.setAge (age);
    stage.prepare (chipRate);
    return stage;
}

// --- High-pass ---------------------------------------------------------------------------------

TEST (AsicHighpassFilter, EveryOutputLiesOnTheSixteenBitGrid)
{
    auto hp = preparedHighpass();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> signal (-3.5f, 3.5f);
    std::uniform_real_distribution<float> cutoff (0.0f, 130000.0f);
    float fc = 1000.0f;
    for (int n = 0; n < 200000; ++n)
    {
        if (n % 500 == 0)
            fc = cutoff (random);
        const float out = hp.process (signal (random), fc);
        const float steps = out * 32768.0f;
        ASSERT_EQ (steps, std::round (steps)) << "sample " << n;
        ASSERT_GE (steps, -32767.0f);
        ASSERT_LE (steps, 32767.0f);
    }
}

TEST (AsicHighpassFilter, IsASecondOrderButterworthHighpass)
{
    struct Case
    {
        double hz, cutoff, expectedDb, toleranceDb;
    };
    const Case cases[] = {
        { 1000.0, 1000.0, -3.0103, 0.05 },    // -3 dB at the cutoff
        { 10000.0, 1000.0, 0.0, 0.05 },       // the passband
        { 100.0, 1000.0, -40.0, 0.3 },        // 40 dB per decade below the cutoff
        { 200.0, 20.0, 0.0, 0.05 },
    };
    for (const auto& c : cases)
    {
        auto hp = preparedHighpass();
        const float cutoff = static_cast<float> (c.cutoff);
        const double db = sineGainDb ([&] (float x) { return hp.process (x, cutoff); }, c.hz, chipRate, 0.5, 250000, 250000);
        EXPECT_NEAR (db, c.expectedDb, c.toleranceDb) << c.hz << " Hz through " << c.cutoff << " Hz";
    }
}

TEST (AsicHighpassFilter, RemovesDirectCurrent)
{
    auto hp = preparedHighpass();
    float out = 1.0f;
    for (int n = 0; n < 100000; ++n)
        out = hp.process (0.5f, 200.0f);
    EXPECT_EQ (out, 0.0f);
}

TEST (AsicHighpassFilter, CutoffIsHeldBetweenTenHertzAndNearlyNyquist)
{
    // Each pair must run exactly alike: the first cutoff acts as the second.
    const std::pair<float, float> cases[] = {
        { 3.0f, 10.0f }, { 0.0f, 10.0f }, { -500.0f, 10.0f }, { nan, 10.0f }, { -inf, 10.0f },
        { 200000.0f, 112500.0f }, { inf, 112500.0f }, { 1.0e30f, 112500.0f },
    };
    for (const auto& [given, held] : cases)
    {
        auto a = preparedHighpass();
        auto b = preparedHighpass();
        for (int n = 0; n < 2000; ++n)
        {
            const float x = static_cast<float> (0.6 * std::sin (n * 0.01) + 0.3 * std::sin (n * 1.7));
            ASSERT_EQ (a.process (x, given), b.process (x, held)) << given << " Hz, sample " << n;
        }
    }
}

TEST (AsicHighpassFilter, LargeNegativeSwingsSitOnTheLowestStep)
{
    auto hp = preparedHighpass();
    EXPECT_EQ (hp.process (-3.0f, 10.0f), -32767.0f / 32768.0f);
    EXPECT_EQ (hp.process (3.0f, 10.0f), 32767.0f / 32768.0f);
}

TEST (AsicHighpassFilter, ResetClearsTheStatesOnly)
{
    auto hp = preparedHighpass();
    for (int n = 0; n < 1000; ++n)
        hp.process (n % 2 ? 0.9f : -0.9f, 500.0f);
    hp.reset();
    auto fresh = preparedHighpass();
    for (int n = 0; n < 1000; ++n)
    {
        const float x = static_cast<float> (std::sin (n * 0.05));
        ASSERT_EQ (hp.process (x, 500.0f), fresh.process (x, 500.0f));
    }
}

// --- Reconstruction -------------------------------------------------------------------------

TEST (ReconstructionStage, SaturationCurveBendsMoreWithAge)
{
    const std::pair<float, double> cases[] = {
        { 0.0f, 1.0 }, { 1.0f, 1.16 }, { 0.5f, 1.08 },
        { -1.0f, 1.0 }, { 2.0f, 1.16 }, { nan, 1.0 }, { inf, 1.16 }, { -inf, 1.0 },
    };
    for (const auto& [age, k] : cases)
    {
        const auto stage = preparedReconstruction (age);
        const auto& table = stage.saturationTable();
        EXPECT_FLOAT_EQ (table[254], static_cast<float> (std::tanh (k))) << "age " << age;
        EXPECT_FLOAT_EQ (table[0], static_cast<float> (-std::tanh (k))) << "age " << age;
        EXPECT_EQ (table[127], 0.0f);
        EXPECT_FLOAT_EQ (table[127 + 50], static_cast<float> (std::tanh (k * 50 / 127.0))) << "age " << age;
        for (int i = 0; i < 127; ++i)
            ASSERT_EQ (table[std::size_t (i)], -table[std::size_t (254 - i)]);
    }

    // Changing the age later rebuilds the curve.
    auto stage = preparedReconstruction (0.0f);
    stage.setAge (1.0f);
    EXPECT_FLOAT_EQ (stage.saturationTable()[254], static_cast<float> (std::tanh (1.16)));
    EXPECT_EQ (stage.currentAge(), 1.0f);
}

// Two fresh stages fed `a` and `b` over and over give the same outputs.
void expectSameCode (float a, float b)
{
    auto first = preparedReconstruction (0.3f);
    auto second = preparedReconstruction (0.3f);
    for (int n = 0; n < 500; ++n)
        ASSERT_EQ (first.process (a), second.process (b)) << a << " against " << b << ", sample " << n;
}

TEST (ReconstructionStage, QuantisesToEightBitsWithTheEndsHeld)
{
    // One and above read the top entry; below -1 the bottom one.
    for (const float v : { 1.5f, 1.0e30f, inf })
        expectSameCode (v, 1.0f);
    for (const float v : { -1.0001f, -1.0e30f, -inf })
        expectSameCode (v, -1.0f);
    // Halves go away from zero: 0.5 x 127 = 63.5 is code 64.
    expectSameCode (0.5f, 64.0f / 127.0f);
    expectSameCode (-0.5f, -64.0f / 127.0f);
    expectSameCode (0.49f / 127.0f, 0.0f);
    expectSameCode (nan, 0.0f);

    // Different codes do differ.
    auto a = preparedReconstruction();
    auto b = preparedReconstruction();
    EXPECT_NE (a.process (0.5f), b.process (63.0f / 127.0f));
}

TEST (ReconstructionStage, PassesTheAudioBandAndBlocksDirectCurrent)
{
    // A 1 kHz tone at half scale comes through at the level that the 8-bit code and the
    // saturation curve alone give it: the smoothing filters and the DC blocker leave it alone.
    {
        auto stage = preparedReconstruction();
        const auto& table = stage.saturationTable();
        const double curveDb = sineGainDb ([&] (float x) { return table[std::size_t (std::lround (x * 127.0f) + 127)]; },
                                           1000.0, chipRate, 0.5, 0, 250000);
        const double db = sineGainDb ([&] (float x) { return stage.process (x); }, 1000.0, chipRate, 0.5, 250000, 250000);
        EXPECT_NEAR (db, curveDb, 0.1);
        EXPECT_LT (curveDb, -0.3); // and the curve does bend it
    }
    // Far above the audio band the two smoothing filters take most of it away.
    {
        auto stage = preparedReconstruction();
        const double db = sineGainDb ([&] (float x) { return stage.process (x); }, 80000.0, chipRate, 0.5, 25000, 250000);
        EXPECT_LT (db, -30.0);
    }
    // Direct current dies away through the 7 Hz blocker: after one second, down to what the
    // blocker's float state can resolve beside a signal of 0.46 (about 1e-4, -80 dB).
    {
        auto stage = preparedReconstruction();
        float first = 0.0f, out = 1.0f;
        for (int n = 0; n < 250000; ++n)
        {
            out = stage.process (0.5f);
            first = std::max (first, out);
        }
        EXPECT_GT (first, 0.4f);
        EXPECT_LT (std::abs (out), 2.0e-4f);
    }
}

TEST (ReconstructionStage, ResetClearsEveryState)
{
    auto stage = preparedReconstruction();
    for (int n = 0; n < 1000; ++n)
        stage.process (n % 3 ? 0.8f : -0.8f);
    stage.reset();
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ (stage.process (0.0f), 0.0f);
}
} // namespace
