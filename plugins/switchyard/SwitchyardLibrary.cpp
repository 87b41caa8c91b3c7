// The Switchyard plug-in library.
#include <VersionInfo.h>

#include "Switchyard.h"

SARVENA_VERSION_INFO("1.0.0.0", "Переключатель потоков");

NEXOLIN_PLUGIN_EXPORTS(TSwitchyard, "TSwitchyard")
