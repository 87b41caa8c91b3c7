#pragma once
// A message that repeats without pause (a device's service trailer on every run answer, a correction that
// meets bad terms in every sweep) would fill the log: the same text is logged at most once per period: after
// the first line, one line per period tells how often it came; a count not told yet comes out when another
// message comes or when the owner flushes it.
#include <chrono>
#include <string>
#include <vector>

class CRepeatedMessages {
public:
    using Clock = std::chrono::steady_clock;
    explicit CRepeatedMessages(std::chrono::milliseconds period = std::chrono::milliseconds(1000)) : m_period(period) {}

    // The lines to log now for a message that came at `now`.
    std::vector<std::string> Add(const std::string& text, Clock::time_point now);
    // The count not told yet, once the period since the last line is over (all of it when `force`).
    std::vector<std::string> Flush(Clock::time_point now, bool force = false);

private:
    std::chrono::milliseconds m_period;
    std::string m_last;
    Clock::time_point m_since{};
    unsigned long long m_count = 0;
    bool m_any = false;
};
