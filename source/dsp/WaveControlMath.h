#pragma once

#include <cmath>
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

} // namespace wave::dsp
