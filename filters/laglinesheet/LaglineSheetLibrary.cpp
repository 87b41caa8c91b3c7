// The page library's exports, bound by name by the diagram side.
#include "LaglineSheet.h"

extern "C" {
LAGLINESHEET_API const char* GetPluginName()
{
    return "PHASE_DELAY";
}
LAGLINESHEET_API const char* GetPluginType()
{
    return "PROPPAGE";
}
LAGLINESHEET_API void* CreateInstance()
{
    return static_cast<CPropPageBase*>(new CLaglineSheet);
}
LAGLINESHEET_API int DestroyInstance(void* page)
{
    delete static_cast<CPropPageBase*>(page);
    return 0;
}
LAGLINESHEET_API void Initialize() {}
LAGLINESHEET_API void Finalize() {}
}
