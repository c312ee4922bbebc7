#pragma once

// The panel editor: the instrument's front panel, 2338 x 1042 panel units scaled to the window.
//
// This part of the editor holds the 63 knobs and the LCD view. The knobs stand for the panel's
// pots (54 of them, whose drags move the master board's analog inputs; the firmware then edits
// the sound) and for its endless encoders (the large Data knob and the eight wave-envelope
// knobs, whose drags change their host parameter directly and count encoder steps that the
// processor hands to the firmware). The knobs draw nothing themselves: the editor paints their
// pictures from their state.
//
// Everything here runs on the message thread and reaches the audio thread only through the
// processor's atomics, its parameters and the master board's analog inputs.

#include "plugin/PanelTables.h"
#include "plugin/WaveLcdComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VantrelAudioProcessor;
struct VantrelEditorProbe; // the tests' view of the editor

class VantrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    using KnobArtworkType = wave::panel::KnobArtwork;

    //==============================================================================================
    // A knob over the panel picture, dragged up and down. It holds a hidden rotary slider only so
    // that an encoder knob can be tied to its parameter with the framework's slider attachment.
    class ParameterKnob : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        // Drag pixels for the whole range, and the most encoder steps one drag event may send
        // (a pointer that may leave the screen can jump a long way in one event).
        static constexpr float pixelsForFullRange = 180.0f;
        static constexpr int largestStepsPerEvent = 32;

        ParameterKnob (juce::AudioProcessorValueTreeState& tree, bool relative);
        ~ParameterKnob() override;

        // Binds or rebinds the knob. A drag in progress goes on with the new parameter: the old
        // parameter's change gesture ends first and the new one's begins.
        void setBinding (const juce::String& parameterId, const juce::String& label);

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;
        void resized() override;

        // Encoder knobs: whole encoder steps. Pot knobs: the new position 0..1.
        std::function<void (int steps)> onRelativeDelta;
        std::function<void (const juce::String& parameterId, float value)> onValueChange;

        // Encoder knobs: drag pixels per parameter step; 0 = continuous.
        float pixelsPerStep = 0.0f;

        bool isRelative() const noexcept { return relative; }
        const juce::String& getParameterId() const noexcept { return parameterId; }
        juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }
        bool isDragging() const noexcept { return relativeDragActive || absoluteDragActive; }
        bool isPotDragActive() const noexcept { return absoluteDragActive; }

        // Pot knobs: the position shown (0..1), which the editor's refresh sets from the pot's
        // analog input while no drag is active.
        float getDisplayValue() const noexcept { return displayValue; }
        bool hasDisplayPosition() const noexcept { return hasDisplayValue; }
        void showPosition (float value) noexcept;

        // The angle the knob's picture is drawn at, in radians: a pot turns through 270 degrees,
        // an encoder by its accumulated turn.
        float getDrawnAngle() const noexcept;
        float getRotationAngle() const noexcept { return rotationAngle; }
        float getStepAccumulator() const noexcept { return stepAccumulator; }

    private:
        void beginGesture();
        void endGesture();
        void endDrag();
        void releaseMouse();

        juce::AudioProcessorValueTreeState& tree;
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        juce::RangedAudioParameter* parameter = nullptr;
        juce::String parameterId;
        int lastDragDistance = 0;
        float rotationAngle = 0.0f;
        float displayValue = 0.5f;
        float stepAccumulator = 0.0f;
        const bool relative;
        bool hasDisplayValue = false;
        bool relativeDragActive = false;
        bool absoluteDragActive = false;

        // The parameter whose change gesture this knob has begun and not yet ended, and the mouse
        // whose movement it made unbounded: both are handed back whatever ends the drag (the
        // mouse button, a rebinding, a new press after a lost release, or the knob's end).
        juce::RangedAudioParameter* gestureParameter = nullptr;
        std::optional<juce::MouseInputSource> unboundedSource;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
    };

    //==============================================================================================
    explicit VantrelAudioProcessorEditor (VantrelAudioProcessor& processor);
    ~VantrelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // A new knob, owned by the editor, at a centre given as x from the upper panel's edge and
    // picture y.
    ParameterKnob& addKnob (const juce::String& parameterId, const juce::String& label, juce::Point<float> position,
                            KnobArtworkType artwork, bool relative);

    // Rebinds the eight wave-envelope knobs by the panel mode and the wave-envelope page, and the
    // three LFO knobs by the selected LFO.
    void updateWaveEnvelopeKnobBindings();
    void updateLfoKnobBindings();

private:
    friend struct ::VantrelEditorProbe;

    void potKnobMoved (const juce::String& parameterId, float value);
    void addEncoderSteps (int encoder, int steps, bool wavetableStep);

    VantrelAudioProcessor& waveProcessor;

    std::vector<std::unique_ptr<ParameterKnob>> knobs;
    std::unique_ptr<wave::ui::WaveLcdComponent> lcdView;
    std::vector<juce::Point<float>> knobPositions;
    std::vector<KnobArtworkType> knobArtworkTypes;
    std::array<ParameterKnob*, 3> lfoKnobs {};          // rate, rate mod amount, level mod amount
    std::array<ParameterKnob*, 8> waveEnvelopeKnobs {}; // 0..3 upper row, 4..7 lower row

    // The editor's mirror of the processor's page state.
    int localSelectedMode = 39;
    bool localPlayMode = true;
    int localSelectedEdit = -1;
    int localSelectedLfo = 0;
    int localWaveEnvelopePage = 0;
    int localFilterSelection = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelAudioProcessorEditor)
};
