// The editor's side of a skin: the painter started as a child process under its limits, with
// every kind of skin (hostile files, files that crash the framework's renderer, files it draws for
// seconds, and what drawing programs write), and a painter that misbehaves. Whatever the skin,
// the answer is a picture or a refusal that names its reason, and no painter is left running.
// Nothing here depends on the machine's speed: a refusal for time is the painter's processor
// time, and the clock's backstop is set far beyond it (a hang guard) except where a stand-in
// painter that uses no processor time meets it.

#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
             refusedSkinMessageFor (processorTimeSkinReason (SkinLimits::painterCpuSeconds)),
             refusedSkinMessageFor (memorySkinReason),
             refusedSkinMessageFor (brokenSkinReason) };
}

// The clock's backstop of these tests: a hang guard, far beyond any processor-time limit.
constexpr int hangGuardMs = 600000;

// The limits of the tests that must see a skin drawn: the product's processor time, grown in a
// sanitizer build, and the hang guard.
constexpr SkinRequest generous { SkinLimits::pictureWidth, SkinLimits::painterCpuSeconds * VANTREL_SKIN_DEADLINE_SCALE, hangGuardMs };
// The product's limits, with the hang guard.
constexpr SkinRequest guarded { SkinLimits::pictureWidth, SkinLimits::painterCpuSeconds, hangGuardMs };

class SkinPainterTest : public ::testing::Test
{
protected:
    SkinPicture load (const juce::String& text, SkinRequest request = guarded)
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
        if (p.image.isValid() || p.keepsTheSkin || skinRefusals().count (p.result.getErrorMessage()) == 0)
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
                                                    "--memory-mb", "0", "--cpu-seconds", "60", "--wall-seconds",
                                                    juce::String (hangGuardMs / 1000) },
                                0));
    ASSERT_TRUE (painter.waitForProcessToFinish (2 * hangGuardMs));
    EXPECT_EQ (painter.getExitCode(), 0u);
}

TEST_F (SkinPainterTest, SlowSkinsAreRefusedForTheirProcessorTimeOnAnyMachine)
{
    for (const auto& skin : slowSkins())
    {
        const auto picture = load (skin.text);
        const auto verdict = drawnOrRefusedWithItsReason (picture);
        std::printf ("%-60s %s\n", skin.name, verdict.message());
        EXPECT_TRUE (verdict) << skin.name;
    }

    // These two draw for half a minute: on any machine, however busy, the painter's processor
    // time ends them (one second of it here), and the refusal says so.
    for (const auto& skin : slowSkins())
        if (juce::String (skin.name).startsWith ("twenty") || juce::String (skin.name).startsWith ("400"))
        {
            const auto picture = load (skin.text, { SkinLimits::pictureWidth, 1, hangGuardMs });
            EXPECT_EQ (picture.result.getErrorMessage(), refusedSkinMessageFor (processorTimeSkinReason (1))) << skin.name;
            EXPECT_FALSE (picture.keepsTheSkin) << skin.name;
        }
}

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
        const auto picture = load (skin, { width, SkinLimits::painterCpuSeconds * VANTREL_SKIN_DEADLINE_SCALE, hangGuardMs });
        ASSERT_TRUE (drawnOrRefusedWithItsReason (picture, width)) << width;
        ASSERT_TRUE (picture.result.wasOk()) << width;
        if (width < 4)
            continue; // one pixel: the mean of both halves
        EXPECT_EQ (picture.image.getPixelAt (width / 4, picture.image.getHeight() / 2), juce::Colours::white) << width;
        EXPECT_EQ (picture.image.getPixelAt (width * 3 / 4, picture.image.getHeight() / 2), juce::Colours::black) << width;
    }
}

TEST_F (SkinPainterTest, ThePainterDrawsImagesOnlyFromTheSkinsFolderAndNeverWaitsOnOne)
{
    // The skin's own image, one elsewhere by its absolute path, a pipe with no writer in the
    // skin's folder, and this process's standard input.
    juce::Image red (juce::Image::RGB, 8, 8, false), green (juce::Image::RGB, 8, 8, false);
    red.clear (red.getBounds(), juce::Colours::red);
    green.clear (green.getBounds(), juce::Colours::lime);
    const auto write = [] (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    };
    const auto skins = folder.dir.getChildFile ("skins");
    ASSERT_TRUE (skins.createDirectory().wasOk());
    ASSERT_TRUE (write (red, skins.getChildFile ("red.png")));
    const auto elsewhere = folder.dir.getChildFile ("green.png");
    ASSERT_TRUE (write (green, elsewhere));
    ASSERT_EQ (::mkfifo (skins.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600), 0);

    const auto file = skins.getChildFile ("skin.svg");
    ASSERT_TRUE (file.replaceWithText (skinSvg ("<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" href=\"red.png\"/>"
                                                "<image x=\"200\" y=\"0\" width=\"100\" height=\"100\" href=\"" + elsewhere.getFullPathName() + "\"/>"
                                                "<image x=\"400\" y=\"0\" width=\"100\" height=\"100\" href=\"fifo.png\"/>"
                                                "<image x=\"600\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"/dev/stdin\"/>")));
    const auto picture = loadSkinPicture (file, generous);
    ASSERT_TRUE (picture.result.wasOk()) << picture.result.getErrorMessage();
    const auto at = [&picture] (int x, int y) { return picture.image.getPixelAt (2 * x, 2 * y); };
    EXPECT_EQ (at (50, 50), juce::Colours::red);    // relative to the skin's folder
    EXPECT_EQ (at (250, 50), juce::Colours::black); // elsewhere: left out
    EXPECT_EQ (at (450, 50), juce::Colours::black);
    EXPECT_EQ (at (650, 50), juce::Colours::black);
    EXPECT_EQ (childProcesses(), 0);
}

//==================================================================================================
// Where the painter is looked for: beside the binary that runs, by the binary's own path.

// A copy of this program started with VANTREL_REPORT_MODULE_BINARY set is a probe: once its
// standard input reaches its end, it writes the binary it finds itself loaded from (the bytes of
// its path, nothing when it finds none) into the file the variable names, and ends.
[[maybe_unused]] const bool reportsItsBinary = []
{
    const char* report = std::getenv ("VANTREL_REPORT_MODULE_BINARY");
    if (report == nullptr)
        return false;
    char byte = 0;
    while (::read (0, &byte, 1) > 0)
    {
    }
    const auto path = thisModuleBinary().getFullPathName().toStdString();
    const int fd = ::open (report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write (fd, path.data(), path.size()) == static_cast<ssize_t> (path.size());
    std::_Exit (fd >= 0 && ::close (fd) == 0 && written ? 0 : 1);
}();

// A copy of this program, started as a probe and kept waiting until `finish`.
class BinaryProbe
{
public:
    explicit BinaryProbe (const juce::File& copy) : report (copy.getSiblingFile ("probe-report"))
    {
        const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
        if (! self.copyFileTo (copy) || ! copy.setExecutePermission (true))
            return;
        int input[2];
        if (::pipe2 (input, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
        ::setenv ("VANTREL_REPORT_MODULE_BINARY", report.getFullPathName().toRawUTF8(), 1);
        const auto path = copy.getFullPathName().toStdString();
        std::vector<char*> argv { const_cast<char*> (path.c_str()), nullptr };
        if (::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        ::unsetenv ("VANTREL_REPORT_MODULE_BINARY");
        posix_spawn_file_actions_destroy (&actions);
        ::close (input[0]);
        release = input[1];
    }
    ~BinaryProbe() { finish(); }

    // The binary the copy found itself loaded from; nothing when it did not run.
    std::optional<juce::File> finish()
    {
        if (release >= 0)
            ::close (release);
        release = -1;
        if (pid <= 0)
            return std::nullopt;
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        pid = -1;
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return std::nullopt;
        juce::MemoryBlock bytes;
        report.loadFileAsData (bytes);
        return juce::File (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize())));
    }

private:
    juce::File report;
    pid_t pid = -1;
    int release = -1;
};

TEST_F (SkinPainterTest, TheBinaryIsFoundByItsOwnPathWhateverItsFolderIsCalledAndNeverAfterItWent)
{
    // A copy in a plain folder finds itself (a system that runs no program from the temporary
    // folder runs no probe).
    const auto plain = folder.dir.getChildFile ("plain");
    ASSERT_TRUE (plain.createDirectory().wasOk());
    const auto found = BinaryProbe (plain.getChildFile ("probe")).finish();
    if (! found.has_value())
        GTEST_SKIP() << "no program runs from " << folder.dir.getFullPathName();
    EXPECT_EQ (found->getFullPathName(), plain.getChildFile ("probe").getFullPathName());

    // The system's list of mapped files writes a line feed in a name as \012 (and a name may hold
    // those four characters itself): the folder found is the binary's, never one that merely
    // looks like that list's text of it, which another user could make beside it.
    // A removed binary's name there ends in " (deleted)", as a name may end itself.
    const std::pair<const char*, const char*> names[] { { "with space", "probe" },
                                                        { "line\nfeed", "probe" },
                                                        { "back\\012slash", "probe" },
                                                        { "named", "probe (deleted)" } };
    for (const auto& [folderName, fileName] : names)
    {
        const auto dir = folder.dir.getChildFile (folderName);
        ASSERT_TRUE (dir.createDirectory().wasOk()) << folderName;
        const auto copy = dir.getChildFile (fileName);
        const auto reported = BinaryProbe (copy).finish();
        ASSERT_TRUE (reported.has_value()) << folderName;
        EXPECT_EQ (reported->getFullPathName(), copy.getFullPathName()) << folderName;
    }

    // A binary removed while it runs, and its folder made again with a program of the painter's
    // name and one of the binary's: nothing there is taken for the binary that runs.
    const auto gone = folder.dir.getChildFile ("gone");
    ASSERT_TRUE (gone.createDirectory().wasOk());
    BinaryProbe removed (gone.getChildFile ("probe"));
    ASSERT_TRUE (gone.getChildFile ("probe").deleteFile());
    ASSERT_TRUE (gone.deleteFile());
    ASSERT_TRUE (gone.createDirectory().wasOk());
    ASSERT_TRUE (gone.getChildFile ("probe").replaceWithText ("#!/bin/sh\n"));
    ASSERT_TRUE (gone.getChildFile ("vantrel_skin_painter").replaceWithText ("#!/bin/sh\n"));
    const auto afterwards = removed.finish();
    ASSERT_TRUE (afterwards.has_value());
    EXPECT_EQ (afterwards->getFullPathName(), juce::String());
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

    SkinPicture loadAs (const char* mode, SkinRequest request = guarded)
    {
        ::setenv ("VANTREL_FAKE_PAINTER", mode, 1);
        return load (skinSvg (R"~(<rect width="10" height="10"/>)~"), request);
    }

    // The stand-in's process id and the picture it was asked for.
    int painterId() const { return pidFile.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).getIntValue(); }
    juce::File painterPicture() const
    {
        return juce::File (pidFile.loadFileAsString().fromFirstOccurrenceOf ("\n", false, false).trim());
    }

    juce::File before;
    juce::File pidFile = folder.dir.getChildFile ("painter.pid");
};

TEST_F (MisbehavingPainterTest, APainterThatHangsIsEndedAtTheBackstopAndTheSkinIsKept)
{
    // The stand-in uses no processor time: only the clock can end it, and that says nothing
    // about the skin.
    const auto picture = loadAs ("hang", { SkinLimits::pictureWidth, 3, 300 });
    EXPECT_EQ (picture.result.getErrorMessage(), refusedSkinMessageFor (busyMachineSkinReason (1)));
    EXPECT_TRUE (picture.keepsTheSkin);
    // Gone, and collected (see load): not even a finished process is left with its id. (On a
    // busy machine the backstop may come before the stand-in has written its id.)
    if (const int pid = painterId(); pid > 0)
    {
        EXPECT_NE (::kill (pid, 0), 0);
        EXPECT_EQ (errno, ESRCH);
    }
}

// The verdicts a stand-in reports, and what they come to.
struct EndCase
{
    const char* mode;
    juce::String message;
    bool keepsTheSkin;
};

std::vector<EndCase> endCases()
{
    const auto notStarted = refusedSkinMessageFor ("custom skins cannot be drawn here, because the program that draws them could not be started");
    return {
        { "signal", refusedSkinMessageFor (brokenSkinReason), false },
        { "picture-then-signal", refusedSkinMessageFor (brokenSkinReason), false }, // a whole picture, and no verdict
        { "garbage", refusedSkinMessageFor (brokenSkinReason), false },
        { "no-verdict", refusedSkinMessageFor (brokenSkinReason), false },
        { "verdict:0", refusedSkinMessageFor (brokenSkinReason), false }, // said it drew, wrote nothing
        { "verdict:20", refusedSkinMessageFor (memorySkinReason), false },
        { "verdict:21", refusedSkinMessageFor (processorTimeSkinReason (SkinLimits::painterCpuSeconds)), false },
        { "verdict:22", refusedSkinMessageFor (brokenSkinReason), false },
        { "verdict:23", refusedSkinMessageFor (fullTemporaryFolderReason), true },
        { "verdict:24", refusedSkinMessageFor (busyMachineSkinReason (hangGuardMs / 1000)), true },
        { "verdict:12", invalidSkinMessageFor ("its root element is not <svg>"), false },
        { "verdict:13", skinSizeMessage, false },
        { "verdict:14", unrenderableSkinMessage, false },
        { "verdict:99", refusedSkinMessageFor (brokenSkinReason), false },
        { "verdict:2", notStarted, true },
        { "silent", notStarted, true }, // a program that never reports its start is not the painter
    };
}

TEST_F (MisbehavingPainterTest, EveryEndOfThePainterIsAnswered)
{
    for (const auto& c : endCases())
    {
        const auto picture = loadAs (c.mode);
        EXPECT_EQ (picture.result.getErrorMessage(), c.message) << c.mode;
        EXPECT_EQ (picture.keepsTheSkin, c.keepsTheSkin) << c.mode;
        EXPECT_FALSE (picture.image.isValid()) << c.mode;
    }

    // A whole picture is taken as it is.
    const auto drawn = loadAs ("picture", { 1169, 3, hangGuardMs });
    ASSERT_TRUE (drawn.result.wasOk()) << drawn.result.getErrorMessage();
    EXPECT_EQ (drawn.image.getBounds(), juce::Rectangle<int> (0, 0, 1169, 521));
    EXPECT_EQ (drawn.image.getPixelAt (600, 300), juce::Colour (0xff5a5a5a));
}

// SIGCHLD as a host may set it: ignored (the system collects the ends itself), or a handler that
// collects every ended child.
void collectEveryChild (int)
{
    const int saved = errno;
    while (::waitpid (-1, nullptr, WNOHANG) > 0)
    {
    }
    errno = saved;
}

struct ChildSignal
{
    explicit ChildSignal (void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGCHLD, &action, &before);
    }
    ~ChildSignal() { ::sigaction (SIGCHLD, &before, nullptr); }
    struct sigaction before {};
};

TEST_F (MisbehavingPainterTest, TheVerdictHoldsWhenTheHostIgnoresOrCollectsItsChildren)
{
    const auto good = skinSvg (R"~(<rect width="2338" height="1042" fill="#204060"/>)~");
    const auto wrongSize = svg (R"~(<rect width="10" height="10"/>)~", R"~(width="2338" height="1000" viewBox="0 0 2338 1000")~");
    for (auto* handler : { SIG_IGN, &collectEveryChild })
    {
        const ChildSignal host (handler);
        const char* name = handler == SIG_IGN ? "ignored" : "collected";

        // The painter itself.
        setSkinPainterProgram (before);
        const auto drawn = load (good, generous);
        EXPECT_TRUE (drawn.result.wasOk()) << name << ": " << drawn.result.getErrorMessage();
        EXPECT_EQ (load (wrongSize).result.getErrorMessage(), skinSizeMessage) << name;

        // Stand-ins that fall over, or never run as the painter.
        setSkinPainterProgram (juce::File (VANTREL_FAKE_SKIN_PAINTER));
        for (const auto& c : endCases())
        {
            const auto picture = loadAs (c.mode);
            EXPECT_EQ (picture.result.getErrorMessage(), c.message) << name << ", " << c.mode;
            EXPECT_EQ (picture.keepsTheSkin, c.keepsTheSkin) << name << ", " << c.mode;
        }
        EXPECT_TRUE (loadAs ("picture").result.wasOk()) << name;

        // One that never ends is still killed at the backstop (and none is left: see load).
        const auto hung = loadAs ("hang", { SkinLimits::pictureWidth, 3, 300 });
        EXPECT_EQ (hung.result.getErrorMessage(), refusedSkinMessageFor (busyMachineSkinReason (1))) << name;
    }
}

TEST_F (MisbehavingPainterTest, ThePainterGetsNothingOfThisProcessButItsArguments)
{
    // Bytes waiting on this process's standard input, and a descriptor open across exec.
    int input[2];
    ASSERT_EQ (::pipe (input), 0);
    ASSERT_EQ (::write (input[1], "keep", 4), 4);
    const int savedInput = ::dup (0);
    ASSERT_GE (::dup2 (input[0], 0), 0);
    const int inherited = ::open ("/dev/null", O_RDONLY); // without close-on-exec
    ASSERT_GE (inherited, 0);

    const auto fromStdin = loadAs ("stdin");
    const auto descriptors = loadAs ("descriptors");

    ::dup2 (savedInput, 0);
    ::close (savedInput);
    ::fcntl (input[0], F_SETFL, O_NONBLOCK);
    char left[8] = {};
    const auto n = ::read (input[0], left, sizeof (left));
    ::close (input[0]);
    ::close (input[1]);
    ::close (inherited);

    EXPECT_TRUE (fromStdin.result.wasOk()) << "the painter's standard input was not at its end: " << fromStdin.result.getErrorMessage();
    EXPECT_EQ (n, 4) << "the painter read this process's standard input";
    EXPECT_TRUE (descriptors.result.wasOk()) << "the painter held a descriptor of this process: " << descriptors.result.getErrorMessage();
}

TEST_F (MisbehavingPainterTest, ThePicturesFolderIsPrivateUnpredictableAndGoesAfterwards)
{
    // A temporary folder of this test's own (standing for the shared one: other programs on the
    // machine may clean up the real one as they please), and in it a folder that looks like a
    // work folder of a process that has gone: a skin load never touches it.
    const auto temporary = folder.dir.getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory().wasOk());
    struct Temporary
    {
        explicit Temporary (const juce::File& f) : before (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "")
        {
            ::setenv ("TMPDIR", f.getFullPathName().toRawUTF8(), 1);
        }
        ~Temporary()
        {
            if (before.empty())
                ::unsetenv ("TMPDIR");
            else
                ::setenv ("TMPDIR", before.c_str(), 1);
        }
        const std::string before;
    } scoped (temporary);
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory), temporary);
    const auto planted = temporary.getChildFile ("Vantrel Skin 999999 planted");
    ASSERT_TRUE (planted.createDirectory().wasOk());
    ASSERT_TRUE (planted.getChildFile ("keep.txt").replaceWithText ("the user's"));

    std::set<juce::String> folders;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (loadAs ("picture", { 1169, 3, hangGuardMs }).result.wasOk());
        const auto work = painterPicture().getParentDirectory();
        folders.insert (work.getFileName());

        // In the user's private folder of all instances, never in the shared temporary folder,
        // under a name drawn at random; gone once the picture was read.
        EXPECT_EQ (work.getParentDirectory(), temporary.getChildFile ("Vantrel Host State")) << work.getFullPathName();
        EXPECT_TRUE (work.getFileName().startsWith ("skin-")) << work.getFullPathName();
        EXPECT_EQ (work.getFileName().length(), 11) << work.getFullPathName();
        EXPECT_FALSE (work.getFileName().contains (juce::String (::getpid()))) << work.getFullPathName();
        EXPECT_FALSE (work.exists()) << work.getFullPathName();

        struct stat info {};
        ASSERT_EQ (::lstat (work.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_EQ (info.st_uid, ::geteuid());
    }
    EXPECT_EQ (folders.size(), 3u);
    EXPECT_TRUE (planted.getChildFile ("keep.txt").existsAsFile());
    planted.deleteRecursively();
}

TEST_F (MisbehavingPainterTest, APainterThatCannotRunIsNotTheSkinsFault)
{
    // Not a program, then no file at all: the painter cannot be started, and the skin is kept.
    const auto notAProgram = folder.dir.getChildFile ("not-a-program");
    ASSERT_TRUE (notAProgram.replaceWithText ("nothing to run"));
    setSkinPainterProgram (notAProgram);
    const auto picture = loadAs ("picture");
    EXPECT_TRUE (picture.keepsTheSkin);
    EXPECT_EQ (picture.result.getErrorMessage(),
               refusedSkinMessageFor ("custom skins cannot be drawn here, because the program that draws them could not be started"));

    setSkinPainterProgram (folder.dir.getChildFile ("no-painter-here"));
    const auto missing = loadAs ("picture");
    EXPECT_TRUE (missing.keepsTheSkin);
    EXPECT_TRUE (missing.result.getErrorMessage().contains ("is missing beside Vantrel")) << missing.result.getErrorMessage();
}

// Whether a thread of this process draws a skin (a drawing's thread is named so).
bool skinThreadRuns()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Vantrel skin")
            return true;
    return false;
}

// Waits until the condition holds, with a hang guard of ten minutes (not a time limit).
template <typename Condition>
bool eventually (Condition&& condition)
{
    for (int i = 0; i < 60000 && ! condition(); ++i)
        juce::Thread::sleep (10);
    return condition();
}

TEST_F (MisbehavingPainterTest, ADrawingCalledOffEndsItsPainterAtOnce)
{
    ::setenv ("VANTREL_FAKE_PAINTER", "hang", 1);
    const auto file = folder.dir.getChildFile ("skin.svg");
    ASSERT_TRUE (file.replaceWithText (skinSvg (R"~(<rect width="10" height="10"/>)~")));
    {
        SkinDrawing drawing (file, guarded);
        // The stand-in is running once it wrote its id.
        ASSERT_TRUE (eventually ([this] { return painterId() > 0; }));
        EXPECT_FALSE (drawing.isDone());
    }
    // Ended by the drawing's thread, which collects it (on a busy machine that may take a moment).
    EXPECT_TRUE (eventually ([this] { return ::kill (painterId(), 0) != 0 && errno == ESRCH; })) << "the painter outlived its drawing";
    EXPECT_TRUE (eventually ([] { return childProcesses() == 0; }));

    // Drawn on its own thread: the answer comes with the picture's halvings.
    ::setenv ("VANTREL_FAKE_PAINTER", "picture", 1);
    SkinDrawing drawing (file, { 1169, 3, hangGuardMs }, 100);
    ASSERT_TRUE (drawing.waitUntilDone (hangGuardMs));
    const auto picture = drawing.takePicture();
    ASSERT_TRUE (picture.result.wasOk()) << picture.result.getErrorMessage();
    ASSERT_FALSE (picture.levels.empty());
    EXPECT_EQ (picture.levels.front().getWidth(), 1169);
    EXPECT_LE (picture.levels.back().getWidth(), 100);
}

TEST_F (MisbehavingPainterTest, ADrawingCalledOffDoesNotWaitForAPainterThatDoesNotEnd)
{
    // The stand-in's report is held open by a process of its own that never ends, as a painter
    // held in the kernel (by a file system that does not answer) would hold it: the thread that
    // calls the drawing off (an editor closing, another skin chosen) does not wait for its end.
    ASSERT_TRUE (eventually ([] { return ! skinThreadRuns(); }));
    // The holder comes to this process when the stand-in is killed, and the test ends and
    // collects it, whatever happens.
    struct Holder
    {
        Holder() { ::prctl (PR_SET_CHILD_SUBREAPER, 1); }
        ~Holder()
        {
            if (pid > 0 && ::kill (pid, SIGKILL) == 0)
                ::waitpid (pid, nullptr, 0);
            ::prctl (PR_SET_CHILD_SUBREAPER, 0);
        }
        int pid = 0;
    } holder;
    ::setenv ("VANTREL_FAKE_PAINTER", "undying", 1);
    const auto file = folder.dir.getChildFile ("skin.svg");
    ASSERT_TRUE (file.replaceWithText (skinSvg (R"~(<rect width="10" height="10"/>)~")));
    {
        SkinDrawing drawing (file, guarded);
        ASSERT_TRUE (eventually ([&]
        {
            juce::StringArray lines;
            lines.addLines (pidFile.loadFileAsString());
            holder.pid = lines[2].getIntValue();
            return holder.pid > 0;
        }));
    }
    EXPECT_TRUE (skinThreadRuns()) << "calling the drawing off waited for the painter's end";

    // Once the report's end comes, the drawing's thread collects its painter and ends.
    ASSERT_EQ (::kill (holder.pid, SIGKILL), 0);
    EXPECT_TRUE (eventually ([] { return ! skinThreadRuns(); }));
    EXPECT_EQ (::waitpid (holder.pid, nullptr, 0), holder.pid);
    holder.pid = 0;
    EXPECT_TRUE (eventually ([this] { return ::kill (painterId(), 0) != 0 && errno == ESRCH; }));
    EXPECT_TRUE (eventually ([] { return childProcesses() == 0; }));
}
} // namespace
} // namespace wave::test
