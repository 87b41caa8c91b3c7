// The plug-in library Presetor: its one module class and the server of its automation class.
#include "CommandConst_COM.h"
#include "Presetor.h"

NEXOLIN_PLUGIN_EXPORTS(TPresetor, "TPresetor")

// The library's automation server entry points, in the forms of the controller's.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const char* classId,
                                                                           AutoPtr<IAutomationObject>* object)
{
    return PresetorGetClassObject(classId, object);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return PresetorCanUnloadNow();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return PresetorRegisterServer();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return PresetorUnregisterServer();
}
