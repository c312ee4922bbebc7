// Playing the panel without a window: the note under a point, what a press lands on, where a
// fader's move goes, and the MIDI and panel calls that pointer and key sequences make.

#include "plugin/editor/PanelPlaying.h"

#include <WaveAssets.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace wave::ui;
namespace panel = wave::panel;
using Kind = PressTarget::Kind;

// Two upper-case digits for a MIDI byte, so that 0 is written "00" and log lines can be compared
// as text.
std::string hex (int value)
{
    return juce::String::toHexString (value).paddedLeft ('0', 2).toUpperCase().toStdString();
}

// The processor and master board as the player sees them: every call is written to a log, and the
// page state answers presses the way the processor's panel bridge does for the switches used here.
class RecordingTarget : public PanelPlayer::Target
{
public:
    // Calls are kept in the order they arrive, so one comparison checks both what the player
    // called and when.
    std::vector<std::string> log;
    // Tests also write to this directly, to play a page change that comes from the firmware and
    // not from a press.
    PanelPageState page;
    // Switches whose press is answered with false. The call is logged before the refusal, so a
    // refused press shows as a "down" line and changes no page.
    std::set<int> refused;
    // Rebinds are counted and not logged, so the expected logs stay free of them and a test can
    // check them separately.
    int lfoRebinds = 0;
    int waveEnvelopeRebinds = 0;

    bool setPanelButton (int id, bool down) override
    {
        log.push_back ("button " + std::to_string (id) + (down ? " down" : " up"));
        if (refused.count (id) != 0)
            return false;
        // A release is accepted without touching the page: the press alone makes the change.
        if (! down)
            return true;
        // Choosing a mode also closes the open edit page, so a test that wants both must press the
        // mode first and the edit switch second.
        if (id == 38 || id == 33 || id == 34 || id == 32 || id == 37 || id == 36 || id == 39)
        {
            page.selectedMode = id;
            page.selectedEdit = -1;
        }
        // An edit switch toggles: pressing 8 opens page 8, and pressing it again goes back to -1,
        // no edit page.
        if (panel::isEditIndicatorSwitch (id))
            page.selectedEdit = page.selectedEdit == id ? -1 : id;
        if (id == 2)
            page.selectedLfo = 1 - page.selectedLfo;
        // The three pages go round: 0, 1, 2 and back to 0.
        if (id == 14)
            page.waveEnvelopePage = (page.waveEnvelopePage + 1) % 3;
        if (id == 75)
            page.filterSelection = 1 - page.filterSelection;
        return true;
    }

    void beginPanelFaderGesture (int fader, bool bound) override
    {
        log.push_back ("begin fader " + std::to_string (fader) + (bound ? " bound" : ""));
    }
    void endPanelFaderGesture (int fader, bool bound) override
    {
        log.push_back ("end fader " + std::to_string (fader) + (bound ? " bound" : ""));
    }
    PanelPageState pageState() const override { return page; }
    void applyFaderRoute (const FaderRoute& route) override
    {
        // The kind is logged as its number, so the expected lines depend on the order of the enum:
        // 1 is the performance fader and 3 the instrument fader. A new kind put before them would
        // change these texts.
        log.push_back ("route " + std::to_string ((int) route.kind) + " fader " + std::to_string (route.fader) + " q7 "
                       + std::to_string (route.q7));
    }
    void setWheelValue (int wheel, int value) override
    {
        log.push_back ("wheel " + std::to_string (wheel) + " = " + std::to_string (value));
    }
    void setShiftHeld (bool held) override { log.push_back (held ? "shift held" : "shift free"); }
    // Switching the mode off leaves no line, so a log without this entry does not prove that the
    // call was never made.
    void setWavetableStepMode (bool on) override
    {
        if (on)
            log.push_back ("wavetable step mode");
    }
    void noteOnFromUi (int note) override { log.push_back ("on " + std::to_string (note)); }
    void noteOffFromUi (int note) override { log.push_back ("off " + std::to_string (note)); }
    void queueUiMidi (std::uint8_t a, std::uint8_t b, std::uint8_t c) override
    {
        log.push_back ("midi " + hex (a) + " " + hex (b) + " " + hex (c));
    }
    void setPanelAnalog (int channel, float value) override
    {
        // Three decimals hide float rounding, so half a range reads "0.500".
        log.push_back ("analog " + std::to_string (channel) + " " + juce::String (value, 3).toStdString());
    }
    void pushKeyboardByte (std::uint8_t code) override { log.push_back ("key byte " + std::to_string (code)); }
    void rebindLfoKnobs() override { ++lfoRebinds; }
    void rebindWaveEnvelopeKnobs() override { ++waveEnvelopeRebinds; }
    void runCommand (PanelCommand command) override { log.push_back ("command " + std::to_string ((int) command)); }
    void panelChanged() override {}

    // The log since the last take, and a fresh start.
    std::vector<std::string> take() { return std::exchange (log, {}); }
};

using Log = std::vector<std::string>;

// The panel picture is parsed once, on first use, and kept for the whole run, so references and
// pointers to its regions stay valid across tests. If the picture can't be parsed the list is
// empty.
const std::vector<panel::PanelRegion>& builtInRegions()
{
    static const auto layout = []
    {
        const auto xml = juce::parseXML (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg));
        return xml != nullptr ? panel::parsePanelRegions (*xml) : panel::PanelLayout {};
    }();
    return layout.regions;
}

const panel::PanelRegion& faderRegion (int index)
{
    for (const auto& r : builtInRegions())
        if (r.isFader && r.faderIndex == index)
            return r;
    // There is no region to return a reference to, so the test fails with an exception here.
    throw std::runtime_error ("no fader");
}

juce::Point<float> keyCentre (int note)
{
    // The two heights keep the rows apart: a white key is touched at 1000, below the end of the
    // black keys, which would otherwise win where they overlap it.
    if (panel::isBlackKeyNote (note))
        return { panel::keyLeftEdge (note) + panel::blackKeyWidth / 2, 850.0f };
    return { panel::keyLeftEdge (note) + panel::whiteKeyWidth / 2, 1000.0f };
}

// A player in a window of the panel's own width (one pixel per unit), with a clock tests move.
struct Rig
{
    // The target and the clock are declared before the player because the player is built on both.
    // Its clock function captures this object, so a rig must stay where it was made.
    RecordingTarget target;
    double time = 1000.0;
    PanelPlayer player { target, [this] { return time; } };
    float width = panel::pictureWidth;

    // The pointer's height is passed twice, as a panel point and as a window pixel. They are equal
    // here because the width is one pixel per unit; a test with another width calls the player
    // directly.
    void down (juce::Point<float> p, int source = 0) { player.pointerDown (p, p.y, width, source, builtInRegions()); }
    void drag (juce::Point<float> p, int source = 0) { player.pointerDrag (p, p.y, source); }
    void up (int source = 0) { player.pointerUp (source); }
    static PanelPlayer::KeyStateReader keys (std::set<juce::juce_wchar> down)
    {
        // The set is captured by value, so the reader still works after the caller's temporary set
        // is gone.
        return [down] (juce::juce_wchar c) { return down.count (c) != 0; };
    }
};
} // namespace

//==================================================================================================
// The note under a point

TEST (PanelNotes, TheNoteAtAPointFollowsTheKeyboardsEdgesAndTheBlackKeysLowerEnd)
{
    const float cSharpCentre = panel::keyLeftEdge (37) + panel::blackKeyWidth / 2;
    const struct
    {
        float x, y;
        // The keyboard runs from 446 up to but not including 2117, and 36 white keys share those
        // 1671 units, about 46.4 each. At x 510 that is 64 / 46.4 = 1.4, so the second white key,
        // note 38.
        int note;
    } cases[] = {
        { 446.0f, 1000.0f, 36 },        // left edge included
        { 445.9f, 1000.0f, -1 },
        { 2116.9f, 1000.0f, 96 },       // white key 35, the top C
        { 2117.0f, 1000.0f, -1 },       // right edge excluded
        { 510.0f, 764.0f, 38 },         // top edge included (D, between the black keys)
        { 510.0f, 763.9f, -1 },
        { 510.0f, 1042.0f, -1 },        // bottom edge excluded
        { cSharpCentre, 900.0f, 37 },   // on the black key
        { cSharpCentre, 936.3f, 37 },   // just above its lower end
        { cSharpCentre, 936.36f, 36 },  // at its lower end: the white key below
        { 2031.36f, 800.0f, 94 },       // the highest black key
        { std::nanf (""), 900.0f, -1 }, // no number: no note
    };
    for (const auto& c : cases)
        EXPECT_EQ (midiNoteAt ({ c.x, c.y }), c.note) << c.x << ", " << c.y;
}

TEST (PanelNotes, EveryKeyIsFoundAtItsCentre)
{
    // The 61 notes from 36 to 96 make up the whole keyboard, and both key colours are covered.
    for (int note = 36; note <= 96; ++note)
        EXPECT_EQ (midiNoteAt (keyCentre (note)), note);
}

TEST (PanelNotes, WindowPixelsBecomePanelUnits)
{
    // A window of 1169 pixels is half of the panel's 2338 units, so the point is doubled.
    EXPECT_EQ (panelPointForWindow ({ 100.0f, 50.0f }, 1169.0f), juce::Point<float> (200.0f, 100.0f));
    EXPECT_EQ (panelPointForWindow ({ 100.0f, 50.0f }, 2338.0f), juce::Point<float> (100.0f, 50.0f));
    // A width of zero or no number gives no usable scale, and the result must then miss the
    // keyboard instead of hitting some key.
    EXPECT_EQ (midiNoteAt (panelPointForWindow ({ 100.0f, 50.0f }, 0.0f)), -1);
    EXPECT_EQ (midiNoteAt (panelPointForWindow ({ 100.0f, 50.0f }, std::nanf (""))), -1);
}

//==================================================================================================
// What a press lands on

TEST (PanelPress, EverySwitchAndControllerButtonOfThePanelIsPressedAtItsCentre)
{
    const auto& regions = builtInRegions();
    // The count pins the picture. When shapes are added or removed, this number and the two totals
    // at the end have to follow.
    ASSERT_EQ (regions.size(), 154u);

    int switches = 0, controllers = 0;
    for (const auto& region : regions)
    {
        if (region.isDragControl)
            continue;
        const auto hit = findPressTarget (region.centre, regions);
        SCOPED_TRACE ("region at " + region.centre.toString().toStdString());

        if (region.controllerCode >= 0)
        {
            // This must stop the test, because for other kinds the value is no index and would
            // read past or into the wrong region below.
            ASSERT_EQ (hit.kind, Kind::region);
            EXPECT_EQ (regions[(std::size_t) hit.value].controllerCode, region.controllerCode);
            ++controllers;
            continue;
        }
        if (region.switchId < 0)
            continue;

        // What the value means depends on the kind: for a region it is an index into the list, for
        // the named buttons it is the switch number itself.
        const int id = hit.kind == Kind::region ? regions[(std::size_t) hit.value].switchId : hit.value;
        EXPECT_EQ (id, region.switchId);
        EXPECT_NE (hit.kind, Kind::nothing);
        ++switches;
    }
    // The totals show that the loop really reached the switches: shapes skipped by the conditions
    // above would otherwise pass unnoticed.
    EXPECT_EQ (switches, 76);
    EXPECT_EQ (controllers, 8);
}

TEST (PanelPress, KeysWheelsButtonsAndFadersBeforeThePanelShapes)
{
    const auto& regions = builtInRegions();
    // Positions on the upper panel are written relative to its left edge, while keys and wheels
    // use the panel's own coordinates.
    const float u = panel::upperPanelLeft;
    const struct
    {
        const char* name;
        juce::Point<float> at;
        Kind kind;
        // A note number for a key, an index for a wheel, a switch number for the others, and -1
        // when nothing is hit.
        int value;
        bool leavesPlay;
    } cases[] = {
        { "a key", keyCentre (61), Kind::key, 61, false },
        { "pitch wheel, top-left corner", { 101.0f, 816.0f }, Kind::wheel, 0, false },
        { "pitch wheel's right edge is the gap", { 120.0f, 880.0f }, Kind::nothing, -1, false },
        { "modulation wheel", { 169.0f, 900.0f }, Kind::wheel, 1, false },
        { "free wheel, bottom", { 230.0f, 942.9f }, Kind::wheel, 2, false },
        { "LFO selector, 18 units off", { u + 39.0f + 18.0f, 555.0f }, Kind::lfoSelect, 2, false },
        { "wave-envelope page", { u + 392.0f, 560.0f }, Kind::waveEnvelopePage, 14, false },
        { "play switch", { u + 1400.0f, 550.0f }, Kind::playMode, 39, false },
        { "round switch 44", { u + 1543.0f, 553.0f }, Kind::roundSwitch, 44, false },
        { "page step 21", { u + 903.0f, 553.0f }, Kind::roundSwitch, 21, false },
        { "page step 23", { u + 942.0f, 560.0f }, Kind::roundSwitch, 23, false },
    };
    for (const auto& c : cases)
    {
        const auto hit = findPressTarget (c.at, regions);
        EXPECT_EQ (hit.kind, c.kind) << c.name;
        EXPECT_EQ (hit.value, c.value) << c.name;
        EXPECT_EQ (hit.leavesPlayMode, c.leavesPlay) << c.name;
    }

    // The mode switches above the play switch leave the play page.
    for (const auto& region : regions)
    {
        const float x = region.centre.x - u;
        // This box holds the column of mode switches. The play switch, at height 550, lies below
        // it and is no part of it.
        if (! region.isDragControl && x >= 1372.0f && x <= 1433.0f && region.centre.y >= 124.0f && region.centre.y <= 509.0f)
        {
            const auto hit = findPressTarget (region.centre, regions);
            EXPECT_EQ (hit.kind, Kind::region);
            EXPECT_TRUE (hit.leavesPlayMode) << region.switchId;
        }
    }

    // A fader is a drag control with its analog channel; a knob circle is passed over.
    const auto& fader = faderRegion (3);
    const auto faderHit = findPressTarget (fader.centre, regions);
    ASSERT_EQ (faderHit.kind, Kind::region);
    // A fader is reported as an ordinary region, so the caller finds out which fader it is from
    // the region at that index.
    EXPECT_EQ (regions[(std::size_t) faderHit.value].faderIndex, 3);
    EXPECT_EQ (findPressTarget ({ u + 156.0f, 81.0f }, regions).kind, Kind::nothing); // Wave 1 Detune knob
}

TEST (PanelPress, ShapesAreSearchedFromTheLastAndDragShapesWithoutAChannelArePassedOver)
{
    // Same place and size for each call, so the order in the list and the drag flag alone decide
    // which shape is hit.
    auto square = [] (int id, bool drag)
    {
        panel::PanelRegion r;
        r.shape.addRectangle (1000.0f, 100.0f, 50.0f, 50.0f);
        r.centre = { 1025.0f, 125.0f };
        r.switchId = id;
        r.isDragControl = drag;
        return r;
    };
    const std::vector<panel::PanelRegion> regions { square (5, false), square (6, false), square (-1, true) };
    const auto hit = findPressTarget ({ 1010.0f, 110.0f }, regions);
    EXPECT_EQ (hit.kind, Kind::region);
    // The last square is a drag shape without a switch number and is passed over, so the next one
    // from the end wins. The value is its index 1, not its switch number 6.
    EXPECT_EQ (hit.value, 1);
}

//==================================================================================================
// Faders

TEST (PanelFaders, AFadersMoveGoesWhereThePageSendsIt)
{
    using R = FaderRoute::Kind;
    const struct
    {
        const char* name;
        bool bound;
        // The k column is the fader, counted from 0 to 7. The offset stays -1 unless the move goes
        // to a byte of the sound record.
        int mode, edit, k, lfo, filter, program, instrument, page;
        R kind;
        int offset;
    } cases[] = {
        { "play page, bound", true, 39, -1, 3, 0, 0, 5, 2, 0, R::performanceFader, -1 },
        { "bound, no ninth fader", true, 39, -1, 8, 0, 0, 5, 2, 0, R::nothing, -1 },
        { "glide page, fader 0", false, 39, 11, 0, 0, 0, 5, 2, 0, R::glideEdit, -1 },
        { "glide page, fader 5", false, 39, 11, 5, 0, 0, 5, 2, 0, R::glideEdit, -1 },
        { "glide page, fader 2 only moves", false, 39, 11, 2, 0, 0, 5, 2, 0, R::nothing, -1 },
        { "glide page, fader 7 only moves", false, 39, 11, 7, 0, 0, 5, 2, 0, R::nothing, -1 },
        { "glide page without an instrument", false, 39, 11, 0, 0, 0, 5, -1, 0, R::nothing, -1 },
        { "instrument page", false, 36, -1, 6, 0, 0, 200, 7, 1, R::instrumentFader, -1 },
        { "instrument page 2 has no faders", false, 36, -1, 6, 0, 0, 200, 7, 2, R::nothing, -1 },
        { "instrument page, program out of range", false, 36, -1, 6, 0, 0, 256, 7, 0, R::nothing, -1 },
        { "osc 1 pitch, fader 5", false, 33, 8, 5, 0, 0, 0, 0, 0, R::soundRecordByte, 7 },
        { "osc 1 pitch, fader 7", false, 33, 8, 7, 0, 0, 0, 0, 0, R::soundRecordByte, 9 },
        { "osc 2 pitch", false, 33, 9, 7, 0, 0, 0, 0, 0, R::soundRecordByte, 21 },
        { "LFO 1", false, 33, 10, 5, 0, 0, 0, 0, 0, R::soundRecordByte, 177 },
        { "LFO 2", false, 33, 10, 7, 1, 0, 0, 0, 0, R::soundRecordByte, 190 },
        { "wave 1", false, 33, 17, 5, 0, 0, 0, 0, 0, R::soundRecordByte, 36 },
        { "wave 2", false, 33, 18, 7, 0, 0, 0, 0, 0, R::soundRecordByte, 54 },
        { "low-pass", false, 33, 60, 5, 0, 0, 0, 0, 0, R::soundRecordByte, 87 },
        { "high-pass", false, 33, 60, 7, 0, 1, 0, 0, 0, R::soundRecordByte, 103 },
        { "pan", false, 33, 61, 5, 0, 0, 0, 0, 0, R::soundRecordByte, 196 },
        { "amplifier", false, 33, 67, 7, 0, 0, 0, 0, 0, R::soundRecordByte, 76 },
        { "amplifier, fader 4", false, 33, 67, 4, 0, 0, 0, 0, 0, R::nothing, -1 },
        { "another edit page", false, 33, 62, 5, 0, 0, 0, 0, 0, R::nothing, -1 },
    };

    for (const auto& c : cases)
    {
        // A fresh page state for each row, so no case leans on values left by the one before.
        PanelPageState page;
        page.selectedMode = c.mode;
        page.selectedEdit = c.edit;
        page.selectedLfo = c.lfo;
        page.filterSelection = c.filter;
        page.factoryProgram = c.program;
        page.selectedInstrument = c.instrument;
        page.lastInstrumentEditPage = c.page;
        const auto route = routeFader (c.k, 0.5f, c.bound, page);
        EXPECT_EQ (route.kind, c.kind) << c.name;
        EXPECT_EQ (route.recordOffset, c.offset) << c.name;
        // Half the range is 0.5 * 127 = 63.5, rounded up to 64. The value is filled in even where
        // the route leads nowhere.
        EXPECT_EQ (route.q7, 64) << c.name;
    }
}

TEST (PanelFaders, RequestsPackTheValueTheSoundAndThePage)
{
    PanelPageState page;
    page.selectedMode = 36;
    page.factoryProgram = 200;
    page.selectedInstrument = 7;
    page.lastInstrumentEditPage = 1;
    const auto instrument = routeFader (2, 1.0f, false, page);
    // The fields sit side by side: value from bit 0, instrument from bit 8, program from bit 11,
    // page from bit 19 and 255 from bit 21. Instrument 7 just fills its three bits and a program
    // up to 255 its eight, which fits with program 256 being turned away above.
    EXPECT_EQ (instrument.packed, 127 | 7 << 8 | 200 << 11 | 1 << 19 | 255 << 21);

    page.selectedMode = 39;
    page.selectedEdit = 11;
    const auto glide = routeFader (4, 0.0f, false, page);
    // A glide request carries value, instrument and program and nothing above them: 0 + 1792 +
    // 409600 = 411392.
    EXPECT_EQ (glide.packed, 0 | 7 << 8 | 200 << 11);

    // Values from outside the range are taken to its ends.
    EXPECT_EQ (routeFader (4, 7.0f, false, page).q7, 127);
    EXPECT_EQ (routeFader (4, -1.0f, false, page).q7, 0);
    EXPECT_EQ (routeFader (4, std::nanf (""), false, page).q7, 0);
}

TEST (PanelFaders, DragPositions)
{
    // Moving up raises the value: 80 pixels of a 160 pixel range add 0.5 to the starting 0.25.
    // Moving down 400 pixels in the next case would give -2.25, which is held at 0.
    EXPECT_FLOAT_EQ (dragPosition (100.0f, 20.0f, 160.0f, 0.25f), 0.75f);
    EXPECT_FLOAT_EQ (dragPosition (100.0f, 500.0f, 160.0f, 0.25f), 0.0f);
    // A height that is no number, or a range of zero, can't be turned into a distance, so the
    // control keeps the value it had at the press.
    EXPECT_FLOAT_EQ (dragPosition (100.0f, std::nanf (""), 160.0f, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ (dragPosition (100.0f, 20.0f, 0.0f, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ (dragPosition (100.0f, -1.0e30f, 1.0f, 0.25f), 1.0f);
}

//==================================================================================================
// Sequences from the panel

TEST (PanelSequences, AGlissandoPlaysEachKeyAndTheLastGlowsAfterTheRelease)
{
    Rig rig;
    rig.down (keyCentre (60));
    // A drag that stays on the same key must not strike it again, so this step leaves no line in
    // the log.
    rig.drag (keyCentre (60));
    rig.drag (keyCentre (61));
    rig.drag ({ 300.0f, 1000.0f }); // off the keyboard: silence
    rig.drag (keyCentre (62));
    EXPECT_EQ (rig.player.state().lastReleasedNote, -1); // the glissando leaves no glow
    rig.up();
    EXPECT_EQ (rig.target.take(), (Log { "on 60", "off 60", "on 61", "off 61", "on 62", "off 62" }));

    EXPECT_TRUE (rig.player.isNoteLit (62));
    // The released key stays lit for 180 units of the clock: at 179 nothing expires, at 180 the
    // glow ends and the call reports that there is something to redraw.
    rig.time += 179.0;
    EXPECT_FALSE (rig.player.expireReleaseGlow());
    rig.time += 1.0;
    EXPECT_TRUE (rig.player.expireReleaseGlow());
    EXPECT_FALSE (rig.player.isNoteLit (62));
}

TEST (PanelSequences, ThePitchWheelSpringsBackAndTheModulationWheelStays)
{
    Rig rig;
    rig.width = 1169.0f; // half size: the slot is 63.5 pixels high
    const auto& pitch = panel::performanceWheelSlots[0];
    const juce::Point<float> at { pitch.x + 5.0f, pitch.y + 60.0f };
    // The point is in panel units and finds the wheel, while the separate height is in window
    // pixels and measures the drag. At half size the slot's 127 units are 63.5 pixels.
    rig.player.pointerDown (at, 60.0f, rig.width, 0, builtInRegions());
    rig.player.pointerDrag (at, 60.0f - 63.5f * 0.5f, 0); // half a slot up from the centre: the top
    rig.up();
    // The wheel goes from 0.5 to 1, which is 16383 and so 7F 7F, low seven bits first. The release
    // returns it to 8192, which is 64 * 128, so 00 and 40.
    EXPECT_EQ (rig.target.take(), (Log { "wheel 0 = 16383", "midi E0 7F 7F", "wheel 0 = 8192", "midi E0 00 40" }));
    EXPECT_FLOAT_EQ (rig.player.state().wheelPositions[0], 0.5f);

    const auto& modulation = panel::performanceWheelSlots[1];
    const juce::Point<float> modAt { modulation.x + 5.0f, modulation.y + 60.0f };
    rig.player.pointerDown (modAt, 100.0f, rig.width, 0, builtInRegions());
    rig.player.pointerDrag (modAt, 100.0f - 63.5f, 0); // one slot height: the whole range
    rig.up();
    // This wheel starts at 0 and stays where it is left, so the release adds no line after the
    // single controller message.
    EXPECT_EQ (rig.target.take(), (Log { "wheel 1 = 127", "midi B0 01 7F" }));
    EXPECT_FLOAT_EQ (rig.player.state().wheelPositions[1], 1.0f);

    const auto& free = panel::performanceWheelSlots[2];
    rig.player.state().wheelPositions[2] = 0.5f;
    rig.player.pointerDown ({ free.x + 5.0f, free.y + 60.0f }, 100.0f, rig.width, 0, builtInRegions());
    // A held wheel follows the height alone, so an empty point does no harm here. One slot down
    // from 0.5 would be -0.5 and is held at 0.
    rig.player.pointerDrag ({}, 100.0f + 63.5f, 0);
    rig.up();
    EXPECT_EQ (rig.target.take(), (Log { "wheel 2 = 0", "midi B0 10 00" }));
}

TEST (PanelSequences, TheShiftButtonHoldsShiftAndItsReleaseSendsNothing)
{
    Rig rig;
    // The pointer leads into the shared region list, which outlives the test.
    const panel::PanelRegion* shift = nullptr;
    for (const auto& r : builtInRegions())
        if (r.controllerCode == panel::shiftControllerCode)
            shift = &r;
    ASSERT_NE (shift, nullptr);

    rig.down (shift->centre);
    EXPECT_EQ (rig.player.state().heldKeyboardController, 82);
    rig.up();
    // The press sets the shift state and sends the button's byte. The release clears the state and
    // sends no byte.
    EXPECT_EQ (rig.target.take(), (Log { "shift held", "key byte 82", "shift free" }));
}

TEST (PanelSequences, AFaderOnThePlayPageMovesItsPerformanceParameterInsideAGesture)
{
    Rig rig;
    const auto& fader = faderRegion (2);
    const float range = fader.faderBottom - fader.faderTop;
    // A missing or tiny slot would make the drag below meaningless, so the test stops before using
    // it.
    ASSERT_GT (range, 100.0f);
    // A drag starts from the shown value, kept under the control's switch number. From 0, one slot
    // height up must end at 1.
    rig.player.state().analogDisplayValues[(std::size_t) fader.switchId] = 0.0f;

    rig.player.pointerDown (fader.centre, 500.0f, rig.width, 0, builtInRegions());
    rig.player.pointerDrag (fader.centre, 500.0f - range, 0); // the slot's height: the whole range
    rig.up();
    // The gesture has to enclose the change: a begin before the first value and an end after the
    // last, so the host sees one edit.
    EXPECT_EQ (rig.target.take(), (Log { "begin fader 2 bound", "analog 48 1.000", "route 1 fader 2 q7 127", "end fader 2 bound" }));

    // On the instrument page the move is a request for the firmware, without a gesture.
    rig.target.page.selectedMode = 36;
    rig.target.page.selectedInstrument = 1;
    rig.player.syncPageMirrors();
    rig.player.pointerDown (fader.centre, 500.0f, rig.width, 0, builtInRegions());
    // The fader still stands at 1 from the first drag, so half a slot down gives 0.5, sent as 64.
    rig.player.pointerDrag (fader.centre, 500.0f + range / 2, 0);
    rig.up();
    // No begin is called for the unbound fader, but the release still makes the end call, this
    // time without the bound flag.
    EXPECT_EQ (rig.target.take(), (Log { "analog 48 0.500", "route 3 fader 2 q7 64", "end fader 2" }));
}

TEST (PanelSequences, ADragShapeThatIsNoFaderNeeds160Pixels)
{
    Rig rig;
    panel::PanelRegion control;
    control.shape.addEllipse (980.0f, 80.0f, 40.0f, 40.0f);
    control.centre = { 1000.0f, 100.0f };
    control.isDragControl = true;
    control.switchId = 12;
    const std::vector<panel::PanelRegion> regions { control };

    rig.player.pointerDown (control.centre, 300.0f, 1169.0f, 0, regions);
    // The window is half size, yet 80 pixels are still half the range: 80 / 160 = 0.5. The 160
    // pixels don't shrink with the window as a fader's slot does.
    rig.player.pointerDrag (control.centre, 300.0f - 80.0f, 0);
    EXPECT_EQ (rig.target.take(), (Log { "analog 12 0.500" }));
}

TEST (PanelSequences, ASecondFingerNeverTakesOverAHeldNote)
{
    Rig rig;
    rig.down (keyCentre (60), 0);
    rig.down (keyCentre (64), 1); // ignored while the first finger holds its key
    // The drag and the release of the ignored finger must stay without effect too, or they would
    // move or end the first finger's note.
    rig.drag (keyCentre (65), 1);
    rig.up (1);
    rig.drag (keyCentre (62), 0);
    rig.up (0);
    rig.down (keyCentre (67), 1); // now free
    rig.up (1);
    EXPECT_EQ (rig.target.take(), (Log { "on 60", "off 60", "on 62", "off 62", "on 67", "off 67" }));

    // A second press of the same pointer (its release was lost) ends the first note first.
    rig.down (keyCentre (48), 0);
    rig.down (keyCentre (50), 0);
    rig.up (0);
    EXPECT_EQ (rig.target.take(), (Log { "on 48", "off 48", "on 50", "off 50" }));
}

TEST (PanelSequences, LeavingThePanelEndsTheMouseNote)
{
    Rig rig;
    rig.down (keyCentre (70));
    rig.player.pointerExit (true, 0);
    EXPECT_TRUE (rig.player.isNoteLit (70)); // glowing
    // Leaving ended the note but did not shut the pointer out: a drag that comes back over the
    // keys starts a new one, which the second exit ends again.
    rig.drag (keyCentre (72));                // back over the keys with the button down
    rig.player.pointerExit (false, 0);
    EXPECT_EQ (rig.target.take(), (Log { "on 70", "off 70", "on 72", "off 72" }));
    EXPECT_FALSE (rig.player.isPointerBusy());
}

TEST (PanelSequences, ARefusedPressLeavesNoSwitchHeldAndTheMirrorsAlone)
{
    Rig rig;
    rig.player.syncPageMirrors();
    // Both presses get as far as the target, so they appear in the log below as "down" without a
    // matching "up".
    rig.target.refused = { 33, 8 };

    rig.player.pressPanelButton (33);
    rig.player.pressPanelButton (8);
    EXPECT_EQ (rig.player.state().pressedSwitch, -1);
    EXPECT_EQ (rig.player.state().localSelectedMode, 39);
    EXPECT_EQ (rig.player.state().localSelectedEdit, -1);
    EXPECT_TRUE (rig.player.state().localPlayMode);

    // An accepted press is held until the pointer lets go, and the mirrors follow the processor.
    rig.player.pressPanelButton (32);
    // Pressing a second switch first lets go of the one still held, which is why "button 32 up"
    // comes before "button 9 down" in the log.
    rig.player.pressPanelButton (9);
    EXPECT_EQ (rig.player.state().pressedSwitch, 9);
    EXPECT_EQ (rig.player.state().localSelectedMode, 32);
    EXPECT_EQ (rig.player.state().localSelectedEdit, 9);
    EXPECT_FALSE (rig.player.state().localPlayMode);
    rig.player.releaseActivePointerInteractions (true);
    EXPECT_EQ (rig.target.take(), (Log { "button 33 down", "button 8 down", "button 32 down", "button 32 up", "button 9 down",
                                         "button 9 up" }));
}

TEST (PanelSequences, TheLfoAndWaveEnvelopeButtonsRebindTheirKnobs)
{
    Rig rig;
    const float u = panel::upperPanelLeft;
    rig.down ({ u + 39.0f, 555.0f });
    rig.up();
    EXPECT_EQ (rig.player.state().localSelectedLfo, 1);
    // At least one is asked for, so the test doesn't depend on how often the knobs are bound again
    // during a press.
    EXPECT_GE (rig.target.lfoRebinds, 1);

    rig.down ({ u + 392.0f, 555.0f });
    rig.up();
    EXPECT_EQ (rig.player.state().localWaveEnvelopePage, 1);
    EXPECT_GE (rig.target.waveEnvelopeRebinds, 1);
    EXPECT_EQ (rig.target.take(), (Log { "button 2 down", "button 2 up", "button 14 down", "button 14 up" }));
}

//==================================================================================================
// Page mirrors

TEST (PanelMirrors, TheMirrorsStartFromTheProcessorAndFollowItsChanges)
{
    Rig rig;
    rig.target.page.selectedLfo = 1;
    rig.target.page.waveEnvelopePage = 2;
    rig.target.page.filterSelection = 1;
    rig.target.page.selectedInstrument = 4;
    // A true result means that something moved and the panel needs a redraw.
    EXPECT_TRUE (rig.player.syncPageMirrors());
    // This refers to the player's own state, so the checks after later syncs see the new values
    // without fetching it again.
    const auto& s = rig.player.state();
    EXPECT_EQ (s.localSelectedLfo, 1);
    EXPECT_EQ (s.localWaveEnvelopePage, 2);
    EXPECT_EQ (s.localFilterSelection, 1);
    // The mirror holds the number of the instrument's switch, not the instrument's index 4.
    EXPECT_EQ (s.localSelectedInstrumentSwitch, 79);
    EXPECT_EQ (rig.target.lfoRebinds, 1);
    EXPECT_EQ (rig.target.waveEnvelopeRebinds, 1);
    EXPECT_FALSE (rig.player.syncPageMirrors()); // nothing new: no rebinding

    // The firmware moves the page (a bank install, a restored state): the timer follows.
    rig.target.page.selectedMode = 38;
    rig.target.page.selectedEdit = 62;
    EXPECT_TRUE (rig.player.syncPageMirrors());
    EXPECT_EQ (s.localSelectedMode, 38);
    EXPECT_FALSE (s.localPlayMode);
    EXPECT_EQ (s.localSelectedEdit, 62);
    // The envelope page is still 2, but the change of mode and edit page binds its knobs again.
    EXPECT_EQ (rig.target.waveEnvelopeRebinds, 2);

    rig.target.page.selectedMode = 39;
    rig.target.page.selectedEdit = -1;
    rig.target.page.waveEnvelopePage = 7; // out of range from outside: the last page
    rig.player.syncPageMirrors();
    EXPECT_TRUE (s.localPlayMode);
    EXPECT_EQ (s.localSelectedEdit, -1);
    // The 7 is taken down to 2, the last of the pages 0 to 2, so the mirror remains a valid page.
    EXPECT_EQ (s.localWaveEnvelopePage, 2);
}

//==================================================================================================
// The computer keyboard

TEST (PanelKeys, NoteKeysPlayFromMiddleCAndTheirReleaseGlows)
{
    Rig rig;
    EXPECT_TRUE (rig.player.keyPressed (juce::KeyPress ('a', {}, 'a')));
    // The repeat is still reported as handled, although it plays nothing.
    EXPECT_TRUE (rig.player.keyPressed (juce::KeyPress ('a', {}, 'a'))); // auto-repeat: nothing new
    EXPECT_TRUE (rig.player.keyPressed (juce::KeyPress ('K', juce::ModifierKeys::shiftModifier, 'K')));
    // A key that plays no note returns false, which leaves it free for others to use.
    EXPECT_FALSE (rig.player.keyPressed (juce::KeyPress ('z', {}, 'z')));
    EXPECT_TRUE (rig.player.isNoteLit (60));

    EXPECT_TRUE (rig.player.updateComputerKeyboardNotes (false, Rig::keys ({ 'a', 'W' })));
    // The polled keys are compared with the held ones: a is down in both and stays, w is new and
    // starts 61, k is gone and ends 72. Letter case makes no difference.
    EXPECT_EQ (rig.target.take(), (Log { "on 60", "on 72", "on 61", "off 72" }));
    EXPECT_TRUE (rig.player.isNoteLit (72)); // the release glow

    // With the command modifier down, the held keys stop sounding.
    EXPECT_TRUE (rig.player.updateComputerKeyboardNotes (true, Rig::keys ({ 'a', 'w' })));
    EXPECT_EQ (rig.target.take(), (Log { "off 60", "off 61" }));
    // No note is held any more, so the same call again changes nothing and says so.
    EXPECT_FALSE (rig.player.updateComputerKeyboardNotes (true, Rig::keys ({ 'a', 'w' })));
}

TEST (PanelKeys, ShortcutsWithTheCommandModifierPlayNoNote)
{
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const struct
    {
        int code;
        juce::ModifierKeys mods;
        std::optional<PanelCommand> command;
    } cases[] = {
        { '=', ctrl, PanelCommand::zoomIn },
        { '+', ctrl | juce::ModifierKeys::shiftModifier, PanelCommand::zoomIn },
        { '-', ctrl, PanelCommand::zoomOut },
        { '0', ctrl, PanelCommand::actualSize },
        { 'k', ctrl, PanelCommand::toggleKeyboardArea },
        { 'K', ctrl, PanelCommand::toggleKeyboardArea },
        { 'k', {}, std::nullopt },
        { 'a', ctrl, std::nullopt },
        { '=', {}, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (commandForKey (juce::KeyPress (c.code, c.mods, 0)), c.command) << (char) c.code;

    Rig rig;
    EXPECT_TRUE (rig.player.keyPressed (juce::KeyPress ('k', ctrl, 0)));
    // Commands are logged by number, and 3 is toggleKeyboardArea, so this line depends on the
    // order of that enum.
    EXPECT_EQ (rig.target.take(), (Log { "command 3" }));
    // Entry 12 is the k key, twelve semitones above the a key at entry 0. Were it marked as held,
    // a later poll would send a note-off for a note never played.
    EXPECT_FALSE (rig.player.state().computerKeysHeld[12]);
}

TEST (PanelKeys, ShiftIsMirroredAndOnlyItsPressReachesTheFirmware)
{
    Rig rig;
    const auto none = Rig::keys ({});
    EXPECT_TRUE (rig.player.keyStateChanged (false, true, none));
    // The state is compared with the last one, so a repeated report of a held shift sends the byte
    // no second time.
    EXPECT_FALSE (rig.player.keyStateChanged (false, true, none));
    EXPECT_TRUE (rig.player.keyStateChanged (false, false, none));
    EXPECT_EQ (rig.target.take(), (Log { "shift held", "key byte 82", "shift free" }));
}

TEST (PanelKeys, FocusLossEndsTheComputerKeysNotesAndCutsNothingElse)
{
    Rig rig;
    rig.player.keyPressed (juce::KeyPress ('a', {}, 'a'));
    rig.player.keyPressed (juce::KeyPress ('s', {}, 's'));
    // Shift goes down while both letters are reported as still held; an empty reader here would
    // end their notes before the focus is lost.
    rig.player.keyStateChanged (false, true, Rig::keys ({ 'a', 's' }));
    rig.down (keyCentre (48));
    // The lines of the set-up are thrown away, so the check below sees just what the focus loss
    // sends.
    rig.target.take();

    EXPECT_TRUE (rig.player.keyboardFocusLost());
    // Note-offs for what this editor holds, no All Sound Off: host and device notes sound on.
    EXPECT_EQ (rig.target.take(), (Log { "off 48", "off 60", "off 62", "shift free" }));
    EXPECT_FALSE (rig.player.isNoteLit (48)); // no glow on a focus loss
    EXPECT_FALSE (rig.player.isPointerBusy());
    // The first call let go of everything, so a second one finds nothing held and must send no
    // note-off twice.
    EXPECT_FALSE (rig.player.keyboardFocusLost());
    EXPECT_TRUE (rig.target.take().empty());
}
