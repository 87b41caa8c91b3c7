#pragma once
#include <string>
#include <vector>

#include "ControllerApi.h"
#include "PluginInterface.h"

// A source of module classes: the built-in factory, one plug-in library, or the aggregate over all.
class CONTROLLER_API IModulesFactory {
public:
    virtual std::string GetInfoString() = 0;
    virtual int Count() = 0;
    virtual std::string GetClass(int index) = 0;
    virtual std::string GetFileName(int index) = 0;
    virtual std::string GetVersion(int index) = 0;
    virtual std::string GetDescription(int index) = 0;
    // 0 and the new module (named), or an error code and no module.
    virtual int CreateInstance(IBasePluginInterface*& module, int index, const char* name) = 0;
    // 0, or -6 when the module is not one of this factory's.
    virtual int DestroyInstance(IBasePluginInterface* module) = 0;
    virtual ~IModulesFactory() = default;
};

// The factory that the host makes once over the plug-in folder: the built-in factory first, then one
// library factory per plug-in library that passes the probe, all classes numbered by one global index.
class CONTROLLER_API CModulesFactory : public IModulesFactory {
public:
    CModulesFactory(const char* pluginFolder, IEnvironmentInterface* environment, IProcessor* processor);
    ~CModulesFactory() override;
    CModulesFactory(const CModulesFactory&) = delete;
    CModulesFactory& operator=(const CModulesFactory&) = delete;

    std::string GetInfoString() override;
    int Count() override;
    std::string GetClass(int index) override;
    std::string GetFileName(int index) override;
    std::string GetVersion(int index) override;
    std::string GetDescription(int index) override;
    int CreateInstance(IBasePluginInterface*& module, int index, const char* name) override;
    int DestroyInstance(IBasePluginInterface* module) override;

    // The factory and its local index for a global class index; -1 beyond the last class.
    int GetModuleFactory(unsigned index, IModulesFactory** factory, int* localIndex);
    // The first global index whose class name equals the name exactly; -1 when none.
    int FindClass(const char* className);

    int FactoryCount() const { return static_cast<int>(m_Factories.size()); }
    IModulesFactory* GetFactory(int i) const { return m_Factories[static_cast<size_t>(i)]; }
    const std::string& GetPluginFolder() const { return m_sFolder; }

private:
    std::vector<IModulesFactory*> m_Factories;
    std::string m_sFolder;
};
