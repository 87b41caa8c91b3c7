// The Journo plug-in library.
#include <VersionInfo.h>

#include "Journo.h"

SARVENA_VERSION_INFO("1.0.0.0", "Журнал событий");

NEXOLIN_PLUGIN_EXPORTS(TJourno, "TJourno")
