#include "dsp/WaveEnvelope.h"
#include "parameters/WaveParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using wave::dsp::FreeEnvelope;
using wave::dsp::WaveEnvelope;
using wave::dsp::WdvEnvelope;
using wave::parameters::Snapshot;

namespace
{

constexpr double rate = 48000.0;
constexpr double samplesPerTick = rate / 53.0;   // 905.66

// The part of the remaining distance that one firmware tick covers at a time constant.
double tickFraction (double timeConstant)
{
    return 1.0 - std::exp (-1.0 / (timeConstant * 53.0));
}

WdvEnvelope preparedEnvelope (WdvEnvelope::Parameters p)
{
    WdvEnvelope e;
    e.prepare (rate);
    e.setParameters (p);
    return e;
}

std::vector<float> run (WdvEnvelope& e, int samples)
{
    std::vector<float> out;
    for (int i = 0; i < samples; ++i)
        out.push_back (e.getNextSample());
    return out;
}

} // namespace

//==============================================================================================
// Firmware rate conversions

TEST (WdvEnvelopeRates, StatedTimeConstants)
{
    struct Case { std::uint8_t rate; double seconds; double tolerance; };
    const Case cases[] {
        { 0, 0.0018147, 1.0e-7 }, { 1, 0.0018147, 1.0e-7 }, { 10, 0.0247, 1.0e-4 },
        { 64, 1.480, 1.0e-3 },    { 127, 123.6, 0.05 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (WdvEnvelope::timeConstantForRate (c.rate), c.seconds, c.tolerance) << int (c.rate);

    // Only the low seven bits count.
    EXPECT_EQ (WdvEnvelope::timeConstantForRate (128), WdvEnvelope::timeConstantForRate (0));
    EXPECT_EQ (WdvEnvelope::timeConstantForRate (255), WdvEnvelope::timeConstantForRate (127));
}

TEST (WdvEnvelopeRates, OneTickCoversTheFirmwareTableFraction)
{
    // Entries of the voice boards' rate table (parts of 32768 per tick) spread over all rows.
    struct Case { std::uint8_t rate; int partOf32768; };
    const Case cases[] {
        { 0, 32767 }, { 2, 30500 }, { 15, 12400 }, { 16, 11570 }, { 47, 1350 }, { 55, 775 },
        { 63, 445 },  { 64, 415 },  { 66, 361 },   { 95, 48 },    { 118, 10 },  { 119, 9 },   { 127, 5 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tickFraction (WdvEnvelope::timeConstantForRate (c.rate)) * 32768.0, c.partOf32768,
                     c.partOf32768 * 2.0e-5 + 0.05) << int (c.rate);

    // The table never speeds up with a higher rate, and every rate lands on a whole table entry.
    for (int r = 1; r < 128; ++r)
    {
        const auto t = WdvEnvelope::timeConstantForRate ((std::uint8_t) r);
        EXPECT_GE (t, WdvEnvelope::timeConstantForRate ((std::uint8_t) (r - 1))) << r;
        const double part = tickFraction (t) * 32768.0;
        EXPECT_NEAR (part, std::round (part), part * 2.0e-5 + 0.05) << r;
    }
}

TEST (WdvEnvelopeRates, AmplifierAttackHasTwoShortSettings)
{
    EXPECT_EQ (WdvEnvelope::amplifierAttackTimeConstantForRate (0), 0.001f);
    EXPECT_EQ (WdvEnvelope::amplifierAttackTimeConstantForRate (128), 0.001f);
    EXPECT_EQ (WdvEnvelope::amplifierAttackTimeConstantForRate (1), 0.0035391876f);
    EXPECT_EQ (WdvEnvelope::amplifierAttackTimeConstantForRate (129), 0.0035391876f);
    for (int r = 2; r < 256; ++r)
    {
        if ((r & 127) >= 2)
            EXPECT_EQ (WdvEnvelope::amplifierAttackTimeConstantForRate ((std::uint8_t) r),
                       WdvEnvelope::timeConstantForRate ((std::uint8_t) r)) << r;
    }
}

//==============================================================================================
// WdvEnvelope

TEST (WdvEnvelope, InstantFastAttackReachesOneOnTheFirstSample)
{
    for (const float attack : { 0.001f, 0.0005f, 0.0f })
    {
        auto e = preparedEnvelope ({ attack, 0.5f, 0.5f, 0.5f, true });
        e.noteOn();
        EXPECT_EQ (e.getNextSample(), 1.0f) << attack;
        EXPECT_EQ (e.getStage(), WdvEnvelope::Stage::decay);
        EXPECT_DOUBLE_EQ (e.getTickCountdown(), samplesPerTick);
    }
}

TEST (WdvEnvelope, ShortFastAttackRisesPerSampleThenDecaysOnTheTickGrid)
{
    auto e = preparedEnvelope ({ 0.0035f, 0.2f, 0.5f, 0.5f, true });
    e.noteOn();

    float previous = 0.0f;
    int samples = 0;
    while (e.getStage() == WdvEnvelope::Stage::attack && samples < 10000)
    {
        const float v = e.getNextSample();
        ++samples;
        if (e.getStage() == WdvEnvelope::Stage::attack)
        {
            EXPECT_GT (v, previous) << samples;   // a new value every sample, not every tick
            EXPECT_LT (v, 1.0f - 1.0f / 127.0f);
        }
        else
        {
            EXPECT_EQ (v, 1.0f);   // snapped when the attack completes
        }
        previous = v;
    }
    // exp (-n / (0.0035 x 48000)) <= 1/127 first at n = 814.
    EXPECT_NEAR (samples, 814, 1);
    EXPECT_EQ (e.getStage(), WdvEnvelope::Stage::decay);
    EXPECT_DOUBLE_EQ (e.getTickCountdown(), samplesPerTick);

    // The decay's first tick comes a whole tick (905.66 samples) later.
    const auto held = run (e, 906);
    for (const auto v : held)
        EXPECT_EQ (v, 1.0f);
    EXPECT_LT (e.getNextSample(), 1.0f);
}

TEST (WdvEnvelope, WithoutFastAttackTheValueMovesOnlyAtControlTicks)
{
    // An attack of 0.001 s completes in one tick; a fast attack that is switched off, or an
    // attack just above the per-sample limit, still moves only at ticks.
    struct Case { float attack; bool fastAttack; };
    for (const auto c : { Case { 0.001f, false }, Case { 0.3f, false }, Case { 0.0041f, true } })
    {
        auto e = preparedEnvelope ({ c.attack, 0.3f, 0.4f, 0.5f, c.fastAttack });
        e.noteOn();
        const auto out = run (e, 20000);

        EXPECT_GT (out[0], 0.0f);   // the first sample is a tick
        if (c.attack == 0.001f)
        {
            EXPECT_NEAR (out[0], 1.0f, 1.0e-6f);
        }

        int lastChange = 0;
        int changes = 0;
        for (int i = 1; i < (int) out.size(); ++i)
        {
            if (out[i] == out[i - 1])
                continue;
            const int gap = i - lastChange;
            EXPECT_TRUE (gap == 905 || gap == 906) << c.attack << " sample " << i << " gap " << gap;
            lastChange = i;
            ++changes;
        }
        EXPECT_GE (changes, 10) << c.attack;
    }
}

TEST (WdvEnvelope, TickStepsFollowTheTimeConstants)
{
    auto e = preparedEnvelope ({ 0.1f, 0.2f, 0.25f, 0.05f, false });
    e.noteOn();
    const float firstTick = e.getNextSample();
    EXPECT_NEAR (firstTick, tickFraction (0.1), 1.0e-6);

    // Attack to within 1/127 of 1, not snapped; then the decay falls to the sustain and snaps.
    float v = firstTick;
    while (e.getStage() == WdvEnvelope::Stage::attack)
        v = e.getNextSample();
    EXPECT_GE (v, 1.0f - 1.0f / 127.0f);
    EXPECT_LT (v, 1.0f);

    while (e.getStage() == WdvEnvelope::Stage::decay)
        v = e.getNextSample();
    EXPECT_EQ (e.getStage(), WdvEnvelope::Stage::sustain);
    EXPECT_EQ (v, 0.25f);

    // Release: 0 and idle once within 1/127 of 0.
    e.noteOff();
    EXPECT_EQ (e.getStage(), WdvEnvelope::Stage::release);
    const float firstRelease = e.getNextSample();
    EXPECT_NEAR (firstRelease, 0.25 * (1.0 - tickFraction (0.05)), 1.0e-6);
    int samples = 0;
    while (! e.isIdle() && samples++ < 1000000)
        v = e.getNextSample();
    EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e.getNextSample(), 0.0f);
}

TEST (WdvEnvelope, SustainChangeShowsAtTheNextTick)
{
    auto e = preparedEnvelope ({ 0.001f, 0.001f, 0.6f, 0.5f, true });
    e.noteOn();
    run (e, 3 * 906);
    ASSERT_EQ (e.getStage(), WdvEnvelope::Stage::sustain);
    ASSERT_EQ (e.getValue(), 0.6f);

    // Run to just after a tick (only then is the countdown this high), then change the sustain.
    e.getNextSample();
    while (! (e.getTickCountdown() > samplesPerTick - 2.0))
        e.getNextSample();
    e.setParameters ({ 0.001f, 0.001f, 0.2f, 0.5f, true });

    int samples = 0;
    float v = 0.6f;
    while (v == 0.6f && samples < 2000)
    {
        v = e.getNextSample();
        ++samples;
    }
    EXPECT_EQ (v, 0.2f);
    EXPECT_GE (samples, 904);
    EXPECT_LE (samples, 906);
}

TEST (WdvEnvelope, NoteOffOnAnIdleEnvelopeKeepsItIdle)
{
    auto e = preparedEnvelope ({ 0.01f, 0.1f, 0.5f, 0.1f, true });
    e.noteOff();
    EXPECT_TRUE (e.isIdle());
    EXPECT_EQ (e.getNextSample(), 0.0f);
    EXPECT_TRUE (e.isIdle());

    // noteOn retriggers from the current value; reset returns to idle at 0.
    e.noteOn();
    run (e, 2000);
    EXPECT_GT (e.getValue(), 0.0f);
    e.reset();
    EXPECT_TRUE (e.isIdle());
    EXPECT_EQ (e.getValue(), 0.0f);
    EXPECT_EQ (e.getNextSample(), 0.0f);
}

TEST (WdvEnvelope, ParametersAreLimited)
{
    WdvEnvelope e;
    e.setParameters ({ 0.0f, -1.0f, 1.5f, 1.0e-9f, true });
    EXPECT_EQ (e.getParameters().attack, 1.0e-6f);
    EXPECT_EQ (e.getParameters().decay, 1.0e-6f);
    EXPECT_EQ (e.getParameters().sustain, 1.0f);
    EXPECT_EQ (e.getParameters().release, 1.0e-6f);
    EXPECT_TRUE (e.getParameters().fastAttack);
    e.setParameters ({ 2.0f, 3.0f, -0.5f, 4.0f, false });
    EXPECT_EQ (e.getParameters().attack, 2.0f);
    EXPECT_EQ (e.getParameters().sustain, 0.0f);
    EXPECT_FALSE (e.getParameters().fastAttack);
}

//==============================================================================================
// WaveEnvelope

TEST (WaveEnvelope, SegmentTimes)
{
    struct Case { float time; double seconds; double tolerance; };
    const Case cases[] {
        { 127.0f, 60.0, 1.0e-12 }, { 64.0f, 7.68, 0.005 }, { 32.0f, 0.96, 0.001 }, { 1.0f, 29.0e-6, 0.3e-6 },
        { 0.0f, 0.0, 0.0 },        { -3.0f, 0.0, 0.0 },    { 500.0f, 60.0, 1.0e-12 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (WaveEnvelope::segmentTimeSeconds (c.time), c.seconds, c.tolerance) << c.time;
}

namespace
{

// Eight points with levels 10, 20, ... 80 and one time for all of them.
Snapshot waveEnvelopeSound (float time, int keyOff, int loopStart, bool loop)
{
    Snapshot s;
    for (int i = 0; i < 8; ++i)
    {
        s.*wave::parameters::waveEnvTimeFields[i] = time;
        s.*wave::parameters::waveEnvLevelFields[i] = 10.0f * (float) (i + 1);
    }
    s.waveEnvKeyOff = keyOff;
    s.waveEnvLoopStart = loopStart;
    s.waveEnvLoopEnabled = loop;
    return s;
}

float level (int point) { return 10.0f * (float) (point + 1) / 127.0f; }

// Runs whole segments of n samples and returns the value at the end of each.
std::vector<float> segmentEnds (WaveEnvelope& e, const Snapshot& s, int n, int segments)
{
    std::vector<float> ends;
    for (int k = 0; k < segments; ++k)
    {
        float v = 0.0f;
        for (int i = 0; i < n; ++i)
            v = e.process (s);
        ends.push_back (v);
    }
    return ends;
}

} // namespace

TEST (WaveEnvelope, SustainLoopRepeatsWhileHeldAndContinuesAfterRelease)
{
    // Time 5 is 176 samples at 48 kHz. Key-off point 3 (fourth point), loop start 1.
    const int n = 176;
    const auto s = waveEnvelopeSound (5.0f, 3, 1, true);
    WaveEnvelope e;
    e.prepare (rate);
    EXPECT_EQ (e.process (s), 0.0f);   // silent until a note starts
    e.noteOn();

    // Points 0..3, then 2, 3, 2, 3 ...: at the end of point 3 the value jumps back to point 1's level.
    const auto held = segmentEnds (e, s, n, 10);
    const std::vector<float> expected { level (0), level (1), level (2), level (1), level (2),
                                        level (1), level (2), level (1), level (2), level (1) };
    ASSERT_EQ (held.size(), expected.size());
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_NEAR (held[i], expected[i], 1.0e-6f) << i;

    // Released at the start of point 2: 2 and 3 run out, then 4..7 and the envelope stops.
    e.noteOff();
    const auto released = segmentEnds (e, s, n, 6);
    const std::vector<float> after { level (2), level (3), level (4), level (5), level (6), level (7) };
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR (released[i], after[i], 1.0e-6f) << i;
    EXPECT_EQ (e.process (s), level (7));
    EXPECT_FALSE (e.isRunning());
    EXPECT_EQ (e.process (s), level (7));
}

TEST (WaveEnvelope, SegmentsAreLinearInHostSamples)
{
    const int n = 176;
    const auto s = waveEnvelopeSound (5.0f, 7, 0, false);
    WaveEnvelope e;
    e.prepare (rate);
    e.noteOn();
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR (e.process (s), level (0) * (float) i / (float) n, 1.0e-6f) << i;
    EXPECT_EQ (e.getValue(), level (0));
}

TEST (WaveEnvelope, HoldsAtTheKeyOffPointWithoutLoop)
{
    const int n = 176;
    for (const bool loopWithStartAfterKeyOff : { false, true })
    {
        // A loop start after the key-off point makes no sustain loop.
        const auto s = waveEnvelopeSound (5.0f, 2, loopWithStartAfterKeyOff ? 5 : 0, loopWithStartAfterKeyOff);
        WaveEnvelope e;
        e.prepare (rate);
        e.noteOn();
        segmentEnds (e, s, n, 3);
        for (int i = 0; i < 5 * n; ++i)
            ASSERT_EQ (e.process (s), level (2));
        e.noteOff();
        EXPECT_GT (e.process (s), level (2));   // point 3 starts
    }
}

TEST (WaveEnvelope, ReleaseLoopRunsAfterTheKeyIsUp)
{
    // Key-off point 1, loop start 3: hold at point 1, then after release 2, 3, 2, 3 ... forever.
    const int n = 176;
    const auto s = waveEnvelopeSound (5.0f, 1, 3, true);
    WaveEnvelope e;
    e.prepare (rate);
    e.noteOn();
    segmentEnds (e, s, n, 2);
    EXPECT_EQ (e.process (s), level (1));
    e.noteOff();
    // Point 2 ramps, point 3 ramps and jumps back to the key-off point's level, and again.
    const auto ends = segmentEnds (e, s, n, 8);
    for (size_t i = 0; i < ends.size(); ++i)
        EXPECT_NEAR (ends[i], i % 2 == 0 ? level (2) : level (1), 1.0e-6f) << i;
    EXPECT_TRUE (e.isRunning());
}

TEST (WaveEnvelope, ZeroTimesGiveTheLastLevelAtOnceAndHoldItUntilRelease)
{
    const auto s = waveEnvelopeSound (0.0f, 7, 0, false);
    WaveEnvelope e;
    e.prepare (rate);
    e.noteOn();
    EXPECT_EQ (e.process (s), level (7));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (e.process (s), level (7));
    EXPECT_TRUE (e.isRunning());
    e.noteOff();
    EXPECT_EQ (e.process (s), level (7));
    EXPECT_FALSE (e.isRunning());
}

TEST (WaveEnvelope, ZeroTimeLoopDoesNotSpin)
{
    // A sustain loop of zero-length points: each call runs a bounded number of points.
    const auto s = waveEnvelopeSound (0.0f, 5, 2, true);
    WaveEnvelope e;
    e.prepare (rate);
    e.noteOn();
    for (int i = 0; i < 100; ++i)
    {
        const float v = e.process (s);
        EXPECT_GE (v, level (2));
        EXPECT_LE (v, level (5));
    }
    EXPECT_TRUE (e.isRunning());
}

//==============================================================================================
// FreeEnvelope

TEST (FreeEnvelope, LevelsAroundTheZeroAxis)
{
    struct Case { float axis; float level; float expected; };
    const Case cases[] {
        { 0.0f, 63.0f, 0.984375f }, { 0.0f, -64.0f, -1.0f }, { 63.0f, -64.0f, -1.0f },
        { 0.0f, 0.0f, 0.0f },       { -64.0f, 63.0f, 1.0f }, { 32.0f, 48.0f, 0.25f },
    };
    for (const auto& c : cases)
    {
        Snapshot s;
        s.freeEnvZeroAxis = c.axis;
        s.freeEnvLevel1 = s.freeEnvLevel2 = s.freeEnvLevel3 = s.freeEnvLevel4 = c.level;
        FreeEnvelope e;
        e.prepare (rate);
        e.noteOn();
        EXPECT_EQ (e.process (s), c.expected) << c.axis << " " << c.level;   // zero times: all four points at once
        EXPECT_FALSE (e.isRunning());
    }
}

TEST (FreeEnvelope, RunsItsFourRampsOnce)
{
    Snapshot s;
    s.freeEnvTime1 = s.freeEnvTime2 = s.freeEnvTime3 = s.freeEnvTime4 = 5.0f;   // 176 samples each
    s.freeEnvLevel1 = 32.0f;
    s.freeEnvLevel2 = -32.0f;
    s.freeEnvLevel3 = 16.0f;
    s.freeEnvLevel4 = 8.0f;
    FreeEnvelope e;
    e.prepare (rate);
    EXPECT_EQ (e.process (s), 0.0f);

    for (int pass = 0; pass < 2; ++pass)   // noteOn starts it again from 0
    {
        e.noteOn();
        std::vector<float> out;
        for (int i = 0; i < 4 * 176; ++i)
            out.push_back (e.process (s));
        EXPECT_NEAR (out[87], 0.5f * 88.0f / 176.0f, 1.0e-6f);
        EXPECT_EQ (out[175], 0.5f);
        EXPECT_NEAR (out[175 + 88], 0.0f, 1.0e-6f);
        EXPECT_EQ (out[351], -0.5f);
        EXPECT_EQ (out[527], 0.25f);
        EXPECT_EQ (out[703], 0.125f);
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ (e.process (s), 0.125f);
        EXPECT_FALSE (e.isRunning());
    }
}
