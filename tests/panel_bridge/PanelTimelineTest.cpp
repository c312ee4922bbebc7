// The panel's firmware automations against the test firmware.
#include "PanelProbe.h"
