#pragma once

// The busy sound of the voice benchmarks: every route from a moving source (LFOs, the four
// envelopes, sample-and-hold, switch; some controls the mod wheel), filter mode 3, resonance 0.8,
// both LFOs (one smooth random, one humanized), a glide (the benchmarks keep it turning round),
// a looping 4-point wave envelope, the free envelope, sample-and-hold with LFO rate modulation,
// noise and filter-envelope stage modulation.

#include "parameters/WaveParameters.h"

namespace wave::bench
{
inline wave::parameters::Snapshot busySound()
{
    wave::parameters::Snapshot s;
    s.filterMode = 3;
    s.resonance = 0.8f;
    s.cutoff = 1200.0f;
    s.highpassCutoff = 60.0f;
    s.highpassEnvelopeSelect = 2;
    s.highpassEnvelopeAmount = 10.0f;
    s.lfo1Rate = 80.0f;
    s.lfo2Rate = 55.0f;
    s.lfo2Shape = 4;
    s.lfo1Humanize = 3;
    s.waveEnvTime1 = 20.0f;
    s.waveEnvLevel1 = 127.0f;
    s.waveEnvTime2 = 25.0f;
    s.waveEnvLevel2 = 30.0f;
    s.waveEnvTime3 = 20.0f;
    s.waveEnvLevel3 = 90.0f;
    s.waveEnvTime4 = 30.0f;
    s.waveEnvLevel4 = 10.0f;
    s.waveEnvKeyOff = 3;
    s.waveEnvLoopStart = 0;
    s.waveEnvLoopEnabled = true;
    s.scan = 50.0f;
    s.scan2 = -40.0f;
    s.freeEnvTime1 = 30.0f;
    s.freeEnvLevel1 = 50.0f;
    s.freeEnvTime2 = 40.0f;
    s.freeEnvLevel2 = -30.0f;
    s.sampleAndHoldSource = 1;
    s.sampleAndHoldRate = 30.0f;
    s.sampleAndHoldRateModSource = 0;
    s.sampleAndHoldRateModAmount = 10.0f;
    s.modSwitchSource = 0;
    s.filterEnvAttackModSource = 14;
    s.filterEnvAttackModAmount = 20.0f;
    s.filterEnvDecayModSource = 13;
    s.filterEnvDecayModAmount = 20.0f;
    s.filterEnvSustainModSource = 22;
    s.filterEnvSustainModAmount = 20.0f;
    s.filterEnvReleaseModSource = 14;
    s.filterEnvReleaseModAmount = 20.0f;
    s.noise = 0.05f;
    s.glideActive = true;
    s.glideRateModSource = 14;
    s.glideRateModAmount = 5.0f;

    // Every route moves: sources LFO 1, LFO 2, the envelopes, sample-and-hold and the switch,
    // with moderate amounts (the pitch routes a light vibrato).
    const int sources[] { 0, 1, 2, 3, 4, 5, 10, 11 };
    for (int r = 0; r < wave::parameters::modulationRouteCount; ++r)
        s.routes[std::size_t (r)] = { sources[r % 8], r % 3 == 0 ? 22 : 38, (r % 2 == 0 ? 1.0f : -1.0f) * float (8 + r % 5) };
    s.route (wave::parameters::ModulationRouteIndex::lfo1LevelMod) = { 4, 38, 50.0f };
    s.route (wave::parameters::ModulationRouteIndex::lfo2LevelMod) = { 3, 38, -50.0f };
    return s;
}
} // namespace wave::bench
