// The editor played by hand-made events, without a window: what reaches the processor's blocks
// as local-keyboard MIDI, its parameters and gestures, and the window's sizes.

#include "editor/EditorTestSupport.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/editor/SystemMenu.h"
#include "processor/ProcessorHarness.h"

#include "plugin/editor/PanelKeyboardTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using wave::test::ProcessorTest;
using Probe = VantrelProcessorProbe;
namespace panel = wave::panel;

namespace
{
// Gestures and values of one parameter, as the host would see them.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // The gesture calls alone are recorded and value changes are ignored, so a drag with many
    // value steps still leaves exactly "begin", "end".
    std::vector<std::string> events;
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};

// A fresh processor and an editor built on it serve every test. The helpers call the editor's
// mouse handlers directly, and nextBlock() then runs one audio block and reads what arrived there,
// so a test covers the whole way from input event to MIDI bytes.
class EditorInputTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeProcessor();
        processor->prepareToPlay (48000.0, 256);
        editor = std::make_unique<VantrelAudioProcessorEditor> (*processor);
        // The helpers pass panel units as window pixels. At any other width the editor would scale
        // them and the presses would land on other controls, so the set-up stops here.
        ASSERT_EQ (editor->getWidth(), 2338); // one pixel per panel unit
    }

    void TearDown() override
    {
        // The editor was built on a reference to the processor, so it has to go first; the base
        // fixture is torn down last.
        editor.reset();
        processor.reset();
        ProcessorTest::TearDown();
    }

    // Both points are relative to the editor. The last argument marks the event as dragged when
    // the pointer is away from the press point.
    juce::MouseEvent event (juce::Point<float> at, juce::Point<float> downAt, bool buttonDown = true)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                 buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(), 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, editor.get(), editor.get(), juce::Time::getCurrentTime(), downAt,
                                 juce::Time::getCurrentTime(), 1, at != downAt);
    }

    // The press point is kept because dragTo() must report where the drag began, not where it was
    // last.
    void press (juce::Point<float> at) { editor->mouseDown (event (at, at)); pressedAt = at; }
    void dragTo (juce::Point<float> at) { editor->mouseDrag (event (at, pressedAt)); }
    // The release is reported at the press point, not at the end of the drag, so a test has to
    // bring the pointer to its last position with dragTo() first.
    void release() { editor->mouseUp (event (pressedAt, pressedAt, false)); }

    // The local-keyboard MIDI of the next block, as "90 3D 66" lines.
    std::vector<std::string> nextBlock()
    {
        // The block has to run before the keys are read: input made since the previous block
        // becomes visible in this one.
        runBlock (*processor);
        std::vector<std::string> lines;
        for (const auto m : Probe::localKeys (*processor))
        {
            std::string line;
            // Bytes are padded to two digits, so a velocity of 0 reads "00" and note 61 reads
            // "3D".
            for (int i = 0; i < m.numBytes; ++i)
                line += (i > 0 ? " " : "") + juce::String::toHexString (m.data[i]).paddedLeft ('0', 2).toUpperCase().toStdString();
            lines.push_back (line);
        }
        return lines;
    }

    static juce::Point<float> keyCentre (int note)
    {
        // The height picks the row: 850 lies on the black keys, while 1000 lies below their lower
        // end, where just white keys are found.
        return { panel::keyLeftEdge (note) + (panel::isBlackKeyNote (note) ? panel::blackKeyWidth : panel::whiteKeyWidth) / 2,
                 panel::isBlackKeyNote (note) ? 850.0f : 1000.0f };
    }

    std::unique_ptr<VantrelAudioProcessor> processor;
    std::unique_ptr<VantrelAudioProcessorEditor> editor;
    juce::Point<float> pressedAt;
};

using Lines = std::vector<std::string>;
} // namespace

TEST_F (EditorInputTest, TheOnScreenKeysPlayThroughTheProcessorsQueue)
{
    press (keyCentre (61));
    // Note 61 is 3D in hex, and the on-screen keys play with velocity 66 hex, which is 102.
    EXPECT_EQ (nextBlock(), (Lines { "90 3D 66" }));
    dragTo (keyCentre (63));
    release();
    // The slide and the release fall into one block and must keep their order: the old key ends
    // before the new one starts, so the keys never overlap.
    EXPECT_EQ (nextBlock(), (Lines { "80 3D 00", "90 3F 66", "80 3F 00" }));
}

TEST_F (EditorInputTest, ComputerKeysPlayAndAFocusLossEndsOnlyTheirNotes)
{
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('a', {}, 'a')));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('k', {}, 'k')));
    // The letter a is note 60 (3C) and k is the C an octave above, note 72 (48).
    EXPECT_EQ (nextBlock(), (Lines { "90 3C 66", "90 48 66" }));

    editor->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (nextBlock(), (Lines { "80 3C 00", "80 48 00" })); // no All Sound Off
}

TEST_F (EditorInputTest, ShortcutsSizeTheWindow)
{
    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('k', ctrl, 0)));
    // Hiding the lower keyboard takes 423 units off the height (1042 to 619) and leaves the width,
    // and with it the scale, alone.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2338, 619));
    EXPECT_FALSE (editor->isLowerKeyboardShown());
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('k', ctrl, 0)));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2338, 1042));

    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('=', ctrl, 0)));
    // A zoom step is a tenth of the full size: 2338 * 1.1 = 2571.8 gives 2572, and 1042 * 1.1 =
    // 1146.2 gives 1146. Two steps down from there reach 90 percent, 2104 by 938.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2572, 1146));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('-', ctrl, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('-', ctrl, 0)));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2104, 938));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('0', ctrl, 0)));
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2338, 1042));
    // The letter k is also a note key, so the two presses above would have left notes here if the
    // modifier were ignored.
    EXPECT_TRUE (nextBlock().empty()); // no note was played
}

TEST_F (EditorInputTest, TheSystemMenuFollowsTheDrive)
{
    EXPECT_EQ (editor->getMenuBarNames(), juce::StringArray ("System"));
    EXPECT_EQ (editor->getMenuForIndex (1, "Other").getNumItems(), 0);

    const auto menu = editor->getMenuForIndex (0, "System");
    std::vector<int> ids;
    bool description = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        ids.push_back (it.getItem().itemID);
        // The drive's description is a line to read, not a command: it needs a text and must be
        // disabled.
        if (it.getItem().itemID == wave::ui::menuIds::driveDescription)
            description = it.getItem().text.isNotEmpty() && ! it.getItem().isEnabled;
    }
    EXPECT_EQ (ids.front(), wave::ui::menuIds::loadFirmwareFolder);
    EXPECT_TRUE (description);
    EXPECT_NE (std::find (ids.begin(), ids.end(), wave::ui::menuIds::ejectDisk), ids.end());

    editor->menuItemSelected (wave::ui::menuIds::ejectDisk, 0);
    EXPECT_EQ (Probe::master (*processor).diskController().mountedFile(), juce::File());
}

TEST_F (EditorInputTest, AFaderOnThePlayPageMovesItsPerformanceParameterInOneGesture)
{
    auto* parameter = processor->getParameterTree().getParameter ("performanceFader1");
    ASSERT_NE (parameter, nullptr);
    GestureLog log;
    parameter->addListener (&log);
    // The parameter starts at 0 so that a drag over the full slot has to end at exactly 1. Setting
    // it this way adds nothing to the log, which records gestures.
    parameter->setValueNotifyingHost (0.0f);
    runBlock (*processor);

    // Fader 0 at picture x 969, its cap over the slot (361..484); drag up over the slot's height.
    const juce::Point<float> cap { 969.0f, 470.0f };
    // A drag is relative to the value the fader shows, so the display has to take over the 0
    // before the press.
    editor->timerCallback(); // the faders show their parameters' values
    press (cap);
    // The slot is 484 - 361 = 123 units high, so 123 units up is the whole range, from 0 to 1.
    dragTo (cap.translated (0.0f, -123.0f));
    release();
    // The log lives on this test's stack, so the parameter must let go of it before the test ends.
    parameter->removeListener (&log);

    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "end" }));
    EXPECT_FLOAT_EQ (parameter->getValue(), 1.0f);
    // Bit 0 belongs to fader 0, the one moved here.
    EXPECT_EQ (Probe::performanceFadersTouched (*processor).load() & 1, 1);
}

TEST_F (EditorInputTest, AReopenedEditorEditsWhatTheFirmwareShowsAndFollowsItsPageChanges)
{
    // A restored project left the panel on LFO 2 and the second wave-envelope page.
    editor.reset();
    // Both values count from 0, so 1 means LFO 2 and the second page. They are set while no editor
    // exists, which leaves the new editor's constructor as the one place that can pick them up.
    Probe::selectedLfo (*processor) = 1;
    Probe::waveEnvelopePage (*processor) = 1;
    editor = std::make_unique<VantrelAudioProcessorEditor> (*processor);
    EXPECT_EQ (VantrelEditorProbe::lfoKnob (*editor, 0).getParameterId(), "lfo2Rate");
    EXPECT_EQ (VantrelEditorProbe::waveEnvelopeKnob (*editor, 0).getParameterId(), "waveEnvTime5");

    // The firmware moves them back (a bank install, a program change): the refresh follows.
    Probe::selectedLfo (*processor) = 0;
    Probe::waveEnvelopePage (*processor) = 2;
    // The timer is called by hand, so the refresh happens at a known point. Page 2 moves the same
    // knob on to the free envelope's first time.
    editor->timerCallback();
    EXPECT_EQ (VantrelEditorProbe::lfoKnob (*editor, 0).getParameterId(), "lfo1Rate");
    EXPECT_EQ (VantrelEditorProbe::waveEnvelopeKnob (*editor, 0).getParameterId(), "freeEnvTime1");
}
