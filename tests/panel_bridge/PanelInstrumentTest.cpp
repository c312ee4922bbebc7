// The eight performance instruments: selection (the host parameters follow and the old layer
// keeps the live sound), mute and solo, and the fader side of the panel.
#include "PanelProbe.h"
