// The editor without a window: its construction from the built-in picture, the Edit buttons'
// presses, skins and the remembered skin, the panel cache, the refresh's repaints and the tips.

#include "EditorTestSupport.h"

#include "parameters/WaveParameters.h"
#include "plugin/editor/PanelKeyboardTables.h"
#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <sys/stat.h>

#include <limits>

namespace wave::test
{
namespace
{
using EditorProbe = VantrelEditorProbe;
using Probe = VantrelProcessorProbe;
using Editor = VantrelAudioProcessorEditor;

class EditorTest : public EditorFixture
{
protected:
    Editor& makeEditor()
    {
        auto model = std::make_unique<FakePanel>();
        panel = model.get();
        editor = std::make_unique<Editor> (*processor, std::move (model));
        EditorProbe::setClock (*editor, [this] { return now; });
        return *editor;
    }

    FakePanel* panel = nullptr;
    double now = 1000.0;
};

juce::String validSkin (const char* fill)
{
    return juce::String (R"(<svg width="2338" height="1042" viewBox="0 0 2338 1042"><rect width="2338" height="1042" fill=")") + fill
         + "\"/></svg>";
}

TEST_F (EditorTest, IsBuiltFromTheBuiltInPicture)
{
    auto& e = makeEditor();
    EXPECT_EQ (e.getWidth(), 2338);
    EXPECT_EQ (e.getHeight(), 1042);
    EXPECT_EQ (EditorProbe::regions (e).size(), 154u);
    EXPECT_EQ (EditorProbe::leds (e).size(), 87u);
    EXPECT_EQ (EditorProbe::editButtonCount (e), 13u);
    EXPECT_EQ (EditorProbe::knobCount (e), 63u);
    EXPECT_TRUE (processor->hasEditor());

    // The processor's own editor answers through the processor.
    std::unique_ptr<juce::AudioProcessorEditor> own (processor->createEditor());
    EXPECT_NE (dynamic_cast<Editor*> (own.get()), nullptr);
}

// Without a running firmware the LCD says why, with the headline of the last refused folder;
// a firmware that runs draws the LCD itself, and a refused folder then changes nothing there.
TEST_F (EditorTest, TheLcdSaysWhyNoFirmwareRuns)
{
    auto& e = makeEditor();
    auto& lcd = EditorProbe::lcd (e);
    const auto shown = [&lcd]
    {
        lcd.copyFirmwareDisplay();
        return lcd.shownFirmwareAbsence();
    };
    EXPECT_EQ (shown(), "FIRMWARE MISSING");

    auto invalid = root->dir.getChildFile ("invalid");
    ASSERT_TRUE (invalid.createDirectory().wasOk());
    ASSERT_TRUE (invalid.getChildFile ("w2sys.bin").replaceWithText ("not a master image"));
    ASSERT_TRUE (invalid.getChildFile ("wdv.sys").replaceWithText ("not a voice image"));
    const struct
    {
        juce::File folder;
        juce::String headline;
    } refusals[] {
        { invalid, "INVALID FIRMWARE" },
        { root->dir.getChildFile ("empty"), "FIRMWARE MISSING" },
    };
    root->dir.getChildFile ("empty").createDirectory();
    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.folder.getFileName());
        EXPECT_EQ (processor->loadFirmware (r.folder, false).status, 0);
        EXPECT_EQ (processor->firmwareAbsenceHeadline(), r.headline);
        EXPECT_EQ (shown(), r.headline);
    }

    ASSERT_EQ (processor->loadFirmware (firmwareFolder(), false).status, 1);
    EXPECT_EQ (processor->firmwareAbsenceHeadline(), juce::String());
    EXPECT_EQ (shown(), juce::String());

    EXPECT_EQ (processor->loadFirmware (invalid, false).status, 0);
    EXPECT_EQ (processor->firmwareAbsenceHeadline(), juce::String()) << "the firmware still runs";
    EXPECT_EQ (shown(), juce::String());
}

TEST_F (EditorTest, AnEditButtonPressesItsSwitchAndReleasesOnlyAfterItsOwnPress)
{
    auto& e = makeEditor();
    auto& button = EditorProbe::editButton (e, 0);
    const int id = EditorProbe::editButtonSwitch (e, 0);
    ASSERT_TRUE (wave::panel::isEditIndicatorSwitch (id));

    // Hovering and leaving send nothing.
    button.setState (juce::Button::buttonOver);
    button.setState (juce::Button::buttonNormal);
    EXPECT_TRUE (panel->buttons.empty());

    // A refused press leaves the page mirror as it was, and nothing is released afterwards.
    panel->acceptPresses = false;
    MouseOn (button).down();
    button.setState (juce::Button::buttonNormal);
    EXPECT_EQ (panel->buttons, (std::vector<std::pair<int, bool>> { { id, true } }));
    EXPECT_EQ (EditorProbe::selectedEdit (e), -1);

    // An accepted press: the switch goes down before the mirror changes, and up with the button.
    panel->buttons.clear();
    panel->acceptPresses = true;
    MouseOn (button).down();
    EXPECT_EQ (EditorProbe::selectedEdit (e), id);
    button.setState (juce::Button::buttonOver);
    button.setState (juce::Button::buttonNormal);
    EXPECT_EQ (panel->buttons, (std::vector<std::pair<int, bool>> { { id, true }, { id, false } }));
}

TEST_F (EditorTest, ClosingTheEditorReleasesTheEditButtonItHolds)
{
    auto& e = makeEditor();
    std::vector<std::pair<int, bool>> log;
    panel->outlivingLog = &log;
    const int id = EditorProbe::editButtonSwitch (e, 2);
    MouseOn (EditorProbe::editButton (e, 2)).down();

    editor.reset();
    EXPECT_EQ (log, (std::vector<std::pair<int, bool>> { { id, true }, { id, false } }));
}

TEST_F (EditorTest, ArtworkButtonsAreHitOnlyInsideThePill)
{
    Editor::ArtworkButton button ("Edit", nullptr);
    button.setSize (65, 65);
    EXPECT_FALSE (button.hitTest (2, 2));
    EXPECT_TRUE (button.hitTest (32, 32));
    button.setSize (130, 130);
    EXPECT_FALSE (button.hitTest (4, 4));
    EXPECT_TRUE (button.hitTest (65, 65));

    const auto square = Editor::SystemMenuButton::pictogramSquare ({ 0.0f, 0.0f, 36.0f, 28.0f });
    EXPECT_NEAR (square.getWidth(), 19.04f, 1.0e-4f);
    EXPECT_EQ (square.getCentre(), juce::Point<float> (18.0f, 14.0f));
}

// The painter's limits of the tests that must see a skin drawn: the product's processor time,
// grown in a sanitizer build, and a clock's backstop that only a hang would meet.
const wave::panel::SkinRequest generousSkinLimits { wave::panel::SkinLimits::pictureWidth,
                                                    wave::panel::SkinLimits::painterCpuSeconds * VANTREL_SKIN_DEADLINE_SCALE, 600000 };

TEST_F (EditorTest, ARefusedSkinKeepsThePictureAndAGoodOneReplacesIt)
{
    auto& e = makeEditor();
    std::vector<juce::String> shown;
    EditorProbe::collectSkinRefusals (e, shown);
    EditorProbe::setSkinLimits (e, generousSkinLimits);
    ScratchFolder folder ("vantrel-editor-skin");
    const auto bad = folder.dir.getChildFile ("bad.svg");
    const auto good = folder.dir.getChildFile ("good.svg");
    ASSERT_TRUE (bad.replaceWithText ("<html width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\"><rect width=\"2338\" height=\"1042\"/></html>"));
    ASSERT_TRUE (good.replaceWithText (validSkin ("#204060")));

    // The skin is drawn while the editor goes on; its refusal is shown when it comes.
    const auto* builtIn = EditorProbe::panelPicture (e);
    EXPECT_TRUE (e.loadPanelSkin (bad, true).wasOk());
    EXPECT_TRUE (EditorProbe::showsDrawingNotice (e));
    EXPECT_EQ (EditorProbe::finishSkin (e).getErrorMessage(), "Choose a valid SVG panel skin: its root element is not <svg>.");
    EXPECT_FALSE (EditorProbe::isDrawingSkin (e));
    EXPECT_EQ (shown, std::vector<juce::String> { "Choose a valid SVG panel skin: its root element is not <svg>." });
    EXPECT_EQ (EditorProbe::panelPicture (e), builtIn);
    EXPECT_EQ (e.getPanelSkinFile(), juce::File());
    EXPECT_FALSE (processor->getPanelSkinFile().existsAsFile());

    EXPECT_TRUE (e.loadPanelSkin (good, true).wasOk());
    EXPECT_EQ (e.getPanelSkinFile(), juce::File()) << "shown before it was drawn";
    EXPECT_TRUE (EditorProbe::finishSkin (e).wasOk());
    EXPECT_NE (EditorProbe::panelPicture (e), builtIn);
    EXPECT_EQ (e.getPanelSkinFile(), good);
    EXPECT_EQ (processor->getPanelSkinFile().loadFileAsString(), good.getFullPathName());
    EXPECT_EQ (shown.size(), 1u);

    // The next editor of this process shows it at once: it was drawn here already.
    editor.reset();
    {
        auto& again = makeEditor();
        EXPECT_EQ (again.getPanelSkinFile(), good);
        EXPECT_FALSE (EditorProbe::isDrawingSkin (again));
    }

    // Where it was not drawn yet (the next start), the next editor opens with the built-in picture,
    // and the remembered skin comes when drawn.
    editor.reset();
    wave::panel::forgetDrawnSkin();
    auto& next = makeEditor();
    EXPECT_EQ (next.getPanelSkinFile(), juce::File());
    EXPECT_NE (EditorProbe::panelPicture (next), nullptr);
    EXPECT_TRUE (EditorProbe::isDrawingSkin (next));
    EXPECT_FALSE (EditorProbe::showsDrawingNotice (next)) << "the start's drawing is not announced";
    EditorProbe::redrawRememberedSkin (next, generousSkinLimits);
    EXPECT_TRUE (EditorProbe::finishSkin (next).wasOk());
    EXPECT_EQ (next.getPanelSkinFile(), good);
}

TEST_F (EditorTest, ASkinThatNeedsMoreProcessorTimeIsRefusedAndNeverRemembered)
{
    auto& e = makeEditor();
    std::vector<juce::String> shown;
    EditorProbe::collectSkinRefusals (e, shown);
    ScratchFolder folder ("vantrel-editor-skin");
    const auto slow = folder.dir.getChildFile ("slow.svg");
    ASSERT_TRUE (slow.replaceWithText (slowSkins().back().text));
    const auto* builtIn = EditorProbe::panelPicture (e);

    // It draws for half a minute: one second of processor time ends it on any machine. The
    // editor keeps its picture and remembers nothing, so the next editor opens with the built-in
    // picture.
    EditorProbe::setSkinLimits (e, { wave::panel::SkinLimits::pictureWidth, 1, 600000 });
    ASSERT_TRUE (e.loadPanelSkin (slow, true).wasOk());
    EXPECT_EQ (EditorProbe::finishSkin (e).getErrorMessage(),
               "The SVG panel skin was refused: the skin needs more than 1 s of processor time to draw.");
    EXPECT_EQ (shown.size(), 1u);
    EXPECT_EQ (EditorProbe::panelPicture (e), builtIn);
    EXPECT_EQ (e.getPanelSkinFile(), juce::File());
    EXPECT_FALSE (processor->getPanelSkinFile().existsAsFile());
    editor.reset();
    EXPECT_EQ (makeEditor().getPanelSkinFile(), juce::File());
    EXPECT_FALSE (EditorProbe::isDrawingSkin (*editor));

    // A skin of 7,000 elements is drawn, shown and remembered.
    const auto large = folder.dir.getChildFile ("large.svg");
    ASSERT_TRUE (large.replaceWithText (largeLegalSkin()));
    EditorProbe::collectSkinRefusals (*editor, shown);
    EditorProbe::setSkinLimits (*editor, generousSkinLimits);
    ASSERT_TRUE (editor->loadPanelSkin (large, true).wasOk());
    EXPECT_EQ (EditorProbe::finishSkin (*editor).getErrorMessage(), juce::String());
    EXPECT_EQ (shown.size(), 1u);
    EXPECT_EQ (editor->getPanelSkinFile(), large);
    EXPECT_EQ (processor->getPanelSkinFile().loadFileAsString(), large.getFullPathName());
}

TEST_F (EditorTest, ARememberedSkinThatCannotBeUsedLeavesTheBuiltInPicture)
{
    ScratchFolder folder ("vantrel-editor-skin");
    const auto hostile = folder.dir.getChildFile ("deep.svg");
    const auto deep = "<svg width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\">" + juce::String::repeatedString ("<g>", 200000);
    ASSERT_TRUE (hostile.replaceWithText (deep));
    const auto remembered = processor->getPanelSkinFile();
    ASSERT_TRUE (remembered.getParentDirectory().createDirectory().wasOk());

    for (const juce::String& text : { juce::String ("relative/skin.svg"), folder.dir.getChildFile ("missing.svg").getFullPathName(),
                                      hostile.getFullPathName(), juce::String ("/dev/zero"), juce::String() })
    {
        ASSERT_TRUE (remembered.replaceWithText (text));
        auto& e = makeEditor();
        EditorProbe::finishSkin (e);
        EXPECT_EQ (e.getPanelSkinFile(), juce::File()) << text;
        EXPECT_NE (EditorProbe::panelPicture (e), nullptr);
        editor.reset();
    }

    // A named pipe in place of the file is not waited on.
    ASSERT_TRUE (remembered.deleteFile());
    ASSERT_EQ (::mkfifo (remembered.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (makeEditor().getPanelSkinFile(), juce::File());
    editor.reset();
    EXPECT_TRUE (remembered.deleteFile());
}

TEST_F (EditorTest, ThePanelCacheIsMadeOnceAfterResizingSettles)
{
    auto& e = makeEditor();
    EditorProbe::setDisplayScale (e, 2.0f);
    e.setSize (1169, 521);
    e.rebuildPanelImage();
    EXPECT_EQ (EditorProbe::panelImage (e).getBounds(), juce::Rectangle<int> (0, 0, 2338, 1042));
    const int builds = EditorProbe::panelImageBuilds (e);

    for (int width : { 1300, 1500, 1800, 2000 })
    {
        now += 10.0;
        e.setSize (width, juce::roundToInt (width * 1042.0 / 2338.0));
        EditorProbe::refresh (e);
    }
    EXPECT_EQ (EditorProbe::panelImageBuilds (e), builds);

    now += Editor::resizeSettleMs;
    EditorProbe::refresh (e);
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::panelImageBuilds (e), builds + 1);
    EXPECT_EQ (EditorProbe::panelImage (e).getWidth(), 4000);

    // Scale 1 at the largest size; none at size 0.
    EditorProbe::setDisplayScale (e, 1.0f);
    e.setSize (4676, 2084);
    e.rebuildPanelImage();
    EXPECT_EQ (EditorProbe::panelImage (e).getBounds(), juce::Rectangle<int> (0, 0, 4676, 2084));

    // A host that sizes the window past its limits gets no larger a cache than the largest window
    // at display scale 2.
    EditorProbe::setDisplayScale (e, 2.0f);
    e.setSize (1000000000, 445680000);
    e.rebuildPanelImage();
    EXPECT_EQ (EditorProbe::panelImage (e).getBounds(), juce::Rectangle<int> (0, 0, 9352, 4168));
    e.setSize (0, 0);
    e.rebuildPanelImage();
    EXPECT_FALSE (EditorProbe::panelImage (e).isValid());
}

TEST_F (EditorTest, TheCacheDrawnInBandsIsTheCacheDrawnInOnePass)
{
    auto& e = makeEditor();
    EditorProbe::setDisplayScale (e, 1.0f);
    e.setSize (1169, 521);
    e.rebuildPanelImage();
    const auto& banded = EditorProbe::panelImage (e);

    juce::Image whole (juce::Image::RGB, banded.getWidth(), banded.getHeight(), false);
    {
        juce::Graphics g (whole);
        EditorProbe::paintStaticLayers (e, g, 0.5f);
    }
    int differences = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differences += whole.getPixelAt (x, y) != banded.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differences, 0);
}

TEST_F (EditorTest, TheRefreshRepaintsOnlyWhatChangedAndReadsTheLedsOnce)
{
    auto& e = makeEditor();
    EditorProbe::refresh (e); // the first refresh paints everything
    EditorProbe::takeRefreshedArea (e);

    const int reads = panel->ledReads;
    EditorProbe::refresh (e);
    EXPECT_EQ (panel->ledReads, reads + 1);
    EXPECT_TRUE (EditorProbe::takeRefreshedArea (e).isEmpty());

    // One LED: its dot and nothing else.
    const auto& led = EditorProbe::leds (e).front();
    ASSERT_GE (led.redLedId, 0);
    panel->leds.set ((std::size_t) led.redLedId);
    EditorProbe::refresh (e);
    const auto area = EditorProbe::takeRefreshedArea (e);
    EXPECT_EQ (area.getNumRectangles(), 1);
    EXPECT_TRUE (area.getBounds().contains (juce::Point<int> ((int) led.x, (int) led.y)));
    EXPECT_LE (area.getBounds().getWidth(), 12);

    // A fader's host value moves its cap (play page, no edit).
    panel->faders[2] = 0.75f;
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::takeRefreshedArea (e).getNumRectangles(), 1);

    // A note held by MIDI lights its key.
    Probe::heldNoteMask (*processor, 60).store (1);
    EditorProbe::refresh (e);
    const auto key = EditorProbe::takeRefreshedArea (e).getBounds();
    EXPECT_TRUE (key.contains (juce::Point<int> ((int) wave::panel::keyLeftEdge (60) + 10, 1000)));
    EXPECT_LT (key.getWidth(), 60);
}

TEST_F (EditorTest, TheRefreshFollowsTheProcessorsWheelsPagesAndFaders)
{
    auto& e = makeEditor();
    EditorProbe::refresh (e);

    Probe::pitchBendValue (*processor).store (8192);
    EditorProbe::refresh (e);
    EXPECT_FLOAT_EQ (EditorProbe::wheelPosition (e, 0), 8192.0f / 16383.0f);

    // A mode or LFO the processor changed rebinds the knobs that depend on it.
    Probe::selectedMode (*processor).store (38);
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::selectedMode (e), 38);
    EXPECT_FALSE (EditorProbe::playMode (e));
    EXPECT_EQ (EditorProbe::waveEnvelopeKnob (e, 0).getParameterId(), juce::String (wave::parameters::quickEdit[0]));
    Probe::selectedLfo (*processor).store (1);
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::lfoKnob (e, 0).getParameterId(), juce::String (wave::parameters::lfoRate[1]));

    // Fader caps follow the performance faders only on the play page without an edit page.
    Probe::selectedMode (*processor).store (39);
    panel->faders[0] = 0.25f;
    EditorProbe::refresh (e);
    const int channel = wave::panel::performanceFaderAdcChannels[0];
    EXPECT_FLOAT_EQ (EditorProbe::analogDisplayValue (e, channel), 0.25f);
    EditorProbe::setSelectedEdit (e, 8);
    panel->faders[0] = 0.9f;
    EditorProbe::refresh (e);
    EXPECT_FLOAT_EQ (EditorProbe::analogDisplayValue (e, channel), 0.25f);
}

// A wheel's thumb is never cut off by its slot: at both ends of its travel it lies inside, with
// the pitch wheel's centre (8192 of 16383, just above the middle) in the middle of the slot.
TEST (EditorWheels, TheThumbStaysInsideItsSlotOverItsWholeTravel)
{
    for (const auto& w : wave::panel::performanceWheelSlots)
    {
        const juce::Rectangle<float> slot (w.x, w.y, w.width, w.height);
        SCOPED_TRACE (slot.toString());
        const struct
        {
            float position;
            float centreY;
        } cases[] {
            { 0.0f, slot.getBottom() - 18.0f },
            { 1.0f, slot.getY() + 18.0f },
            { 0.5f, slot.getCentreY() },
            { 8192.0f / 16383.0f, slot.getCentreY() - (slot.getHeight() - 36.0f) * (0.5f / 16383.0f) },
            { -3.0f, slot.getBottom() - 18.0f },
            { std::numeric_limits<float>::quiet_NaN(), slot.getBottom() - 18.0f },
        };
        for (const auto& c : cases)
        {
            const auto thumb = VantrelEditorProbe::wheelThumb (slot, c.position);
            EXPECT_TRUE (slot.reduced (1.0f).contains (thumb)) << c.position << ": " << thumb.toString();
            EXPECT_EQ (thumb.getHeight(), 34.0f);
            EXPECT_NEAR (thumb.getCentreY(), c.centreY, 1.0e-3f) << c.position;
        }
    }
}

TEST_F (EditorTest, KeysHeldOnTheComputerKeyboardAreLetGoWhenTheFocusGoes)
{
    auto& e = makeEditor();
    processor->prepareToPlay (48000.0, 256);
    EditorProbe::holdComputerKey (e, 0);
    EditorProbe::holdComputerKey (e, 4);
    EditorProbe::refresh (e); // the editor has no focus here
    EditorProbe::refresh (e);

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    processor->processBlock (audio, midi);
    std::vector<std::vector<std::uint8_t>> seen;
    for (const auto m : Probe::localKeys (*processor))
        seen.emplace_back (m.data, m.data + m.numBytes);
    EXPECT_EQ (seen, (std::vector<std::vector<std::uint8_t>> { { 0x80, 60, 0 }, { 0x80, 64, 0 } }));
}

TEST_F (EditorTest, AReleasedKeyGlowsFor180Milliseconds)
{
    auto& e = makeEditor();
    EditorProbe::refresh (e);
    EditorProbe::takeRefreshedArea (e);

    EditorProbe::releaseWithGlow (e, 62, now + 180.0);
    EditorProbe::refresh (e);
    EXPECT_TRUE (EditorProbe::keySounding (e, 62));
    EXPECT_FALSE (EditorProbe::takeRefreshedArea (e).isEmpty());

    now += 179.0;
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::lastReleasedNote (e), 62);
    now += 1.0;
    EditorProbe::refresh (e);
    EXPECT_EQ (EditorProbe::lastReleasedNote (e), -1);
    EXPECT_FALSE (EditorProbe::keySounding (e, 62));
    EXPECT_FALSE (EditorProbe::takeRefreshedArea (e).isEmpty()) << "the key is painted dark again";
}

TEST_F (EditorTest, TipsOverKnobsAndFaders)
{
    auto& e = makeEditor();
    e.setSize (1169, 521);

    // Fader 3 from the left, in play mode without an edit page.
    const auto& faders = EditorProbe::regions (e);
    const auto third = std::find_if (faders.begin(), faders.end(), [] (const auto& r) { return r.isFader && r.faderIndex == 2; });
    ASSERT_NE (third, faders.end());
    const auto at = juce::Point<float> (third->centre.x, third->faderTop + 5.0f) * (1169.0f / 2338.0f);
    EXPECT_EQ (e.tooltipAt (at), "Fader 3 - assigned performance control\nDrag up/down to adjust.");
    EditorProbe::setSelectedEdit (e, 8);
    EXPECT_EQ (e.tooltipAt (at), "Fader 3 - parameter shown above on the LCD\nDrag up/down to adjust.");

    auto& knob = EditorProbe::knob (e, 0);
    EXPECT_EQ (e.tooltipAt (knob.getBounds().toFloat().getCentre()), knob.getTooltip());
    EXPECT_EQ (e.tooltipAt ({ 2.0f, 2.0f }), juce::String());

    // At the smallest size a window point is twice as far in panel units: the first fader's
    // centre at (x, y) in panel units is found at (x / 2, y / 2).
    const auto first = std::find_if (faders.begin(), faders.end(), [] (const auto& r) { return r.isFader && r.faderIndex == 0; });
    ASSERT_NE (first, faders.end());
    EXPECT_TRUE (e.tooltipAt (first->centre / 2.0f).startsWith ("Fader 1"));
    EXPECT_EQ (e.tooltipAt (first->centre), juce::String()) << "not at the unscaled point";
}

TEST (EditorLeds, ColourOfAnLedDot)
{
    using C = Editor::LedColour;
    std::bitset<wave::ui::PanelModel::ledCount> lit;
    lit.set (3);
    lit.set (5);
    const struct
    {
        int red, green;
        C colour;
    } cases[] { { 3, 5, C::yellow }, { 3, 6, C::red }, { 4, 5, C::green }, { 4, 6, C::off }, { -1, 5, C::green }, { 3, -1, C::red },
                { -1, -1, C::off }, { 500, 5, C::green } };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::ledColour ({ 0.0f, 0.0f, c.red, c.green }, lit), c.colour) << c.red << "/" << c.green;
}
} // namespace
} // namespace wave::test
