#include "dsp/Cem3387Lanes.h"

#include "dsp/AsicResampler.h"
#include "dsp/FastTanh.h"
#include "dsp/TargetRegion.h"
#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define VANTREL_LANES_X86 1
#include <immintrin.h>
#else
#define VANTREL_LANES_X86 0
#endif

namespace wave::dsp
{
namespace
{
#if VANTREL_LANES_X86
// The vector paths look rows up by byte offset (row x 16) into the table.
static_assert (sizeof (fastmath::TanhRow) == 16 && alignof (fastmath::TanhRow) == 16);

// One lane's table row as four floats (c0, c1, c2, c3), in one load.
VANTREL_ALWAYS_INLINE const float* tanhRowAt (std::uint32_t offset) noexcept
{
    return reinterpret_cast<const float*> (reinterpret_cast<const char*> (fastmath::tanhTable.rows.data()) + offset);
}
VANTREL_ALWAYS_INLINE __m128 tanhRowQuad (std::uint32_t offset) noexcept { return _mm_load_ps (tanhRowAt (offset)); }

//==============================================================================================
// SSE2: the x86-64 baseline. Four lanes, no fused multiply-adds.
namespace sse2lanes
{
struct Lanes
{
    using F = __m128;
    struct Rows
    {
        F c0, c1, c2, c3;
    };
    static constexpr int width = 4;
    static constexpr int allLanes = 0xF;

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return _mm_load_ps (p); }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept { _mm_store_ps (p, x); }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return _mm_set1_ps (v); }
    static VANTREL_ALWAYS_INLINE F allSet() noexcept { return _mm_castsi128_ps (_mm_set1_epi32 (-1)); }
    static VANTREL_ALWAYS_INLINE F add (F a, F b) noexcept { return _mm_add_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F sub (F a, F b) noexcept { return _mm_sub_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F mul (F a, F b) noexcept { return _mm_mul_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F div (F a, F b) noexcept { return _mm_div_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F min (F a, F b) noexcept { return _mm_min_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F max (F a, F b) noexcept { return _mm_max_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F abs (F a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }
    static VANTREL_ALWAYS_INLINE F lessThan (F a, F b) noexcept { return _mm_cmplt_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F greaterThan (F a, F b) noexcept { return _mm_cmpgt_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F equal (F a, F b) noexcept { return _mm_cmpeq_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F unordered (F a, F b) noexcept { return _mm_cmpunord_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F bitAnd (F a, F b) noexcept { return _mm_and_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F andNot (F a, F b) noexcept { return _mm_andnot_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return _mm_or_ps (_mm_and_ps (m, t), _mm_andnot_ps (m, f)); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm_movemask_ps (m); }

    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulAdd (F a, F b, F c) noexcept
    {
        static_assert (! fused, "SSE2 has no fused multiply-add");
        return add (mul (a, b), c);
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F negMulAdd (F a, F b, F c) noexcept
    {
        static_assert (! fused, "SSE2 has no fused multiply-add");
        return sub (c, mul (a, b)); // (-a) b + c, the same value
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulSub (F a, F b, F c) noexcept
    {
        static_assert (! fused, "SSE2 has no fused multiply-add");
        return sub (mul (a, b), c);
    }

    static VANTREL_ALWAYS_INLINE Rows tanhRows (F biased) noexcept
    {
        const __m128i rows = _mm_slli_epi32 (_mm_sub_epi32 (_mm_castps_si128 (biased), _mm_set1_epi32 (int (fastmath::tanhRowBias))), 4);
        alignas (16) std::uint32_t r[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (r), rows);
        __m128 q0 = tanhRowQuad (r[0]), q1 = tanhRowQuad (r[1]), q2 = tanhRowQuad (r[2]), q3 = tanhRowQuad (r[3]);
        _MM_TRANSPOSE4_PS (q0, q1, q2, q3);
        return { q0, q1, q2, q3 };
    }
};

using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/Cem3387LaneKernel.h"

// Up to four vectors side by side: with only sixteen registers, four chains still gain a little
// over two.
void run (Cem3387Lanes::Block& block, int lanes, int samples, bool drives) noexcept
{
    using Two = LanePair<Lanes>;
    using Four = LanePair<Two>;
    if (drives)
        for (int first = 0; first < lanes; first += Lanes::width)
            finishDrivesLanes<Lanes, false> (block, first, samples);
    if (lanes <= Lanes::width)
        runLaneGroup<Lanes, false> (block, 0, samples);
    else if (lanes <= Two::width)
        runLaneGroup<Two, false> (block, 0, samples);
    else
        for (int first = 0; first < lanes; first += Four::width)
            runLaneGroup<Four, false> (block, first, samples);
}
} // namespace sse2lanes

//==============================================================================================
// SSE2 vectors with fused multiply-adds: four lanes, for filters that use fused arithmetic on a
// processor that has FMA but not AVX2 (every processor with FMA has the 128-bit forms). The
// operations are SSE2's but for the multiply-adds, which fuse exactly where the filter fuses them,
// so each lane gives the filter's own result. Everything in this region is compiled for FMA (and
// the AVX encoding it brings) and runs only after the processor check.
VANTREL_TARGET_REGION_BEGIN ("fma")

namespace sse2fmalanes
{
struct Lanes : sse2lanes::Lanes
{
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulAdd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm_fmadd_ps (a, b, c);
        else
            return add (mul (a, b), c);
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F negMulAdd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm_fnmadd_ps (a, b, c); // fma (-a, b, c)
        else
            return sub (c, mul (a, b));
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulSub (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm_fmsub_ps (a, b, c); // fma (a, b, -c)
        else
            return sub (mul (a, b), c);
    }
};

using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/Cem3387LaneKernel.h"

// The filters with fused arithmetic, grouped as the SSE2 path groups them.
void run (Cem3387Lanes::Block& block, int lanes, int samples, bool drives) noexcept
{
    using Two = LanePair<Lanes>;
    using Four = LanePair<Two>;
    if (drives)
        for (int first = 0; first < lanes; first += Lanes::width)
            finishDrivesLanes<Lanes, true> (block, first, samples);
    if (lanes <= Lanes::width)
        runLaneGroup<Lanes, true> (block, 0, samples);
    else if (lanes <= Two::width)
        runLaneGroup<Two, true> (block, 0, samples);
    else
        for (int first = 0; first < lanes; first += Four::width)
            runLaneGroup<Four, true> (block, first, samples);
}
} // namespace sse2fmalanes

VANTREL_TARGET_REGION_END

//==============================================================================================
// AVX2 with FMA: eight lanes, fused multiply-adds where the filter uses them. Everything in this
// region is compiled for AVX2 and FMA and runs only after the processor check.
VANTREL_TARGET_REGION_BEGIN ("avx2,fma")

namespace avx2lanes
{
struct Lanes
{
    using F = __m256;
    struct Rows
    {
        F c0, c1, c2, c3;
    };
    static constexpr int width = 8;
    static constexpr int allLanes = 0xFF;

    static VANTREL_ALWAYS_INLINE F load (const float* p) noexcept { return _mm256_load_ps (p); }
    static VANTREL_ALWAYS_INLINE void store (float* p, F x) noexcept { _mm256_store_ps (p, x); }
    static VANTREL_ALWAYS_INLINE F set (float v) noexcept { return _mm256_set1_ps (v); }
    static VANTREL_ALWAYS_INLINE F allSet() noexcept { return _mm256_castsi256_ps (_mm256_set1_epi32 (-1)); }
    static VANTREL_ALWAYS_INLINE F add (F a, F b) noexcept { return _mm256_add_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F sub (F a, F b) noexcept { return _mm256_sub_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F mul (F a, F b) noexcept { return _mm256_mul_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F div (F a, F b) noexcept { return _mm256_div_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F min (F a, F b) noexcept { return _mm256_min_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F max (F a, F b) noexcept { return _mm256_max_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F abs (F a) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), a); }
    static VANTREL_ALWAYS_INLINE F lessThan (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static VANTREL_ALWAYS_INLINE F greaterThan (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GT_OQ); }
    static VANTREL_ALWAYS_INLINE F equal (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_EQ_OQ); }
    static VANTREL_ALWAYS_INLINE F unordered (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_UNORD_Q); }
    static VANTREL_ALWAYS_INLINE F bitAnd (F a, F b) noexcept { return _mm256_and_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm256_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F andNot (F a, F b) noexcept { return _mm256_andnot_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F select (F m, F t, F f) noexcept { return _mm256_blendv_ps (f, t, m); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm256_movemask_ps (m); }

    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulAdd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm256_fmadd_ps (a, b, c);
        else
            return add (mul (a, b), c);
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F negMulAdd (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm256_fnmadd_ps (a, b, c); // fma (-a, b, c)
        else
            return sub (c, mul (a, b));
    }
    template <bool fused>
    static VANTREL_ALWAYS_INLINE F mulSub (F a, F b, F c) noexcept
    {
        if constexpr (fused)
            return _mm256_fmsub_ps (a, b, c); // fma (a, b, -c)
        else
            return sub (mul (a, b), c);
    }

    static VANTREL_ALWAYS_INLINE Rows tanhRows (F biased) noexcept
    {
        const __m256i rows = _mm256_slli_epi32 (_mm256_sub_epi32 (_mm256_castps_si256 (biased), _mm256_set1_epi32 (int (fastmath::tanhRowBias))), 4);
        alignas (32) std::uint32_t r[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (r), rows);
        // Lanes l and l + 4 share a vector: one load each, the second straight into the upper half.
        const __m256 q0 = _mm256_insertf128_ps (_mm256_castps128_ps256 (tanhRowQuad (r[0])), tanhRowQuad (r[4]), 1);
        const __m256 q1 = _mm256_insertf128_ps (_mm256_castps128_ps256 (tanhRowQuad (r[1])), tanhRowQuad (r[5]), 1);
        const __m256 q2 = _mm256_insertf128_ps (_mm256_castps128_ps256 (tanhRowQuad (r[2])), tanhRowQuad (r[6]), 1);
        const __m256 q3 = _mm256_insertf128_ps (_mm256_castps128_ps256 (tanhRowQuad (r[3])), tanhRowQuad (r[7]), 1);
        const __m256 t0 = _mm256_unpacklo_ps (q0, q1), t1 = _mm256_unpackhi_ps (q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps (q2, q3), t3 = _mm256_unpackhi_ps (q2, q3);
        return { _mm256_shuffle_ps (t0, t2, 0x44), _mm256_shuffle_ps (t0, t2, 0xEE),
                 _mm256_shuffle_ps (t1, t3, 0x44), _mm256_shuffle_ps (t1, t3, 0xEE) };
    }
};

using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/Cem3387LaneKernel.h"

// Up to eight filters in one vector; more in two vectors side by side, whose chains overlap (a
// pass costs little more than one vector's, though it lasts until all sixteen lanes stop).
template <bool fused>
void runWith (Cem3387Lanes::Block& block, int lanes, int samples, bool drives) noexcept
{
    if (drives)
        for (int first = 0; first < lanes; first += Lanes::width)
            finishDrivesLanes<Lanes, fused> (block, first, samples);
    if (lanes <= Lanes::width)
        runLaneGroup<Lanes, fused> (block, 0, samples);
    else
        for (int first = 0; first < lanes; first += LanePair<Lanes>::width)
            runLaneGroup<LanePair<Lanes>, fused> (block, first, samples);
}

void run (Cem3387Lanes::Block& block, int lanes, int samples, bool fused, bool drives) noexcept
{
    if (fused)
        runWith<true> (block, lanes, samples, drives);
    else
        runWith<false> (block, lanes, samples, drives);
}
} // namespace avx2lanes

VANTREL_TARGET_REGION_END

// Lanes a path runs at once for `lanes` filters (see the run functions): the block is filled
// with idle lanes up to a multiple of it.
int groupWidth (Cem3387Lanes::Path path, int lanes) noexcept
{
    return laneGroupWidth (path == Cem3387Lanes::Path::avx2 ? avx2lanes::Lanes::width : sse2lanes::Lanes::width, lanes,
                           Cem3387Lanes::maximumLanes);
}
#endif
} // namespace

void Cem3387Lanes::begin (int samples) noexcept
{
    blockSamples = std::clamp (samples, 1, maximumSamples);
    lanesInUse = 0;
    inputsPending = false;
    for (int lane = 0; lane < maximumLanes; ++lane)
    {
        filters[lane] = nullptr;
        counts[lane] = 0;
    }
}

void Cem3387Lanes::setFilter (int lane, Cem3387& filter) noexcept
{
    filters[lane] = &filter;
    counts[lane] = 0;
    lanesInUse = std::max (lanesInUse, lane + 1);
}

Cem3387::SampleControls Cem3387Lanes::controlsAt (int lane, int s) const noexcept
{
    const auto& k = block.controls;
    return { k[drive1Field][s][lane], k[drive2Field][s][lane], k[stageCoefficientField][s][lane],
             k[feedbackField][s][lane], k[amplifierField][s][lane], k[saturationScaleField][s][lane],
             k[outputNoiseField][s][lane], k[leftGainField][s][lane], k[rightGainField][s][lane] };
}

void Cem3387Lanes::finishControlStepsOneByOne() noexcept
{
    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        if (filters[lane] == nullptr)
            continue;
        auto& k = block.controls;
        for (int s = 0; s < counts[lane]; ++s)
        {
            Cem3387::PendingControls p;
            p.controls = controlsAt (lane, s);
            p.inputNoise = k[inputNoiseField][s][lane];
            p.resonanceGain = k[resonanceGainField][s][lane];
            p.driveGain = k[driveGainField][s][lane];
            const auto c = filters[lane]->finishControlStep (p, k[inputField][s][lane]);
            k[drive1Field][s][lane] = c.drive1;
            k[drive2Field][s][lane] = c.drive2;
        }
    }
    inputsPending = false;
}

void Cem3387Lanes::runOneByOne() noexcept
{
    if (inputsPending)
        finishControlStepsOneByOne();
    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        if (filters[lane] == nullptr)
            continue;
        for (int s = 0; s < counts[lane]; ++s)
        {
            const auto out = filters[lane]->audioStep (controlsAt (lane, s));
            block.outputs[0][s][lane] = out.left;
            block.outputs[1][s][lane] = out.right;
        }
    }
}

Cem3387Lanes::Path Cem3387Lanes::run (Path path) noexcept
{
#if VANTREL_LANES_X86
    // Which filters take part, and whether they agree on fused arithmetic.
    int fusedLanes = 0, plainLanes = 0;
    for (int lane = 0; lane < lanesInUse; ++lane)
        if (filters[lane] != nullptr && counts[lane] > 0)
            ++(filters[lane]->usesFusedArithmetic() ? fusedLanes : plainLanes);
    const bool fused = fusedLanes > 0;
    if (fusedLanes + plainLanes == 0)
        return Path::oneByOne; // nothing to run

    // Filters use fused arithmetic only where the processor has FMA; the check keeps the SSE2
    // path's fused kernel to such processors all the same.
    const bool vectorPath = (fusedLanes == 0 || plainLanes == 0)
                         && ((path == Path::avx2 && pathAvailable (Path::avx2))
                             || (path == Path::sse2 && (! fused || cpuHasFusedMultiplyAdd())));
    if (! vectorPath)
    {
        runOneByOne();
        return Path::oneByOne;
    }

    // Lanes without a filter, and each lane after its last sample, run idle values: no
    // feedback, a closed stage (G = 0 keeps the states as they are) and no output. Their results
    // are not read, and the state of a lane that ends early is kept from its last sample.
    const int width = groupWidth (path, lanesInUse);
    const int lanes = (lanesInUse + width - 1) / width * width;
    for (int s = 0; s < blockSamples; ++s)
        block.lastSampleLanes[s] = 0;
    for (int lane = 0; lane < lanes; ++lane)
    {
        Cem3387* filter = lane < lanesInUse ? filters[lane] : nullptr;
        const int count = filter != nullptr ? counts[lane] : 0;
        for (int s = count; s < blockSamples; ++s)
        {
            for (int f = 0; f < fieldCount; ++f)
                block.controls[f][s][lane] = 0.0f;
            block.controls[saturationScaleField][s][lane] = 1.0f;
        }

        {
            const Cem3387::AudioState rest {};
            const Cem3387::AudioState& a = count > 0 ? filter->audioState() : rest;
            block.state[stage1State][lane] = a.stages[0];
            block.state[stage2State][lane] = a.stages[1];
            block.state[stage3State][lane] = a.stages[2];
            block.state[stage4State][lane] = a.stages[3];
            block.state[previousOutputState][lane] = a.previousOutput;
            block.state[dcState][lane] = a.dcState;
            block.state[dcCoefficientState][lane] = count > 0 ? filter->getDcCoefficient() : 0.0f;
            block.state[previousInputState][lane] = count > 0 ? filter->previousInput : 0.0f;
        }
        if (count > 0)
            block.lastSampleLanes[count - 1] |= 1u << lane;
    }

    if (path == Path::avx2)
        avx2lanes::run (block, lanes, blockSamples, fused, inputsPending);
    else if (fused)
        sse2fmalanes::run (block, lanes, blockSamples, inputsPending);
    else
        sse2lanes::run (block, lanes, blockSamples, inputsPending);

    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        if (filters[lane] == nullptr || counts[lane] == 0)
            continue;
        auto& a = filters[lane]->audioState();
        a.stages = { block.state[stage1State][lane], block.state[stage2State][lane], block.state[stage3State][lane],
                     block.state[stage4State][lane] };
        a.previousOutput = block.state[previousOutputState][lane];
        a.dcState = block.state[dcState][lane];
        if (inputsPending) // the input memory: the last sample's input, bounded as the control step takes it
            filters[lane]->previousInput = boundedSignal (block.controls[inputField][counts[lane] - 1][lane]);
    }
    inputsPending = false;
    return path;
#else
    (void) path;
    runOneByOne();
    return Path::oneByOne;
#endif
}
} // namespace wave::dsp
