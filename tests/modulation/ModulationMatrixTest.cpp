/*
 * These tests drive VoiceModulationMatrix by hand, with no audio running, and compare its results
 * with tables of stated numbers. Settings come from a Snapshot, values from outside the voice come
 * from Inputs, and the rest is read from the matrix's own members. sourceValue turns a source
 * number into a value, and routeValue multiplies two of these, leaving the amount curves to be
 * applied to the product afterwards. updateModSwitch and updateControlSampleAndHold write results
 * that sourceValue later returns as sources 11, 12 and 10, so an update has to run before its
 * result is read. The sample-and-hold also needs prepareModulation first, to learn the sample
 * rate.
 */
#include "dsp/WaveModulation.h"
#include "parameters/WaveParameters.h"

#include <gtest/gtest.h>

#include <vector>

using wave::dsp::VoiceModulationMatrix;
using wave::parameters::ModulationRouteIndex;
using wave::parameters::Snapshot;

namespace
{

// A voice with a distinct value in every member that a source reads.
VoiceModulationMatrix distinctVoice()
{
    VoiceModulationMatrix m;
    m.filterEnvelopeValue = 0.31f;
    m.freeEnvelopeValue = -0.42f;
    m.sampleAndHoldValue = 0.53f;
    m.modSwitch = { 1.0f, 0.0f };
    m.note = 90;
    m.velocity = 0.64f;
    m.gate = true;
    m.cc16Bipolar = -0.75f;
    m.keyboardButtonA = 0.11f;
    m.keyboardButtonB = 0.22f;
    m.cc7 = 0.33f;
    m.cc10Bipolar = -0.44f;
    m.cc2 = 0.55f;
    m.controlA = 0.66f;
    m.controlB = 0.77f;
    return m;
}

// The values follow the member order of Inputs. The inner pair feeds sources 0 and 1, and the last
// value is the pitch bend in semitones, which source 21 halves: -1.5 reads as -0.75.
const VoiceModulationMatrix::Inputs distinctInputs { 0.12f, 0.23f, { -0.34f, 0.45f }, 0.56f, 0.67f, -1.5f };

} // namespace

TEST (ModulationCurves, StatedValues)
{
    struct Case { float (*curve) (float); float amount; float expected; float tolerance; };
    // The numbers fit signed powers: (a/64) squared for amountCurve, 16 times (a/64) to the fourth
    // for pitchAmountCurve, and (a/8) squared for volumeAmountCurve. Pitch at 32 gives 16 x 0.0625
    // = 1. Inputs are limited first, to -64..63 for the first two and to -7..7 for volume, so 50
    // gives 49/64. A tolerance of 0 asks for the exact float.
    const Case cases[] {
        { wave::dsp::amountCurve, 63.0f, 0.969f, 0.0005f },      { wave::dsp::amountCurve, -64.0f, -1.0f, 0.0f },
        { wave::dsp::amountCurve, 0.5f, 0.000061f, 0.0000005f }, { wave::dsp::amountCurve, 0.0f, 0.0f, 0.0f },
        { wave::dsp::amountCurve, -32.0f, -0.25f, 0.0f },        { wave::dsp::amountCurve, 100.0f, 3969.0f / 4096.0f, 0.0f },
        { wave::dsp::amountCurve, -100.0f, -1.0f, 0.0f },
        { wave::dsp::pitchAmountCurve, -64.0f, -16.0f, 0.0f },   { wave::dsp::pitchAmountCurve, 63.0f, 15.02f, 0.005f },
        { wave::dsp::pitchAmountCurve, 32.0f, 1.0f, 0.0f },      { wave::dsp::pitchAmountCurve, 0.0f, 0.0f, 0.0f },
        { wave::dsp::pitchAmountCurve, -90.0f, -16.0f, 0.0f },
        { wave::dsp::volumeAmountCurve, 7.0f, 0.766f, 0.0005f }, { wave::dsp::volumeAmountCurve, 50.0f, 49.0f / 64.0f, 0.0f },
        { wave::dsp::volumeAmountCurve, -7.0f, -0.766f, 0.0005f }, { wave::dsp::volumeAmountCurve, 4.0f, 0.25f, 0.0f },
        { wave::dsp::volumeAmountCurve, -64.0f, -49.0f / 64.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.curve (c.amount), c.expected, c.tolerance) << c.amount;

    // Odd and monotonic over the amount range.
    for (float a = -63.0f; a <= 63.0f; a += 0.25f)
    {
        // The loop stops at 63 because the positive side is limited there: -64 gives -1, but +64
        // could not give +1. Steps of 0.25 are exact in binary, so exact comparison is fair.
        EXPECT_EQ (wave::dsp::amountCurve (-a), -wave::dsp::amountCurve (a)) << a;
        EXPECT_EQ (wave::dsp::pitchAmountCurve (-a), -wave::dsp::pitchAmountCurve (a)) << a;
        EXPECT_LE (wave::dsp::amountCurve (a - 0.25f), wave::dsp::amountCurve (a)) << a;
        EXPECT_LE (wave::dsp::pitchAmountCurve (a - 0.25f), wave::dsp::pitchAmountCurve (a)) << a;
    }
}

TEST (ModulationSources, EveryNumberReadsItsSource)
{
    const auto m = distinctVoice();
    struct Case { int source; float expected; };
    // Some values are derived, not copied: note 90 gives (90 - 60) / 60 = 0.5 for source 13, and
    // controller 16 at -0.75 gives 0.75 for source 24. Numbers past the last source read 0.
    const Case cases[] {
        { 0, -0.34f },  { 1, 0.45f },  { 2, 0.12f },   { 3, 0.31f },   { 4, 0.23f },   { 5, -0.42f },
        { 6, 0.0f },    { 7, 0.0f },   { 8, 0.0f },    { 9, 0.0f },    { 10, 0.53f },  { 11, 1.0f },
        { 12, 0.0f },   { 13, 0.5f },  { 14, 0.64f },  { 15, 0.0f },   { 16, 0.67f },  { 17, 0.0f },
        { 18, 0.0f },   { 19, 0.0f },  { 20, 0.0f },   { 21, -0.75f }, { 22, 0.56f },  { 23, 0.0f },
        { 24, 0.75f },  { 25, -0.75f }, { 26, 1.0f },  { 27, 0.0f },   { 28, 0.0f },   { 29, 0.11f },
        { 30, 0.22f },  { 31, 0.33f }, { 32, -0.44f }, { 33, 0.55f },  { 34, 0.66f },  { 35, 0.77f },
        { 36, 0.0f },   { 37, -1.0f }, { 38, 1.0f },   { 39, 0.0f },   { 45, 0.0f },   { 1000, 0.0f },
        { -1, -0.34f }, { -7, -0.34f },   // a negative number reads as 0: LFO 1
    };
    for (const auto& c : cases)
        EXPECT_EQ (m.sourceValue (c.source, distinctInputs), c.expected) << c.source;
}

TEST (ModulationSources, LimitedSourcesAndControllerHalves)
{
    auto m = distinctVoice();
    auto in = distinctInputs;

    struct Case { int note; float keytrack; };
    // Key tracking is (note - 60) / 60 held within -1..1, so note 127, which would give 67/60,
    // reads 1. Note -1 is limited in the same way at the bottom.
    for (const auto c : { Case { 127, 1.0f }, Case { 0, -1.0f }, Case { -1, -1.0f }, Case { 60, 0.0f }, Case { 30, -0.5f } })
    {
        m.note = c.note;
        EXPECT_EQ (m.sourceValue (13, in), c.keytrack) << c.note;
    }

    struct Bend { float semitones; float value; };
    // Two semitones of bend are full scale, and wider bends are limited to it.
    for (const auto b : { Bend { 2.0f, 1.0f }, Bend { -2.0f, -1.0f }, Bend { 3.0f, 1.0f }, Bend { -5.0f, -1.0f } })
    {
        in.pitchBend = b.semitones;
        EXPECT_EQ (m.sourceValue (21, in), b.value) << b.semitones;
    }

    // Controller 16 at 0 is bipolar -1: the lower half reads 1. At 127 the upper half does.
    m.cc16Bipolar = -1.0f;
    EXPECT_EQ (m.sourceValue (23, in), 0.0f);
    EXPECT_EQ (m.sourceValue (24, in), 1.0f);
    // Source 23 keeps the positive part of the bipolar value and source 24 the negated negative
    // part, so at full travel just one of them is non-zero.
    m.cc16Bipolar = 1.0f;
    EXPECT_EQ (m.sourceValue (23, in), 1.0f);
    EXPECT_EQ (m.sourceValue (24, in), 0.0f);

    m.gate = false;
    EXPECT_EQ (m.sourceValue (26, in), 0.0f);
}

TEST (ModulationRoutes, DefaultRoutesContributeNothing)
{
    const Snapshot sound;
    const auto m = distinctVoice();
    for (int r = 0; r < wave::parameters::modulationRouteCount; ++r)
    {
        const auto& route = sound.routes[(size_t) r];
        const float value = m.routeValue (sound, (ModulationRouteIndex) r, distinctInputs);
        EXPECT_EQ (value, -1.0f) << r;   // constant -1 times constant +1
        // A zero curve value times -1 can be negative zero, which still compares equal to 0.0f.
        EXPECT_EQ (value * wave::dsp::amountCurve (route.amount), 0.0f) << r;
        EXPECT_EQ (value * wave::dsp::pitchAmountCurve (route.amount), 0.0f) << r;
        EXPECT_EQ (value * wave::dsp::volumeAmountCurve (route.amount), 0.0f) << r;
    }
}

TEST (ModulationRoutes, RouteIsSourceTimesControl)
{
    const auto m = distinctVoice();
    struct Case { int source; int control; float expected; };
    const Case cases[] {
        { 22, 14, 0.56f * 0.64f },   // mod wheel scaled by velocity
        { 0, 38, -0.34f },           // LFO 1 unscaled
        { -3, 37, 0.34f },           // a negative source reads LFO 1
        { 6, 38, 0.0f },             // unconnected source
        { 38, 36, 0.0f },            // unconnected control
        { 39, 38, 0.0f },
        { 5, 25, -0.42f * -0.75f },
    };
    for (const auto& c : cases)
    {
        // The amount of 40 appears in none of the expected products, which shows that routeValue
        // ignores it.
        const wave::parameters::ModulationRoute route { c.source, c.control, 40.0f };
        EXPECT_FLOAT_EQ (m.routeValue (route, distinctInputs), c.expected) << c.source << " x " << c.control;
    }
}

TEST (ModSwitch, ComparesItsSourceWithTheThreshold)
{
    struct Case { float threshold; int source; float modWheel; bool on; };
    // The switch is on when the source is at least threshold / 64: with 32 the limit is 0.5, so
    // 0.5 switches on and 0.49 does not. A threshold of 100 is limited, as otherwise a source of 1
    // could not reach it. At -64 even a source of -1 is enough.
    const Case cases[] {
        { 0.0f, 38, 0.0f, true },   { 0.0f, 37, 0.0f, false },  { 63.0f, 38, 0.0f, true },
        { 100.0f, 38, 0.0f, true }, { -64.0f, 37, 0.0f, true }, { -63.0f, 37, 0.0f, false },
        { 32.0f, 22, 0.5f, true },  { 32.0f, 22, 0.49f, false }, { 0.0f, 6, 0.0f, true },   // 0 >= 0
    };
    for (const auto& c : cases)
    {
        Snapshot sound;
        sound.modSwitchThreshold = c.threshold;
        sound.modSwitchSource = c.source;
        VoiceModulationMatrix m;
        auto in = distinctInputs;
        in.modWheel = c.modWheel;
        m.updateModSwitch (sound, in);
        EXPECT_EQ (m.modSwitch[0], c.on ? 1.0f : 0.0f) << c.threshold << " " << c.source;
        EXPECT_EQ (m.modSwitch[1], c.on ? 0.0f : 1.0f) << c.threshold << " " << c.source;
        // The switch is itself a pair of sources, so routes see the new state once updateModSwitch
        // has returned.
        EXPECT_EQ (m.sourceValue (11, in), m.modSwitch[0]);
        EXPECT_EQ (m.sourceValue (12, in), m.modSwitch[1]);
    }
}

namespace
{

// Runs the sample-and-hold on the mod wheel, which rises by a new value every sample, and returns
// the samples at which it took a new value.
std::vector<int> samplingInstants (const Snapshot& sound, double sampleRate, int samples)
{
    VoiceModulationMatrix m;
    m.prepareModulation (sampleRate);
    auto in = distinctInputs;
    std::vector<int> instants;
    // Outside the wheel's range of 0 to 1, so the reading at sample 0 is recorded although its
    // value is 0.
    float held = -2.0f;
    for (int i = 0; i < samples; ++i)
    {
        // The wheel has to move before the update that may sample it. Every step gives a different
        // float, so a change of the held value marks a sampling instant. This relies on the caller
        // choosing source 22.
        in.modWheel = (float) i / (float) samples;
        m.updateControlSampleAndHold (sound, in);
        if (m.sampleAndHoldValue != held)
        {
            EXPECT_EQ (m.sampleAndHoldValue, in.modWheel);
            instants.push_back (i);
            held = m.sampleAndHoldValue;
        }
        EXPECT_TRUE (m.sampleAndHoldPhase >= 0.0 && m.sampleAndHoldPhase < 1.0);
    }
    return instants;
}

} // namespace

TEST (ControlSampleAndHold, ClockRateAndImmediateFirstSample)
{
    // The period is in samples at the 1000 Hz used below: 1000 / 24 = 41.667 and 1000 / 0.09 =
    // 11111.11.
    struct Case { float rate; int modSource; float modAmount; double period; };
    const Case cases[] {
        { 127.0f, 37, 0.0f, 11111.11 },   // 0.09 Hz: every 11.1 s
        { 0.0f, 37, 0.0f, 41.667 },       // 24 Hz
        { 127.0f, 38, -64.0f, 41.667 },   // modulated from 127 down past 0
        { 300.0f, 37, 0.0f, 11111.11 },   // beyond the scale: the slowest clock
    };
    for (const auto& c : cases)
    {
        Snapshot sound;
        sound.sampleAndHoldSource = 22;
        sound.sampleAndHoldRate = c.rate;
        sound.sampleAndHoldRateModSource = c.modSource;
        sound.sampleAndHoldRateModAmount = c.modAmount;
        // 40 seconds hold four instants of the slowest clock, near 0, 11111, 22222 and 33333.
        // Whole samples cannot hit 41.667, so intervals of 41 and 42 mix, hence the tolerance of
        // 1.
        const auto instants = samplingInstants (sound, 1000.0, 40000);

        ASSERT_GE (instants.size(), 3u) << c.rate;
        EXPECT_EQ (instants.front(), 0) << c.rate;   // samples at once after a reset
        for (size_t i = 1; i < instants.size(); ++i)
            EXPECT_NEAR (instants[i] - instants[i - 1], c.period, 1.0) << c.rate << " instant " << i;
    }
}

TEST (ControlSampleAndHold, ResetSamplesAgainAtOnce)
{
    Snapshot sound;
    sound.sampleAndHoldSource = 14;   // velocity
    // The slowest clock keeps the second update far from a wrap, so the changed velocity must not
    // show yet.
    sound.sampleAndHoldRate = 127.0f;
    auto m = distinctVoice();
    m.prepareModulation (48000.0);
    m.updateControlSampleAndHold (sound, distinctInputs);
    EXPECT_EQ (m.sampleAndHoldValue, 0.64f);
    EXPECT_TRUE (m.sampleAndHoldPrimed);

    m.velocity = 0.2f;
    m.updateControlSampleAndHold (sound, distinctInputs);
    EXPECT_EQ (m.sampleAndHoldValue, 0.64f);   // held until the clock wraps

    // The reset clears the held value and puts the switch in its off state, but leaves the
    // velocity alone, so the next update picks up 0.2 without waiting for the clock.
    m.resetModulation();
    EXPECT_EQ (m.sampleAndHoldValue, 0.0f);
    EXPECT_EQ (m.modSwitch[0], 0.0f);
    EXPECT_EQ (m.modSwitch[1], 1.0f);
    m.updateControlSampleAndHold (sound, distinctInputs);
    EXPECT_EQ (m.sampleAndHoldValue, 0.2f);
}
