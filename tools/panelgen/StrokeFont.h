#pragma once

#include <string>
#include <string_view>

// A small single-stroke font for the panel's lettering: capitals, digits and a few signs drawn
// as polylines, so the picture needs no font files and renders identically everywhere.
namespace panelgen
{

enum class Align
{
    left,
    centre,
    right,
};

// Width of a line of text with the given cap height, in picture units.
float textWidth (std::string_view text, float capHeight, float tracking = 0.0f);

// SVG path data ("M x y L x y ...") of one line of text. (x, top) is the anchor at the top of
// the capitals: the left edge, the centre or the right edge, by `align`. `tracking` adds space
// between letters, in units of the cap height.
std::string textPathData (std::string_view text, float x, float top, float capHeight, Align align,
                          float tracking = 0.0f);

} // namespace panelgen
