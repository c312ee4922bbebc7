// Every entry of the filter and the output stage takes floats that come from host parameters,
// plug-in state or modulation sums. NaN, infinities and huge values must give a defined result
// and finite output, and must never reach a conversion to int, an index or a division (this
// group also runs under the undefined-behaviour sanitizer).

#include "dsp/Cem3387.h"
#include "dsp/WaveOutputStage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using wave::dsp::Cem3387;
using wave::dsp::WaveOutputStage;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The list aims at different ways arithmetic can go wrong. INT_MAX has no exact float and rounds
// up to 2147483648, one past what an int can hold, while INT_MIN converts exactly. 1.0e30f is
// finite but overflows to infinity when squared, max and lowest overflow when doubled, and
// denorm_min is the smallest step away from zero.
const float hostileValues[] = {
    nan, -nan, inf, -inf, 1.0e30f, -1.0e30f,
    static_cast<float> (INT_MAX), static_cast<float> (INT_MIN),
    std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
    std::numeric_limits<float>::denorm_min(),
};

// The last rate, 8589934588, is an ordinary finite double that no 32-bit int can hold, so it
// catches a rounding to int that happens before the range limit. 1.0e300 does the same for 64-bit
// integers.
const double hostileRates[] = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), 0.0, -48000.0, 1.0e300, static_cast<double> (INT_MAX) * 4.0,
};

// The defaults are the ordinary setting that the recovery check plays. Member order matters: one
// test fills all seven by position with a braced list.
struct ControlValues
{
    float cutoff = 1200.0f, resonance = 0.8f, drive = 6.0f, pan = 0.3f, age = 0.4f, vca = 0.9f, input = 0.5f;
};

// Runs a filter for a while with the given values, then with ordinary ones; every output must be
// finite, and the filter must still be working afterwards.
void expectFiniteThroughout (const ControlValues& hostile, bool useRunFilter)
{
    // One filter instance serves both loops with no reset between them, so whatever the extreme
    // values left in its state is carried into the recovery check.
    Cem3387 filter;
    filter.prepare (48000.0);
    for (int n = 0; n < 200; ++n)
    {
        filter.setControls (hostile.cutoff, hostile.resonance, hostile.drive, hostile.pan, hostile.age);
        // Alternating the sign feeds both infinities, or both huge extremes, into the same state
        // on neighbouring samples, where a stored inf followed by -inf would turn into NaN.
        const float x = (n & 1) ? hostile.input : -hostile.input;
        const auto out = filter.process (x, hostile.vca);
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << n;
        if (useRunFilter)
            ASSERT_TRUE (std::isfinite (filter.runFilter (x)));
        // This entry is also called directly, and the two derived values are read straight after
        // it, so a bad coefficient is reported even if the output happens to stay finite.
        filter.updateControlVoltages (hostile.vca);
        ASSERT_TRUE (std::isfinite (filter.getStageCoefficient()));
        ASSERT_TRUE (std::isfinite (filter.getResonanceGain()));
    }

    const ControlValues normal;
    // Finite output alone would also be met by a filter stuck at zero, so the energy is summed.
    // The sine steps 0.1 radian per sample, about 764 Hz at 48 kHz, which lies below the 1200 Hz
    // cutoff setting. A sum above 1 over 4800 samples needs an rms of only about 0.0144.
    float energy = 0.0f;
    for (int n = 0; n < 4800; ++n)
    {
        filter.setControls (normal.cutoff, normal.resonance, normal.drive, normal.pan, normal.age);
        const auto out = filter.process (normal.input * std::sin (0.1f * static_cast<float> (n)), normal.vca);
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
        energy += out.left * out.left;
    }
    EXPECT_GT (energy, 1.0f);
}

TEST (HostileValues, FilterGivesFiniteOutputForEveryArgument)
{
    for (const float v : hostileValues)
    {
        for (int slot = 0; slot < 7; ++slot)
        {
            // A failed ASSERT inside the helper leaves only the helper, and these loops go on to
            // the next case; the trace tells which value and argument failed.
            SCOPED_TRACE (testing::Message() << "value " << v << " in argument " << slot);
            ControlValues c;
            // The pointers follow the member order, so slot 6 is the input. It is the only single
            // slot that turns on runFilter, because that call receives nothing but the input
            // sample.
            float* slots[] = { &c.cutoff, &c.resonance, &c.drive, &c.pan, &c.age, &c.vca, &c.input };
            *slots[slot] = v;
            expectFiniteThroughout (c, slot == 6);
        }
        SCOPED_TRACE (testing::Message() << "value " << v << " in every argument");
        expectFiniteThroughout ({ v, v, v, v, v, v, v }, true);
    }
}

TEST (HostileValues, FilterRatesAreKeptBetweenOneHertzAndOneHundredMegahertz)
{
    for (const double rate : hostileRates)
    {
        SCOPED_TRACE (rate);
        Cem3387 filter;
        filter.prepare (rate);
        EXPECT_GE (filter.getOversampledRate(), 1.0);
        EXPECT_LE (filter.getOversampledRate(), 1.0e8);
        EXPECT_TRUE (std::isfinite (filter.getDcCoefficient()));
        // Full resonance, drive and age put the most strain on a filter whose rate had to be
        // limited; the input below is a square wave that flips every four samples.
        filter.setControls (1000.0f, 1.0f, 18.0f, 0.0f, 1.0f);
        for (int n = 0; n < 100; ++n)
        {
            const auto out = filter.process ((n & 4) ? 1.0f : -1.0f, 1.0f);
            ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
        }
        // The raw rate goes to the table builder directly, without passing through prepare, so the
        // builder has to limit it by itself.
        const auto table = Cem3387::coefficientTableForSampleRate (rate);
        ASSERT_NE (table, nullptr);
        for (const float g : *table)
            ASSERT_TRUE (std::isfinite (g) && g >= 0.0f && g < 1.0f);
    }
    // NaN compares false with both limits, so the range checks alone don't say which end it takes:
    // it must be the lower one, 1 Hz.
    Cem3387 nanRate;
    nanRate.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (nanRate.getOversampledRate(), 1.0);
}

TEST (HostileValues, NotANumberActsAsTheRestingValueOfEachControl)
{
    auto settled = [] (float cutoff, float resonance, float drive, float pan, float age)
    {
        auto filter = std::make_unique<Cem3387>();
        filter->prepare (48000.0);
        filter->setControls (cutoff, resonance, drive, pan, age);
        // The VCA level is an argument of process, not of setControls, so one sample has to run
        // before its code can be read. It is NaN in all four filters built here.
        filter->process (0.0f, nan);
        return filter;
    };
    const auto filter = settled (nan, nan, nan, nan, nan);
    const auto reference = settled (0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (filter->getControlCode (Cem3387::cutoffControl), 0.0f);
    EXPECT_EQ (filter->getControlCode (Cem3387::resonanceControl), 0.0f);
    // Pan rests at the centre, not at zero: 0.5 x 4095 = 2047.5 rounds to code 2048. The expected
    // code is therefore taken from the reference filter.
    EXPECT_EQ (filter->getControlCode (Cem3387::panControl), reference->getControlCode (Cem3387::panControl));
    EXPECT_EQ (filter->getControlCode (Cem3387::vcaControl), 0.0f);
    EXPECT_EQ (filter->getDriveGain(), 1.0f);
    EXPECT_EQ (filter->getControlSlewCoefficient(), reference->getControlSlewCoefficient());

    // Infinite controls act as their limits.
    const auto high = settled (inf, inf, inf, inf, inf);
    // These are the upper ends of the control ranges: 32 kHz, full resonance, 18 dB, hard right
    // and age 1.
    const auto limits = settled (32000.0f, 1.0f, 18.0f, 1.0f, 1.0f);
    for (const auto c : { Cem3387::cutoffControl, Cem3387::resonanceControl, Cem3387::panControl })
        EXPECT_EQ (high->getControlCode (c), limits->getControlCode (c)) << c;
    EXPECT_EQ (high->getDriveGain(), limits->getDriveGain());
    EXPECT_EQ (high->getControlSlewCoefficient(), limits->getControlSlewCoefficient());
}

TEST (HostileValues, NotANumberInputIsSilenceAndHugeInputIsLimited)
{
    // Exact comparison works because all four filters start from the same noise seed and step it
    // once per sample, so within a pair only the input differs.
    Cem3387 a, b, c, d;
    for (auto* f : { &a, &b, &c, &d })
    {
        f->prepare (48000.0);
        f->setControls (3000.0f, 0.9f, 0.0f, 0.0f, 0.5f);
    }
    for (int n = 0; n < 2000; ++n)
    {
        const float sign = (n & 8) ? 1.0f : -1.0f;
        const auto nanOut = a.process (nan, 1.0f);
        const auto zeroOut = b.process (0.0f, 1.0f);
        ASSERT_EQ (nanOut.left, zeroOut.left) << n;
        ASSERT_EQ (nanOut.right, zeroOut.right) << n;

        // Infinity must give bit for bit the output of 1.0e6, in both signs; the sign changes
        // every eight samples.
        const auto infOut = c.process (sign * inf, 1.0f);
        const auto limitOut = d.process (sign * 1.0e6f, 1.0f);
        ASSERT_EQ (infOut.left, limitOut.left) << n;
    }
}

TEST (HostileValues, OutputStageGivesFiniteOutputForEveryArgument)
{
    for (const float v : hostileValues)
    {
        // Slots 0 to 2 replace left, right or age alone, and slot 3 replaces all three at once.
        for (int slot = 0; slot < 4; ++slot)
        {
            SCOPED_TRACE (testing::Message() << "value " << v << " in argument " << slot);
            WaveOutputStage stage;
            stage.prepare (48000.0);
            for (int n = 0; n < 200; ++n)
            {
                const float sign = (n & 1) ? 1.0f : -1.0f;
                const float left = (slot == 0 || slot == 3) ? sign * v : 0.5f;
                // Right takes the opposite sign to left, so in slot 3 the two channels sit at
                // opposite extremes on the same sample.
                const float right = (slot == 1 || slot == 3) ? -sign * v : -0.5f;
                const float age = (slot == 2 || slot == 3) ? v : 0.3f;
                const auto out = stage.process (left, right, age);
                ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << n;
            }
            // Afterwards ordinary input passes again.
            float energy = 0.0f;
            for (int n = 0; n < 4800; ++n)
            {
                const auto out = stage.process (0.5f * std::sin (0.1f * static_cast<float> (n)), 0.0f, 0.3f);
                ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
                // Only left is summed, since right is fed silence here. The sine's own energy is
                // about 4800 x 0.125 = 600, so the limit of 1 merely tells a working stage from a
                // dead one.
                energy += out.left * out.left;
            }
            EXPECT_GT (energy, 1.0f);
        }
    }

    for (const double rate : hostileRates)
    {
        WaveOutputStage stage;
        stage.prepare (rate);
        EXPECT_GE (stage.getSampleRate(), 1.0) << rate;
        EXPECT_LE (stage.getSampleRate(), 1.0e8) << rate;
        const auto out = stage.process (1.0f, -1.0f, 0.5f);
        EXPECT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << rate;
    }
}

TEST (HostileValues, OutputStageTreatsNotANumberAsSilenceAndAgeZero)
{
    WaveOutputStage a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    for (int n = 0; n < 1000; ++n)
    {
        const auto x = a.process (nan, nan, nan);
        const auto y = b.process (0.0f, 0.0f, 0.0f);
        ASSERT_EQ (x.left, y.left);
        ASSERT_EQ (x.right, y.right);
    }
    // With silent input a wrong age might not show in the samples, so the two values are also
    // compared directly.
    EXPECT_EQ (a.getDrive(), b.getDrive());
    EXPECT_EQ (a.getSlewLimit(), b.getSlewLimit());
}
} // namespace
