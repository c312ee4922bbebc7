#pragma once

// The instrument's output circuit, applied to the engine's stereo sum.
//
// Per channel: the output coupling capacitor (a 3.2 Hz DC blocker), the output amplifier's soft
// clipping, whose drive grows as the circuit ages, the amplifier's slew-rate limit, which
// tightens with age, and a little white noise from the output stage itself, also growing with
// age. The engine owns one stage and runs it once per host sample on the mix of all voices,
// before the output gain, with the performance's circuit age.

#include <cstdint>

namespace wave::dsp
{
class WaveOutputStage
{
public:
    struct Output
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    WaveOutputStage();

    // The host rate, at least 1 Hz (NaN and values below give 1 Hz, values above 100 MHz give
    // 100 MHz); then as reset. Allocates nothing.
    void prepare (double rate) noexcept;

    // Clears the state and restarts the noise, and forgets the age, so that the next process
    // computes the age-dependent values for its own age.
    void reset() noexcept;

    // One host sample of the mix. The age is limited to 0..1 (NaN acts as 0). A NaN input acts as
    // silence, and inputs beyond +-1e6 are limited to it.
    Output process (float left, float right, float age) noexcept;

    // Read-only views for the tests and the engine's display.
    double getSampleRate() const noexcept { return sampleRate; }
    float getDcCoefficient() const noexcept { return dcCoefficient; }
    float getSlewLimit() const noexcept { return slewLimit; }
    float getDrive() const noexcept { return drive; }
    float getNoiseLevel() const noexcept { return noiseLevel; }

    static constexpr std::uint32_t noiseSeed = 0x6D2B79F5u;

private:
    void updateAgeTerms (float age) noexcept;

    double sampleRate = 44100.0;
    float previousLeft = 0.0f, previousRight = 0.0f;
    float dcLeft = 0.0f, dcRight = 0.0f;
    float slewLeft = 0.0f, slewRight = 0.0f;
    std::uint32_t noiseState = noiseSeed;
    float rememberedAge = -1.0f;
    float dcCoefficient = 0.0f;
    float slewLimit = 0.0f;
    float drive = 0.0f;
    float noiseLevel = 0.0f;
};
} // namespace wave::dsp
