/*
 * A mutex-guarded flag with a condition variable; Set raises the flag and wakes waiters, and Wait
 * consumes it when auto-reset.
 */
#include "Event.h"

#include <chrono>

namespace platform {

CEvent::CEvent(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState) {}

void CEvent::Set()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_signalled = true;
    }
    // Notified after the lock is released; all waiters for manual reset, since the flag stays set
    // for them.
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_signalled = false;
}

bool CEvent::Wait(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> l(m_mutex);
    if (!m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) return false;
    // Cleared under the same lock, so one waiter consumes each Set.
    if (!m_manualReset) m_signalled = false;
    return true;
}

}  // namespace platform
