// Not compiled: the layer check's own test reads it, and must refuse the folder for this line.
#include "plugin/editor/PanelSkin.h"
