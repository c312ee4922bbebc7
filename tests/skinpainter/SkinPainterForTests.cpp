// The tests' own binaries do not lie beside the skin painter, as the plug-in's and the standalone
// program's do: a test program that loads skins links this file, which names the painter the
// build made before any test runs.

#include "plugin/editor/PanelSkin.h"

namespace
{
const bool painterNamed = []
{
    wave::panel::setSkinPainterProgram (juce::File (VANTREL_SKIN_PAINTER));
    return true;
}();
} // namespace
