#include "dsp/WaldorfAsic.h"

#include <numbers>

namespace wave::dsp
{
void AsicHighpassFilter::updateCoefficients (float fc) noexcept
{
    cachedCutoff = fc;
    // fc <= 0.45 x rate keeps the pre-warp below a quarter turn: g stays finite and positive.
    const double g = std::tan (std::numbers::pi * double (fc) / sampleRate);
    const double b1 = 1.0 / (1.0 + g * (std::numbers::sqrt2 + g));
    a1 = static_cast<float> (b1);
    a2 = static_cast<float> (g * b1);
    a3 = static_cast<float> (g * g * b1);
}

void ReconstructionStage::prepare (double rate) noexcept
{
    sampleRate = asic::saneRate (rate);
    build();
    reset();
}

void ReconstructionStage::build() noexcept
{
    builtAge = age;

    // The DAC's output swing saturates softly, and more so in an older circuit.
    const double k = 1.0 + 0.16 * double (age);
    for (int i = 0; i < tableSize; ++i)
        table[std::size_t (i)] = static_cast<float> (std::tanh (k * (i - 127) / 127.0));

    constexpr double smoothingPole = 48380.527; // 2 pi x 7700 Hz
    constexpr double dcPole = 43.9823;          // 2 pi x 7 Hz
    c1 = static_cast<float> (1.0 - std::exp (-smoothingPole / sampleRate));

    // The 2-pole smoother's pre-warp is held below 0.45 of a half turn: at rates under about
    // 34 kHz it would otherwise pass a quarter turn and give a negative or infinite gain. At the
    // chip rate it is 0.19 and untouched.
    const double g = std::tan (std::min (smoothingPole / sampleRate, 0.45 * std::numbers::pi));
    const double b1 = 1.0 / (1.0 + g * (0.5 + g));
    a1 = static_cast<float> (b1);
    a2 = static_cast<float> (g * b1);
    a3 = static_cast<float> (g * g * b1);

    dc = static_cast<float> (std::exp (-dcPole / sampleRate));
}
} // namespace wave::dsp
