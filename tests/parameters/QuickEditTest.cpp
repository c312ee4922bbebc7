/*
 * Checks the conversion between cutoff steps and frequencies, then the edit that folds the quick
 * values of a Snapshot into its envelope, filter, position and modulation fields. The quick tests
 * prepare a base Snapshot, run applyQuickEdit on a copy with one quick value set, and compare the
 * result with hand-worked numbers. Just one test needs the host processor, to compare the step
 * conversion with the range of the real cutoff parameter; the others work on plain values. Exact
 * comparisons are used where a result is a limit or simple arithmetic, tolerant ones where powers
 * or logarithms round.
 */
#include "ParameterTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace wave::parameters;

namespace
{

// The frequency of step 127: 20 * 2^(127/12) Hz, the upper end of the conversion.
constexpr float topCutoff = 30685.322265625f;

// Takes the Snapshot by value, so a caller's base stays unchanged and can serve several calls. The
// member pointer picks which quick value to set; the others keep what the base holds.
Snapshot withQuick (float Snapshot::* quick, float value, Snapshot s = {})
{
    s.*quick = value;
    applyQuickEdit (s);
    return s;
}

} // namespace

TEST (CutoffConversion, StatedPoints)
{
    EXPECT_FLOAT_EQ (cutoffFrequencyForStep (0.0f), 20.0f);
    EXPECT_FLOAT_EQ (cutoffFrequencyForStep (12.0f), 40.0f);
    EXPECT_EQ (cutoffFrequencyForStep (127.0f), topCutoff);
    // Steps below 0 are held at 20 Hz, even by a tiny amount, and steps above 127 at the top
    // frequency.
    EXPECT_EQ (cutoffFrequencyForStep (-5.0f), 20.0f);
    EXPECT_EQ (cutoffFrequencyForStep (-0.001f), 20.0f);
    EXPECT_FLOAT_EQ (cutoffFrequencyForStep (200.0f), topCutoff);
    EXPECT_NEAR (cutoffFrequencyForStep (63.5f), 783.39f, 0.01f);   // fractional steps are allowed

    EXPECT_NEAR (cutoffStepForFrequency (8200.0f), 104.1537f, 1.0e-3f);   // not rounded
    EXPECT_EQ (cutoffStepForFrequency (20.0f), 0.0f);
    // Frequencies at or below 20 Hz give step 0. Zero and negative input must be caught too, since
    // a logarithm has no finite value there.
    EXPECT_EQ (cutoffStepForFrequency (10.0f), 0.0f);
    EXPECT_EQ (cutoffStepForFrequency (0.0f), 0.0f);
    EXPECT_EQ (cutoffStepForFrequency (-100.0f), 0.0f);
    EXPECT_FLOAT_EQ (cutoffStepForFrequency (40.0f), 12.0f);
    EXPECT_EQ (cutoffStepForFrequency (40000.0f), 127.0f);
}

TEST (CutoffConversion, AllStepsRoundTripAndMatchTheHostCutoff)
{
    wave::test::ParameterTestHost host;
    const auto& range = host.parameter ("cutoff")->getNormalisableRange();

    // Tolerances in Hz grow with the frequency, because a fixed one could not suit both 20 Hz and
    // 30 kHz in float precision.
    for (int step = 0; step < 128; ++step)
    {
        const auto hz = cutoffFrequencyForStep ((float) step);
        EXPECT_NEAR (hz, 20.0 * std::exp2 (step / 12.0), hz * 1.0e-6) << step;
        EXPECT_NEAR (cutoffStepForFrequency (hz), (float) step, 1.0e-4f) << step;
        // Normalised host values spread evenly over the 127 steps, so step / 127 must land on the
        // same frequency as the step itself.
        EXPECT_NEAR (range.convertFrom0to1 ((float) step / 127.0f), hz, hz * 1.0e-6f) << step;
        // Neighbouring steps differ by a factor of 2^(1/12), about 1.0595. Step 0 is left out
        // because step -1 is limited to 20 Hz, which would make the ratio 1.
        if (step > 0)
            EXPECT_NEAR (hz / cutoffFrequencyForStep ((float) step - 1.0f), std::exp2 (1.0 / 12.0), 1.0e-5) << step;
    }
}

TEST (QuickEdit, NeutralValuesOnlyPullValuesIntoTheirLimits)
{
    Snapshot s;
    s.attack = 0.3f;
    s.waveEnvTime3 = 44.0f;
    s.route (ModulationRouteIndex::filterMod1).amount = -20.0f;
    s.scan = -30.0f;
    const auto before = s;
    applyQuickEdit (s);

    EXPECT_EQ (s.attack, before.attack);
    EXPECT_EQ (s.decay, before.decay);
    EXPECT_EQ (s.waveEnvTime3, before.waveEnvTime3);
    EXPECT_EQ (s.position, before.position);
    EXPECT_EQ (s.scan, before.scan);
    EXPECT_EQ (s.route (ModulationRouteIndex::filterMod1).amount, -20.0f);
    EXPECT_NEAR (s.cutoff, before.cutoff, before.cutoff * 1.0e-6f);   // through the step and back

    // Even with neutral quick values the edit limits the fields, so each value here starts outside
    // its range and must end on the nearest bound.
    Snapshot wild;
    wild.cutoff = 5.0f;
    wild.attack = 200.0f;
    wild.sustain = 1.5f;
    wild.waveEnvTime1 = 140.0f;
    wild.freeEnvLevel3 = -80.0f;
    wild.resonance = -0.5f;
    wild.scan2 = 90.0f;
    applyQuickEdit (wild);
    EXPECT_EQ (wild.cutoff, 20.0f);
    EXPECT_EQ (wild.attack, 130.0f);
    EXPECT_EQ (wild.sustain, 1.0f);
    EXPECT_EQ (wild.waveEnvTime1, 127.0f);
    EXPECT_EQ (wild.freeEnvLevel3, -64.0f);
    EXPECT_EQ (wild.resonance, 0.0f);
    EXPECT_EQ (wild.scan2, 63.0f);
}

// Times in seconds are multiplied by 16^quick, while envelope times on the 0 to 127 scale shift by
// 48 * quick. At 1, 0.008 s becomes 0.128 s and 10 becomes 58; at -1, 10 - 48 stops at 0.
TEST (QuickEdit, AttackScalesTimesBySixteenPerUnit)
{
    Snapshot base;
    base.waveEnvTime1 = 100.0f;
    base.freeEnvTime1 = 10.0f;

    const auto longer = withQuick (&Snapshot::quickAttack, 1.0f, base);
    EXPECT_FLOAT_EQ (longer.attack, 0.128f);
    EXPECT_FLOAT_EQ (longer.filterAttack, 0.128f);
    EXPECT_EQ (longer.waveEnvTime1, 127.0f);   // 148 limited
    EXPECT_EQ (longer.freeEnvTime1, 58.0f);
    EXPECT_EQ (longer.decay, base.decay);

    const auto shorter = withQuick (&Snapshot::quickAttack, -1.0f, base);
    EXPECT_FLOAT_EQ (shorter.attack, 0.0005f);
    EXPECT_EQ (shorter.waveEnvTime1, 52.0f);
    EXPECT_EQ (shorter.freeEnvTime1, 0.0f);

    EXPECT_FLOAT_EQ (withQuick (&Snapshot::quickAttack, 0.5f).attack, 0.032f);
    EXPECT_FLOAT_EQ (withQuick (&Snapshot::quickAttack, 3.0f).attack, 0.128f);     // above 1 counts as 1
    EXPECT_FLOAT_EQ (withQuick (&Snapshot::quickAttack, -3.0f).attack, 0.0005f);   // below -1: a sixteenth

    // 100 * 16 would be 1600, so the upper limit of 130 takes over.
    Snapshot slow;
    slow.attack = 100.0f;
    EXPECT_EQ (withQuick (&Snapshot::quickAttack, 1.0f, slow).attack, 130.0f);
}

TEST (QuickEdit, DecayMovesTheWaveEnvelopeOnlyWithADecayStage)
{
    Snapshot base;
    base.waveEnvTime2 = 30.0f;
    base.freeEnvTime2 = 30.0f;

    // With key-off at stage 0 the second wave envelope time stays put, yet the free envelope and
    // both decay times still move.
    base.waveEnvKeyOff = 0;
    auto s = withQuick (&Snapshot::quickDecay, 1.0f, base);
    EXPECT_EQ (s.waveEnvTime2, 30.0f);
    EXPECT_EQ (s.freeEnvTime2, 78.0f);
    EXPECT_FLOAT_EQ (s.decay, 0.45f * 16.0f);
    EXPECT_FLOAT_EQ (s.filterDecay, 0.45f * 16.0f);

    base.waveEnvKeyOff = 1;
    // Half a unit down subtracts 24 from the envelope times (30 to 6) and divides the decay by
    // 16^0.5 = 4.
    s = withQuick (&Snapshot::quickDecay, -0.5f, base);
    EXPECT_EQ (s.waveEnvTime2, 6.0f);
    EXPECT_EQ (s.freeEnvTime2, 6.0f);
    EXPECT_FLOAT_EQ (s.decay, 0.45f / 4.0f);
}

TEST (QuickEdit, SustainRaisesTheKeyOffStageLevel)
{
    struct Case { int keyOff; int stage; };
    // Key-off values outside 0 to 7 are limited before they select a stage: -1 acts on index 0 and
    // 12 on index 7.
    for (const auto c : { Case { 0, 0 }, Case { 3, 3 }, Case { 7, 7 }, Case { -1, 0 }, Case { 12, 7 } })
    {
        SCOPED_TRACE (c.keyOff);
        Snapshot base;
        base.waveEnvKeyOff = c.keyOff;
        for (int i = 0; i < 8; ++i)
            base.*waveEnvLevelFields[i] = 100.0f;
        base.freeEnvLevel3 = 10.0f;

        // Levels rise by 64 * quick, here 16, whereas sustain rises by the quick value itself.
        const auto s = withQuick (&Snapshot::quickSustain, 0.25f, base);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (s.*waveEnvLevelFields[i], i == c.stage ? 116.0f : 100.0f) << i;
        EXPECT_EQ (s.freeEnvLevel3, 26.0f);
        EXPECT_FLOAT_EQ (s.sustain, 0.845f);
        EXPECT_FLOAT_EQ (s.filterSustain, 0.845f);
    }

    const auto up = withQuick (&Snapshot::quickSustain, 1.0f);
    EXPECT_EQ (up.waveEnvLevel1, 64.0f);
    EXPECT_EQ (up.freeEnvLevel3, 63.0f);
    EXPECT_EQ (up.sustain, 1.0f);
}

TEST (QuickEdit, ReleaseMovesEveryStageAfterKeyOff)
{
    struct Case { int keyOff; int firstStage; };
    // firstStage is the index after the limited key-off stage. For 7 and 9 it is 8, past the last
    // index, so no wave envelope time may change.
    for (const auto c : { Case { 2, 3 }, Case { 7, 8 }, Case { -1, 1 }, Case { 0, 1 }, Case { 9, 8 } })
    {
        SCOPED_TRACE (c.keyOff);
        Snapshot base;
        base.waveEnvKeyOff = c.keyOff;
        for (int i = 0; i < 8; ++i)
            base.*waveEnvTimeFields[i] = 50.0f;

        // The shift is 48 * 0.5 = 24, and the release times grow by 16^0.5 = 4.
        const auto s = withQuick (&Snapshot::quickRelease, 0.5f, base);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (s.*waveEnvTimeFields[i], i >= c.firstStage ? 74.0f : 50.0f) << i;
        EXPECT_EQ (s.freeEnvTime4, 24.0f);
        EXPECT_FLOAT_EQ (s.release, 0.65f * 4.0f);
        EXPECT_FLOAT_EQ (s.filterRelease, 0.65f * 4.0f);
    }
}

// A full unit moves positions by 38 and the cutoff by 24 steps. The cutoff is shifted as a step,
// not in Hz, so equal quick values give equal musical intervals.
TEST (QuickEdit, TimbreMovesPositionsResonanceAndCutoff)
{
    auto s = withQuick (&Snapshot::quickTimbre, 1.0f);
    EXPECT_EQ (s.position, 38.0f);
    EXPECT_EQ (s.position2, 38.0f);
    EXPECT_FLOAT_EQ (s.resonance, 0.53f);
    EXPECT_FLOAT_EQ (s.cutoff, topCutoff);   // step 104.15 + 24 limited to 127

    Snapshot low;
    low.cutoff = 20.0f;
    s = withQuick (&Snapshot::quickTimbre, -1.0f, low);
    EXPECT_EQ (s.cutoff, 20.0f);
    EXPECT_EQ (s.position, 0.0f);
    EXPECT_EQ (s.resonance, 0.0f);

    Snapshot mid;
    mid.cutoff = 1000.0f;
    s = withQuick (&Snapshot::quickTimbre, -0.5f, mid);
    EXPECT_NEAR (s.cutoff, 500.0f, 1.0e-3f);   // 12 steps: an octave down

    mid.position = 60.0f;
    // 60 + 19 = 79 is limited to 63.
    EXPECT_EQ (withQuick (&Snapshot::quickTimbre, 0.5f, mid).position, 63.0f);
}

// Amounts are multiplied by 1 + quick, so 1 doubles, -0.5 halves and -1 removes them. The routes
// outside each macro's list must keep their amounts.
TEST (QuickEdit, ModulationMacrosScaleOnlyTheirRoutes)
{
    using R = ModulationRouteIndex;
    struct Case { float Snapshot::* quick; std::vector<R> routes; };
    const Case cases[] {
        { &Snapshot::quickPitchMod, { R::osc1PitchMod1, R::osc1PitchMod2, R::osc2PitchMod1, R::osc2PitchMod2 } },
        { &Snapshot::quickTimbreMod, { R::wave1Mod1, R::wave1Mod2, R::wave2Mod1, R::wave2Mod2, R::filterMod1, R::filterMod2 } },
    };

    for (const auto& c : cases)
    {
        Snapshot base;
        for (auto& route : base.routes)
        {
            route.amount = 40.0f;
            route.source = 3;
            route.control = 4;
        }
        // One negative amount makes doubling reach the lower limit as well: -80 becomes -64, while
        // 80 becomes 63.
        base.route (c.routes.front()).amount = -40.0f;

        auto isScaled = [&] (int r) { return std::find (c.routes.begin(), c.routes.end(), (R) r) != c.routes.end(); };

        const auto doubled = withQuick (c.quick, 1.0f, base);
        const auto halved = withQuick (c.quick, -0.5f, base);
        const auto removed = withQuick (c.quick, -1.0f, base);
        for (int r = 0; r < modulationRouteCount; ++r)
        {
            SCOPED_TRACE (r);
            const float amount = base.routes[(std::size_t) r].amount;
            EXPECT_EQ (doubled.routes[(std::size_t) r].amount, isScaled (r) ? std::clamp (2.0f * amount, -64.0f, 63.0f) : amount);
            EXPECT_EQ (halved.routes[(std::size_t) r].amount, isScaled (r) ? 0.5f * amount : amount);
            EXPECT_EQ (removed.routes[(std::size_t) r].amount, isScaled (r) ? 0.0f : amount);
            EXPECT_EQ (doubled.routes[(std::size_t) r].source, 3);
            EXPECT_EQ (doubled.routes[(std::size_t) r].control, 4);
        }
        // Below -1 the factor must stop at 0; an unlimited 1 - 2 = -1 would flip the sign of the
        // amount.
        EXPECT_EQ (withQuick (c.quick, -2.0f, base).route (c.routes.back()).amount, 0.0f);
    }
}

// Both amounts use the factor 1 + quick: 40 doubles to 80 and is limited to 63, -10 becomes -20.
// The position itself is not touched.
TEST (QuickEdit, WavescanScalesBothEnvelopeAmounts)
{
    Snapshot base;
    base.scan = 40.0f;
    base.scan2 = -10.0f;

    auto s = withQuick (&Snapshot::quickWavescan, 1.0f, base);
    EXPECT_EQ (s.scan, 63.0f);
    EXPECT_EQ (s.scan2, -20.0f);
    s = withQuick (&Snapshot::quickWavescan, -1.0f, base);
    EXPECT_EQ (s.scan, 0.0f);
    EXPECT_EQ (s.scan2, 0.0f);
    EXPECT_EQ (s.position, base.position);
}

// The edit leaves the quick value in place, so a second call on the same Snapshot scales again:
// 16^0.25 = 2 each time, 4 in total. Callers that want a single edit must start from the unedited
// values.
TEST (QuickEdit, AppliedTwiceActsTwice)
{
    Snapshot s;
    s.quickAttack = 0.25f;
    applyQuickEdit (s);
    applyQuickEdit (s);
    EXPECT_FLOAT_EQ (s.attack, 0.008f * 4.0f);
    EXPECT_EQ (s.quickAttack, 0.25f);
}
