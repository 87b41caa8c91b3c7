// The plug-in library of the simulated instrument.
#include "SimInstrumentModule.h"

NEXOLIN_PLUGIN_EXPORTS(TSimInstrument, "TSimInstrument")
