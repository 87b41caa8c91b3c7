#include "ConnectionPoint.h"

#include <algorithm>

CConnectionPoint::CConnectionPoint(std::size_t maxSinks) : m_maxSinks(maxSinks) {}

CConnectionPoint::~CConnectionPoint() { UnadviseAll(); }

HRESULT CConnectionPoint::Advise(IAutomationObject* sink, std::uint32_t& cookie)
{
    cookie = 0;
    if (!sink) return E_POINTER;
    AutoPtr<IAutomationObject> held(sink);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_maxSinks != 0 && m_sinks.size() >= m_maxSinks) return CONNECT_E_ADVISELIMIT;
    if (++m_lastCookie == 0) ++m_lastCookie;  // 0 is never a cookie
    cookie = m_lastCookie;
    m_sinks.emplace_back(cookie, std::move(held));
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(std::uint32_t cookie)
{
    AutoPtr<IAutomationObject> released;  // let go after the lock: the sink's destructor may call back
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                               [cookie](const auto& s) { return s.first == cookie; });
        if (cookie == 0 || it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        released = std::move(it->second);
        m_sinks.erase(it);
    }
    return S_OK;
}

void CConnectionPoint::UnadviseAll()
{
    std::vector<std::pair<std::uint32_t, AutoPtr<IAutomationObject>>> released;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        released.swap(m_sinks);
    }
}

std::size_t CConnectionPoint::SinkCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sinks.size();
}

bool CConnectionPoint::Connected(std::uint32_t cookie) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_sinks.begin(), m_sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
}

std::size_t CConnectionPoint::Fire(DISPID id, const VariantArgs& args)
{
    // A copy with references of its own: the list may change and sinks may go while the event runs.
    std::vector<std::pair<std::uint32_t, AutoPtr<IAutomationObject>>> sinks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sinks = m_sinks;
    }
    std::size_t called = 0;
    for (const auto& [cookie, sink] : sinks) {
        if (!Connected(cookie)) continue;
        ++called;
        try {
            sink->Invoke(id, DISPATCH_METHOD, args, nullptr, nullptr);
        } catch (...) {
            // A sink of another library that throws must not stop the others nor reach the firing object.
        }
    }
    return called;
}
