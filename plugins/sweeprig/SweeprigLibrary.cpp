// The plug-in library's exports: one module class, TSweeprig.
#include "Sweeprig.h"

NEXOLIN_PLUGIN_EXPORTS(TSweeprig, "TSweeprig")
