// The filter library's exports: the diagram side binds them by name; the automation server entry points
// stand where an in-process server's are.
#include <AutoPtr.h>

#include "Tempora.h"
#include "Tempora_COM.h"

namespace {

SAutomationClass TemporaClass()
{
    // Made from outside (not through a filter) the object has no filter: every property answers E_POINTER.
    return {kTemporaProgID, kTemporaCLSID, "Tempora Library",
            [] { return AutoPtr<IAutomationObject>(MakeAuto<TTempora_COMImpl>(nullptr)); }};
}

}  // namespace

extern "C" {
TEMPORA_API const char* GetPluginName()
{
    return "GATING";
}
TEMPORA_API const char* GetPluginType()
{
    return "FILTER_DYNAMIC";
}
TEMPORA_API void* CreateInstance()
{
    return static_cast<CFilter*>(new CTempora);
}
TEMPORA_API int DestroyInstance(void* filter)
{
    delete static_cast<CFilter*>(filter);
    return 0;
}
TEMPORA_API void Initialize() {}
TEMPORA_API void Finalize() {}

TEMPORA_API HRESULT DllRegisterServer()
{
    return TemporaServer().RegisterClass(TemporaClass());
}
TEMPORA_API HRESULT DllUnregisterServer()
{
    TemporaServer().UnregisterClasses();
    return S_OK;
}
TEMPORA_API HRESULT DllGetClassObject(const char* progIdOrClassId, AutoPtr<IAutomationObject>* object)
{
    if (!progIdOrClassId || !object) return E_POINTER;
    return TemporaServer().CreateObject(progIdOrClassId, *object);
}
TEMPORA_API HRESULT DllCanUnloadNow()
{
    return TemporaServer().CanUnloadNow();
}
}
