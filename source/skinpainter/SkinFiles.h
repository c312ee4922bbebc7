#pragma once

// What the editor and the skin painter share about a panel skin: the limits of the file, how it
// is read and checked before anything parses it, the painter's verdicts, and the form of the
// picture the painter hands back.
//
// A skin is drawn only by the painter (vantrel_skin_painter), a program of its own that the
// editor starts for each skin, under limits of memory and time: the framework's SVG renderer
// trusts its input, and a file it cannot draw must end only the painter. The editor itself reads
// a skin's bytes only to refuse early what the painter would refuse anyway (a file that is not a
// small regular file, markup the framework's parser would read without bound), and then keeps
// the painter's pixels.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace wave::skin
{
// The panel picture's size in its own units.
inline constexpr int panelWidth = 2338;
inline constexpr int panelHeight = 1042;

// The widest panel cache the editor ever makes: the widest window (twice the panel) on a display
// of twice the density. The painter draws at this width unless it is asked for another.
inline constexpr int largestCacheWidth = 4 * panelWidth;

// The height of a picture of this width, in the panel's proportions.
constexpr int pictureHeightFor (int width) noexcept
{
    const auto h = static_cast<int> ((static_cast<std::int64_t> (width) * panelHeight * 2 + panelWidth) / (2 * panelWidth));
    return h < 1 ? 1 : h;
}

inline constexpr std::int64_t largestFileBytes = 8 * 1024 * 1024;
inline constexpr int deepestNesting = 64; // elements inside elements, the root counted

// The painter's verdict on a skin. It writes it to the descriptor the editor gives it (see
// Report below) and also ends with it as its exit status (for a launcher that has no such
// descriptor); the editor judges by the report alone.
enum class Verdict : int
{
    drawn = 0,
    usage = 2,         // the painter was started wrongly
    unreadable = 10,   // not a regular file of at most largestFileBytes
    notPlainXml = 11,  // entities of its own, deeper nesting, or markup the parser would misread
    notSvg = 12,       // the root element is not <svg>
    wrongSize = 13,    // not the panel's size and view box
    nothingToDraw = 14,
    tooMuchMemory = 20,
    tooSlow = 21,      // more processor time than the painter may have
    crashed = 22,
    notWritten = 23,   // the picture could not be written (a full temporary folder): not the skin's fault
    outOfTime = 24,    // the painter's own wall-clock alarm: a machine too busy, not the skin's fault
};

// What the painter reports on the descriptor the editor gives it (--report-fd), a pipe whose
// writing end only the painter holds: the byte `started` as soon as it has set its limits, and,
// just before it ends, one byte with its verdict. The editor reads until the pipe's end, which
// comes when the painter has gone, whatever the host does with its child processes' ends; a
// painter that reported its start and no verdict was ended by a signal, and one that reported
// nothing never ran.
struct Report
{
    static constexpr std::uint8_t started = 0xA5;
    static constexpr const char* argument = "--report-fd";
};

// The bytes of a skin file when it is a regular file of at most largestFileBytes; nothing, and
// the reason, otherwise. On POSIX systems the file is opened without waiting (a pipe or a
// device would otherwise block the open or never end) and checked through the open descriptor,
// so it cannot be swapped for something else between the check and the read.
std::optional<juce::MemoryBlock> readSkinFile (const juce::File& file, juce::String& whyNot);

// True when the bytes are XML that the framework's parser reads plainly: no document type but a
// name with an optional public or system identifier, no entities of its own, elements nested at
// most deepestNesting deep (see plugin/processor/CheckedXml.h).
bool isPlainSkinXml (const juce::MemoryBlock& bytes);

// The text of the bytes, as the framework reads a file (a byte order mark decides the encoding).
juce::String skinText (const juce::MemoryBlock& bytes);

// The picture file the painter writes: a header, then the rows from the top, each pixel as the
// bytes red, green, blue.
struct PictureHeader
{
    static constexpr char magic[9] = "VSKINRGB";
    static constexpr std::size_t bytes = 24;

    std::uint32_t width = 0, height = 0;
    std::uint32_t drawingMs = 0;  // reading, checking, building and drawing, in the painter
    std::uint32_t peakKiB = 0;    // the painter's largest resident size

    void write (std::uint8_t* to) const noexcept;
    static std::optional<PictureHeader> read (const std::uint8_t* from) noexcept;
    std::uint64_t fileBytes() const noexcept { return bytes + std::uint64_t (width) * height * 3; }
};
} // namespace wave::skin
