// The plug-in library's exports: one module class, TTraceDiagram.
#include <VersionInfo.h>

#include "TraceDiagram.h"

SARVENA_VERSION_INFO("1.0.0.0", "Диаграмма трассы с фильтрами");

NEXOLIN_PLUGIN_EXPORTS(TTraceDiagram, "TTraceDiagram")
