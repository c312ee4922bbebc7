#pragma once

// A panel skin: an SVG picture, chosen by the user, that replaces the panel picture. Its path is
// remembered and the skin is opened again with every editor, so a hostile or broken file must
// never crash or hang the host. The framework's SVG renderer trusts its input (it follows every
// reference with a search of the whole document, recurses through clip paths without a guard,
// dashes any line with any dash, and keeps its bounds in integer rectangles), so a skin never
// reaches it as the user wrote it:
//
//  - the file is read only as a regular file of bounded size;
//  - the markup is read by a strict reader of our own, which refuses everything but plain
//    elements, attributes, comments, text and a bare document type, and builds the element tree
//    itself: the renderer draws exactly the tree that was checked, so no difference between two
//    readers of the same text can let anything past the checks;
//  - the tree is checked against the SVG the panel needs (groups, shapes, paths, <use> of a
//    shape, gradients and clip paths), and then walked the way the renderer will walk it, every
//    reference followed, counting the work and bounding every coordinate, stroke, dash pattern
//    and gradient, so that what passes is built in well under a second and drawn without
//    leaving the range of the renderer's integer arithmetic;
//  - a newly chosen skin is built and drawn once on a worker thread with a deadline, and only a
//    skin that was drawn is remembered.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace wave::panel
{

struct SkinLimits
{
    static constexpr juce::int64 largestFileBytes = 8 * 1024 * 1024;
    static constexpr int deepestNesting = 64;
    static constexpr int mostAttributes = 64;             // on one element
    static constexpr juce::int64 mostElements = 8000;     // in the file, and built once every reference is followed
    static constexpr double mostPaintedPanels = 64.0;     // the area of every shape drawn, in panels
    static constexpr double mostEdgeRows = 4.0e6;         // rows crossed by every edge drawn, in panel units
    static constexpr double mostEdgeRowsInAShape = 50000.0;
    static constexpr juce::int64 mostSiblingWork = 40000000;  // sum of (children of a group)^2: the renderer's cost of a group
    static constexpr juce::int64 mostReferenceWork = 20000000; // elements the renderer's reference searches pass over
    static constexpr juce::int64 mostReferences = 20000;   // url(#...) and href uses, every reference followed
    static constexpr juce::int64 mostPathSegments = 400000;
    static constexpr juce::int64 mostStyleText = 20000000; // characters of style lists read, inherited styles included
    static constexpr juce::int64 mostGradientStops = 20000; // every gradient use counted
    static constexpr int mostStopsInAGradient = 256;
    static constexpr int deepestClipNesting = 8;           // clip paths inside clip paths
    static constexpr int longestUseChain = 8;              // <use> of a <use> of ...
    static constexpr double largestCoordinate = 10000.0;   // every drawn point, in panel units, after transforms
    static constexpr double largestScale = 1000.0;         // every transform's matrix entries, accumulated
    static constexpr double widestStroke = 1000.0;
    static constexpr double shortestDash = 0.1;            // every dash and gap
    static constexpr juce::int64 mostDashesOnAShape = 20000;
    static constexpr juce::int64 mostDashes = 100000;
    static constexpr double shortestGradient = 0.01;
    static constexpr int loadDeadlineMs = 2000;            // build and first drawing of a chosen skin
};

inline const char* const invalidSkinMessage = "Choose a valid SVG panel skin.";
inline const char* const skinSizeMessage = "Panel skins must use width=2338, height=1042 and viewBox=\"0 0 2338 1042\". "
                                           "Keep controls in their original positions.";
inline const char* const unrenderableSkinMessage = "The SVG panel skin could not be rendered.";
inline const char* const slowSkinMessage = "The SVG panel skin took too long to draw; the built-in panel is kept.";

// The picture of a skin file, or the message that refuses it (and, for a refusal by the checks,
// what was refused).
struct SkinPicture
{
    std::unique_ptr<juce::Drawable> drawable;
    juce::Result result = juce::Result::ok();
    juce::String reason;
};

// Reads, checks and builds a skin file: the root must be <svg> (any case) of 2338 x 1042 units
// with the view box "0 0 2338 1042". Never throws; every refusal leaves `drawable` empty.
SkinPicture loadSkinPicture (const juce::File& file);

// The same for SVG text already in memory (the file checks excepted).
SkinPicture skinPictureFromText (const juce::String& text);

// loadSkinPicture, then one drawing of the picture at the panel's size, on a worker thread; the
// caller waits at most `deadlineMs`. A skin that is not done by then is refused with
// slowSkinMessage (the worker finishes on its own and its picture is dropped).
SkinPicture loadAndDrawSkin (const juce::File& file, int deadlineMs = SkinLimits::loadDeadlineMs);

// The steps of the above, for the tests: the strict reading of the markup into an element tree
// (nullptr and the reason when refused), and the checks of a tree (false and the reason).
std::unique_ptr<juce::XmlElement> readSkinMarkup (const juce::String& text, juce::String& whyNot);
bool isSafeSkinDocument (const juce::XmlElement& root, juce::String& whyNot);

// The area a picture is drawn from: its view box when it has one (an SVG's content area), else
// the bounds of what it draws. A picture is always mapped by this area, so a stroke that pokes
// out of the frame or a margin left empty does not stretch or shift it.
juce::Rectangle<float> pictureArea (const juce::Drawable& drawable);

// Draws a picture so that its area fills `target` (x and y scaled independently).
void drawPictureInto (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> target, float opacity = 1.0f);
juce::AffineTransform pictureTransform (const juce::Drawable& drawable, juce::Rectangle<float> target);

} // namespace wave::panel
