#pragma once

// Two identical sets of voices, one rendered sample by sample through Voice::process (as a voice
// card's loop does it) and one through renderVoiceJobs, driven by the same random notes, releases,
// legato moves, controller changes and chunk lengths. Every chunk's output of the two must be
// identical bit for bit.

#include "dsp/FastTanh.h"
#include "dsp/VoiceBatch.h"
#include "voice_dsp/VoiceRig.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace wave::test
{
using wave::dsp::Cem3387Lanes;
using wave::dsp::VoiceJob;

// The paths of the filter lanes, with the arithmetic the filters use on each. SSE2 with fused
// filters is the path of a processor that has FMA but not AVX2.
struct LaneCase
{
    Cem3387Lanes::Path path;
    bool fused;
    const char* name;
};

inline bool laneCaseRuns (const LaneCase& c)
{
    return Cem3387Lanes::pathAvailable (c.path) && (! c.fused || wave::dsp::cpuHasFusedMultiplyAdd());
}

inline const LaneCase laneCases[] {
    { Cem3387Lanes::Path::sse2, false, "Sse2" },
    { Cem3387Lanes::Path::sse2, true, "Sse2Fused" },
    { Cem3387Lanes::Path::avx2, false, "Avx2Plain" },
    { Cem3387Lanes::Path::avx2, true, "Avx2Fused" },
    { Cem3387Lanes::Path::oneByOne, true, "OneByOneFused" },
};

inline std::string laneCaseName (const testing::TestParamInfo<LaneCase>& info) { return info.param.name; }

// A test run on every lane case; skipped on a path that this processor lacks.
class LaneCaseTest : public testing::TestWithParam<LaneCase>
{
protected:
    void SetUp() override
    {
        if (! laneCaseRuns (GetParam()))
            GTEST_SKIP() << "this processor lacks the path";
    }
};

// Voice card's per-voice loop: Voice::process while the voice sounds; once it has ended, its LFOs
// run on with the sound's settings and it gives silence.
inline void renderSampleBySample (const wave::dsp::WavetableBank& bank, VoiceJob* jobs, int count, int samples)
{
    for (int j = 0; j < count; ++j)
    {
        auto& job = jobs[j];
        auto& voice = *job.voice;
        const auto& sound = *job.sound;
        for (int s = 0; s < samples; ++s)
        {
            Voice::Output out;
            if (! voice.active)
            {
                voice.lfoOutputs[0] = voice.lfos[0].processSamples (1, sound.lfo1Rate, sound.lfo1Shape, sound.lfo1Symmetry, sound.lfo1Humanize);
                voice.lfoOutputs[1] = voice.lfos[1].processSamples (1, sound.lfo2Rate, sound.lfo2Shape, sound.lfo2Symmetry, sound.lfo2Humanize);
            }
            else
            {
                out = voice.process (bank, sound, job.modWheel, job.pressure, job.pitchBend);
            }
            job.left[s] = out.left;
            job.right[s] = out.right;
        }
    }
}

inline float uniform (std::mt19937& random, float lo, float hi)
{
    return std::uniform_real_distribution<float> (lo, hi) (random);
}

inline bool chance (std::mt19937& random, double p)
{
    return std::bernoulli_distribution (p) (random);
}

// A sound that keeps the filter busy in many ways: any mode, resonance from none to full, cutoff
// and drive across their ranges, modulation of cutoff, resonance and pan, and short envelopes so
// that notes end inside chunks. Sometimes a field holds a hostile value.
inline Snapshot randomSound (std::mt19937& random)
{
    Snapshot s = chance (random, 0.5) ? busySound() : Snapshot {};
    s.filterMode = std::uniform_int_distribution<int> (0, 3) (random);
    s.resonance = chance (random, 0.2) ? 0.0f : uniform (random, 0.0f, 1.0f);
    s.cutoff = 20.0f * std::exp2 (uniform (random, 0.0f, 10.7f));
    s.drive = uniform (random, 0.0f, 18.0f);
    s.pan = uniform (random, -1.0f, 1.0f);
    s.circuitAge = uniform (random, 0.0f, 1.0f);
    s.attack = uniform (random, 0.0f, 0.01f);
    s.decay = uniform (random, 0.001f, 0.1f);
    s.sustain = uniform (random, 0.0f, 1.0f);
    s.release = uniform (random, 0.001f, 0.03f);
    s.filterEnv = uniform (random, -64.0f, 63.0f);
    s.lfo1Rate = uniform (random, 0.0f, 127.0f);
    s.lfo2Rate = uniform (random, 0.0f, 127.0f);
    s.lfo1Shape = std::uniform_int_distribution<int> (0, 5) (random);
    s.noise = chance (random, 0.3) ? uniform (random, 0.0f, 1.0f) : 0.0f;
    // The sample-and-hold and the mod switch on either LFO, on each other or on neither, and a
    // route that reads both: the LFOs' outputs are read every sample, now and then, or only at
    // the control ticks.
    const std::int32_t generatorSources[] { 0, 1, 10, 11, 14, 37 };
    const auto generatorSource = [&] { return generatorSources[std::uniform_int_distribution<int> (0, 5) (random)]; };
    s.sampleAndHoldSource = generatorSource();
    s.sampleAndHoldRate = uniform (random, 0.0f, 127.0f);
    s.sampleAndHoldRateModSource = generatorSource();
    s.sampleAndHoldRateModAmount = chance (random, 0.5) ? uniform (random, -20.0f, 20.0f) : 0.0f;
    s.modSwitchSource = generatorSource();
    s.lfo2Shape = std::uniform_int_distribution<int> (0, 5) (random);
    s.route (ModulationRouteIndex::wave1Mod1) = { 10, 38, uniform (random, -30.0f, 30.0f) };
    s.route (ModulationRouteIndex::wave2Mod1) = { 11, 38, uniform (random, -30.0f, 30.0f) };
    constantRoute (s, ModulationRouteIndex::resonanceMod, uniform (random, -20.0f, 20.0f));
    s.route (ModulationRouteIndex::filterMod1) = { 0, 38, uniform (random, -30.0f, 30.0f) }; // LFO 1
    s.route (ModulationRouteIndex::panMod1) = { 1, 38, uniform (random, -40.0f, 40.0f) };    // LFO 2

    if (chance (random, 0.15))
    {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float hostile[] { nan, inf, -inf, 1.0e30f, -1.0e30f };
        const float value = hostile[std::uniform_int_distribution<int> (0, 4) (random)];
        switch (std::uniform_int_distribution<int> (0, 6) (random))
        {
            case 0: s.resonance = value; break;
            case 1: s.cutoff = value; break;
            case 2: s.drive = value; break;
            case 3: s.pan = value; break;
            case 4: s.circuitAge = value; break;
            case 5: s.filterEnv = value; break;
            default: s.filterMode = std::numeric_limits<std::int32_t>::max(); break;
        }
    }
    return s;
}

// One set of voices with their jobs' inputs and output buffers.
struct VoiceSet
{
    VoiceSet (int count, double rate) : voices (std::size_t (count))
    {
        for (int v = 0; v < count; ++v)
        {
            voices[std::size_t (v)] = std::make_unique<Voice>();
            voices[std::size_t (v)]->prepare (rate, v);
        }
    }

    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<float> left, right;
    std::uint64_t serial = 0;
};

// Drives two voice sets the same way and renders one of them sample by sample and the other
// through renderVoiceJobs.
struct BatchRig
{
    BatchRig (std::uint32_t seed, int voiceCount, Cem3387Lanes::Path lanePath, bool fused, double rate = 48000.0)
        : random (seed), path (lanePath), count (voiceCount), layers (std::size_t (voiceCount)),
          reference (voiceCount, rate), batched (voiceCount, rate), jobs (std::size_t (voiceCount)),
          referenceJobs (std::size_t (voiceCount))
    {
        for (auto* set : { &reference, &batched })
            for (auto& voice : set->voices)
                voice->filter.setFusedArithmetic (fused);
        for (auto& layer : layers)
            layer.sound = randomSound (random);
        for (int v = 0; v < count; ++v)
            if (chance (random, 0.85))
                startNote (v, true);
    }

    // A new note (retriggered) or a legato move (an active voice, retrigger false), with a glide
    // now and then, the way the engine starts a voice for a layer.
    void startNote (int v, bool retrigger)
    {
        const int key = std::uniform_int_distribution<int> (24, 100) (random);
        const float velocity = uniform (random, 0.0f, 1.0f);
        const bool glide = chance (random, 0.3);
        const float from = glide ? float (std::uniform_int_distribution<int> (24, 100) (random)) : float (key);
        const float glideRate = glide ? uniform (random, 20.0f, 90.0f) : 0.0f;
        const auto& layer = layers[std::size_t (v)];
        for (auto* set : { &reference, &batched })
        {
            ++set->serial;
            set->voices[std::size_t (v)]->start (key, 1, velocity, set->serial, set->serial, 0, layer, float (key), from,
                                                 glideRate, false, false, 0.0f, 0, 0.0f, 0.0f, 0.0f, retrigger);
        }
    }

    // What the engine's note-off does to a voice.
    void release (int v)
    {
        for (auto* set : { &reference, &batched })
            set->voices[std::size_t (v)]->release();
    }

    // Between chunks: notes start, move legato, retrigger and end; controllers move; a sound
    // changes; as the engine does at every chunk start, each sounding voice's pitch is updated.
    void betweenChunks()
    {
        for (int v = 0; v < count; ++v)
        {
            const bool active = reference.voices[std::size_t (v)]->active;
            const double p = uniform (random, 0.0f, 1.0f);
            if (! active && p < 0.15)
                startNote (v, true);
            else if (active && p < 0.06)
                startNote (v, false); // legato
            else if (active && p < 0.09)
                startNote (v, true);
            else if (active && p < 0.2)
                release (v);
            if (chance (random, 0.02))
                layers[std::size_t (v)].sound = randomSound (random);

            auto& job = jobs[std::size_t (v)];
            if (chance (random, 0.2))
            {
                job.modWheel = uniform (random, 0.0f, 1.0f);
                job.pressure = uniform (random, 0.0f, 1.0f);
                job.pitchBend = uniform (random, -2.0f, 2.0f);
            }
            const float controlA = uniform (random, 0.0f, 1.0f);
            for (auto* set : { &reference, &batched })
            {
                auto& voice = *set->voices[std::size_t (v)];
                voice.controlA = controlA;
                if (voice.active)
                    voice.updatePitch (layers[std::size_t (v)].sound, job.pitchBend);
            }
        }
    }

    // One chunk both ways; true when the outputs agree bit for bit.
    bool renderChunk (int samples)
    {
        juce::ScopedNoDenormals noDenormals;
        for (auto* set : { &reference, &batched })
        {
            set->left.assign (std::size_t (count * samples), 0.0f);
            set->right.assign (std::size_t (count * samples), 0.0f);
        }
        for (int v = 0; v < count; ++v)
        {
            const auto vi = std::size_t (v);
            const auto offset = vi * std::size_t (samples);
            auto& job = jobs[vi];
            job.sound = &layers[vi].sound;
            referenceJobs[vi] = job;
            referenceJobs[vi].voice = reference.voices[vi].get();
            referenceJobs[vi].left = reference.left.data() + offset;
            referenceJobs[vi].right = reference.right.data() + offset;
            job.voice = batched.voices[vi].get();
            job.left = batched.left.data() + offset;
            job.right = batched.right.data() + offset;
        }
        renderSampleBySample (builtInBank(), referenceJobs.data(), count, samples);
        wave::dsp::renderVoiceJobs (builtInBank(), jobs.data(), count, samples, path);
        return sameBits (reference.left, batched.left) && sameBits (reference.right, batched.right);
    }

    static bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    int activeVoices() const
    {
        return int (std::count_if (reference.voices.begin(), reference.voices.end(), [] (const auto& v) { return v->active; }));
    }

    std::mt19937 random;
    Cem3387Lanes::Path path;
    int count;
    std::vector<PerformanceLayer> layers;
    VoiceSet reference;
    VoiceSet batched;
    std::vector<VoiceJob> jobs;
    std::vector<VoiceJob> referenceJobs;
};
} // namespace wave::test
