#pragma once

// The audio steps of several voices' CEM3387 filters side by side, in the lanes of SSE2 or AVX2
// vectors.
//
// One filter's audio step cannot get much faster: its Newton-solved ladder is one long chain of
// dependent operations (about twenty tanh per host sample), so the processor waits on latency
// most of the time. The ladders of different voices are independent, though: 16 of them in the
// lanes of two interleaved AVX2 chains cost about as much as four filters one after another
// (each pass lasts until the slowest lane has stopped, and a vector tanh gathers its table rows
// lane by lane, so a pass takes longer than one filter's). Every lane does exactly the
// operations that Cem3387::audioStep does, in the same order, with fused multiply-adds exactly
// where the filter uses them; the Newton iteration runs until every lane has stopped by the
// filter's own rule, and a lane that has stopped keeps its values. So each lane's result is the
// filter's own result, bit for bit.
//
// Use: begin a block of up to maximumSamples samples, give each lane its filter and push the
// control steps of its samples (Cem3387::controlStep, in order; a lane may take fewer samples than
// the block has), run, and read the outputs. All filters of one run must agree on
// usesFusedArithmetic(); on the SSE2 path, filters with fused arithmetic (a processor with FMA
// but without AVX2) run in four lanes compiled for FMA. Whatever a path cannot take exactly runs
// one filter at a time. Nothing here allocates; the object holds its whole block (about 23 KB)
// and may live on the stack.

#include "dsp/LanePath.h"
#include "dsp/Cem3387.h"

#include <cstdint>

namespace wave::dsp
{
class Cem3387Lanes
{
public:
    static constexpr int maximumLanes = 16;
    static constexpr int maximumSamples = 32;

    // oneByOne: Cem3387::audioStep per filter; sse2 and avx2: with or without fused arithmetic
    // (fused on SSE2: FMA's four-lane multiply-adds, which every processor with FMA has).
    using Path = LanePath;
    static bool pathAvailable (Path path) noexcept { return lanePathAvailable (path); }
    static Path bestPath() noexcept { return bestLanePath(); }

    // Starts a block of `samples` samples (held to 1..maximumSamples) with every lane empty.
    void begin (int samples) noexcept;

    // Lane 0..maximumLanes-1 runs `filter`; push adds the controls of its next sample (pushes
    // beyond the block's length are ignored).
    void setFilter (int lane, Cem3387& filter) noexcept;
    void push (int lane, const Cem3387::SampleControls& c) noexcept
    {
        const int s = counts[lane];
        if (s >= blockSamples)
            return;
        auto& k = block.controls;
        k[drive1Field][s][lane] = c.drive1;
        k[drive2Field][s][lane] = c.drive2;
        k[stageCoefficientField][s][lane] = c.stageCoefficient;
        k[feedbackField][s][lane] = c.feedback;
        k[amplifierField][s][lane] = c.amplifier;
        k[saturationScaleField][s][lane] = c.saturationScale;
        k[outputNoiseField][s][lane] = c.outputNoise;
        k[leftGainField][s][lane] = c.leftGain;
        k[rightGainField][s][lane] = c.rightGain;
        counts[lane] = s + 1;
    }
    int count (int lane) const noexcept { return counts[lane]; }

    // push in two halves, for a caller that has a sample's first control half before its input
    // (Cem3387::beginControlStep): pushPending adds the first half, setInput the input of a
    // pushed sample, and run finishes every control step (Cem3387::finishControlStep, the two
    // input-stage tanh) in the lanes before the audio steps, with the same result. A block takes
    // either push or pushPending, not both.
    void pushPending (int lane, const Cem3387::PendingControls& p) noexcept
    {
        const int s = counts[lane];
        if (s >= blockSamples)
            return;
        setPending (lane, s, p);
        counts[lane] = s + 1;
        inputsPending = true;
    }
    void setInput (int lane, int sample, float input) noexcept { block.controls[inputField][sample][lane] = input; }

    // pushPending in parts, for a caller that fills the block's rows sample by sample for all
    // lanes (VoiceControlLanes): the row of a field for one sample (one entry per lane),
    // setPending for one lane and sample, and the number of samples each lane takes.
    float* controlRow (int field, int sample) noexcept { return block.controls[field][sample]; }
    void setPending (int lane, int sample, const Cem3387::PendingControls& p) noexcept
    {
        auto& k = block.controls;
        const auto& c = p.controls;
        k[stageCoefficientField][sample][lane] = c.stageCoefficient;
        k[feedbackField][sample][lane] = c.feedback;
        k[amplifierField][sample][lane] = c.amplifier;
        k[saturationScaleField][sample][lane] = c.saturationScale;
        k[outputNoiseField][sample][lane] = c.outputNoise;
        k[leftGainField][sample][lane] = c.leftGain;
        k[rightGainField][sample][lane] = c.rightGain;
        k[inputNoiseField][sample][lane] = p.inputNoise;
        k[resonanceGainField][sample][lane] = p.resonanceGain;
        k[driveGainField][sample][lane] = p.driveGain;
    }
    void setPendingCount (int lane, int samples) noexcept
    {
        counts[lane] = samples < blockSamples ? samples : blockSamples;
        inputsPending = true;
    }

    // Runs each lane's filter for its pushed samples and returns the path it took: the one asked
    // for, or oneByOne where that path is missing or cannot take these filters exactly.
    Path run (Path path) noexcept;

    // Lane `lane`'s output for sample 0..count(lane)-1 of the block.
    Cem3387::Output output (int lane, int sample) const noexcept
    {
        return { block.outputs[0][sample][lane], block.outputs[1][sample][lane] };
    }
    // The outputs of one sample for every lane (channel 0 left, 1 right), 64-byte aligned.
    const float* outputRow (int channel, int sample) const noexcept { return block.outputs[channel][sample]; }

    //------------------------------------------------------------------------------------------
    // The block as the lane kernels see it: one row of maximumLanes floats per field and sample.
    enum Field
    {
        drive1Field,
        drive2Field,
        stageCoefficientField,
        feedbackField,
        amplifierField,
        saturationScaleField,
        outputNoiseField,
        leftGainField,
        rightGainField,
        // What pushPending and setInput leave for run to make the drives from.
        inputField,
        inputNoiseField,
        resonanceGainField,
        driveGainField,
        fieldCount
    };

    enum StateField
    {
        stage1State,
        stage2State,
        stage3State,
        stage4State,
        previousOutputState,
        dcState,
        dcCoefficientState, // read only
        previousInputState, // the input memory, while run finishes control steps
        stateFieldCount
    };

    struct Block
    {
        alignas (64) float controls[fieldCount][maximumSamples][maximumLanes];
        alignas (64) float outputs[2][maximumSamples][maximumLanes];
        alignas (64) float state[stateFieldCount][maximumLanes];
        // Bit l is set in entry s when s is lane l's last sample: its state is kept from there.
        std::uint32_t lastSampleLanes[maximumSamples];
    };

private:
    Cem3387::SampleControls controlsAt (int lane, int sample) const noexcept;
    void runOneByOne() noexcept;
    void finishControlStepsOneByOne() noexcept;

    Block block;
    Cem3387* filters[maximumLanes] {};
    int counts[maximumLanes] {};
    int blockSamples = 0;
    int lanesInUse = 0;
    bool inputsPending = false;
};
} // namespace wave::dsp
