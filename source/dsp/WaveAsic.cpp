#include "dsp/WaveAsic.h"

#include <numbers>

namespace wave::dsp
{
void AsicHighpassFilter::updateCoefficients (float fc) noexcept
{
    cachedCutoff = fc;
    // fc <= 0.45 x rate keeps the pre-warp below a quarter turn: g stays finite and positive.
    const double g = std::tan (std::numbers::pi * double (fc) / sampleRate);
    const double b1 = 1.0 / (1.0 + g * (std::numbers::sqrt2 + g));
    coefficients.a1 = static_cast<float> (b1);
    coefficients.a2 = static_cast<float> (g * b1);
    coefficients.a3 = static_cast<float> (g * g * b1);
}

void ReconstructionStage::prepare (double rate) noexcept
{
    sampleRate = asic::saneRate (rate);
    build();
    reset();
}

void ReconstructionStage::build() noexcept
{
    builtAge = age;

    // The DAC's output swing saturates softly, and more so in an older circuit.
    const double k = 1.0 + 0.16 * double (age);
    for (int i = 0; i < tableSize; ++i)
        table[std::size_t (i)] = static_cast<float> (std::tanh (k * (i - 127) / 127.0));

    constexpr double smoothingPole = 48380.527; // 2 pi x 7700 Hz
    constexpr double dcPole = 43.9823;          // 2 pi x 7 Hz
    coefficients.c1 = static_cast<float> (1.0 - std::exp (-smoothingPole / sampleRate));

    // The 2-pole smoother's pre-warp is held below 0.45 of a half turn: at rates under about
    // 34 kHz it would otherwise pass a quarter turn and give a negative or infinite gain. At the
    // chip rate it is 0.19 and untouched.
    const double g = std::tan (std::min (smoothingPole / sampleRate, 0.45 * std::numbers::pi));
    const double b1 = 1.0 / (1.0 + g * (0.5 + g));
    coefficients.a1 = static_cast<float> (b1);
    coefficients.a2 = static_cast<float> (g * b1);
    coefficients.a3 = static_cast<float> (g * g * b1);

    coefficients.dc = static_cast<float> (std::exp (-dcPole / sampleRate));
}
void AsicChipClock::run (int chipSamples, const std::int8_t* samples, const Settings& settings,
                         OscillatorChipProxy& oscillator1, OscillatorChipProxy& oscillator2, std::uint32_t& noiseState,
                         AsicHighpassFilter& highpass, ReconstructionStage& reconstruction, AsicResampler& resampler) noexcept
{
    if (chipSamples <= 0)
        return;

    // The settings hold for the whole run: the high-pass's coefficients and both oscillators'
    // waves are looked up once.
    const bool useHighpass = settings.highpass;
    if (useHighpass)
        highpass.setCutoff (settings.highpassHz);
    const OscillatorChipProxy::WaveReader wave1 (samples, settings.table, settings.wavePositions[0], true);
    const OscillatorChipProxy::WaveReader wave2 (samples, settings.table, settings.wavePositions[1], true);
    const auto level1 = settings.levels[0];
    const auto level2 = settings.levels[1];
    const float noiseLevel = settings.noiseLevel > 0.0f ? std::min (settings.noiseLevel, 1.0f) : 0.0f; // NaN: 0

    // Every state in a local for the run, so none of them goes through memory per sample.
    double phase1 = oscillator1.phase, phase2 = oscillator2.phase;
    const double increment1 = oscillator1.increment, increment2 = oscillator2.increment;
    std::uint32_t noise = noiseState;
    auto highpassState = highpass.state;
    const auto highpassCoefficients = highpass.coefficients;
    auto reconstructionState = reconstruction.state;
    const auto reconstructionCoefficients = reconstruction.coefficients;
    const float* curve = reconstruction.table.data();
    // An unprepared resampler has no history; the run then goes into two floats of scratch.
    float scratch[2] = {};
    const bool storing = resampler.tapCount >= 1;
    float* history = storing ? resampler.history.data() : scratch;
    const int ring = storing ? resampler.ringLength : 1;
    int writeIndex = storing ? resampler.writeIndex : 0;

    // Two passes over stretches of up to 16 chip samples: first the oscillators, the mix and the
    // noise, which depend on one another only through the phases and the noise state, then the
    // filters with their recurrences. Run as one loop, each sample's long chain of conversions
    // and table reads stood in front of the filters' recurrences and the processor could not look
    // far enough ahead to overlap them; split, each pass runs at its own limit.
    constexpr int stretch = 16;
    float mixed[stretch];
    for (int done = 0; done < chipSamples; done += stretch)
    {
        const int count = std::min (stretch, chipSamples - done);
        for (int n = 0; n < count; ++n)
        {
            phase1 = OscillatorChipProxy::advance (phase1, increment1);
            phase2 = OscillatorChipProxy::advance (phase2, increment2);
            const auto code = AsicOutputMixer::mixOscillatorCodes (wave1.code (phase1), wave2.code (phase2), level1, level2);
            mixed[n] = AsicOutputMixer::normaliseOutput (code) + nextNoise (noise) * noiseLevel * noiseScale;
        }

        for (int n = 0; n < count; ++n)
        {
            // y is finite and below 1.25 in magnitude (a code plus at most 0.22 of noise), and so
            // is the high-pass's output: the stages' own checks for hostile inputs are not needed.
            float y = mixed[n];
            if (useHighpass)
                y = AsicHighpassFilter::step (y, highpassState, highpassCoefficients);
            y = std::min (std::max (y, -1.0f), 1.0f);

            // The stage's output is finite and stays within a few units (a bounded curve through
            // stable filters), so it goes into the history unchecked.
            AsicResampler::store (history, ring, writeIndex, ReconstructionStage::step (y, curve, reconstructionState, reconstructionCoefficients));
        }
    }

    oscillator1.phase = phase1;
    oscillator2.phase = phase2;
    noiseState = noise;
    highpass.state = highpassState;
    reconstruction.state = reconstructionState;
    if (storing)
        resampler.writeIndex = writeIndex;
}
} // namespace wave::dsp
