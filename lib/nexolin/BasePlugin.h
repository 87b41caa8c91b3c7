#pragma once
// Base classes of every plug-in module. CExBasePlugin implements the host's interface and leads its
// operations to the module's virtual Register, Initialize, Process, Serialize, Deserialize and Finalize;
// CBasePlugin adds a worker thread (used by the modules that need one).
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ThreadObject.h>

#include "LinkPoint.h"
#include "PluginInterface.h"

class QWidget;
class CBasePacket;

class NEXOLIN_API CExBasePlugin : public IBasePluginInterface {
public:
    CExBasePlugin();
    ~CExBasePlugin() override;
    CExBasePlugin(const CExBasePlugin&) = delete;
    CExBasePlugin& operator=(const CExBasePlugin&) = delete;

    // ---- IBasePluginInterface
    CInLinkPoint* GetInLinkPoint(int index) override;
    COutLinkPoint* GetOutLinkPoint(int index) override;
    int GetInLinkPointCount() override;
    int GetOutLinkPointCount() override;
    void SetName(const char* name) override;
    const char* Name() override;
    bool Initialized() override { return m_bInitialized.load(); }
    int DoInitialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int DoFinalize() override;
    int DoDeserialize(pugi::xml_node element, const char* name) override;
    int DoSerialize(pugi::xml_node element, const char* name) override;
    int DoProcess() override;
    int DoRegister(pugi::xml_node parameters) override;
    bool GetReadyFinalize() override { return true; }
    // The name given by the library's GetPluginName, else the C++ class name.
    const char* ClassName() override;
    IAutomationObject* GetAutomationObject() override { return nullptr; }

    // ---- the module's own operations (all optional)
    // Declares the link points; called once before wiring.
    virtual int Register(pugi::xml_node parameters);
    virtual int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters);
    virtual int Process();
    // 0 when the module wrote a state (the default writes none and answers -1).
    virtual int Serialize(pugi::xml_node element, const char* name);
    virtual int Deserialize(pugi::xml_node element, const char* name);
    virtual int Finalize();

    // ---- link points, in registration (index) order; owned by the module
    CInLinkPoint* RegisterInLinkPoint(const char* name, const CClassSet& classes, ELinkPointType type = LP_DEFAULT,
                                      InLinkEventHandler handler = {}, bool useGuiThread = false);
    template <class T>
    CInLinkPoint* RegisterInLinkPoint(const char* name, const CClassSet& classes, ELinkPointType type, T* object,
                                      void (T::*method)(ISubscriber*, CBasePacket*, bool&), bool useGuiThread = false)
    {
        CInLinkPoint* lp = RegisterInLinkPoint(name, classes, type);
        if (lp) lp->SetEventHandler(object, method, useGuiThread);
        return lp;
    }
    COutLinkPoint* RegisterOutLinkPoint(const char* name, const CClassSet& classes, ELinkPointType type = LP_DEFAULT);
    // Null when there is none of that name.
    CInLinkPoint* GetInLinkPoint(const char* name);
    COutLinkPoint* GetOutLinkPoint(const char* name);
    CInLinkPoint* GetInLinkPoint(const std::string& name) { return GetInLinkPoint(name.c_str()); }
    COutLinkPoint* GetOutLinkPoint(const std::string& name) { return GetOutLinkPoint(name.c_str()); }

    // Offers the packet once: 0 when it is gone (the queue took it, or the output has no wire and it was
    // deleted); otherwise the caller keeps it and offers it again later. Without a packet: 0, no effect.
    int TrySend(CBasePacket* packet, IOutLinkPoint* output);

    // The environment given at initialisation, else the process-wide one.
    IEnvironmentInterface* GetEnvironment();
    // The host window owning the module's dialogs and menus; null headless.
    QWidget* GetParent();

    void SetClassName(const char* className) { m_className = className ? className : ""; }

protected:
    IEnvironmentInterface* m_pEnvironment = nullptr;

private:
    std::string m_name;
    std::string m_className;
    std::atomic<bool> m_bInitialized{false};
    std::vector<std::unique_ptr<CInLinkPoint>> m_inputs;
    std::vector<std::unique_ptr<COutLinkPoint>> m_outputs;
    // The link points by name: a module whose scheme names many inputs registers and wires each at once, not
    // after a walk over those before it.
    std::unordered_map<std::string, CInLinkPoint*> m_inputNames;
    std::unordered_map<std::string, COutLinkPoint*> m_outputNames;
};

class NEXOLIN_API CBasePlugin : public CThreadObject, public CExBasePlugin {
public:
    CBasePlugin();
    ~CBasePlugin() override;
    // Modules without a worker thread never start it; the default cycle only idles.
    void ThreadCycle() override;
};

// Gives a module created by a plug-in library its class name (the library's GetPluginName).
NEXOLIN_API void NexolinSetPluginClassName(IBasePluginInterface* plugin, const char* className);

// The three exports of a plug-in library with one module class:
//   NEXOLIN_PLUGIN_EXPORTS(TSweeprig, "TSweeprig")
// DestroyInstance answers a null module with NullResult (NEXOLIN_PLUGIN_EXPORTS: SVA_ERROR).
#define NEXOLIN_PLUGIN_EXPORTS(ClassT, PluginName) NEXOLIN_PLUGIN_EXPORTS_NULL(ClassT, PluginName, SVA_ERROR)
#define NEXOLIN_PLUGIN_EXPORTS_NULL(ClassT, PluginName, NullResult)                               \
    extern "C" __attribute__((visibility("default"))) const char* GetPluginName()                 \
    {                                                                                             \
        return PluginName;                                                                        \
    }                                                                                             \
    extern "C" __attribute__((visibility("default"))) IBasePluginInterface* CreateInstance()     \
    {                                                                                             \
        try {                                                                                     \
            IBasePluginInterface* p = new ClassT();                                               \
            NexolinSetPluginClassName(p, PluginName);                                             \
            return p;                                                                             \
        } catch (...) {                                                                           \
            return nullptr;                                                                       \
        }                                                                                         \
    }                                                                                             \
    extern "C" __attribute__((visibility("default"))) int DestroyInstance(IBasePluginInterface* p) \
    {                                                                                             \
        if (!p) return NullResult;                                                                \
        try {                                                                                     \
            delete p;                                                                             \
            return SVA_OK;                                                                        \
        } catch (...) {                                                                           \
            return SVA_ERROR;                                                                     \
        }                                                                                         \
    }
