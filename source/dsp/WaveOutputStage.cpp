/*
 * Turns one stereo sample at a time into the output circuit's signal, left and right running
 * through the same function with shared coefficients but separate state. The coefficients depend
 * on sample rate and age, so process recomputes them only when the limited age changes. A new rate
 * takes effect through reset, which prepare calls after storing it.
 */
#include "dsp/WaveOutputStage.h"

#include "dsp/FastTanh.h"
#include "dsp/WaveControlMath.h"
#include "dsp/XorshiftNoise.h"

#include <algorithm>
#include <cmath>

namespace wave::dsp
{
namespace
{
// The output amplifier moves at most about 320000 full-scale units per second (a new circuit)
// down to 240000 (an aged one).
constexpr float newSlewPerSecond = 320000.0f;
constexpr float agedSlewLossPerSecond = 80000.0f;

// References to the stage's own members, so what runChannel writes carries over to the next
// sample.
struct ChannelState
{
    float& previousInput;
    float& dcState;
    float& slewState;
};

VANTREL_ALWAYS_INLINE float runChannel (ChannelState s, float input, float dcCoefficient, float drive,
                                        float slewLimit, float noise) noexcept
{
    const float u = boundedSignal (input);
    const float h = u - s.previousInput + dcCoefficient * s.dcState;
    s.previousInput = u;
    s.dcState = h;

    const float t = fastTanh (h * drive);
    const float step = std::clamp (t - s.slewState, -slewLimit, slewLimit);
    s.slewState += step;
    // Noise is added after the state is stored, so it never enters the slew limiting.
    return s.slewState + noise;
}
} // namespace

WaveOutputStage::WaveOutputStage()
{
    reset();
}

void WaveOutputStage::prepare (double rate) noexcept
{
    constexpr double highest = 1.0e8;
    sampleRate = rate > 1.0 ? std::min (rate, highest) : 1.0;
    reset();
}

void WaveOutputStage::reset() noexcept
{
    previousLeft = previousRight = 0.0f;
    dcLeft = dcRight = 0.0f;
    slewLeft = slewRight = 0.0f;
    noiseState = noiseSeed;
    updateAgeTerms (0.0f);
    // -1 lies outside the limited range 0..1, so the next process always recomputes.
    rememberedAge = -1.0f;
}

void WaveOutputStage::updateAgeTerms (float age) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    dcCoefficient = std::exp (-20.106194f / rate); // 2 pi x 3.2 Hz
    // Largest change per sample: at 192 kHz about 1.67 for age 0 and 1.25 for age 1.
    slewLimit = (newSlewPerSecond - agedSlewLossPerSecond * age) / rate;
    drive = 0.82f + 0.12f * age;
    noiseLevel = 1.5e-6f + 4.0e-6f * age;
}

WaveOutputStage::Output WaveOutputStage::process (float left, float right, float ageIn) noexcept
{
    const float age = clampFinite (ageIn, 0.0f, 1.0f, 0.0f);
    if (age != rememberedAge)
    {
        rememberedAge = age;
        updateAgeTerms (age);
    }

    const std::uint32_t r1 = xorshift32 (noiseState);
    // Continuing from r1 gives each channel its own noise value from one sequence.
    const std::uint32_t r2 = xorshift32 (r1);
    noiseState = r2;

    return { runChannel ({ previousLeft, dcLeft, slewLeft }, left, dcCoefficient, drive, slewLimit,
                         noiseLevel * xorshiftToSignedUnit (r1)),
             runChannel ({ previousRight, dcRight, slewRight }, right, dcCoefficient, drive, slewLimit,
                         noiseLevel * xorshiftToSignedUnit (r2)) };
}
} // namespace wave::dsp
