#pragma once

// Sine, cosine and exponential of a float argument, for the voice's control values (LFO shapes,
// the filter's resonance law and pan gains).
//
// These run every host sample for every voice (an LFO's sine, a slewing resonance or pan), where a
// call into the maths library costs more than the arithmetic: here they are a few double-precision
// multiply-adds inline, with no table and no branch that depends on the value. Each works in double
// precision (within about 1e-14 of the exact value) and rounds once to float, so the result is the
// float nearest to the exact value in all but the rarest cases: what the library's float functions
// give, to within one unit in the last place.
//
// Only additions, subtractions, multiplications and conversions are used, written out operation
// by operation (the build never contracts them into fused multiply-adds on the baseline
// instruction set), so a vector version of the same steps gives the same bits.

#include <cstdint>
#include <cstring>

namespace wave::dsp::controltrig
{
namespace detail
{
// pi / 2 in two parts: the first has its low bits clear, so n x halfPiHigh is exact for the small
// quadrant counts used here.
constexpr double halfPiHigh = 1.5707963267341256e+00;
constexpr double halfPiLow = 6.0771005065061922e-11;
constexpr double twoOverPi = 0.63661977236758134308;

// sin r and cos r for |r| <= pi / 4 (Taylor series to r^15 and r^16: within 3e-15).
inline double sinPolynomial (double r) noexcept
{
    const double z = r * r;
    double p = -7.6471637318198164759e-13;   // -1/15!
    p = p * z + 1.6059043836821614599e-10;   // 1/13!
    p = p * z - 2.5052108385441718775e-08;   // -1/11!
    p = p * z + 2.7557319223985890653e-06;   // 1/9!
    p = p * z - 1.9841269841269841270e-04;   // -1/7!
    p = p * z + 8.3333333333333333333e-03;   // 1/5!
    p = p * z - 1.6666666666666666667e-01;   // -1/3!
    return r + r * z * p;
}

inline double cosPolynomial (double r) noexcept
{
    const double z = r * r;
    double p = 4.7794773323873852974e-14;    // 1/16!
    p = p * z - 1.1470745597729724714e-11;   // -1/14!
    p = p * z + 2.0876756987868098979e-09;   // 1/12!
    p = p * z - 2.7557319223985890653e-07;   // -1/10!
    p = p * z + 2.4801587301587301587e-05;   // 1/8!
    p = p * z - 1.3888888888888888889e-03;   // -1/6!
    p = p * z + 4.1666666666666666667e-02;   // 1/4!
    p = p * z - 0.5;
    return 1.0 + z * p;
}

// x = n pi/2 + r with |r| <= pi / 4. x is held within -1e5 .. 1e5, and NaN reads as 0, so that
// the quadrant count is always a defined int.
inline double reduceQuadrant (double x, int& n) noexcept
{
    x = x > -1.0e5 ? (x < 1.0e5 ? x : 1.0e5) : (x == x ? -1.0e5 : 0.0);
    const double k = x * twoOverPi;
    n = static_cast<int> (k < 0.0 ? k - 0.5 : k + 0.5);
    const double dn = static_cast<double> (n);
    return (x - dn * halfPiHigh) - dn * halfPiLow;
}

// sin or cos by quadrant: sin x for sine, cos x (= sin (x + pi/2)) for cosine. Only the
// polynomial that the quadrant needs is worked out (a control value stays in one quadrant for
// many samples, so the branch is well predicted).
inline float quadrantValue (double r, int quadrant) noexcept
{
    const double v = (quadrant & 1) != 0 ? cosPolynomial (r) : sinPolynomial (r);
    return static_cast<float> ((quadrant & 2) != 0 ? -v : v);
}
} // namespace detail

// sin x and cos x for |x| up to 1e5 (the control values use 0 .. 2 pi).
inline float sin (float x) noexcept
{
    int n = 0;
    const double r = detail::reduceQuadrant (static_cast<double> (x), n);
    return detail::quadrantValue (r, n);
}

inline float cos (float x) noexcept
{
    int n = 0;
    const double r = detail::reduceQuadrant (static_cast<double> (x), n);
    return detail::quadrantValue (r, n + 1);
}

namespace detail
{
// e^x in double precision for x within about -700 .. 700: x = n ln 2 + r with |r| <= ln 2 / 2,
// e^r by its Taylor series to r^13 (within 2e-16), times 2^n made from its exponent bits.
inline double expOf (double x) noexcept
{
    constexpr double log2e = 1.4426950408889634074;
    constexpr double ln2High = 6.9314718036912381649e-01; // low bits clear: n x ln2High is exact
    constexpr double ln2Low = 1.9082149292705877000e-10;
    const double k = x * log2e;
    const int n = static_cast<int> (k < 0.0 ? k - 0.5 : k + 0.5);
    const double dn = static_cast<double> (n);
    const double r = (x - dn * ln2High) - dn * ln2Low;

    double p = 1.6059043836821614599e-10;     // 1/13!
    p = p * r + 2.0876756987868098979e-09;    // 1/12!
    p = p * r + 2.5052108385441718775e-08;    // 1/11!
    p = p * r + 2.7557319223985890653e-07;    // 1/10!
    p = p * r + 2.7557319223985890653e-06;    // 1/9!
    p = p * r + 2.4801587301587301587e-05;    // 1/8!
    p = p * r + 1.9841269841269841270e-04;    // 1/7!
    p = p * r + 1.3888888888888888889e-03;    // 1/6!
    p = p * r + 8.3333333333333333333e-03;    // 1/5!
    p = p * r + 4.1666666666666666667e-02;    // 1/4!
    p = p * r + 1.6666666666666666667e-01;    // 1/3!
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;

    const std::uint64_t bits = static_cast<std::uint64_t> (n + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}
} // namespace detail

// e^x in double precision (within 2 units in the last place of the exact value) for x within
// -700 .. 700; the control rates use 0 .. 6.
inline double expDouble (double x) noexcept
{
    return detail::expOf (x > -700.0 ? (x < 700.0 ? x : 700.0) : -700.0);
}

// e^x; x is held within -80 .. 80 (the control values use -4 .. 0), NaN reads as -80.
inline float exp (float x) noexcept
{
    const double xd = x > -80.0f ? (x < 80.0f ? static_cast<double> (x) : 80.0) : -80.0;
    return static_cast<float> (detail::expOf (xd));
}

// 10^x as e^(x ln 10); x is held within -30 .. 30 (the control values use -0.33 .. 0), NaN reads
// as -30.
inline float exp10 (float x) noexcept
{
    constexpr double ln10 = 2.3025850929940456840;
    const double xd = x > -30.0f ? (x < 30.0f ? static_cast<double> (x) : 30.0) : -30.0;
    return static_cast<float> (detail::expOf (xd * ln10));
}
} // namespace wave::dsp::controltrig
