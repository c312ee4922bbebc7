#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The panel picture tells the editor where its controls are: the editor looks through the
// picture's top-level shapes for knob circles, buttons, pills, faders and LED dots by their
// shape, size, fill and position, and gives each one the hardware number that the panel tables
// list at that position. A replacement skin changes only how the panel looks; these regions
// always come from the built-in picture.
namespace wave::panel
{

// A clickable or drawn shape found in the picture. Picture coordinates throughout.
struct PanelRegion
{
    juce::Path shape;                 // outline, after the element's rotation (non-zero winding)
    juce::Point<float> centre;        // centre, after the element's rotation
    int switchId = -1;                // switch id; for a numbered fader its analog channel; -1 none
    int controllerCode = -1;          // keyboard-controller code, -1 none
    bool isDragControl = false;       // a knob circle or a fader: never given a switch id
    bool isFader = false;
    bool isEditButton = false;        // a diagonal Edit button
    bool isRoundGrey = false;         // a grey round button
    bool isVertical = false;          // an upright pill button
    int faderIndex = -1;              // 0..7 for a numbered fader, left to right
    float faderTop = 0.0f;            // picture y of the top of the fader's slot, 0 until found
    float faderBottom = 0.0f;         // picture y of the bottom of the slot, 0 until found
};

// An LED dot of the picture with the ids the LED tables give its position (-1 none).
struct PanelLed
{
    float x = 0.0f;
    float y = 0.0f;
    int redLedId = -1;
    int greenLedId = -1;
};

// Everything the editor learns from the picture.
struct PanelLayout
{
    std::vector<PanelRegion> regions;               // in document order
    std::vector<PanelLed> leds;                     // one per distinct dot position
    std::vector<juce::Point<float>> editButtonCentres;
    std::vector<int> editButtonSwitchIds;           // parallel to editButtonCentres
};

// Reads the root's direct children (an <svg> element parsed as XML) and matches them with the
// panel tables. Elements in groups are decoration and are not read.
PanelLayout parsePanelRegions (const juce::XmlElement& svgRoot);

} // namespace wave::panel
