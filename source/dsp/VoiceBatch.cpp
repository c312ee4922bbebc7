#include "dsp/VoiceBatch.h"

#include "dsp/VoiceControlLanes.h"

#include <algorithm>

namespace wave::dsp
{
namespace
{
using Voice = WaveEngine::Voice;
using wave::parameters::Snapshot;

// A sample of a voice that is not sounding: its LFOs keep their phases moving.
void runIdleSample (Voice& voice, const Snapshot& sound) noexcept
{
    voice.lfoOutputs[0] = voice.lfos[0].processSamples (1, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
    voice.lfoOutputs[1] = voice.lfos[1].processSamples (1, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
}

// A voice on its own: a vector of one filter waits as long on its chain as the filter alone and
// costs more per step, so it goes sample by sample.
void renderAlone (const WavetableBank& bank, const VoiceJob& job, int samples) noexcept
{
    Voice& voice = *job.voice;
    for (int s = 0; s < samples; ++s)
    {
        Voice::Output out;
        if (voice.active)
            out = voice.process (bank, *job.sound, job.modWheel, job.pressure, job.pitchBend);
        else
            runIdleSample (voice, *job.sound);
        job.left[s] = out.left;
        job.right[s] = out.right;
    }
}

// What a voice card renders with besides the jobs: the control lanes, which run the voices'
// control steps and fill the rows of the chip lanes and of the filter lanes (which take the
// first halves of the filters' control steps until the chip lanes' reads give their inputs).
struct LaneBlocks
{
    VoiceControlLanes controls;
    Cem3387Lanes filters;
    AsicChipLanes chips;
};

// Up to Cem3387Lanes::maximumLanes voices whose filters agree on fused arithmetic, one lane
// each, over the whole chunk in blocks.
void renderLaneGroup (const WavetableBank& bank, VoiceJob* const* group, int lanes, int samples,
                      Cem3387Lanes::Path path, LaneBlocks& blocks) noexcept
{
    if (lanes == 1)
    {
        renderAlone (bank, *group[0], samples);
        return;
    }

    static_assert (AsicChipLanes::maximumLanes == Cem3387Lanes::maximumLanes);
    static_assert (AsicChipLanes::maximumSamples == Cem3387Lanes::maximumSamples);
    Cem3387Lanes& block = blocks.filters;
    AsicChipLanes& chips = blocks.chips;

    for (int offset = 0; offset < samples; offset += Cem3387Lanes::maximumSamples)
    {
        const int length = std::min (Cem3387Lanes::maximumSamples, samples - offset);
        block.begin (length);
        chips.begin (bank.data(), length);
        for (int lane = 0; lane < lanes; ++lane)
        {
            Voice& voice = *group[lane]->voice;
            if (voice.active)
            {
                block.setFilter (lane, voice.filter);
                chips.setStages (lane, { { &voice.oscillators[0], &voice.oscillators[1] }, &voice.noiseState, &voice.highpass,
                                         &voice.reconstruction, &voice.resampler });
            }
        }

        // The voices' control steps with the first halves of their filters' control steps, and
        // the chip requests; the end of a note is decided there too.
        blocks.controls.run (group, lanes, length, chips, block, path);

        // The chip paths of all voices side by side, then the second halves of the filters'
        // control steps with the resampled signal, then the filters' audio steps side by side.
        chips.run (path); // the filter lanes' path: both run on one instruction set
        for (int lane = 0; lane < lanes; ++lane)
            for (int s = 0; s < chips.count (lane); ++s)
                block.setInput (lane, s, chips.output (lane, s));
        block.run (path);

        for (int lane = 0; lane < lanes; ++lane)
        {
            const VoiceJob& job = *group[lane];
            const int sounding = block.count (lane);
            for (int s = 0; s < length; ++s)
            {
                const auto out = s < sounding ? block.output (lane, s) : Cem3387::Output {};
                job.left[offset + s] = out.left;
                job.right[offset + s] = out.right;
            }
        }
    }
}
} // namespace

void renderVoiceJobs (const WavetableBank& bank, VoiceJob* jobs, int count, int samples) noexcept
{
    renderVoiceJobs (bank, jobs, count, samples, Cem3387Lanes::bestPath());
}

void renderVoiceJobs (const WavetableBank& bank, VoiceJob* jobs, int count, int samples, Cem3387Lanes::Path path) noexcept
{
    if (jobs == nullptr || count <= 0 || samples <= 0)
        return;

    LaneBlocks blocks;
    VoiceJob* group[Cem3387Lanes::maximumLanes];

    // Voices that are silent for the whole chunk only run their LFOs. The others go into lanes,
    // those whose filters use fused arithmetic apart from those that do not.
    for (int j = 0; j < count; ++j)
    {
        VoiceJob& job = jobs[j];
        if (job.voice != nullptr && job.sound != nullptr && ! job.voice->active)
        {
            for (int s = 0; s < samples; ++s)
            {
                runIdleSample (*job.voice, *job.sound);
                job.left[s] = job.right[s] = 0.0f;
            }
        }
    }

    for (const bool fused : { false, true })
    {
        int lanes = 0;
        for (int j = 0; j < count; ++j)
        {
            VoiceJob& job = jobs[j];
            if (job.voice == nullptr || job.sound == nullptr || ! job.voice->active
                || job.voice->filter.usesFusedArithmetic() != fused)
                continue;
            group[lanes++] = &job;
            if (lanes == Cem3387Lanes::maximumLanes)
            {
                renderLaneGroup (bank, group, lanes, samples, path, blocks);
                lanes = 0;
            }
        }
        if (lanes > 0)
            renderLaneGroup (bank, group, lanes, samples, path, blocks);
    }
}
} // namespace wave::dsp
