#pragma once

// A panel skin: an SVG picture, chosen by the user, that replaces the panel picture. Its path is
// remembered and the skin is opened again with every editor, so a hostile or broken file must
// never crash or hang the host: it is read only as a regular file of bounded size, parsed from
// memory (no external entity or DTD is ever fetched), and refused when it could send the SVG
// renderer into deep recursion, an endless <use> loop or an image decoder.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace wave::panel
{

struct SkinLimits
{
    static constexpr juce::int64 largestFileBytes = 8 * 1024 * 1024;
    static constexpr int deepestNesting = 64;
    // Elements the renderer would build once every <use> is expanded.
    static constexpr juce::int64 largestExpandedElements = 1000000;
};

inline const char* const invalidSkinMessage = "Choose a valid SVG panel skin.";
inline const char* const skinSizeMessage = "Panel skins must use width=2338, height=1042 and viewBox=\"0 0 2338 1042\". "
                                           "Keep controls in their original positions.";
inline const char* const unrenderableSkinMessage = "The SVG panel skin could not be rendered.";

// The picture of a skin file, or the message that refuses it.
struct SkinPicture
{
    std::unique_ptr<juce::Drawable> drawable;
    juce::Result result = juce::Result::ok();
};

// Reads, checks and renders a skin file: the root must be <svg> (any case) of 2338 x 1042 units
// with the view box "0 0 2338 1042". Never throws; every refusal leaves `drawable` empty.
SkinPicture loadSkinPicture (const juce::File& file);

// The same for SVG text already in memory (the file checks excepted).
SkinPicture skinPictureFromText (const juce::String& text);

// The steps of the above, for the tests: whether the text's markup is safe to parse (DOCTYPE and
// nesting), and whether a parsed document is safe to render (<image>, <use> loops and expansion).
bool isSafeSkinMarkup (const juce::String& text);
bool isSafeSkinDocument (const juce::XmlElement& root);

// The area a picture is drawn from: its view box when it has one (an SVG's content area), else
// the bounds of what it draws. A picture is always mapped by this area, so a stroke that pokes
// out of the frame or a margin left empty does not stretch or shift it.
juce::Rectangle<float> pictureArea (const juce::Drawable& drawable);

// Draws a picture so that its area fills `target` (x and y scaled independently).
void drawPictureInto (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> target, float opacity = 1.0f);
juce::AffineTransform pictureTransform (const juce::Drawable& drawable, juce::Rectangle<float> target);

} // namespace wave::panel
