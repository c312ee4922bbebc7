// The processor as the standalone program runs it: notes from the computer's MIDI devices are
// the instrument's own keyboard from the start, after "Reset to default state" (which makes a new
// processor the way the program's first one was made) and after every restored state ("Load a
// saved state..." and the settings file), whatever the state says. A plug-in keeps what it gets.

#include "processor/ProcessorHarness.h"

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

namespace
{
using W = juce::AudioProcessor::WrapperType;

// A processor made the way the framework's wrappers make one.
std::unique_ptr<VantrelAudioProcessor> madeByWrapper (W wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (W::wrapperType_Undefined);
    auto* processor = dynamic_cast<VantrelAudioProcessor*> (made.get());
    EXPECT_NE (processor, nullptr);
    made.release();
    return std::unique_ptr<VantrelAudioProcessor> (processor);
}

// A state blob of `source` whose root carries "machineMidiIsLocalKeyboard" = `local` (or not at
// all), as a plug-in session or a saved state file would hold it.
juce::MemoryBlock stateWithLocalFlag (VantrelAudioProcessor& source, std::optional<bool> local)
{
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    EXPECT_NE (xml, nullptr);
    if (local.has_value())
        xml->setAttribute ("machineMidiIsLocalKeyboard", *local ? 1 : 0);
    else
        xml->removeAttribute ("machineMidiIsLocalKeyboard");
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

bool holdsNoteOn (const juce::MidiBuffer& midi, int note)
{
    for (const auto event : midi)
        if (event.getMessage().isNoteOn() && event.getMessage().getNoteNumber() == note)
            return true;
    return false;
}
} // namespace

TEST_F (ProcessorTest, AProcessorMadeForTheStandaloneTakesMidiAsTheLocalKeyboard)
{
    for (const auto wrapper : { W::wrapperType_Standalone, W::wrapperType_VST3 })
    {
        const bool standalone = wrapper == W::wrapperType_Standalone;
        SCOPED_TRACE (standalone ? "standalone" : "VST3");

        // "Reset to default state" deletes the processor and makes a new one this way.
        for (int made = 0; made < 2; ++made)
        {
            auto p = madeByWrapper (wrapper);
            ASSERT_NE (p, nullptr);
            EXPECT_EQ (p->getMidiIsLocalKeyboard(), standalone);
        }
    }

    // A note from a MIDI device plays the local keyboard in the standalone's very first block.
    auto p = madeByWrapper (W::wrapperType_Standalone);
    p->prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 10);
    runBlock (*p, 256, midi);
    EXPECT_TRUE (holdsNoteOn (Probe::localKeys (*p), 60));
    EXPECT_FALSE (holdsNoteOn (Probe::firmwareMidi (*p), 60));
}

TEST_F (ProcessorTest, EveryRestoredStateLeavesTheStandaloneWithMidiAsTheLocalKeyboard)
{
    auto source = makeProcessor (W::wrapperType_VST3);

    const struct
    {
        const char* name;
        std::optional<bool> saved;
    } states[] = {
        { "saved false", false },
        { "saved true", true },
        { "an older state without the flag", std::nullopt },
    };

    for (const auto& s : states)
    {
        SCOPED_TRACE (s.name);
        const auto blob = stateWithLocalFlag (*source, s.saved);

        auto standalone = madeByWrapper (W::wrapperType_Standalone);
        standalone->setMidiIsLocalKeyboard (false); // whatever the flag was before the restore
        standalone->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (standalone->getMidiIsLocalKeyboard());
    }

    // A plug-in that restores a false flag keeps it false.
    auto plugin = madeByWrapper (W::wrapperType_VST3);
    const auto blob = stateWithLocalFlag (*source, false);
    plugin->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FALSE (plugin->getMidiIsLocalKeyboard());
}
