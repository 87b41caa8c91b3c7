#pragma once
#include <functional>
#include <string>
#include <vector>

// Process-wide event log. Every event goes to the subscribers of its kind in the order they subscribed;
// with no subscriber of its kind an event is written to stderr when SARVENA_LOG_STDERR is set.
//
// Kinds: 0 ordinary events (what a subscriber hears unless it asks for more), -1 service messages of the
// device, 1 warnings about measured or calibration data. Other numbers are free for callers.
enum : int {
    kLogEventNormal = 0,
    kLogEventService = -1,
    kLogEventData = 1,
};

using LogSubscriber = std::function<void(const std::string& text)>;

void LogEvent(const char* text, int kind = kLogEventNormal);
void LogEvent(const std::string& text, int kind = kLogEventNormal);

// Returns an id for UnsubscribeLog; ids are never 0. The first form hears events of kind 0 only.
// A subscriber is called on the thread that logs, on several at once if they log at once: it must be safe for that.
// Once UnsubscribeLog returns it is called no more (calls under way on other threads are waited for), so do not
// unsubscribe while holding a lock the subscriber takes. A subscriber may log, and may unsubscribe itself.
int SubscribeLog(LogSubscriber subscriber);
int SubscribeLog(LogSubscriber subscriber, std::vector<int> kinds);
void UnsubscribeLog(int id);
