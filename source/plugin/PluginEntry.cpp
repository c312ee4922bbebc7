// Where the processor meets its editor. The processor's library knows nothing of the editor: the
// editor's library links the processor's and reaches the machine through it and through the
// PanelModel interface, never the other way round. The one place that names both is this file,
// which the plug-in (and every program that opens the editor) links together with the two
// libraries.

#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"

juce::AudioProcessorEditor* VantrelAudioProcessor::createEditor()
{
    return new VantrelAudioProcessorEditor (*this);
}
