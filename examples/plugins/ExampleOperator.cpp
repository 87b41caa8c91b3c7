// The bench operator of the calibration example as a plug-in, so that a host opens
// examples/calibrate_vx7.sms (in a window nothing drives it: the device under test stays connected).
#include "ExampleOperator.h"

NEXOLIN_PLUGIN_EXPORTS(TExOperator, "TExOperator")
