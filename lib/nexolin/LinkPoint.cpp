#include "LinkPoint.h"

#include <Assert.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "AsymmetricFence.h"
#include "BasePacket.h"
#include "NexolinException.h"

namespace {

// What one thread is delivering: the inputs of its innermost nested deliveries (a handler may run a modal
// loop that delivers again) and how many more lie deeper. Only the thread writes its record; a handler swap
// reads them all.
struct SDeliveries;

struct SDeliveryRecords {
    std::mutex lock;
    std::vector<SDeliveries*> records;
};

// Left alive at exit on purpose: threads still ending then must find it.
SDeliveryRecords& Records()
{
    static auto* records = new SDeliveryRecords;
    return *records;
}

// Listed in the records from the thread's first delivery to its end.
struct alignas(64) SDeliveries {
    SDeliveries()
    {
        std::lock_guard<std::mutex> g(Records().lock);
        Records().records.push_back(this);
    }
    ~SDeliveries()
    {
        std::lock_guard<std::mutex> g(Records().lock);
        std::erase(Records().records, this);
    }
    static constexpr unsigned kLevels = 4;
    std::atomic<const CInLinkPoint*> inputs[kLevels] = {};
    std::atomic<unsigned> deeper{0};
    unsigned depth = 0;  // the thread's own count
};

thread_local SDeliveries t_deliveries;

// True when some thread may be running a handler of the input it took before the last swap.
bool DeliveryRunning(const CInLinkPoint* input)
{
    platform::HeavyFence();  // pairs with the delivery's light fence between its mark and its handler load
    SDeliveryRecords& r = Records();
    std::lock_guard<std::mutex> g(r.lock);
    return std::any_of(r.records.begin(), r.records.end(), [&](const SDeliveries* d) {
        if (d->deeper.load(std::memory_order_acquire)) return true;
        return std::any_of(std::begin(d->inputs), std::end(d->inputs),
                           [&](const auto& i) { return i.load(std::memory_order_acquire) == input; });
    });
}

}  // namespace

CInLinkPoint::CInLinkPoint(const char* name, const CClassSet& classes, IBasePluginInterface* owner,
                           ELinkPointType type, InLinkEventHandler handler, bool useGuiThread)
    : m_name(name ? name : ""), m_classes(classes), m_type(type), m_plugin(owner), m_useGui(useGuiThread)
{
    if (handler) {
        m_owned = std::make_unique<const InLinkEventHandler>(std::move(handler));
        m_handler.store(m_owned.get());
    }
}

CInLinkPoint::~CInLinkPoint()
{
    RemoveSubscriptions();
}

int CInLinkPoint::AddSubscription(ISubscribersManager* manager)
{
    if (!SV_ASSERT(manager != nullptr, "CInLinkPoint", "AddSubscription")) return SVA_ERROR;
    for (const auto& s : m_subscriptions)
        // A second subscriber in one queue would read every packet twice.
        if (!SV_ASSERT(s.manager != manager, "CInLinkPoint", "AddSubscription")) return SVA_ERROR;
    ISubscriber* subscriber = manager->RegisterSubscriber(this);
    if (!SV_ASSERT(subscriber != nullptr, "CInLinkPoint", "AddSubscription")) return SVA_ERROR;
    m_subscriptions.push_back({manager, subscriber});
    return SVA_OK;
}

void CInLinkPoint::RemoveSubscriptions()
{
    // Taken out first so that a manager calling back into this input finds nothing left to remove.
    std::vector<Subscription> subs;
    subs.swap(m_subscriptions);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) it->manager->UnregisterSubscriber(this);
}

void CInLinkPoint::ForgetSubscription(ISubscribersManager* manager)
{
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        if (it->manager == manager)
            it = m_subscriptions.erase(it);
        else
            ++it;
    }
}

ISubscriber* CInLinkPoint::GetSubscription(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_subscriptions.size())) return nullptr;
    return m_subscriptions[static_cast<size_t>(index)].subscriber;
}

void CInLinkPoint::SetEventHandler(InLinkEventHandler handler, bool useGuiThread)
{
    std::unique_ptr<const InLinkEventHandler> h;
    if (handler) h = std::make_unique<const InLinkEventHandler>(std::move(handler));
    std::lock_guard<std::mutex> g(m_handlerLock);
    if (m_owned) m_replaced.push_back(std::move(m_owned));
    m_owned = std::move(h);
    m_handler.store(m_owned.get());
    m_useGui.store(useGuiThread);
    // A delivery that marks itself after this look finds the new handler; none marked means no one holds a
    // replaced one.
    if (!m_replaced.empty() && !DeliveryRunning(this)) m_replaced.clear();
}

bool CInLinkPoint::EventAssigned() const
{
    return m_handler.load(std::memory_order_acquire) != nullptr;
}

void CInLinkPoint::EventFire(ISubscriber* subscriber, CBasePacket* packet, bool& handled)
{
    struct SMarkIn {
        SMarkIn(SDeliveries& d, const CInLinkPoint* input) : d(d), level(d.depth++)
        {
            // Release: a swap that sees this mark is ordered after this thread's earlier deliveries.
            if (level < SDeliveries::kLevels)
                d.inputs[level].store(input, std::memory_order_release);
            else
                d.deeper.store(level + 1 - SDeliveries::kLevels, std::memory_order_release);
            platform::LightFence();
        }
        ~SMarkIn()
        {
            // Released only after the handler's last use of the handler object.
            if (level < SDeliveries::kLevels)
                d.inputs[level].store(nullptr, std::memory_order_release);
            else
                d.deeper.store(level - SDeliveries::kLevels, std::memory_order_release);
            --d.depth;
        }
        SDeliveries& d;
        const unsigned level;
    } in(t_deliveries, this);
    if (const InLinkEventHandler* h = m_handler.load(std::memory_order_acquire)) (*h)(subscriber, packet, handled);
}

bool CInLinkPoint::GetPacketReady()
{
    for (const auto& s : m_subscriptions)
        if (s.subscriber->GetPacketReady()) return true;
    return false;
}

CBasePacket* CInLinkPoint::GetPacketRef()
{
    for (const auto& s : m_subscriptions)
        if (s.subscriber->GetPacketReady()) return s.subscriber->GetPacketRef();
    return nullptr;
}

CBasePacket* CInLinkPoint::GetPacketCopyAndRelease()
{
    for (const auto& s : m_subscriptions)
        if (s.subscriber->GetPacketReady()) return s.subscriber->GetPacketCopyAndRelease();
    return nullptr;
}

int CInLinkPoint::ReleasePacket()
{
    for (const auto& s : m_subscriptions)
        if (s.subscriber->GetPacketReady()) return s.subscriber->ReleasePacket();
    return SVA_ERROR;
}

COutLinkPoint::COutLinkPoint(const char* name, const CClassSet& classes, IBasePluginInterface* owner,
                             ELinkPointType type)
    : m_name(name ? name : ""), m_classes(classes), m_type(type), m_plugin(owner)
{
}

int COutLinkPoint::Send(CBasePacket* packet)
{
    static constexpr const char* kDamaged = "Send: Отправляемый пакет повреждён";
    if (!packet) throw CNexolinException(kDamaged);
    // A dispatcher checks the packet itself before anything else; without one the caller deletes it, so a
    // dead one must be refused here.
    IDispatcher* dispatcher = m_dispatcher.load();
    if (!dispatcher) {
        if (!CAllocationChecker::Allocated(packet)) throw CNexolinException(kDamaged);
        return SVA_ERROR_NO_LINK;
    }
    CBasePacket* p = packet;
    return dispatcher->AddPacket(p);
}
