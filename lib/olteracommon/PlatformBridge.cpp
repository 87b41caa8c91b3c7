// The platform layer reports through the event log of this library once it is loaded.
#include "Log.h"
#include "PlatformLog.h"

namespace {
const bool g_logSinkInstalled = [] {
    platform::SetLogSink([](const std::string& text) { LogEvent(text); });
    return true;
}();
}  // namespace
