#pragma once

// What the processor benchmarks share: home and temporary folders of their own (JUCE finds the
// application data under HOME, the per-instance folders under TMPDIR), the test firmware pair
// written into a firmware folder, and processors that count that pair as the verified one.

#include "firmware_pair/FirmwarePair.h"
#include "plugin/processor/PluginProcessor.h"

#include "TestFolders.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace wave::bench
{
struct ProcessorEnvironment
{
    explicit ProcessorEnvironment (const char* scratchName) : scratch (scratchName)
    {
        const auto home = scratch.dir.getChildFile ("home");
        const auto temporary = scratch.dir.getChildFile ("tmp");
        home.createDirectory();
        temporary.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
        firmware = scratch.dir.getChildFile ("firmware");
        wave::test::pair::writeFirmwareFolder (firmware);
    }

    // A processor as a VST3 host makes it, with the pair's digests as the verified pair's.
    static std::unique_ptr<VantrelAudioProcessor> processor()
    {
        namespace pair = wave::test::pair;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto p = std::make_unique<VantrelAudioProcessor> (
            VantrelAudioProcessor::FirmwareDigests { pair::sha256Of (pair::masterImage()), pair::sha256Of (pair::voiceImage()) });
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    wave::test::ScratchFolder scratch;
    juce::File firmware;
};
} // namespace wave::bench
