// A host thread that saves, moves every parameter, changes the program and restores while the
// editor is open and refreshes on the message thread (plug-in validators do this on a thread of
// their own).

#include "EditorTestSupport.h"

#include "processor/SetImages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wave::test
{
namespace
{
using EditorProbe = VantrelEditorProbe;
using Editor = VantrelAudioProcessorEditor;

enum class Machine
{
    noFirmware,
    firmware,
    firmwareAndSet
};

std::string machineName (const ::testing::TestParamInfo<Machine>& info)
{
    static constexpr const char* names[] { "NoFirmware", "Firmware", "FirmwareAndSet" };
    return names[static_cast<int> (info.param)];
}

class EditorHostThreadTest : public EditorFixture, public ::testing::WithParamInterface<Machine>
{
};

TEST_P (EditorHostThreadTest, SavesRestoresAndProgramChangesOnAHostThreadWhileTheEditorRefreshes)
{
    SetImage image;
    if (GetParam() != Machine::noFirmware)
        processor = bootedProcessor();
    if (GetParam() == Machine::firmwareAndSet)
    {
        processor->setActivePerformanceSet (image.set());
        processor->loadFirmware (firmwareFolder(), false);
    }
    editor = std::make_unique<Editor> (*processor);
    auto& lcd = EditorProbe::lcd (*editor);
    juce::Image canvas (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    // Values as the parameters take them (a choice keeps the host's raw value when it picks the
    // same choice).
    const auto values = [this]
    {
        std::vector<std::pair<juce::String, float>> v;
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                v.emplace_back (ranged->paramID, ranged->convertFrom0to1 (ranged->getValue()));
        return v;
    };
    const auto before = values();

    std::atomic<bool> hostDone { false };
    std::thread host ([&]
    {
        std::mt19937 random (17);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (int round = 0; round < 6; ++round)
        {
            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            for (auto* parameter : processor->getParameters())
                parameter->setValueNotifyingHost (unit (random));
            processor->setCurrentProgram (round * 37 % 256);
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
        }
        hostDone = true;
    });

    // The message thread: the editor's and the LCD's timers, the processor's follow-up, paints.
    int refreshes = 0;
    while (! hostDone.load() || refreshes < 10)
    {
        EditorProbe::refresh (*editor);
        lcd.timerCallback();
        VantrelProcessorProbe::poll (*processor);
        processor->handleUpdateNowIfNeeded();
        if (refreshes++ % 8 == 0)
        {
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, false);
        }
    }
    host.join();
    EditorProbe::refresh (*editor);
    editor.reset();

    // The last restore brought every parameter back.
    const auto after = values();
    ASSERT_EQ (after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR (after[i].second, before[i].second, 1.0e-4f * std::max (1.0f, std::abs (before[i].second))) << before[i].first;
}

INSTANTIATE_TEST_SUITE_P (Machines, EditorHostThreadTest,
                          ::testing::Values (Machine::noFirmware, Machine::firmware, Machine::firmwareAndSet), machineName);
} // namespace
} // namespace wave::test
