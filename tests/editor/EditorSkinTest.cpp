// The editor with skins the painter draws: the remembered skin at the start (a crashing one is
// refused and forgotten, and the next start is clean; one refused for the circumstances is kept),
// the picture kept as pixels and scaled for every size of the panel cache, a painter that cannot
// be started, and the drawing on a thread of its own: the editor opens at once, and its painter
// ends with it or with the next skin chosen.

#include "EditorTestSupport.h"

#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace wave::test
{
namespace
{
using EditorProbe = VantrelEditorProbe;
using Editor = VantrelAudioProcessorEditor;

class EditorSkinTest : public EditorFixture
{
protected:
    Editor& makeEditor()
    {
        editor = std::make_unique<Editor> (*processor, std::make_unique<FakePanel>());
        return *editor;
    }

    // The remembered skin's path as the processor keeps it ("" when none is).
    juce::String rememberedSkin() const { return processor->getPanelSkinFile().loadFileAsString(); }

    // A plain skin of one colour in the test's folder, remembered for the next editors.
    juce::File rememberPlainSkin()
    {
        const auto skin = folder.dir.getChildFile ("skin.svg");
        EXPECT_TRUE (skin.replaceWithText (skinSvg (R"~(<rect width="2338" height="1042" fill="#204060"/>)~")));
        EXPECT_TRUE (processor->rememberPanelSkin (skin).wasOk());
        return skin;
    }

    ScratchFolder folder { "vantrel-editor-skins" };
};

// The limits of the tests that must see a skin drawn (see EditorTest.cpp).
const wave::panel::SkinRequest generous { wave::panel::SkinLimits::pictureWidth,
                                          wave::panel::SkinLimits::painterCpuSeconds * VANTREL_SKIN_DEADLINE_SCALE, 600000 };

// Names another painter for as long as it lives.
struct OtherPainter
{
    explicit OtherPainter (const juce::File& program) : before (wave::panel::skinPainterProgram())
    {
        wave::panel::setSkinPainterProgram (program);
    }
    ~OtherPainter() { wave::panel::setSkinPainterProgram (before); }
    const juce::File before;
};

TEST_F (EditorSkinTest, ARememberedSkinThatCrashesTheRendererIsRefusedAndForgottenAndTheNextStartIsClean)
{
    for (const auto& crashing : crashingSkins())
    {
        const auto skin = folder.dir.getChildFile ("crashing.svg");
        ASSERT_TRUE (skin.replaceWithText (crashing.text));
        ASSERT_TRUE (processor->rememberPanelSkin (skin).wasOk());

        // The start: the editor opens with the built-in picture, the painter falls over, and the
        // skin is no longer remembered.
        auto& first = makeEditor();
        EXPECT_NE (EditorProbe::panelPicture (first), nullptr) << crashing.name;
        EditorProbe::finishSkin (first);
        EXPECT_EQ (first.getPanelSkinFile(), juce::File()) << crashing.name;
        EXPECT_NE (EditorProbe::panelPicture (first), nullptr) << crashing.name;
        EXPECT_TRUE (EditorProbe::skinPicture (first).empty()) << crashing.name;
        EXPECT_EQ (rememberedSkin(), juce::String()) << crashing.name;
        editor.reset();

        // The next start asks the painter for nothing.
        auto& next = makeEditor();
        EXPECT_FALSE (EditorProbe::isDrawingSkin (next)) << crashing.name;
        EXPECT_EQ (next.getPanelSkinFile(), juce::File()) << crashing.name;
        EXPECT_NE (EditorProbe::panelPicture (next), nullptr) << crashing.name;
        editor.reset();
    }
}

TEST_F (EditorSkinTest, ASkinIsShownFromThePaintersPixelsAtEverySizeOfThePanelCache)
{
    const auto skin = folder.dir.getChildFile ("blue.svg");
    ASSERT_TRUE (skin.replaceWithText (skinSvg (R"~(<rect width="2338" height="1042" fill="#204060"/><rect x="1200" width="1138" height="1042" fill="#c08000"/>)~")));
    auto& e = makeEditor();
    EditorProbe::setSkinLimits (e, generous);
    ASSERT_TRUE (e.loadPanelSkin (skin, true).wasOk());
    ASSERT_TRUE (EditorProbe::finishSkin (e).wasOk());

    // The skin's markup is gone with the painter: the editor keeps its pixels (and their
    // halvings), and the built-in drawing is let go.
    EXPECT_EQ (EditorProbe::panelPicture (e), nullptr);
    ASSERT_FALSE (EditorProbe::skinPicture (e).empty());
    EXPECT_EQ (EditorProbe::skinPicture (e).front().getBounds(), juce::Rectangle<int> (0, 0, 4676, 2084));
    EXPECT_EQ (rememberedSkin(), skin.getFullPathName());

    // Every zoom step and display density draws the cache from them.
    for (const auto [width, density] : { std::pair { 1169, 1.0f }, std::pair { 1169, 2.0f }, std::pair { 2338, 1.0f },
                                         std::pair { 3507, 1.0f }, std::pair { 4676, 2.0f } })
    {
        EditorProbe::setDisplayScale (e, density);
        e.setSize (width, juce::roundToInt (width * 1042.0 / 2338.0));
        e.rebuildPanelImage();
        const auto& cache = EditorProbe::panelImage (e);
        const float across = static_cast<float> (cache.getWidth()) / 2338.0f;
        EXPECT_EQ (cache.getPixelAt (juce::roundToInt (20 * across), juce::roundToInt (100 * across)), juce::Colour (0xff204060))
            << width << " at " << density;
        EXPECT_EQ (cache.getPixelAt (juce::roundToInt (1500 * across), juce::roundToInt (100 * across)), juce::Colour (0xffc08000))
            << width << " at " << density;
    }

    // The built-in picture again, from its drawing.
    ASSERT_TRUE (e.useBuiltInPanel (true).wasOk());
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);
    EXPECT_TRUE (EditorProbe::skinPicture (e).empty());
    EXPECT_EQ (rememberedSkin(), juce::String());
}

TEST_F (EditorSkinTest, WithoutAPainterCustomSkinsAreRefusedWithThatReasonAndTheBuiltInPanelWorks)
{
    const auto skin = folder.dir.getChildFile ("good.svg");
    ASSERT_TRUE (skin.replaceWithText (skinSvg (R"~(<rect width="2338" height="1042" fill="#204060"/>)~")));
    ASSERT_TRUE (processor->rememberPanelSkin (skin).wasOk());

    const OtherPainter missing (folder.dir.getChildFile ("no-painter-here"));
    auto& e = makeEditor();
    std::vector<juce::String> shown;
    EditorProbe::collectSkinRefusals (e, shown);
    EditorProbe::finishSkin (e);
    EXPECT_EQ (e.getPanelSkinFile(), juce::File());
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);
    // Not the skin's fault: it stays remembered for a start where the painter is there.
    EXPECT_EQ (rememberedSkin(), skin.getFullPathName());

    ASSERT_TRUE (e.loadPanelSkin (skin, true).wasOk());
    const auto refused = EditorProbe::finishSkin (e);
    EXPECT_EQ (shown, std::vector<juce::String> { refused.getErrorMessage() });
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("The SVG panel skin was refused: custom skins cannot be drawn here, because "
                                                       "the program that draws them ("))
        << refused.getErrorMessage();
    EXPECT_TRUE (refused.getErrorMessage().endsWith (") is missing beside Vantrel.")) << refused.getErrorMessage();
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);

    e.setSize (1169, 521);
    e.rebuildPanelImage();
    EXPECT_TRUE (EditorProbe::panelImage (e).isValid());
}
// A stand-in painter that behaves as the test asks (tests/skinpainter/FakeSkinPainter.cpp).
struct StandIn : OtherPainter
{
    explicit StandIn (const juce::File& pidFile) : OtherPainter (juce::File (VANTREL_FAKE_SKIN_PAINTER)), pids (pidFile)
    {
        ::setenv ("VANTREL_FAKE_PAINTER_PID", pids.getFullPathName().toRawUTF8(), 1);
    }
    ~StandIn()
    {
        ::unsetenv ("VANTREL_FAKE_PAINTER");
        ::unsetenv ("VANTREL_FAKE_PAINTER_PID");
    }
    void behave (const char* mode)
    {
        pids.deleteFile();
        ::setenv ("VANTREL_FAKE_PAINTER", mode, 1);
    }
    // The stand-in's process id once it has started (a hang guard, not a time limit).
    int waitForId() const
    {
        for (int i = 0; i < 60000 && pids.loadFileAsString().getIntValue() <= 0; ++i)
            juce::Thread::sleep (10);
        return pids.loadFileAsString().getIntValue();
    }
    const juce::File pids;
};

// Whether the process has ended and was collected: the drawing's thread kills its painter when
// the drawing is called off and collects it, which on a busy machine may take a moment after the
// editor went on (a hang guard of ten minutes, not a time limit).
bool isGone (int pid)
{
    for (int i = 0; i < 60000 && ! (::kill (pid, 0) != 0 && errno == ESRCH); ++i)
        juce::Thread::sleep (10);
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

TEST_F (EditorSkinTest, ARememberedSkinIsForgottenOnlyForARefusalOfItsOwn)
{
    const auto skin = folder.dir.getChildFile ("skin.svg");
    ASSERT_TRUE (skin.replaceWithText (skinSvg (R"~(<rect width="2338" height="1042" fill="#204060"/>)~")));
    StandIn painter (folder.dir.getChildFile ("painter.pid"));

    const struct
    {
        const char* mode;
        bool kept;
    } cases[] {
        { "hang", true },        // the machine too busy: the clock's backstop
        { "silent", true },      // not the painter: it never started
        { "verdict:2", true },   // started wrongly
        { "verdict:23", true },  // the temporary folder is full
        { "verdict:24", true },  // its own alarm
        { "verdict:21", false }, // processor time
        { "verdict:20", false }, // memory
        { "verdict:13", false }, // not the panel's size
        { "signal", false },     // fell over
        { "picture-then-signal", false },
        { "picture", true },     // drawn and shown
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (processor->rememberPanelSkin (skin).wasOk());
        painter.behave (c.mode);
        auto& e = makeEditor();
        // The clock's backstop only for the stand-in that uses no processor time; a hang guard
        // for the others, which answer at once on a quiet machine and may take seconds on a busy one.
        const bool hangs = juce::String (c.mode) == "hang";
        EditorProbe::redrawRememberedSkin (e, { wave::panel::SkinLimits::pictureWidth, 3, hangs ? 300 : 600000 });
        const auto outcome = EditorProbe::finishSkin (e);
        EXPECT_EQ (rememberedSkin(), c.kept ? skin.getFullPathName() : juce::String()) << c.mode << ": " << outcome.getErrorMessage();
        EXPECT_EQ (e.getPanelSkinFile(), juce::String (c.mode) == "picture" ? skin : juce::File()) << c.mode;
        editor.reset();
    }
}

TEST_F (EditorSkinTest, TheEditorOpensAtOnceAndItsPainterEndsWithItOrWithTheNextSkin)
{
    const auto skin = rememberPlainSkin();
    ASSERT_EQ (rememberedSkin(), skin.getFullPathName());
    StandIn painter (folder.dir.getChildFile ("painter.pid"));
    painter.behave ("hang");

    // A painter that never answers: the editor is there at once, with the built-in picture.
    auto& e = makeEditor();
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);
    EXPECT_TRUE (EditorProbe::isDrawingSkin (e));
    const int first = painter.waitForId();
    ASSERT_GT (first, 0);

    // Another skin chosen ends it, and the panel says that it is drawing.
    painter.behave ("hang");
    ASSERT_TRUE (e.loadPanelSkin (skin, true).wasOk());
    EXPECT_TRUE (isGone (first)) << "the painter of the skin no longer wanted still runs";
    EXPECT_TRUE (EditorProbe::showsDrawingNotice (e));
    // The notice: a dark box beside the System button, at the top of the panel.
    const auto noticeShade = [&e]
    {
        e.setSize (2338, 1042);
        return e.createComponentSnapshot ({ 560, 6, 40, 20 }).getPixelAt (20, 10).getBrightness();
    };
    const auto withNotice = noticeShade();
    const int second = painter.waitForId();
    ASSERT_GT (second, 0);

    // The built-in panel chosen ends that one; a third goes with the editor.
    ASSERT_TRUE (e.useBuiltInPanel (true).wasOk());
    EXPECT_TRUE (isGone (second));
    EXPECT_FALSE (EditorProbe::isDrawingSkin (e));
    EXPECT_LT (withNotice + 0.05f, noticeShade()) << "the notice is not on the panel, or stays";
    painter.behave ("hang");
    ASSERT_TRUE (e.loadPanelSkin (skin, true).wasOk());
    const int third = painter.waitForId();
    ASSERT_GT (third, 0);
    editor.reset();
    EXPECT_TRUE (isGone (third)) << "the painter outlived its editor";
    EXPECT_EQ (rememberedSkin(), juce::String());
}

// A host closes and opens the plug-in's window all the time: the next editor shows the skin the
// last one drew at once, without starting the painter, while the file is as it was drawn; a
// changed file, or a skin the user gave up, is drawn again.
TEST_F (EditorSkinTest, TheNextEditorShowsTheSkinDrawnBeforeAtOnceUntilTheFileChanges)
{
    const auto skin = rememberPlainSkin();
    ASSERT_EQ (rememberedSkin(), skin.getFullPathName());
    StandIn painter (folder.dir.getChildFile ("painter.pid"));
    painter.behave ("picture");
    ASSERT_TRUE (EditorProbe::finishSkin (makeEditor()).wasOk());
    ASSERT_EQ (editor->getPanelSkinFile(), skin);
    editor.reset();

    // The stand-in now never answers: an editor that started it would be left drawing.
    const auto opensWithTheSkin = [&]
    {
        painter.behave ("hang");
        auto& e = makeEditor();
        const bool shown = ! EditorProbe::isDrawingSkin (e) && e.getPanelSkinFile() == skin && EditorProbe::panelPicture (e) == nullptr;
        const bool painterStarted = EditorProbe::isDrawingSkin (e);
        editor.reset();
        EXPECT_EQ (shown, ! painterStarted);
        return shown;
    };
    EXPECT_TRUE (opensWithTheSkin());
    EXPECT_TRUE (opensWithTheSkin());

    // The same size, another colour: drawn again.
    ASSERT_TRUE (skin.replaceWithText (skinSvg (R"~(<rect width="2338" height="1042" fill="#406020"/>)~")));
    EXPECT_FALSE (opensWithTheSkin());

    // Drawn again, then given up for the built-in panel and chosen once more: drawn again.
    painter.behave ("picture");
    ASSERT_TRUE (EditorProbe::finishSkin (makeEditor()).wasOk());
    EXPECT_TRUE (editor->useBuiltInPanel (true).wasOk());
    editor.reset();
    ASSERT_TRUE (processor->rememberPanelSkin (skin).wasOk());
    EXPECT_FALSE (opensWithTheSkin());
}

} // namespace
} // namespace wave::test
