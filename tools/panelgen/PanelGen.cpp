// Draws the built-in panel picture, 2338 x 1042 units, from the panel tables.
//
// The editor finds its controls in this picture by shape, size, fill and position, so every
// element it looks for is written flat under the root in a fixed form (see writeControls), and
// everything else - the face, frames, lettering, scales, the LCD bezel, wheel recesses, the key
// bed - is decoration kept inside <g> groups, which the editor's region search never enters.
// The output depends only on the tables and this program: two runs give identical bytes.
//
// Usage: vantrel_panelgen <output.svg>

#include "plugin/editor/PanelKeyboardTables.h"
#include "plugin/processor/PanelTables.h"

#include "StrokeFont.h"
#include "SvgNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace panelgen
{
namespace
{

using namespace wave::panel;

constexpr double pi = 3.14159265358979323846;

//==============================================================================================
// Palette.

namespace ink
{
constexpr const char* face = "#3B3F47";
constexpr const char* frameFill = "#41454E";
constexpr const char* frameLine = "#858C99";
constexpr const char* title = "#F1F3F6";
constexpr const char* label = "#CDD2DA";
constexpr const char* faintLabel = "#A3AAB6";
constexpr const char* tick = "#9DA4B1";
constexpr const char* accent = "#DA2E2E";
constexpr const char* shadow = "#1B1C20";
constexpr const char* seam = "#16171A";

// Fills the editor recognises; they must be written exactly like this.
constexpr const char* greyButton = "#676767";
constexpr const char* redButton = "#DA2E2E";
constexpr const char* ledDot = "#6C0455";
constexpr const char* knobDisc = "#555353";
} // namespace ink

//==============================================================================================
// A minimal SVG writer: elements are appended as text, one per line.

struct Svg
{
    std::string text;
    int depth = 0;

    void line (const std::string& s)
    {
        text.append (static_cast<std::size_t> (depth) * 2, ' ');
        text += s;
        text += '\n';
    }

    void open (const std::string& s)
    {
        line (s);
        ++depth;
    }

    void close (const std::string& s)
    {
        --depth;
        line (s);
    }
};

std::string attr (const char* name, double value)
{
    return std::string (" ") + name + "=\"" + number (value) + "\"";
}

std::string attr (const char* name, std::string_view value)
{
    return std::string (" ") + name + "=\"" + std::string (value) + "\"";
}

std::string rectElement (double x, double y, double w, double h, double r, const std::string& style)
{
    std::string s = "<rect" + attr ("x", x) + attr ("y", y) + attr ("width", w) + attr ("height", h);

    if (r > 0.0)
        s += attr ("rx", r) + attr ("ry", r);

    return s + style + "/>";
}

std::string circleElement (double cx, double cy, double r, const std::string& style)
{
    return "<circle" + attr ("cx", cx) + attr ("cy", cy) + attr ("r", r) + style + "/>";
}

std::string pathElement (const std::string& d, const std::string& style)
{
    return "<path d=\"" + d + "\"" + style + "/>";
}

std::string fill (std::string_view colour)
{
    return attr ("fill", colour);
}

std::string stroke (std::string_view colour, double width)
{
    return attr ("stroke", colour) + attr ("stroke-width", width);
}

std::string moveTo (double x, double y)
{
    return "M" + number (x) + " " + number (y);
}

std::string lineTo (double x, double y)
{
    return "L" + number (x) + " " + number (y);
}

// A point at `radius` from (cx, cy) in the direction of `degrees`, measured clockwise from
// straight up, as a knob's pointer turns.
struct Point
{
    double x, y;
};

Point polar (double cx, double cy, double radius, double degrees)
{
    const double a = degrees * pi / 180.0;
    return { cx + radius * std::sin (a), cy - radius * std::cos (a) };
}

//==============================================================================================
// Lettering.

struct TextStyle
{
    float capHeight;
    float strokeWidth;
    const char* colour;
    float tracking = 0.0f;
};

constexpr TextStyle titleText { 8.6f, 1.45f, ink::title, 0.16f };
constexpr TextStyle subTitleText { 6.0f, 1.15f, ink::title, 0.14f };
constexpr TextStyle knobText { 5.6f, 0.95f, ink::label, 0.06f };
constexpr TextStyle smallText { 4.6f, 0.85f, ink::faintLabel, 0.04f };
constexpr TextStyle keypadText { 5.4f, 1.0f, ink::title, 0.06f };

void text (Svg& svg, std::string_view s, double x, double top, const TextStyle& style, Align align = Align::centre)
{
    if (s.empty())
        return;

    svg.line (pathElement (textPathData (s, static_cast<float> (x), static_cast<float> (top), style.capHeight,
                                         align, style.tracking),
                           attr ("fill", "none") + stroke (style.colour, style.strokeWidth)));
}

float widthOf (std::string_view s, const TextStyle& style)
{
    return textWidth (s, style.capHeight, style.tracking);
}

//==============================================================================================
// Where things are, in picture coordinates.

Point pictureOf (const SwitchRow& row, bool upperPanel)
{
    return { row.x + (upperPanel ? upperPanelLeft : 0.0f), row.y };
}

Point pictureOf (const LedRow& row, bool upperPanel)
{
    return { row.x + (upperPanel ? upperPanelLeft : 0.0f), row.y };
}

Point pictureOf (const KnobRow& row)
{
    return { row.x + upperPanelLeft, row.y };
}

const SwitchRow* findSwitch (int id, bool& upperPanel)
{
    for (const auto& row : visibleSwitches)
        if (switchIdFor (row) == id)
        {
            upperPanel = true;
            return &row;
        }

    for (const auto& row : keyboardPanelSwitches)
        if (switchIdFor (row) == id)
        {
            upperPanel = false;
            return &row;
        }

    return nullptr;
}

Point switchCentre (int id)
{
    bool upper = true;

    if (const auto* row = findSwitch (id, upper))
        return pictureOf (*row, upper);

    std::fprintf (stderr, "panelgen: no switch %d in the tables\n", id);
    std::exit (1);
}

Point ledCentre (int redOrGreenId)
{
    for (const auto& row : visibleLeds)
        if (row.redLedId == redOrGreenId || row.greenLedId == redOrGreenId)
            return pictureOf (row, true);

    for (const auto& row : keyboardPanelLeds)
        if (row.redLedId == redOrGreenId || row.greenLedId == redOrGreenId)
            return pictureOf (row, false);

    std::fprintf (stderr, "panelgen: no LED %d in the tables\n", redOrGreenId);
    std::exit (1);
}

// Shapes of the switches. Most are grey round buttons; the diagonal Edit buttons, the column of
// mode buttons and a few others are pills, and the keyboard area has red buttons. The split is
// forced by spacing: a pill is 61 units long, so rows that stand 55 units apart get round buttons.
enum class ButtonShape
{
    round,
    redRound,
    editPill,
    uprightPill,
    levelPill,
    redPill,
};

constexpr int editButtonUpperRows[] { 9, 10, 11, 12, 13, 14, 15, 43, 44, 45, 46, 47 };
constexpr int levelPillUpperRows[] { 18, 33, 34, 35, 36, 37, 38, 39, 40 };

template <typename Array>
bool contains (const Array& a, int value)
{
    for (auto v : a)
        if (v == value)
            return true;

    return false;
}

ButtonShape upperSwitchShape (int row)
{
    if (contains (editButtonUpperRows, row))
        return ButtonShape::editPill;

    if (contains (levelPillUpperRows, row))
        return ButtonShape::levelPill;

    return ButtonShape::round;
}

ButtonShape keyboardSwitchShape (int row)
{
    switch (row)
    {
        case 0:
        case 1:  return ButtonShape::uprightPill;
        case 3:  return ButtonShape::editPill;
        default: return ButtonShape::redRound;
    }
}

ButtonShape controllerShape (int row)
{
    const auto code = keyboardControllerButtons[static_cast<std::size_t> (row)].code;

    if (code == shiftControllerCode)
        return ButtonShape::redPill;

    return (row == 2 || row == 3) ? ButtonShape::levelPill : ButtonShape::round;
}

// Calls fn (centre, shape) for every button of the panel: the upper panel's switches, the
// keyboard area's switches, then the keyboard-controller buttons, in table order.
template <typename Fn>
void forEachButton (Fn&& fn)
{
    for (std::size_t r = 0; r < visibleSwitches.size(); ++r)
        fn (pictureOf (visibleSwitches[r], true), upperSwitchShape (static_cast<int> (r)));

    for (std::size_t r = 0; r < keyboardPanelSwitches.size(); ++r)
        fn (pictureOf (keyboardPanelSwitches[r], false), keyboardSwitchShape (static_cast<int> (r)));

    for (std::size_t r = 0; r < keyboardControllerButtons.size(); ++r)
    {
        const auto& b = keyboardControllerButtons[r];
        fn (Point { b.x, b.y }, controllerShape (static_cast<int> (r)));
    }
}

// Calls fn (centre) for every LED position, upper panel first.
template <typename Fn>
void forEachLed (Fn&& fn)
{
    for (const auto& row : visibleLeds)
        fn (pictureOf (row, true));

    for (const auto& row : keyboardPanelLeds)
        fn (pictureOf (row, false));
}

//==============================================================================================
// What the lettering says. Controls whose function the firmware alone decides carry neutral
// names (PAGE, SELECT, F1...); the LCD says what they do at the moment.

struct SwitchLabel
{
    int switchId;
    const char* text;
};

constexpr SwitchLabel switchLabels[] {
    { 0, "OCTAVE" }, { 1, "OCTAVE" }, { 16, "SELECT" }, { 15, "SELECT" },
    { 2, "SELECT" }, { 5, "SHAPE" }, { 7, "SYNC" }, { 14, "PAGE" }, { 20, "SELECT" },
    { 24, "MUTE" }, { 78, "SOLO" }, { 31, "SELECT" },
    { 22, "1" }, { 25, "2" }, { 26, "3" }, { 27, "4" }, { 79, "5" }, { 28, "6" }, { 29, "7" }, { 30, "8" },
    { 21, "<" }, { 23, ">" }, { 71, "ENTER" }, { 70, "EXIT" }, { 69, "-" }, { 72, "+" },
    { 38, "QUICK" }, { 33, "PAGE 1" }, { 35, "PAGE 2" }, { 34, "PAGE 3" }, { 32, "PAGE 4" }, { 37, "PAGE 5" },
    { 36, "INSTR" }, { 39, "PLAY" },
    { 43, "MODE" }, { 75, "SELECT" },
    { 42, "F1" }, { 41, "F2" }, { 40, "F3" }, { 44, "BANK" }, { 58, "F4" }, { 57, "F5" },
    { 62, "A" }, { 64, "B" }, { 65, "C" }, { 63, "D" },
    { 3, "CTRL 1" }, { 4, "CTRL 2" }, { 6, "GLIDE" }, { 12, "UP" }, { 73, "DOWN" },
};

// Buttons with an LED close below them: their names sit closer under the button, to keep clear
// of the LED (the instrument LEDs under Mute, Solo and Select, the F buttons' LEDs).
constexpr int tightLabelSwitches[] { 24, 78, 31, 42, 41, 40, 58 };

constexpr SwitchLabel keypadLabels[] {
    { 48, "1" }, { 51, "2" }, { 54, "3" }, { 53, "4" }, { 50, "5" }, { 49, "6" },
    { 46, "7" }, { 56, "8" }, { 55, "9" }, { 45, "-" }, { 52, "0" }, { 47, "+" },
};

// Short names printed under the knobs, by knobLayout row, and whether the knob's scale is
// centred (a bipolar amount) or runs from zero.
struct KnobLabel
{
    const char* text;
    bool bipolar;
    double offset = 28.5; // from the knob's centre to the top of its name
};

constexpr KnobLabel knobLabels[knobLayout.size()] {
    { "DETUNE", true }, { "PITCH MOD 1", true }, { "SEMITONE", true }, { "PITCH MOD 2", true },
    { "PHASE", false }, { "ENV VEL", true }, { "MOD 1", true }, { "START", false }, { "ENV AMT", true },
    { "KEYTRACK", true }, { "MOD 2", true },
    { "DETUNE", true }, { "PITCH MOD 1", true }, { "SEMITONE", true }, { "PITCH MOD 2", true },
    { "PHASE", false }, { "ENV VEL", true }, { "MOD 1", true }, { "START", false }, { "ENV AMT", true },
    { "KEYTRACK", true }, { "MOD 2", true },
    { "WAVETABLE / DATA", false },
    { "WAVE 1", false }, { "WAVE 2", false }, { "NOISE", false },
    { "GLIDE", false }, { "VOLUME", false },
    // Rate and Rate Mod on one line, above the Key LED right under Rate.
    { "RATE", false, 24.0 }, { "RATE MOD", true, 24.0 }, { "LEVEL MOD", true },
    { "TIME 1", false }, { "LEVEL 1", false }, { "TIME 2", false }, { "LEVEL 2", false },
    { "TIME 3", false }, { "LEVEL 3", false }, { "TIME 4", false }, { "LEVEL 4", false },
    { "RESONANCE", false }, { "ENV VEL", true }, { "CUTOFF", false }, { "ENV AMT", true }, { "KEYTRACK", true },
    { "RES MOD", true }, { "MOD 1", true }, { "MOD 2", true },
    { "DELAY", false }, { "ATTACK", false }, { "DECAY", false }, { "SUSTAIN", false }, { "RELEASE", false },
    { "ENV VEL", true }, { "ENV AMT", true }, { "KEYTRACK", true }, { "MOD 1", true }, { "MOD 2", true },
    { "ATTACK", false }, { "DECAY", false }, { "SUSTAIN", false }, { "RELEASE", false },
    { "MOD 1", true }, { "MOD 2", true },
};

// Words beside LEDs: the LED (by either of its ids), the text, and on which side it goes.
struct LedLabel
{
    int ledId;
    const char* text;
    bool onLeft;
};

constexpr LedLabel ledLabels[] {
    // Oscillator octaves, top to bottom +2..-2.
    { 9, "+2", true }, { 73, "+1", true }, { 25, "0", true }, { 1, "-1", true }, { 65, "-2", true },
    { 12, "+2", true }, { 28, "+1", true }, { 76, "0", true }, { 44, "-1", true }, { 60, "-2", true },
    // LFO selection and sync.
    { 24, "2", true }, { 8, "1", true }, { 17, "KEY", false }, { 56, "RND", false },
    // Wave envelope page.
    { 34, "QUICK", true }, { 40, "FREE", true }, { 23, "5-8", true }, { 39, "1-4", true },
    // The mixer's selector.
    { 6, "1", false }, { 70, "2", false }, { 71, "3", false }, { 7, "4", false },
    // Filter mode and which filter the panel edits.
    { 45, "LP+HP", false }, { 37, "BP", false }, { 5, "HP", false }, { 0, "LP", false },
    { 53, "HIGH", false }, { 41, "MAIN", false },
    // Program bank.
    { 85, "B", false }, { 84, "A", false },
};

//==============================================================================================
// Definitions: gradients for the wood, the face and the keys.

void writeDefs (Svg& svg)
{
    svg.open ("<defs>");

    auto linear = [&] (const char* id, bool horizontal, std::vector<std::pair<double, const char*>> stops)
    {
        svg.open (std::string ("<linearGradient id=\"") + id + "\" x1=\"0\" y1=\"0\" x2=\"" + (horizontal ? "1" : "0")
                  + "\" y2=\"" + (horizontal ? "0" : "1") + "\">");

        for (const auto& [offset, colour] : stops)
            svg.line ("<stop offset=\"" + number (offset) + "\" stop-color=\"" + colour + "\"/>");

        svg.close ("</linearGradient>");
    };

    linear ("walnut", true, { { 0.0, "#3E2415" }, { 0.18, "#6A4027" }, { 0.55, "#7B4C2E" }, { 0.85, "#5A3420" }, { 1.0, "#2E1A0F" } });
    linear ("face", false, { { 0.0, "#444851" }, { 1.0, "#373A42" } });
    linear ("frame", false, { { 0.0, "#454952" }, { 1.0, "#3E424A" } });
    linear ("strip", false, { { 0.0, "#9A9FA8" }, { 0.35, "#5D6169" }, { 1.0, "#1E1F23" } });
    linear ("bezel", false, { { 0.0, "#141518" }, { 1.0, "#2B2D33" } });
    linear ("lcd", false, { { 0.0, "#7FB3A5" }, { 1.0, "#5F978A" } });
    linear ("keyWhite", false, { { 0.0, "#F8F8F5" }, { 0.78, "#E9E9E5" }, { 1.0, "#D3D3CF" } });
    linear ("keyBlack", false, { { 0.0, "#383A42" }, { 0.18, "#202127" }, { 0.82, "#111216" }, { 1.0, "#050506" } });
    linear ("felt", false, { { 0.0, "#8E1F22" }, { 1.0, "#4F0F12" } });
    linear ("recess", true, { { 0.0, "#0C0C0E" }, { 0.5, "#1C1D21" }, { 1.0, "#0C0C0E" } });
    linear ("screw", false, { { 0.0, "#D5D8DD" }, { 1.0, "#72767E" } });
    linear ("plate", false, { { 0.0, "#1F2125" }, { 1.0, "#2A2C31" } });

    // The keyboard area's face in picture coordinates, so that any shape filled with it matches
    // the face behind it exactly.
    svg.open ("<linearGradient id=\"lowerFace\" gradientUnits=\"userSpaceOnUse\" x1=\"0\"" + attr ("y1", upperPanelBottom)
              + " x2=\"0\"" + attr ("y2", pictureHeight) + ">");
    svg.line ("<stop offset=\"0\" stop-color=\"#30333A\"/>");
    svg.line ("<stop offset=\"1\" stop-color=\"#26282D\"/>");
    svg.close ("</linearGradient>");

    svg.close ("</defs>");
}

//==============================================================================================
// The face: wood cheeks, the upper panel and the keyboard area.

// A small deterministic generator for the wood grain.
struct Grain
{
    std::uint32_t state = 0x2545F491u;

    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state) / 4294967296.0;
    }
};

void writeCheek (Svg& svg, double x0, Grain& grain)
{
    svg.line (rectElement (x0, 0, cheekWidth, pictureHeight, 0, fill ("url(#walnut)")));

    // Grain: long, gently wandering lines along the cheek.
    svg.open ("<g fill=\"none\" stroke=\"#2A170C\" stroke-linecap=\"round\">");

    for (int i = 0; i < 14; ++i)
    {
        const double baseX = x0 + 4.0 + grain.next() * (cheekWidth - 8.0);
        const double amplitude = 0.8 + grain.next() * 2.2;
        const double wavelength = 90.0 + grain.next() * 160.0;
        const double phase = grain.next() * 2.0 * pi;
        const double width = 0.5 + grain.next() * 0.9;
        const double opacity = 0.18 + grain.next() * 0.3;

        std::string d;

        for (int step = 0; step <= 52; ++step)
        {
            const double y = 2.0 + step * (pictureHeight - 4.0) / 52.0;
            const double x = baseX + amplitude * std::sin (phase + 2.0 * pi * y / wavelength)
                           + 0.6 * amplitude * std::sin (phase * 1.7 + 2.0 * pi * y / (wavelength * 0.37));
            d += step == 0 ? moveTo (x, y) : lineTo (x, y);
        }

        svg.line (pathElement (d, attr ("stroke-width", width) + attr ("stroke-opacity", opacity)));
    }

    svg.close ("</g>");

    // Edge shading: light along the outer edge, a dark seam against the panel.
    const bool left = x0 < 1.0;
    svg.line (rectElement (left ? x0 : x0 + cheekWidth - 2.0, 0, 2.0, pictureHeight, 0, fill ("#000000") + attr ("fill-opacity", 0.35)));
    svg.line (rectElement (left ? x0 + cheekWidth - 3.0 : x0, 0, 3.0, pictureHeight, 0, fill ("#000000") + attr ("fill-opacity", 0.45)));
}

void writeScrew (Svg& svg, double cx, double cy, double angle)
{
    svg.line (circleElement (cx, cy, 6.5, fill (ink::shadow)));
    svg.line (circleElement (cx, cy, 5.2, fill ("url(#screw)")));
    const auto a = polar (cx, cy, 4.0, angle);
    const auto b = polar (cx, cy, 4.0, angle + 180.0);
    svg.line (pathElement (moveTo (a.x, a.y) + lineTo (b.x, b.y), stroke ("#3A3C41", 1.3) + attr ("stroke-linecap", "round")));
}

void writeFace (Svg& svg)
{
    svg.open ("<g id=\"face\">");

    // The whole picture is covered, edge to edge, and nothing is drawn outside it.
    svg.line (rectElement (0, 0, pictureWidth, pictureHeight, 0, fill ("#1A1B1F")));

    svg.line (rectElement (upperPanelLeft, 0, upperPanelRight - upperPanelLeft, upperPanelBottom, 0, fill ("url(#face)")));
    svg.line (rectElement (upperPanelLeft, upperPanelBottom, upperPanelRight - upperPanelLeft, pictureHeight - upperPanelBottom, 0,
                           fill ("url(#lowerFace)")));

    // A brushed metal strip where the upper panel meets the keyboard area.
    svg.line (rectElement (upperPanelLeft, upperPanelBottom - 3.0, upperPanelRight - upperPanelLeft, 7.0, 0, fill ("url(#strip)")));

    Grain grain;
    writeCheek (svg, 0.0, grain);
    writeCheek (svg, upperPanelRight, grain);

    writeScrew (svg, 33.0, 62.0, 30.0);
    writeScrew (svg, 33.0, 985.0, 75.0);
    writeScrew (svg, pictureWidth - 33.0, 62.0, 110.0);
    writeScrew (svg, pictureWidth - 33.0, 985.0, 15.0);

    svg.close ("</g>");
}

//==============================================================================================
// Section frames with their titles. A frame's top edge leaves a gap for its title.

struct Frame
{
    const char* title;
    double x0, y0, x1, y1;
};

constexpr double frameRadius = 7.0;

constexpr Frame upperFrames[] {
    { "WAVE 1", 76, 40, 812, 202 },
    { "WAVE 2", 76, 240, 812, 402 },
    { "LFO", 76, 436, 404, 604 },
    { "WAVE ENVELOPE", 410, 436, 812, 604 },
    { "MIXER", 818, 40, 912, 604 },
    { "PERFORMANCE", 920, 40, 1404, 604 },
    { "MODE", 1411, 40, 1512, 604 },
    { "FILTER", 1519, 40, 1984, 284 },
    { "HIGH-PASS", 1990, 40, 2262, 284 },
    { "FILTER ENVELOPE", 1519, 298, 1926, 604 },
    { "AMPLIFIER", 1932, 298, 2262, 604 },
};

constexpr Frame lowerFrames[] {
    { "PERFORMANCE CONTROLS", 76, 688, 436, 990 },
    { "KEYBOARD CONTROLLER", 940, 636, 1412, 714 },
};

void writeFrame (Svg& svg, const Frame& f)
{
    const double r = frameRadius;
    const double titleLeft = f.x0 + 14.0;
    const double titleWidth = widthOf (f.title, titleText);
    const double gap0 = titleLeft - 5.0;
    const double gap1 = titleLeft + titleWidth + 5.0;

    std::string d = moveTo (gap1, f.y0) + lineTo (f.x1 - r, f.y0);
    d += "Q" + number (f.x1) + " " + number (f.y0) + " " + number (f.x1) + " " + number (f.y0 + r);
    d += lineTo (f.x1, f.y1 - r);
    d += "Q" + number (f.x1) + " " + number (f.y1) + " " + number (f.x1 - r) + " " + number (f.y1);
    d += lineTo (f.x0 + r, f.y1);
    d += "Q" + number (f.x0) + " " + number (f.y1) + " " + number (f.x0) + " " + number (f.y1 - r);
    d += lineTo (f.x0, f.y0 + r);
    d += "Q" + number (f.x0) + " " + number (f.y0) + " " + number (f.x0 + r) + " " + number (f.y0);
    d += lineTo (gap0, f.y0);

    // The inset plate, then its outline.
    svg.line (rectElement (f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0, r, fill ("url(#frame)")));
    svg.line (pathElement (d, attr ("fill", "none") + stroke (ink::frameLine, 1.2)));

    text (svg, f.title, titleLeft, f.y0 - titleText.capHeight * 0.5, titleText, Align::left);
}

//==============================================================================================
// Knob scales: eleven ticks over 270 degrees; bipolar knobs get a longer centre tick and small
// signs at the ends.

void writeKnobScale (Svg& svg, Point c, double inner, double outer, bool bipolar, double tickWidth)
{
    std::string minor, major;

    for (int i = 0; i <= 10; ++i)
    {
        const double angle = -135.0 + 27.0 * i;
        const bool isMajor = i == 0 || i == 10 || (bipolar && i == 5);
        const auto a = polar (c.x, c.y, inner, angle);
        const auto b = polar (c.x, c.y, isMajor ? outer + 2.5 : outer, angle);
        (isMajor ? major : minor) += moveTo (a.x, a.y) + lineTo (b.x, b.y);
    }

    svg.line (pathElement (minor, stroke (ink::tick, tickWidth)));
    svg.line (pathElement (major, stroke (ink::title, tickWidth * 1.25)));

    if (bipolar)
    {
        // Out beside the end ticks, level with their ends, so that the name under the knob keeps
        // its distance.
        const Point minus { c.x - (outer + 0.5), c.y + outer - 3.0 };
        const Point plus { c.x + (outer + 0.5), c.y + outer - 3.0 };
        svg.line (pathElement (moveTo (minus.x - 2.0, minus.y) + lineTo (minus.x + 2.0, minus.y), stroke (ink::faintLabel, 0.9)));
        svg.line (pathElement (moveTo (plus.x - 2.0, plus.y) + lineTo (plus.x + 2.0, plus.y) + moveTo (plus.x, plus.y - 2.0)
                                   + lineTo (plus.x, plus.y + 2.0),
                               stroke (ink::faintLabel, 0.9)));
    }
}

// The Data knob (radius 44.5) sits in a recess that must leave room for the names and scales of
// the instrument's knobs around it: a dark well just wider than the knob, its ring of dots, the rim.
constexpr double dataRecessRadius = 49.0;
constexpr double dataDotRadius = 47.2;

constexpr double knobScaleInner = 20.5;
constexpr double knobScaleOuter = 24.0;

void writeKnobDecoration (Svg& svg)
{
    // The Data knob sits in a round recess that the frames around it give way to.
    {
        const auto c = pictureOf (knobLayout[dataKnobRow]);
        svg.open ("<g id=\"data-knob-recess\">");
        svg.line (circleElement (c.x, c.y, dataRecessRadius, fill (ink::face) + stroke (ink::frameLine, 1.2)));
        svg.line (circleElement (c.x, c.y, 45.5, fill (ink::shadow)));
        svg.close ("</g>");
    }

    svg.open ("<g id=\"knob-scales\" fill=\"none\" stroke-linecap=\"round\">");

    for (std::size_t i = 0; i < knobLayout.size(); ++i)
    {
        const auto& k = knobLayout[i];
        const auto c = pictureOf (k);

        if (k.relative)
        {
            // An endless encoder: a ring of evenly spaced dots instead of a scale.
            const bool large = k.artwork == KnobArtwork::largeRedKnob;
            const int count = large ? 24 : 12;
            std::string dots;

            for (int d = 0; d < count; ++d)
            {
                const auto p = polar (c.x, c.y, large ? dataDotRadius : 22.5, d * 360.0 / count);
                dots += moveTo (p.x, p.y - 0.01) + lineTo (p.x, p.y + 0.01);
            }

            svg.line (pathElement (dots, stroke (ink::tick, large ? 1.8 : 1.9)));
            continue;
        }

        writeKnobScale (svg, c, knobScaleInner, knobScaleOuter, knobLabels[i].bipolar, 1.1);
    }

    svg.close ("</g>");

    svg.open ("<g id=\"knob-labels\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");

    for (std::size_t i = 0; i < knobLayout.size(); ++i)
    {
        const auto& k = knobLayout[i];
        const auto c = pictureOf (k);

        if (k.artwork == KnobArtwork::largeRedKnob)
        {
            // In the gap between the two oscillator frames, left of the recess.
            text (svg, "WAVETABLE", c.x - 59.0, c.y - 10.5, knobText, Align::right);
            text (svg, "DATA", c.x - 59.0, c.y + 1.5, knobText, Align::right);
        }
        else
        {
            text (svg, knobLabels[i].text, c.x, c.y + knobLabels[i].offset, knobText);
        }
    }

    svg.close ("</g>");
}

//==============================================================================================
// Buttons: a soft shadow under each, and its name.

double buttonHalfHeight (ButtonShape shape)
{
    switch (shape)
    {
        case ButtonShape::round:
        case ButtonShape::redRound:
        case ButtonShape::levelPill:
        case ButtonShape::redPill:     return 15.0;
        case ButtonShape::uprightPill: return 30.5;
        case ButtonShape::editPill:    return 32.2;
    }

    return 15.0;
}

ButtonShape shapeOfSwitch (int id)
{
    for (std::size_t r = 0; r < visibleSwitches.size(); ++r)
        if (switchIdFor (visibleSwitches[r]) == id)
            return upperSwitchShape (static_cast<int> (r));

    for (std::size_t r = 0; r < keyboardPanelSwitches.size(); ++r)
        if (switchIdFor (keyboardPanelSwitches[r]) == id)
            return keyboardSwitchShape (static_cast<int> (r));

    return ButtonShape::round;
}

void writeButtonShadow (Svg& svg, Point c, ButtonShape shape)
{
    const std::string style = fill ("#000000") + attr ("fill-opacity", 0.3);

    switch (shape)
    {
        case ButtonShape::round:
        case ButtonShape::redRound:    svg.line (circleElement (c.x + 0.8, c.y + 1.6, 16.0, style)); break;
        case ButtonShape::levelPill:   svg.line (rectElement (c.x - 31.5, c.y - 14.4, 63, 32, 16, style)); break;
        case ButtonShape::redPill:     svg.line (rectElement (c.x - 31.0, c.y - 13.9, 62, 31, 15.5, style)); break;
        case ButtonShape::uprightPill: svg.line (rectElement (c.x - 15.2, c.y - 30.0, 32, 63, 16, style)); break;
        case ButtonShape::editPill:
        {
            // A shadow along the pill's axis, drawn as a thick round-capped line.
            const auto a = polar (c.x + 0.8, c.y + 1.6, 15.5, 45.0);
            const auto b = polar (c.x + 0.8, c.y + 1.6, 15.5, 225.0);
            svg.line (pathElement (moveTo (a.x, a.y) + lineTo (b.x, b.y),
                                   stroke ("#000000", 32.0) + attr ("stroke-opacity", 0.3) + attr ("stroke-linecap", "round")));
            break;
        }
    }
}

void writeButtonDecoration (Svg& svg)
{
    svg.open ("<g id=\"button-shadows\">");
    forEachButton ([&svg] (Point c, ButtonShape shape) { writeButtonShadow (svg, c, shape); });

    svg.close ("</g>");

    svg.open ("<g id=\"button-labels\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");

    for (const auto& l : switchLabels)
    {
        const auto c = switchCentre (l.switchId);
        const double gap = contains (tightLabelSwitches, l.switchId) ? 1.0 : 3.5;
        text (svg, l.text, c.x, c.y + buttonHalfHeight (shapeOfSwitch (l.switchId)) + gap, knobText);
    }

    // The keypad's rows stand closer: its digits fill the space under each key, as bright as the
    // other names.
    for (const auto& l : keypadLabels)
    {
        const auto c = switchCentre (l.switchId);
        text (svg, l.text, c.x, c.y + 16.2, keypadText);
    }

    // Names inside the lower frames of the right-hand side.
    {
        const auto k = switchCentre (51);
        text (svg, "PROGRAM", k.x, 403.0, subTitleText);
        const auto pan = pictureOf (knobLayout[61]);
        text (svg, "PAN", pan.x, 426.0, subTitleText);
        const auto e = switchCentre (62), f = switchCentre (64);
        text (svg, "EDIT", (e.x + f.x) * 0.5, 421.0, subTitleText);
    }

    // Every diagonal Edit button says so beside its lower end.
    for (std::size_t r = 0; r < visibleSwitches.size(); ++r)
        if (upperSwitchShape (static_cast<int> (r)) == ButtonShape::editPill)
        {
            const auto c = pictureOf (visibleSwitches[r], true);
            text (svg, "EDIT", c.x + 19.5, c.y + 16.5, smallText);
        }

    {
        const auto c = pictureOf (keyboardPanelSwitches[3], false);
        text (svg, "EDIT", c.x + 19.5, c.y + 16.5, smallText);
    }

    // Shared names of button pairs.
    {
        const auto a = switchCentre (21), b = switchCentre (23);
        text (svg, "PAGE", (a.x + b.x) * 0.5, a.y + 26.0, smallText);
        const auto m = switchCentre (69), p = switchCentre (72);
        text (svg, "VALUE", (m.x + p.x) * 0.5, m.y + 26.0, smallText);
        const auto u = switchCentre (12);
        text (svg, "OCTAVE", u.x, u.y - 43.5, knobText);
    }

    // The keyboard-controller buttons are numbered above; the last is Shift.
    for (std::size_t r = 0; r < keyboardControllerButtons.size(); ++r)
    {
        const auto& b = keyboardControllerButtons[r];
        const bool shift = b.code == shiftControllerCode;
        const std::string name = shift ? "SHIFT" : std::to_string (r + 1);
        text (svg, name, b.x, b.y + 19.0, knobText);
    }

    svg.close ("</g>");
}

//==============================================================================================
// LEDs: a dark bezel under every dot, words beside some, and LFO wave pictograms.

void writeLedDecoration (Svg& svg)
{
    svg.open ("<g id=\"led-bezels\">");
    forEachLed ([&svg] (Point c) { svg.line (circleElement (c.x, c.y, 4.6, fill (ink::shadow))); });

    svg.close ("</g>");

    svg.open ("<g id=\"led-labels\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");

    for (const auto& l : ledLabels)
    {
        const auto c = ledCentre (l.ledId);
        const double top = c.y - smallText.capHeight * 0.5;

        if (l.onLeft)
            text (svg, l.text, c.x - 7.5, top, smallText, Align::right);
        else
            text (svg, l.text, c.x + 7.5, top, smallText, Align::left);
    }

    // The six LFO shapes, in the order of their LEDs' values: sine, triangle, sawtooth, pulse,
    // smooth random, random.
    constexpr int shapeLeds[] { 67, 19, 72, 66, 2, 49 };
    const double w = 12.0, h = 4.4;

    for (int s = 0; s < 6; ++s)
    {
        const auto c = ledCentre (shapeLeds[s]);
        const double x0 = c.x - 8.0 - w, y0 = c.y - h * 0.5, y1 = c.y + h * 0.5;
        std::string d;

        auto at = [&] (double t, double v) { return std::pair<double, double> { x0 + t * w, c.y - v * h * 0.5 }; };

        switch (s)
        {
            case 0:
                for (int i = 0; i <= 16; ++i)
                {
                    const auto [x, y] = at (i / 16.0, std::sin (2.0 * pi * i / 16.0));
                    d += i == 0 ? moveTo (x, y) : lineTo (x, y);
                }
                break;
            case 1: d = moveTo (x0, y1) + lineTo (x0 + w * 0.5, y0) + lineTo (x0 + w, y1); break;
            case 2: d = moveTo (x0, y1) + lineTo (x0 + w * 0.5, y0) + lineTo (x0 + w * 0.5, y1) + lineTo (x0 + w, y0) + lineTo (x0 + w, y1); break;
            case 3: d = moveTo (x0, y1) + lineTo (x0, y0) + lineTo (x0 + w * 0.5, y0) + lineTo (x0 + w * 0.5, y1) + lineTo (x0 + w, y1) + lineTo (x0 + w, y0); break;
            case 4:
            {
                constexpr double values[] { -0.2, 0.9, -0.7, 0.4, -1.0 };
                for (int i = 0; i <= 16; ++i)
                {
                    const double t = i / 16.0 * 4.0;
                    const int k = std::min (static_cast<int> (t), 3);
                    const double f = t - k;
                    const double v = values[k] + (values[k + 1] - values[k]) * (0.5 - 0.5 * std::cos (pi * f));
                    const auto [x, y] = at (i / 16.0, v);
                    d += i == 0 ? moveTo (x, y) : lineTo (x, y);
                }
                break;
            }
            default:
            {
                constexpr double values[] { 0.3, -0.8, 1.0, -0.2 };
                for (int k = 0; k < 4; ++k)
                {
                    const auto [xa, ya] = at (k / 4.0, values[k]);
                    const auto [xb, yb] = at ((k + 1) / 4.0, values[k]);
                    d += (k == 0 ? moveTo (xa, ya) : lineTo (xa, ya)) + lineTo (xb, yb);
                }
                break;
            }
        }

        svg.line (pathElement (d, stroke (ink::faintLabel, 0.9)));
    }

    svg.close ("</g>");
}

//==============================================================================================
// The display: LCD bezel and window, and the fader scales.

void writeDisplayDecoration (Svg& svg)
{
    svg.open ("<g id=\"display\">");

    const auto& w = lcdWindow;
    svg.line (rectElement (w.x - 10.0, w.y - 9.0, w.width + 20.0, w.height + 18.0, 6.0, fill ("url(#bezel)") + stroke ("#5E636D", 1.0)));
    svg.line (rectElement (w.x - 3.0, w.y - 3.0, w.width + 6.0, w.height + 6.0, 2.5, fill ("#0B0C0E")));
    svg.line (rectElement (w.x, w.y, w.width, w.height, 0, fill ("url(#lcd)")));
    // A faint reflection across the glass.
    svg.line (pathElement (moveTo (w.x, w.y) + lineTo (w.x + w.width * 0.42, w.y) + lineTo (w.x + w.width * 0.30, w.y + w.height)
                               + lineTo (w.x, w.y + w.height) + "Z",
                           fill ("#FFFFFF") + attr ("fill-opacity", 0.06)));

    // Fader scales: eleven ticks beside each fader over the cap's travel, the fader's number below.
    std::string minor, major;

    for (std::size_t i = 0; i < faderCentreX.size(); ++i)
    {
        const double fx = faderCentreX[i];
        const double x0 = fx - faderWidth * 0.5 - 2.5;

        for (int t = 0; t <= 10; ++t)
        {
            const double y = faderSlotTop + faderSlotHeight * t / 10.0;
            const bool isMajor = t == 0 || t == 5 || t == 10;
            (isMajor ? major : minor) += moveTo (x0, y) + lineTo (x0 - (isMajor ? 7.0 : 4.5), y);
        }
    }

    svg.line (pathElement (minor, attr ("fill", "none") + stroke (ink::tick, 1.0)));
    svg.line (pathElement (major, attr ("fill", "none") + stroke (ink::title, 1.2)));

    for (std::size_t i = 0; i < faderCentreX.size(); ++i)
        text (svg, std::to_string (i + 1), faderCentreX[i], faderTop + faderHeight + 4.0, knobText);

    svg.close ("</g>");
}

//==============================================================================================
// The keyboard area: wheel recesses, the key bed with its keys, the product name and a drawn
// wavetable.

void writeKeyboardDecoration (Svg& svg)
{
    svg.open ("<g id=\"keyboard-area\">");

    // Wheel recesses.
    constexpr const char* wheelNames[] { "PITCH", "MOD", "FREE" };

    for (std::size_t i = 0; i < performanceWheelSlots.size(); ++i)
    {
        const auto& s = performanceWheelSlots[i];
        svg.line (rectElement (s.x - 7.0, s.y - 7.0, s.width + 14.0, s.height + 14.0, 6.0, fill ("url(#plate)") + stroke ("#5A5E67", 1.0)));
        svg.line (rectElement (s.x - 1.0, s.y - 1.0, s.width + 2.0, s.height + 2.0, 2.0, fill ("#060607")));
        svg.line (rectElement (s.x, s.y, s.width, s.height, 0, fill ("url(#recess)")));
        text (svg, wheelNames[i], s.x + s.width * 0.5, s.y + s.height + 12.0, knobText);
    }

    // The pitch wheel springs back to its centre: marks on both sides show where.
    {
        const auto& s = performanceWheelSlots[0];
        const double y = s.y + s.height * 0.5;
        svg.line (pathElement (moveTo (s.x - 12.0, y) + lineTo (s.x - 8.5, y) + moveTo (s.x + s.width + 8.5, y)
                                   + lineTo (s.x + s.width + 12.0, y),
                               attr ("fill", "none") + stroke (ink::title, 1.4)));
    }

    // The key bed: a dark well with a strip of red felt along the back of the keys.
    const auto& k = lowerKeyboard;
    svg.line (rectElement (k.x - 8.0, k.y - 12.0, k.width + 16.0, pictureHeight - (k.y - 12.0), 0, fill ("#101113")));
    svg.line (rectElement (k.x - 2.0, k.y - 6.0, k.width + 4.0, 6.0, 0, fill ("url(#felt)")));

    svg.line (rectElement (k.x, k.y, k.width, k.height, 0, fill ("url(#keyWhite)")));

    std::string separators;

    for (int i = 1; i < whiteKeyCount; ++i)
    {
        const double x = k.x + i * whiteKeyWidth;
        separators += moveTo (x, k.y) + lineTo (x, k.y + k.height);
    }

    svg.line (pathElement (separators, attr ("fill", "none") + stroke ("#27282C", 1.5)));

    for (int note = lowestKeyboardNote; note <= highestKeyboardNote; ++note)
        if (isBlackKeyNote (note))
            svg.line (rectElement (keyLeftEdge (note), k.y, blackKeyWidth, blackKeyHeight, 2.0, fill ("url(#keyBlack)") + stroke ("#050506", 1.5)));

    // A shadow the front rail casts onto the back of the keys.
    svg.line (rectElement (k.x, k.y, k.width, 5.0, 0, fill ("#000000") + attr ("fill-opacity", 0.28)));

    // The key bed's end block fills the panel right of the keys, up to the cheek: a raised plate
    // with a grille of vent slots under a red line like the one under the name.
    {
        const double x0 = k.x + k.width + 14.0, x1 = upperPanelRight - 10.0;
        const double y0 = k.y - 12.0, y1 = pictureHeight - 10.0;
        svg.line (rectElement (k.x + k.width + 8.0, y0, x0 - (k.x + k.width + 8.0), pictureHeight - y0, 0, fill ("#0A0A0C")));
        svg.line (rectElement (x0, y0, x1 - x0, y1 - y0, 6.0, fill ("url(#plate)") + stroke ("#5A5E67", 1.0)));

        const double slotWidth = (x1 - x0) - 36.0;
        for (int i = 0; i < 14; ++i)
        {
            const double y = y0 + 40.0 + i * 15.0;
            svg.line (rectElement (x0 + 18.0, y, slotWidth, 5.0, 2.5, fill ("#060607") + stroke ("#3C3F46", 0.8)));
        }

        svg.line (rectElement (x0 + 18.0, y0 + 18.0, slotWidth, 3.0, 1.5, fill (ink::accent)));
    }

    // The product name, above the keys at the left.
    svg.open ("<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");
    text (svg, "VANTREL", 470.0, 660.0, { 40.0f, 4.6f, ink::title, 0.22f }, Align::left);
    const double nameWidth = widthOf ("VANTREL", { 40.0f, 4.6f, ink::title, 0.22f });
    svg.line (rectElement (470.0, 712.0, nameWidth, 3.0, 1.5, fill (ink::accent)));
    text (svg, "WAVETABLE SYNTHESIZER", 470.0 + nameWidth, 724.0, { 7.5f, 1.2f, ink::label, 0.45f }, Align::right);
    svg.close ("</g>");

    // A wavetable drawn in perspective: a sine at the front sweeping, wave by wave, into the
    // brighter shapes of a synced oscillator at the back, each wave set back and to the right of
    // the one before. Drawn back to front, every wave hides what lies behind it.
    svg.open ("<g stroke-linecap=\"round\" stroke-linejoin=\"round\">");

    constexpr int waves = 22;
    constexpr double width = 240.0, amplitude = 17.0;

    for (int wv = waves - 1; wv >= 0; --wv)
    {
        const double morph = wv / static_cast<double> (waves - 1);
        const double x0 = 1600.0 + wv * 10.0;
        const double y0 = 726.0 - wv * 3.0;
        const double cycles = 1.0 + 3.0 * morph;

        std::string d;

        for (int i = 0; i <= 160; ++i)
        {
            const double t = i / 160.0;
            const double v = std::sin (2.0 * pi * cycles * t) * (1.0 - 0.6 * morph * t);
            d += i == 0 ? moveTo (x0 + t * width, y0 - v * amplitude) : lineTo (x0 + t * width, y0 - v * amplitude);
        }

        const std::string outline = d;
        d += lineTo (x0 + width, y0 + amplitude + 2.0) + lineTo (x0, y0 + amplitude + 2.0) + "Z";
        svg.line (pathElement (d, fill ("url(#lowerFace)")));

        const bool front = wv == 0;
        svg.line (pathElement (outline, attr ("fill", "none") + stroke (front ? ink::accent : ink::label, front ? 1.8 : 0.9)
                                            + attr ("stroke-opacity", front ? 1.0 : 0.3 + 0.5 * (1.0 - morph))));
    }

    svg.close ("</g>");
    svg.close ("</g>");
}

//==============================================================================================
// The controls the editor recognises. These, and only these, are direct children of the root:
//
//  - knob circles: r 17, at every knob but the Data knob;
//  - grey round buttons: r 14.5, fill #676767; red round buttons: r 14.5, fill #DA2E2E;
//  - pills: rect 61 x 30, rx 15 - diagonal Edit buttons turned by rotate(-45 px py), upright
//    buttons by rotate(-90 px py), level ones unturned; the red Shift pill is 60 x 29, rx 14.5;
//  - faders: rect 28 x 169, each with a slot rect 6 x 123 inside;
//  - LED dots: r 3, fill #6C0455, one per LED position.
//
// A rect's rotation pivot is its own top-left corner, chosen so that the turned rect's centre
// lands on the table position.

void writeButton (Svg& svg, Point c, ButtonShape shape)
{
    switch (shape)
    {
        case ButtonShape::round:
            svg.line (circleElement (c.x, c.y, 14.5, fill (ink::greyButton) + stroke ("#4F4F4F", 1.0)));
            break;

        case ButtonShape::redRound:
            svg.line (circleElement (c.x, c.y, 14.5, fill (ink::redButton) + stroke ("#A82424", 1.0)));
            break;

        case ButtonShape::levelPill:
            svg.line (rectElement (c.x - 30.5, c.y - 15.0, 61.0, 30.0, 15.0, fill (ink::greyButton) + stroke ("#4F4F4F", 1.0)));
            break;

        case ButtonShape::redPill:
            svg.line (rectElement (c.x - 30.0, c.y - 14.5, 60.0, 29.0, 14.5, fill (ink::redButton) + stroke ("#A82424", 1.0)));
            break;

        case ButtonShape::editPill:
        {
            // The rect's centre, (30.5, 15) from the pivot, turns to (32.1734, -10.9602).
            const double px = c.x - 32.17336, py = c.y + 10.96016;
            svg.line (rectElement (px, py, 61.0, 30.0, 15.0,
                                   " transform=\"rotate(-45 " + number (px) + " " + number (py) + ")\"" + fill (ink::greyButton)));
            break;
        }

        case ButtonShape::uprightPill:
        {
            // The rect's centre turns to (15, -30.5) from the pivot.
            const double px = c.x - 15.0, py = c.y + 30.5;
            svg.line (rectElement (px, py, 61.0, 30.0, 15.0,
                                   " transform=\"rotate(-90 " + number (px) + " " + number (py) + ")\"" + fill (ink::greyButton)));
            break;
        }
    }
}

void writeControls (Svg& svg)
{
    // Faders first, each followed by its slot.
    for (const auto fx : faderCentreX)
    {
        svg.line (rectElement (fx - faderWidth * 0.5, faderTop, faderWidth, faderHeight, 3.0, fill ("#22242A") + stroke ("#4B4F58", 1.0)));
        svg.line (rectElement (fx - faderSlotWidth * 0.5, faderSlotTop, faderSlotWidth, faderSlotHeight, 3.0, fill ("#050506")));
    }

    for (const auto& k : knobLayout)
        if (k.artwork != KnobArtwork::largeRedKnob)
        {
            const auto c = pictureOf (k);
            svg.line (circleElement (c.x, c.y, 17.0, fill (ink::knobDisc)));
        }

    forEachButton ([&svg] (Point c, ButtonShape shape) { writeButton (svg, c, shape); });
    forEachLed ([&svg] (Point c) { svg.line (circleElement (c.x, c.y, 3.0, fill (ink::ledDot))); });
}

//==============================================================================================
// On top of the controls: knob pointers and the Data knob itself, so the picture alone shows a
// finished panel. The editor paints its own knobs over these.

void writeKnobCaps (Svg& svg)
{
    svg.open ("<g id=\"knob-caps\">");

    for (const auto& k : knobLayout)
    {
        const auto c = pictureOf (k);

        if (k.artwork == KnobArtwork::largeRedKnob)
        {
            svg.line (circleElement (c.x + 0.6, c.y + 1.2, 44.8, fill ("#000000") + attr ("fill-opacity", 0.35)));
            svg.line (circleElement (c.x, c.y, 44.5, fill (ink::accent) + stroke ("#C1313C", 1.0)));
            svg.line (circleElement (c.x, c.y - 27.5, 11.5, fill ("#8A1C1C")));
            continue;
        }

        svg.line (circleElement (c.x, c.y - 12.0, 3.0, fill ("#292929")));
    }

    svg.close ("</g>");
}

std::string buildPanel()
{
    Svg svg;
    svg.line ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    svg.open ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2338\" height=\"1042\" viewBox=\"0 0 2338 1042\">");

    writeDefs (svg);
    writeFace (svg);

    svg.open ("<g id=\"frames\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");
    for (const auto& f : upperFrames)
        writeFrame (svg, f);
    for (const auto& f : lowerFrames)
        writeFrame (svg, f);
    svg.close ("</g>");

    writeDisplayDecoration (svg);
    writeKeyboardDecoration (svg);
    writeKnobDecoration (svg);
    writeLedDecoration (svg);
    writeButtonDecoration (svg);

    writeControls (svg);

    writeKnobCaps (svg);

    svg.close ("</svg>");
    return svg.text;
}

} // namespace
} // namespace panelgen

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output.svg>\n", argc > 0 ? argv[0] : "vantrel_panelgen");
        return 2;
    }

    const auto svg = panelgen::buildPanel();

    // Write beside the target and rename, so an interrupted build never leaves half a picture.
    const std::string target = argv[1];
    const std::string temporary = target + ".tmp";

    std::FILE* file = std::fopen (temporary.c_str(), "wb");

    if (file == nullptr)
    {
        std::fprintf (stderr, "panelgen: cannot write %s\n", temporary.c_str());
        return 1;
    }

    const bool written = std::fwrite (svg.data(), 1, svg.size(), file) == svg.size();
    const bool closed = std::fclose (file) == 0;

    if (! written || ! closed || std::rename (temporary.c_str(), target.c_str()) != 0)
    {
        std::fprintf (stderr, "panelgen: cannot write %s\n", target.c_str());
        std::remove (temporary.c_str());
        return 1;
    }

    return 0;
}
