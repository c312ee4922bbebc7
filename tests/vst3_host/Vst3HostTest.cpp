// The built VST3 plug-in as a host sees it, loaded from its bundle through the framework's VST3
// hosting: a fresh instance (no firmware, no bank set, no remembered folder) prepared at 48 kHz and
// played note 69 for a second (the instrument's default sound is two oscillators 3.5 cents either
// side of the note: the fundamental is 440 Hz); a damaged project state given to it; the version
// it reports.

#include "TestFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The signal under a Hann window.
std::vector<double> windowed (const std::vector<float>& x)
{
    std::vector<double> w (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        w[i] = (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) (x.size() - 1))) * x[i];
    return w;
}

// The magnitude of one frequency in a windowed signal.
double magnitudeAt (const std::vector<double>& x, double frequency)
{
    const auto step = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / rate);
    std::complex<double> phasor (1.0, 0.0), sum;
    for (const auto v : x)
    {
        sum += v * phasor;
        phasor *= step;
    }
    return std::abs (sum);
}

// The fundamental: the lowest strong spectral peak between 50 Hz and 2 kHz (at least a third of
// the strongest, to the nearest hertz), refined by the phase it gains from one 50 ms frame to the
// next. Two oscillators a few cents apart beat, and the peak of their sum wanders with their
// phases; the phase advance gives the frequency they share, the mean of the two.
double fundamentalOf (const std::vector<float>& signal)
{
    const auto x = windowed (signal);
    std::vector<double> coarse;
    for (int f = 50; f <= 2000; ++f)
        coarse.push_back (magnitudeAt (x, f));
    double strongest = 0.0;
    for (const auto m : coarse)
        strongest = std::max (strongest, m);
    double estimate = 0.0;
    for (int i = 1; i + 1 < (int) coarse.size(); ++i)
        if (coarse[(std::size_t) i] >= strongest / 3.0 && coarse[(std::size_t) i] >= coarse[(std::size_t) i - 1]
            && coarse[(std::size_t) i] >= coarse[(std::size_t) i + 1])
        {
            estimate = 50.0 + i;
            break;
        }

    constexpr std::size_t frame = 4800, hop = 2400;
    const auto step = std::polar (1.0, -juce::MathConstants<double>::twoPi * estimate / rate);
    std::complex<double> advance, previous;
    for (std::size_t start = 0; start + frame <= signal.size(); start += hop)
    {
        std::complex<double> phasor = std::polar (1.0, -juce::MathConstants<double>::twoPi * estimate * (double) start / rate), z;
        for (std::size_t i = 0; i < frame; ++i)
        {
            const double hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) (frame - 1));
            z += hann * (double) signal[start + i] * phasor;
            phasor *= step;
        }
        if (start > 0)
            advance += z * std::conj (previous);
        previous = z;
    }
    return estimate + std::arg (advance) / (juce::MathConstants<double>::twoPi * (double) hop / rate);
}

// A user who has never run the plug-in: a home of their own, nothing remembered in its
// configuration folder.
struct FreshUser
{
    FreshUser()
    {
        ::setenv ("HOME", home.dir.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    wave::test::ScratchFolder home { "vantrel-vst3-host" };
};

// The plug-in as such a user's host finds it: the framework started, the bundle's one class
// described.
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! bundle.isDirectory())
            GTEST_SKIP() << "no VST3 bundle at " << bundle.getFullPathName();
        format.findAllTypesForFile (types, bundle.getFullPathName());
        ASSERT_EQ (types.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> makeInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
        {
            EXPECT_TRUE (instance->enableAllBuses());
            instance->setRateAndBufferSizeDetails (rate, blockSize);
            instance->prepareToPlay (rate, blockSize);
        }
        return instance;
    }

    const juce::File bundle { VANTREL_VST3_BUNDLE };
    FreshUser user;
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// The host's state of an instance (the framework's hosting keeps the component's and the
// controller's states, each in Base64, in one XML element) and the component's bytes in it.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    if (auto* element = xml->getChildByName ("IComponent"))
    {
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());
    }
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}
} // namespace

TEST_F (Vst3Host, AFreshInstancePlaysNote69At440Hz)
{
    EXPECT_EQ (types[0]->name, "Vantrel");
    EXPECT_TRUE (types[0]->isInstrument);

    auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    // A second and a quarter with the note held from the first sample.
    const int blocks = (int) std::ceil (1.25 * rate / blockSize);
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (std::max (2, instance->getTotalNumOutputChannels()), blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        buffer.clear();
        instance->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    instance->releaseResources();
    instance.reset();

    // The last second, after the attack.
    const std::vector<float> tail (left.end() - (std::ptrdiff_t) rate, left.end());
    double sumOfSquares = 0.0;
    for (const auto s : tail)
        sumOfSquares += (double) s * s;
    const double rms = std::sqrt (sumOfSquares / (double) tail.size());
    const double dbfs = 20.0 * std::log10 (std::max (rms, 1.0e-12));
    ASSERT_GT (dbfs, -60.0) << "the instance renders silence (" << dbfs << " dBFS)";
    EXPECT_NEAR (fundamentalOf (tail), 440.0, 1.0) << "at " << dbfs << " dBFS";
}

// A project whose state the framework's wrapper marks with its private data at the end:
// [processor's state][8 zero bytes][private section][its size, 8 bytes]["JUCEPrivateData"]. One
// damaged byte in the size made the wrapper read outside the state, and a host opening the project
// crashed. A damaged state is refused whole: the new instance keeps its defaults, and the same
// state undamaged restores.
TEST_F (Vst3Host, AStateWhosePrivateDataSizeIsDamagedIsRefusedAndTheInstanceKeepsItsDefaults)
{
    auto source = makeInstance();
    ASSERT_NE (source, nullptr);
    auto* output = parameterNamed (*source, "Output");
    ASSERT_NE (output, nullptr);
    const float defaultValue = output->getValue();
    const float movedValue = defaultValue > 0.5f ? 0.1f : 0.9f;
    output->setValueNotifyingHost (movedValue);
    juce::AudioBuffer<float> buffer (std::max (2, source->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    source->processBlock (buffer, midi);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    source->releaseResources();
    source.reset();

    const auto component = componentState (saved);
    const juce::String marker ("JUCEPrivateData");
    const auto markerSize = (size_t) marker.length();
    ASSERT_GT (component.getSize(), markerSize + 16);
    ASSERT_EQ (juce::String::fromUTF8 ((const char*) component.getData() + component.getSize() - markerSize, (int) markerSize), marker);
    const auto sizeField = component.getSize() - markerSize - 8; // little-endian

    const struct
    {
        const char* what;
        std::size_t byte;
        int change; // added to the byte
    } damages[] = {
        { "the size one larger", 0, +1 },
        { "the size one smaller", 0, -1 },
        { "the size 16 larger", 0, +16 },
        { "the size's third byte set", 2, 0x40 },
        { "the size's top byte set", 7, 0x80 },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        auto damaged = component;
        auto& b = static_cast<juce::uint8*> (damaged.getData())[sizeField + damage.byte];
        b = (juce::uint8) (b + damage.change);

        auto target = makeInstance();
        ASSERT_NE (target, nullptr);
        const auto state = withComponentState (saved, damaged);
        target->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FLOAT_EQ (parameterNamed (*target, "Output")->getValue(), defaultValue);
        target->processBlock (buffer, midi); // and it still plays
    }

    auto target = makeInstance();
    ASSERT_NE (target, nullptr);
    const auto undamaged = withComponentState (saved, component);
    target->setStateInformation (undamaged.getData(), (int) undamaged.getSize());
    EXPECT_NEAR (parameterNamed (*target, "Output")->getValue(), movedValue, 1.0e-4f);
}

// Hosts and users tell builds apart by the version the plug-in reports: the project's own.
TEST_F (Vst3Host, TheBundleReportsTheProjectsVersion)
{
    EXPECT_EQ (types[0]->version, VANTREL_VERSION);
}
