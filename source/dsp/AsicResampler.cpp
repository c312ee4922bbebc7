#include "dsp/AsicResampler.h"
#include "dsp/AsicSignal.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#define VANTREL_X86_64 1
#include <immintrin.h>
#if defined(_MSC_VER) && ! defined(__clang__)
#include <intrin.h>
#endif
#else
#define VANTREL_X86_64 0
#endif

// GCC and Clang compile AVX2 code only inside functions marked for it; MSVC takes the intrinsics
// anywhere. Either way the rest of the program stays baseline x86-64 and loads on any processor.
#if VANTREL_X86_64 && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#define VANTREL_TARGET_AVX512 __attribute__ ((target ("avx512f,avx2,fma")))
#else
#define VANTREL_TARGET_AVX2_FMA
#define VANTREL_TARGET_AVX512
#endif

namespace wave::dsp
{
namespace
{
// Each path below has one dot product, written once as a template: against a blended row in
// memory, or blending row and difference row tap by tap on the way. The blend of a tap and the
// order of the sums are the same either way, and blendInto blends exactly as the dot does.

// Plain C++ for processors without a hand-written path. With GCC and Clang, four-lane vector
// types map onto whatever vector unit the target has (NEON on arm64); elsewhere four independent
// lanes leave the compiler room to vectorise.
#if defined(__GNUC__) || defined(__clang__)
using Lanes = float __attribute__ ((vector_size (16)));

Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <bool blend>
float dotPortable (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    const auto tap = [&] (int j) { return blend ? loadLanes (difference + j) * weight + loadLanes (row + j) : loadLanes (row + j); };
    Lanes a0 = {}, a1 = {};
    int j = 0;
    for (; j + 8 <= taps; j += 8)
    {
        a0 += loadLanes (h + j) * tap (j);
        a1 += loadLanes (h + j + 4) * tap (j + 4);
    }
    if (j < taps) // taps is a multiple of 4
        a0 += loadLanes (h + j) * tap (j);
    const Lanes a = a0 + a1;
    return (a[0] + a[1]) + (a[2] + a[3]);
}
#else
template <bool blend>
float dotPortable (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    float a[4] = {};
    for (int j = 0; j < taps; j += 4)
        for (int k = 0; k < 4; ++k)
            a[k] += h[j + k] * (blend ? difference[j + k] * weight + row[j + k] : row[j + k]);
    return (a[0] + a[1]) + (a[2] + a[3]);
}
#endif

float blendDotPortable (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    return dotPortable<true> (h, row, difference, weight, taps);
}

float rowDotPortable (const float* h, const float* row, int taps) noexcept
{
    return dotPortable<false> (h, row, nullptr, 0.0f, taps);
}

void rowDotGroupPortable (const float* const* h, int count, const float* row, int taps, float* out) noexcept
{
    for (int v = 0; v < count; ++v)
        out[v] = rowDotPortable (h[v], row, taps);
}

void blendIntoPortable (float* out, const float* row, const float* difference, float weight, int taps) noexcept
{
    for (int j = 0; j < taps; ++j)
        out[j] = difference[j] * weight + row[j];
}

// blendRowDotGroup of a path as its two steps.
template <AsicResampler::BlendInto blendInto, AsicResampler::RowDotGroup rowDotGroup>
void blendRowDotGroupOf (const float* const* h, int count, const float* row, const float* difference, float weight, int taps,
                         float* blendedOut, float* out) noexcept
{
    blendInto (blendedOut, row, difference, weight, taps);
    rowDotGroup (h, count, blendedOut, taps, out);
}

// blendRowDotEight of a path as its two groups of four.
template <AsicResampler::BlendRowDotGroup blendRowDotGroup, AsicResampler::RowDotGroup rowDotGroup>
void blendRowDotEightOf (const float* const* h, const float* row, const float* difference, float weight, int taps, float* scratch,
                         float* out) noexcept
{
    blendRowDotGroup (h, 4, row, difference, weight, taps, scratch, out);
    rowDotGroup (h + 4, 4, scratch, taps, out + 4);
}

#if VANTREL_X86_64
float horizontalSum (__m128 v) noexcept
{
    const __m128 high = _mm_movehl_ps (v, v);
    const __m128 pairs = _mm_add_ps (v, high);
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

// Four accumulators keep the adder busy while the loads stream in.
template <bool blend>
float dotSse2 (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    const __m128 w = _mm_set1_ps (weight);
    const auto tap = [&] (int j) {
        return blend ? _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (difference + j), w), _mm_loadu_ps (row + j)) : _mm_loadu_ps (row + j);
    };
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int j = 0;
    for (; j + 16 <= taps; j += 16)
    {
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (h + j), tap (j)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (h + j + 4), tap (j + 4)));
        a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (h + j + 8), tap (j + 8)));
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (h + j + 12), tap (j + 12)));
    }
    for (; j < taps; j += 4)
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (h + j), tap (j)));
    return horizontalSum (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
}

float blendDotSse2 (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    return dotSse2<true> (h, row, difference, weight, taps);
}

float rowDotSse2 (const float* h, const float* row, int taps) noexcept
{
    return dotSse2<false> (h, row, nullptr, 0.0f, taps);
}

// dotSse2<false> of two histories: each with its own four accumulators, summed alike.
void rowDotPairSse2 (const float* h0, const float* h1, const float* row, int taps, float* out) noexcept
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    int j = 0;
    for (; j + 16 <= taps; j += 16)
    {
        const __m128 r0 = _mm_loadu_ps (row + j), r1 = _mm_loadu_ps (row + j + 4);
        const __m128 r2 = _mm_loadu_ps (row + j + 8), r3 = _mm_loadu_ps (row + j + 12);
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (h0 + j), r0));
        b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (h1 + j), r0));
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (h0 + j + 4), r1));
        b1 = _mm_add_ps (b1, _mm_mul_ps (_mm_loadu_ps (h1 + j + 4), r1));
        a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (h0 + j + 8), r2));
        b2 = _mm_add_ps (b2, _mm_mul_ps (_mm_loadu_ps (h1 + j + 8), r2));
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (h0 + j + 12), r3));
        b3 = _mm_add_ps (b3, _mm_mul_ps (_mm_loadu_ps (h1 + j + 12), r3));
    }
    for (; j < taps; j += 4)
    {
        const __m128 r = _mm_loadu_ps (row + j);
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (h0 + j), r));
        b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (h1 + j), r));
    }
    out[0] = horizontalSum (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
    out[1] = horizontalSum (_mm_add_ps (_mm_add_ps (b0, b1), _mm_add_ps (b2, b3)));
}

void rowDotGroupSse2 (const float* const* h, int count, const float* row, int taps, float* out) noexcept
{
    int v = 0;
    for (; v + 2 <= count; v += 2)
        rowDotPairSse2 (h[v], h[v + 1], row, taps, out + v);
    if (v < count)
        out[v] = rowDotSse2 (h[v], row, taps);
}

void blendIntoSse2 (float* out, const float* row, const float* difference, float weight, int taps) noexcept
{
    const __m128 w = _mm_set1_ps (weight);
    for (int j = 0; j < taps; j += 4)
        _mm_storeu_ps (out + j, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (difference + j), w), _mm_loadu_ps (row + j)));
}

VANTREL_TARGET_AVX2_FMA float horizontalSum256 (__m256 v) noexcept
{
    const __m128 folded = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 high = _mm_movehl_ps (folded, folded);
    const __m128 pairs = _mm_add_ps (folded, high);
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

// The blend of a tap is one fused multiply-add, in eight lanes or (for the last four taps) four.
template <bool blend>
VANTREL_TARGET_AVX2_FMA inline __m256 tapAvx2 (const float* row, const float* difference, __m256 w, int j) noexcept
{
    if constexpr (blend)
        return _mm256_fmadd_ps (_mm256_loadu_ps (difference + j), w, _mm256_loadu_ps (row + j));
    else
        return _mm256_loadu_ps (row + j);
}

template <bool blend>
VANTREL_TARGET_AVX2_FMA inline __m128 tapAvx2Quad (const float* row, const float* difference, __m256 w, int j) noexcept
{
    if constexpr (blend)
        return _mm_fmadd_ps (_mm_loadu_ps (difference + j), _mm256_castps256_ps128 (w), _mm_loadu_ps (row + j));
    else
        return _mm_loadu_ps (row + j);
}

template <bool blend>
VANTREL_TARGET_AVX2_FMA float dotAvx2Fma (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    const __m256 w = _mm256_set1_ps (weight);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int j = 0;
    for (; j + 32 <= taps; j += 32)
    {
        a0 = _mm256_fmadd_ps (_mm256_loadu_ps (h + j), tapAvx2<blend> (row, difference, w, j), a0);
        a1 = _mm256_fmadd_ps (_mm256_loadu_ps (h + j + 8), tapAvx2<blend> (row, difference, w, j + 8), a1);
        a2 = _mm256_fmadd_ps (_mm256_loadu_ps (h + j + 16), tapAvx2<blend> (row, difference, w, j + 16), a2);
        a3 = _mm256_fmadd_ps (_mm256_loadu_ps (h + j + 24), tapAvx2<blend> (row, difference, w, j + 24), a3);
    }
    for (; j + 8 <= taps; j += 8)
        a0 = _mm256_fmadd_ps (_mm256_loadu_ps (h + j), tapAvx2<blend> (row, difference, w, j), a0);
    __m128 tail = _mm_setzero_ps();
    if (j < taps) // taps is a multiple of 4: at most one group of four is left
        tail = _mm_mul_ps (_mm_loadu_ps (h + j), tapAvx2Quad<blend> (row, difference, w, j));
    const __m256 a = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
    return horizontalSum256 (_mm256_add_ps (a, _mm256_insertf128_ps (_mm256_setzero_ps(), tail, 0)));
}

VANTREL_TARGET_AVX2_FMA float blendDotAvx2Fma (const float* h, const float* row, const float* difference, float weight, int taps) noexcept
{
    return dotAvx2Fma<true> (h, row, difference, weight, taps);
}

VANTREL_TARGET_AVX2_FMA float rowDotAvx2Fma (const float* h, const float* row, int taps) noexcept
{
    return dotAvx2Fma<false> (h, row, nullptr, 0.0f, taps);
}

// Eight taps of the row (blended with `blend`, and then stored to blendedOut).
template <bool blend>
VANTREL_TARGET_AVX2_FMA inline __m256 rowAvx2 (const float* row, const float* difference, __m256 w, int k, float* blendedOut) noexcept
{
    const __m256 r = tapAvx2<blend> (row, difference, w, k);
    if constexpr (blend)
        _mm256_storeu_ps (blendedOut + k, r);
    return r;
}

// One step of chain `c` of history `v` (used where v < n) at taps j .. j + 7.
template <int n, int v>
VANTREL_TARGET_AVX2_FMA inline void chainStep (__m256& a, const float* h, __m256 r, int j) noexcept
{
    if constexpr (v < n)
        a = _mm256_fmadd_ps (_mm256_loadu_ps (h + j), r, a);
}

// The horizontal sums of four histories' accumulators (each summed as horizontalSum256 sums:
// halves, then lanes 0 + 2 and 1 + 3, then those two), side by side: out[0..3].
VANTREL_TARGET_AVX2_FMA inline void horizontalSums4 (__m256 s0, __m256 s1, __m256 s2, __m256 s3, float* out) noexcept
{
    // [s0 folded | s1 folded] and [s2 folded | s3 folded].
    const __m256 f01 = _mm256_add_ps (_mm256_permute2f128_ps (s0, s1, 0x20), _mm256_permute2f128_ps (s0, s1, 0x31));
    const __m256 f23 = _mm256_add_ps (_mm256_permute2f128_ps (s2, s3, 0x20), _mm256_permute2f128_ps (s2, s3, 0x31));
    // Lanes 0 + 2 and 1 + 3: [p0, p2 of 0 and 1 ... ]: per half, { v.0 + v.2, w.0 + w.2, v.1 + v.3, w.1 + w.3 }.
    const __m256 pairs = _mm256_add_ps (_mm256_unpacklo_ps (f01, f23), _mm256_unpackhi_ps (f01, f23));
    // Per half, { v, w } in its first two lanes: (v.0 + v.2) + (v.1 + v.3).
    const __m256 sums = _mm256_add_ps (pairs, _mm256_permute_ps (pairs, 0x4E));
    // The halves hold { s0, s2 } and { s1, s3 }.
    _mm_storeu_ps (out, _mm_unpacklo_ps (_mm256_castps256_ps128 (sums), _mm256_extractf128_ps (sums, 1)));
}

// dotAvx2Fma<false> of `n` (2..4) histories against one row: each history with its own four
// accumulators, tail and horizontal sum, summed exactly as dotAvx2Fma sums, while each load of
// the row serves every history. The four accumulators of a dot product are independent chains
// that meet only as (a0 + a1) + (a2 + a3), so for more than two histories they are taken two at a
// time (two passes over the taps), which keeps every accumulator and the row in registers. Every
// accumulator is a variable of its own (an array of them would live on the stack).
//
// With `blend`, the row is blended on the way (row + weight x difference, as blendInto blends it)
// and stored to blendedOut for the reads that follow.
template <int n, bool blend = false>
VANTREL_TARGET_AVX2_FMA inline void rowDotsAvx2Fma (const float* const* h, const float* row, int taps, float* out,
                                                    const float* difference = nullptr, float weight = 0.0f,
                                                    float* blendedOut = nullptr) noexcept
{
    static_assert (n >= 2 && n <= 4);
    const __m256 w = _mm256_set1_ps (weight);
    const float* const h0 = h[0];
    const float* const h1 = h[1];
    const float* const h2 = n > 2 ? h[2] : nullptr;
    const float* const h3 = n > 3 ? h[3] : nullptr;
    const int whole = taps / 32 * 32;
    const __m256 zero = _mm256_setzero_ps();
    __m256 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    int j = whole;

    if constexpr (n == 2)
    {
        __m256 a0 = zero, b0 = zero, c0 = zero, d0 = zero, a1 = zero, b1 = zero, c1 = zero, d1 = zero;
        for (int k = 0; k < whole; k += 32)
        {
            const __m256 r0 = rowAvx2<blend> (row, difference, w, k, blendedOut), r1 = rowAvx2<blend> (row, difference, w, k + 8, blendedOut);
            const __m256 r2 = rowAvx2<blend> (row, difference, w, k + 16, blendedOut), r3 = rowAvx2<blend> (row, difference, w, k + 24, blendedOut);
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + k), r0, a0);
            b0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + k + 8), r1, b0);
            c0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + k + 16), r2, c0);
            d0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + k + 24), r3, d0);
            a1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + k), r0, a1);
            b1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + k + 8), r1, b1);
            c1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + k + 16), r2, c1);
            d1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + k + 24), r3, d1);
        }
        // The eight-tap steps after the last whole 32 go on in the first accumulator.
        for (; j + 8 <= taps; j += 8)
        {
            const __m256 r = rowAvx2<blend> (row, difference, w, j, blendedOut);
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + j), r, a0);
            a1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + j), r, a1);
        }
        s0 = _mm256_add_ps (_mm256_add_ps (a0, b0), _mm256_add_ps (c0, d0));
        s1 = _mm256_add_ps (_mm256_add_ps (a1, b1), _mm256_add_ps (c1, d1));
    }
    else
    {
        // Accumulators 0 and 1 with the eight-tap steps, then 2 and 3.
        __m256 a0 = zero, b0 = zero, a1 = zero, b1 = zero, a2 = zero, b2 = zero, a3 = zero, b3 = zero;
        for (int k = 0; k < whole; k += 32)
        {
            const __m256 r0 = rowAvx2<blend> (row, difference, w, k, blendedOut), r1 = rowAvx2<blend> (row, difference, w, k + 8, blendedOut);
            chainStep<n, 0> (a0, h0, r0, k);
            chainStep<n, 0> (b0, h0, r1, k + 8);
            chainStep<n, 1> (a1, h1, r0, k);
            chainStep<n, 1> (b1, h1, r1, k + 8);
            chainStep<n, 2> (a2, h2, r0, k);
            chainStep<n, 2> (b2, h2, r1, k + 8);
            chainStep<n, 3> (a3, h3, r0, k);
            chainStep<n, 3> (b3, h3, r1, k + 8);
        }
        for (; j + 8 <= taps; j += 8)
        {
            const __m256 r = rowAvx2<blend> (row, difference, w, j, blendedOut);
            chainStep<n, 0> (a0, h0, r, j);
            chainStep<n, 1> (a1, h1, r, j);
            chainStep<n, 2> (a2, h2, r, j);
            chainStep<n, 3> (a3, h3, r, j);
        }
        s0 = _mm256_add_ps (a0, b0);
        s1 = _mm256_add_ps (a1, b1);
        s2 = _mm256_add_ps (a2, b2);
        s3 = _mm256_add_ps (a3, b3);

        __m256 c0 = zero, d0 = zero, c1 = zero, d1 = zero, c2 = zero, d2 = zero, c3 = zero, d3 = zero;
        for (int k = 0; k < whole; k += 32)
        {
            const __m256 r2 = rowAvx2<blend> (row, difference, w, k + 16, blendedOut), r3 = rowAvx2<blend> (row, difference, w, k + 24, blendedOut);
            chainStep<n, 0> (c0, h0, r2, k + 16);
            chainStep<n, 0> (d0, h0, r3, k + 24);
            chainStep<n, 1> (c1, h1, r2, k + 16);
            chainStep<n, 1> (d1, h1, r3, k + 24);
            chainStep<n, 2> (c2, h2, r2, k + 16);
            chainStep<n, 2> (d2, h2, r3, k + 24);
            chainStep<n, 3> (c3, h3, r2, k + 16);
            chainStep<n, 3> (d3, h3, r3, k + 24);
        }
        s0 = _mm256_add_ps (s0, _mm256_add_ps (c0, d0));
        s1 = _mm256_add_ps (s1, _mm256_add_ps (c1, d1));
        s2 = _mm256_add_ps (s2, _mm256_add_ps (c2, d2));
        s3 = _mm256_add_ps (s3, _mm256_add_ps (c3, d3));
    }

    // The last group of four (taps is a multiple of 4: at most one is left), in the low half.
    if (j < taps)
    {
        const __m128 r = tapAvx2Quad<blend> (row, difference, w, j);
        if constexpr (blend)
            _mm_storeu_ps (blendedOut + j, r);
        s0 = _mm256_add_ps (s0, _mm256_insertf128_ps (zero, _mm_mul_ps (_mm_loadu_ps (h0 + j), r), 0));
        s1 = _mm256_add_ps (s1, _mm256_insertf128_ps (zero, _mm_mul_ps (_mm_loadu_ps (h1 + j), r), 0));
        if constexpr (n > 2)
            s2 = _mm256_add_ps (s2, _mm256_insertf128_ps (zero, _mm_mul_ps (_mm_loadu_ps (h2 + j), r), 0));
        if constexpr (n > 3)
            s3 = _mm256_add_ps (s3, _mm256_insertf128_ps (zero, _mm_mul_ps (_mm_loadu_ps (h3 + j), r), 0));
    }
    else
    {
        s0 = _mm256_add_ps (s0, zero);
        s1 = _mm256_add_ps (s1, zero);
        s2 = _mm256_add_ps (s2, zero);
        s3 = _mm256_add_ps (s3, zero);
    }

    if constexpr (n == 4)
    {
        horizontalSums4 (s0, s1, s2, s3, out);
    }
    else
    {
        alignas (16) float sums[4];
        horizontalSums4 (s0, s1, s2, s3, sums);
        for (int v = 0; v < n; ++v)
            out[v] = sums[v];
    }
}

// One accumulator chain of eight histories' dot products against the row blended on the way: the
// taps from `offset` in each whole 32 (and with `steps` the eight-tap steps after the last whole
// 32), summed in the order in which dotAvx2Fma's chain at that offset sums them.
template <bool steps>
VANTREL_TARGET_AVX2_FMA inline void blendChainOfEight (const float* const* h, const float* row, const float* difference, __m256 w,
                                                       int taps, int offset, __m256* sums) noexcept
{
    const float* const h0 = h[0] + offset;
    const float* const h1 = h[1] + offset;
    const float* const h2 = h[2] + offset;
    const float* const h3 = h[3] + offset;
    const float* const h4 = h[4] + offset;
    const float* const h5 = h[5] + offset;
    const float* const h6 = h[6] + offset;
    const float* const h7 = h[7] + offset;
    const int whole = taps / 32 * 32;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const auto step = [&] (int k) VANTREL_TARGET_AVX2_FMA {
        const __m256 r = tapAvx2<true> (row, difference, w, k + offset);
        a0 = _mm256_fmadd_ps (_mm256_loadu_ps (h0 + k), r, a0);
        a1 = _mm256_fmadd_ps (_mm256_loadu_ps (h1 + k), r, a1);
        a2 = _mm256_fmadd_ps (_mm256_loadu_ps (h2 + k), r, a2);
        a3 = _mm256_fmadd_ps (_mm256_loadu_ps (h3 + k), r, a3);
        a4 = _mm256_fmadd_ps (_mm256_loadu_ps (h4 + k), r, a4);
        a5 = _mm256_fmadd_ps (_mm256_loadu_ps (h5 + k), r, a5);
        a6 = _mm256_fmadd_ps (_mm256_loadu_ps (h6 + k), r, a6);
        a7 = _mm256_fmadd_ps (_mm256_loadu_ps (h7 + k), r, a7);
    };
    for (int k = 0; k < whole; k += 32)
        step (k);
    if constexpr (steps)
        for (int k = whole; k + 8 <= taps; k += 8)
            step (k);
    sums[0] = a0;
    sums[1] = a1;
    sums[2] = a2;
    sums[3] = a3;
    sums[4] = a4;
    sums[5] = a5;
    sums[6] = a6;
    sums[7] = a7;
}

// The end of eight reads at one blend: the last group of four taps (taps is a multiple of 4: at
// most one is left) added in the low half of each history's sum s[v], and the eight horizontal
// sums into out[0..7].
VANTREL_TARGET_AVX2_FMA inline void finishEightSums (const float* const* h, const float* row, const float* difference, __m256 w, int taps,
                                                     __m256 (&s)[8], float* out) noexcept
{
    const int j = taps / 8 * 8;
    const __m256 zero = _mm256_setzero_ps();
    if (j < taps)
    {
        const __m128 r = tapAvx2Quad<true> (row, difference, w, j);
        for (int v = 0; v < 8; ++v)
            s[v] = _mm256_add_ps (s[v], _mm256_insertf128_ps (zero, _mm_mul_ps (_mm_loadu_ps (h[v] + j), r), 0));
    }
    else
    {
        for (int v = 0; v < 8; ++v)
            s[v] = _mm256_add_ps (s[v], zero);
    }
    horizontalSums4 (s[0], s[1], s[2], s[3], out);
    horizontalSums4 (s[4], s[5], s[6], s[7], out + 4);
}

// blendRowDotEight in one kernel: the row blended once per tap and loaded once for all eight
// histories, one chain at a time (the eight histories' accumulators of a chain fill the
// registers), the chains then summed as (a0 + a1) + (a2 + a3) with the tail, exactly as
// blendRowDotGroup and rowDotGroup sum them. The blended row is not kept.
VANTREL_TARGET_AVX2_FMA void blendRowDotEightAvx2Fma (const float* const* h, const float* row, const float* difference, float weight,
                                                      int taps, float*, float* out) noexcept
{
    const __m256 w = _mm256_set1_ps (weight);
    __m256 c0[8], c1[8], c2[8], c3[8];
    blendChainOfEight<true> (h, row, difference, w, taps, 0, c0);
    blendChainOfEight<false> (h, row, difference, w, taps, 8, c1);
    blendChainOfEight<false> (h, row, difference, w, taps, 16, c2);
    blendChainOfEight<false> (h, row, difference, w, taps, 24, c3);
    __m256 s[8];
    for (int v = 0; v < 8; ++v)
        s[v] = _mm256_add_ps (_mm256_add_ps (c0[v], c1[v]), _mm256_add_ps (c2[v], c3[v]));

    finishEightSums (h, row, difference, w, taps, s, out);
}

// The low and high eight lanes of x. (The zeroing form: the plain extract's pass-through operand
// is left undefined, which the compiler takes for a read of an uninitialised value.)
VANTREL_TARGET_AVX512 inline __m256 lowHalf (__m512 x) noexcept
{
    return _mm256_castpd_ps (_mm512_maskz_extractf64x4_pd (__mmask8 (0xFF), _mm512_castps_pd (x), 0));
}
VANTREL_TARGET_AVX512 inline __m256 highHalf (__m512 x) noexcept
{
    return _mm256_castpd_ps (_mm512_maskz_extractf64x4_pd (__mmask8 (0xFF), _mm512_castps_pd (x), 1));
}

// blendRowDotEightAvx2Fma in sixteen-lane vectors: the chains at offsets 0 and 8 of each 32 taps
// side by side in one vector, and those at 16 and 24 in another, so that one load takes sixteen
// taps of a history. Every lane runs the multiply-adds of its chain in the same order, and the
// halves are parted again before the chains are summed, so every bit is the same. The loads of
// the histories (2 KB a read) are what a read costs, and a sixteen-lane load moves twice as much.
VANTREL_TARGET_AVX512 void blendRowDotEightAvx512 (const float* const* h, const float* row, const float* difference, float weight,
                                                   int taps, float*, float* out) noexcept
{
    const __m512 w = _mm512_set1_ps (weight);
    const float* const h0 = h[0];
    const float* const h1 = h[1];
    const float* const h2 = h[2];
    const float* const h3 = h[3];
    const float* const h4 = h[4];
    const float* const h5 = h[5];
    const float* const h6 = h[6];
    const float* const h7 = h[7];
    const int whole = taps / 32 * 32;
    const __m512 zero = _mm512_setzero_ps();
    __m512 a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero;
    __m512 b0 = zero, b1 = zero, b2 = zero, b3 = zero, b4 = zero, b5 = zero, b6 = zero, b7 = zero;
    for (int k = 0; k < whole; k += 32)
    {
        const __m512 r = _mm512_fmadd_ps (_mm512_loadu_ps (difference + k), w, _mm512_loadu_ps (row + k));
        const __m512 q = _mm512_fmadd_ps (_mm512_loadu_ps (difference + k + 16), w, _mm512_loadu_ps (row + k + 16));
        const auto step = [k, r, q] (const float* history, __m512& low, __m512& high) VANTREL_TARGET_AVX512 {
            low = _mm512_fmadd_ps (_mm512_loadu_ps (history + k), r, low);
            high = _mm512_fmadd_ps (_mm512_loadu_ps (history + k + 16), q, high);
        };
        step (h0, a0, b0);
        step (h1, a1, b1);
        step (h2, a2, b2);
        step (h3, a3, b3);
        step (h4, a4, b4);
        step (h5, a5, b5);
        step (h6, a6, b6);
        step (h7, a7, b7);
    }

    const __m512 a[8] { a0, a1, a2, a3, a4, a5, a6, a7 };
    const __m512 b[8] { b0, b1, b2, b3, b4, b5, b6, b7 };
    const __m256 w8 = _mm256_set1_ps (weight);
    __m256 s[8];
    for (int v = 0; v < 8; ++v)
    {
        // The chain at offset 0 goes on through the eight-tap steps after the last whole 32.
        __m256 c0 = lowHalf (a[v]);
        for (int k = whole; k + 8 <= taps; k += 8)
            c0 = _mm256_fmadd_ps (_mm256_loadu_ps (h[v] + k), tapAvx2<true> (row, difference, w8, k), c0);
        s[v] = _mm256_add_ps (_mm256_add_ps (c0, highHalf (a[v])), _mm256_add_ps (lowHalf (b[v]), highHalf (b[v])));
    }

    finishEightSums (h, row, difference, w8, taps, s, out);
}

VANTREL_TARGET_AVX2_FMA void rowDotGroupAvx2Fma (const float* const* h, int count, const float* row, int taps, float* out) noexcept
{
    switch (count)
    {
        case 1: out[0] = rowDotAvx2Fma (h[0], row, taps); return;
        case 2: rowDotsAvx2Fma<2> (h, row, taps, out); return;
        case 3: rowDotsAvx2Fma<3> (h, row, taps, out); return;
        default: rowDotsAvx2Fma<4> (h, row, taps, out); return;
    }
}

VANTREL_TARGET_AVX2_FMA void blendIntoAvx2Fma (float* out, const float* row, const float* difference, float weight, int taps) noexcept
{
    const __m256 w = _mm256_set1_ps (weight);
    int j = 0;
    for (; j + 8 <= taps; j += 8)
        _mm256_storeu_ps (out + j, tapAvx2<true> (row, difference, w, j));
    if (j < taps)
        _mm_storeu_ps (out + j, tapAvx2Quad<true> (row, difference, w, j));
}

VANTREL_TARGET_AVX2_FMA void blendRowDotGroupAvx2Fma (const float* const* h, int count, const float* row, const float* difference, float weight,
                                                      int taps, float* blendedOut, float* out) noexcept
{
    switch (count)
    {
        case 1:
            blendIntoAvx2Fma (blendedOut, row, difference, weight, taps);
            out[0] = rowDotAvx2Fma (h[0], blendedOut, taps);
            return;
        case 2: rowDotsAvx2Fma<2, true> (h, row, taps, out, difference, weight, blendedOut); return;
        case 3: rowDotsAvx2Fma<3, true> (h, row, taps, out, difference, weight, blendedOut); return;
        default: rowDotsAvx2Fma<4, true> (h, row, taps, out, difference, weight, blendedOut); return;
    }
}

bool processorHasAvx2Fma() noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    // Also checks that the operating system saves the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#elif defined(_MSC_VER)
    int info[4] = {};
    __cpuid (info, 0);
    if (info[0] < 7)
        return false;
    __cpuid (info, 1);
    const bool fma = (info[2] & (1 << 12)) != 0;
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0
                            && (_xgetbv (0) & 6) == 6;
    __cpuidex (info, 7, 0);
    const bool avx2 = (info[1] & (1 << 5)) != 0;
    return fma && osSavesYmm && avx2;
#else
    return false;
#endif
}

bool processorHasAvx512() noexcept
{
    if (! processorHasAvx2Fma())
        return false;
#if defined(__GNUC__) || defined(__clang__)
    // Also checks that the operating system saves the AVX-512 registers.
    return __builtin_cpu_supports ("avx512f");
#elif defined(_MSC_VER)
    int info[4] = {};
    __cpuidex (info, 7, 0);
    const bool avx512f = (info[1] & (1 << 16)) != 0;
    return avx512f && (_xgetbv (0) & 0xE6) == 0xE6; // the opmask and both halves of the 32 registers
#else
    return false;
#endif
}
#endif
} // namespace

bool AsicResampler::simdPathAvailable (SimdPath p) noexcept
{
    switch (p)
    {
        case SimdPath::portable:
            return true;
#if VANTREL_X86_64
        case SimdPath::sse2:
            return true;
        case SimdPath::avx2Fma:
        {
            static const bool present = processorHasAvx2Fma();
            return present;
        }
        case SimdPath::avx512:
        {
            static const bool present = processorHasAvx512();
            return present;
        }
#else
        case SimdPath::sse2:
        case SimdPath::avx2Fma:
        case SimdPath::avx512:
            return false;
#endif
    }
    return false;
}

AsicResampler::SimdPath AsicResampler::bestSimdPath() noexcept
{
    if (simdPathAvailable (SimdPath::avx512))
        return SimdPath::avx512;
    if (simdPathAvailable (SimdPath::avx2Fma))
        return SimdPath::avx2Fma;
    if (simdPathAvailable (SimdPath::sse2))
        return SimdPath::sse2;
    return SimdPath::portable;
}

bool AsicResampler::useSimdPath (SimdPath p) noexcept
{
    if (! simdPathAvailable (p))
        return false;
    path = p;
    blendDot = blendDotPortable;
    blendInto = blendIntoPortable;
    rowDot = rowDotPortable;
    rowDotGroup = rowDotGroupPortable;
    blendRowDotGroup = blendRowDotGroupOf<blendIntoPortable, rowDotGroupPortable>;
    blendRowDotEight = blendRowDotEightOf<blendRowDotGroupOf<blendIntoPortable, rowDotGroupPortable>, rowDotGroupPortable>;
#if VANTREL_X86_64
    if (p == SimdPath::avx2Fma || p == SimdPath::avx512)
    {
        blendDot = blendDotAvx2Fma;
        blendInto = blendIntoAvx2Fma;
        rowDot = rowDotAvx2Fma;
        rowDotGroup = rowDotGroupAvx2Fma;
        blendRowDotGroup = blendRowDotGroupAvx2Fma;
        blendRowDotEight = p == SimdPath::avx512 ? blendRowDotEightAvx512 : blendRowDotEightAvx2Fma;
    }
    else if (p == SimdPath::sse2)
    {
        blendDot = blendDotSse2;
        blendInto = blendIntoSse2;
        rowDot = rowDotSse2;
        rowDotGroup = rowDotGroupSse2;
        blendRowDotGroup = blendRowDotGroupOf<blendIntoSse2, rowDotGroupSse2>;
        blendRowDotEight = blendRowDotEightOf<blendRowDotGroupOf<blendIntoSse2, rowDotGroupSse2>, rowDotGroupSse2>;
    }
#endif
    return true;
}

int AsicResampler::tapsFor (double hostRate, double chipRate) noexcept
{
    const double h = asic::saneRate (hostRate);
    const double c = asic::saneRate (chipRate);
    const double e = c / std::min (c, h);
    return 4 * static_cast<int> (std::ceil (std::min (24.0 * e, 8192.0)));
}

std::shared_ptr<const AsicResampler::Kernel> AsicResampler::buildKernel (double hostRate, double chipRate)
{
    constexpr double pi = std::numbers::pi;
    const double h = asic::saneRate (hostRate);
    const double c = asic::saneRate (chipRate);
    const double e = c / std::min (c, h);

    auto k = std::make_shared<Kernel>();
    k->taps = tapsFor (h, c);
    k->stride = (k->taps + 15) / 16 * 16;
    k->coefficients.assign (std::size_t (rowCount) * std::size_t (k->stride), 0.0f);

    // Cutoff in cycles per chip sample: 0.45 of the host rate, or of the chip rate when the host
    // runs faster than the chip.
    const double fc = 0.45 / e;
    const double m = k->taps / 2;

    for (int r = 0; r < rowCount; ++r)
    {
        const double f = double (r) / subPhases;
        float* row = k->coefficients.data() + std::size_t (r) * std::size_t (k->stride);
        double sum = 0.0;
        for (int j = 0; j < k->taps; ++j)
        {
            const double t = j + f - m;
            const double a = 2.0 * pi * fc * t;
            const double sinc = std::abs (a) < 1.0e-12 ? 1.0 : std::sin (a) / a;
            const double window = 0.42 + 0.5 * std::cos (pi * t / m) + 0.08 * std::cos (2.0 * pi * t / m);
            row[j] = static_cast<float> (2.0 * fc * sinc * window);
            sum += row[j];
        }
        // Unity gain at DC for every sub-phase, measured on the stored values.
        for (int j = 0; j < k->taps; ++j)
            row[j] = static_cast<float> (row[j] / sum);
    }

    k->differences.assign (std::size_t (subPhases) * std::size_t (k->stride), 0.0f);
    for (int r = 0; r < subPhases; ++r)
        for (int j = 0; j < k->taps; ++j)
            k->differences[std::size_t (r) * std::size_t (k->stride) + std::size_t (j)] = k->row (r + 1)[j] - k->row (r)[j];
    return k;
}

void AsicResampler::prepare (double hostRate, double chipRate)
{
    static std::mutex cacheMutex;
    static std::map<std::pair<double, double>, std::weak_ptr<const Kernel>> cache;

    const double h = asic::saneRate (hostRate);
    const double c = asic::saneRate (chipRate);

    const std::lock_guard lock (cacheMutex);
    auto& entry = cache[{ h, c }];
    auto shared = entry.lock();
    if (shared == nullptr)
    {
        shared = buildKernel (h, c);
        entry = shared;
    }

    kernel = std::move (shared);
    coefficients = kernel->coefficients.data();
    differences = kernel->differences.data();
    tapCount = kernel->taps;
    rowStride = kernel->stride;
    ringLength = tapCount >= 1 ? tapCount + historySlack : 0;
    history.assign (std::size_t (2 * ringLength), 0.0f);
    scratch.assign (std::size_t (rowStride), 0.0f);
    writeIndex = 0;
    useSimdPath (bestSimdPath());
}

void AsicResampler::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    writeIndex = 0;
}
} // namespace wave::dsp
