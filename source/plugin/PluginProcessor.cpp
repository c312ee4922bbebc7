/*
 * Offers one stereo output, accepts a stereo or mono layout from the host, and answers each block
 * with silence. The processor keeps no data of its own, so prepare, release and restore do nothing
 * and the saved state is empty.
 */
#include "PluginProcessor.h"

VantrelAudioProcessor::VantrelAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

void VantrelAudioProcessor::prepareToPlay (double, int) {}

void VantrelAudioProcessor::releaseResources() {}

bool VantrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // One output bus, stereo or mono; an instrument takes no audio input.
    if (layouts.inputBuses.size() > 0 && ! layouts.getMainInputChannelSet().isDisabled())
        return false;
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void VantrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Events left in this buffer would count as the plug-in's MIDI output, so they are dropped.
    midi.clear();
    buffer.clear();
}

void VantrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void VantrelAudioProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantrelAudioProcessor();
}
