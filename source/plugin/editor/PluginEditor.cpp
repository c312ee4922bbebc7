#include "plugin/editor/PluginEditor.h"

#include "parameters/WaveParameters.h"
#include "plugin/processor/HostFiles.h"
#include "plugin/editor/PanelSkin.h"
#include "plugin/processor/PluginProcessor.h"

#include "WaveAssets.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831854820251465f;

// The pot's travel: 270 degrees, from -135 (position 0) to +135 (position 1).
constexpr float potTravel = 4.712389f;
constexpr float potStartAngle = -2.3561945f;

// Mouse positions come from the window system; a pointer with unbounded movement may wander
// far. Distances beyond this many pixels are taken as this far.
constexpr float largestDragPixels = 1.0e6f;

float clampUnit (float value) noexcept
{
    return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
}

// Whole steps of an accumulated drag, at most largestStepsPerEvent either way; the fraction stays
// in the accumulator with its sign.
int takeWholeSteps (float& accumulator)
{
    const float whole = std::trunc (accumulator);
    accumulator -= whole;
    constexpr auto limit = static_cast<float> (VantrelAudioProcessorEditor::ParameterKnob::largestStepsPerEvent);
    return static_cast<int> (std::clamp (whole, -limit, limit));
}
} // namespace

//==================================================================================================
// ParameterKnob

VantrelAudioProcessorEditor::ParameterKnob::ParameterKnob (juce::AudioProcessorValueTreeState& parameterTree, bool isRelative)
    : tree (parameterTree), relative (isRelative)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setMouseDragSensitivity (static_cast<int> (pixelsForFullRange));
    slider.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (slider);
}

VantrelAudioProcessorEditor::ParameterKnob::~ParameterKnob()
{
    // The editor may go while a knob is held (a host closing its window mid-drag, a release that
    // never arrived): the host must still see the gesture end, and the pointer must come back.
    endDrag();
}

void VantrelAudioProcessorEditor::ParameterKnob::beginGesture()
{
    endGesture();
    if (parameter != nullptr)
    {
        parameter->beginChangeGesture();
        gestureParameter = parameter;
    }
}

void VantrelAudioProcessorEditor::ParameterKnob::endGesture()
{
    if (auto* p = std::exchange (gestureParameter, nullptr))
        p->endChangeGesture();
}

void VantrelAudioProcessorEditor::ParameterKnob::releaseMouse()
{
    if (unboundedSource.has_value())
    {
        unboundedSource->enableUnboundedMouseMovement (false);
        unboundedSource.reset();
    }
}

void VantrelAudioProcessorEditor::ParameterKnob::endDrag()
{
    releaseMouse();
    endGesture();
    relativeDragActive = false;
    absoluteDragActive = false;
}

void VantrelAudioProcessorEditor::ParameterKnob::setBinding (const juce::String& newParameterId, const juce::String& label)
{
    // The editor rebinds on its refresh timer when the firmware changes the panel mode, which can
    // happen in the middle of a drag: the old parameter's gesture ends before the knob lets go of
    // it, and the drag goes on as a gesture of the new one.
    const bool dragging = isDragging();
    endGesture();

    attachment.reset();
    parameterId = newParameterId;
    parameter = tree.getParameter (newParameterId);

    // The slider takes no clicks, so this has no visible effect; it keeps the slider's idea of
    // the default in step with the parameter.
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    setTooltip (label + "\nDrag up/down to adjust. Hold Shift for fine adjustment.");

    if (relative && parameter != nullptr)
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, newParameterId, slider);
    }
    else if (! relative && ! hasDisplayValue && parameter != nullptr)
    {
        displayValue = parameter->getValue();
        hasDisplayValue = true;
    }

    if (dragging)
    {
        if (parameter != nullptr)
            beginGesture();
        else
            endDrag();
    }
}

void VantrelAudioProcessorEditor::ParameterKnob::mouseDown (const juce::MouseEvent& event)
{
    if (parameter == nullptr)
        return;

    // A press while a drag is still open means its release was lost: close that drag first.
    if (isDragging())
        endDrag();

    lastDragDistance = 0;

    if (relative)
    {
        relativeDragActive = true;
        stepAccumulator = 0.0f;
        beginGesture();

        // An endless encoder turns on and on: the pointer is hidden and may pass the screen edge.
        event.source.enableUnboundedMouseMovement (true);
        unboundedSource = event.source;
    }
    else
    {
        absoluteDragActive = true;
        beginGesture();
        if (pressPosition)
            if (const auto position = pressPosition())
                showPosition (*position);
        if (onValueChange && parameterId.isNotEmpty())
            onValueChange (parameterId, displayValue);
    }
}

void VantrelAudioProcessorEditor::ParameterKnob::mouseDrag (const juce::MouseEvent& event)
{
    const float offset = event.position.y - event.mouseDownPosition.y;
    if (! std::isfinite (offset))
        return;

    const int distance = juce::roundToInt (std::clamp (offset, -largestDragPixels, largestDragPixels));
    const int delta = lastDragDistance - distance; // upward is positive
    lastDragDistance = distance;
    const float fine = event.mods.isShiftDown() ? 0.25f : 1.0f;

    if (absoluteDragActive)
    {
        // A pot knob never writes its parameter: the firmware reads the analog input and the
        // processor brings the parameter along.
        displayValue = std::clamp (displayValue + static_cast<float> (delta) * fine / pixelsForFullRange, 0.0f, 1.0f);
        if (onValueChange && parameterId.isNotEmpty())
            onValueChange (parameterId, displayValue);
        repaint();
        return;
    }

    if (! relativeDragActive || parameter == nullptr || delta == 0)
        return;

    const float pixels = static_cast<float> (delta) * fine;
    const float turn = pixels / pixelsForFullRange;

    if (pixelsPerStep > 0.0f)
    {
        // A stepped encoder (the Data knob): whole parameter steps, each also an encoder step.
        stepAccumulator += pixels / pixelsPerStep;
        if (const int steps = takeWholeSteps (stepAccumulator); steps != 0)
        {
            const int stepCount = std::max (parameter->getNumSteps(), 2) - 1;
            const double value = parameter->getValue() + static_cast<double> (steps) / stepCount;
            parameter->setValueNotifyingHost (static_cast<float> (std::clamp (value, 0.0, 1.0)));
            if (onRelativeDelta)
                onRelativeDelta (steps);
        }
    }
    else
    {
        // A continuous encoder: the parameter follows the pointer, and the firmware gets 127
        // encoder steps per full range.
        parameter->setValueNotifyingHost (std::clamp (parameter->getValue() + turn, 0.0f, 1.0f));
        if (onRelativeDelta)
        {
            stepAccumulator += turn * 127.0f;
            if (const int steps = takeWholeSteps (stepAccumulator); steps != 0)
                onRelativeDelta (steps);
        }
    }

    rotationAngle = std::fmod (rotationAngle + turn * twoPi, twoPi);
    repaint();
}

void VantrelAudioProcessorEditor::ParameterKnob::mouseUp (const juce::MouseEvent&)
{
    endDrag();
}

void VantrelAudioProcessorEditor::ParameterKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! relative || parameter == nullptr)
        return;

    // The second press of the double-click has already begun a gesture on this parameter: the
    // reset belongs to it rather than to a gesture nested inside it.
    const bool inOwnGesture = gestureParameter == parameter;
    if (! inOwnGesture)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->getDefaultValue());
    if (! inOwnGesture)
        parameter->endChangeGesture();
}

void VantrelAudioProcessorEditor::ParameterKnob::resized()
{
    slider.setBounds (getLocalBounds());
}

void VantrelAudioProcessorEditor::ParameterKnob::showPosition (float value) noexcept
{
    displayValue = clampUnit (value);
    hasDisplayValue = true;
}

float VantrelAudioProcessorEditor::ParameterKnob::getDrawnAngle() const noexcept
{
    if (relative)
        return std::fmod (rotationAngle, twoPi);
    return displayValue * potTravel + potStartAngle;
}

//==================================================================================================
// The panel model the processor answers.

class VantrelAudioProcessorEditor::ProcessorPanel final : public wave::ui::PanelModel
{
public:
    explicit ProcessorPanel (VantrelAudioProcessor& p) : processor (p) {}

    // Presses and releases go through the processor's panel bridge, which may refuse them.
    bool setPanelButton (int switchId, bool down) override { return processor.setPanelButton (switchId, down); }

    // The processor's LED answers, the performance read once for the frame.
    std::bitset<ledCount> readPanelLeds() override
    {
        static_assert (ledCount == 128);
        return processor.getPanelLeds();
    }

    float getPanelFaderValue (int fader) const override { return processor.getPanelFaderValue (fader); }
    void beginPanelFaderGesture (int fader, bool bound) override { processor.beginPanelFaderGesture (fader, bound); }
    void endPanelFaderGesture (int fader, bool bound) override { processor.endPanelFaderGesture (fader, bound); }
    int getSelectedPerformanceInstrument() const override { return processor.getSelectedPerformanceInstrument(); }

private:
    VantrelAudioProcessor& processor;
};

//==================================================================================================
// Artwork buttons

namespace
{
// The Edit artwork's pill in its 65 x 65 frame: a 61 x 30 rounded rectangle at (0, 43.1335),
// turned by -45 degrees about its top-left corner.
constexpr float editFrame = 65.0f;
constexpr float editPillY = 43.1335f;

std::unique_ptr<juce::Drawable> pictureFromText (const char* svgText)
{
    if (svgText == nullptr)
        return nullptr;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (svgText));
    return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
}
} // namespace

VantrelAudioProcessorEditor::ArtworkButton::ArtworkButton (const juce::String& name, const juce::Drawable* picture)
    : juce::Button (name), artwork (picture)
{
}

juce::Path VantrelAudioProcessorEditor::ArtworkButton::pillShape (float width, float height)
{
    juce::Path pill;
    pill.addRoundedRectangle (0.0f, editPillY, 61.0f, 30.0f, 15.0f);
    pill.applyTransform (juce::AffineTransform::rotation (-45.0f * 0.017453292f, 0.0f, editPillY)
                             .scaled (width / editFrame, height / editFrame));
    return pill;
}

bool VantrelAudioProcessorEditor::ArtworkButton::hitTest (int x, int y)
{
    return pillShape (static_cast<float> (getWidth()), static_cast<float> (getHeight()))
        .contains (static_cast<float> (x), static_cast<float> (y));
}

void VantrelAudioProcessorEditor::ArtworkButton::paintButton (juce::Graphics& g, bool, bool)
{
    // No highlight or pressed look of its own: the panel's LEDs show what the press did.
    if (artwork != nullptr)
        wave::panel::drawPictureInto (g, *artwork, getLocalBounds().toFloat());
}

VantrelAudioProcessorEditor::SystemMenuButton::SystemMenuButton() : juce::Button ("Disk image menu")
{
    setTooltip ("System / Disk images");
}

juce::Rectangle<float> VantrelAudioProcessorEditor::SystemMenuButton::pictogramSquare (juce::Rectangle<float> bounds)
{
    const float e = 0.68f * std::min (bounds.getWidth(), bounds.getHeight());
    return juce::Rectangle<float> (e, e).withCentre (bounds.getCentre());
}

void VantrelAudioProcessorEditor::SystemMenuButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A floppy disk: a square with its top-right corner cut off, the shutter and the label.
    const auto square = pictogramSquare (getLocalBounds().toFloat());
    const float e = square.getWidth();
    const float x0 = square.getX();
    const float y0 = square.getY();

    g.setColour (down ? juce::Colour (0xff8cb9e8) : highlighted ? juce::Colours::white : juce::Colour (0xffdce4ef));

    const float t = std::max (0.085f * e, 1.0f);
    juce::Path outline;
    outline.startNewSubPath (x0, y0);
    outline.lineTo (x0 + 0.76f * e, y0);
    outline.lineTo (x0 + e, y0 + 0.24f * e);
    outline.lineTo (x0 + e, y0 + e);
    outline.lineTo (x0, y0 + e);
    outline.closeSubPath();
    if (! g.getClipBounds().isEmpty())
        g.strokePath (outline, juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.drawRect (juce::Rectangle<float> (x0 + 0.22f * e, y0 + 0.12f * e, 0.5f * e, 0.3f * e), t);
    g.drawRoundedRectangle (juce::Rectangle<float> (x0 + 0.18f * e, y0 + 0.57f * e, 0.64f * e, 0.31f * e), 0.06f * e, t);
}

//==================================================================================================
// Construction and destruction

VantrelAudioProcessorEditor::VantrelAudioProcessorEditor (VantrelAudioProcessor& p)
    : VantrelAudioProcessorEditor (p, std::make_unique<ProcessorPanel> (p))
{
}

VantrelAudioProcessorEditor::VantrelAudioProcessorEditor (VantrelAudioProcessor& p, std::unique_ptr<wave::ui::PanelModel> model)
    : juce::AudioProcessorEditor (p), waveProcessor (p), panelModel (std::move (model))
{
    if (panelModel == nullptr)
        panelModel = std::make_unique<ProcessorPanel> (p);
    clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    showSkinRefusal = [this] (const juce::String& message)
    { showAlert (juce::MessageBoxIconType::WarningIcon, wave::ui::SystemMenu::skinTitle, message); };
    construct();
}

void VantrelAudioProcessorEditor::construct()
{
    auto& p = waveProcessor;

    lookAndFeel = std::make_unique<WaveLookAndFeel>();
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 650);

    // The page mirrors start from the processor's state, which a restored project may have set:
    // the knobs are bound to what the firmware shows.
    const auto page = p.getPanelPage();
    localSelectedMode = page.selectedMode;
    localPlayMode = localSelectedMode == 39;
    localSelectedEdit = localPlayMode ? -1 : page.selectedEdit;
    localSelectedLfo = page.selectedLfo;
    localWaveEnvelopePage = page.waveEnvelopePage;
    localFilterSelection = page.filterSelection;
    analogDisplayValues.fill (0.0f);

    setLookAndFeel (lookAndFeel.get());
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    // The System menu opens from this button (its click is set up with the menu).
    systemMenuButton = std::make_unique<SystemMenuButton>();
    systemMenuButton->onClick = [this] { showSystemMenu(); };
    addAndMakeVisible (*systemMenuButton);

    // The window keeps the panel's proportions between half and twice its size.
    setResizable (true, true);
    const auto limits = wave::ui::windowGeometry (true, {});
    setResizeLimits (limits.minimumWidth, limits.minimumHeight, limits.maximumWidth, limits.maximumHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (limits.aspectRatio);

    // The built-in picture, and where its controls are.
    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg,
                                                                  WaveAssets::VantrelPanel_svgSize)))
    {
        panelDrawable = juce::Drawable::createFromSVG (*xml);
        auto layout = wave::panel::parsePanelRegions (*xml);
        panelRegions = std::move (layout.regions);
        panelLeds = std::move (layout.leds);
        editButtonCentres = std::move (layout.editButtonCentres);
        editButtonSwitchIds = std::move (layout.editButtonSwitchIds);
    }

    loadRememberedSkin();

    sliderArtwork = pictureFromText (WaveAssets::Slider_svg);
    darkKnobArtwork = pictureFromText (WaveAssets::Knob1_svg);
    redKnobArtwork = pictureFromText (WaveAssets::Knob_red1_svg);
    largeRedKnobArtwork = pictureFromText (WaveAssets::Knob_red_large1_svg);
    editButtonArtwork = pictureFromText (WaveAssets::button_edit_svg);
    roundButtonArtwork = pictureFromText (WaveAssets::button_round_svg);
    verticalButtonArtwork = pictureFromText (WaveAssets::button_vertical_svg);
    ledOffArtwork = pictureFromText (WaveAssets::LED_OFF_svg);
    ledGreenArtwork = pictureFromText (WaveAssets::LED_ON_GREEN_svg);
    ledRedArtwork = pictureFromText (WaveAssets::LED_ON_RED_svg);
    ledYellowArtwork = pictureFromText (WaveAssets::LED_ON_YELLOW_svg);

    createEditButtons();

    for (const auto& region : panelRegions)
        if (region.isFader && region.faderIndex >= 0 && region.switchId >= 0 && region.switchId < 128)
            analogDisplayValues[static_cast<std::size_t> (region.switchId)] = panelModel->getPanelFaderValue (region.faderIndex);

    // The 63 knobs.
    for (const auto& row : wave::panel::knobLayout)
        addKnob (row.parameterId, row.label, { row.x, row.y }, row.artwork, row.relative);

    for (std::size_t i = 0; i < lfoKnobs.size(); ++i)
        lfoKnobs[i] = knobs[static_cast<std::size_t> (wave::panel::lfoKnobRows[i])].get();
    for (std::size_t i = 0; i < waveEnvelopeKnobs.size(); ++i)
        waveEnvelopeKnobs[i] = knobs[static_cast<std::size_t> (wave::panel::waveEnvelopeKnobRows[i])].get();

    // The Data knob steps the wavetable (encoder 8); the wave-envelope knobs are encoders 0..7
    // whatever they are bound to.
    auto& dataKnob = *knobs[static_cast<std::size_t> (wave::panel::dataKnobRow)];
    dataKnob.pixelsPerStep = 6.0f;
    dataKnob.onRelativeDelta = [this] (int steps) { addEncoderSteps (8, steps, true); };
    for (std::size_t i = 0; i < waveEnvelopeKnobs.size(); ++i)
        waveEnvelopeKnobs[i]->onRelativeDelta = [this, i] (int steps) { addEncoderSteps (static_cast<int> (i), steps, false); };

    updateWaveEnvelopeKnobBindings();
    updateLfoKnobBindings();

    // The LCD.
    lcdView = std::make_unique<wave::ui::WaveLcdComponent> (p);
    lcdView->setOpaque (true);
    addAndMakeVisible (*lcdView);

    shownLedColours.assign (panelLeds.size(), LedColour::off);
    shownKnobAngles.assign (knobs.size(), 0.0f);
    shownFaderValues.assign (panelRegions.size(), -1.0f);

    setSize (static_cast<int> (wave::panel::pictureWidth), static_cast<int> (wave::panel::pictureHeight));
    startTimer (refreshIntervalMs);

    // The computer keyboard plays at once: the editor takes the focus once it is on screen.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<VantrelAudioProcessorEditor> (this)]
                                     {
                                         if (safe != nullptr)
                                             safe->grabKeyboardFocus();
                                     });
}

void VantrelAudioProcessorEditor::createEditButtons()
{
    editButtonHolding.assign (editButtonCentres.size(), 0);

    for (std::size_t i = 0; i < editButtonCentres.size(); ++i)
    {
        auto button = std::make_unique<ArtworkButton> ("Edit", editButtonArtwork.get());
        button->setTooltip ("Edit");
        button->setTriggeredOnMouseDown (true);
        const int id = editButtonSwitchIds[i];

        // The button presses its switch when it goes down and releases it when it comes up,
        // only after a press of its own: hovering over it sends nothing.
        button->onStateChange = [this, i, id]
        {
            const bool down = editButtons[i]->getState() == juce::Button::buttonDown;
            if (down && ! editButtonHolding[i])
                editButtonHolding[i] = panelModel->setPanelButton (id, true) ? 1 : 0;
            else if (! down && editButtonHolding[i])
            {
                editButtonHolding[i] = 0;
                panelModel->setPanelButton (id, false);
            }
        };

        // The click comes right after the press; a refused press leaves the page mirror alone.
        button->onClick = [this, i, id]
        {
            if (editButtonHolding[i])
                updateLocalButtonState (id >= 0 && id < 128 ? id : -1);
        };

        addAndMakeVisible (*button);
        editButtons.push_back (std::move (button));
    }
}

void VantrelAudioProcessorEditor::loadRememberedSkin (bool mayUseDrawnSkin)
{
    // The remembered skin's path is a line of text beside the remembered firmware folder. A
    // missing, empty, relative or unusable path leaves the built-in picture, without a message.
    // It is read as the remembered firmware folder is: only as a regular file of at most 64 KiB
    // (a named pipe put in its place would otherwise hold the editor's opening for ever).
    juce::MemoryBlock text;
    if (! wave::plugin::readRegularFile (waveProcessor.getPanelSkinFile(), 65536, text))
        return;

    const auto path = text.toString().trim();
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    // A skin this process drew before, from the file as it still is, is shown at once. Otherwise
    // the editor opens with the built-in picture and the skin replaces it when the painter has
    // drawn it. A skin refused for itself (one that cannot be drawn, or no longer exists) is then
    // forgotten, so that the next editor does not try it again; a refusal for the circumstances
    // (no painter, a full temporary folder, a machine too busy) keeps it for the next time.
    const juce::File file (path);
    if (mayUseDrawnSkin)
        if (auto levels = wave::panel::keptDrawnSkin (file); ! levels.empty())
        {
            cancelSkinDrawing();
            showSkinPicture (file, std::move (levels));
            return;
        }
    startSkinDrawing (file, SkinOrigin::remembered);
}

void VantrelAudioProcessorEditor::releaseHeldInput()
{
    auto& p = waveProcessor;

    if (draggedWheel == 0)
    {
        p.setPanelWheel (0, 8192);
        p.queueUiMidi (0xE0, 0x00, 0x40);
    }
    draggedWheel = -1;

    if (shiftMirror)
    {
        shiftMirror = false;
        p.setPanelShiftHeld (false);
    }

    p.queueUiMidi (0xB0, 120, 0);

    for (std::size_t i = 0; i < editButtonHolding.size(); ++i)
        if (std::exchange (editButtonHolding[i], char (0)) != 0)
            panelModel->setPanelButton (editButtonSwitchIds[i], false);

    if (pressedSwitch >= 0)
        panelModel->setPanelButton (std::exchange (pressedSwitch, -1), false);

    if (draggedFader >= 0)
        panelModel->endPanelFaderGesture (std::exchange (draggedFader, -1), faderBoundToPerformance);
}

VantrelAudioProcessorEditor::~VantrelAudioProcessorEditor()
{
    cancelSkinDrawing(); // its painter ends with it
    stopTimer();
    player.editorClosing();
    releaseHeldInput();

    // The buttons go before the pictures they draw and the look they use.
    editButtons.clear();
    setLookAndFeel (nullptr);
}

//==================================================================================================
// Panel skin

juce::Result VantrelAudioProcessorEditor::loadPanelSkin (const juce::File& file, bool remember)
{
    startSkinDrawing (file, remember ? SkinOrigin::chosen : SkinOrigin::plain);
    return juce::Result::ok();
}

void VantrelAudioProcessorEditor::startSkinDrawing (const juce::File& file, SkinOrigin origin)
{
    // The painter draws the skin in a process of its own, under limits of memory and processor
    // time, started and waited for on a thread of the drawing's own: this thread only looks for
    // the answer. Its picture's halvings are made there too.
    cancelSkinDrawing();
    skinDrawingOrigin = origin;
    skinDrawing = std::make_unique<wave::panel::SkinDrawing> (file, skinRequest, wave::skin::panelWidth / 8);
    skinArrival.arrived = [this]
    {
        if (skinDrawing != nullptr && skinDrawing->isDone())
            takeDrawnSkin();
    };
    skinArrival.startTimer (20);
    if (origin == SkinOrigin::chosen)
        repaint (skinDrawingNoticeBounds());
}

void VantrelAudioProcessorEditor::cancelSkinDrawing()
{
    skinArrival.stopTimer();
    if (skinDrawing == nullptr)
        return;
    const bool noticeShown = skinDrawingOrigin == SkinOrigin::chosen;
    skinDrawing.reset(); // ends the painter, if it still runs
    if (noticeShown)
        repaint (skinDrawingNoticeBounds());
}

void VantrelAudioProcessorEditor::takeDrawnSkin()
{
    if (skinDrawing == nullptr || ! skinDrawing->isDone())
        return;
    auto picture = skinDrawing->takePicture();
    const auto file = skinDrawing->getFile();
    const auto identity = skinDrawing->getFileIdentity();
    const auto origin = skinDrawingOrigin;
    cancelSkinDrawing();
    lastSkinOutcome = picture.result;

    if (picture.result.failed())
    {
        if (origin == SkinOrigin::chosen)
            showSkinRefusal (picture.result.getErrorMessage());
        // Forgotten only for itself, and only while it is still the one remembered: another
        // editor may have had another skin chosen meanwhile.
        if (origin == SkinOrigin::remembered && ! picture.keepsTheSkin)
        {
            juce::MemoryBlock text;
            if (wave::plugin::readRegularFile (waveProcessor.getPanelSkinFile(), 65536, text)
                && text.toString().trim() == file.getFullPathName())
                waveProcessor.rememberPanelSkin ({});
        }
        return;
    }

    // Only a skin that was drawn is remembered, so a skin that cannot be shown never comes back
    // at the next start; one that cannot be remembered leaves the picture as it was.
    if (origin == SkinOrigin::chosen)
        if (const auto remembered = waveProcessor.rememberPanelSkin (file); remembered.failed())
        {
            lastSkinOutcome = remembered;
            showSkinRefusal (remembered.getErrorMessage());
            return;
        }

    // Kept down to the width of the smallest cache: the smallest window on a display of a
    // quarter of the density.
    auto levels = picture.levels.empty() ? wave::panel::pictureLevels (picture.image, wave::skin::panelWidth / 8)
                                         : std::move (picture.levels);
    if (origin != SkinOrigin::plain)
        wave::panel::keepDrawnSkin (file, identity, levels); // the skin the next editors open with
    showSkinPicture (file, std::move (levels));
}

void VantrelAudioProcessorEditor::showSkinPicture (const juce::File& file, std::vector<juce::Image> levels)
{
    skinPicture = std::move (levels);
    panelDrawable.reset();
    panelSkinFile = file;
    rebuildPanelImage();
    repaint();
}

juce::Rectangle<int> VantrelAudioProcessorEditor::skinDrawingNoticeBounds() const
{
    // Beside the System button, at the top of the panel.
    const float s = panelScale();
    return juce::Rectangle<float> (64.0f * s, 4.0f * s, 560.0f * s, 28.0f * s).getSmallestIntegerContainer();
}

void VantrelAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    if (skinDrawing == nullptr || skinDrawingOrigin != SkinOrigin::chosen)
        return;
    const auto area = skinDrawingNoticeBounds().toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.75f));
    g.fillRoundedRectangle (area, area.getHeight() * 0.25f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (area.getHeight() * 0.6f));
    g.drawFittedText ("Drawing the panel skin \"" + skinDrawing->getFile().getFileName() + "\"...",
                      area.reduced (area.getHeight() * 0.3f, 0.0f).toNearestInt(), juce::Justification::centredLeft, 1);
}

juce::Result VantrelAudioProcessorEditor::useBuiltInPanel (bool remember)
{
    if (remember)
    {
        if (const auto remembered = waveProcessor.rememberPanelSkin ({}); remembered.failed())
            return remembered;
        wave::panel::forgetDrawnSkin(); // no editor opens with it any more
    }

    cancelSkinDrawing();
    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg,
                                                                  WaveAssets::VantrelPanel_svgSize)))
        panelDrawable = juce::Drawable::createFromSVG (*xml);
    skinPicture.clear();
    panelSkinFile = juce::File();
    rebuildPanelImage();
    repaint();
    return juce::Result::ok();
}

//==================================================================================================
// Layout

float VantrelAudioProcessorEditor::panelScale() const noexcept
{
    return static_cast<float> (getWidth()) / wave::panel::pictureWidth;
}

void VantrelAudioProcessorEditor::resized()
{
    const float s = panelScale();
    const auto scaled = [s] (float x, float y, float w, float h)
    {
        return juce::Rectangle<float> (x * s, y * s, w * s, h * s).toNearestInt();
    };

    if (systemMenuButton != nullptr)
    {
        systemMenuButton->setBounds (scaled (16.0f, 4.0f, 36.0f, 28.0f));
        systemMenuButton->toFront (false);
    }

    if (lcdView != nullptr)
    {
        const auto& lcd = wave::panel::lcdWindow;
        lcdView->setBounds (scaled (lcd.x, lcd.y, lcd.width, lcd.height));
    }

    if (! knobs.empty() && knobs.size() == knobPositions.size() && knobs.size() == knobArtworkTypes.size())
    {
        for (std::size_t i = 0; i < knobs.size(); ++i)
        {
            const float d = knobArtworkTypes[i] == KnobArtworkType::largeRedKnob ? 104.0f : 60.0f;
            const auto centre = knobPositions[i];
            knobs[i]->setBounds (scaled (centre.x + wave::panel::upperPanelLeft - d / 2, centre.y - d / 2, d, d));
        }
    }

    if (! editButtons.empty() && editButtons.size() == editButtonCentres.size())
    {
        for (std::size_t i = 0; i < editButtons.size(); ++i)
        {
            const auto c = editButtonCentres[i];
            editButtons[i]->setBounds (scaled (c.x - 32.5f, c.y - 32.5f, 65.0f, 65.0f));
            editButtons[i]->toFront (false);
        }
    }

    // The panel cache is made again once the size has settled (the refresh looks after it);
    // until then the old one is drawn scaled.
    lastResizeTime = clock();
}

void VantrelAudioProcessorEditor::setWindowScale (float)
{
    setWindowGeometry (wave::ui::actualSizeWindow (getBounds(), lowerKeyboardShown));
}

//==================================================================================================
// Page mirror and tooltips

void VantrelAudioProcessorEditor::updateLocalButtonState (int c)
{
    player.updateLocalButtonState (c);
}

juce::String VantrelAudioProcessorEditor::getTooltip()
{
    return tooltipAt (getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()));
}

juce::String VantrelAudioProcessorEditor::tooltipAt (juce::Point<float> position) const
{
    if (getWidth() <= 0)
        return {};

    for (const auto& knob : knobs)
        if (knob->getBounds().toFloat().contains (position))
            return knob->getTooltip();

    const auto p = position * (wave::panel::pictureWidth / static_cast<float> (getWidth()));
    for (const auto& region : panelRegions)
        if (region.isFader && region.faderIndex >= 0 && region.shape.contains (p))
            return "Fader " + juce::String (region.faderIndex + 1)
                 + (localPlayMode && localSelectedEdit == -1 ? " - assigned performance control" : " - parameter shown above on the LCD")
                 + "\nDrag up/down to adjust.";

    return {};
}

VantrelAudioProcessorEditor::ParameterKnob& VantrelAudioProcessorEditor::addKnob (const juce::String& parameterId,
                                                                                  const juce::String& label,
                                                                                  juce::Point<float> position,
                                                                                  KnobArtworkType artwork, bool relative)
{
    auto knob = std::make_unique<ParameterKnob> (waveProcessor.getParameterTree(), relative);
    knob->setBinding (parameterId, label);

    if (! relative)
    {
        knob->onValueChange = [this] (const juce::String& id, float value) { potKnobMoved (id, value); };

        if (const auto position = shownKnobPosition (*knob); position.has_value() && ! knob->isDragging())
            knob->showPosition (*position);

        // Without a firmware a pot stands where its parameter is, and the knob of a parameter
        // without a pot always does; the host may have moved it since the last refresh: a press
        // takes it from there, so a click changes nothing.
        knob->pressPosition = [this, k = knob.get()]() -> std::optional<float>
        {
            if (const auto* parameter = k->getParameter(); parameter != nullptr && wave::panel::isParameterOnlyKnob (k->getParameterId().toStdString()))
                return parameter->getValue();
            if (waveProcessor.getMasterRuntime().isLoaded())
                return std::nullopt;
            if (const auto* parameter = k->getParameter(); parameter != nullptr && wave::panel::findVisiblePot (k->getParameterId().toStdString()) != nullptr)
                return parameter->getValue();
            return std::nullopt;
        };
    }

    addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    knobPositions.push_back (position);
    knobArtworkTypes.push_back (artwork);
    return *knobs.back();
}

void VantrelAudioProcessorEditor::potKnobMoved (const juce::String& parameterId, float value)
{
    waveProcessor.setWavetableStepMode (false);
    const float position = clampUnit (value);

    // The glide rate has no pot: the firmware timeline writes it into the sound record.
    if (parameterId == "glideRate")
    {
        waveProcessor.setPanelGlideRate (juce::roundToInt (position * 127.0f));
        return;
    }

    // A knob without a pot ("System Volume") is its host parameter's knob, with or without a
    // firmware: the drag sets the parameter inside the change gesture the knob began.
    const auto* pot = wave::panel::findVisiblePot (parameterId.toStdString());
    if (pot == nullptr)
    {
        if (wave::panel::isParameterOnlyKnob (parameterId.toStdString()))
            if (auto* parameter = waveProcessor.getParameterTree().getParameter (parameterId); parameter != nullptr && parameter->getValue() != position)
                parameter->setValueNotifyingHost (position);
        return;
    }

    auto& master = waveProcessor.getMasterRuntime();
    master.setPanelAnalog (pot->adcChannel, 1.0f - position);

    // Without a firmware nothing reads the pot: the knob moves the sound it shows, its host
    // parameter (inside the change gesture the knob began).
    if (! master.isLoaded())
        if (auto* parameter = waveProcessor.getParameterTree().getParameter (parameterId); parameter != nullptr && parameter->getValue() != position)
            parameter->setValueNotifyingHost (position);
}

std::optional<float> VantrelAudioProcessorEditor::shownKnobPosition (const ParameterKnob& knob) const
{
    if (knob.isRelative())
        return std::nullopt;
    const auto id = knob.getParameterId().toStdString();
    if (const auto* pot = wave::panel::findVisiblePot (id))
        return potPosition (knob, *pot);
    if (const auto* parameter = knob.getParameter(); parameter != nullptr && wave::panel::isParameterOnlyKnob (id))
        return parameter->getValue();
    return std::nullopt;
}

float VantrelAudioProcessorEditor::potPosition (const ParameterKnob& knob, const wave::panel::PotRow& pot) const
{
    // While a firmware runs, a pot shows where its analog input stands (inverted: byte 0 is
    // fully clockwise); the firmware reads the input and the processor brings the parameter
    // along. Without one the inputs are never set, and what plays is the host parameter.
    const auto& master = waveProcessor.getMasterRuntime();
    if (master.isLoaded())
        return 1.0f - static_cast<float> (master.panelAnalogByte (pot.adcChannel)) / 255.0f;
    if (const auto* parameter = knob.getParameter())
        return parameter->getValue();
    return knob.getDisplayValue();
}

void VantrelAudioProcessorEditor::addEncoderSteps (int encoder, int steps, bool wavetableStep)
{
    if (steps == 0)
        return;
    waveProcessor.setWavetableStepMode (wavetableStep);
    waveProcessor.addEncoderSteps (encoder, steps);
}

void VantrelAudioProcessorEditor::updateWaveEnvelopeKnobBindings()
{
    if (std::any_of (waveEnvelopeKnobs.begin(), waveEnvelopeKnobs.end(), [] (auto* k) { return k == nullptr; }))
        return;

    namespace parameters = wave::parameters;
    const int page = localWaveEnvelopePage;

    // Upper knob i and lower knob i + 4, bound in the order 0, 4, 1, 5, 2, 6, 3, 7.
    for (int i = 0; i < 4; ++i)
    {
        auto& upper = *waveEnvelopeKnobs[static_cast<std::size_t> (i)];
        auto& lower = *waveEnvelopeKnobs[static_cast<std::size_t> (i + 4)];

        if (localSelectedMode == 38)
        {
            upper.setBinding (parameters::quickEdit[i], parameters::quickEditNames[i]);
            lower.setBinding (parameters::quickEdit[i + 4], parameters::quickEditNames[i + 4]);
        }
        else if (page == 2)
        {
            upper.setBinding (parameters::freeEnvelopeTime[i], "Free Envelope Time " + juce::String (i + 1));
            lower.setBinding (parameters::freeEnvelopeLevel[i], "Free Envelope Level " + juce::String (i + 1));
        }
        else
        {
            const int stage = page < 1 ? i : 4 + i;
            upper.setBinding (parameters::waveEnvelopeTime[stage], "Wave Envelope Time " + juce::String (stage + 1));
            lower.setBinding (parameters::waveEnvelopeLevel[stage], "Wave Envelope Level " + juce::String (stage + 1));
        }
    }
}

void VantrelAudioProcessorEditor::updateLfoKnobBindings()
{
    if (std::any_of (lfoKnobs.begin(), lfoKnobs.end(), [] (auto* k) { return k == nullptr; }))
        return;

    namespace parameters = wave::parameters;
    using Route = parameters::ModulationRouteIndex;
    const bool second = localSelectedLfo > 0;
    const juce::String name = "LFO " + juce::String (second ? 2 : 1);
    const auto rateMod = static_cast<int> (second ? Route::lfo2RateMod : Route::lfo1RateMod);
    const auto levelMod = static_cast<int> (second ? Route::lfo2LevelMod : Route::lfo1LevelMod);

    lfoKnobs[0]->setBinding (parameters::lfoRate[second ? 1 : 0], name + " Ratio");
    lfoKnobs[1]->setBinding (parameters::modulationAmount[rateMod], name + " Rate Mod Amount");
    lfoKnobs[2]->setBinding (parameters::modulationAmount[levelMod], name + " Level Mod Amount");
}
