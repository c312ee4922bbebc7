#include "WaveModulation.h"

#include "WaveControlMath.h"
#include "WaveLfo.h"

#include "parameters/WaveParameters.h"

#include <algorithm>
#include <cmath>

namespace wave::dsp
{

namespace
{

float signedSquare (float a) noexcept
{
    return a < 0.0f ? -a * a : a * a;
}

} // namespace

float amountCurve (float amount) noexcept
{
    return signedSquare (clampFinite (amount, -64.0f, 63.0f, 0.0f)) / 4096.0f;
}

float pitchAmountCurve (float amount) noexcept
{
    const float a = clampFinite (amount, -64.0f, 63.0f, 0.0f);
    const float s = a * a / 4096.0f;
    return (a < 0.0f ? -16.0f : 16.0f) * s * s;
}

float volumeAmountCurve (float amount) noexcept
{
    return signedSquare (clampFinite (amount, -7.0f, 7.0f, 0.0f)) / 64.0f;
}

float VoiceModulationMatrix::sourceValue (int source, const Inputs& in) const noexcept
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

float VoiceModulationMatrix::routeValue (const wave::parameters::ModulationRoute& route, const Inputs& inputs) const noexcept
{
    return sourceValue (route.source, inputs) * sourceValue (route.control, inputs);
}

float VoiceModulationMatrix::routeValue (const wave::parameters::Snapshot& sound,
                                         wave::parameters::ModulationRouteIndex route,
                                         const Inputs& inputs) const noexcept
{
    return routeValue (sound.route (route), inputs);
}

void VoiceModulationMatrix::updateControlSampleAndHold (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    const float rateValue = amountCurve (sound.sampleAndHoldRateModAmount) * 128.0f * sourceValue (sound.sampleAndHoldRateModSource, inputs)
                          + sound.sampleAndHoldRate;
    // The rate value counts the other way round from the LFO scale: 0 is the fastest clock.
    const double hz = WaveLfo::rateHz (127.0f - clampFinite (rateValue, 0.0f, 127.0f, 0.0f));
    sampleAndHoldPhase += hz / sampleRate;

    if (sampleAndHoldPrimed && sampleAndHoldPhase < 1.0)
        return;

    sampleAndHoldPhase -= std::floor (sampleAndHoldPhase);
    sampleAndHoldValue = sourceValue (sound.sampleAndHoldSource, inputs);
    sampleAndHoldPrimed = true;
}

void VoiceModulationMatrix::updateModSwitch (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    // The threshold's top is 63/64, so a source at exactly +1 always switches on.
    const float threshold = clampFinite (sound.modSwitchThreshold / 64.0f, -1.0f, 0.984375f, 0.0f);
    if (sourceValue (sound.modSwitchSource, inputs) >= threshold)
        modSwitch = { 1.0f, 0.0f };
    else
        modSwitch = { 0.0f, 1.0f };
}

void VoiceModulationMatrix::prepareModulation (double rate) noexcept
{
    sampleRate = validSampleRate (rate);
    resetModulation();
}

void VoiceModulationMatrix::resetModulation() noexcept
{
    sampleAndHoldPhase = 0.0;
    sampleAndHoldPrimed = false;
    sampleAndHoldValue = 0.0f;
    modSwitch = { 0.0f, 1.0f };
}

} // namespace wave::dsp
