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
    // The same for a message about `points` points (bad points of a sweep): the text stays the one that repeats,
    // its first line tells the points, and a count line tells the points of the repeats it sums up.
    std::vector<std::string> Add(const std::string& text, Clock::time_point now, unsigned long long points);
    // The count not told yet, once the period since the last line is over (all of it when `force`).
    std::vector<std::string> Flush(Clock::time_point now, bool force = false);

private:
    std::chrono::milliseconds m_period;
    std::string m_last;
    Clock::time_point m_since{};
    unsigned long long m_count = 0;
    unsigned long long m_points = 0;  // the points of the repeats not told yet
    bool m_counted = false;           // the text that repeats carries points
    bool m_any = false;
};
