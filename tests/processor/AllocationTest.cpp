// The audio block never allocates or frees once it has run: with the firmware running, every
// layer of a performance sounding, MIDI of every kind (a SysEx longer than the firmware's ring
// among it), panel notes, octave requests and records replaced by the message thread meanwhile.

#include "ProcessorHarness.h"
#include "SetImages.h"
#include "ThreadAllocations.h"

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;

namespace
{
std::shared_ptr<const VantrelAudioProcessor::PerformanceSnapshot> everyLayerPlaying (int selected)
{
    auto performance = std::make_shared<VantrelAudioProcessor::PerformanceSnapshot>();
    for (auto& layer : performance->layers)
    {
        layer.active = 1;
        layer.inputMask = 3;
    }
    performance->selectedInstrument = selected;
    return performance;
}

juce::MidiBuffer blockMidi (int block)
{
    juce::MidiBuffer midi;
    // Six keys held on every layer: 48 voices.
    if (block == 0)
        for (int k = 0; k < 6; ++k)
        {
            const std::uint8_t on[] { 0x90, static_cast<std::uint8_t> (48 + 7 * k), 100 };
            midi.addEvent (on, 3, k);
        }
    const std::uint8_t controller[] { 0xB0, 1, static_cast<std::uint8_t> (block & 0x7F) };
    const std::uint8_t bend[] { 0xE0, 0, static_cast<std::uint8_t> (block & 0x7F) };
    midi.addEvent (controller, 3, 7);
    midi.addEvent (bend, 3, 64);
    if (block % 10 == 5)
    {
        std::vector<std::uint8_t> sysex (3000, 0x11);
        sysex.front() = 0xF0;
        sysex[1] = 0x7D;
        sysex[2] = 0x00;
        sysex.back() = 0xF7;
        midi.addEvent (sysex.data(), (int) sysex.size(), 100);
    }
    return midi;
}
} // namespace

TEST_F (ProcessorTest, BlocksAllocateAndFreeNothingOnceWarm)
{
    auto p = bootedProcessor (juce::AudioProcessor::wrapperType_VST3, true, 128);
    wave::test::SetImage image;
    p->setActivePerformanceSet (image.set());
    Probe::performanceFadersTouched (*p) = 0xFF;
    Probe::publish (*p, everyLayerPlaying (0));

    wave::test::CountingThread audio;
    juce::AudioBuffer<float> buffer (2, 128);

    const auto runOn = [&] (int first, int count)
    {
        wave::test::HeapCounts total;
        for (int block = first; block < first + count; ++block)
        {
            // The message thread's part, between blocks.
            auto midi = blockMidi (block);
            p->noteOnFromUi (60 + block % 12);
            p->noteOffFromUi (60 + (block + 6) % 12);
            if (block % 20 == 0)
                Probe::publish (*p, everyLayerPlaying (block % 8));
            if (block % 50 == 0)
                Probe::requestedKeyboardOctaveShift (*p) = (block / 50) % 2;
            Probe::poll (*p);

            const auto counts = audio.runCounting ([&] { runBlock (*p, buffer, midi); });
            total.allocations += counts.allocations;
            total.frees += counts.frees;
        }
        return total;
    };

    runOn (0, 20); // warm-up
    const auto counted = runOn (20, 300);
    EXPECT_EQ (counted.allocations, 0u);
    EXPECT_EQ (counted.frees, 0u);
    EXPECT_GT (Probe::master (*p).cyclesSinceLoad(), 0u);
}
