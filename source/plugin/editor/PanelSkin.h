#pragma once

// A panel skin: an SVG picture, chosen by the user, that replaces the panel picture. Its path is
// remembered and the skin is opened again with every editor, so a file the framework's SVG
// renderer cannot draw (one that makes it allocate without bound and write through the null
// pointer it gets back, or draw for minutes) must never crash or stall the host.
//
// No thread of the plug-in therefore parses a skin for drawing or draws it. The editor reads the
// file only to refuse early what could never be drawn (a file that is not a regular file of at
// most 8 MiB, markup that the framework's parser would read without bound: a document type that
// declares entities, nesting deeper than 64 levels) and hands it to the skin painter
// (vantrel_skin_painter, source/skinpainter), a program of the project that lies beside the
// plug-in's binary, started as a child process under limits of address space, processor time
// and a wall-clock deadline, after which it is killed. The painter hands back the picture's
// pixels; the editor keeps them and scales them for every size of its panel cache.
//
// A skin is accepted only when the painter drew it within the deadline and the limits; every
// refusal says why.

#include "skinpainter/SkinFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace wave::panel
{
struct SkinLimits
{
    static constexpr juce::int64 largestFileBytes = wave::skin::largestFileBytes;
    static constexpr int deepestNesting = wave::skin::deepestNesting;
    static constexpr int loadDeadlineMs = 2000;           // from the painter's start to its picture
    static constexpr int painterMemoryMiB = 1536;          // the painter's address space
    static constexpr int painterCpuSeconds = 3;            // its processor time

    // The width at which the editor keeps a skin's picture: the panel at twice its size, the
    // widest window on a display of ordinary density and the actual size on one of twice the
    // density (29 MB). A cache wider than that (a zoomed window on a dense display) stretches it;
    // the panel's largest cache width would need 117 MB.
    static constexpr int pictureWidth = 2 * wave::skin::panelWidth;
};

// The texts of a refusal. A refusal before drawing names what the checks found; one by the
// painter, what ended it.
inline const char* const invalidSkinMessage = "Choose a valid SVG panel skin.";
inline const char* const skinSizeMessage = "Panel skins must use width=2338, height=1042 and viewBox=\"0 0 2338 1042\". "
                                           "Keep controls in their original positions.";
inline const char* const unrenderableSkinMessage = "The SVG panel skin could not be rendered.";

juce::String invalidSkinMessageFor (const juce::String& reason);  // "Choose a valid SVG panel skin: <reason>."
juce::String refusedSkinMessageFor (const juce::String& reason);  // "The SVG panel skin was refused: <reason>."
juce::String slowSkinReason (int deadlineMs);                      // "the skin took longer than 2 s to draw"
inline const char* const memorySkinReason = "the skin needs more memory than a panel may use";
inline const char* const brokenSkinReason = "the skin could not be drawn";

// The picture of a skin, or the message that refuses it.
struct SkinPicture
{
    juce::Image image; // RGB, of the width asked and the panel's proportions; invalid when refused
    juce::Result result = juce::Result::ok();
    bool painterUnavailable = false; // refused because the painter could not be started, not for the skin itself

    // The painter's own figures for an accepted skin.
    int painterMs = 0;          // reading, checking, building and drawing
    juce::int64 painterPeakBytes = 0;
};

struct SkinRequest
{
    int width = SkinLimits::pictureWidth;
    int deadlineMs = SkinLimits::loadDeadlineMs;
};

// Reads and checks the file, and has the painter draw it. Never throws; blocks the calling thread
// until the painter is done or killed (at most the deadline and the time to read the picture).
SkinPicture loadSkinPicture (const juce::File& file, SkinRequest request = {});

// The painter: the program beside this module's binary (the plug-in's library inside its bundle,
// or the standalone program), unless another one was set (the tests and the fuzz driver, whose
// own binaries lie elsewhere; an empty file goes back to the one beside).
juce::File skinPainterProgram();
void setSkinPainterProgram (const juce::File& program);

// The first refusal of the checks before drawing, for the tests: ok when the painter may have it.
juce::Result checkSkinBeforeDrawing (const juce::File& file);

// A picture and its halvings, widest first, down to the first one no wider than `smallestWidth`:
// each level is drawn from the one at least as wide as what it fills, so that no pixel of the
// picture is passed over when the panel is drawn smaller.
std::vector<juce::Image> pictureLevels (const juce::Image& widest, int smallestWidth);

// The level to draw a picture `width` physical pixels wide from: the narrowest that is at least
// that wide (the widest when none is).
const juce::Image& pictureLevelFor (const std::vector<juce::Image>& levels, float width);

// The area a picture is drawn from: its view box when it has one (an SVG's content area), else
// the bounds of what it draws. A picture is always mapped by this area, so a stroke that pokes
// out of the frame or a margin left empty does not stretch or shift it.
juce::Rectangle<float> pictureArea (const juce::Drawable& drawable);

// Draws a picture so that its area fills `target` (x and y scaled independently).
void drawPictureInto (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> target, float opacity = 1.0f);
juce::AffineTransform pictureTransform (const juce::Drawable& drawable, juce::Rectangle<float> target);

} // namespace wave::panel
