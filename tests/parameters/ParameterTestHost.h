#pragma once

#include "parameters/WaveParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace wave::test
{

// The smallest processor that can own a parameter tree: no buses, no sound.
class ParameterTestHost final : public juce::AudioProcessor
{
public:
    explicit ParameterTestHost (juce::AudioProcessorValueTreeState::ParameterLayout layout = parameters::createLayout())
        : tree (*this, nullptr, "WaveState", std::move (layout))
    {
    }

    juce::AudioProcessorValueTreeState tree;

    // The parameter with this identifier; the test fails (and returns null) when it is missing.
    juce::RangedAudioParameter* parameter (const char* id) const { return tree.getParameter (id); }

    float raw (const char* id) const
    {
        const auto* value = tree.getRawParameterValue (id);
        return value != nullptr ? value->load() : -12345.0f;
    }

    void set (const char* id, float value)
    {
        if (auto* p = tree.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    const juce::String getName() const override { return "ParameterTestHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// A layout of plain float parameters 0..range with no interval, for feeding the record raw
// values that the real parameters would never hold (halves, flags at exactly 0.5).
inline juce::AudioProcessorValueTreeState::ParameterLayout rawLayout (std::initializer_list<const char*> ids, float range)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* id : ids)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                 juce::NormalisableRange<float> (0.0f, range), 0.0f));
    return layout;
}

} // namespace wave::test
