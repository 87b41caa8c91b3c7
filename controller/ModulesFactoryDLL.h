#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ModulesFactory.h"

namespace platform {
class CDynamicLibrary;
}

// One plug-in library, which offers exactly one module class. The library is loaded only while modules
// of it exist (and briefly for the probe).
class CONTROLLER_API CModulesFactoryDLL : public IModulesFactory {
public:
    explicit CModulesFactoryDLL(const char* packagePath = nullptr);
    ~CModulesFactoryDLL() override;
    CModulesFactoryDLL(const CModulesFactoryDLL&) = delete;
    CModulesFactoryDLL& operator=(const CModulesFactoryDLL&) = delete;

    // Destroys the modules of the library bound before, then binds and probes this one; 0 or -1.
    int SetPackageFile(const char* path);
    int LoadPackage();
    // -1 while modules exist.
    int UnloadPackage();
    // Destroys every module (last first), unloads the library and forgets its path.
    int DestroyPluginInstances();

    std::string GetInfoString() override { return {}; }
    int Count() override { return 1; }
    std::string GetClass(int index) override;
    std::string GetFileName(int index) override;
    std::string GetVersion(int index) override;
    std::string GetDescription(int index) override;
    int CreateInstance(IBasePluginInterface*& module, int index, const char* name) override;
    int DestroyInstance(IBasePluginInterface* module) override;

    bool IsLoaded() const;
    int PluginCount() const { return static_cast<int>(plugins.size()); }
    const std::string& GetPackagePath() const { return m_sPackagePath; }
    // True once a module of the library could not be destroyed: the library then stays loaded for the
    // rest of the process, since its code may still be running or referenced.
    bool Pinned() const { return m_bPinned; }

private:
    void* Export(const char* name);
    void ClosePackage();

    std::string m_sPackagePath;
    std::unique_ptr<platform::CDynamicLibrary> PackageModule;
    std::vector<IBasePluginInterface*> plugins;
    std::string m_sClassName;
    std::string m_sRefusal;  // why the probe refused the library, when more is known than that it failed
    bool m_bPinned = false;
};
