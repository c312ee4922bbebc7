// A host's render, for a memory checker (valgrind's memcheck) to watch: the plug-in processor made
// and prepared as a VST3 host makes it, then blocks with a note, a chord, and all 48 voices, with
// notes starting and ending inside blocks and voices taken from sounding notes. It checks nothing
// itself beyond what the processor's own output shows: the checker reports every read of a value
// that was never written which decides a branch or an address, and the peak level printed at the
// end makes every output sample count.
//
// Usage: memcheck_host_render [lanes=best|avx2|sse2|one-by-one] [filters=best|plain]
//                             [resampler=best|sse2|portable] [seconds=<scale>]
// lanes, filters and resampler play a processor with less than this one: the voice cards' lane
// path, the filters' fused arithmetic (plain: none) and the resampler's instruction set.
// seconds scales how long the notes are held (1 by default); the releases always run out.
//
// The processor runs in folders of its own (its home, configuration and temporary folders), so
// that no remembered firmware of the user's is booted and nothing of the user's is touched.

#include "plugin/processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// The engine inside the processor (the processor names this its friend).
struct VantrelProcessorProbe
{
    static wave::dsp::WaveEngine& engine (VantrelAudioProcessor& p) { return p.engine; }
};

namespace
{
using wave::dsp::AsicResampler;
using wave::dsp::LanePath;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

struct Options
{
    std::string lanes = "best", filters = "best", resampler = "best";
    double seconds = 1.0;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto eq = a.find ('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = a.substr (0, eq), value = a.substr (eq + 1);
        if (key == "lanes" && (value == "best" || value == "avx2" || value == "sse2" || value == "one-by-one"))
            options.lanes = value;
        else if (key == "filters" && (value == "best" || value == "plain"))
            options.filters = value;
        else if (key == "resampler" && (value == "best" || value == "sse2" || value == "portable"))
            options.resampler = value;
        else if (key == "seconds")
        {
            char* end = nullptr;
            const double s = std::strtod (value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || ! (s > 0.0 && s <= 100.0))
                return false;
            options.seconds = s;
        }
        else
            return false;
    }
    return true;
}

// What the options ask of the engine, after every prepare (which puts the voices back to the best).
void applyPaths (wave::dsp::WaveEngine& engine, const Options& options)
{
    if (options.lanes == "avx2")
        engine.lanePath = LanePath::avx2;
    else if (options.lanes == "sse2")
        engine.lanePath = LanePath::sse2;
    else if (options.lanes == "one-by-one")
        engine.lanePath = LanePath::oneByOne;
    for (auto& voice : engine.voices)
    {
        if (options.filters == "plain")
            voice.filter.setFusedArithmetic (false);
        if (options.resampler == "sse2")
            voice.resampler.useSimdPath (AsicResampler::SimdPath::sse2);
        else if (options.resampler == "portable")
            voice.resampler.useSimdPath (AsicResampler::SimdPath::portable);
    }
}

class Host
{
public:
    explicit Host (juce::AudioProcessor& p) : processor (p), buffer (2, blockSize) {}

    // `blocks` blocks; `midi` is called for each with the block's number to add its events.
    template <typename Events>
    void play (int blocks, Events&& events)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            events (b, midi);
            buffer.clear();
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    peak = std::max (peak, std::abs (buffer.getSample (c, s)));
            ++rendered;
        }
    }

    void play (int blocks)
    {
        play (blocks, [] (int, juce::MidiBuffer&) {});
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    float peak = 0.0f;
    int rendered = 0;
};

int activeVoices (VantrelAudioProcessor& p)
{
    const auto& voices = VantrelProcessorProbe::engine (p).voices;
    return int (std::count_if (voices.begin(), voices.end(), [] (const auto& v) { return v.active; }));
}

int blocksFor (double seconds)
{
    return std::max (1, int (std::lround (seconds * sampleRate / blockSize)));
}

int render (const Options& options)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto* processor = dynamic_cast<VantrelAudioProcessor*> (made.get());
    if (processor == nullptr)
    {
        std::fprintf (stderr, "memcheck_host_render: the plug-in made no processor\n");
        return 1;
    }
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    applyPaths (VantrelProcessorProbe::engine (*processor), options);

    // A host's change of a parameter, in the parameter's own units.
    const auto set = [&] (const char* id, float value) {
        if (auto* parameter = processor->getParameterTree().getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        else
            std::fprintf (stderr, "memcheck_host_render: no parameter %s\n", id);
    };
    // A short release, so that every note ends within the render.
    set ("release", 0.02f);

    Host host (*processor);
    const auto on = [] (juce::MidiBuffer& m, int note, int at) { m.addEvent (juce::MidiMessage::noteOn (1, note, juce::uint8 (100)), at); };
    const auto off = [] (juce::MidiBuffer& m, int note, int at) { m.addEvent (juce::MidiMessage::noteOff (1, note), at); };

    // Notes are held for `hold` (scaled by the option), and every note has ended `tail` after its
    // note-off. First a note, held and released.
    const int hold = blocksFor (0.1 * options.seconds);
    const int shortHold = blocksFor (0.05 * options.seconds);
    const int tail = blocksFor (0.2);
    host.play (hold, [&] (int b, juce::MidiBuffer& m) { if (b == 0) on (m, 60, 37); });
    host.play (tail, [&] (int b, juce::MidiBuffer& m) { if (b == 0) off (m, 60, 101); });
    const int afterNote = activeVoices (*processor);

    // The sound of the instance as it starts plays the note. Then the chord and the 48 voices
    // play a sound whose filter moves: a lower cutoff with resonance, the filter envelope, LFO 1
    // on the cutoff, LFO 2 on the pan, and the wave position following the sample-and-hold (of
    // LFO 1).
    set ("cutoff", 700.0f);
    set ("resonance", 0.6f);
    set ("lfo1Rate", 70.0f);
    set ("lfo2Rate", 45.0f);
    set ("filterMod1Source", 0.0f);
    set ("filterMod1Amount", 24.0f);
    set ("panMod1Source", 1.0f);
    set ("panMod1Amount", 30.0f);
    set ("wave1Mod1Source", 10.0f);
    set ("wave1Mod1Amount", 20.0f);

    // A chord after the note, its notes a few samples apart, released together.
    const int chord[] { 48, 55, 60, 64, 67, 71 };
    host.play (hold, [&] (int b, juce::MidiBuffer& m) {
        if (b == 0)
            for (int i = 0; i < 6; ++i)
                on (m, chord[i], 5 + 3 * i);
    });
    const int chordVoices = activeVoices (*processor);
    host.play (tail, [&] (int b, juce::MidiBuffer& m) {
        if (b == 0)
            for (int i = 0; i < 6; ++i)
                off (m, chord[i], 200);
    });

    // All 48 voices, started over a few blocks, gliding from note to note (a voice runs its own
    // steps while it glides) with LFOs of other shapes; then half of them released while a dozen
    // new notes take voices (from the released ones and from held notes); then all released.
    set ("glideActive", 1.0f);
    set ("glideRate", 15.0f);
    set ("lfo1Shape", 3.0f);
    set ("lfo2Shape", 4.0f);
    host.play (4, [&] (int b, juce::MidiBuffer& m) {
        for (int i = 12 * b; i < 12 * b + 12; ++i)
            on (m, 30 + i, (i * 19) % blockSize);
    });
    host.play (shortHold);
    const int allVoices = activeVoices (*processor);
    host.play (shortHold, [&] (int b, juce::MidiBuffer& m) {
        if (b != 0)
            return;
        for (int i = 0; i < 48; i += 2)
            off (m, 30 + i, (i * 7) % blockSize);
        for (int i = 0; i < 12; ++i)
            on (m, 90 + i, 128 + 9 * i);
    });
    host.play (tail, [&] (int b, juce::MidiBuffer& m) {
        if (b != 0)
            return;
        for (int i = 1; i < 48; i += 2)
            off (m, 30 + i, 64);
        for (int i = 0; i < 12; ++i)
            off (m, 90 + i, 200);
    });
    const int atEnd = activeVoices (*processor);

    // What the voices ran on, after the options.
    const auto& engine = VantrelProcessorProbe::engine (*processor);
    const char* const lanePaths[] { "one by one", "SSE2", "AVX2" };
    const char* const resamplerPaths[] { "portable", "SSE2", "AVX2 with FMA", "AVX-512" };
    const auto& voice = engine.voices[0];
    std::printf ("memcheck_host_render: lane path %s, fused filters %s, resampler %s\n", lanePaths[int (engine.lanePath)],
                 voice.filter.usesFusedArithmetic() ? "yes" : "no", resamplerPaths[int (voice.resampler.simdPath())]);

    processor->releaseResources();
    made.reset();

    std::printf ("memcheck_host_render: lanes=%s filters=%s resampler=%s: %d blocks of %d, voices after the note %d, "
                 "chord %d, all %d, at the end %d; peak %.6f\n",
                 options.lanes.c_str(), options.filters.c_str(), options.resampler.c_str(), host.rendered, blockSize, afterNote,
                 chordVoices, allVoices, atEnd, double (host.peak));
    // The parts played what they are meant to: the note and the chord ended, all 48 voices
    // sounded and ended, and the output was neither silent nor wild.
    if (! (host.peak > 0.0f && host.peak < 16.0f) || afterNote != 0 || chordVoices != 6 || allVoices != 48 || atEnd != 0)
    {
        std::fprintf (stderr, "memcheck_host_render: the render did not play as planned\n");
        return 1;
    }
    return 0;
}

// A private folder: mkdtemp makes it with a name nobody can guess, readable by its owner alone.
std::string makePrivateFolder()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/vantrel-memcheck-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return pattern;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: memcheck_host_render [lanes=best|avx2|sse2|one-by-one] [filters=best|plain] "
                              "[resampler=best|sse2|portable] [seconds=<scale, 0..100>]\n");
        return 2;
    }

    const std::string folder = makePrivateFolder();
    if (folder.empty())
    {
        std::fprintf (stderr, "memcheck_host_render: no private temporary folder\n");
        return 1;
    }
    const juce::File root (folder);
    const auto home = root.getChildFile ("home");
    const auto temporary = root.getChildFile ("tmp");
    home.getChildFile (".config").createDirectory();
    temporary.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = render (options);
    }
    root.deleteRecursively();
    return result;
}
