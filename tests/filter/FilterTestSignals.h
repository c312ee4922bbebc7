#pragma once

// Signal measurements shared by the filter and output-stage tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace wave::test
{
// Amplitude of the component at `hz` in `samples` (sampled at `rate`), by correlation with a sine
// and a cosine over the whole buffer; the buffer should hold a whole number of cycles.
inline double toneAmplitude (const std::vector<float>& samples, double hz, double rate)
{
    double s = 0.0;
    double c = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        s += samples[n] * std::sin (w * static_cast<double> (n));
        c += samples[n] * std::cos (w * static_cast<double> (n));
    }
    const auto count = static_cast<double> (samples.size());
    return 2.0 * std::sqrt (s * s + c * c) / count;
}

inline double rms (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float x : samples)
        sum += static_cast<double> (x) * x;
    return std::sqrt (sum / static_cast<double> (samples.size()));
}

inline float peak (const std::vector<float>& samples)
{
    float largest = 0.0f;
    for (const float x : samples)
        largest = std::max (largest, std::abs (x));
    return largest;
}

// Frequency of an oscillation from its upward zero crossings (interpolated).
inline double crossingFrequency (const std::vector<float>& samples, double rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t n = 1; n < samples.size(); ++n)
    {
        const float a = samples[n - 1];
        const float b = samples[n];
        if (a < 0.0f && b >= 0.0f)
        {
            const double at = static_cast<double> (n - 1) + a / (a - b);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    if (crossings == 0)
        return 0.0;
    return rate * crossings / (last - first);
}

// The engine's noise generator, written out here from its definition: the tests check the
// classes' noise against it.
inline std::uint32_t referenceXorshift (std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

inline double referenceSignedUnit (std::uint32_t s)
{
    return static_cast<double> (static_cast<std::int32_t> (s)) / 2147483648.0;
}
} // namespace wave::test
