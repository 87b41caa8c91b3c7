/*
 * Runs a derived class's ThreadCycle on one std::thread until a stop is requested. m_stop and
 * m_active are the shared flags, changed under m_mutex and announced on m_cv. That is how a stop
 * request wakes a cycle sleeping in ThreadWaitStop, and how ThreadStop waits for the run to end.
 */
#include "ThreadObject.h"

#include <chrono>
#include <exception>
#include <string>

#include "Log.h"

CThreadObject::CThreadObject() = default;

CThreadObject::~CThreadObject()
{
    ThreadJoin();
}

bool CThreadObject::ThreadStart()
{
    if (m_active.load()) return false;
    if (m_thread.joinable()) m_thread.join();  // a finished run that was never joined
    // Cleared before the thread exists, so a stop left from an earlier run does not end the new
    // one at once.
    m_stop = false;
    m_active = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CThreadObject::Run()
{
    while (!m_stop.load()) {
        try {
            ThreadCycle();
        } catch (const std::exception& e) {
            LogEvent(std::string("Exception in worker thread: ") + e.what());
            ThreadWaitStop(1);  // no hot loop when a cycle fails again and again
        } catch (...) {
            LogEvent("Exception in worker thread");
            ThreadWaitStop(1);
        }
    }
    {
        // Cleared under m_mutex so ThreadStop cannot miss it between testing its predicate and
        // going to sleep.
        std::lock_guard<std::mutex> g(m_mutex);
        m_active = false;
    }
    m_cv.notify_all();
}

bool CThreadObject::ThreadStop(unsigned long timeoutMs)
{
    ThreadStopAsync();
    // From the worker itself the wait could only time out, since Run cannot end while this call
    // runs.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) return false;
    std::unique_lock<std::mutex> lk(m_mutex);
    bool ended = m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return !m_active.load(); });
    lk.unlock();
    // Joined only when the end was seen; after a timeout the thread is left joinable for
    // ThreadJoin or the destructor.
    if (ended && m_thread.joinable()) m_thread.join();
    return ended;
}

void CThreadObject::ThreadStopAsync()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
}

bool CThreadObject::ThreadWaitStop(unsigned long ms)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    // Returns early when ThreadStopAsync notifies.
    return m_cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void CThreadObject::ThreadJoin()
{
    ThreadStopAsync();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();  // destroyed from its own cycle: nothing left to wait for
        else
            m_thread.join();
    }
}
