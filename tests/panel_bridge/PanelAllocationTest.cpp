// The panel's automations run in the audio block without allocating or freeing: page requests
// with their LCD copies, page switches, instrument selections, glide presses, encoder and fader
// steps, Shift, while the editor keeps pressing switches between the blocks.

#include "PanelProbe.h"
#include "ThreadAllocations.h"

using wave::test::PanelProbe;
using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

TEST_F (ProcessorTest, PanelAutomationsAllocateAndFreeNothingInTheBlock)
{
    auto p = bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, 128);
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    Probe::publish (*p, wave::test::performanceWith ({ 0, 1, 2, 3 }));

    wave::test::CountingThread audio;
    juce::AudioBuffer<float> buffer (2, 128);
    static constexpr int presses[] { 33, 8, 39, 25, 6, 36, 26, 72, 69, 17, 39, 3, 4, 21, 23, 27, 37, 11 };

    const auto runOn = [&] (int first, int count)
    {
        wave::test::HeapCounts total;
        for (int block = first; block < first + count; ++block)
        {
            if (block % 7 == 0)
            {
                const int id = presses[(block / 7) % std::size (presses)];
                p->setPanelButton (id, true);
                p->setPanelButton (id, false);
            }
            p->addEncoderSteps (block % 9, 200);
            PanelProbe::performanceFaderValue (*p, block % 8) = block % 128;
            PanelProbe::shiftHeld (*p) = block % 40 < 20;
            Probe::poll (*p);

            juce::MidiBuffer midi;
            const auto counts = audio.runCounting ([&] { runBlock (*p, buffer, midi); });
            total.allocations += counts.allocations;
            total.frees += counts.frees;
        }
        return total;
    };

    runOn (0, 30); // warm-up
    const auto counted = runOn (30, 400);
    EXPECT_EQ (counted.allocations, 0u);
    EXPECT_EQ (counted.frees, 0u);
}
