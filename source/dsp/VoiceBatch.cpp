#include "dsp/VoiceBatch.h"

#include "dsp/VoiceControlLanes.h"

#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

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

// The chip lanes' outputs become the filter lanes' inputs. Both blocks hold a row of lanes per
// sample, so where every lane takes as many samples from one as the other (as the control lanes
// leave them) the rows are copied whole for the lanes in use: a lane's entries past its own count
// are replaced by idle values when the filter lanes run.
void handInputs (const AsicChipLanes& chips, Cem3387Lanes& block, int lanes, int length) noexcept
{
    bool sameCounts = true;
    for (int lane = 0; lane < lanes; ++lane)
        sameCounts = sameCounts && chips.count (lane) == block.count (lane);
    if (! sameCounts)
    {
        for (int lane = 0; lane < lanes; ++lane)
            for (int s = 0; s < chips.count (lane); ++s)
                block.setInput (lane, s, chips.output (lane, s));
        return;
    }
    for (int s = 0; s < length; ++s)
    {
        float* row = block.controlRow (Cem3387Lanes::inputField, s);
        for (int lane = 0; lane < lanes; ++lane)
            row[lane] = chips.output (lane, s);
    }
}

// The filter lanes' outputs into each voice's stretch of the chunk, silence after a lane's last
// sample. The block holds a row of lanes per sample and a voice wants its samples in a row, so
// four lanes by four samples at a time go through a 4 x 4 transpose (SSE2, the x86-64 baseline).
void handOutputs (const Cem3387Lanes& block, VoiceJob* const* group, int lanes, int offset, int length) noexcept
{
    int done = 0; // samples handed over for every lane
#if defined(__x86_64__) || defined(_M_X64)
    const int fullLanes = lanes / 4 * 4;
    for (; done + 4 <= length; done += 4)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            for (int first = 0; first < fullLanes; first += 4)
            {
                __m128 r0 = _mm_load_ps (block.outputRow (channel, done) + first);
                __m128 r1 = _mm_load_ps (block.outputRow (channel, done + 1) + first);
                __m128 r2 = _mm_load_ps (block.outputRow (channel, done + 2) + first);
                __m128 r3 = _mm_load_ps (block.outputRow (channel, done + 3) + first);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                const auto target = [&] (int lane) {
                    return (channel == 0 ? group[lane]->left : group[lane]->right) + offset + done;
                };
                _mm_storeu_ps (target (first), r0);
                _mm_storeu_ps (target (first + 1), r1);
                _mm_storeu_ps (target (first + 2), r2);
                _mm_storeu_ps (target (first + 3), r3);
            }
        }
        for (int lane = fullLanes; lane < lanes; ++lane)
            for (int s = done; s < done + 4; ++s)
            {
                const auto out = block.output (lane, s);
                group[lane]->left[offset + s] = out.left;
                group[lane]->right[offset + s] = out.right;
            }
    }
#endif
    for (int lane = 0; lane < lanes; ++lane)
    {
        const VoiceJob& job = *group[lane];
        for (int s = done; s < length; ++s)
        {
            const auto out = block.output (lane, s);
            job.left[offset + s] = out.left;
            job.right[offset + s] = out.right;
        }
        // A lane that stopped within the block has no output from there on (its row entries
        // were run idle): silence.
        for (int s = block.count (lane); s < length; ++s)
            job.left[offset + s] = job.right[offset + s] = 0.0f;
    }
}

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
        handInputs (chips, block, lanes, length);
        block.run (path);
        handOutputs (block, group, lanes, offset, length);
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
