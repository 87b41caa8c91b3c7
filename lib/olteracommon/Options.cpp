#include "Options.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct OptionState {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::map<std::string, bool> values;
    std::vector<IOptionSubscriber*> subscribers;
    // Calls in progress outside the lock, so that unregistering can wait for them to end.
    std::vector<std::pair<IOptionSubscriber*, std::thread::id>> calls;
};

OptionState& State()
{
    static OptionState* s = new OptionState;  // threads may still use options during process exit
    return *s;
}

}  // namespace

bool GetOption(const std::string& name)
{
    auto& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.values.find(name);
    return it != s.values.end() && it->second;
}

void SetOption(const std::string& name, bool value)
{
    auto& s = State();
    std::vector<IOptionSubscriber*> targets;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        bool& v = s.values[name];  // a new entry is false, as an option never set
        if (v == value) return;
        v = value;
        targets = s.subscribers;
    }
    const auto self = std::this_thread::get_id();
    for (IOptionSubscriber* sub : targets) {
        {
            std::lock_guard<std::mutex> g(s.mutex);
            // Unregistered meanwhile: it may already be gone.
            if (std::find(s.subscribers.begin(), s.subscribers.end(), sub) == s.subscribers.end()) continue;
            s.calls.emplace_back(sub, self);
        }
        try {
            sub->OptionChanged(name, value);
        } catch (...) {
            // A subscriber's failure must not stop the others from hearing of the change.
        }
        {
            std::lock_guard<std::mutex> g(s.mutex);
            s.calls.erase(std::find(s.calls.begin(), s.calls.end(), std::make_pair(sub, self)));
        }
        s.callEnded.notify_all();
    }
}

void RegisterOptionSubcriber(IOptionSubscriber* subscriber)
{
    if (!subscriber) return;
    auto& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    if (std::find(s.subscribers.begin(), s.subscribers.end(), subscriber) == s.subscribers.end())
        s.subscribers.push_back(subscriber);
}

void UnregisterOptionSubcriber(IOptionSubscriber* subscriber)
{
    auto& s = State();
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> l(s.mutex);
    s.subscribers.erase(std::remove(s.subscribers.begin(), s.subscribers.end(), subscriber), s.subscribers.end());
    // Wait for calls to it in other threads; a call in this thread is the caller itself.
    s.callEnded.wait(l, [&] {
        return std::none_of(s.calls.begin(), s.calls.end(),
                            [&](const auto& c) { return c.first == subscriber && c.second != self; });
    });
}
