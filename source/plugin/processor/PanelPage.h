#pragma once

// The panel's page state, which the processor keeps and the editor reads to decide what a fader
// does and what the panel's mirrors show.

namespace wave::panel
{
// The panel's page state as the processor keeps it: the page the firmware shows (mode and edit),
// the selectors the processor owns, the instrument buttons' mode, the program and the instrument
// edit page the firmware last showed.
struct PanelPage
{
    int selectedMode = 39;
    int selectedEdit = -1;
    int selectedLfo = 0;
    int waveEnvelopePage = 0;
    int filterSelection = 0;
    int instrumentButtonMode = 0;
    int factoryProgram = 0;
    int lastInstrumentEditPage = 0;
};
} // namespace wave::panel
