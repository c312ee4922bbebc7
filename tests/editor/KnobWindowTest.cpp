// The knobs in a real window on a (virtual) display, driven through the window's own mouse
// events: an encoder drag makes the pointer's movement unbounded, and whatever ends the drag
// (the button's release or the editor's end) makes it bounded again and ends the host gesture.

#include "EditorTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>

namespace wave::test
{
namespace
{
using Probe = VantrelProcessorProbe;
using EditorProbe = VantrelEditorProbe;

// The virtual display runs no window manager, so nothing has made the window-manager atoms that
// the framework only looks up (WM_PROTOCOLS among them); it would then set properties named by
// atom 0 and die of the X error. A connection of the test's own makes them first and stays open
// (the server forgets its atoms when its last client leaves).
class WindowManagerAtoms final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
        if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr
            || (display = openDisplay (nullptr)) == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE" })
            internAtom (display, name, 0);
    }

    void TearDown() override
    {
        if (display != nullptr)
            closeDisplay (display);
        display = nullptr;
    }

private:
    using CloseDisplay = int (*) (void*);
    CloseDisplay closeDisplay = nullptr;
    void* display = nullptr; // open for the whole run
};

const auto* const windowManagerAtoms = ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms);

class KnobWindowTest : public WindowedEditorFixture
{
protected:
    void SetUp() override
    {
        WindowedEditorFixture::SetUp();
        if (IsSkipped())
            return;

        editor = std::make_unique<VantrelAudioProcessorEditor> (*processor);
        editor->setSize (1169, 521);
        showEditor();
    }

    void TearDown() override
    {
        // Whatever a test left pressed is released through a window of its own.
        if (juce::Desktop::getInstance().getMainMouseSource().isDragging())
        {
            juce::Component window;
            window.setBounds (0, 0, 50, 50);
            window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            send (*window.getPeer(), { 10.0f, 10.0f }, false);
        }
        WindowedEditorFixture::TearDown();
    }

    static void send (juce::ComponentPeer& peer, juce::Point<float> at, bool buttonDown)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                               buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    void mouse (juce::Point<float> at, bool buttonDown) { send (*editor->getPeer(), at, buttonDown); }

    static juce::Point<float> centreOf (juce::Component& knob) { return knob.getBounds().toFloat().getCentre(); }
    static bool unbounded() { return juce::Desktop::getInstance().getMainMouseSource().isUnboundedMouseMovementEnabled(); }
};

TEST_F (KnobWindowTest, AnEncoderDragIsUnboundedUntilTheButtonIsReleased)
{
    GestureLog log (*processor);
    auto& knob = EditorProbe::waveEnvelopeKnob (*editor, 0);
    const auto centre = centreOf (knob);

    mouse (centre, true);
    EXPECT_TRUE (knob.isDragging());
    EXPECT_TRUE (unbounded());

    // One event far beyond the window's top: a bounded burst of encoder steps.
    mouse (centre.translated (0.0f, -1000.0f), true);
    EXPECT_EQ (Probe::encoderDelta (*processor, 0).load(), 32);
    EXPECT_EQ (processor->getParameterTree().getParameter ("waveEnvTime1")->getValue(), 1.0f);

    mouse (centre.translated (0.0f, -1000.0f), false);
    EXPECT_FALSE (knob.isDragging());
    EXPECT_FALSE (unbounded());
    EXPECT_TRUE (log.balanced());
    EXPECT_EQ (log.count ("waveEnvTime1", true), 1);
}

TEST_F (KnobWindowTest, TheEditorsEndDuringADragEndsTheGestureAndBoundsThePointer)
{
    GestureLog log (*processor);
    const auto centre = centreOf (EditorProbe::knob (*editor, wave::panel::dataKnobRow));

    mouse (centre, true);
    mouse (centre.translated (0.0f, -30.0f), true);
    EXPECT_EQ (Probe::encoderDelta (*processor, 8).load(), 5);
    ASSERT_TRUE (unbounded());
    EXPECT_FALSE (log.balanced());

    editor.reset();
    EXPECT_FALSE (unbounded());
    EXPECT_TRUE (log.balanced());
}

TEST_F (KnobWindowTest, APotDragKeepsThePointerBounded)
{
    // With a firmware running, which reads the pot's analog input.
    ASSERT_EQ (processor->loadFirmware (firmwareFolder(), false).status, 1);
    GestureLog log (*processor);
    auto& knob = EditorProbe::knob (*editor, 41); // cutoff
    const auto centre = centreOf (knob);
    knob.showPosition (0.0f);

    mouse (centre, true);
    mouse (centre.translated (0.0f, -45.0f), true);
    EXPECT_FALSE (unbounded());
    mouse (centre.translated (0.0f, -45.0f), false);

    // The knob's pixels are the window's: 45 of them are a quarter of the travel.
    EXPECT_FLOAT_EQ (knob.getDisplayValue(), 0.25f);
    EXPECT_EQ (Probe::master (*processor).panelAnalogByte (wave::panel::findVisiblePot ("cutoff")->adcChannel), 191);
    EXPECT_TRUE (log.balanced());
    EXPECT_EQ (log.count ("cutoff", true), 1);
}

//==================================================================================================
// The window's size

// The editor in a window of the program's own with the framework's title bar, as the standalone
// program shows it, on the 2600 x 1400 virtual display.
class EditorWindowTest : public WindowedEditorFixture
{
protected:
    void SetUp() override
    {
        WindowedEditorFixture::SetUp();
        if (IsSkipped())
            return;

        editor = std::make_unique<VantrelAudioProcessorEditor> (*processor);
        window = std::make_unique<juce::DocumentWindow> ("Vantrel", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (100, 100);
        window->addToDesktop();
        window->setVisible (true);
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        WindowedEditorFixture::TearDown();
    }

    void press (juce::juce_wchar key)
    {
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (key, juce::ModifierKeys::commandModifier, 0)));
    }

    juce::Rectangle<int> displayArea() const
    {
        return juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    }

    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F (EditorWindowTest, EveryZoomStepFitsTheWindowOnItsDisplay)
{
    const auto area = displayArea();
    ASSERT_LT (area.getWidth(), 2 * 2338) << "the display must be smaller than the largest zoom";
    const int frameWidth = window->getWidth() - editor->getWidth();
    const int frameHeight = window->getHeight() - editor->getHeight();
    ASSERT_GT (frameHeight, 0) << "the title bar";

    // The largest panel that fits with the window's frame around it.
    const int largest = std::min (area.getWidth() - frameWidth,
                                  (int) std::floor ((area.getHeight() - frameHeight) * 2338.0 / 1042.0 + 1.0e-6));
    for (int step = 1; step <= 12; ++step)
    {
        SCOPED_TRACE (step);
        press ('=');
        EXPECT_TRUE (area.contains (window->getBounds())) << window->getBounds().toString();
        EXPECT_LE (editor->getWidth(), largest);
    }
    EXPECT_EQ (editor->getWidth(), largest);
    EXPECT_EQ (editor->getHeight(), juce::roundToInt (largest * 1042.0 / 2338.0));

    // The actual size fits, and a window pushed over the display's edge comes back onto it.
    window->setTopLeftPosition (area.getRight() - 300, area.getBottom() - 200);
    press ('0');
    EXPECT_EQ (editor->getBounds().getWidth(), 2338);
    EXPECT_EQ (editor->getBounds().getHeight(), 1042);
    EXPECT_TRUE (area.contains (window->getBounds())) << window->getBounds().toString();

    press ('-');
    EXPECT_EQ (editor->getWidth(), 2104);
    EXPECT_TRUE (area.contains (window->getBounds()));
}

} // namespace
} // namespace wave::test
