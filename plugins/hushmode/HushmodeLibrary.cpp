// The Hushmode plug-in library.
#include <VersionInfo.h>

#include "Hushmode.h"

SARVENA_VERSION_INFO("1.0.0.0", "Режим скрытого отображения частот");

NEXOLIN_PLUGIN_EXPORTS(THushmode, "THushmode")
