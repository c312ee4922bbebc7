// The panel's painting and its 16 ms refresh.
//
// The panel picture with everything on it that never moves (the key bed, the round and upright
// buttons) is rendered once into the panel cache, at the window's size in physical pixels, so a
// paint copies it pixel for pixel. Over it the editor draws what moves: the keys that sound, the
// wheels, the fader caps, the knobs and the LEDs. The refresh reads the machine once per tick
// and repaints only the places whose state changed since they were last repainted; a tick with
// nothing new repaints nothing.

#include "plugin/editor/PanelKeyboardTables.h"
#include "plugin/editor/PanelSkin.h"
#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
// The panel cache's pixels seen through an image of their own. Images cut from one image share
// its pixel data, and every fill announces itself to that data's list of change listeners, a
// list the framework walks without a lock: threads drawing bands of one image at once tear its
// record of walks in progress and can leave it pointing into the stack of a thread that has
// finished, which the image's destruction then follows. A view per thread has a list of its own;
// the pixels and their coordinates are the cache's, so a band is drawn exactly as one pass would
// draw it, and the bands, clipped apart, never write the same pixel.
class PixelView final : public juce::ImagePixelData
{
public:
    explicit PixelView (const juce::Image::BitmapData& cache)
        : juce::ImagePixelData (cache.pixelFormat, cache.width, cache.height), pixels (cache.data), lineStride (cache.lineStride),
          pixelStride (cache.pixelStride)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
    {
        const auto offset = static_cast<std::size_t> (x) * static_cast<std::size_t> (pixelStride)
                            + static_cast<std::size_t> (y) * static_cast<std::size_t> (lineStride);
        bitmap.data = pixels + offset;
        bitmap.size = static_cast<std::size_t> (height) * static_cast<std::size_t> (lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
    }

    Ptr clone() override
    {
        juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            std::memcpy (to.getLinePointer (y), pixels + static_cast<std::size_t> (y) * static_cast<std::size_t> (lineStride),
                         static_cast<std::size_t> (width * pixelStride));
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::uint8* const pixels;
    const int lineStride, pixelStride;
};

namespace panel = wave::panel;
using Rect = juce::Rectangle<float>;

constexpr float twoPi = 6.2831854820251465f;

// The key bed's colours.
const juce::Colour whiteKeyTop (0xfff8f8f5), whiteKeyMiddle (0xffe9e9e5), whiteKeyBottom (0xffd3d3cf);
const juce::Colour keySeparator (0xff27282c);
const juce::Colour blackKeyColours[] { juce::Colour (0xff383a42), juce::Colour (0xff202127), juce::Colour (0xff111216),
                                       juce::Colour (0xff050506) };
const juce::Colour soundingKey (0x40da2e2e);
constexpr float blackKeyGradientBottom = 936.36f;

// A wheel thumb's centre stops this far (in panel units) from either end of its slot: half the
// thumb's 34 units and one unit more.
constexpr float wheelThumbTravelInset = 18.0f;

Rect scaledRect (Rect r, float s)
{
    return { r.getX() * s, r.getY() * s, r.getWidth() * s, r.getHeight() * s };
}

Rect keyRect (int note)
{
    const float x = panel::keyLeftEdge (note);
    if (panel::isBlackKeyNote (note))
        return { x, panel::lowerKeyboard.y, panel::blackKeyWidth, panel::blackKeyHeight };
    return { x, panel::lowerKeyboard.y, panel::whiteKeyWidth, panel::lowerKeyboard.height };
}

Rect wheelSlot (int wheel)
{
    const auto& w = panel::performanceWheelSlots[static_cast<std::size_t> (wheel)];
    return { w.x, w.y, w.width, w.height };
}

// What a fader cap may cover as it moves: the fader and the cap's overhang at both ends.
Rect faderArea (const panel::PanelRegion& region)
{
    const float top = std::min (region.faderTop, region.centre.y - 85.0f) - 26.0f;
    const float bottom = std::max (region.faderBottom, region.centre.y + 85.0f) + 26.0f;
    return { region.centre.x - 15.0f, top, 30.0f, bottom - top };
}

float capCentreY (const panel::PanelRegion& region, float value)
{
    return region.faderBottom + (region.faderTop - region.faderBottom) * value;
}

void paintBlackKey (juce::Graphics& g, Rect key, float s)
{
    const auto r = scaledRect (key, s);
    juce::ColourGradient gradient (blackKeyColours[0], 0.0f, panel::lowerKeyboard.y * s, blackKeyColours[3], 0.0f,
                                   blackKeyGradientBottom * s, false);
    gradient.addColour (0.18, blackKeyColours[1]);
    gradient.addColour (0.82, blackKeyColours[2]);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (r, 2.0f * s);
    g.setColour (blackKeyColours[3]);
    g.drawRoundedRectangle (r, 2.0f * s, std::max (2.0f * s, 1.0f));
}
} // namespace

//==================================================================================================
// LEDs

VantrelAudioProcessorEditor::LedColour VantrelAudioProcessorEditor::ledColour (const PanelLed& led,
                                                                               const std::bitset<wave::ui::PanelModel::ledCount>& lit) noexcept
{
    const auto on = [&lit] (int id) { return id >= 0 && id < wave::ui::PanelModel::ledCount && lit[static_cast<std::size_t> (id)]; };
    const bool red = on (led.redLedId);
    const bool green = on (led.greenLedId);
    return red && green ? LedColour::yellow : red ? LedColour::red : green ? LedColour::green : LedColour::off;
}

//==================================================================================================
// The panel cache

float VantrelAudioProcessorEditor::physicalScaleForCache (int width) const
{
    const float scale = lastPaintScale > 0.0f ? lastPaintScale : juce::Component::getApproximateScaleFactorForComponent (this);
    const float display = std::isfinite (scale) ? std::clamp (scale, 0.25f, largestCacheScale) : 1.0f;

    // A host may size the window past its limits: the cache never grows wider than the largest
    // window at the largest scale, and is drawn stretched beyond that.
    return width > 0 ? std::min (display, largestCacheWidth / static_cast<float> (width)) : display;
}

void VantrelAudioProcessorEditor::rebuildPanelImage()
{
    const int width = getWidth();
    if (! hasPanelPicture() || width <= 0 || getHeight() <= 0)
    {
        panelImage = {};
        panelImageWidth = 0;
        return;
    }

    const float scale = physicalScaleForCache (width);
    const float s = static_cast<float> (width) / panel::pictureWidth;
    const float unitsHigh = lowerKeyboardShown ? panel::pictureHeight : panel::upperPanelBottom;
    const int w = juce::roundToInt (static_cast<float> (width) * scale);
    const int h = juce::roundToInt (std::ceil (unitsHigh * s * scale));

    panelImage = juce::Image (juce::Image::RGB, std::max (w, 1), std::max (h, 1), false);

    // The cache is drawn in horizontal bands at once, one per thread: the work is filling
    // pixels (several million at the largest sizes), and the bands share nothing but the
    // picture, which drawing only reads, and the cache's pixels, each band its own rows through
    // a view of its own (see PixelView). The message thread draws the first band itself and
    // waits for the others; a band whose thread cannot be started is drawn by it too.
    const int bandCount = std::clamp (static_cast<int> (std::thread::hardware_concurrency()), 1, 4);
    const int bandHeight = (panelImage.getHeight() + bandCount - 1) / bandCount;
    const juce::Image::BitmapData cache (panelImage, juce::Image::BitmapData::readWrite);
    const auto drawBand = [this, scale, s, &cache] (int top, int height)
    {
        const juce::Image view (*new PixelView (cache));
        juce::Graphics g (view.getClippedImage ({ 0, top, view.getWidth(), height }));
        g.addTransform (juce::AffineTransform::scale (scale).translated (0.0f, static_cast<float> (-top)));
        paintStaticLayers (g, s);
    };

    std::vector<std::thread> helpers;
    for (int b = 1; b < bandCount; ++b)
    {
        const int top = b * bandHeight;
        const int height = std::min (bandHeight, panelImage.getHeight() - top);
        if (height <= 0)
            continue;
        try
        {
            helpers.emplace_back (drawBand, top, height);
        }
        catch (const std::system_error&)
        {
            drawBand (top, height); // no thread to be had: this one draws it
        }
    }
    drawBand (0, std::min (bandHeight, panelImage.getHeight()));
    for (auto& helper : helpers)
        helper.join();
    panelImageScale = scale;
    panelImageWidth = width;
    panelImageLowerKeyboard = lowerKeyboardShown;
    ++panelImageBuilds;
}

void VantrelAudioProcessorEditor::paintStaticLayers (juce::Graphics& g, float s) const
{
    g.fillAll (juce::Colours::black);

    // The picture, mapped by its view box onto the panel's full height (the lower part falls
    // outside when the keyboard area is hidden).
    const Rect panelArea (0.0f, 0.0f, panel::pictureWidth * s, panel::pictureHeight * s);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawPanelPicture (g, panelArea);

    if (lowerKeyboardShown)
    {
        // The key bed: white keys with their separators, then the black keys.
        const auto& kb = panel::lowerKeyboard;
        juce::ColourGradient white (whiteKeyTop, 0.0f, kb.y * s, whiteKeyBottom, 0.0f, (kb.y + kb.height) * s, false);
        white.addColour (0.78, whiteKeyMiddle);
        g.setGradientFill (white);
        g.fillRect (scaledRect ({ kb.x, kb.y, kb.width, kb.height }, s));

        g.setColour (keySeparator);
        const float thickness = std::max (2.0f * s, 1.5f);
        for (int i = 1; i < panel::whiteKeyCount; ++i)
        {
            const float x = (kb.x + static_cast<float> (i) * panel::whiteKeyWidth) * s;
            g.drawLine (x, kb.y * s, x, (kb.y + kb.height) * s, thickness);
        }

        for (int note = panel::lowestKeyboardNote; note <= panel::highestKeyboardNote; ++note)
            if (panel::isBlackKeyNote (note))
                paintBlackKey (g, keyRect (note), s);
    }

    // The round and upright buttons.
    for (const auto& region : panelRegions)
    {
        if (region.isRoundGrey && roundButtonArtwork != nullptr)
            panel::drawPictureInto (g, *roundButtonArtwork, scaledRect (Rect (30.0f, 30.0f).withCentre (region.centre), s));
        if (region.isVertical && verticalButtonArtwork != nullptr)
            panel::drawPictureInto (g, *verticalButtonArtwork, scaledRect (Rect (30.0f, 61.0f).withCentre (region.centre), s));
    }
}

void VantrelAudioProcessorEditor::drawPanelPicture (juce::Graphics& g, Rect area) const
{
    if (panelDrawable != nullptr)
    {
        panel::drawPictureInto (g, *panelDrawable, area);
        return;
    }
    if (skinPicture.empty() || area.isEmpty())
        return;

    // A skin's pixels, from the level that is at least as wide as the area in physical pixels:
    // scaling it costs the same at every size and in every band of the cache.
    const float physicalWidth = area.getWidth() * g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& level = panel::pictureLevelFor (skinPicture, physicalWidth);
    g.drawImageTransformed (level, juce::AffineTransform::scale (area.getWidth() / static_cast<float> (level.getWidth()),
                                                                 area.getHeight() / static_cast<float> (level.getHeight()))
                                       .translated (area.getX(), area.getY()));
}

void VantrelAudioProcessorEditor::paintPanelImage (juce::Graphics& g, juce::Rectangle<int>)
{
    if (! panelImage.isValid() || panelImageWidth <= 0)
    {
        // No cache (a size of zero, or no picture): the picture itself.
        g.fillAll (juce::Colours::black);
        const float s = panelScale();
        drawPanelPicture (g, { 0.0f, 0.0f, panel::pictureWidth * s, panel::pictureHeight * s });
        return;
    }

    // At the size it was made for this is a plain copy of physical pixels; while a resize has
    // not settled yet, the old cache is drawn stretched.
    const float stretch = static_cast<float> (getWidth()) / static_cast<float> (panelImageWidth) / panelImageScale;
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    g.drawImageTransformed (panelImage, juce::AffineTransform::scale (stretch));
}

//==================================================================================================
// Painting

bool VantrelAudioProcessorEditor::isKeySounding (int note) const noexcept
{
    if (note < panel::lowestKeyboardNote || note > panel::highestKeyboardNote)
        return false;
    return waveProcessor.getHeldNoteChannelMask (note) != 0 || player.isNoteLit (note);
}

void VantrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    lastPaintScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! panelImage.isValid() && hasPanelPicture() && getWidth() > 0)
        rebuildPanelImage();

    const auto clipInt = g.getClipBounds();
    paintPanelImage (g, clipInt);

    const float s = panelScale();
    const auto clip = clipInt.toFloat();

    if (lowerKeyboardShown)
    {
        paintKeyboard (g, s, true, clip);
        paintWheels (g, s, clip);
    }
    paintFaderCaps (g, s, clip);
    paintKnobs (g, clip);
    paintLeds (g, s, clip);
}

void VantrelAudioProcessorEditor::paintKeyboard (juce::Graphics& g, float s, bool, Rect clip) const
{
    const auto keyboard = scaledRect ({ panel::lowerKeyboard.x, panel::lowerKeyboard.y, panel::lowerKeyboard.width,
                                        panel::lowerKeyboard.height }, s);
    if (! keyboard.intersects (clip))
        return;

    // Sounding white keys; the black keys over them are drawn again on top of the highlight.
    bool whiteLit = false;
    g.setColour (soundingKey);
    for (int note = panel::lowestKeyboardNote; note <= panel::highestKeyboardNote; ++note)
    {
        if (panel::isBlackKeyNote (note))
            continue;
        const auto r = scaledRect (keyRect (note), s);
        if (r.intersects (clip) && isKeySounding (note))
        {
            g.fillRect (r);
            whiteLit = true;
        }
    }

    for (int note = panel::lowestKeyboardNote; note <= panel::highestKeyboardNote; ++note)
    {
        if (! panel::isBlackKeyNote (note))
            continue;
        const auto key = keyRect (note);
        const auto r = scaledRect (key, s);
        if (! r.expanded (2.0f * s + 1.0f).intersects (clip))
            continue;
        const bool sounding = isKeySounding (note);
        if (whiteLit || sounding)
            paintBlackKey (g, key, s);
        if (sounding)
        {
            g.setColour (soundingKey);
            g.fillRoundedRectangle (r, 2.0f * s);
        }
    }
}

juce::Rectangle<float> VantrelAudioProcessorEditor::wheelThumb (juce::Rectangle<float> slot, float position) noexcept
{
    // The thumb (34 units high) travels inside its slot, one unit clear of each end as of each
    // side, so that it is never cut off at either end of its travel.
    const float p = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    const float lowest = slot.getBottom() - wheelThumbTravelInset, highest = slot.getY() + wheelThumbTravelInset;
    const float centreY = lowest + (highest - lowest) * p;
    return { slot.getX() + 1.0f, centreY - 17.0f, slot.getWidth() - 2.0f, 34.0f };
}

void VantrelAudioProcessorEditor::paintWheels (juce::Graphics& g, float s, Rect clip) const
{
    for (int wheel = 0; wheel < 3; ++wheel)
    {
        const auto slot = wheelSlot (wheel);
        const auto slotPixels = scaledRect (slot, s);
        if (! slotPixels.intersects (clip))
            continue;

        const auto t = scaledRect (wheelThumb (slot, wheelPositions[static_cast<std::size_t> (wheel)]), s);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (slotPixels.toNearestInt());

        // The slot behind the thumb is the cache's: the thumb was elsewhere at the last paint.
        juce::ColourGradient gradient (juce::Colour (0xff050506), t.getX(), 0.0f, juce::Colour (0xff202126), t.getRight(), 0.0f, false);
        gradient.addColour (0.5, juce::Colour (0xff0b0c0f));
        g.setGradientFill (gradient);
        g.fillRoundedRectangle (t, 3.0f * s);

        g.setColour (juce::Colour (0xff363840));
        for (int i = 1; i <= 5; ++i)
        {
            const float y = t.getY() + t.getHeight() * static_cast<float> (i) / 6.0f;
            g.drawLine (t.getX() + 2.0f * s, y, t.getRight() - 2.0f * s, y, std::max (0.8f * s, 0.6f));
        }
        g.setColour (juce::Colours::black);
        g.drawRoundedRectangle (t, 3.0f * s, std::max (s, 1.0f));
    }
}

void VantrelAudioProcessorEditor::paintFaderCaps (juce::Graphics& g, float s, Rect clip) const
{
    if (sliderArtwork == nullptr)
        return;

    for (const auto& region : panelRegions)
    {
        if (! region.isFader || ! scaledRect (faderArea (region), s).intersects (clip))
            continue;
        const int channel = region.switchId;
        const float value = channel >= 0 && channel < 128 ? analogDisplayValues[static_cast<std::size_t> (channel)] : 0.0f;
        const float y = capCentreY (region, std::clamp (value, 0.0f, 1.0f));
        panel::drawPictureInto (g, *sliderArtwork, scaledRect ({ region.centre.x - 13.0f, y - 25.0f, 26.0f, 50.0f }, s));
    }
}

void VantrelAudioProcessorEditor::paintKnobs (juce::Graphics& g, Rect clip) const
{
    for (std::size_t i = 0; i < knobs.size() && i < knobArtworkTypes.size(); ++i)
    {
        const auto& knob = *knobs[i];
        const auto bounds = knob.getBounds().toFloat();
        if (! bounds.intersects (clip))
            continue;

        const auto type = knobArtworkTypes[i];
        const auto* artwork = type == KnobArtworkType::largeRedKnob ? largeRedKnobArtwork.get()
                            : type == KnobArtworkType::redKnob      ? redKnobArtwork.get()
                                                                     : darkKnobArtwork.get();
        if (artwork == nullptr)
            continue;

        const float units = type == KnobArtworkType::largeRedKnob ? 90.0f : type == KnobArtworkType::redKnob ? 35.0f : 34.0f;
        const float size = units * panelScale();
        const auto centre = bounds.getCentre();
        const float angle = knob.isRelative() ? std::fmod (knob.getRotationAngle(), twoPi) : knob.getDrawnAngle();
        const auto target = Rect (size, size).withCentre (centre);
        artwork->draw (g, 1.0f, panel::pictureTransform (*artwork, target).rotated (angle, centre.x, centre.y));
    }
}

void VantrelAudioProcessorEditor::paintLeds (juce::Graphics& g, float s, Rect clip) const
{
    for (const auto& led : panelLeds)
    {
        const auto r = scaledRect (Rect (6.0f, 6.0f).withCentre ({ led.x, led.y }), s);
        if (! r.intersects (clip))
            continue;

        const juce::Drawable* artwork = ledOffArtwork.get();
        switch (ledColour (led, ledsLit))
        {
            case LedColour::yellow: artwork = ledYellowArtwork.get(); break;
            case LedColour::red: artwork = ledRedArtwork.get(); break;
            case LedColour::green: artwork = ledGreenArtwork.get(); break;
            case LedColour::off: break;
        }
        if (artwork == nullptr)
            artwork = ledOffArtwork.get();
        if (artwork != nullptr)
            panel::drawPictureInto (g, *artwork, r);
    }
}

//==================================================================================================
// The refresh

void VantrelAudioProcessorEditor::timerCallback()
{
    refreshMachineState();

    // The computer keyboard plays while the editor has the focus; when the focus is elsewhere,
    // the keys held on it are let go with note-offs of their own (other notes, from the host or a
    // MIDI device, go on) and so is Shift.
    if (! hasKeyboardFocus (true))
        player.computerKeyboardLost();
    else
        pollComputerKeyboard();

    // A new cache once a resize has settled, and when the display's scale has changed.
    const bool sizeChanged = panelImage.isValid() && (panelImageWidth != getWidth() || panelImageLowerKeyboard != lowerKeyboardShown);
    const bool scaleChanged = panelImage.isValid() && lastPaintScale > 0.0f && physicalScaleForCache (panelImageWidth) != panelImageScale;
    if ((sizeChanged && clock() - lastResizeTime >= resizeSettleMs) || scaleChanged)
    {
        rebuildPanelImage();
        firstRefresh = true; // everything is repainted anew, just below
    }

    invalidateChanged();
}

void VantrelAudioProcessorEditor::refreshMachineState()
{
    auto& p = waveProcessor;

    player.expireReleaseGlow();

    if (draggedWheel < 0)
    {
        wheelPositions[0] = std::clamp (static_cast<float> (p.getPanelWheel (0)) / 16383.0f, 0.0f, 1.0f);
        wheelPositions[1] = std::clamp (static_cast<float> (p.getPanelWheel (1)) / 127.0f, 0.0f, 1.0f);
        wheelPositions[2] = std::clamp (static_cast<float> (p.getPanelWheel (2)) / 127.0f, 0.0f, 1.0f);
    }

    // Pot knobs show their analog inputs, or without a firmware their host parameters; the
    // System Volume knob its parameter (which a program's performance volume sets too).
    for (auto& knob : knobs)
    {
        if (knob->isRelative() || knob->isPotDragActive())
            continue;
        if (const auto position = shownKnobPosition (*knob))
            knob->showPosition (*position);
    }

    refreshPageMirrors();

    if (localPlayMode && localSelectedEdit == -1 && draggedFader < 0)
        for (const auto& region : panelRegions)
            if (region.isFader && region.faderIndex >= 0 && region.faderIndex < 8 && region.switchId >= 0 && region.switchId < 128)
                analogDisplayValues[static_cast<std::size_t> (region.switchId)] = panelModel->getPanelFaderValue (region.faderIndex);

    if (const int instrument = panelModel->getSelectedPerformanceInstrument(); instrument >= 0 && instrument < 8)
        localSelectedInstrumentSwitch = panel::performanceInstrumentButtonIds[static_cast<std::size_t> (instrument)];

    // Every LED from one reading.
    ledsLit = panelModel->readPanelLeds();
}

void VantrelAudioProcessorEditor::refreshPageMirrors()
{
    // The processor decides the page state (a press it refused, the firmware's own mode changes,
    // a restored project): whenever one of its values changes, the mirror takes it, and knobs
    // bound by it are bound again.
    const auto kept = waveProcessor.getPanelPage();
    const int mode = kept.selectedMode;
    const int edit = kept.selectedEdit;
    const int lfo = kept.selectedLfo;
    const int page = kept.waveEnvelopePage;
    const int filter = kept.filterSelection;

    bool rebindWaveEnvelope = false;
    if (mode != seenSelectedMode)
    {
        seenSelectedMode = mode;
        localSelectedMode = mode;
        localPlayMode = mode == 39;
        if (localPlayMode)
            localSelectedEdit = -1;
        rebindWaveEnvelope = true;
    }
    if (edit != seenSelectedEdit)
    {
        seenSelectedEdit = edit;
        localSelectedEdit = localPlayMode && edit < 0 ? -1 : edit;
    }
    if (page != seenWaveEnvelopePage)
    {
        seenWaveEnvelopePage = page;
        localWaveEnvelopePage = std::clamp (page, 0, 2);
        rebindWaveEnvelope = true;
    }
    if (lfo != seenSelectedLfo)
    {
        seenSelectedLfo = lfo;
        localSelectedLfo = lfo > 0 ? 1 : 0;
        updateLfoKnobBindings();
    }
    if (filter != seenFilterSelection)
    {
        seenFilterSelection = filter;
        localFilterSelection = filter > 0 ? 1 : 0;
    }
    if (rebindWaveEnvelope)
        updateWaveEnvelopeKnobBindings();
}

void VantrelAudioProcessorEditor::repaintPanelArea (Rect panelArea)
{
    const auto area = scaledRect (panelArea, panelScale()).getSmallestIntegerContainer().expanded (1);
    refreshedArea.add (area);
    repaint (area);
}

void VantrelAudioProcessorEditor::invalidateChanged()
{
    // The first refresh (and the one after a new cache) repaints everything at once.
    const bool all = std::exchange (firstRefresh, false);
    if (all)
        repaint();
    const auto repaintPanelArea = [this, all] (Rect area)
    {
        if (! all)
            this->repaintPanelArea (area);
    };

    for (std::size_t i = 0; i < panelLeds.size() && i < shownLedColours.size(); ++i)
    {
        const auto colour = ledColour (panelLeds[i], ledsLit);
        if (all || colour != shownLedColours[i])
        {
            shownLedColours[i] = colour;
            repaintPanelArea (Rect (8.0f, 8.0f).withCentre ({ panelLeds[i].x, panelLeds[i].y }));
        }
    }

    const float s = panelScale();
    for (std::size_t i = 0; i < knobs.size() && i < shownKnobAngles.size(); ++i)
    {
        const float angle = knobs[i]->getDrawnAngle();
        if (all || angle != shownKnobAngles[i])
        {
            shownKnobAngles[i] = angle;
            if (s > 0.0f)
                repaintPanelArea (scaledRect (knobs[i]->getBounds().toFloat(), 1.0f / s));
        }
    }

    for (std::size_t i = 0; i < panelRegions.size() && i < shownFaderValues.size(); ++i)
    {
        const auto& region = panelRegions[i];
        if (! region.isFader)
            continue;
        const int channel = region.switchId;
        const float value = channel >= 0 && channel < 128 ? analogDisplayValues[static_cast<std::size_t> (channel)] : 0.0f;
        if (all || value != shownFaderValues[i])
        {
            shownFaderValues[i] = value;
            repaintPanelArea (faderArea (region));
        }
    }

    if (! lowerKeyboardShown)
        return;

    for (int wheel = 0; wheel < 3; ++wheel)
    {
        auto& shown = shownWheelPositions[static_cast<std::size_t> (wheel)];
        if (all || shown != wheelPositions[static_cast<std::size_t> (wheel)])
        {
            shown = wheelPositions[static_cast<std::size_t> (wheel)];
            repaintPanelArea (wheelSlot (wheel));
        }
    }

    for (int note = panel::lowestKeyboardNote; note <= panel::highestKeyboardNote; ++note)
    {
        const bool sounding = isKeySounding (note);
        if (all || sounding != shownKeys[static_cast<std::size_t> (note)])
        {
            shownKeys[static_cast<std::size_t> (note)] = sounding;
            repaintPanelArea (keyRect (note).expanded (2.0f));
        }
    }
}
