// The editor with skins the painter draws: the remembered skin at the start (a crashing one is
// refused and forgotten, and the next start is clean), the picture kept as pixels and scaled for
// every size of the panel cache, and a painter that cannot be started.

#include "EditorTestSupport.h"

#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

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

    ScratchFolder folder { "vantrel-editor-skins" };
};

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

        // The start: the painter falls over, the editor opens with the built-in picture and the
        // skin is no longer remembered.
        auto& first = makeEditor();
        EXPECT_EQ (first.getPanelSkinFile(), juce::File()) << crashing.name;
        EXPECT_NE (EditorProbe::panelPicture (first), nullptr) << crashing.name;
        EXPECT_TRUE (EditorProbe::skinPicture (first).empty()) << crashing.name;
        EXPECT_EQ (rememberedSkin(), juce::String()) << crashing.name;
        editor.reset();

        // The next start asks the painter for nothing.
        auto& next = makeEditor();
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
    EditorProbe::setSkinDeadline (e, wave::panel::SkinLimits::loadDeadlineMs * VANTREL_SKIN_DEADLINE_SCALE);
    ASSERT_TRUE (e.loadPanelSkin (skin, true).wasOk());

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
    EXPECT_EQ (e.getPanelSkinFile(), juce::File());
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);
    // Not the skin's fault: it stays remembered for a start where the painter is there.
    EXPECT_EQ (rememberedSkin(), skin.getFullPathName());

    const auto refused = e.loadPanelSkin (skin, true);
    EXPECT_TRUE (refused.getErrorMessage().startsWith ("The SVG panel skin was refused: custom skins cannot be drawn here, because "
                                                       "the program that draws them ("))
        << refused.getErrorMessage();
    EXPECT_TRUE (refused.getErrorMessage().endsWith (") is missing beside Vantrel.")) << refused.getErrorMessage();
    EXPECT_NE (EditorProbe::panelPicture (e), nullptr);

    e.setSize (1169, 521);
    e.rebuildPanelImage();
    EXPECT_TRUE (EditorProbe::panelImage (e).isValid());
}
} // namespace
} // namespace wave::test
