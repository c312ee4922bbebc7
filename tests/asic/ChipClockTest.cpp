// The voice's chip clock runs the chip samples of a host sample in one call. It must give exactly
// what the stages' per-sample calls give in the voice's order: both oscillators' tickCode
// (interpolating), the mix at the level codes, normalise, the voice's noise, the high-pass in
// filter modes 1..3, the reconstruction stage and push.

#include "AsicTestSupport.h"
#include "dsp/WaveAsic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using namespace wave::dsp;

struct ChipStages
{
    OscillatorChipProxy oscillator1, oscillator2;
    AsicHighpassFilter highpass;
    ReconstructionStage reconstruction;
    AsicResampler resampler;
    std::uint32_t noise = 0x1234567u;

    explicit ChipStages (double hostRate)
    {
        highpass.prepare (250000.0);
        reconstruction.setAge (0.4f);
        reconstruction.prepare (250000.0);
        if (hostRate > 0.0)
            resampler.prepare (hostRate, 250000.0);
    }

    void runPerSample (int count, const std::int8_t* samples, const AsicChipClock::Settings& s)
    {
        for (int n = 0; n < count; ++n)
        {
            const auto c1 = oscillator1.tickCode (samples, s.table, s.wavePositions[0], true);
            const auto c2 = oscillator2.tickCode (samples, s.table, s.wavePositions[1], true);
            float y = AsicOutputMixer::normaliseOutput (AsicOutputMixer::mixOscillatorCodes (c1, c2, s.levels[0], s.levels[1]));
            y += AsicChipClock::nextNoise (noise) * s.noiseLevel * AsicChipClock::noiseScale;
            if (s.highpass)
                y = highpass.process (y, s.highpassHz);
            resampler.push (reconstruction.process (y));
        }
    }

    void runClock (int count, const std::int8_t* samples, const AsicChipClock::Settings& s)
    {
        AsicChipClock::run (count, samples, s, oscillator1, oscillator2, noise, highpass, reconstruction, resampler);
    }
};

wave::test::TestWaves randomWaves (unsigned seed)
{
    wave::test::TestWaves waves;
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> code (-128, 127);
    for (auto& s : waves.samples)
        s = static_cast<std::int8_t> (code (random));
    return waves;
}

TEST (AsicChipClock, GivesExactlyWhatThePerSampleCallsGive)
{
    const auto waves = randomWaves (3);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> position (-2.0f, 66.0f);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> level (0, 255), table (-3, 130), count (0, 9);

    for (const double host : { 44100.0, 48000.0 })
    {
        ChipStages perSample (host), clock (host);
        const double start1 = unit (random), start2 = unit (random);
        for (auto* stages : { &perSample, &clock })
        {
            stages->oscillator1.reset (start1);
            stages->oscillator2.reset (start2);
        }

        AsicChipClock::Settings s;
        for (int run = 0; run < 20000; ++run)
        {
            if (run % 37 == 0)
            {
                s.table = table (random);
                s.wavePositions = { position (random), run % 5 == 0 ? 63.0f : position (random) };
                s.levels = { static_cast<std::uint8_t> (level (random)), static_cast<std::uint8_t> (level (random)) };
                s.noiseLevel = unit (random);
                s.highpass = run % 3 != 0;
                s.highpassHz = 10.0f + 20000.0f * unit (random) * unit (random);
                const float hz1 = 4000.0f * unit (random), hz2 = 4000.0f * unit (random);
                for (auto* stages : { &perSample, &clock })
                {
                    stages->oscillator1.setFrequency (hz1);
                    stages->oscillator2.setFrequency (hz2);
                }
            }
            const int n = count (random);
            perSample.runPerSample (n, waves.data(), s);
            clock.runClock (n, waves.data(), s);
            const double fraction = unit (random);
            ASSERT_EQ (perSample.resampler.read (fraction), clock.resampler.read (fraction)) << host << " Hz, run " << run;
        }
        EXPECT_EQ (perSample.oscillator1.currentPhase(), clock.oscillator1.currentPhase());
        EXPECT_EQ (perSample.oscillator2.currentPhase(), clock.oscillator2.currentPhase());
        EXPECT_EQ (perSample.noise, clock.noise);
        EXPECT_NE (perSample.resampler.read (0.5), 0.0f);
    }
}

TEST (AsicChipClock, RunsWithoutAPreparedResamplerAndWithHostileSettings)
{
    const auto waves = randomWaves (4);
    ChipStages perSample (0.0), clock (0.0);
    AsicChipClock::Settings s;
    s.levels = { 90, 70 };
    s.highpass = true;
    s.highpassHz = 300.0f;
    s.noiseLevel = 0.5f;
    for (int run = 0; run < 100; ++run)
    {
        perSample.runPerSample (6, waves.data(), s);
        clock.runClock (6, waves.data(), s);
    }
    EXPECT_EQ (perSample.oscillator1.currentPhase(), clock.oscillator1.currentPhase());
    EXPECT_EQ (perSample.noise, clock.noise);
    EXPECT_EQ (clock.resampler.read (0.5), 0.0f);

    // Settings as odd as a modulation sum can make them.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    ChipStages hostile (48000.0);
    hostile.oscillator1.setFrequency (inf);
    hostile.oscillator2.setFrequency (nan);
    for (const float v : { nan, inf, -inf, 1.0e30f, -1.0e30f })
    {
        AsicChipClock::Settings odd;
        odd.table = v > 0.0f ? 1 << 30 : -(1 << 30);
        odd.wavePositions = { v, -v };
        odd.levels = { 255, 255 };
        odd.noiseLevel = v;
        odd.highpass = true;
        odd.highpassHz = v;
        for (int run = 0; run < 200; ++run)
        {
            hostile.runClock (6, waves.data(), odd);
            ASSERT_TRUE (std::isfinite (hostile.resampler.read (0.5))) << v;
        }
    }
}
} // namespace
