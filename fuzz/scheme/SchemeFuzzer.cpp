// Scheme files opened through the controller with the plug-ins of the plug-in folder: every file opens
// or is refused; a refused file leaves no scheme and no module behind, an opened one closes cleanly. The
// input is "fuzz-input.sms" in the schemes folder, so that a nested scheme can name it (or itself).
#include "SchemeHost.h"

namespace {
fuzz::SSchemeHost* g_host = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_host = new fuzz::SSchemeHost();  // lives to the end: plug-ins stay loaded
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CRootSchemeManager& root = *g_host->root;
    const std::string& path = fuzz::WriteSchemeInput(data, size);
    if (root.Open(path.c_str()) != 0) {
        FUZZ_CHECK(root.GetPluginCount() == 0);
        FUZZ_CHECK(root.GetQueueCount() == 0);
        return 0;
    }
    FUZZ_CHECK(root.IsOpen());
    for (int i = 0; i < root.GetPluginCount(); ++i) {
        IBasePluginInterface* m = nullptr;
        FUZZ_CHECK(root.GetPlugin(m, unsigned(i)) == 0 && m != nullptr);
    }
    root.Close();
    FUZZ_CHECK(root.GetPluginCount() == 0 && !root.IsOpen());
    return 0;
}
