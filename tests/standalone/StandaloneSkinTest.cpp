// The standalone program's panel skins, on the virtual display the test is started under (see
// run-session.sh): the program finds the skin painter beside itself; a remembered skin that
// crashes the framework's renderer (the program used to crash at every start with it) is refused
// and forgotten while the window opens with the built-in panel, and the next start is clean; a
// skin that draws for half a minute is refused at the deadline; what drawing programs write is
// shown. Every launch gets a user of its own (home, temporary and runtime folders); the time to the
// window (and, for the shown skins, the program's largest resident size above the built-in
// panel's) is printed.

#include "SessionSupport.h"
#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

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
            // It used to fall over within two seconds of its start: it stands.
            std::this_thread::sleep_for (std::chrono::seconds (3));
            EXPECT_TRUE (program.running()) << crashing.name << " ended the program";
            EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String()) << crashing.name << " is still remembered";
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

TEST_F (StandaloneSkins, ARememberedSkinThatDrawsForHalfAMinuteIsRefusedAtTheDeadline)
{
    const auto root = folder.dir.getChildFile ("slow");
    remember (root, wave::test::slowSkins().back().text);
    const User user (root, Audio::nullDevice);
    Program program (user);
    const auto window = program.waitForWindow (startTimeout);
    ASSERT_TRUE (window.has_value()) << "the program showed no window";
    std::printf ("a skin that draws for half a minute: window after %.2f s\n", program.secondsSinceLaunch());
    EXPECT_EQ (rememberedSkinFile (root).loadFileAsString(), juce::String());
    // No painter is left drawing.
    EXPECT_TRUE (Program::shell ("pgrep -P " + std::to_string (program.id())).empty());
    EXPECT_EQ (program.quit(), std::optional<int> (0));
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
        std::this_thread::sleep_for (std::chrono::seconds (1));
        std::printf ("%-45s window after %.2f s, %+.0f MB at most\n", skin.name, seconds,
                     (peakResident (program.id()) - builtIn) / 1.0e6);
        if (timeScale == 1) // a sanitizer build may not draw it within the deadline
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
    const auto frame = geometryOf (*window);
    int skinPixels = 0;
    for (int attempt = 0; attempt < 50 && skinPixels < 10000; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto pixels = wave::test::captureScreen (frame.x, frame.y, frame.width, frame.height);
        skinPixels = 0;
        for (const auto p : pixels.rgb)
            skinPixels += p == 0x13c4a3u ? 1 : 0;
    }
    EXPECT_GE (skinPixels, 10000) << "the skin is not on the screen";
    EXPECT_EQ (program.quit(), std::optional<int> (0));
}
} // namespace
