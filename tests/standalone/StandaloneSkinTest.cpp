// The standalone program's panel skins, on the virtual display the test is started under (see
// run-session.sh): the program finds the skin painter beside itself; a remembered skin that
// crashes the framework's renderer (the program used to crash at every start with it) is refused
// and forgotten while the window opens with the built-in panel, and the next start is clean; a
// skin that draws for half a minute is refused at the deadline; what drawing programs write is
// shown. Every launch gets a user of its own (home and temporary directory); the time to the
// window (and, for the shown skins, the program's largest resident size above the built-in
// panel's) is printed.

#include "ScreenCapture.h"
#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

#ifndef VANTREL_SESSION_TIME_SCALE
 #define VANTREL_SESSION_TIME_SCALE 1
#endif
constexpr auto startTimeout = std::chrono::seconds (60) * VANTREL_SESSION_TIME_SCALE;

std::string shell (const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        char chunk[256];
        while (const auto n = std::fread (chunk, 1, sizeof (chunk), pipe))
            output.append (chunk, n);
        ::pclose (pipe);
    }
    return output;
}

// One run of the program for a user of its own, with a null audio device.
class Program
{
public:
    explicit Program (const juce::File& root)
    {
        const auto home = root.getChildFile ("home"), temporary = root.getChildFile ("tmp");
        home.createDirectory();
        temporary.createDirectory();
        home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\n");

        const auto replaced = [] (const std::string& entry)
        {
            for (const char* name : { "HOME=", "TMPDIR=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "ALSA_CONFIG_PATH=", "ASAN_OPTIONS=" })
                if (entry.rfind (name, 0) == 0)
                    return true;
            return false;
        };
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e)
            if (! replaced (*e))
                entries.emplace_back (*e);
        entries.push_back ("HOME=" + home.getFullPathName().toStdString());
        entries.push_back ("TMPDIR=" + temporary.getFullPathName().toStdString());
        entries.push_back ("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        const std::string path = VANTREL_STANDALONE_PROGRAM;
        std::vector<char*> argv { const_cast<char*> (path.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        started = Clock::now();
        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (running())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool running()
    {
        if (pid <= 0 || status.has_value())
            return false;
        int raw = 0;
        if (::waitpid (pid, &raw, WNOHANG) == pid)
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
        return ! status.has_value();
    }

    // The visible window and the seconds from the launch to it.
    std::optional<std::pair<std::string, double>> waitForWindow()
    {
        while (running() && Clock::now() - started < startTimeout)
        {
            const auto ids = shell ("xdotool search --onlyvisible --pid " + std::to_string (pid) + " 2>/dev/null");
            if (! ids.empty())
                return std::pair { ids.substr (0, ids.find ('\n')), std::chrono::duration<double> (Clock::now() - started).count() };
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return std::nullopt;
    }

    std::optional<int> quit()
    {
        ::kill (pid, SIGTERM);
        const auto end = Clock::now() + startTimeout;
        while (running() && Clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        return status;
    }

    pid_t pid = -1;
    std::optional<int> status;
    Clock::time_point started;
};

class StandaloneSkins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
    }

    juce::File rememberedSkinFile (const juce::File& root) const
    {
        return root.getChildFile ("home/.config/Vantrel/firmware-folder-panel-skin.txt");
    }

    juce::File remember (const juce::File& root, const juce::String& text) const
    {
        const auto file = root.getChildFile ("skin.svg");
        EXPECT_TRUE (root.createDirectory().wasOk());
        EXPECT_TRUE (file.replaceWithText (text));
        EXPECT_TRUE (rememberedSkinFile (root).getParentDirectory().createDirectory().wasOk());
        EXPECT_TRUE (rememberedSkinFile (root).replaceWithText (file.getFullPathName()));
        return file;
    }

    wave::test::ScratchFolder folder { "vantrel-standalone-skins" };
};

TEST_F (StandaloneSkins, ARememberedSkinThatCrashesTheRendererIsRefusedAndForgottenAndTheNextStartIsClean)
{
    for (const auto& crashing : wave::test::crashingSkins())
    {
        const auto root = folder.dir.getChildFile (juce::String (crashing.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"));
        remember (root, crashing.text);

        {
            Program program (root);
            const auto window = program.waitForWindow();
            ASSERT_TRUE (window.has_value()) << crashing.name << ": the program showed no window";
            std::printf ("%-60s window after %.2f s\n", crashing.name, window->second);
            // It used to fall over within two seconds of its start: it stands.
            std::this_thread::sleep_for (std::chrono::seconds (3));
            EXPECT_TRUE (program.running()) << crashing.name << " ended the program";
            EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String()) << crashing.name << " is still remembered";
            EXPECT_EQ (program.quit(), std::optional<int> (0)) << crashing.name;
        }

        Program next (root);
        const auto window = next.waitForWindow();
        ASSERT_TRUE (window.has_value()) << crashing.name << ": the next start showed no window";
        std::printf ("%-60s next start: window after %.2f s\n", crashing.name, window->second);
        EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String());
        EXPECT_EQ (next.quit(), std::optional<int> (0)) << crashing.name;
    }
}

TEST_F (StandaloneSkins, ARememberedSkinThatDrawsForHalfAMinuteIsRefusedAtTheDeadline)
{
    const auto root = folder.dir.getChildFile ("slow");
    remember (root, wave::test::slowSkins().back().text);
    Program program (root);
    const auto window = program.waitForWindow();
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    std::printf ("a skin that draws for half a minute: window after %.2f s\n", window->second);
    EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String());
    // No painter is left drawing.
    EXPECT_TRUE (shell ("pgrep -P " + std::to_string (program.pid)).empty());
    EXPECT_EQ (program.quit(), std::optional<int> (0));
}

// The program's largest resident size so far, in bytes.
juce::int64 peakResident (pid_t pid)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
    return 0;
}

TEST_F (StandaloneSkins, WhatDrawingProgramsWriteIsShown)
{
    juce::int64 builtIn = 0;
    {
        Program program (folder.dir.getChildFile ("built-in"));
        const auto window = program.waitForWindow();
        ASSERT_TRUE (window.has_value()) << "the program showed no window";
        std::this_thread::sleep_for (std::chrono::seconds (1));
        builtIn = peakResident (program.pid);
        std::printf ("%-45s window after %.2f s, %.0f MB at most\n", "the built-in panel", window->second, builtIn / 1.0e6);
        EXPECT_EQ (program.quit(), std::optional<int> (0));
    }

    for (const auto& skin : wave::test::ordinarySkins())
    {
        const auto root = folder.dir.getChildFile (juce::String (skin.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-"));
        const auto file = remember (root, skin.text);
        Program program (root);
        const auto window = program.waitForWindow();
        ASSERT_TRUE (window.has_value()) << skin.name << ": the program showed no window";
        std::this_thread::sleep_for (std::chrono::seconds (1));
        std::printf ("%-45s window after %.2f s, %+.0f MB at most\n", skin.name, window->second,
                     (peakResident (program.pid) - builtIn) / 1.0e6);
        if (VANTREL_SESSION_TIME_SCALE == 1) // a sanitizer build may not draw it within the deadline
            EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), file.getFullPathName()) << skin.name << " was refused";
        EXPECT_EQ (program.quit(), std::optional<int> (0)) << skin.name;
    }
}

TEST_F (StandaloneSkins, ARememberedGoodSkinIsShown)
{
    const auto root = folder.dir.getChildFile ("good");
    const auto skin = remember (root, wave::test::skinSvg (R"~(<rect width="2338" height="1042" fill="#13c4a3"/>)~"));
    Program program (root);
    const auto window = program.waitForWindow();
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    std::printf ("a good skin: window after %.2f s\n", window->second);
    if (VANTREL_SESSION_TIME_SCALE > 1)
        GTEST_SKIP() << "a sanitizer build may not draw it within the deadline";
    EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), skin.getFullPathName());

    // The skin's colour fills the panel around the controls.
    const auto geometry = shell ("xdotool getwindowgeometry --shell " + window->first);
    const auto value = [&geometry] (const std::string& key)
    {
        const auto at = geometry.find (key + "=");
        return at == std::string::npos ? 0 : std::stoi (geometry.substr (at + key.size() + 1));
    };
    int skinPixels = 0;
    for (int attempt = 0; attempt < 50 && skinPixels < 10000; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto pixels = wave::test::captureScreen (value ("X"), value ("Y"), value ("WIDTH"), value ("HEIGHT"));
        skinPixels = 0;
        for (const auto p : pixels.rgb)
            skinPixels += p == 0x13c4a3u ? 1 : 0;
    }
    EXPECT_GE (skinPixels, 10000) << "the skin is not on the screen";
    EXPECT_EQ (program.quit(), std::optional<int> (0));
}
} // namespace
