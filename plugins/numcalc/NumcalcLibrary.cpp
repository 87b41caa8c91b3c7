// The Numcalc plug-in library.
#include <VersionInfo.h>

#include "Numcalc.h"

SARVENA_VERSION_INFO("1.0.0.0", "Операции над числами и текстами");

NEXOLIN_PLUGIN_EXPORTS(TNumcalc, "TNumcalc")
