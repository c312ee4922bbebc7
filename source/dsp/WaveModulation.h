#pragma once

#include "WaveControlMath.h"
#include "parameters/WaveParameters.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace wave::parameters
{
struct Snapshot;
struct ModulationRoute;
enum class ModulationRouteIndex : int;
}

// The modulation matrix of a voice: what each of the 39 source numbers reads, how a route's
// amount (-64..63) is shaped, and the two small generators that feed sources of their own, the
// control sample-and-hold and the two-way modulation switch.
namespace wave::dsp
{

// The amount curves. All three are square laws, so that small amounts give fine control:
//   amountCurve:       -64..63 to -1..0.969, sign(a) x a^2 / 4096
//   pitchAmountCurve:  -64..63 to semitones, sign(a) x 16 x (a^2 / 4096)^2 (16 at -64)
//   volumeAmountCurve: -7..7 to -0.766..0.766, sign(a) x a^2 / 64
// Amounts beyond the ends act as the ends; NaN acts as 0 (no modulation).
// Inline: the voice shapes a few amounts every sample and a few dozen at each control tick.
inline float signedSquare (float a) noexcept
{
    return a < 0.0f ? -a * a : a * a;
}

inline float amountCurve (float amount) noexcept
{
    return signedSquare (clampFinite (amount, -64.0f, 63.0f, 0.0f)) / 4096.0f;
}

inline float pitchAmountCurve (float amount) noexcept
{
    const float a = clampFinite (amount, -64.0f, 63.0f, 0.0f);
    const float s = a * a / 4096.0f;
    return (a < 0.0f ? -16.0f : 16.0f) * s * s;
}

inline float volumeAmountCurve (float amount) noexcept
{
    return signedSquare (clampFinite (amount, -7.0f, 7.0f, 0.0f)) / 64.0f;
}

// The members of a voice that the modulation sources read, and the state of the two generators.
// The voice derives from this record, so these are the voice's own members under their own
// names; the engine writes the controller inputs directly.
struct VoiceModulationMatrix
{
    // The values a source reads that the voice hands in with each call: this sample's amplifier
    // and wave envelope values, the two LFO outputs, and the mod wheel (0..1), channel pressure
    // (0..1) and pitch bend (semitones, -2..2) of the voice's channel.
    struct Inputs
    {
        float amplifierEnvelope = 0.0f;
        float waveEnvelope = 0.0f;
        std::array<float, 2> lfoOutputs {};
        float modWheel = 0.0f;
        float pressure = 0.0f;
        float pitchBend = 0.0f;
    };

    // Source numbers 0..38; others read 0 (a negative number reads as 0, LFO 1).
    static constexpr int sourceCount = 39;

    // Every source is a signal within -1..1. What it reads is limited to that range, and a NaN
    // (from a corrupt state or a broken sum) reads 0, so that no route can carry a non-finite
    // value into the voice.
    float sourceValue (int source, const Inputs& inputs) const noexcept;

    // A route's value, its source times its control, before the destination's amount curve.
    float routeValue (const wave::parameters::ModulationRoute& route, const Inputs& inputs) const noexcept;
    float routeValue (const wave::parameters::Snapshot& sound, wave::parameters::ModulationRouteIndex route, const Inputs& inputs) const noexcept;

    // One host sample of the control sample-and-hold: it samples its source at once after a reset
    // and then at every wrap of a clock of 0.09..24 Hz (a larger rate value is a slower clock).
    void updateControlSampleAndHold (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept;

    // updateControlSampleAndHold in two halves, for a caller that works out the source only when
    // it is sampled: the clock's step, true when the source is to be sampled now, and the sample.
    bool advanceSampleAndHoldClock (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept;
    // The clock's step of phase for this sample, with its rate worked out again for a modulated
    // rate value that has changed: the part of advanceSampleAndHoldClock before the phase moves.
    double sampleAndHoldIncrement (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept;
    void takeSampleAndHold (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept;

    // One host sample of the modulation switch: (1, 0) while its source reaches the threshold,
    // else (0, 1).
    void updateModSwitch (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept;

    // The host rate the sample-and-hold clock counts in (at least 1 Hz; NaN and infinities 1 Hz).
    void prepareModulation (double rate) noexcept;

    // The clock's rate in Hz for a rate value 0..127 (0 is the fastest clock).
    static double sampleAndHoldClockRate (float rateValue) noexcept;

    // The generators' idle state: clock and value 0, not primed, switch (0, 1). A note start
    // leaves them alone, so the clock runs on across notes.
    void resetModulation() noexcept;

    float filterEnvelopeValue = 0.0f;        // 0..1
    float freeEnvelopeValue = 0.0f;          // -1..1
    float sampleAndHoldValue = 0.0f;
    std::array<float, 2> modSwitch { 0.0f, 1.0f };
    int note = -1;                           // sounding note 0..127, -1 when idle
    float velocity = 0.0f;                   // 0..1
    bool gate = false;                       // the key is held
    float cc16Bipolar = 0.0f;                // -1..1
    float keyboardButtonA = 0.0f;
    float keyboardButtonB = 0.0f;
    float cc7 = 0.0f;
    float cc10Bipolar = 0.0f;                // -1..1
    float cc2 = 0.0f;
    float controlA = 0.0f;
    float controlB = 0.0f;

    double sampleRate = 44100.0;
    double sampleAndHoldPhase = 0.0;
    bool sampleAndHoldPrimed = false;

    // The clock's rate in Hz for the last rate value (0..127, -1 = none yet): the exponential is
    // worked out again only when the modulated rate value changes.
    float sampleAndHoldRateValue = -1.0f;
    double sampleAndHoldRateHz = 24.0;
};

// Inline: the voice runs these every sample.
inline double VoiceModulationMatrix::sampleAndHoldIncrement (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    // Sources are finite, so an amount of 0 needs no look at its source.
    const float depth = amountCurve (sound.sampleAndHoldRateModAmount) * 128.0f;
    const float rateValue = (depth != 0.0f ? depth * sourceValue (sound.sampleAndHoldRateModSource, inputs) : 0.0f)
                          + sound.sampleAndHoldRate;
    // The rate value counts the other way round from the LFO scale: 0 is the fastest clock.
    const float clampedRate = clampFinite (rateValue, 0.0f, 127.0f, 0.0f);
    if (clampedRate != sampleAndHoldRateValue)
    {
        sampleAndHoldRateValue = clampedRate;
        sampleAndHoldRateHz = sampleAndHoldClockRate (clampedRate);
    }
    return sampleAndHoldRateHz / sampleRate;
}

inline bool VoiceModulationMatrix::advanceSampleAndHoldClock (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    sampleAndHoldPhase += sampleAndHoldIncrement (sound, inputs);
    if (sampleAndHoldPrimed && sampleAndHoldPhase < 1.0)
        return false;
    sampleAndHoldPhase -= std::floor (sampleAndHoldPhase);
    return true;
}

inline void VoiceModulationMatrix::updateModSwitch (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    // The threshold's top is 63/64, so a source at exactly +1 always switches on.
    const float threshold = clampFinite (sound.modSwitchThreshold / 64.0f, -1.0f, 0.984375f, 0.0f);
    if (sourceValue (sound.modSwitchSource, inputs) >= threshold)
        modSwitch = { 1.0f, 0.0f };
    else
        modSwitch = { 0.0f, 1.0f };
}

// Inline: the voice asks for several sources every sample and a few dozen at each control tick.
inline float VoiceModulationMatrix::sourceValue (int source, const Inputs& in) const noexcept
{
    float v = 0.0f;
    switch (std::max (source, 0))
    {
        case 0:  v = in.lfoOutputs[0]; break;
        case 1:  v = in.lfoOutputs[1]; break;
        case 2:  v = in.amplifierEnvelope; break;
        case 3:  v = filterEnvelopeValue; break;
        case 4:  v = in.waveEnvelope; break;
        case 5:  v = freeEnvelopeValue; break;
        case 10: v = sampleAndHoldValue; break;
        case 11: v = modSwitch[0]; break;
        case 12: v = modSwitch[1]; break;
        case 13: v = ((float) note - 60.0f) / 60.0f; break;   // keytrack, limited below
        case 14: v = velocity; break;
        case 16: v = in.pressure; break;
        case 21: v = in.pitchBend * 0.5f; break;                // +-2 semitones of bend as -1..1
        case 22: v = in.modWheel; break;
        case 23: v = std::max (cc16Bipolar, 0.0f); break;
        case 24: v = std::max (-cc16Bipolar, 0.0f); break;
        case 25: v = cc16Bipolar; break;
        case 26: v = gate ? 1.0f : 0.0f; break;
        case 29: v = keyboardButtonA; break;
        case 30: v = keyboardButtonB; break;
        case 31: v = cc7; break;
        case 32: v = cc10Bipolar; break;
        case 33: v = cc2; break;
        case 34: v = controlA; break;
        case 35: v = controlB; break;
        case 37: v = -1.0f; break;
        case 38: v = 1.0f; break;
        default: break;   // 6..9, 15, 17..20, 27, 28, 36 and above 38 are unconnected
    }
    return clampFinite (v, -1.0f, 1.0f, 0.0f);
}

} // namespace wave::dsp
