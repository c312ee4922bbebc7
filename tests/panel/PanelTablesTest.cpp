/*
 * Pins down the constant tables that describe the panel: switches, LEDs, pots, faders, knobs and
 * keyboard geometry. No picture is parsed here; the tests compare the tables with one another,
 * with literal values and with the parameters of a test host. Small helpers gather positions and
 * ids from the separate upper-panel and keyboard tables, so that spacing and uniqueness are
 * checked across both. Many checks address rows by number, so inserting or moving a row means
 * moving the matching indices with it.
 */
#include "plugin/editor/PanelKeyboardTables.h"
#include "plugin/processor/PanelTables.h"

#include "parameters/ParameterTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace wave::panel;

namespace
{

// The text names the table and row in failure messages, where bare coordinates would not tell
// which entry is meant.
struct Position
{
    float x, y;
    std::string what;
};

// A template because switch, controller and LED rows are different types; it needs x and y in a
// row, and size and indexing in the table. The offset turns panel-relative x into picture
// coordinates, while the keyboard tables pass 0 because they already use them.
template <typename Table>
void addPositions (std::vector<Position>& all, const Table& table, float xOffset, const std::string& what)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        all.push_back ({ table[i].x + xOffset, table[i].y, what + " " + std::to_string (i) });
}

// Every switch and controller button position, and every LED position, in picture coordinates.
std::vector<Position> switchPositions()
{
    std::vector<Position> all;
    addPositions (all, visibleSwitches, upperPanelLeft, "upper switch");
    addPositions (all, keyboardPanelSwitches, 0.0f, "keyboard switch");
    addPositions (all, keyboardControllerButtons, 0.0f, "controller");
    return all;
}

std::vector<Position> ledPositions()
{
    std::vector<Position> all;
    addPositions (all, visibleLeds, upperPanelLeft, "upper LED");
    addPositions (all, keyboardPanelLeds, 0.0f, "keyboard LED");
    return all;
}

// A set drops repeated ids, so its size falls below the number of rows as soon as two rows share
// one. A row without an id would add -1, which a check of the smallest element then catches.
std::set<int> allSwitchIds()
{
    std::set<int> ids;

    for (const auto& row : visibleSwitches)
        ids.insert (switchIdFor (row));

    for (const auto& row : keyboardPanelSwitches)
        ids.insert (switchIdFor (row));

    return ids;
}

// -1 marks a colour the LED does not have. It is left out, since many one-colour rows would
// otherwise seem to share an id. Red and green ids go into the same set, so a clash between
// colours shows up too.
std::set<int> allLedIds()
{
    std::set<int> ids;

    auto add = [&ids] (const LedRow& row)
    {
        if (row.redLedId >= 0)
            ids.insert (row.redLedId);

        if (row.greenLedId >= 0)
            ids.insert (row.greenLedId);
    };

    for (const auto& row : visibleLeds)
        add (row);

    for (const auto& row : keyboardPanelLeds)
        add (row);

    return ids;
}

} // namespace

//==============================================================================================
// Switch ids.

TEST (PanelTables, SwitchIdIsTheActionIdElseAMatrixSwitchElseNone)
{
    struct Case
    {
        SwitchRow row;
        int expected;
    };

    // The fields are x, y, switchIndex and actionId, followed by the expected id. An action id
    // counts from 0 upwards, so switch 12 with action 0 gives 0. Without an action the switchIndex
    // is used from 0 to 127: 127 stays, while 128 and negative values give -1.
    const Case cases[] {
        { { 0, 0, 5, 5 }, 5 },
        { { 0, 0, 0, -1 }, 0 },
        { { 0, 0, 127, -1 }, 127 },
        { { 0, 0, 128, -1 }, -1 },
        { { 0, 0, 1000, -1 }, -1 },
        { { 0, 0, -5, -1 }, -1 },
        { { 0, 0, -1, -1 }, -1 },
        { { 0, 0, -1, 71 }, 71 },
        { { 0, 0, 128, 200 }, 200 }, // an action id wins even beyond the matrix
        { { 0, 0, 12, 0 }, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (switchIdFor (c.row), c.expected) << "switchIndex " << c.row.switchIndex << ", actionId " << c.row.actionId;

    // The two rows that carry only an action.
    EXPECT_EQ (switchIdFor (visibleSwitches[29]), 71);
    EXPECT_EQ (switchIdFor (visibleSwitches[30]), 70);
}

TEST (PanelTables, EverySwitchHasItsOwnIdAndEveryControllerButtonItsOwnCode)
{
    EXPECT_EQ (visibleSwitches.size(), 70u);
    EXPECT_EQ (keyboardPanelSwitches.size(), 6u);
    EXPECT_EQ (keyboardControllerButtons.size(), 8u);

    const auto ids = allSwitchIds();
    EXPECT_EQ (ids.size(), 76u) << "two switch rows share an id";
    // The set is sorted, so its first and last elements are the smallest and largest id, and
    // checking those two bounds them all. The lower bound also rules out a row without an id.
    EXPECT_GE (*ids.begin(), 0);
    EXPECT_LE (*ids.rbegin(), 127);

    // Where a row gives both numbers they agree.
    for (const auto& row : visibleSwitches)
        if (row.switchIndex >= 0 && row.actionId >= 0)
            EXPECT_EQ (row.switchIndex, row.actionId);

    for (const auto& row : keyboardPanelSwitches)
        EXPECT_EQ (row.switchIndex, row.actionId);

    // Controller codes are a numbering of their own that may run up to 255, so they are collected
    // apart from the switch ids, and a code equal to some switch id is no error here.
    std::set<int> codes;

    for (const auto& row : keyboardControllerButtons)
    {
        EXPECT_GE (row.code, 0);
        EXPECT_LE (row.code, 255);
        codes.insert (row.code);
    }

    EXPECT_EQ (codes.size(), 8u);
    EXPECT_EQ (keyboardControllerButtons.back().code, shiftControllerCode);
}

TEST (PanelTables, ElementsOfOneKindStandMoreThanThreeUnitsApart)
{
    // The editor matches shapes to rows within 1.5 units (switches) and 1 unit (LEDs): rows
    // closer than 3 units could take each other's shapes.
    for (const auto& positions : { switchPositions(), ledPositions() })
        for (std::size_t i = 0; i < positions.size(); ++i)
            for (std::size_t j = i + 1; j < positions.size(); ++j)
            {
                // Each pair is measured once, because j starts above i. Switches and controller
                // buttons share one list and LEDs have another, so a button and an LED may stand
                // closer together than this limit.
                const auto& a = positions[i];
                const auto& b = positions[j];
                EXPECT_GT (std::hypot (a.x - b.x, a.y - b.y), 3.0f) << a.what << " and " << b.what;
            }
}

TEST (PanelTables, NeighbouringButtonsOfARowStandOnOneLine)
{
    // Buttons side by side in one section (the LFO's Select, Shape and Sync) stand on one line:
    // a neighbour less than 80 units across is either level with a button or a row apart.
    const auto positions = switchPositions();
    for (std::size_t i = 0; i < positions.size(); ++i)
        for (std::size_t j = i + 1; j < positions.size(); ++j)
        {
            const auto& a = positions[i];
            const auto& b = positions[j];
            // Level means exactly the same float, so neighbours should repeat the same literal.
            // Heights of 160 and 161 fail, while 160 and 168 pass. Buttons 80 units or more apart
            // across are not compared.
            if (std::abs (a.x - b.x) < 80.0f && a.y != b.y)
                EXPECT_GE (std::abs (a.y - b.y), 8.0f) << a.what << " at " << a.y << " and " << b.what << " at " << b.y;
        }
}

TEST (PanelTables, LedRowsCarryDistinctIdsAndTheInstrumentLedsTwoColours)
{
    EXPECT_EQ (visibleLeds.size(), 81u);
    EXPECT_EQ (keyboardPanelLeds.size(), 6u);

    // Counts the ids one by one, while the set built further down counts the different ones. When
    // both numbers agree, no id is used twice, not even as red in one row and green in another.
    int idCount = 0;

    for (const auto& row : visibleLeds)
    {
        EXPECT_TRUE (row.redLedId >= 0 || row.greenLedId >= 0);
        idCount += (row.redLedId >= 0) + (row.greenLedId >= 0);
    }

    for (const auto& row : keyboardPanelLeds)
    {
        EXPECT_GE (row.redLedId, 0);
        EXPECT_EQ (row.greenLedId, -1);
        ++idCount;
    }

    const auto ids = allLedIds();
    EXPECT_EQ (static_cast<int> (ids.size()), idCount) << "an LED id appears twice";
    EXPECT_GE (*ids.begin(), 0);
    EXPECT_LE (*ids.rbegin(), 127);

    for (int k = 0; k < 8; ++k)
    {
        // For k = 0 this is LED row 40 with red 97 and green 96, above switch row 19; for k = 7 it
        // is row 47 with 111 and 110, above switch row 26. Red has the odd number and green the
        // even one just below it.
        const auto& row = visibleLeds[static_cast<std::size_t> (40 + k)];
        EXPECT_EQ (row.redLedId, 97 + 2 * k);
        EXPECT_EQ (row.greenLedId, 96 + 2 * k);
        // Each stands above its instrument's button.
        EXPECT_EQ (row.x, visibleSwitches[static_cast<std::size_t> (19 + k)].x);
    }
}

//==============================================================================================
// Pots, faders, instruments and edit pages.

TEST (PanelTables, PotOrderIsPinnedBecauseStatesStoreOneByteForEachRowInThisOrder)
{
    struct Expected
    {
        const char* id;
        int pot;
    };

    // The place in this list is the row number. Rows 25 to 27 and 28 to 30, the two LFOs, repeat
    // pots 21, 4 and 6, so a pot number alone does not identify a row.
    const Expected expected[] {
        { "oscillator1Detune", 23 }, { "osc1PitchMod1Amount", 24 }, { "oscillator1Semitone", 19 },
        { "osc1PitchMod2Amount", 29 }, { "wave1Phase", 31 }, { "wave1EnvelopeVelocity", 26 },
        { "wave1Mod1Amount", 22 }, { "position", 28 }, { "scan", 27 }, { "wave1Keytrack", 25 },
        { "wave1Mod2Amount", 9 }, { "wave1Level", 11 }, { "oscillator2Detune", 17 },
        { "osc2PitchMod1Amount", 18 }, { "oscillator2Semitone", 30 }, { "osc2PitchMod2Amount", 16 },
        { "wave2Phase", 8 }, { "wave2EnvelopeVelocity", 2 }, { "wave2Mod1Amount", 14 }, { "position2", 13 },
        { "scan2", 0 }, { "wave2Keytrack", 5 }, { "wave2Mod2Amount", 1 }, { "wave2Level", 15 }, { "noise", 3 },
        { "lfo1Rate", 21 }, { "lfo1RateModAmount", 4 }, { "lfo1LevelModAmount", 6 }, { "lfo2Rate", 21 },
        { "lfo2RateModAmount", 4 }, { "lfo2LevelModAmount", 6 }, { "resonance", 61 }, { "filterVelocity", 49 },
        { "resonanceModAmount", 54 }, { "filterMod1Amount", 46 }, { "cutoff", 62 }, { "filterEnv", 51 },
        { "filterKeytrack", 55 }, { "filterMod2Amount", 43 }, { "highpassVelocity", 35 },
        { "highpassEnvelopeAmount", 38 }, { "highpassKeytrack", 36 }, { "highpassMod1Amount", 32 },
        { "highpassMod2Amount", 37 }, { "filterDelay", 63 }, { "filterAttack", 60 }, { "filterDecay", 50 },
        { "filterSustain", 48 }, { "filterRelease", 53 }, { "attack", 40 }, { "decay", 45 }, { "sustain", 44 },
        { "release", 34 }, { "panMod1Amount", 52 }, { "panMod2Amount", 42 },
    };

    // Has to come before the loop, which runs over visiblePots and indexes this list with the same
    // i.
    ASSERT_EQ (std::size (expected), visiblePots.size());

    // Supplies a parameter tree to look the ids up in, so an id that is spelt the same way in the
    // table and in this test but matches no parameter still fails.
    const wave::test::ParameterTestHost host;

    for (std::size_t i = 0; i < visiblePots.size(); ++i)
    {
        SCOPED_TRACE ("row " + std::to_string (i));
        EXPECT_STREQ (visiblePots[i].parameterId, expected[i].id);
        EXPECT_EQ (visiblePots[i].potIndex, expected[i].pot);
        // The ADC channel is one above the pot number: cutoff has pot 62 and channel 63, scan2 has
        // pot 0 and channel 1.
        EXPECT_EQ (visiblePots[i].adcChannel, expected[i].pot + 1);
        EXPECT_NE (host.tree.getParameter (visiblePots[i].parameterId), nullptr) << "not a host parameter";
    }
}

TEST (PanelTables, PotLookupIsExactAndTheTwoLfosShareTheirPots)
{
    const auto* lfo2 = findVisiblePot ("lfo2Rate");
    ASSERT_NE (lfo2, nullptr);
    // The lookup returns a pointer into visiblePots itself, which is what makes the subtraction
    // give a row number. A pointer to a copy would break this arithmetic, here and in the knob
    // test.
    EXPECT_EQ (lfo2 - visiblePots.data(), 28);
    EXPECT_EQ (lfo2->potIndex, visiblePots[25].potIndex);
    EXPECT_EQ (lfo2->adcChannel, visiblePots[25].adcChannel);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (visiblePots[static_cast<std::size_t> (25 + i)].potIndex, visiblePots[static_cast<std::size_t> (28 + i)].potIndex);
        EXPECT_EQ (visiblePots[static_cast<std::size_t> (25 + i)].adcChannel, visiblePots[static_cast<std::size_t> (28 + i)].adcChannel);
    }

    // These ids have no pot row, and null is the answer a caller must be ready for. The last three
    // show that upper case and a trailing space count as differences, and that an empty id finds
    // nothing instead of the first row.
    for (const char* id : { "glideRate", "output", "wavetable", "waveEnvTime1", "waveEnvLevel8", "Cutoff", "cutoff ", "" })
        EXPECT_EQ (findVisiblePot (id), nullptr) << '"' << id << '"';

    EXPECT_EQ (findVisiblePot ("cutoff"), &visiblePots[35]);
}

TEST (PanelTables, FaderChannelsInstrumentButtonsAndEditPagesAreThePanelsOwn)
{
    // The order matters: entry i belongs to fader i counted from the left, so swapping two entries
    // would swap the channels of two faders.
    EXPECT_EQ (performanceFaderAdcChannels, (std::array<std::int32_t, 8> { 40, 34, 48, 60, 57, 42, 58, 59 }));

    // The instrument buttons are the row of eight switches under the two-colour LEDs.
    for (int k = 0; k < 8; ++k)
    {
        // The mapping is checked both ways, from instrument to button id and from button id back
        // to instrument, so the list and the lookup cannot drift apart.
        EXPECT_EQ (performanceInstrumentButtonIds[static_cast<std::size_t> (k)], switchIdFor (visibleSwitches[static_cast<std::size_t> (19 + k)]));
        EXPECT_EQ (performanceInstrumentForSwitch (performanceInstrumentButtonIds[static_cast<std::size_t> (k)]), k);
    }

    EXPECT_EQ (performanceInstrumentForSwitch (24), -1);
    // -1 is what switchIdFor gives for a row without a switch, so it must lead to no instrument
    // and not to one of the eight.
    EXPECT_EQ (performanceInstrumentForSwitch (-1), -1);

    // Every edit page is selected by a switch on the panel and shown by an LED on the panel;
    // no switch or LED serves two pages.
    const auto switches = allSwitchIds();
    const auto leds = allLedIds();
    std::set<int> pageSwitches, pageLeds;

    for (const auto& row : editIndicators)
    {
        EXPECT_TRUE (switches.count (row.switchId)) << "switch " << row.switchId;
        EXPECT_TRUE (leds.count (row.ledId)) << "LED " << row.ledId;
        EXPECT_TRUE (isEditIndicatorSwitch (row.switchId));
        pageSwitches.insert (row.switchId);
        pageLeds.insert (row.ledId);
    }

    // Repeated ids would shrink these sets, so 17 in each means 17 different switches and 17
    // different LEDs.
    EXPECT_EQ (pageSwitches.size(), 17u);
    EXPECT_EQ (pageLeds.size(), 17u);
    EXPECT_FALSE (isEditIndicatorSwitch (39));
}

//==============================================================================================
// The knob layout.

TEST (PanelTables, KnobLayoutBindsEveryPotOnceAndNamesRealParameters)
{
    ASSERT_EQ (knobLayout.size(), 63u);

    // The pot row of each knob, -1 for knobs without a pot.
    const int expectedPotRow[63] {
        // Entry i is the pot row of knob i. 52 knobs have a pot and 11 have none, which makes 63.
        // Knob order is not pot order: knob 23 turns pot row 11, and rows 28 to 30 do not appear.
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
        -1, 11, 23, 24, -1, -1, 25, 26, 27, -1, -1, -1, -1, -1, -1, -1, -1,
        31, 32, 35, 36, 37, 33, 34, 38, 44, 45, 46, 47, 48, 39, 40, 41, 42, 43, 49, 50, 51, 52, 53, 54,
    };

    const wave::test::ParameterTestHost host;
    int relative = 0;
    // One counter for each pot row, raised as its knobs are found, so that a pot with two knobs or
    // with none can be told from a good one after the loop.
    std::vector<int> knobsPerPot (visiblePots.size(), 0);

    for (std::size_t i = 0; i < knobLayout.size(); ++i)
    {
        const auto& k = knobLayout[i];
        SCOPED_TRACE ("knob " + std::to_string (i) + " " + k.parameterId);

        EXPECT_NE (host.tree.getParameter (k.parameterId), nullptr) << "not a host parameter";
        EXPECT_NE (std::string (k.label), "");

        const auto* pot = findVisiblePot (k.parameterId);
        // The pointer difference gives the pot's row. A knob without a pot is turned into -1
        // first, because subtracting from a null pointer has no meaning.
        EXPECT_EQ (pot != nullptr ? static_cast<int> (pot - visiblePots.data()) : -1, expectedPotRow[i]);

        if (pot != nullptr)
            ++knobsPerPot[static_cast<std::size_t> (pot - visiblePots.data())];

        // Encoders have no pot; pots are never encoders.
        if (k.relative)
        {
            ++relative;
            EXPECT_EQ (pot, nullptr);
        }

        // Comparing the two conditions for equality tests both directions: the Data knob has the
        // large artwork, and no other knob has it.
        EXPECT_EQ (k.artwork == KnobArtwork::largeRedKnob, i == static_cast<std::size_t> (dataKnobRow));
        EXPECT_NE (k.artwork, KnobArtwork::redKnob);
    }

    // Eight of the nine are the wave-envelope knobs checked further down.
    EXPECT_EQ (relative, 9);

    // Rows 28 to 30 are the second LFO's and have no knob of their own, because they use the same
    // pots as rows 25 to 27, which do.
    for (std::size_t row = 0; row < visiblePots.size(); ++row)
        EXPECT_EQ (knobsPerPot[row], row >= 28 && row <= 30 ? 0 : 1) << "pot row " << row;

    EXPECT_STREQ (knobLayout[dataKnobRow].parameterId, "wavetable");
    EXPECT_STREQ (knobLayout[26].label, "Glide Rate");
    EXPECT_STREQ (knobLayout[27].label, "System Volume");

    // lfoKnobRows holds knob rows, while 25 + i is a pot row. The numberings differ, knobs 28 to
    // 30 carrying pot rows 25 to 27, so the two are compared through the parameter id.
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ (knobLayout[static_cast<std::size_t> (lfoKnobRows[static_cast<std::size_t> (i)])].parameterId,
                      visiblePots[static_cast<std::size_t> (25 + i)].parameterId);

    // The wave-envelope knobs: upper row times 1..4, lower row levels 1..4, with their labels.
    for (int i = 0; i < 4; ++i)
    {
        // The eight rows list the four times first and then the four levels, so entry i + 4 is the
        // level that belongs to time i. The labels count from 1, so i = 0 is Wave Envelope Time 1.
        const auto& upper = knobLayout[static_cast<std::size_t> (waveEnvelopeKnobRows[static_cast<std::size_t> (i)])];
        const auto& lower = knobLayout[static_cast<std::size_t> (waveEnvelopeKnobRows[static_cast<std::size_t> (i + 4)])];
        EXPECT_STREQ (upper.parameterId, wave::parameters::waveEnvelopeTime[i]);
        EXPECT_STREQ (lower.parameterId, wave::parameters::waveEnvelopeLevel[i]);
        EXPECT_EQ (std::string (upper.label), "Wave Envelope Time " + std::to_string (i + 1));
        EXPECT_EQ (std::string (lower.label), "Wave Envelope Level " + std::to_string (i + 1));
        EXPECT_TRUE (upper.relative && lower.relative);
        EXPECT_EQ (upper.x, lower.x);
        // y grows downwards in the picture, so the smaller value is the higher knob.
        EXPECT_LT (upper.y, lower.y);
    }
}

TEST (PanelTables, KnobsKeepClearOfSwitchesAndLeds)
{
    // A knob is drawn 34 units wide (the Data knob 90); no button centre or LED may lie under it.
    for (const auto& k : knobLayout)
    {
        // Distances are taken between centres, so a button or LED must be more than 17 + 3 = 20
        // units from an ordinary knob and more than 45 + 3 = 48 from the Data knob.
        const float radius = k.artwork == KnobArtwork::largeRedKnob ? 45.0f : 17.0f;
        // Knob rows are relative to the upper panel, whereas the gathered positions are already in
        // picture coordinates. Without the offset the two could not be compared.
        const float kx = k.x + upperPanelLeft;

        for (const auto& positions : { switchPositions(), ledPositions() })
            for (const auto& p : positions)
                EXPECT_GT (std::hypot (p.x - kx, p.y - k.y), radius + 3.0f) << k.parameterId << " covers " << p.what;
    }
}

//==============================================================================================
// The keyboard area.

TEST (PanelKeyboardTables, WhiteKeysPlayCToCAndNeverAboveTheTopC)
{
    // Starting at 0 works because the lowest key is note 36. There are 36 white notes from 36 to
    // 96, so with key 0 and key 35 pinned to those ends, a strictly rising order leaves no room
    // for a skipped note.
    int previous = 0;

    for (int w = 0; w < whiteKeyCount; ++w)
    {
        const int note = whiteKeyNote (w);
        EXPECT_GT (note, previous);
        EXPECT_FALSE (isBlackKeyNote (note));
        previous = note;
    }

    EXPECT_EQ (whiteKeyNote (0), 36);
    EXPECT_EQ (whiteKeyNote (7), 48);
    // Seven white keys span an octave of 12 notes. Key 34 is four octaves and six keys in: 36 + 4
    // * 12 + 11 = 95.
    EXPECT_EQ (whiteKeyNote (34), 95);
    EXPECT_EQ (whiteKeyNote (35), 96);

    // An index outside the keyboard must still give a note from 36 to 96, though no particular one
    // is asked for. 1 << 30 times 12 would not fit a 32-bit int, so this value also tries the
    // arithmetic at its limit.
    for (int w : { -1000, -1, 36, 99, 1 << 30 })
        EXPECT_TRUE (whiteKeyNote (w) >= 36 && whiteKeyNote (w) <= 96) << w;
}

TEST (PanelKeyboardTables, KeyGeometryTilesTheKeyboard)
{
    // 36 keys of this width take up 1671 units, which puts the right end of the keyboard at 446 +
    // 1671 = 2117.
    EXPECT_FLOAT_EQ (whiteKeyWidth, 46.416668f);

    // White keys tile the keyboard from its left edge; black keys sit between them, inside it,
    // without touching each other.
    float lastBlackRight = lowerKeyboard.x;

    for (int note = lowestKeyboardNote; note <= highestKeyboardNote; ++note)
    {
        const float left = keyLeftEdge (note);

        if (isBlackKeyNote (note))
        {
            // lastBlackRight starts at the keyboard's left edge, so the first black key has to
            // begin inside it. From then on it is the right edge of the black key before, and
            // notes must be visited in rising order for that to hold.
            EXPECT_GT (left, lastBlackRight) << note;
            lastBlackRight = left + blackKeyWidth;
            EXPECT_LT (lastBlackRight, lowerKeyboard.x + lowerKeyboard.width);
        }
        else
        {
            EXPECT_GE (left, lowerKeyboard.x);
            // The 0.01 takes up float rounding, since the key width has no exact float value and
            // is multiplied by up to 35 to place the last key.
            EXPECT_LE (left + whiteKeyWidth, lowerKeyboard.x + lowerKeyboard.width + 0.01f);
        }
    }

    EXPECT_FLOAT_EQ (keyLeftEdge (36), 446.0f);
    EXPECT_FLOAT_EQ (keyLeftEdge (96), 446.0f + 35.0f * whiteKeyWidth);
    // C sharp of the lowest octave: 0.8966667 white keys in, less half a black key.
    EXPECT_NEAR (keyLeftEdge (37), 446.0f + 0.8966667f * whiteKeyWidth - 14.389167f, 1e-3f);
    // Note 37 + 48 + 9 = 94 is the A sharp of the fifth octave. Four octaves are 28 white keys and
    // this key's middle lies 6.155 further on, so 34.155 * 46.416668 = 1585.361, and the left edge
    // is 446 + 1585.361 - 14.389 = 2016.972.
    EXPECT_NEAR (keyLeftEdge (37 + 12 * 4 + 9), 446.0f + (28.0f + 6.155f) * whiteKeyWidth - 14.389167f, 1e-3f);
}

TEST (PanelKeyboardTables, ComputerKeysAndWheelSlots)
{
    const std::wstring keys (performanceKeys.begin(), performanceKeys.end());
    // Thirteen keys cover an octave with both end notes, and the place in the string is the number
    // of semitones above firstComputerKeyNote. The black ones, w, e, t, y and u, fall at places 1,
    // 3, 6, 8 and 10, which fits just when the first note is a C.
    EXPECT_EQ (keys, L"awsedftgyhujk");

    // The keys follow a piano's layout: the upper row plays the black keys.
    for (std::size_t i = 0; i < performanceKeys.size(); ++i)
        EXPECT_EQ (isBlackKeyNote (firstComputerKeyNote + static_cast<int> (i)), std::wstring (L"wetyu").find (performanceKeys[i]) != std::wstring::npos)
            << static_cast<char> (performanceKeys[i]);

    // The slots repeat every 59 units, at 101, 160 and so on, with the same y and size. These are
    // whole numbers that a float holds exactly, so EXPECT_EQ needs no tolerance.
    for (std::size_t i = 0; i < performanceWheelSlots.size(); ++i)
    {
        const auto& s = performanceWheelSlots[i];
        EXPECT_EQ (s.x, 101.0f + 59.0f * static_cast<float> (i));
        EXPECT_EQ (s.y, 816.0f);
        EXPECT_EQ (s.width, 19.0f);
        EXPECT_EQ (s.height, 127.0f);
    }
}
