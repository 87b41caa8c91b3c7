/*
 * Collapses runs of one log message: a new text gives its own line at once, each identical repeat
 * only raises a pending count (and points), and the count comes out as one line a period after the
 * last line. Plain and point-carrying texts never merge, since each Add checks m_counted, and a
 * different text force-flushes the old count before its own line.
 */
#include "RepeatedMessages.h"

#include <Catalogue.h>
#include <FormatArgs.h>

std::vector<std::string> CRepeatedMessages::Add(const std::string& text, Clock::time_point now,
                                                unsigned long long points)
{
    if (m_any && m_counted && text == m_last) {
        ++m_count;
        m_points += points;
        return Flush(now);
    }
    std::vector<std::string> out = Flush(now, true);
    out.push_back(FormatArgs(TrSarvena("%0 Точек: %1."), text.c_str(), std::to_string(points).c_str()));
    m_last = text;
    m_since = now;
    m_any = m_counted = true;
    return out;
}

std::vector<std::string> CRepeatedMessages::Add(const std::string& text, Clock::time_point now)
{
    if (m_any && !m_counted && text == m_last) {
        // The same message: counted, and a second after the last line the count alone is the one line.
        ++m_count;
        return Flush(now);
    }
    std::vector<std::string> out = Flush(now, true);
    out.push_back(text);
    m_last = text;
    m_since = now;
    m_any = true;
    m_counted = false;
    return out;
}

std::vector<std::string> CRepeatedMessages::Flush(Clock::time_point now, bool force)
{
    // E.g. with period 1000 ms, a first line at 0 and repeats at 300 and 1200: the repeat at 300
    // gives nothing, and the one at 1200 gives the count line for 2.
    if (m_count == 0 || (!force && now - m_since < m_period)) return {};
    std::vector<std::string> out{
        m_counted ? FormatArgs(TrSarvena("%0 — повторилось %1 раз, точек: %2"), m_last.c_str(),
                               std::to_string(m_count).c_str(), std::to_string(m_points).c_str())
                  : FormatArgs(TrSarvena("%0 — повторилось %1 раз"), m_last.c_str(), std::to_string(m_count).c_str())};
    m_count = 0;
    m_points = 0;
    m_since = now;
    return out;
}
