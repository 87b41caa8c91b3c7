// The filter library's exports, bound by name by the diagram side.
#include "Lagline.h"

extern "C" {
LAGLINE_API const char* GetPluginName()
{
    return "PHASE_DELAY";
}
LAGLINE_API const char* GetPluginType()
{
    return "FILTER_DYNAMIC";
}
LAGLINE_API void* CreateInstance()
{
    return static_cast<CFilter*>(new CLagline);
}
LAGLINE_API int DestroyInstance(void* filter)
{
    delete static_cast<CFilter*>(filter);
    return 0;
}
LAGLINE_API void Initialize() {}
LAGLINE_API void Finalize() {}
}
