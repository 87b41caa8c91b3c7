#pragma once
// Small modules that the controller's tests load from real plug-in libraries. Each traces its life to the
// event log as "[t] <name> <step>", and reports what it saw through its serialised state.
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "BasePlugin.h"
#include "Log.h"
#include "Packets.h"
#include "XmlHelpers.h"

inline std::string ThreadTag()
{
    return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

inline CClassSet NumberClasses()
{
    CClassSet s(CDoublePacket::Class());
    s.Add(CDoubleVector::Class());
    return s;
}

class TTracedModule : public CExBasePlugin {
public:
    ~TTracedModule() override { Trace("destroy"); }
    int DoRegister(pugi::xml_node parameters) override
    {
        Trace("created");
        return CExBasePlugin::DoRegister(parameters);
    }
    void Trace(const std::string& step) { LogEvent("[t] " + std::string(Name()) + " " + step); }

    int Initialize(IEnvironmentInterface*, pugi::xml_node) override
    {
        Trace("init");
        return 0;
    }
    int Finalize() override
    {
        Trace("fin");
        return 0;
    }
    int Deserialize(pugi::xml_node element, const char*) override
    {
        if (GetNodeBoolValue(element, "@throw")) throw std::runtime_error("state refused");
        Trace("deserialize " + GetNodeStringValue(element, "@tag"));
        return 0;
    }
    bool GetReadyFinalize() override { return m_ready; }

protected:
    bool m_ready = true;
};
