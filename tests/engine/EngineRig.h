#pragma once

// The engine on a test bench: prepared at 48 kHz, with or without its voice-card workers, fed with
// MIDI on either input at chosen sample positions, rendered block by block, and looked into: which
// voices sound, for which layer and key, held or released.

#include "dsp/WaveEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace wave::test
{
using Engine = wave::dsp::WaveEngine;
using Voice = Engine::Voice;
using PerformanceLayer = Engine::PerformanceLayer;
using PerformanceSnapshot = Engine::PerformanceSnapshot;
using wave::parameters::Snapshot;

// A sound that ends soon after its release, so that voices come free within a few blocks.
inline Snapshot shortSound()
{
    Snapshot s;
    s.attack = 0.001f;
    s.decay = 0.05f;
    s.sustain = 0.8f;
    s.release = 0.01f;
    s.filterRelease = 0.01f;
    return s;
}

// A performance with layer 0 active on both inputs and every other layer off.
inline PerformanceSnapshot onePerformance (const Snapshot& sound = shortSound())
{
    PerformanceSnapshot p;
    p.layers[0].sound = sound;
    p.layers[0].active = 1;
    p.layers[0].inputMask = 3;
    return p;
}

// No workers: every chunk renders on the calling thread.
inline Engine::WorkerPlatform serialPlatform()
{
    auto platform = Engine::WorkerPlatform::system();
    platform.processorCount = [] { return 1; };
    return platform;
}

// Workers whenever the engine wants them, whatever this machine has.
inline Engine::WorkerPlatform parallelPlatform()
{
    auto platform = Engine::WorkerPlatform::system();
    platform.processorCount = [] { return 8; };
    return platform;
}

struct EngineRig
{
    explicit EngineRig (int blockSize = 128, bool workers = false, double rate = 48000.0)
        : engine (std::make_unique<Engine>())
    {
        engine->workerPlatform = workers ? parallelPlatform() : serialPlatform();
        engine->prepare (rate, blockSize);
        performance = onePerformance();
    }

    // MIDI for the next block; channel 1..16.
    void noteOn (int key, int position = 0, int velocity = 100, int channel = 1, bool local = false)
    {
        add (juce::MidiMessage::noteOn (channel, key, juce::uint8 (velocity)), position, local);
    }
    void noteOff (int key, int position = 0, int channel = 1, bool local = false)
    {
        add (juce::MidiMessage::noteOff (channel, key, juce::uint8 (0)), position, local);
    }
    void controller (int number, int value, int position = 0, int channel = 1)
    {
        add (juce::MidiMessage::controllerEvent (channel, number, value), position, false);
    }
    void raw (std::initializer_list<juce::uint8> bytes, int position = 0, bool local = false)
    {
        const std::vector<juce::uint8> data (bytes);
        (local ? localKeys : midi).addEvent (data.data(), int (data.size()), position);
    }
    void add (const juce::MidiMessage& message, int position, bool local)
    {
        (local ? localKeys : midi).addEvent (message, position);
    }

    // Renders one block of the given length with the pending MIDI (then cleared).
    const juce::AudioBuffer<float>& block (int samples, int channels = 2)
    {
        buffer.setSize (channels, samples, false, false, true);
        engine->render (buffer, midi, localKeys, performance);
        midi.clear();
        localKeys.clear();
        return buffer;
    }

    // Renders `samples` samples in blocks of `blockSize` (the pending MIDI goes into the first);
    // returns channel 0 of every block joined.
    std::vector<float> run (int samples, int blockSize = 128)
    {
        std::vector<float> out;
        out.reserve (std::size_t (std::max (samples, 0)));
        while (samples > 0)
        {
            const int n = std::min (samples, blockSize);
            const auto& b = block (n);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
            samples -= n;
        }
        return out;
    }

    int activeVoices() const
    {
        return int (std::count_if (engine->voices.begin(), engine->voices.end(), [] (const Voice& v) { return v.active; }));
    }

    // The active voices playing a (transposed) note, on a layer (-1: any).
    std::vector<const Voice*> playing (int note, int layer = -1) const
    {
        std::vector<const Voice*> found;
        for (const auto& v : engine->voices)
            if (v.active && v.note == note && (layer < 0 || v.layerIndex == layer))
                found.push_back (&v);
        return found;
    }

    int voicesOfLayer (int layer, bool gatedOnly = false) const
    {
        return int (std::count_if (engine->voices.begin(), engine->voices.end(), [&] (const Voice& v) {
            return v.active && v.layerIndex == layer && (! gatedOnly || v.gate);
        }));
    }

    std::unique_ptr<Engine> engine;
    PerformanceSnapshot performance;
    juce::MidiBuffer midi;
    juce::MidiBuffer localKeys;
    juce::AudioBuffer<float> buffer;
};

// What the engine did in a block, in order: "c start end [p]" for a chunk (p when the workers
// took part), "n key time L|M" for a note-on, "f key time L|M" for a note-off, "x number time" for
// a controller.
class EventLog : public Engine::Observer
{
public:
    void chunk (int start, int end, bool parallel) override
    {
        log.push_back ("c " + std::to_string (start) + " " + std::to_string (end) + (parallel ? " p" : ""));
    }

    void event (const juce::MidiMessage& m, int time, bool fromLocalKeys) override
    {
        const std::string where = fromLocalKeys ? " L" : " M";
        if (m.isNoteOn())
            log.push_back ("n " + std::to_string (m.getNoteNumber()) + " " + std::to_string (time) + where);
        else if (m.isNoteOff())
            log.push_back ("f " + std::to_string (m.getNoteNumber()) + " " + std::to_string (time) + where);
        else if (m.isController())
            log.push_back ("x " + std::to_string (m.getControllerNumber()) + " " + std::to_string (time));
        else
            log.push_back ("? " + std::to_string (time));
    }

    std::vector<std::string> log;
};

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

inline float peak (const std::vector<float>& x)
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max (p, std::abs (v));
    return p;
}
} // namespace wave::test
