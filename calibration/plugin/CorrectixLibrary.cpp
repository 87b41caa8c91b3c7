#include <VersionInfo.h>

#include "Correctix.h"

SARVENA_VERSION_INFO("1.0.0.0", "Модуль калибровки VX7");

NEXOLIN_PLUGIN_EXPORTS(TCorrectix, "TCorrectix")
