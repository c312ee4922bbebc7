/*
 * These tests tie the built-in panel picture to the generator that writes it, to the editor code
 * that finds controls in it, and to the colours it is drawn in. The first compares bytes, the
 * second walks the XML and accepts a short list of element shapes, and the third renders the
 * picture and probes a pixel at the centre of each region and LED that parsePanelRegions reports.
 * The last does the same with fixed probe points for the small pictures of knobs, buttons, LEDs
 * and the slider. Sizes, colours and counts are written out here as literals, so a deliberate
 * change of the artwork has to be repeated in this code.
 */
#include "plugin/editor/PanelRegions.h"
#include "plugin/processor/PanelTables.h"

#include <WaveAssets.h>

#include <gtest/gtest.h>

#include <set>

using namespace wave::panel;

namespace
{

juce::String builtInPanelText()
{
    // The size is passed along, so the text ends at the asset's stated length.
    return juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize);
}

juce::Rectangle<float> viewBoxOf (const juce::Drawable& d)
{
    // An SVG with a view box is loaded as a composite whose content area is that box. This differs
    // from the drawable bounds, which follow what is actually drawn.
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&d))
        return composite->getContentArea();

    // An empty rectangle makes the callers' comparison with the expected box fail.
    return {};
}

// Renders a picture at `scale` pixels per unit, with its view box at the image's origin.
juce::Image render (const juce::Drawable& d, float scale)
{
    const auto box = viewBoxOf (d);
    // The image starts cleared, so places the picture does not paint stay transparent, which the
    // alpha checks rely on. The software image type avoids the platform's own image formats.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (box.getWidth() * scale), juce::roundToInt (box.getHeight() * scale),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Moving comes before scaling, so the offset is in picture units. At scale 4 a point 13 units
    // from the box's left edge lands on pixel 52.
    d.draw (g, 1.0f, juce::AffineTransform::translation (-box.getX(), -box.getY()).scaled (scale));
    return image;
}

juce::String colourAt (const juce::Image& image, float x, float y, float scale)
{
    // Truncating picks the pixel that contains the point. The display string without alpha is six
    // upper-case hex digits, so expected colours must be written as "#050506", not in lower case
    // or shortened.
    return "#" + image.getPixelAt (static_cast<int> (x * scale), static_cast<int> (y * scale)).toDisplayString (false);
}

bool isPlainNumber (const juce::String& s)
{
    // The character list turns away units, exponents and plus signs, such as "12px" or "1e3". The
    // empty string needs its own check because it contains nothing forbidden.
    return s.isNotEmpty() && s.containsOnly ("-0123456789.") && s.getDoubleValue() == s.getDoubleValue();
}

// Runs the generator into a file and returns what it wrote.
juce::MemoryBlock generate (const juce::File& target)
{
    juce::ChildProcess generator;
    juce::MemoryBlock bytes;

    // Passing an array keeps a path with spaces as one argument. With flags of 0 the generator's
    // console output is not captured, so no pipe has to be read while waiting.
    if (generator.start (juce::StringArray { VANTREL_PANELGEN, target.getFullPathName() }, 0))
    {
        generator.waitForProcessToFinish (60000);

        if (generator.getExitCode() == 0)
            target.loadFileAsData (bytes);
    }

    // Still empty when the generator could not be started or returned an error code.
    return bytes;
}

} // namespace

TEST (PanelPicture, TheGeneratorMakesTheSamePictureEveryTimeAndItIsTheOneBuiltIn)
{
    juce::TemporaryFile first (".svg"), second (".svg");
    const auto a = generate (first.getFile());
    const auto b = generate (second.getFile());

    // Two failed runs would both give empty blocks and compare equal, so this has to come before
    // the comparisons.
    ASSERT_GT (a.getSize(), 0u);
    EXPECT_EQ (a, b);
    EXPECT_EQ (a, juce::MemoryBlock (WaveAssets::VantrelPanel_svg,
                                     static_cast<std::size_t> (WaveAssets::VantrelPanel_svgSize)));
}

TEST (PanelPicture, HoldsOnlyPlainlyWrittenControlsAtItsTopLevel)
{
    const auto xml = juce::parseXML (builtInPanelText());
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "svg");
    EXPECT_EQ (xml->getStringAttribute ("width"), "2338");
    EXPECT_EQ (xml->getStringAttribute ("height"), "1042");
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 2338 1042");

    // No lettering from fonts, no pictures, no references, no styles anywhere.
    const std::set<juce::String> forbidden { "text", "image", "use", "style", "script", "filter", "pattern", "foreignObject", "mask", "clipPath" };
    // A std::function lets the lambda call itself by name. The walk goes through all depths, so it
    // also covers the contents of groups and definitions, which the loop further down skips.
    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& e)
    {
        EXPECT_EQ (forbidden.count (e.getTagName()), 0u) << e.getTagName();
        EXPECT_FALSE (e.hasAttribute ("style") || e.hasAttribute ("class")) << e.getTagName();

        for (const auto* child : e.getChildIterator())
            visit (*child);
    };
    visit (*xml);

    // At the top level: groups of decoration, the definitions, and the controls - each of the
    // exact kinds the editor recognises, with presentation attributes and bare numbers.
    int dots = 0, slots = 0;

    for (const auto* e : xml->getChildIterator())
    {
        const auto tag = e->getTagName();
        // Failures below are reported with the element's own text, since the checks themselves do
        // not say which element they were looking at.
        SCOPED_TRACE (e->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());

        if (tag == "g" || tag == "defs")
            continue;

        // Stops the test here because the code below treats whatever is not a circle as a rect.
        ASSERT_TRUE (tag == "circle" || tag == "rect");

        for (const char* name : { "cx", "cy", "r", "x", "y", "width", "height", "rx", "ry" })
            if (e->hasAttribute (name))
                EXPECT_TRUE (isPlainNumber (e->getStringAttribute (name))) << name;

        const auto fill = e->getStringAttribute ("fill");

        if (tag == "circle")
        {
            const auto r = e->getStringAttribute ("r");
            // Radius and fill are compared as text, so "17.0" would fail where "17" passes.
            EXPECT_TRUE ((r == "17" && fill == "#555353") || (r == "14.5" && (fill == "#676767" || fill == "#DA2E2E"))
                         || (r == "3" && fill == "#6C0455"));
            dots += r == "3";
            continue;
        }

        const auto w = e->getStringAttribute ("width"), h = e->getStringAttribute ("height");
        // The fill is left open for this size, while the slightly smaller red shape below must
        // have its exact colour.
        const bool pill = w == "61" && h == "30" && e->getStringAttribute ("rx") == "15";
        const bool redPill = w == "60" && h == "29" && e->getStringAttribute ("rx") == "14.5" && fill == "#DA2E2E";
        const bool fader = w == "28" && h == "169";
        const bool slot = w == "6" && h == "123";
        EXPECT_TRUE (pill || redPill || fader || slot);
        slots += slot;

        if (e->hasAttribute ("transform"))
        {
            // "rotate(a px py)" about the rect's own corner, single spaces.
            EXPECT_TRUE (pill);
            // For a rect at x 100 and y 200 this gives "100 200)", so the whole attribute has to
            // read "rotate(-45 100 200)" or the same with -90. Another pivot, a comma or an extra
            // space fails.
            const auto pivot = e->getStringAttribute ("x") + " " + e->getStringAttribute ("y") + ")";
            EXPECT_TRUE (e->getStringAttribute ("transform") == "rotate(-45 " + pivot
                         || e->getStringAttribute ("transform") == "rotate(-90 " + pivot);
        }
    }

    // The checks in the loop cannot notice an element that is absent, so the totals do.
    EXPECT_EQ (dots, 87);
    EXPECT_EQ (slots, 8);
}

TEST (PanelPicture, DrawsExactlyTheViewBoxAndEachControlInItsColour)
{
    // Declared first so that it is destroyed last, after the drawable that depends on it.
    const juce::ScopedJuceInitialiser_GUI gui; // drawables are components
    const auto xml = juce::parseXML (builtInPanelText());
    ASSERT_NE (xml, nullptr);
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);

    // Nothing crosses the picture's edges, so its content bounds are its view box: editors and
    // tools that fit the content into a window put every control where the tables say.
    EXPECT_EQ (drawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 2338.0f, 1042.0f));
    EXPECT_EQ (viewBoxOf (*drawable), juce::Rectangle<float> (0.0f, 0.0f, 2338.0f, 1042.0f));

    // At scale 1 one panel unit is one pixel, so region centres serve directly as pixel positions.
    const auto image = render (*drawable, 1.0f);
    ASSERT_EQ (image.getWidth(), 2338);
    ASSERT_EQ (image.getHeight(), 1042);

    // The regions come from the same XML as the drawing but by the editor's own parser, so a
    // disagreement between the two shows up as a wrong colour at a centre.
    const auto layout = parsePanelRegions (*xml);

    for (const auto& r : layout.regions)
    {
        SCOPED_TRACE (r.centre.toString().toStdString());

        if (! r.isDragControl)
        {
            // Buttons, turned ones included, are drawn where the editor finds them: grey, but
            // for the red ones of the keyboard area (glide, octave up and down) and Shift.
            const bool red = r.switchId == 6 || r.switchId == 12 || r.switchId == 73 || r.controllerCode == shiftControllerCode;
            EXPECT_EQ (colourAt (image, r.centre.x, r.centre.y, 1.0f), red ? "#DA2E2E" : "#676767");
        }
        else if (r.isFader)
            EXPECT_EQ (colourAt (image, r.centre.x, r.centre.y, 1.0f), "#050506") << "the fader's slot";
        else if (r.isDragControl)
            EXPECT_EQ (colourAt (image, r.centre.x, r.centre.y, 1.0f), "#555353") << "a knob";
    }

    for (const auto& led : layout.leds)
        EXPECT_EQ (colourAt (image, led.x, led.y, 1.0f), "#6C0455") << led.x << ", " << led.y;

    // The picture is opaque everywhere.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
}

TEST (PanelPicture, SmallPicturesAreTheirViewBoxesWithTheirColours)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    struct Probe
    {
        float x, y;
        // Either "#" and six digits, compared without alpha, or "#" and eight digits, which asks
        // for a fully transparent pixel.
        const char* colour;
    };

    struct Case
    {
        const char* name;
        const char* data;
        int size;
        float width, height;
        std::vector<Probe> probes;
    };

    // Points away from the centre tell more than size alone: button_vertical has to be grey at y 3
    // and at y 58 of its 61 units, and the knobs have to be darker near the top than at the middle
    // probe.
    const Case cases[] {
        { "Slider", WaveAssets::Slider_svg, WaveAssets::Slider_svgSize, 26, 50,
          { { 1.5f, 2.5f, "#98A1B6" }, { 13, 25.5f, "#342E36" }, { 13, 5.5f, "#4E4A62" }, { 13, 45.5f, "#4E4A62" }, { 13, 8, "#98A1B6" } } },
        { "Knob1", WaveAssets::Knob1_svg, WaveAssets::Knob1_svgSize, 34, 34, { { 17, 17, "#555353" }, { 17, 5, "#292929" } } },
        { "Knob_red1", WaveAssets::Knob_red1_svg, WaveAssets::Knob_red1_svgSize, 35, 35, { { 17.5f, 17.5f, "#DA2E2E" }, { 17, 6, "#8A1C1C" } } },
        { "Knob_red_large1", WaveAssets::Knob_red_large1_svg, WaveAssets::Knob_red_large1_svgSize, 90, 90,
          { { 45, 60, "#DA2E2E" }, { 45.5f, 17.5f, "#8A1C1C" } } },
        { "button_edit", WaveAssets::button_edit_svg, WaveAssets::button_edit_svgSize, 65, 65,
          { { 32.17f, 32.17f, "#676767" }, { 2, 2, "#00000000" } } },
        { "button_round", WaveAssets::button_round_svg, WaveAssets::button_round_svgSize, 30, 30, { { 15, 15, "#676767" } } },
        { "button_vertical", WaveAssets::button_vertical_svg, WaveAssets::button_vertical_svgSize, 30, 61,
          { { 15, 30.5f, "#676767" }, { 15, 3, "#676767" }, { 15, 58, "#676767" } } },
        { "LED_OFF", WaveAssets::LED_OFF_svg, WaveAssets::LED_OFF_svgSize, 6, 6, { { 3, 3, "#535353" } } },
        { "LED_ON_GREEN", WaveAssets::LED_ON_GREEN_svg, WaveAssets::LED_ON_GREEN_svgSize, 6, 6, { { 3, 3, "#A7FF02" } } },
        { "LED_ON_RED", WaveAssets::LED_ON_RED_svg, WaveAssets::LED_ON_RED_svgSize, 6, 6, { { 3, 3, "#FF0000" } } },
        { "LED_ON_YELLOW", WaveAssets::LED_ON_YELLOW_svg, WaveAssets::LED_ON_YELLOW_svgSize, 6, 6, { { 3, 3, "#FFEA02" } } },
    };

    // Enlarging keeps smoothed edges narrow beside the tiny shapes: an LED of 6 units becomes 24
    // pixels wide, and its probe at 3, 3 reads pixel 12, 12.
    constexpr float scale = 4.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = juce::parseXML (juce::String::fromUTF8 (c.data, c.size));
        ASSERT_NE (xml, nullptr);
        const auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr);

        const juce::Rectangle<float> box (0.0f, 0.0f, c.width, c.height);
        // Exact here, since the view box is read from the file and not computed from flattened
        // shapes.
        EXPECT_EQ (viewBoxOf (*drawable), box);
        // The transparent frame makes the content bounds the view box (to rounding: strokes
        // and turned shapes are flattened into paths).
        const auto bounds = drawable->getDrawableBounds();
        EXPECT_NEAR (bounds.getX(), 0.0f, 0.01f);
        EXPECT_NEAR (bounds.getY(), 0.0f, 0.01f);
        EXPECT_NEAR (bounds.getRight(), c.width, 0.01f);
        EXPECT_NEAR (bounds.getBottom(), c.height, 0.01f);

        const auto image = render (*drawable, scale);

        for (const auto& p : c.probes)
        {
            const auto expected = juce::String (p.colour);
            const auto pixel = image.getPixelAt (static_cast<int> (p.x * scale), static_cast<int> (p.y * scale));

            // Nine characters means the transparent form. Just the alpha is compared, because the
            // colour of a fully transparent pixel has no meaning.
            if (expected.length() == 9)
                EXPECT_EQ (pixel.getAlpha(), 0) << p.x << ", " << p.y;
            else
                EXPECT_EQ ("#" + pixel.toDisplayString (false), expected) << p.x << ", " << p.y;
        }
    }
}
