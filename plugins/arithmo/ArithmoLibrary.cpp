// The Arithmo plug-in library.
#include <VersionInfo.h>

#include "Arithmo.h"

SARVENA_VERSION_INFO("1.0.0.0", "Поэлементные выражения");

NEXOLIN_PLUGIN_EXPORTS(TArithmo, "TArithmo")
