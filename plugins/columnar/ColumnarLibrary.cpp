// The Columnar plug-in library.
#include <VersionInfo.h>

#include "Columnar.h"

SARVENA_VERSION_INFO("1.0.0.0", "Упаковка потоков в матрицу");

NEXOLIN_PLUGIN_EXPORTS(TColumnar, "TColumnar")
