#include "StallWatch.h"

#include <algorithm>
#include <string>

#include "Log.h"
#include "PacketQueue.h"

void CStallWatch::Start(const IProcessor* processor, unsigned limitMs)
{
    Stop();
    if (limitMs == 0) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = false;
    }
    m_thread = std::thread(&CStallWatch::Run, this, processor, std::chrono::milliseconds(limitMs));
}

void CStallWatch::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CStallWatch::Run(const IProcessor* processor, std::chrono::milliseconds limit)
{
    // A few looks per limit: a stall is told at most a fifth of the limit late.
    const auto period = std::clamp(limit / 5, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_wake.wait_for(g, period, [this] { return m_stop; })) {
        g.unlock();
        const auto now = std::chrono::steady_clock::now();
        // Logged after the look: no queue waits for the log.
        for (const std::string& line : CPacketQueue::StallReports(processor, now, limit)) LogEvent(line);
        g.lock();
    }
}
