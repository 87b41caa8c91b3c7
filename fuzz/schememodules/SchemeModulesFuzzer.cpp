// Scheme files whose modules are started: the modules read their settings in Initialize and begin to work
// against the simulated instrument and its peers, then the scheme is stopped and closed. Whatever the
// settings say: the start and the stop end, the worker has stopped, and the closed scheme leaves no module
// and no queue behind.
#include "SchemeHost.h"

namespace {
fuzz::SSchemeHost* g_host = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_host = new fuzz::SSchemeHost();  // lives to the end: plug-ins stay loaded
    g_host->processor.SetWaitTimeout(10);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CRootSchemeManager& root = *g_host->root;
    const std::string& path = fuzz::WriteSchemeInput(data, size);
    if (root.Open(path.c_str()) != 0) return 0;
    FUZZ_CHECK(root.Start(false) == 0);
    root.Stop();
    FUZZ_CHECK(!g_host->processor.Active());
    root.Close();
    FUZZ_CHECK(root.GetPluginCount() == 0 && root.GetQueueCount() == 0 && !root.IsOpen());
    return 0;
}
