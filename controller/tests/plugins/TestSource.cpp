// A source: sends @count numbers (1, 2, ...) on "out", or vectors of @vector points, keeping a refused
// packet until the queue has room again.
#include <atomic>

#include "TestModule.h"
#include "VersionInfo.h"

SARVENA_VERSION_INFO("1.2.3.4", "Тестовый источник", "© Тестовая лаборатория", "Тестовый комплект", "7.1");

// A packet class of this library: its code goes when the library is unloaded.
class TLocalPacket : public CDoublePacket {
public:
    using CDoublePacket::CDoublePacket;
    TLocalPacket* Copy() const override { return new TLocalPacket(Value()); }
};

class TTestSource : public TTracedModule {
public:
    int Register(pugi::xml_node parameters) override
    {
        m_out = RegisterOutLinkPoint("out", NumberClasses());
        RegisterOutLinkPoint("text", CClassSet(CStringPacket::Class()));
        m_count = GetNodeIntValue(parameters, "@count", 0);
        m_vector = GetNodeIntValue(parameters, "@vector", 0);
        m_local = GetNodeBoolValue(parameters, "@local");
        m_ready = GetNodeBoolValue(parameters, "@ready", true);
        return 0;
    }
    int Process() override
    {
        for (;;) {
            if (!m_pending) {
                if (m_sent >= m_count) return 0;
                const double v = ++m_sent;
                if (m_vector > 0)
                    m_pending = new CDoubleVector(std::vector<double>(static_cast<size_t>(m_vector), v));
                else if (m_local)
                    m_pending = new TLocalPacket(v);
                else
                    m_pending = new CDoublePacket(v);
            }
            if (TrySend(m_pending, m_out) != 0) return 0;  // full: woken when a slot frees
            m_pending = nullptr;
        }
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        AddAttribute(element, "sent", m_sent.load());
        return 0;
    }
    int Finalize() override
    {
        delete m_pending;
        m_pending = nullptr;
        return TTracedModule::Finalize();
    }
    ~TTestSource() override { delete m_pending; }

private:
    COutLinkPoint* m_out = nullptr;
    CBasePacket* m_pending = nullptr;
    int m_count = 0;
    int m_vector = 0;
    bool m_local = false;
    std::atomic<int> m_sent{0};  // read by Serialize in the GUI thread
};

NEXOLIN_PLUGIN_EXPORTS(TTestSource, "TTestSource")
