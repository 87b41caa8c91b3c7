// A counter source: sends 1, 2, 3, ... on "out" from a worker thread, one number per period. Its state is
// the next number, so a scheme started again from its profile counts on where it stopped. A check item
// of the host's menu pauses it.
#include <atomic>
#include <mutex>

#include "BasePlugin.h"
#include "Environment.h"
#include "Packets.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: счётчик");

class TExCounter : public CBasePlugin {
public:
    int Register(pugi::xml_node parameters) override
    {
        m_out = RegisterOutLinkPoint("out", CClassSet(CDoublePacket::Class()));
        m_periodMs = static_cast<unsigned>(std::max(1, GetNodeIntValue(parameters, "@period_ms", 200)));
        return 0;
    }
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node) override
    {
        if (environment) {
            m_pause = environment->CreateMenuItem(GetParent(), "&Счётчик\\Пауза", true);
            if (m_pause) m_pause->SetOnClick([this](IMenuItem* item) { m_paused = item->GetChecked(); });
        }
        ThreadStart();
        return 0;
    }
    int Finalize() override
    {
        ThreadStop(1000);
        if (m_pause && GetEnvironment()) GetEnvironment()->DestroyMenuItem(m_pause);
        m_pause = nullptr;
        std::lock_guard<std::mutex> g(m_lock);
        delete m_pending;
        m_pending = nullptr;
        return 0;
    }
    void ThreadCycle() override
    {
        if (ThreadWaitStop(m_periodMs) || m_paused) return;
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_pending) m_pending = new CDoublePacket(static_cast<double>(m_next++));
        // A full queue keeps the number for the next period: none is skipped.
        if (TrySend(m_pending, m_out) == 0) m_pending = nullptr;
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        AddAttribute(element, "next", static_cast<int>(m_pending ? m_next - 1 : m_next));
        return 0;
    }
    int Deserialize(pugi::xml_node element, const char*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_next = GetNodeIntValue(element, "@next", m_next);
        return 0;
    }
    ~TExCounter() override
    {
        ThreadStop(1000);
        delete m_pending;
    }

private:
    COutLinkPoint* m_out = nullptr;
    unsigned m_periodMs = 200;
    std::mutex m_lock;
    int m_next = 1;
    CBasePacket* m_pending = nullptr;
    IMenuItem* m_pause = nullptr;
    std::atomic<bool> m_paused{false};
};

NEXOLIN_PLUGIN_EXPORTS(TExCounter, "TExCounter")
