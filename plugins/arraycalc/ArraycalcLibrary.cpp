// The Arraycalc plug-in library.
#include <VersionInfo.h>

#include "Arraycalc.h"

SARVENA_VERSION_INFO("1.0.0.0", "Операции над векторами");

NEXOLIN_PLUGIN_EXPORTS(TArraycalc, "TArraycalc")
