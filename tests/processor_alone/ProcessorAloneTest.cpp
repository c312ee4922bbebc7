// The processor with no editor linked: it boots the test firmware pair, plays a host note and
// carries its whole state into a new instance. The program links the processor's library alone
// (see CMakeLists.txt), so any reference from the processor into the editor fails its link.

#include "processor/ProcessorHarness.h"

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

// A program without an editor says so here; the plug-in's definition makes the panel editor.
juce::AudioProcessorEditor* VantrelAudioProcessor::createEditor()
{
    return nullptr;
}

namespace
{
juce::MemoryBlock save (VantrelAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}
} // namespace

TEST_F (ProcessorTest, AloneItPlaysAHostNote)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    auto performance = std::make_shared<VantrelAudioProcessor::PerformanceSnapshot>();
    performance->layers[0].active = 1;
    performance->layers[0].inputMask = 1; // the host's notes are the local keyboard
    performance->selectedInstrument = 0;
    Probe::publish (*p, performance);

    float peak = 0.0f;
    for (int block = 0; block < 12; ++block)
    {
        runBlock (*p, 256, block == 0 ? midiOf ({ { 10, { 0x90, 60, 110 } } }) : juce::MidiBuffer());
        peak = std::max (peak, p->getOutputPeak());
    }
    EXPECT_GT (peak, 1.0e-3f);
}

TEST_F (ProcessorTest, AloneItBootsTheFirmwareAndRestoresItsStateInANewInstance)
{
    auto p = bootedProcessor();
    ASSERT_TRUE (p->firmwareAbsenceHeadline().isEmpty());
    settle (*p, 8);
    p->setCurrentProgram (3);
    settle (*p, 16);
    const auto program = p->getCurrentProgram();
    const auto blob = save (*p);
    ASSERT_GT (blob.getSize(), 0u);
    p.reset();

    auto q = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    q->prepareToPlay (48000.0, 256);
    q->setStateInformation (blob.getData(), (int) blob.getSize());
    settle (*q, 16);
    EXPECT_TRUE (q->firmwareAbsenceHeadline().isEmpty());
    EXPECT_EQ (q->getCurrentProgram(), program);
    EXPECT_EQ (q->firmwareReport().status, 2);
}
