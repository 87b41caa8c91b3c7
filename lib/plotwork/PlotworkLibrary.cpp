/*
 * Loads diagram plug-in shared libraries and binds their exports: Open checks the four required
 * exports and the plug-in type, runs Initialize and keeps Finalize for Close. CreateFilter and
 * CreatePage get new instances from CreateInstance, and Destroy hands them back to the same
 * library's DestroyInstance. Close clears that binding, so instances must go through Destroy
 * before Close or the destructor. CPlotworkLibraries opens each .so file of a folder in sorted
 * path order, keeps the ones that open, and notes the rest.
 */
#include "PlotworkLibrary.h"

#include <algorithm>
#include <filesystem>

#include "Filter.h"
#include "PropPage.h"

CPlotworkLibrary::~CPlotworkLibrary()
{
    Close();
}

bool CPlotworkLibrary::Open(const std::string& path, std::string& error)
{
    // Reopening an object first finalizes and unloads the library it held.
    Close();
    if (!m_library.Open(path)) {
        error = m_library.LastError();
        return false;
    }
    auto name = m_library.Function<PlotworkGetText>("GetPluginName");
    auto type = m_library.Function<PlotworkGetText>("GetPluginType");
    m_create = m_library.Function<PlotworkCreate>("CreateInstance");
    m_destroy = m_library.Function<PlotworkDestroy>("DestroyInstance");
    // On any failure the bound pointers are cleared and the library unloaded, so Create* returns
    // null and Destroy does nothing.
    if (!name || !type || !m_create || !m_destroy) {
        error = "not a diagram plug-in library (GetPluginName, GetPluginType, CreateInstance or DestroyInstance missing)";
        m_create = nullptr;
        m_destroy = nullptr;
        m_library.Close();
        return false;
    }
    const char* n = name();
    const char* t = type();
    // A null text from the library becomes empty, and an empty name is refused just below.
    m_name = n ? n : "";
    m_type = t ? t : "";
    // The type must equal one of the two constants exactly. The message quotes the type even when
    // only the name was empty.
    if (m_name.empty() || (m_type != kPluginTypeFilter && m_type != kPluginTypePage)) {
        error = "unknown plug-in type \"" + m_type + "\"";
        m_create = nullptr;
        m_destroy = nullptr;
        m_library.Close();
        return false;
    }
    // Initialize is optional and runs only once both checks have passed.
    if (auto init = m_library.Function<PlotworkPackage>("Initialize")) init();
    m_finalize = m_library.Function<PlotworkPackage>("Finalize");
    return true;
}

void CPlotworkLibrary::Close()
{
    // The destructor after a failed or repeated Close does nothing here.
    if (!m_library.IsOpen()) return;
    // Finalize runs while the library is still loaded, before it is unloaded.
    if (m_finalize) m_finalize();
    m_finalize = nullptr;
    m_create = nullptr;
    m_destroy = nullptr;
    m_library.Close();
}

CFilter* CPlotworkLibrary::CreateFilter()
{
    if (!IsFilter() || !m_create) return nullptr;
    // The export macro casts the new object to its base before returning it, so this cast back is
    // the matching conversion. A CDynamicFilter also learns which plug-in it came from.
    auto* f = static_cast<CFilter*>(m_create());
    if (auto* d = dynamic_cast<CDynamicFilter*>(f)) d->SetPluginName(m_name);
    return f;
}

CPropPageBase* CPlotworkLibrary::CreatePage()
{
    if (!IsPage() || !m_create) return nullptr;
    return static_cast<CPropPageBase*>(m_create());
}

void CPlotworkLibrary::Destroy(void* instance)
{
    if (instance && m_destroy) m_destroy(instance);
}

int CPlotworkLibraries::Load(const std::string& folder, std::vector<std::string>* notes)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // Errors go into ec instead of throwing, so an unreadable folder loads nothing and returns 0.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".so") files.push_back(fs::absolute(entry.path()));
    // Sorting gives a fixed order, and the Find methods return the first match. With two libraries
    // of the same name and type, the earlier path wins.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const fs::path& file : files) {
        auto lib = std::make_unique<CPlotworkLibrary>();
        std::string error;
        if (!lib->Open(file.string(), error)) {
            // Notes carry only the file name, as in "x.so: unknown plug-in type ...".
            if (notes) notes->push_back(file.filename().string() + ": " + error);
            continue;
        }
        m_libraries.push_back(std::move(lib));
        ++loaded;
    }
    return loaded;
}

CPlotworkLibrary* CPlotworkLibraries::FindFilter(const std::string& pluginName) const
{
    for (const auto& l : m_libraries)
        if (l->IsFilter() && l->PluginName() == pluginName) return l.get();
    return nullptr;
}

CPlotworkLibrary* CPlotworkLibraries::FindPage(const std::string& pluginName) const
{
    for (const auto& l : m_libraries)
        if (l->IsPage() && l->PluginName() == pluginName) return l.get();
    return nullptr;
}
