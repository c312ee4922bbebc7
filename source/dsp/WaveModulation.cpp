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

void VoiceModulationMatrix::takeSampleAndHold (const wave::parameters::Snapshot& sound, const Inputs& inputs) noexcept
{
    sampleAndHoldValue = sourceValue (sound.sampleAndHoldSource, inputs);
    sampleAndHoldPrimed = true;
}

void VoiceModulationMatrix::prepareModulation (double rate) noexcept
{
    sampleRate = validSampleRate (rate);
    resetModulation();
}

double VoiceModulationMatrix::sampleAndHoldClockRate (float rateValue) noexcept
{
    // The LFOs' rate scale (0.09 x 266.67^(v / 127) Hz) turned round. A modulated clock works
    // its rate out every sample, in the control lanes too, so it takes the exponential that
    // they repeat bit for bit.
    const double v = clampFinite (127.0f - rateValue, 0.0f, 127.0f, 0.0f);
    return 0.09 * controlmath::exponential (v * WaveLfo::logRatioPerStep);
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
