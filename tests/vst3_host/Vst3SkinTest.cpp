// The built VST3 plug-in's panel skins as a host sees them: the plug-in loaded from its bundle
// through the framework's VST3 hosting, with a skin remembered in the user's configuration,
// opens its editor at once, and the skin's painter draws on a thread of the plug-in's own. The
// plug-in finds the skin painter beside its own library inside the bundle (the host is the
// process's executable); a skin that crashes the framework's renderer is refused and forgotten
// with the host left standing, and the next editor opens without it; a skin that draws for half a
// minute is refused for its processor time; what drawing programs write is shown and kept. Each
// editor's opening time, the time to the painter's answer and what the host holds are printed.
// The host here ignores its children's ends (SIGCHLD), as some hosts do: the verdicts hold.

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
juce::int64 residentBytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return 0;
}

// Whether a thread of this process draws a skin.
bool drawingSkin()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Vantrel skin")
            return true;
    return false;
}

juce::String skin (const juce::String& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\">" + body + "</svg>";
}

class Vst3Skin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! bundle.isDirectory())
            GTEST_SKIP() << "no VST3 bundle at " << bundle.getFullPathName();
        ::setenv ("HOME", home.dir.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        ::signal (SIGCHLD, SIG_IGN);
        ASSERT_TRUE (rememberedSkin.getParentDirectory().createDirectory().wasOk());

        format.findAllTypesForFile (types, bundle.getFullPathName());
        ASSERT_EQ (types.size(), 1);
    }

    // Opens an editor of a fresh instance and closes it again; the time the host waited for it.
    double openEditor()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance == nullptr)
            return 0.0;
        const auto before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_NE (editor, nullptr);
        // The editor's timer takes the painter's answer: the message loop runs until the drawing
        // thread is gone (a hang guard, not a time limit) and a little after.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes (3);
        while (drawingSkin() && std::chrono::steady_clock::now() < guard)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        const auto answered = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        std::printf ("    the editor opened in %.3f s, the skin's answer was there after %.2f s; the host holds %.1f MB more\n",
                     seconds, answered, static_cast<double> (residentBytes() - before) / 1.0e6);
        editor.reset();
        instance.reset();
        return seconds;
    }

    juce::String remembered() const { return rememberedSkin.loadFileAsString(); }

    const juce::File bundle { VANTREL_VST3_BUNDLE };
    wave::test::ScratchFolder home { "vantrel-vst3-skin" };
    const juce::File config = home.dir.getChildFile (".config");
    const juce::File rememberedSkin = config.getChildFile ("Vantrel/firmware-folder-panel-skin.txt");
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
};

TEST_F (Vst3Skin, ARememberedSkinThatCrashesTheRendererIsRefusedAndForgottenInTheHost)
{
    // 12,000 shallow segments over one row: the renderer asks for tens of gigabytes and writes
    // through the null pointer it gets back.
    const auto crashing = home.dir.getChildFile ("crashing.svg");
    ASSERT_TRUE (crashing.replaceWithText (
        skin ("<path d=\"M 100 500" + juce::String::repeatedString (" l255 .9 l-255 -.9", 6000) + "\" fill=\"#ffffff\"/>")));
    ASSERT_TRUE (rememberedSkin.replaceWithText (crashing.getFullPathName()));

    std::printf ("  a remembered skin that crashes the renderer:\n");
    openEditor();
    EXPECT_EQ (remembered(), juce::String()) << "the refused skin is still remembered";

    std::printf ("  the next editor:\n");
    openEditor();
    EXPECT_EQ (remembered(), juce::String());
}

TEST_F (Vst3Skin, EverySkinIsShownOrRefusedAndForgotten)
{
    const auto file = home.dir.getChildFile ("skin.svg");
    const auto open = [&] (const wave::test::SkinSample& skin)
    {
        EXPECT_TRUE (file.replaceWithText (skin.text));
        EXPECT_TRUE (rememberedSkin.replaceWithText (file.getFullPathName()));
        std::printf ("  %s:\n", skin.name);
        openEditor();
    };
    for (const auto& skin : wave::test::crashingSkins())
    {
        open (skin);
        EXPECT_EQ (remembered(), juce::String()) << skin.name;
    }
    for (const auto& skin : wave::test::slowSkins())
    {
        open (skin); // drawn, or refused for its processor time
        if (juce::String (skin.name).startsWith ("twenty") || juce::String (skin.name).startsWith ("400"))
            EXPECT_EQ (remembered(), juce::String()) << skin.name;
    }
    for (const auto& skin : wave::test::ordinarySkins())
    {
        open (skin);
        if (VANTREL_SKIN_DEADLINE_SCALE == 1) // a sanitizer build's painter may need more processor time than it has
            EXPECT_EQ (remembered(), file.getFullPathName()) << skin.name;
    }
}

TEST_F (Vst3Skin, ARememberedGoodSkinIsShownAndKept)
{
    const auto good = home.dir.getChildFile ("good.svg");
    ASSERT_TRUE (good.replaceWithText (skin (R"~(<rect width="2338" height="1042" fill="#204060"/><text x="100" y="100">VANTREL</text>)~")));
    ASSERT_TRUE (rememberedSkin.replaceWithText (good.getFullPathName()));

    std::printf ("  a remembered good skin:\n");
    openEditor();
    if (VANTREL_SKIN_DEADLINE_SCALE == 1) // a sanitizer build's painter may need more processor time than it has
        EXPECT_EQ (remembered(), good.getFullPathName());

    std::printf ("  the built-in panel:\n");
    ASSERT_TRUE (rememberedSkin.replaceWithText (""));
    openEditor();
}
} // namespace
