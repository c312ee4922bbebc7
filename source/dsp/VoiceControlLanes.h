#pragma once

// The control steps of a voice card's voices side by side, in the lanes of SSE2 or AVX2 vectors.
//
// Per host sample a sounding voice runs its control step (Voice::processControls), the first half
// of its filter's control step (Cem3387::beginControlStep) and its note-end check
// (Voice::processAfterFilter). Most samples of a held note change little: counters count down
// (the control tick, the envelopes' ticks), phases move (the LFOs, the sample-and-hold clock, the
// chip clock), the base cutoff and the filter's control voltages slew, the envelopes' segments
// ramp and the filter's noise runs; everything else holds until the next tick. Here those
// samples ("quiet" samples) run for all voices of a lane block at once, one voice per lane, with
// each voice's values in rows of the block: every lane does the voice's own operations in their
// order, in the same precision and without fused arithmetic, so each voice's state and its
// outputs are exactly those of its own steps, bit for bit.
//
// Whatever does not fit that pattern runs through the voice's own steps, for that voice and
// sample alone: a sample on which a counter or a phase reaches its end (a control tick, an
// envelope tick, the end of an envelope segment, an LFO's or the sample-and-hold clock's cycle),
// and every sample of a voice in a state that changes more than that (a glide, the amplifier's
// per-sample attack, the release tail, the filter envelope's delay, a voice just started). Such a
// voice's values go back into the voice before its own step and are taken up again after it. What
// a quiet sample reads now and then without a change of state (an LFO's output where it is read,
// the sample-and-hold clock or the mod switch on a source that moves every sample, and the
// filter's table look-up, resonance and pan terms where their controls moved) runs voice by voice
// on the block's values, in the place of the sample where the voice's own step has it.
//
// The requests of each sample go into the chip lanes' rows and the first halves of the filters'
// control steps into the filter lanes' rows, for all lanes with a few vector stores.
//
// Nothing here allocates; the object holds its rows (about 9 KB) and may live on the stack.

#include "dsp/AsicChipLanes.h"
#include "dsp/Cem3387Lanes.h"
#include "dsp/LanePath.h"
#include "dsp/WaveEngine.h"

#include <cstdint>

namespace wave::dsp
{
class VoiceControlLanes
{
public:
    static constexpr int maximumLanes = 16;
    static constexpr int maximumSamples = 32;
    static_assert (maximumLanes == AsicChipLanes::maximumLanes && maximumLanes == Cem3387Lanes::maximumLanes);
    static_assert (maximumSamples == AsicChipLanes::maximumSamples && maximumSamples == Cem3387Lanes::maximumSamples);

    using Path = LanePath;
    using Voice = WaveEngine::Voice;
    using VoiceJob = WaveEngine::VoiceJob;

    VoiceControlLanes() noexcept {}

    // The control work of `samples` samples (1..maximumSamples) of jobs[0..lanes-1], lane l for
    // jobs[l]: for each sample of a sounding voice, exactly
    //   request = voice.processControls (sound, modWheel, pressure, pitchBend, lfosReadEverySample (sound));
    //   chips.push (l, request.chipSamples, voice.chipSettings, request.readFraction);
    //   filters.pushPending (l, voice.filter.beginControlStep (request.vca));
    //   voice.processAfterFilter();
    // then, once the voice has ended, its LFOs run on as an idle voice's do; every voice's LFO
    // outputs are settled at the end. The caller has begun both blocks and given each lane whose
    // voice sounds at the start its stages and its filter. On the oneByOne path (or a processor
    // without the lanes) the voices run one by one, with the same result.
    void run (VoiceJob* const* jobs, int lanes, int samples, AsicChipLanes& chips, Cem3387Lanes& filters, Path path) noexcept;

    // The lane-samples of the last run that ran in the lanes (for tests and measurements).
    int quietSamples() const noexcept { return quietCount; }

    //------------------------------------------------------------------------------------------
    // The voices' values as the lane kernels see them: one row of maximumLanes values each.
    struct Rows
    {
        // Counters and phases, in double precision as the voice keeps them.
        alignas (64) double amplifierCountdown[maximumLanes];
        alignas (64) double controlCountdown[maximumLanes];
        alignas (64) double filterCountdown[maximumLanes];
        alignas (64) double lfoPhase[2][maximumLanes];
        alignas (64) double lfoIncrement[2][maximumLanes];
        alignas (64) double holdPhase[maximumLanes];
        alignas (64) double holdIncrement[maximumLanes];
        alignas (64) double chipPhase[maximumLanes];
        alignas (64) double chipStep[maximumLanes];
        // The base cutoff's glide and the wave and free envelopes' segments.
        alignas (64) float cutoff[maximumLanes];
        alignas (64) float cutoffTarget[maximumLanes];
        alignas (64) float cutoffSmoothing[maximumLanes];
        alignas (64) float waveValue[maximumLanes];
        alignas (64) float waveStep[maximumLanes];
        alignas (64) std::int32_t waveLeft[maximumLanes];
        alignas (64) float freeValue[maximumLanes];
        alignas (64) float freeStep[maximumLanes];
        alignas (64) std::int32_t freeLeft[maximumLanes];
        // The filter's control voltages (cutoff, resonance, pan, VCA) and what its control step
        // hands on.
        alignas (64) float smoothed[4][maximumLanes];
        alignas (64) float codes[4][maximumLanes];
        alignas (64) float slew[maximumLanes];
        alignas (64) float rememberedCutoff[maximumLanes];
        alignas (64) float cutoffOffset[maximumLanes];
        alignas (64) float rememberedResonance[maximumLanes];
        alignas (64) float rememberedPan[maximumLanes];
        alignas (64) float stageCoefficient[maximumLanes];
        alignas (64) float resonance[maximumLanes];
        alignas (64) float resonanceGain[maximumLanes];
        alignas (64) float driveGain[maximumLanes];
        alignas (64) float panValue[maximumLanes];
        alignas (64) float leftGain[maximumLanes];
        alignas (64) float rightGain[maximumLanes];
        alignas (64) float amplifierLeak[maximumLanes];
        alignas (64) float saturationScale[maximumLanes];
        alignas (64) float inputNoiseScale[maximumLanes];
        alignas (64) float outputNoiseScale[maximumLanes];
        alignas (64) std::uint32_t noise[maximumLanes];
        // For the lanes whose LFO outputs, modulated sample-and-hold clock and mod switch are
        // worked out in the lanes: the LFOs' outputs (times their levels, as the sources read
        // them) and what a quiet sample works them out from, the clock's modulation, rate and
        // phase, and the switch's threshold and state. A source is 0 or 1 (an LFO), 4 (the wave
        // envelope) or 5 (the free envelope).
        alignas (64) float lfoOutput[2][maximumLanes];
        alignas (64) float lfoLastOutput[2][maximumLanes]; // before the level (WaveLfo::getLastOutput)
        alignas (64) float lfoLevel[2][maximumLanes];
        alignas (64) float lfoPreviousRandom[2][maximumLanes];
        alignas (64) float lfoCurrentRandom[2][maximumLanes];
        alignas (64) std::int32_t lfoShape[2][maximumLanes];
        alignas (64) double lfoSymmetryPoint[2][maximumLanes];
        alignas (64) double lfoRisingSlope[2][maximumLanes];
        alignas (64) double lfoFallingSlope[2][maximumLanes];
        alignas (64) std::int32_t holdSource[maximumLanes];
        alignas (64) float holdDepth[maximumLanes];
        alignas (64) float holdRate[maximumLanes];
        alignas (64) float holdRateValue[maximumLanes];
        alignas (64) double holdRateHz[maximumLanes];
        alignas (64) double holdSampleRate[maximumLanes];
        alignas (64) std::int32_t switchSource[maximumLanes];
        alignas (64) float switchThreshold[maximumLanes];
        alignas (64) float switchOn[maximumLanes];
    };

    // Which lanes take part in what, one bit per lane.
    struct LaneBits
    {
        std::uint32_t inRows = 0;         // lanes whose values are in the rows
        std::uint32_t filterCounting = 0; // the filter envelope counts towards its tick
        std::uint32_t waveRamp = 0;       // the wave envelope ramps
        std::uint32_t freeRamp = 0;       // the free envelope ramps
        std::uint32_t holdClock = 0;      // the sample-and-hold clock runs at a rate that holds
    };

private:
    void runLanes (int samples, bool avx2) noexcept;
    bool takeUp (int lane, bool stretchStart) noexcept;
    void putBack (int lane) noexcept;
    void ownSample (int lane, int sample) noexcept;
    void quietExtras (int lane, bool beforeTick) noexcept;
    void quietExtrasInLanes (std::uint32_t lanes, std::uint32_t beforeTick, int laneWidth) noexcept;
    Voice::Inputs rowInputs (int lane) noexcept;

    Rows rows;
    LaneBits bits;
    // Lanes that read more than the rows on a quiet sample: the sample-and-hold clock on a
    // source that moves every sample, the mod switch likewise (or its first sample of the
    // stretch), and the LFOs whose outputs are read every sample, and the LFOs whose outputs lag.
    std::uint32_t holdMoving = 0;
    std::uint32_t switchMoving = 0;
    std::uint32_t switchDue = 0;
    std::uint32_t lfoEverySample[2] {};
    std::uint32_t lfoPending[2] {};
    std::uint32_t extrasInLanes = 0; // lanes whose LFO outputs, clock and switch live in the rows
    bool extrasInVectors = false;    // those extras run in vectors (AVX2)
    std::uint32_t lfoSineLanes[2] {}; // of those, the lanes whose LFO k has the sine shape
    const float* sharedTable = nullptr;  // the stage coefficient table of the lanes in sharedTableLanes
    std::uint32_t sharedTableLanes = 0;
    std::uint32_t ranInRows = 0; // lanes whose rows have moved on from their voice's values
    std::uint32_t ownSteps = 0;  // sounding lanes that run every sample through their voice's own steps
    std::uint32_t idle = 0;      // lanes whose voice does not sound

    VoiceJob* const* jobs = nullptr;
    AsicChipLanes* chips = nullptr;
    Cem3387Lanes* filters = nullptr;
    int laneCount = 0;
    int quietCount = 0;
    int counts[maximumLanes] {};
    unsigned lfosEverySample[maximumLanes] {};
};
} // namespace wave::dsp
