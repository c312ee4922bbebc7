/*
 * Turns a line of text into SVG path data from a constant table of polyline glyphs. Each character
 * is looked up without regard to case, and its points are parsed from the table's text, scaled
 * from grid units to picture units and appended as path commands. Measuring and drawing take their
 * steps from the same advance function, so the width used for alignment agrees with the pen's
 * movement. Nothing is kept between calls.
 */
#include "StrokeFont.h"

#include "SvgNumbers.h"

#include <cctype>

namespace panelgen
{
namespace
{

// Glyphs on a grid 6 units tall (0 = top of the capitals, 6 = baseline), y downwards. A glyph
// is a list of strokes separated by ';', each a list of "x,y" points. `width` is the glyph's
// own width; letters are spaced by letterGap.
struct Glyph
{
    // Letters need to be stored as capitals, because the lookup converts its input to upper case
    // before comparing.
    char character;
    // Sets spacing only and does not bound the strokes: 'Q' is 4.4 wide, yet its tail ends at
    // 4.6,6.4.
    float width;
    const char* strokes;
};

constexpr float gridHeight = 6.0f;
constexpr float letterGap = 1.5f;
// Used for every character that has no glyph, not just the space.
constexpr float spaceWidth = 2.4f;

// The reader does no checking, so each point must be two unsigned decimals joined by a single
// comma with no spaces around it.
constexpr Glyph glyphs[] {
    { 'A', 4.4f, "0,6 2.2,0 4.4,6; 0.75,4 3.65,4" },
    { 'B', 4.0f, "0,3 3,3 4,3.8 4,5.2 3,6 0,6 0,0 2.8,0 3.7,0.8 3.7,2.2 2.8,3" },
    { 'C', 4.0f, "4,1.2 3,0 1.2,0 0,1.2 0,4.8 1.2,6 3,6 4,4.8" },
    { 'D', 4.0f, "0,0 0,6 2.4,6 4,4.4 4,1.6 2.4,0 0,0" },
    { 'E', 3.7f, "3.7,0 0,0 0,6 3.7,6; 0,3 2.9,3" },
    { 'F', 3.6f, "3.6,0 0,0 0,6; 0,3 2.9,3" },
    { 'G', 4.1f, "4,1.2 3,0 1.2,0 0,1.2 0,4.8 1.2,6 3,6 4.1,4.9 4.1,3.4 2.4,3.4" },
    { 'H', 4.0f, "0,0 0,6; 4,0 4,6; 0,3 4,3" },
    { 'I', 2.0f, "0,0 2,0; 1,0 1,6; 0,6 2,6" },
    { 'J', 3.6f, "3.6,0 3.6,4.8 2.4,6 1.2,6 0,4.8" },
    { 'K', 4.0f, "0,0 0,6; 4,0 0,3.6; 1.3,2.6 4,6" },
    { 'L', 3.5f, "0,0 0,6 3.5,6" },
    { 'M', 5.0f, "0,6 0,0 2.5,3.8 5,0 5,6" },
    { 'N', 4.2f, "0,6 0,0 4.2,6 4.2,0" },
    { 'O', 4.4f, "1.2,0 3.2,0 4.4,1.2 4.4,4.8 3.2,6 1.2,6 0,4.8 0,1.2 1.2,0" },
    { 'P', 4.0f, "0,6 0,0 2.9,0 4,1 4,2.2 2.9,3.2 0,3.2" },
    { 'Q', 4.4f, "1.2,0 3.2,0 4.4,1.2 4.4,4.8 3.2,6 1.2,6 0,4.8 0,1.2 1.2,0; 2.6,4.4 4.6,6.4" },
    { 'R', 4.0f, "0,6 0,0 2.9,0 4,1 4,2.2 2.9,3.2 0,3.2; 2,3.2 4,6" },
    { 'S', 4.0f, "4,1.1 2.9,0 1.1,0 0,1.1 0,1.9 1,2.8 3,3.2 4,4.1 4,4.9 2.9,6 1.1,6 0,4.9" },
    { 'T', 4.4f, "0,0 4.4,0; 2.2,0 2.2,6" },
    { 'U', 4.0f, "0,0 0,4.8 1.2,6 2.8,6 4,4.8 4,0" },
    { 'V', 4.4f, "0,0 2.2,6 4.4,0" },
    { 'W', 5.6f, "0,0 1.3,6 2.8,1.6 4.3,6 5.6,0" },
    { 'X', 4.2f, "0,0 4.2,6; 4.2,0 0,6" },
    { 'Y', 4.4f, "0,0 2.2,3.2 4.4,0; 2.2,3.2 2.2,6" },
    { 'Z', 4.0f, "0,0 4,0 0,6 4,6" },
    { '0', 4.0f, "1.2,0 2.8,0 4,1.2 4,4.8 2.8,6 1.2,6 0,4.8 0,1.2 1.2,0" },
    { '1', 2.4f, "0,1.2 1.4,0 1.4,6; 0,6 2.4,6" },
    { '2', 4.0f, "0,1.2 1.2,0 2.8,0 4,1.2 4,2.2 0,6 4,6" },
    { '3', 4.0f, "0,1.1 1.1,0 2.9,0 4,1.1 4,1.9 3,2.9 1.6,2.9; 3,2.9 4,3.9 4,4.9 2.9,6 1.1,6 0,4.9" },
    { '4', 4.2f, "3.2,6 3.2,0 0,4.2 4.2,4.2" },
    { '5', 4.0f, "3.8,0 0.3,0 0,2.8 2.9,2.6 4,3.6 4,4.9 2.9,6 1.1,6 0,4.9" },
    { '6', 4.0f, "3.7,0.8 2.8,0 1.2,0 0,1.2 0,4.8 1.2,6 2.8,6 4,4.8 4,3.8 2.9,2.7 1.2,2.7 0,3.7" },
    { '7', 4.0f, "0,0 4,0 1.6,6" },
    { '8', 4.0f, "2,2.9 3.1,2.9 4,3.9 4,4.9 2.9,6 1.1,6 0,4.9 0,3.9 0.9,2.9 2,2.9 3,2.9 3.7,2.1 3.7,0.9 2.8,0 1.2,0 0.3,0.9 0.3,2.1 1,2.9" },
    { '9', 4.0f, "0.3,5.2 1.2,6 2.8,6 4,4.8 4,1.2 2.8,0 1.2,0 0,1.2 0,2.2 1.1,3.3 2.8,3.3 4,2.3" },
    { '-', 3.0f, "0,3 3,3" },
    { '+', 4.0f, "0,3 4,3; 2,1 2,5" },
    { '/', 3.2f, "0,6 3.2,0" },
    { '.', 0.6f, "0.3,5.6 0.3,6" },
    { '<', 3.4f, "3.4,0.6 0,3 3.4,5.4" },
    { '>', 3.4f, "0,0.6 3.4,3 0,5.4" },
    { '&', 4.4f, "4.4,6 0.9,2.3 0.9,0.9 1.8,0 2.8,0 3.6,0.9 3.6,1.7 0,4.2 0,5.1 0.9,6 2.4,6 4.4,3.6" },
};

// Reads a plain decimal such as "3" or "0.75" and moves past it.
float readGridNumber (const char*& p)
{
    float value = 0.0f;

    while (*p >= '0' && *p <= '9')
        value = value * 10.0f + static_cast<float> (*p++ - '0');

    if (*p == '.')
    {
        ++p;

        // Each further digit weighs a tenth of the one before: "0.75" gives 0 + 7 * 0.1 + 5 *
        // 0.01.
        for (float scale = 0.1f; *p >= '0' && *p <= '9'; scale *= 0.1f)
            value += scale * static_cast<float> (*p++ - '0');
    }

    return value;
}

const Glyph* findGlyph (char c)
{
    // std::toupper is undefined for negative values other than EOF, which a plain char may hold
    // for bytes above 127, hence the cast first.
    const auto upper = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));

    for (const auto& g : glyphs)
        if (g.character == upper)
            return &g;

    return nullptr;
}

float advanceOf (char c, float tracking)
{
    // Tracking is a fraction of the cap height, so multiplying by gridHeight gives grid units: 0.1
    // adds 0.6.
    if (const auto* g = findGlyph (c))
        return g->width + letterGap + tracking * gridHeight;

    return spaceWidth + letterGap + tracking * gridHeight;
}

float gridWidth (std::string_view text, float tracking)
{
    float w = 0.0f;

    for (auto c : text)
        w += advanceOf (c, tracking);

    // Takes off the gap after the last character: "AB" without tracking is 5.9 + 5.5 - 1.5 = 9.9.
    // Empty text would otherwise come out negative.
    return text.empty() ? 0.0f : w - letterGap - tracking * gridHeight;
}

} // namespace

float textWidth (std::string_view text, float capHeight, float tracking)
{
    return gridWidth (text, tracking) * capHeight / gridHeight;
}

std::string textPathData (std::string_view text, float x, float top, float capHeight, Align align, float tracking)
{
    const float unit = capHeight / gridHeight;
    const float width = textWidth (text, capHeight, tracking);
    // Moves the anchor to the left edge: with x = 100 and width 20, the pen starts at 100, 90 or
    // 80.
    float penX = align == Align::left ? x : align == Align::centre ? x - width * 0.5f : x - width;

    std::string d;

    for (auto c : text)
    {
        if (const auto* g = findGlyph (c))
        {
            const char* p = g->strokes;
            // Starting each glyph with a move keeps a line from joining it to the previous letter.
            bool newStroke = true;

            while (*p != '\0')
            {
                if (*p == ';')
                {
                    newStroke = true;
                    ++p;
                    continue;
                }

                if (*p == ' ')
                {
                    ++p;
                    continue;
                }

                const float gx = readGridNumber (p);
                ++p; // the comma
                const float gy = readGridNumber (p);

                // The command letter also separates the points: 'A' at the origin with cap height
                // 12 begins "M0 12L4.4 0".
                d += newStroke ? "M" : "L";
                d += number (penX + gx * unit) + " " + number (top + gy * unit);
                newStroke = false;
            }
        }

        // Runs for characters without a glyph too, so they leave a blank.
        penX += advanceOf (c, tracking) * unit;
    }

    return d;
}

} // namespace panelgen
