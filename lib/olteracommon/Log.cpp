#include "Log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {
struct SSubscription {
    int id = 0;
    LogSubscriber subscriber;
    std::vector<int> kinds;
    int calls = 0;  // calls under way, on any thread
};
struct LogState {
    std::mutex mutex;
    std::condition_variable callEnded;
    int nextId = 1;
    std::vector<std::shared_ptr<SSubscription>> subscribers;
};
LogState& State()
{
    static LogState* s = new LogState;  // never destroyed: threads may log during process exit
    return *s;
}
// The subscriptions this thread is calling now (a subscriber may log, or unsubscribe itself, from its call).
thread_local std::vector<int> tCalling;
}  // namespace

void LogEvent(const char* text, int kind)
{
    LogEvent(std::string(text ? text : ""), kind);
}

void LogEvent(const std::string& text, int kind)
{
    std::vector<std::shared_ptr<SSubscription>> copy;
    {
        std::lock_guard<std::mutex> g(State().mutex);
        for (auto& s : State().subscribers)
            if (std::find(s->kinds.begin(), s->kinds.end(), kind) != s->kinds.end()) {
                ++s->calls;
                copy.push_back(s);
            }
    }
    // Subscribers run outside the lock so that one may log or unsubscribe.
    if (copy.empty()) {
        static const bool toStderr = std::getenv("SARVENA_LOG_STDERR") != nullptr;
        if (toStderr) std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    for (auto& s : copy) {
        tCalling.push_back(s->id);
        try {
            s->subscriber(text);
        } catch (...) {
        }
        tCalling.pop_back();
        {
            std::lock_guard<std::mutex> g(State().mutex);
            --s->calls;
        }
        State().callEnded.notify_all();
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
    auto s = std::make_shared<SSubscription>();
    s->id = id;
    s->subscriber = std::move(subscriber);
    s->kinds = std::move(kinds);
    State().subscribers.push_back(std::move(s));
    return id;
}

void UnsubscribeLog(int id)
{
    std::unique_lock<std::mutex> g(State().mutex);
    auto& v = State().subscribers;
    const auto it = std::find_if(v.begin(), v.end(), [&](const auto& s) { return s->id == id; });
    if (it == v.end())
        return;
    const std::shared_ptr<SSubscription> gone = *it;
    v.erase(it);
    // Once this returns the subscriber is called no more: calls under way on other threads are waited for, so
    // what it holds by reference may go at once. Calls of it on this very thread (it unsubscribes itself) end
    // after this returns, as they began before.
    const auto own = static_cast<int>(std::count(tCalling.begin(), tCalling.end(), id));
    State().callEnded.wait(g, [&] { return gone->calls <= own; });
}
