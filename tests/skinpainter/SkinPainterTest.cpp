// The editor's side of a skin: the painter started as a child process under its limits, with
// every kind of skin (hostile files, files that crash the framework's renderer, files it draws for
// seconds, and what drawing programs write), and a painter that misbehaves. Whatever the skin,
// the answer is a picture or a refusal that names its reason, and no painter is left running.

#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>

namespace wave::test
{
namespace
{
using namespace wave::panel;

// The processes this process started and has not collected (any thread's).
int childProcesses()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        juce::StringArray ids;
        ids.addTokens (task.getChildFile ("children").loadFileAsString(), " \n", {});
        ids.removeEmptyStrings();
        count += ids.size();
    }
    return count;
}

// The messages a painter's refusal of a skin (not of the painter's absence) may carry.
std::set<juce::String> skinRefusals()
{
    return { skinSizeMessage,
             unrenderableSkinMessage,
             invalidSkinMessageFor ("its root element is not <svg>"),
             invalidSkinMessageFor ("the file is larger than 8 MiB"),
             invalidSkinMessageFor ("the file is not plain XML (a document type that declares entities, markup the parser would "
                                    "misread, or elements nested deeper than 64 levels)"),
             refusedSkinMessageFor (slowSkinReason (SkinLimits::loadDeadlineMs)),
             refusedSkinMessageFor (memorySkinReason),
             refusedSkinMessageFor (brokenSkinReason) };
}

class SkinPainterTest : public ::testing::Test
{
protected:
    SkinPicture load (const juce::String& text, SkinRequest request = {})
    {
        const auto file = folder.dir.getChildFile ("skin.svg");
        EXPECT_TRUE (file.replaceWithText (text));
        auto picture = loadSkinPicture (file, request);
        EXPECT_EQ (childProcesses(), 0) << "a painter was left behind";
        return picture;
    }

    // A picture of the width asked and the panel's proportions, or a refusal that names the
    // skin's fault.
    static ::testing::AssertionResult drawnOrRefusedWithItsReason (const SkinPicture& p, int width = SkinLimits::pictureWidth)
    {
        if (p.result.wasOk())
        {
            if (p.image.getBounds() == juce::Rectangle<int> (0, 0, width, wave::skin::pictureHeightFor (width)))
                return ::testing::AssertionSuccess() << "drawn in " << p.painterMs << " ms, " << (p.painterPeakBytes >> 20) << " MiB";
            return ::testing::AssertionFailure() << "accepted with a picture of " << p.image.getWidth() << " x " << p.image.getHeight();
        }
        if (p.image.isValid() || p.painterUnavailable || skinRefusals().count (p.result.getErrorMessage()) == 0)
            return ::testing::AssertionFailure() << "refused with \"" << p.result.getErrorMessage() << "\"";
        return ::testing::AssertionSuccess() << p.result.getErrorMessage();
    }

    ScratchFolder folder { "vantrel-skin-painter" };
};

TEST_F (SkinPainterTest, HostileSkinsAreDrawnOrRefusedWithTheirReason)
{
    for (const auto& skin : hostileSkins())
    {
        const auto picture = load (skin.text);
        const auto verdict = drawnOrRefusedWithItsReason (picture);
        std::printf ("%-60s %s\n", skin.name, verdict.message());
        EXPECT_TRUE (verdict) << skin.name;
    }
}

TEST_F (SkinPainterTest, SkinsThatCrashTheRendererAreRefusedForTheirMemory)
{
#ifdef VANTREL_PAINTER_WITHOUT_ADDRESS_LIMIT
    GTEST_SKIP() << "the painter of a sanitizer build has no address space limit";
#endif
    // Each makes the renderer ask for more memory than the painter may have: refused at once,
    // where the program (and a host) used to crash.
    for (const auto& skin : crashingSkins())
        EXPECT_EQ (load (skin.text).result.getErrorMessage(), refusedSkinMessageFor (memorySkinReason)) << skin.name;
}

TEST_F (SkinPainterTest, TheAddressSpaceLimitIsThePaintersOwn)
{
#ifdef VANTREL_PAINTER_WITHOUT_ADDRESS_LIMIT
    GTEST_SKIP() << "the painter of a sanitizer build has no address space limit";
#endif
    // 256 shallow segments: the renderer reserves a few gigabytes and touches little of them.
    // Within the painter's address space that is refused; without the limit it is drawn.
    const auto skin = skinSvg ("<path d=\"M 100 500" + juce::String::repeatedString (" l255 .9 l-255 -.9", 128) + "\" fill=\"#ffffff\"/>");
    EXPECT_EQ (load (skin).result.getErrorMessage(), refusedSkinMessageFor (memorySkinReason));

    const auto file = folder.dir.getChildFile ("limitless.svg");
    ASSERT_TRUE (file.replaceWithText (skin));
    juce::ChildProcess painter;
    ASSERT_TRUE (painter.start (juce::StringArray { skinPainterProgram().getFullPathName(), "--skin", file.getFullPathName(), "--picture",
                                                    folder.dir.getChildFile ("limitless.rgb").getFullPathName(), "--width", "1169",
                                                    "--memory-mb", "0", "--cpu-seconds", "60", "--wall-seconds", "60" },
                                0));
    ASSERT_TRUE (painter.waitForProcessToFinish (120000));
    EXPECT_EQ (painter.getExitCode(), 0u);
}

TEST_F (SkinPainterTest, SlowSkinsAreKilledAtTheDeadline)
{
    const auto slow = refusedSkinMessageFor (slowSkinReason (SkinLimits::loadDeadlineMs));
    for (const auto& skin : slowSkins())
    {
        const auto picture = load (skin.text);
        const auto verdict = drawnOrRefusedWithItsReason (picture);
        std::printf ("%-60s %s\n", skin.name, verdict.message());
        EXPECT_TRUE (verdict) << skin.name;
    }

    // These two draw for half a minute: on any machine, the deadline ends them.
    for (const auto& skin : slowSkins())
        if (juce::String (skin.name).startsWith ("twenty") || juce::String (skin.name).startsWith ("400"))
            EXPECT_EQ (load (skin.text).result.getErrorMessage(), slow) << skin.name;
}

// The deadline of the tests that must see a skin drawn: the product's, grown in a sanitizer build.
constexpr SkinRequest generous { SkinLimits::pictureWidth, SkinLimits::loadDeadlineMs * VANTREL_SKIN_DEADLINE_SCALE };

TEST_F (SkinPainterTest, WhatDrawingProgramsWriteIsDrawn)
{
    for (const auto& skin : ordinarySkins())
    {
        const auto picture = load (skin.text, generous);
        EXPECT_TRUE (picture.result.wasOk()) << skin.name << ": " << picture.result.getErrorMessage();
        EXPECT_TRUE (drawnOrRefusedWithItsReason (picture)) << skin.name;
    }
    const auto large = load (largeLegalSkin (50, 140), generous); // 7,000 elements
    EXPECT_TRUE (large.result.wasOk()) << large.result.getErrorMessage();
}

TEST_F (SkinPainterTest, ClonesAreDrawnWithTheirOwnStyleAndPlainLinksAreFollowed)
{
    // At twice the panel's size: panel point (x, y) is pixel (2x, 2y).
    const auto picture = load (skinSvg (
        R"~(<defs><circle id="k" cx="0" cy="0" r="20" fill="#00ff00"/><g id="g"><rect width="40" height="40" fill="#ff0000"/></g>)~"
        R"~(<linearGradient id="blue"><stop offset="0" stop-color="#0000ff"/><stop offset="1" stop-color="#0000ff"/></linearGradient>)~"
        R"~(<linearGradient id="b" href="#blue"/><circle id="plain" r="20"/></defs>)~"
        R"~(<use xlink:href="#k" x="100" y="100"/><use xlink:href="#g" x="300" y="100"/><use href="#k" x="500" y="100"/>)~"
        R"~(<rect x="700" y="80" width="40" height="40" fill="url(#b)"/><use xlink:href="#plain" x="900" y="100" fill="#ffff00"/>)~"),
        generous);
    ASSERT_TRUE (picture.result.wasOk()) << picture.result.getErrorMessage();
    const auto at = [&picture] (int x, int y) { return picture.image.getPixelAt (2 * x, 2 * y); };
    EXPECT_EQ (at (100, 100), juce::Colour (0xff00ff00)); // a clone keeps the style of what it names
    EXPECT_EQ (at (320, 120), juce::Colour (0xffff0000)); // a use of a group draws the group
    EXPECT_EQ (at (500, 100), juce::Colour (0xff00ff00)); // SVG 2's plain href
    EXPECT_EQ (at (720, 100), juce::Colour (0xff0000ff)); // a gradient linked by a plain href has its stops
    EXPECT_EQ (at (900, 100), juce::Colour (0xffffff00)); // what the clone does not set comes from the use
    EXPECT_EQ (at (200, 200), juce::Colour (0xff000000));
}

TEST_F (SkinPainterTest, TheWidthAskedIsTheWidthDrawn)
{
    const auto skin = skinSvg (R"~(<rect width="1169" height="1042" fill="#ffffff"/>)~");
    for (const int width : { 1, 585, 1169, 4676, wave::skin::largestCacheWidth })
    {
        const auto picture = load (skin, { width, 10000 * VANTREL_SKIN_DEADLINE_SCALE });
        ASSERT_TRUE (drawnOrRefusedWithItsReason (picture, width)) << width;
        ASSERT_TRUE (picture.result.wasOk()) << width;
        if (width < 4)
            continue; // one pixel: the mean of both halves
        EXPECT_EQ (picture.image.getPixelAt (width / 4, picture.image.getHeight() / 2), juce::Colours::white) << width;
        EXPECT_EQ (picture.image.getPixelAt (width * 3 / 4, picture.image.getHeight() / 2), juce::Colours::black) << width;
    }
}

//==================================================================================================
// A painter that misbehaves.

class MisbehavingPainterTest : public SkinPainterTest
{
protected:
    void SetUp() override
    {
        before = skinPainterProgram();
        setSkinPainterProgram (juce::File (VANTREL_FAKE_SKIN_PAINTER));
        ::setenv ("VANTREL_FAKE_PAINTER_PID", pidFile.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        setSkinPainterProgram (before);
        ::unsetenv ("VANTREL_FAKE_PAINTER");
        ::unsetenv ("VANTREL_FAKE_PAINTER_PID");
    }

    SkinPicture loadAs (const char* mode, SkinRequest request = {})
    {
        ::setenv ("VANTREL_FAKE_PAINTER", mode, 1);
        return load (skinSvg (R"~(<rect width="10" height="10"/>)~"), request);
    }

    juce::File before;
    juce::File pidFile = folder.dir.getChildFile ("painter.pid");
};

TEST_F (MisbehavingPainterTest, APainterThatHangsIsKilledAndCollectedAtTheDeadline)
{
    const auto picture = loadAs ("hang", { SkinLimits::pictureWidth, 300 });
    EXPECT_EQ (picture.result.getErrorMessage(), refusedSkinMessageFor (slowSkinReason (300)));
    const int pid = pidFile.loadFileAsString().getIntValue();
    ASSERT_GT (pid, 0);
    // Gone, and collected: not even a finished process is left with its id.
    EXPECT_NE (::kill (pid, 0), 0);
    EXPECT_EQ (errno, ESRCH);
}

TEST_F (MisbehavingPainterTest, EveryEndOfThePainterIsAnswered)
{
    struct Case
    {
        const char* mode;
        juce::String message;
        bool unavailable;
    };
    const Case cases[] {
        { "signal", refusedSkinMessageFor (brokenSkinReason), false },
        { "garbage", refusedSkinMessageFor (brokenSkinReason), false },
        { "exit:20", refusedSkinMessageFor (memorySkinReason), false },
        { "exit:21", refusedSkinMessageFor (slowSkinReason (SkinLimits::loadDeadlineMs)), false },
        { "exit:22", refusedSkinMessageFor (brokenSkinReason), false },
        { "exit:23", refusedSkinMessageFor (brokenSkinReason), false },
        { "exit:12", invalidSkinMessageFor ("its root element is not <svg>"), false },
        { "exit:13", skinSizeMessage, false },
        { "exit:14", unrenderableSkinMessage, false },
        { "exit:99", refusedSkinMessageFor (brokenSkinReason), false },
        { "exit:0", refusedSkinMessageFor (brokenSkinReason), false }, // said it drew, wrote nothing
        { "exit:255", refusedSkinMessageFor ("custom skins cannot be drawn here, because the program that draws them could not be started"), true },
    };
    for (const auto& c : cases)
    {
        const auto picture = loadAs (c.mode);
        EXPECT_EQ (picture.result.getErrorMessage(), c.message) << c.mode;
        EXPECT_EQ (picture.painterUnavailable, c.unavailable) << c.mode;
        EXPECT_FALSE (picture.image.isValid()) << c.mode;
    }

    // A whole picture is taken as it is.
    const auto drawn = loadAs ("picture", { 1169, SkinLimits::loadDeadlineMs * VANTREL_SKIN_DEADLINE_SCALE });
    ASSERT_TRUE (drawn.result.wasOk()) << drawn.result.getErrorMessage();
    EXPECT_EQ (drawn.image.getBounds(), juce::Rectangle<int> (0, 0, 1169, 521));
    EXPECT_EQ (drawn.image.getPixelAt (600, 300), juce::Colour (0xff5a5a5a));
}

TEST_F (MisbehavingPainterTest, WithoutThePainterCustomSkinsAreRefusedWithThatReason)
{
    setSkinPainterProgram (folder.dir.getChildFile ("no-painter-here"));
    const auto picture = loadAs ("picture");
    EXPECT_TRUE (picture.painterUnavailable);
    EXPECT_TRUE (picture.result.getErrorMessage().contains ("is missing beside Vantrel")) << picture.result.getErrorMessage();

    // Nothing left in the temporary folder either.
    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .findChildFiles (juce::File::findDirectories, false, "Vantrel Skin " + juce::String (::getpid()) + " *")
                     .isEmpty());
}
} // namespace
} // namespace wave::test
