// The editor on a (virtual) display at the smallest, the panel's own and the largest width, and
// the smallest at display scale 2:
// snapshots of the whole panel (kept as PNG files in the build folder), and pixels at an LED and
// at a knob's pointer that change when the machine changes them.

#include "EditorTestSupport.h"

#include <cmath>
#include <cstdlib>

namespace wave::test
{
namespace
{
using EditorProbe = VantrelEditorProbe;
using Editor = VantrelAudioProcessorEditor;

class EditorScreenshotTest : public WindowedEditorFixture, public ::testing::WithParamInterface<std::pair<int, float>>
{
protected:
    void SetUp() override
    {
        WindowedEditorFixture::SetUp();
        if (IsSkipped())
            return;

        // The pots show their analog inputs while a firmware runs (the test pair).
        ASSERT_EQ (processor->loadFirmware (firmwareFolder(), false).status, 1);
        auto model = std::make_unique<FakePanel>();
        panel = model.get();
        editor = std::make_unique<Editor> (*processor, std::move (model));
        showEditor();
    }

    // A snapshot at the display scale of the test; the first one at a new scale makes the editor
    // build its cache at that scale, as a window moved to such a display would.
    juce::Image snapshot (const char* name, float scale)
    {
        EditorProbe::refresh (*editor);
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        if (scale != 1.0f)
        {
            EditorProbe::refresh (*editor);
            image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        }
        const auto folder = juce::File (VANTREL_EDITOR_PNG_DIR);
        folder.createDirectory();
        const auto suffix = scale != 1.0f ? "-x" + juce::String (scale) : juce::String();
        // A file output stream appends to a file that is there: the last run's picture goes first.
        const auto file = folder.getChildFile (juce::String (name) + "-" + juce::String (editor->getWidth()) + suffix + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }

    FakePanel* panel = nullptr;
};

float brightness (juce::Colour c)
{
    return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f;
}

TEST_P (EditorScreenshotTest, LedsAndKnobsFollowTheMachine)
{
    const auto [width, scale] = GetParam();
    editor->setSize (width, juce::roundToInt (width * 1042.0 / 2338.0));
    const float s = static_cast<float> (width) / 2338.0f * scale; // panel units to image pixels

    // An LED with a red half, and the first knob (a dark pot knob) with its pot's analog input.
    const auto& led = EditorProbe::leds (*editor).front();
    ASSERT_GE (led.redLedId, 0);
    auto& knob = EditorProbe::knob (*editor, 0);
    const auto* pot = wave::panel::findVisiblePot (knob.getParameterId().toStdString());
    ASSERT_NE (pot, nullptr);
    auto& master = processor->getMasterRuntime();

    // Input 1.0 turns the knob fully anticlockwise (-135 degrees): its pointer dot, 12 units from
    // the centre, is then down and to the left.
    master.setPanelAnalog (pot->adcChannel, 1.0f);
    const auto centre = knob.getBounds().toFloat().getCentre() * scale;
    const auto dot = centre + juce::Point<float> (-12.0f * 0.70710678f, 12.0f * 0.70710678f) * s;
    const juce::Point<int> ledPixel ((int) std::floor (led.x * s), (int) std::floor (led.y * s));
    const juce::Point<int> dotPixel ((int) std::floor (dot.x), (int) std::floor (dot.y));

    const auto before = snapshot ("editor", scale);
    ASSERT_EQ (before.getWidth(), juce::roundToInt (width * scale));
    EXPECT_EQ (EditorProbe::panelImage (*editor).getWidth(), juce::roundToInt (width * scale)) << "the cache is at physical size";
    const auto ledOff = before.getPixelAt (ledPixel.x, ledPixel.y);
    const auto pointer = before.getPixelAt (dotPixel.x, dotPixel.y);
    EXPECT_NEAR (ledOff.getFloatRed(), ledOff.getFloatGreen(), 0.1f) << "an unlit LED is grey";
    EXPECT_LT (brightness (pointer), 0.25f) << "the pointer dot is dark";

    // The machine lights the LED and turns the pot the other way.
    panel->leds.set (static_cast<std::size_t> (led.redLedId));
    master.setPanelAnalog (pot->adcChannel, 0.0f);
    const auto after = snapshot ("editor-changed", scale);
    const auto ledOn = after.getPixelAt (ledPixel.x, ledPixel.y);
    const auto disc = after.getPixelAt (dotPixel.x, dotPixel.y);
    EXPECT_GT (ledOn.getFloatRed(), 0.6f);
    EXPECT_LT (ledOn.getFloatGreen(), 0.3f);
    EXPECT_GT (brightness (disc), brightness (pointer) + 0.05f) << "the dot has moved off the probe";
}

INSTANTIATE_TEST_SUITE_P (WidthsAndScales, EditorScreenshotTest,
                          ::testing::Values (std::make_pair (1169, 1.0f), std::make_pair (2338, 1.0f), std::make_pair (4676, 1.0f),
                                             std::make_pair (1169, 2.0f)));
} // namespace
} // namespace wave::test
