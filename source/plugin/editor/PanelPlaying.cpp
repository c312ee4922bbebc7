/*
 * Turns pointer and computer-key input on the panel picture into notes, switch presses, wheel
 * moves and fader edits, and hands them to a Target. findPressTarget resolves a press into one
 * kind of hit; the state s then remembers what is held until a release, an exit or a loss of focus
 * lets go of it. One pointer at a time owns a hold, named by activeSource. The page mirrors in s
 * move at once with a press and are then brought into line with the target's pageState(), which
 * has the last word.
 */
#include "plugin/editor/PanelPlaying.h"

#include <algorithm>
#include <cmath>

namespace wave::ui
{
namespace
{
namespace panel = wave::panel;

constexpr int shiftCode = panel::shiftControllerCode;

// The point counts from the upper panel's left edge, as the button centres do. A point exactly
// roundButtonReach away is still a hit.
bool withinReach (juce::Point<float> upperPoint, const RoundButtonTarget& target) noexcept
{
    return upperPoint.getDistanceFrom ({ target.x, target.y }) <= roundButtonReach;
}

// A table rectangle, lower bounds included and upper bounds excluded.
bool inside (const panel::PanelRect& r, juce::Point<float> p) noexcept
{
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Rounds to one of steps + 1 levels: with 127 steps, 0.5 gives 63.5 and so 64, and 1.0 gives 127.
// The value must not be NaN, which the clamp would pass on to the integer conversion; routeFader
// and dragPosition filter it out beforehand.
int quantise (float value, float steps) noexcept
{
    return static_cast<int> (std::clamp (std::round (value * steps), 0.0f, steps));
}

// The eight mode switches whose press rebinds the wave-envelope knobs (38 makes them quick edits).
bool isKnobModeSwitch (int c) noexcept
{
    return c == 38 || c == 33 || c == 34 || c == 32 || c == 37 || c == 36 || c == 39;
}

// The play switch and the column of mode switches above it (x from the upper panel's edge).
constexpr float modeColumnLeft = 1372.0f;
constexpr float modeColumnRight = 1433.0f;
constexpr float playSwitchTop = 538.0f;
constexpr float playSwitchBottom = 568.0f;
constexpr float modeSwitchesTop = 124.0f;
constexpr float modeSwitchesBottom = 509.0f;

// The black keys reach down to this picture y.
constexpr float blackKeyBottom = 936.36f;

} // namespace

//==================================================================================================
// Geometry

juce::Point<float> panelPointForWindow (juce::Point<float> pixels, float windowWidth) noexcept
{
    // The comparison is negated so that a NaN width fails it too. The point returned then lies
    // outside the picture.
    if (! (windowWidth > 0.0f) || ! std::isfinite (windowWidth))
        return { -1.0f, -1.0f };
    // Panel units per window pixel, used for both axes: in a window half as wide as the picture
    // the scale is 2, and pixel (100, 50) is panel point (200, 100).
    const float scale = panel::pictureWidth / windowWidth;
    return { pixels.x * scale, pixels.y * scale };
}

// Black keys are tried first because they lie over the upper part of the white ones. Below them,
// or in the gaps between them, the white key follows from a division. A point off the keyboard
// gives -1.
int midiNoteAt (juce::Point<float> p) noexcept
{
    if (! inside (panel::lowerKeyboard, p))
        return -1;

    if (p.y < blackKeyBottom)
    {
        for (int note = panel::lowestKeyboardNote; note <= panel::highestKeyboardNote; ++note)
        {
            if (! panel::isBlackKeyNote (note))
                continue;
            const panel::PanelRect key { panel::keyLeftEdge (note), panel::lowerKeyboard.y, panel::blackKeyWidth,
                                         panel::blackKeyHeight };
            if (inside (key, p))
                return note;
        }
    }

    // At x 500 the offset is 54 / 46.42 = 1.16, so white key 1, note 38. The clamp keeps float
    // rounding at the right edge from yielding a key beyond the last, number 35.
    const float offset = (p.x - panel::lowerKeyboard.x) / panel::whiteKeyWidth;
    return panel::whiteKeyNote (static_cast<int> (std::clamp (std::trunc (offset), 0.0f, static_cast<float> (panel::whiteKeyCount - 1))));
}

// The order of the tests is the priority where targets overlap: keys, wheels, the two page
// buttons, the play switch, the round switches, then the table's regions. The value in the result
// is a note, a wheel number, a switch id or an index into regions, depending on the kind.
PressTarget findPressTarget (juce::Point<float> p, const std::vector<panel::PanelRegion>& regions)
{
    using Kind = PressTarget::Kind;

    if (const int note = midiNoteAt (p); note >= 0)
        return { Kind::key, note, false };

    for (int wheel = 0; wheel < static_cast<int> (panel::performanceWheelSlots.size()); ++wheel)
        if (inside (panel::performanceWheelSlots[static_cast<std::size_t> (wheel)], p))
            return { Kind::wheel, wheel, false };

    // Keys and wheels are stored in picture coordinates, the buttons and the mode column relative
    // to the upper panel, so x is shifted from here on. The regions below use the unshifted point
    // again.
    const juce::Point<float> upper { p.x - panel::upperPanelLeft, p.y };

    if (withinReach (upper, lfoSelectButton))
        return { Kind::lfoSelect, lfoSelectButton.switchId, false };
    if (withinReach (upper, waveEnvelopePageButton))
        return { Kind::waveEnvelopePage, waveEnvelopePageButton.switchId, false };

    const bool inModeColumn = upper.x >= modeColumnLeft && upper.x <= modeColumnRight;
    if (inModeColumn && upper.y >= playSwitchTop && upper.y <= playSwitchBottom)
        return { Kind::playMode, 39, false };

    for (const auto& target : roundButtonTargets)
        if (withinReach (upper, target))
            return { Kind::roundSwitch, target.switchId, false };

    // Only noted here, not acted on: pointerDown leaves the play page only once the machine has
    // taken the press.
    const bool leavesPlayMode = inModeColumn && upper.y >= modeSwitchesTop && upper.y <= modeSwitchesBottom;

    // Searched from the back, so the later of two overlapping regions wins.
    for (int i = static_cast<int> (regions.size()) - 1; i >= 0; --i)
    {
        // A drag control without an analog channel has nothing to move, so it lets the press
        // through to a region beneath it.
        const auto& region = regions[static_cast<std::size_t> (i)];
        if (region.isDragControl && region.switchId < 0)
            continue;
        if (region.shape.contains (p))
            return { Kind::region, i, leavesPlayMode };
    }

    return { Kind::nothing, -1, leavesPlayMode };
}

//==================================================================================================
// Faders

int faderModulationRecordOffset (int selectedEdit, bool second, int selectedLfo, int filterSelection) noexcept
{
    // The amount bytes of the page's two modulation routes in the firmware's sound record.
    struct Pair
    {
        int first;
        int second;
    };

    // Pages not listed below keep -1, which routeFader reads as no byte to edit. On page 61 the
    // first route gives 196 and the second 198.
    Pair pair { -1, -1 };
    switch (selectedEdit)
    {
        case 8: pair = { 7, 9 }; break;      // oscillator 1 pitch
        case 9: pair = { 19, 21 }; break;    // oscillator 2 pitch
        case 10: pair = selectedLfo == 0 ? Pair { 177, 180 } : Pair { 187, 190 }; break; // LFO rate / level
        case 17: pair = { 36, 38 }; break;   // wave 1
        case 18: pair = { 52, 54 }; break;   // wave 2
        case 60: pair = filterSelection == 0 ? Pair { 87, 89 } : Pair { 101, 103 }; break; // low- or high-pass
        case 61: pair = { 196, 198 }; break; // pan
        case 67: pair = { 74, 76 }; break;   // amplifier
        default: break;
    }
    return second ? pair.second : pair.first;
}

// Decides what a fader move edits. The first match wins: a bound performance fader, the glide
// page, the instrument page, then a modulation amount of the sound. If none applies, the kind
// stays as FaderRoute initialises it, though fader, value and q7 are filled in.
FaderRoute routeFader (int k, float v, bool bound, const PanelPageState& page) noexcept
{
    FaderRoute route;
    route.fader = k;
    // NaN is caught separately because std::clamp would return it unchanged.
    route.value = std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f);
    route.q7 = quantise (route.value, 127.0f);
    const int q8 = quantise (route.value, 255.0f);
    const bool numbered = k >= 0 && k < 8;

    if (bound)
    {
        if (numbered)
            route.kind = FaderRoute::Kind::performanceFader;
        return route;
    }

    // The firmware's requests carry the program and instrument they were made for, so that the
    // timeline drops a request that a program change overtook.
    const bool knownSound = page.factoryProgram >= 0 && page.factoryProgram < 256 && page.selectedInstrument >= 0
                         && page.selectedInstrument < 8;
    // Bits 0..6 hold the value, 8..10 the instrument and 11..18 the program: value 64, instrument
    // 2 and program 5 give 64 + 512 + 10240 = 10816. The fields stay apart only within the ranges
    // that knownSound checks, so this may be used only when knownSound is true.
    const int soundBits = route.q7 | page.selectedInstrument << 8 | page.factoryProgram << 11;

    if (page.selectedEdit == 11 && (k == 0 || k == 1 || k == 4 || k == 5))
    {
        // The glide page: four faders edit the glide settings of the selected instrument.
        if (knownSound)
        {
            route.kind = FaderRoute::Kind::glideEdit;
            route.packed = soundBits;
        }
        // Returns even when the sound is unknown; otherwise fader 5 would go on to the modulation
        // amounts below.
        return route;
    }

    if (page.selectedMode == 36 && page.selectedEdit == -1 && numbered && page.lastInstrumentEditPage >= 0
        && page.lastInstrumentEditPage < 2)
    {
        // The instrument page: each fader edits a value of its instrument.
        if (knownSound)
        {
            route.kind = FaderRoute::Kind::instrumentFader;
            // The page, 0 or 1, sits in bit 19 just above the program, and the finer 0..255 value
            // in bits 21..28, so the result stays positive in a 32-bit integer.
            route.packed = soundBits | page.lastInstrumentEditPage << 19 | q8 << 21;
        }
        return route;
    }

    if (k == 5 || k == 7)
    {
        // Fader 5 stands for the page's first route and fader 7 for its second: on page 8 they
        // reach offsets 7 and 9.
        const int offset = faderModulationRecordOffset (page.selectedEdit, k == 7, page.selectedLfo, page.filterSelection);
        if (offset >= 0)
        {
            route.kind = FaderRoute::Kind::soundRecordByte;
            route.recordOffset = offset;
        }
    }
    return route;
}

// Window y grows downwards, so dragging up raises the value. It is worked out from the press point
// rather than the previous event, so small steps add up no rounding error. With 127 pixels for the
// range, a start at 0.5 and a pointer 32 pixels higher, the result is about 0.75.
float dragPosition (float startY, float y, float pixelsPerRange, float startValue) noexcept
{
    const float start = std::isfinite (startValue) ? std::clamp (startValue, 0.0f, 1.0f) : 0.0f;
    // A zero, negative or NaN range cannot be divided by, so the control stays where it started.
    if (! (pixelsPerRange > 0.0f))
        return start;
    const float v = (startY - y) / pixelsPerRange + start;
    return std::isnan (v) ? start : std::clamp (v, 0.0f, 1.0f);
}

//==================================================================================================
// Keys

std::optional<PanelCommand> commandForKey (const juce::KeyPress& key) noexcept
{
    // Without the command modifier a key is no shortcut, which leaves plain k free to play a note.
    if (! key.getModifiers().isCommandDown())
        return std::nullopt;

    const auto code = juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    switch (code)
    {
        case '+':
        case '=': return PanelCommand::zoomIn;
        case '-': return PanelCommand::zoomOut;
        case '0': return PanelCommand::actualSize;
        case 'k': return PanelCommand::toggleKeyboardArea;
        default: break;
    }

    // JUCE defines the number-pad codes per platform and not as compile-time constants, so they
    // cannot be case labels above.
    if (key.getKeyCode() == juce::KeyPress::numberPadAdd)
        return PanelCommand::zoomIn;
    if (key.getKeyCode() == juce::KeyPress::numberPadSubtract)
        return PanelCommand::zoomOut;
    if (key.getKeyCode() == juce::KeyPress::numberPad0)
        return PanelCommand::actualSize;
    return std::nullopt;
}

// The character is lowered first so that a key still plays with Shift or Caps Lock on.
int performanceKeyIndex (juce::juce_wchar character) noexcept
{
    const auto lower = juce::CharacterFunctions::toLowerCase (character);
    for (std::size_t i = 0; i < panel::performanceKeys.size(); ++i)
        if (static_cast<juce::juce_wchar> (panel::performanceKeys[i]) == lower)
            return static_cast<int> (i);
    return -1;
}

//==================================================================================================
// The player

PanelPlayer::PanelPlayer (Target& t, Clock c) : target (t), clock (std::move (c))
{
}

// A clock that is handed in must count milliseconds, like the JUCE counter used without one,
// because glow() adds a duration in milliseconds.
double PanelPlayer::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

// Only one note can glow: a second release takes the glow over from the first, even if that has
// not run out yet.
void PanelPlayer::glow (int note)
{
    s.lastReleasedNote = note;
    s.releaseGlowUntil = now() + releaseGlowMilliseconds;
}

// True while a press holds anything. A keyboard drag still counts after the pointer has slid off
// the keys and no note sounds, so that the same drag can come back and play on.
bool PanelPlayer::isPointerBusy() const noexcept
{
    return s.keyboardDragActive || s.draggedWheel >= 0 || s.draggedControl >= 0 || s.draggedFader >= 0 || s.pressedSwitch >= 0
        || s.heldKeyboardController >= 0;
}

// Copies the processor's page into the mirrors and tells whether any of them changed. The knobs
// are rebound only when the mode, LFO or envelope page they depend on has moved, so this can be
// called often at little cost.
bool PanelPlayer::syncPageMirrors()
{
    const auto page = target.pageState();
    bool changed = false;

    if (page.selectedMode != s.localSelectedMode)
    {
        s.localSelectedMode = page.selectedMode;
        s.localPlayMode = page.selectedMode == 39;
        target.rebindWaveEnvelopeKnobs();
        changed = true;
    }

    // Folded to -1 before comparing: a raw -5 would never equal the stored -1 and would report a
    // change on every call. The LFO, envelope page and filter below are normalised first for the
    // same reason.
    const int edit = page.selectedEdit < 0 ? -1 : page.selectedEdit;
    if (edit != s.localSelectedEdit)
    {
        s.localSelectedEdit = edit;
        changed = true;
    }

    const int lfo = page.selectedLfo > 0 ? 1 : 0;
    if (lfo != s.localSelectedLfo)
    {
        s.localSelectedLfo = lfo;
        target.rebindLfoKnobs();
        changed = true;
    }

    const int envelopePage = std::clamp (page.waveEnvelopePage, 0, 2);
    if (envelopePage != s.localWaveEnvelopePage)
    {
        s.localWaveEnvelopePage = envelopePage;
        target.rebindWaveEnvelopeKnobs();
        changed = true;
    }

    const int filter = page.filterSelection > 0 ? 1 : 0;
    if (filter != s.localFilterSelection)
    {
        s.localFilterSelection = filter;
        changed = true;
    }

    // With no valid instrument selected, the last one indicated stays.
    if (page.selectedInstrument >= 0 && page.selectedInstrument < 8)
    {
        const int id = panel::performanceInstrumentButtonIds[static_cast<std::size_t> (page.selectedInstrument)];
        if (id != s.localSelectedInstrumentSwitch)
        {
            s.localSelectedInstrumentSwitch = id;
            changed = true;
        }
    }

    return changed;
}

//--------------------------------------------------------------------------------------------------
// Pointer

void PanelPlayer::pointerDown (juce::Point<float> p, float pixelY, float windowWidth, int source,
                               const std::vector<panel::PanelRegion>& regions)
{
    if (isPointerBusy())
    {
        // Another finger while one holds something is ignored: it must not take over the held
        // note, switch or fader. A second press of the same pointer means its release was lost.
        if (source != s.activeSource)
            return;
        releaseActivePointerInteractions (false);
    }

    using Kind = PressTarget::Kind;
    const auto hit = findPressTarget (p, regions);
    // Set before the press is acted on, since drags and releases are matched against it. The check
    // at the end of this method clears it again when the press fell on nothing.
    s.activeSource = source;

    switch (hit.kind)
    {
        case Kind::key:
            s.keyboardDragActive = true;
            s.lastReleasedNote = -1;
            s.mouseHeldNote = hit.value;
            target.noteOnFromUi (hit.value);
            target.panelChanged();
            return;

        case Kind::wheel:
        {
            const auto& slot = panel::performanceWheelSlots[static_cast<std::size_t> (hit.value)];
            s.draggedWheel = hit.value;
            s.dragStartY = pixelY;
            s.dragStartValue = s.wheelPositions[static_cast<std::size_t> (hit.value)];
            // The slot's height converted to window pixels, the unit of pixelY. In a window half
            // as wide as the picture, 127 units become 63.5 pixels of travel.
            s.dragPixelsPerRange = slot.height * windowWidth / panel::pictureWidth;
            return;
        }

        case Kind::lfoSelect:
            // The press comes first because it may change the selected LFO; the knobs are then
            // rebound whether or not it was taken.
            pressPanelButton (hit.value);
            target.rebindLfoKnobs();
            target.panelChanged();
            return;

        case Kind::waveEnvelopePage:
            pressPanelButton (hit.value);
            target.rebindWaveEnvelopeKnobs();
            target.panelChanged();
            return;

        case Kind::playMode:
            if (pressPanelButton (hit.value))
                s.localPlayMode = true;
            return;

        case Kind::roundSwitch:
            pressPanelButton (hit.value);
            return;

        case Kind::region:
        {
            const auto& region = regions[static_cast<std::size_t> (hit.value)];
            if (! region.isDragControl)
            {
                if (region.controllerCode >= 0)
                {
                    s.heldKeyboardController = region.controllerCode;
                    // Shift is reported as held before its byte goes out, in the same order as in
                    // keyStateChanged.
                    if (region.controllerCode == shiftCode)
                        target.setShiftHeld (true);
                    target.pushKeyboardByte (static_cast<std::uint8_t> (region.controllerCode & 0xFF));
                }
                else if (pressPanelButton (region.switchId) && hit.leavesPlayMode)
                {
                    // The mode switches above the play switch leave the play page, also those
                    // that only the firmware follows.
                    s.localPlayMode = false;
                }
                return;
            }

            const int channel = region.switchId;
            // A channel outside the display array has no stored position to start from. The press
            // then holds nothing.
            if (channel < 0 || channel >= static_cast<int> (s.analogDisplayValues.size()))
                break;

            s.draggedControl = channel;
            s.dragStartY = pixelY;
            s.dragStartValue = s.analogDisplayValues[static_cast<std::size_t> (channel)];

            if (region.isFader)
            {
                // At least one pixel, so that dragPosition gets a positive range even in a tiny
                // window or for a fader without travel.
                s.dragPixelsPerRange = std::max (windowWidth * (region.faderBottom - region.faderTop) / panel::pictureWidth, 1.0f);
                s.draggedFader = region.faderIndex;
                // Settled at the press and kept for the whole drag, so that a page change midway
                // neither redirects the fader nor ends its gesture with a different flag.
                s.faderBoundToPerformance = s.localPlayMode && s.localSelectedEdit == -1;
                if (s.faderBoundToPerformance && region.faderIndex >= 0 && region.faderIndex < 8)
                    target.beginPanelFaderGesture (region.faderIndex, true);
            }
            else
            {
                s.dragPixelsPerRange = otherDragPixelsPerRange;
            }
            return;
        }

        case Kind::nothing:
            break;
    }

    if (! isPointerBusy())
        s.activeSource = -1;
}

void PanelPlayer::pointerDrag (juce::Point<float> p, float pixelY, int source)
{
    if (source != s.activeSource)
        return;

    if (s.keyboardDragActive)
    {
        // A glide ends the old note before it starts the next. Off the keyboard the note is -1, so
        // the drag goes on in silence until it reaches a key again.
        const int note = midiNoteAt (p);
        if (note == s.mouseHeldNote)
            return;
        if (s.mouseHeldNote >= 0)
            target.noteOffFromUi (std::min (s.mouseHeldNote, 127));
        s.mouseHeldNote = note;
        if (note >= 0)
            target.noteOnFromUi (note);
        target.panelChanged();
        return;
    }

    if (s.draggedWheel >= 0)
    {
        const float v = dragPosition (s.dragStartY, pixelY, s.dragPixelsPerRange, s.dragStartValue);
        s.wheelPositions[static_cast<std::size_t> (s.draggedWheel)] = v;
        if (s.draggedWheel == 0)
        {
            // MIDI sends the 14-bit bend as its low seven bits, then its high seven. The centre,
            // 0.5, gives 8191.5 and so 8192, which is sent as 0 and 64, the same bytes as on
            // release.
            const int bend = quantise (v, 16383.0f);
            target.setWheelValue (0, bend);
            target.queueUiMidi (0xE0, static_cast<std::uint8_t> (bend & 0x7F), static_cast<std::uint8_t> (bend >> 7));
        }
        else
        {
            const int value = quantise (v, 127.0f);
            target.setWheelValue (s.draggedWheel, value);
            target.queueUiMidi (0xB0, s.draggedWheel == 1 ? 1 : 16, static_cast<std::uint8_t> (value));
        }
        target.panelChanged();
        return;
    }

    if (s.draggedControl >= 0)
    {
        const float v = dragPosition (s.dragStartY, pixelY, s.dragPixelsPerRange, s.dragStartValue);
        s.analogDisplayValues[static_cast<std::size_t> (s.draggedControl)] = v;
        target.setWavetableStepMode (false);
        target.setPanelAnalog (s.draggedControl, v);

        // The route comes on top of the analog move just made and does not replace it. The page is
        // read afresh for each event, while the bound flag dates from the press.
        if (s.draggedFader >= 0)
            if (const auto route = routeFader (s.draggedFader, v, s.faderBoundToPerformance, target.pageState());
                route.kind != FaderRoute::Kind::nothing)
                target.applyFaderRoute (route);

        target.panelChanged();
    }
}

// The release of another pointer must not end what the active one holds. When nothing is held, any
// release may clear the state.
void PanelPlayer::pointerUp (int source)
{
    if (source != s.activeSource && isPointerBusy())
        return;
    releaseActivePointerInteractions (true);
}

// Leaving the panel silences the note at once, even with the button down. In that case
// keyboardDragActive stays set, so a drag that returns to the keys sounds again; without a button
// everything is let go.
void PanelPlayer::pointerExit (bool anyButtonDown, int source)
{
    if (isPointerBusy() && source != s.activeSource)
        return;

    if (s.mouseHeldNote >= 0)
    {
        target.noteOffFromUi (s.mouseHeldNote);
        glow (s.mouseHeldNote);
        s.mouseHeldNote = -1;
        target.panelChanged();
    }

    if (! anyButtonDown)
        releaseActivePointerInteractions (true);
}

// Lets go of whatever is held and can be called when nothing is. Callers pass false for withGlow
// when no ordinary release took place: a lost release or lost focus.
void PanelPlayer::releaseActivePointerInteractions (bool withGlow)
{
    if (s.keyboardDragActive)
    {
        if (s.mouseHeldNote >= 0)
        {
            target.noteOffFromUi (s.mouseHeldNote);
            if (withGlow)
                glow (s.mouseHeldNote);
        }
        s.mouseHeldNote = -1;
        s.keyboardDragActive = false;
        target.panelChanged();
    }

    if (s.pressedSwitch >= 0)
    {
        // The id is cleared before the target is told, so a call back into the player from there
        // finds no switch held.
        target.setPanelButton (std::exchange (s.pressedSwitch, -1), false);
        target.panelChanged();
    }

    if (s.heldKeyboardController >= 0)
    {
        // The firmware learns that Shift is up from the Shift mirroring; no byte is sent.
        if (s.heldKeyboardController == shiftCode)
            target.setShiftHeld (false);
        s.heldKeyboardController = -1;
    }

    if (s.draggedFader >= 0)
    {
        // The call needs the fader and the flag of the press, so both are reset only afterwards.
        target.endPanelFaderGesture (s.draggedFader, s.faderBoundToPerformance);
        s.draggedFader = -1;
        s.faderBoundToPerformance = false;
    }

    if (s.draggedWheel >= 0)
    {
        if (s.draggedWheel == 0)
        {
            // The pitch wheel springs back to its centre; the other two stay where they are left.
            s.wheelPositions[0] = 0.5f;
            target.setWheelValue (0, 8192);
            target.queueUiMidi (0xE0, 0x00, 0x40);
        }
        s.draggedWheel = -1;
        target.panelChanged();
    }

    s.draggedControl = -1;
    s.activeSource = -1;
}

// Presses a switch, updates the mirrors and returns whether the machine took it. A switch still
// held is released first, so at most one is down; the new one stays down until
// releaseActivePointerInteractions or the next press.
bool PanelPlayer::pressPanelButton (int id)
{
    if (id < 0)
        return false;

    // Ids from 128 up still reach the target, but become -1 for the local rules below, which then
    // leave them alone.
    const int c = id < 128 ? id : -1;

    if (s.pressedSwitch >= 0)
        target.setPanelButton (std::exchange (s.pressedSwitch, -1), false);

    s.pressedSwitch = id;
    const bool taken = target.setPanelButton (id, true);

    if (! taken)
    {
        // A refused press leaves no switch held, and the mirrors as they were.
        s.pressedSwitch = -1;
        target.panelChanged();
        return false;
    }

    updateLocalButtonState (c);

    const auto page = target.pageState();
    // The mode is copied here, before the rules for 40, 70 and 71, so that syncPageMirrors finds
    // it unchanged and does not overwrite the play flag those rules set.
    s.localSelectedMode = page.selectedMode;
    s.localPlayMode = page.selectedMode == 39;
    if (s.localPlayMode)
        s.localSelectedEdit = -1;

    // Switches 40 (leave the play page) and 70 / 71 (back to the page of the selected mode).
    if (c == 40)
        s.localPlayMode = false;
    else if (c == 70 || c == 71)
        s.localPlayMode = s.localSelectedMode == 39;

    if (isKnobModeSwitch (c))
        target.rebindWaveEnvelopeKnobs();

    // The processor decided what the press selected: the mirrors follow it.
    syncPageMirrors();
    target.panelChanged();
    return true;
}

// Applies what a switch does by its number alone. pressPanelButton calls this only for a press
// that was taken, and corrects the result from the page state straight afterwards.
void PanelPlayer::updateLocalButtonState (int c)
{
    if (c < 0)
        return;

    if (isKnobModeSwitch (c))
    {
        s.localSelectedMode = c;
        s.localPlayMode = c == 39;
        if (c == 39)
            s.localSelectedEdit = -1;
    }

    if (s.localPlayMode && panel::performanceInstrumentForSwitch (c) >= 0 && target.pageState().instrumentButtonMode == 0)
        s.localSelectedInstrumentSwitch = c;

    // Pressing the switch of the open page closes it: with 8 selected, another 8 gives -1, while 9
    // moves on to page 9.
    if (panel::isEditIndicatorSwitch (c))
        s.localSelectedEdit = s.localSelectedEdit == c ? -1 : c;

    // Switch 75 flips between the two filters, 14 steps through the envelope pages 0, 1, 2 and
    // back to 0, and 2 flips between the two LFOs.
    if (c == 75)
        s.localFilterSelection = 1 - s.localFilterSelection;
    else if (c == 14)
        s.localWaveEnvelopePage = (s.localWaveEnvelopePage + 1) % 3;
    else if (c == 2)
        s.localSelectedLfo = s.localSelectedLfo > 0 ? 0 : 1;
}

//--------------------------------------------------------------------------------------------------
// Computer keyboard

bool PanelPlayer::keyPressed (const juce::KeyPress& key)
{
    // Shortcuts are tried first, so that k with the command modifier toggles the keyboard area
    // instead of playing note 72.
    if (const auto command = commandForKey (key))
    {
        target.runCommand (*command);
        return true;
    }

    // Some key events carry no text character; the key code then stands in for it.
    const auto character = key.getTextCharacter() != 0 ? key.getTextCharacter() : static_cast<juce::juce_wchar> (key.getKeyCode());
    const int index = performanceKeyIndex (character);
    if (index < 0)
        return false;

    auto& held = s.computerKeysHeld[static_cast<std::size_t> (index)];
    // Auto-repeat reports a held key again and again. Only the first report starts the note, but
    // the repeats still count as handled.
    if (! held)
    {
        held = true;
        target.noteOnFromUi (panel::firstComputerKeyNote + index);
        target.panelChanged();
    }
    return true;
}

void PanelPlayer::releaseComputerKey (std::size_t i, bool withGlow)
{
    s.computerKeysHeld[i] = false;
    const int note = panel::firstComputerKeyNote + static_cast<int> (i);
    target.noteOffFromUi (note);
    if (withGlow)
        glow (note);
}

// JUCE reports that some key changed but not which one, so each note key is compared with its held
// flag and only the differences start or end notes.
bool PanelPlayer::updateComputerKeyboardNotes (bool commandDown, const KeyStateReader& isDown)
{
    bool changed = false;

    if (commandDown)
    {
        // A shortcut is being typed: the note keys under it stop sounding.
        for (std::size_t i = 0; i < s.computerKeysHeld.size(); ++i)
        {
            if (s.computerKeysHeld[i])
            {
                releaseComputerKey (i, true);
                changed = true;
            }
        }
        return changed;
    }

    // Without a reader the state of the keys is unknown, so held notes stay as they are.
    if (! isDown)
        return false;

    for (std::size_t i = 0; i < s.computerKeysHeld.size(); ++i)
    {
        const auto key = static_cast<juce::juce_wchar> (panel::performanceKeys[i]);
        const bool down = isDown (key) || isDown (juce::CharacterFunctions::toUpperCase (key));
        if (down == s.computerKeysHeld[i])
            continue;

        changed = true;
        if (down)
        {
            s.computerKeysHeld[i] = true;
            target.noteOnFromUi (panel::firstComputerKeyNote + static_cast<int> (i));
        }
        else
        {
            releaseComputerKey (i, true);
        }
    }

    if (changed)
        target.panelChanged();
    return changed;
}

// Shift acts only when it differs from its mirror: going down sends one byte, and coming up
// changes the held state alone.
bool PanelPlayer::keyStateChanged (bool commandDown, bool shiftDown, const KeyStateReader& isDown)
{
    const bool changed = updateComputerKeyboardNotes (commandDown, isDown);

    if (shiftDown == s.shiftMirror)
        return changed;

    s.shiftMirror = shiftDown;
    target.setShiftHeld (shiftDown);
    if (shiftDown)
        target.pushKeyboardByte (static_cast<std::uint8_t> (shiftCode));
    return true;
}

bool PanelPlayer::keyboardFocusLost()
{
    // Asked before the release, which clears the very fields it looks at.
    const bool pointerHeld = isPointerBusy();
    releaseActivePointerInteractions (false);
    // computerKeyboardLost() stands on the left so that it runs even when pointerHeld is already
    // true; the other way round, held keys would be skipped.
    return computerKeyboardLost() || pointerHeld;
}

// Key releases may no longer arrive once the focus is gone, so the held notes and Shift are ended
// here, without a glow.
bool PanelPlayer::computerKeyboardLost()
{
    bool changed = false;
    for (std::size_t i = 0; i < s.computerKeysHeld.size(); ++i)
    {
        if (s.computerKeysHeld[i])
        {
            releaseComputerKey (i, false);
            changed = true;
        }
    }

    if (s.shiftMirror)
    {
        s.shiftMirror = false;
        target.setShiftHeld (false);
        changed = true;
    }

    if (changed)
        target.panelChanged();
    return changed;
}

// Ends held notes, switches and gestures while the target can still be told of them.
void PanelPlayer::editorClosing()
{
    keyboardFocusLost();
}

//--------------------------------------------------------------------------------------------------
// Drawing state

bool PanelPlayer::isNoteLit (int note) const
{
    // -1 means no note in mouseHeldNote and lastReleasedNote, so without this test a note of -1
    // would appear lit.
    if (note < 0)
        return false;
    if (note == s.mouseHeldNote)
        return true;
    if (note == s.lastReleasedNote && now() < s.releaseGlowUntil)
        return true;
    const int key = note - panel::firstComputerKeyNote;
    return key >= 0 && key < static_cast<int> (s.computerKeysHeld.size()) && s.computerKeysHeld[static_cast<std::size_t> (key)];
}

// isNoteLit stops the glow by the clock alone; this has to be polled so that the end is noticed.
// It returns true once per glow, since it forgets the note.
bool PanelPlayer::expireReleaseGlow()
{
    if (s.lastReleasedNote >= 0 && now() >= s.releaseGlowUntil)
    {
        s.lastReleasedNote = -1;
        return true;
    }
    return false;
}

} // namespace wave::ui
