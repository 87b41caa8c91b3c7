/*
 * Gathers module classes from a built-in factory and from the plug-in libraries of one folder into
 * one numbered list. The constructor turns the folder into an absolute path with no trailing
 * slash. It puts the built-in factory first, then adds one library factory for each ".so" file, in
 * sorted name order, that accepts its package file. A global class index is resolved by walking
 * the factories in that order and summing their counts, and every per-class getter and
 * CreateInstance goes through that lookup. The aggregate owns all its factories.
 */
#include "ModulesFactory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Contract.h"
#include "FormatArgs.h"
#include "Log.h"
#include "ModulesFactoryDLL.h"
#include "ModulesFactoryInternal.h"
#include "SvFolders.h"

namespace {

// Plug-in libraries of a folder in byte order of their names, so that the class index is the same on
// every machine whatever order the file system lists them in.
std::vector<std::string> ListLibraries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads mean an unreadable folder just ends the loop with whatever names
    // were already found, instead of throwing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() != ".so") continue;
        std::error_code ec2;
        // A failed status check skips the entry, as does anything that is not a regular file.
        if (!it->is_regular_file(ec2)) continue;
        names.push_back(p.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

CModulesFactory::CModulesFactory(const char* pluginFolder, IEnvironmentInterface* environment, IProcessor* processor)
{
    std::error_code ec;
    std::string folder = pluginFolder ? pluginFolder : "";
    // Libraries are opened by absolute path only.
    if (!folder.empty()) {
        // If absolute() fails, the folder is kept as given. For example, "/opt/app/plugins/" is
        // trimmed to "/opt/app/plugins", while "/" stays because of the size check.
        auto abs = std::filesystem::absolute(folder, ec);
        if (!ec) folder = abs.lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    m_sFolder = folder;
    m_Factories.push_back(new CModulesFactoryInternal(this, environment, processor));
    if (folder.empty()) return;
    for (const std::string& name : ListLibraries(folder)) {
        auto* f = new CModulesFactoryDLL();
        // Named before it is loaded, so that a library that takes the process down is known by the log.
        LogEvent(FormatArgs("\tLoading package \"%0\"", (folder + "/" + name).c_str()));
        // A library whose SetPackageFile returns nonzero is deleted at once, and none of its
        // classes ever enter the global numbering.
        if (f->SetPackageFile((folder + "/" + name).c_str()) == 0)
            m_Factories.push_back(f);
        else
            delete f;
    }
}

CModulesFactory::~CModulesFactory()
{
    // Deleted from the back, so the library factories go before the built-in one, which was pushed
    // first.
    while (!m_Factories.empty()) {
        delete m_Factories.back();
        m_Factories.pop_back();
    }
}

int CModulesFactory::Count()
{
    int n = 0;
    for (IModulesFactory* f : m_Factories) n += f->Count();
    return n;
}

int CModulesFactory::GetModuleFactory(unsigned index, IModulesFactory** factory, int* localIndex)
{
    unsigned sum = 0;
    for (IModulesFactory* f : m_Factories) {
        // A negative count is treated as zero. With counts 3 and 5 and index 4, the first factory
        // fails (0+3 is not above 4) and sum becomes 3; the second succeeds (3+5 > 4) with local
        // index 1.
        const unsigned count = static_cast<unsigned>(std::max(0, f->Count()));
        if (sum + count > index) {
            if (factory) *factory = f;
            if (localIndex) *localIndex = static_cast<int>(index - sum);
            return 0;
        }
        sum += count;
    }
    return -1;
}

// The getters turn a failed lookup into {}, which is an empty string. A negative index becomes a
// large unsigned value before the lookup.
#define FACTORY_LOOKUP(method)                                                                        \
    IModulesFactory* pFactory = nullptr;                                                              \
    int nFactoryIndex = 0;                                                                            \
    if (!SV_CONTRACT(GetModuleFactory(static_cast<unsigned>(index), &pFactory, &nFactoryIndex) == 0,              \
                     "GetModuleFactory(dIndex, &pFactory, &nFactoryIndex)==0", "CModulesFactory", method))                                                        \
        return {};

std::string CModulesFactory::GetClass(int index)
{
    FACTORY_LOOKUP("GetClass");
    return pFactory->GetClass(nFactoryIndex);
}

std::string CModulesFactory::GetFileName(int index)
{
    FACTORY_LOOKUP("GetFileName");
    return pFactory->GetFileName(nFactoryIndex);
}

std::string CModulesFactory::GetVersion(int index)
{
    FACTORY_LOOKUP("GetVersion");
    return pFactory->GetVersion(nFactoryIndex);
}

std::string CModulesFactory::GetDescription(int index)
{
    FACTORY_LOOKUP("GetDescription");
    return pFactory->GetDescription(nFactoryIndex);
}

int CModulesFactory::CreateInstance(IBasePluginInterface*& module, int index, const char* name)
{
    module = nullptr;
    IModulesFactory* pFactory = nullptr;
    int nFactoryIndex = 0;
    // Here the negative index is rejected explicitly, before the cast to unsigned.
    if (!SV_CONTRACT(index >= 0 && GetModuleFactory(static_cast<unsigned>(index), &pFactory, &nFactoryIndex) == 0,
                     "GetModuleFactory(dIndex, &pFactory, &nFactoryIndex)==0", "CModulesFactory", "CreateInstance"))
        return -1;
    IBasePluginInterface* BP = nullptr;
    const int result = pFactory->CreateInstance(BP, nFactoryIndex, name);
    // A nonzero result is both reported and returned to the caller, and module stays null.
    SV_CONTRACT(result == 0, "pFactory->CreateInstance(BP, nFactoryIndex, szName)==0", "CModulesFactory", "CreateInstance");
    if (result != 0) return result;
    if (!SV_CONTRACT(BP != nullptr, "BP != NULL", "CModulesFactory", "CreateInstance")) return -1;
    module = BP;
    return 0;
}

int CModulesFactory::DestroyInstance(IBasePluginInterface* module)
{
    // Each factory is offered the module, newest first; the first one that answers 0 ends the
    // search.
    for (auto it = m_Factories.rbegin(); it != m_Factories.rend(); ++it)
        if ((*it)->DestroyInstance(module) == 0) return 0;
    return SVA_ERROR_MODULE_NOT_FOUND;
}

int CModulesFactory::FindClass(const char* className)
{
    const std::string wanted = className ? className : "";
    const int n = Count();
    // A linear scan over global indices, so when two sources share a class name, the built-in
    // factory or the earlier library in sorted order wins.
    for (int i = 0; i < n; ++i)
        if (GetClass(i) == wanted) return i;
    return -1;
}

std::string CModulesFactory::GetInfoString()
{
    std::string result;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        // One line per class, joined by newlines with no trailing one; an empty string when there
        // are no classes.
        if (i) result += '\n';
        result += FormatArgs("%0, вер. %1 (%2)", ExExtractFullFileName(GetFileName(i)).c_str(), GetVersion(i).c_str(),
                             GetDescription(i).c_str());
    }
    return result;
}
