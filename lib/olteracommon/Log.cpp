#include "Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct LogState {
    std::mutex mutex;
    int nextId = 1;
    std::vector<std::pair<int, LogSubscriber>> subscribers;
};
LogState& State()
{
    static LogState* s = new LogState;  // never destroyed: threads may log during process exit
    return *s;
}
}  // namespace

void LogEvent(const char* text)
{
    LogEvent(std::string(text ? text : ""));
}

void LogEvent(const std::string& text)
{
    std::vector<LogSubscriber> copy;
    {
        std::lock_guard<std::mutex> g(State().mutex);
        for (auto& s : State().subscribers) copy.push_back(s.second);
    }
    // Subscribers run outside the lock so that one may log or unsubscribe.
    if (copy.empty()) {
        static const bool toStderr = std::getenv("SARVENA_LOG_STDERR") != nullptr;
        if (toStderr) std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    for (auto& s : copy) {
        try {
            s(text);
        } catch (...) {
        }
    }
}

int SubscribeLog(LogSubscriber subscriber)
{
    std::lock_guard<std::mutex> g(State().mutex);
    int id = State().nextId++;
    State().subscribers.emplace_back(id, std::move(subscriber));
    return id;
}

void UnsubscribeLog(int id)
{
    std::lock_guard<std::mutex> g(State().mutex);
    auto& v = State().subscribers;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->first == id) {
            v.erase(it);
            return;
        }
}
