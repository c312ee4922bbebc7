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
    { '?', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04 } },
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

void drawDotText (LcdFramebuffer& framebuffer, const juce::String& text)
{
    constexpr int glyphWidth = 5, glyphHeight = 7, gap = 1;
    const int length = text.length();
    if (length <= 0)
        return;

    // Two dots per dot of the character when the line fits so, else one.
    const int scale = length * (glyphWidth + gap) * 2 - 2 * gap <= LcdFramebuffer::width ? 2 : 1;
    const int advance = (glyphWidth + gap) * scale;
    const int lineWidth = std::min (length * advance - gap * scale, LcdFramebuffer::width);
    const int left = (LcdFramebuffer::width - lineWidth) / 2;
    const int top = (LcdFramebuffer::height - glyphHeight * scale) / 2;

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

// How much of each output pixel along one axis the source cells cover: source cell c spans
// [c, c + 1) in source units and output pixel p spans [p, p + 1) x cells / pixels of them. The
// weights of one pixel add up to 1, so a lit cell keeps its whole area whatever the scale and
// no cell is ever skipped (which a nearest-neighbour scale to fewer pixels than cells does).
struct CoverageTaps
{
    std::vector<int> offsets; // pixels + 1 entries into cells / weights
    std::vector<int> cells;
    std::vector<float> weights;
};

CoverageTaps coverageTaps (int cells, int pixels)
{
    CoverageTaps taps;
    taps.offsets.reserve (static_cast<std::size_t> (pixels) + 1);
    taps.offsets.push_back (0);
    const double cellsPerPixel = static_cast<double> (cells) / pixels;

    for (int p = 0; p < pixels; ++p)
    {
        const double low = p * cellsPerPixel;
        const double high = (p + 1) * cellsPerPixel;
        const int first = std::max (0, static_cast<int> (std::floor (low)));
        const int last = std::min (cells - 1, static_cast<int> (std::ceil (high)) - 1);

        for (int c = first; c <= last; ++c)
        {
            const double overlap = std::min (high, c + 1.0) - std::max (low, static_cast<double> (c));
            if (overlap > 0.0)
            {
                taps.cells.push_back (c);
                taps.weights.push_back (static_cast<float> (overlap / cellsPerPixel));
            }
        }
        taps.offsets.push_back (static_cast<int> (taps.cells.size()));
    }
    return taps;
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
        drawDotText (framebuffer, absence);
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

// The dots are painted at the pixel size they are shown at, each covering exactly its share of
// the view: at the default window size the view is 448 pixels wide for 480 dot columns, and a
// nearest-neighbour stretch would drop about every fifteenth column (thin strokes vanish). With
// each dot's area spread over the pixels it covers, every dot shows at every size.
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

void WaveLcdComponent::renderScaledImage (int pixelWidth, int pixelHeight)
{
    const auto columns = coverageTaps (LcdFramebuffer::width, pixelWidth);
    const auto rows = coverageTaps (LcdFramebuffer::height, pixelHeight);
    const auto width = static_cast<std::size_t> (pixelWidth);

    // Horizontal pass: the lit share of each output column in each dot row.
    std::vector<float> rowCoverage (static_cast<std::size_t> (LcdFramebuffer::height) * width);
    std::array<float, LcdFramebuffer::width> dots {};
    for (int y = 0; y < LcdFramebuffer::height; ++y)
    {
        for (int x = 0; x < LcdFramebuffer::width; ++x)
            dots[(std::size_t) x] = framebuffer.pixel (x, y) ? 1.0f : 0.0f;

        float* out = rowCoverage.data() + static_cast<std::size_t> (y) * width;
        for (std::size_t p = 0; p < width; ++p)
        {
            float sum = 0.0f;
            for (int t = columns.offsets[p]; t < columns.offsets[p + 1]; ++t)
                sum += columns.weights[(std::size_t) t] * dots[(std::size_t) columns.cells[(std::size_t) t]];
            out[p] = sum;
        }
    }

    // Vertical pass, into premultiplied pixels of the dot colour (256 levels of coverage).
    std::array<juce::PixelARGB, 256> levels;
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = premultipliedDot (static_cast<float> (i) / 255.0f);

    scaledImage = juce::Image (juce::Image::ARGB, pixelWidth, pixelHeight, false);
    const juce::Image::BitmapData pixels (scaledImage, juce::Image::BitmapData::writeOnly);
    std::vector<float> coverage (width);

    for (int q = 0; q < pixelHeight; ++q)
    {
        std::fill (coverage.begin(), coverage.end(), 0.0f);
        for (int t = rows.offsets[(std::size_t) q]; t < rows.offsets[(std::size_t) q + 1]; ++t)
        {
            const float weight = rows.weights[(std::size_t) t];
            const float* in = rowCoverage.data() + static_cast<std::size_t> (rows.cells[(std::size_t) t]) * width;
            for (std::size_t p = 0; p < width; ++p)
                coverage[p] += weight * in[p];
        }

        auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (q));
        for (std::size_t p = 0; p < width; ++p)
            line[p] = levels[static_cast<std::size_t> (juce::roundToInt (std::clamp (coverage[p], 0.0f, 1.0f) * 255.0f))];
    }
    scaledRenderCount = renderCount;
}

} // namespace wave::ui
