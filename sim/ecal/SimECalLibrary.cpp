// The plug-in library of the simulated electronic calibrator.
#include "SimECal.h"

NEXOLIN_PLUGIN_EXPORTS(TSimECal, "TSimECal")
