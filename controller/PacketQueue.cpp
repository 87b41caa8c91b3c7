#include "PacketQueue.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <typeinfo>

#include "Contract.h"
#include "BasePacket.h"
#include "Catalogue.h"
#include "FormatArgs.h"
#include "LinkPoint.h"
#include "ModuleSchemeManager.h"
#include "NexolinException.h"
#include "Processor.h"

namespace {

bool Alive(const CBasePacket* p, std::uint64_t tag)
{
    return p && CAllocationChecker::Allocated(p, tag);
}

const IProcessor* TopProcessor(const IProcessor* processor)
{
    while (auto* gate = dynamic_cast<const CSchemeGate*>(processor)) processor = gate->Target();
    return processor;
}

bool ModuleInitialized(IBasePluginInterface* module)
{
    return module && module->Initialized();
}

// Every live queue of the process, so that a stall watcher reaches only queues that still exist: nested
// schemes make and delete queues while their root runs.
struct SLiveQueues {
    std::mutex lock;
    std::unordered_set<CPacketQueue*> queues;
};

SLiveQueues& LiveQueues()
{
    static SLiveQueues* live = new SLiveQueues();  // never destroyed: queues may outlive static destruction
    return *live;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// CQueueSubscriber

CQueueSubscriber::CQueueSubscriber(CPacketQueue* queue, unsigned readIndex, CInLinkPoint* input)
    : m_nReadIndex(readIndex), PacketQueue(queue), LinkPoint(input)
{
}

unsigned CQueueSubscriber::GetPacketCount()
{
    CSafeLock lock(*PacketQueue);
    const unsigned count = static_cast<unsigned>(PacketQueue->Packets.size());
    return count > m_nReadIndex ? count - m_nReadIndex : 0;
}

std::uint64_t CQueueSubscriber::NextArrival()
{
    CSafeLock lock(*PacketQueue);
    return m_nReadIndex < PacketQueue->Packets.size() ? PacketQueue->Packets[m_nReadIndex].arrival : 0;
}

namespace {
std::uint64_t ArrivalOf(ISubscriber* s)
{
    if (auto* q = dynamic_cast<CQueueSubscriber*>(s)) return q->NextArrival();
    return s && s->GetPacketReady() ? std::numeric_limits<std::uint64_t>::max() : 0;
}
}  // namespace

namespace {
thread_local std::uint64_t t_keptArrival = 0;
}  // namespace

void KeepArrivalOfNextPacket(std::uint64_t arrival)
{
    t_keptArrival = arrival;
}

std::uint64_t NextArrivalAt(CInLinkPoint* input)
{
    if (!input) return 0;
    for (int i = 0, n = input->GetSubscriptionCount(); i < n; ++i)
        if (const std::uint64_t a = ArrivalOf(input->GetSubscription(i))) return a;
    return 0;
}

std::uint64_t EarliestArrivalAt(CInLinkPoint* input)
{
    std::uint64_t earliest = 0;
    if (!input) return 0;
    for (int i = 0, n = input->GetSubscriptionCount(); i < n; ++i)
        if (const std::uint64_t a = ArrivalOf(input->GetSubscription(i)); a && (!earliest || a < earliest)) earliest = a;
    return earliest;
}

bool CQueueSubscriber::GetPacketReady()
{
    return GetPacketCount() > 0;
}

CBasePacket* CQueueSubscriber::GetPacketRef()
{
    // Checked under the lock: a module's own thread may take and free the packet as soon as the lock is
    // released, and a packet taken so must not be reported as damaged (the delivery would then pass the next).
    CSafeLock lock(*PacketQueue);
    PacketCapture = true;
    if (m_nReadIndex >= PacketQueue->Packets.size()) return nullptr;
    const CPacketQueue::SQueued& q = PacketQueue->Packets[m_nReadIndex];
    if (!Alive(q.packet, q.tag)) throw CNexolinException("GetPacketRef: Запрашиваемый пакет повреждён или уничтожен");
    return q.packet;
}

CBasePacket* CQueueSubscriber::GetPacketAndRelease(bool& last)
{
    last = false;
    auto& packets = PacketQueue->Packets;
    if (m_nReadIndex >= packets.size()) return nullptr;
    const CPacketQueue::SQueued q = packets[m_nReadIndex];
    CBasePacket* p = q.packet;
    if (m_nReadIndex++ == 0) --PacketQueue->m_nAtHead;
    if (!Alive(p, q.tag)) {
        // Its entry leaves once every reader has passed it, as a live one would: left at the head it would be
        // taken for the next packet read, and a queue of such entries would stay full for ever.
        PacketQueue->DropPassedPackets();
        throw CNexolinException("GetPacketCopyAndRelease: Запрашиваемый пакет повреждён или уничтожен");
    }

    if (PacketQueue->m_nAtHead == 0) {
        // By the invariant the head is the packet just taken.
        packets.pop_front();
        for (CQueueSubscriber* s : PacketQueue->m_Subscribers) --s->m_nReadIndex;
        PacketQueue->CountAtHead();
        PacketQueue->NoteFill();
        last = true;
    }
    PacketCapture = false;
    if (last && static_cast<int>(packets.size()) == PacketQueue->m_nQueueSize - 1) PacketQueue->WakeSender();
    return p;
}

CBasePacket* CQueueSubscriber::GetPacketCopyAndRelease()
{
    CSafeLock lock(*PacketQueue);
    bool last = false;
    CBasePacket* p = GetPacketAndRelease(last);
    if (p && !last) {
        p = p->Copy();
        SV_CONTRACT(p, "pPacket", "CQueueSubscriber", "GetPacketCopyAndRelease");
    }
    return p;
}

int CQueueSubscriber::ReleasePacket()
{
    if (!SV_CONTRACT(PacketQueue, "PacketQueue", "CQueueSubscriber", "ReleasePacket")) return 0;
    CSafeLock lock(*PacketQueue);
    SV_CONTRACT(PacketCapture, "PacketCapture == true", "CQueueSubscriber", "ReleasePacket");
    SV_CONTRACT(!PacketQueue->Packets.empty(), "!PacketQueue->Packets.empty()", "CQueueSubscriber", "ReleasePacket");
    bool last = false;
    CBasePacket* p = GetPacketAndRelease(last);
    if (p && last) delete p;
    return 0;
}

void CQueueSubscriber::NotifySubscriber()
{
    if (!SV_CONTRACT(LinkPoint, "LinkPoint!=NULL", "CQueueSubscriber", "NotifySubscriber")) return;
    CBasePacket* p;
    try {
        p = GetPacketRef();
    } catch (...) {
        // A dead packet at the read position would fail every later delivery to this input: it is passed.
        SkipDeadPacket();
        throw;
    }
    if (!p || !LinkPoint->EventAssigned()) return;  // the module takes it in its DoProcess
    bool handled = false;
    try {
        LinkPoint->EventFire(this, p, handled);
    } catch (...) {
        // A handler that failed before taking its packet must not leave it to the next delivery: this input
        // would then lag one packet behind for ever.
        if (PacketCaptured()) ReleasePacket();
        throw;
    }
    if (!handled) ReleasePacket();
}

void CQueueSubscriber::SkipDeadPacket()
{
    CSafeLock lock(*PacketQueue);
    try {
        bool last = false;
        CBasePacket* p = GetPacketAndRelease(last);
        if (p && last) delete p;
    } catch (const CNexolinException&) {
        // expected: the packet is dead
    }
}

bool CQueueSubscriber::PacketCaptured()
{
    CSafeLock lock(*PacketQueue);
    return PacketCapture;
}

int CQueueSubscriber::GetNotificationType() const
{
    if (!LinkPoint || !LinkPoint->EventAssigned()) return 0;
    return LinkPoint->EventUseGuiThread() ? 2 : 1;
}

// ---------------------------------------------------------------------------------------------------------
// CPacketQueue

CPacketQueue::CPacketQueue(int size, IProcessor* processor, COutLinkPoint* output)
    : m_pProcessor(processor),
      // Only a processor that is exactly ours: a derived one may watch each notification on its own.
      m_pOwnProcessor(processor && typeid(*processor) == typeid(CProcessor) ? static_cast<CProcessor*>(processor)
                                                                             : nullptr),
      m_pTopProcessor(TopProcessor(processor)),
      m_pOutput(output)
{
    SetQueueSize(size);
    SLiveQueues& live = LiveQueues();
    std::lock_guard<std::mutex> g(live.lock);
    live.queues.insert(this);
}

CPacketQueue::~CPacketQueue()
{
    {
        // First out of the list: a watcher that is looking at this queue now finishes before it goes.
        SLiveQueues& live = LiveQueues();
        std::lock_guard<std::mutex> g(live.lock);
        live.queues.erase(this);
    }
    CSafeLock lock(*this);
    auto* processor = dynamic_cast<CProcessor*>(m_pProcessor);
    for (auto it = m_Subscribers.rbegin(); it != m_Subscribers.rend(); ++it) {
        if (processor) processor->RemoveSubscriberNotifications(*it);
        // An input still subscribed here outlives the queue: it must not call back into it later.
        if ((*it)->LinkPoint) (*it)->LinkPoint->ForgetSubscription(this);
        delete *it;
    }
    m_Subscribers.clear();
    for (const SQueued& q : Packets) DeleteQueued(q);
    Packets.clear();
}

void CPacketQueue::SetQueueSize(int size)
{
    CSafeLock lock(*this);
    m_nQueueSize = size >= MinQueueSize ? size : MinQueueSize;
    SV_CONTRACT(m_nQueueSize >= 1, "queueSize >= 1", "CPacketQueue", "SetQueueSize");
    NoteFill();
}

int CPacketQueue::GetQueueSize() const
{
    CSafeLock lock(*this);
    return m_nQueueSize;
}

int CPacketQueue::Reset()
{
    CSafeLock lock(*this);
    for (CQueueSubscriber* s : m_Subscribers) {
        s->m_nReadIndex = 0;
        s->PacketCapture = false;
    }
    m_nAtHead = m_Subscribers.size();
    for (const SQueued& q : Packets) DeleteQueued(q);
    Packets.clear();
    NoteFill();
    return 0;
}

int CPacketQueue::AddPacket(CBasePacket*& packet)
{
    static constexpr const char* kDamaged = "AddPacket: Добавляемый в очередь пакет повреждён";
    // A damaged packet is refused before anything else, a full queue too: refused with
    // SVA_ERROR_QUEUE_FULL, its sender would keep a dangling pointer and try again.
    const std::uint64_t tag = CAllocationChecker::Tag(packet);
    if (!tag) throw CNexolinException(kDamaged);
    // Taken by this packet alone, accepted or not: a packet sent from inside the delivery takes a new place.
    const std::uint64_t kept = std::exchange(t_keptArrival, 0);
    // A sender refused by a full queue is woken when a slot frees, so it may be refused on a look
    // without the lock: a refusal changes nothing, and after the wake-up it looks again.
    if (m_bFull.load(std::memory_order_acquire)) return SVA_ERROR_QUEUE_FULL;
    CProcessor* wake = nullptr;  // the processor whose sleeping worker is woken once the lock is released
    {
        CSafeLock lock(*this);
        if (static_cast<int>(Packets.size()) >= m_nQueueSize) return SVA_ERROR_QUEUE_FULL;
        if (m_Subscribers.empty()) {
            // Nobody reads this output any more: the packet counts as sent, instead of filling the queue
            // for ever.
            delete packet;
            packet = nullptr;
            return SVA_OK;
        }
        // One order over every queue: which of two packets sent to different inputs came first.
        static std::atomic<std::uint64_t> arrivals{0};
        Packets.emplace_back(packet, tag, kept ? kept : arrivals.fetch_add(1, std::memory_order_relaxed) + 1);
        NoteFill();
        packet = nullptr;
        if (m_pOwnProcessor) {
            // The same notifications in the same order, handed over under one take of the processor's lock.
            SQueueItem items[4];  // small: zeroing a larger array costs more than the second take it saves
            std::size_t n = 0;
            bool due = false;
            for (CQueueSubscriber* s : m_Subscribers)
                if (ModuleInitialized(s->LinkPoint ? s->LinkPoint->GetPlugin() : nullptr)) {
                    items[n++] = SQueueItem{s, nullptr};
                    if (n == std::size(items)) {
                        due |= m_pOwnProcessor->AddNotificationsWakeLater(items, n);
                        n = 0;
                    }
                }
            IBasePluginInterface* sender = m_pOutput ? m_pOutput->GetPlugin() : nullptr;
            if (ModuleInitialized(sender)) items[n++] = SQueueItem{nullptr, sender};
            due |= m_pOwnProcessor->AddNotificationsWakeLater(items, n);
            if (due) wake = m_pOwnProcessor;
        } else if (m_pProcessor) {
            for (CQueueSubscriber* s : m_Subscribers)
                if (ModuleInitialized(s->LinkPoint ? s->LinkPoint->GetPlugin() : nullptr))
                    m_pProcessor->AddNotification(s);
            IBasePluginInterface* sender = m_pOutput ? m_pOutput->GetPlugin() : nullptr;
            if (ModuleInitialized(sender)) m_pProcessor->AddNotification(sender);
        }
    }
    if (wake) wake->WakeWorker();
    return SVA_OK;
}

bool CPacketQueue::QueueFull()
{
    CSafeLock lock(*this);
    return static_cast<int>(Packets.size()) >= m_nQueueSize;
}

int CPacketQueue::QueueLen() const
{
    CSafeLock lock(*this);
    return static_cast<int>(Packets.size());
}

CBasePacket* CPacketQueue::GetPacket(int i) const
{
    CSafeLock lock(*this);
    return Packets[static_cast<size_t>(i)].packet;
}

int CPacketQueue::SubscribersCount() const
{
    CSafeLock lock(*this);
    return static_cast<int>(m_Subscribers.size());
}

CQueueSubscriber* CPacketQueue::Subscriber(int i) const
{
    CSafeLock lock(*this);
    return m_Subscribers[static_cast<size_t>(i)];
}

ISubscriber* CPacketQueue::Subscriber(CInLinkPoint* input)
{
    CSafeLock lock(*this);
    // Looked for from the side with fewer subscriptions: an output wired to thousands of inputs (or an input to
    // thousands of outputs) is wired in a time linear in its wires.
    if (input && static_cast<std::size_t>(input->GetSubscriptionCount()) < m_Subscribers.size()) {
        for (int i = 0; i < input->GetSubscriptionCount(); ++i) {
            auto* s = dynamic_cast<CQueueSubscriber*>(input->GetSubscription(i));
            if (s && s->PacketQueue == this) return s;
        }
        return nullptr;
    }
    for (auto it = m_Subscribers.rbegin(); it != m_Subscribers.rend(); ++it)
        if ((*it)->LinkPoint == input) return *it;
    return nullptr;
}

ISubscriber* CPacketQueue::RegisterSubscriber(CInLinkPoint* input)
{
    CSafeLock lock(*this);
    auto* s = new CQueueSubscriber(this, static_cast<unsigned>(Packets.size()), input);
    m_Subscribers.push_back(s);
    if (s->m_nReadIndex == 0) ++m_nAtHead;
    return s;
}

int CPacketQueue::UnregisterSubscriber(CInLinkPoint* input)
{
    CSafeLock lock(*this);
    int index = static_cast<int>(m_Subscribers.size()) - 1;
    while (index >= 0 && m_Subscribers[static_cast<size_t>(index)]->LinkPoint != input) --index;
    if (!SV_CONTRACT(index >= 0, "Index>=0", "CPacketQueue", "UnregisterSubscriber")) return 0;
    CQueueSubscriber* s = m_Subscribers[static_cast<size_t>(index)];
    m_Subscribers.erase(m_Subscribers.begin() + index);
    if (s->m_nReadIndex == 0) --m_nAtHead;
    // The processor must not deliver to a subscriber that is gone.
    if (auto* processor = dynamic_cast<CProcessor*>(m_pProcessor)) processor->RemoveSubscriberNotifications(s);
    delete s;
    // A head packet stays while a reader is still before it.
    if (m_nAtHead == 0) DropPassedPackets();
    return 0;
}

void CPacketQueue::DropPassedPackets()
{
    // Packets nobody has to read any more (a reader that left was the only one still at the head, or a
    // dead packet was passed) would otherwise never leave and could keep the queue full for ever.
    size_t passed = Packets.size();
    for (CQueueSubscriber* s : m_Subscribers) passed = std::min<size_t>(passed, s->m_nReadIndex);
    if (passed == 0) return;
    const bool wasFull = static_cast<int>(Packets.size()) >= m_nQueueSize;
    for (size_t i = 0; i < passed; ++i) {
        DeleteQueued(Packets.front());
        Packets.pop_front();
    }
    NoteFill();
    for (CQueueSubscriber* s : m_Subscribers) s->m_nReadIndex -= static_cast<unsigned>(passed);
    CountAtHead();
    if (wasFull) WakeSender();
}

void CPacketQueue::CountAtHead()
{
    m_nAtHead = 0;
    for (const CQueueSubscriber* s : m_Subscribers) m_nAtHead += s->m_nReadIndex == 0;
}

void CPacketQueue::WakeSender()
{
    IBasePluginInterface* sender = m_pOutput ? m_pOutput->GetPlugin() : nullptr;
    if (m_pProcessor && ModuleInitialized(sender)) m_pProcessor->AddNotification(sender);
}

void CPacketQueue::ErasePacket(std::deque<SQueued>::iterator it)
{
    SV_CONTRACT(it->packet, "Packet != NULL", "CPacketQueue", "ErasePacket");
    DeleteQueued(*it);
    Packets.erase(it);
    NoteFill();
}

void CPacketQueue::DeleteQueued(const SQueued& q)
{
    // One freed behind the queue's back is not freed again.
    if (Alive(q.packet, q.tag)) delete q.packet;
}

void CPacketQueue::NoteFill()
{
    // Written only when it turns, so that senders of other threads looking at it keep their cached copy.
    const bool full = static_cast<int>(Packets.size()) >= m_nQueueSize;
    if (m_bFull.load(std::memory_order_relaxed) != full) {
        m_bFull.store(full, std::memory_order_release);
        if (full) m_fullSince = std::chrono::steady_clock::now();
        m_bStallReported = false;
    }
}

std::string CPacketQueue::StallReport(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit)
{
    std::string readers;
    int size;
    {
        CSafeLock lock(*this);
        size = m_nQueueSize;
        if (m_bStallReported || static_cast<int>(Packets.size()) < m_nQueueSize || now - m_fullSince < limit)
            return {};
        m_bStallReported = true;
        // The readers still before the oldest packet keep it, and with it the queue full.
        for (CQueueSubscriber* s : m_Subscribers) {
            if (s->m_nReadIndex != 0 || !s->LinkPoint) continue;
            IBasePluginInterface* m = s->LinkPoint->GetPlugin();
            if (!readers.empty()) readers += ", ";
            readers += FormatArgs(TrSarvena("вход \"%0\" модуля \"%1\""), s->LinkPoint->Name(),
                                  m && m->Name() ? m->Name() : "");
        }
    }
    IBasePluginInterface* sender = m_pOutput ? m_pOutput->GetPlugin() : nullptr;
    char seconds[32] = {};
    std::to_chars(seconds, seconds + sizeof seconds - 1, static_cast<double>(limit.count()) / 1000.0);
    return FormatArgs(TrSarvena("Очередь выхода \"%0\" модуля \"%1\" (%2 пакетов) заполнена и не читается дольше %3 с; "
                                "не читает: %4"),
                      m_pOutput && m_pOutput->Name() ? m_pOutput->Name() : "", sender && sender->Name() ? sender->Name() : "",
                      std::to_string(size).c_str(), seconds, readers.c_str());
}

std::vector<std::string> CPacketQueue::StallReports(const IProcessor* processor,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds limit)
{
    std::vector<std::string> lines;
    SLiveQueues& live = LiveQueues();
    std::lock_guard<std::mutex> g(live.lock);
    for (CPacketQueue* q : live.queues)
        if (q->m_pTopProcessor == processor)
            if (std::string line = q->StallReport(now, limit); !line.empty()) lines.push_back(std::move(line));
    return lines;
}
