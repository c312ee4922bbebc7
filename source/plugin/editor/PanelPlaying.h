#pragma once

// Playing the panel with the mouse and the computer keyboard.
//
// The front panel is one large component: every press that does not land on a knob, an Edit
// button, the System button or the LCD comes here and becomes one of the instrument's actions:
// a note on the on-screen keyboard (and a glissando across it), a wheel, a panel switch, a button
// of the keyboard controller, or a fader. The computer keyboard plays thirteen notes from middle
// C, mirrors the Shift key into the machine and carries the zoom and keyboard-area shortcuts.
//
// `PanelPlayer` holds the pointer and key state and makes every decision; what it decides
// reaches the machine through a `PanelPlayer::Target` (the processor's panel calls, its UI MIDI
// queue and the master board's analog, keyboard and sound-record inputs). The editor is the
// target in the program; tests give it a recording one, so the whole of this runs without a
// window. Everything here runs on the message thread.

#include "plugin/editor/PanelKeyboardTables.h"
#include "plugin/editor/PanelRegions.h"
#include "plugin/processor/PanelPage.h"
#include "plugin/processor/PanelTables.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace wave::ui
{

//==================================================================================================
// Panel geometry.

// A window position in pixels as a panel point (picture units). A window without width gives a
// point outside the panel.
juce::Point<float> panelPointForWindow (juce::Point<float> pixels, float windowWidth) noexcept;

// The note of the on-screen key under a panel point, or -1 outside the keyboard. The black keys
// reach down to y 936.36; above that line they are tried first.
int midiNoteAt (juce::Point<float> panelPoint) noexcept;

// The round switches that are hit by distance before the panel's shapes are searched (x from the
// upper panel's edge, picture y), in the order they are tried.
struct RoundButtonTarget
{
    float x;
    float y;
    int switchId;
};

inline constexpr float roundButtonReach = 18.0f;

inline constexpr std::array<RoundButtonTarget, 17> roundButtonTargets { {
    { 1543.0f, 553.0f, 44 }, { 1602.0f, 553.0f, 45 }, { 1680.0f, 553.0f, 47 }, { 1602.0f, 435.0f, 48 },
    { 1641.0f, 435.0f, 51 }, { 1680.0f, 435.0f, 54 }, { 1602.0f, 475.0f, 53 }, { 1641.0f, 475.0f, 50 },
    { 1680.0f, 475.0f, 49 }, { 1602.0f, 513.0f, 46 }, { 1641.0f, 513.0f, 56 }, { 1680.0f, 513.0f, 55 },
    { 1641.0f, 553.0f, 52 }, { 1253.0f, 553.0f, 69 }, { 1292.0f, 553.0f, 72 },
    // The page-step buttons below the display.
    { 903.0f, 553.0f, 21 }, { 942.0f, 553.0f, 23 },
} };

// The LFO selector and the wave-envelope page button (x from the upper panel's edge).
inline constexpr RoundButtonTarget lfoSelectButton { 39.0f, 555.0f, 2 };
inline constexpr RoundButtonTarget waveEnvelopePageButton { 392.0f, 555.0f, 14 };

// What a press at a panel point lands on.
struct PressTarget
{
    enum class Kind
    {
        nothing,
        key,              // value: the note
        wheel,            // value: 0 pitch, 1 modulation, 2 free
        lfoSelect,        // switch 2, then the LFO knobs follow
        waveEnvelopePage, // switch 14, then the wave-envelope knobs follow
        playMode,         // switch 39, the play page
        roundSwitch,      // value: the switch id
        region,           // value: index into the regions
    };

    Kind kind = Kind::nothing;
    int value = -1;
    bool leavesPlayMode = false; // the press was on one of the mode switches above the play switch
};

// Finds the target of a press: keys, wheels, the LFO and wave-envelope buttons, the play switch,
// the round switches, then the panel's shapes from the last to the first (a drag shape without
// an analog channel is passed over).
PressTarget findPressTarget (juce::Point<float> panelPoint, const std::vector<wave::panel::PanelRegion>& regions);

//==================================================================================================
// Faders.

// The page state of the processor that decides what a fader does and what the mirrors show, and
// the selected instrument of the published performance (-1 none).
struct PanelPageState : wave::panel::PanelPage
{
    int selectedInstrument = -1;
};

// What one step of a fader drag writes besides the fader's analog input.
struct FaderRoute
{
    enum class Kind
    {
        nothing,
        performanceFader, // the "performanceFader" parameter of `fader`, a touched bit and a stamp
        glideEdit,        // a glide edit request for the firmware: `packed`
        instrumentFader,  // an instrument fader request for the firmware: `packed`
        soundRecordByte,  // `recordOffset` of the firmware's current sound record := `q7`
    };

    Kind kind = Kind::nothing;
    int fader = -1;
    float value = 0.0f; // 0..1
    int q7 = 0;         // value in 0..127
    int packed = 0;
    int recordOffset = -1;
};

// The fader k (0..7) moved to v (0..1), on the page `page`, bound to its performance parameter
// or not.
FaderRoute routeFader (int fader, float value, bool boundToPerformance, const PanelPageState& page) noexcept;

// The first and second modulation amount bytes of the firmware's sound record that faders 5 and
// 7 edit on an edit page, or -1 when the page has none. The LFO and filter pages depend on the
// selected LFO and filter.
int faderModulationRecordOffset (int selectedEdit, bool second, int selectedLfo, int filterSelection) noexcept;

// A vertical drag: the start position plus the distance moved up over the pixels for the whole
// range, within 0..1. Positions that are not numbers give the start position.
float dragPosition (float startY, float y, float pixelsPerRange, float startValue) noexcept;

//==================================================================================================
// Keys.

// The commands the computer keyboard carries with the command modifier.
enum class PanelCommand
{
    zoomIn,
    zoomOut,
    actualSize,
    toggleKeyboardArea,
};

// The command of a key pressed with the command modifier, if it is one.
std::optional<PanelCommand> commandForKey (const juce::KeyPress& key) noexcept;

// The index 0..12 of a computer key that plays a note, or -1.
int performanceKeyIndex (juce::juce_wchar character) noexcept;

//==================================================================================================
// The player.

class PanelPlayer
{
public:
    // Where the player's decisions go.
    class Target
    {
    public:
        virtual ~Target() = default;

        // The processor's panel bridge.
        virtual bool setPanelButton (int switchId, bool down) = 0;
        virtual void beginPanelFaderGesture (int fader, bool bound) = 0;
        virtual void endPanelFaderGesture (int fader, bool bound) = 0;
        virtual PanelPageState pageState() const = 0;
        virtual void applyFaderRoute (const FaderRoute& route) = 0;
        virtual void setWheelValue (int wheel, int value) = 0; // pitch bend 0..16383, wheels 0..127
        virtual void setShiftHeld (bool held) = 0;
        virtual void setWavetableStepMode (bool on) = 0;

        // The processor's UI MIDI queue (channel 1).
        virtual void noteOnFromUi (int note) = 0;
        virtual void noteOffFromUi (int note) = 0;
        virtual void queueUiMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;

        // The master board.
        virtual void setPanelAnalog (int channel, float value) = 0;
        virtual void pushKeyboardByte (std::uint8_t code) = 0;

        // The editor.
        virtual void rebindLfoKnobs() = 0;
        virtual void rebindWaveEnvelopeKnobs() = 0;
        virtual void runCommand (PanelCommand command) = 0;
        virtual void panelChanged() = 0; // something drawn changed: repaint
    };

    // Reads whether a computer key (by its character) is down now.
    using KeyStateReader = std::function<bool (juce::juce_wchar character)>;
    // The time in milliseconds.
    using Clock = std::function<double()>;

    static constexpr double releaseGlowMilliseconds = 180.0;
    static constexpr float otherDragPixelsPerRange = 160.0f;
    static constexpr std::uint8_t velocity = 102;

    explicit PanelPlayer (Target& target, Clock clock = {});

    // The page mirrors take the processor's values (the constructor's and the timer's call).
    // Returns true when a mirror that binds knobs or is drawn changed; the knobs are rebound.
    bool syncPageMirrors();

    //----------------------------------------------------------------------------------------------
    // Pointer events: the panel point, the pixel y of the event, the window width, and the index
    // of the pointer (mouse or finger). While one pointer holds something, the others are ignored.
    void pointerDown (juce::Point<float> panelPoint, float pixelY, float windowWidth, int source,
                      const std::vector<wave::panel::PanelRegion>& regions);
    void pointerDrag (juce::Point<float> panelPoint, float pixelY, int source);
    void pointerUp (int source);
    void pointerExit (bool anyButtonDown, int source);

    // Lets go of everything the pointer holds: the note (glowing when `glow`), the switch, the
    // keyboard-controller button, the fader's gesture and the wheel (the pitch wheel springs back).
    void releaseActivePointerInteractions (bool glow);

    // A switch pressed by the mouse; the last one is released first. Returns whether the processor
    // took the press: a refused press leaves no switch held and the mirrors as they were.
    bool pressPanelButton (int switchId);

    //----------------------------------------------------------------------------------------------
    // Computer keyboard.
    bool keyPressed (const juce::KeyPress& key);

    // Polls the thirteen note keys; returns whether any changed.
    bool updateComputerKeyboardNotes (bool commandDown, const KeyStateReader& isDown);

    // The framework's key-state change: polls the keys and mirrors Shift.
    bool keyStateChanged (bool commandDown, bool shiftDown, const KeyStateReader& isDown);

    // Keyboard focus went to another window: the keys held on the computer keyboard and the
    // pointer's note get their note-offs, Shift is let go. Notes from the host or MIDI devices
    // sound on. Returns whether anything changed.
    bool keyboardFocusLost();

    // The computer keyboard no longer reaches the panel (the refresh found the focus elsewhere):
    // its held keys get their note-offs and Shift is let go; what the pointer holds stays.
    bool computerKeyboardLost();

    // The editor goes: everything held is let go, as on a focus loss.
    void editorClosing();

    //----------------------------------------------------------------------------------------------
    // State that the editor paints and tests read.
    struct State
    {
        int pressedSwitch = -1;
        int heldKeyboardController = -1;
        int draggedControl = -1; // analog channel
        int draggedFader = -1;
        int draggedWheel = -1;
        bool faderBoundToPerformance = false;
        int mouseHeldNote = -1;
        int lastReleasedNote = -1;
        double releaseGlowUntil = 0.0;
        bool keyboardDragActive = false;
        float dragStartY = 0.0f;
        float dragStartValue = 0.5f;
        float dragPixelsPerRange = 160.0f;
        std::array<bool, 13> computerKeysHeld {};
        bool shiftMirror = false;
        int activeSource = -1; // the pointer that holds something, -1 none

        // Page mirrors.
        bool localPlayMode = true;
        int localSelectedMode = 39;
        int localSelectedEdit = -1;
        int localSelectedInstrumentSwitch = 22;
        int localSelectedLfo = 0;
        int localWaveEnvelopePage = 0;
        int localFilterSelection = 0;

        std::array<float, 3> wheelPositions { 0.5f, 0.0f, 0.5f };
        std::array<float, 128> analogDisplayValues {};
    };

    const State& state() const noexcept { return s; }
    State& state() noexcept { return s; }

    // Whether a note is lit by the pointer, the computer keyboard or the release glow.
    bool isNoteLit (int note) const;

    // Ends the release glow once its time has passed; returns whether it ended.
    bool expireReleaseGlow();

    bool isPointerBusy() const noexcept;

    // The mirrors after an accepted press of switch c (0..127; -1 does nothing): mode, play page,
    // instrument, edit page, filter, wave-envelope page and LFO.
    void updateLocalButtonState (int c);

private:
    void releaseComputerKey (std::size_t index, bool glow);
    void glow (int note);
    double now() const;

    Target& target;
    Clock clock;
    State s;
};

} // namespace wave::ui
