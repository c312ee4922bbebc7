#pragma once

// A voice card's voices, rendered for one chunk with their filters side by side.
//
// The engine renders each sounding voice of a card for a chunk, sample by sample. Most of a
// voice's time goes into its filter's ladder and its chip path (the high-pass and the
// reconstruction stage at 250 kHz), long chains of dependent operations that keep the processor
// waiting; the chains of different voices are independent. So the card runs the voices' control
// work (with the first halves of their filters' control steps) for a stretch of samples side by
// side in vector lanes (VoiceControlLanes), then the chip paths of up to 16 voices in vector lanes
// (AsicChipLanes), the second halves of the filters' control steps with the resampled signal, then
// the filters' audio steps in vector lanes (Cem3387Lanes), and hands out the outputs. The result
// is exactly what calling Voice::process for each voice and sample gives.

#include "dsp/AsicChipLanes.h"
#include "dsp/Cem3387Lanes.h"
#include "dsp/WaveEngine.h"

namespace wave::dsp
{
// One voice of the chunk with what it renders with; its output goes to left[0..samples-1] and
// right[0..samples-1]. The engine sets the voice's controller inputs, controls A and B and its
// pitch before the call.
using VoiceJob = WaveEngine::VoiceJob;

// Renders `samples` samples of every job. For each job and sample: when the voice is not active
// (its sound has ended, perhaps earlier in this chunk) its two LFOs run one sample with the
// sound's LFO settings into lfoOutputs and the output is (0, 0); otherwise the output is
// Voice::process (bank, *sound, modWheel, pressure, pitchBend). Bit for bit the same as that
// loop, on any path. Allocates nothing and takes about 90 KB of stack.
void renderVoiceJobs (const WavetableBank& bank, VoiceJob* jobs, int count, int samples) noexcept;

// The same on a chosen path of the filter lanes (tests and benchmarks; a path that the
// processor lacks runs the filters one by one).
void renderVoiceJobs (const WavetableBank& bank, VoiceJob* jobs, int count, int samples, Cem3387Lanes::Path path) noexcept;
} // namespace wave::dsp
