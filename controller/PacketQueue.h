#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ControllerApi.h"
#include "PluginInterface.h"
#include "SafeObject.h"

class CBasePacket;
class CInLinkPoint;
class COutLinkPoint;
class CPacketQueue;
class CProcessor;

// The reading end of one input wired to a queue: its own read position in the queue's packets.
class CONTROLLER_API CQueueSubscriber : public ISubscriber {
public:
    CQueueSubscriber(CPacketQueue* queue, unsigned readIndex, CInLinkPoint* input);
    virtual ~CQueueSubscriber() = default;

    CBasePacket* GetPacketRef() override;
    bool GetPacketReady() override;
    CBasePacket* GetPacketCopyAndRelease() override;
    int ReleasePacket() override;
    void NotifySubscriber() override;
    CInLinkPoint* GetInLinkPoint() override { return LinkPoint; }

    // Packets waiting for this input.
    unsigned GetPacketCount();
    // Where the packet waiting at the read position came in the order in which packets reached the queues of
    // the process (from 1); 0 when none waits.
    std::uint64_t NextArrival();
    // 0 the input has no handler, 1 its handler runs in the worker thread, 2 in the GUI thread.
    int GetNotificationType() const;

private:
    friend class CPacketQueue;
    // Takes the packet at the read position; the caller holds the queue's lock. last: this reader was
    // the last one to pass it, so the packet has left the queue and belongs to the caller.
    CBasePacket* GetPacketAndRelease(bool& last);
    // Passes a dead packet at the read position.
    void SkipDeadPacket();
    // True while the packet at the read position has been looked at and not yet taken or skipped.
    bool PacketCaptured();

    unsigned m_nReadIndex;
    CPacketQueue* PacketQueue;
    CInLinkPoint* LinkPoint;
    bool PacketCapture = false;
};

// The arrival (CQueueSubscriber::NextArrival) of the packet that a read of the input takes next (of the first of
// its subscriptions with a packet waiting, as reads go), or of the earliest one waiting on any of them: 0 when
// none waits, the largest value when a waiting packet's arrival is not known.
CONTROLLER_API std::uint64_t NextArrivalAt(CInLinkPoint* input);
CONTROLLER_API std::uint64_t EarliestArrivalAt(CInLinkPoint* input);

// The next packet this thread adds to a queue keeps the given place in the order of arrival instead of taking a
// new one (0: a new one): a port that passes a packet on across a scheme border keeps where it first came.
CONTROLLER_API void KeepArrivalOfNextPacket(std::uint64_t arrival);

// The bounded broadcast buffer behind one output: every subscribed input reads every packet at its own
// position, and a packet leaves when the last reader has passed it.
class CONTROLLER_API CPacketQueue : public IDispatcher, public CSafeObject, public ISubscribersManager {
public:
    static constexpr int MinQueueSize = 10;

    CPacketQueue(int size, IProcessor* processor, COutLinkPoint* output);
    ~CPacketQueue() override;
    CPacketQueue(const CPacketQueue&) = delete;
    CPacketQueue& operator=(const CPacketQueue&) = delete;

    // IDispatcher
    int Reset() override;
    int AddPacket(CBasePacket*& packet) override;
    bool QueueFull() override;
    ISubscribersManager* GetSubscribersManager() override { return this; }

    // ISubscribersManager
    ISubscriber* Subscriber(CInLinkPoint* input) override;
    ISubscriber* RegisterSubscriber(CInLinkPoint* input) override;
    int UnregisterSubscriber(CInLinkPoint* input) override;

    void SetQueueSize(int size);
    int GetQueueSize() const;
    int QueueLen() const;
    CBasePacket* GetPacket(int i) const;
    int SubscribersCount() const;
    CQueueSubscriber* Subscriber(int i) const;
    COutLinkPoint* GetOutput() const { return m_pOutput; }
    // A queue that has stayed full for at least `limit` until `now` is stalled by the inputs that have not
    // read its oldest packet. The first look that finds it so gets one line naming the output and those
    // inputs; later looks get "" until the queue has had room again.
    std::string StallReport(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit);
    // StallReport of every queue that exists now for that processor, the queues of nested schemes loaded
    // while the scheme runs among them; the lines that are not empty. A queue being deleted waits until
    // this is done with it.
    static std::vector<std::string> StallReports(const IProcessor* processor, std::chrono::steady_clock::time_point now,
                                                 std::chrono::milliseconds limit);
    IProcessor* GetProcessor() const { return m_pProcessor; }

private:
    friend class CQueueSubscriber;
    // A queued packet with the tag it had when it was accepted: a packet freed behind the queue's back is
    // recognised even when another one has been made at its address since.
    struct SQueued {
        SQueued(CBasePacket* p, std::uint64_t t, std::uint64_t a) : packet(p), tag(t), arrival(a) {}
        CBasePacket* packet;
        std::uint64_t tag;
        std::uint64_t arrival;  // its place in the order of arrival over every queue
    };
    void ErasePacket(std::deque<SQueued>::iterator it);
    // Deletes a packet that leaves the queue, unless it is dead already.
    static void DeleteQueued(const SQueued& q);
    // Drops head packets that every reader has passed; the lock is held.
    void DropPassedPackets();
    // The sending module is told once a slot of a full queue frees; the lock is held.
    void WakeSender();
    // After every change of the packets or the size; the lock is held.
    void NoteFill();

    // Counts the readers whose read position is 0 again; the lock is held.
    void CountAtHead();

    std::vector<CQueueSubscriber*> m_Subscribers;
    // The readers whose read position is 0 (the head packet, or the next one to come): the head leaves when the
    // last of them has read it, found without a walk over every reader at each read, which made one packet
    // to an output of thousands of readers take seconds.
    std::size_t m_nAtHead = 0;
    std::deque<SQueued> Packets;
    int m_nQueueSize = MinQueueSize;
    std::atomic<bool> m_bFull{false};  // packet count >= queue size, readable without the lock
    std::chrono::steady_clock::time_point m_fullSince{};  // when it last turned full; under the lock
    bool m_bStallReported = false;                         // this spell of fullness was reported
    IProcessor* m_pProcessor;
    CProcessor* m_pOwnProcessor;  // m_pProcessor when it is a CProcessor itself, else null
    // The processor of the outermost scheme: a nested scheme's queues notify the gate of its module, which
    // leads to the processor of the scheme around it. Found once, while m_pProcessor is sure to exist.
    const IProcessor* m_pTopProcessor;
    COutLinkPoint* m_pOutput;
};
