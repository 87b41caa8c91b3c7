/*
 * Serves the class "Presetor.CommandConst_COM" to scripts through one static automation server
 * that lives as long as the library. Each object created by that server forwards the Value
 * property and the Validate method to a TPresetor module. The object gets that module through
 * SetModule. Every member call holds a CCall, which counts the calls in progress under m_callLock.
 * This count lets SetModule(nullptr) wait until no call still touches the module. The free
 * functions at the end expose the server's entry points.
 */
#include "CommandConst_COM.h"

#include <chrono>
#include <exception>

#include "Presetor.h"

namespace {

CAutomationServer& Server()
{
    // Goes with the library; objects that scripts still hold keep counting against its counter safely.
    static CAutomationServer server("Presetor");
    return server;
}

SAutomationClass CommandConstClass()
{
    using namespace presetor_automation;
    // The factory lambda makes a new object for each creation request; the server hands it out
    // behind an AutoPtr.
    return SAutomationClass{kProgID, kCLSID_CommandConst_COM, kClassDescription,
                            [] { return AutoPtr<IAutomationObject>(MakeAuto<TCommandConst_COMImpl>()); }};
}

// The class is offered while the library is loaded: a library unloaded must not leave its factory behind.
struct SClassRegistration {
    SClassRegistration() { Server().RegisterClass(CommandConstClass()); }
    ~SClassRegistration() { Server().UnregisterClasses(); }
} g_registration;

}  // namespace

TCommandConst_COMImpl::TCommandConst_COMImpl()
    : CAutomationObject(presetor_automation::kProgID, "ICommandConst_COM", &Server())
{
    using namespace presetor_automation;
    AddPropertyGet(DISPID_Value, "Value", &TCommandConst_COMImpl::get_Value);
    AddPropertyPut(DISPID_Value, "Value", &TCommandConst_COMImpl::put_Value);
    AddMethod(DISPID_Validate, "Validate", &TCommandConst_COMImpl::Validate);
    EnableEvents("ICommandConst_COMEvents");
}

TCommandConst_COMImpl::~TCommandConst_COMImpl() = default;

// The module pointer is read once, under the lock, and the call is counted only when there is a
// module. This keeps the destructor's decrement paired with this increment, and keeps the module
// fixed for the whole call.
TCommandConst_COMImpl::CCall::CCall(TCommandConst_COMImpl& o) : m_o(o)
{
    std::lock_guard<std::mutex> g(o.m_callLock);
    m_module = o.m_pModule;
    if (m_module) ++o.m_calls;
}

TCommandConst_COMImpl::CCall::~CCall()
{
    if (!m_module) return;
    std::lock_guard<std::mutex> g(m_o.m_callLock);
    if (--m_o.m_calls == 0) m_o.m_callsDone.notify_all();
}

void TCommandConst_COMImpl::SetModule(TPresetor* module)
{
    std::unique_lock<std::mutex> l(m_callLock);
    m_pModule = module;
    // A Validate still waiting sees its module finalised and ends within milliseconds.
    if (!module) m_callsDone.wait_for(l, std::chrono::seconds(5), [&] { return m_calls == 0; });
}

HRESULT TCommandConst_COMImpl::get_Value(std::int32_t index, double* result)
{
    *result = 0;
    try {
        CCall call(*this);
        TPresetor* m = call.Module();
        if (!m) return E_POINTER;
        // An out-of-range index makes GetElementValue return false.
        if (!m->GetElementValue(index, *result)) {
            *result = 0;
            return E_INVALIDARG;
        }
        return S_OK;
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    }
}

HRESULT TCommandConst_COMImpl::put_Value(std::int32_t index, double value)
{
    try {
        CCall call(*this);
        TPresetor* m = call.Module();
        if (!m) return E_POINTER;
        return m->SetControlValue(index, value) ? S_OK : E_INVALIDARG;
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    }
}

HRESULT TCommandConst_COMImpl::Validate(std::int32_t* result)
{
    try {
        CCall call(*this);
        TPresetor* m = call.Module();
        if (!m) {
            *result = E_POINTER;
            return E_POINTER;
        }
        *result = m->Validate();
        return S_OK;
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    }
}

HRESULT PresetorGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object)
{
    if (!object) return E_POINTER;
    object->Reset();
    const std::string id = classId ? classId : "";
    // A null classId becomes an empty string, and an empty id is rejected before the server is
    // asked.
    if (id.empty()) return CLASS_E_CLASSNOTAVAILABLE;
    return Server().CreateObject(id, *object);
}

HRESULT PresetorCanUnloadNow()
{
    return Server().CanUnloadNow();
}

HRESULT PresetorRegisterServer()
{
    return Server().RegisterClass(CommandConstClass());
}

HRESULT PresetorUnregisterServer()
{
    Server().UnregisterClasses();
    return S_OK;
}

void PresetorLockServer(bool lock)
{
    Server().LockServer(lock);
}
