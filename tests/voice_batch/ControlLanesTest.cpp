// The control steps of a card's voices side by side (VoiceControlLanes), checked against the same
// voices run sample by sample through Voice::process: held notes for seconds, so that every kind
// of count and phase runs out in the lanes many times (control ticks, envelope ticks and segment
// ends, LFO cycles, the sample-and-hold clock), with the sample-and-hold and the mod switch on
// every kind of source, releases, controller moves and sound changes between stretches. After
// every stretch the outputs and every value of each voice that a getter shows must be the same
// bit for bit; and most lane-samples must have run in the lanes, not through the voices' own steps.

#include "BatchRig.h"
#include "dsp/VoiceControlLanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace wave::test;
using wave::dsp::AsicChipLanes;
using wave::dsp::VoiceControlLanes;

namespace
{
// Compares the stored bytes, so it is stricter than == in one way and looser in another: 0.0f and
// -0.0f differ, while two NaNs with the same bits count as equal. It suits plain numbers and
// arrays of them; a type with padding bytes or pointers to its data would give a meaningless
// answer.
template <typename T>
bool same (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Every value of the voice that the control steps move and a getter shows, bit for bit.
::testing::AssertionResult sameState (const Voice& a, const Voice& b)
{
    // Gathers the name of each group that differs instead of stopping at the first, so a single
    // failure shows whether one counter slipped or the whole voice went astray.
    std::vector<const char*> differ;
    const auto check = [&] (bool equal, const char* what) {
        if (! equal)
            differ.push_back (what);
    };
    check (a.active == b.active && a.note == b.note && a.gate == b.gate, "note");
    // The countdown is compared as well as the values it leads to: a slip of one sample here may
    // not change an output until the next control tick, perhaps a stretch later.
    check (same (a.controlCountdown, b.controlCountdown), "control countdown");
    check (same (a.chipPhase, b.chipPhase), "chip phase");
    check (same (a.cutoffSemitones, b.cutoffSemitones), "cutoff glide");
    check (same (a.amplifierEnvelopeValue, b.amplifierEnvelopeValue) && same (a.filterEnvelopeValue, b.filterEnvelopeValue)
               && same (a.freeEnvelopeValue, b.freeEnvelopeValue),
           "envelope values");
    check (same (a.sampleAndHoldValue, b.sampleAndHoldValue) && same (a.sampleAndHoldPhase, b.sampleAndHoldPhase)
               && same (a.sampleAndHoldRateHz, b.sampleAndHoldRateHz),
           "sample-and-hold");
    check (same (a.modSwitch, b.modSwitch), "mod switch");
    check (same (a.lfoOutputs, b.lfoOutputs) && a.lfoOutputsPending == b.lfoOutputsPending, "LFO outputs");
    using Envelope = wave::dsp::WdvEnvelope;
    // The tick countdown matters as much as the value, since two envelopes can stand at the same
    // level and still be due to step on different samples.
    const auto sameEnvelope = [] (const Envelope& x, const Envelope& y) {
        return same (x.getValue(), y.getValue()) && same (x.getTickCountdown(), y.getTickCountdown()) && x.getStage() == y.getStage();
    };
    check (sameEnvelope (a.amplifierEnvelope, b.amplifierEnvelope), "amplifier envelope");
    check (sameEnvelope (a.filterEnvelope, b.filterEnvelope), "filter envelope");
    check (same (a.waveEnvelope.getValue(), b.waveEnvelope.getValue()) && a.waveEnvelope.isRunning() == b.waveEnvelope.isRunning(),
           "wave envelope");
    check (same (a.freeEnvelope.getValue(), b.freeEnvelope.getValue()) && a.freeEnvelope.isRunning() == b.freeEnvelope.isRunning(),
           "free envelope");
    // The messages carry no index, so "LFO" or "oscillator" appears twice when both of the pair
    // differ.
    for (std::size_t k = 0; k < 2; ++k)
    {
        check (same (a.lfos[k].getPhase(), b.lfos[k].getPhase()) && same (a.lfos[k].getRateFactor(), b.lfos[k].getRateFactor())
                   && same (a.lfos[k].getLastOutput(), b.lfos[k].getLastOutput()),
               "LFO");
        check (same (a.oscillators[k].currentPhase(), b.oscillators[k].currentPhase())
                   && same (a.oscillators[k].phaseIncrement(), b.oscillators[k].phaseIncrement()),
               "oscillator");
    }
    using C = wave::dsp::Cem3387;
    for (const auto c : { C::cutoffControl, C::resonanceControl, C::panControl, C::vcaControl })
        check (same (a.filter.getSmoothedControl (c), b.filter.getSmoothedControl (c))
                   && same (a.filter.getControlCode (c), b.filter.getControlCode (c)),
               "filter control voltages");
    check (same (a.filter.getStageCoefficient(), b.filter.getStageCoefficient()) && same (a.filter.getResonance(), b.filter.getResonance())
               && same (a.filter.getResonanceGain(), b.filter.getResonanceGain()) && same (a.filter.getDriveGain(), b.filter.getDriveGain())
               && same (a.filter.getLeftGain(), b.filter.getLeftGain()) && same (a.filter.getRightGain(), b.filter.getRightGain())
               && a.filter.getNoiseState() == b.filter.getNoiseState(),
           "filter terms");
    if (differ.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const char* what : differ)
        failure << what << "; ";
    return failure;
}

// Sounds for held notes: the default sound, the busy one, slow envelopes whose segments and
// ticks run out in the middle of stretches, and the sample-and-hold and the mod switch on a
// source of every kind (LFOs, envelopes, themselves, controllers, constants).
Snapshot heldSound (int kind, int voice)
{
    // Kinds 0 and 1 are returned as built here; kinds 2 and 3 start from the default sound and
    // override fields below.
    Snapshot s = kind == 1 ? busySound() : Snapshot {};
    const std::int32_t sources[] { 0, 1, 2, 3, 4, 5, 10, 11, 12, 14, 22, 34, 37, -3 };
    // Steps of 5 through 14 entries give 13 voices 13 different sources for a fixed k. The one
    // left out differs for each k in use (14 for k = 0, 37 for k = 1, 1 for k = 2), so between
    // them the three uses cover the whole list. Voice 1 gets entries 5, 8 and 11, which are
    // sources 5, 12 and 34. Changing the number of voices or the length of the list changes this
    // cover.
    const auto source = [&] (int k) { return sources[std::size_t ((voice * 5 + k * 3) % 14)]; };
    switch (kind)
    {
        case 2:
            // The time depends on the voice, so that neighbouring lanes reach the end of the
            // segment on different samples.
            s.waveEnvTime1 = 9.0f + float (voice);
            s.waveEnvLevel1 = 127.0f;
            s.waveEnvTime2 = 7.0f;
            s.waveEnvLevel2 = 20.0f;
            s.waveEnvTime3 = 8.0f;
            s.waveEnvLevel3 = 90.0f;
            s.waveEnvKeyOff = 2;
            s.waveEnvLoopStart = 0;
            // Even voices loop and odd ones run through once, so a looping envelope sits in the
            // lanes beside one that can finish.
            s.waveEnvLoopEnabled = voice % 2 == 0;
            s.freeEnvTime1 = 6.0f + float (voice % 4);
            s.freeEnvLevel1 = 60.0f;
            s.freeEnvTime2 = 9.0f;
            s.freeEnvLevel2 = -40.0f;
            s.freeEnvTime3 = 4.0f;
            s.freeEnvLevel3 = 10.0f;
            s.filterDelay = voice % 3 == 0 ? 0.02f : 0.0f;
            s.filterAttack = 0.05f;
            s.filterDecay = 0.3f;
            s.attack = voice % 4 == 0 ? 0.003f : 0.05f; // some per-sample attacks
            s.lfo1Rate = 100.0f;
            s.lfo2Rate = 120.0f;
            s.lfo1Humanize = 7;
            s.route (ModulationRouteIndex::filterMod1) = { 4, 38, 20.0f };
            s.route (ModulationRouteIndex::panMod1) = { 5, 38, 30.0f };
            s.panMode = 1;
            break;
        case 3:
            s.sampleAndHoldSource = source (0);
            // Rates run from 10 to 64 in steps of 9, so the clocks of neighbouring lanes wrap at
            // different moments.
            s.sampleAndHoldRate = 10.0f + 9.0f * float (voice % 7);
            if (voice % 8 == 5) // hostile rates: NaN reads as the fastest clock, infinities as the ends
                s.sampleAndHoldRate = voice % 16 == 5 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
            s.sampleAndHoldRateModSource = source (1);
            // Every third voice has no rate modulation, which puts modulated and unmodulated
            // clocks side by side.
            s.sampleAndHoldRateModAmount = voice % 3 == 0 ? 0.0f : 12.0f;
            s.modSwitchSource = source (2);
            // The sign alternates, so that the switch is tried with thresholds on both sides of
            // zero.
            s.modSwitchThreshold = voice % 2 == 0 ? 10.0f : -20.0f;
            s.lfo1Rate = 90.0f;
            s.lfo1Shape = voice % 6;
            s.lfo2Rate = 70.0f;
            // Offset by two from the first LFO, so a voice never has the same shape on both: voice
            // 5 gets shapes 5 and 1.
            s.lfo2Shape = (voice + 2) % 6;
            // Bent phases, and a symmetry that reads as the centre.
            s.lfo1Symmetry = voice % 3 == 0 ? 0.0f : float ((voice * 37) % 128 - 64);
            s.lfo2Symmetry = voice % 4 == 1 ? std::numeric_limits<float>::quiet_NaN() : 40.0f;
            s.route (ModulationRouteIndex::wave1Mod1) = { 10, 38, 25.0f };
            s.route (ModulationRouteIndex::resonanceMod) = { 11, 38, 20.0f };
            s.route (ModulationRouteIndex::filterMod2) = { 12, 38, 15.0f };
            s.route (ModulationRouteIndex::amplifierMod1) = { 0, 22, 10.0f };
            s.resonance = 0.5f;
            break;
        default:
            break;
    }
    return s;
}

struct ControlLanesCase
{
    Cem3387Lanes::Path path;
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
};

class ControlLanes : public testing::TestWithParam<ControlLanesCase>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running at all, so the path is not asked for on
        // a processor without it.
        if (! Cem3387Lanes::pathAvailable (GetParam().path))
            GTEST_SKIP() << "this processor lacks the path";
    }
};

TEST_P (ControlLanes, HeldNotesRunInTheLanesExactlyAsThroughTheVoicesOwnSteps)
{
    const auto path = GetParam().path;
    // Not a multiple of 4 or 8, the floats in an SSE2 and an AVX2 register: 13 is 3 * 4 + 1 and 8
    // + 5, so both widths meet a remainder.
    constexpr int voices = 13;
    constexpr double rate = 48000.0;
    const auto& bank = builtInBank();
    // The three lane objects serve all kinds and stretches, so anything wrongly carried over from
    // one stretch would show up in the next.
    auto controls = std::make_unique<VoiceControlLanes>();
    auto chips = std::make_unique<AsicChipLanes>();
    auto filters = std::make_unique<Cem3387Lanes>();

    for (int kind = 0; kind < 4; ++kind)
    {
        // A fixed seed for each kind makes a failure repeat with the same notes and moves.
        std::mt19937 random (std::uint32_t (17 + kind));
        // Both sets read the same layers, and the jobs keep pointers into this vector, so it must
        // not be resized once the stretches begin.
        std::vector<PerformanceLayer> layers (voices);
        VoiceSet reference (voices, rate), lanes (voices, rate);
        std::vector<VoiceJob> jobs (voices);
        std::vector<VoiceJob*> group (voices);
        for (int v = 0; v < voices; ++v)
        {
            layers[std::size_t (v)].sound = heldSound (kind, v);
            // Both sets need the same arithmetic: a fused multiply-add rounds once where a
            // separate multiply and add round twice, and that alone would break the equality of
            // bits.
            for (auto* set : { &reference, &lanes })
                set->voices[std::size_t (v)]->filter.setFusedArithmetic (false);
        }

        long long laneSamples = 0, quietSamples = 0;
        for (int stretch = 0; stretch < 260; ++stretch)
        {
            // Notes start one by one over the first stretches (their ticks fall on different
            // samples), some end after a while and start again; controllers move now and then.
            for (int v = 0; v < voices; ++v)
            {
                const auto vi = std::size_t (v);
                auto& job = jobs[vi];
                // Decisions look only at the reference voices and are then applied to both sets,
                // so the two cannot part company here. The last first start is voice 12 at stretch
                // 36, before releases become possible at 41; later starts need an idle voice and
                // releases an active one, so both are never true together.
                const bool starts = stretch == v * 3 || (stretch > 100 && ! reference.voices[vi]->active && chance (random, 0.1));
                const bool ends = stretch > 40 && reference.voices[vi]->active && reference.voices[vi]->gate && chance (random, 0.01);
                if (chance (random, 0.05))
                {
                    job.modWheel = uniform (random, 0.0f, 1.0f);
                    job.pitchBend = uniform (random, -2.0f, 2.0f);
                }
                if (stretch == 150 && v % 4 == 1)
                    layers[vi].sound.cutoff *= 0.5f;
                if (stretch == 170 && v % 3 == 2)
                    layers[vi].sound.lfo1Symmetry = -30.0f; // the bend moves between two calls
                // Drawn once, outside the loop over the sets; a draw for each set would give the
                // two voices different values.
                const float controlA = uniform (random, 0.0f, 1.0f);
                for (auto* set : { &reference, &lanes })
                {
                    auto& voice = *set->voices[vi];
                    // The stamp stretch * voices + v grows with each start and is never used
                    // twice, because v stays below voices: stretch 3, voice 1 gives 40.
                    if (starts)
                        voice.start (40 + 3 * v, 1, 0.8f, std::uint64_t (stretch * voices + v), 1, 0, layers[vi], float (40 + 3 * v),
                                     float (40 + 3 * v), 0.0f, false, false, 0.0f, 0, job.modWheel, 0.0f, job.pitchBend, true);
                    if (ends)
                        voice.release();
                    voice.controlA = controlA;
                    if (voice.active)
                        voice.updatePitch (layers[vi].sound, job.pitchBend);
                }
                // Set for idle voices too, since they are also in the group and their LFOs need
                // the sound's rates.
                job.sound = &layers[vi].sound;
            }

            // Mostly whole blocks of the lanes, sometimes shorter ones.
            const int samples = chance (random, 0.8) ? VoiceControlLanes::maximumSamples : std::uniform_int_distribution<int> (1, 31) (random);
            // Laid out voice after voice, left and right interleaved. With 10 samples, voice 2,
            // sample 3 is at (2 * 10 + 3) * 2 = 46 for left and 47 for right.
            std::vector<float> expected (std::size_t (voices * samples) * 2, 0.0f);
            {
                // Both renderings run under the same denormal setting; with it on one side only,
                // tiny values could differ.
                juce::ScopedNoDenormals noDenormals;
                for (int v = 0; v < voices; ++v)
                {
                    auto& voice = *reference.voices[std::size_t (v)];
                    const auto& sound = layers[std::size_t (v)].sound;
                    for (int s = 0; s < samples; ++s)
                    {
                        Voice::Output out;
                        // Asked anew for every sample, so a voice that ends in mid-stretch takes
                        // the idle branch for the rest, with its LFOs still moving.
                        if (voice.active)
                            out = voice.process (bank, sound, jobs[std::size_t (v)].modWheel, jobs[std::size_t (v)].pressure,
                                                 jobs[std::size_t (v)].pitchBend);
                        else
                        {
                            voice.lfoOutputs[0] = voice.lfos[0].processSamples (1, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
                            voice.lfoOutputs[1] = voice.lfos[1].processSamples (1, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
                        }
                        expected[std::size_t ((v * samples + s) * 2)] = out.left;
                        expected[std::size_t ((v * samples + s) * 2 + 1)] = out.right;
                    }
                }
            }

            // The same stretch as a voice card's lane block runs it.
            std::vector<float> got (expected.size(), 0.0f);
            {
                juce::ScopedNoDenormals noDenormals;
                filters->begin (samples);
                chips->begin (bank.data(), samples);
                for (int v = 0; v < voices; ++v)
                {
                    auto& voice = *lanes.voices[std::size_t (v)];
                    jobs[std::size_t (v)].voice = &voice;
                    group[std::size_t (v)] = &jobs[std::size_t (v)];
                    // An idle voice gets no filter or stages but keeps its number, so lane v
                    // belongs to voice v throughout.
                    if (voice.active)
                    {
                        filters->setFilter (v, voice.filter);
                        // These are pointers into the voice itself, so the lanes' work lands in
                        // the very state that sameState reads afterwards.
                        chips->setStages (v, { { &voice.oscillators[0], &voice.oscillators[1] }, &voice.noiseState, &voice.highpass,
                                              &voice.reconstruction, &voice.resampler });
                        // Counts the whole stretch even if the note ends within it, which makes
                        // the share demanded at the end slightly harder to reach.
                        laneSamples += samples;
                    }
                }
                // The order is fixed by the flow of data: the control steps feed the chips and
                // filters, the chips' outputs are the filters' inputs, and only then can the
                // filters run.
                controls->run (group.data(), voices, samples, *chips, *filters, path);
                quietSamples += controls->quietSamples();
                chips->run (path);
                for (int v = 0; v < voices; ++v)
                    for (int s = 0; s < chips->count (v); ++s)
                        filters->setInput (v, s, chips->output (v, s));
                filters->run (path);
                for (int v = 0; v < voices; ++v)
                    for (int s = 0; s < filters->count (v); ++s)
                    {
                        got[std::size_t ((v * samples + s) * 2)] = filters->output (v, s).left;
                        got[std::size_t ((v * samples + s) * 2 + 1)] = filters->output (v, s).right;
                    }
            }

            // An assertion that stops the test, because once the two sets differ every later
            // stretch would fail as a mere consequence.
            ASSERT_TRUE (same (expected.front(), got.front()) && std::memcmp (expected.data(), got.data(), expected.size() * sizeof (float)) == 0)
                << "sound " << kind << ", stretch " << stretch;
            for (int v = 0; v < voices; ++v)
                ASSERT_TRUE (sameState (*reference.voices[std::size_t (v)], *lanes.voices[std::size_t (v)]))
                    << "sound " << kind << ", stretch " << stretch << ", voice " << v;
        }
        // Equality alone would also hold if every sample fell back to the voices' own steps. This
        // catches that: of 1000 samples of sounding voices, more than 750 must be reported as run
        // in the lanes, for each kind separately.
        EXPECT_GT (double (quietSamples), 0.75 * double (laneSamples)) << "sound " << kind << ": most samples should run in the lanes";
    }
}

const ControlLanesCase controlLanesCases[] {
    { Cem3387Lanes::Path::sse2, "Sse2" },
    { Cem3387Lanes::Path::avx2, "Avx2" },
};

INSTANTIATE_TEST_SUITE_P (Paths, ControlLanes, testing::ValuesIn (controlLanesCases),
                          [] (const testing::TestParamInfo<ControlLanesCase>& info) { return std::string (info.param.name); });
} // namespace
