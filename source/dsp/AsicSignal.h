#pragma once

// Small numeric rules shared by the wave chip model and its resampler.

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace wave::dsp::asic
{
// The wave chip's sample clock.
inline constexpr double chipRate = 250000.0;

// A rate handed to a chip stage or to the resampler that is not a number or lies below 1 Hz
// counts as 1 Hz; one above maximumRate counts as maximumRate. Far beyond any audio or chip
// clock, the bound keeps every cutoff ratio and pre-warped coefficient finite.
inline constexpr double maximumRate = 1.0e9;

inline double saneRate (double rate) noexcept
{
    if (! (rate >= 1.0))
        return 1.0;
    return std::min (rate, maximumRate);
}

// Rounds to the nearest integer with halves to the even neighbour, for |x| < 2^22, in the
// processor's default rounding mode (which the engine never changes). On x86-64 that is one
// conversion instruction; elsewhere adding 1.5 x 2^23 leaves no fraction bits in the float, so the
// addition itself rounds.
inline int roundHalfEven (float x) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtss_si32 (_mm_set_ss (x));
#else
    constexpr float shift = 12582912.0f;
    return static_cast<int> ((x + shift) - shift);
#endif
}

// Rounds to the nearest integer with halves away from zero, for |x| < 2^30. In double, x + 0.5
// is exact, and the conversion truncates towards zero.
inline int roundHalfAwayFromZero (float x) noexcept
{
    return static_cast<int> (double (x) + std::copysign (0.5, double (x)));
}

// A signal sample held within +-limit; one that is not a number counts as silence. Used where an
// infinity or a huge value would otherwise poison a filter state or a resampler history for good.
inline float saneSignal (float x, float limit) noexcept
{
    if (x >= -limit && x <= limit)
        return x;
    return x > 0.0f ? limit : (x < 0.0f ? -limit : 0.0f);
}
} // namespace wave::dsp::asic
