#include "dsp/ControlTrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace
{
namespace ct = wave::dsp::controltrig;

// The distance of a float from the exact value, in units of the float's last place there.
double ulpsFrom (float value, double exact)
{
    const float nearest = static_cast<float> (exact);
    const double ulp = std::nextafter (std::abs (nearest), std::numeric_limits<float>::infinity()) - std::abs (nearest);
    return std::abs (double (value) - exact) / (ulp > 0.0 ? ulp : std::numeric_limits<float>::denorm_min());
}

struct Case
{
    const char* name;
    std::function<float (float)> fast;
    std::function<double (double)> exact;
    float from, to;
};

// Over the whole range each control value uses, densely: every result is the float nearest the
// exact value or its neighbour (within one unit in the last place), and at most a handful are
// not the nearest.
TEST (ControlTrig, WithinOneUnitInTheLastPlaceOverTheControlRanges)
{
    const Case cases[] {
        { "sin 0..2pi (LFO sine)", [] (float x) { return ct::sin (x); }, [] (double x) { return std::sin (x); }, 0.0f, 6.2831855f },
        { "cos 0..pi (smooth random)", [] (float x) { return ct::cos (x); }, [] (double x) { return std::cos (x); }, 0.0f, 3.1415927f },
        { "cos 0..pi/2 (pan)", [] (float x) { return ct::cos (x); }, [] (double x) { return std::cos (x); }, 0.0f, 1.5707964f },
        { "sin -20..20", [] (float x) { return ct::sin (x); }, [] (double x) { return std::sin (x); }, -20.0f, 20.0f },
        { "exp -4..1 (resonance law)", [] (float x) { return ct::exp (x); }, [] (double x) { return std::exp (x); }, -4.0f, 1.0f },
        { "exp -80..80", [] (float x) { return ct::exp (x); }, [] (double x) { return std::exp (x); }, -80.0f, 80.0f },
        { "exp10 -0.4..0 (resonance gain)", [] (float x) { return ct::exp10 (x); }, [] (double x) { return std::pow (10.0, x); }, -0.4f, 0.0f },
        { "exp10 -30..30", [] (float x) { return ct::exp10 (x); }, [] (double x) { return std::pow (10.0, x); }, -30.0f, 30.0f },
    };
    constexpr int steps = 400000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double worst = 0.0;
        int notNearest = 0;
        for (int i = 0; i <= steps; ++i)
        {
            const float x = c.from + (c.to - c.from) * float (i) / float (steps);
            const double exact = c.exact (double (x));
            const float value = c.fast (x);
            const double ulps = ulpsFrom (value, exact);
            worst = std::max (worst, ulps);
            notNearest += value != static_cast<float> (exact) ? 1 : 0;
            if (std::abs (exact) > 1.0e-3)
                ASSERT_LE (std::abs (double (value) - exact), 1.0e-7 * std::abs (exact)) << "x = " << x;
        }
        EXPECT_LE (worst, 1.0);
        EXPECT_LE (notNearest, steps / 10000);
    }
}

// The rate scales' exponential in double precision: within two units in the last place of the
// library's exp over the range the LFO and sample-and-hold rates use, and beyond.
TEST (ControlTrig, DoubleExponentialWithinTwoUnitsInTheLastPlace)
{
    for (const auto [from, to] : { std::pair { 0.0, 5.6 }, std::pair { -700.0, 700.0 } })
    {
        constexpr int steps = 200000;
        for (int i = 0; i <= steps; ++i)
        {
            const double x = from + (to - from) * double (i) / double (steps);
            const double exact = std::exp (x);
            const double ulp = std::nextafter (exact, HUGE_VAL) - exact;
            ASSERT_LE (std::abs (ct::expDouble (x) - exact), 2.0 * ulp) << "x = " << x;
        }
    }
    EXPECT_EQ (ct::expDouble (0.0), 1.0);
    EXPECT_TRUE (std::isfinite (ct::expDouble (1.0e300)));
    EXPECT_EQ (ct::expDouble (-1.0e300), ct::expDouble (-700.0));
}

TEST (ControlTrig, ExactValuesAndHostileArguments)
{
    EXPECT_EQ (ct::sin (0.0f), 0.0f);
    EXPECT_EQ (ct::cos (0.0f), 1.0f);
    EXPECT_EQ (ct::exp (0.0f), 1.0f);
    EXPECT_EQ (ct::exp10 (0.0f), 1.0f);
    EXPECT_EQ (ct::exp10 (1.0f), 10.0f);
    EXPECT_EQ (ct::cos (0.7853982f), ct::sin (0.7853982f)); // the pan's centre: equal gains

    // NaN and huge arguments give finite values, the ends of the ranges.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (ct::sin (nan), 0.0f);
    EXPECT_EQ (ct::cos (nan), 1.0f);
    EXPECT_TRUE (std::isfinite (ct::sin (inf)));
    EXPECT_TRUE (std::isfinite (ct::cos (-1.0e30f)));
    EXPECT_EQ (ct::exp (-inf), static_cast<float> (std::exp (-80.0)));
    EXPECT_EQ (ct::exp (inf), static_cast<float> (std::exp (80.0)));
    EXPECT_EQ (ct::exp (nan), static_cast<float> (std::exp (-80.0)));
    EXPECT_TRUE (std::isfinite (ct::exp10 (inf)));
    EXPECT_TRUE (std::isfinite (ct::exp10 (nan)));
}
} // namespace
