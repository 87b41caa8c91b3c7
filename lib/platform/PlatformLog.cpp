/*
 * Sends each text to the sink last stored by SetLogSink, loaded atomically per call, or else to
 * stderr.
 */
#include "PlatformLog.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<LogSink> g_sink{nullptr};
}

void SetLogSink(LogSink sink)
{
    g_sink.store(sink);
}

void PlatformLog(const std::string& text)
{
    if (LogSink s = g_sink.load()) {
        s(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace platform
