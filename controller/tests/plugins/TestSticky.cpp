// A library whose DestroyInstance fails: the module stays alive (kept here until the process ends), so the
// library must stay loaded under it.
#include <memory>
#include <vector>

#include "TestModule.h"

class TTestSticky : public TTracedModule {
public:
    int Process() override { return 0; }
};

namespace {
std::vector<std::unique_ptr<IBasePluginInterface>>& Kept()
{
    static std::vector<std::unique_ptr<IBasePluginInterface>> kept;
    return kept;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const char* GetPluginName()
{
    return "TTestSticky";
}
extern "C" __attribute__((visibility("default"))) IBasePluginInterface* CreateInstance()
{
    return new TTestSticky();
}
extern "C" __attribute__((visibility("default"))) int DestroyInstance(IBasePluginInterface* p)
{
    Kept().emplace_back(p);
    return -1;
}
