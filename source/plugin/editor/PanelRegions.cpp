#include "plugin/editor/PanelRegions.h"

#include "plugin/processor/PanelTables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace wave::panel
{
namespace
{

// Sizes in the picture are compared within a tenth of a unit; positions against the tables
// within 1.5 units for switches and 1 unit for LEDs.
constexpr float sizeTolerance = 0.1f;
constexpr float switchTolerance = 1.5f;
constexpr float ledTolerance = 1.0f;
constexpr float ledMergeDistance = 0.1f;
constexpr float faderSlotMatchDistance = 1.0f;

bool near (float value, float target) noexcept
{
    return std::abs (value - target) < sizeTolerance;
}

// A number attribute read from its leading decimal text ("2338px" reads 2338); a missing
// attribute reads 0, and so does a number too large for a float, so that no shape is built
// from an infinite coordinate.
float number (const juce::XmlElement& e, const char* name)
{
    const auto value = static_cast<float> (e.getDoubleAttribute (name, 0.0));
    return std::isfinite (value) ? value : 0.0f;
}

bool isElement (const juce::XmlElement& e, const char* name)
{
    return e.getTagName().equalsIgnoreCase (name);
}

struct Rotation
{
    float degrees = 0.0f;
    juce::Point<float> pivot;
};

// "rotate(a px py)" with the numbers separated by spaces or commas; empty tokens are dropped,
// as the renderer drops them, so "rotate(-45, 326, 131)" turns about (326, 131).
std::optional<Rotation> parseRotation (const juce::String& transform)
{
    const auto text = transform.trim();

    if (! text.startsWith ("rotate(") || ! text.endsWith (")"))
        return std::nullopt;

    juce::StringArray tokens;
    tokens.addTokens (text.substring (7, text.length() - 1), " ,", {});
    tokens.removeEmptyStrings();

    if (tokens.size() < 3)
        return std::nullopt;

    const Rotation rotation { tokens[0].getFloatValue(), { tokens[1].getFloatValue(), tokens[2].getFloatValue() } };

    if (! std::isfinite (rotation.degrees) || ! rotation.pivot.isFinite())
        return std::nullopt;

    return rotation;
}

PanelRegion newRegion()
{
    PanelRegion r;
    r.switchId = -1;
    r.controllerCode = -1;
    r.faderIndex = -1;
    return r;
}

std::optional<PanelRegion> regionFromCircle (const juce::XmlElement& e)
{
    const float r = number (e, "r");

    if (! ((r >= 14.0f && r <= 17.0f) || near (r, 45.0f)))
        return std::nullopt;

    const float cx = number (e, "cx");
    const float cy = number (e, "cy");

    auto region = newRegion();
    region.shape.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    region.centre = { cx, cy };
    region.isDragControl = r >= 16.0f;
    region.isRoundGrey = near (r, 14.5f) && e.getStringAttribute ("fill") == "#676767";
    return region;
}

std::optional<PanelRegion> regionFromRect (const juce::XmlElement& e)
{
    const float x = number (e, "x");
    const float y = number (e, "y");
    const float w = number (e, "width");
    const float h = number (e, "height");
    const float rx = number (e, "rx");

    const bool pill = near (w, 61.0f) && near (h, 30.0f) && near (rx, 15.0f);
    const bool redPill = near (w, 60.0f) && near (h, 29.0f) && near (rx, 14.5f) && e.getStringAttribute ("fill") == "#DA2E2E";
    const bool fader = near (h, 169.0f) && near (w, 28.0f);

    if (! (pill || redPill || fader))
        return std::nullopt;

    auto region = newRegion();
    region.shape.addRoundedRectangle (x, y, w, h, rx, rx);
    region.centre = { x + w * 0.5f, y + h * 0.5f };
    region.isFader = fader;
    region.isDragControl = fader;

    if (const auto rotation = parseRotation (e.getStringAttribute ("transform")))
    {
        const auto turn = juce::AffineTransform::rotation (rotation->degrees * 0.017453292f, rotation->pivot.x, rotation->pivot.y);
        region.shape.applyTransform (turn);
        region.centre.applyTransform (turn);

        if (pill)
        {
            region.isVertical = std::abs (rotation->degrees + 90.0f) < sizeTolerance;
            region.isEditButton = std::abs (rotation->degrees + 45.0f) < sizeTolerance;
        }
    }

    return region;
}

// The first row of a position table within the tolerance of (x, y) in both directions.
template <typename Table>
const typename Table::value_type* findRow (const Table& table, float x, float y, float tolerance)
{
    for (const auto& row : table)
        if (std::abs (row.x - x) <= tolerance && std::abs (row.y - y) <= tolerance)
            return &row;

    return nullptr;
}

void matchSwitch (PanelRegion& region)
{
    region.switchId = -1;

    if (region.isDragControl)
        return;

    const auto c = region.centre;

    auto* row = findRow (visibleSwitches, c.x - upperPanelLeft, c.y, switchTolerance);

    if (row == nullptr)
        row = findRow (keyboardPanelSwitches, c.x, c.y, switchTolerance);

    if (row != nullptr)
    {
        region.switchId = switchIdFor (*row);
        return;
    }

    if (const auto* button = findRow (keyboardControllerButtons, c.x, c.y, switchTolerance))
        region.controllerCode = button->code;
}

void matchLed (PanelLed& led)
{
    auto* row = findRow (visibleLeds, led.x - upperPanelLeft, led.y, ledTolerance);

    if (row == nullptr)
        row = findRow (keyboardPanelLeds, led.x, led.y, ledTolerance);

    if (row != nullptr)
    {
        led.redLedId = row->redLedId;
        led.greenLedId = row->greenLedId;
    }
}

} // namespace

PanelLayout parsePanelRegions (const juce::XmlElement& svgRoot)
{
    PanelLayout layout;

    // Shapes that can be clicked or are drawn over: knob circles, round buttons, pills, faders.
    for (const auto* e : svgRoot.getChildIterator())
    {
        std::optional<PanelRegion> region;

        if (isElement (*e, "circle"))
            region = regionFromCircle (*e);
        else if (isElement (*e, "rect"))
            region = regionFromRect (*e);

        if (region.has_value())
            layout.regions.push_back (std::move (*region));
    }

    // LED dots; a dot drawn twice at one place is one LED.
    for (const auto* e : svgRoot.getChildIterator())
    {
        if (! isElement (*e, "circle") || ! near (number (*e, "r"), 3.0f) || e->getStringAttribute ("fill") != "#6C0455")
            continue;

        const juce::Point<float> p { number (*e, "cx"), number (*e, "cy") };
        bool seen = false;

        for (const auto& led : layout.leds)
            if (p.getDistanceFrom ({ led.x, led.y }) < ledMergeDistance)
                seen = true;

        if (! seen)
            layout.leds.push_back ({ p.x, p.y, -1, -1 });
    }

    // Fader slots: each gives the travel of the fader whose centre is nearest (the first of
    // equals), when that is less than a unit away.
    for (const auto* e : svgRoot.getChildIterator())
    {
        if (! isElement (*e, "rect") || ! near (number (*e, "width"), 6.0f) || ! near (number (*e, "height"), 123.0f))
            continue;

        const float y = number (*e, "y");
        const float h = number (*e, "height");
        const float slotX = number (*e, "x") + number (*e, "width") * 0.5f;

        PanelRegion* nearest = nullptr;
        float nearestDistance = std::numeric_limits<float>::infinity();

        for (auto& region : layout.regions)
            if (region.isFader && std::abs (region.centre.x - slotX) < nearestDistance)
            {
                nearest = &region;
                nearestDistance = std::abs (region.centre.x - slotX);
            }

        if (nearest != nullptr && nearestDistance < faderSlotMatchDistance)
        {
            nearest->faderTop = y;
            nearest->faderBottom = y + h;
        }
    }

    for (auto& region : layout.regions)
        matchSwitch (region);

    for (auto& led : layout.leds)
        matchLed (led);

    for (const auto& region : layout.regions)
        if (region.isEditButton)
        {
            layout.editButtonCentres.push_back (region.centre);
            layout.editButtonSwitchIds.push_back (region.switchId);
        }

    // The first eight faders, numbered from left to right; any further ones stay unnumbered.
    std::vector<PanelRegion*> faders;

    for (auto& region : layout.regions)
        if (region.isFader && faders.size() < performanceFaderAdcChannels.size())
            faders.push_back (&region);

    std::stable_sort (faders.begin(), faders.end(),
                      [] (const PanelRegion* a, const PanelRegion* b) { return a->centre.x < b->centre.x; });

    for (std::size_t i = 0; i < faders.size(); ++i)
    {
        faders[i]->faderIndex = static_cast<int> (i);
        faders[i]->switchId = performanceFaderAdcChannels[i];
    }

    return layout;
}

} // namespace wave::panel
