#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Where every switch, LED, pot and knob of the front panel sits on the panel picture, and which
// hardware number it carries: the switch id the processor's panel bridge understands, the LED id
// it reports, the master board's analog channel and the host parameter a pot moves.
//
// Everything here is constant data with no dependency beyond the standard library, so that the
// processor, the editor and the build's panel-picture generator all read the same tables: the
// generator draws each element where the editor later looks for it.
//
// Coordinates are panel units, the user units of the 2338 x 1042 panel picture. Tables of the
// upper panel give x from the upper panel's left edge (picture x = table x + upperPanelLeft) and
// the picture's y; tables of the keyboard area give picture coordinates. A position is the centre
// of the element.
namespace wave::panel
{

//==============================================================================================
// The picture's coordinate frame.

inline constexpr float pictureWidth = 2338.0f;
inline constexpr float pictureHeight = 1042.0f;

// The wooden side cheeks are 66 units wide; the upper panel runs from the left cheek's edge to
// the right cheek and from the top down to the keyboard area.
inline constexpr float cheekWidth = 66.0f;
inline constexpr float upperPanelLeft = cheekWidth;
inline constexpr float upperPanelRight = pictureWidth - cheekWidth;
inline constexpr float upperPanelBottom = 619.0f;

//==============================================================================================
// Row types.

// A panel switch. The id the editor hands to the processor is `actionId` when that is 0 or
// more, else `switchIndex` when it is a switch of the matrix (0..127), else none (see switchIdFor).
struct SwitchRow
{
    float x;
    float y;
    std::int32_t switchIndex;
    std::int32_t actionId;
};

// A button of the keyboard controller: pressing it sends `code` to the master board's key ring.
struct ControllerButtonRow
{
    float x;
    float y;
    std::int32_t code;
};

// An LED position: a single red LED, a single green LED, or a two-colour LED when both ids are
// given (drawn yellow when both are lit). -1 = no LED of that colour.
struct LedRow
{
    float x;
    float y;
    std::int32_t redLedId;
    std::int32_t greenLedId;
};

// A panel pot: the host parameter it edits, the firmware's pot number and the master board's
// analog channel that carries its position.
struct PotRow
{
    const char* parameterId;
    std::int32_t potIndex;
    std::int32_t adcChannel;
};

// A switch that selects an edit page and the LED that shows the page is selected.
struct EditIndicatorRow
{
    std::int32_t switchId;
    std::int32_t ledId;
};

// The three knob pictures: the dark pot knob, the small red knob and the large red Data knob.
enum class KnobArtwork : std::int32_t
{
    darkKnob = 0,
    redKnob = 1,
    largeRedKnob = 2,
};

// A knob of the editor: the parameter it is first bound to, its tooltip label, its centre
// (x from the upper panel's edge, picture y), its picture, and whether it is an endless encoder
// (relative: changes its parameter directly and counts encoder steps) or a pot.
struct KnobRow
{
    const char* parameterId;
    const char* label;
    float x;
    float y;
    KnobArtwork artwork;
    bool relative;
};

//==============================================================================================
// The switch-id rule.

inline constexpr std::int32_t noSwitch = -1;

constexpr std::int32_t switchIdFor (const SwitchRow& row) noexcept
{
    if (row.actionId >= 0)
        return row.actionId;

    if (row.switchIndex >= 0 && row.switchIndex <= 127)
        return row.switchIndex;

    return noSwitch;
}

//==============================================================================================
// Upper-panel switches (x from the upper panel's edge). The values with three decimals are the
// centres of the diagonal Edit buttons after their rotation.

inline constexpr std::array<SwitchRow, 70> visibleSwitches { {
    { 98.0f, 160.0f, 0, 0 },
    { 39.0f, 358.0f, 16, 16 },
    { 98.0f, 358.0f, 1, 1 },
    { 392.0f, 358.0f, 15, 15 },
    { 39.0f, 555.0f, 2, 2 },
    { 98.0f, 555.0f, 5, 5 },
    { 154.0f, 555.0f, 7, 7 },
    { 392.0f, 555.0f, 14, 14 },
    { 786.0f, 555.0f, 20, 20 },
    { 292.173f, 120.174f, 8, 8 },
    { 706.173f, 120.174f, 17, 17 },
    { 785.173f, 220.174f, 86, 86 },
    { 292.173f, 318.174f, 9, 9 },
    { 706.173f, 318.174f, 18, 18 },
    { 292.173f, 514.174f, 10, 10 },
    { 706.173f, 514.174f, 19, 19 },
    { 903.0f, 139.0f, 24, -1 },
    { 959.0f, 139.0f, 78, -1 },
    { 1276.5f, 139.0f, 31, -1 },
    { 903.0f, 199.0f, 22, -1 },
    { 959.0f, 199.0f, 25, -1 },
    { 1014.0f, 199.0f, 26, -1 },
    { 1070.0f, 199.0f, 27, -1 },
    { 1125.0f, 199.0f, 79, -1 },
    { 1181.0f, 199.0f, 28, -1 },
    { 1236.0f, 199.0f, 29, -1 },
    { 1292.0f, 199.0f, 30, -1 },
    { 903.0f, 553.0f, 21, -1 },
    { 942.0f, 553.0f, 23, -1 },
    { 1078.0f, 553.0f, -1, 71 },
    { 1117.0f, 553.0f, -1, 70 },
    { 1253.0f, 553.0f, 69, -1 },
    { 1292.0f, 553.0f, 72, -1 },
    { 1402.5f, 139.0f, 38, -1 },
    { 1402.5f, 198.0f, 33, -1 },
    { 1402.5f, 257.0f, 35, -1 },
    { 1402.5f, 316.0f, 34, -1 },
    { 1402.5f, 376.0f, 32, -1 },
    { 1402.5f, 435.0f, 37, -1 },
    { 1402.5f, 494.0f, 36, -1 },
    { 1402.5f, 553.0f, 39, -1 },
    { 1484.0f, 237.0f, 43, -1 },
    { 1543.0f, 237.0f, 75, -1 },
    { 1859.173f, 195.174f, 60, -1 },
    { 2152.173f, 195.174f, 67, -1 },
    { 1800.173f, 354.174f, 59, -1 },
    { 2152.173f, 354.174f, 66, -1 },
    { 1956.173f, 509.174f, 61, -1 },
    { 1484.0f, 435.0f, 42, -1 },
    { 1484.0f, 494.0f, 41, -1 },
    { 1484.0f, 553.0f, 40, -1 },
    { 1543.0f, 553.0f, 44, -1 },
    { 1602.0f, 553.0f, 45, -1 },
    { 1680.0f, 553.0f, 47, -1 },
    { 1602.0f, 435.0f, 48, -1 },
    { 1641.0f, 435.0f, 51, -1 },
    { 1680.0f, 435.0f, 54, -1 },
    { 1602.0f, 475.0f, 53, -1 },
    { 1641.0f, 475.0f, 50, -1 },
    { 1680.0f, 475.0f, 49, -1 },
    { 1602.0f, 513.0f, 46, -1 },
    { 1641.0f, 513.0f, 56, -1 },
    { 1680.0f, 513.0f, 55, -1 },
    { 1641.0f, 553.0f, 52, -1 },
    { 1788.0f, 492.0f, 58, -1 },
    { 1789.5f, 553.0f, 57, -1 },
    { 2103.0f, 473.0f, 62, -1 },
    { 2162.0f, 473.0f, 64, -1 },
    { 2103.0f, 551.0f, 65, -1 },
    { 2162.0f, 551.0f, 63, -1 },
} };

// Keyboard-area switches (picture coordinates). Row 3 is the thirteenth diagonal Edit button.
inline constexpr std::array<SwitchRow, 6> keyboardPanelSwitches { {
    { 110.0f, 766.5f, 3, 3 },
    { 170.0f, 766.5f, 4, 4 },
    { 228.0f, 751.0f, 6, 6 },
    { 366.173f, 753.174f, 11, 11 },
    { 288.0f, 849.0f, 12, 12 },
    { 288.0f, 927.0f, 73, 73 },
} };

// The row of keyboard-controller buttons above the keys (picture coordinates). 82 is also Shift.
inline constexpr std::int32_t shiftControllerCode = 82;

inline constexpr std::array<ControllerButtonRow, 8> keyboardControllerButtons { {
    { 982.0f, 678.0f, 39 },
    { 1021.0f, 678.0f, 13 },
    { 1079.5f, 678.0f, 76 },
    { 1145.5f, 678.0f, 77 },
    { 1196.0f, 678.0f, 80 },
    { 1261.0f, 678.0f, 84 },
    { 1300.0f, 678.0f, 81 },
    { 1372.0f, 678.0f, shiftControllerCode },
} };

// Upper-panel LEDs (x from the upper panel's edge). Rows 40 to 47 are the two-colour LEDs above
// the eight performance instrument buttons: red ids 97..111 (odd), green ids 96..110 (even).
inline constexpr std::array<LedRow, 81> visibleLeds { {
    { 97.0f, 82.0f, 9, -1 },
    { 97.0f, 94.0f, 73, -1 },
    { 97.0f, 107.0f, -1, 25 },
    { 97.0f, 119.0f, 1, -1 },
    { 97.0f, 132.0f, 65, -1 },
    { 324.0f, 91.0f, 15, -1 },
    { 735.0f, 91.0f, 80, -1 },
    { 814.0f, 189.0f, 95, -1 },
    { 38.0f, 328.0f, 33, -1 },
    { 97.0f, 278.0f, 12, -1 },
    { 97.0f, 290.0f, 28, -1 },
    { 97.0f, 303.0f, -1, 76 },
    { 97.0f, 315.0f, 44, -1 },
    { 97.0f, 328.0f, 60, -1 },
    { 324.0f, 288.0f, 47, -1 },
    { 391.0f, 329.0f, 63, -1 },
    { 735.0f, 288.0f, 32, -1 },
    { 38.0f, 513.0f, 24, -1 },
    { 38.0f, 526.0f, 8, -1 },
    { 97.0f, 463.0f, 49, -1 },
    { 97.0f, 476.0f, 2, -1 },
    { 97.0f, 488.0f, 66, -1 },
    { 97.0f, 501.0f, 72, -1 },
    { 97.0f, 513.0f, 19, -1 },
    { 97.0f, 526.0f, 67, -1 },
    { 156.0f, 513.0f, 17, -1 },
    { 156.0f, 526.0f, 56, -1 },
    { 324.0f, 485.0f, 18, -1 },
    { 391.0f, 475.0f, 34, -1 },
    { 391.0f, 501.0f, 40, -1 },
    { 391.0f, 513.0f, 23, -1 },
    { 391.0f, 525.0f, 39, -1 },
    { 735.0f, 484.0f, 48, -1 },
    { 784.0f, 488.0f, 6, -1 },
    { 784.0f, 501.0f, 70, -1 },
    { 784.0f, 513.0f, 71, -1 },
    { 784.0f, 526.0f, 7, -1 },
    { 903.0f, 111.0f, 43, -1 },
    { 959.0f, 111.0f, 59, -1 },
    { 1279.0f, 112.0f, 54, -1 },
    { 903.0f, 171.0f, 97, 96 },
    { 959.0f, 171.0f, 99, 98 },
    { 1014.0f, 171.0f, 101, 100 },
    { 1070.0f, 171.0f, 103, 102 },
    { 1125.0f, 171.0f, 105, 104 },
    { 1181.0f, 171.0f, 107, 106 },
    { 1236.0f, 171.0f, 109, 108 },
    { 1292.0f, 171.0f, 111, 110 },
    { 1362.0f, 139.0f, 64, -1 },
    { 1362.0f, 198.0f, 69, -1 },
    { 1362.0f, 257.0f, 21, -1 },
    { 1362.0f, 316.0f, 74, -1 },
    { 1362.0f, 376.0f, 26, -1 },
    { 1362.0f, 435.0f, 10, -1 },
    { 1362.0f, 494.0f, 22, -1 },
    { 1362.0f, 553.0f, 51, -1 },
    { 1078.0f, 524.0f, 3, -1 },
    { 1117.0f, 524.0f, 82, -1 },
    { 1485.0f, 172.0f, 45, -1 },
    { 1485.0f, 185.0f, 37, -1 },
    { 1485.0f, 197.0f, 5, -1 },
    { 1485.0f, 210.0f, 0, -1 },
    { 1543.0f, 197.0f, 53, -1 },
    { 1543.0f, 210.0f, 41, -1 },
    { 1888.0f, 168.0f, 68, -1 },
    { 2181.0f, 168.0f, 77, -1 },
    { 1829.0f, 325.0f, 29, -1 },
    { 2181.0f, 325.0f, 61, -1 },
    { 1985.0f, 482.0f, 20, -1 },
    { 1484.0f, 407.0f, 83, -1 },
    { 1484.0f, 466.0f, 62, -1 },
    { 1484.0f, 525.0f, 46, -1 },
    { 1544.0f, 512.0f, 85, -1 },
    { 1544.0f, 526.0f, 84, -1 },
    { 1709.0f, 552.0f, 88, -1 },
    { 1788.0f, 465.0f, 52, -1 },
    { 1788.0f, 525.0f, 87, -1 },
    { 2103.0f, 444.0f, 30, -1 },
    { 2162.0f, 444.0f, 14, -1 },
    { 2103.0f, 525.0f, 4, -1 },
    { 2162.0f, 525.0f, 78, -1 },
} };

// Keyboard-area LEDs (picture coordinates).
inline constexpr std::array<LedRow, 6> keyboardPanelLeds { {
    { 110.0f, 724.0f, 16, -1 },
    { 170.0f, 724.0f, 35, -1 },
    { 228.0f, 724.0f, 11, -1 },
    { 288.0f, 821.0f, 58, -1 },
    { 288.0f, 900.0f, 27, -1 },
    { 396.0f, 724.0f, 75, -1 },
} };

//==============================================================================================
// The 55 panel pots. The order is an interface of its own: the processor keeps the panel
// parameters in step with the firmware's sound record in this order, and the plug-in state
// stores one analog byte per row in this order, so a state written with this table must be read
// with the same table. The two LFOs share one set of three pots (rows 25..27 and 28..30).

inline constexpr std::array<PotRow, 55> visiblePots { {
    { "oscillator1Detune", 23, 24 },
    { "osc1PitchMod1Amount", 24, 25 },
    { "oscillator1Semitone", 19, 20 },
    { "osc1PitchMod2Amount", 29, 30 },
    { "wave1Phase", 31, 32 },
    { "wave1EnvelopeVelocity", 26, 27 },
    { "wave1Mod1Amount", 22, 23 },
    { "position", 28, 29 },
    { "scan", 27, 28 },
    { "wave1Keytrack", 25, 26 },
    { "wave1Mod2Amount", 9, 10 },
    { "wave1Level", 11, 12 },
    { "oscillator2Detune", 17, 18 },
    { "osc2PitchMod1Amount", 18, 19 },
    { "oscillator2Semitone", 30, 31 },
    { "osc2PitchMod2Amount", 16, 17 },
    { "wave2Phase", 8, 9 },
    { "wave2EnvelopeVelocity", 2, 3 },
    { "wave2Mod1Amount", 14, 15 },
    { "position2", 13, 14 },
    { "scan2", 0, 1 },
    { "wave2Keytrack", 5, 6 },
    { "wave2Mod2Amount", 1, 2 },
    { "wave2Level", 15, 16 },
    { "noise", 3, 4 },
    { "lfo1Rate", 21, 22 },
    { "lfo1RateModAmount", 4, 5 },
    { "lfo1LevelModAmount", 6, 7 },
    { "lfo2Rate", 21, 22 },
    { "lfo2RateModAmount", 4, 5 },
    { "lfo2LevelModAmount", 6, 7 },
    { "resonance", 61, 62 },
    { "filterVelocity", 49, 50 },
    { "resonanceModAmount", 54, 55 },
    { "filterMod1Amount", 46, 47 },
    { "cutoff", 62, 63 },
    { "filterEnv", 51, 52 },
    { "filterKeytrack", 55, 56 },
    { "filterMod2Amount", 43, 44 },
    { "highpassVelocity", 35, 36 },
    { "highpassEnvelopeAmount", 38, 39 },
    { "highpassKeytrack", 36, 37 },
    { "highpassMod1Amount", 32, 33 },
    { "highpassMod2Amount", 37, 38 },
    { "filterDelay", 63, 64 },
    { "filterAttack", 60, 61 },
    { "filterDecay", 50, 51 },
    { "filterSustain", 48, 49 },
    { "filterRelease", 53, 54 },
    { "attack", 40, 41 },
    { "decay", 45, 46 },
    { "sustain", 44, 45 },
    { "release", 34, 35 },
    { "panMod1Amount", 52, 53 },
    { "panMod2Amount", 42, 43 },
} };

// The first pot row bound to a host parameter (exact, case-sensitive), or null: parameters
// without a panel pot (glide rate, output, wavetable, the wave envelope) have none.
constexpr const PotRow* findVisiblePot (std::string_view parameterId) noexcept
{
    for (const auto& row : visiblePots)
        if (parameterId == row.parameterId)
            return &row;

    return nullptr;
}

// Knobs of a host parameter that the instrument's panel has no pot for and that the firmware does
// not carry: the knob is the parameter's own, its drags set the parameter and it shows the
// parameter's value. The keyboard area's "System Volume" is the output level's knob (a program's
// performance volume sets that parameter too). The glide rate knob, also without a pot, is not
// one: its position goes to the firmware's sound record.
constexpr bool isParameterOnlyKnob (std::string_view parameterId) noexcept
{
    return parameterId == "output";
}

//==============================================================================================
// Performance faders and instrument buttons.

// The analog channel of each performance fader; fader numbers 0..7 go to the panel's eight
// fader shapes from left to right.
inline constexpr std::array<std::int32_t, 8> performanceFaderAdcChannels { 40, 34, 48, 60, 57, 42, 58, 59 };

// The switch ids of the buttons of performance instruments 0..7 (rows 19..26 of visibleSwitches).
inline constexpr std::array<std::int32_t, 8> performanceInstrumentButtonIds { 22, 25, 26, 27, 79, 28, 29, 30 };

// The mixer's selector (switch 20) and its four LEDs, "1" to "4" from the top. The firmware keeps
// the selection and lights its LED; without a firmware the mixer plays as the first selection
// does, and its LED is lit.
inline constexpr std::int32_t mixerSelectSwitch = 20;
inline constexpr std::array<std::int32_t, 4> mixerSelectLeds { 6, 70, 71, 7 };

// Index 0..7 of an instrument button's switch id, or -1.
constexpr int performanceInstrumentForSwitch (std::int32_t switchId) noexcept
{
    for (int i = 0; i < static_cast<int> (performanceInstrumentButtonIds.size()); ++i)
        if (performanceInstrumentButtonIds[static_cast<std::size_t> (i)] == switchId)
            return i;

    return -1;
}

// The 17 edit-page switches and the LED of each. Pressing one selects or deselects its page;
// its LED is lit while it is selected.
inline constexpr std::array<EditIndicatorRow, 17> editIndicators { {
    { 8, 15 }, { 17, 80 }, { 86, 95 }, { 60, 68 }, { 67, 77 }, { 9, 47 }, { 18, 32 }, { 59, 29 }, { 66, 61 },
    { 10, 18 }, { 19, 48 }, { 61, 20 }, { 62, 30 }, { 64, 14 }, { 65, 4 }, { 63, 78 }, { 11, 75 },
} };

constexpr bool isEditIndicatorSwitch (std::int32_t switchId) noexcept
{
    for (const auto& row : editIndicators)
        if (row.switchId == switchId)
            return true;

    return false;
}

//==============================================================================================
// The editor's 63 knobs, in creation order (x from the upper panel's edge, picture y). The
// wave-envelope knobs (rows 31..38) alternate upper (time) and lower (level) knob; the LFO knobs
// (rows 28..30) are bound to LFO 1 first and rebound by the LFO selection. Knobs 26 and 27 sit in
// the keyboard area; their x, too, is counted from the upper panel's edge.

inline constexpr std::array<KnobRow, 63> knobLayout { {
    { "oscillator1Detune", "Wave 1 Detune", 156.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "osc1PitchMod1Amount", "Wave 1 Pitch Mod 1 Amount", 235.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "oscillator1Semitone", "Wave 1 Semitone", 156.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "osc1PitchMod2Amount", "Wave 1 Pitch Mod 2 Amount", 235.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "wave1Phase", "Wave 1 Start Phase", 450.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "wave1EnvelopeVelocity", "Wave 1 Envelope Velocity", 508.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "wave1Mod1Amount", "Wave 1 Mod 1 Amount", 646.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "position", "Wave 1 Start Wave", 450.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "scan", "Wave 1 Envelope Amount", 508.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "wave1Keytrack", "Wave 1 Keytrack", 566.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "wave1Mod2Amount", "Wave 1 Mod 2 Amount", 646.0f, 160.0f, KnobArtwork::darkKnob, false },
    { "oscillator2Detune", "Wave 2 Detune", 156.0f, 278.0f, KnobArtwork::darkKnob, false },
    { "osc2PitchMod1Amount", "Wave 2 Pitch Mod 1 Amount", 235.0f, 278.0f, KnobArtwork::darkKnob, false },
    { "oscillator2Semitone", "Wave 2 Semitone", 156.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "osc2PitchMod2Amount", "Wave 2 Pitch Mod 2 Amount", 235.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "wave2Phase", "Wave 2 Start Phase", 450.0f, 278.0f, KnobArtwork::darkKnob, false },
    { "wave2EnvelopeVelocity", "Wave 2 Envelope Velocity", 508.0f, 278.0f, KnobArtwork::darkKnob, false },
    { "wave2Mod1Amount", "Wave 2 Mod 1 Amount", 646.0f, 278.0f, KnobArtwork::darkKnob, false },
    { "position2", "Wave 2 Start Wave", 450.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "scan2", "Wave 2 Envelope Amount", 508.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "wave2Keytrack", "Wave 2 Keytrack", 566.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "wave2Mod2Amount", "Wave 2 Mod 2 Amount", 646.0f, 357.0f, KnobArtwork::darkKnob, false },
    { "wavetable", "Wavetable/Data", 391.0f, 220.0f, KnobArtwork::largeRedKnob, true },
    { "wave1Level", "Wave 1 Level", 785.0f, 120.0f, KnobArtwork::darkKnob, false },
    { "wave2Level", "Wave 2 Level", 785.0f, 318.0f, KnobArtwork::darkKnob, false },
    { "noise", "Noise Level", 785.0f, 416.0f, KnobArtwork::darkKnob, false },
    { "glideRate", "Glide Rate", 222.0f, 753.0f, KnobArtwork::darkKnob, false },
    { "output", "System Volume", 300.0f, 927.0f, KnobArtwork::darkKnob, false },
    { "lfo1Rate", "LFO 1 Ratio", 156.0f, 474.0f, KnobArtwork::darkKnob, false },
    { "lfo1RateModAmount", "LFO 1 Rate Mod Amount", 235.0f, 474.0f, KnobArtwork::darkKnob, false },
    { "lfo1LevelModAmount", "LFO 1 Level Mod Amount", 235.0f, 553.0f, KnobArtwork::darkKnob, false },
    { "waveEnvTime1", "Wave Envelope Time 1", 450.0f, 475.0f, KnobArtwork::darkKnob, true },
    { "waveEnvLevel1", "Wave Envelope Level 1", 450.0f, 554.0f, KnobArtwork::darkKnob, true },
    { "waveEnvTime2", "Wave Envelope Time 2", 508.0f, 475.0f, KnobArtwork::darkKnob, true },
    { "waveEnvLevel2", "Wave Envelope Level 2", 508.0f, 554.0f, KnobArtwork::darkKnob, true },
    { "waveEnvTime3", "Wave Envelope Time 3", 566.0f, 475.0f, KnobArtwork::darkKnob, true },
    { "waveEnvLevel3", "Wave Envelope Level 3", 566.0f, 554.0f, KnobArtwork::darkKnob, true },
    { "waveEnvTime4", "Wave Envelope Time 4", 627.0f, 475.0f, KnobArtwork::darkKnob, true },
    { "waveEnvLevel4", "Wave Envelope Level 4", 627.0f, 554.0f, KnobArtwork::darkKnob, true },
    { "resonance", "Resonance", 1604.0f, 159.0f, KnobArtwork::darkKnob, false },
    { "filterVelocity", "Filter Envelope Velocity", 1663.0f, 159.0f, KnobArtwork::darkKnob, false },
    { "cutoff", "Cutoff", 1604.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "filterEnv", "Filter Envelope Amount", 1663.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "filterKeytrack", "Filter Keytrack", 1721.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "resonanceModAmount", "Resonance Mod Amount", 1799.0f, 81.0f, KnobArtwork::darkKnob, false },
    { "filterMod1Amount", "Cutoff Mod 1 Amount", 1799.0f, 159.0f, KnobArtwork::darkKnob, false },
    { "filterMod2Amount", "Cutoff Mod 2 Amount", 1799.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "filterDelay", "Filter Envelope Delay", 1486.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "filterAttack", "Filter Envelope Attack", 1545.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "filterDecay", "Filter Envelope Decay", 1604.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "filterSustain", "Filter Envelope Sustain", 1663.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "filterRelease", "Filter Envelope Release", 1721.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "highpassVelocity", "High-pass Envelope Velocity", 1956.0f, 159.0f, KnobArtwork::darkKnob, false },
    { "highpassEnvelopeAmount", "High-pass Envelope Amount", 1956.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "highpassKeytrack", "High-pass Keytrack", 2015.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "highpassMod1Amount", "High-pass Mod 1 Amount", 2093.0f, 159.0f, KnobArtwork::darkKnob, false },
    { "highpassMod2Amount", "High-pass Mod 2 Amount", 2093.0f, 237.0f, KnobArtwork::darkKnob, false },
    { "attack", "VCA Attack", 1897.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "decay", "VCA Decay", 1956.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "sustain", "VCA Sustain", 2015.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "release", "VCA Release", 2073.0f, 354.0f, KnobArtwork::darkKnob, false },
    { "panMod1Amount", "Panning Mod 1 Amount", 1897.0f, 473.0f, KnobArtwork::darkKnob, false },
    { "panMod2Amount", "Panning Mod 2 Amount", 1897.0f, 551.0f, KnobArtwork::darkKnob, false },
} };

// Rows of knobLayout the editor keeps pointers to.
inline constexpr int dataKnobRow = 22;
inline constexpr std::array<int, 3> lfoKnobRows { 28, 29, 30 };
// Entries 0..3 are the upper (time) knobs, 4..7 the lower (level) knobs.
inline constexpr std::array<int, 8> waveEnvelopeKnobRows { 31, 33, 35, 37, 32, 34, 36, 38 };

//==============================================================================================
// Elements of the built-in panel picture that no table above places: the eight performance
// faders with their slots, and the LCD window. The editor reads the faders from the picture;
// these numbers are what the picture generator draws and what the editor's LCD view covers.

inline constexpr std::array<float, 8> faderCentreX { 969.0f, 1025.0f, 1080.0f, 1136.0f, 1191.0f, 1248.0f, 1302.0f, 1358.0f };
inline constexpr float faderTop = 338.0f;
inline constexpr float faderWidth = 28.0f;
inline constexpr float faderHeight = 169.0f;
inline constexpr float faderSlotTop = 361.0f;
inline constexpr float faderSlotWidth = 6.0f;
inline constexpr float faderSlotHeight = 123.0f;

struct PanelRect
{
    float x;
    float y;
    float width;
    float height;
};

inline constexpr PanelRect lcdWindow { 939.0f, 237.0f, 448.0f, 70.0f };

} // namespace wave::panel
