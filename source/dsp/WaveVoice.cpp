#include "dsp/WaveEngine.h"

#include "dsp/WaveControlMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// One voice of the voice hardware, host sample by host sample.
//
// Per host sample the voice runs its envelopes, LFOs, sample-and-hold and mod switch, the chip
// clock for the chip samples that fall into this host sample, one resampler read and one filter
// step. Everything that depends only on parameters and slow modulation (the modulation routes,
// wave positions, levels, cutoffs, pitch) is worked out at the voice board's 1 kHz control tick
// and held in between.
//
// Values from a sound record may be anything a corrupt or hostile state holds. The rules here:
//   - a sum of semitones that becomes a frequency is held within +-1000 semitones (NaN counts as
//     0), so every frequency handed on is finite and not negative;
//   - every count made from a float (delay, glide and tail lengths, level codes) goes through
//     roundedSampleCount, which rounds halves to even and holds the count within 0..INT_MAX;
//   - integer fields are combined in wider or floating arithmetic, never in a 32-bit sum that
//     could overflow (key + transpose, note - key centre, octave x 12);
//   - every controlled value that the formulas clamp takes the clamp's lower end, or the value
//     that leaves it at rest, for NaN (see the individual steps);
//   - table numbers, wave positions and source numbers are held in range by the blocks that read
//     them (the oscillators, the modulation matrix).
namespace wave::dsp
{
namespace
{
using wave::parameters::ModulationRouteIndex;
using wave::parameters::Snapshot;

constexpr float maximumSemitones = 1000.0f;

// 2^(semitones / 12), with the sum held finite (NaN counts as 0).
float semitoneRatio (float semitones) noexcept
{
    return std::exp2 (clampFinite (semitones, -maximumSemitones, maximumSemitones, 0.0f) / 12.0f);
}

// A frequency in Hz for the chip: finite and not negative (NaN stops the oscillator).
float chipFrequency (double hz) noexcept
{
    return static_cast<float> (clampFinite (hz, 0.0, 1.0e7, 0.0));
}

float keytrack (int note) noexcept
{
    return std::clamp ((float (note) - 60.0f) / 60.0f, -1.0f, 1.0f);
}

// Envelope depth in semitones from an amount and its velocity amount (each -64..63): twice their
// sum, the sum held within -64..63.998047.
float envelopeDepth (float amount, float velocityAmount, float velocity) noexcept
{
    const float a = clampFinite (amount, -64.0f, 63.0f, 0.0f);
    const float v = clampFinite (velocityAmount, -64.0f, 63.0f, 0.0f);
    return 2.0f * std::clamp (a + v * std::clamp (velocity, 0.0f, 1.0f), -64.0f, 63.998047f);
}

// Semitones of key tracking: the distance from the key centre times the keytrack amount / 32.
// The centre is an integer field of any value, so the distance is taken in floating point.
float keyTracking (int note, std::int32_t centre, float amount) noexcept
{
    return (float (note) - float (centre)) * clampFinite (amount, -64.0f, 63.0f, 0.0f) / 32.0f;
}

// A filter envelope stage time modulated by 2^(4 x source x S(amount)), held within 1 ms .. 20 s.
// A time that is not a number takes the shortest time.
float modulatedStageTime (float time, float modulation) noexcept
{
    return clampFinite (time * std::exp2 (4.0f * modulation), 0.001f, 20.0f, 0.001f);
}
} // namespace

WaveEngine::Voice::Voice()
{
    cutoffSmoothing = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.018)));
}

void WaveEngine::Voice::prepare (double newSampleRate, int index)
{
    prepareModulation (newSampleRate); // sampleRate: at least 1 Hz, NaN and infinities 1 Hz
    cutoffSmoothing = static_cast<float> (1.0 - std::exp (-1.0 / (sampleRate * 0.018)));
    chipSamplesPerHostSample = asic::chipRate / sampleRate;
    samplesPerControlTick = sampleRate / controlTickRate;
    releaseTailLength = roundedSampleCount (sampleRate * releaseTailSeconds);

    voiceIndex = std::clamp (index, 0, voiceCount - 1);
    noiseState = (std::uint32_t (voiceIndex) * 0x45D9F3Bu) ^ 0x9E3779B9u;

    for (auto& oscillator : oscillators)
        oscillator.prepare();
    highpass.prepare (asic::chipRate);
    reconstruction.prepare (asic::chipRate);
    resampler.prepare (sampleRate, asic::chipRate);

    filter.prepare (sampleRate);
    filter.setControls (1000.0f, 0.0f, 0.0f, 0.0f, 0.18f);
    filter.setCutoffCalibrationCode (installedFilterCalibrationCodes[std::size_t (voiceIndex)]);

    amplifierEnvelope.prepare (sampleRate);
    filterEnvelope.prepare (sampleRate);
    waveEnvelope.prepare (sampleRate);
    freeEnvelope.prepare (sampleRate);
    lfos[0].prepare (sampleRate, (std::uint32_t (voiceIndex) * 40503u) ^ 0x6D2B79F5u);
    lfos[1].prepare (sampleRate, (std::uint32_t (voiceIndex) * 17881u) ^ 0xA511E9B3u);

    reset();
}

void WaveEngine::Voice::reset() noexcept
{
    for (auto& oscillator : oscillators)
        oscillator.reset (0.0);
    highpass.reset();
    reconstruction.reset();
    resampler.reset();
    filter.reset();
    amplifierEnvelope.reset();
    filterEnvelope.reset();
    waveEnvelope.reset();
    freeEnvelope.reset();
    for (auto& lfo : lfos)
        lfo.reset();
    amplifierEnvelopeParameters = {};
    filterEnvelopeParameters = {};

    resetModulation(); // sample-and-hold clock, value and priming, mod switch (0, 1)
    note = -1;
    layerIndex = 0;
    velocity = 0.0f;
    detuneCents = 0.0f;
    tuning = 0;
    heldNoteSerial = 0;
    gate = active = false;
    glideNote = glideTarget = glideStep = 0.0f;
    glideStepsLeft = 0;
    glideStepped = false;
    lfoOutputs = {};
    lfoOutputsPending = 0;
    waveStartModulation = {};
    amplifierEnvelopeValue = filterEnvelopeValue = freeEnvelopeValue = 0.0f;
    controlA = controlB = 0.0f;
    lfoRates = {};
    lfoLevels = { 1.0f, 1.0f };
    wavePositions = {};
    waveLevels = { 0.5f, 0.5f };
    noiseLevel = 0.0f;
    cutoffSemitones = 0.0f;
    lowpassHz = 8200.0f;
    highpassHz = 20.0f;
    resonanceControl = 0.18f;
    panControl = 0.0f;
    amplifierModulation = 0.0f;
    controlCountdown = 0.0;
    cutoffPrimed = false;
    filterDelaySamples = 0;
    releaseTailSamples = 0;
    activeFilterMode = 0;
    waveStartPending = filterEnvelopeDelaying = filterEnvelopeRunning = false;
    chipPhase = 1.0;
    pitchModulation = {};
    pitchOffsets = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() };
    chipSettings = {};
    cachedCutoffHz = -1.0f;
}

void WaveEngine::Voice::start (int key, int /*channel*/, float newVelocity, std::uint64_t newStartSerial,
                                  std::uint64_t newHeldNoteSerial, int newLayerIndex, const PerformanceLayer& layer,
                                  float targetNote, float startNote, float glideRate, bool glideByDistance,
                                  bool newGlideStepped, float newGlideStep, int glideSteps,
                                  float modWheel, float pressure, float pitchBend, bool retrigger) noexcept
{
    const Snapshot& sound = layer.sound;
    const bool wasActive = active;

    note = int (std::clamp (std::int64_t (key) + std::int64_t (layer.transpose), std::int64_t (0), std::int64_t (127)));
    layerIndex = newLayerIndex;
    velocity = clampFinite (newVelocity, 0.0f, 1.0f, 0.0f);
    detuneCents = layer.detuneCents;
    tuning = std::clamp (layer.tuning, 0, 12);
    startSerial = newStartSerial;
    heldNoteSerial = newHeldNoteSerial;
    gate = active = true;
    releaseTailSamples = 0;
    controlCountdown = 0.0; // the first process call is a control tick

    // Glide: either a glide handed on from another voice, or one of its own from the rate.
    // A target that is not a finite note plays the key; a start that is not finite starts there.
    glideTarget = std::isfinite (targetNote) ? targetNote : float (note);
    glideNote = std::isfinite (startNote) ? startNote : glideTarget;
    glideStepped = newGlideStepped;
    const float distance = std::abs (glideTarget - glideNote);
    if (glideSteps > 0 && distance > 1.0e-5f && std::isfinite (newGlideStep))
    {
        glideStep = newGlideStep;
        glideStepsLeft = glideSteps;
    }
    else
    {
        const Inputs inputs { 0.0f, 0.0f, lfoOutputs, modWheel, pressure, pitchBend };
        const float depth = amountCurve (sound.glideRateModAmount) * 128.0f;
        const float modulation = depth != 0.0f ? depth * sourceValue (sound.glideRateModSource, inputs) : 0.0f;
        const double r = clampFinite (glideRate + modulation, 0.0f, 127.0f, 0.0f) / 127.0;
        double seconds = 60.0 * r * r * r;
        if (glideByDistance)
            seconds *= double (distance) / 12.0;
        const int n = roundedSampleCount (sampleRate * seconds);
        if (n > 0 && distance > 1.0e-5f)
        {
            glideStep = (glideTarget - glideNote) / float (n);
            glideStepsLeft = n;
        }
        else
        {
            glideNote = glideTarget;
            glideStep = 0.0f;
            glideStepsLeft = 0;
        }
    }

    updatePitch (sound, pitchBend);

    if (wasActive && ! retrigger)
        return; // legato: envelopes, LFOs and oscillator phases run on

    // Oscillator start phases: the sound's own, or one spread by voice, note and start stamp so
    // that the voices of a chord do not start in phase.
    const std::uint32_t spread = 29u * std::uint32_t (voiceIndex) + 7u * std::uint32_t (note)
                               + 31765u * std::uint32_t (newStartSerial & 0xFFFFu);
    const float phases[2] { sound.wave1Phase, sound.wave2Phase };
    const std::uint32_t offsets[2] { 0u, 57369u };
    for (std::size_t k = 0; k < 2; ++k)
    {
        if (phases[k] > 0.0f)
            oscillators[k].reset (double (phases[k]) / 128.0);
        else
            oscillators[k].reset (double ((spread + offsets[k]) & 0xFFFFu) / 65536.0);
    }

    if (! wasActive)
    {
        highpass.reset();
        reconstruction.reset();
        resampler.reset();
        filter.reset();
        cutoffPrimed = false;
    }

    amplifierEnvelopeParameters = { sound.attack, sound.decay, sound.sustain, sound.release, true };
    amplifierEnvelope.setParameters (amplifierEnvelopeParameters);
    amplifierEnvelope.reset();
    amplifierEnvelope.noteOn();

    filterEnvelopeParameters = { sound.filterAttack, sound.filterDecay, sound.filterSustain, sound.filterRelease, false };
    filterEnvelope.setParameters (filterEnvelopeParameters);
    filterEnvelope.reset();
    filterDelaySamples = roundedSampleCount (sampleRate * double (sound.filterDelay));
    filterEnvelopeDelaying = filterDelaySamples > 0;
    filterEnvelopeRunning = filterDelaySamples < 1;
    if (filterEnvelopeRunning)
        filterEnvelope.noteOn();

    waveEnvelope.noteOn();
    freeEnvelope.noteOn();
    lfos[0].noteOn (sound.lfo1Sync, sound.lfo1Phase);
    lfos[1].noteOn (sound.lfo2Sync, sound.lfo2Phase);

    waveStartModulation = {};
    waveStartPending = true;
}

void WaveEngine::Voice::release() noexcept
{
    gate = false;
    amplifierEnvelope.noteOff();
    if (filterEnvelopeRunning)
        filterEnvelope.noteOff();
    else
        filterEnvelopeDelaying = false; // the delayed filter envelope never starts
    waveEnvelope.noteOff();
}

void WaveEngine::Voice::updatePitch (const Snapshot& sound, float pitchBend) noexcept
{
    applyPitch (sound, pitchBend);
}

void WaveEngine::Voice::applyPitch (const Snapshot& sound, float pitchBend) noexcept
{
    if (note < 0)
        return;

    const float n = glideStepped ? std::round (glideNote) : glideNote;
    const float bendScale1 = sound.oscillator1BendScale;
    const float bendScale2 = sound.oscillatorLink ? bendScale1 : sound.oscillator2BendScale;

    float detune1 = sound.oscillator1Detune;
    float detune2 = sound.oscillator2Detune;
    if (detune1 == 0.0f && detune2 == 0.0f && sound.detune != 0.0f)
    {
        detune1 = -0.5f * sound.detune;
        detune2 = 0.5f * sound.detune;
    }

    // 440 x 2^((n - 69) / 12) x 2^(cents / 1200) x 2^(offset k / 12). During a glide only the
    // note moves, so each oscillator's 440 x 2^(offset / 12) is kept until its offset changes.
    const double base = double (n) - 69.0 + double (detuneCents) / 100.0;
    const double offsets[2] {
        double (detune1) / 100.0 + 12.0 * double (sound.oscillator1Octave) + double (sound.oscillator1Semitone)
            + double (pitchBend) * double (bendScale1) * 0.5 + double (pitchModulation[0]),
        double (detune2) / 100.0 + 12.0 * double (sound.oscillator2Octave) + double (sound.oscillator2Semitone)
            + double (pitchBend) * double (bendScale2) * 0.5 + double (pitchModulation[1]),
    };
    const double noteRatio = std::exp2 (base / 12.0);
    for (std::size_t k = 0; k < 2; ++k)
    {
        if (! (offsets[k] == pitchOffsets[k]))
        {
            pitchOffsets[k] = offsets[k];
            oscillatorRatios[k] = 440.0 * std::exp2 (offsets[k] / 12.0);
        }
        oscillators[k].setFrequency (chipFrequency (noteRatio * oscillatorRatios[k]));
    }
}

float WaveEngine::Voice::routeTimes (const Snapshot& sound, ModulationRouteIndex route, float curve, const Inputs& inputs) const noexcept
{
    // A route with no depth needs no look at its sources (they are always finite).
    return curve != 0.0f ? routeValue (sound.route (route), inputs) * curve : 0.0f;
}

float WaveEngine::Voice::baseCutoffSemitones (float cutoffHz) noexcept
{
    if (cutoffHz != cachedCutoffHz)
    {
        cachedCutoffHz = cutoffHz;
        // Below 20 Hz (and NaN) the cutoff sits at 20 Hz; above 32 kHz at 32 kHz.
        cachedCutoffSemitones = cutoffHz >= 20.0f ? 12.0f * std::log2 (std::min (cutoffHz, 32000.0f) / 20.0f) : 0.0f;
    }
    return cachedCutoffSemitones;
}

void WaveEngine::Voice::updateFilterEnvelopeParameters (const Snapshot& sound, const Inputs& inputs) noexcept
{
    const auto modulation = [&] (std::int32_t source, float amount) {
        const float curve = amountCurve (amount);
        return curve != 0.0f ? sourceValue (source, inputs) * curve : 0.0f;
    };
    filterEnvelopeParameters.attack = modulatedStageTime (sound.filterAttack, modulation (sound.filterEnvAttackModSource, sound.filterEnvAttackModAmount));
    filterEnvelopeParameters.decay = modulatedStageTime (sound.filterDecay, modulation (sound.filterEnvDecayModSource, sound.filterEnvDecayModAmount));
    filterEnvelopeParameters.sustain = clampFinite (sound.filterSustain + modulation (sound.filterEnvSustainModSource, sound.filterEnvSustainModAmount),
                                                    0.0f, 1.0f, 0.0f);
    filterEnvelopeParameters.release = modulatedStageTime (sound.filterRelease, modulation (sound.filterEnvReleaseModSource, sound.filterEnvReleaseModAmount));
    filterEnvelope.setParameters (filterEnvelopeParameters);
}

void WaveEngine::Voice::updateLfoRates (const Snapshot& sound, const Inputs& inputs) noexcept
{
    const auto& r1 = sound.route (ModulationRouteIndex::lfo1RateMod);
    const auto& r2 = sound.route (ModulationRouteIndex::lfo2RateMod);
    lfoRates[0] = sound.lfo1Rate + routeTimes (sound, ModulationRouteIndex::lfo1RateMod, amountCurve (r1.amount), inputs) * 128.0f;
    lfoRates[1] = sound.lfo2Rate + routeTimes (sound, ModulationRouteIndex::lfo2RateMod, amountCurve (r2.amount), inputs) * 128.0f;
}

void WaveEngine::Voice::updateLfoLevels (const Snapshot& sound, const Inputs& inputs) noexcept
{
    const ModulationRouteIndex routes[2] { ModulationRouteIndex::lfo1LevelMod, ModulationRouteIndex::lfo2LevelMod };
    for (std::size_t k = 0; k < 2; ++k)
    {
        const float amount = sound.route (routes[k]).amount;
        // Below half a step of amount the level route is off and the LFO runs at full level.
        lfoLevels[k] = std::abs (amount) >= 0.5f
                         ? std::clamp (routeTimes (sound, routes[k], amountCurve (amount), inputs), -1.0f, 1.0f)
                         : 1.0f;
    }
}

void WaveEngine::Voice::updateDestinations (const Snapshot& sound, const Inputs& inputs, float pitchBend) noexcept
{
    using R = ModulationRouteIndex;
    const auto s = [&] (R route) { return routeTimes (sound, route, amountCurve (sound.route (route).amount), inputs); };
    const auto p = [&] (R route) { return routeTimes (sound, route, pitchAmountCurve (sound.route (route).amount), inputs); };
    const auto v = [&] (R route) { return routeTimes (sound, route, volumeAmountCurve (sound.route (route).amount), inputs); };
    const float a = inputs.amplifierEnvelope;
    const float w = inputs.waveEnvelope;

    // Wave start offsets, sampled at the first tick of a note and then held.
    if (waveStartPending)
    {
        waveStartModulation[0] = s (R::wave1StartMod) * 64.0f;
        waveStartModulation[1] = s (R::wave2StartMod) * 64.0f;
        waveStartPending = false;
    }

    // Pitch: with the oscillators linked, oscillator 2 follows oscillator 1's routes.
    pitchModulation[0] = p (R::osc1PitchMod1) + p (R::osc1PitchMod2);
    pitchModulation[1] = sound.oscillatorLink ? pitchModulation[0] : p (R::osc2PitchMod1) + p (R::osc2PitchMod2);
    applyPitch (sound, pitchBend);

    // Wave positions 0..63 (a negative or not-a-number position reads wave 0).
    const float kt = keytrack (note);
    const float position1 = sound.position + waveStartModulation[0]
                          + 64.0f * (s (R::wave1Mod1) + s (R::wave1Mod2) + kt * amountCurve (sound.wave1Keytrack)
                                     + w * (amountCurve (sound.scan) + amountCurve (sound.wave1EnvelopeVelocity) * velocity));
    const float position2 = sound.position2 + waveStartModulation[1]
                          + 64.0f * (s (R::wave2Mod1) + s (R::wave2Mod2) + kt * amountCurve (sound.wave2Keytrack)
                                     + w * (amountCurve (sound.scan2) + amountCurve (sound.wave2EnvelopeVelocity) * velocity));
    wavePositions[0] = clampFinite (position1, 0.0f, 63.0f, 0.0f);
    wavePositions[1] = clampFinite (position2, 0.0f, 63.0f, 0.0f);

    // Levels: two untouched levels follow the balance control.
    float level1 = sound.wave1Level;
    float level2 = sound.wave2Level;
    if (level1 == 0.5f && level2 == 0.5f && sound.balance != 0.5f)
    {
        level1 = 1.0f - sound.balance;
        level2 = sound.balance;
    }
    waveLevels[0] = clampFinite (level1 + v (R::wave1VolumeMod), 0.0f, maximumWaveLevel, 0.0f);
    waveLevels[1] = clampFinite (level2 + v (R::wave2VolumeMod), 0.0f, maximumWaveLevel, 0.0f);
    noiseLevel = clampFinite (sound.noise + v (R::noiseVolumeMod), 0.0f, 1.0f, 0.0f);

    // Cutoffs.
    const float depth = envelopeDepth (sound.filterEnv, sound.filterVelocity, velocity);
    const float cutoff = 20.0f * semitoneRatio (cutoffSemitones + keyTracking (note, sound.filterKeyCenter, sound.filterKeytrack)
                                                + depth * filterEnvelopeValue
                                                + (s (R::filterMod1) + s (R::filterMod2)) * 128.0f);
    lowpassHz = highpassHz = cutoff;
    activeFilterMode = std::clamp (sound.filterMode, 0, 3);
    switch (activeFilterMode)
    {
        case 1: // high-pass: the filter chip stays open
            lowpassHz = 20000.0f;
            break;

        case 2: // band-pass: the two cutoffs half the bandwidth either side
        {
            const float half = 0.5f * sound.bandpassBandwidth;
            lowpassHz = cutoff * semitoneRatio (half);
            highpassHz = cutoff * semitoneRatio (-half);
            break;
        }

        case 3: // low-pass with a high-pass of its own
        {
            float e = freeEnvelopeValue;
            switch (sound.highpassEnvelopeSelect)
            {
                case 0: e = a; break;
                case 1: e = filterEnvelopeValue; break;
                case 2: e = w; break;
                default: break;
            }
            const float highpassDepth = envelopeDepth (sound.highpassEnvelopeAmount, sound.highpassVelocity, velocity);
            highpassHz = sound.highpassCutoff
                       * semitoneRatio (keyTracking (note, sound.highpassKeyCenter, sound.highpassKeytrack) + highpassDepth * e
                                        + (s (R::highpassMod1) + s (R::highpassMod2)) * 128.0f);
            break;
        }

        default: // low-pass: the chip's high-pass is not in the path
            break;
    }

    // Pan, resonance and the amplifier's modulation.
    const float panSign = sound.panMode == 0 ? 0.0f : (sound.panMode == 2 ? -1.0f : 1.0f);
    const float panModulation = panSign != 0.0f ? panSign * (s (R::panMod1) + s (R::panMod2)) : 0.0f;
    panControl = clampFinite (sound.pan + panModulation, -1.0f, 1.0f, 0.0f);
    resonanceControl = clampFinite (sound.resonance + s (R::resonanceMod), 0.0f, 1.0f, 0.0f);
    amplifierModulation = s (R::amplifierMod1) + s (R::amplifierMod2);

    // What the chip clock takes until the next tick. A level of 1 is code 112; the clamped
    // levels give codes within 0..127.
    chipSettings.wavePositions = wavePositions;
    for (std::size_t k = 0; k < 2; ++k)
        chipSettings.levels[k] = static_cast<std::uint8_t> (std::min (roundedSampleCount (double (waveLevels[k] * levelCodeScale)), 127));
    chipSettings.noiseLevel = noiseLevel;
    chipSettings.highpass = activeFilterMode != 0;
    chipSettings.highpassHz = highpassHz;
}

WaveEngine::Voice::FilterInput WaveEngine::Voice::processBeforeFilter (const WavetableBank& bank, const Snapshot& sound,
                                                                              float modWheel, float pressure, float pitchBend) noexcept
{
    // The chip clock: every chip sample that falls into this host sample goes through the chip
    // path into the resampler, which is then read where this host sample falls between them.
    const auto request = processControls (sound, modWheel, pressure, pitchBend);
    resampler.prefetch (request.readFraction);
    AsicChipClock::run (request.chipSamples, bank, chipSettings, oscillators[0], oscillators[1], noiseState,
                        highpass, reconstruction, resampler);
    return { resampler.read (request.readFraction), request.vca };
}

float WaveEngine::Voice::lfoOutput (std::size_t k, const Snapshot& sound) noexcept
{
    return k == 0 ? lfos[0].output (sound.lfo1Shape, sound.lfo1Symmetry) : lfos[1].output (sound.lfo2Shape, sound.lfo2Symmetry);
}

unsigned WaveEngine::Voice::lfosReadEverySample (const Snapshot& sound) noexcept
{
    // Source numbers below 0 read LFO 1, as sourceValue reads them.
    const auto lfoOf = [] (std::int32_t source) { return source <= 0 ? 1u : (source == 1 ? 2u : 0u); };
    unsigned lfos = lfoOf (sound.modSwitchSource);
    if (amountCurve (sound.sampleAndHoldRateModAmount) * 128.0f != 0.0f)
        lfos |= lfoOf (sound.sampleAndHoldRateModSource);
    return lfos;
}

void WaveEngine::Voice::settleLfoOutputs (const Snapshot& sound) noexcept
{
    for (std::size_t k = 0; k < 2; ++k)
        if ((lfoOutputsPending >> k) & 1u)
            lfoOutputs[k] = lfoOutput (k, sound) * lfoLevels[k];
    lfoOutputsPending = 0;
}

WaveEngine::Voice::ChipRequest WaveEngine::Voice::processControls (const Snapshot& sound, float modWheel, float pressure,
                                                                         float pitchBend, unsigned lfosEverySample) noexcept
{
    // Glide: one step per host sample; the pitch follows at once. Each note of the ramp is taken
    // from the target and the steps left rather than summed step by step: a float sum of many
    // small steps drifts (a step near half a unit in the last place of the note rounds the same
    // way every time, and one below it would not move the note at all).
    if (glideStepsLeft > 0)
    {
        --glideStepsLeft;
        glideNote = glideStepsLeft == 0 ? glideTarget : glideTarget - glideStep * float (glideStepsLeft);
        applyPitch (sound, pitchBend);
    }

    // The amplifier envelope follows the sound's times; once it has ended the tail starts. The
    // envelope already holds what the times of the sample before gave it, so only a change (or a
    // time that is not a number) goes to it again.
    if (! (sound.attack == amplifierEnvelopeParameters.attack && sound.decay == amplifierEnvelopeParameters.decay
           && sound.sustain == amplifierEnvelopeParameters.sustain && sound.release == amplifierEnvelopeParameters.release))
    {
        amplifierEnvelopeParameters.attack = sound.attack;
        amplifierEnvelopeParameters.decay = sound.decay;
        amplifierEnvelopeParameters.sustain = sound.sustain;
        amplifierEnvelopeParameters.release = sound.release;
        amplifierEnvelope.setParameters (amplifierEnvelopeParameters);
    }
    const float a = amplifierEnvelope.getNextSample();
    amplifierEnvelopeValue = a;
    const bool amplifierIdle = amplifierEnvelope.isIdle();
    if (amplifierIdle && releaseTailSamples == 0)
        releaseTailSamples = releaseTailLength;

    const bool tick = controlCountdown <= 0.0;
    if (tick)
        controlCountdown += samplesPerControlTick;
    controlCountdown -= 1.0;

    // The base cutoff glides towards the parameter with an 18 ms time constant.
    const float baseCutoff = baseCutoffSemitones (sound.cutoff);
    if (! cutoffPrimed)
    {
        cutoffSemitones = baseCutoff;
        cutoffPrimed = true;
    }
    else
    {
        cutoffSemitones += (baseCutoff - cutoffSemitones) * cutoffSmoothing;
    }

    // Sources read before their own update in this sample give the previous sample's value.
    Inputs inputs { a, waveEnvelope.getValue(), lfoOutputs, modWheel, pressure, pitchBend };
    if (tick)
        updateFilterEnvelopeParameters (sound, inputs);

    // The filter envelope, after its delay.
    float filterValue = 0.0f;
    if (filterEnvelopeDelaying)
    {
        if (filterDelaySamples-- < 2)
        {
            filterEnvelopeDelaying = false;
            filterEnvelopeRunning = true;
            filterEnvelope.noteOn(); // its first sample follows on the next call
        }
    }
    else if (filterEnvelopeRunning)
    {
        filterValue = filterEnvelope.getNextSample();
    }
    filterEnvelopeValue = filterValue;

    const float w = waveEnvelope.process (sound);
    freeEnvelopeValue = freeEnvelope.process (sound);
    inputs.waveEnvelope = w;

    if (tick)
        updateLfoRates (sound, inputs);
    lfos[0].step (lfoRates[0], sound.lfo1Humanize);
    lfos[1].step (lfoRates[1], sound.lfo2Humanize);

    // The outputs read now: both at a tick (the level routes and the destinations read them) and
    // on the sample before one (a tick reads the outputs of the sample before, ahead of its own
    // LFO step); otherwise those read every sample. The sample-and-hold takes its source below.
    const unsigned needed = ! tick && controlCountdown > 0.0 ? (lfosEverySample & 3u) : 3u;
    for (std::size_t k = 0; k < 2; ++k)
        if ((needed >> k) & 1u)
            lfoOutputs[k] = lfoOutput (k, sound);
    if (tick)
    {
        inputs.lfoOutputs = lfoOutputs; // the level routes read the raw outputs
        updateLfoLevels (sound, inputs);
    }
    for (std::size_t k = 0; k < 2; ++k)
        if ((needed >> k) & 1u)
            lfoOutputs[k] *= lfoLevels[k];
    lfoOutputsPending = std::uint8_t (~needed & 3u);
    inputs.lfoOutputs = lfoOutputs;

    if (advanceSampleAndHoldClock (sound, inputs))
    {
        const auto source = std::size_t (std::max (sound.sampleAndHoldSource, 0));
        if (source < 2 && ((lfoOutputsPending >> source) & 1u) != 0)
        {
            lfoOutputs[source] = lfoOutput (source, sound) * lfoLevels[source];
            lfoOutputsPending = std::uint8_t (lfoOutputsPending & ~(1u << source));
            inputs.lfoOutputs[source] = lfoOutputs[source];
        }
        takeSampleAndHold (sound, inputs);
    }
    updateModSwitch (sound, inputs);

    if (tick)
        updateDestinations (sound, inputs, pitchBend);

    reconstruction.setAge (sound.circuitAge);

    // The chip samples that fall into this host sample, and where the host sample falls after
    // the last of them.
    // The phase stays below the chip samples of a host sample plus 1 (at most 250001), and taking
    // its whole part away in one step is exact, as each of the single steps would be.
    double phase = chipPhase + chipSamplesPerHostSample;
    const int chipSamples = phase >= 1.0 ? static_cast<int> (phase) : 0;
    phase -= double (chipSamples);
    chipPhase = phase;
    chipSettings.table = sound.wavetable;

    filter.setControls (lowpassHz, resonanceControl, sound.drive, panControl, sound.circuitAge);

    const float vca = amplifierIdle ? 0.0f : std::clamp (a + amplifierModulation, 0.0f, 1.0f) * (0.25f + 0.75f * velocity);
    return { chipSamples, phase, vca };
}

void WaveEngine::Voice::processAfterFilter() noexcept
{
    if (! amplifierEnvelope.isIdle())
        return;

    // The amplifier envelope has ended: the voice ends when its tail has run out or the filter's
    // amplifier has already closed below one step of its 12-bit control.
    if (releaseTailSamples-- < 2 || filter.getSmoothedAmplifierLevel() <= 1.0f / 4095.0f)
    {
        active = false;
        note = -1;
        releaseTailSamples = 0;
    }
}

WaveEngine::Voice::Output WaveEngine::Voice::process (const WavetableBank& bank, const Snapshot& sound,
                                                            float modWheel, float pressure, float pitchBend) noexcept
{
    if (! active)
        return {};

    const auto input = processBeforeFilter (bank, sound, modWheel, pressure, pitchBend);
    const auto output = filter.process (input.signal, input.vca);
    processAfterFilter();
    return output;
}
} // namespace wave::dsp
