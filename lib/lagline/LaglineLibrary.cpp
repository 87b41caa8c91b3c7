// The filter library's exports, bound by name by the diagram side.
#include <PlotworkLibrary.h>

#include "Lagline.h"

PLOTWORK_PLUGIN_EXPORTS(CLagline, CFilter, "PHASE_DELAY", "FILTER_DYNAMIC")
