#pragma once

// The vector operations that the voice card's lane kernels (the chip lanes, the control lanes)
// all use, once for SSE2 (four lanes, the x86-64 baseline) and once for AVX2 (eight lanes). A
// kernel's own lane type derives from one of these and adds what only it needs; the kernel is
// written once against that type. Include this only where the lanes are built for x86-64.
//
// The AVX2 operations are compiled for AVX2 whatever the file's own flags; they are called only
// from code in an AVX2 region, which runs after the processor check.

#include "dsp/FastTanh.h" // VANTREL_ALWAYS_INLINE
#include "dsp/TargetRegion.h"

#include <cstdint>
#include <immintrin.h>

namespace wave::dsp::lanevectors
{
struct Sse2
{
    using F = __m128;
    using I = __m128i;
    static constexpr int width = 4;

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return _mm_load_ps (p); }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept { _mm_store_ps (p, x); }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return _mm_set1_ps (v); }
    static VANTREL_ALWAYS_INLINE F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F bitAnd (F a, F b) noexcept { return _mm_and_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return _mm_or_ps (_mm_and_ps (m, t), _mm_andnot_ps (m, f)); }

    static VANTREL_ALWAYS_INLINE I loadInt (const void* p) noexcept { return _mm_load_si128 (static_cast<const __m128i*> (p)); }
    static VANTREL_ALWAYS_INLINE void storeInt (void* p, I x) noexcept { _mm_store_si128 (static_cast<__m128i*> (p), x); }
    static VANTREL_ALWAYS_INLINE I setInt (std::int32_t v) noexcept { return _mm_set1_epi32 (v); }
    static VANTREL_ALWAYS_INLINE I addInt (I a, I b) noexcept { return _mm_add_epi32 (a, b); }
    static VANTREL_ALWAYS_INLINE F toFloat (I a) noexcept { return _mm_cvtepi32_ps (a); }
};

VANTREL_TARGET_REGION_BEGIN ("avx2")

struct Avx2
{
    using F = __m256;
    using I = __m256i;
    static constexpr int width = 8;

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return _mm256_load_ps (p); }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept { _mm256_store_ps (p, x); }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return _mm256_set1_ps (v); }
    static VANTREL_ALWAYS_INLINE F add (F a, F b) noexcept { return _mm256_add_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F sub (F a, F b) noexcept { return _mm256_sub_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F mul (F a, F b) noexcept { return _mm256_mul_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F bitAnd (F a, F b) noexcept { return _mm256_and_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return _mm256_blendv_ps (f, t, m); }

    static VANTREL_ALWAYS_INLINE I loadInt (const void* p) noexcept { return _mm256_load_si256 (static_cast<const __m256i*> (p)); }
    static VANTREL_ALWAYS_INLINE void storeInt (void* p, I x) noexcept { _mm256_store_si256 (static_cast<__m256i*> (p), x); }
    static VANTREL_ALWAYS_INLINE I setInt (std::int32_t v) noexcept { return _mm256_set1_epi32 (v); }
    static VANTREL_ALWAYS_INLINE I addInt (I a, I b) noexcept { return _mm256_add_epi32 (a, b); }
    static VANTREL_ALWAYS_INLINE F toFloat (I a) noexcept { return _mm256_cvtepi32_ps (a); }
};

VANTREL_TARGET_REGION_END
} // namespace wave::dsp::lanevectors
