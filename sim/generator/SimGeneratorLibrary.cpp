// The plug-in library of the simulated external generator.
#include "SimGenerator.h"

NEXOLIN_PLUGIN_EXPORTS(TSimGenerator, "TSimGenerator")
