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
#else
#define VANTREL_TARGET_AVX2_FMA
#endif

namespace wave::dsp
{
namespace
{
using Sums = AsicResampler::Sums;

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

Sums dualDotPortable (const float* h, const float* row0, const float* row1, int taps) noexcept
{
    Lanes a0 = {}, a1 = {}, b0 = {}, b1 = {};
    int j = 0;
    for (; j + 8 <= taps; j += 8)
    {
        const Lanes x0 = loadLanes (h + j), x1 = loadLanes (h + j + 4);
        a0 += x0 * loadLanes (row0 + j);
        b0 += x0 * loadLanes (row1 + j);
        a1 += x1 * loadLanes (row0 + j + 4);
        b1 += x1 * loadLanes (row1 + j + 4);
    }
    if (j < taps) // taps is a multiple of 4
    {
        const Lanes x = loadLanes (h + j);
        a0 += x * loadLanes (row0 + j);
        b0 += x * loadLanes (row1 + j);
    }
    const Lanes a = a0 + a1, b = b0 + b1;
    return { (a[0] + a[1]) + (a[2] + a[3]), (b[0] + b[1]) + (b[2] + b[3]) };
}
#else
Sums dualDotPortable (const float* h, const float* row0, const float* row1, int taps) noexcept
{
    float a[4] = {}, b[4] = {};
    for (int j = 0; j < taps; j += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            a[k] += h[j + k] * row0[j + k];
            b[k] += h[j + k] * row1[j + k];
        }
    }
    return { (a[0] + a[1]) + (a[2] + a[3]), (b[0] + b[1]) + (b[2] + b[3]) };
}
#endif

#if VANTREL_X86_64
float horizontalSum (__m128 v) noexcept
{
    const __m128 high = _mm_movehl_ps (v, v);
    const __m128 pairs = _mm_add_ps (v, high);
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

// Four accumulators per row keep the adder busy while the loads stream in; every history vector
// is loaded once for both rows.
Sums dualDotSse2 (const float* h, const float* row0, const float* row1, int taps) noexcept
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    int j = 0;
    for (; j + 16 <= taps; j += 16)
    {
        const __m128 x0 = _mm_loadu_ps (h + j), x1 = _mm_loadu_ps (h + j + 4);
        const __m128 x2 = _mm_loadu_ps (h + j + 8), x3 = _mm_loadu_ps (h + j + 12);
        a0 = _mm_add_ps (a0, _mm_mul_ps (x0, _mm_loadu_ps (row0 + j)));
        b0 = _mm_add_ps (b0, _mm_mul_ps (x0, _mm_loadu_ps (row1 + j)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (x1, _mm_loadu_ps (row0 + j + 4)));
        b1 = _mm_add_ps (b1, _mm_mul_ps (x1, _mm_loadu_ps (row1 + j + 4)));
        a2 = _mm_add_ps (a2, _mm_mul_ps (x2, _mm_loadu_ps (row0 + j + 8)));
        b2 = _mm_add_ps (b2, _mm_mul_ps (x2, _mm_loadu_ps (row1 + j + 8)));
        a3 = _mm_add_ps (a3, _mm_mul_ps (x3, _mm_loadu_ps (row0 + j + 12)));
        b3 = _mm_add_ps (b3, _mm_mul_ps (x3, _mm_loadu_ps (row1 + j + 12)));
    }
    for (; j < taps; j += 4)
    {
        const __m128 x = _mm_loadu_ps (h + j);
        a0 = _mm_add_ps (a0, _mm_mul_ps (x, _mm_loadu_ps (row0 + j)));
        b0 = _mm_add_ps (b0, _mm_mul_ps (x, _mm_loadu_ps (row1 + j)));
    }
    return { horizontalSum (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3))),
             horizontalSum (_mm_add_ps (_mm_add_ps (b0, b1), _mm_add_ps (b2, b3))) };
}

VANTREL_TARGET_AVX2_FMA float horizontalSum256 (__m256 v) noexcept
{
    const __m128 folded = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 high = _mm_movehl_ps (folded, folded);
    const __m128 pairs = _mm_add_ps (folded, high);
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

VANTREL_TARGET_AVX2_FMA Sums dualDotAvx2Fma (const float* h, const float* row0, const float* row1, int taps) noexcept
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    int j = 0;
    for (; j + 32 <= taps; j += 32)
    {
        const __m256 x0 = _mm256_loadu_ps (h + j), x1 = _mm256_loadu_ps (h + j + 8);
        const __m256 x2 = _mm256_loadu_ps (h + j + 16), x3 = _mm256_loadu_ps (h + j + 24);
        a0 = _mm256_fmadd_ps (x0, _mm256_loadu_ps (row0 + j), a0);
        b0 = _mm256_fmadd_ps (x0, _mm256_loadu_ps (row1 + j), b0);
        a1 = _mm256_fmadd_ps (x1, _mm256_loadu_ps (row0 + j + 8), a1);
        b1 = _mm256_fmadd_ps (x1, _mm256_loadu_ps (row1 + j + 8), b1);
        a2 = _mm256_fmadd_ps (x2, _mm256_loadu_ps (row0 + j + 16), a2);
        b2 = _mm256_fmadd_ps (x2, _mm256_loadu_ps (row1 + j + 16), b2);
        a3 = _mm256_fmadd_ps (x3, _mm256_loadu_ps (row0 + j + 24), a3);
        b3 = _mm256_fmadd_ps (x3, _mm256_loadu_ps (row1 + j + 24), b3);
    }
    for (; j + 8 <= taps; j += 8)
    {
        const __m256 x = _mm256_loadu_ps (h + j);
        a0 = _mm256_fmadd_ps (x, _mm256_loadu_ps (row0 + j), a0);
        b0 = _mm256_fmadd_ps (x, _mm256_loadu_ps (row1 + j), b0);
    }
    __m128 tailA = _mm_setzero_ps(), tailB = tailA;
    if (j < taps) // taps is a multiple of 4: at most one group of four is left
    {
        const __m128 x = _mm_loadu_ps (h + j);
        tailA = _mm_mul_ps (x, _mm_loadu_ps (row0 + j));
        tailB = _mm_mul_ps (x, _mm_loadu_ps (row1 + j));
    }
    const __m256 a = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
    const __m256 b = _mm256_add_ps (_mm256_add_ps (b0, b1), _mm256_add_ps (b2, b3));
    return { horizontalSum256 (_mm256_add_ps (a, _mm256_castps128_ps256 (tailA))) ,
             horizontalSum256 (_mm256_add_ps (b, _mm256_castps128_ps256 (tailB))) };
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
#else
        case SimdPath::sse2:
        case SimdPath::avx2Fma:
            return false;
#endif
    }
    return false;
}

AsicResampler::SimdPath AsicResampler::bestSimdPath() noexcept
{
    if (simdPathAvailable (SimdPath::avx2Fma))
        return SimdPath::avx2Fma;
    if (simdPathAvailable (SimdPath::sse2))
        return SimdPath::sse2;
    return SimdPath::portable;
}

AsicResampler::DualDot AsicResampler::dualDotFor (SimdPath p) noexcept
{
#if VANTREL_X86_64
    if (p == SimdPath::avx2Fma)
        return dualDotAvx2Fma;
    if (p == SimdPath::sse2)
        return dualDotSse2;
#endif
    (void) p;
    return dualDotPortable;
}

bool AsicResampler::useSimdPath (SimdPath p) noexcept
{
    if (! simdPathAvailable (p))
        return false;
    path = p;
    dualDot = dualDotFor (p);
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
    tapCount = kernel->taps;
    rowStride = kernel->stride;
    history.assign (std::size_t (2 * tapCount), 0.0f);
    writeIndex = 0;
    useSimdPath (bestSimdPath());
}

void AsicResampler::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    writeIndex = 0;
}
} // namespace wave::dsp
