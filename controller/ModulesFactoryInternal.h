#pragma once
#include "ModulesFactory.h"

// The classes that the controller offers itself. It holds no classes yet; the scheme and port modules
// come with the nested schemes.
class CONTROLLER_API CModulesFactoryInternal : public IModulesFactory {
public:
    CModulesFactoryInternal(IModulesFactory* factory, IEnvironmentInterface* environment, IProcessor* processor)
        : m_pFactory(factory), m_pEnvironment(environment), m_pProcessor(processor)
    {
    }

    std::string GetInfoString() override { return "info"; }
    int Count() override { return 0; }
    std::string GetClass(int) override { return {}; }
    std::string GetFileName(int) override { return "Controller.dll"; }
    std::string GetVersion(int) override { return "1.0"; }
    std::string GetDescription(int) override { return "Internal module"; }
    int CreateInstance(IBasePluginInterface*& module, int, const char*) override
    {
        module = nullptr;
        return -1;
    }
    int DestroyInstance(IBasePluginInterface*) override { return -6; }

private:
    IModulesFactory* m_pFactory;
    IEnvironmentInterface* m_pEnvironment;
    IProcessor* m_pProcessor;
};
