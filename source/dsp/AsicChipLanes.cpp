#include "dsp/AsicChipLanes.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define VANTREL_CHIP_LANES_X86 1
#include "dsp/LaneVectors.h"
#else
#define VANTREL_CHIP_LANES_X86 0
#endif

namespace wave::dsp
{
namespace
{
// The curve and the wave of a lane without a voice: its results are never read.
constexpr std::array<float, ReconstructionStage::tableSize> silentCurve {};
constexpr std::array<std::int8_t, WavetableBank::samplesPerWave> silentWaveSamples {};
const std::int8_t* const silentWave = silentWaveSamples.data();

#if VANTREL_CHIP_LANES_X86
//==============================================================================================
// SSE2: the x86-64 baseline, four lanes.
namespace sse2chip
{
struct Lanes : lanevectors::Sse2
{
    static VANTREL_ALWAYS_INLINE F min (F a, F b) noexcept { return _mm_min_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F max (F a, F b) noexcept { return _mm_max_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F lessThan (F a, F b) noexcept { return _mm_cmplt_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F atLeast (F a, F b) noexcept { return _mm_cmpge_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F atMost (F a, F b) noexcept { return _mm_cmple_ps (a, b); }

    static VANTREL_ALWAYS_INLINE I subInt (I a, I b) noexcept { return _mm_sub_epi32 (a, b); }
    static VANTREL_ALWAYS_INLINE F greaterInt (I a, I b) noexcept { return _mm_castsi128_ps (_mm_cmpgt_epi32 (a, b)); }
    static VANTREL_ALWAYS_INLINE I truncate (F x) noexcept { return _mm_cvttps_epi32 (x); }
    static VANTREL_ALWAYS_INLINE I maskBits (F m) noexcept { return _mm_castps_si128 (m); }
    static VANTREL_ALWAYS_INLINE F lookup (const float* base, I at) noexcept
    {
        alignas (16) std::int32_t i[width];
        _mm_store_si128 (reinterpret_cast<__m128i*> (i), at);
        return _mm_setr_ps (base[i[0]], base[i[1]], base[i[2]], base[i[3]]);
    }
};

using AsicChipLanes = ::wave::dsp::AsicChipLanes;
#include "dsp/AsicChipLaneKernel.h"

// Four vectors side by side for more than eight lanes, two for more than four.
void run (AsicChipLanes::Filters& filters, int lanes, int length) noexcept
{
    using Two = ChipLanePair<Lanes>;
    using Four = ChipLanePair<Two>;
    if (lanes <= Lanes::width)
        runChipFilters<Lanes> (filters, 0, length);
    else if (lanes <= Two::width)
        runChipFilters<Two> (filters, 0, length);
    else
        for (int first = 0; first < lanes; first += Four::width)
            runChipFilters<Four> (filters, first, length);
}
} // namespace sse2chip

//==============================================================================================
// AVX2: eight lanes. Everything in this region is compiled for AVX2 and runs only after the
// processor check.
VANTREL_TARGET_REGION_BEGIN ("avx2")

namespace avx2chip
{
struct Lanes : lanevectors::Avx2
{
    static VANTREL_ALWAYS_INLINE F min (F a, F b) noexcept { return _mm256_min_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F max (F a, F b) noexcept { return _mm256_max_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F lessThan (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static VANTREL_ALWAYS_INLINE F atLeast (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static VANTREL_ALWAYS_INLINE F atMost (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LE_OQ); }

    static VANTREL_ALWAYS_INLINE I subInt (I a, I b) noexcept { return _mm256_sub_epi32 (a, b); }
    static VANTREL_ALWAYS_INLINE F greaterInt (I a, I b) noexcept { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (a, b)); }
    static VANTREL_ALWAYS_INLINE I truncate (F x) noexcept { return _mm256_cvttps_epi32 (x); }
    static VANTREL_ALWAYS_INLINE I maskBits (F m) noexcept { return _mm256_castps_si256 (m); }
    static VANTREL_ALWAYS_INLINE F lookup (const float* base, I at) noexcept { return _mm256_i32gather_ps (base, at, 4); }
};

using AsicChipLanes = ::wave::dsp::AsicChipLanes;
#include "dsp/AsicChipLaneKernel.h"

// The codes of a wave blended towards the next wave (WaveReader::blendCodes for every sample),
// eight samples at a time.
void blendWave (const std::int8_t* wave, int nextOffset, float fraction, std::int32_t* out) noexcept
{
    const __m256 f = _mm256_set1_ps (fraction);
    for (int s = 0; s < AsicChipLanes::samplesPerWave; s += 8)
    {
        const __m256i c = _mm256_cvtepi8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (wave + s)));
        const __m256i next = _mm256_cvtepi8_epi32 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (wave + s + nextOffset)));
        // Towards the next wave, halves to even (the processor's rounding mode, as roundHalfEven).
        _mm256_store_si256 (reinterpret_cast<__m256i*> (out + s),
                            _mm256_cvtps_epi32 (_mm256_add_ps (_mm256_mul_ps (f, _mm256_cvtepi32_ps (_mm256_sub_epi32 (next, c))),
                                                               _mm256_cvtepi32_ps (c))));
    }
}

// OscillatorChipProxy::advance of four phases, each where its mask is set (everywhere with
// allRun). The phases and increments here are scaled by the wave's length (a power of two, so the
// scaled sums, comparisons and wraps give exactly the unscaled values times that length).
template <bool allRun>
VANTREL_ALWAYS_INLINE __m256d advancePhases (__m256d phase, __m256d increment, __m256i running, __m256d one) noexcept
{
    const __m256d p = _mm256_add_pd (phase, increment);
    const __m256d wrapped = _mm256_sub_pd (p, _mm256_and_pd (_mm256_cmp_pd (p, one, _CMP_GE_OQ), one));
    if constexpr (allRun)
        return wrapped;
    else
        return _mm256_blendv_pd (phase, wrapped, _mm256_castsi256_pd (running));
}

VANTREL_ALWAYS_INLINE __m256i loadInt (const std::int32_t* p) noexcept
{
    return _mm256_load_si256 (reinterpret_cast<const __m256i*> (p));
}

// One oscillator's codes for eight phases (two vectors of four, scaled by the wave's length) from
// the lanes' blended waves: WaveReader::code.
VANTREL_ALWAYS_INLINE __m256i oscillatorCodes (const std::int32_t* codes, __m256d phaseLow, __m256d phaseHigh) noexcept
{
    constexpr int n = AsicChipLanes::samplesPerWave;
    const __m128i low = _mm256_cvttpd_epi32 (phaseLow);
    const __m128i high = _mm256_cvttpd_epi32 (phaseHigh);
    const __m256i lanes = _mm256_setr_epi32 (0, n, 2 * n, 3 * n, 4 * n, 5 * n, 6 * n, 7 * n);
    const __m256i at = _mm256_add_epi32 (lanes, _mm256_inserti128_si256 (_mm256_castsi128_si256 (low), high, 1));
    return _mm256_i32gather_epi32 (reinterpret_cast<const int*> (codes), at, 4);
}

// mixOscillators for eight lanes from `l`. With allRun every lane runs all `length` samples;
// without `noise` every lane's noise level is zero, and the noise (a product with zero, added to
// a mix that is never minus zero) leaves the mix as it is: only the noise states move on.
template <bool allRun, bool noise>
void mixOscillatorLanes (AsicChipLanes::Oscillators& o, AsicChipLanes::Filters& f, int l, int length) noexcept
{
    static_assert ((AsicChipLanes::samplesPerWave & (AsicChipLanes::samplesPerWave - 1)) == 0);
    const __m256d scale = _mm256_set1_pd (double (AsicChipLanes::samplesPerWave));
    const __m256d unscale = _mm256_set1_pd (1.0 / double (AsicChipLanes::samplesPerWave));
    const __m256i sevenBits = _mm256_set1_epi32 (127);
    __m256d p1a = _mm256_mul_pd (_mm256_load_pd (&o.phases[0][l]), scale), p1b = _mm256_mul_pd (_mm256_load_pd (&o.phases[0][l + 4]), scale);
    __m256d p2a = _mm256_mul_pd (_mm256_load_pd (&o.phases[1][l]), scale), p2b = _mm256_mul_pd (_mm256_load_pd (&o.phases[1][l + 4]), scale);
    const __m256d i1a = _mm256_mul_pd (_mm256_load_pd (&o.increments[0][l]), scale);
    const __m256d i1b = _mm256_mul_pd (_mm256_load_pd (&o.increments[0][l + 4]), scale);
    const __m256d i2a = _mm256_mul_pd (_mm256_load_pd (&o.increments[1][l]), scale);
    const __m256d i2b = _mm256_mul_pd (_mm256_load_pd (&o.increments[1][l + 4]), scale);
    const __m256i level1 = _mm256_and_si256 (loadInt (&o.levels[0][l]), sevenBits);
    const __m256i level2 = _mm256_and_si256 (loadInt (&o.levels[1][l]), sevenBits);
    const __m256 noiseLevel = _mm256_load_ps (&o.noiseLevels[l]);
    __m256i state = _mm256_load_si256 (reinterpret_cast<const __m256i*> (&o.noiseStates[l]));
    const __m256i left = loadInt (&f.chipSamplesLeft[l]);

    for (int k = 0; k < length; ++k)
    {
        __m256i running = _mm256_setzero_si256(), runningLow = running, runningHigh = running;
        if constexpr (! allRun)
        {
            running = _mm256_cmpgt_epi32 (left, _mm256_set1_epi32 (k));
            runningLow = _mm256_cvtepi32_epi64 (_mm256_castsi256_si128 (running));
            runningHigh = _mm256_cvtepi32_epi64 (_mm256_extracti128_si256 (running, 1));
        }
        p1a = advancePhases<allRun> (p1a, i1a, runningLow, scale);
        p1b = advancePhases<allRun> (p1b, i1b, runningHigh, scale);
        p2a = advancePhases<allRun> (p2a, i2a, runningLow, scale);
        p2b = advancePhases<allRun> (p2b, i2b, runningHigh, scale);

        // AsicOutputMixer: the 7-bit levels, a shift by 7 and the 8-bit register.
        const __m256i c1 = oscillatorCodes (o.codes[0][l], p1a, p1b);
        const __m256i c2 = oscillatorCodes (o.codes[1][l], p2a, p2b);
        const __m256i sum = _mm256_add_epi32 (_mm256_mullo_epi32 (level1, c1), _mm256_mullo_epi32 (level2, c2));
        const __m256i code = _mm256_srai_epi32 (_mm256_slli_epi32 (_mm256_srai_epi32 (sum, 7), 24), 24);

        // AsicChipClock::nextNoise
        __m256i s = state;
        s = _mm256_xor_si256 (s, _mm256_slli_epi32 (s, 13));
        s = _mm256_xor_si256 (s, _mm256_srli_epi32 (s, 17));
        s = _mm256_xor_si256 (s, _mm256_slli_epi32 (s, 5));
        state = allRun ? s : _mm256_blendv_epi8 (state, s, running);

        const __m256 normalised = _mm256_mul_ps (_mm256_cvtepi32_ps (code), _mm256_set1_ps (1.0f / 128.0f));
        if constexpr (noise)
        {
            const __m256 white = _mm256_mul_ps (_mm256_cvtepi32_ps (s), _mm256_set1_ps (0x1p-31f));
            _mm256_store_ps (&f.mixed[k][l], _mm256_add_ps (normalised, _mm256_mul_ps (_mm256_mul_ps (white, noiseLevel),
                                                                                      _mm256_set1_ps (AsicChipClock::noiseScale))));
        }
        else
        {
            _mm256_store_ps (&f.mixed[k][l], normalised);
        }
    }

    _mm256_store_pd (&o.phases[0][l], _mm256_mul_pd (p1a, unscale));
    _mm256_store_pd (&o.phases[0][l + 4], _mm256_mul_pd (p1b, unscale));
    _mm256_store_pd (&o.phases[1][l], _mm256_mul_pd (p2a, unscale));
    _mm256_store_pd (&o.phases[1][l + 4], _mm256_mul_pd (p2b, unscale));
    _mm256_store_si256 (reinterpret_cast<__m256i*> (&o.noiseStates[l]), state);
}

// The oscillators, the mix and the noise of `length` chip samples for lanes 0..lanes-1 (a
// multiple of eight), eight at a time: each lane runs its first chipSamplesLeft of them.
void mixOscillators (AsicChipLanes::Oscillators& o, AsicChipLanes::Filters& f, int first, int lanes, int length) noexcept
{
    const __m256i all = _mm256_set1_epi32 (length);
    for (int l = first; l < first + lanes; l += 8)
    {
        const __m256i held = _mm256_xor_si256 (loadInt (&f.chipSamplesLeft[l]), all);
        const __m256i levels = _mm256_castps_si256 (_mm256_load_ps (&o.noiseLevels[l]));
        const bool allRun = _mm256_testz_si256 (held, held);
        const bool noise = ! _mm256_testz_si256 (levels, levels); // the levels are 0 or above
        if (noise)
            allRun ? mixOscillatorLanes<true, true> (o, f, l, length) : mixOscillatorLanes<false, true> (o, f, l, length);
        else
            allRun ? mixOscillatorLanes<true, false> (o, f, l, length) : mixOscillatorLanes<false, false> (o, f, l, length);
    }
}

// Lane i's run (its first `count` values of `column`) into its history's vector at `low` and its
// copy `taps` above, the vector's other values written back as they were (a masked store is slow
// on some processors).
VANTREL_ALWAYS_INLINE void storeRun (__m256 column, __m256 mask, float* low, int taps) noexcept
{
    float* const high = low + taps;
    _mm256_storeu_ps (low, _mm256_blendv_ps (_mm256_loadu_ps (low), column, mask));
    _mm256_storeu_ps (high, _mm256_blendv_ps (_mm256_loadu_ps (high), column, mask));
}

// storeHistories' runs of lanes l .. l + 7 where every lane stores one run of m (1..8) samples
// below its write position w (rows 7 down to 0 of the stretch, as columns).
VANTREL_ALWAYS_INLINE void storeEightRuns (const float (&rows)[AsicChipLanes::stretch][AsicChipLanes::maximumLanes], int l,
                                           float* const* histories, const int* taps, __m256i m, __m256i w) noexcept
{
    alignas (32) static constexpr std::int32_t runMasks[16] { 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1 };
    const __m256 r0 = _mm256_load_ps (rows[7] + l), r1 = _mm256_load_ps (rows[6] + l);
    const __m256 r2 = _mm256_load_ps (rows[5] + l), r3 = _mm256_load_ps (rows[4] + l);
    const __m256 r4 = _mm256_load_ps (rows[3] + l), r5 = _mm256_load_ps (rows[2] + l);
    const __m256 r6 = _mm256_load_ps (rows[1] + l), r7 = _mm256_load_ps (rows[0] + l);
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps (r4, r5), t5 = _mm256_unpackhi_ps (r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps (r6, r7), t7 = _mm256_unpackhi_ps (r6, r7);
    const __m256 u0 = _mm256_shuffle_ps (t0, t2, 0x44), u1 = _mm256_shuffle_ps (t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps (t1, t3, 0x44), u3 = _mm256_shuffle_ps (t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps (t4, t6, 0x44), u5 = _mm256_shuffle_ps (t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps (t5, t7, 0x44), u7 = _mm256_shuffle_ps (t5, t7, 0xEE);

    alignas (32) std::int32_t counts[8], starts[8];
    _mm256_store_si256 (reinterpret_cast<__m256i*> (counts), m);
    _mm256_store_si256 (reinterpret_cast<__m256i*> (starts), _mm256_sub_epi32 (w, _mm256_set1_epi32 (8)));
    const auto mask = [&] (int i) { return _mm256_loadu_ps (reinterpret_cast<const float*> (runMasks + counts[i])); };
    const auto at = [&] (int i) { return histories[l + i] + starts[i]; };
    storeRun (_mm256_permute2f128_ps (u0, u4, 0x20), mask (0), at (0), taps[l]);
    storeRun (_mm256_permute2f128_ps (u1, u5, 0x20), mask (1), at (1), taps[l + 1]);
    storeRun (_mm256_permute2f128_ps (u2, u6, 0x20), mask (2), at (2), taps[l + 2]);
    storeRun (_mm256_permute2f128_ps (u3, u7, 0x20), mask (3), at (3), taps[l + 3]);
    storeRun (_mm256_permute2f128_ps (u0, u4, 0x31), mask (4), at (4), taps[l + 4]);
    storeRun (_mm256_permute2f128_ps (u1, u5, 0x31), mask (5), at (5), taps[l + 5]);
    storeRun (_mm256_permute2f128_ps (u2, u6, 0x31), mask (6), at (6), taps[l + 6]);
    storeRun (_mm256_permute2f128_ps (u3, u7, 0x31), mask (7), at (7), taps[l + 7]);
}

// The reconstructed samples of a stretch into the resamplers' histories, eight lanes at a time.
// A history holds its newest sample at the write position and every sample twice, `taps` apart
// (AsicResampler::store), so a lane's m samples of the stretch land newest first, below its
// write position, as one run in each half. Eight rows of the stretch turned into columns, in
// reverse, give each lane its run in history order, blended into the history where the lane has
// samples. A lane whose run would reach below the start of its history (the write position
// wraps within the stretch, or lies too near the start for a whole vector) stores sample by
// sample.
void storeHistories (const AsicChipLanes::Filters& f, int first, int lanes, float* const* histories, const int* taps, std::int32_t* writeIndex) noexcept
{
    alignas (32) static constexpr std::int32_t runMasks[16] { 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1 };
    const __m256i zero = _mm256_setzero_si256();
    const __m256i seven = _mm256_set1_epi32 (7);
    const __m256i eight = _mm256_set1_epi32 (8);
    for (int l = first; l < first + lanes; l += 8)
    {
        const __m256i m = _mm256_load_si256 (reinterpret_cast<const __m256i*> (&f.chipSamplesLeft[l]));
        const __m256i w = _mm256_load_si256 (reinterpret_cast<const __m256i*> (&writeIndex[l]));
        const __m256i present = _mm256_castpd_si256 (_mm256_castsi256_pd (_mm256_setr_epi64x (
            std::int64_t (histories[l] != nullptr) | std::int64_t (histories[l + 1] != nullptr) << 32,
            std::int64_t (histories[l + 2] != nullptr) | std::int64_t (histories[l + 3] != nullptr) << 32,
            std::int64_t (histories[l + 4] != nullptr) | std::int64_t (histories[l + 5] != nullptr) << 32,
            std::int64_t (histories[l + 6] != nullptr) | std::int64_t (histories[l + 7] != nullptr) << 32)));
        const __m256i storing = _mm256_and_si256 (_mm256_cmpgt_epi32 (present, zero), _mm256_cmpgt_epi32 (m, zero));
        // In runs: no wrap within the stretch (w >= m), and the last run's vector starts at or
        // above the history's start (w - 8 x ((m - 1) / 8) >= 8).
        const __m256i lastFirst = _mm256_andnot_si256 (seven, _mm256_sub_epi32 (m, _mm256_set1_epi32 (1)));
        const __m256i inRuns = _mm256_and_si256 (storing, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (m, w),
                                                                                  _mm256_cmpgt_epi32 (_mm256_sub_epi32 (w, lastFirst), seven)));
        const auto runLanes = std::uint32_t (_mm256_movemask_ps (_mm256_castsi256_ps (inRuns)));
        const auto oneByOne = std::uint32_t (_mm256_movemask_ps (_mm256_castsi256_ps (storing))) & ~runLanes;
        _mm256_store_si256 (reinterpret_cast<__m256i*> (&writeIndex[l]),
                            _mm256_sub_epi32 (w, _mm256_and_si256 (inRuns, m)));

        if (runLanes != 0)
        {
            __m128i most = _mm_max_epi32 (_mm256_castsi256_si128 (m), _mm256_extracti128_si256 (m, 1));
            most = _mm_max_epi32 (most, _mm_shuffle_epi32 (most, 0x4E));
            most = _mm_max_epi32 (most, _mm_shuffle_epi32 (most, 0xB1));
            const int longest = _mm_cvtsi128_si32 (most);
            if (runLanes == 0xFFu && longest <= 8)
            {
                // Every lane in one run of at most eight: the columns stay in registers.
                storeEightRuns (f.reconstructed, l, histories, taps, m, w);
                continue;
            }
            for (int first = 0; first < longest; first += 8)
            {
                // Rows first + 7 down to first, as columns: column i holds lane i's samples from
                // first + 7 down to first, the order in which they lie in its history.
                __m256 r[8];
                for (int j = 0; j < 8; ++j)
                    r[j] = _mm256_load_ps (f.reconstructed[first + 7 - j] + l);
                __m256 t[8];
                for (int j = 0; j < 8; j += 2)
                {
                    t[j] = _mm256_unpacklo_ps (r[j], r[j + 1]);
                    t[j + 1] = _mm256_unpackhi_ps (r[j], r[j + 1]);
                }
                __m256 u[8];
                for (int j = 0; j < 8; j += 4)
                {
                    u[j] = _mm256_shuffle_ps (t[j], t[j + 2], 0x44);
                    u[j + 1] = _mm256_shuffle_ps (t[j], t[j + 2], 0xEE);
                    u[j + 2] = _mm256_shuffle_ps (t[j + 1], t[j + 3], 0x44);
                    u[j + 3] = _mm256_shuffle_ps (t[j + 1], t[j + 3], 0xEE);
                }
                alignas (32) float columns[8][8];
                for (int j = 0; j < 4; ++j)
                {
                    _mm256_store_ps (columns[j], _mm256_permute2f128_ps (u[j], u[j + 4], 0x20));
                    _mm256_store_ps (columns[j + 4], _mm256_permute2f128_ps (u[j], u[j + 4], 0x31));
                }

                // Each lane's run of this block: its samples here (0..8) and where the vector
                // that ends just below its write position less `first` starts.
                const __m256i firstRow = _mm256_set1_epi32 (first);
                alignas (32) std::int32_t counts[8], starts[8];
                _mm256_store_si256 (reinterpret_cast<__m256i*> (counts),
                                    _mm256_min_epi32 (_mm256_max_epi32 (_mm256_sub_epi32 (m, firstRow), zero), eight));
                _mm256_store_si256 (reinterpret_cast<__m256i*> (starts), _mm256_sub_epi32 (_mm256_sub_epi32 (w, firstRow), eight));
                std::uint32_t these = runLanes & std::uint32_t (_mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (m, firstRow))));
                while (these != 0)
                {
                    const int i = std::countr_zero (these);
                    these &= these - 1;
                    // The vector's other values written back as they were (a masked store is
                    // slow on some processors).
                    const __m256 mask = _mm256_loadu_ps (reinterpret_cast<const float*> (runMasks + counts[i]));
                    const __m256 column = _mm256_load_ps (columns[i]);
                    float* const low = histories[l + i] + starts[i];
                    float* const high = low + taps[l + i];
                    _mm256_storeu_ps (low, _mm256_blendv_ps (_mm256_loadu_ps (low), column, mask));
                    _mm256_storeu_ps (high, _mm256_blendv_ps (_mm256_loadu_ps (high), column, mask));
                }
            }
        }

        for (std::uint32_t rest = oneByOne; rest != 0; rest &= rest - 1)
        {
            const int lane = l + std::countr_zero (rest);
            int at = writeIndex[lane];
            for (int k = 0; k < f.chipSamplesLeft[lane]; ++k)
                AsicResampler::store (histories[lane], taps[lane], at, f.reconstructed[k][lane]);
            writeIndex[lane] = at;
        }
    }
}

// Lanes 0 .. lanes - 1 (a multiple of eight), eight at a time: each lane's chip samples of host
// samples s .. end - 1 (none from its count on) summed into totals, and each host sample's read
// position, where the lane's stores will stand after it on its ring (rings[lane]), from its
// write position on, into readAt. False where a lane would push more than its room, or a position
// would turn more than once round its ring: the caller counts lane by lane then.
VANTREL_ALWAYS_INLINE __m256i load (const int* p) noexcept
{
    return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p));
}

bool countStretch (const std::int32_t (*chipSampleRows)[AsicChipLanes::maximumLanes], const int* counts, int s, int end,
                   const int* room, const int* rings, const std::int32_t* writeIndex,
                   std::int32_t (*readAt)[AsicChipLanes::maximumLanes], int* totals, int lanes) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    for (int l = 0; l < lanes; l += 8)
    {
        const __m256i count = load (counts + l);
        const __m256i ring = load (rings + l);
        __m256i w = load (writeIndex + l);
        __m256i total = zero;
        __m256i beyond = zero;
        for (int t = s; t < end; ++t)
        {
            const __m256i n = _mm256_and_si256 (_mm256_max_epi32 (load (chipSampleRows[t] + l), zero),
                                                _mm256_cmpgt_epi32 (count, _mm256_set1_epi32 (t)));
            total = _mm256_add_epi32 (total, n);
            w = _mm256_sub_epi32 (w, n);
            w = _mm256_add_epi32 (w, _mm256_and_si256 (ring, _mm256_cmpgt_epi32 (zero, w)));
            beyond = _mm256_or_si256 (beyond, _mm256_cmpgt_epi32 (zero, w));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (readAt[t] + l), w);
        }
        beyond = _mm256_or_si256 (beyond, _mm256_cmpgt_epi32 (total, load (room + l)));
        if (! _mm256_testz_si256 (beyond, beyond))
            return false;
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (totals + l), total);
    }
    return true;
}

// The eight histories' read positions as pointers: histories[i] + at[i].
void historyPointers (float* const* histories, const std::int32_t* at, const float** out) noexcept
{
    for (int i = 0; i < 8; i += 4)
    {
        const __m256i base = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (histories + i));
        const __m256i offset = _mm256_slli_epi64 (_mm256_cvtepi32_epi64 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (at + i))), 2);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), _mm256_add_epi64 (base, offset));
    }
}

template <bool highpass, bool allRun, bool nearCurves>
void runLanes (AsicChipLanes::Filters& filters, int first, int lanes, int length) noexcept
{
    if (lanes <= Lanes::width)
        runChipFilters<Lanes, highpass, allRun, nearCurves> (filters, first, length);
    else
        for (int l = first; l < first + lanes; l += ChipLanePair<Lanes>::width)
            runChipFilters<ChipLanePair<Lanes>, highpass, allRun, nearCurves> (filters, l, length);
}

template <bool highpass, bool allRun>
void runLanes (AsicChipLanes::Filters& filters, int first, int lanes, int length) noexcept
{
    if (filters.curvesNear)
        runLanes<highpass, allRun, true> (filters, first, lanes, length);
    else
        runLanes<highpass, allRun, false> (filters, first, lanes, length);
}

// Up to eight lanes in one vector; more in two vectors side by side. Without a high-pass in any
// lane, or with every lane running the whole stretch, the kernel leaves out what has no effect.
void run (AsicChipLanes::Filters& filters, int first, int lanes, int length) noexcept
{
    __m256i anyHighpass = _mm256_setzero_si256();
    __m256i held = _mm256_setzero_si256();
    const __m256i all = _mm256_set1_epi32 (length);
    for (int l = first; l < first + lanes; l += 8)
    {
        anyHighpass = _mm256_or_si256 (anyHighpass, _mm256_castps_si256 (_mm256_load_ps (&filters.highpassOn[l])));
        held = _mm256_or_si256 (held, _mm256_xor_si256 (loadInt (&filters.chipSamplesLeft[l]), all));
    }
    const bool highpass = ! _mm256_testz_si256 (anyHighpass, anyHighpass);
    const bool allRun = _mm256_testz_si256 (held, held);
    if (highpass)
        allRun ? runLanes<true, true> (filters, first, lanes, length) : runLanes<true, false> (filters, first, lanes, length);
    else
        allRun ? runLanes<false, true> (filters, first, lanes, length) : runLanes<false, false> (filters, first, lanes, length);
}
} // namespace avx2chip

VANTREL_TARGET_REGION_END

// The lanes first .. first + count - 1 (first even, first + count at most maximumLanes) of a row
// whose value equals v, as bits at their lanes.
std::uint32_t equalLanes (const double* row, int first, int count, double v) noexcept
{
    const __m128d x = _mm_set1_pd (v);
    std::uint32_t bits = 0;
    for (int i = 0; i < count; i += 2)
        bits |= std::uint32_t (_mm_movemask_pd (_mm_cmpeq_pd (_mm_load_pd (row + first + i), x))) << i;
    return (bits & ((1u << count) - 1u)) << first;
}

// Lanes a path runs at once for `lanes` voices: the block is filled with idle lanes up to a
// multiple of it.
int groupWidth (AsicChipLanes::Path path, int lanes) noexcept
{
    return laneGroupWidth (path == AsicChipLanes::Path::avx2 ? avx2chip::Lanes::width : sse2chip::Lanes::width, lanes,
                           AsicChipLanes::maximumLanes);
}
#endif
} // namespace

void AsicChipLanes::setBlendedWave (int k, int lane, const std::int8_t* wave, int nextOffset, float fraction, bool vectors) noexcept
{
    BlendedWave& b = blended[k][lane];
    if (b.wave == wave && b.nextOffset == nextOffset && std::bit_cast<std::uint32_t> (b.fraction) == std::bit_cast<std::uint32_t> (fraction))
        return;
    b = { wave, nextOffset, fraction };
    std::int32_t* const out = oscillators.codes[k][lane];
#if VANTREL_CHIP_LANES_X86
    if (vectors)
    {
        avx2chip::blendWave (wave, nextOffset, fraction, out);
        return;
    }
#else
    (void) vectors;
#endif
    OscillatorChipProxy::WaveReader reader;
    reader.wave = wave;
    reader.nextOffset = nextOffset;
    reader.fraction = fraction;
    for (int s = 0; s < samplesPerWave; ++s)
        out[s] = reader.blendCodes (wave[s], wave[s + nextOffset]);
}

void AsicChipLanes::begin (const std::int8_t* bankSamples, int samples) noexcept
{
    if (bankSamples != bank)
        for (auto& waves : blended)
            for (auto& b : waves)
                b = {};
    bank = bankSamples;
    blockSamples = std::clamp (samples, 1, maximumSamples);
    lanesInUse = 0;
    for (int lane = 0; lane < maximumLanes; ++lane)
    {
        stages[lane] = {};
        counts[lane] = 0;
        lastChange[lane] = 0;
    }
    for (int s = 0; s < blockSamples; ++s)
        changedLanes[s] = 0;
}

void AsicChipLanes::setStages (int lane, const Stages& laneStages) noexcept
{
    stages[lane] = laneStages;
    counts[lane] = 0;
    lanesInUse = std::max (lanesInUse, lane + 1);
}

AsicChipLanes::Path AsicChipLanes::run (Path path) noexcept
{
    if (bank == nullptr)
        return Path::oneByOne;
#if VANTREL_CHIP_LANES_X86
    if (path != Path::oneByOne && pathAvailable (path))
    {
        runLanes (path);
        return path;
    }
#endif
    runOneByOne();
    return Path::oneByOne;
}

void AsicChipLanes::runOneByOne() noexcept
{
    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        const Stages& v = stages[lane];
        const Change* change = nullptr;
        for (int s = 0; s < counts[lane]; ++s)
        {
            if ((changedLanes[s] >> lane) & 1u)
            {
                change = &changes[s][lane];
                v.oscillators[0]->increment = change->increments[0];
                v.oscillators[1]->increment = change->increments[1];
            }
            if (change == nullptr)
                break; // a lane's first sample always has its settings
            const double fraction = readFractionRows[s][lane];
            v.resampler->prefetch (fraction);
            AsicChipClock::run (chipSampleRows[s][lane], bank, change->settings, *v.oscillators[0], *v.oscillators[1], *v.noiseState,
                                *v.highpass, *v.reconstruction, *v.resampler);
            outputs[s][lane] = v.resampler->read (fraction);
        }
    }
}

void AsicChipLanes::runLanes ([[maybe_unused]] Path path) noexcept
{
#if VANTREL_CHIP_LANES_X86
    const int width = groupWidth (path, lanesInUse);
    const int lanes = (lanesInUse + width - 1) / width * width;
    Filters& f = filters;
    Oscillators& o = oscillators;

    // Every state of the block in the lanes' rows. A lane without a voice (between voices that
    // sound) has no resampler, and a resampler without taps keeps no history: their histories
    // stay null and take no samples.
    alignas (32) std::int32_t writeIndex[maximumLanes] {};
    float* histories[maximumLanes] {};
    int historyRing[maximumLanes] {};
    for (int lane = 0; lane < lanes; ++lane)
    {
        const bool used = lane < lanesInUse && counts[lane] > 0;
        const Stages& v = stages[lane];
        const ReconstructionStage::State rest {};
        const ReconstructionStage::State& r = used ? v.reconstruction->state : rest;
        const AsicHighpassFilter::State hpRest {};
        const AsicHighpassFilter::State& h = used ? v.highpass->state : hpRest;
        const ReconstructionStage::Coefficients noCoefficients {};
        const ReconstructionStage::Coefficients& c = used ? v.reconstruction->coefficients : noCoefficients;
        f.highpassS1[lane] = h.s1;
        f.highpassS2[lane] = h.s2;
        f.smoothing[lane] = r.y;
        f.ic1[lane] = r.ic1;
        f.ic2[lane] = r.ic2;
        f.dcState[lane] = r.d;
        f.c1[lane] = c.c1;
        f.a1[lane] = c.a1;
        f.a2[lane] = c.a2;
        f.a3[lane] = c.a3;
        f.dc[lane] = c.dc;
        f.curves[lane] = used ? v.reconstruction->table.data() : silentCurve.data();
        f.chipSamplesLeft[lane] = 0;
        f.highpassOn[lane] = 0.0f;
        f.highpassA1[lane] = f.highpassA2[lane] = f.highpassA3[lane] = 0.0f;
        for (int k = 0; k < 2; ++k)
        {
            o.phases[k][lane] = used ? v.oscillators[k]->phase : 0.0;
            o.increments[k][lane] = 0.0;
            o.levels[k][lane] = 0;
            if (! used)
                setBlendedWave (k, lane, silentWave, 0, 0.0f, false); // read, never heard
        }
        o.noiseLevels[lane] = 0.0f;
        o.noiseStates[lane] = used ? *v.noiseState : 0u;
        writeIndex[lane] = used && v.resampler != nullptr ? v.resampler->writeIndex : 0;
        if (used && v.resampler != nullptr && v.resampler->tapCount >= 1)
        {
            histories[lane] = v.resampler->history.data();
            historyRing[lane] = v.resampler->ringLength;
        }
    }

    // The curves as one base and distances from it where they all fit (a lane without a voice
    // reads a voice's curve instead of the silent one, which may lie far away; what it reads is
    // never heard).
    {
        const float* voiceCurve = nullptr;
        for (int lane = 0; lane < lanes && voiceCurve == nullptr; ++lane)
            if (f.curves[lane] != silentCurve.data())
                voiceCurve = f.curves[lane];
        auto lowest = std::uintptr_t (-1);
        for (int lane = 0; lane < lanes; ++lane)
        {
            if (voiceCurve != nullptr && f.curves[lane] == silentCurve.data())
                f.curves[lane] = voiceCurve;
            lowest = std::min (lowest, reinterpret_cast<std::uintptr_t> (f.curves[lane]));
        }
        constexpr std::uintptr_t reach = (std::uintptr_t (1) << 31) - 4 * ReconstructionStage::tableSize;
        bool near = true;
        for (int lane = 0; lane < lanes; ++lane)
        {
            const std::uintptr_t distance = reinterpret_cast<std::uintptr_t> (f.curves[lane]) - lowest;
            near = near && distance < reach && distance % sizeof (float) == 0;
            f.curveAt[lane] = std::uint32_t (distance / sizeof (float)) + 127u;
        }
        f.curveBase = reinterpret_cast<const float*> (lowest);
        f.curvesNear = near;
    }

    // Lanes whose resamplers read alike (one kernel, one path): at the same fraction they read
    // the same blend of the same rows. Consecutive such lanes share a class; a lane without a
    // history reads silence.
    int readClass[maximumLanes] {};
    for (int lane = 0, classes = 0; lane < lanesInUse; ++lane)
    {
        if (histories[lane] == nullptr)
            continue;
        const AsicResampler& r = *stages[lane].resampler;
        const AsicResampler* before = lane > 0 && histories[lane - 1] != nullptr ? stages[lane - 1].resampler : nullptr;
        const bool alike = before != nullptr && before->coefficients == r.coefficients && before->differences == r.differences
                        && before->tapCount == r.tapCount && before->rowStride == r.rowStride && before->blendInto == r.blendInto
                        && before->blendDot == r.blendDot && before->rowDot == r.rowDot && before->rowDotGroup == r.rowDotGroup
                        && before->blendRowDotGroup == r.blendRowDotGroup && before->blendRowDotEight == r.blendRowDotEight;
        readClass[lane] = alike ? classes : ++classes;
    }

    constexpr float highpassRuns = std::bit_cast<float> (0xFFFFFFFFu);
    const bool vectorMix = path == Path::avx2;

    // The chip clocks run ahead of the reads: the chip samples of a stretch of host samples go
    // into the histories first, every lane side by side (so that the filters' chains of two
    // vectors of lanes wait at the same time), then the reads of those host samples, each at the
    // write position its host sample left. A history's slack holds what its chip clock pushes
    // beyond a read's position: a stretch ends before a lane would push more than that.
    alignas (32) std::int32_t readAt[maximumSamples][maximumLanes];
    int pushed[maximumLanes] {};
    int readFrom = 0;

    // With AVX2, more than eight lanes read in parts of eight, each part through the whole
    // stretch: the parts of the histories that the reads go over then stay in the nearest cache
    // from one host sample to the next (all sixteen lanes' would not fit).
    const int partWidth = vectorMix && lanes > 8 ? 8 : lanes;
    const auto readUpTo = [&] (int readEnd) noexcept {
        for (int part = 0; part < lanes; part += partWidth)
        {
            const int partUsed = std::min (lanesInUse, part + partWidth);

            // The rows of a host sample's reads start on their way a host sample ahead (once for
            // lanes that read the same rows).
            const auto prefetchRows = [&] (int s) noexcept {
                int lastClass = 0;
                double lastFraction = 0.0;
                for (int lane = part; lane < partUsed; ++lane)
                {
                    if (s >= counts[lane] || readClass[lane] == 0)
                        continue;
                    const double fraction = readFractionRows[s][lane];
                    if (readClass[lane] != lastClass || ! (fraction == lastFraction))
                    {
                        stages[lane].resampler->prefetch (fraction);
                        lastClass = readClass[lane];
                        lastFraction = fraction;
                    }
                }
            };
            prefetchRows (readFrom);

            // The lanes of the part that read (every lane before the shortest count), and those
            // that read alike with each lane (from it on).
            int shortest = maximumSamples;
            std::uint32_t everyLane = 0;
            for (int lane = part; lane < partUsed; ++lane)
            {
                shortest = std::min (shortest, counts[lane]);
                everyLane |= 1u << lane;
            }
            std::uint32_t alike[maximumLanes] {};
            for (int lane = part; lane < partUsed; ++lane)
                for (int other = lane; other < partUsed && readClass[other] == readClass[lane]; ++other)
                    alike[lane] |= 1u << other;

            for (int s = readFrom; s < readEnd; ++s)
            {
                if (s + 1 < readEnd)
                    prefetchRows (s + 1);

                // Voices whose chip clocks run in step read the same blend of the same two rows:
                // it is blended once, into the first such voice's scratch row (by the first
                // group's reads, on their way through the taps), and each of them takes one dot
                // product with it (exactly what its own read gives), up to
                // AsicResampler::readGroup voices at a time so that each load of the row serves
                // them all.
                float* const out = outputs[s];
                std::uint32_t reading = everyLane;
                if (s >= shortest)
                {
                    reading = 0;
                    for (int lane = part; lane < partUsed; ++lane)
                        reading |= std::uint32_t (s < counts[lane]) << lane;
                }
                for (int lane = part; lane < partUsed;)
                {
                    if (((reading >> lane) & 1u) == 0)
                    {
                        ++lane;
                        continue;
                    }
                    if (readClass[lane] == 0)
                    {
                        out[lane] = 0.0f;
                        ++lane;
                        continue;
                    }
                    // The lanes from this one on that read the same rows at the same fraction.
                    const double fraction = readFractionRows[s][lane];
                    const std::uint32_t same = alike[lane] & reading & equalLanes (readFractionRows[s], part, partUsed - part, fraction);
                    const int end = lane + std::countr_one ((same | 1u << lane) >> lane);
                    AsicResampler& resampler = *stages[lane].resampler;
                    const auto blend = resampler.blendFor (fraction);
                    if (end - lane == 1)
                    {
                        out[lane] = resampler.blendDot (histories[lane] + readAt[s][lane], blend.row, blend.difference, blend.weight,
                                                        resampler.tapCount);
                        lane = end;
                        continue;
                    }
                    float* const row = resampler.blendScratch();
                    if (end - lane == 2 * AsicResampler::readGroup)
                    {
                        // Eight: one pass of the row serves them all.
                        const float* group[2 * AsicResampler::readGroup];
                        if (vectorMix)
                            avx2chip::historyPointers (histories + lane, readAt[s] + lane, group);
                        else
                            for (int i = 0; i < 2 * AsicResampler::readGroup; ++i)
                                group[i] = histories[lane + i] + readAt[s][lane + i];
                        resampler.blendRowDotEight (group, blend.row, blend.difference, blend.weight, resampler.tapCount, row, out + lane);
                        lane = end;
                        continue;
                    }
                    for (int first = lane; first < end; first += AsicResampler::readGroup)
                    {
                        const int n = std::min (end - first, AsicResampler::readGroup);
                        const float* group[AsicResampler::readGroup];
                        for (int i = 0; i < n; ++i)
                            group[i] = histories[first + i] + readAt[s][first + i];
                        // The first group blends the row on its way through the taps.
                        if (first == lane)
                            resampler.blendRowDotGroup (group, n, blend.row, blend.difference, blend.weight, resampler.tapCount, row,
                                                        out + first);
                        else
                            resampler.rowDotGroup (group, n, row, resampler.tapCount, out + first);
                    }
                    lane = end;
                }
            }
        }
        readFrom = readEnd;
        for (int lane = 0; lane < lanes; ++lane)
            pushed[lane] = 0;
    };

    // A lane's chip samples of host sample s (none past its count).
    const auto chipSamplesAt = [&] (int s, int lane) noexcept { return s < counts[lane] ? std::max (chipSampleRows[s][lane], 0) : 0; };

    for (int s = 0; s < blockSamples;)
    {
        // What each lane runs from host sample s on.
        int chipSamples[maximumLanes] {};
        bool full = false;
        for (int lane = 0; lane < lanesInUse; ++lane)
        {
            const int n = chipSamplesAt (s, lane);
            chipSamples[lane] = n;
            full = full || pushed[lane] + n > AsicResampler::historySlack;
        }
        if (full && readFrom < s)
            readUpTo (s);

        for (std::uint32_t changed = changedLanes[s]; changed != 0; changed &= changed - 1)
        {
            const int lane = std::countr_zero (changed);
            if (lane >= lanesInUse || s >= counts[lane])
                continue;
            const Stages& v = stages[lane];
            const Change& change = changes[s][lane];
            o.increments[0][lane] = change.increments[0];
            o.increments[1][lane] = change.increments[1];
            const auto& settings = change.settings;
            for (int k = 0; k < 2; ++k)
            {
                const OscillatorChipProxy::WaveReader reader (bank, settings.table, settings.wavePositions[std::size_t (k)], true);
                setBlendedWave (k, lane, reader.wave, reader.nextOffset, reader.fraction, vectorMix);
                o.levels[k][lane] = settings.levels[std::size_t (k)];
            }
            o.noiseLevels[lane] = settings.noiseLevel > 0.0f ? std::min (settings.noiseLevel, 1.0f) : 0.0f; // NaN: 0
            f.highpassOn[lane] = settings.highpass ? highpassRuns : 0.0f;
            if (settings.highpass)
            {
                v.highpass->setCutoff (settings.highpassHz);
                f.highpassA1[lane] = v.highpass->coefficients.a1;
                f.highpassA2[lane] = v.highpass->coefficients.a2;
                f.highpassA3[lane] = v.highpass->coefficients.a3;
            }
        }

        // The host samples after s up to the next change of a lane's settings join it: host
        // samples divide a lane's chip samples nowhere else, so its chip samples run as one
        // stretch (cut into the kernels' stretches wherever they fill). A host sample whose chip
        // samples would take a lane beyond the slack starts a stretch of its own.
        int end = s + 1;
        while (end < blockSamples && changedLanes[end] == 0)
            ++end;

        // Each lane's chip samples of the stretch, and each host sample's read position: where
        // its lane's stores will stand after it. A lane that would go beyond the slack ends the
        // stretch before that host sample, and the lanes are counted again.
        bool counted = false;
        if (vectorMix)
        {
            int room[maximumLanes] {};
            int rings[maximumLanes] {};
            for (int lane = 0; lane < lanes; ++lane)
            {
                room[lane] = AsicResampler::historySlack - pushed[lane];
                rings[lane] = histories[lane] != nullptr ? historyRing[lane] : 1 << 30; // positions never read
            }
            counted = avx2chip::countStretch (chipSampleRows, counts, s, end, room, rings, writeIndex, readAt, chipSamples, lanes);
        }
        for (bool again = ! counted; again;)
        {
            again = false;
            for (int lane = 0; lane < lanesInUse; ++lane)
            {
                int total = chipSamples[lane] = chipSamplesAt (s, lane);
                const int room = AsicResampler::historySlack - pushed[lane];
                // A lane without a history counts its samples and has no read positions.
                const bool reads = histories[lane] != nullptr;
                const int ring = historyRing[lane];
                const auto turn = [ring] (int w) noexcept { return w >= 0 ? w : (w + ring >= 0 ? w + ring : (w % ring + ring) % ring); };
                int w = reads ? turn (writeIndex[lane] - total) : 0;
                if (reads)
                    readAt[s][lane] = w;
                for (int t = s + 1; t < end; ++t)
                {
                    const int n = chipSamplesAt (t, lane);
                    if (total + n > room)
                    {
                        end = t;
                        again = true;
                        break;
                    }
                    total += n;
                    if (reads)
                    {
                        w = turn (w - n);
                        readAt[t][lane] = w;
                    }
                }
                chipSamples[lane] = total;
            }
        }

        int longest = 0;
        for (int lane = 0; lane < lanesInUse; ++lane)
            longest = std::max (longest, chipSamples[lane]);

        for (int done = 0; done < longest; done += stretch)
        {
            const int length = std::min (stretch, longest - done);
            for (int lane = 0; lane < lanes; ++lane)
                f.chipSamplesLeft[lane] = std::clamp (chipSamples[lane] - done, 0, length);

            // The oscillators, the mix and the noise.
            if (vectorMix)
            {
                avx2chip::mixOscillators (o, f, 0, lanes, length);
            }
            else
            {
                // Voice by voice: each lane's chains (two phases and the noise state) are short and
                // independent of the other lanes'.
                for (int lane = 0; lane < lanes; ++lane)
                {
                    const int m = f.chipSamplesLeft[lane];
                    int k = 0;
                    if (m > 0)
                    {
                        const std::int32_t* const codes1 = o.codes[0][lane];
                        const std::int32_t* const codes2 = o.codes[1][lane];
                        double phase1 = o.phases[0][lane], phase2 = o.phases[1][lane];
                        std::uint32_t state = o.noiseStates[lane];
                        const auto level1 = std::uint8_t (o.levels[0][lane]), level2 = std::uint8_t (o.levels[1][lane]);
                        for (; k < m; ++k)
                        {
                            phase1 = OscillatorChipProxy::advance (phase1, o.increments[0][lane]);
                            phase2 = OscillatorChipProxy::advance (phase2, o.increments[1][lane]);
                            using Reader = OscillatorChipProxy::WaveReader;
                            const auto code = AsicOutputMixer::mixOscillatorCodes (std::int8_t (codes1[Reader::sampleFor (phase1)]),
                                                                                   std::int8_t (codes2[Reader::sampleFor (phase2)]), level1, level2);
                            f.mixed[k][lane] = AsicOutputMixer::normaliseOutput (code)
                                             + AsicChipClock::nextNoise (state) * o.noiseLevels[lane] * AsicChipClock::noiseScale;
                        }
                        o.phases[0][lane] = phase1;
                        o.phases[1][lane] = phase2;
                        o.noiseStates[lane] = state;
                    }
                    for (; k < length; ++k)
                        f.mixed[k][lane] = 0.0f;
                }
            }

            // The high-passes and the reconstruction stages, all lanes at once.
            if (path == Path::avx2)
                avx2chip::run (f, 0, lanes, length);
            else
                sse2chip::run (f, lanes, length);

            // Into each voice's resampler history.
            if (vectorMix)
            {
                avx2chip::storeHistories (f, 0, lanes, histories, historyRing, writeIndex);
            }
            else
            {
                for (int lane = 0; lane < lanesInUse; ++lane)
                {
                    const int m = f.chipSamplesLeft[lane];
                    if (m == 0 || histories[lane] == nullptr)
                        continue;
                    int w = writeIndex[lane];
                    for (int k = 0; k < m; ++k)
                        AsicResampler::store (histories[lane], historyRing[lane], w, f.reconstructed[k][lane]);
                    writeIndex[lane] = w;
                }
            }
        }

        for (int lane = 0; lane < lanesInUse; ++lane)
            pushed[lane] += chipSamples[lane];
        s = end;
    }
    readUpTo (blockSamples);

    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        if (counts[lane] == 0)
            continue;
        const Stages& v = stages[lane];
        for (int k = 0; k < 2; ++k)
        {
            v.oscillators[k]->phase = o.phases[k][lane];
            v.oscillators[k]->increment = changes[lastChange[lane]][lane].increments[k];
        }
        *v.noiseState = o.noiseStates[lane];
        if (histories[lane] != nullptr)
            v.resampler->writeIndex = writeIndex[lane];
        v.highpass->state = { f.highpassS1[lane], f.highpassS2[lane] };
        v.reconstruction->state = { f.smoothing[lane], f.ic1[lane], f.ic2[lane], f.dcState[lane] };
    }
#endif
}
} // namespace wave::dsp
