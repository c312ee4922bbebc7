// Renders fixed scenes of the 48-voice engine and writes their mix, or compares it with a mix
// written before (by an earlier build), for changes to the engine that must not change what is
// heard: a reordering gives the same bits, a change to arithmetic stays within a tolerance.
//
//   engine_reference write <folder>                 one file <scene>.f32 per scene (raw floats,
//                                                   left and right block by block)
//   engine_reference compare <folder> [tolerance]   largest difference per scene against the
//                                                   files there; exit 1 beyond the tolerance
//                                                   (default 2e-6 of full scale)
//   engine_reference measure default|busy <blocks>  48 held notes, a second into the sustain,
//                                                   then <blocks> serial blocks of 128 through
//                                                   measuredBlocks: for an instruction count,
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredBlocks*' ...
//   (instructions per voice-sample: the count / (blocks x 128 x 48)).
//
// Every scene renders serially and with the voice-card workers; the two must give the same bits
// (a difference is reported and fails the comparison whatever the tolerance).

#include "dsp/WaveEngine.h"
#include "voice_dsp/BusySound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Engine = wave::dsp::WaveEngine;
constexpr double sampleRate = 48000.0;

struct Scene
{
    const char* name;
    int block;
    int blocks;
    std::function<void (Engine::PerformanceSnapshot&)> setUp;
    // MIDI for block b (sample positions within the block).
    std::function<void (int b, juce::MidiBuffer&)> midi;
};

Engine::PerformanceSnapshot oneSound (const wave::parameters::Snapshot& sound)
{
    Engine::PerformanceSnapshot p;
    p.layers[0].active = 1;
    p.layers[0].inputMask = 3;
    p.layers[0].sound = sound;
    return p;
}

void heldNotes (int b, juce::MidiBuffer& m)
{
    if (b == 0)
        for (int i = 0; i < 48; ++i)
            m.addEvent (juce::MidiMessage::noteOn (1, 24 + 2 * i, juce::uint8 (100)), 0);
}

// Notes that start, one by one, at every few samples, so that the voices' chip clocks run out of
// step, with releases, controllers and the pitch wheel in between.
void staggeredNotes (int b, juce::MidiBuffer& m)
{
    if (b < 24)
        for (int i = 0; i < 2; ++i)
            m.addEvent (juce::MidiMessage::noteOn (1, 30 + 2 * b + i, juce::uint8 (40 + 3 * b)), 7 * i + b % 5);
    if (b >= 40 && b < 60)
        m.addEvent (juce::MidiMessage::noteOff (1, 30 + 2 * (b - 40)), 3 + b % 11);
    if (b % 3 == 0)
        m.addEvent (juce::MidiMessage::controllerEvent (1, 1, (b * 5) % 128), 17);
    if (b % 4 == 1)
        m.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 40 * (b % 50) - 1000), 50);
    if (b % 8 == 2)
        m.addEvent (juce::MidiMessage::controllerEvent (1, 7, 60 + b % 60), 9);
}

std::vector<Scene> scenes()
{
    std::vector<Scene> list;
    list.push_back ({ "default48", 128, 500, [] (auto& p) { p = oneSound ({}); }, heldNotes });
    list.push_back ({ "busy48", 128, 500, [] (auto& p) { p = oneSound (wave::bench::busySound()); }, heldNotes });
    list.push_back ({ "busyStaggered", 128, 400, [] (auto& p) { p = oneSound (wave::bench::busySound()); }, staggeredNotes });
    list.push_back ({ "defaultStaggered32", 32, 1200, [] (auto& p) { p = oneSound ({}); }, staggeredNotes });
    list.push_back ({ "eightLayers", 128, 300,
                      [] (auto& p) {
                          for (int n = 0; n < 8; ++n)
                          {
                              auto& layer = p.layers[std::size_t (n)];
                              layer.sound.wavetable = 4 * n;
                              layer.sound.filterMode = n % 4;
                              layer.sound.lfo1Rate = 50.0f;
                              layer.sound.lfo1Shape = n % 6;
                              layer.sound.lfo2Shape = (n + 3) % 6;
                              layer.sound.modSwitchSource = n % 2;
                              layer.sound.sampleAndHoldSource = (n + 1) % 2;
                              layer.sound.routes[0].source = 0;
                              layer.sound.routes[0].amount = 16.0f;
                              layer.sound.routes[1].source = 11;
                              layer.sound.routes[1].amount = 9.0f;
                              layer.active = 1;
                              layer.inputMask = 3;
                              layer.keyLow = 24 + 12 * n;
                              layer.keyHigh = 35 + 12 * n;
                              layer.volume = 0.4f;
                          }
                      },
                      [] (int b, juce::MidiBuffer& m) {
                          if (b == 0)
                              for (int i = 0; i < 48; ++i)
                                  m.addEvent (juce::MidiMessage::noteOn (1, 24 + 12 * (i / 6) + 2 * (i % 6), juce::uint8 (100)), i);
                          if (b == 150)
                              for (int i = 0; i < 48; i += 3)
                                  m.addEvent (juce::MidiMessage::noteOff (1, 24 + 12 * (i / 6) + 2 * (i % 6)), i);
                      } });
    return list;
}

std::vector<float> render (const Scene& scene, bool workers)
{
    auto engine = std::make_unique<Engine>();
    auto platform = Engine::WorkerPlatform::system();
    if (! workers)
        platform.processorCount = [] { return 1; };
    engine->workerPlatform = platform;
    engine->prepare (sampleRate, scene.block);
    Engine::PerformanceSnapshot performance;
    scene.setUp (performance);

    juce::AudioBuffer<float> buffer (2, scene.block);
    std::vector<float> out;
    out.reserve (std::size_t (2 * scene.block * scene.blocks));
    for (int b = 0; b < scene.blocks; ++b)
    {
        juce::MidiBuffer midi;
        scene.midi (b, midi);
        buffer.clear();
        engine->render (buffer, midi, {}, performance);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + scene.block);
    }
    return out;
}

// The blocks an instruction count covers.
[[gnu::noinline]] void measuredBlocks (Engine& engine, juce::AudioBuffer<float>& buffer, const Engine::PerformanceSnapshot& performance,
                                       int blocks)
{
    for (int b = 0; b < blocks; ++b)
        engine.render (buffer, {}, {}, performance);
}

int measure (bool busy, int blocks)
{
    auto platform = Engine::WorkerPlatform::system();
    platform.processorCount = [] { return 1; };
    auto engine = std::make_unique<Engine>();
    engine->workerPlatform = platform;
    engine->prepare (sampleRate, 128);
    const auto performance = oneSound (busy ? wave::bench::busySound() : wave::parameters::Snapshot {});
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer notes;
    heldNotes (0, notes);
    engine->render (buffer, notes, {}, performance);
    for (int i = 0; i < int (sampleRate) / 128; ++i)
        engine->render (buffer, {}, {}, performance);
    measuredBlocks (*engine, buffer, performance, blocks);
    std::printf ("%d blocks of 128, %d voice-samples\n", blocks, blocks * 128 * 48);
    return 0;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 4 && std::strcmp (argv[1], "measure") == 0)
        return measure (std::strcmp (argv[2], "busy") == 0, std::max (1, std::atoi (argv[3])));
    if (argc < 3 || (std::strcmp (argv[1], "write") != 0 && std::strcmp (argv[1], "compare") != 0))
    {
        std::fprintf (stderr, "usage: %s write|compare <folder> [tolerance]\n", argv[0]);
        return 2;
    }
    const bool write = std::strcmp (argv[1], "write") == 0;
    const std::string folder = argv[2];
    const double tolerance = argc > 3 ? std::atof (argv[3]) : 2.0e-6;
    bool ok = true;

    for (const auto& scene : scenes())
    {
        const auto serial = render (scene, false);
        const auto parallel = render (scene, true);
        const bool identical = sameBits (serial, parallel);
        ok = ok && identical;
        const std::string path = folder + "/" + scene.name + ".f32";
        if (write)
        {
            std::ofstream file (path, std::ios::binary);
            file.write (reinterpret_cast<const char*> (serial.data()), std::streamsize (serial.size() * sizeof (float)));
            std::printf ("%-20s written, workers %s\n", scene.name, identical ? "bit-identical" : "DIFFER");
            continue;
        }
        std::vector<float> reference (serial.size());
        std::ifstream file (path, std::ios::binary);
        file.read (reinterpret_cast<char*> (reference.data()), std::streamsize (reference.size() * sizeof (float)));
        if (! file)
        {
            std::printf ("%-20s no reference\n", scene.name);
            ok = false;
            continue;
        }
        double largest = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < serial.size(); ++i)
        {
            largest = std::max (largest, std::abs (double (serial[i]) - double (reference[i])));
            peak = std::max (peak, std::abs (double (reference[i])));
        }
        const bool bits = sameBits (serial, reference);
        std::printf ("%-20s %s, largest difference %.3g (peak %.3g), workers %s\n", scene.name,
                     bits ? "bit-identical" : "differs", largest, peak, identical ? "bit-identical" : "DIFFER");
        ok = ok && largest <= tolerance;
    }
    return ok ? 0 : 1;
}
