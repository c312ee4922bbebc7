// The editor presses switches at random while the audio thread runs blocks: nothing indexes out
// of range, the instrument switch's sequence lock stays consistent, and once the presses stop
// every automation comes to an end within its bounds (run it under the thread sanitizer too).

#include "PanelProbe.h"

#include <random>
#include <thread>

using wave::test::PanelProbe;
using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

TEST_F (ProcessorTest, RandomPanelInputWhileBlocksRunEndsWithEveryAutomationIdle)
{
    auto p = bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, 128);
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    Probe::publish (*p, wave::test::performanceWith ({ 0, 1, 3, 6 }));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            runBlock (*p, buffer, midi);
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (20261217);
    for (int i = 0; i < 3000; ++i)
    {
        const int id = (int) (random() % 140) - 6;
        p->setPanelButton (id, random() % 3 != 0);
        switch (random() % 8)
        {
            case 0: p->selectPerformanceInstrument ((int) (random() % 10) - 1); break;
            case 1: p->addEncoderSteps ((int) (random() % 10), (int) random()); break;
            case 2: PanelProbe::shiftHeld (*p) = random() % 2 == 0; break;
            case 3: (void) p->getPanelLeds(); break;
            case 4: PanelProbe::performanceFaderValue (*p, (int) (random() % 8)) = (int) (random() % 200); break;
            default: break;
        }
        Probe::poll (*p);
        if (i % 50 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Everything let go: the switches come up, Shift too.
    for (int id = 0; id < 128; ++id)
        p->setPanelButton (id, false);
    PanelProbe::shiftHeld (*p) = false;
    const int settledFrom = blocks.load();
    const auto& t = PanelProbe::panelTimeline (*p);
    while (blocks.load() < settledFrom + 1400)
    {
        Probe::poll (*p);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop = true;
    audio.join();

    EXPECT_EQ (t.keyCode, -1);
    EXPECT_EQ (t.selectionSwitch, -1);
    EXPECT_EQ (t.requestSwitch, -1);
    EXPECT_EQ (t.switchId, -1);
    EXPECT_EQ (t.stepSwitch, -1);
    EXPECT_FALSE (t.glideInProgress);
    EXPECT_EQ (PanelProbe::keyboardButtonQueue (*p).size(), 0u);
    EXPECT_EQ (PanelProbe::instrumentSwitchSequence (*p).load() % 2, 0u);
    const int selected = p->getSelectedPerformanceInstrument();
    EXPECT_TRUE (selected >= -1 && selected <= 7) << selected;
}
