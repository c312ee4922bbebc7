#pragma once

// Shared pieces of the wave chip tests: a sample array in the wavetable bank's layout that the
// tests fill with codes of their choosing, and the level of a sine after a stage.

#include "dsp/WavetableBank.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace wave::test
{
struct TestWaves
{
    std::vector<std::int8_t> samples = std::vector<std::int8_t> (std::size_t (dsp::WavetableBank::sampleCount), 0);

    std::int8_t& at (int table, int wave, int sample)
    {
        return samples[dsp::WavetableBank::sampleIndex (table, wave, sample)];
    }
    const std::int8_t* data() const { return samples.data(); }
};

// Runs `stage` on a sine of `hz` and `amplitude` at `rate` and returns the output's level in dB
// relative to the input (from the RMS over whole cycles after `settle` samples).
inline double sineGainDb (const std::function<float (float)>& stage, double hz, double rate,
                          double amplitude, int settle, int measure)
{
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (int n = 0; n < settle; ++n)
        stage (static_cast<float> (amplitude * std::sin (w * n)));
    double sumSquares = 0.0;
    for (int n = settle; n < settle + measure; ++n)
    {
        const double y = stage (static_cast<float> (amplitude * std::sin (w * n)));
        sumSquares += y * y;
    }
    const double rms = std::sqrt (sumSquares / measure);
    return 20.0 * std::log10 (rms * std::numbers::sqrt2 / amplitude);
}
} // namespace wave::test
