/*
 * Bounds the queue by count and by bytes under one lock. Push refuses and counts whatever exceeds
 * either bound. TakeBatch moves everything out at once and resets both totals. The condition
 * variable ends the worker's wait on a push or a Wake.
 */
#include "JournoQueue.h"

#include <algorithm>
#include <chrono>

#include <Catalogue.h>
#include <FormatArgs.h>

// A capacity of 0 would refuse every event, so it counts as 1.
CJournoQueue::CJournoQueue(std::size_t capacity, std::size_t byteCapacity)
    : m_capacity(capacity ? capacity : 1), m_byteCapacity(byteCapacity)
{
}

bool CJournoQueue::Push(std::string text)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The room left is clamped at zero because one oversized event let into an empty queue can
        // push m_bytes past the bound. For example, with 64 MB allowed, 64 events of 1 MB fill the
        // queue and the 65th is dropped.
        if (m_items.size() >= m_capacity ||
            (!m_items.empty() && text.size() > m_byteCapacity - std::min(m_bytes, m_byteCapacity))) {
            ++m_dropped;
            return false;
        }
        m_bytes += text.size();
        m_items.push_back(std::move(text));
    }
    m_event.notify_one();
    return true;
}

bool CJournoQueue::TakeBatch(std::vector<std::string>& out, unsigned timeoutMs)
{
    std::size_t dropped = 0;
    {
        std::unique_lock<std::mutex> lk(m_lock);
        m_event.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_woken || !m_items.empty() || m_dropped > 0; });
        // Cleared so that the next wait blocks again instead of returning at once.
        m_woken = false;
        if (m_items.empty() && m_dropped == 0) return false;
        out.reserve(out.size() + m_items.size() + 1);
        for (auto& s : m_items) out.push_back(std::move(s));
        m_items.clear();
        m_bytes = 0;
        dropped = m_dropped;
        m_dropped = 0;
    }
    // Events are dropped only while the queue is full, so they came after everything taken here.
    if (dropped) out.push_back(DroppedText(dropped));
    return true;
}

void CJournoQueue::Wake()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_woken = true;
    }
    m_event.notify_all();
}

std::size_t CJournoQueue::Size() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_items.size();
}

std::size_t CJournoQueue::Bytes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bytes;
}

std::size_t CJournoQueue::Dropped() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_dropped;
}

std::string CJournoQueue::DroppedText(std::size_t count)
{
    return FormatArgs(TrSarvena("Пропущено событий журнала: %0"), std::to_string(count).c_str());
}
