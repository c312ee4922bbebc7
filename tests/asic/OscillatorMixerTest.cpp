// The wave chip's oscillator and output adder: which sample a tick reads, how wave positions and
// tables are held in range, how the blend between neighbouring waves rounds, and how the 8-bit
// adder wraps.

#include "AsicTestSupport.h"
#include "dsp/WaveAsic.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <tuple>

namespace
{
using wave::dsp::AsicOutputMixer;
using wave::dsp::OscillatorChipProxy;
using wave::dsp::WavetableBank;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// An oscillator that stands still on sample `sample` of every wave.
OscillatorChipProxy heldOn (int sample)
{
    OscillatorChipProxy osc;
    osc.setFrequency (0.0f);
    osc.reset (sample / 128.0);
    return osc;
}

TEST (OscillatorChipProxy, EachTickAdvancesThenReadsTheSampleUnderThePhase)
{
    wave::test::TestWaves waves;
    for (int s = 0; s < 128; ++s)
        waves.at (5, 9, s) = static_cast<std::int8_t> (s - 64);

    // 1953.125 Hz is exactly one sample of the 128-sample wave per chip sample.
    OscillatorChipProxy osc;
    osc.prepare();
    osc.setFrequency (1953.125f);
    ASSERT_EQ (osc.phaseIncrement(), 1.0 / 128.0);
    for (int tick = 1; tick <= 300; ++tick)
        ASSERT_EQ (osc.tickCode (waves.data(), 5, 9.0f, true), (tick % 128) - 64) << "tick " << tick;
}

TEST (OscillatorChipProxy, PhaseStaysAFractionAtTheHighestFrequency)
{
    OscillatorChipProxy osc;
    osc.reset (0.9);
    osc.setFrequency (1.0e9f);
    wave::test::TestWaves waves;
    for (int i = 0; i < 1000; ++i)
    {
        osc.tickCode (waves.data(), 0, 0.0f, true);
        ASSERT_GE (osc.currentPhase(), 0.0);
        ASSERT_LT (osc.currentPhase(), 1.0);
    }
}

struct WaveCase
{
    float position;
    bool interpolate;
    int expected;
};

TEST (OscillatorChipProxy, WavePositionPicksAndBlendsWavesAtTheSameSample)
{
    // Sample 5 of table 3 holds 10 x wave + 1 in every wave, except where set below; sample 6
    // checks that the blend never takes the neighbouring sample.
    wave::test::TestWaves waves;
    for (int w = 0; w < 64; ++w)
    {
        waves.at (3, w, 5) = static_cast<std::int8_t> (w - 32);
        waves.at (3, w, 6) = 100;
    }
    waves.at (3, 62, 5) = 10;
    waves.at (3, 63, 5) = 13;
    waves.at (3, 20, 5) = 10;
    waves.at (3, 21, 5) = 11;
    waves.at (3, 40, 5) = -128;
    waves.at (3, 41, 5) = 127;

    const WaveCase cases[] = {
        { 63.0f, true, 13 },        // the last wave has no neighbour to blend with
        { 100.0f, true, 13 },       // beyond the table: wave 63
        { inf, true, 13 },
        { 62.5f, true, 12 },        // halfway between 10 and 13 is 11.5: halves go to even
        { 20.5f, true, 10 },        // 10.5 goes to 10
        { 20.75f, true, 11 },
        { 62.5f, false, 10 },       // without interpolation the integer wave alone
        { 40.999f, true, 127 },     // the blend stays within the code range
        { 40.001f, true, -128 },
        { 0.0f, true, -32 },
        { -3.0f, true, -32 },       // negative positions read wave 0
        { -inf, true, -32 },
        { nan, true, -32 },
        { 7.25f, true, -25 },       // -25 + 0.25 x 1 rounds to -25
        { 7.75f, true, -24 },
    };
    for (const auto& c : cases)
    {
        auto osc = heldOn (5);
        EXPECT_EQ (osc.tickCode (waves.data(), 3, c.position, c.interpolate), c.expected)
            << "position " << c.position << (c.interpolate ? " interpolated" : "");
    }
}

TEST (OscillatorChipProxy, TableNumbersOutsideTheBankReadTheNearestTable)
{
    wave::test::TestWaves waves;
    waves.at (0, 2, 9) = -7;
    waves.at (127, 2, 9) = 55;
    waves.at (64, 2, 9) = 21;

    const std::pair<int, int> cases[] = {
        { 64, 21 }, { 0, -7 }, { -1, -7 }, { INT_MIN, -7 }, { 127, 55 }, { 128, 55 }, { INT_MAX, 55 },
    };
    for (const auto& [table, expected] : cases)
    {
        auto osc = heldOn (9);
        EXPECT_EQ (osc.tickCode (waves.data(), table, 2.0f, true), expected) << "table " << table;
    }
}

TEST (OscillatorChipProxy, SetFrequencyHoldsTheIncrementWithinTheChipsRange)
{
    const std::pair<float, double> cases[] = {
        { 440.0f, 440.0 / 250000.0 },
        { 122500.0f, 0.49 },
        { 200000.0f, 0.49 }, // not 0.8
        { inf, 0.49 },
        { 0.0f, 0.0 },
        { -5.0f, 0.0 },      // a negative frequency stops the oscillator
        { -inf, 0.0 },
        { nan, 0.0 },
    };
    for (const auto& [hz, increment] : cases)
    {
        OscillatorChipProxy osc;
        osc.setFrequency (hz);
        EXPECT_DOUBLE_EQ (osc.phaseIncrement(), increment) << hz << " Hz";
    }

    // A stopped oscillator holds its sample.
    wave::test::TestWaves waves;
    waves.at (0, 0, 40) = 77;
    OscillatorChipProxy osc;
    osc.reset (40.5 / 128.0);
    osc.setFrequency (-100.0f);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (osc.tickCode (waves.data(), 0, 0.0f, false), 77);
}

TEST (OscillatorChipProxy, ResetStartsAtTheFractionalPartOfThePhase)
{
    const std::pair<double, double> cases[] = {
        { 0.25, 0.25 }, { 1.75, 0.75 }, { -0.25, 0.75 }, { 3.0, 0.0 },
        { -1.0e-20, 0.0 }, // 1 - 1e-20 is 1.0 in double: the wave's start, not past its end
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
        { std::numeric_limits<double>::infinity(), 0.0 },
        { -std::numeric_limits<double>::infinity(), 0.0 },
        { 1.0e300, 0.0 },
    };
    for (const auto& [start, phase] : cases)
    {
        OscillatorChipProxy osc;
        osc.setFrequency (123.0f);
        osc.reset (start);
        EXPECT_DOUBLE_EQ (osc.currentPhase(), phase) << "start " << start;
    }

    OscillatorChipProxy osc;
    osc.reset (0.7);
    osc.prepare();
    EXPECT_EQ (osc.currentPhase(), 0.0);
}

TEST (OscillatorChipProxy, ReadsTheBankAtTableWaveAndSample)
{
    // The built-in tables, and a render snapshot of them as the engine reads them per chunk.
    const WavetableBank bank;
    const auto snapshot = bank.renderSnapshot();
    const std::tuple<int, int, int> places[] = { { 0, 0, 0 }, { 3, 17, 99 }, { 29, 63, 127 }, { 64, 40, 5 }, { 127, 63, 127 } };
    for (const auto& [table, wave, sample] : places)
    {
        auto osc = heldOn (sample);
        EXPECT_EQ (osc.tickCode (bank, table, float (wave), false), bank.sample (table, wave, sample))
            << table << "/" << wave << "/" << sample;
        EXPECT_EQ (osc.tickCode (snapshot, table, float (wave) + 0.5f, false), bank.sample (table, wave, sample));
    }
}

struct MixCase
{
    int c1, c2, level1, level2, expected;
};

TEST (AsicOutputMixer, SumsScaledCodesAndWrapsInEightBits)
{
    const MixCase cases[] = {
        { 127, 127, 112, 112, -34 },  // 222 wraps to -34, it is not clamped
        { -128, -128, 127, 127, 2 },  // -32512 >> 7 = -254 wraps to 2
        { 64, 0, 127, 0, 63 },        // 8128 / 128 = 63.5 rounds down
        { -1, 0, 1, 0, -1 },          // -1 / 128 rounds towards minus infinity
        { 1, 0, 1, 0, 0 },
        { -128, 0, 127, 0, -127 },
        { 50, 60, 64, 64, 55 },
        { 100, -100, 255, 127, 0 },   // only the low 7 bits of a level count
        { 127, 0, 128, 0, 0 },
        { 127, 127, 64, 64, 127 },    // the largest sum that still fits
        { 127, 127, 65, 65, -128 },   // 128 wraps to the bottom
    };
    for (const auto& c : cases)
        EXPECT_EQ (AsicOutputMixer::mixOscillatorCodes (static_cast<std::int8_t> (c.c1), static_cast<std::int8_t> (c.c2),
                                                        static_cast<std::uint8_t> (c.level1), static_cast<std::uint8_t> (c.level2)),
                   c.expected)
            << c.c1 << " x " << c.level1 << " + " << c.c2 << " x " << c.level2;
}

TEST (AsicOutputMixer, NormalisesCodesByOneHundredTwentyEight)
{
    EXPECT_EQ (AsicOutputMixer::normaliseOutput (-128), -1.0f);
    EXPECT_EQ (AsicOutputMixer::normaliseOutput (127), 127.0f / 128.0f);
    EXPECT_EQ (AsicOutputMixer::normaliseOutput (0), 0.0f);
    EXPECT_EQ (AsicOutputMixer::normaliseOutput (-1), -1.0f / 128.0f);
}
} // namespace
