#pragma once

// The chip clocks of several voices side by side, in the lanes of SSE2 or AVX2 vectors.
//
// One voice's chip clock (AsicChipClock) is bound by latency: the high-pass and the
// reconstruction stage are recurrences whose every step waits for the one before, and a voice
// runs five or six of them per host sample. The chip paths of different voices are independent,
// so here the filters of up to 16 voices run in vector lanes, one voice per lane, while the parts
// without a recurrence of their own (the oscillators' reads, the mix and the noise, and the
// pushes into the resamplers) run voice by voice in front of and behind them. Every lane does the
// operations of AsicHighpassFilter::step and ReconstructionStage::step in their order, without
// fused arithmetic, and rounds to integers by the same rules, so each voice's chip samples, its
// resampler history and its reads are exactly those of AsicChipClock::run and
// AsicResampler::read, bit for bit.
//
// Use: begin a block of up to maximumSamples host samples with the bank, give each lane its
// voice's chip stages, push each host sample's request (the chip samples to run, the settings,
// the read position; the oscillators' increments are taken as they are at the push), run, and
// read the outputs. A lane may take fewer samples than the block has. Between begin and run
// nothing but these pushes may touch the lanes' stages, and a lane's reconstruction stage must
// keep its age for the block (the voice sets it from its sound, which a block does not change).
// Nothing here allocates; the object holds its whole block and may live on the stack.

#include "dsp/LanePath.h"
#include "dsp/WaveAsic.h"

#include <algorithm>
#include <cstdint>

namespace wave::dsp
{
class AsicChipLanes
{
public:
    static constexpr int maximumLanes = 16;
    static constexpr int maximumSamples = 32;

    // oneByOne: AsicChipClock::run per voice.
    using Path = LanePath;
    static bool pathAvailable (Path path) noexcept { return lanePathAvailable (path); }
    static Path bestPath() noexcept { return bestLanePath(); }

    AsicChipLanes() noexcept {}

    // The chip stages of one voice, which a lane runs.
    struct Stages
    {
        OscillatorChipProxy* oscillators[2] {};
        std::uint32_t* noiseState = nullptr;
        AsicHighpassFilter* highpass = nullptr;
        ReconstructionStage* reconstruction = nullptr;
        AsicResampler* resampler = nullptr;
    };

    // Starts a block of `samples` host samples (held to 1..maximumSamples) with every lane empty;
    // the voices read `bankSamples` (WavetableBank::sampleCount samples in the bank's layout).
    void begin (const std::int8_t* bankSamples, int samples) noexcept;

    // Lane 0..maximumLanes-1 runs `stages`.
    void setStages (int lane, const Stages& stages) noexcept;

    // The lane's next host sample: run `chipSamples` chip samples with `settings` and the
    // oscillators' present increments, then read the resampler at `readFraction`. Pushes beyond
    // the block's length are ignored.
    void push (int lane, int chipSamples, const AsicChipClock::Settings& settings, double readFraction) noexcept
    {
        const int s = counts[lane];
        if (s >= blockSamples)
            return;
        pushAt (lane, s, chipSamples, settings, readFraction);
        counts[lane] = s + 1;
    }
    int count (int lane) const noexcept { return counts[lane]; }

    // push in parts, for a caller that fills the block's rows sample by sample for all lanes
    // (VoiceControlLanes): the request rows of host sample `sample` (chipSamples and
    // readFractions, one entry per lane), the settings and increments in force from a sample on
    // (setSettings; a lane's first sample must have them), and the number of samples each lane
    // takes. pushAt is both for one lane and sample.
    std::int32_t* chipSampleRow (int sample) noexcept { return chipSampleRows[sample]; }
    double* readFractionRow (int sample) noexcept { return readFractionRows[sample]; }
    void setSettings (int lane, int sample, const AsicChipClock::Settings& settings) noexcept
    {
        // The settings change at the voice's control tick, the increments there and during a
        // glide: run unpacks them (the bank offsets of the waves, the high-pass coefficients)
        // only for the first sample of a lane and where they differ from the sample before.
        const double increments[2] { stages[lane].oscillators[0]->increment, stages[lane].oscillators[1]->increment };
        if (sample > 0)
        {
            const Change& last = changes[lastChange[lane]][lane];
            if (sameSettings (settings, last.settings) && increments[0] == last.increments[0] && increments[1] == last.increments[1])
                return;
        }
        Change& change = changes[sample][lane];
        change.settings = settings;
        change.increments[0] = increments[0];
        change.increments[1] = increments[1];
        changedLanes[sample] |= 1u << lane;
        lastChange[lane] = sample;
    }
    void pushAt (int lane, int sample, int chipSamples, const AsicChipClock::Settings& settings, double readFraction) noexcept
    {
        chipSampleRows[sample][lane] = chipSamples;
        readFractionRows[sample][lane] = readFraction;
        setSettings (lane, sample, settings);
    }
    void setCount (int lane, int samples) noexcept { counts[lane] = std::min (samples, blockSamples); }

    // Runs every lane's pushed host samples and returns the path it took (oneByOne where the one
    // asked for is missing).
    Path run (Path path) noexcept;

    // Lane `lane`'s resampler read for host sample 0..count(lane)-1.
    float output (int lane, int sample) const noexcept { return outputs[sample][lane]; }

    //------------------------------------------------------------------------------------------
    // The filters' side of a stretch of chip samples as the vector kernels see it: one row of
    // maximumLanes values per field.
    static constexpr int stretch = 16;

    struct Filters
    {
        // Per stretch: the mixed chip samples and the reconstruction stage's outputs.
        alignas (64) float mixed[stretch][maximumLanes];
        alignas (64) float reconstructed[stretch][maximumLanes];
        // Chip samples of the stretch each lane still runs (the others leave its states alone).
        alignas (64) std::int32_t chipSamplesLeft[maximumLanes];
        // Per host sample: the high-pass's use (all bits set where it runs) and coefficients.
        alignas (64) float highpassOn[maximumLanes];
        alignas (64) float highpassA1[maximumLanes];
        alignas (64) float highpassA2[maximumLanes];
        alignas (64) float highpassA3[maximumLanes];
        // States, carried through the block.
        alignas (64) float highpassS1[maximumLanes];
        alignas (64) float highpassS2[maximumLanes];
        alignas (64) float smoothing[maximumLanes];
        alignas (64) float ic1[maximumLanes];
        alignas (64) float ic2[maximumLanes];
        alignas (64) float dcState[maximumLanes];
        // The reconstruction stages' coefficients and curves for the block.
        alignas (64) float c1[maximumLanes];
        alignas (64) float a1[maximumLanes];
        alignas (64) float a2[maximumLanes];
        alignas (64) float a3[maximumLanes];
        alignas (64) float dc[maximumLanes];
        const float* curves[maximumLanes];
        // The same curves as one base and each lane's distance from it in floats, plus the
        // offset of code 0 (127): set where every distance fits (curvesNear), so that a look-up
        // needs no pointer of its own.
        alignas (64) std::uint32_t curveAt[maximumLanes];
        const float* curveBase = nullptr;
        bool curvesNear = false;
    };

    // The oscillators' side: phases and noise states carried through the block, and what each
    // lane reads with for the present host sample: the codes of its two waves (each sample of the
    // wave already blended towards the next wave, as WaveReader::code blends it, so that a chip
    // sample reads one code per oscillator), the level codes and the noise level.
    static constexpr int samplesPerWave = WavetableBank::samplesPerWave;
    struct Oscillators
    {
        alignas (64) double phases[2][maximumLanes];
        alignas (64) double increments[2][maximumLanes];
        alignas (64) std::int32_t codes[2][maximumLanes][samplesPerWave];
        alignas (64) std::int32_t levels[2][maximumLanes];
        alignas (64) float noiseLevels[maximumLanes];
        alignas (64) std::uint32_t noiseStates[maximumLanes];
    };

    // The wave each lane's codes were blended from (the wave, the next wave's offset, the blend),
    // kept from block to block of one object: the codes are blended again only where they change.
    struct BlendedWave
    {
        const std::int8_t* wave = nullptr;
        int nextOffset = -1;
        float fraction = 0.0f;
    };

private:
    // What a lane runs with from a sample on: the settings and the oscillators' increments.
    struct Change
    {
        AsicChipClock::Settings settings;
        double increments[2] {};
    };

    // Equal settings unpack to the same values (a value that is not a number never compares
    // equal, so it is unpacked again).
    static bool sameSettings (const AsicChipClock::Settings& a, const AsicChipClock::Settings& b) noexcept
    {
        return a.table == b.table && a.wavePositions[0] == b.wavePositions[0] && a.wavePositions[1] == b.wavePositions[1]
            && a.levels[0] == b.levels[0] && a.levels[1] == b.levels[1] && a.noiseLevel == b.noiseLevel
            && a.highpass == b.highpass && a.highpassHz == b.highpassHz;
    }

    void runOneByOne() noexcept;
    void runLanes (Path path) noexcept;
    // The codes of oscillator k of a lane for this wave (blended with AVX2 where `vectors`).
    void setBlendedWave (int k, int lane, const std::int8_t* wave, int nextOffset, float fraction, bool vectors) noexcept;

    const std::int8_t* bank = nullptr;
    // The host samples' requests; a lane's entries are written before run reads them (a block
    // that lives on the stack for every chunk would otherwise clear some 30 KB each time).
    union
    {
        Change changes[maximumSamples][maximumLanes]; // where the lane's bit in changedLanes is set
    };
    union
    {
        alignas (64) std::int32_t chipSampleRows[maximumSamples][maximumLanes];
    };
    union
    {
        alignas (64) double readFractionRows[maximumSamples][maximumLanes];
    };
    std::uint32_t changedLanes[maximumSamples] {};
    int lastChange[maximumLanes] {};
    alignas (64) float outputs[maximumSamples][maximumLanes];
    Filters filters;
    Oscillators oscillators;
    BlendedWave blended[2][maximumLanes] {};
    Stages stages[maximumLanes];
    int counts[maximumLanes] {};
    int blockSamples = 0;
    int lanesInUse = 0;
};
} // namespace wave::dsp
