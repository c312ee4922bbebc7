#include "dsp/VoiceControlLanes.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define VANTREL_CONTROL_LANES_X86 1
#include "dsp/LaneVectors.h"
#else
#define VANTREL_CONTROL_LANES_X86 0
#endif

namespace wave::dsp
{
namespace
{
using wave::parameters::Snapshot;

#if VANTREL_CONTROL_LANES_X86
//==============================================================================================
// SSE2: the x86-64 baseline. Four float lanes, two double lanes.
namespace sse2control
{
struct Lanes : lanevectors::Sse2
{
    using D = __m128d;
    static constexpr int doubleWidth = 2;

    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F notEqual (F a, F b) noexcept { return _mm_cmpneq_ps (a, b); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm_movemask_ps (m); }
    static VANTREL_ALWAYS_INLINE F maskOf (std::uint32_t bits) noexcept
    {
        const __m128i lane = _mm_setr_epi32 (1, 2, 4, 8);
        return _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (int (bits)), lane), lane));
    }

    static VANTREL_ALWAYS_INLINE I xorInt (I a, I b) noexcept { return _mm_xor_si128 (a, b); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftLeft (I a) noexcept { return _mm_slli_epi32 (a, n); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftRight (I a) noexcept { return _mm_srli_epi32 (a, n); }
    static VANTREL_ALWAYS_INLINE F lessThanInt (I a, I b) noexcept { return _mm_castsi128_ps (_mm_cmplt_epi32 (a, b)); }
    static VANTREL_ALWAYS_INLINE I asInt (F a) noexcept { return _mm_castps_si128 (a); }
    static VANTREL_ALWAYS_INLINE I selectInt (F m, I t, I f) noexcept { return asInt (select (m, _mm_castsi128_ps (t), _mm_castsi128_ps (f))); }

    static VANTREL_ALWAYS_INLINE D loadD (const double* p) noexcept { return _mm_load_pd (p); }
    static VANTREL_ALWAYS_INLINE void storeD (double* p, D x) noexcept { _mm_store_pd (p, x); }
    static VANTREL_ALWAYS_INLINE D setD (double v) noexcept { return _mm_set1_pd (v); }
    static VANTREL_ALWAYS_INLINE D addD (D a, D b) noexcept { return _mm_add_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D subD (D a, D b) noexcept { return _mm_sub_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atMostD (D a, D b) noexcept { return _mm_cmple_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atLeastD (D a, D b) noexcept { return _mm_cmpge_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitAndD (D a, D b) noexcept { return _mm_and_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitOrD (D a, D b) noexcept { return _mm_or_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D selectD (D m, D t, D f) noexcept { return _mm_or_pd (_mm_and_pd (m, t), _mm_andnot_pd (m, f)); }
    static VANTREL_ALWAYS_INLINE int laneBitsD (D m) noexcept { return _mm_movemask_pd (m); }
    static VANTREL_ALWAYS_INLINE D maskOfD (std::uint32_t bits) noexcept
    {
        const __m128i lane = _mm_setr_epi32 (1, 1, 2, 2);
        return _mm_castsi128_pd (_mm_cmpeq_epi32 (_mm_and_si128 (_mm_set1_epi32 (int (bits)), lane), lane));
    }
    static VANTREL_ALWAYS_INLINE __m128i truncate (D x) noexcept { return _mm_cvttpd_epi32 (x); }
    static VANTREL_ALWAYS_INLINE D toDouble (__m128i x) noexcept { return _mm_cvtepi32_pd (x); }
    static VANTREL_ALWAYS_INLINE void storeTruncated (std::int32_t* p, __m128i x) noexcept
    {
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), x);
    }
};

using VoiceControlLanes = ::wave::dsp::VoiceControlLanes;
using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/VoiceControlLaneKernel.h"
} // namespace sse2control

//==============================================================================================
// AVX2: eight float lanes, four double lanes. Everything in this region is compiled for AVX2 and
// runs only after the processor check; nothing here is fused.
#if defined(__clang__)
#pragma clang attribute push (__attribute__ ((target ("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target ("avx2")
#endif

namespace avx2control
{
struct Lanes : lanevectors::Avx2
{
    using D = __m256d;
    static constexpr int doubleWidth = 4;

    static VANTREL_ALWAYS_INLINE F bitOr (F a, F b) noexcept { return _mm256_or_ps (a, b); }
    static VANTREL_ALWAYS_INLINE F notEqual (F a, F b) noexcept { return _mm256_cmp_ps (a, b, _CMP_NEQ_UQ); }
    static VANTREL_ALWAYS_INLINE int laneBits (F m) noexcept { return _mm256_movemask_ps (m); }
    static VANTREL_ALWAYS_INLINE F maskOf (std::uint32_t bits) noexcept
    {
        const __m256i lane = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
        return _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (int (bits)), lane), lane));
    }

    static VANTREL_ALWAYS_INLINE I xorInt (I a, I b) noexcept { return _mm256_xor_si256 (a, b); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftLeft (I a) noexcept { return _mm256_slli_epi32 (a, n); }
    template <int n>
    static VANTREL_ALWAYS_INLINE I shiftRight (I a) noexcept { return _mm256_srli_epi32 (a, n); }
    static VANTREL_ALWAYS_INLINE F lessThanInt (I a, I b) noexcept { return _mm256_castsi256_ps (_mm256_cmpgt_epi32 (b, a)); }
    static VANTREL_ALWAYS_INLINE I asInt (F a) noexcept { return _mm256_castps_si256 (a); }
    static VANTREL_ALWAYS_INLINE I selectInt (F m, I t, I f) noexcept { return asInt (select (m, _mm256_castsi256_ps (t), _mm256_castsi256_ps (f))); }

    static VANTREL_ALWAYS_INLINE D loadD (const double* p) noexcept { return _mm256_load_pd (p); }
    static VANTREL_ALWAYS_INLINE void storeD (double* p, D x) noexcept { _mm256_store_pd (p, x); }
    static VANTREL_ALWAYS_INLINE D setD (double v) noexcept { return _mm256_set1_pd (v); }
    static VANTREL_ALWAYS_INLINE D addD (D a, D b) noexcept { return _mm256_add_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D subD (D a, D b) noexcept { return _mm256_sub_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D atMostD (D a, D b) noexcept { return _mm256_cmp_pd (a, b, _CMP_LE_OQ); }
    static VANTREL_ALWAYS_INLINE D atLeastD (D a, D b) noexcept { return _mm256_cmp_pd (a, b, _CMP_GE_OQ); }
    static VANTREL_ALWAYS_INLINE D bitAndD (D a, D b) noexcept { return _mm256_and_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D bitOrD (D a, D b) noexcept { return _mm256_or_pd (a, b); }
    static VANTREL_ALWAYS_INLINE D selectD (D m, D t, D f) noexcept { return _mm256_blendv_pd (f, t, m); }
    static VANTREL_ALWAYS_INLINE int laneBitsD (D m) noexcept { return _mm256_movemask_pd (m); }
    static VANTREL_ALWAYS_INLINE D maskOfD (std::uint32_t bits) noexcept
    {
        const __m256i lane = _mm256_setr_epi32 (1, 1, 2, 2, 4, 4, 8, 8);
        return _mm256_castsi256_pd (_mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (int (bits)), lane), lane));
    }
    static VANTREL_ALWAYS_INLINE __m128i truncate (D x) noexcept { return _mm256_cvttpd_epi32 (x); }
    static VANTREL_ALWAYS_INLINE D toDouble (__m128i x) noexcept { return _mm256_cvtepi32_pd (x); }
    static VANTREL_ALWAYS_INLINE void storeTruncated (std::int32_t* p, __m128i x) noexcept
    {
        _mm_store_si128 (reinterpret_cast<__m128i*> (p), x);
    }
};

using VoiceControlLanes = ::wave::dsp::VoiceControlLanes;
using Cem3387Lanes = ::wave::dsp::Cem3387Lanes;
#include "dsp/VoiceControlLaneKernel.h"
} // namespace avx2control

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif

// A sample of a voice that is not sounding: its LFOs keep their phases moving.
void runIdleSample (WaveEngine::Voice& voice, const Snapshot& sound) noexcept
{
    voice.lfoOutputs[0] = voice.lfos[0].processSamples (1, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
    voice.lfoOutputs[1] = voice.lfos[1].processSamples (1, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
}

// Sources whose value may change from one sample to the next without a tick or another end of a
// count: the LFOs (numbers below 0 read LFO 1), the wave and free envelopes' ramps, the
// sample-and-hold and the mod switch. The others hold within a call (controllers, note,
// velocity, constants) or change only where a sample runs through the voice's own steps (the
// amplifier and filter envelopes at their ticks).
bool sourceMoves (std::int32_t source) noexcept
{
    return source <= 1 || source == 4 || source == 5 || source == 10 || source == 11 || source == 12;
}

template <typename Function>
VANTREL_ALWAYS_INLINE void forEachLane (std::uint32_t lanes, Function&& function)
{
    for (; lanes != 0; lanes &= lanes - 1)
        function (std::countr_zero (lanes));
}
} // namespace

//==============================================================================================
void VoiceControlLanes::run (VoiceJob* const* jobList, int lanes, int samples, AsicChipLanes& chipLanes, Cem3387Lanes& filterLanes,
                             Path path) noexcept
{
    if (jobList == nullptr || lanes <= 0 || samples <= 0)
        return;
    jobs = jobList;
    chips = &chipLanes;
    filters = &filterLanes;
    laneCount = std::min (lanes, maximumLanes);
    samples = std::min (samples, maximumSamples);

    bits = {};
    holdMoving = switchMoving = switchDue = 0;
    lfoEverySample[0] = lfoEverySample[1] = lfoPending[0] = lfoPending[1] = 0;
    ranInRows = ownSteps = idle = 0;
    quietCount = 0;
    std::uint32_t startedActive = 0;
    for (int l = 0; l < laneCount; ++l)
    {
        const VoiceJob& job = *jobs[l];
        lfosEverySample[l] = Voice::lfosReadEverySample (*job.sound);
        lfoEverySample[0] |= (lfosEverySample[l] & 1u) << l;
        lfoEverySample[1] |= ((lfosEverySample[l] >> 1) & 1u) << l;
        counts[l] = 0;
        if (job.voice->active)
            startedActive |= 1u << l;
        else
            idle |= 1u << l;
    }

#if VANTREL_CONTROL_LANES_X86
    const bool lanePath = (path == Path::avx2 || path == Path::sse2) && lanePathAvailable (path);
#else
    const bool lanePath = false;
    (void) path;
#endif
    if (lanePath)
    {
        for (int l = 0; l < laneCount; ++l)
            if (((startedActive >> l) & 1u) != 0 && ! takeUp (l, true))
                ownSteps |= 1u << l;
        runLanes (samples, path == Path::avx2);
    }
    else
    {
        // Voice by voice, each voice's state staying in the cache for the stretch.
        ownSteps = startedActive;
        for (int l = 0; l < laneCount; ++l)
            for (int s = 0; s < samples; ++s)
                ownSample (l, s);
    }

    for (int l = 0; l < laneCount; ++l)
    {
        const VoiceJob& job = *jobs[l];
        job.voice->settleLfoOutputs (*job.sound);
        if (((startedActive >> l) & 1u) == 0)
            continue;
        if (((idle >> l) & 1u) == 0)
            counts[l] = samples;
        chips->setCount (l, counts[l]);
        filters->setPendingCount (l, counts[l]);
    }
}

void VoiceControlLanes::runLanes (int samples, bool avx2) noexcept
{
#if VANTREL_CONTROL_LANES_X86
    const int width = avx2 ? avx2control::Lanes::width : sse2control::Lanes::width;
    const int lanes = (laneCount + width - 1) / width * width;
    using L = Cem3387Lanes;

    for (int s = 0; s < samples; ++s)
    {
        // The lanes in the rows: the due ones found and the quiet ones moved on (the chip
        // requests of every lane are written; the own steps below overwrite the others').
        std::uint32_t due = 0;
        std::uint32_t beforeTick = 0;
        if (bits.inRows != 0)
        {
            std::int32_t* const chipSamples = chips->chipSampleRow (s);
            double* const readFractions = chips->readFractionRow (s);
            due = avx2 ? avx2control::stepCounters<avx2control::Lanes> (rows, bits, lanes, chipSamples, readFractions, beforeTick)
                       : sse2control::stepCounters<sse2control::Lanes> (rows, bits, lanes, chipSamples, readFractions, beforeTick);
        }
        const std::uint32_t quiet = bits.inRows & ~due;
        if (quiet != 0)
        {

            // The LFO outputs read on this sample: both before a tick, otherwise those read every
            // sample; the others lag until they are read or settled.
            for (int k = 0; k < 2; ++k)
                lfoPending[k] = (lfoPending[k] & ~quiet) | (quiet & ~(beforeTick | lfoEverySample[k]));
            forEachLane (quiet & (beforeTick | lfoEverySample[0] | lfoEverySample[1] | holdMoving | switchMoving | switchDue),
                         [&] (int l) { quietExtras (l, ((beforeTick >> l) & 1u) != 0); });
            switchDue &= ~quiet;

            float* fieldRows[L::fieldCount];
            for (int f = 0; f < L::fieldCount; ++f)
                fieldRows[f] = filters->controlRow (f, s);
            std::uint32_t moved[3] {};
            if (avx2)
                avx2control::stepFilterControls<avx2control::Lanes> (rows, quiet, lanes, fieldRows, moved);
            else
                sse2control::stepFilterControls<sse2control::Lanes> (rows, quiet, lanes, fieldRows, moved);

            // Where a control voltage moved: the table look-up, the resonance terms, the pan.
            forEachLane (moved[0], [&] (int l) {
                const Cem3387& filter = jobs[l]->voice->filter;
                const float cutoff = rows.smoothed[Cem3387::cutoffControl][l];
                rows.rememberedCutoff[l] = cutoff;
                rows.stageCoefficient[l] = Cem3387::stageCoefficientFor (*filter.coefficientTable, filter.cutoffOffset, cutoff);
            });
            forEachLane (moved[1], [&] (int l) {
                const float r = rows.smoothed[Cem3387::resonanceControl][l];
                rows.rememberedResonance[l] = r;
                const auto terms = Cem3387::resonanceTermsFor (r);
                rows.resonance[l] = terms.resonance;
                rows.resonanceGain[l] = terms.gain;
            });
            forEachLane (moved[2], [&] (int l) {
                const float q = rows.smoothed[Cem3387::panControl][l];
                rows.rememberedPan[l] = q;
                const auto terms = Cem3387::panTermsFor (q);
                rows.panValue[l] = terms.value;
                rows.leftGain[l] = terms.left;
                rows.rightGain[l] = terms.right;
            });
            if (avx2)
                avx2control::storeFilterTerms<avx2control::Lanes> (rows, lanes, fieldRows);
            else
                sse2control::storeFilterTerms<sse2control::Lanes> (rows, lanes, fieldRows);
            ranInRows |= quiet;
            quietCount += std::popcount (quiet);
        }

        // The voices' own steps: the lanes whose counters or phases end here (their values go
        // back into the voice and are taken up again after the sample), the lanes that run that
        // way for the whole stretch, and the idle voices.
        forEachLane (due | ownSteps | idle, [&] (int l) {
            const std::uint32_t bit = 1u << l;
            if ((due & bit) != 0)
                putBack (l);
            ownSample (l, s);
            if ((due & bit) != 0 && (idle & bit) == 0 && ! takeUp (l, false))
                ownSteps |= bit;
        });
    }

    forEachLane (bits.inRows, [&] (int l) { putBack (l); });
#else
    (void) samples;
    (void) avx2;
#endif
}

bool VoiceControlLanes::takeUp (int l, bool stretchStart) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    const std::uint32_t bit = 1u << l;
    const std::uint32_t notBit = ~bit;
    bits.inRows &= notBit;
    bits.filterCounting &= notBit;
    bits.waveRamp &= notBit;
    bits.freeRamp &= notBit;
    bits.holdClock &= notBit;
    holdMoving &= notBit;
    switchMoving &= notBit;
    switchDue &= notBit;
    lfoPending[0] &= notBit;
    lfoPending[1] &= notBit;
    ranInRows &= notBit;

    // The amplifier envelope follows the sound's times (as processControls does first).
    auto& ampParameters = v.amplifierEnvelopeParameters;
    if (! (sound.attack == ampParameters.attack && sound.decay == ampParameters.decay && sound.sustain == ampParameters.sustain
           && sound.release == ampParameters.release))
    {
        ampParameters.attack = sound.attack;
        ampParameters.decay = sound.decay;
        ampParameters.sustain = sound.sustain;
        ampParameters.release = sound.release;
        v.amplifierEnvelope.setParameters (ampParameters);
    }

    // A voice in the rows has, on a quiet sample: no glide; an amplifier envelope that counts
    // towards its next tick (not idle, not in the per-sample attack); a filter envelope past its
    // delay; wave and free envelopes that hold or ramp within a segment; LFOs at the rate they
    // last took; a primed sample-and-hold, a primed cutoff glide and a filter that has its
    // controls.
    const auto& amp = v.amplifierEnvelope;
    const auto& wave = v.waveEnvelope;
    const auto& free = v.freeEnvelope;
    const bool ampCounts = amp.countsToTick();
    const bool waveHolds = ! wave.running || (wave.holding && wave.gate);
    const bool waveRamps = wave.running && ! wave.holding && wave.pointIndex <= 7 && ! wave.segmentPending;
    const bool freeHolds = ! free.running;
    const bool freeRamps = free.running && free.pointIndex <= 3 && ! free.segmentPending;
    bool ratesTaken = true;
    for (int k = 0; k < 2; ++k)
    {
        const float rate = v.lfoRates[std::size_t (k)];
        ratesTaken = ratesTaken && (rate != rate ? 0.0f : rate) == v.lfos[std::size_t (k)].rememberedRate;
    }
    if (! (v.active && v.glideStepsLeft <= 0 && ampCounts && ! v.filterEnvelopeDelaying && (waveHolds || waveRamps)
           && (freeHolds || freeRamps) && ratesTaken && v.sampleAndHoldPrimed && v.cutoffPrimed && v.filter.controlsInitialised))
        return false;

    // What processControls and beginControlStep take from the sound and from the values of the
    // last tick on every sample: set now, as the next sample would (a sample that runs through
    // the voice's own steps sets them again).
    v.reconstruction.setAge (sound.circuitAge);
    v.chipSettings.table = sound.wavetable;
    v.filter.setControls (v.lowpassHz, v.resonanceControl, sound.drive, v.panControl, sound.circuitAge);
    const float target = v.baseCutoffSemitones (sound.cutoff);
    const float a = amp.getValue(); // what the envelope gives on a sample that only counts
    v.filter.setVcaLevel (std::clamp (a + v.amplifierModulation, 0.0f, 1.0f) * (0.25f + 0.75f * v.velocity));

    // The sample-and-hold clock: on a source that holds, its rate and step hold too.
    const float depth = amountCurve (sound.sampleAndHoldRateModAmount) * 128.0f;
    if (depth != 0.0f && sourceMoves (sound.sampleAndHoldRateModSource))
    {
        holdMoving |= bit;
    }
    else
    {
        const Voice::Inputs inputs { a, wave.getValue(), v.lfoOutputs, job.modWheel, job.pressure, job.pitchBend };
        rows.holdIncrement[l] = v.sampleAndHoldIncrement (sound, inputs);
        rows.holdPhase[l] = v.sampleAndHoldPhase;
        bits.holdClock |= bit;
    }
    if (sourceMoves (sound.modSwitchSource))
        switchMoving |= bit;
    else if (stretchStart)
        switchDue |= bit; // a source that holds may have moved since the call before

    rows.amplifierCountdown[l] = amp.tickCountdown;
    rows.controlCountdown[l] = v.controlCountdown;
    rows.filterCountdown[l] = v.filterEnvelope.tickCountdown;
    if (v.filterEnvelopeRunning && ! v.filterEnvelope.isIdle())
        bits.filterCounting |= bit;
    for (int k = 0; k < 2; ++k)
    {
        rows.lfoPhase[k][l] = v.lfos[std::size_t (k)].phase;
        rows.lfoIncrement[k][l] = v.lfos[std::size_t (k)].increment;
        if (((v.lfoOutputsPending >> k) & 1u) != 0)
            lfoPending[k] |= bit;
    }
    rows.chipPhase[l] = v.chipPhase;
    rows.chipStep[l] = v.chipSamplesPerHostSample;
    rows.cutoff[l] = v.cutoffSemitones;
    rows.cutoffTarget[l] = target;
    rows.cutoffSmoothing[l] = v.cutoffSmoothing;
    rows.waveValue[l] = wave.value;
    rows.waveStep[l] = wave.stepPerSample;
    rows.waveLeft[l] = wave.samplesLeft;
    if (waveRamps)
        bits.waveRamp |= bit;
    rows.freeValue[l] = free.value;
    rows.freeStep[l] = free.step;
    rows.freeLeft[l] = free.samplesLeft;
    if (freeRamps)
        bits.freeRamp |= bit;

    const Cem3387& f = v.filter;
    for (int c = 0; c < 4; ++c)
    {
        rows.smoothed[c][l] = f.smoothedControls[std::size_t (c)];
        rows.codes[c][l] = f.controlCodes[std::size_t (c)];
    }
    rows.slew[l] = f.controlSlewCoefficient;
    rows.rememberedCutoff[l] = f.rememberedSmoothedCutoff;
    rows.rememberedResonance[l] = f.rememberedSmoothedResonance;
    rows.rememberedPan[l] = f.rememberedSmoothedPan;
    rows.stageCoefficient[l] = f.stageCoefficient;
    rows.resonance[l] = f.resonance;
    rows.resonanceGain[l] = f.resonanceGain;
    rows.driveGain[l] = f.driveGain;
    rows.panValue[l] = f.panValue;
    rows.leftGain[l] = f.leftGain;
    rows.rightGain[l] = f.rightGain;
    rows.amplifierLeak[l] = f.amplifierLeak;
    rows.saturationScale[l] = f.saturationScale;
    rows.inputNoiseScale[l] = f.inputNoiseScale;
    rows.outputNoiseScale[l] = f.outputNoiseScale;
    rows.noise[l] = f.noiseState;

    // The chip lanes read a lane's settings from its first sample on.
    if (stretchStart)
        chips->setSettings (l, 0, v.chipSettings);
    bits.inRows |= bit;
    return true;
}

void VoiceControlLanes::putBack (int l) noexcept
{
    const std::uint32_t bit = 1u << l;
    bits.inRows &= ~bit;
    if ((ranInRows & bit) == 0)
        return; // the rows hold what the voice holds
    ranInRows &= ~bit;

    Voice& v = *jobs[l]->voice;
    v.amplifierEnvelope.tickCountdown = rows.amplifierCountdown[l];
    v.controlCountdown = rows.controlCountdown[l];
    v.filterEnvelope.tickCountdown = rows.filterCountdown[l];
    for (int k = 0; k < 2; ++k)
        v.lfos[std::size_t (k)].phase = rows.lfoPhase[k][l];
    v.lfoOutputsPending = std::uint8_t (((lfoPending[0] >> l) & 1u) | (((lfoPending[1] >> l) & 1u) << 1));
    if ((bits.holdClock & bit) != 0)
        v.sampleAndHoldPhase = rows.holdPhase[l];
    v.chipPhase = rows.chipPhase[l];
    v.cutoffSemitones = rows.cutoff[l];
    v.waveEnvelope.value = rows.waveValue[l];
    v.waveEnvelope.samplesLeft = rows.waveLeft[l];
    v.freeEnvelope.value = rows.freeValue[l];
    v.freeEnvelope.samplesLeft = rows.freeLeft[l];
    v.freeEnvelopeValue = rows.freeValue[l];

    Cem3387& f = v.filter;
    for (int c = 0; c < 4; ++c)
        f.smoothedControls[std::size_t (c)] = rows.smoothed[c][l];
    f.rememberedSmoothedCutoff = rows.rememberedCutoff[l];
    f.rememberedSmoothedResonance = rows.rememberedResonance[l];
    f.rememberedSmoothedPan = rows.rememberedPan[l];
    f.stageCoefficient = rows.stageCoefficient[l];
    f.resonance = rows.resonance[l];
    f.resonanceGain = rows.resonanceGain[l];
    f.panValue = rows.panValue[l];
    f.leftGain = rows.leftGain[l];
    f.rightGain = rows.rightGain[l];
    f.noiseState = rows.noise[l];
}

void VoiceControlLanes::ownSample (int l, int s) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    if (! v.active)
    {
        runIdleSample (v, sound);
        return;
    }

    const auto request = v.processControls (sound, job.modWheel, job.pressure, job.pitchBend, lfosEverySample[l]);
    chips->pushAt (l, s, request.chipSamples, v.chipSettings, request.readFraction);
    filters->setPending (l, s, v.filter.beginControlStep (request.vca));
    // The end of a note is decided here, where process decides it: it reads the filter's
    // smoothed amplifier level, which the control step moves.
    v.processAfterFilter();
    if (! v.active)
    {
        v.settleLfoOutputs (sound);
        counts[l] = s + 1;
        idle |= 1u << l;
        ownSteps &= ~(1u << l);
    }
}

void VoiceControlLanes::quietExtras (int l, bool beforeTick) noexcept
{
    const VoiceJob& job = *jobs[l];
    Voice& v = *job.voice;
    const Snapshot& sound = *job.sound;
    const std::uint32_t bit = 1u << l;

    // processControls on a sample without a tick, from the LFOs' outputs on: the outputs read
    // now, the sample-and-hold clock on a moving source (and the source's sampling), the switch.
    const unsigned needed = beforeTick ? 3u : (lfosEverySample[l] & 3u);
    for (std::size_t k = 0; k < 2; ++k)
    {
        if (((needed >> k) & 1u) != 0)
        {
            v.lfos[k].phase = rows.lfoPhase[k][l];
            v.lfoOutputs[k] = v.lfoOutput (k, sound) * v.lfoLevels[k];
        }
    }

    const bool clock = (holdMoving & bit) != 0;
    const bool modSwitch = ((switchMoving | switchDue) & bit) != 0;
    if (! clock && ! modSwitch)
        return;
    v.freeEnvelopeValue = rows.freeValue[l];
    Voice::Inputs inputs { v.amplifierEnvelope.getValue(), rows.waveValue[l], v.lfoOutputs, job.modWheel, job.pressure, job.pitchBend };
    if (clock && v.advanceSampleAndHoldClock (sound, inputs))
    {
        const auto source = std::size_t (std::max (sound.sampleAndHoldSource, 0));
        if (source < 2 && (lfoPending[source] & bit) != 0)
        {
            v.lfos[source].phase = rows.lfoPhase[source][l];
            v.lfoOutputs[source] = v.lfoOutput (source, sound) * v.lfoLevels[source];
            lfoPending[source] &= ~bit;
            inputs.lfoOutputs[source] = v.lfoOutputs[source];
        }
        v.takeSampleAndHold (sound, inputs);
    }
    if (modSwitch)
        v.updateModSwitch (sound, inputs);
}
} // namespace wave::dsp
