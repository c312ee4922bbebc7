#pragma once

// Guards for floats that arrive from outside the engine: host parameters, plug-in state and
// modulation sums. NaN compares false with everything, so a plain std::clamp lets it through,
// and infinities turn later arithmetic into NaN (inf - inf); both must be settled before a value
// reaches a conversion to int, an index, a division or a filter state.

#include <cmath>

namespace wave::dsp
{
// x limited to lo..hi; NaN gives nanValue.
constexpr float clampOr (float x, float lo, float hi, float nanValue) noexcept
{
    if (x != x)
        return nanValue;
    return x < lo ? lo : (x > hi ? hi : x);
}

// An audio signal: NaN becomes silence, and magnitudes are limited to 1e6, far beyond anything
// the voices can produce, so that no sum or difference of two of them overflows.
constexpr float boundedSignal (float x) noexcept
{
    constexpr float limit = 1.0e6f;
    return clampOr (x, -limit, limit, 0.0f);
}
} // namespace wave::dsp
