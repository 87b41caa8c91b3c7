#pragma once
#include <string>

namespace platform {

// The platform layer sits below the event log of the common library, so it reports through a sink that
// the common library installs when it loads. Without a sink the text goes to stderr.
using LogSink = void (*)(const std::string& text);
void SetLogSink(LogSink sink);
void PlatformLog(const std::string& text);

}  // namespace platform
