// The voice filter: its control DACs (quantisation, calibration trim, pan law, drive limit,
// slew), its coefficient tables, the ladder's response and the amplifier behind it.

#include "FilterTestSignals.h"
#include "ThreadAllocations.h"
#include "dsp/Cem3387.h"
#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using wave::dsp::Cem3387;

constexpr double hostRate = 48000.0;

std::unique_ptr<Cem3387> preparedFilter (double rate = hostRate)
{
    auto filter = std::make_unique<Cem3387>();
    filter->prepare (rate);
    return filter;
}

int codeOf (const Cem3387& filter, Cem3387::Control control)
{
    return static_cast<int> (std::lround (filter.getControlCode (control) * 4095.0f));
}

// The cutoff the chip's exponential converter gives for a control value g (-0.125..1.125),
// from its published curve: 127 semitones above 20 Hz, with a correction that bends it.
double converterHz (double g)
{
    const double h = 127.0 * g;
    const double c = h <= 62.0 ? 0.4854268 - 0.07164627 * std::clamp (h / 62.0, 0.0, 1.0)
                               : 0.41378054 - 0.14367262 * std::clamp ((h - 62.0) / 38.0, 0.0, 1.0);
    return 20.0 * std::exp2 (10.583333 * g + c);
}

double stageCoefficientFor (double hz, double rate)
{
    const double t = std::tan (std::numbers::pi * hz / rate);
    return t / (1.0 + t);
}

// ---- control DACs -------------------------------------------------------------------------

TEST (Cem3387Controls, CutoffIsQuantisedToTheTwelveBitDacOnALogScale)
{
    struct Case
    {
        float hz;
        int code;
    };
    const Case cases[] = {
        { -100.0f, 0 }, { 0.0f, 0 }, { 19.99f, 0 }, { 20.0f, 0 }, { 28.0f, 188 }, { 100.0f, 898 },
        { 440.0f, 1725 }, { 1000.0f, 2184 }, { 8200.0f, 3358 }, { 20000.0f, 3856 }, { 31999.0f, 4095 },
        { 32000.0f, 4095 }, { 1.0e9f, 4095 },
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setControls (c.hz, 0.0f, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ (codeOf (*filter, Cem3387::cutoffControl), c.code) << c.hz << " Hz";
        EXPECT_FLOAT_EQ (filter->getControlCode (Cem3387::cutoffControl) * 4095.0f, static_cast<float> (c.code));
    }
}

TEST (Cem3387Controls, ResonanceAndPanCodesRoundHalvesAwayFromZero)
{
    // 0.00061050063f x 4095 is exactly 2.5 in float, and 0.5 x 4095 is exactly 2047.5: rounding
    // half to even would give 2 and 2048, half away from zero gives 3 and 2048.
    ASSERT_EQ (0.00061050063f * 4095.0f, 2.5f);

    struct Case
    {
        float resonance;
        float pan;
        int resonanceCode;
        int panCode;
    };
    const Case cases[] = {
        { 0.00061050063f, -1.0f, 3, 0 },  { 0.5f, 0.0f, 2048, 2048 }, { 1.0f, 1.0f, 4095, 4095 },
        { -3.0f, -7.0f, 0, 0 },           { 7.0f, 7.0f, 4095, 4095 }, { 0.25f, 0.5f, 1024, 3071 },
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setControls (1000.0f, c.resonance, 0.0f, c.pan, 0.0f);
        EXPECT_EQ (codeOf (*filter, Cem3387::resonanceControl), c.resonanceCode) << c.resonance;
        EXPECT_EQ (codeOf (*filter, Cem3387::panControl), c.panCode) << c.pan;
    }
}

TEST (Cem3387Controls, CalibrationTrimShiftsTheCutoffControl)
{
    struct Case
    {
        std::uint16_t code;
        std::uint16_t kept;
        float offset;
    };
    const Case cases[] = {
        { 2048, 2048, 0.0f },
        { 4095, 4095, 2047.0f / 4095.0f },
        { 0, 0, -2048.0f / 4095.0f },
        { 0x1FFF, 4095, 2047.0f / 4095.0f }, // only the DAC's 12 bits count
        { 0xF800, 2048, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setCutoffCalibrationCode (c.code);
        EXPECT_EQ (filter->getCalibrationCode(), c.kept);
        EXPECT_FLOAT_EQ (filter->getCutoffOffset(), c.offset) << c.code;
    }

    // The voices' factory trims lie between 2040 and 2056.
    for (std::uint16_t code = 2040; code <= 2056; ++code)
    {
        auto filter = preparedFilter();
        filter->setCutoffCalibrationCode (code);
        EXPECT_LE (std::abs (filter->getCutoffOffset()), 8.0f / 4095.0f + 1.0e-9f);
    }
}

TEST (Cem3387Controls, CalibrationTrimActsLikeTheSameStepOfTheCutoffControl)
{
    // A trim of +409 steps at cutoff code 2184 gives the coefficient of cutoff code 2593 untrimmed.
    auto trimmed = preparedFilter();
    trimmed->setCutoffCalibrationCode (2048 + 409);
    trimmed->setControls (1000.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (codeOf (*trimmed, Cem3387::cutoffControl), 2184);
    trimmed->process (0.0f, 1.0f);

    auto plain = preparedFilter();
    const auto hz = static_cast<float> (20.0 * std::exp2 (2593.0 / 4095.0 * 10.583333));
    plain->setControls (hz, 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ (codeOf (*plain, Cem3387::cutoffControl), 2593);
    plain->process (0.0f, 1.0f);

    EXPECT_NEAR (trimmed->getStageCoefficient(), plain->getStageCoefficient(), plain->getStageCoefficient() * 1.0e-5f);

    // A trim set after the controls takes effect at the next sample.
    plain->setCutoffCalibrationCode (2048 + 409);
    plain->process (0.0f, 1.0f);
    EXPECT_GT (plain->getStageCoefficient(), trimmed->getStageCoefficient() * 1.2f);
}

TEST (Cem3387Controls, PanIsAnEqualPowerLaw)
{
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    // Centre is DAC code 2048 of 4095, a hair right of the middle: (0.70693, 0.70728).
    const Case cases[] = {
        { -1.0f, 1.0f, 0.0f },
        { 0.0f, 0.70693f, 0.70728f },
        { 1.0f, 0.0f, 1.0f },
        { 0.5f, 0.38268f, 0.92388f }, // code 3071: 3/8 of a quarter turn
        { -5.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setControls (1000.0f, 0.0f, 0.0f, c.pan, 0.0f);
        filter->process (0.0f, 0.0f);
        EXPECT_NEAR (filter->getLeftGain(), c.left, 2.0e-4f) << c.pan;
        EXPECT_NEAR (filter->getRightGain(), c.right, 2.0e-4f) << c.pan;
        EXPECT_NEAR (filter->getLeftGain() * filter->getLeftGain() + filter->getRightGain() * filter->getRightGain(),
                     1.0f, 1.0e-6f);
    }
}

TEST (Cem3387Controls, DriveGainIsAtLeastUnityAndAtMostEighteenDecibels)
{
    struct Case
    {
        float db;
        float gain;
    };
    const Case cases[] = {
        { -6.0f, 1.0f }, { 0.0f, 1.0f }, { 6.0f, 1.9952623f }, { 18.0f, 7.9432823f }, { 30.0f, 7.9432823f },
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setControls (1000.0f, 0.0f, c.db, 0.0f, 0.0f);
        EXPECT_FLOAT_EQ (filter->getDriveGain(), c.gain) << c.db;
    }
}

TEST (Cem3387Controls, ResonanceGainLeavesFullResonanceSixPointFourDecibelsDown)
{
    struct Case
    {
        float resonance;
        float gain;
    };
    const Case cases[] = {
        { 0.0f, 1.0f },
        { 1.0f, 5.15f * 0.47863009f }, // (1 + 4.15) x 10^(-6.4 / 20)
    };
    for (const auto& c : cases)
    {
        auto filter = preparedFilter();
        filter->setControls (1000.0f, c.resonance, 0.0f, 0.0f, 0.0f);
        filter->process (0.0f, 0.0f);
        EXPECT_NEAR (filter->getResonanceGain(), c.gain, 1.0e-5f) << c.resonance;
        EXPECT_FLOAT_EQ (filter->getResonance(), c.resonance);
    }
}

TEST (Cem3387Controls, FirstCallAfterResetJumpsThenControlsSlew)
{
    constexpr float age = 0.5f;
    const float slew = 1.0f - std::exp (-1.0f / ((0.15f * age + 1.0f) * 0.00028f * static_cast<float> (hostRate)));

    auto filter = preparedFilter();
    filter->setControls (8200.0f, 1.0f, 0.0f, 1.0f, age);
    EXPECT_FLOAT_EQ (filter->getControlSlewCoefficient(), slew);
    for (const auto control : { Cem3387::cutoffControl, Cem3387::resonanceControl, Cem3387::panControl })
        EXPECT_EQ (filter->getSmoothedControl (control), filter->getControlCode (control)) << control;

    // From now on each sample moves every control by the slew fraction of its distance.
    const float cutoffBefore = filter->getSmoothedControl (Cem3387::cutoffControl);
    filter->setControls (100.0f, 0.0f, 0.0f, -1.0f, age);
    filter->process (0.0f, 1.0f);
    const float cutoffTarget = filter->getControlCode (Cem3387::cutoffControl);
    EXPECT_NEAR (filter->getSmoothedControl (Cem3387::cutoffControl),
                 cutoffBefore + slew * (cutoffTarget - cutoffBefore), 1.0e-6f);
    EXPECT_NEAR (filter->getSmoothedControl (Cem3387::resonanceControl), 1.0f - slew, 1.0e-6f);
    EXPECT_NEAR (filter->getSmoothedAmplifierLevel(), slew, 1.0e-6f); // the VCA starts closed

    // After a reset the next call jumps again, from wherever the slew had got to.
    filter->reset();
    filter->setControls (8200.0f, 1.0f, 0.0f, 1.0f, age);
    EXPECT_EQ (filter->getSmoothedControl (Cem3387::cutoffControl), filter->getControlCode (Cem3387::cutoffControl));
    EXPECT_EQ (filter->getSmoothedControl (Cem3387::resonanceControl), 1.0f);
}

TEST (Cem3387Controls, EveryValueRightAfterResetTakesEffect)
{
    // Drive -1 dB and pan -2 right after a reset: the drive must open (gain 1) and the pan go
    // hard left, as for any other value.
    auto filter = preparedFilter();
    filter->setControls (-1.0f, -1.0f, -1.0f, -2.0f, -1.0f);
    EXPECT_EQ (filter->getDriveGain(), 1.0f);
    EXPECT_EQ (codeOf (*filter, Cem3387::panControl), 0);
}

TEST (Cem3387Controls, ResetKeepsTheTableTheTrimAndTheNoise)
{
    auto filter = preparedFilter();
    filter->setCutoffCalibrationCode (2100);
    filter->setControls (1000.0f, 0.5f, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 100; ++i)
        filter->process (0.3f, 1.0f);
    const auto table = filter->getCoefficientTable();
    const auto noise = filter->getNoiseState();

    filter->reset();
    EXPECT_EQ (filter->getCoefficientTable(), table);
    EXPECT_EQ (filter->getCalibrationCode(), 2100);
    EXPECT_EQ (filter->getNoiseState(), noise);
    EXPECT_EQ (filter->getDriveGain(), 0.0f);

    // prepare puts the trim back to mid-scale; the noise still runs on.
    filter->prepare (hostRate);
    EXPECT_EQ (filter->getCalibrationCode(), 2048);
    EXPECT_EQ (filter->getNoiseState(), noise);
}

TEST (Cem3387Controls, NoiseGeneratorStartsFromItsSeedAndStepsOncePerSample)
{
    Cem3387 filter;
    EXPECT_EQ (filter.getNoiseState(), 0x13579BDFu);
    filter.prepare (hostRate);
    filter.setControls (1000.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    std::uint32_t expected = 0x13579BDFu;
    for (int i = 0; i < 5; ++i)
    {
        filter.process (0.0f, 0.0f);
        expected = wave::test::referenceXorshift (expected);
        EXPECT_EQ (filter.getNoiseState(), expected);
    }
}

// ---- coefficient tables ----------------------------------------------------------------------

TEST (Cem3387Table, RatesThatRoundAlikeShareOneTable)
{
    const auto a = Cem3387::coefficientTableForSampleRate (96000.2);
    const auto b = Cem3387::coefficientTableForSampleRate (96000.4);
    const auto c = Cem3387::coefficientTableForSampleRate (88200.0);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);

    // Filters prepared for the same host rate share it too.
    auto first = preparedFilter (48000.0);
    auto second = preparedFilter (48000.0);
    EXPECT_EQ (first->getCoefficientTable(), second->getCoefficientTable());
    EXPECT_EQ (first->getCoefficientTable(), a);
}

TEST (Cem3387Table, ExpiredTableIsBuiltAgain)
{
    constexpr double rate = 123457.0;
    std::weak_ptr<const Cem3387::CoefficientTable> old = Cem3387::coefficientTableForSampleRate (rate);
    EXPECT_TRUE (old.expired()); // nothing else held it
    const auto again = Cem3387::coefficientTableForSampleRate (rate);
    ASSERT_NE (again, nullptr);
    EXPECT_GT ((*again)[2048], 0.0f);
}

TEST (Cem3387Table, FollowsTheConverterCurveBetweenItsLimits)
{
    constexpr double rate = 96000.0;
    const auto table = Cem3387::coefficientTableForSampleRate (rate);

    // The bottom of the axis (11 Hz) is held at 12 Hz; the top at 0.225 of the rate.
    EXPECT_FLOAT_EQ ((*table)[0], static_cast<float> (stageCoefficientFor (12.0, rate)));
    EXPECT_FLOAT_EQ ((*table)[4096], static_cast<float> (stageCoefficientFor (0.225 * rate, rate)));

    // Control value 0 (table position 409.6 lies between 409 and 410) is about 28 Hz, and code
    // 0.5 sits on row 2048 exactly: g = 0.5.
    EXPECT_NEAR (converterHz (0.0), 28.0, 0.05);
    EXPECT_FLOAT_EQ ((*table)[2048], static_cast<float> (stageCoefficientFor (converterHz (0.5), rate)));

    for (std::size_t i = 1; i < table->size(); ++i)
        ASSERT_GE ((*table)[i], (*table)[i - 1]) << i;
}

// ---- the ladder -----------------------------------------------------------------------------

// Amplitude of the filter's left output for a small sine at `hz`, measured over whole cycles
// after the filter and its DC blocker have settled.
double measuredGain (double cutoffHz, double hz)
{
    auto filter = preparedFilter();
    filter->setControls (static_cast<float> (cutoffHz), 0.0f, 0.0f, 0.0f, 0.0f);
    constexpr float level = 0.01f;
    const double w = 2.0 * std::numbers::pi * hz / hostRate;
    const auto settle = static_cast<std::size_t> (0.2 * hostRate);
    const auto cycles = std::max (4.0, std::ceil (0.05 * hz));
    const auto count = static_cast<std::size_t> (std::lround (cycles * hostRate / hz));

    std::vector<float> out;
    out.reserve (count);
    for (std::size_t n = 0; n < settle + count; ++n)
    {
        const auto y = filter->process (level * static_cast<float> (std::sin (w * static_cast<double> (n))), 1.0f);
        if (n >= settle)
            out.push_back (y.left);
    }
    // The passband gain is the VCA (fully open plus its leak) times the left pan gain.
    const double passband = (1.0 + 1.8e-5) * filter->getLeftGain();
    return wave::test::toneAmplitude (out, hz, hostRate) / (level * passband);
}

// The -3 dB point, by bisection on a log scale (the response falls monotonically).
double cornerFrequency (double cutoffHz)
{
    double lo = std::log (20.0);
    double hi = std::log (22000.0);
    for (int i = 0; i < 16; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (measuredGain (cutoffHz, std::exp (mid)) > std::sqrt (0.5))
            lo = mid;
        else
            hi = mid;
    }
    return std::exp (0.5 * (lo + hi));
}

TEST (Cem3387Ladder, WithoutResonanceItIsALowPassWhoseCornerRisesWithTheCutoffCode)
{
    const double cutoffs[] = { 100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0, 12800.0 };
    double previous = 0.0;
    for (const double cutoff : cutoffs)
    {
        const double corner = cornerFrequency (cutoff);
        EXPECT_GT (corner, previous * 1.3) << cutoff;
        RecordProperty ("corner_hz_" + std::to_string (static_cast<int> (cutoff)), std::to_string (corner));
        previous = corner;

        // Four equal one-pole stages are 3 dB down where each is 0.75 dB down: at
        // sqrt(2^(1/4) - 1) of their corner, in the trapezoidal integrator's warped frequency.
        // The expectation holds while the corner is far below the host rate.
        if (cutoff <= 1600.0)
        {
            auto filter = preparedFilter();
            filter->setControls (static_cast<float> (cutoff), 0.0f, 0.0f, 0.0f, 0.0f);
            const double g = filter->getControlCode (Cem3387::cutoffControl);
            const double oversampled = 2.0 * hostRate;
            const double stageHz = converterHz (g);
            const double expected = oversampled / std::numbers::pi
                                  * std::atan (std::sqrt (std::exp2 (0.25) - 1.0) * std::tan (std::numbers::pi * stageHz / oversampled));
            EXPECT_NEAR (corner / expected, 1.0, 0.03) << cutoff << " Hz control, corner " << corner;
        }
    }

    // Well above the corner the four poles fall 24 dB per octave.
    const double corner = cornerFrequency (400.0);
    const double ratio = measuredGain (400.0, 8.0 * corner) / measuredGain (400.0, 16.0 * corner);
    EXPECT_NEAR (20.0 * std::log10 (ratio), 24.0, 1.5);
}

TEST (Cem3387Ladder, WithoutResonanceEveryInputSettlesBack)
{
    for (const float cutoff : { 30.0f, 1000.0f, 25000.0f })
    {
        auto filter = preparedFilter();
        filter->setControls (cutoff, 0.0f, 18.0f, 0.0f, 1.0f);
        // Full-scale noise bursts, then silence.
        std::uint32_t s = 12345;
        for (int i = 0; i < 4800; ++i)
        {
            s = wave::test::referenceXorshift (s);
            filter->process (static_cast<float> (wave::test::referenceSignedUnit (s)) * 4.0f, 1.0f);
        }
        std::vector<float> tail;
        for (int i = 0; i < 96000; ++i)
            tail.push_back (filter->process (0.0f, 1.0f).left);
        const std::vector<float> last (tail.end() - 4800, tail.end());
        EXPECT_LT (wave::test::peak (last), 1.0e-4f) << cutoff;
    }
}

TEST (Cem3387Ladder, FullResonanceOscillatesNearTheCutoffWithoutBlowingUp)
{
    for (const float cutoff : { 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f })
    {
        auto filter = preparedFilter();
        filter->setControls (cutoff, 1.0f, 0.0f, -1.0f, 0.0f);
        filter->process (0.5f, 1.0f); // a click to start it; the chip's own noise would, slowly
        std::vector<float> out;
        for (int i = 0; i < static_cast<int> (hostRate); ++i)
        {
            const float y = filter->process (0.0f, 1.0f).left;
            ASSERT_TRUE (std::isfinite (y));
            out.push_back (y);
        }
        // A steady oscillation: K = 4.15 is just past the ladder's limit of 4, so the stages'
        // saturation holds it at about 0.07 peak, far above the noise (1e-5).
        const std::vector<float> earlier (out.end() - 24000, out.end() - 12000);
        const std::vector<float> last (out.end() - 12000, out.end());
        EXPECT_GT (wave::test::rms (last), 0.03) << cutoff;
        EXPECT_NEAR (wave::test::rms (last) / wave::test::rms (earlier), 1.0, 0.01) << cutoff;
        EXPECT_LT (wave::test::peak (last), 1.0f) << cutoff;

        const double stageHz = converterHz (filter->getControlCode (Cem3387::cutoffControl));
        const double ratio = wave::test::crossingFrequency (last, hostRate) / stageHz;
        EXPECT_NEAR (ratio, 1.0, 0.02) << cutoff;
        RecordProperty ("oscillation_ratio_" + std::to_string (static_cast<int> (cutoff)), std::to_string (ratio));
    }
}

// ---- the amplifier and output -----------------------------------------------------------------

TEST (Cem3387Amplifier, VcaFollowsItsSCurveAndLeaksWhenClosed)
{
    // All filters below get the same input and the same internal noise, so their outputs differ
    // only by the VCA gain: out(v) - out(silent) is proportional to v^2 (3 - 2v) + leak.
    constexpr float age = 0.5f;
    const float leak = 1.8e-5f * (1.0f + 2.0f * age);
    auto run = [&] (float vca, float level)
    {
        auto filter = preparedFilter();
        filter->setControls (2000.0f, 0.3f, 0.0f, 0.0f, age);
        std::vector<float> out;
        for (int n = 0; n < 9600; ++n)
        {
            const auto x = level * static_cast<float> (std::sin (2.0 * std::numbers::pi * 300.0 * n / hostRate));
            const float y = filter->process (x, vca).left;
            if (n >= 4800)
                out.push_back (y);
        }
        return out;
    };

    const auto silent = run (0.0f, 0.0f);
    const auto open = run (1.0f, 0.8f);
    auto signalPart = [&] (const std::vector<float>& out)
    {
        std::vector<float> d (out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            d[i] = out[i] - silent[i];
        return wave::test::rms (d);
    };
    const double reference = signalPart (open) / (1.0 + leak);

    for (const float vca : { 0.0f, 0.25f, 0.5f, 0.9f })
    {
        const double v = std::round (vca * 4095.0) / 4095.0;
        const double expected = v * v * (3.0 - 2.0 * v) + leak;
        EXPECT_NEAR (signalPart (run (vca, 0.8f)) / reference, expected, expected * 2.0e-3) << vca;
    }
}

TEST (Cem3387Amplifier, OutputCouplingRemovesAConstantOffset)
{
    auto filter = preparedFilter();
    filter->setControls (5000.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    float first = 0.0f;
    float last = 0.0f;
    for (int n = 0; n < static_cast<int> (hostRate); ++n)
    {
        last = filter->process (0.2f, 1.0f).left;
        if (n == 48)
            first = last;
    }
    EXPECT_GT (first, 0.1f);
    EXPECT_LT (std::abs (last), 1.0e-4f); // 5 Hz: e^-31 of the step after one second
}

TEST (Cem3387Amplifier, FusedAndPlainArithmeticAgree)
{
    if (! wave::dsp::cpuHasFusedMultiplyAdd())
        GTEST_SKIP() << "no FMA on this processor";

    auto fused = preparedFilter();
    auto plain = preparedFilter();
    ASSERT_TRUE (fused->usesFusedArithmetic());
    plain->setFusedArithmetic (false);
    ASSERT_FALSE (plain->usesFusedArithmetic());

    double worst = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        const auto x = 0.8f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 220.0 * n / hostRate));
        for (auto* f : { fused.get(), plain.get() })
            f->setControls (1000.0f + static_cast<float> (n % 4800), 0.7f, 6.0f, 0.2f, 0.3f);
        const float a = fused->process (x, 0.8f).left;
        const float b = plain->process (x, 0.8f).left;
        worst = std::max (worst, static_cast<double> (std::abs (a - b)));
    }
    EXPECT_LT (worst, 1.0e-4);
}

TEST (Cem3387Amplifier, RenderingAllocatesNothing)
{
    auto filter = preparedFilter();
    wave::test::CountingThread audio;
    const auto allocations = audio.run ([&]
    {
        for (int n = 0; n < 4800; ++n)
        {
            filter->setControls (100.0f + static_cast<float> (n), 0.9f, 3.0f, 0.1f, 0.2f);
            filter->setCutoffCalibrationCode (static_cast<std::uint16_t> (2040 + n % 16));
            filter->process (0.5f, 0.7f);
            filter->runFilter (0.1f);
        }
        filter->reset();
    });
    EXPECT_EQ (allocations, 0u);
}
} // namespace
