// The plug-in library of the simulated power meter.
#include "SimPowerMeter.h"

NEXOLIN_PLUGIN_EXPORTS(TSimPowerMeter, "TSimPowerMeter")
