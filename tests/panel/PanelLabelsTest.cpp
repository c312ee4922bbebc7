// The lettering of the built-in panel picture stands clear of what it names: no label's box
// touches an LED (with the dark bezel around its dot), a knob's ring (its scale ticks, the - and +
// signs of a centred scale, an encoder's ring of dots, the Data knob's recess) or another label.
//
// The picture is read as the generator wrote it: each label is one stroked path of straight lines
// in one of the lettering groups, each scale a stroked path in "knob-scales".

#include <WaveAssets.h>

#include "plugin/processor/PanelTables.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
// Space left between a label's box and what it must not touch, in panel units: an LED needs
// more room than a stroke of a scale, which needs more than two words beside each other. The
// words that name LEDs stand right beside them, as close as the scales may come.
constexpr float ledClearance = 4.0f;
constexpr float ledNameClearance = 2.0f;
constexpr float ringClearance = 2.0f;
constexpr float labelClearance = 1.5f;

struct Segment
{
    juce::Point<float> a, b;
};

// A path of "M x y L x y ..." with its stroke width.
struct Stroke
{
    std::vector<Segment> segments;
    juce::Rectangle<float> box; // the points, grown by half the stroke width
    float halfWidth = 0.0f;
};

struct Label
{
    std::string group;
    juce::Rectangle<float> box;
};

struct Circle
{
    juce::Point<float> centre;
    float radius = 0.0f;
};

juce::String builtInPanelText()
{
    return juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize);
}

float strokeWidthOf (const juce::XmlElement& e, float inherited)
{
    return e.hasAttribute ("stroke-width") ? (float) e.getDoubleAttribute ("stroke-width") : inherited;
}

// Only absolute moves and lines are expected; anything else fails the test.
Stroke parseStroke (const juce::XmlElement& path, float width)
{
    Stroke s;
    s.halfWidth = width * 0.5f;
    const auto d = path.getStringAttribute ("d");
    juce::String token;
    std::vector<float> numbers;
    char command = 0;
    bool first = true;
    juce::Point<float> pen, low, high;

    const auto flush = [&]
    {
        if (token.isNotEmpty())
            numbers.push_back (token.getFloatValue());
        token.clear();
    };
    const auto finishCommand = [&]
    {
        flush();
        if (command == 0)
            return;
        EXPECT_TRUE ((command == 'M' || command == 'L') && numbers.size() % 2 == 0) << d;
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        {
            const juce::Point<float> p (numbers[i], numbers[i + 1]);
            if (command == 'L' || i > 0)
                s.segments.push_back ({ pen, p });
            pen = p;
            // (The framework's union of rectangles passes over empty ones: a point is one.)
            low = first ? p : juce::Point<float> (std::min (low.x, p.x), std::min (low.y, p.y));
            high = first ? p : juce::Point<float> (std::max (high.x, p.x), std::max (high.y, p.y));
            first = false;
        }
        numbers.clear();
    };

    for (const auto c : d)
    {
        if (juce::CharacterFunctions::isLetter (c) && c != 'e' && c != 'E')
        {
            finishCommand();
            command = (char) c;
        }
        else if (c == ' ' || c == ',')
            flush();
        else if (c == '-' && token.isNotEmpty())
        {
            flush();
            token << c;
        }
        else
            token << c;
    }
    finishCommand();
    s.box = juce::Rectangle<float> (low, high).expanded (s.halfWidth);
    return s;
}

float distance (juce::Point<float> p, const juce::Rectangle<float>& r)
{
    const float dx = std::max ({ r.getX() - p.x, 0.0f, p.x - r.getRight() });
    const float dy = std::max ({ r.getY() - p.y, 0.0f, p.y - r.getBottom() });
    return std::hypot (dx, dy);
}

// The shortest distance between a segment and a rectangle (0 when they meet).
float distance (const Segment& s, const juce::Rectangle<float>& r)
{
    if (r.intersects (juce::Line<float> (s.a, s.b)) || r.contains (s.a))
        return 0.0f;
    float best = std::min (distance (s.a, r), distance (s.b, r));
    const juce::Line<float> line (s.a, s.b);
    for (const auto corner : { r.getTopLeft(), r.getTopRight(), r.getBottomLeft(), r.getBottomRight() })
    {
        juce::Point<float> nearest;
        best = std::min (best, line.getDistanceFromPoint (corner, nearest));
    }
    return best;
}

float gapBetween (const juce::Rectangle<float>& a, const juce::Rectangle<float>& b)
{
    const float dx = std::max ({ a.getX() - b.getRight(), 0.0f, b.getX() - a.getRight() });
    const float dy = std::max ({ a.getY() - b.getBottom(), 0.0f, b.getY() - a.getBottom() });
    return dx > 0.0f && dy > 0.0f ? std::hypot (dx, dy) : std::max (dx, dy);
}

juce::String describe (const juce::Rectangle<float>& r)
{
    return "(" + juce::String (r.getX(), 1) + ", " + juce::String (r.getY(), 1) + ", " + juce::String (r.getWidth(), 1) + " x "
         + juce::String (r.getHeight(), 1) + ")";
}

class PanelLabels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto xml = juce::parseXML (builtInPanelText());
        ASSERT_NE (xml, nullptr);

        for (const auto* group : xml->getChildWithTagNameIterator ("g"))
        {
            const auto id = group->getStringAttribute ("id");
            const float groupWidth = strokeWidthOf (*group, 1.0f);

            if (id == "knob-labels" || id == "button-labels" || id == "led-labels")
            {
                for (const auto* path : group->getChildWithTagNameIterator ("path"))
                    labels.push_back ({ id.toStdString(), parseStroke (*path, strokeWidthOf (*path, groupWidth)).box });
            }
            else if (id == "knob-scales")
            {
                for (const auto* path : group->getChildWithTagNameIterator ("path"))
                    rings.push_back (parseStroke (*path, strokeWidthOf (*path, groupWidth)));
            }
            else if (id == "led-bezels")
            {
                for (const auto* circle : group->getChildWithTagNameIterator ("circle"))
                    leds.push_back ({ { (float) circle->getDoubleAttribute ("cx"), (float) circle->getDoubleAttribute ("cy") },
                                      (float) circle->getDoubleAttribute ("r") });
            }
            else if (id == "data-knob-recess")
            {
                // Its outer circle with the outline's stroke.
                for (const auto* circle : group->getChildWithTagNameIterator ("circle"))
                {
                    const Circle c { { (float) circle->getDoubleAttribute ("cx"), (float) circle->getDoubleAttribute ("cy") },
                                     (float) (circle->getDoubleAttribute ("r") + strokeWidthOf (*circle, 0.0f) * 0.5) };
                    if (c.radius > recess.radius)
                        recess = c;
                }
            }
        }
    }

    std::vector<Label> labels;
    std::vector<Stroke> rings;
    std::vector<Circle> leds;
    Circle recess;
};

TEST_F (PanelLabels, ThePictureHoldsTheLetteringAndWhatItMustNotTouch)
{
    EXPECT_GT (labels.size(), 150u);
    EXPECT_GE (rings.size(), 62u);
    EXPECT_EQ (leds.size(), 87u);
    EXPECT_GT (recess.radius, 45.0f);
}

TEST_F (PanelLabels, NoLabelTouchesAnLed)
{
    for (const auto& label : labels)
        for (const auto& led : leds)
        {
            const float gap = distance (led.centre, label.box) - led.radius;
            EXPECT_GE (gap, label.group == "led-labels" ? ledNameClearance : ledClearance) << label.group << " label " << describe (label.box) << " and the LED at "
                                          << led.centre.toString() << ": " << gap;
        }
}

TEST_F (PanelLabels, NoLabelTouchesAKnobsRing)
{
    for (const auto& label : labels)
    {
        for (const auto& ring : rings)
        {
            if (gapBetween (ring.box, label.box) >= ringClearance)
                continue;
            for (const auto& segment : ring.segments)
            {
                const float gap = distance (segment, label.box) - ring.halfWidth;
                EXPECT_GE (gap, ringClearance) << label.group << " label " << describe (label.box) << " and a scale stroke at "
                                               << segment.a.toString() << ": " << gap;
            }
        }

        const float gap = distance (recess.centre, label.box) - recess.radius;
        EXPECT_GE (gap, ringClearance) << label.group << " label " << describe (label.box) << " and the Data knob's recess: " << gap;
    }

    // Nor do the scales of two knobs meet the Data knob's recess.
    for (const auto& ring : rings)
        for (const auto& segment : ring.segments)
        {
            const float a = segment.a.getDistanceFrom (recess.centre), b = segment.b.getDistanceFrom (recess.centre);
            if (std::max (a, b) < recess.radius)
                continue; // the Data knob's own ring of dots, inside its recess
            const float gap = std::min (a, b) - recess.radius - ring.halfWidth;
            EXPECT_GE (gap, ringClearance) << "a scale stroke at " << segment.a.toString() << " and the Data knob's recess: " << gap;
        }
}

TEST_F (PanelLabels, NoLabelTouchesAnother)
{
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j)
        {
            const float gap = gapBetween (labels[i].box, labels[j].box);
            EXPECT_GE (gap, labelClearance) << labels[i].group << " label " << describe (labels[i].box) << " and "
                                            << labels[j].group << " label " << describe (labels[j].box);
        }
}

TEST_F (PanelLabels, TheNamesUnderARowOfKnobsStandOnOneLine)
{
    // Each knob's name is the knob label centred under it (the Data knob's stands beside it);
    // the names of the knobs of one row (the same centre height) start at the same height.
    std::map<float, std::vector<std::pair<std::string, float>>> tops; // by the knobs' y
    for (const auto& knob : wave::panel::knobLayout)
    {
        if (knob.artwork == wave::panel::KnobArtwork::largeRedKnob)
            continue;
        const float x = knob.x + wave::panel::upperPanelLeft;
        const Label* name = nullptr;
        for (const auto& label : labels)
            if (label.group == "knob-labels" && std::abs (label.box.getCentreX() - x) < 3.0f && label.box.getY() > knob.y
                && label.box.getY() < knob.y + 60.0f && (name == nullptr || label.box.getY() < name->box.getY()))
                name = &label;
        ASSERT_NE (name, nullptr) << knob.label;
        tops[knob.y].emplace_back (knob.label, name->box.getY());
    }

    for (const auto& [y, row] : tops)
        for (const auto& [knob, top] : row)
            EXPECT_NEAR (top, row.front().second, 0.25f) << "the name of " << knob << " and of " << row.front().first << " (knobs at y " << y << ")";
}

} // namespace
