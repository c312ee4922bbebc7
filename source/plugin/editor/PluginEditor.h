#pragma once

// The panel editor: the instrument's front panel, 2338 x 1042 panel units scaled to the window.
//
// The editor paints the whole panel itself: the panel picture (built in, or a skin the user
// chose) with the key bed and the buttons, cached at the window's size in physical pixels, and
// over it what moves: the LEDs, the knobs, the fader caps, the wheels and the keys that sound.
// A 16 ms refresh reads the machine and repaints only what changed. The LCD is a child view
// with its own refresh.
//
// The 63 knobs stand for the panel's pots (54 of them, whose drags move the master board's
// analog inputs; the firmware then edits the sound) and for its endless encoders (the large Data
// knob and the eight wave-envelope knobs, whose drags change their host parameter directly and
// count encoder steps that the processor hands to the firmware). The knobs draw nothing
// themselves: the editor paints their pictures from their state.
//
// Where the panel's clickable shapes and LED dots are comes from the built-in picture (see
// PanelRegions.h); a skin changes only the look.
//
// Everything here runs on the message thread and reaches the audio thread only through the
// processor's atomics, its parameters, the master board's analog inputs and the panel model.

#include "plugin/editor/PanelModel.h"
#include "plugin/editor/PanelPlaying.h"
#include "plugin/editor/PanelRegions.h"
#include "plugin/editor/PanelSkin.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/editor/SystemMenu.h"
#include "plugin/editor/WaveLcdComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VantrelAudioProcessor;
struct VantrelEditorProbe; // the tests' view of the editor

class VantrelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer,
                                    public juce::MenuBarModel,
                                    public juce::TooltipClient,
                                    private wave::ui::PanelPlayer::Target,
                                    private wave::ui::SystemMenu::Host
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

        // Pot knobs: where the pot stands when a press begins a drag, when that is known better
        // than by the last refresh (nothing: the shown position).
        std::function<std::optional<float>()> pressPosition;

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
    // The editor's look: the framework's buttons and sliders draw nothing, as the editor paints
    // the whole panel itself; menus, tooltips and dialogs keep the framework's look.
    class WaveLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override {}
        void drawLinearSlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider::SliderStyle,
                               juce::Slider&) override {}
        void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
    };

    // A diagonal Edit button: clickable only inside its pill, drawn with the Edit artwork.
    class ArtworkButton : public juce::Button
    {
    public:
        ArtworkButton (const juce::String& name, const juce::Drawable* artwork);
        bool hitTest (int x, int y) override;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        // The pill in the button's own 65 x 65 frame, scaled to a button of this size.
        static juce::Path pillShape (float width, float height);

    private:
        const juce::Drawable* artwork;
    };

    // The floppy-disk button in the top left corner that opens the System menu.
    class SystemMenuButton : public juce::Button
    {
    public:
        SystemMenuButton();
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        // The square the pictogram fills in a button of this size.
        static juce::Rectangle<float> pictogramSquare (juce::Rectangle<float> bounds);
    };

    using PanelRegion = wave::panel::PanelRegion;
    using PanelLed = wave::panel::PanelLed;

    // The colour an LED dot shows.
    enum class LedColour : std::uint8_t { off, red, green, yellow };
    static LedColour ledColour (const PanelLed& led, const std::bitset<wave::ui::PanelModel::ledCount>& lit) noexcept;

    //==============================================================================================
    explicit VantrelAudioProcessorEditor (VantrelAudioProcessor& processor);
    VantrelAudioProcessorEditor (VantrelAudioProcessor& processor, std::unique_ptr<wave::ui::PanelModel> model);
    ~VantrelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    juce::String getTooltip() override;

    // Playing the panel with the mouse and the computer keyboard (see PanelPlaying.h).
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType cause) override;

    // The System menu (see SystemMenu.h). It is built through the menu-bar model, but no menu bar
    // is shown: the menu opens as a pop-up at the System button.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemId, int topLevelMenuIndex) override;
    void showSystemMenu();

    // Shows or hides the lower keyboard area; the window keeps its width.
    void setKeyboardVisible (bool visible) override;

    // A new knob, owned by the editor, at a centre given as x from the upper panel's edge and
    // picture y.
    ParameterKnob& addKnob (const juce::String& parameterId, const juce::String& label, juce::Point<float> position,
                            KnobArtworkType artwork, bool relative);

    // Rebinds the eight wave-envelope knobs by the panel mode and the wave-envelope page, and the
    // three LFO knobs by the selected LFO.
    void updateWaveEnvelopeKnobBindings();
    void updateLfoKnobBindings();

    // Has the skin painter draw a skin, which replaces the panel picture when it is drawn; the
    // result is always ok, the drawing's outcome comes later (see PanelSkin.h). A skin chosen by
    // the user (remember: also for the next editors) is remembered only once it is drawn, and a
    // refusal is shown under "Panel Skin"; meanwhile the panel says that it is drawing, and the
    // picture stays as it was. A drawing still running (another skin) is called off.
    juce::Result loadPanelSkin (const juce::File& file, bool remember) override;

    // Back to the built-in picture (the skin is no longer remembered when `remember` is set); a
    // skin being drawn is called off.
    juce::Result useBuiltInPanel (bool remember);
    const juce::File& getPanelSkinFile() const noexcept { return panelSkinFile; }
    bool isDrawingSkin() const noexcept { return skinDrawing != nullptr; }

    // Renders the panel picture and the parts of the panel that never change (the key bed and
    // the buttons) into the panel cache at the current size and display scale.
    void rebuildPanelImage();

    // The window at the panel's own size (the argument is not used: the System menu always asks
    // for 1); 1042 units high with the lower keyboard area shown, else 619.
    void setWindowScale (float scale);
    bool isLowerKeyboardShown() const noexcept { return lowerKeyboardShown; }

    // The window at the largest size that fits on the display it is on, with its frame, up to the
    // size it has (below half the panel's size on a display without room for it), and moved onto
    // the display. The standalone program's window asks for it when it first shows.
    void fitToDisplay();

    // The editor's mirror of the page state after an accepted press of switch c (0..127; -1 does
    // nothing): mode, play page, instrument, edit page, filter, wave-envelope page and LFO.
    void updateLocalButtonState (int c);

    // The tip for a point in the editor's coordinates.
    juce::String tooltipAt (juce::Point<float> position) const;

    // Panel units (2338 across) to the editor's pixels, and back.
    float panelScale() const noexcept;

    static constexpr int refreshIntervalMs = 16;
    static constexpr double resizeSettleMs = 100.0;
    static constexpr float largestCacheScale = 2.0f;
    static constexpr float largestCacheWidth = largestCacheScale * 2.0f * wave::panel::pictureWidth; // physical pixels

private:
    friend struct ::VantrelEditorProbe;

    // The panel model that the processor answers (the editor's default).
    class ProcessorPanel;

    void construct();
    void potKnobMoved (const juce::String& parameterId, float value);
    // Where a pot knob is drawn: its analog input while a firmware runs, else its host parameter.
    float potPosition (const ParameterKnob& knob, const wave::panel::PotRow& pot) const;
    // Where the refresh draws a knob that no drag holds: a panel pot as above, the knob of a host
    // parameter without a pot ("System Volume") at its parameter; nothing for an encoder and for
    // the glide knob, which stay where they were turned.
    std::optional<float> shownKnobPosition (const ParameterKnob& knob) const;
    void addEncoderSteps (int encoder, int steps, bool wavetableStep);
    void createEditButtons();
    void loadRememberedSkin (bool mayUseDrawnSkin = true);
    void showSkinPicture (const juce::File& file, std::vector<juce::Image> levels);
    // Where a skin being drawn came from: the remembered skin at the start (forgotten when it is
    // refused for itself), the user's choice (remembered once drawn, a refusal shown), or a plain
    // load (neither).
    enum class SkinOrigin
    {
        remembered,
        chosen,
        plain,
    };
    // Starts the painter on a skin, calling off a drawing that still runs.
    void startSkinDrawing (const juce::File& file, SkinOrigin origin);
    void cancelSkinDrawing();
    // The drawing's answer, once it is there: the skin shown, or the refusal handled.
    void takeDrawnSkin();
    void paintOverChildren (juce::Graphics& g) override;
    juce::Rectangle<int> skinDrawingNoticeBounds() const;
    bool hasPanelPicture() const noexcept { return panelDrawable != nullptr || ! skinPicture.empty(); }
    // Draws the picture so that the panel's area fills `area` (the current transform of `g` is
    // taken into account to choose the level of a skin's picture).
    void drawPanelPicture (juce::Graphics& g, juce::Rectangle<float> area) const;
    void layoutElementBounds();
    void releaseHeldInput();

    // Polls the computer keyboard's note keys and Shift (the refresh and key-state changes).
    bool pollComputerKeyboard();

    // Refresh: what changed since the last refresh is repainted, nothing else.
    void refreshMachineState();
    void refreshPageMirrors();
    void invalidateChanged();
    void repaintPanelArea (juce::Rectangle<float> panelArea);
    bool isKeySounding (int note) const noexcept;
    float physicalScaleForCache (int width) const; // for a cache of this editor width

    // Painting layers.
    void paintPanelImage (juce::Graphics& g, juce::Rectangle<int> clip);
    void paintStaticLayers (juce::Graphics& g, float s) const; // into the cache
    void paintKeyboard (juce::Graphics& g, float s, bool soundingOnly, juce::Rectangle<float> clip) const;
    void paintWheels (juce::Graphics& g, float s, juce::Rectangle<float> clip) const;
    // A wheel's thumb in its slot (panel units) at a position 0..1 (bottom to top).
    static juce::Rectangle<float> wheelThumb (juce::Rectangle<float> slot, float position) noexcept;
    void paintFaderCaps (juce::Graphics& g, float s, juce::Rectangle<float> clip) const;
    void paintKnobs (juce::Graphics& g, juce::Rectangle<float> clip) const;
    void paintLeds (juce::Graphics& g, float s, juce::Rectangle<float> clip) const;

    VantrelAudioProcessor& waveProcessor;
    std::unique_ptr<wave::ui::PanelModel> panelModel;

    // Declared before every child, so that it outlives them.
    std::unique_ptr<WaveLookAndFeel> lookAndFeel;

    std::vector<std::unique_ptr<ParameterKnob>> knobs;
    std::unique_ptr<wave::ui::WaveLcdComponent> lcdView;

    // The picture now shown, and the panel cache: the picture with the unchanging parts drawn at
    // the window's size in physical pixels (scale at most 2). The built-in picture is drawn from
    // its drawable; a skin only from the pixels the skin painter drew (and their halvings, see
    // PanelSkin.h): no skin markup is ever parsed for drawing or drawn in this process.
    std::unique_ptr<juce::Drawable> panelDrawable;
    std::vector<juce::Image> skinPicture;
    juce::Image panelImage;
    float panelImageScale = 1.0f;        // physical pixels per editor pixel in panelImage
    int panelImageWidth = 0;             // the editor width it was built for
    bool panelImageLowerKeyboard = true; // whether it was built with the keyboard area
    juce::File panelSkinFile;
    int panelImageBuilds = 0;

    // The skin the painter is drawing (on a thread of its own: this thread never waits for it),
    // whether the user chose it, and the timer that looks for its answer. Destroying the drawing
    // ends its painter.
    struct SkinArrival final : juce::Timer
    {
        std::function<void()> arrived;
        void timerCallback() override { arrived(); }
    };
    std::unique_ptr<wave::panel::SkinDrawing> skinDrawing;
    SkinOrigin skinDrawingOrigin = SkinOrigin::plain;
    SkinArrival skinArrival;
    wave::panel::SkinRequest skinRequest;               // the painter's limits (the tests change them)
    juce::Result lastSkinOutcome = juce::Result::ok();  // of the last drawing taken (for the tests)
    // Shows a chosen skin's refusal (an alert titled "Panel Skin"; the tests look at it instead).
    std::function<void (const juce::String&)> showSkinRefusal;

    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    // The eleven small pictures.
    std::unique_ptr<juce::Drawable> sliderArtwork, darkKnobArtwork, redKnobArtwork, largeRedKnobArtwork, editButtonArtwork,
        roundButtonArtwork, verticalButtonArtwork, ledOffArtwork, ledGreenArtwork, ledRedArtwork, ledYellowArtwork;

    std::unique_ptr<SystemMenuButton> systemMenuButton;
    std::vector<juce::Point<float>> knobPositions;
    std::vector<KnobArtworkType> knobArtworkTypes;
    std::vector<std::unique_ptr<ArtworkButton>> editButtons;
    std::vector<juce::Point<float>> editButtonCentres;
    std::vector<int> editButtonSwitchIds;
    std::vector<char> editButtonHolding; // the button pressed its switch and has not released it
    std::vector<PanelLed> panelLeds;
    std::array<ParameterKnob*, 3> lfoKnobs {};          // rate, rate mod amount, level mod amount
    std::array<ParameterKnob*, 8> waveEnvelopeKnobs {}; // 0..3 upper row, 4..7 lower row
    std::vector<PanelRegion> panelRegions;

    // Pointer interaction, the computer keyboard and the page mirrors: the player's state, which
    // the painting and the refresh read and set by these names.
    wave::ui::PanelPlayer player { *this, [this] { return clock(); } };
    int& draggedWheel = player.state().draggedWheel;
    int& draggedFader = player.state().draggedFader;
    bool& faderBoundToPerformance = player.state().faderBoundToPerformance;
    int& pressedSwitch = player.state().pressedSwitch;
    int& mouseHeldNote = player.state().mouseHeldNote;
    int& lastReleasedNote = player.state().lastReleasedNote;
    double& releaseGlowUntil = player.state().releaseGlowUntil;
    std::array<bool, 13>& computerKeysHeld = player.state().computerKeysHeld;
    bool& shiftMirror = player.state().shiftMirror;

    std::array<float, 128>& analogDisplayValues = player.state().analogDisplayValues;
    std::array<float, 3>& wheelPositions = player.state().wheelPositions;
    bool lowerKeyboardShown = true;

    // The editor's mirror of the processor's page state.
    int& localSelectedMode = player.state().localSelectedMode;
    bool& localPlayMode = player.state().localPlayMode;
    int& localSelectedEdit = player.state().localSelectedEdit;
    int& localSelectedLfo = player.state().localSelectedLfo;
    int& localWaveEnvelopePage = player.state().localWaveEnvelopePage;
    int& localFilterSelection = player.state().localFilterSelection;
    int& localSelectedInstrumentSwitch = player.state().localSelectedInstrumentSwitch;

    // The System menu and its file choosers, one of each kind (a chooser's result may open the
    // next chooser of another kind from inside its own callback).
    wave::ui::SystemMenu systemMenu { waveProcessor, *this };
    std::unique_ptr<juce::FileChooser> firmwareChooser, diskImageChooser, sourceFileChooser, destinationChooser, skinChooser;

    // The refresh: the LEDs as read this frame, and what each changing element showed when it
    // was last repainted.
    std::bitset<wave::ui::PanelModel::ledCount> ledsLit;
    std::vector<LedColour> shownLedColours;
    std::vector<float> shownKnobAngles;
    std::vector<float> shownFaderValues; // per region
    std::array<float, 3> shownWheelPositions { -1.0f, -1.0f, -1.0f };
    std::bitset<128> shownKeys;
    bool firstRefresh = true;
    juce::RectangleList<int> refreshedArea; // what the refreshes asked to repaint (for the tests)

    // The processor's page state as the refresh last saw it.
    int seenSelectedMode = -1000, seenSelectedEdit = -1000, seenSelectedLfo = -1000, seenWaveEnvelopePage = -1000,
        seenFilterSelection = -1000;

    float lastPaintScale = 0.0f; // the display scale of the last paint, 0 before the first

    double lastResizeTime = 0.0;
    std::function<double()> clock;

    // wave::ui::PanelPlayer::Target: the processor's panel bridge, its UI MIDI queue, the master
    // board and the editor's knobs.
    bool setPanelButton (int switchId, bool down) override;
    void beginPanelFaderGesture (int fader, bool bound) override;
    void endPanelFaderGesture (int fader, bool bound) override;
    wave::ui::PanelPageState pageState() const override;
    void applyFaderRoute (const wave::ui::FaderRoute& route) override;
    void setWheelValue (int wheel, int value) override;
    void setShiftHeld (bool held) override;
    void setWavetableStepMode (bool on) override;
    void noteOnFromUi (int note) override;
    void noteOffFromUi (int note) override;
    void queueUiMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;
    void setPanelAnalog (int channel, float value) override;
    void pushKeyboardByte (std::uint8_t code) override;
    void rebindLfoKnobs() override { updateLfoKnobBindings(); }
    void rebindWaveEnvelopeKnobs() override { updateWaveEnvelopeKnobBindings(); }
    void runCommand (wave::ui::PanelCommand command) override;
    void panelChanged() override {}

    // wave::ui::SystemMenu::Host: choosers, alerts, the window and the skin.
    void launchChooser (const wave::ui::ChooserRequest& request, std::function<void (const juce::File&)> chosen) override;
    void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) override;
    void askToConfirm (const juce::String& title, const juce::String& message, const juce::String& confirm,
                       std::function<void (bool)> answer) override;
    void askToSaveFirst (const juce::String& title, const juce::String& message,
                         std::function<void (wave::ui::SaveFirstAnswer)> answer) override;
    void diskMenuChanged() override { menuItemsChanged(); }
    juce::Rectangle<int> windowBounds() const override { return getBounds(); }
    void setWindowGeometry (const wave::ui::WindowGeometry& requested) override;
    bool isKeyboardAreaVisible() const override { return lowerKeyboardShown; }
    juce::File currentPanelSkin() const override { return panelSkinFile; }
    void showBuiltInPanelSkin() override { useBuiltInPanel (false); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelAudioProcessorEditor)
};
