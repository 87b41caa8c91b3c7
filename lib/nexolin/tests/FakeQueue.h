/*
 * Keeps packets in one deque that every registered input reads, and serves both as the dispatcher
 * an output sends into and as the manager that inputs subscribe to. Each nested subscriber holds
 * only an index into that deque, so reading a packet moves an index and never removes it from the
 * other readers. The front packet leaves the deque once every subscriber's index has moved past
 * it; the indexes then all drop by one to stay aligned. Ownership follows that step: the reader
 * that clears the front gets or frees the original, and earlier readers get copies or nothing.
 */
#pragma once
// A small stand-in for the controller's packet queue: one broadcast list, a reader position per input,
// the last reader takes the packet.
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "BasePacket.h"
#include "LinkPoint.h"
#include "NexolinException.h"

class CFakeQueue : public IDispatcher, public ISubscribersManager {
public:
    // QueueFull compares the count with this value using >=, so the default lets ten packets wait
    // and a capacity of 0 refuses every packet.
    explicit CFakeQueue(size_t capacity = 10) : m_capacity(capacity) {}
    // The deque holds raw owning pointers, so packets nobody has taken are freed here through
    // Reset.
    ~CFakeQueue() override { Reset(); }

    class CSub : public ISubscriber {
    public:
        CSub(CFakeQueue* q, CInLinkPoint* lp, size_t pos) : m_q(q), m_lp(lp), m_pos(pos) {}
        // Lends the packet at this reader's index without moving it, so the queue keeps ownership.
        CBasePacket* GetPacketRef() override { return GetPacketReady() ? m_q->m_packets[m_pos] : nullptr; }
        bool GetPacketReady() override { return m_pos < m_q->m_packets.size(); }
        // A reader that is not the last to pass the packet gets a copy, since the original must
        // stay for the others; the last reader gets the original itself.
        CBasePacket* GetPacketCopyAndRelease() override
        {
            bool last = false;
            CBasePacket* p = Take(last);
            return (p && !last) ? p->Copy() : p;
        }
        // Frees the packet only when this reader was the last to pass it, and returns 0 even when
        // nothing was waiting.
        int ReleasePacket() override
        {
            bool last = false;
            CBasePacket* p = Take(last);
            if (p && last) delete p;
            return 0;
        }
        void NotifySubscriber() override
        {
            CBasePacket* p = GetPacketRef();
            if (!p || !m_lp->EventAssigned()) return;
            bool handled = false;
            m_lp->EventFire(this, p, handled);
            // A handler that leaves handled false makes this reader skip the packet, which may
            // free it.
            if (!handled) ReleasePacket();
        }
        CInLinkPoint* GetInLinkPoint() override { return m_lp; }

    private:
        friend class CFakeQueue;
        // Moves this reader one packet on and reports in last whether that step let the front
        // packet leave the deque.
        CBasePacket* Take(bool& last)
        {
            if (!GetPacketReady()) return nullptr;
            CBasePacket* p = m_q->m_packets[m_pos++];
            // An index above 0 means that reader has passed the front packet; once all have, it is
            // popped and every index drops by one, so index 0 stays the front.
            last = std::all_of(m_q->m_subs.begin(), m_q->m_subs.end(), [](auto& s) { return s->m_pos > 0; });
            if (last) {
                m_q->m_packets.pop_front();
                for (auto& s : m_q->m_subs) --s->m_pos;
            }
            return p;
        }
        CFakeQueue* m_q;
        CInLinkPoint* m_lp;
        size_t m_pos;
    };

    int Reset() override
    {
        for (CBasePacket* p : m_packets) delete p;
        m_packets.clear();
        for (auto& s : m_subs) s->m_pos = 0;
        return 0;
    }
    int AddPacket(CBasePacket*& packet) override
    {
        // Refuses a packet the allocation registry does not know with an exception rather than an
        // error code; on success it takes ownership and nulls the caller's pointer.
        if (!packet || !CAllocationChecker::Allocated(packet)) throw CNexolinException("AddPacket: damaged");
        if (QueueFull()) return SVA_ERROR_QUEUE_FULL;
        m_packets.push_back(packet);
        packet = nullptr;
        return 0;
    }
    bool QueueFull() override { return m_packets.size() >= m_capacity; }
    ISubscribersManager* GetSubscribersManager() override { return this; }

    ISubscriber* Subscriber(CInLinkPoint* input) override
    {
        for (auto& s : m_subs)
            if (s->m_lp == input) return s.get();
        return nullptr;
    }
    ISubscriber* RegisterSubscriber(CInLinkPoint* input) override
    {
        // A new reader starts at the current end, so it sees only packets added after it
        // registers.
        m_subs.push_back(std::make_unique<CSub>(this, input, m_packets.size()));
        return m_subs.back().get();
    }
    int UnregisterSubscriber(CInLinkPoint* input) override
    {
        // Counts every call, even one for an input that was never registered.
        ++m_unregistered;
        m_subs.erase(std::remove_if(m_subs.begin(), m_subs.end(), [input](auto& s) { return s->m_lp == input; }),
                     m_subs.end());
        return 0;
    }

    size_t Size() const { return m_packets.size(); }
    size_t SubscriberCount() const { return m_subs.size(); }
    int Unregistered() const { return m_unregistered; }

private:
    size_t m_capacity;
    std::deque<CBasePacket*> m_packets;
    std::vector<std::unique_ptr<CSub>> m_subs;
    int m_unregistered = 0;
};
