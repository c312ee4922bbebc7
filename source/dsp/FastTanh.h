#pragma once

// A tanh for the audio path.
//
// The voice filter's ladder solves its feedback loop with a Newton iteration that calls tanh up
// to four times per pass, and every call sits on one long chain of dependent operations, so the
// latency of one tanh sets the speed of the filter. The C library's tanhf is accurate but takes
// about 45 ns in such a chain; this one takes about a quarter of that and stays within 3 float ulp
// of it (2 ulp of the correctly rounded result) for every float.
//
// Method: a third-order Taylor expansion around the nearest point of a 1/64 grid. For a grid
// point a with T = tanh(a) the derivatives are polynomials in T, so each grid row holds
//     c0 = T, c1 = 1 - T^2, c2 = -T (1 - T^2), c3 = (1 - T^2)(3 T^2 - 1) / 3
// and tanh(a + b) = c0 + c1 b + c2 b^2 + c3 b^3 with |b| <= 1/128; the dropped fourth-order term
// stays below 7e-10. The grid covers -10..10 (tanh rounds to +-1 in float beyond 9.01), so no
// sign handling sits on the path; the 1281 rows (20 KiB) are built by the compiler. The chain
// from argument to result is one multiply-add, a move to an integer register, one load and two
// multiply-adds.
//
// The function is a template on the use of fused multiply-adds. fastTanh<false> is plain SSE2
// arithmetic. fastTanh<true> uses fused multiply-adds and must only be inlined into a function
// compiled for them (see VANTREL_FUSED_TARGET) that runs after cpuHasFusedMultiplyAdd() said yes;
// it is a little faster and rounds a little differently, within the same bound.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define VANTREL_FUSED_DISPATCH 1
 // Put on a function that inlines the fused variants; call it only when the processor has FMA.
 #define VANTREL_FUSED_TARGET __attribute__ ((target ("fma")))
#else
 #define VANTREL_FUSED_DISPATCH 0
 #define VANTREL_FUSED_TARGET
#endif

#if defined(__GNUC__) || defined(__clang__)
 #define VANTREL_HIDDEN __attribute__ ((visibility ("hidden")))
 #define VANTREL_ALWAYS_INLINE __attribute__ ((always_inline)) inline
 // For lambdas inside fused code: a lambda that is not inlined loses the caller's target.
 #define VANTREL_INLINE_LAMBDA __attribute__ ((always_inline))
#else
 #define VANTREL_HIDDEN
 #define VANTREL_ALWAYS_INLINE inline
 #define VANTREL_INLINE_LAMBDA
#endif

namespace wave::dsp
{
namespace fastmath
{
// a x b + c, fused into one rounding when asked (the caller then runs with FMA enabled).
template <bool fused>
VANTREL_ALWAYS_INLINE float mulAdd (float a, float b, float c) noexcept
{
    if constexpr (fused)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_fmaf (a, b, c);
#else
        return std::fma (a, b, c);
#endif
    }
    else
        return a * b + c;
}

// One row of the table: tanh near the row's grid point g as c0 + c1 b + c2 b^2 + c3 b^3 for
// b = x - g. Sixteen bytes on a 16-byte boundary, so that a vector path takes a row in one load.
struct alignas (16) TanhRow
{
    float c0, c1, c2, c3;
};

inline constexpr int tanhRowsPerUnit = 64;
inline constexpr float tanhLimit = 10.0f;
inline constexpr int tanhCentreRow = 10 * tanhRowsPerUnit;
inline constexpr int tanhRowCount = 2 * tanhCentreRow + 1;

// Adding 1.5 x 2^23 to c x 64 leaves its nearest integer in the low mantissa bits: the sum's bits
// less tanhRowBias are the row of the grid point nearest c.
inline constexpr float tanhRoundingBias = 12582912.0f;
inline constexpr std::uint32_t tanhRowBias = std::bit_cast<std::uint32_t> (tanhRoundingBias) - std::uint32_t (tanhCentreRow);

// Row r is the grid point (r - 640) / 64.
struct TanhTable
{
    std::array<TanhRow, tanhRowCount> rows;
};

// e^x for 0 <= x <= 20 in long double, at compile time: whole powers of e times a Taylor series
// for the fraction. Good to about 1e-18, far below what the float rows keep.
constexpr long double compileTimeExp (long double x)
{
    constexpr long double e = 2.718281828459045235360287471352662498L;
    long double whole = 1.0L;
    while (x >= 1.0L)
    {
        whole *= e;
        x -= 1.0L;
    }
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int n = 1; n < 30; ++n)
    {
        term *= x / n;
        sum += term;
    }
    return whole * sum;
}

constexpr TanhTable makeTanhTable()
{
    TanhTable table {};
    for (int r = 0; r < tanhRowCount; ++r)
    {
        const int steps = r - tanhCentreRow;
        const long double a = static_cast<long double> (steps < 0 ? -steps : steps) / tanhRowsPerUnit;
        const long double decay = 1.0L / compileTimeExp (2.0L * a);
        const long double t = (steps < 0 ? -1.0L : 1.0L) * (1.0L - decay) / (1.0L + decay);
        const long double slope = 1.0L - t * t;
        const auto i = static_cast<std::size_t> (r);
        table.rows[i] = { static_cast<float> (t), static_cast<float> (slope), static_cast<float> (-t * slope),
                          static_cast<float> (slope * (3.0L * t * t - 1.0L) / 3.0L) };
    }
    return table;
}

// Hidden, so that position-independent code reaches it directly rather than through the GOT.
VANTREL_HIDDEN inline constexpr TanhTable tanhTable = makeTanhTable();
} // namespace fastmath

template <bool fused = false>
VANTREL_ALWAYS_INLINE float fastTanh (float x) noexcept
{
    using namespace fastmath;

    float c = x < tanhLimit ? x : tanhLimit; // NaN takes the last row here and is put back below
    c = c > -tanhLimit ? c : -tanhLimit;

    const float biased = mulAdd<fused> (c, static_cast<float> (tanhRowsPerUnit), tanhRoundingBias);
    const std::uint32_t row = std::bit_cast<std::uint32_t> (biased) - tanhRowBias; // 0..1280
    const float gridPoint = biased - tanhRoundingBias;
    const float b = mulAdd<fused> (gridPoint, -1.0f / tanhRowsPerUnit, c); // exact

    const TanhRow& r = tanhTable.rows[row];
    const float b2 = b * b;
    const float low = mulAdd<fused> (r.c1, b, r.c0);
    const float high = mulAdd<fused> (r.c3, b, r.c2);
    const float result = mulAdd<fused> (high, b2, low);

    if (x != x)
        return x + x;
    return result;
}

// True when this processor (and its operating system) can run the fused variants.
inline bool cpuHasFusedMultiplyAdd() noexcept
{
#if VANTREL_FUSED_DISPATCH
    static const bool hasFma = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("fma") != 0;
    }();
    return hasFma;
#else
    return false;
#endif
}
} // namespace wave::dsp
