/*
 * Each CWire is the dispatcher of one output and keeps one packet queue shared by all inputs
 * subscribed to that output. Every CSub keeps its own read position in that queue, and a packet
 * leaves the queue only once every subscriber has read past it. A send pushes the packet, then,
 * for each subscriber, fires the input's handler and runs the owning plug-in's DoProcess, all in
 * the caller's thread. A read that frees room in a full queue runs the sending plug-in's DoProcess
 * as well. CWiring creates and owns one wire per output, and CProbe collects arriving packets
 * under a lock and wakes waiters through a condition variable.
 */
#pragma once
// Wires link points without a scheme controller, for tests and benchmarks: a small thread-safe broadcast
// queue per output, which delivers like the controller does (the input's handler, then the module's
// Process) but at once, in the sending thread. Probes stand in for the modules around the one under test.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <BasePacket.h>
#include <LinkPoint.h>
#include <NexolinException.h>
#include <PluginInterface.h>

namespace simwire {

class CWire : public IDispatcher, public ISubscribersManager {
public:
    // A capacity below 10 is raised to 10, so Connect(out, in, 3) still queues ten packets before
    // AddPacket refuses.
    CWire(COutLinkPoint* output, std::size_t capacity) : m_output(output), m_capacity(std::max<std::size_t>(capacity, 10))
    {
    }
    // Every subscribed input is told to forget this wire before the wire goes away, and packets
    // still queued are deleted because no reader will take them any more.
    ~CWire() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& s : m_subs)
            if (s->m_input) s->m_input->ForgetSubscription(this);
        for (CBasePacket* p : m_packets) delete p;
        m_packets.clear();
    }

    // m_pos is the index of this subscriber's next unread packet in the wire's deque; it shifts
    // down by one whenever the front packet is popped.
    class CSub : public ISubscriber {
    public:
        CSub(CWire* w, CInLinkPoint* input, std::size_t pos) : m_wire(w), m_input(input), m_pos(pos) {}
        // Peeks without taking: the packet stays owned by the wire and counted in the queue.
        CBasePacket* GetPacketRef() override
        {
            std::lock_guard<std::mutex> g(m_wire->m_lock);
            return m_pos < m_wire->m_packets.size() ? m_wire->m_packets[m_pos] : nullptr;
        }
        bool GetPacketReady() override
        {
            std::lock_guard<std::mutex> g(m_wire->m_lock);
            return m_pos < m_wire->m_packets.size();
        }
        // The caller always owns the result: the subscriber that completes the front packet gets
        // the original, which has just been popped, and any other gets a copy. WakeSender runs
        // outside the lock because the sender's DoProcess may send again, and AddPacket locks the
        // same non-recursive mutex.
        CBasePacket* GetPacketCopyAndRelease() override
        {
            bool last = false, wake = false;
            CBasePacket* p = nullptr;
            {
                std::lock_guard<std::mutex> g(m_wire->m_lock);
                p = Take(last, wake);
                if (p && !last) p = p->Copy();
            }
            if (wake) m_wire->WakeSender();
            return p;
        }
        // Returns 0 even when nothing was unread; the packet is deleted only by the subscriber
        // that completes it, otherwise it stays queued for the others.
        int ReleasePacket() override
        {
            bool last = false, wake = false;
            CBasePacket* p = nullptr;
            {
                std::lock_guard<std::mutex> g(m_wire->m_lock);
                p = Take(last, wake);
            }
            if (p && last) delete p;
            if (wake) m_wire->WakeSender();
            return 0;
        }
        // Without an assigned handler the packet stays queued and keeps counting toward the
        // capacity until the input reads it.
        void NotifySubscriber() override
        {
            CBasePacket* p = GetPacketRef();
            if (!p || !m_input->EventAssigned()) return;
            bool handled = false;
            m_input->EventFire(this, p, handled);
            // A handler that leaves handled false gets the packet released for it, so an
            // unanswered notification does not hold the queue.
            if (!handled) ReleasePacket();
        }
        CInLinkPoint* GetInLinkPoint() override { return m_input; }

    private:
        friend class CWire;
        // The wire's lock is held.
        CBasePacket* Take(bool& last, bool& wake)
        {
            auto& packets = m_wire->m_packets;
            if (m_pos >= packets.size()) return nullptr;
            // Fullness is sampled before the pop so that wake is set only when this read turns a
            // full queue into one with room.
            const bool wasFull = packets.size() >= m_wire->m_capacity;
            CBasePacket* p = packets[m_pos++];
            // last is true once every subscriber has moved past index 0. For example, with readers
            // at 0 and 1, the first reader taking index 0 moves to 1; both are then above 0, so
            // the front is popped and both positions drop to 0.
            last = std::all_of(m_wire->m_subs.begin(), m_wire->m_subs.end(), [](auto& s) { return s->m_pos > 0; });
            if (last) {
                packets.pop_front();
                for (auto& s : m_wire->m_subs) --s->m_pos;
                wake = wasFull;
            }
            return p;
        }
        CWire* m_wire;
        CInLinkPoint* m_input;
        std::size_t m_pos;
    };

    // Drops every queued packet and rewinds all readers to the empty queue.
    int Reset() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (CBasePacket* p : m_packets) delete p;
        m_packets.clear();
        for (auto& s : m_subs) s->m_pos = 0;
        return 0;
    }
    // Throws on a null or unallocated packet.
    int AddPacket(CBasePacket*& packet) override
    {
        if (!packet || !CAllocationChecker::Allocated(packet)) throw CNexolinException("AddPacket: damaged packet");
        std::vector<CSub*> subs;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // On a full queue the caller's pointer is left untouched, so the caller still owns the
            // packet.
            if (m_packets.size() >= m_capacity) return SVA_ERROR_QUEUE_FULL;
            // With no subscribers the packet is consumed and deleted, and the send still reports
            // SVA_OK.
            if (m_subs.empty()) {
                delete packet;
                packet = nullptr;
                return SVA_OK;
            }
            // From here the wire owns the packet; nulling the caller's pointer keeps the caller
            // from touching it again.
            m_packets.push_back(packet);
            packet = nullptr;
            for (auto& s : m_subs) subs.push_back(s.get());
        }
        // Subscribers are notified after the lock is released, because their handlers and
        // DoProcess call back into the wire, for example through GetPacketCopyAndRelease, which
        // locks it again.
        for (CSub* s : subs) {
            s->NotifySubscriber();
            IBasePluginInterface* owner = s->m_input->GetPlugin();
            if (owner && owner->Initialized()) owner->DoProcess();
        }
        return SVA_OK;
    }
    bool QueueFull() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets.size() >= m_capacity;
    }
    ISubscribersManager* GetSubscribersManager() override { return this; }
    ISubscriber* Subscriber(CInLinkPoint* input) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& s : m_subs)
            if (s->m_input == input) return s.get();
        return nullptr;
    }
    ISubscriber* RegisterSubscriber(CInLinkPoint* input) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A new reader starts at the current end, so it sees only packets queued after it
        // registered.
        m_subs.push_back(std::make_unique<CSub>(this, input, m_packets.size()));
        return m_subs.back().get();
    }
    int UnregisterSubscriber(CInLinkPoint* input) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_subs.erase(std::remove_if(m_subs.begin(), m_subs.end(), [input](auto& s) { return s->m_input == input; }),
                     m_subs.end());
        return 0;
    }
    std::size_t Size() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets.size();
    }

private:
    // Gives the sending plug-in a chance to send again once a full queue has room; it runs only
    // when the sender is initialised.
    void WakeSender()
    {
        IBasePluginInterface* sender = m_output ? m_output->GetPlugin() : nullptr;
        if (sender && sender->Initialized()) sender->DoProcess();
    }

    COutLinkPoint* m_output;
    std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::deque<CBasePacket*> m_packets;
    std::vector<std::unique_ptr<CSub>> m_subs;
};

// Owns the wires of one test set-up. Destroy it after the modules are finalised and before they are
// destroyed (their link points forget the wires).
class CWiring {
public:
    ~CWiring() { Clear(); }
    // Each output's dispatcher is cleared before the wires are destroyed, since each wire's
    // destructor also makes its inputs forget it.
    void Clear()
    {
        for (auto& w : m_wires) {
            if (auto* out = std::get<0>(w)) out->SetDispatcher(nullptr);
        }
        m_wires.clear();
    }
    // Connects the output to the input; the first connection of an output fixes its capacity.
    void Connect(COutLinkPoint* out, CInLinkPoint* in, std::size_t capacity = 10)
    {
        // One wire per output is looked up linearly; on later connections of the same output the
        // capacity argument is ignored.
        CWire* wire = nullptr;
        for (auto& w : m_wires)
            if (std::get<0>(w) == out) wire = std::get<1>(w).get();
        if (!wire) {
            auto owned = std::make_unique<CWire>(out, capacity);
            wire = owned.get();
            out->SetDispatcher(wire);
            m_wires.emplace_back(out, std::move(owned));
        }
        in->AddSubscription(wire);
    }

private:
    std::vector<std::tuple<COutLinkPoint*, std::unique_ptr<CWire>>> m_wires;
};

// A stand-in module end: an output to send from and an input that collects what arrives (in the
// sending thread, as it arrives).
class CProbe {
public:
    explicit CProbe(const char* name, const CClassSet& classes)
        : m_in(name, classes, nullptr), m_out(name, classes, nullptr)
    {
        // The handler takes the packet, as the original or a copy, and sets handled so
        // NotifySubscriber does not release it a second time.
        m_in.SetEventHandler([this](ISubscriber* s, CBasePacket*, bool& handled) {
            CBasePacket* p = s->GetPacketCopyAndRelease();
            handled = true;
            if (!p) return;
            const auto now = std::chrono::steady_clock::now();
            // The hook is copied under the lock and called outside it, so a hook may call SetHook,
            // Count or other probe methods without deadlocking.
            std::function<void(CBasePacket*)> hook;
            {
                std::lock_guard<std::mutex> g(m_lock);
                hook = m_hook;
            }
            if (hook) hook(p);
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_keep)
                    m_packets.emplace_back(p, now);
                else
                    delete p;
                // The count grows whether or not the packet is kept, which lets WaitCount work
                // with SetKeep(false).
                ++m_count;
            }
            m_cv.notify_all();
        });
    }
    ~CProbe()
    {
        // Subscriptions go first so that no handler can run into a probe whose packets are being
        // deleted.
        m_in.RemoveSubscriptions();
        for (auto& p : m_packets) delete p.first;
    }
    CInLinkPoint* In() { return &m_in; }
    COutLinkPoint* Out() { return &m_out; }
    // Sends a packet; the probe keeps it when the wire is full (returns the code).
    int Send(CBasePacket* p)
    {
        // On any result other than SVA_OK the packet is deleted here.
        const int r = m_out.Send(p);
        if (r != SVA_OK) delete p;
        return r;
    }
    // Called for every packet as it arrives (before it is kept).
    void SetHook(std::function<void(CBasePacket*)> hook)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hook = std::move(hook);
    }
    // Packets are counted but not kept (benchmarks).
    void SetKeep(bool keep)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_keep = keep;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_count;
    }
    // Waits until at least n packets have arrived; false on time-out.
    bool WaitCount(std::size_t n, unsigned timeoutMs)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= n; });
    }
    // Waits until a kept packet satisfies the predicate; false on time-out.
    bool WaitFor(const std::function<bool(CBasePacket*)>& pred, unsigned timeoutMs)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        // The predicate runs under the probe's lock against every kept packet on each wake-up, so
        // it must not call the probe's own methods; uncounted, unkept packets never satisfy it.
        return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto& p : m_packets)
                if (pred(p.first)) return true;
            return false;
        });
    }
    // The kept packets (still owned by the probe).
    std::vector<CBasePacket*> Packets() const
    {
        // The pointers become dangling after Clear or after the probe is destroyed.
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<CBasePacket*> v;
        for (auto& p : m_packets) v.push_back(p.first);
        return v;
    }
    template <class T>
    std::vector<T*> PacketsOf() const
    {
        // Filters the kept packets by dynamic type; the probe keeps ownership of them.
        std::vector<T*> v;
        for (CBasePacket* p : Packets())
            if (auto* t = dynamic_cast<T*>(p)) v.push_back(t);
        return v;
    }
    // The count is reset too, so a later WaitCount counts from zero again.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& p : m_packets) delete p.first;
        m_packets.clear();
        m_count = 0;
    }

private:
    CInLinkPoint m_in;
    COutLinkPoint m_out;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    // Each kept packet with the steady-clock time it arrived, taken before the hook ran.
    std::vector<std::pair<CBasePacket*, std::chrono::steady_clock::time_point>> m_packets;
    std::function<void(CBasePacket*)> m_hook;
    bool m_keep = true;
    std::size_t m_count = 0;
};

}  // namespace simwire
