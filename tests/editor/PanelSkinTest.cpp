// Panel skins on the editor's side: what its checks refuse before the painter is started (and
// with which message), the halvings of a skin's picture, and how pictures are mapped. What the
// painter makes of a skin is in tests/skinpainter.

#include "plugin/editor/PanelSkin.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wave::test
{
namespace
{
using namespace wave::panel;

juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// Shared by every refusal in the table below, so a file refused for another reason, or with other
// words, fails the test. The 64 in the text is the bound that the two cases with 63 and 64 groups
// pin from either side.
const juce::String notPlainXml = invalidSkinMessageFor ("the file is not plain XML (a document type that declares entities, "
                                                        "markup the parser would misread, or elements nested deeper than 64 levels)");

TEST (PanelSkin, TheChecksBeforeDrawingRefuseOnlyWhatTheParserWouldReadWithoutBound)
{
    // One file to check: the name only labels a failure, since all cases are written to the same
    // path.
    struct Case
    {
        const char* name;
        juce::String text;
        bool passes;
    };
    // The root that svg() adds counts as a level: 63 nested groups make 64 levels and pass, 64
    // make 65 and are refused. The passing cases also show that these checks leave a wrong size,
    // style sheets, filters and masks alone.
    const Case cases[] {
        { "plain", svg ("<rect width=\"10\" height=\"10\" fill=\"#123456\"/>"), true },
        { "a bare document type", svg ({}, panelSizeAttributes, "<!DOCTYPE svg>"), true },
        { "a public document type", svg ({}, panelSizeAttributes,
                                         "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                                         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"),
          true },
        { "a style sheet instruction", svg ({}, panelSizeAttributes,
                                            "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.css\"?>"),
          true },
        { "text, styles, images, filters and masks", svg (R"~(<style>.a{fill:red}</style><text>x</text><image/><filter id="f"/><mask id="m"/>)~"), true },
        { "64 levels", svg (repeated ("<g>", 63) + repeated ("</g>", 63)), true },
        { "character references", svg (R"~(<rect width="5" height="5" fill="&#x23;123456"/>)~"), true },
        { "not the panel's size (the painter's to say)", svg ({}, R"~(width="10" height="10")~"), true },

        { "an internal subset", svg ("<text>&l2;</text>", panelSizeAttributes,
                                     "<!DOCTYPE svg [<!ENTITY l1 \"aaaaaaaaaa\"><!ENTITY l2 \"&l1;&l1;&l1;&l1;\">]>"),
          false },
        { "an entity from an external definition", svg ("<text>&zero;</text>", panelSizeAttributes,
                                                         "<!DOCTYPE svg SYSTEM \"/dev/zero\">"),
          false },
        { "two document types", "<!DOCTYPE svg><!DOCTYPE svg>" + svg ({}), false },
        { "an entity of its own", svg ("<g id=\"&own;\"/>"), false },
        { "65 levels", svg (repeated ("<g>", 64) + repeated ("</g>", 64)), false },
        { "200,000 levels", svg (repeated ("<g>", 200000) + repeated ("</g>", 200000)), false },
        { "an unterminated comment", svg ("<!-- never closed"), false },
        { "not XML", "just text", false },
        { "empty", "", false },
    };

    ScratchFolder folder ("vantrel-skin-checks");
    const auto file = folder.dir.getChildFile ("skin.svg");
    for (const auto& c : cases)
    {
        // Ends the whole test on failure, because the file could still hold the previous case's
        // text and the check would then judge the wrong one.
        ASSERT_TRUE (file.replaceWithText (c.text));
        const auto result = checkSkinBeforeDrawing (file);
        if (c.passes)
            EXPECT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), notPlainXml) << c.name;
    }
}

TEST (PanelSkin, FilesThatAreNotSmallRegularFilesAreRefusedWithoutWaiting)
{
    ScratchFolder folder ("vantrel-skin");
    const auto good = folder.dir.getChildFile ("good.svg");
    // The control: an ordinary small file in the same folder, so that the refusals below can only
    // come from the size or kind of the file.
    ASSERT_TRUE (good.replaceWithText (svg ("<rect width=\"4\" height=\"4\"/>")));

    // Twenty megabytes: a valid picture followed by a long comment.
    const auto large = folder.dir.getChildFile ("large.svg");
    {
        // The inner block closes the stream, which writes out what it still buffers, before the
        // file is checked.
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.openedOk());
        out << svg ({}) << "<!--";
        // 1 << 20 is 1,048,576 one-byte characters; twenty blocks come to 20,971,520 bytes, well
        // over the 8,388,608 of 8 MiB. The comment is closed after the root, so size is the one
        // ground for refusal.
        const juce::String block = repeated ("x", 1 << 20);
        for (int i = 0; i < 20; ++i)
            out << block;
        out << "-->";
    }
    const auto toZero = folder.dir.getChildFile ("zero.svg");
    // The link's own name looks like an ordinary skin, but reading through it never reaches an
    // end, so the check has to judge what the link leads to.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (toZero, true));

    // A named pipe with no writer: opening it for reading would wait for ever.
    const auto pipe = folder.dir.getChildFile ("pipe.svg");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_TRUE (checkSkinBeforeDrawing (good).wasOk());
    EXPECT_EQ (checkSkinBeforeDrawing (large).getErrorMessage(), invalidSkinMessageFor ("the file is larger than 8 MiB"));
    // A link to a device, a pipe, the device itself, a folder, a missing file and an empty path
    // all get the same message. There is no timeout here: a check that opened the pipe and waited
    // would hang the test rather than fail it.
    for (const auto& file : { toZero, pipe, juce::File ("/dev/zero"), folder.dir, folder.dir.getChildFile ("missing.svg"), juce::File() })
    {
        EXPECT_EQ (checkSkinBeforeDrawing (file).getErrorMessage(), invalidSkinMessageFor ("the file cannot be read as a regular file"))
            << file.getFullPathName();

        // The painter is never started for them.
        const auto picture = loadSkinPicture (file);
        EXPECT_TRUE (picture.result.failed());
        EXPECT_FALSE (picture.image.isValid());
        EXPECT_FALSE (picture.keepsTheSkin);
    }
}

TEST (PanelSkin, ARefusalByThePainterNamesWhatEndedIt)
{
    // The seconds are passed in from SkinLimits but spelled out in the expected text, so changing
    // either limit fails here until the message is looked at again.
    EXPECT_EQ (refusedSkinMessageFor (processorTimeSkinReason (SkinLimits::painterCpuSeconds)),
               "The SVG panel skin was refused: the skin needs more than 3 s of processor time to draw.");
    EXPECT_EQ (refusedSkinMessageFor (memorySkinReason), "The SVG panel skin was refused: the skin needs more memory than a panel may use.");
    EXPECT_EQ (refusedSkinMessageFor (brokenSkinReason), "The SVG panel skin was refused: the skin could not be drawn.");
    EXPECT_EQ (refusedSkinMessageFor (busyMachineSkinReason (SkinLimits::backstopSeconds)),
               "The SVG panel skin was refused: the computer was too busy to draw the skin within 60 s; it may be drawn another time.");
    EXPECT_EQ (refusedSkinMessageFor (fullTemporaryFolderReason),
               "The SVG panel skin was refused: its picture could not be written into the temporary folder, which may be full.");
}

// A picture whose pixels are their own coordinates, modulo 256.
juce::Image numberedPicture (int width, int height)
{
    // The image starts uncleared, which is fine because the loops set every pixel.
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour::fromRGB (juce::uint8 (x), juce::uint8 (y), juce::uint8 (x ^ y)));
    return image;
}

TEST (PanelSkin, APictureIsKeptWithItsHalvingsEachTheMeanOfWhatItCovers)
{
    // The odd height makes the halvings round up: 9 rows become 5, then 3, then 2, as the width
    // goes 20, 10, 5, 3.
    const auto widest = numberedPicture (20, 9);
    const auto levels = pictureLevels (widest, 4);
    // Must stop the test on a mismatch, since the lines below index up to levels[3].
    ASSERT_EQ (levels.size(), 4u); // 20, 10, 5, 3
    EXPECT_EQ (levels[1].getBounds(), juce::Rectangle<int> (0, 0, 10, 5));
    EXPECT_EQ (levels[2].getBounds(), juce::Rectangle<int> (0, 0, 5, 3));
    EXPECT_EQ (levels[3].getBounds(), juce::Rectangle<int> (0, 0, 3, 2));

    // Pixel (3, 2) of the first halving covers (6..7, 4..5) of the picture.
    const auto mean = [&widest] (int x, int y, auto channel)
    {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                sum += channel (widest.getPixelAt (2 * x + dx, 2 * y + dy));
        // Adding 2 rounds to the nearest instead of down. For pixel (3, 2) red sums 6 + 7 + 6 + 7
        // = 26 and gives 28 / 4 = 7, where plain division gives 6; blue sums 2 + 3 + 3 + 2 = 10
        // and gives 3, not 2.
        return (sum + 2) / 4;
    };
    const auto p = levels[1].getPixelAt (3, 2);
    EXPECT_EQ (p.getRed(), mean (3, 2, [] (juce::Colour c) { return (int) c.getRed(); }));
    EXPECT_EQ (p.getGreen(), mean (3, 2, [] (juce::Colour c) { return (int) c.getGreen(); }));
    EXPECT_EQ (p.getBlue(), mean (3, 2, [] (juce::Colour c) { return (int) c.getBlue(); }));

    // The level drawn from is the narrowest at least as wide as what it fills.
    EXPECT_EQ (&pictureLevelFor (levels, 20.0f), &levels[0]);
    // Just over 10 already needs the 20 wide level, so a picture is shrunk rather than stretched.
    // Addresses are compared, which requires the function to return a reference into the vector
    // and not a copy.
    EXPECT_EQ (&pictureLevelFor (levels, 11.0f), &levels[0]);
    EXPECT_EQ (&pictureLevelFor (levels, 10.0f), &levels[1]);
    EXPECT_EQ (&pictureLevelFor (levels, 6.0f), &levels[1]);
    EXPECT_EQ (&pictureLevelFor (levels, 1.0f), &levels[3]);
    // Nothing is 400 wide, so the widest level is the fallback.
    EXPECT_EQ (&pictureLevelFor (levels, 400.0f), &levels[0]);
}

TEST (PanelSkin, APictureIsMappedByItsViewBoxNotByWhatItDraws)
{
    // A picture that leaves a margin: one red square at (100, 50) and a stroke that pokes out of
    // the frame. Mapped by its view box, the square stays where the picture has it.
    const auto xml = juce::parseXML (
        svg (R"~(<rect x="100" y="50" width="20" height="20" fill="#ff0000"/><line x1="-50" y1="2000" x2="3000" y2="2000" stroke="#00ff00" stroke-width="30"/>)~"));
    ASSERT_NE (xml, nullptr);
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);
    // The stroke runs from x = -50 to 3000 and lies near y = 2000, yet the area stays that of the
    // view box.
    EXPECT_EQ (pictureArea (*drawable), juce::Rectangle<float> (0.0f, 0.0f, 2338.0f, 1042.0f));

    // Exactly half the view box each way, so coordinates halve. It is cleared to black, which the
    // two checks outside the square rely on.
    juce::Image image (juce::Image::RGB, 1169, 521, true);
    {
        // The graphics context is gone before any pixel is read, so the drawing is finished by
        // then.
        juce::Graphics g (image);
        drawPictureInto (g, *drawable, image.getBounds().toFloat());
    }
    // The square spans 100 to 120 by 50 to 70 in the picture, hence 50 to 60 by 25 to 35 here.
    // This pixel is its middle; the next two lie beyond its lower right and upper left corners, so
    // a shifted or enlarged square would be noticed.
    EXPECT_EQ (image.getPixelAt (55, 30), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (70, 40), juce::Colour (0xff000000));
    EXPECT_EQ (image.getPixelAt (40, 20), juce::Colour (0xff000000));
}
} // namespace
} // namespace wave::test
