#pragma once

// What the panel editor asks of the machine behind the panel, besides the processor's plain
// atomics: switch presses, the LED states, the performance faders' host values and the selected
// performance instrument. The editor reads and acts only through this; the processor's
// implementation is the editor's ProcessorPanel, and the tests hand in models of their own.

#include <bitset>

namespace wave::ui
{

class PanelModel
{
public:
    static constexpr int ledCount = 128;

    virtual ~PanelModel() = default;

    // A switch going down or up. False when the press was refused (the switch is then up in
    // the machine).
    virtual bool setPanelButton (int switchId, bool down) = 0;

    // Every LED at once (ids 0..127), from one reading of the machine and of the published
    // performance: the editor asks once per refresh.
    virtual std::bitset<ledCount> readPanelLeds() = 0;

    // Performance fader 0..7: its host parameter's normalised value (0 for other indexes), and
    // the host gesture around a drag (only when `bound`, the fader then moving that parameter).
    virtual float getPanelFaderValue (int fader) const = 0;
    virtual void beginPanelFaderGesture (int fader, bool bound) = 0;
    virtual void endPanelFaderGesture (int fader, bool bound) = 0;

    // The selected instrument of the current performance, 0..7, or -1.
    virtual int getSelectedPerformanceInstrument() const = 0;
};

} // namespace wave::ui
