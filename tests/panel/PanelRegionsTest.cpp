/*
 * Checks how parsePanelRegions turns an SVG picture of the panel into a PanelLayout of control
 * regions and LED dots. The first group of tests parses the built-in picture in a shared fixture
 * and compares the result with the switch, LED, knob and fader tables, joining the two by
 * position. The second group feeds small hand-written pictures through a helper that supplies the
 * root element, with values just inside and just outside the parser's size, colour and distance
 * limits. Because shapes find their table rows by coordinates, moving a shape without its row, or
 * a row without its shape, shows up here.
 */
#include "plugin/editor/PanelRegions.h"
#include "plugin/processor/PanelTables.h"

#include <WaveAssets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace wave::panel;

namespace
{

// The asset is read as zero-terminated UTF-8 text. parseXML answers null when the text is not
// valid XML, so a caller must test the pointer before using it, as the fixture does.
std::unique_ptr<juce::XmlElement> builtInPanel()
{
    return juce::parseXML (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg));
}

// The body becomes direct children of the root, the level at which the parser looks for shapes.
// Text that is not well-formed gives an empty layout, which looks the same as a shape the parser
// ignores, so a case that expects no region must still be well-formed to mean anything.
PanelLayout parse (const juce::String& svgBody)
{
    const auto xml = juce::parseXML ("<svg width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\">" + svgBody + "</svg>");
    return xml != nullptr ? parsePanelRegions (*xml) : PanelLayout {};
}

// Compares each axis on its own, limits included, so the match area is a square and not a circle:
// with a tolerance of 1.5, a point 1.4 off on both axes still counts.
bool near (juce::Point<float> p, float x, float y, float tolerance)
{
    return std::abs (p.x - x) <= tolerance && std::abs (p.y - y) <= tolerance;
}

// Google Test builds a fresh fixture for each test, so no test sees another's changes. A fatal
// failure in SetUp keeps the test body from running, which lets the tests use xml and layout
// without checking for null.
class BuiltInPanelRegions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xml = builtInPanel();
        ASSERT_NE (xml, nullptr) << "the built-in panel picture does not parse";
        layout = parsePanelRegions (*xml);
    }

    // Kept beside the layout so that a test can count raw shapes without going through the parser.
    std::unique_ptr<juce::XmlElement> xml;
    PanelLayout layout;
};

} // namespace

//==============================================================================================
// The built-in picture.

TEST_F (BuiltInPanelRegions, FindsEveryControlOfThePanel)
{
    // These counts come from a second, simpler set of size rules that does not use the parser: 119
    // circles and 35 rects must add up to the parser's 154 regions. A shape that the parser drops
    // or invents changes one side and not the other.
    int circles = 0, rects = 0;

    for (const auto* e : xml->getChildIterator())
    {
        // A missing attribute reads as 0, which fits none of the sizes below. The loop sees direct
        // children alone, as the parser does, so a shape inside a group counts on neither side.
        const auto r = e->getDoubleAttribute ("r");
        const auto w = e->getDoubleAttribute ("width"), h = e->getDoubleAttribute ("height");

        // Radii from 14 to 17 cover round buttons and ordinary knobs, and 45 is the large knob.
        // The rect sizes are the 61 by 30 pill, the 60 by 29 red pill and the 28 by 169 fader.
        if (e->hasTagName ("circle") && ((r >= 14.0 && r <= 17.0) || std::abs (r - 45.0) < 0.1))
            ++circles;
        else if (e->hasTagName ("rect") && ((std::abs (w - 61) < 0.1 && std::abs (h - 30) < 0.1) || (std::abs (w - 60) < 0.1 && std::abs (h - 29) < 0.1)
                                            || (std::abs (w - 28) < 0.1 && std::abs (h - 169) < 0.1)))
            ++rects;
    }

    EXPECT_EQ (circles, 119);
    EXPECT_EQ (rects, 35);
    EXPECT_EQ (layout.regions.size(), 154u);

    int drag = 0, faders = 0, switches = 0, controllers = 0, edit = 0, upright = 0, grey = 0;

    for (const auto& r : layout.regions)
    {
        // A bool adds 0 or 1, so each sum is the number of regions with that flag. The flags
        // overlap: a fader is counted as a drag control too.
        drag += r.isDragControl;
        faders += r.isFader;
        edit += r.isEditButton;
        upright += r.isVertical;
        grey += r.isRoundGrey;

        // Comparing two bools with EXPECT_NE acts as an exclusive or, so a button with both
        // numbers fails just like one with neither.
        if (! r.isDragControl)
        {
            // Every button is either a panel switch or a keyboard-controller button.
            EXPECT_NE (r.switchId >= 0, r.controllerCode >= 0) << "button at " << r.centre.toString();
            switches += r.switchId >= 0;
            controllers += r.controllerCode >= 0;
        }
        else
        {
            // switchId is not checked here because a fader, which is also a drag control, keeps
            // its ADC channel in that field.
            EXPECT_EQ (r.controllerCode, -1);
        }
    }

    // The totals fit together: 62 knob circles and 8 faders make 70 drag controls, 70 upper and 6
    // keyboard switches make 76, and 70 + 76 + 8 controller buttons gives the 154 regions. A
    // change to the picture or to a table has to keep these sums in step.
    EXPECT_EQ (drag, 70);
    EXPECT_EQ (faders, 8);
    EXPECT_EQ (switches, 76);
    EXPECT_EQ (controllers, 8);
    EXPECT_EQ (edit, 13);
    EXPECT_EQ (upright, 2);
    EXPECT_EQ (grey, 54);
    EXPECT_EQ (layout.leds.size(), 87u);
}

// Walks from the tables to the picture: each row must find one shape, so a missing and a doubled
// button both fail. Upper rows store x relative to the upper panel and get upperPanelLeft added,
// while keyboard rows already hold picture coordinates.
TEST_F (BuiltInPanelRegions, EverySwitchRowIsMatchedByExactlyOneShape)
{
    auto check = [this] (const SwitchRow& row, float pictureX, const std::string& what)
    {
        // Shapes are found by place alone and their id is compared afterwards, so a button in the
        // right place with the wrong id reports both ids instead of a missing row. Drag controls
        // are skipped because a knob takes no switch id.
        int found = 0;

        for (const auto& r : layout.regions)
            if (! r.isDragControl && near (r.centre, pictureX, row.y, 1.5f))
            {
                ++found;
                EXPECT_EQ (r.switchId, switchIdFor (row)) << what;
            }

        EXPECT_EQ (found, 1) << what;
    };

    for (std::size_t i = 0; i < visibleSwitches.size(); ++i)
        check (visibleSwitches[i], visibleSwitches[i].x + upperPanelLeft, "upper switch row " + std::to_string (i));

    for (std::size_t i = 0; i < keyboardPanelSwitches.size(); ++i)
        check (keyboardPanelSwitches[i], keyboardPanelSwitches[i].x, "keyboard switch row " + std::to_string (i));

    for (const auto& row : keyboardControllerButtons)
    {
        // Here the search goes by code and the position is what gets checked, so a code given to a
        // second shape far from its row is found too.
        int found = 0;

        for (const auto& r : layout.regions)
            if (r.controllerCode == row.code)
            {
                ++found;
                EXPECT_TRUE (near (r.centre, row.x, row.y, 1.5f)) << "code " << row.code;
            }

        EXPECT_EQ (found, 1) << "code " << row.code;
    }
}

// Both colour ids are compared, -1 included, so a one-colour LED that gains a second id fails. The
// tolerance is 1 unit, against 1.5 for buttons.
TEST_F (BuiltInPanelRegions, EveryLedRowIsMatchedByExactlyOneDot)
{
    auto check = [this] (const LedRow& row, float pictureX, const std::string& what)
    {
        int found = 0;

        for (const auto& led : layout.leds)
            if (near ({ led.x, led.y }, pictureX, row.y, 1.0f))
            {
                ++found;
                EXPECT_EQ (led.redLedId, row.redLedId) << what;
                EXPECT_EQ (led.greenLedId, row.greenLedId) << what;
            }

        EXPECT_EQ (found, 1) << what;
    };

    for (std::size_t i = 0; i < visibleLeds.size(); ++i)
        check (visibleLeds[i], visibleLeds[i].x + upperPanelLeft, "upper LED row " + std::to_string (i));

    for (std::size_t i = 0; i < keyboardPanelLeds.size(); ++i)
        check (keyboardPanelLeds[i], keyboardPanelLeds[i].x, "keyboard LED row " + std::to_string (i));

    // The checks above go from row to dot. This one goes from dot to row and catches a dot drawn
    // where no table row lies.
    for (const auto& led : layout.leds)
        EXPECT_TRUE (led.redLedId >= 0 || led.greenLedId >= 0) << "a dot at " << led.x << ", " << led.y << " is no LED of the tables";
}

TEST_F (BuiltInPanelRegions, FadersAreNumberedLeftToRightWithTheirSlots)
{
    std::vector<const PanelRegion*> faders;

    for (const auto& r : layout.regions)
        if (r.isFader)
            faders.push_back (&r);

    ASSERT_EQ (faders.size(), 8u);
    // After sorting, position i must hold index i, so a gap, a duplicate or a -1 among the indices
    // fails in the loop below.
    std::sort (faders.begin(), faders.end(), [] (auto* a, auto* b) { return a->faderIndex < b->faderIndex; });

    const float expectedX[] { 969, 1025, 1080, 1136, 1191, 1248, 1302, 1358 };

    for (int i = 0; i < 8; ++i)
    {
        const auto& f = *faders[static_cast<std::size_t> (i)];
        EXPECT_EQ (f.faderIndex, i);
        EXPECT_FLOAT_EQ (f.centre.x, expectedX[i]);
        // The travel comes from the narrow slot and not from the fader's own rect: a slot at 361
        // that is 123 high ends at 484, whereas a fader rect at 338 that is 169 high reaches down
        // to 507.
        EXPECT_FLOAT_EQ (f.faderTop, 361.0f);
        EXPECT_FLOAT_EQ (f.faderBottom, 484.0f);
        // For a fader, switchId carries the ADC channel, so code that reads a region must look at
        // isFader before it treats the number as a switch.
        EXPECT_EQ (f.switchId, performanceFaderAdcChannels[static_cast<std::size_t> (i)]);
        EXPECT_TRUE (f.isDragControl);
    }
}

TEST_F (BuiltInPanelRegions, KnobsEditButtonsAndButtonKinds)
{
    // A drag circle under every knob but the Data knob, which the editor draws on its own.
    for (std::size_t i = 0; i < knobLayout.size(); ++i)
    {
        const auto& k = knobLayout[i];
        int found = 0;

        for (const auto& r : layout.regions)
            if (r.isDragControl && ! r.isFader && near (r.centre, k.x + upperPanelLeft, k.y, 0.01f))
                ++found;

        // The zero matters as much as the ones: a circle of radius 45 under the Data knob would be
        // parsed as a drag region of its own.
        EXPECT_EQ (found, static_cast<int> (i) == dataKnobRow ? 0 : 1) << k.parameterId;
    }

    EXPECT_EQ (std::set<int> (layout.editButtonSwitchIds.begin(), layout.editButtonSwitchIds.end()),
               (std::set<int> { 8, 17, 86, 9, 18, 10, 19, 60, 67, 59, 66, 61, 11 }));
    // The two lists run in parallel, entry i of both describing one button. The assert ends the
    // test before the loop could index past the shorter list.
    ASSERT_EQ (layout.editButtonCentres.size(), layout.editButtonSwitchIds.size());

    // The Edit buttons' centres are the tables' three-decimal centres, after the rotation.
    for (std::size_t i = 0; i < layout.editButtonCentres.size(); ++i)
    {
        bool upper = true;
        const SwitchRow* row = nullptr;

        for (const auto& s : visibleSwitches)
            if (switchIdFor (s) == layout.editButtonSwitchIds[i])
                row = &s;

        // An id that is not in the upper table is taken to be keyboard row 3, which needs no panel
        // offset. Any other id that went missing from the upper table would be compared with that
        // row's position and fail.
        if (row == nullptr)
        {
            upper = false;
            row = &keyboardPanelSwitches[3];
        }

        EXPECT_NEAR (layout.editButtonCentres[i].x, row->x + (upper ? upperPanelLeft : 0.0f), 0.01f);
        EXPECT_NEAR (layout.editButtonCentres[i].y, row->y, 0.01f);
    }

    std::set<int> uprightIds;

    for (const auto& r : layout.regions)
        if (r.isVertical)
            uprightIds.insert (r.switchId);

    EXPECT_EQ (uprightIds, (std::set<int> { 3, 4 }));
}

//==============================================================================================
// The parser on small pictures: the edge cases of the rules.

TEST (PanelRegionParser, CirclesAreKnobsOrButtonsBySizeAndFill)
{
    // isDrag and isGrey are read just for cases with isRegion set.
    struct Case
    {
        const char* element;
        bool isRegion;
        bool isDrag;
        bool isGrey;
    };

    // The radii sit at the limits: 14 and 17 are still regions, 13.9 and 17.01 are not, and 16 is
    // already a knob despite its grey fill. Grey needs the exact fill and a radius close to 14.5:
    // 14.56 passes, 14.65 does not. The text 17px reads as 17, and a circle without a radius gives
    // no region.
    const Case cases[] {
        { R"svg(<circle cx="300" cy="300" r="17" fill="#555353"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="16.5" fill="#DA2E2E"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="45" fill="#DA2E2E"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="44.95"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="14.5" fill="#676767"/>)svg", true, false, true },
        { R"svg(<CIRCLE cx="300" cy="300" r="14.5" fill="#676767"/>)svg", true, false, true },
        { R"svg(<circle cx="300" cy="300" r="14.5" fill="#676768"/>)svg", true, false, false },
        { R"svg(<circle cx="300" cy="300" r="14.56" fill="#676767"/>)svg", true, false, true },
        { R"svg(<circle cx="300" cy="300" r="14.65" fill="#676767"/>)svg", true, false, false },
        { R"svg(<circle cx="300" cy="300" r="14" fill="#676767"/>)svg", true, false, false },
        { R"svg(<circle cx="300" cy="300" r="16" fill="#676767"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="17px"/>)svg", true, true, false },
        { R"svg(<circle cx="300" cy="300" r="13.9"/>)svg", false, false, false },
        { R"svg(<circle cx="300" cy="300" r="17.01"/>)svg", false, false, false },
        { R"svg(<circle cx="300" cy="300" r="45.2"/>)svg", false, false, false },
        { R"svg(<circle cx="300" cy="300"/>)svg", false, false, false },
        { R"svg(<g><circle cx="300" cy="300" r="17"/></g>)svg", false, false, false },
        { R"svg(<ellipse cx="300" cy="300" rx="17" ry="17"/>)svg", false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        const auto layout = parse (c.element);
        // Guards the access to regions[0] below. Being an assert, it ends the whole test at the
        // first wrong count, and the trace names the element that caused it.
        ASSERT_EQ (layout.regions.size(), c.isRegion ? 1u : 0u);

        if (c.isRegion)
        {
            const auto& r = layout.regions[0];
            EXPECT_EQ (r.isDragControl, c.isDrag);
            EXPECT_EQ (r.isRoundGrey, c.isGrey);
            EXPECT_EQ (r.centre, juce::Point<float> (300.0f, 300.0f));
            EXPECT_TRUE (r.shape.contains (300.0f, 300.0f));
            EXPECT_FALSE (r.isFader || r.isEditButton || r.isVertical);
            EXPECT_EQ (r.faderIndex, -1);
        }
    }
}

// Size and fill pick the pill, the red pill or the fader, and the angle then picks the kind of
// pill: -45 gives an Edit button, -90 a vertical one and -30 neither, although the outline still
// turns. The red pill turns at -45 without becoming an Edit button. A rotation without its own
// centre, like rotate(-45), and a translate leave the pill where it was.
TEST (PanelRegionParser, RectsArePillsRedPillsOrFadersAndTheirRotationGivesTheKind)
{
    struct Case
    {
        const char* element;
        bool isRegion;
        bool isEdit;
        bool isVertical;
        bool isFader;
        juce::Point<float> centre;
    };

    // A turned pill's centre is worked out from its corner. For rotate(-45 326 131.134) the half
    // size (30.5, 15) becomes ((30.5 + 15) * 0.7071, (15 - 30.5) * 0.7071) = (32.173, -10.960),
    // which gives (358.173, 120.174). At -90 the half size becomes (15, -30.5), so the corner (95,
    // 797) gives (110, 766.5).
    const Case cases[] {
        { R"svg(<rect x="100" y="100" width="61" height="30" rx="15"/>)svg", true, false, false, false, { 130.5f, 115.0f } },
        { R"svg(<rect x="326" y="131.134" width="61" height="30" rx="15" transform="rotate(-45 326 131.134)"/>)svg", true, true, false, false, { 358.173f, 120.174f } },
        { R"svg(<rect x="326" y="131.134" width="61" height="30" rx="15" transform="rotate(-45, 326, 131.134)"/>)svg", true, true, false, false, { 358.173f, 120.174f } },
        { R"svg(<rect x="326" y="131.134" width="61" height="30" rx="15" transform="rotate(-45,326,131.134)"/>)svg", true, true, false, false, { 358.173f, 120.174f } },
        { R"svg(<rect x="95" y="797" width="61" height="30" rx="15" transform="rotate(-90 95 797)"/>)svg", true, false, true, false, { 110.0f, 766.5f } },
        { R"svg(<rect x="100" y="100" width="61" height="30" rx="15" transform="rotate(-45)"/>)svg", true, false, false, false, { 130.5f, 115.0f } },
        { R"svg(<rect x="100" y="100" width="61" height="30" rx="15" transform="translate(5 5)"/>)svg", true, false, false, false, { 130.5f, 115.0f } },
        { R"svg(<rect x="100" y="100" width="61" height="30" rx="15" transform="rotate(-30 100 100)"/>)svg", true, false, false, false,
          { 100.0f + 30.5f * 0.8660254f + 15.0f * 0.5f, 100.0f - 30.5f * 0.5f + 15.0f * 0.8660254f } },
        { R"svg(<rect x="100" y="100" width="60" height="29" rx="14.5" fill="#DA2E2E"/>)svg", true, false, false, false, { 130.0f, 114.5f } },
        { R"svg(<rect x="100" y="100" width="60" height="29" rx="14.5" fill="#DA2E2E" transform="rotate(-45 100 100)"/>)svg", true, false, false, false,
          { 100.0f + (30.0f + 14.5f) * 0.70710678f, 100.0f + (14.5f - 30.0f) * 0.70710678f } },
        { R"svg(<rect x="100" y="100" width="60" height="29" rx="14.5" fill="#da2e2e"/>)svg", false, false, false, false, {} },
        { R"svg(<rect x="100" y="100" width="61" height="30"/>)svg", false, false, false, false, {} },
        { R"svg(<rect x="100" y="100" width="61" height="30" ry="15"/>)svg", false, false, false, false, {} },
        { R"svg(<rect x="955" y="338" width="28" height="169" rx="3"/>)svg", true, false, false, true, { 969.0f, 422.5f } },
        { R"svg(<RECT x="955" y="338" width="28.05" height="168.95"/>)svg", true, false, false, true, { 969.025f, 422.475f } },
        { R"svg(<rect x="966" y="361" width="6" height="123"/>)svg", false, false, false, false, {} },
        { R"svg(<rect x="0" y="0" width="2338" height="1042"/>)svg", false, false, false, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        const auto layout = parse (c.element);
        ASSERT_EQ (layout.regions.size(), c.isRegion ? 1u : 0u);

        if (! c.isRegion)
            continue;

        const auto& r = layout.regions[0];
        EXPECT_EQ (r.isEditButton, c.isEdit);
        EXPECT_EQ (r.isVertical, c.isVertical);
        EXPECT_EQ (r.isFader, c.isFader);
        // Among rects the fader is the one kind that drags, so the two flags must agree.
        EXPECT_EQ (r.isDragControl, c.isFader);
        EXPECT_FALSE (r.isRoundGrey);
        EXPECT_NEAR (r.centre.x, c.centre.x, 0.01f);
        EXPECT_NEAR (r.centre.y, c.centre.y, 0.01f);
        EXPECT_TRUE (r.shape.contains (r.centre)) << "the outline turns with the centre";
        EXPECT_EQ (layout.editButtonCentres.size(), c.isEdit ? 1u : 0u);
    }
}

TEST (PanelRegionParser, ShapesTakeTheIdsOfTheTableRowsAtTheirPositions)
{
    // A round button on upper-panel switch row 0 (98 + 66, 160), one 1.4 units off row 2 and one
    // 1.6 units off row 5; a round button on keyboard-controller row 0; a pill on the keyboard
    // area's row 4; a knob circle on a switch position, which never becomes a switch.
    const auto layout = parse (R"svg(<circle cx="164" cy="160" r="14.5" fill="#676767"/>)svg"
                               R"svg(<circle cx="165.4" cy="358" r="14.5" fill="#676767"/>)svg"
                               R"svg(<circle cx="165.6" cy="555" r="14.5" fill="#676767"/>)svg"
                               R"svg(<circle cx="982" cy="678" r="14.5" fill="#676767"/>)svg"
                               R"svg(<rect x="257.5" y="834" width="61" height="30" rx="15"/>)svg"
                               R"svg(<circle cx="164" cy="160" r="17"/>)svg"
                               R"svg(<rect x="1113.5" y="538" width="61" height="30" rx="15"/>)svg");

    // Regions keep the order of the elements, so index i is shape i above. Rects match by their
    // centre: the last one lies at 1113.5 + 30.5 = 1144, which is 1078 in upper-panel units once
    // the 66 is taken off.
    ASSERT_EQ (layout.regions.size(), 7u);
    EXPECT_EQ (layout.regions[0].switchId, 0);
    EXPECT_EQ (layout.regions[1].switchId, 1);
    EXPECT_EQ (layout.regions[2].switchId, -1);
    EXPECT_EQ (layout.regions[2].controllerCode, -1);
    EXPECT_EQ (layout.regions[3].switchId, -1);
    EXPECT_EQ (layout.regions[3].controllerCode, 39);
    EXPECT_EQ (layout.regions[4].switchId, 12);
    // Regions 0 and 5 share a centre. Regions are not merged the way LED dots are, and the radius
    // of 17 is what keeps the second one from taking the switch id.
    EXPECT_EQ (layout.regions[5].switchId, -1);
    EXPECT_TRUE (layout.regions[5].isDragControl);
    // Upper row 29 carries only action 71.
    EXPECT_EQ (layout.regions[6].switchId, 71);
}

TEST (PanelRegionParser, LedDotsAreMergedAtOnePlaceAndTakeTheirIds)
{
    const auto layout = parse (R"svg(<circle cx="163" cy="82" r="3" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="163.05" cy="82.05" r="3" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="163" cy="82.2" r="3" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="969" cy="171" r="3.05" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="396" cy="724.9" r="3" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="500" cy="500" r="3" fill="#6C0455"/>)svg"
                               R"svg(<circle cx="600" cy="600" r="3" fill="#6c0455"/>)svg"
                               R"svg(<circle cx="700" cy="600" r="3.2" fill="#6C0455"/>)svg");

    // Eight dots go in and five come out. The second lies 0.05 units off the first on each axis
    // and is merged into it, the seventh has its fill in lower case, and the eighth has a radius
    // of 3.2 where 3.05 still passes. The dot at (500, 500) fits no row and is kept with both ids
    // at -1.
    ASSERT_EQ (layout.leds.size(), 5u);
    EXPECT_EQ (layout.leds[0].redLedId, 9);
    EXPECT_EQ (layout.leds[1].redLedId, 9) << "0.2 units away is another dot, on the same row";
    EXPECT_EQ (layout.leds[2].redLedId, 97);
    EXPECT_EQ (layout.leds[2].greenLedId, 96);
    EXPECT_EQ (layout.leds[3].redLedId, 75);
    EXPECT_EQ (layout.leds[4].redLedId, -1);
    EXPECT_EQ (layout.leds[4].greenLedId, -1);
    EXPECT_TRUE (layout.regions.empty());
}

TEST (PanelRegionParser, OnlyTheFirstEightFadersAreNumberedAndSlotsFindTheNearestFader)
{
    juce::String svg;
    const float xs[] { 1358, 969, 1025, 1080, 1136, 1191, 1248, 1302, 700 };

    for (auto x : xs)
        svg << "<rect x=\"" << (x - 14.0f) << "\" y=\"338\" width=\"28\" height=\"169\"/>";

    // A slot centred 0.9 units off the first fader, a taller rect and a slot a unit off the
    // second, none for the rest.
    svg << R"svg(<rect x="1355.9" y="361" width="6" height="123"/>)svg"
        << R"svg(<rect x="967" y="350" width="6" height="140"/>)svg"
        << R"svg(<rect x="967" y="350" width="6" height="123"/>)svg";

    const auto layout = parse (svg);
    ASSERT_EQ (layout.regions.size(), 9u);

    // The fader at 700 is the leftmost but comes ninth in the document, so it stays at -1: the
    // first eight elements are taken in document order and then numbered by x. That is why 1358,
    // the first element, gets 7.
    const int expectedIndex[] { 7, 0, 1, 2, 3, 4, 5, 6, -1 };

    for (std::size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ (layout.regions[i].faderIndex, expectedIndex[i]) << "fader at " << xs[i];
        EXPECT_EQ (layout.regions[i].switchId,
                   expectedIndex[i] >= 0 ? performanceFaderAdcChannels[static_cast<std::size_t> (expectedIndex[i])] : -1);
    }

    // The slot at 1355.9 is 6 wide, so its centre is 1358.9, 0.9 units from the fader. The one at
    // 967 is centred on 970, a whole unit off 969, and is refused. A fader without a slot has 0
    // for both ends, so code that divides by the travel must expect zero.
    EXPECT_FLOAT_EQ (layout.regions[0].faderTop, 361.0f);
    EXPECT_FLOAT_EQ (layout.regions[0].faderBottom, 484.0f);
    EXPECT_FLOAT_EQ (layout.regions[1].faderTop, 0.0f) << "a slot a whole unit off belongs to no fader";
    EXPECT_FLOAT_EQ (layout.regions[1].faderBottom, 0.0f);
}

TEST (PanelRegionParser, HostileNumbersGiveNoShapeOutsideThePicture)
{
    // Numbers too large for a float read as 0; NaN texts are no numbers. Nothing crashes, and no
    // region carries a coordinate that is not finite.
    const auto layout = parse (R"svg(<circle cx="1e999" cy="-1e999" r="17"/>)svg"
                               R"svg(<circle cx="nan" cy="inf" r="14.5" fill="#676767"/>)svg"
                               R"svg(<rect x="1e40" y="0" width="61" height="30" rx="15" transform="rotate(1e40 1e40 5)"/>)svg"
                               R"svg(<rect x="0" y="0" width="61" height="30" rx="15" transform="rotate(-45 1e999 0)"/>)svg"
                               R"svg(<circle cx="1e39" cy="0" r="3" fill="#6C0455"/>)svg");

    // No count is asserted, so a shape may be dropped or placed at some finite point. 1e999 is too
    // large even for a double, while 1e39 and 1e40 fit a double and overflow on the way to a
    // float, so both conversions are exercised.
    for (const auto& r : layout.regions)
    {
        EXPECT_TRUE (r.centre.isFinite());
        EXPECT_TRUE (r.shape.getBounds().isFinite());
    }

    for (const auto& led : layout.leds)
        EXPECT_TRUE (std::isfinite (led.x) && std::isfinite (led.y));
}
