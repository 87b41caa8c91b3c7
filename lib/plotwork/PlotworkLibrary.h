#pragma once
// The diagram side's plug-in libraries: trace filters ("FILTER_DYNAMIC") and property pages ("PROPPAGE").
// Each exports GetPluginName, GetPluginType, CreateInstance and DestroyInstance, and may export the
// package pair Initialize/Finalize, called after loading and before unloading.
#include <memory>
#include <string>
#include <vector>

#include <DynamicLibrary.h>

#include "PlotworkApi.h"

class CFilter;
class CPropPageBase;

constexpr const char* kPluginTypeFilter = "FILTER_DYNAMIC";
constexpr const char* kPluginTypePage = "PROPPAGE";

// The export signatures every such library offers (extern "C").
using PlotworkGetText = const char* (*)();
using PlotworkCreate = void* (*)();
using PlotworkDestroy = int (*)(void*);
using PlotworkPackage = void (*)();

// The exports of a diagram plug-in library whose objects are `ClassT`, handed out as `BaseT` (CFilter or
// CPropPageBase), with its plug-in name and type ("FILTER_DYNAMIC" or "PROPPAGE"), and an empty package pair:
//   PLOTWORK_PLUGIN_EXPORTS(CTempora, CFilter, "GATING", "FILTER_DYNAMIC")
#define PLOTWORK_PLUGIN_EXPORTS(ClassT, BaseT, PluginName, PluginType)                                 \
    extern "C" __attribute__((visibility("default"))) const char* GetPluginName() { return PluginName; } \
    extern "C" __attribute__((visibility("default"))) const char* GetPluginType() { return PluginType; } \
    extern "C" __attribute__((visibility("default"))) void* CreateInstance()                           \
    {                                                                                                  \
        return static_cast<BaseT*>(new ClassT);                                                        \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) int DestroyInstance(void* instance)              \
    {                                                                                                  \
        delete static_cast<BaseT*>(instance);                                                          \
        return 0;                                                                                      \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) void Initialize() {}                             \
    extern "C" __attribute__((visibility("default"))) void Finalize() {}

class PLOTWORK_API CPlotworkLibrary {
public:
    CPlotworkLibrary() = default;
    ~CPlotworkLibrary();
    CPlotworkLibrary(const CPlotworkLibrary&) = delete;
    CPlotworkLibrary& operator=(const CPlotworkLibrary&) = delete;

    // Opens the library by absolute path and binds its exports; false with a message when it is not a
    // diagram plug-in library (missing exports, an unknown type).
    bool Open(const std::string& path, std::string& error);
    void Close();

    const std::string& Path() const { return m_library.Path(); }
    const std::string& PluginName() const { return m_name; }
    const std::string& PluginType() const { return m_type; }
    bool IsFilter() const { return m_type == kPluginTypeFilter; }
    bool IsPage() const { return m_type == kPluginTypePage; }

    // A new filter (filter libraries) or page (page libraries); null otherwise. Free with Destroy.
    CFilter* CreateFilter();
    CPropPageBase* CreatePage();
    void Destroy(void* instance);

private:
    platform::CDynamicLibrary m_library;
    std::string m_name, m_type;
    PlotworkCreate m_create = nullptr;
    PlotworkDestroy m_destroy = nullptr;
    PlotworkPackage m_finalize = nullptr;
};

// Every diagram plug-in library of a folder (*.so, in name order); others are skipped with a note.
class PLOTWORK_API CPlotworkLibraries {
public:
    // Returns the number of libraries loaded; `notes` gets one line per file skipped.
    int Load(const std::string& folder, std::vector<std::string>* notes = nullptr);
    void Clear() { m_libraries.clear(); }
    CPlotworkLibrary* FindFilter(const std::string& pluginName) const;
    CPlotworkLibrary* FindPage(const std::string& pluginName) const;
    const std::vector<std::unique_ptr<CPlotworkLibrary>>& Libraries() const { return m_libraries; }

private:
    std::vector<std::unique_ptr<CPlotworkLibrary>> m_libraries;
};
