#include <VersionInfo.h>

#include "Correctix.h"
#include "VX7Calibrator_COM.h"

SARVENA_VERSION_INFO("1.0.0.0", "Модуль калибровки VX7");

// A null module is nothing to destroy: not an error.
NEXOLIN_PLUGIN_EXPORTS_NULL(TCorrectix, "TCorrectix", SVA_OK)

// The library's automation server entry points, in the forms of the controller's.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const char* classId,
                                                                           AutoPtr<IAutomationObject>* object)
{
    return CorrectixGetClassObject(classId, object);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return CorrectixCanUnloadNow();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return CorrectixRegisterServer();
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return CorrectixUnregisterServer();
}
