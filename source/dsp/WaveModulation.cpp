#include "WaveModulation.h"

#include "WaveControlMath.h"
#include "WaveLfo.h"

#include "parameters/WaveParameters.h"

#include <algorithm>
#include <cmath>

namespace wave::dsp
{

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
    if (advanceSampleAndHoldClock (sound, inputs))
        takeSampleAndHold (sound, inputs);
}

bool VoiceModulationMatrix::advanceSampleAndHoldClock (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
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
        sampleAndHoldRateHz = WaveLfo::rateHz (127.0f - clampedRate);
    }
    sampleAndHoldPhase += sampleAndHoldRateHz / sampleRate;
    if (sampleAndHoldPrimed && sampleAndHoldPhase < 1.0)
        return false;
    sampleAndHoldPhase -= std::floor (sampleAndHoldPhase);
    return true;
}

void VoiceModulationMatrix::takeSampleAndHold (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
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
    sampleAndHoldRateValue = -1.0f;
}

} // namespace wave::dsp
