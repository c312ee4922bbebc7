// The skin painter's own work, without a child process: the checks of the root, the rewriting of
// <use> and href for the framework's renderer, the images a skin links to, and the drawing.

#include "skinpainter/SkinPainting.h"

#include "TestFolders.h"
#include "editor/SkinSamples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wave::test
{
namespace
{
using wave::skin::Verdict;

// Every row goes through prepareSkin and is checked for two things: the verdict, and that a root
// comes back exactly when the verdict is drawn. The rows whose size is wrong are otherwise
// well-formed SVG, so the size alone decides them.
TEST (SkinPainting, TheRootMustBeSvgOfThePanelsSizeWhateverUnitFollows)
{
    struct Case
    {
        const char* name;
        juce::String text;
        Verdict verdict;
    };
    // The rows are chosen so that one property decides each. The html row carries the right width,
    // height and view box, so only its tag name can earn notSvg. The view box 0 0 1169 521 is
    // exactly half of 2338 by 1042: the right proportions are not enough, the numbers themselves
    // must match. A view box may separate its numbers with commas, but a fifth number spoils it.
    const Case cases[] {
        { "plain", svg ({}), Verdict::drawn },
        { "root in capitals", "<SVG width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\"></SVG>", Verdict::drawn },
        { "view box with commas", svg ({}, R"~(width="2338" height="1042" viewBox="0,0,2338,1042")~"), Verdict::drawn },
        { "size in px", svg ({}, R"~(width="2338px" height="1042px" viewBox="0 0 2338 1042")~"), Verdict::drawn },
        { "size in pt", svg ({}, R"~(width="2338pt" height="1042pt" viewBox="0 0 2338 1042")~"), Verdict::drawn },
        { "size in mm", svg ({}, R"~(width="2338mm" height="1042mm" viewBox="0 0 2338 1042")~"), Verdict::drawn },
        { "five numbers", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 2338 1042 5")~"), Verdict::wrongSize },
        { "no width", svg ({}, R"~(height="1042" viewBox="0 0 2338 1042")~"), Verdict::wrongSize },
        { "no view box", svg ({}, R"~(width="2338" height="1042")~"), Verdict::wrongSize },
        { "another view box", svg ({}, R"~(width="2338" height="1042" viewBox="0 0 1169 521")~"), Verdict::wrongSize },
        { "not svg", "<html width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\"/>", Verdict::notSvg },
        { "not xml", "just text", Verdict::notPlainXml },
        { "an entity of its own", svg ("<g id=\"&own;\"/>"), Verdict::notPlainXml },
    };
    for (const auto& c : cases)
    {
        const auto prepared = wave::skin::prepareSkin (c.text);
        EXPECT_EQ (prepared.verdict, c.verdict) << c.name << ": " << prepared.reason;
        // A caller may take a non-null root as proof of acceptance, so a refusal must never leave
        // a tree behind.
        EXPECT_EQ (prepared.root != nullptr, c.verdict == Verdict::drawn) << c.name;
        if (prepared.root != nullptr)
        {
            // A unit after the size does not scale the picture.
            EXPECT_EQ (prepared.root->getStringAttribute ("width"), "2338") << c.name;
            EXPECT_EQ (prepared.root->getStringAttribute ("height"), "1042") << c.name;
        }
    }
}

TEST (SkinPainting, AUseBecomesAGroupHoldingACopyOfWhatItNames)
{
    // The two string pieces join into one body, which makes defs child 0 of the root and the use
    // child 1. The index lookups below depend on that order.
    const auto xml = juce::parseXML (svg (R"~(<defs><circle id="k" r="5" fill="#0f0"/></defs>)~"
                                          R"~(<use id="u" xlink:href="#k" x="10" y="20" width="3" transform="rotate(5)" stroke="#fff"/>)~"));
    ASSERT_NE (xml, nullptr);
    // The source tree is only read. The result is a separate tree with its own owner, so the
    // checks below look at the rewritten elements and not at the parsed ones.
    const auto rewritten = wave::skin::rewriteForRenderer (*xml);
    ASSERT_NE (rewritten, nullptr);
    const auto* group = rewritten->getChildElement (1);
    ASSERT_NE (group, nullptr);
    EXPECT_EQ (group->getTagName(), "g");
    EXPECT_EQ (group->getStringAttribute ("id"), "u");
    EXPECT_EQ (group->getStringAttribute ("stroke"), "#fff");
    // The order matters. The rightmost transform acts first, so the circle's centre moves from (0,
    // 0) to (10, 20) and is then turned by 5 degrees about the origin. With the two swapped, the
    // centre would stay at (10, 20).
    EXPECT_EQ (group->getStringAttribute ("transform"), "rotate(5) translate(10 20)");
    // x and y now live on in the translate, so leaving them would state the offset twice. The link
    // must go as well, since the copy inside the group has taken its place.
    for (const char* gone : { "x", "y", "width", "xlink:href" })
        EXPECT_FALSE (group->hasAttribute (gone)) << gone;
    ASSERT_EQ (group->getNumChildElements(), 1);
    const auto* copy = group->getChildElement (0);
    EXPECT_EQ (copy->getTagName(), "circle");
    EXPECT_EQ (copy->getStringAttribute ("fill"), "#0f0");
    EXPECT_FALSE (copy->hasAttribute ("id")); // the renderer finds the original by its id, not a copy
    // The definition keeps its id, so other references to #k still find exactly one element.
    EXPECT_EQ (rewritten->getChildElement (0)->getChildElement (0)->getStringAttribute ("id"), "k");
}

// The rewritten tree is judged by how many circles it holds, counting originals as well as copies,
// and by having no use left in it.
TEST (SkinPainting, UsesThatLoopOrNameNothingDrawNothingAndChainsAreFollowed)
{
    struct Case
    {
        const char* name;
        juce::String body;
        int circles; // in the rewritten tree
    };
    // In the first four rows the count stays 1 because a loop or a missing target adds no copy,
    // while the circle beside it survives. In the chain, k is one circle, the use a holds a second
    // and the last use holds a copy of that, which makes 3. In the last row k is one, the group g
    // holds two copies and the use of g repeats both, which makes 5.
    const Case cases[] {
        { "a use of itself", R"~(<use id="u" xlink:href="#u"/><circle r="1"/>)~", 1 },
        { "a use of an element it lies in", R"~(<g id="top"><circle r="1"/><g><use xlink:href="#top"/></g></g>)~", 1 },
        { "two uses of each other", R"~(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/><circle r="1"/>)~", 1 },
        { "a use of nothing", R"~(<use xlink:href="#missing"/><use xlink:href="other.svg#k"/><circle r="1"/>)~", 1 },
        { "a use of a use of a circle", R"~(<circle id="k" r="1"/><use id="a" xlink:href="#k"/><use xlink:href="#a"/>)~", 3 },
        { "a use of a group of uses", R"~(<circle id="k" r="1"/><g id="g"><use xlink:href="#k"/><use xlink:href="#k"/></g><use xlink:href="#g"/>)~", 5 },
    };
    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML (svg (c.body));
        ASSERT_NE (xml, nullptr) << c.name;
        const auto rewritten = wave::skin::rewriteForRenderer (*xml);
        ASSERT_NE (rewritten, nullptr) << c.name;
        int circles = 0;
        // Walks the tree with its own stack instead of recursion. The order of visits does not
        // matter, as the elements are only counted, and the raw pointers stay valid because
        // rewritten owns them for the whole loop.
        std::vector<const juce::XmlElement*> pending { rewritten.get() };
        while (! pending.empty())
        {
            const auto* e = pending.back();
            pending.pop_back();
            circles += e->getTagName() == "circle" ? 1 : 0;
            // Holds for the uses that draw nothing too: they must be dropped or replaced, not
            // passed on to the renderer.
            EXPECT_NE (e->getTagName(), "use") << c.name;
            for (const auto* child : e->getChildIterator())
                pending.push_back (child);
        }
        EXPECT_EQ (circles, c.circles) << c.name;
    }
}

TEST (SkinPainting, UsesThatMultiplyBeyondAPanelAreRefusedForTheirMemory)
{
    // Ten uses of the level below, twelve levels deep: 10^12 elements once every use is drawn.
    juce::String body = R"~(<g id="a0"><rect width="1" height="1"/></g>)~";
    // Each group names the one before it ten times, so a1 stands for 10 rectangles, a2 for 100 and
    // a12 for 10^12. The text itself holds only 120 use elements, so its length gives no hint of
    // the cost.
    for (int level = 1; level <= 12; ++level)
        body << "<g id=\"a" << level << "\">" << juce::String::repeatedString ("<use xlink:href=\"#a" + juce::String (level - 1) + "\"/>", 10) << "</g>";
    // The verdict has to be reached without building the full expansion, which would not fit in
    // memory.
    const auto prepared = wave::skin::prepareSkin (svg (body));
    EXPECT_EQ (prepared.verdict, Verdict::tooMuchMemory);
    EXPECT_EQ (prepared.root, nullptr);
}

TEST (SkinPainting, PlainHrefsAreGivenAsTheRendererReadsThem)
{
    // After the two pieces are joined, the root's children are a, b, the image and c, at indices 0
    // to 3.
    const auto xml = juce::parseXML (svg (R"~(<linearGradient id="a"/><linearGradient id="b" href="#a"/><image href="data:,"/>)~"
                                          R"~(<linearGradient id="c" href="#a" xlink:href="#b"/>)~"));
    const auto rewritten = wave::skin::rewriteForRenderer (*xml);
    ASSERT_NE (rewritten, nullptr);
    // The rewritten tree carries every link under xlink:href, whichever spelling the skin used,
    // and does so for gradients and images alike.
    EXPECT_EQ (rewritten->getChildElement (1)->getStringAttribute ("xlink:href"), "#a");
    EXPECT_EQ (rewritten->getChildElement (2)->getStringAttribute ("xlink:href"), "data:,");
    EXPECT_EQ (rewritten->getChildElement (3)->getStringAttribute ("xlink:href"), "#b"); // the XLink one wins, as in SVG 2
}

// The square is 50 units wide at the origin and the use shifts it by 100. Drawn in place it would
// cover (25, 25); drawn through the use it covers 100 to 150 on both axes, with (125, 125) at its
// centre.
TEST (SkinPainting, ASymbolIsDrawnOnlyWhereAUseNamesIt)
{
    const auto prepared = wave::skin::prepareSkin (
        svg (R"~(<symbol id="s"><rect width="50" height="50" fill="#ff00ff"/></symbol><use xlink:href="#s" x="100" y="100"/>)~"));
    ASSERT_NE (prepared.root, nullptr);
    const auto drawable = wave::skin::buildSkin (*prepared.root);
    ASSERT_NE (drawable, nullptr);
    // At a width of 2338 one unit of the view box is one pixel, so the points below can be read
    // straight from the skin's coordinates.
    const auto picture = wave::skin::drawSkin (*drawable, 2338);
    EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, 2338, 1042));
    // Where nothing is drawn the picture is opaque black, not transparent.
    EXPECT_EQ (picture.getPixelAt (25, 25), juce::Colour (0xff000000));
    EXPECT_EQ (picture.getPixelAt (125, 125), juce::Colour (0xffff00ff));
}

TEST (SkinPainting, TheBuiltInPanelIsDrawnAsTheEditorDrawsIt)
{
    // The painter's picture of the built-in panel is the editor's own drawing of it.
    const auto prepared = wave::skin::prepareSkin (builtInPanelSkin());
    ASSERT_NE (prepared.root, nullptr);
    // Only the width is given, here half the panel's. The height follows from the proportions:
    // 1042 / 2 = 521, the height of the image it is compared with.
    const auto painted = wave::skin::drawSkin (*wave::skin::buildSkin (*prepared.root), 1169);

    const auto xml = juce::parseXML (builtInPanelSkin());
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    // Cleared to black and held in a software image, so that both pictures start from the same
    // background and the pixels can be read back directly.
    juce::Image own (juce::Image::RGB, 1169, 521, true, juce::SoftwareImageType());
    {
        // The inner block ends the graphics context before any pixel of the image is read.
        juce::Graphics g (own);
        const auto area = dynamic_cast<juce::DrawableComposite&> (*drawable).getContentArea();
        // Three corners fix the mapping: the content area's top left, top right and bottom left
        // land on the matching corners of the 1169 by 521 image.
        drawable->draw (g, 1.0f, juce::AffineTransform::fromTargetPoints (area.getTopLeft(), { 0.0f, 0.0f }, area.getTopRight(), { 1169.0f, 0.0f },
                                                                          area.getBottomLeft(), { 0.0f, 521.0f }));
    }
    int different = 0;
    // Samples every third pixel in both directions, 390 columns by 174 rows. There is no
    // tolerance: a single differing sample fails the test.
    for (int y = 0; y < 521; y += 3)
        for (int x = 0; x < 1169; x += 3)
            different += painted.getPixelAt (x, y) != own.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (different, 0);
}
// A PNG file of one colour.
juce::MemoryBlock pngOf (juce::Colour colour)
{
    // The image starts with undefined contents, which is harmless only because the next line fills
    // all of it.
    juce::Image image (juce::Image::RGB, 8, 8, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// One folder tree serves both halves: first readLinkedImage is asked directly about each kind of
// link, then whole skins are drawn with some of the same links.
TEST (SkinPainting, ImagesComeOnlyAsRegularFilesFromTheSkinsOwnFolderOrEmbedded)
{
    ScratchFolder root ("vantrel-skin-links");
    const auto skins = root.dir.getChildFile ("skins");
    // Creating sub also creates skins above it, which does not exist yet.
    ASSERT_TRUE (skins.getChildFile ("sub").createDirectory().wasOk());
    // Both calls encode the same picture, so the size from one fits the data of the other. The
    // temporaries live until the write has finished.
    ASSERT_TRUE (skins.getChildFile ("red.png").replaceWithData (pngOf (juce::Colours::red).getData(), pngOf (juce::Colours::red).getSize()));
    ASSERT_TRUE (skins.getChildFile ("sub/red.png").replaceWithData (pngOf (juce::Colours::red).getData(), pngOf (juce::Colours::red).getSize()));
    // Lies beside the skins folder, not in it. It is a valid image, so a refusal can only be due
    // to where it is.
    const auto elsewhere = root.dir.getChildFile ("green.png");
    ASSERT_TRUE (elsewhere.replaceWithData (pngOf (juce::Colours::lime).getData(), pngOf (juce::Colours::lime).getSize()));
    // The file the method is called on is the target and the argument is the link to create, so
    // skins/link.png points to the green image outside.
    ASSERT_TRUE (elsewhere.createSymbolicLink (skins.getChildFile ("link.png"), true));
    // A link to a folder: up/green.png has no step up in its text and ends in a regular file, yet
    // leaves the skin's folder on the way.
    ASSERT_TRUE (root.dir.createSymbolicLink (skins.getChildFile ("up"), true));
    // This device never reports an end, so reading it to the end would not finish.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (skins.getChildFile ("zero.png"), true));
    ASSERT_EQ (::mkfifo (skins.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600), 0); // no writer: an open would wait

    // What a link may name.
    for (const auto* link : { "red.png", "./red.png", "sub/red.png", "sub//red.png" })
        EXPECT_TRUE (wave::skin::readLinkedImage (skins, link).has_value()) << link;
    // Some of these would reach an image if followed: file:red.png names a file accepted above
    // under its plain name, and sub/../../green.png starts inside the folder but ends beside it.
    // The name sub is a folder, and the empty name and the dot stand for the skin's folder itself.
    const juce::String refused[] { elsewhere.getFullPathName(), "../green.png", "sub/../../green.png", "link.png", "up/green.png",
                                   "zero.png", "fifo.png", "/dev/stdin", "/dev/zero", "file:red.png", "file:///dev/stdin",
                                   "sub\\red.png", "missing.png", "sub", "", "." };
    for (const auto& link : refused)
        EXPECT_FALSE (wave::skin::readLinkedImage (skins, link).has_value()) << link;
    // The limit is in bytes. A PNG's signature alone takes 8, so no complete image fits in 10,
    // while the same file passes above without this limit.
    EXPECT_FALSE (wave::skin::readLinkedImage (skins, "red.png", 10).has_value()) << "larger than asked";
    EXPECT_FALSE (wave::skin::readLinkedImage ({}, "red.png").has_value()) << "no folder";

    // Drawn: the skin's own image and an embedded one; a file elsewhere, a step up, a pipe and a
    // device are left out, and nothing waits.
    const auto embedded = juce::Base64::toBase64 (pngOf (juce::Colours::blue).getData(), pngOf (juce::Colours::blue).getSize());
    // The images are 100 wide and start 200 apart, so x + 50 is the middle of each and no image
    // overlaps the next. Both spellings of the link are used.
    const auto text = skinSvg ("<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" href=\"red.png\"/>"
                               "<image x=\"200\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"" + elsewhere.getFullPathName() + "\"/>"
                               "<image x=\"400\" y=\"0\" width=\"100\" height=\"100\" href=\"../green.png\"/>"
                               "<image x=\"600\" y=\"0\" width=\"100\" height=\"100\" href=\"fifo.png\"/>"
                               "<image x=\"800\" y=\"0\" width=\"100\" height=\"100\" href=\"data:image/png;base64," + embedded + "\"/>"
                               "<image x=\"1000\" y=\"0\" width=\"100\" height=\"100\" href=\"sub/red.png\"/>");
    // The folder is given only here; buildSkin gets nothing but the finished root.
    const auto prepared = wave::skin::prepareSkin (text, skins);
    ASSERT_NE (prepared.root, nullptr);
    const auto drawable = wave::skin::buildSkin (*prepared.root);
    ASSERT_NE (drawable, nullptr);
    const auto picture = wave::skin::drawSkin (*drawable, wave::skin::panelWidth);
    EXPECT_EQ (picture.getPixelAt (50, 50), juce::Colours::red);
    // A refused link costs only its own image: the skin is still accepted, and the background
    // shows in that place.
    EXPECT_EQ (picture.getPixelAt (250, 50), juce::Colours::black);
    EXPECT_EQ (picture.getPixelAt (450, 50), juce::Colours::black);
    EXPECT_EQ (picture.getPixelAt (650, 50), juce::Colours::black);
    EXPECT_EQ (picture.getPixelAt (850, 50), juce::Colours::blue);
    EXPECT_EQ (picture.getPixelAt (1050, 50), juce::Colours::red);

    // Without the skin's folder only the embedded image is drawn.
    const auto alone = wave::skin::prepareSkin (text);
    ASSERT_NE (alone.root, nullptr);
    const auto aloneDrawn = wave::skin::drawSkin (*wave::skin::buildSkin (*alone.root), wave::skin::panelWidth);
    EXPECT_EQ (aloneDrawn.getPixelAt (50, 50), juce::Colours::black);
    EXPECT_EQ (aloneDrawn.getPixelAt (850, 50), juce::Colours::blue);
}

} // namespace
} // namespace wave::test
