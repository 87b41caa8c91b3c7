#include "SchemeAutomation.h"

#include "SchemeManager.h"

namespace {

CAutomationServer& Server()
{
    // Never destroyed: objects that scripts still hold at exit keep counting against it safely.
    static CAutomationServer* server = new CAutomationServer("Controller");
    return *server;
}

SAutomationClass SchemeManagerClass()
{
    return SAutomationClass{scheme_automation::kProgID, scheme_automation::kCLSID_SchemeManager,
                            scheme_automation::kClassDescription,
                            [] { return AutoPtr<IAutomationObject>(MakeAuto<TSchemeManagerImpl>()); }};
}

// The class is offered as soon as the library is loaded, as a server module initialised at attach.
[[maybe_unused]] const bool g_registered = SUCCEEDED(Server().RegisterClass(SchemeManagerClass()));

}  // namespace

TSchemeManagerImpl::TSchemeManagerImpl()
    : CAutomationObject(scheme_automation::kProgID, "ISchemeManager", &Server())
{
    using namespace scheme_automation;
    AddPropertyGet(DISPID_Description, "Description", &TSchemeManagerImpl::get_Description);
    AddPropertyGet(DISPID_Plugin, "Plugin", &TSchemeManagerImpl::get_Plugin);
    AddPropertyGet(DISPID_Version, "Version", &TSchemeManagerImpl::get_Version);
    // The event interface has no members and is never fired; sinks may still connect to it.
    EnableEvents("ISchemeManagerEvents");
}

TSchemeManagerImpl::~TSchemeManagerImpl() = default;

HRESULT TSchemeManagerImpl::get_Description(std::string* result)
{
    CSchemeManager* scheme = GetScheme();
    *result = scheme ? scheme->GetDescription() : std::string();
    return S_OK;
}

HRESULT TSchemeManagerImpl::get_Plugin(const std::string& name, AutoPtr<IAutomationObject>* result)
{
    result->Reset();
    CSchemeManager* scheme = GetScheme();
    if (!scheme) return E_POINTER;
    // A nested scheme's object is asked with inner names without the module's prefix.
    const std::string moduleName = scheme->MangleName(name.c_str());
    IBasePluginInterface* module = nullptr;
    if (scheme->GetPlugin(module, moduleName.c_str()) != 0 || !module) return E_INVALIDARG;
    *result = AutoPtr<IAutomationObject>::Adopt(module->GetAutomationObject());
    return *result ? S_OK : E_NOTIMPL;
}

HRESULT TSchemeManagerImpl::get_Version(std::int32_t* result)
{
    CSchemeManager* scheme = GetScheme();
    *result = scheme ? scheme->GetVersion() : 0;
    return S_OK;
}

HRESULT ControllerGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object)
{
    if (!object) return E_POINTER;
    object->Reset();
    const std::string id = classId ? classId : "";
    if (id.empty()) return CLASS_E_CLASSNOTAVAILABLE;
    return Server().CreateObject(id, *object);
}

HRESULT ControllerCanUnloadNow()
{
    return Server().CanUnloadNow();
}

HRESULT ControllerRegisterServer()
{
    return Server().RegisterClass(SchemeManagerClass());
}

HRESULT ControllerUnregisterServer()
{
    Server().UnregisterClasses();
    return S_OK;
}

void ControllerLockServer(bool lock)
{
    Server().LockServer(lock);
}
