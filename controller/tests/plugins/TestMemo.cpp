// A counter whose state survives in profiles: it counts the packets of "in" and keeps a tag; both are
// written by Serialize and taken back by Deserialize (the tag also from the scheme file).
#include <atomic>

#include "TestModule.h"

class TTestMemo : public TTracedModule {
public:
    int Register(pugi::xml_node parameters) override
    {
        RegisterInLinkPoint("in", NumberClasses(), LP_DEFAULT, this, &TTestMemo::OnData);
        m_tag = GetNodeStringValue(parameters, "@tag");
        return 0;
    }
    void OnData(ISubscriber* subscriber, CBasePacket*, bool& handled)
    {
        delete subscriber->GetPacketCopyAndRelease();
        ++m_count;
        handled = true;
    }
    int Serialize(pugi::xml_node element, const char*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        AddAttribute(element, "tag", m_tag);
        AddAttribute(element, "count", m_count.load());
        return 0;
    }
    int Deserialize(pugi::xml_node element, const char*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_tag = GetNodeStringValue(element, "@tag", m_tag);
        m_count = GetNodeIntValue(element, "@count", m_count.load());
        Trace("deserialize " + m_tag);
        return 0;
    }

private:
    std::mutex m_lock;
    std::string m_tag;
    std::atomic<int> m_count{0};
};

NEXOLIN_PLUGIN_EXPORTS(TTestMemo, "TTestMemo")
