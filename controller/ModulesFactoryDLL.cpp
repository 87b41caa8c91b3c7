#include "ModulesFactoryDLL.h"

#include <mutex>

#include "Contract.h"
#include "Catalogue.h"
#include "DynamicLibrary.h"
#include "FormatArgs.h"
#include "Log.h"
#include "ProgramInfo.h"
#include "ToolWinController.h"

CModulesFactoryDLL::CModulesFactoryDLL(const char* packagePath)
{
    if (packagePath && *packagePath) SetPackageFile(packagePath);
}

CModulesFactoryDLL::~CModulesFactoryDLL()
{
    DestroyPluginInstances();
}

bool CModulesFactoryDLL::IsLoaded() const
{
    return PackageModule && PackageModule->IsOpen();
}

void* CModulesFactoryDLL::Export(const char* name)
{
    if (!SV_CONTRACT(IsLoaded(), "PackageModule!=NULL", "CModulesFactoryDLL", name)) return nullptr;
    void* f = PackageModule->Symbol(name);
    SV_CONTRACT(f != nullptr, "func!=NULL", "CModulesFactoryDLL", name);
    return f;
}

namespace {

// Libraries that must never be unloaded, kept open to the end of the process.
void KeepLoaded(std::unique_ptr<platform::CDynamicLibrary> library)
{
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<platform::CDynamicLibrary>>;
    std::lock_guard<std::mutex> g(lock);
    kept->push_back(std::move(library));
}

}  // namespace

void CModulesFactoryDLL::ClosePackage()
{
    if (!PackageModule) return;
    if (m_bPinned) {
        // Code of the library may still run or be referenced by a module that could not be destroyed.
        KeepLoaded(std::move(PackageModule));
        return;
    }
    // Calls the plug-in posted to the GUI thread hold its code: they run (and end) before it goes.
    DeliverGuiCalls();
    PackageModule.reset();
}

int CModulesFactoryDLL::SetPackageFile(const char* path)
{
    DestroyPluginInstances();
    m_sPackagePath = path ? path : "";
    m_sRefusal.clear();
    if (LoadPackage() != 0) {
        m_sPackagePath.clear();
        m_sClassName.clear();
        LogEvent(m_sRefusal.empty() ? std::string("\t\tLoading package FAILED")
                                    : "\t\tLoading package FAILED: " + m_sRefusal);
        return -1;
    }
    UnloadPackage();
    return 0;
}

int CModulesFactoryDLL::LoadPackage()
{
    if (!plugins.empty() || IsLoaded()) return -1;
    if (m_sPackagePath.empty()) return -1;
    auto lib = std::make_unique<platform::CDynamicLibrary>();
    const bool opened = lib->Open(m_sPackagePath);
    if (!SV_CONTRACT(opened, "PackageModule!=NULL", "CModulesFactoryDLL", "LoadPackage")) {
        LogEvent(FormatArgs("%0: %1", m_sPackagePath.c_str(), lib->LastError().c_str()));
        return -1;
    }
    PackageModule = std::move(lib);
    // The name points into the library: keep a copy, the library may be unloaded right after.
    auto getName = reinterpret_cast<GetPluginNameFunc>(Export("GetPluginName"));
    const char* name = getName ? getName() : nullptr;
    m_sClassName = name ? name : "";
    if (m_sClassName.empty()) {
        ClosePackage();
        return -1;
    }
    // Trace filters and property pages export the same three functions, but their objects are not modules:
    // driven through the module interface they would run undefined code. They say what they are.
    using GetPluginTypeFunc = const char* (*)();
    if (auto getType = reinterpret_cast<GetPluginTypeFunc>(PackageModule->Symbol("GetPluginType"))) {
        const char* type = getType();
        m_sRefusal = FormatArgs(TrSarvena("\"%0\": библиотека типа \"%1\" (фильтр или страница свойств), а не модуль схемы"),
                                m_sPackagePath.c_str(), type ? type : "");
        m_sClassName.clear();
        ClosePackage();
        return -1;
    }
    return 0;
}

int CModulesFactoryDLL::UnloadPackage()
{
    if (!plugins.empty()) return -1;
    ClosePackage();
    return 0;
}

int CModulesFactoryDLL::DestroyPluginInstances()
{
    while (!plugins.empty()) {
        IBasePluginInterface* module = plugins.back();
        if (DestroyInstance(module) != 0) plugins.pop_back();  // cannot happen for our own entry
    }
    ClosePackage();
    m_sPackagePath.clear();
    m_bPinned = false;  // a leaked handle stays with the library it belongs to
    return 0;
}

std::string CModulesFactoryDLL::GetClass(int index)
{
    SV_CONTRACT(index == 0, "nIndex==0", "CModulesFactoryDLL", "GetClass");
    return m_sClassName;
}

std::string CModulesFactoryDLL::GetFileName(int index)
{
    SV_CONTRACT(index == 0, "dIndex==0", "CModulesFactoryDLL", "GetFileName");
    return m_sPackagePath;
}

std::string CModulesFactoryDLL::GetVersion(int index)
{
    SV_CONTRACT(index == 0, "dIndex==0", "CModulesFactoryDLL", "GetVersion");
    CProgramInfo info;
    info.OpenInfo(m_sPackagePath.c_str());
    return info.GetVersion();
}

std::string CModulesFactoryDLL::GetDescription(int index)
{
    SV_CONTRACT(index == 0, "dIndex==0", "CModulesFactoryDLL", "GetDescription");
    CProgramInfo info;
    info.OpenInfo(m_sPackagePath.c_str());
    return info.GetDescription();
}

int CModulesFactoryDLL::CreateInstance(IBasePluginInterface*& module, int /*index*/, const char* name)
{
    module = nullptr;
    if (!IsLoaded() && LoadPackage() != 0) return -1;
    auto create = reinterpret_cast<CreateInstanceFunc>(Export("CreateInstance"));
    IBasePluginInterface* plugin = nullptr;
    try {
        plugin = create ? create() : nullptr;
    } catch (...) {
        plugin = nullptr;
    }
    if (!SV_CONTRACT(plugin != nullptr, "plugin != NULL", "CModulesFactoryDLL", "CreateInstance")) {
        if (plugins.empty()) UnloadPackage();
        return -1;
    }
    plugin->SetName(name ? name : "");
    plugins.push_back(plugin);
    module = plugin;
    return 0;
}

int CModulesFactoryDLL::DestroyInstance(IBasePluginInterface* module)
{
    int index = static_cast<int>(plugins.size()) - 1;
    while (index >= 0 && plugins[static_cast<size_t>(index)] != module) --index;
    if (index < 0) return SVA_ERROR_MODULE_NOT_FOUND;

    auto destroy = reinterpret_cast<DestroyInstanceFunc>(Export("DestroyInstance"));
    int result = -1;
    try {
        result = destroy ? destroy(module) : -1;
    } catch (...) {
        result = -1;
    }
    if (!SV_CONTRACT(result == 0, "DLLDestroyInstance(plugins[Index])==0", "CModulesFactoryDLL", "DestroyInstance")) {
        m_bPinned = true;
        LogEvent(FormatArgs(TrSarvena("Модуль не уничтожен; библиотека \"%0\" остаётся загруженной"),
                            m_sPackagePath.c_str()));
    }
    plugins.erase(plugins.begin() + index);
    if (plugins.empty()) UnloadPackage();
    return 0;
}
