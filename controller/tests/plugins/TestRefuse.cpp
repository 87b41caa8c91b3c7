// A library that refuses the probe: it names no class.
#include "PluginInterface.h"

extern "C" __attribute__((visibility("default"))) const char* GetPluginName()
{
    return "";
}
extern "C" __attribute__((visibility("default"))) IBasePluginInterface* CreateInstance()
{
    return nullptr;
}
extern "C" __attribute__((visibility("default"))) int DestroyInstance(IBasePluginInterface*)
{
    return -1;
}
