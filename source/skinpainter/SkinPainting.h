#pragma once

// The skin painter's work: a skin's markup read by the framework's parser, checked for the
// panel's size, made ready for the framework's SVG renderer and drawn into a picture. Only the
// painter program (and the tests) link this: the plug-in never parses skin markup for drawing
// and never draws it.
//
// The renderer draws what it reads and leaves out what it does not know. Two things it reads
// differently from the files that drawing programs write are put right before it sees them:
//  - a <use> element is drawn by the renderer with the use element's own style, not the
//    element it names (clones of a knob come out black), and a <use> of a group draws nothing;
//    each <use> is therefore replaced by a group with the use element's attributes and its
//    x, y offset, holding a copy of the element it names, as SVG defines it;
//  - SVG 2 writes links as plain "href"; the renderer reads only "xlink:href".
//
// An <image> draws a picture embedded as a data: URI (PNG or JPEG, base64), or a file the link
// names relative to the skin's own folder: a path down from that folder (subfolders allowed, no
// "..", no absolute path, no scheme or drive, no link on the way) to a regular file of at most
// 8 MiB (all such files together at most 32 MiB). The painter reads that file itself and hands it
// to the renderer embedded, so the renderer opens no file; an image whose link names anything
// else (a device, a pipe, a file elsewhere) is left out.

#include "skinpainter/SkinFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace wave::skin
{
struct PreparedSkin
{
    std::unique_ptr<juce::XmlElement> root; // null when refused
    Verdict verdict = Verdict::drawn;
    juce::String reason;
};

// The most elements a skin may have once every <use> is replaced by what it names, and the
// longest chain of uses of uses.
inline constexpr int mostElementsWithUses = 400000;
inline constexpr int longestUseChain = 32;

inline constexpr std::int64_t largestLinkedImageBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t largestLinkedImagesBytes = 32 * 1024 * 1024;

// Reads the text (which must have passed isPlainSkinXml), checks the root (an <svg> element, in
// any case, of the panel's size: a view box of exactly four numbers 0 0 2338 1042, a width whose
// number is 2338 and a height whose number is 1042, whatever unit follows them) and rewrites the
// tree for the renderer (see above). The root's width and height are set to the plain numbers,
// so that a unit after them does not scale the picture. Image files are looked for in `folder`
// (the skin's own); with none, every image that is not embedded is left out.
PreparedSkin prepareSkin (const juce::String& text, const juce::File& folder = {});

// The rewriting alone: a copy of `root` with every <use> replaced, every "href" also given as
// "xlink:href", and every <image> embedded or left out (see above). A use of a missing element,
// of itself or of an element it lies in draws nothing. Null when the copy would hold more than
// mostElementsWithUses elements.
std::unique_ptr<juce::XmlElement> rewriteForRenderer (const juce::XmlElement& root, const juce::File& folder = {});

// The bytes of the file an image's link names below `folder`, by the rules above; nothing when
// the link is not such a path or the file is not a regular file of at most `largestBytes`.
std::optional<juce::MemoryBlock> readLinkedImage (const juce::File& folder, const juce::String& link,
                                                  std::int64_t largestBytes = largestLinkedImageBytes);

// The picture of a prepared skin at this width (and the panel's proportions): black where the
// skin draws nothing, the skin's view box mapped onto the whole picture. Null drawable: nothing.
std::unique_ptr<juce::Drawable> buildSkin (const juce::XmlElement& preparedRoot);
juce::Image drawSkin (const juce::Drawable& drawable, int width);
} // namespace wave::skin
