// The page library's exports, bound by name by the diagram side.
#include <PlotworkLibrary.h>

#include "TemporaSheet.h"

PLOTWORK_PLUGIN_EXPORTS(CTemporaSheet, CPropPageBase, "GATING", "PROPPAGE")
