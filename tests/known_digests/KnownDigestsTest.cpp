// A build given the digests of a firmware pair classes that pair as the verified 1.700 pair and
// boots it with the 1.700 start-up steps. This program is built with the test pair's digests in
// place of the build's own (see CMakeLists.txt), so the default-made bundle and processor (no
// digests handed to them) are what is tested.

#include "dsp/WaveFactoryRom.h"
#include "firmware/FirmwareBundle.h"
#include "processor/ProcessorHarness.h"

#include <gtest/gtest.h>

using wave::test::ProcessorTest;
namespace pair = wave::test::pair;
using Probe = VantrelProcessorProbe;

TEST_F (ProcessorTest, TheDigestsTheBuildWasGivenVerifyThatPairAndItsVoiceBoardsReachTheirServiceLoop)
{
    // The compiled-in constants are the pair's digests, shared with the factory-table decoder.
    EXPECT_EQ (juce::String (wave::firmware::Bundle::knownMasterSha256), pair::sha256Of (pair::masterImage()));
    EXPECT_EQ (juce::String (wave::firmware::Bundle::knownVoiceSha256), pair::sha256Of (pair::voiceImage()));
    EXPECT_EQ (juce::String (wave::dsp::WaveFactoryRom::knownDigests().master), pair::sha256Of (pair::masterImage()));
    EXPECT_STREQ (wave::dsp::WaveFactoryRom::knownDecodedSha256, ""); // none given for the tables

    const auto folder = firmwareFolder();
    wave::firmware::Bundle bundle;
    const auto report = bundle.load (folder);
    EXPECT_EQ (report.status, 2);
    EXPECT_EQ (report.headline, "OS 1.700 VERIFIED - MODEL BRIDGE");

    // A processor as a host makes it: the pair boots with the loader and service hand-overs, and
    // no voice board is left waiting for the master.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<VantrelAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (p->loadFirmware (folder, false).status, 2);
    auto& master = Probe::master (*p);
    EXPECT_EQ (wave::test::ramLong (master, pair::at::loaderRuns), 1u);
    EXPECT_GE (master.cyclesSinceLoad(), 2000000u + 40u * 50000u);
    for (int b = 0; b < 3; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_FALSE (Probe::voice (*p, b).waitingForMasterAcknowledgement());
        EXPECT_TRUE (Probe::voice (*p, b).reachedServiceLoop());
    }
}
