// The page library's exports, bound by name by the diagram side.
#include "TemporaSheet.h"

extern "C" {
TEMPORASHEET_API const char* GetPluginName()
{
    return "GATING";
}
TEMPORASHEET_API const char* GetPluginType()
{
    return "PROPPAGE";
}
TEMPORASHEET_API void* CreateInstance()
{
    return static_cast<CPropPageBase*>(new CTemporaSheet);
}
TEMPORASHEET_API int DestroyInstance(void* page)
{
    delete static_cast<CPropPageBase*>(page);
    return 0;
}
TEMPORASHEET_API void Initialize() {}
TEMPORASHEET_API void Finalize() {}
}
