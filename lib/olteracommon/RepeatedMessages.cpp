#include "RepeatedMessages.h"

#include <Catalogue.h>
#include <FormatArgs.h>

std::vector<std::string> CRepeatedMessages::Add(const std::string& text, Clock::time_point now)
{
    if (m_any && text == m_last) {
        // The same message: counted, and a second after the last line the count alone is the one line.
        ++m_count;
        return Flush(now);
    }
    std::vector<std::string> out = Flush(now, true);
    out.push_back(text);
    m_last = text;
    m_since = now;
    m_any = true;
    return out;
}

std::vector<std::string> CRepeatedMessages::Flush(Clock::time_point now, bool force)
{
    if (m_count == 0 || (!force && now - m_since < m_period)) return {};
    std::vector<std::string> out{FormatArgs(TrSarvena("%0 — повторилось %1 раз"), m_last.c_str(),
                                            std::to_string(m_count).c_str())};
    m_count = 0;
    m_since = now;
    return out;
}
