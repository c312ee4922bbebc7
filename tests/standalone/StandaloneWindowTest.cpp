// The standalone program's window as a new user meets it, on the virtual display the test is
// started under (see CMakeLists.txt): a screen smaller than half the panel, a second launch, the
// System Volume knob, the LCD without a firmware and the panel's lettering and selectors. Each
// test leaves its screenshots in the session pictures' folder.

#include "SessionSupport.h"
#include "processor/ProcessorHarness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using wave::test::ProcessorTest;

namespace
{
using namespace wave::test::session;
using namespace std::chrono_literals;

class StandaloneWindow : public ProcessorTest
{
protected:
    User makeUser (const juce::String& name) const { return User (root->dir.getChildFile (name), Audio::nullDevice); }

    // A drag of `up` pixels upward from a screen point, in small steps as a hand makes it.
    static void dragUp (int x, int y, int up)
    {
        Program::shell ("xdotool mousemove " + std::to_string (x) + " " + std::to_string (y) + " mousedown 1");
        for (int moved = 0; moved < up; moved += 10)
        {
            Program::shell ("xdotool mousemove_relative -- 0 -" + std::to_string (std::min (10, up - moved)));
            pause (30ms);
        }
        Program::shell ("xdotool mouseup 1");
        pause (300ms);
    }

    // A saved parameter's value (in its own units), from the settings file the program wrote.
    static std::optional<double> savedParameter (const User& user, const char* id)
    {
        const auto state = savedMachineState (user.settingsFile());
        if (state == nullptr)
            return std::nullopt;
        if (const auto* parameter = state->getChildByAttribute ("id", id))
            return parameter->getDoubleAttribute ("value");
        return std::nullopt;
    }

    // The program's window with the panel at its own size (the display has room for it).
    static PanelWindow fullSizePanel (const std::string& id)
    {
        PanelWindow window (id);
        window.border = (window.frame.width - 2338) / 2;
        window.titleBar = window.frame.height - 1042 - window.border;
        return window;
    }
};

// Where the panel is on the screen, found by its LCD glass (the only teal on it): the glass is
// 448 units wide at (939, 237).
struct PanelOnScreen
{
    float scale = 0.0f;
    float left = 0.0f, top = 0.0f; // screen pixels of the panel's origin

    float x (float panelX) const { return left + panelX * scale; }
    float y (float panelY) const { return top + panelY * scale; }
};

bool isGlass (std::uint32_t rgb)
{
    return green (rgb) > 150 && blue (rgb) > 150 && red (rgb) < 120;
}

std::optional<PanelOnScreen> findPanel (const wave::test::ScreenPixels& shot, const WindowGeometry& frame)
{
    int left = shot.width, right = -1, top = shot.height;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (isGlass (shot.at (x, y)))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
            }
    if (right < left)
        return std::nullopt;
    PanelOnScreen panel;
    panel.scale = static_cast<float> (right - left + 1) / 448.0f;
    panel.left = static_cast<float> (frame.x + left) - 939.0f * panel.scale;
    panel.top = static_cast<float> (frame.y + top) - 237.0f * panel.scale;
    return panel;
}
} // namespace

//==================================================================================================
// A screen smaller than half the panel (run on a 1024 x 768 display)

TEST_F (StandaloneWindow, TinyScreenThePanelFitsBelowHalfSizeAndEveryControlStaysReachable)
{
    const auto [screenWidth, screenHeight] = wave::test::screenSize();
    ASSERT_LT (screenWidth, 1169 + 20) << "run on a display narrower than half the panel";

    const auto user = makeUser ("tiny");
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms);

    const auto onScreen = [&] (const WindowGeometry& g)
    {
        return g.x >= 0 && g.y >= 0 && g.x + g.width <= screenWidth && g.y + g.height <= screenHeight;
    };
    const auto frame = geometryOf (*id);
    const auto shot = screenshot (frame, "tiny-screen");
    ASSERT_FALSE (shot.rgb.empty()) << "the display could not be read";
    EXPECT_TRUE (onScreen (frame)) << frame.x << ", " << frame.y << ", " << frame.width << " x " << frame.height;

    // The whole panel is in the window, below half size: its right cheek is on the screen.
    const auto panel = findPanel (shot, frame);
    ASSERT_TRUE (panel.has_value()) << "no LCD glass on the screen";
    EXPECT_LT (panel->scale, 0.5f);
    EXPECT_GT (panel->scale, 0.4f);
    EXPECT_LE (panel->x (2338.0f), static_cast<float> (frame.x + frame.width) + 1.0f) << "the panel's right edge";
    EXPECT_LE (panel->y (1042.0f), static_cast<float> (frame.y + frame.height) + 1.0f) << "the panel's bottom edge";
    const auto cheek = shot.at (juce::roundToInt (panel->x (2300.0f)) - frame.x, juce::roundToInt (panel->y (300.0f)) - frame.y);
    EXPECT_GT (red (cheek), blue (cheek) + 20) << "the right cheek's wood: " << std::hex << cheek;

    // A knob at the right end of the panel (High-pass Mod 2) takes a drag: without a firmware it
    // moves its parameter.
    dragUp (juce::roundToInt (panel->x (2093.0f + 66.0f)), juce::roundToInt (panel->y (237.0f)), 60);
    screenshot (geometryOf (*id), "tiny-screen-right-knob-turned");

    // The zoom keys keep the window on the screen.
    const auto press = [&] (const char* keys)
    {
        Program::shell ("xdotool windowfocus --sync " + *id + " key " + keys);
        pause (500ms);
        return geometryOf (*id);
    };
    for (const char* keys : { "ctrl+minus", "ctrl+equal", "ctrl+equal", "ctrl+0", "ctrl+k", "ctrl+k" })
    {
        const auto g = press (keys);
        EXPECT_TRUE (onScreen (g)) << keys << ": " << g.x << ", " << g.y << ", " << g.width << " x " << g.height;
    }
    screenshot (geometryOf (*id), "tiny-screen-after-zoom-keys");

    ASSERT_EQ (closeThroughTitleBar (program, *id), std::optional<int> (0));
    const auto moved = savedParameter (user, "highpassMod2Amount");
    ASSERT_TRUE (moved.has_value());
    EXPECT_GT (*moved, 5.0) << "the drag did not reach the knob";
}

//==================================================================================================
// A second launch (run on a display with room for the panel)

namespace
{
// A connection to the display that watches what clients ask of the root window: the requests a
// window manager acts on (the framework's "bring to front" among them) reach every client that
// listens there.
class RootWatch
{
public:
    RootWatch() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        root = DefaultRootWindow (display);
        activeWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        XSelectInput (display, root, SubstructureNotifyMask);
        XSync (display, False);
    }

    ~RootWatch()
    {
        if (display == nullptr)
            return;
        if (cover != 0)
            XDestroyWindow (display, cover);
        XCloseDisplay (display);
    }

    RootWatch (const RootWatch&) = delete;
    RootWatch& operator= (const RootWatch&) = delete;

    bool connected() const { return display != nullptr; }

    // A plain window of another program over the given rectangle.
    void coverWith (const WindowGeometry& g)
    {
        cover = XCreateSimpleWindow (display, root, g.x, g.y, (unsigned) g.width, (unsigned) g.height, 0, 0, 0x202020);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        XChangeWindowAttributes (display, cover, CWOverrideRedirect, &attributes);
        XMapRaised (display, cover);
        XSync (display, False);
    }

    // Waits for a request to activate (bring to the front) `window`; the watch then raises it, as
    // a window manager does.
    bool waitForActivation (Window window, Clock::duration timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == activeWindow && event.xclient.window == window)
                {
                    XRaiseWindow (display, window);
                    XSync (display, False);
                    return true;
                }
            }
            std::this_thread::sleep_for (20ms);
        }
        return false;
    }

    // Whether `window` stands above the cover.
    bool isAboveCover (Window window)
    {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, root, &rootReturn, &parent, &children, &count) == 0)
            return false;
        int coverAt = -1, windowAt = -1;
        for (unsigned int i = 0; i < count; ++i) // bottom to top
        {
            if (children[i] == cover)
                coverAt = (int) i;
            if (children[i] == window)
                windowAt = (int) i;
        }
        XFree (children);
        return coverAt >= 0 && windowAt > coverAt;
    }

private:
    Display* display = nullptr;
    Window root = 0, cover = 0;
    Atom activeWindow = 0;
};
} // namespace

TEST_F (StandaloneWindow, ASecondLaunchBringsTheRunningWindowToTheFrontAndSaysSoOnItsTerminal)
{
    RootWatch watch;
    ASSERT_TRUE (watch.connected());

    const auto user = makeUser ("user");
    Program first (user);
    const auto id = first.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1000ms);

    // Another program's window covers it.
    const auto frame = geometryOf (*id);
    watch.coverWith (frame);
    pause (300ms);
    screenshot (frame, "second-launch-1-covered");

    const auto terminal = root->dir.getChildFile ("second-launch.txt");
    Program second (user, terminal.getFullPathName().toStdString());
    ASSERT_TRUE (second.started());
    const auto window = static_cast<Window> (std::stoul (*id));
    EXPECT_TRUE (watch.waitForActivation (window, std::chrono::seconds (20) * timeScale))
        << "the running program did not ask to be brought to the front";
    EXPECT_EQ (second.waitForExit (exitTimeout), std::optional<int> (0));
    EXPECT_TRUE (first.running());
    EXPECT_EQ (user.instanceFolders(), 1); // the second made no processor

    pause (500ms);
    EXPECT_TRUE (watch.isAboveCover (window));
    const auto front = fullSizePanel (*id);
    const auto shot = screenshot (frame, "second-launch-2-in-front");
    EXPECT_TRUE (isGlass (front.pixel (shot, 939.0f + 3.0f, 237.0f + 3.0f))) << "the panel is not in front";

    const auto said = terminal.loadFileAsString();
    EXPECT_TRUE (said.contains ("Vantrel is already running")) << said;

    first.signal (SIGTERM);
    EXPECT_EQ (first.waitForExit (exitTimeout), std::optional<int> (0));
}

//==================================================================================================
// The panel at its own size (run on a display with room for it)

// "System Volume" is the output level's knob: a drag up turns the output up, and the level is what
// the program keeps.
TEST_F (StandaloneWindow, SystemVolumeTurnsTheOutputLevel)
{
    const auto user = makeUser ("volume");
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms);

    auto window = fullSizePanel (*id);
    ASSERT_EQ (window.panelWidth(), 2338);
    screenshot (window.frame, "system-volume-1-default");

    // Knob 27, at (300, 927) from the upper panel's edge: half the knob's 180-pixel travel up.
    const auto at = window.at (300.0f + 66.0f, 927.0f);
    const auto space = at.find (' ');
    dragUp (std::stoi (at.substr (0, space)), std::stoi (at.substr (space + 1)), 90);
    screenshot (window.frame, "system-volume-2-turned-up");

    ASSERT_EQ (closeThroughTitleBar (program, *id), std::optional<int> (0));
    const auto output = savedParameter (user, "output");
    ASSERT_TRUE (output.has_value());
    EXPECT_GT (*output, -7.0 + 10.0) << "the default is -7 dB; half the travel up adds 18 dB (up to +6)";
}

// Without a firmware the LCD says so and, on a second line, where to give it; the text stands
// inside the glass's margin.
TEST_F (StandaloneWindow, TheLcdSaysWhereToGiveTheFirmwareInsideTheGlasssMargin)
{
    const auto user = makeUser ("lcd");
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms);

    const auto window = fullSizePanel (*id);
    ASSERT_EQ (window.panelWidth(), 2338);
    const auto shot = screenshot (window.frame, "lcd-without-firmware");

    // The glass, 448 x 70 pixels at this size: dark dots in the band of each line, none within
    // four pixels of its edges.
    const auto dark = [&] (int x, int y) { return green (window.pixel (shot, 939.0f + (float) x, 237.0f + (float) y)) < 130; };
    const auto darkIn = [&] (int top, int bottom)
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 448; ++x)
                n += dark (x, y) ? 1 : 0;
        return n;
    };
    EXPECT_GT (darkIn (22, 35), 300) << "the first line: FIRMWARE MISSING";
    EXPECT_EQ (darkIn (36, 41), 0) << "a line's space";
    EXPECT_GT (darkIn (42, 48), 100) << "the second line: where to give the firmware";
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 448; ++x)
            if (x < 4 || y < 4 || x >= 444 || y >= 66)
                ASSERT_FALSE (dark (x, y)) << "a dot at the glass's edge: " << x << ", " << y;

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));
}

// The LFO's Select, Shape and Sync buttons stand on one line; without a firmware the mixer's
// selector lights the LED of the selection that plays, as every other selector does.
TEST_F (StandaloneWindow, ThePanelsSelectorsShowWhatPlaysAndItsButtonsStandInRows)
{
    const auto user = makeUser ("panel");
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms);

    const auto window = fullSizePanel (*id);
    ASSERT_EQ (window.panelWidth(), 2338);
    const auto shot = screenshot ({ window.frame.x + window.border, window.frame.y + window.titleBar + 420, 960, 200 },
                                  "panel-lfo-and-mixer");
    const auto at = [&] (float x, float y) { return shot.at (juce::roundToInt (x), juce::roundToInt (y - 420.0f)); };

    // The mixer's LEDs "1" to "4" at (784, 488 + 12.7 n) from the upper panel's edge.
    const auto lit = [] (std::uint32_t rgb) { return std::max (red (rgb), green (rgb)) > 150 && std::abs (red (rgb) - green (rgb)) > 60; };
    EXPECT_TRUE (lit (at (784.0f + 66.0f, 488.0f))) << "mixer LED 1: " << std::hex << at (850.0f, 488.0f);
    for (const float y : { 501.0f, 513.0f, 526.0f })
        EXPECT_FALSE (lit (at (784.0f + 66.0f, y))) << "mixer LED at " << y;
    EXPECT_TRUE (lit (at (97.0f + 66.0f, 526.0f))) << "the LFO shape selector shows its LED too";

    // The rows of a round button's grey down its middle, from the first to where it ends, at
    // Select (39), Shape (98) and Sync (154): the same.
    const auto buttonRows = [&] (float x)
    {
        const auto grey = [] (std::uint32_t c) { return std::abs (red (c) - 0x67) < 10 && std::abs (green (c) - 0x67) < 10 && std::abs (blue (c) - 0x67) < 10; };
        int top = 525;
        while (top < 600 && ! grey (at (x + 66.0f, (float) top)))
            ++top;
        int bottom = top;
        while (bottom + 1 < 600 && grey (at (x + 66.0f, (float) bottom + 1)))
            ++bottom;
        return std::pair { top, bottom };
    };
    EXPECT_EQ (buttonRows (154.0f), buttonRows (98.0f)) << "Sync against Shape";
    EXPECT_EQ (buttonRows (39.0f), buttonRows (98.0f)) << "Select against Shape";

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));
}
