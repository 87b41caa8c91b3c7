// A scaler: multiplies every number of "in" by its factor and sends the result on "out"; a refused result
// waits until the queue has room again, so the order never changes.
#include "BasePlugin.h"
#include "Packets.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: масштаб");

class TExScaler : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        m_in = RegisterInLinkPoint("in", CClassSet(CDoublePacket::Class()));
        m_out = RegisterOutLinkPoint("out", CClassSet(CDoublePacket::Class()));
        return 0;
    }
    int Process() override
    {
        for (;;) {
            if (!m_pending) {
                if (!m_in->GetPacketReady()) return 0;
                CBasePacket* p = m_in->GetPacketCopyAndRelease();
                auto* d = dynamic_cast<CDoublePacket*>(p);
                m_pending = new CDoublePacket(d ? d->Value() * m_factor : 0.0);
                delete p;
            }
            if (TrySend(m_pending, m_out) != 0) return 0;
            m_pending = nullptr;
        }
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        AddAttribute(element, "factor", m_factor);
        return 0;
    }
    int Deserialize(pugi::xml_node element, const char*) override
    {
        m_factor = GetNodeDoubleValue(element, "@factor", m_factor);
        return 0;
    }
    int Finalize() override
    {
        delete m_pending;
        m_pending = nullptr;
        return 0;
    }
    ~TExScaler() override { delete m_pending; }

private:
    CInLinkPoint* m_in = nullptr;
    COutLinkPoint* m_out = nullptr;
    CBasePacket* m_pending = nullptr;
    double m_factor = 1.0;
};

NEXOLIN_PLUGIN_EXPORTS(TExScaler, "TExScaler")
