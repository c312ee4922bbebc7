#pragma once

// A voice on a test bench: prepared at a host rate, started for a note the way the engine starts
// one (no glide unless asked for), released the way the engine's note-off releases it, and run for
// a number of host samples into a buffer. Plus the measurements the tests make on the rendered
// audio: the precise frequency of a spectral peak, windowed RMS levels and a spectral centroid.

#include "dsp/WaveEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace wave::test
{
using Voice = wave::dsp::WaveEngine::Voice;
using PerformanceLayer = wave::dsp::WaveEngine::PerformanceLayer;
using wave::parameters::ModulationRouteIndex;
using wave::parameters::Snapshot;

// The built-in wavetables, computed once for the whole test program.
inline const wave::dsp::WavetableBank& builtInBank()
{
    static const wave::dsp::WavetableBank bank;
    return bank;
}

// The note number of a frequency and back.
inline double noteFrequency (double note) { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }
inline double centsBetween (double measured, double expected) { return 1200.0 * std::log2 (measured / expected); }

struct VoiceRig
{
    explicit VoiceRig (double rate = 48000.0, int index = 0) : sampleRate (rate)
    {
        voice->prepare (rate, index);
    }

    // A note start with everything the engine decides left plain: velocity 1, no glide, no
    // controllers, retriggered.
    void start (int key, float velocity = 1.0f, bool retrigger = true)
    {
        const float target = float (std::clamp (std::int64_t (key) + layer.transpose, std::int64_t (0), std::int64_t (127)));
        startGliding (key, target, target, 0.0f, false, velocity, retrigger);
    }

    void startGliding (int key, float target, float from, float glideRate, bool byDistance, float velocity = 1.0f,
                       bool retrigger = true)
    {
        ++serial;
        voice->start (key, 1, velocity, serial, serial, 0, layer, target, from, glideRate, byDistance, false, 0.0f, 0,
                      modWheel, pressure, pitchBend, retrigger);
    }

    // What the engine's note-off does to a voice (pedal up).
    void release() { voice->release(); }

    Voice::Output step() { return voice->process (builtInBank(), layer.sound, modWheel, pressure, pitchBend); }

    // Left plus right of `samples` host samples.
    std::vector<float> render (int samples)
    {
        juce::ScopedNoDenormals noDenormals;
        std::vector<float> out (std::size_t (samples > 0 ? samples : 0));
        for (auto& x : out)
        {
            const auto o = step();
            x = o.left + o.right;
        }
        return out;
    }

    Snapshot& sound() { return layer.sound; }

    double sampleRate;
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    PerformanceLayer layer;
    float modWheel = 0.0f;
    float pressure = 0.0f;
    float pitchBend = 0.0f;
    std::uint64_t serial = 0;
};

// A route from a constant source: +1 (source 38) times +1 (control 38) times the amount's curve.
inline void constantRoute (Snapshot& sound, ModulationRouteIndex route, float amount)
{
    sound.route (route) = { 38, 38, amount };
}

// A sound that uses every part of the voice: all routes from moving sources, filter mode 3 with
// resonance, both LFOs, a looping wave envelope, the free envelope, a filter envelope delay,
// sample-and-hold, the mod switch and noise.
inline Snapshot busySound()
{
    Snapshot s;
    s.filterMode = 3;
    s.resonance = 0.8f;
    s.lfo1Rate = 80.0f;
    s.lfo2Rate = 60.0f;
    s.lfo2Shape = 4;
    s.waveEnvTime1 = 10.0f;
    s.waveEnvLevel1 = 100.0f;
    s.waveEnvTime2 = 10.0f;
    s.waveEnvKeyOff = 2;
    s.waveEnvLoopEnabled = true;
    s.freeEnvTime1 = 10.0f;
    s.freeEnvLevel1 = 40.0f;
    s.filterDelay = 0.005f;
    s.sampleAndHoldSource = 1;
    s.sampleAndHoldRateModAmount = 10.0f;
    s.sampleAndHoldRateModSource = 0;
    s.modSwitchSource = 0;
    s.glideRateModAmount = 30.0f;
    s.filterEnvAttackModAmount = 20.0f;
    s.filterEnvDecayModAmount = 20.0f;
    s.filterEnvSustainModAmount = 20.0f;
    s.filterEnvReleaseModAmount = 20.0f;
    s.highpassEnvelopeAmount = 20.0f;
    s.bandpassBandwidth = 12.0f;
    s.noise = 0.3f;
    for (int r = 0; r < wave::parameters::modulationRouteCount; ++r)
        s.routes[std::size_t (r)] = { r % 6, 38, r % 2 == 0 ? 30.0f : -30.0f };
    return s;
}

// The magnitude of the Blackman-Harris windowed spectrum of x at frequency f.
inline double spectrumMagnitude (const std::vector<float>& x, double rate, double f)
{
    const std::size_t n = x.size();
    const double w = 2.0 * std::numbers::pi * f / rate;
    const std::complex<double> rotation (std::cos (w), -std::sin (w));
    std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);
    const double span = 2.0 * std::numbers::pi / double (n - 1);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = span * double (i);
        const double window = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        sum += phasor * (double (x[i]) * window);
        phasor *= rotation;
        if ((i & 1023) == 0)
            phasor /= std::abs (phasor); // keep the recurrence on the unit circle
    }
    return std::abs (sum);
}

// The frequency of the strongest spectral peak between lo and hi Hz: a scan in steps of `grid`
// Hz, then a golden-section search around the best step.
inline double peakFrequency (const std::vector<float>& x, double rate, double lo, double hi, double grid = 0.05)
{
    double best = lo, bestMagnitude = -1.0;
    for (double f = lo; f <= hi; f += grid)
    {
        const double m = spectrumMagnitude (x, rate, f);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    }
    double a = best - grid, b = best + grid;
    const double ratio = (std::sqrt (5.0) - 1.0) / 2.0;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double mc = spectrumMagnitude (x, rate, c), md = spectrumMagnitude (x, rate, d);
    while (b - a > 1.0e-5)
    {
        if (mc > md)
        {
            b = d;
            d = c;
            md = mc;
            c = b - ratio * (b - a);
            mc = spectrumMagnitude (x, rate, c);
        }
        else
        {
            a = c;
            c = d;
            mc = md;
            d = a + ratio * (b - a);
            md = spectrumMagnitude (x, rate, d);
        }
    }
    return 0.5 * (a + b);
}

inline std::vector<float> slice (const std::vector<float>& x, std::size_t from, std::size_t count)
{
    return { x.begin() + std::ptrdiff_t (from), x.begin() + std::ptrdiff_t (from + count) };
}

inline double rms (const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += double (x[i]) * double (x[i]);
    return std::sqrt (sum / double (count));
}

// The spectral centroid (Hz) of a stretch, from a plain DFT magnitude at the harmonics of f0.
inline double harmonicCentroid (const std::vector<float>& x, double rate, double f0, int harmonics)
{
    double weighted = 0.0, total = 0.0;
    for (int h = 1; h <= harmonics; ++h)
    {
        const double m = spectrumMagnitude (x, rate, f0 * h);
        weighted += m * f0 * h;
        total += m;
    }
    return total > 0.0 ? weighted / total : 0.0;
}
} // namespace wave::test
