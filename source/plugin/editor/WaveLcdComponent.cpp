#include "plugin/editor/WaveLcdComponent.h"

#include "plugin/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace wave::ui
{
//==================================================================================================
// LcdFramebuffer

void LcdFramebuffer::clear (bool lit) noexcept
{
    bytes.fill (lit ? std::uint8_t { 0xFF } : std::uint8_t { 0x00 });
}

void LcdFramebuffer::loadHardwareVideoRam (const std::uint8_t* videoRam, std::size_t size, std::uint8_t page) noexcept
{
    clear (false);
    const std::size_t pageStart = static_cast<std::size_t> (page & 3) * videoRamPageBytes;
    if (videoRam == nullptr || size < pageStart + videoRamPageBytes)
        return;

    for (std::size_t row = 0; row < static_cast<std::size_t> (height); ++row)
        std::memcpy (bytes.data() + row * bytesPerRow, videoRam + pageStart + row * videoRamRowBytes, bytesPerRow);
}

bool LcdFramebuffer::pixel (int x, int y) const noexcept
{
    if (x < 0 || x >= width || y < 0 || y >= height)
        return false;
    const auto byte = bytes[static_cast<std::size_t> (y) * bytesPerRow + static_cast<std::size_t> (x / 8)];
    return ((byte >> (7 - (x % 8))) & 1) != 0;
}

void LcdFramebuffer::setPixel (int x, int y) noexcept
{
    if (x < 0 || x >= width || y < 0 || y >= height)
        return;
    bytes[static_cast<std::size_t> (y) * bytesPerRow + static_cast<std::size_t> (x / 8)] |= static_cast<std::uint8_t> (0x80u >> (x % 8));
}

//==================================================================================================
// Dot characters

namespace
{
// 5 x 7 dot characters: seven rows, top first, the leftmost dot in bit 4.
struct DotGlyph
{
    char character;
    std::array<std::uint8_t, 7> rows;
};

constexpr DotGlyph dotGlyphs[] {
    { ' ', { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } }, { 'A', { 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 } },
    { 'B', { 0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E } }, { 'C', { 0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E } },
    { 'D', { 0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C } }, { 'E', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F } },
    { 'F', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10 } }, { 'G', { 0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F } },
    { 'H', { 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 } }, { 'I', { 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E } },
    { 'J', { 0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C } }, { 'K', { 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11 } },
    { 'L', { 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F } }, { 'M', { 0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11 } },
    { 'N', { 0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11 } }, { 'O', { 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E } },
    { 'P', { 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10 } }, { 'Q', { 0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D } },
    { 'R', { 0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11 } }, { 'S', { 0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E } },
    { 'T', { 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04 } }, { 'U', { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E } },
    { 'V', { 0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04 } }, { 'W', { 0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A } },
    { 'X', { 0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11 } }, { 'Y', { 0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04 } },
    { 'Z', { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F } }, { '0', { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E } },
    { '1', { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E } }, { '2', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F } },
    { '3', { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E } }, { '4', { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 } },
    { '5', { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E } }, { '6', { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E } },
    { '7', { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 } }, { '8', { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E } },
    { '9', { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C } }, { '-', { 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00 } },
    { '.', { 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C } }, { ',', { 0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08 } },
    { '/', { 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00 } }, { ':', { 0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00 } },
    { '(', { 0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02 } }, { ')', { 0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08 } },
    { '+', { 0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00 } }, { '!', { 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04 } },
    { '\'', { 0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00 } }, { '_', { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F } },
    { '>', { 0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08 } }, { '?', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04 } },
};

const DotGlyph& glyphFor (juce::juce_wchar c)
{
    const auto upper = juce::CharacterFunctions::toUpperCase (c);
    for (const auto& glyph : dotGlyphs)
        if (static_cast<juce::juce_wchar> (glyph.character) == upper)
            return glyph;
    return dotGlyphs[std::size (dotGlyphs) - 1]; // '?'
}
} // namespace

namespace
{
constexpr int glyphWidth = 5, glyphHeight = 7, glyphGap = 1;

// The size (2 or 1 dots per dot of a character) at which a line fits across the display.
int dotTextScale (int length)
{
    return length * (glyphWidth + glyphGap) * 2 - 2 * glyphGap <= LcdFramebuffer::width ? 2 : 1;
}

// One line of text, centred across, its top at `top`, `scale` dots per dot of a character; what
// does not fit is cut off at the right.
void drawDotLine (LcdFramebuffer& framebuffer, const juce::String& text, int top, int scale)
{
    const int length = text.length();
    const int advance = (glyphWidth + glyphGap) * scale;
    const int lineWidth = std::min (length * advance - glyphGap * scale, LcdFramebuffer::width);
    const int left = (LcdFramebuffer::width - lineWidth) / 2;

    for (int i = 0; i < length; ++i)
    {
        const int x0 = left + i * advance;
        if (x0 + glyphWidth * scale > LcdFramebuffer::width)
            break;

        const auto& glyph = glyphFor (text[i]);
        for (int row = 0; row < glyphHeight; ++row)
            for (int column = 0; column < glyphWidth; ++column)
                if ((glyph.rows[static_cast<std::size_t> (row)] >> (glyphWidth - 1 - column)) & 1)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            framebuffer.setPixel (x0 + column * scale + dx, top + row * scale + dy);
    }
}
} // namespace

void drawDotText (LcdFramebuffer& framebuffer, const juce::String& text)
{
    const int length = text.length();
    if (length <= 0)
        return;

    // Two dots per dot of the character when the line fits so, else one.
    const int scale = dotTextScale (length);
    drawDotLine (framebuffer, text, (LcdFramebuffer::height - glyphHeight * scale) / 2, scale);
}

void drawFirmwareAbsence (LcdFramebuffer& framebuffer, const juce::String& reason)
{
    // The reason as large as it fits, a line's height of space, then the hint at the small size:
    // the block centred on the display.
    const int scale = dotTextScale (reason.length());
    const int height = glyphHeight * scale + glyphHeight + glyphHeight;
    const int top = (LcdFramebuffer::height - height) / 2;
    if (reason.isNotEmpty())
        drawDotLine (framebuffer, reason, top, scale);
    drawDotLine (framebuffer, firmwareFolderHint, top + glyphHeight * scale + glyphHeight, 1);
}

//==================================================================================================
namespace
{
// The processor's master board as the view's source.
class ProcessorLcdSource final : public LcdSource
{
public:
    explicit ProcessorLcdSource (VantrelAudioProcessor& p) : processor (p) {}

    std::uint64_t lcdWriteCount() const override { return processor.getMasterRuntime().lcdWritesSinceLoad(); }
    std::uint64_t lcdGeneration() const override { return processor.getMasterRuntime().lcdImageGeneration(); }
    std::uint8_t lcdDisplayPage() const override { return processor.getMasterRuntime().lcdDisplayPage(); }
    bool pageRequestActive() const override { return processor.isPageRequestActive(); }
    int factoryProgram() const override { return processor.getFactoryProgram(); }
    juce::String firmwareAbsence() const override { return processor.firmwareAbsenceHeadline(); }

    void copyVideoRam (std::array<std::uint8_t, LcdFramebuffer::videoRamBytes>& destination) const override
    {
        static_assert (LcdFramebuffer::videoRamBytes == wave::firmware::MasterFirmwareRuntime::lcdRamSize);
        destination = processor.getMasterRuntime().lcdVideoSnapshot();
    }

private:
    VantrelAudioProcessor& processor;
};

double highResolutionMilliseconds()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Where the dots of one axis fall in the painted pixels. Dot i of `dots` sits in its cell
// [origin + i pitch, origin + (i + 1) pitch). In `snapped` placements it has whole pixels of its
// own: `size` pixels from `first[i]`. Otherwise it is a box of dotFill of its cell, centred, and
// for each pixel the dots whose boxes reach into it are listed with how much of the pixel each
// covers (offsets: pixels + 1 entries into dots and overlaps).
struct DotPlacement
{
    bool snapped = false;
    int size = 1;
    std::vector<int> first;

    std::vector<int> offsets;
    std::vector<int> dots;
    std::vector<float> overlaps;
};

DotPlacement placeDots (int dots, int pixels, double origin, double pitch)
{
    DotPlacement placement;

    if (pitch >= 1.0)
    {
        // One pixel per dot up to two pixels per dot; from two on a square of most of its cell
        // with at least one pixel of gap to the next.
        placement.snapped = true;
        placement.size = pitch < 2.0 ? 1
                                     : std::clamp (static_cast<int> (std::lround (WaveLcdComponent::dotFill * pitch)), 1,
                                                   static_cast<int> (std::floor (pitch)) - 1);
        placement.first.reserve (static_cast<std::size_t> (dots));
        for (int i = 0; i < dots; ++i)
        {
            const double centre = origin + (i + 0.5) * pitch;
            placement.first.push_back (static_cast<int> (std::floor (centre - placement.size * 0.5 + 0.5)));
        }
        return placement;
    }

    // The boxes come in order along the axis: walk the pixels and the dots together.
    const double box = WaveLcdComponent::dotFill * pitch;
    placement.offsets.reserve (static_cast<std::size_t> (pixels) + 1);
    placement.offsets.push_back (0);
    int firstDot = 0;
    for (int q = 0; q < pixels; ++q)
    {
        for (int i = firstDot; i < dots; ++i)
        {
            const double low = origin + i * pitch + (pitch - box) * 0.5;
            const double high = low + box;
            if (high <= q)
            {
                firstDot = i + 1;
                continue;
            }
            if (low >= q + 1.0)
                break;
            const double overlap = std::min (high, q + 1.0) - std::max (low, static_cast<double> (q));
            if (overlap > 0.0)
            {
                placement.dots.push_back (i);
                placement.overlaps.push_back (static_cast<float> (overlap));
            }
        }
        placement.offsets.push_back (static_cast<int> (placement.dots.size()));
    }
    return placement;
}

// The largest image the view renders for painting, in pixels along either side.
constexpr int largestPaintedSide = 8192;

// The dot colour with its alpha scaled by the share of a pixel that lit dots cover, premultiplied
// as images keep their pixels.
juce::PixelARGB premultipliedDot (float coverage)
{
    const auto colour = juce::Colour (WaveLcdComponent::litDotColour);
    juce::PixelARGB pixel (static_cast<juce::uint8> (juce::roundToInt (colour.getAlpha() * coverage)),
                           colour.getRed(), colour.getGreen(), colour.getBlue());
    pixel.premultiply();
    return pixel;
}
} // namespace

//==================================================================================================
// WaveLcdComponent

WaveLcdComponent::WaveLcdComponent (VantrelAudioProcessor& processor)
    : WaveLcdComponent (std::make_unique<ProcessorLcdSource> (processor), &highResolutionMilliseconds)
{
}

WaveLcdComponent::WaveLcdComponent (std::unique_ptr<LcdSource> lcdSource, Clock clockToUse)
    : source (std::move (lcdSource)), clock (clockToUse ? std::move (clockToUse) : Clock (&highResolutionMilliseconds))
{
    jassert (source != nullptr);
    setTooltip ("480 x 64 firmware LCD");
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
    copyFirmwareDisplay();
    startTimer (16);
}

WaveLcdComponent::~WaveLcdComponent()
{
    stopTimer();
}

bool WaveLcdComponent::copyFirmwareDisplay()
{
    // Without a running firmware nothing draws the LCD: the view says why instead of staying a
    // blank block. When a firmware starts, the notice goes at once and the firmware's own LCD
    // follows from the next poll.
    if (const auto absence = source->firmwareAbsence(); absence.isNotEmpty())
    {
        if (hasFrame && absence == shownAbsence)
            return false;

        framebuffer.clear (false);
        drawFirmwareAbsence (framebuffer, absence);
        shownAbsence = absence;
        hasFrame = true;
        shownWriteCount = 0;
        shownPage = 0;
        wasHeld = false;
        settling = false;
        renderImage();
        return true;
    }
    if (shownAbsence.isNotEmpty())
    {
        shownAbsence = {};
        framebuffer.clear (false);
        hasFrame = false;
        shownWriteCount = 0;
        shownPage = 0;
        renderImage();
        return true;
    }

    // 1. Hold the shown frame while the processor drives the firmware to another page.
    const bool requestActive = source->pageRequestActive();
    if (requestActive && hasFrame)
    {
        wasHeld = true;
        return false;
    }

    // 2. The request just ended: copy the new page at once, then settle.
    const bool released = ! requestActive && wasHeld;
    if (released)
        wasHeld = false;

    // 3. Settling: wait for the firmware to stop drawing (300 ms of quiet, 500 ms at most), unless
    //    the program changed or the LCD was frozen or let go meanwhile.
    if (! released && settling)
    {
        const auto count = source->lcdWriteCount();
        const auto page = source->lcdDisplayPage();
        const double now = clock();

        if (source->factoryProgram() == settleProgram && source->lcdGeneration() == settleGeneration
            && now - settleStartTime < 500.0)
        {
            if (count != settleWriteCount || page != settlePage)
            {
                settleWriteCount = count;
                settlePage = page;
                lastChangeTime = now;
                return false;
            }
            if (now - lastChangeTime < 300.0)
                return false;
        }
        settling = false;
    }

    // 4. Nothing drawn since the firmware loaded: blank a shown frame once.
    auto count = source->lcdWriteCount();
    if (count == 0)
    {
        if (! hasFrame && shownWriteCount == 0)
            return false;

        framebuffer.clear (false);
        shownWriteCount = 0;
        shownPage = 0;
        hasFrame = false;
        renderImage();
        return true;
    }

    // 5. Nothing changed.
    auto page = source->lcdDisplayPage();
    auto generation = source->lcdGeneration();
    if (hasFrame && count == shownWriteCount && page == shownPage && generation == shownGeneration)
        return false;

    // 6. A copy taken while the firmware draws may mix two frames: when the counters moved during
    //    it, take it once more. The second copy is remembered with the counters read before it,
    //    so a write that lands during it too makes the next poll copy again rather than leave a
    //    torn frame on a display that has gone quiet.
    std::array<std::uint8_t, LcdFramebuffer::videoRamBytes> videoRam;
    source->copyVideoRam (videoRam);
    {
        const auto pageAfter = source->lcdDisplayPage();
        const auto countAfter = source->lcdWriteCount();
        const auto generationAfter = source->lcdGeneration();
        if (pageAfter != page || countAfter != count || generationAfter != generation)
        {
            source->copyVideoRam (videoRam);
            page = pageAfter;
            count = countAfter;
            generation = generationAfter;
        }
    }

    // 7. Show it.
    framebuffer.loadHardwareVideoRam (videoRam.data(), videoRam.size(), page);
    shownWriteCount = count;
    shownGeneration = generation;
    shownPage = page;
    hasFrame = true;

    if (released)
    {
        settling = true;
        settleWriteCount = count;
        settlePage = page;
        lastChangeTime = settleStartTime = clock();
        settleProgram = source->factoryProgram();
        settleGeneration = source->lcdGeneration();
    }

    // 8. Render.
    renderImage();
    return true;
}

void WaveLcdComponent::renderImage()
{
    // Every pixel is written: the dot colour where a dot is lit, transparent elsewhere.
    const auto lit = premultipliedDot (1.0f);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < LcdFramebuffer::height; ++y)
    {
        auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
        for (int x = 0; x < LcdFramebuffer::width; ++x)
            line[x] = framebuffer.pixel (x, y) ? lit : juce::PixelARGB (0, 0, 0, 0);
    }
    ++renderCount;
}

void WaveLcdComponent::timerCallback()
{
    if (copyFirmwareDisplay())
        repaint();
}

// The dots are painted at the pixel size they are shown at, inside the glass's margin, square.
// From one pixel per dot on, each dot has whole pixels of its own (the firmware's picture
// exactly), and from two on a gap to the next, as the glass shows it. Below one pixel per dot (the
// panel at its own size on a screen of normal density has 0.91, at half size 0.46) a stretch
// would drop columns and an average would leave a stroke one dot wide a pale grey: each dot's box
// gives its pixels a whole pixel's worth of ink instead, so every stroke shows dark.
void WaveLcdComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    if (getWidth() <= 0 || getHeight() <= 0 || ! hasFrame)
        return;

    float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! std::isfinite (scale) || scale <= 0.0f)
        scale = 1.0f;
    const auto toPixels = [scale] (int logical)
    {
        const float pixels = std::clamp (static_cast<float> (logical) * scale, 1.0f, static_cast<float> (largestPaintedSide));
        return juce::roundToInt (pixels);
    };
    const int pixelWidth = toPixels (getWidth());
    const int pixelHeight = toPixels (getHeight());

    if (! scaledImage.isValid() || scaledImage.getWidth() != pixelWidth || scaledImage.getHeight() != pixelHeight
        || scaledRenderCount != renderCount)
        renderScaledImage (pixelWidth, pixelHeight);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (scaledImage,
                            juce::AffineTransform::scale (static_cast<float> (getWidth()) / static_cast<float> (pixelWidth),
                                                          static_cast<float> (getHeight()) / static_cast<float> (pixelHeight)));
}

juce::Rectangle<float> WaveLcdComponent::dotArea (juce::Rectangle<float> bounds) noexcept
{
    // The glass's margin on every side, then the widest 480 x 64 area of square dots, centred.
    const float margin = std::max (glassMargin * bounds.getHeight(), 1.0f);
    const auto inside = bounds.reduced (std::min (margin, bounds.getWidth() / 4), std::min (margin, bounds.getHeight() / 4));
    constexpr float aspect = static_cast<float> (LcdFramebuffer::width) / LcdFramebuffer::height;
    const float width = std::min (inside.getWidth(), inside.getHeight() * aspect);
    return juce::Rectangle<float> (width, width / aspect).withCentre (inside.getCentre());
}

void WaveLcdComponent::renderScaledImage (int pixelWidth, int pixelHeight)
{
    scaledImage = juce::Image (juce::Image::ARGB, pixelWidth, pixelHeight, true);
    scaledRenderCount = renderCount;

    const auto area = dotArea ({ static_cast<float> (pixelWidth), static_cast<float> (pixelHeight) });
    const double pitch = area.getWidth() / LcdFramebuffer::width;
    if (! (pitch > 0.0))
        return;

    const auto columns = placeDots (LcdFramebuffer::width, pixelWidth, area.getX(), pitch);
    const auto rows = placeDots (LcdFramebuffer::height, pixelHeight, area.getY(), pitch);
    const juce::Image::BitmapData pixels (scaledImage, juce::Image::BitmapData::readWrite);
    const auto lit = premultipliedDot (1.0f);

    if (columns.snapped)
    {
        // The firmware's pixels exactly: each lit dot a square of whole pixels of its own.
        for (int y = 0; y < LcdFramebuffer::height; ++y)
            for (int x = 0; x < LcdFramebuffer::width; ++x)
            {
                if (! framebuffer.pixel (x, y))
                    continue;
                const int left = columns.first[(std::size_t) x], top = rows.first[(std::size_t) y];
                for (int q = std::max (top, 0); q < std::min (top + rows.size, pixelHeight); ++q)
                {
                    auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (q));
                    for (int p = std::max (left, 0); p < std::min (left + columns.size, pixelWidth); ++p)
                        line[p] = lit;
                }
            }
        return;
    }

    // Fewer pixels than dots: each pixel takes the ink of the dot boxes that reach into it, counted
    // so that a dot's whole box is a whole pixel of ink (the smallest dot that shows in full
    // contrast); more than one pixel's worth is one pixel's worth.
    const double box = dotFill * pitch;
    const float inkPerArea = static_cast<float> (1.0 / (box * box));
    const auto width = static_cast<std::size_t> (pixelWidth);

    std::vector<float> rowCoverage (static_cast<std::size_t> (LcdFramebuffer::height) * width, 0.0f);
    for (int y = 0; y < LcdFramebuffer::height; ++y)
    {
        float* out = rowCoverage.data() + static_cast<std::size_t> (y) * width;
        for (std::size_t p = 0; p < width; ++p)
            for (int t = columns.offsets[p]; t < columns.offsets[p + 1]; ++t)
                if (framebuffer.pixel (columns.dots[(std::size_t) t], y))
                    out[p] += columns.overlaps[(std::size_t) t];
    }

    std::array<juce::PixelARGB, 256> levels;
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = premultipliedDot (static_cast<float> (i) / 255.0f);

    std::vector<float> coverage (width);
    for (int q = 0; q < pixelHeight; ++q)
    {
        if (rows.offsets[(std::size_t) q] == rows.offsets[(std::size_t) q + 1])
            continue; // the margin
        std::fill (coverage.begin(), coverage.end(), 0.0f);
        for (int t = rows.offsets[(std::size_t) q]; t < rows.offsets[(std::size_t) q + 1]; ++t)
        {
            const float weight = rows.overlaps[(std::size_t) t];
            const float* in = rowCoverage.data() + static_cast<std::size_t> (rows.dots[(std::size_t) t]) * width;
            for (std::size_t p = 0; p < width; ++p)
                coverage[p] += weight * in[p];
        }

        auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (q));
        for (std::size_t p = 0; p < width; ++p)
            if (coverage[p] > 0.0f)
                line[p] = levels[static_cast<std::size_t> (juce::roundToInt (std::min (coverage[p] * inkPerArea, 1.0f) * 255.0f))];
    }
}

} // namespace wave::ui
