// The standalone program's panel skins, on the virtual display the test is started under (see
// run-session.sh): the program finds the skin painter beside itself, also when it is started
// through a link on PATH from another folder (and never runs a program of that folder); a
// remembered skin that crashes the framework's renderer (the program used to crash at every start
// with it) is refused and forgotten while the window opens with the built-in panel, and the next
// start is clean; a skin that draws for half a minute is refused for its processor time, and its
// painter goes with a program that ends first; what drawing programs write is shown; a good skin
// stays remembered through 20 starts. Every launch gets a user of its own (home, temporary and
// runtime folders); the time to the window (and, for the shown skins, the program's largest
// resident size above the built-in panel's) is printed. The program draws a skin on a thread named
// "Vantrel skin", which it starts before its window shows: the tests wait for that thread's end
// (with a hang guard, not a time limit) to know the skin's fate.

#include "SessionSupport.h"
#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace
{
using namespace wave::test::session;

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

// Whether the program is drawing a skin: its thread for that is there.
bool drawingSkin (int pid)
{
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Vantrel skin")
            return true;
    return false;
}

// Waits until the program has the painter's answer (or has ended); false when the hang guard ran
// out first.
bool waitUntilSkinAnswered (Program& program)
{
    const auto end = Clock::now() + std::chrono::minutes (3) * timeScale;
    while (program.running() && drawingSkin (program.id()))
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // The window's timer takes the answer within a few of its ticks.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    return true;
}

// Waits (with a hang guard) until the file holds `text`.
bool waitForText (const juce::File& file, const juce::String& text)
{
    const auto end = Clock::now() + std::chrono::minutes (3) * timeScale;
    while (file.loadFileAsString() != text)
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

// The painters beside the program that run now for a skin below `root`, by their process ids.
std::vector<int> paintersRunning (const juce::File& root)
{
    const auto painter = juce::File (VANTREL_STANDALONE_PROGRAM).getSiblingFile ("vantrel_skin_painter");
    std::vector<int> found;
    for (const auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! process.getFileName().containsOnly ("0123456789") || process.getChildFile ("exe").getLinkedTarget() != painter)
            continue;
        juce::MemoryBlock arguments; // separated by zero bytes
        process.getChildFile ("cmdline").loadFileAsData (arguments);
        auto* bytes = static_cast<char*> (arguments.getData());
        std::replace (bytes, bytes + arguments.getSize(), '\0', ' ');
        if (arguments.toString().contains (root.getFullPathName()))
            found.push_back (process.getFileName().getIntValue());
    }
    return found;
}

// How many pixels of the window show the colour.
int pixelsOf (const std::string& window, std::uint32_t colour)
{
    const auto frame = geometryOf (window);
    const auto pixels = wave::test::captureScreen (frame.x, frame.y, frame.width, frame.height);
    int count = 0;
    for (const auto p : pixels.rgb)
        count += p == colour ? 1 : 0;
    return count;
}

// Waits (with a hang guard) until at least `count` pixels of the window show the colour.
bool waitForPixels (const std::string& window, std::uint32_t colour, int count)
{
    const auto end = Clock::now() + std::chrono::minutes (3) * timeScale;
    while (pixelsOf (window, colour) < count)
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    return true;
}

TEST_F (StandaloneSkins, ARememberedSkinThatCrashesTheRendererIsRefusedAndForgottenAndTheNextStartIsClean)
{
    for (const auto& crashing : wave::test::crashingSkins())
    {
        const auto root = folder.dir.getChildFile (juce::String (crashing.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"));
        remember (root, crashing.text);

        {
            const User user (root, Audio::nullDevice);
            Program program (user);
            const auto window = program.waitForWindow (startTimeout);
            ASSERT_TRUE (window.has_value()) << crashing.name << ": the program showed no window";
            std::printf ("%-60s window after %.2f s\n", crashing.name, program.secondsSinceLaunch());
            // It used to fall over within two seconds of its start: it stands, and forgets the skin.
            EXPECT_TRUE (waitForText (rememberedSkinFile (root), {})) << crashing.name << " is still remembered";
            EXPECT_TRUE (program.running()) << crashing.name << " ended the program";
            EXPECT_EQ (program.quit(), std::optional<int> (0)) << crashing.name;
        }

        const User user (root, Audio::nullDevice);
        Program next (user);
        const auto window = next.waitForWindow (startTimeout);
        ASSERT_TRUE (window.has_value()) << crashing.name << ": the next start showed no window";
        std::printf ("%-60s next start: window after %.2f s\n", crashing.name, next.secondsSinceLaunch());
        EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String());
        EXPECT_EQ (next.quit(), std::optional<int> (0)) << crashing.name;
    }
}

TEST_F (StandaloneSkins, ARememberedSkinThatDrawsForHalfAMinuteIsRefusedForItsProcessorTime)
{
    const auto root = folder.dir.getChildFile ("slow");
    remember (root, wave::test::slowSkins().back().text);
    {
        const User user (root, Audio::nullDevice);
        Program program (user);
        const auto window = program.waitForWindow (startTimeout);
        ASSERT_TRUE (window.has_value()) << "the program showed no window";
        std::printf ("a skin that draws for half a minute: window after %.2f s\n", program.secondsSinceLaunch());
        EXPECT_TRUE (waitForText (rememberedSkinFile (root), {})) << "the skin is still remembered";
        std::printf ("  refused and forgotten after %.2f s\n", program.secondsSinceLaunch());
        // No painter is left drawing (one that is still ending may take a moment on a busy machine).
        const auto guard = Clock::now() + std::chrono::minutes (1) * timeScale;
        while (! Program::shell ("pgrep -P " + std::to_string (program.id())).empty() && Clock::now() < guard)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_TRUE (Program::shell ("pgrep -P " + std::to_string (program.id())).empty())
            << Program::shell ("ps --ppid " + std::to_string (program.id()) + " -o pid,stat,etimes,cmd");
        EXPECT_EQ (program.quit(), std::optional<int> (0));
    }

    // A program that ends while its painter draws takes the painter along.
    remember (root, wave::test::slowSkins().back().text);
    const User user (root, Audio::nullDevice);
    Program program (user);
    ASSERT_TRUE (program.waitForWindow (startTimeout).has_value()) << "the program showed no window";
    EXPECT_TRUE (drawingSkin (program.id()));
    EXPECT_EQ (program.quit(), std::optional<int> (0));
    EXPECT_TRUE (paintersRunning (root).empty()) << "a painter outlived the program";
    // And one killed outright, as well (its painter ends with the thread that started it).
    remember (root, wave::test::slowSkins().back().text);
    Program killed (user);
    ASSERT_TRUE (killed.waitForWindow (startTimeout).has_value()) << "the program showed no window";
    killed.signal (SIGKILL);
    killed.waitForExit (exitTimeout);
    // The system's delivery of the signal, and the painter's end (a hang guard, not a time limit).
    const auto guard = Clock::now() + std::chrono::minutes (1) * timeScale;
    while (! paintersRunning (root).empty() && Clock::now() < guard)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_TRUE (paintersRunning (root).empty()) << "a painter outlived the killed program";
}

// The program's largest resident size so far, in bytes.
juce::int64 peakResident (int pid)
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
        const User user (folder.dir.getChildFile ("built-in"), Audio::nullDevice);
        Program program (user);
        const auto window = program.waitForWindow (startTimeout);
        ASSERT_TRUE (window.has_value()) << "the program showed no window";
        const auto seconds = program.secondsSinceLaunch();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        builtIn = peakResident (program.id());
        std::printf ("%-45s window after %.2f s, %.0f MB at most\n", "the built-in panel", seconds, builtIn / 1.0e6);
        EXPECT_EQ (program.quit(), std::optional<int> (0));
    }

    for (const auto& skin : wave::test::ordinarySkins())
    {
        const auto root = folder.dir.getChildFile (juce::String (skin.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-"));
        const auto file = remember (root, skin.text);
        const User user (root, Audio::nullDevice);
        Program program (user);
        const auto window = program.waitForWindow (startTimeout);
        ASSERT_TRUE (window.has_value()) << skin.name << ": the program showed no window";
        const auto seconds = program.secondsSinceLaunch();
        EXPECT_TRUE (waitUntilSkinAnswered (program)) << skin.name;
        std::printf ("%-45s window after %.2f s, drawn after %.2f s, %+.0f MB at most\n", skin.name, seconds,
                     program.secondsSinceLaunch(), (peakResident (program.id()) - builtIn) / 1.0e6);
        if (timeScale == 1) // a sanitizer build's painter may need more processor time than it has
            EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), file.getFullPathName()) << skin.name << " was refused";
        EXPECT_EQ (program.quit(), std::optional<int> (0)) << skin.name;
    }
}

TEST_F (StandaloneSkins, ARememberedGoodSkinIsShown)
{
    const auto root = folder.dir.getChildFile ("good");
    const auto skin = remember (root, wave::test::skinSvg (R"~(<rect width="2338" height="1042" fill="#13c4a3"/>)~"));
    const User user (root, Audio::nullDevice);
    Program program (user);
    const auto window = program.waitForWindow (startTimeout);
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    std::printf ("a good skin: window after %.2f s\n", program.secondsSinceLaunch());
    if (timeScale > 1)
        GTEST_SKIP() << "a sanitizer build may not draw it within the deadline";
    EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), skin.getFullPathName());

    // The skin's colour fills the panel around the controls.
    EXPECT_TRUE (waitForPixels (*window, 0x13c4a3u, 10000)) << "the skin is not on the screen";
    EXPECT_EQ (program.quit(), std::optional<int> (0));
}

TEST_F (StandaloneSkins, StartedThroughALinkOnPathFromAnotherFolderItShowsTheSkinAndRunsNothingOfThatFolder)
{
    const auto root = folder.dir.getChildFile ("path");
    const auto skin = remember (root, wave::test::skinSvg (R"~(<rect width="2338" height="1042" fill="#13c4a3"/>)~"));

    // The program's name as a link in a folder of PATH; the folder the user is in holds a
    // program of the painter's name, which leaves a mark when it runs.
    const auto bin = root.getChildFile ("bin");
    const auto here = root.getChildFile ("here");
    const auto mark = root.getChildFile ("the-folder's-painter-ran");
    ASSERT_TRUE (bin.createDirectory().wasOk() && here.createDirectory().wasOk());
    ASSERT_TRUE (juce::File (VANTREL_STANDALONE_PROGRAM).createSymbolicLink (bin.getChildFile ("Vantrel"), true));
    const auto planted = here.getChildFile ("vantrel_skin_painter");
    ASSERT_TRUE (planted.replaceWithText ("#!/bin/sh\ntouch '" + mark.getFullPathName() + "'\nexit 0\n"));
    ASSERT_TRUE (planted.setExecutePermission (true));

    const User user (root, Audio::nullDevice);
    Program program (user, "/dev/null", Launch { "Vantrel", bin.getFullPathName().toStdString(), here.getFullPathName().toStdString() });
    const auto window = program.waitForWindow (startTimeout);
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    EXPECT_TRUE (waitUntilSkinAnswered (program));
    EXPECT_FALSE (mark.exists()) << "the program ran the painter of the folder it was started from";
    EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), skin.getFullPathName());
    if (timeScale == 1) // a sanitizer build's painter may need more processor time than it has
        EXPECT_TRUE (waitForPixels (*window, 0x13c4a3u, 10000)) << "the skin is not on the screen";
    EXPECT_EQ (program.quit(), std::optional<int> (0));
}

TEST_F (StandaloneSkins, ARememberedSkinSurvivesTwentyStarts)
{
    // The built-in panel exported as a skin: the heaviest ordinary skin.
    const auto root = folder.dir.getChildFile ("twenty");
    // (A sanitizer build's painter would need more processor time for it: a small skin there.)
    const auto skin = remember (root, timeScale == 1 ? wave::test::builtInPanelSkin()
                                                     : wave::test::skinSvg (R"~(<rect width="2338" height="1042" fill="#13c4a3"/>)~"));
    const User user (root, Audio::nullDevice);
    for (int start = 1; start <= 20; ++start)
    {
        Program program (user);
        ASSERT_TRUE (program.waitForWindow (startTimeout).has_value()) << "start " << start << " showed no window";
        EXPECT_TRUE (waitUntilSkinAnswered (program)) << "start " << start;
        std::printf ("start %2d: the skin's answer after %.2f s\n", start, program.secondsSinceLaunch());
        ASSERT_EQ (rememberedSkinFile (root).loadFileAsString(), skin.getFullPathName()) << "forgotten at start " << start;
        EXPECT_EQ (program.quit(), std::optional<int> (0)) << "start " << start;
    }
}
} // namespace
