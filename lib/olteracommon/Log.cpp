#include "Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct SSubscription {
    int id = 0;
    LogSubscriber subscriber;
    std::vector<int> kinds;
};
struct LogState {
    std::mutex mutex;
    int nextId = 1;
    std::vector<SSubscription> subscribers;
};
LogState& State()
{
    static LogState* s = new LogState;  // never destroyed: threads may log during process exit
    return *s;
}
}  // namespace

void LogEvent(const char* text, int kind)
{
    LogEvent(std::string(text ? text : ""), kind);
}

void LogEvent(const std::string& text, int kind)
{
    std::vector<LogSubscriber> copy;
    {
        std::lock_guard<std::mutex> g(State().mutex);
        for (auto& s : State().subscribers)
            if (std::find(s.kinds.begin(), s.kinds.end(), kind) != s.kinds.end()) copy.push_back(s.subscriber);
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
    return SubscribeLog(std::move(subscriber), {kLogEventNormal});
}

int SubscribeLog(LogSubscriber subscriber, std::vector<int> kinds)
{
    std::lock_guard<std::mutex> g(State().mutex);
    int id = State().nextId++;
    State().subscribers.push_back({id, std::move(subscriber), std::move(kinds)});
    return id;
}

void UnsubscribeLog(int id)
{
    std::lock_guard<std::mutex> g(State().mutex);
    auto& v = State().subscribers;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->id == id) {
            v.erase(it);
            return;
        }
}
