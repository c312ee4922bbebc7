#include "plugin/PluginEditor.h"

#include "parameters/WaveParameters.h"
#include "plugin/PluginProcessor.h"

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
// The editor

VantrelAudioProcessorEditor::VantrelAudioProcessorEditor (VantrelAudioProcessor& p)
    : juce::AudioProcessorEditor (p), waveProcessor (p)
{
    // The page mirrors start from the processor's state, which a restored project may have set:
    // the knobs are bound to what the firmware shows.
    localSelectedMode = p.selectedMode.load (std::memory_order_relaxed);
    localPlayMode = localSelectedMode == 39;
    localSelectedEdit = localPlayMode ? -1 : p.selectedEdit.load (std::memory_order_relaxed);
    localSelectedLfo = p.selectedLfo.load (std::memory_order_relaxed);
    localWaveEnvelopePage = p.waveEnvelopePage.load (std::memory_order_relaxed);
    localFilterSelection = p.filterSelection.load (std::memory_order_relaxed);

    setOpaque (true);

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

    setSize (static_cast<int> (wave::panel::pictureWidth), static_cast<int> (wave::panel::pictureHeight));
}

VantrelAudioProcessorEditor::~VantrelAudioProcessorEditor() = default;

void VantrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void VantrelAudioProcessorEditor::resized()
{
    const float s = static_cast<float> (getWidth()) / wave::panel::pictureWidth;
    const auto scaled = [s] (float x, float y, float w, float h)
    {
        return juce::Rectangle<float> (x * s, y * s, w * s, h * s).toNearestInt();
    };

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

        // The pot's analog input is inverted: byte 0 shows as fully clockwise.
        if (const auto* pot = wave::panel::findVisiblePot (parameterId.toStdString()); pot != nullptr && ! knob->isDragging())
            knob->showPosition (1.0f - waveProcessor.getMasterRuntime().panelAnalogByte (pot->adcChannel) / 255.0f);
    }

    addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    knobPositions.push_back (position);
    knobArtworkTypes.push_back (artwork);
    return *knobs.back();
}

void VantrelAudioProcessorEditor::potKnobMoved (const juce::String& parameterId, float value)
{
    waveProcessor.wavetableStepMode.store (false, std::memory_order_relaxed);
    const float position = clampUnit (value);

    // The glide rate has no pot: the firmware timeline writes it into the sound record.
    if (parameterId == "glideRate")
    {
        waveProcessor.pendingGlideRate.store (juce::roundToInt (position * 127.0f), std::memory_order_release);
        return;
    }

    // Other knobs without a pot ("System Volume") move only their own picture.
    if (const auto* pot = wave::panel::findVisiblePot (parameterId.toStdString()))
        waveProcessor.getMasterRuntime().setPanelAnalog (pot->adcChannel, 1.0f - position);
}

void VantrelAudioProcessorEditor::addEncoderSteps (int encoder, int steps, bool wavetableStep)
{
    if (steps == 0)
        return;
    waveProcessor.wavetableStepMode.store (wavetableStep, std::memory_order_relaxed);
    waveProcessor.encoderDeltas[static_cast<std::size_t> (encoder)].fetch_add (steps, std::memory_order_acq_rel);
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
