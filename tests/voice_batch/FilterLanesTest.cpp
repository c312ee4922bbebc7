// The filter lanes against the filter itself: every lane's outputs and final state equal what
// Cem3387::audioStep gives for the same controls, bit for bit, on every path. The controls come
// from the filters' own control steps, with cutoff, resonance, drive, pan and age jumping about,
// inputs from silence to far beyond full scale (NaN and infinities included), resonance 0 lanes
// next to resonant ones, and lanes that stop before the end of a block. The control steps are
// pushed whole, or in their two halves, whose second half (the input stage) the lanes run.

#include "BatchRig.h"

#include <gtest/gtest.h>

using namespace wave::test;
using wave::dsp::Cem3387;

namespace
{
class FilterLanes : public LaneCaseTest {};

// Per lane, controls that stay a while and then jump, so that the filter's slews and its
// recomputation on change both run.
struct LaneDriver
{
    float cutoffHz = 1000.0f, resonance = 0.5f, driveDb = 0.0f, pan = 0.0f, age = 0.2f, vca = 0.5f;
    float amplitude = 0.5f, phase = 0.0f, step = 0.05f;

    void jump (std::mt19937& random)
    {
        cutoffHz = 20.0f * std::exp2 (uniform (random, -1.0f, 11.0f));
        resonance = chance (random, 0.25) ? 0.0f : uniform (random, 0.0f, 1.0f);
        driveDb = uniform (random, -3.0f, 30.0f);
        pan = uniform (random, -1.2f, 1.2f);
        age = uniform (random, 0.0f, 1.0f);
        vca = uniform (random, -0.2f, 1.2f);
        const float amplitudes[] { 0.0f, 1.0e-6f, 0.3f, 1.0f, 4.0f, 1.0e5f, 1.0e30f };
        amplitude = amplitudes[std::uniform_int_distribution<int> (0, 6) (random)];
        step = uniform (random, 0.001f, 1.5f);
    }

    float input (std::mt19937& random)
    {
        phase += step;
        if (chance (random, 0.002))
            return chance (random, 0.5) ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        return amplitude * (std::sin (phase) + 0.2f * uniform (random, -1.0f, 1.0f));
    }
};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

bool sameState (const Cem3387::AudioState& a, const Cem3387::AudioState& b)
{
    return std::memcmp (a.stages.data(), b.stages.data(), sizeof (a.stages)) == 0 && sameBits (a.previousOutput, b.previousOutput)
        && sameBits (a.dcState, b.dcState);
}

TEST_P (FilterLanes, EveryLaneEqualsItsFilterBitForBit)
{
    juce::ScopedNoDenormals noDenormals;
    const LaneCase c = GetParam();
    for (const bool halves : { false, true })
    for (const int lanes : { 1, 3, 4, 5, 8, 9, 13, 16 })
    {
        std::mt19937 random (std::uint32_t (1000 + lanes));
        std::vector<Cem3387> filters (static_cast<std::size_t> (lanes));
        std::vector<LaneDriver> drivers (static_cast<std::size_t> (lanes));
        for (int l = 0; l < lanes; ++l)
        {
            auto& f = filters[std::size_t (l)];
            f.prepare (l % 3 == 0 ? 44100.0 : (l % 3 == 1 ? 48000.0 : 96000.0));
            f.setCutoffCalibrationCode (std::uint16_t (2040 + 7 * l));
            f.setFusedArithmetic (c.fused);
            drivers[std::size_t (l)].jump (random);
        }
        std::vector<Cem3387> twins = filters;

        auto block = std::make_unique<Cem3387Lanes>();
        std::vector<Cem3387::Output> expected (Cem3387Lanes::maximumSamples * Cem3387Lanes::maximumLanes);
        for (int round = 0; round < 300; ++round)
        {
            const int length = std::uniform_int_distribution<int> (1, Cem3387Lanes::maximumSamples) (random);
            block->begin (length);
            for (int l = 0; l < lanes; ++l)
            {
                // Most lanes run the whole block; some stop early, some sit it out.
                const double p = uniform (random, 0.0f, 1.0f);
                const int samples = p < 0.8 ? length : (p < 0.95 ? std::uniform_int_distribution<int> (0, length) (random) : 0);
                auto& driver = drivers[std::size_t (l)];
                auto& filter = filters[std::size_t (l)];
                auto& twin = twins[std::size_t (l)];
                block->setFilter (l, filter);
                for (int s = 0; s < samples; ++s)
                {
                    if (chance (random, 0.01))
                        driver.jump (random);
                    const float in = driver.input (random);
                    for (Cem3387* f : { &filter, &twin })
                        f->setControls (driver.cutoffHz, driver.resonance, driver.driveDb, driver.pan, driver.age);
                    if (halves)
                    {
                        block->pushPending (l, filter.beginControlStep (driver.vca));
                        block->setInput (l, s, in);
                    }
                    else
                    {
                        block->push (l, filter.controlStep (in, driver.vca));
                    }
                    expected[std::size_t (s * Cem3387Lanes::maximumLanes + l)] = twin.process (in, driver.vca);
                }
            }

            bool anySamples = false;
            for (int l = 0; l < lanes; ++l)
                anySamples = anySamples || block->count (l) > 0;
            ASSERT_EQ (block->run (c.path), anySamples ? c.path : Cem3387Lanes::Path::oneByOne) << lanes << " lanes";
            for (int l = 0; l < lanes; ++l)
            {
                for (int s = 0; s < block->count (l); ++s)
                {
                    const auto want = expected[std::size_t (s * Cem3387Lanes::maximumLanes + l)];
                    const auto got = block->output (l, s);
                    ASSERT_TRUE (sameBits (got.left, want.left) && sameBits (got.right, want.right))
                        << (halves ? "halves, " : "") << lanes << " lanes, round " << round << ", lane " << l << ", sample " << s
                        << ": " << got.left << " instead of " << want.left;
                }
                ASSERT_TRUE (sameState (filters[std::size_t (l)].audioState(), twins[std::size_t (l)].audioState()))
                    << lanes << " lanes, round " << round << ", lane " << l;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, FilterLanes, testing::ValuesIn (laneCases), laneCaseName);

// Filters that disagree on fused arithmetic cannot share a vector: they run one by one, still
// exactly as each filter runs alone.
TEST (FilterLanesMixed, FiltersThatDisagreeOnFusedArithmeticRunOneByOne)
{
    if (! wave::dsp::cpuHasFusedMultiplyAdd())
        GTEST_SKIP() << "no fused arithmetic on this processor";

    std::vector<Cem3387> filters (4);
    for (std::size_t l = 0; l < filters.size(); ++l)
    {
        filters[l].prepare (48000.0);
        filters[l].setFusedArithmetic (l % 2 == 0);
    }
    std::vector<Cem3387> twins = filters;
    auto block = std::make_unique<Cem3387Lanes>();
    block->begin (20);
    std::vector<Cem3387::Output> expected;
    for (int l = 0; l < 4; ++l)
    {
        block->setFilter (l, filters[std::size_t (l)]);
        for (Cem3387* f : { &filters[std::size_t (l)], &twins[std::size_t (l)] })
            f->setControls (900.0f, 0.9f, 6.0f, 0.0f, 0.3f);
        for (int s = 0; s < 20; ++s)
        {
            const float in = std::sin (0.2f * float (s + l));
            block->push (l, filters[std::size_t (l)].controlStep (in, 1.0f));
            expected.push_back (twins[std::size_t (l)].process (in, 1.0f));
        }
    }
    EXPECT_EQ (block->run (Cem3387Lanes::bestPath()), Cem3387Lanes::Path::oneByOne);
    for (int l = 0; l < 4; ++l)
        for (int s = 0; s < 20; ++s)
            ASSERT_TRUE (sameBits (block->output (l, s).left, expected[std::size_t (l * 20 + s)].left)) << l << " " << s;
}
} // namespace
