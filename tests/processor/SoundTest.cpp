// What the engine renders: the published performance played from the host's MIDI by the routing
// of each wrapper, the host parameters on the selected layer while no firmware runs, the single
// sound while no performance with an instrument is published, and a mono output.

#include "ProcessorHarness.h"

using wave::test::ProcessorTest;
using wave::test::setParameter;
using Probe = VantrelProcessorProbe;
using Performance = VantrelAudioProcessor::PerformanceSnapshot;

namespace
{
std::shared_ptr<const Performance> oneLayer (int inputMask)
{
    auto performance = std::make_shared<Performance>();
    performance->layers[0].active = 1;
    performance->layers[0].inputMask = inputMask;
    performance->selectedInstrument = 0;
    return performance;
}

// The loudest sample over a few blocks after a held note starts.
float peakAfterNote (VantrelAudioProcessor& p, int channels = 2)
{
    float peak = 0.0f;
    for (int block = 0; block < 12; ++block)
    {
        juce::AudioBuffer<float> buffer (channels, 256);
        auto midi = block == 0 ? ProcessorTest::midiOf ({ { 10, { 0x90, 60, 110 } } }) : juce::MidiBuffer();
        ProcessorTest::runBlock (p, buffer, midi);
        peak = std::max (peak, p.getOutputPeak());
    }
    return peak;
}


constexpr float audible = 1.0e-3f;
} // namespace

TEST_F (ProcessorTest, HostNotesPlayThePerformanceByTheWrappersRouting)
{
    using W = juce::AudioProcessor;
    const struct
    {
        W::WrapperType wrapper;
        bool localFlag;
        int inputMask;
        bool sounds;
    } cases[] = {
        { W::wrapperType_VST3, false, 1, true },        // notes are the local keyboard
        { W::wrapperType_VST3, false, 2, false },       // ... so a MIDI-input layer hears none
        { W::wrapperType_Standalone, false, 2, true },  // all MIDI is the firmware's MIDI input
        { W::wrapperType_Standalone, false, 1, false },
        { W::wrapperType_Standalone, true, 1, true },   // the application says MIDI is the keyboard
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.wrapper == W::wrapperType_VST3 ? "VST3" : "standalone") + " local "
                      + juce::String ((int) c.localFlag) + " mask " + juce::String (c.inputMask));
        auto p = makeProcessor (c.wrapper);
        p->setMidiIsLocalKeyboard (c.localFlag);
        p->prepareToPlay (48000.0, 256);
        Probe::publish (*p, oneLayer (c.inputMask));

        const auto peak = peakAfterNote (*p);
        if (c.sounds)
            EXPECT_GT (peak, audible);
        else
            EXPECT_LT (peak, audible);
    }
}

TEST_F (ProcessorTest, ANewInstancePlaysTheHostSoundUntilAPerformanceHasAnInstrument)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    EXPECT_GT (peakAfterNote (*p), audible);

    // Once a performance has an instrument, the performance is what plays: here its one
    // instrument is muted, so nothing but the output stage's own hiss.
    auto muted = std::make_shared<Performance> (*oneLayer (3));
    muted->layers[0].muted = 1;
    Probe::publish (*p, muted);
    p->releaseResources();
    p->prepareToPlay (48000.0, 256);
    EXPECT_LT (peakAfterNote (*p), audible);
}

TEST_F (ProcessorTest, WithoutFirmwareTheSelectedLayerPlaysTheHostParameters)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    Probe::publish (*p, oneLayer (3));

    setParameter (*p, "wave1Level", 0.0f);
    setParameter (*p, "wave2Level", 0.0f);
    setParameter (*p, "noise", 0.0f);
    EXPECT_LT (peakAfterNote (*p), audible);

    // With the firmware running the layer keeps its own sound: the host's levels do not reach it.
    auto booted = bootedProcessor();
    Probe::publish (*booted, oneLayer (3));
    setParameter (*booted, "wave1Level", 0.0f);
    setParameter (*booted, "wave2Level", 0.0f);
    setParameter (*booted, "noise", 0.0f);
    EXPECT_GT (peakAfterNote (*booted), audible);
}

TEST_F (ProcessorTest, WithoutAPerformanceTheHostSoundPlaysAndAMonoOutputToo)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses = { juce::AudioChannelSet::mono() };
    ASSERT_TRUE (p->setBusesLayout (mono));
    p->prepareToPlay (48000.0, 256);
    Probe::publish (*p, nullptr);

    EXPECT_GT (peakAfterNote (*p, 1), audible);
}
