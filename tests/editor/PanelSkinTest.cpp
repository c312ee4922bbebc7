// Panel skins: what passes, what is refused with which message, and hostile files that must be
// refused without a crash or a hang; pictures are mapped by their view box.

#include "plugin/editor/PanelSkin.h"

#include "WaveAssets.h"
#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wave::test
{
namespace
{
using namespace wave::panel;

juce::String svg (const juce::String& body, const juce::String& attributes = R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~",
                  const juce::String& prologue = {})
{
    return prologue + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attributes + ">"
         + body + "</svg>";
}

juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// <use> of <use> of ... ten times over, twelve deep: 10^12 elements once expanded.
juce::String useBomb()
{
    juce::String body = R"~(<g id="a0"><rect width="1" height="1"/></g>)~";
    for (int level = 1; level <= 12; ++level)
        body << "<g id=\"a" << level << "\">" << repeated ("<use xlink:href=\"#a" + juce::String (level - 1) + "\"/>", 10) << "</g>";
    return svg (body);
}

struct SkinCase
{
    const char* name;
    juce::String text;
    const char* message; // nullptr: accepted
};

TEST (PanelSkin, TextsAreAcceptedOrRefusedWithTheirMessage)
{
    const SkinCase cases[] {
        { "plain", svg ("<rect width=\"10\" height=\"10\" fill=\"#123456\"/>"), nullptr },
        { "root in capitals", "<SVG width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\"></SVG>", nullptr },
        { "view box with commas", svg ({}, R"~(width="2338" height="1042" viewBox="0,0,2338,1042")~"), nullptr },
        { "width in px", svg ({}, R"~(width="2338px" height="1042px" viewBox="0 0 2338 1042")~"), nullptr },
        { "bare document type", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~", "<!DOCTYPE svg>"), nullptr },
        { "five numbers", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 2338 1042 5")~"), skinSizeMessage },
        { "no width", svg ({}, R"~(height="1042" viewBox="0 0 2338 1042")~"), skinSizeMessage },
        { "width in mm", svg ({}, R"~(width="2338mm" height="1042" viewBox="0 0 2338 1042")~"), skinSizeMessage },
        { "other view box", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 1169 521")~"), skinSizeMessage },
        { "not svg", "<html width=\"2338\"/>", invalidSkinMessage },
        { "empty", "", invalidSkinMessage },
        { "not xml", "just text", invalidSkinMessage },
        { "document type to /dev/zero",
          svg ("<text>&zero;</text>", R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~",
               "<!DOCTYPE svg SYSTEM \"/dev/zero\">"),
          invalidSkinMessage },
        { "public document type", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~",
                                       "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"/dev/zero\">"),
          invalidSkinMessage },
        { "internal subset", svg ("<text>&l2;</text>", R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~",
                                  "<!DOCTYPE svg [<!ENTITY l1 \"aaaaaaaaaa\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;\">]>"),
          invalidSkinMessage },
        { "self use", svg (R"~(<use id="u" xlink:href="#u"/>)~"), invalidSkinMessage },
        { "use of an ancestor", svg (R"~(<g id="top"><g><use xlink:href="#top"/></g></g>)~"), invalidSkinMessage },
        { "use of the root", svg (R"~(<use href="#root"/>)~", R"~(id="root" width="2338" height="1042" viewBox="0 0 2338 1042")~"),
          invalidSkinMessage },
        { "two uses of each other", svg (R"~(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)~"), invalidSkinMessage },
        { "use bomb", useBomb(), invalidSkinMessage },
        { "use of a group", svg (R"~(<g id="g"><rect width="1" height="1"/></g><use xlink:href="#g"/>)~"), invalidSkinMessage },
        { "use of a missing element", svg (R"~(<use xlink:href="#nothing"/>)~"), invalidSkinMessage },
        { "link outside the picture", svg (R"~(<use xlink:href="other.svg#r"/>)~"), invalidSkinMessage },
        { "two elements of one id", svg (R"~(<rect id="r" width="1" height="1"/><rect id="r" width="2" height="2"/>)~"), nullptr },
        { "an empty clip path found first",
          svg (R"~(<clipPath id="c"/><clipPath id="c"><rect width="9" height="9"/></clipPath><rect width="5" height="5" clip-path="url(#c)"/>)~"),
          invalidSkinMessage },
        { "fill of a shape, not a gradient", svg (R"~(<rect id="r" width="1" height="1"/><rect width="5" height="5" fill="url(#r)"/>)~"),
          invalidSkinMessage },
        { "mask reference", svg (R"~(<rect width="5" height="5" mask="url(#m)"/>)~"), invalidSkinMessage },
        { "colour inherit", svg (R"~(<g fill="#123"><rect width="5" height="5" fill="inherit"/></g>)~"), invalidSkinMessage },
        { "CDATA", svg ("<g><![CDATA[x]]></g>"), invalidSkinMessage },
        { "entity of its own", svg ("<g id=\"&own;\"/>"), invalidSkinMessage },
        { "close tag of another element", svg ("<g></rect>"), invalidSkinMessage },
        { "text after the root", svg ({}) + "<g/>", invalidSkinMessage },
        { "editor data with a prefix", svg (R"~(<sodipodi:namedview id="nv"><inkscape:grid/></sodipodi:namedview><metadata><rdf:RDF/></metadata><title>Dark</title>)~"),
          nullptr },
        { "gradients, clip path, use and dashes",
          svg (R"~(<defs><linearGradient id="a" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#123"/></linearGradient>)~"
               R"~(<linearGradient id="b" xlink:href="#a" gradientTransform="rotate(30)"/><clipPath id="c"><rect width="500" height="500"/></clipPath>)~"
               R"~(<circle id="k" cx="0" cy="0" r="17"/></defs><g clip-path="url(#c)" style="fill:url(#b);stroke:#fff;stroke-dasharray:4,2">)~"
               R"~(<rect width="100" height="100"/><use xlink:href="#k" transform="translate(200 200)"/></g>)~"),
          nullptr },
        { "character references", svg (R"~(<rect width="5" height="5" fill="&#x23;123456"/><!-- a comment -->)~"), nullptr },
        { "image", svg (R"~(<image width="99999" height="99999" xlink:href="data:image/png;base64,AAAA"/>)~"), invalidSkinMessage },
        { "image in a group", svg (R"~(<g><g><IMAGE width="1" height="1"/></g></g>)~"), invalidSkinMessage },
        { "65 nested groups", svg (repeated ("<g>", 64) + repeated ("</g>", 64)), invalidSkinMessage },
        { "200,000 nested groups", svg (repeated ("<g>", 200000) + repeated ("</g>", 200000)), invalidSkinMessage },
        { "unterminated comment", svg ("<!-- never closed"), invalidSkinMessage },
    };

    for (const auto& c : cases)
    {
        const auto picture = skinPictureFromText (c.text);
        if (c.message == nullptr)
        {
            EXPECT_TRUE (picture.result.wasOk()) << c.name << ": " << picture.result.getErrorMessage() << " | " << picture.reason;
            EXPECT_NE (picture.drawable, nullptr) << c.name;
        }
        else
        {
            EXPECT_EQ (picture.result.getErrorMessage(), juce::String (c.message)) << c.name << " | " << picture.reason;
            EXPECT_EQ (picture.drawable, nullptr) << c.name;
        }
    }
}

TEST (PanelSkin, SixtyFourLevelsOfGroupsAndAUseOfASiblingPass)
{
    // The root and 63 groups: 64 levels.
    EXPECT_TRUE (skinPictureFromText (svg (repeated ("<g>", 63) + repeated ("</g>", 63))).result.wasOk());
    EXPECT_TRUE (skinPictureFromText (svg (R"~(<defs><rect id="r" width="5" height="5"/></defs><use xlink:href="#r"/>)~")).result.wasOk());
}

TEST (PanelSkin, FilesThatAreNotSmallRegularFilesAreRefusedWithoutWaiting)
{
    ScratchFolder folder ("vantrel-skin");
    const auto good = folder.dir.getChildFile ("good.svg");
    ASSERT_TRUE (good.replaceWithText (svg ("<rect width=\"4\" height=\"4\"/>")));

    // Twenty megabytes: a valid picture followed by a long comment.
    const auto large = folder.dir.getChildFile ("large.svg");
    {
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.openedOk());
        out << svg ({}) << "<!--";
        const juce::String block = repeated ("x", 1 << 20);
        for (int i = 0; i < 20; ++i)
            out << block;
        out << "-->";
    }
    const auto toZero = folder.dir.getChildFile ("zero.svg");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (toZero, true));

    // A named pipe with no writer: opening it for reading would wait for ever.
    const auto pipe = folder.dir.getChildFile ("pipe.svg");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_TRUE (loadSkinPicture (good).result.wasOk());
    for (const auto& file : { large, toZero, pipe, juce::File ("/dev/zero"), folder.dir, folder.dir.getChildFile ("missing.svg"), juce::File() })
    {
        const auto picture = loadSkinPicture (file);
        EXPECT_EQ (picture.result.getErrorMessage(), juce::String (invalidSkinMessage)) << file.getFullPathName();
        EXPECT_EQ (picture.drawable, nullptr);
    }
}

// What the probe process said about one skin file.
struct ProbeOutcome
{
    bool finished = false;
    bool accepted = false;
    double ms = 0.0; // to build, or to refuse
    juce::String output;
};

ProbeOutcome probe (const juce::File& file)
{
    ProbeOutcome outcome;
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { VANTREL_SKIN_PROBE, file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return outcome;
    if (! process.waitForProcessToFinish (120000))
    {
        process.kill();
        outcome.output = "still running after two minutes";
        return outcome;
    }
    outcome.output = process.readAllProcessOutput().trim();
    const auto code = process.getExitCode();
    outcome.finished = (code == 0 && outcome.output.startsWith ("accepted ")) || (code == 1 && outcome.output.startsWith ("refused "));
    outcome.accepted = code == 0;
    outcome.ms = outcome.output.fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
    return outcome;
}

TEST (PanelSkin, HostileSkinsAreRefusedInAProcessOfTheirOwn)
{
    // Each file is loaded by a process of its own under limits of time and memory: a crash, a
    // hang or an allocation without end shows as a probe that did not finish. (How long the
    // accepted skins take is measured by the editor benchmarks.)
    ScratchFolder folder ("vantrel-hostile-skins");
    for (const auto& skin : hostileSkins())
    {
        const auto file = folder.dir.getChildFile ("hostile.svg");
        ASSERT_TRUE (file.replaceWithText (skin.text));
        const auto outcome = probe (file);
        std::printf ("%-55s %s\n", skin.name, outcome.output.toRawUTF8());
        EXPECT_TRUE (outcome.finished) << skin.name << ": " << outcome.output;
        EXPECT_FALSE (outcome.accepted) << skin.name << ": " << outcome.output;
    }
}

TEST (PanelSkin, TheBuiltInPanelAndALargeLegalSkinLoadInAProcessOfTheirOwn)
{
    ScratchFolder folder ("vantrel-good-skins");
    const SkinSample good[] {
        { "the built-in panel", juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize) },
        { "a large legal skin", largeLegalSkin() },
    };
    for (const auto& skin : good)
    {
        const auto direct = skinPictureFromText (skin.text);
        EXPECT_TRUE (direct.result.wasOk()) << skin.name << ": " << direct.reason;

        const auto file = folder.dir.getChildFile ("good.svg");
        ASSERT_TRUE (file.replaceWithText (skin.text));
        const auto outcome = probe (file);
        EXPECT_TRUE (outcome.finished && outcome.accepted) << skin.name << ": " << outcome.output;
        std::printf ("%s (%d bytes): %s\n", skin.name, (int) skin.text.getNumBytesAsUTF8(), outcome.output.toRawUTF8());
    }
}

TEST (PanelSkin, APictureIsMappedByItsViewBoxNotByWhatItDraws)
{
    // A skin that leaves a margin: one red square at (100, 50) and a stroke that pokes out of the
    // frame. Mapped by its view box, the square stays where the skin drew it.
    const auto picture = skinPictureFromText (
        svg (R"~(<rect x="100" y="50" width="20" height="20" fill="#ff0000"/><line x1="-50" y1="2000" x2="3000" y2="2000" stroke="#00ff00" stroke-width="30"/>)~"));
    ASSERT_NE (picture.drawable, nullptr);
    EXPECT_EQ (pictureArea (*picture.drawable), juce::Rectangle<float> (0.0f, 0.0f, 2338.0f, 1042.0f));

    juce::Image image (juce::Image::RGB, 1169, 521, true);
    {
        juce::Graphics g (image);
        drawPictureInto (g, *picture.drawable, image.getBounds().toFloat());
    }
    EXPECT_EQ (image.getPixelAt (55, 30), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (70, 40), juce::Colour (0xff000000));
    EXPECT_EQ (image.getPixelAt (40, 20), juce::Colour (0xff000000));
}
} // namespace
} // namespace wave::test
