#pragma once
#include <functional>
#include <string>

// Process-wide event log. Every event goes to the subscribers in the order they subscribed;
// with no subscriber the events are written to stderr when SARVENA_LOG_STDERR is set.
using LogSubscriber = std::function<void(const std::string& text)>;

void LogEvent(const char* text);
void LogEvent(const std::string& text);

// Returns an id for UnsubscribeLog; ids are never 0.
int SubscribeLog(LogSubscriber subscriber);
void UnsubscribeLog(int id);
