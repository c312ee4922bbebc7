#pragma once

// A panel skin: an SVG picture, chosen by the user, that replaces the panel picture. Its path is
// remembered and the skin is opened again with every editor, so a file the framework's SVG
// renderer cannot draw (one that makes it allocate without bound and write through the null
// pointer it gets back, or draw for minutes) must never crash or stall the host.
//
// No thread of the plug-in therefore parses a skin for drawing or draws it. The skin painter
// (vantrel_skin_painter, source/skinpainter), a program of the project that lies beside the
// plug-in's binary, does: started as a child process for each skin, it limits its own address
// space and processor time, reads the file, refuses early what could never be drawn (a file that
// is not a regular file of at most 8 MiB, markup that the framework's parser would read without
// bound), draws the skin and hands back the picture's pixels, which the editor keeps and scales
// for every size of its panel cache. The painter is found beside the binary this code was loaded
// from, by the binary's absolute path with its links resolved, never through the current folder.
//
// The thread that asks never waits for the painter: a SkinDrawing runs it on a thread of its own
// and the editor takes the answer when it is there. Every refusal says why; a refusal says
// whether it was the skin's (the file, its memory, its processor time, a crash) or the
// circumstances' (no painter, a painter that could not start, a full temporary folder, a machine
// too busy to draw it in time), which keeps a remembered skin.

#include "skinpainter/SkinFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace wave::panel
{
struct SkinLimits
{
    static constexpr juce::int64 largestFileBytes = wave::skin::largestFileBytes;
    static constexpr int deepestNesting = wave::skin::deepestNesting;
    static constexpr int painterMemoryMiB = 1536;  // the painter's address space
    static constexpr int painterCpuSeconds = 3;    // its processor time: a skin that needs more is refused

    // How long the editor waits for the painter by the clock. Only a backstop: a skin that draws
    // within the processor-time limit is drawn within it on a machine ten times over-busy, so
    // only a machine far busier than that, or a painter stopped from outside, meets it; the skin
    // is then refused this time, and stays remembered.
    static constexpr int backstopSeconds = 60;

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
juce::String processorTimeSkinReason (int cpuSeconds);            // "the skin needs more than 3 s of processor time to draw"
juce::String busyMachineSkinReason (int seconds);                 // "the computer was too busy to draw the skin within 60 s; ..."
inline const char* const memorySkinReason = "the skin needs more memory than a panel may use";
inline const char* const brokenSkinReason = "the skin could not be drawn";
inline const char* const fullTemporaryFolderReason = "its picture could not be written into the temporary folder, which may be full";

// The picture of a skin, or the message that refuses it.
struct SkinPicture
{
    juce::Image image; // RGB, of the width asked and the panel's proportions; invalid when refused
    juce::Result result = juce::Result::ok();

    // A refusal that says nothing about the file: the painter missing or not started, a full
    // temporary folder, a machine too busy, a drawing called off. A remembered skin stays
    // remembered; every other refusal is the skin's own.
    bool keepsTheSkin = false;

    // The picture and its halvings (see pictureLevels), when a SkinDrawing was asked for them.
    std::vector<juce::Image> levels;

    // The painter's own figures for an accepted skin.
    int painterMs = 0;          // reading, checking, building and drawing
    juce::int64 painterPeakBytes = 0;
};

struct SkinRequest
{
    int width = SkinLimits::pictureWidth;
    int cpuSeconds = SkinLimits::painterCpuSeconds;
    int backstopMs = SkinLimits::backstopSeconds * 1000;
};

// Has the painter read, check and draw the file. Never throws; blocks the calling thread until
// the painter is done (at most the backstop, and the time to read the picture back).
SkinPicture loadSkinPicture (const juce::File& file, SkinRequest request = {});

// What the file system says of a skin file (on POSIX its device, node, size and the times of its
// last change of content and of state): two readings are equal only while nothing was written to
// the file or put in its place. Invalid (never equal) when the file cannot be read.
struct SkinFileIdentity
{
    std::array<juce::int64, 7> fields {};
    bool valid = false;

    bool operator== (const SkinFileIdentity& other) const noexcept { return valid && other.valid && fields == other.fields; }
};
SkinFileIdentity skinFileIdentity (const juce::File& file);

// The last skin drawn in this process, kept for the next editor of the same file: a host closes
// and opens a plug-in's window all the time, and a window opened again shows the skin at once
// instead of the built-in panel while the painter draws it once more. It is known by the file's
// identity before it was drawn, so any change to the file draws it again. The pictures are shared
// with the editors that show them (an image's pixels are not copied). Message thread.
void keepDrawnSkin (const juce::File& file, const SkinFileIdentity& identity, const std::vector<juce::Image>& levels);
std::vector<juce::Image> keptDrawnSkin (const juce::File& file); // empty unless kept for the file as it is now
void forgetDrawnSkin();

// A skin drawn by the painter on a thread of its own (named "Vantrel skin" on Linux, where it
// starts and waits for the painter), from its construction on. Destroying it (an editor closed,
// another skin chosen) ends a painter that still runs; it waits a second at most for the thread,
// which ends once the painter has ended and was collected (a painter held in the kernel keeps
// only that thread, until it ends or the module goes). Nothing of it calls back.
class SkinDrawing
{
public:
    // `smallestLevel` > 0: the picture's halvings down to that width are made on the thread too.
    explicit SkinDrawing (const juce::File& file, SkinRequest request = {}, int smallestLevel = 0);
    ~SkinDrawing();

    SkinDrawing (const SkinDrawing&) = delete;
    SkinDrawing& operator= (const SkinDrawing&) = delete;

    const juce::File& getFile() const noexcept { return file; }
    // The file's identity as it was before the painter read it.
    const SkinFileIdentity& getFileIdentity() const noexcept { return identity; }
    bool isDone() const;
    // True once done; false when the time ran out first.
    bool waitUntilDone (int timeoutMs) const;
    // The answer, once done (an empty refusal before).
    SkinPicture takePicture();

private:
    struct State;
    const juce::File file;
    const SkinFileIdentity identity;
    std::shared_ptr<State> state;
    std::thread worker;
};

// The painter: the program beside this module's binary (the plug-in's library inside its bundle,
// or the standalone program), unless another one was set (the tests and the fuzz driver, whose
// own binaries lie elsewhere; an empty file goes back to the one beside). Empty when this
// module's binary cannot be told by an absolute path.
juce::File skinPainterProgram();
void setSkinPainterProgram (const juce::File& program);

// The checks before drawing, which the drawing's thread makes before it starts the painter: the
// first refusal, or ok when the painter may have the file.
juce::Result checkSkinBeforeDrawing (const juce::File& file);

// The binary this code was loaded from, by its absolute path with links resolved (the kernel's
// name for the mapped file on Linux); empty when it cannot be told without the current folder, or
// when the binary was removed while it runs (an update put another in its place).
juce::File thisModuleBinary();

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
