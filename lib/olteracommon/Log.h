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
int SubscribeLog(LogSubscriber subscriber);
int SubscribeLog(LogSubscriber subscriber, std::vector<int> kinds);
void UnsubscribeLog(int id);
