// The standalone program as a user runs it, on the virtual display that the test is started
// under (see run-session.sh). Every launch gets a user of its own: a home directory (with the
// audio setup the test chooses), a temporary directory and a runtime folder. The program is the
// one built beside the test.

#include "ScreenCapture.h"
#include "SessionSupport.h"
#include "processor/ProcessorHarness.h"
#include "standalone/StandaloneSettings.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using wave::test::ProcessorTest;

namespace
{
using namespace wave::test::session;

class StandaloneSession : public ProcessorTest
{
protected:
    User makeUser (const juce::String& name, Audio audio) const { return User (root->dir.getChildFile (name), audio); }
};
} // namespace

TEST_F (StandaloneSession, ASecondLaunchOfTheSameUserEndsAndLeavesTheFirstAlone)
{
    const auto user = makeUser ("user", Audio::nullDevice);
    Program first (user);
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (first.waitForWindow (startTimeout).has_value()) << "the program showed no window";
    ASSERT_EQ (user.instanceFolders(), 1);

    Program second (user);
    ASSERT_TRUE (second.started());
    EXPECT_EQ (second.waitForExit (exitTimeout), std::optional<int> (0));
    EXPECT_EQ (user.instanceFolders(), 1); // it made no processor
    EXPECT_TRUE (first.running());

    // Launched from a shell without a runtime folder, it would still write the same settings file:
    // it ends too.
    auto withoutRuntimeFolder = user;
    withoutRuntimeFolder.runtime = juce::File();
    Program third (withoutRuntimeFolder);
    ASSERT_TRUE (third.started());
    EXPECT_EQ (third.waitForExit (exitTimeout), std::optional<int> (0));
    EXPECT_EQ (user.instanceFolders(), 1);
    EXPECT_TRUE (first.running());

    // Another user's program is not stopped by this one.
    const auto other = makeUser ("other", Audio::nullDevice);
    Program otherUsers (other);
    EXPECT_TRUE (otherUsers.waitForWindow (startTimeout).has_value());

    for (auto* p : { &first, &otherUsers })
    {
        p->signal (SIGTERM);
        EXPECT_EQ (p->waitForExit (exitTimeout), std::optional<int> (0));
    }
}

TEST_F (StandaloneSession, ClosingTheWindowSavesTheStateThatTheNextRunRestored)
{
    const auto user = makeUser ("user", Audio::nullDevice);

    // The settings of an earlier run, with a moved parameter.
    auto source = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto* moved = source->getParameterTree().getParameter ("waveEnvTime1");
    ASSERT_NE (moved, nullptr);
    moved->setValueNotifyingHost (0.25f);
    const auto movedValue = source->getParameterTree().getRawParameterValue ("waveEnvTime1")->load();
    {
        juce::MemoryBlock blob;
        source->getStateInformation (blob);
        ASSERT_TRUE (user.settingsFile().getParentDirectory().createDirectory().wasOk());
        juce::PropertiesFile earlier (user.settingsFile(), wave::standalone::settingsOptions());
        earlier.setValue ("filterState", blob.toBase64Encoding());
        ASSERT_TRUE (earlier.save());
    }
    source.reset();

    Program program (user);
    const auto window = program.waitForWindow (startTimeout);
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    ASSERT_EQ (closeThroughTitleBar (program, *window), std::optional<int> (0));

    const auto state = savedMachineState (user.settingsFile());
    ASSERT_NE (state, nullptr) << user.settingsFile().loadFileAsString();
    EXPECT_EQ (state->getTagName(), "WaveState");
    const auto* parameter = state->getChildByAttribute ("id", "waveEnvTime1");
    ASSERT_NE (parameter, nullptr);
    EXPECT_NEAR (parameter->getDoubleAttribute ("value"), movedValue, 1e-6);

    // The framework's own keys are kept beside it, in the XDG config folder and nowhere else.
    const juce::PropertiesFile settings (user.settingsFile(), wave::standalone::settingsOptions());
    EXPECT_TRUE (settings.containsKey ("windowX"));
    EXPECT_TRUE (settings.containsKey ("audioSetup"));
    EXPECT_FALSE (user.home.getChildFile (".Vantrel").exists());
    EXPECT_EQ (user.instanceFolders(), 0); // the processor went, and its folder with it
}

TEST_F (StandaloneSession, AQuitFromTheSystemOrTheTerminalSavesTheStateEvenWithoutAnAudioDevice)
{
    const struct
    {
        const char* name;
        int signal;
    } quits[] = {
        { "SIGTERM (the session ends, kill)", SIGTERM },
        { "SIGINT (Ctrl+C in a terminal)", SIGINT },
        { "SIGHUP (the terminal closed)", SIGHUP },
    };

    for (const auto& quit : quits)
    {
        SCOPED_TRACE (quit.name);
        const auto user = makeUser (juce::String ("user") + juce::String (quit.signal), Audio::none);
        Program program (user);
        ASSERT_TRUE (program.waitForWindow (startTimeout).has_value()) << "the program showed no window";

        program.signal (quit.signal);
        ASSERT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));

        const auto state = savedMachineState (user.settingsFile());
        ASSERT_NE (state, nullptr) << user.settingsFile().loadFileAsString();
        EXPECT_EQ (state->getTagName(), "WaveState");
        const juce::PropertiesFile settings (user.settingsFile(), wave::standalone::settingsOptions());
        EXPECT_EQ (settings.getValue ("audioSetup"), juce::String()); // no device was ever opened
        EXPECT_EQ (user.instanceFolders(), 0);
    }
}

TEST_F (StandaloneSession, TheFolderOfAKilledProgramIsRemovedByTheNextStart)
{
    const auto user = makeUser ("user", Audio::nullDevice);
    const auto folders = [&user]
    {
        return user.hostStateFolder().findChildFiles (juce::File::findDirectories, false);
    };

    juce::Array<juce::File> left;
    {
        Program killed (user);
        ASSERT_TRUE (killed.waitForWindow (startTimeout).has_value()) << "the program showed no window";
        left = folders();
        ASSERT_EQ (left.size(), 1);
        killed.signal (SIGKILL);
        EXPECT_EQ (killed.waitForExit (exitTimeout), std::optional<int> (128 + SIGKILL));
    }
    ASSERT_TRUE (left[0].getChildFile ("Blank Disk.img").existsAsFile()); // nothing cleaned up after it

    // The next start takes it away.
    Program next (user);
    ASSERT_TRUE (next.waitForWindow (startTimeout).has_value());
    EXPECT_FALSE (left[0].exists());
    const auto now = folders();
    ASSERT_EQ (now.size(), 1);
    EXPECT_NE (now[0], left[0]);
    next.signal (SIGTERM);
    EXPECT_EQ (next.waitForExit (exitTimeout), std::optional<int> (0));
}

//==================================================================================================
// A user's session with the panel

namespace
{
using namespace std::chrono_literals;
} // namespace

TEST_F (StandaloneSession, AUserSeesThePanelPlaysItOpensTheSystemMenuAndSizesTheWindow)
{
#ifdef VANTREL_SESSION_TIMING_SKIP_REASON
    if (const char* run = std::getenv ("VANTREL_RUN_TIMING_TESTS"); run == nullptr || std::string (run) != "1")
        GTEST_SKIP() << VANTREL_SESSION_TIMING_SKIP_REASON << " (VANTREL_RUN_TIMING_TESTS=1 runs it)";
#endif
    const auto user = makeUser ("player", Audio::nullDevice);
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms); // the first paints

    // The display has room for the panel at its own size: the frame around it is what is left.
    PanelWindow window (*id);
    window.border = (window.frame.width - 2338) / 2;
    ASSERT_GE (window.border, 0);
    window.titleBar = window.frame.height - 1042 - window.border;
    ASSERT_GT (window.titleBar, 0);
    ASSERT_EQ (window.panelWidth(), 2338);
    Program::shell ("xdotool windowfocus --sync " + window.id);

    // 1. The panel with its LCD (teal glass), a dark knob and a white key.
    const auto panel = screenshot (window.frame, "1-panel");
    ASSERT_FALSE (panel.rgb.empty()) << "the display could not be read";
    const auto lcd = window.pixel (panel, 939.0f + 10.0f, 237.0f + 35.0f);
    EXPECT_GT (green (lcd), red (lcd) + 40) << std::hex << lcd;
    EXPECT_GT (blue (lcd), red (lcd) + 40) << std::hex << lcd;
    const auto middleC = window.pixel (panel, 1119.0f, 1000.0f);
    EXPECT_GT (red (middleC), 200);
    EXPECT_LT (std::abs (red (middleC) - green (middleC)), 12) << std::hex << middleC;

    // 2. The computer key "a" plays middle C: its key on the screen lights up while it is held.
    const auto middleCNow = [&window] (const char* picture)
    {
        return window.pixel (screenshot (window.frame, picture), 1119.0f, 1000.0f);
    };
    Program::shell ("xdotool windowfocus --sync " + window.id + " keydown a");
    std::uint32_t held = 0;
    EXPECT_TRUE (eventually ([&] { held = middleCNow ("2-key-a-held"); return red (held) - green (held) > 25; }))
        << "middle C did not light: " << std::hex << held;
    Program::shell ("xdotool keyup a");
    std::uint32_t released = 0;
    EXPECT_TRUE (eventually ([&] { released = middleCNow ("3-key-a-released"); return std::abs (red (released) - green (released)) < 12; }))
        << "middle C stayed lit: " << std::hex << released;

    // 3. A knob turned by a drag: Wave Envelope Time 1, an encoder that moves its parameter.
    Program::shell ("xdotool mousemove " + window.at (516.0f, 475.0f) + " mousedown 1");
    for (int step = 0; step < 9; ++step)
    {
        Program::shell ("xdotool mousemove_relative -- 0 -10");
        pause (30ms);
    }
    Program::shell ("xdotool mouseup 1");
    pause (300ms);
    screenshot (window.frame, "4-knob-turned");

    // 4. The System menu opens at the floppy-disk button, a window of its own over the panel.
    Program::shell ("xdotool mousemove " + window.at (34.0f, 18.0f) + " click 1");
    EXPECT_TRUE (eventually ([&] { return visibleWindows (program) == 2; })) << "no menu opened";
    pause (300ms); // its items drawn
    screenshot ({ window.frame.x, window.frame.y, 900, 900 }, "5-system-menu");
    Program::shell ("xdotool key Escape");
    EXPECT_TRUE (eventually ([&] { return visibleWindows (program) == 1; })) << "the menu stayed open";

    // The title bar's Options button, its menu closed and the dialog it opens closed: the computer
    // keyboard plays the panel again without a click on it (a window manager gives the window the
    // focus back when a dialog closes, as windowfocus does here).
    const auto middleCPlaysAfter = [&] (const char* what)
    {
        Program::shell ("xdotool windowfocus --sync " + window.id + " keydown a");
        std::uint32_t lit = 0;
        EXPECT_TRUE (eventually ([&] { lit = middleCNow ("8-key-a-after-options"); return red (lit) - green (lit) > 25; }))
            << "middle C did not light after " << what << ": " << std::hex << lit;
        Program::shell ("xdotool keyup a");
        EXPECT_TRUE (eventually ([&] { lit = middleCNow ("8-key-a-after-options"); return std::abs (red (lit) - green (lit)) < 12; }))
            << "middle C stayed lit after " << what << ": " << std::hex << lit;
    };
    const auto openOptions = [&]
    {
        Program::shell ("xdotool mousemove " + std::to_string (window.frame.x + 38) + " "
                        + std::to_string (window.frame.y + window.titleBar / 2) + " click 1");
        return eventually ([&] { return visibleWindows (program) == 2; });
    };
    EXPECT_TRUE (openOptions()) << "the Options menu did not open";
    Program::shell ("xdotool key Escape");
    EXPECT_TRUE (eventually ([&] { return visibleWindows (program) == 1; })) << "the Options menu stayed open";
    middleCPlaysAfter ("the Options menu");

    EXPECT_TRUE (openOptions()) << "the Options menu did not open";
    Program::shell ("xdotool key Down Return"); // its first item: the audio and MIDI settings
    EXPECT_TRUE (eventually ([&] { return visibleWindows (program) == 2; })) << "no settings dialog";
    pause (500ms);
    Program::shell ("xdotool key Escape");
    EXPECT_TRUE (eventually ([&] { return visibleWindows (program) == 1; })) << "the settings dialog stayed open";
    middleCPlaysAfter ("the settings dialog");

    // 5. Ctrl+K hides the lower keyboard area and shows it again; Ctrl+= zooms by a tenth.
    const auto panelSizeBecomes = [&window] (int width, int height)
    {
        return eventually ([&] { window.measure(); return window.panelWidth() == width && window.panelHeight() == height; });
    };
    Program::shell ("xdotool windowfocus --sync " + window.id + " key ctrl+k");
    EXPECT_TRUE (panelSizeBecomes (2338, 619)) << window.panelWidth() << " x " << window.panelHeight();
    pause (300ms); // the panel drawn at its new size
    screenshot (window.frame, "6-keyboard-area-hidden");

    Program::shell ("xdotool key ctrl+k");
    EXPECT_TRUE (panelSizeBecomes (2338, 1042)) << window.panelWidth() << " x " << window.panelHeight();

    Program::shell ("xdotool windowmove --sync " + window.id + " 0 0"); // room on the screen for the larger window
    Program::shell ("xdotool windowfocus --sync " + window.id + " key ctrl+equal");
    EXPECT_TRUE (panelSizeBecomes (2572, 1146)) << window.panelWidth() << " x " << window.panelHeight();
    pause (300ms);
    screenshot (window.frame, "7-zoomed-in");

    // Closing the window saves the state, with the knob's parameter moved from its default.
    ASSERT_EQ (closeThroughTitleBar (program, window.id), std::optional<int> (0));
    const auto state = savedMachineState (user.settingsFile());
    ASSERT_NE (state, nullptr);
    const auto* saved = state->getChildByAttribute ("id", "waveEnvTime1");
    ASSERT_NE (saved, nullptr);
    auto reference = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    auto* parameter = reference->getParameterTree().getParameter ("waveEnvTime1");
    const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
    EXPECT_GT (saved->getDoubleAttribute ("value"), defaultValue + 1.0) << "the drag up did not turn the knob";
}

// Keys act when they arrive. Whatever waits for the X server (showing the window, a resize, a
// repaint, a timer asking for the modifier keys) also reads the input that came before the answer,
// which the program must then handle at once: before, such input waited for the next X event,
// which the display here never sends by itself. On a fresh start the window's first focus waited
// so, and the first shortcut after it did nothing; a key pressed while the window repainted after
// a resize waited too.
TEST_F (StandaloneSession, TheFirstShortcutAfterTheFocusAndKeysPressedWhileTheWindowRepaintsActAtOnce)
{
    const auto user = makeUser ("keys", Audio::nullDevice);
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1500ms); // the first paints

    const auto size = [&id]
    {
        const auto g = geometryOf (*id);
        return std::make_pair (g.width, g.height);
    };
    const auto sizeBecomes = [&size] (std::pair<int, int> wanted) { return eventually ([&] { return size() == wanted; }); };
    const auto sizeLeaves = [&size] (std::pair<int, int> from) { return eventually ([&] { return size() != from; }); };
    const auto describe = [] (std::pair<int, int> s) { return std::to_string (s.first) + " x " + std::to_string (s.second); };

    // The first shortcut right after the window gets the focus: Ctrl+K hides the keyboard area.
    // (Nothing else may reach the window before it: any event, a move too, would let through
    // whatever waited.)
    const auto full = size();
    Program::shell ("xdotool windowfocus --sync " + *id);
    pause (300ms);
    Program::shell ("xdotool key ctrl+k");
    ASSERT_TRUE (sizeLeaves (full)) << "the first Ctrl+K after the focus did nothing";
    pause (300ms);
    const auto hidden = size();
    EXPECT_LT (hidden.second, full.second);
    Program::shell ("xdotool windowmove --sync " + *id + " 0 0"); // room on the screen for the zoom below
    pause (300ms);

    // The sizes two shortcuts lead to: the keyboard area hidden and zoomed in by a tenth.
    Program::shell ("xdotool key ctrl+equal");
    ASSERT_TRUE (sizeLeaves (hidden)) << "Ctrl+= did nothing";
    pause (300ms);
    const auto hiddenZoomed = size();
    Program::shell ("xdotool key ctrl+k");
    ASSERT_TRUE (sizeLeaves (hiddenZoomed)) << "Ctrl+K did nothing";
    Program::shell ("xdotool key ctrl+minus");
    ASSERT_TRUE (sizeBecomes (full)) << describe (size());

    // Pairs of shortcuts, the second pressed 10 to 240 ms after the first, while the window
    // resizes and repaints for the first: from the full panel, Ctrl+K and Ctrl+= give the hidden,
    // zoomed one; from there Ctrl+K and Ctrl+- give the full panel again. A second key left
    // waiting leaves the window at another size.
    for (int pair = 0; pair < 24; ++pair)
    {
        const auto gap = std::to_string (10 * (pair + 1));
        const bool in = pair % 2 == 0;
        SCOPED_TRACE ("pair " + std::to_string (pair + 1) + ", " + gap + " ms apart");
        Program::shell ("xdotool key ctrl+k sleep 0." + std::string (gap.size() < 3 ? 3 - gap.size() : 0, '0') + gap
                        + (in ? " key ctrl+equal" : " key ctrl+minus"));
        const auto wanted = in ? hiddenZoomed : full;
        ASSERT_TRUE (sizeBecomes (wanted)) << "the window stayed at " << describe (size()) << " instead of " << describe (wanted);
    }

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));
}

// Run on a display smaller than the panel (see CMakeLists.txt).
TEST_F (StandaloneSession, SmallScreenTheWindowShowsTheWholePanelSmaller)
{
    const auto user = makeUser ("small", Audio::nullDevice);
    Program program (user);
    const auto id = program.waitForWindow (startTimeout);
    ASSERT_TRUE (id.has_value()) << "the program showed no window";
    pause (1000ms);

    const auto [screenWidth, screenHeight] = wave::test::screenSize();
    ASSERT_LT (screenWidth, 2338);
    const auto frame = geometryOf (*id);
    screenshot (frame, "small-screen");
    EXPECT_GE (frame.x, 0);
    EXPECT_GE (frame.y, 0);
    EXPECT_LE (frame.x + frame.width, screenWidth);
    EXPECT_LE (frame.y + frame.height, screenHeight);
    EXPECT_GE (frame.width, 1169); // no smaller than half the panel

    // Every zoom step is fitted to the screen as the first size was: zooming in again and again,
    // and the actual size, keep the whole window (with its close button) on it.
    const auto onScreen = [&] (const WindowGeometry& g)
    {
        return g.x >= 0 && g.y >= 0 && g.x + g.width <= screenWidth && g.y + g.height <= screenHeight;
    };
    const auto press = [&] (const char* keys)
    {
        Program::shell ("xdotool windowfocus --sync " + *id + " key " + keys);
        pause (500ms);
        return geometryOf (*id);
    };
    const auto smaller = press ("ctrl+minus");
    EXPECT_LT (smaller.width, frame.width);
    auto zoomed = smaller;
    for (int step = 0; step < 4; ++step)
    {
        zoomed = press ("ctrl+equal");
        EXPECT_TRUE (onScreen (zoomed)) << "zoom in " << step + 1 << ": " << zoomed.x << ", " << zoomed.y << ", " << zoomed.width << " x " << zoomed.height;
    }
    EXPECT_GT (zoomed.width, smaller.width);
    EXPECT_GE (zoomed.width, screenWidth - 40) << "the largest zoom fills the screen's width";
    screenshot (zoomed, "small-screen-zoomed-in");

    const auto actual = press ("ctrl+0");
    EXPECT_TRUE (onScreen (actual)) << actual.x << ", " << actual.y << ", " << actual.width << " x " << actual.height;

    const auto withoutKeyboard = press ("ctrl+k");
    EXPECT_TRUE (onScreen (withoutKeyboard));
    EXPECT_LT (withoutKeyboard.height, actual.height);

    program.signal (SIGTERM);
    EXPECT_EQ (program.waitForExit (exitTimeout), std::optional<int> (0));
}
