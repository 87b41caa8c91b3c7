/*
 * Carries the host's calls into a module: the Do* entry points forward to the module's virtual
 * operations. DoInitialize and DoFinalize also keep the environment pointer and the flag that
 * Initialized reports. Link points live in two vectors that own them and fix their index order,
 * while two name maps hold raw pointers into those vectors for lookup by name. TrySend settles who
 * owns a packet after one offer. ClassName names the module either from the plug-in library or
 * from the demangled C++ type.
 */
#include "BasePlugin.h"

#include <Assert.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "BasePacket.h"
#include "Environment.h"
#include "NexolinException.h"

CExBasePlugin::CExBasePlugin() = default;

// The name maps hold raw pointers to the link points, so they are emptied before the vectors
// destroy what those pointers refer to.
CExBasePlugin::~CExBasePlugin()
{
    // Inputs unsubscribe from their queues as they go.
    m_inputNames.clear();
    m_outputNames.clear();
    m_inputs.clear();
    m_outputs.clear();
}

CInLinkPoint* CExBasePlugin::GetInLinkPoint(int index)
{
    // The size is cast to int so that a negative index fails the same test: with two inputs, index
    // -1 and index 2 both give null.
    if (index < 0 || index >= static_cast<int>(m_inputs.size())) return nullptr;
    return m_inputs[static_cast<size_t>(index)].get();
}

COutLinkPoint* CExBasePlugin::GetOutLinkPoint(int index)
{
    if (index < 0 || index >= static_cast<int>(m_outputs.size())) return nullptr;
    return m_outputs[static_cast<size_t>(index)].get();
}

int CExBasePlugin::GetInLinkPointCount()
{
    return static_cast<int>(m_inputs.size());
}

int CExBasePlugin::GetOutLinkPointCount()
{
    return static_cast<int>(m_outputs.size());
}

void CExBasePlugin::SetName(const char* name)
{
    m_name = name ? name : "";
}

const char* CExBasePlugin::Name()
{
    return m_name.c_str();
}

const char* CExBasePlugin::ClassName()
{
    // Computed once and cached; a name set earlier through SetClassName (as the plug-in exports
    // do) is kept. __cxa_demangle returns a malloc'd buffer that is freed here, and when it fails
    // (status not 0) the raw mangled name is used.
    if (m_className.empty()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
        m_className = (status == 0 && demangled) ? demangled : typeid(*this).name();
        std::free(demangled);
    }
    return m_className.c_str();
}

int CExBasePlugin::DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters)
{
    // Stored before Initialize runs, so GetEnvironment called from the module's Initialize already
    // returns this environment.
    m_pEnvironment = environment;
    int result = Initialize(environment, parameters);
    // Set even after a failed Initialize, so that the module is finalised like the others.
    m_bInitialized.store(true);
    return result;
}

int CExBasePlugin::DoFinalize()
{
    // Cleared first: the queues stop announcing packets to a module that is going down.
    m_bInitialized.store(false);
    return Finalize();
}

int CExBasePlugin::DoDeserialize(pugi::xml_node element, const char* name)
{
    return Deserialize(element, name);
}

int CExBasePlugin::DoSerialize(pugi::xml_node element, const char* name)
{
    return Serialize(element, name);
}

int CExBasePlugin::DoProcess()
{
    return Process();
}

int CExBasePlugin::DoRegister(pugi::xml_node parameters)
{
    return Register(parameters);
}

int CExBasePlugin::Register(pugi::xml_node)
{
    return SVA_OK;
}

int CExBasePlugin::Initialize(IEnvironmentInterface*, pugi::xml_node)
{
    return SVA_OK;
}

int CExBasePlugin::Process()
{
    return SVA_OK;
}

int CExBasePlugin::Serialize(pugi::xml_node, const char*)
{
    return SVA_ERROR;
}

int CExBasePlugin::Deserialize(pugi::xml_node, const char*)
{
    return SVA_OK;
}

int CExBasePlugin::Finalize()
{
    return SVA_OK;
}

CInLinkPoint* CExBasePlugin::RegisterInLinkPoint(const char* name, const CClassSet& classes, ELinkPointType type,
                                                 InLinkEventHandler handler, bool useGuiThread)
{
    // A null name is registered as the empty string, so two unnamed inputs collide like two equal
    // names. On a duplicate the existing point comes back unchanged, and the new classes, type,
    // handler and thread choice are dropped.
    const char* n = name ? name : "";
    // A second input of the same name could never be wired; the first one answers for both.
    if (CInLinkPoint* existing = GetInLinkPoint(n)) {
        PAssertFunction(__DATE__, "BasePlugin", "CExBasePlugin", "RegisterInLinkPoint", "GetInLinkPoint(name)==NULL",
                        __LINE__, Name());
        return existing;
    }
    // The vector owns the point and fixes its index, and the map entry points into it, so the two
    // are always added together.
    m_inputs.push_back(std::make_unique<CInLinkPoint>(n, classes, this, type, std::move(handler), useGuiThread));
    m_inputNames.emplace(n, m_inputs.back().get());
    return m_inputs.back().get();
}

COutLinkPoint* CExBasePlugin::RegisterOutLinkPoint(const char* name, const CClassSet& classes, ELinkPointType type)
{
    const char* n = name ? name : "";
    if (COutLinkPoint* existing = GetOutLinkPoint(n)) {
        PAssertFunction(__DATE__, "BasePlugin", "CExBasePlugin", "RegisterOutLinkPoint",
                        "GetOutLinkPoint(name)==NULL", __LINE__, Name());
        return existing;
    }
    m_outputs.push_back(std::make_unique<COutLinkPoint>(n, classes, this, type));
    m_outputNames.emplace(n, m_outputs.back().get());
    return m_outputs.back().get();
}

CInLinkPoint* CExBasePlugin::GetInLinkPoint(const char* name)
{
    if (!name) return nullptr;
    const auto it = m_inputNames.find(name);
    return it == m_inputNames.end() ? nullptr : it->second;
}

COutLinkPoint* CExBasePlugin::GetOutLinkPoint(const char* name)
{
    if (!name) return nullptr;
    const auto it = m_outputNames.find(name);
    return it == m_outputNames.end() ? nullptr : it->second;
}

int CExBasePlugin::TrySend(CBasePacket* packet, IOutLinkPoint* output)
{
    if (!packet) return SVA_OK;
    if (!output) {
        // Same as an output without a wire: nobody would ever take the packet.
        PAssertFunction(__DATE__, "BasePlugin", "CExBasePlugin", "TrySend", "output!=NULL", __LINE__, Name());
        delete packet;
        return SVA_OK;
    }
    // Any result other than SVA_ERROR_NO_LINK is passed back unchanged, so a caller seeing a
    // non-zero result still owns the packet.
    int result;
    try {
        result = output->Send(packet);
    } catch (const CNexolinException& e) {
        // A dead packet: it is not ours to delete.
        PAssertFunction(__DATE__, "BasePlugin", "CExBasePlugin", "TrySend", "CAllocationChecker::Allocated(packet)",
                        __LINE__, e.what());
        return SVA_ERROR;
    }
    // The output has no wire: the packet is deleted here and reported as sent, so callers handle
    // this like a successful send.
    if (result == SVA_ERROR_NO_LINK) {
        delete packet;
        return SVA_OK;
    }
    return result;
}

IEnvironmentInterface* CExBasePlugin::GetEnvironment()
{
    // Before DoInitialize the member is null and the process-wide environment answers.
    return m_pEnvironment ? m_pEnvironment : ::GetEnvironment();
}

QWidget* CExBasePlugin::GetParent()
{
    IEnvironmentInterface* env = GetEnvironment();
    return env ? env->GetParent() : nullptr;
}

CBasePlugin::CBasePlugin() = default;

CBasePlugin::~CBasePlugin()
{
    // Modules stop their thread in Finalize; this only makes sure no cycle outlives the base.
    ThreadJoin();
}

// The default cycle does no work of its own beyond ThreadWaitStop(100).
void CBasePlugin::ThreadCycle()
{
    ThreadWaitStop(100);
}

void NexolinSetPluginClassName(IBasePluginInterface* plugin, const char* className)
{
    // A module that does not derive from CExBasePlugin is left as it is, without an error.
    if (auto* p = dynamic_cast<CExBasePlugin*>(plugin)) p->SetClassName(className);
}
