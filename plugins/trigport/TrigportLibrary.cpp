// The Trigport plug-in library.
#include <VersionInfo.h>

#include "Trigport.h"

SARVENA_VERSION_INFO("1.0.0.0", "Настройка синхровыходов");

NEXOLIN_PLUGIN_EXPORTS(TTrigport, "TTrigport")
