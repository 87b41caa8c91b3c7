/*
 * Builds the controller's three built-in module classes by index and records each new module in a
 * set guarded by a mutex. DestroyInstance deletes only pointers found in that set. The destructor
 * only logs modules still in the set and does not delete them.
 */
#include "ModulesFactoryInternal.h"

#include <string>

#include "Catalogue.h"
#include "FormatArgs.h"
#include "Log.h"

#include "ModuleSchemeManager.h"
#include "ModuleSchemePort.h"

namespace {

// Order must match the cases in CreateInstance: 0 is the scheme manager, 1 the input port (false),
// 2 the output port (true).
const char* const kClasses[] = {"TPluginScheme", "TPluginSchemeInput", "TPluginSchemeOutput"};

}  // namespace

CModulesFactoryInternal::CModulesFactoryInternal(IModulesFactory* factory, IEnvironmentInterface* environment,
                                                 IProcessor* processor)
    : m_pFactory(factory), m_pEnvironment(environment), m_pProcessor(processor)
{
}

CModulesFactoryInternal::~CModulesFactoryInternal()
{
    // A module still alive here belongs to a scheme that was never closed; the plug-in libraries have
    // already taken the modules inside it, so destroying it now would touch freed modules. It is left.
    const int left = InstanceCount();
    if (left > 0)
        LogEvent(FormatArgs(TrSarvena("Встроенные модули не уничтожены до удаления фабрики: %0"),
                            std::to_string(left).c_str()));
}

std::string CModulesFactoryInternal::GetClass(int index)
{
    // For example, index 3 or -1 yields "".
    return index >= 0 && index < 3 ? kClasses[index] : "";
}

int CModulesFactoryInternal::CreateInstance(IBasePluginInterface*& module, int index, const char* name)
{
    IBasePluginInterface* created = nullptr;
    switch (index) {
    case 0:
        created = new CPluginSchemeManager(m_pFactory, m_pEnvironment, m_pProcessor);
        break;
    case 1:
        created = new TPluginSchemePort(false);
        break;
    case 2:
        created = new TPluginSchemePort(true);
        break;
    default:
        return SVA_ERROR_UNKNOWN_CLASS;
    }
    created->SetName(name);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The module is registered before it is returned, so a DestroyInstance on another thread
        // can already find it.
        m_Instances.insert(created);
    }
    module = created;
    return 0;
}

int CModulesFactoryInternal::DestroyInstance(IBasePluginInterface* module)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Erasing first makes a second destroy of the same pointer return -6 instead of deleting
        // it twice.
        if (!module || m_Instances.erase(module) == 0) return SVA_ERROR_MODULE_NOT_FOUND;
    }
    // The delete runs after the lock is released, so a destructor that destroys other modules
    // through this factory does not block on the non-recursive mutex.
    delete module;
    return 0;
}

int CModulesFactoryInternal::InstanceCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_Instances.size());
}
