#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// Small arithmetic shared by the voice's blocks (envelopes, LFOs, modulation, filter, output). Every
// value they take can come from a host parameter, a stored plug-in state or a modulation sum, so
// each conversion to an integer and each limit here is written to give a defined result for NaN,
// infinities and huge numbers.
namespace wave::dsp
{

// v limited to lo..hi; NaN gives the fallback (a value inside the range that the caller names).
template <typename T>
constexpr T clampFinite (T v, T lo, T hi, T fallback) noexcept
{
    if (v != v)
        return fallback;
    return v < lo ? lo : (hi < v ? hi : v);
}

// An audio signal: NaN becomes silence, and magnitudes are limited to 1e6, far beyond anything
// the voices can produce, so that no sum or difference of two of them overflows.
constexpr float boundedSignal (float x) noexcept
{
    constexpr float limit = 1.0e6f;
    return clampFinite (x, -limit, limit, 0.0f);
}

// The host rate as the control blocks use it: at least 1 Hz; NaN and infinities act as 1 Hz,
// the lowest rate that is allowed. Huge finite rates stay (every count derived from them is
// limited where it becomes an integer).
inline double validSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 1.0 ? rate : 1.0;
}

// round (x) to an int count, halves to the even neighbour, limited to 0..INT_MAX (NaN gives 0).
// Independent of the floating-point rounding mode that a host may leave set.
inline int roundedSampleCount (double x) noexcept
{
    if (! (x > 0.0))
        return 0;
    constexpr double top = (double) std::numeric_limits<int>::max();
    if (! (x < top))
        return std::numeric_limits<int>::max();
    double r = std::floor (x);
    const double fraction = x - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;
    return (int) r;
}

// The sine and the exponential that the control steps take every sample (the LFOs' sine and
// smooth random shapes; the sample-and-hold clock's rate), written out in plain double
// arithmetic so that a voice gives the same bits on every machine and in every path: one voice
// at a time here, a card's voices side by side in the control lanes, which repeat these
// operations in the same order. The library's own functions differ between processors (they
// pick fused variants at run time) and have no vector form of the same bits.
namespace controlmath
{
// Whole numbers by the shift of 1.5 x 2^52: x + shift - shift is x rounded to the nearest whole
// number (under the default rounding; under another mode a neighbour, which the polynomials
// below still cover to well within a float's precision).
inline constexpr double roundingShift = 0x1.8p52;

// pi/2 in two parts, the first with its low bits clear so that n x halfPiHigh is exact for the
// quarter turns a float argument of the LFOs has; ln 2 likewise.
inline constexpr double twoOverPi = 0.636619772367581343076;
inline constexpr double halfPiHigh = 1.57079632673412561417e+00;
inline constexpr double halfPiLow = 6.07710050650619224932e-11;
inline constexpr double inverseLn2 = 1.44269504088896338700e+00;
inline constexpr double ln2High = 6.93147180369123816490e-01;
inline constexpr double ln2Low = 1.90821492927058770002e-10;

// Minimax polynomials of sin r and cos r for |r| <= pi/4, to double precision.
inline constexpr double sine[6] { -1.66666666666666324348e-01, 8.33333333332248946124e-03, -1.98412698298579493134e-04,
                                  2.75573137070700676789e-06, -2.50507602534068634195e-08, 1.58969099521155010221e-10 };
inline constexpr double cosine[6] { 4.16666666666666019037e-02, -1.38888888888741095749e-03, 2.48015872894767294178e-05,
                                    -2.75573143513906633035e-07, 2.08757232129817482790e-09, -1.13596475577881948265e-11 };

// x less a whole number n of steps, the step in two parts: r = x - n step, with n the nearest
// whole number to x / step; k holds n in its low bits.
struct Reduced
{
    double k, r;
};

inline Reduced reduce (double x, double inverseStep, double stepHigh, double stepLow) noexcept
{
    const double k = x * inverseStep + roundingShift;
    const double n = k - roundingShift;
    return { k, (x - n * stepHigh) - n * stepLow };
}

// sin x for `quarter` 0 and cos x for 1, x within +-1e6 (the LFOs take 0..2 pi): the argument
// goes to r within pi/4 of a multiple n of pi/2, and the quarter turn (n + quarter) mod 4 picks
// sin r, cos r, -sin r or -cos r. Within an ulp of the float result. The polynomials are taken
// in pairs of terms (Estrin's scheme) rather than term by term, so that a vector of them waits
// on a short chain of operations.
inline float sineOrCosine (float x, std::uint32_t quarter) noexcept
{
    const auto [k, r] = reduce (x, twoOverPi, halfPiHigh, halfPiLow);
    const double z = r * r;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double sinePart = ((sine[0] + z * sine[1]) + z2 * (sine[2] + z * sine[3])) + z4 * (sine[4] + z * sine[5]);
    const double cosinePart = ((cosine[0] + z * cosine[1]) + z2 * (cosine[2] + z * cosine[3])) + z4 * (cosine[4] + z * cosine[5]);
    const double s = r + (r * z) * sinePart;
    const double c = (1.0 - 0.5 * z) + z2 * cosinePart;
    const auto turn = (std::uint32_t (std::bit_cast<std::uint64_t> (k)) + quarter) & 3u;
    const double y = (turn & 1u) != 0 ? c : s;
    return (float) ((turn & 2u) != 0 ? -y : y);
}

// The series of e^r to r^13, its terms 1 / i!.
inline constexpr double exponentialSeries[14] { 1.0, 1.0, 0.5, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0,
                                                 1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                                 1.0 / 479001600.0, 1.0 / 6227020800.0 };

// e^t for t within +-700: e^r x 2^n with n the nearest whole number to t / ln 2 and |r| <=
// ln 2 / 2 by its series to r^13, in pairs of terms as above. Within two ulps.
inline double exponential (double t) noexcept
{
    const auto [k, r] = reduce (t, inverseLn2, ln2High, ln2Low);
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const auto* c = exponentialSeries;
    const double low = ((c[0] + c[1] * r) + r2 * (c[2] + c[3] * r)) + r4 * ((c[4] + c[5] * r) + r2 * (c[6] + c[7] * r));
    const double high = ((c[8] + c[9] * r) + r2 * (c[10] + c[11] * r)) + r4 * (c[12] + c[13] * r);
    const double p = low + r8 * high;
    const std::int64_t e = std::bit_cast<std::int64_t> (k) - std::bit_cast<std::int64_t> (roundingShift);
    return p * std::bit_cast<double> (std::uint64_t (e + 1023) << 52);
}
} // namespace controlmath

} // namespace wave::dsp
