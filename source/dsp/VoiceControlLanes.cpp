#include "dsp/VoiceControlLanes.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numbers>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define VANTREL_CONTROL_LANES_X86 1
#include "dsp/LaneVectors.h"
#else
#define VANTREL_CONTROL_LANES_X86 0
#endif

namespace wave::dsp
{
namespace
{
using wave::parameters::Snapshot;

#if VANTREL_CONTROL_LANES_X86
//==============================================================================================
// SSE2: the x86-64 baseline. Four float lanes, two double lanes.
namespace sse2control
{
struct Lanes : lanevectors::Sse2
{
    using D = __m128d;
    static constexpr int doubleWidth = 2;

    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F notEqual (F a, F b) noexcept { return _mm_cmpneq_ps (a, b); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm_movemask_ps (m); }
    static VANTREL_ALWAYS_INLINE F maskOf (std::uint32_t bits) noexcept
    {
        const __m128i lane = _mm_setr_epi32 (1, 2, 4, 8);
        return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (int (bits)), lane), lane));
    }

    static VANTREL_ALWAYS_INLINE I xorInt (I a, I b) noexcept { return _mm_xor_si128 (a, b); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftLeft (I a) noexcept { return _mm_slli_epi32 (a, n); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftRight (I a) noexcept { return _mm_srli_epi32 (a, n); }
    static VANTREL_ALWAYS_INLINE F lessThanInt (I a, I b) noexcept { return _mm_castsi128_ps (_mm_cmplt_epi32 (a, b)); }
    static VANTREL_ALWAYS_INLINE I asInt (F a) noexcept { return _mm_castps_si128 (a); }
    static VANTREL_ALWAYS_INLINE I selectInt (F m, I t, I f) noexcept { return asInt (select (m, _mm_castsi128_ps (t), _mm_castsi128_ps (f))); }

    static VANTREL_ALWAYS_INLINE D loadD (const double* p) noexcept { return _mm_load_pd (p); }
    static VANTREL_ALWAYS_INLINE void storeD (double* p, D x) noexcept { _mm_store_pd (p, x); }
    static VANTREL_ALWAYS_INLINE D setD (double v) noexcept { return _mm_set1_pd (v); }
    static VANTREL_ALWAYS_INLINE D addD (D a, D b) noexcept { return _mm_add_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D subD (D a, D b) noexcept { return _mm_sub_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atMostD (D a, D b) noexcept { return _mm_cmple_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atLeastD (D a, D b) noexcept { return _mm_cmpge_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitAndD (D a, D b) noexcept { return _mm_and_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitOrD (D a, D b) noexcept { return _mm_or_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D selectD (D m, D t, D f) noexcept { return _mm_or_pd (_mm_and_pd (m, t), _mm_andnot_pd (m, f)); }
    static VANTREL_ALWAYS_INLINE int laneBitsD (D m) noexcept { return _mm_movemask_pd (m); }
    static VANTREL_ALWAYS_INLINE D maskOfD (std::uint32_t bits) noexcept
    {
        const __m128i lane = _mm_setr_epi32 (1, 1, 2, 2);
        return _mm_castsi128_pd (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (int (bits)), lane), lane));
    }
    static VANTREL_ALWAYS_INLINE __m128i truncate (D x) noexcept { return _mm_cvttpd_epi32 (x); }
    static VANTREL_ALWAYS_INLINE D toDouble (__m128i x) noexcept { return _mm_cvtepi32_pd (x); }
    static VANTREL_ALWAYS_INLINE void storeTruncated (std::int32_t* p, __m128i x) noexcept
    {
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), x);
    }
};

using VoiceControlLanes = ::wave::dsp::VoiceControlLanes;
using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/VoiceControlLaneKernel.h"
} // namespace sse2control

//==============================================================================================
// AVX2: eight float lanes, four double lanes. Everything in this region is compiled for AVX2 and
// runs only after the processor check; nothing here is fused.
VANTREL_TARGET_REGION_BEGIN ("avx2")

namespace avx2control
{
struct Lanes : lanevectors::Avx2
{
    using D = __m256d;
    static constexpr int doubleWidth = 4;

    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm256_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F notEqual (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_NEQ_UQ); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm256_movemask_ps (m); }
    static VANTREL_ALWAYS_INLINE F maskOf (std::uint32_t bits) noexcept
    {
        const __m256i lane = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
        return _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (int (bits)), lane), lane));
    }

    static VANTREL_ALWAYS_INLINE I xorInt (I a, I b) noexcept { return _mm256_xor_si256 (a, b); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftLeft (I a) noexcept { return _mm256_slli_epi32 (a, n); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftRight (I a) noexcept { return _mm256_srli_epi32 (a, n); }
    static VANTREL_ALWAYS_INLINE F lessThanInt (I a, I b) noexcept { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (b, a)); }
    static VANTREL_ALWAYS_INLINE I asInt (F a) noexcept { return _mm256_castps_si256 (a); }
    static VANTREL_ALWAYS_INLINE I selectInt (F m, I t, I f) noexcept { return asInt (select (m, _mm256_castsi256_ps (t), _mm256_castsi256_ps (f))); }

    static VANTREL_ALWAYS_INLINE D loadD (const double* p) noexcept { return _mm256_load_pd (p); }
    static VANTREL_ALWAYS_INLINE void storeD (double* p, D x) noexcept { _mm256_store_pd (p, x); }
    static VANTREL_ALWAYS_INLINE D setD (double v) noexcept { return _mm256_set1_pd (v); }
    static VANTREL_ALWAYS_INLINE D addD (D a, D b) noexcept { return _mm256_add_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D subD (D a, D b) noexcept { return _mm256_sub_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atMostD (D a, D b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    static VANTREL_ALWAYS_INLINE D atLeastD (D a, D b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static VANTREL_ALWAYS_INLINE D bitAndD (D a, D b) noexcept { return _mm256_and_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitOrD (D a, D b) noexcept { return _mm256_or_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D selectD (D m, D t, D f) noexcept { return _mm256_blendv_pd (f, t, m); }
    static VANTREL_ALWAYS_INLINE int laneBitsD (D m) noexcept { return _mm256_movemask_pd (m); }
    static VANTREL_ALWAYS_INLINE D maskOfD (std::uint32_t bits) noexcept
    {
        const __m256i lane = _mm256_setr_epi32 (1, 1, 2, 2, 4, 4, 8, 8);
        return _mm256_castsi256_pd (_mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (int (bits)), lane), lane));
    }
    static VANTREL_ALWAYS_INLINE __m128i truncate (D x) noexcept { return _mm256_cvttpd_epi32 (x); }
    static VANTREL_ALWAYS_INLINE D toDouble (__m128i x) noexcept { return _mm256_cvtepi32_pd (x); }
    static VANTREL_ALWAYS_INLINE void storeTruncated (std::int32_t* p, __m128i x) noexcept
    {
        _mm_store_si128 (reinterpret_cast<__m128i*> (p), x);
    }
};

using VoiceControlLanes = ::wave::dsp::VoiceControlLanes;
using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/VoiceControlLaneKernel.h"

//----------------------------------------------------------------------------------------------
// The extras of a quiet sample, four lanes at a time in double precision: the LFOs' outputs, the
// modulated sample-and-hold clock and the mod switch. Each mirrors its scalar form operation for
// operation (controlmath, WaveLfo::output, VoiceModulationMatrix); nothing is fused.
namespace cm = ::wave::dsp::controlmath;

VANTREL_ALWAYS_INLINE __m128 laneMask4 (std::uint32_t bits) noexcept
{
    const __m128i lane = _mm_setr_epi32 (1, 2, 4, 8);
    return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (int (bits)), lane), lane));
}

VANTREL_ALWAYS_INLINE __m256d laneMask4D (std::uint32_t bits) noexcept
{
    const __m256i lane = _mm256_setr_epi64x (1, 2, 4, 8);
    return _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (_mm256_set1_epi64x (std::int64_t (bits)), lane), lane));
}

VANTREL_ALWAYS_INLINE __m256d add (__m256d a, __m256d b) noexcept { return _mm256_add_pd (a, b); }
VANTREL_ALWAYS_INLINE __m256d sub (__m256d a, __m256d b) noexcept { return _mm256_sub_pd (a, b); }
VANTREL_ALWAYS_INLINE __m256d mul (__m256d a, __m256d b) noexcept { return _mm256_mul_pd (a, b); }
VANTREL_ALWAYS_INLINE __m256d set (double v) noexcept { return _mm256_set1_pd (v); }

// controlmath::reduce, four lanes.
struct Reduced4
{
    __m256d k, r;
};

VANTREL_ALWAYS_INLINE Reduced4 reduce4 (__m256d x, double inverseStep, double stepHigh, double stepLow) noexcept
{
    const __m256d k = add (mul (x, set (inverseStep)), set (cm::roundingShift));
    const __m256d n = sub (k, set (cm::roundingShift));
    return { k, sub (sub (x, mul (n, set (stepHigh))), mul (n, set (stepLow))) };
}

VANTREL_ALWAYS_INLINE __m128 sineOrCosine4 (__m128 x, std::uint32_t quarter) noexcept
{
    const auto [k, r] = reduce4 (_mm256_cvtps_pd (x), cm::twoOverPi, cm::halfPiHigh, cm::halfPiLow);
    const __m256d z = mul (r, r);
    const __m256d z2 = mul (z, z);
    const __m256d z4 = mul (z2, z2);
    const auto part = [&] (const double (&c)[6]) VANTREL_INLINE_LAMBDA {
        return add (add (add (set (c[0]), mul (z, set (c[1]))), mul (z2, add (set (c[2]), mul (z, set (c[3]))))),
                    mul (z4, add (set (c[4]), mul (z, set (c[5])))));
    };
    const __m256d s = add (r, mul (mul (r, z), part (cm::sine)));
    const __m256d c = add (sub (set (1.0), mul (set (0.5), z)), mul (z2, part (cm::cosine)));
    const __m256i turn = _mm256_add_epi64 (_mm256_castpd_si256 (k), _mm256_set1_epi64x (std::int64_t (quarter)));
    const __m256i one = _mm256_set1_epi64x (1);
    const __m256i two = _mm256_set1_epi64x (2);
    const __m256d odd = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (turn, one), one));
    const __m256d negative = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (turn, two), two));
    const __m256d y = _mm256_blendv_pd (s, c, odd);
    return _mm256_cvtpd_ps (_mm256_xor_pd (y, _mm256_and_pd (negative, set (-0.0))));
}

VANTREL_ALWAYS_INLINE __m256d exponential4 (__m256d t) noexcept
{
    const auto [k, r] = reduce4 (t, cm::inverseLn2, cm::ln2High, cm::ln2Low);
    const __m256d r2 = mul (r, r);
    const __m256d r4 = mul (r2, r2);
    const __m256d r8 = mul (r4, r4);
    const auto* c = cm::exponentialSeries;
    const auto pair = [&] (int i) VANTREL_INLINE_LAMBDA { return add (set (c[i]), mul (set (c[i + 1]), r)); };
    const __m256d low = add (add (pair (0), mul (r2, pair (2))), mul (r4, add (pair (4), mul (r2, pair (6)))));
    const __m256d high = add (add (pair (8), mul (r2, pair (10))), mul (r4, pair (12)));
    const __m256d p = add (low, mul (r8, high));
    const __m256i e = _mm256_sub_epi64 (_mm256_castpd_si256 (k), _mm256_castpd_si256 (set (cm::roundingShift)));
    const __m256i scale = _mm256_slli_epi64 (_mm256_add_epi64 (e, _mm256_set1_epi64x (1023)), 52);
    return mul (p, _mm256_castsi256_pd (scale));
}

// The value of a lane's source: LFO 1 or 2 (their outputs of this sample), the wave or the free
// envelope.
VANTREL_ALWAYS_INLINE __m128 sourceValue4 (const VoiceControlLanes::Rows& r, const std::int32_t* sources, int l) noexcept
{
    const __m128i source = _mm_load_si128 (reinterpret_cast<const __m128i*> (sources + l));
    const auto is = [&] (int s) { return _mm_castsi128_ps (_mm_cmpeq_epi32 (source, _mm_set1_epi32 (s))); };
    __m128 v = _mm_load_ps (&r.freeValue[l]);
    v = _mm_blendv_ps (v, _mm_load_ps (&r.waveValue[l]), is (4));
    v = _mm_blendv_ps (v, _mm_load_ps (&r.lfoOutput[1][l]), is (1));
    return _mm_blendv_ps (v, _mm_load_ps (&r.lfoOutput[0][l]), is (0));
}

// The outputs of LFO k for the lanes in `bits` (WaveLfo::output, times the level).
void lfoOutputs (VoiceControlLanes::Rows& r, int k, std::uint32_t bits, std::uint32_t sineLanes, int lanes) noexcept
{
    const bool allSine = (bits & ~sineLanes) == 0; // as a card of one sound mostly is
    for (int l = 0; l < lanes; l += 4)
    {
        const std::uint32_t these = (bits >> l) & 15u;
        if (these == 0)
            continue;
        unsigned shapes = allSine ? 1u << WaveLfo::sine : 0u;
        if (! allSine)
            for (std::uint32_t b = these; b != 0; b &= b - 1)
                shapes |= 1u << r.lfoShape[k][l + std::countr_zero (b)];

        // The phase bent so that its middle falls on the symmetry point.
        const __m256d phase = _mm256_load_pd (&r.lfoPhase[k][l]);
        const __m256d point = _mm256_load_pd (&r.lfoSymmetryPoint[k][l]);
        const __m256d below = _mm256_cmp_pd (phase, point, _CMP_LT_OQ);
        const __m256d q = _mm256_blendv_pd (
            _mm256_add_pd (_mm256_set1_pd (0.5), _mm256_mul_pd (_mm256_sub_pd (phase, point), _mm256_load_pd (&r.lfoFallingSlope[k][l]))),
            _mm256_mul_pd (phase, _mm256_load_pd (&r.lfoRisingSlope[k][l])), below);

        const __m128i shape = _mm_load_si128 (reinterpret_cast<const __m128i*> (&r.lfoShape[k][l]));
        const auto is = [&] (int s) { return _mm_castsi128_ps (_mm_cmpeq_epi32 (shape, _mm_set1_epi32 (s))); };
        const __m128 previous = _mm_load_ps (&r.lfoPreviousRandom[k][l]);
        const __m128 current = _mm_load_ps (&r.lfoCurrentRandom[k][l]);
        __m128 y = current; // the stepped random shape
        if (allSine)
            y = sineOrCosine4 (_mm256_cvtpd_ps (_mm256_mul_pd (_mm256_set1_pd (2.0 * std::numbers::pi), q)), 0);
        else if ((shapes & (1u << WaveLfo::sine)) != 0)
            y = _mm_blendv_ps (y, sineOrCosine4 (_mm256_cvtpd_ps (_mm256_mul_pd (_mm256_set1_pd (2.0 * std::numbers::pi), q)), 0), is (WaveLfo::sine));
        if ((shapes & (1u << WaveLfo::triangle)) != 0)
        {
            const __m256d distance = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_sub_pd (q, _mm256_set1_pd (0.5)));
            const __m256d t = _mm256_sub_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (_mm256_set1_pd (4.0), distance));
            y = _mm_blendv_ps (y, _mm256_cvtpd_ps (t), is (WaveLfo::triangle));
        }
        if ((shapes & (1u << WaveLfo::sawtooth)) != 0)
            y = _mm_blendv_ps (y, _mm256_cvtpd_ps (_mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (2.0), q), _mm256_set1_pd (1.0))), is (WaveLfo::sawtooth));
        if ((shapes & (1u << WaveLfo::pulse)) != 0)
            y = _mm_blendv_ps (y, _mm256_cvtpd_ps (_mm256_blendv_pd (_mm256_set1_pd (-1.0), _mm256_set1_pd (1.0), below)), is (WaveLfo::pulse));
        if ((shapes & (1u << WaveLfo::smoothRandom)) != 0)
        {
            const __m128 c = sineOrCosine4 (_mm256_cvtpd_ps (_mm256_mul_pd (_mm256_set1_pd (std::numbers::pi), q)), 1);
            const __m128 blend = _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), c));
            y = _mm_blendv_ps (y, _mm_add_ps (previous, _mm_mul_ps (_mm_sub_ps (current, previous), blend)), is (WaveLfo::smoothRandom));
        }
        const __m128 mask = laneMask4 (these);
        _mm_store_ps (&r.lfoLastOutput[k][l], _mm_blendv_ps (_mm_load_ps (&r.lfoLastOutput[k][l]), y, mask));
        const __m128 output = _mm_mul_ps (y, _mm_load_ps (&r.lfoLevel[k][l]));
        _mm_store_ps (&r.lfoOutput[k][l], _mm_blendv_ps (_mm_load_ps (&r.lfoOutput[k][l]), output, mask));
    }
}

// One sample of the modulated sample-and-hold clocks of the lanes in `bits`
// (VoiceModulationMatrix::advanceSampleAndHoldClock on a primed clock); returns the lanes whose
// clock completes a cycle (they sample their source).
std::uint32_t advanceHoldClocks (VoiceControlLanes::Rows& r, std::uint32_t bits, int lanes) noexcept
{
    std::uint32_t completed = 0;
    for (int l = 0; l < lanes; l += 4)
    {
        const std::uint32_t these = (bits >> l) & 15u;
        if (these == 0)
            continue;
        const __m128 rateValue = _mm_add_ps (_mm_mul_ps (_mm_load_ps (&r.holdDepth[l]), sourceValue4 (r, r.holdSource, l)), _mm_load_ps (&r.holdRate[l]));
        __m128 clamped = _mm_blendv_ps (rateValue, _mm_setzero_ps(), _mm_cmplt_ps (rateValue, _mm_setzero_ps()));
        clamped = _mm_blendv_ps (clamped, _mm_set1_ps (127.0f), _mm_cmplt_ps (_mm_set1_ps (127.0f), rateValue));
        clamped = _mm_blendv_ps (clamped, _mm_setzero_ps(), _mm_cmpunord_ps (rateValue, rateValue));
        const __m128 mask = laneMask4 (these);
        _mm_store_ps (&r.holdRateValue[l], _mm_blendv_ps (_mm_load_ps (&r.holdRateValue[l]), clamped, mask));

        const __m256d v = _mm256_cvtps_pd (_mm_sub_ps (_mm_set1_ps (127.0f), clamped));
        const __m256d hz = _mm256_mul_pd (_mm256_set1_pd (0.09), exponential4 (_mm256_mul_pd (v, _mm256_set1_pd (WaveLfo::logRatioPerStep))));
        const __m256d maskD = laneMask4D (these);
        _mm256_store_pd (&r.holdRateHz[l], _mm256_blendv_pd (_mm256_load_pd (&r.holdRateHz[l]), hz, maskD));

        const __m256d before = _mm256_load_pd (&r.holdPhase[l]);
        __m256d phase = _mm256_add_pd (before, _mm256_div_pd (hz, _mm256_load_pd (&r.holdSampleRate[l])));
        const __m256d complete = _mm256_and_pd (maskD, _mm256_cmp_pd (phase, _mm256_set1_pd (1.0), _CMP_NLT_UQ));
        phase = _mm256_blendv_pd (phase, _mm256_sub_pd (phase, _mm256_floor_pd (phase)), complete);
        _mm256_store_pd (&r.holdPhase[l], _mm256_blendv_pd (before, phase, maskD));
        completed |= std::uint32_t (_mm256_movemask_pd (complete)) << l;
    }
    return completed;
}

// One sample of the mod switches of the lanes in `bits` (VoiceModulationMatrix::updateModSwitch).
void updateSwitches (VoiceControlLanes::Rows& r, std::uint32_t bits, int lanes) noexcept
{
    for (int l = 0; l < lanes; l += 4)
    {
        const std::uint32_t these = (bits >> l) & 15u;
        if (these == 0)
            continue;
        const __m128 on = _mm_cmpge_ps (sourceValue4 (r, r.switchSource, l), _mm_load_ps (&r.switchThreshold[l]));
        const __m128 state = _mm_and_ps (on, _mm_set1_ps (1.0f));
        _mm_store_ps (&r.switchOn[l], _mm_blendv_ps (_mm_load_ps (&r.switchOn[l]), state, laneMask4 (these)));
    }
}

// Cem3387::stageCoefficientFor for the lanes in `bits`, whose filters all read `table`: the
// smoothed cutoff as a place in the table, between two of its values.
void stageCoefficients (VoiceControlLanes::Rows& r, std::uint32_t bits, int lanes, const float* table) noexcept
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps (1.0f);
    for (int l = 0; l < lanes; l += 8)
    {
        const std::uint32_t these = (bits >> l) & 255u;
        if (these == 0)
            continue;
        const __m256 cutoff = _mm256_load_ps (&r.smoothed[Cem3387::cutoffControl][l]);
        const __m256 c = _mm256_div_ps (_mm256_add_ps (_mm256_add_ps (_mm256_load_ps (&r.cutoffOffset[l]), cutoff), _mm256_set1_ps (0.125f)),
                                        _mm256_set1_ps (1.25f));
        __m256 clamped = _mm256_blendv_ps (c, zero, _mm256_cmp_ps (c, zero, _CMP_LT_OQ));
        clamped = _mm256_blendv_ps (clamped, one, _mm256_cmp_ps (one, c, _CMP_LT_OQ));
        const __m256 position = _mm256_mul_ps (clamped, _mm256_set1_ps (4096.0f));
        // The smoothed controls are finite, so the index is 0..4096. A lane that is not in `bits`
        // looks up entry 0: its row need not hold a cutoff of this block (a lane beyond the
        // voices, or a voice that runs its own steps), and its result is not stored.
        const __m256 mask = Lanes::maskOf (these);
        const __m256i top = _mm256_set1_epi32 (Cem3387::coefficientTableSize - 1);
        const __m256i truncated = _mm256_min_epi32 (_mm256_max_epi32 (_mm256_cvttps_epi32 (position), _mm256_setzero_si256()), top);
        const __m256i i = _mm256_and_si256 (_mm256_castps_si256 (mask), truncated);
        const __m256i j = _mm256_min_epi32 (_mm256_add_epi32 (i, _mm256_set1_epi32 (1)), top);
        const __m256 below = _mm256_i32gather_ps (table, i, 4);
        const __m256 above = _mm256_i32gather_ps (table, j, 4);
        const __m256 value = _mm256_add_ps (below, _mm256_mul_ps (_mm256_sub_ps (above, below), _mm256_sub_ps (position, _mm256_cvtepi32_ps (i))));
        _mm256_store_ps (&r.stageCoefficient[l], _mm256_blendv_ps (_mm256_load_ps (&r.stageCoefficient[l]), value, mask));
        _mm256_store_ps (&r.rememberedCutoff[l], _mm256_blendv_ps (_mm256_load_ps (&r.rememberedCutoff[l]), cutoff, mask));
    }
}
} // namespace avx2control

VANTREL_TARGET_REGION_END
#endif

// A sample of a voice that is not sounding: its LFOs keep their phases moving.
void runIdleSample (WaveEngine::Voice& voice, const Snapshot& sound) noexcept
{
    voice.lfoOutputs[0] = voice.lfos[0].processSamples (1, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
    voice.lfoOutputs[1] = voice.lfos[1].processSamples (1, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
}

// Sources whose value may change from one sample to the next without a tick or another end of a
// count: the LFOs (numbers below 0 read LFO 1), the wave and free envelopes' ramps, the
// sample-and-hold and the mod switch. The others hold within a call (controllers, note,
// velocity, constants) or change only where a sample runs through the voice's own steps (the
// amplifier and filter envelopes at their ticks).
bool sourceMoves (std::int32_t source) noexcept
{
    return source <= 1 || source == 4 || source == 5 || source == 10 || source == 11 || source == 12;
}

// The mod switch's two outputs from its state in the rows (1 where it is on).
std::array<float, 2> switchFromRow (float on) noexcept
{
    return on != 0.0f ? std::array<float, 2> { 1.0f, 0.0f } : std::array<float, 2> { 0.0f, 1.0f };
}

template <typename Function>
VANTREL_ALWAYS_INLINE void forEachLane (std::uint32_t lanes, Function&& function)
{
    for (; lanes != 0; lanes &= lanes - 1)
        function (std::countr_zero (lanes));
}
} // namespace

//==============================================================================================
void VoiceControlLanes::run (VoiceJob* const* jobList, int lanes, int samples, AsicChipLanes& chipLanes, Cem3387Lanes& filterLanes,
                             Path path) noexcept
{
    if (jobList == nullptr || lanes <= 0 || samples <= 0)
        return;
    jobs = jobList;
    chips = &chipLanes;
    filters = &filterLanes;
    laneCount = std::min (lanes, maximumLanes);
    samples = std::min (samples, maximumSamples);

    bits = {};
    holdMoving = switchMoving = switchDue = 0;
    lfoEverySample[0] = lfoEverySample[1] = lfoPending[0] = lfoPending[1] = 0;
    ranInRows = ownSteps = idle = 0;
    quietCount = 0;
    std::uint32_t startedActive = 0;
    for (int l = 0; l < laneCount; ++l)
    {
        const VoiceJob& job = *jobs[l];
        lfosEverySample[l] = Voice::lfosReadEverySample (*job.sound);
        lfoEverySample[0] |= (lfosEverySample[l] & 1u) << l;
        lfoEverySample[1] |= ((lfosEverySample[l] >> 1) & 1u) << l;
        counts[l] = 0;
        if (job.voice->active)
            startedActive |= 1u << l;
        else
            idle |= 1u << l;
    }

#if VANTREL_CONTROL_LANES_X86
    const bool lanePath = (path == Path::avx2 || path == Path::sse2) && lanePathAvailable (path);
#else
    const bool lanePath = false;
    (void) path;
#endif
    extrasInLanes = sharedTableLanes = lfoSineLanes[0] = lfoSineLanes[1] = 0;
    sharedTable = nullptr;
    extrasInVectors = lanePath && path == Path::avx2;
    if (lanePath)
    {
        for (int l = 0; l < laneCount; ++l)
            if (((startedActive >> l) & 1u) != 0 && ! takeUp (l, true))
                ownSteps |= 1u << l;
        runLanes (samples, path == Path::avx2);
    }
    else
    {
        // Voice by voice, each voice's state staying in the cache for the stretch.
        ownSteps = startedActive;
        for (int l = 0; l < laneCount; ++l)
            for (int s = 0; s < samples; ++s)
                ownSample (l, s);
    }

    for (int l = 0; l < laneCount; ++l)
    {
        const VoiceJob& job = *jobs[l];
        job.voice->settleLfoOutputs (*job.sound);
        if (((startedActive >> l) & 1u) == 0)
            continue;
        if (((idle >> l) & 1u) == 0)
            counts[l] = samples;
        chips->setCount (l, counts[l]);
        filters->setPendingCount (l, counts[l]);
    }
}

void VoiceControlLanes::runLanes (int samples, bool avx2) noexcept
{
#if VANTREL_CONTROL_LANES_X86
    const int width = avx2 ? avx2control::Lanes::width : sse2control::Lanes::width;
    const int lanes = (laneCount + width - 1) / width * width;
    using L = Cem3387Lanes;

    for (int s = 0; s < samples; ++s)
    {
        // The lanes in the rows: the due ones found and the quiet ones moved on (the chip
        // requests of every lane are written; the own steps below overwrite the others').
        std::uint32_t due = 0;
        std::uint32_t beforeTick = 0;
        if (bits.inRows != 0)
        {
            std::int32_t* const chipSamples = chips->chipSampleRow (s);
            double* const readFractions = chips->readFractionRow (s);
            due = avx2 ? avx2control::stepCounters<avx2control::Lanes> (rows, bits, lanes, chipSamples, readFractions, beforeTick)
                       : sse2control::stepCounters<sse2control::Lanes> (rows, bits, lanes, chipSamples, readFractions, beforeTick);
        }
        const std::uint32_t quiet = bits.inRows & ~due;
        if (quiet != 0)
        {

            // The LFO outputs read on this sample: both before a tick, otherwise those read every
            // sample; the others lag until they are read or settled.
            for (int k = 0; k < 2; ++k)
                lfoPending[k] = (lfoPending[k] & ~quiet) | (quiet & ~(beforeTick | lfoEverySample[k]));
            const std::uint32_t extras = quiet & (beforeTick | lfoEverySample[0] | lfoEverySample[1] | holdMoving | switchMoving | switchDue);
            const std::uint32_t extrasHere = avx2 ? extras & extrasInLanes : 0u;
            forEachLane (extras & ~extrasHere, [&] (int l) { quietExtras (l, ((beforeTick >> l) & 1u) != 0); });
            if (extrasHere != 0)
                quietExtrasInLanes (extrasHere, beforeTick, lanes);
            switchDue &= ~quiet;

            float* fieldRows[L::fieldCount];
            for (int f = 0; f < L::fieldCount; ++f)
                fieldRows[f] = filters->controlRow (f, s);
            std::uint32_t moved[3] {};
            if (avx2)
                avx2control::stepFilterControls<avx2control::Lanes> (rows, quiet, lanes, fieldRows, moved);
            else
                sse2control::stepFilterControls<sse2control::Lanes> (rows, quiet, lanes, fieldRows, moved);

            // Where a control voltage moved: the table look-up, the resonance terms, the pan.
            if (const std::uint32_t shared = avx2 ? moved[0] & sharedTableLanes : 0u; shared != 0)
            {
                avx2control::stageCoefficients (rows, shared, lanes, sharedTable);
                moved[0] &= ~shared;
            }
            forEachLane (moved[0], [&] (int l) {
                const Cem3387& filter = jobs[l]->voice->filter;
                const float cutoff = rows.smoothed[Cem3387::cutoffControl][l];
                rows.rememberedCutoff[l] = cutoff;
                rows.stageCoefficient[l] = Cem3387::stageCoefficientFor (*filter.coefficientTable, filter.cutoffOffset, cutoff);
            });
            forEachLane (moved[1], [&] (int l) {
                const float r = rows.smoothed[Cem3387::resonanceControl][l];
                rows.rememberedResonance[l] = r;
                const auto terms = Cem3387::resonanceTermsFor (r);
                rows.resonance[l] = terms.resonance;
                rows.resonanceGain[l] = terms.gain;
            });
            forEachLane (moved[2], [&] (int l) {
                const float q = rows.smoothed[Cem3387::panControl][l];
                rows.rememberedPan[l] = q;
                const auto terms = Cem3387::panTermsFor (q);
                rows.panValue[l] = terms.value;
                rows.leftGain[l] = terms.left;
                rows.rightGain[l] = terms.right;
            });
            if (avx2)
                avx2control::storeFilterTerms<avx2control::Lanes> (rows, lanes, fieldRows);
            else
                sse2control::storeFilterTerms<sse2control::Lanes> (rows, lanes, fieldRows);
            ranInRows |= quiet;
            quietCount += std::popcount (quiet);
        }

        // The voices' own steps: the lanes whose counters or phases end here (their values go
        // back into the voice and are taken up again after the sample), the lanes that run that
        // way for the whole stretch, and the idle voices.
        forEachLane (due | ownSteps | idle, [&] (int l) {
            const std::uint32_t bit = 1u << l;
            if ((due & bit) != 0)
                putBack (l);
            ownSample (l, s);
            if ((due & bit) != 0 && (idle & bit) == 0 && ! takeUp (l, false))
                ownSteps |= bit;
        });
    }

    forEachLane (bits.inRows, [&] (int l) { putBack (l); });
#else
    (void) samples;
    (void) avx2;
#endif
}

bool VoiceControlLanes::takeUp (int l, bool stretchStart) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    const std::uint32_t bit = 1u << l;
    const std::uint32_t notBit = ~bit;
    bits.inRows &= notBit;
    bits.filterCounting &= notBit;
    bits.waveRamp &= notBit;
    bits.freeRamp &= notBit;
    bits.holdClock &= notBit;
    holdMoving &= notBit;
    switchMoving &= notBit;
    switchDue &= notBit;
    extrasInLanes &= notBit;
    lfoSineLanes[0] &= notBit;
    lfoSineLanes[1] &= notBit;
    sharedTableLanes &= notBit;
    lfoPending[0] &= notBit;
    lfoPending[1] &= notBit;
    ranInRows &= notBit;

    // The amplifier envelope follows the sound's times (as processControls does first).
    auto& ampParameters = v.amplifierEnvelopeParameters;
    if (! (sound.attack == ampParameters.attack && sound.decay == ampParameters.decay && sound.sustain == ampParameters.sustain
           && sound.release == ampParameters.release))
    {
        ampParameters.attack = sound.attack;
        ampParameters.decay = sound.decay;
        ampParameters.sustain = sound.sustain;
        ampParameters.release = sound.release;
        v.amplifierEnvelope.setParameters (ampParameters);
    }

    // A voice in the rows has, on a quiet sample: no glide; an amplifier envelope that counts
    // towards its next tick (not idle, not in the per-sample attack); a filter envelope past its
    // delay; wave and free envelopes that hold or ramp within a segment; LFOs at the rate they
    // last took; a primed sample-and-hold, a primed cutoff glide and a filter that has its
    // controls.
    const auto& amp = v.amplifierEnvelope;
    const auto& wave = v.waveEnvelope;
    const auto& free = v.freeEnvelope;
    const bool ampCounts = amp.countsToTick();
    const bool waveHolds = ! wave.running || (wave.holding && wave.gate);
    const bool waveRamps = wave.running && ! wave.holding && wave.pointIndex <= 7 && ! wave.segmentPending;
    const bool freeHolds = ! free.running;
    const bool freeRamps = free.running && free.pointIndex <= 3 && ! free.segmentPending;
    bool ratesTaken = true;
    for (int k = 0; k < 2; ++k)
    {
        const float rate = v.lfoRates[std::size_t (k)];
        ratesTaken = ratesTaken && (rate != rate ? 0.0f : rate) == v.lfos[std::size_t (k)].rememberedRate;
    }
    if (! (v.active && v.glideStepsLeft <= 0 && ampCounts && ! v.filterEnvelopeDelaying && (waveHolds || waveRamps)
           && (freeHolds || freeRamps) && ratesTaken && v.sampleAndHoldPrimed && v.cutoffPrimed && v.filter.controlsInitialised))
        return false;

    // What processControls and beginControlStep take from the sound and from the values of the
    // last tick on every sample: set now, as the next sample would (a sample that runs through
    // the voice's own steps sets them again).
    v.reconstruction.setAge (sound.circuitAge);
    v.chipSettings.table = sound.wavetable;
    v.filter.setControls (v.lowpassHz, v.resonanceControl, sound.drive, v.panControl, sound.circuitAge);
    const float target = v.baseCutoffSemitones (sound.cutoff);
    const float a = amp.getValue(); // what the envelope gives on a sample that only counts
    v.filter.setVcaLevel (std::clamp (a + v.amplifierModulation, 0.0f, 1.0f) * (0.25f + 0.75f * v.velocity));

    // The sample-and-hold clock: on a source that holds, its rate and step hold too.
    const float depth = amountCurve (sound.sampleAndHoldRateModAmount) * 128.0f;
    if (depth != 0.0f && sourceMoves (sound.sampleAndHoldRateModSource))
    {
        holdMoving |= bit;
    }
    else
    {
        const Voice::Inputs inputs { a, wave.getValue(), v.lfoOutputs, job.modWheel, job.pressure, job.pitchBend };
        rows.holdIncrement[l] = v.sampleAndHoldIncrement (sound, inputs);
        rows.holdPhase[l] = v.sampleAndHoldPhase;
        bits.holdClock |= bit;
    }
    if (sourceMoves (sound.modSwitchSource))
        switchMoving |= bit;
    else if (stretchStart)
        switchDue |= bit; // a source that holds may have moved since the call before

    rows.amplifierCountdown[l] = amp.tickCountdown;
    rows.controlCountdown[l] = v.controlCountdown;
    rows.filterCountdown[l] = v.filterEnvelope.tickCountdown;
    if (v.filterEnvelopeRunning && ! v.filterEnvelope.isIdle())
        bits.filterCounting |= bit;
    for (int k = 0; k < 2; ++k)
    {
        rows.lfoPhase[k][l] = v.lfos[std::size_t (k)].phase;
        rows.lfoIncrement[k][l] = v.lfos[std::size_t (k)].increment;
        if (((v.lfoOutputsPending >> k) & 1u) != 0)
            lfoPending[k] |= bit;
    }
    rows.chipPhase[l] = v.chipPhase;
    rows.chipStep[l] = v.chipSamplesPerHostSample;
    rows.cutoff[l] = v.cutoffSemitones;
    rows.cutoffTarget[l] = target;
    rows.cutoffSmoothing[l] = v.cutoffSmoothing;
    rows.waveValue[l] = wave.value;
    rows.waveStep[l] = wave.stepPerSample;
    rows.waveLeft[l] = wave.samplesLeft;
    if (waveRamps)
        bits.waveRamp |= bit;
    rows.freeValue[l] = free.value;
    rows.freeStep[l] = free.step;
    rows.freeLeft[l] = free.samplesLeft;
    if (freeRamps)
        bits.freeRamp |= bit;

    const Cem3387& f = v.filter;
    for (int c = 0; c < 4; ++c)
    {
        rows.smoothed[c][l] = f.smoothedControls[std::size_t (c)];
        rows.codes[c][l] = f.controlCodes[std::size_t (c)];
    }
    rows.slew[l] = f.controlSlewCoefficient;
    rows.rememberedCutoff[l] = f.rememberedSmoothedCutoff;
    rows.cutoffOffset[l] = f.cutoffOffset;
    if (sharedTable == nullptr)
        sharedTable = f.coefficientTable->data();
    if (f.coefficientTable->data() == sharedTable)
        sharedTableLanes |= bit;
    rows.rememberedResonance[l] = f.rememberedSmoothedResonance;
    rows.rememberedPan[l] = f.rememberedSmoothedPan;
    rows.stageCoefficient[l] = f.stageCoefficient;
    rows.resonance[l] = f.resonance;
    rows.resonanceGain[l] = f.resonanceGain;
    rows.driveGain[l] = f.driveGain;
    rows.panValue[l] = f.panValue;
    rows.leftGain[l] = f.leftGain;
    rows.rightGain[l] = f.rightGain;
    rows.amplifierLeak[l] = f.amplifierLeak;
    rows.saturationScale[l] = f.saturationScale;
    rows.inputNoiseScale[l] = f.inputNoiseScale;
    rows.outputNoiseScale[l] = f.outputNoiseScale;
    rows.noise[l] = f.noiseState;

    // The LFO outputs, a modulated clock and a moving switch in the rows, for a voice that reads
    // one of them every sample and where their sources are there too (the LFOs and the wave and
    // free envelopes). The outputs read only before a tick are cheaper worked out where needed.
    const auto sourceInRows = [] (std::int32_t source) { return source <= 1 || source == 4 || source == 5; };
    const bool everySample = lfosEverySample[l] != 0 || ((holdMoving | switchMoving) & bit) != 0;
    if (extrasInVectors && everySample && ((holdMoving & bit) == 0 || sourceInRows (sound.sampleAndHoldRateModSource))
        && ((switchMoving & bit) == 0 || sourceInRows (sound.modSwitchSource)))
    {
        const float symmetries[2] { sound.lfo1Symmetry, sound.lfo2Symmetry };
        const std::int32_t shapes[2] { sound.lfo1Shape, sound.lfo2Shape };
        for (std::size_t k = 0; k < 2; ++k)
        {
            // What WaveLfo::output settles on its next call, settled now.
            WaveLfo& lfo = v.lfos[k];
            const float symmetry = symmetries[k] != symmetries[k] ? 0.0f : symmetries[k];
            if (symmetry != lfo.rememberedSymmetry)
                lfo.updateSymmetry (symmetry);
            rows.lfoOutput[k][l] = v.lfoOutputs[k];
            rows.lfoLastOutput[k][l] = lfo.lastOutput;
            rows.lfoLevel[k][l] = v.lfoLevels[k];
            rows.lfoPreviousRandom[k][l] = lfo.previousRandom;
            rows.lfoCurrentRandom[k][l] = lfo.currentRandom;
            rows.lfoShape[k][l] = std::clamp (shapes[k], 0, 5);
            if (rows.lfoShape[k][l] == WaveLfo::sine)
                lfoSineLanes[k] |= bit;
            rows.lfoSymmetryPoint[k][l] = lfo.symmetryPointValue;
            rows.lfoRisingSlope[k][l] = lfo.risingSlope;
            rows.lfoFallingSlope[k][l] = lfo.fallingSlope;
        }
        const auto rowSource = [] (std::int32_t source) { return source <= 0 ? 0 : source; };
        rows.holdSource[l] = rowSource (sound.sampleAndHoldRateModSource);
        rows.holdDepth[l] = depth;
        rows.holdRate[l] = sound.sampleAndHoldRate;
        rows.holdRateValue[l] = v.sampleAndHoldRateValue;
        rows.holdRateHz[l] = v.sampleAndHoldRateHz;
        rows.holdSampleRate[l] = static_cast<const VoiceModulationMatrix&> (v).sampleRate;
        if ((holdMoving & bit) != 0)
            rows.holdPhase[l] = v.sampleAndHoldPhase;
        rows.switchSource[l] = rowSource (sound.modSwitchSource);
        rows.switchThreshold[l] = clampFinite (sound.modSwitchThreshold / 64.0f, -1.0f, 0.984375f, 0.0f);
        rows.switchOn[l] = v.modSwitch[0];
        extrasInLanes |= bit;
    }

    // The chip lanes read a lane's settings from its first sample on.
    if (stretchStart)
        chips->setSettings (l, 0, v.chipSettings);
    bits.inRows |= bit;
    return true;
}

void VoiceControlLanes::putBack (int l) noexcept
{
    const std::uint32_t bit = 1u << l;
    bits.inRows &= ~bit;
    if ((ranInRows & bit) == 0)
        return; // the rows hold what the voice holds
    ranInRows &= ~bit;

    Voice& v = *jobs[l]->voice;
    v.amplifierEnvelope.tickCountdown = rows.amplifierCountdown[l];
    v.controlCountdown = rows.controlCountdown[l];
    v.filterEnvelope.tickCountdown = rows.filterCountdown[l];
    for (int k = 0; k < 2; ++k)
        v.lfos[std::size_t (k)].phase = rows.lfoPhase[k][l];
    v.lfoOutputsPending = std::uint8_t (((lfoPending[0] >> l) & 1u) | (((lfoPending[1] >> l) & 1u) << 1));
    if ((bits.holdClock & bit) != 0)
        v.sampleAndHoldPhase = rows.holdPhase[l];
    if ((extrasInLanes & bit) != 0)
    {
        extrasInLanes &= ~bit;
        for (std::size_t k = 0; k < 2; ++k)
        {
            v.lfoOutputs[k] = rows.lfoOutput[k][l];
            v.lfos[k].lastOutput = rows.lfoLastOutput[k][l];
        }
        if ((holdMoving & bit) != 0)
        {
            v.sampleAndHoldPhase = rows.holdPhase[l];
            v.sampleAndHoldRateValue = rows.holdRateValue[l];
            v.sampleAndHoldRateHz = rows.holdRateHz[l];
        }
        if ((switchMoving & bit) != 0)
            v.modSwitch = switchFromRow (rows.switchOn[l]);
    }
    v.chipPhase = rows.chipPhase[l];
    v.cutoffSemitones = rows.cutoff[l];
    v.waveEnvelope.value = rows.waveValue[l];
    v.waveEnvelope.samplesLeft = rows.waveLeft[l];
    v.freeEnvelope.value = rows.freeValue[l];
    v.freeEnvelope.samplesLeft = rows.freeLeft[l];
    v.freeEnvelopeValue = rows.freeValue[l];

    Cem3387& f = v.filter;
    for (int c = 0; c < 4; ++c)
        f.smoothedControls[std::size_t (c)] = rows.smoothed[c][l];
    f.rememberedSmoothedCutoff = rows.rememberedCutoff[l];
    f.rememberedSmoothedResonance = rows.rememberedResonance[l];
    f.rememberedSmoothedPan = rows.rememberedPan[l];
    f.stageCoefficient = rows.stageCoefficient[l];
    f.resonance = rows.resonance[l];
    f.resonanceGain = rows.resonanceGain[l];
    f.panValue = rows.panValue[l];
    f.leftGain = rows.leftGain[l];
    f.rightGain = rows.rightGain[l];
    f.noiseState = rows.noise[l];
}

void VoiceControlLanes::ownSample (int l, int s) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    if (! v.active)
    {
        runIdleSample (v, sound);
        return;
    }

    const auto request = v.processControls (sound, job.modWheel, job.pressure, job.pitchBend, lfosEverySample[l]);
    chips->pushAt (l, s, request.chipSamples, v.chipSettings, request.readFraction);
    filters->setPending (l, s, v.filter.beginControlStep (request.vca));
    // The end of a note is decided here, where process decides it: it reads the filter's
    // smoothed amplifier level, which the control step moves.
    v.processAfterFilter();
    if (! v.active)
    {
        v.settleLfoOutputs (sound);
        counts[l] = s + 1;
        idle |= 1u << l;
        ownSteps &= ~(1u << l);
    }
}

void VoiceControlLanes::quietExtras (int l, bool beforeTick) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    const std::uint32_t bit = 1u << l;

    // processControls on a sample without a tick, from the LFOs' outputs on: the outputs read
    // now, the sample-and-hold clock on a moving source (and the source's sampling), the switch.
    const unsigned needed = beforeTick ? 3u : (lfosEverySample[l] & 3u);
    for (std::size_t k = 0; k < 2; ++k)
    {
        if (((needed >> k) & 1u) != 0)
        {
            v.lfos[k].phase = rows.lfoPhase[k][l];
            v.lfoOutputs[k] = v.lfoOutput (k, sound) * v.lfoLevels[k];
        }
    }

    const bool clock = (holdMoving & bit) != 0;
    const bool modSwitch = ((switchMoving | switchDue) & bit) != 0;
    if (! clock && ! modSwitch)
        return;
    v.freeEnvelopeValue = rows.freeValue[l];
    Voice::Inputs inputs { v.amplifierEnvelope.getValue(), rows.waveValue[l], v.lfoOutputs, job.modWheel, job.pressure, job.pitchBend };
    if (clock && v.advanceSampleAndHoldClock (sound, inputs))
    {
        const auto source = std::size_t (std::max (sound.sampleAndHoldSource, 0));
        if (source < 2 && (lfoPending[source] & bit) != 0)
        {
            v.lfos[source].phase = rows.lfoPhase[source][l];
            v.lfoOutputs[source] = v.lfoOutput (source, sound) * v.lfoLevels[source];
            lfoPending[source] &= ~bit;
            inputs.lfoOutputs[source] = v.lfoOutputs[source];
        }
        v.takeSampleAndHold (sound, inputs);
    }
    if (modSwitch)
        v.updateModSwitch (sound, inputs);
}

VoiceModulationMatrix::Inputs VoiceControlLanes::rowInputs (int l) noexcept
{
    // The sources a voice reads through its inputs come from the rows; the free envelope's value
    // is read from the voice itself, so it goes there first.
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    v.freeEnvelopeValue = rows.freeValue[l];
    return { v.amplifierEnvelope.getValue(), rows.waveValue[l], { rows.lfoOutput[0][l], rows.lfoOutput[1][l] }, job.modWheel, job.pressure, job.pitchBend };
}

// quietExtras for the lanes whose values for it are in the rows, their vector parts side by side
// (AVX2): the LFO outputs read now, the modulated clocks and the moving switches; in between, a
// clock that completes a cycle samples its source, and a switch on a source that holds looks at it
// on the stretch's first sample.
void VoiceControlLanes::quietExtrasInLanes (std::uint32_t lanes, std::uint32_t beforeTick, int laneWidth) noexcept
{
#if VANTREL_CONTROL_LANES_X86
    for (int k = 0; k < 2; ++k)
        if (const std::uint32_t read = lanes & (beforeTick | lfoEverySample[k]); read != 0)
            avx2control::lfoOutputs (rows, k, read, lfoSineLanes[k], laneWidth);

    const std::uint32_t clocks = lanes & holdMoving;
    const std::uint32_t completed = clocks != 0 ? avx2control::advanceHoldClocks (rows, clocks, laneWidth) : 0u;
    forEachLane (completed, [&] (int l) {
        const VoiceJob& job = *jobs[l];
        Voice& v = *job.voice;
        const Snapshot& sound = *job.sound;
        const std::uint32_t bit = 1u << l;
        const auto source = std::size_t (std::max (sound.sampleAndHoldSource, 0));
        if (source < 2 && (lfoPending[source] & bit) != 0)
        {
            v.lfos[source].phase = rows.lfoPhase[source][l];
            rows.lfoLastOutput[source][l] = v.lfoOutput (source, sound);
            rows.lfoOutput[source][l] = rows.lfoLastOutput[source][l] * v.lfoLevels[source];
            lfoPending[source] &= ~bit;
        }
        if ((switchMoving & bit) != 0)
            v.modSwitch = switchFromRow (rows.switchOn[l]);
        v.takeSampleAndHold (sound, rowInputs (l));
    });

    if (const std::uint32_t moving = lanes & switchMoving; moving != 0)
        avx2control::updateSwitches (rows, moving, laneWidth);
    forEachLane (lanes & switchDue, [&] (int l) { jobs[l]->voice->updateModSwitch (*jobs[l]->sound, rowInputs (l)); });
#else
    (void) lanes;
    (void) beforeTick;
    (void) laneWidth;
#endif
}
} // namespace wave::dsp
