#include "LinkPoint.h"

#include <Assert.h>

#include "BasePacket.h"
#include "NexolinException.h"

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
    // A delivery that counts itself in after this look finds the new handler; none running means no one
    // holds a replaced one.
    if (m_firing.load() == 0) m_replaced.clear();
}

bool CInLinkPoint::EventAssigned() const
{
    return m_handler.load(std::memory_order_acquire) != nullptr;
}

void CInLinkPoint::EventFire(ISubscriber* subscriber, CBasePacket* packet, bool& handled)
{
    struct SCountIn {
        explicit SCountIn(std::atomic<int>& n) : n(n) { n.fetch_add(1); }
        ~SCountIn() { n.fetch_sub(1); }
        std::atomic<int>& n;
    } in(m_firing);
    if (const InLinkEventHandler* h = m_handler.load()) (*h)(subscriber, packet, handled);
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
    if (!packet || !CAllocationChecker::Allocated(packet))
        throw CNexolinException("Send: Отправляемый пакет повреждён");
    IDispatcher* dispatcher = m_dispatcher.load();
    if (!dispatcher) return SVA_ERROR_NO_LINK;
    CBasePacket* p = packet;
    return dispatcher->AddPacket(p);
}
