// A pass-through: every packet of "in" leaves on "out" in order; a packet refused by a full queue is kept
// and the input waits until it has gone. With text="1" it carries texts instead of numbers.
#include "TestModule.h"

class TTestPass : public TTracedModule {
public:
    int Register(pugi::xml_node parameters) override
    {
        const CClassSet classes =
            GetNodeBoolValue(parameters, "@text", false) ? CClassSet(CStringPacket::Class()) : NumberClasses();
        m_in = RegisterInLinkPoint("in", classes, LP_DEFAULT, this, &TTestPass::OnData);
        m_out = RegisterOutLinkPoint("out", classes);
        return 0;
    }
    void OnData(ISubscriber* subscriber, CBasePacket*, bool& handled)
    {
        handled = true;
        if (m_pending) return;  // stays queued; Process takes it once the output has room
        Forward(subscriber->GetPacketCopyAndRelease());
    }
    int Process() override
    {
        if (m_pending) {
            CBasePacket* p = m_pending;
            m_pending = nullptr;
            Forward(p);
        }
        while (!m_pending && m_in->GetPacketReady()) Forward(m_in->GetPacketCopyAndRelease());
        return 0;
    }
    int Finalize() override
    {
        delete m_pending;
        m_pending = nullptr;
        return TTracedModule::Finalize();
    }
    ~TTestPass() override { delete m_pending; }

private:
    void Forward(CBasePacket* p)
    {
        if (p && TrySend(p, m_out) != 0) m_pending = p;
    }
    CInLinkPoint* m_in = nullptr;
    COutLinkPoint* m_out = nullptr;
    CBasePacket* m_pending = nullptr;
};

NEXOLIN_PLUGIN_EXPORTS(TTestPass, "TTestPass")
