// What a player hears first: a new instance plays its host parameters ("Initial Wave") until a
// bank set or the firmware gives a performance with an instrument in it; a bank set that becomes
// active sounds its program at once; a host's move of a performance fader acts like a move on
// the panel; and the synchronisation with the firmware's sound does not depend on the
// performance volume.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "plugin/processor/SoundRecord.h"

#include <cmath>
#include <cstring>
#include <vector>

using wave::test::ProcessorTest;
using wave::test::parameterValue;
using wave::test::setParameter;
namespace pair = wave::test::pair;
using P = VantrelProcessorProbe;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct Recording
{
    std::vector<float> left, right;
};

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const auto v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

double db (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-30)); }

// The magnitude of frequency f in the Hann-windowed signal (Goertzel).
double magnitudeAt (const std::vector<float>& x, double f)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
    const double c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    const auto n = x.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1));
        const double s0 = hann * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt (std::max (s1 * s1 + s2 * s2 - c * s1 * s2, 0.0));
}

// The fundamental: the lowest spectral peak that reaches a quarter of the strongest one between
// 60 Hz and 2 kHz, found on a 2 Hz grid and then to 0.01 Hz.
double fundamentalHz (const std::vector<float>& x)
{
    std::vector<double> coarse;
    for (double f = 60.0; f <= 2000.0; f += 2.0)
        coarse.push_back (magnitudeAt (x, f));
    const double strongest = *std::max_element (coarse.begin(), coarse.end());
    std::size_t i = 0;
    while (coarse[i] < 0.25 * strongest)
        ++i;
    while (i + 1 < coarse.size() && coarse[i + 1] > coarse[i])
        ++i;
    const double centre = 60.0 + 2.0 * (double) i;
    double best = centre, bestMagnitude = -1.0;
    for (double f = centre - 2.5; f <= centre + 2.5; f += 0.01)
        if (const double m = magnitudeAt (x, f); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = f;
        }
    return best;
}

// The two strongest peaks within 3 Hz of `centre`, lower first, to 0.01 Hz: the two oscillators
// of a detuned sound, resolved by a window a few seconds long.
std::pair<double, double> twoPeaksNear (const std::vector<float>& x, double centre)
{
    std::vector<double> f, m;
    for (double v = centre - 3.0; v <= centre + 3.0; v += 0.01)
    {
        f.push_back (v);
        m.push_back (magnitudeAt (x, v));
    }
    std::size_t first = 0, second = 0;
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] >= m[i - 1] && m[i] > m[i + 1])
        {
            if (m[i] > m[first])
            {
                second = first;
                first = i;
            }
            else if (m[i] > m[second])
                second = i;
        }
    return { std::min (f[first], f[second]), std::max (f[first], f[second]) };
}

double cents (double a, double b) { return 1200.0 * std::log2 (a / b); }

// A sound with a clear tone: both oscillators on wave 18 of table 1, `semitones` up, no detune,
// no modulation, the filter open and the amplifier held at full sustain.
void clearSound (std::uint8_t* r, int semitones)
{
    for (int i = 0; i < 239; ++i)
        r[i] = 64; // centred values, routes with amount 0
    r[0] = r[12] = 0x20;                                     // octave 0
    r[1] = r[13] = (std::uint8_t) (64 + 4 * semitones);      // semitones
    r[23] = 0;                                               // no link
    r[25] = 0;                                               // table 1
    r[26] = r[42] = 18;                                      // wave position
    r[59] = r[60] = 112;                                     // both waves at full level
    r[61] = 0;                                               // no noise
    r[78] = 0;                                               // low-pass
    r[79] = 127;                                             // open
    r[80] = 0;                                               // no resonance
    r[93] = 0;                                               // high-pass at the bottom
    r[106] = 0;                                              // fast attack
    r[108] = 127;                                            // full sustain
    r[157] = 0;                                              // no wave-envelope loop
    r[238] = 0;                                              // no glide
}

// A set whose program `program` plays instrument 0 (selected, from both inputs on every channel,
// centred) with the clear sound `sound` an octave up, at performance volume `volume`.
wave::test::SetImage octaveUpSet (int program = 0, int sound = 5, std::uint8_t volume = 100)
{
    wave::test::SetImage image;
    clearSound (image.sound (sound), 12);
    auto* r = image.performance (program);
    r[0] = volume;
    r[24] = 0;
    auto* e = r + 64;
    e[0] = (std::uint8_t) sound;
    e[1] = 0;
    e[2] = 0;   // every channel
    e[3] = 3;   // MIDI input and local keyboard
    image.playEveryKeyInFull (program);
    return image;
}

} // namespace

class FirstSoundTest : public ProcessorTest
{
public:
    // `seconds` of output after `midi` arrives at the start of the first block; the first
    // `skip` seconds (the attack) are left out.
    Recording play (VantrelAudioProcessor& p, juce::MidiBuffer midi, double seconds = 1.25, double skip = 0.25)
    {
        Recording out;
        const int blocks = (int) std::ceil (seconds * rate / blockSize);
        const int skipped = (int) (skip * rate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            runBlock (p, buffer, midi);
            midi.clear();
            if (b < skipped)
                continue;
            out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }
        return out;
    }

    Recording playNote (VantrelAudioProcessor& p, int note, int channel = 1, double seconds = 1.25)
    {
        const auto on = juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100);
        juce::MidiBuffer midi;
        midi.addEvent (on, 0);
        return play (p, midi, seconds);
    }

    // Releases every note and lets the sound die away.
    void silence (VantrelAudioProcessor& p)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
        play (p, midi, 0.5, 0.0);
    }

    std::unique_ptr<VantrelAudioProcessor> freshInstance()
    {
        auto p = makeProcessor();
        p->prepareToPlay (rate, blockSize);
        return p;
    }

    juce::File diskWith (const wave::test::SetImage& image, const juce::String& name = "bank")
    {
        const auto scratch = root->dir.getChildFile (name);
        EXPECT_TRUE (scratch.createDirectory().wasOk());
        return image.writeDisk (scratch.getChildFile (name + ".img"), scratch);
    }
};

//==================================================================================================
// A new instance

TEST_F (FirstSoundTest, AFreshInstancePlaysTheHostParametersAt440Hz)
{
    auto p = freshInstance();
    ASSERT_FALSE (P::master (*p).isLoaded());
    EXPECT_EQ (p->getProgramName (0), "Initial Wave");

    // Four seconds resolve the two oscillators, 7 cents apart around 440 Hz.
    const auto tone = playNote (*p, 69, 1, 4.25);
    EXPECT_GT (rms (tone.left), 1.0e-3);
    EXPECT_NEAR (fundamentalHz (std::vector<float> (tone.left.begin(), tone.left.begin() + (std::ptrdiff_t) rate)), 440.0, 1.5);
    const auto [low, high] = twoPeaksNear (tone.left, 440.0);
    EXPECT_NEAR (std::sqrt (low * high), 440.0, 0.05);
    EXPECT_NEAR (cents (high, low), 7.0, 0.2);
}

TEST_F (FirstSoundTest, TheHostParametersPlayFromEveryInputOnEveryChannel)
{
    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType wrapper;
        int channel; // 0: the panel's keyboard
    };
    const Case cases[] {
        { "plug-in, channel 1", juce::AudioProcessor::wrapperType_VST3, 1 },
        { "plug-in, channel 16", juce::AudioProcessor::wrapperType_VST3, 16 },
        { "standalone, channel 9", juce::AudioProcessor::wrapperType_Standalone, 9 },
        { "panel keyboard", juce::AudioProcessor::wrapperType_VST3, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (c.wrapper);
        p->prepareToPlay (rate, blockSize);
        Recording tone;
        if (c.channel == 0)
        {
            p->noteOnFromUi (69);
            tone = play (*p, {});
        }
        else
            tone = playNote (*p, 69, c.channel);
        EXPECT_GT (rms (tone.left), 1.0e-3);
        EXPECT_NEAR (fundamentalHz (tone.left), 440.0, 1.5);
    }
}

TEST_F (FirstSoundTest, OutputAndPanActOnTheHostParameterSound)
{
    auto p = freshInstance();
    const auto atDefault = playNote (*p, 69);
    silence (*p);

    // Output at its bottom (-30 dB) takes the level 23 dB below the default's -7 dB.
    setParameter (*p, "output", -30.0f);
    const auto atBottom = playNote (*p, 69);
    EXPECT_NEAR (db (rms (atBottom.left) / rms (atDefault.left)), -23.0, 1.0);
    silence (*p);

    setParameter (*p, "output", -7.0f);
    setParameter (*p, "pan", -1.0f);
    const auto left = playNote (*p, 69);
    EXPECT_LT (db (rms (left.right) / rms (left.left)), -20.0);
    silence (*p);

    setParameter (*p, "pan", 1.0f);
    const auto right = playNote (*p, 69);
    EXPECT_LT (db (rms (right.left) / rms (right.right)), -20.0);
}

TEST_F (FirstSoundTest, AnEmptyFirmwareWithoutASetPlaysTheHostParametersToo)
{
    auto p = bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, blockSize);
    ASSERT_TRUE (P::master (*p).isLoaded());
    settle (*p, 4);
    const auto tone = playNote (*p, 69);
    EXPECT_GT (rms (tone.left), 1.0e-3);
    EXPECT_NEAR (fundamentalHz (tone.left), 440.0, 1.5);
}

//==================================================================================================
// A bank set becomes active

// Without a firmware the set of a mounted disk sounds at once; with one, once the firmware has
// loaded it from the disk (until then the machine plays what it played).
TEST_F (FirstSoundTest, AMountedBankSetSoundsTheCurrentProgramAtOnceOrWhenTheFirmwareHasLoadedIt)
{
    for (const bool firmware : { false, true })
    {
        SCOPED_TRACE (firmware ? "with the firmware" : "without firmware");
        auto p = firmware ? bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, blockSize) : freshInstance();
        EXPECT_NEAR (fundamentalHz (playNote (*p, 69).left), 440.0, 1.5);
        silence (*p);

        ASSERT_TRUE (p->mountDiskImage (diskWith (octaveUpSet(), firmware ? "with" : "without")).wasOk());
        if (firmware)
        {
            EXPECT_EQ (p->currentPerformanceSet(), nullptr);
            EXPECT_NEAR (fundamentalHz (playNote (*p, 69).left), 440.0, 1.5);
            silence (*p);
            ASSERT_TRUE (firmwareReadsDisk (*p, P::bankInstallDueTime (*p).load()));
            settle (*p, 4);
            ASSERT_NE (p->currentPerformanceSet(), nullptr);
        }
        EXPECT_EQ (p->getCurrentProgram(), 0);
        ASSERT_NE (P::performance (*p), nullptr);
        EXPECT_TRUE (P::performance (*p)->layers[0].active);
        if (firmware)
            EXPECT_TRUE (runUntil (*p, [&] { return P::master (*p).currentPerformanceId() == std::optional<std::uint16_t> (0)
                                                    && P::master (*p).currentPerformanceInstrument() == std::optional<int> (0); }));
        settle (*p, 4);

        // The set's sound, an octave up, at the performance volume.
        const auto tone = playNote (*p, 69);
        EXPECT_GT (rms (tone.left), 1.0e-3);
        EXPECT_NEAR (fundamentalHz (tone.left), 880.0, 0.5);
        EXPECT_NEAR (parameterValue (*p, "output"), 20.0f * std::log10 (100.0f / 127.0f) - 3.0f, 0.01f);
    }
}

TEST_F (FirstSoundTest, ARestoredStateSoundsItsProgramEvenWhenItsSavedPerformanceIsEmpty)
{
    // Program 0 with a second instrument a fifth up.
    auto image = octaveUpSet();
    clearSound (image.sound (6), 7);
    auto* entries = image.performance (0) + 64;
    std::memcpy (entries + 32, entries, 32);
    entries[32] = 6;

    // An instance whose set became active without its program being applied saved an empty
    // performance description with the set (and the host parameters it had).
    juce::MemoryBlock blob;
    {
        auto saver = freshInstance();
        saver->setActivePerformanceSet (image.set());
        ASSERT_FALSE (P::performance (*saver)->layers[0].active);
        saver->getStateInformation (blob);
    }

    auto p = freshInstance();
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_NE (P::performance (*p), nullptr);
    EXPECT_TRUE (P::performance (*p)->layers[0].active);
    EXPECT_TRUE (P::performance (*p)->layers[1].active);

    // The selected instrument plays the saved host parameters, the other one its own sound.
    const auto tone = playNote (*p, 69);
    const double fifth = 440.0 * std::pow (2.0, 7.0 / 12.0);
    EXPECT_NEAR (fundamentalHz (tone.left), 440.0, 1.5);
    EXPECT_GT (magnitudeAt (tone.left, fifth), 0.1 * magnitudeAt (tone.left, 440.0));
}

//==================================================================================================
// Performance faders moved by the host

TEST_F (FirstSoundTest, AHostMoveOfAPerformanceFaderCountsAsAMove)
{
    auto image = octaveUpSet();
    auto* r = image.performance (0);
    r[8] = 0;   // fader 0: instrument 0,
    r[9] = 124; // its volume
    r[10] = 0;  // fader 1: instrument 0,
    r[11] = 0;  // the modulation wheel
    const auto set = image.set();

    auto p = freshInstance();
    p->setActivePerformanceSet (set);
    p->setCurrentProgram (0);
    runBlocks (*p, 2);
    ASSERT_EQ (P::performanceFadersTouched (*p).load(), 0);

    // The volume fader: heard at once.
    setParameter (*p, "performanceFader1", 0.25f);
    runBlock (*p);
    EXPECT_EQ (P::performanceFadersTouched (*p).load(), 1);
    EXPECT_NEAR (P::withFaders (*p, *P::performance (*p), set.get()).layers[0].volume, 0.25f, 1.0e-3f);
    const auto quiet = playNote (*p, 69);
    silence (*p);
    setParameter (*p, "performanceFader1", 1.0f);
    const auto loud = playNote (*p, 69);
    EXPECT_NEAR (db (rms (quiet.left) / rms (loud.left)), db (0.25), 1.5);
    silence (*p);

    // The modulation-wheel fader: a host move after the last wheel message overrides the wheel.
    runBlock (*p, blockSize, midiOf ({ { 0, { 0xB0, 1, 100 } } }));
    EXPECT_LT (P::withFaders (*p, *P::performance (*p), set.get()).layers[0].modWheelOverride, 0.0f);
    setParameter (*p, "performanceFader2", 0.5f);
    runBlock (*p);
    EXPECT_EQ (P::performanceFadersTouched (*p).load(), 3);
    EXPECT_NEAR (P::withFaders (*p, *P::performance (*p), set.get()).layers[0].modWheelOverride, 0.5f, 1.0e-3f);

    // A block without a move marks nothing further; a restored state's values are no moves.
    juce::MemoryBlock blob;
    {
        auto saver = freshInstance();
        saver->setActivePerformanceSet (set);
        saver->setCurrentProgram (0);
        setParameter (*saver, "performanceFader3", 0.75f);
        saver->getStateInformation (blob);
    }
    auto restored = freshInstance();
    runBlocks (*restored, 2);
    restored->setStateInformation (blob.getData(), (int) blob.getSize());
    runBlocks (*restored, 4);
    EXPECT_NEAR (parameterValue (*restored, "performanceFader3"), 0.75f, 1.0e-3f);
    EXPECT_EQ (P::performanceFadersTouched (*restored).load(), 0);
}

//==================================================================================================
// The firmware's current instrument and the performance volume

TEST_F (FirstSoundTest, HostAndFirmwareKeepInStepWhateverThePerformanceVolume)
{
    for (const int volume : { 0, 100, 127 })
    {
        SCOPED_TRACE (volume);
        auto image = octaveUpSet (3, 20, (std::uint8_t) volume);
        image.sound (20)[80] = 10; // resonance

        auto p = bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, blockSize);
        auto& master = P::master (*p);
        p->setActivePerformanceSet (image.set());
        p->setCurrentProgram (3);
        ASSERT_TRUE (runUntil (*p, [&] { return master.currentPerformanceId() == std::optional<std::uint16_t> (3); }));
        settle (*p, 8);
        EXPECT_EQ (master.currentPerformanceInstrument(), std::optional<int> (0));
        EXPECT_EQ (master.sharedProgramByte (*master.currentPerformanceRecordOffset()), volume);

        // The host's move reaches the firmware's record ...
        setParameter (*p, "cutoff", wave::parameters::cutoffFrequencyForStep (50.0f));
        settle (*p, 4);
        EXPECT_EQ (master.currentSoundRecordByte (79), 50);

        // ... and the firmware's edit reaches the host and the sound.
        runBlock (*p, blockSize, midiOf ({ { 0, pair::sysex (pair::Command::pokeSound, { 80, 100 }) } }));
        settle (*p, 8);
        EXPECT_NEAR (parameterValue (*p, "resonance"), 100.0f / 127.0f, 1.0e-3f);
        ASSERT_NE (P::firmwareSound (*p), nullptr);
        EXPECT_NEAR (P::firmwareSound (*p)->sound.resonance, 100.0f / 127.0f, 1.0e-3f);
    }
}
