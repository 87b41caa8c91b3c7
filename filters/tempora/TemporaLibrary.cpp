// The filter library's exports: the diagram side binds them by name; the automation server entry points
// stand where an in-process server's are.
#include <AutoPtr.h>
#include <PlotworkLibrary.h>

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

PLOTWORK_PLUGIN_EXPORTS(CTempora, CFilter, "GATING", "FILTER_DYNAMIC")

extern "C" {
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
