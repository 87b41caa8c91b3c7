// The page library's exports, bound by name by the diagram side.
#include <PlotworkLibrary.h>

#include "LaglineSheet.h"

PLOTWORK_PLUGIN_EXPORTS(CLaglineSheet, CPropPageBase, "PHASE_DELAY", "PROPPAGE")
