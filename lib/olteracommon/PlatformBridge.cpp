// The platform layer reports through the event log of this library once it is loaded.
#include "Log.h"
#include "PlatformLog.h"

namespace {
const bool g_logSinkInstalled = [] {
    platform::SetLogSink(static_cast<void (*)(const std::string&)>(&LogEvent));
    return true;
}();
}  // namespace
