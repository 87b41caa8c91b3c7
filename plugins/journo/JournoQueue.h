#pragma once
// The queue between the event log and one Journo module's worker: the log callback (any thread) adds
// events, the worker takes them in batches and waits on an event when there are none. The queue holds at
// most `capacity` events and `byteCapacity` bytes of text (a module quoting a long name or value in every
// event fills the queue faster than the worker writes it); what comes while it is full is counted and
// reported by one line in its place. An event larger than the byte capacity alone still goes into an empty
// queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CJournoQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 100000;
    static constexpr std::size_t kDefaultByteCapacity = std::size_t(64) << 20;

    explicit CJournoQueue(std::size_t capacity = kDefaultCapacity, std::size_t byteCapacity = kDefaultByteCapacity);

    // Appends the event (false when it was dropped: the queue is full) and wakes the worker.
    bool Push(std::string text);

    // Waits up to timeoutMs for events or a Wake; moves every queued event into `out` (after what is
    // there), followed by the dropped-events line when some were dropped. False when nothing was taken.
    bool TakeBatch(std::vector<std::string>& out, unsigned timeoutMs);

    // Ends a wait of TakeBatch at once (the worker is to look at its stop state).
    void Wake();

    std::size_t Size() const;
    std::size_t Bytes() const;  // of the texts queued
    std::size_t Dropped() const;

    // "Пропущено событий журнала: N" through the catalogue.
    static std::string DroppedText(std::size_t count);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_event;
    std::deque<std::string> m_items;
    std::size_t m_capacity;
    std::size_t m_byteCapacity;
    std::size_t m_bytes = 0;
    std::size_t m_dropped = 0;
    bool m_woken = false;
};
