// The chip clocks of several voices in vector lanes (AsicChipLanes) against each voice's own
// chip clock (AsicChipClock::run, then AsicResampler::read): every read, every resampler history
// and every stage state must be identical bit for bit, on every path, with lanes that run
// different numbers of chip samples (none, the 5 or 6 of a 48 kHz host, the 31 of an 8 kHz one),
// run in step (sixteen reading one blended row), stop early, switch the high-pass on and off, wrap
// the mixer, read the last samples of the bank, or have no prepared resampler.

#include "AsicTestSupport.h"
#include "dsp/AsicChipLanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace wave::dsp;
using Path = AsicChipLanes::Path;

struct Voice
{
    std::array<OscillatorChipProxy, 2> oscillators;
    AsicHighpassFilter highpass;
    ReconstructionStage reconstruction;
    AsicResampler resampler;
    std::uint32_t noise = 0;

    Voice (int index, double hostRate, float age)
    {
        highpass.prepare (250000.0);
        reconstruction.setAge (age);
        reconstruction.prepare (250000.0);
        if (hostRate > 0.0)
            resampler.prepare (hostRate, 250000.0);
        noise = 0x9E3779B9u ^ std::uint32_t (index * 7919);
        oscillators[0].reset (0.013 * index);
        oscillators[1].reset (0.71 - 0.02 * index);
    }

    AsicChipLanes::Stages stages()
    {
        return { { &oscillators[0], &oscillators[1] }, &noise, &highpass, &reconstruction, &resampler };
    }

    // The stages' states, seen through what each gives next for the same input.
    bool sameAs (Voice& o)
    {
        const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
        return oscillators[0].currentPhase() == o.oscillators[0].currentPhase()
            && oscillators[1].currentPhase() == o.oscillators[1].currentPhase() && noise == o.noise
            && same (highpass.process (0.25f, 1000.0f), o.highpass.process (0.25f, 1000.0f))
            && same (reconstruction.process (0.25f), o.reconstruction.process (0.25f))
            && same (resampler.read (0.37), o.resampler.read (0.37));
    }
};

// One host sample's request of one lane.
struct Request
{
    int chipSamples = 0;
    double fraction = 0.0;
    AsicChipClock::Settings settings;
    float hz1 = 0.0f, hz2 = 0.0f;
};

struct Case
{
    const char* name;
    double hostRate;   // 0: no prepared resampler
    int table;
    float position1, position2;
    std::uint8_t level1, level2;
    float noiseLevel;
    int highpass;      // 0 off, 1 on, 2 switching from sample to sample
    int lanes;
    int heldFor = 1;   // samples for which a lane's settings stay as they are (a control tick's)
    int stalledEvery = 5; // every such lane runs no chip samples (0: none), the others run in step
};

const Case cases[] {
    { "QuietLowPass48k", 48000.0, 12, 17.3f, 41.6f, 60, 50, 0.0f, 0, 16 },
    { "HighPassWithNoise48k", 48000.0, 40, 3.5f, 62.5f, 112, 90, 0.3f, 1, 16 },
    { "WrappingMixSwitchingHighPass", 44100.0, 5, 0.0f, 30.25f, 127, 127, 1.0f, 2, 11 },
    { "LastWavesOfTheLastTable", 48000.0, 127, 63.0f, 62.9f, 100, 100, 0.05f, 1, 8 },
    { "SlowHostManyChipSamples", 8000.0, 77, 20.0f, 21.0f, 80, 70, 0.1f, 2, 5 },
    // A host sample brings more chip samples than a history holds beyond its taps (357 at 700 Hz):
    // each host sample's read comes before the next one's samples are stored.
    { "HostSampleBeyondTheHistorySlack", 700.0, 9, 20.0f, 40.0f, 90, 60, 0.1f, 2, 9, 3 },
    { "WithoutResampler", 0.0, 3, 9.0f, 10.0f, 90, 90, 0.2f, 1, 16 },
    { "HostileSettings", 48000.0, 1000, std::numeric_limits<float>::quiet_NaN(), -5.0f, 255, 200,
      std::numeric_limits<float>::quiet_NaN(), 2, 3 },
    { "SettingsHeldBetweenTicks48k", 48000.0, 21, 30.5f, 2.25f, 100, 64, 0.2f, 2, 16, 5 },
    { "HostileSettingsHeld", 48000.0, -7, std::numeric_limits<float>::quiet_NaN(), 70.0f, 255, 3,
      std::numeric_limits<float>::quiet_NaN(), 2, 9, 4 },
    { "SixteenInStep48k", 48000.0, 33, 12.0f, 50.5f, 90, 80, 0.1f, 1, 16, 3, 0 },
    { "SixteenInStepWithoutHighPass", 48000.0, 52, 7.0f, 33.75f, 120, 40, 0.0f, 0, 16, 3, 0 },
};

class ChipLanesTest : public testing::TestWithParam<std::tuple<Case, Path>>
{
};

TEST_P (ChipLanesTest, GivesExactlyWhatEachVoicesChipClockGives)
{
    const auto& [c, path] = GetParam();
    if (! AsicChipLanes::pathAvailable (path))
        GTEST_SKIP() << "this processor lacks the path";

    wave::test::TestWaves waves;
    std::mt19937 random (7);
    std::uniform_int_distribution<int> code (-128, 127);
    for (auto& s : waves.samples)
        s = static_cast<std::int8_t> (code (random));

    std::vector<std::unique_ptr<Voice>> lanes, reference;
    for (int v = 0; v < c.lanes; ++v)
    {
        lanes.push_back (std::make_unique<Voice> (v, c.hostRate, 0.1f * float (v % 4)));
        reference.push_back (std::make_unique<Voice> (v, c.hostRate, 0.1f * float (v % 4)));
    }

    auto block = std::make_unique<AsicChipLanes>();
    const double chipsPerHost = 250000.0 / (c.hostRate > 0.0 ? c.hostRate : 48000.0);
    std::vector<double> chipPhases (std::size_t (c.lanes), 1.0);
    for (int round = 0; round < 40; ++round)
    {
        const int samples = 1 + round % AsicChipLanes::maximumSamples;
        block->begin (waves.data(), samples);
        std::vector<std::vector<Request>> requests (std::size_t (c.lanes));
        for (int v = 0; v < c.lanes; ++v)
        {
            // Some lanes stop early, and now and then one takes no part at all.
            const int count = (v + round) % 7 == 0 ? 0 : ((v + round) % 3 == 0 ? samples / 2 : samples);
            if (count == 0)
                continue;
            block->setStages (v, lanes[std::size_t (v)]->stages());
            for (int s = 0; s < count; ++s)
            {
                Request r;
                const bool stalled = c.stalledEvery > 0 && v % c.stalledEvery == c.stalledEvery - 1; // a lane with no chip samples
                double phase = chipPhases[std::size_t (v)] + chipsPerHost * (stalled ? 0.0 : 1.0);
                while (phase >= 1.0)
                {
                    phase -= 1.0;
                    ++r.chipSamples;
                }
                chipPhases[std::size_t (v)] = phase;
                r.fraction = phase;
                const int tick = s / c.heldFor; // the settings move from tick to tick
                r.settings.table = c.table;
                r.settings.wavePositions = { c.position1 + 0.01f * float (tick), c.position2 - 0.1f * float (v) };
                r.settings.levels = { std::uint8_t (c.level1 - v), std::uint8_t (c.level2 + tick % 2) };
                r.settings.noiseLevel = c.noiseLevel;
                r.settings.highpass = c.highpass == 1 || (c.highpass == 2 && (tick + v) % 2 == 0);
                r.settings.highpassHz = 30.0f + 500.0f * float (v) + 10.0f * float (tick);
                r.hz1 = 110.0f * float (1 + v) + float (s);
                r.hz2 = 20000.0f - 900.0f * float (v);
                auto& voice = *lanes[std::size_t (v)];
                voice.oscillators[0].setFrequency (r.hz1);
                voice.oscillators[1].setFrequency (r.hz2);
                block->push (v, r.chipSamples, r.settings, r.fraction);
                requests[std::size_t (v)].push_back (r);
            }
        }
        ASSERT_EQ (block->run (path), path);

        for (int v = 0; v < c.lanes; ++v)
        {
            auto& voice = *reference[std::size_t (v)];
            const auto& rs = requests[std::size_t (v)];
            ASSERT_EQ (block->count (v), int (rs.size()));
            for (std::size_t s = 0; s < rs.size(); ++s)
            {
                const auto& r = rs[s];
                voice.oscillators[0].setFrequency (r.hz1);
                voice.oscillators[1].setFrequency (r.hz2);
                AsicChipClock::run (r.chipSamples, waves.data(), r.settings, voice.oscillators[0], voice.oscillators[1], voice.noise,
                                    voice.highpass, voice.reconstruction, voice.resampler);
                const float expected = voice.resampler.read (r.fraction);
                const float got = block->output (v, int (s));
                ASSERT_EQ (std::memcmp (&expected, &got, sizeof (float)), 0)
                    << c.name << " round " << round << " lane " << v << " sample " << s << ": " << got << " instead of " << expected;
            }
        }
    }

    for (int v = 0; v < c.lanes; ++v)
        EXPECT_TRUE (lanes[std::size_t (v)]->sameAs (*reference[std::size_t (v)])) << "lane " << v;
}

std::string caseName (const testing::TestParamInfo<std::tuple<Case, Path>>& info)
{
    const char* paths[] { "OneByOne", "Sse2", "Avx2" };
    return std::string (std::get<0> (info.param).name) + paths[int (std::get<1> (info.param))];
}

INSTANTIATE_TEST_SUITE_P (Cases, ChipLanesTest,
                          testing::Combine (testing::ValuesIn (cases), testing::Values (Path::oneByOne, Path::sse2, Path::avx2)),
                          caseName);
} // namespace
