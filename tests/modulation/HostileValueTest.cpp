// Every entry of the envelopes, the LFO and the modulation matrix fed with values that a corrupt
// plug-in state, a broken host or a runaway modulation sum can produce. The output must stay
// finite and inside its range; the sanitizer build (-DVANTREL_SANITIZER=address,undefined,...)
// additionally proves that no such value reaches a float-to-int conversion or an index.

#include "dsp/WaveEnvelope.h"
#include "dsp/WaveLfo.h"
#include "dsp/WaveModulation.h"
#include "parameters/WaveParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

using namespace wave::dsp;
using wave::parameters::Snapshot;

namespace
{

// NaN makes every ordered comparison false, so a limit written as a chain of comparisons can let
// it through where an infinity would be caught.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
// Still finite, so it passes an isfinite check, but doubling it overflows to infinity.
constexpr float biggest = std::numeric_limits<float>::max();

const float hostileFloats[] {
    notANumber, infinity, -infinity, 1.0e30f, -1.0e30f, 2147483648.0f, -2147483648.0f, 4294967296.0f, biggest, -biggest,
    std::numeric_limits<float>::denorm_min(), -0.0f,
};

// The smallest int cannot be negated without overflow; the entry after it is the most negative one
// that can.
const int hostileInts[] { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() + 1, -1, 0, 39, 1000,
                          std::numeric_limits<int>::max() };

// Host rates: the hostile ones and one ordinary rate.
const double hostileRates[] {
    // 1.0e300 and the largest double are finite here but do not fit a float. 0.0 turns a division
    // by the rate into infinity or NaN.
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), 1.0e30, -1.0e30, 0.0, 0.5, 1.0e300,
    std::numeric_limits<double>::max(), 2147483648.0, 48000.0,
};

// Both bounds are inclusive, and NaN and the infinities fail, so one true result shows that a
// value is finite and in range.
bool within (float v, float lo, float hi) { return std::isfinite (v) && v >= lo && v <= hi; }

// Gives all eight points the same time and level. A test that wants one point to differ must set
// it after this call.
void fillWaveEnvelope (Snapshot& s, float time, float level, int keyOff, int loopStart, bool loop)
{
    for (int i = 0; i < 8; ++i)
    {
        s.*wave::parameters::waveEnvTimeFields[i] = time;
        s.*wave::parameters::waveEnvLevelFields[i] = level;
    }
    s.waveEnvKeyOff = keyOff;
    s.waveEnvLoopStart = loopStart;
    s.waveEnvLoopEnabled = loop;
}

} // namespace

TEST (HostileValues, WdvEnvelope)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int r = 0; r < 256; ++r)
    {
        EXPECT_TRUE (within (WdvEnvelope::timeConstantForRate ((std::uint8_t) r), 0.001f, 124.0f)) << r;
        EXPECT_TRUE (within (WdvEnvelope::amplifierAttackTimeConstantForRate ((std::uint8_t) r), 0.001f, 124.0f)) << r;
    }

    for (const double rate : hostileRates)
        for (int field = 0; field < 4; ++field)
            for (const float v : hostileFloats)
                for (const bool fast : { false, true })
                {
                    // Only one field is replaced per run and the others stay ordinary, so a
                    // failure points at that field. The number in the message follows the array
                    // below: 0 attack, 1 decay, 2 sustain, 3 release.
                    WdvEnvelope::Parameters p { 0.002f, 0.01f, 0.5f, 0.01f, fast };
                    float* fields[] { &p.attack, &p.decay, &p.sustain, &p.release };
                    *fields[field] = v;

                    WdvEnvelope e;
                    e.prepare (rate);
                    e.setParameters (p);
                    e.noteOn();
                    for (int i = 0; i < 6000; ++i)
                    {
                        // At 48 kHz a control tick comes every 905.66 samples, so each half of
                        // 3000 samples spans about three ticks, and both the held and the released
                        // envelope get to move.
                        if (i == 3000)
                            e.noteOff();
                        const float y = e.getNextSample();
                        ASSERT_TRUE (within (y, 0.0f, 1.0f)) << rate << " field " << field << " = " << v << " sample " << i;
                    }
                    // An infinite time stays: the envelope then never moves, which is defined.
                    EXPECT_GE (e.getParameters().attack, 1.0e-6f);
                    // A comparison with NaN is false, so these checks also show that setParameters
                    // lets no NaN time through.
                    EXPECT_GE (e.getParameters().decay, 1.0e-6f);
                    EXPECT_GE (e.getParameters().release, 1.0e-6f);
                    EXPECT_TRUE (within (e.getParameters().sustain, 0.0f, 1.0f));
                }
}

TEST (HostileValues, WaveEnvelope)
{
    for (const float v : hostileFloats)
        EXPECT_TRUE (within ((float) WaveEnvelope::segmentTimeSeconds (v), 0.0f, 60.0f)) << v;

    for (const double rate : hostileRates)
        for (const float v : hostileFloats)
            for (size_t p = 0; p < std::size (hostileInts); ++p)
                for (int variant = 0; variant < 3; ++variant)
                {
                    // Hostile times, hostile levels, or both; key-off and loop start hostile too.
                    const int point = hostileInts[p];
                    // Pairs each key-off value with a different loop start, three entries on and
                    // wrapping around: with seven entries, index 0 (the smallest int) gets index 3
                    // (0), and index 4 (39) gets index 0.
                    const int loopStart = hostileInts[(p + 3) % std::size (hostileInts)];
                    Snapshot s;
                    // Variant 0 has hostile times, level 64 and no loop; variant 1 has time 3,
                    // hostile levels and the loop; variant 2 has hostile times and levels with the
                    // loop.
                    fillWaveEnvelope (s, variant == 1 ? 3.0f : v, variant == 0 ? 64.0f : v, point, loopStart, variant != 0);
                    s.waveEnvTime3 = 2.0f;   // one ordinary point among them

                    WaveEnvelope e;
                    e.prepare (rate);
                    e.noteOn();
                    for (int i = 0; i < 800; ++i)
                    {
                        if (i == 400)
                            e.noteOff();
                        const float y = e.process (s);
                        ASSERT_TRUE (within (y, 0.0f, 1.0f)) << rate << " value " << v << " point " << point << " variant " << variant;
                    }
                }
}

TEST (HostileValues, FreeEnvelope)
{
    for (const double rate : hostileRates)
        for (const float v : hostileFloats)
            for (int variant = 0; variant < 4; ++variant)
            {
                Snapshot s;
                // Variant 0 makes the times hostile, 1 the levels, 2 the zero axis, and 3 both
                // levels and axis. The last matters because infinity minus infinity is NaN, which
                // neither value alone would produce.
                s.freeEnvTime1 = s.freeEnvTime2 = s.freeEnvTime3 = s.freeEnvTime4 = variant == 0 ? v : 2.0f;
                s.freeEnvLevel1 = s.freeEnvLevel2 = s.freeEnvLevel3 = s.freeEnvLevel4 = variant == 1 || variant == 3 ? v : 40.0f;
                s.freeEnvZeroAxis = variant >= 2 ? v : -10.0f;
                // Must come after the chained assignment, which sets this time too; it leaves one
                // ordinary ramp among the hostile ones in variant 0.
                s.freeEnvTime2 = 1.0f;

                FreeEnvelope e;
                e.prepare (rate);
                e.noteOn();
                // There is no noteOff because this envelope runs its four ramps once from noteOn,
                // without a hold.
                for (int i = 0; i < 800; ++i)
                    ASSERT_TRUE (within (e.process (s), -1.0f, 1.0f)) << rate << " value " << v << " variant " << variant;
            }
}

TEST (HostileValues, WaveLfo)
{
    for (const float v : hostileFloats)
    {
        // The double result is narrowed to float like the bound, so the slowest rate, 0.09,
        // becomes the same float as 0.09f and passes the inclusive check.
        EXPECT_TRUE (within ((float) WaveLfo::rateHz (v), 0.09f, 24.0f)) << v;
        EXPECT_TRUE (within ((float) WaveLfo::symmetryPoint (v), 0.05f, 0.95f)) << v;
    }

    // Counts of zero or less must leave the phase where it is and still return a valid output.
    const int sampleCounts[] { std::numeric_limits<int>::min(), -1, 0, 1, 4096 };
    for (const double rate : hostileRates)
        for (const float v : hostileFloats)
            for (const int n : hostileInts)
            {
                // One LFO serves all the sample counts, so whatever state a hostile call leaves
                // behind is the starting point of the next.
                WaveLfo lfo;
                // Converting a negative int to std::uint32_t is defined and wraps modulo 2^32, so
                // -1 becomes the seed 4294967295.
                lfo.prepare (rate, (std::uint32_t) n);
                lfo.noteOn (n, v);
                for (const int samples : sampleCounts)
                {
                    // The hostile value as rate, as symmetry, and the hostile int as shape and humanize.
                    const float a = lfo.processSamples (samples, v, n, 0.0f, n);
                    const float b = lfo.processSamples (samples, 64.0f, n, v, 7);
                    const float c = lfo.process (v, WaveLfo::smoothRandom, v, n);
                    ASSERT_TRUE (within (a, -1.0f, 1.0f) && within (b, -1.0f, 1.0f) && within (c, -1.0f, 1.0f))
                        << rate << " value " << v << " int " << n << " samples " << samples;
                    ASSERT_TRUE (lfo.getPhase() >= 0.0 && lfo.getPhase() < 1.0);
                    // Full humanize varies the rate by at most 0.075 either way, hence 0.925 to
                    // 1.075.
                    ASSERT_TRUE (lfo.getRateFactor() >= 0.925 && lfo.getRateFactor() <= 1.075);
                }
            }

    // The largest block at an ordinary host rate: one pass per completed cycle, so it ends.
    for (const float v : { notANumber, infinity, 127.0f })
    {
        WaveLfo lfo;
        lfo.prepare (48000.0, 1u);
        // At 127 the rate is 24 Hz, so 2147483647 samples at 48 kHz are about 1.07 million cycles;
        // stepping sample by sample would take some two thousand times as many passes.
        EXPECT_TRUE (within (lfo.processSamples (std::numeric_limits<int>::max(), v, WaveLfo::sine, 0.0f, 7), -1.0f, 1.0f));
        EXPECT_TRUE (lfo.getPhase() >= 0.0 && lfo.getPhase() < 1.0);
    }
}

TEST (HostileValues, ModulationMatrix)
{
    for (const float v : hostileFloats)
    {
        EXPECT_TRUE (within (amountCurve (v), -1.0f, 1.0f)) << v;
        EXPECT_TRUE (within (pitchAmountCurve (v), -16.0f, 16.0f)) << v;
        EXPECT_TRUE (within (volumeAmountCurve (v), -1.0f, 1.0f)) << v;
    }
    // The range check above would accept any amount from -1 to 1; this pins NaN to no modulation
    // at all.
    EXPECT_EQ (amountCurve (notANumber), 0.0f);

    for (const float v : hostileFloats)
        for (const int n : hostileInts)
        {
            // The matrix is kept across all the host rates below, so each rate starts from the
            // state the previous one left.
            VoiceModulationMatrix m;
            m.filterEnvelopeValue = m.freeEnvelopeValue = m.sampleAndHoldValue = v;
            m.modSwitch = { v, v };
            m.note = n;
            m.velocity = m.cc16Bipolar = m.keyboardButtonA = m.keyboardButtonB = v;
            m.cc7 = m.cc10Bipolar = m.cc2 = m.controlA = m.controlB = v;
            const VoiceModulationMatrix::Inputs in { v, v, { v, v }, v, v, v };

            for (int source = -2; source <= 40; ++source)
                ASSERT_TRUE (within (m.sourceValue (source, in), -1.0f, 1.0f)) << v << " source " << source;
            // The loop above covers sources near the valid numbers; this one also tries the
            // extremes of int.
            ASSERT_TRUE (within (m.sourceValue (n, in), -1.0f, 1.0f));
            ASSERT_TRUE (within (m.routeValue ({ n, 13, v }, in), -1.0f, 1.0f));

            for (const double rate : hostileRates)
            {
                Snapshot s;
                s.sampleAndHoldSource = n;
                s.sampleAndHoldRate = v;
                s.sampleAndHoldRateModSource = 0;
                s.sampleAndHoldRateModAmount = v;
                s.modSwitchSource = n;
                s.modSwitchThreshold = v;
                m.prepareModulation (rate);
                for (int i = 0; i < 200; ++i)
                {
                    m.updateControlSampleAndHold (s, in);
                    m.updateModSwitch (s, in);
                    // This member was set to the hostile value above, so an out-of-range one must
                    // have been replaced or limited by the end of the first pass.
                    ASSERT_TRUE (within (m.sampleAndHoldValue, -1.0f, 1.0f));
                    ASSERT_TRUE (m.sampleAndHoldPhase >= 0.0 && m.sampleAndHoldPhase < 1.0) << rate << " " << v;
                    // The two switch values must add up to exactly 1. Both began as the hostile
                    // value, and a NaN or infinity left in either would fail here.
                    ASSERT_TRUE (m.modSwitch[0] + m.modSwitch[1] == 1.0f);
                }
            }
        }
}
