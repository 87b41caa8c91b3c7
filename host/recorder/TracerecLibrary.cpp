// The plug-in library's exports: one module class, TTraceRecorder.
#include <VersionInfo.h>

#include "TraceRecorder.h"

SARVENA_VERSION_INFO("1.0.0.0", "Запись трасс");

NEXOLIN_PLUGIN_EXPORTS(TTraceRecorder, "TTraceRecorder")
