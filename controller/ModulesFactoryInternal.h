#pragma once
#include <mutex>
#include <set>

#include "ModulesFactory.h"

// The classes that the controller offers itself: the nested scheme module and its two port modules.
class CONTROLLER_API CModulesFactoryInternal : public IModulesFactory {
public:
    // factory: the aggregate that owns this one; nested schemes create their inner modules through it.
    CModulesFactoryInternal(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor);
    ~CModulesFactoryInternal() override;
    CModulesFactoryInternal(const CModulesFactoryInternal&) = delete;
    CModulesFactoryInternal& operator=(const CModulesFactoryInternal&) = delete;

    std::string GetInfoString() override { return "info"; }
    int Count() override { return 3; }
    // "TPluginScheme", "TPluginSchemeInput", "TPluginSchemeOutput"; "" for any other index.
    std::string GetClass(int index) override;
    std::string GetFileName(int) override { return "Controller.dll"; }
    std::string GetVersion(int) override { return "1.0"; }
    std::string GetDescription(int) override { return "Internal module"; }
    // -10 for an index other than 0, 1, 2 (the pointer is left as it is). Registration is the caller's.
    int CreateInstance(IBasePluginInterface*& module, int index, const char* name) override;
    // 0 for a module that this factory made; -6 for any other, which is left alone.
    int DestroyInstance(IBasePluginInterface* module) override;

    int InstanceCount() const;

private:
    IModulesFactory* m_pFactory;
    IEnvironmentInterface* m_pEnvironment;
    IProcessor* m_pProcessor;
    mutable std::mutex m_lock;
    std::set<IBasePluginInterface*> m_Instances;
};
