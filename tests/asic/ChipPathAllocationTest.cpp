// The chip path runs on the audio thread (or a voice-card worker) for every sounding voice: once
// prepared, its oscillators, mixer, high-pass, reconstruction stage and resampler make no heap
// allocation, also when their rates, cutoffs and ages change and when they are reset, and
// neither does the voice's chip clock that runs them together.

#include "AsicTestSupport.h"
#include "ThreadAllocations.h"
#include "dsp/WaveAsic.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using namespace wave::dsp;

TEST (ChipPathOnAudioThread, AllocatesNothing)
{
    wave::test::TestWaves waves;
    for (std::size_t i = 0; i < waves.samples.size(); ++i)
        waves.samples[i] = static_cast<std::int8_t> ((i * 29) ^ (i >> 7));

    std::array<OscillatorChipProxy, 2> oscillators;
    AsicHighpassFilter highpass;
    ReconstructionStage reconstruction;
    AsicResampler resampler;
    for (auto& o : oscillators)
        o.prepare();
    highpass.prepare (250000.0);
    reconstruction.prepare (250000.0);
    resampler.prepare (44100.0, 250000.0);

    wave::test::CountingThread audio;
    const auto allocations = audio.run ([&]
    {
        double chipPhase = 1.0;
        std::uint32_t noise = 0x9E3779B9u;
        float sum = 0.0f;
        for (int n = 0; n < 44100; ++n)
        {
            if (n % 1000 == 0)
            {
                oscillators[0].setFrequency (100.0f + n * 0.1f);
                oscillators[1].setFrequency (300.0f + n * 0.05f);
                reconstruction.setAge (float (n) / 44100.0f);
            }
            if (n == 20000)
            {
                highpass.reset();
                reconstruction.reset();
                resampler.reset();
                oscillators[0].reset (0.25);
            }
            chipPhase += 250000.0 / 44100.0;
            while (chipPhase >= 1.0)
            {
                chipPhase -= 1.0;
                const auto c1 = oscillators[0].tickCode (waves.data(), 12, float (n % 64), true);
                const auto c2 = oscillators[1].tickCode (waves.data(), 40, 63.0f - float (n % 64), true);
                float y = AsicOutputMixer::normaliseOutput (AsicOutputMixer::mixOscillatorCodes (c1, c2, 100, 60));
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                y += static_cast<float> (static_cast<std::int32_t> (noise)) * 0x1p-31f * 0.5f * 0.22f;
                y = highpass.process (y, 200.0f + float (n % 500));
                resampler.push (reconstruction.process (y));
            }
            sum += resampler.read (chipPhase);

            // The voice's chip clock over the same stages.
            AsicChipClock::Settings settings;
            settings.table = n % 128;
            settings.wavePositions = { float (n % 64), 20.5f };
            settings.levels = { 100, 60 };
            settings.noiseLevel = 0.3f;
            settings.highpass = n % 2 == 0;
            settings.highpassHz = 100.0f + float (n % 300);
            AsicChipClock::run (5, waves.data(), settings, oscillators[0], oscillators[1], noise, highpass, reconstruction, resampler);
            sum += resampler.read (0.25);
        }
        EXPECT_TRUE (std::isfinite (sum));
    });
    EXPECT_EQ (allocations, 0u);
}
} // namespace
