// Scheme files whose modules are started: the modules read their settings in Initialize and begin to work
// against the simulated instrument and its peers, then the scheme is stopped and closed. Whatever the
// settings say: the start and the stop end, the worker has stopped, and the closed scheme leaves no module
// and no queue behind.
#include "SchemeHost.h"

namespace {
fuzz::SSchemeHost* g_host = nullptr;

// Inner schemes that an input may nest by name: ports that carry file names to a nested module's "scheme" input
// straight, out of another nested module's output, and round a cycle of nested modules, so that the marking of
// those ports (and the order in which they pass names on) runs on whatever wiring the input gives around them.
void WriteInnerSchemes()
{
    const std::string folder = GetSVDir(SVD_SCHEMES);
    std::filesystem::create_directories(folder);
    const auto write = [&](const char* name, const std::string& nodes) {
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
            << R"(<scheme name="inner" version="1">)" << nodes << "</scheme>";
    };
    write("fuzz-pass.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    write("fuzz-names.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="a" linkpoint="p.in"/></output></node>
        <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="conv" linkpoint="p.in"/><link node="deep" linkpoint="scheme"/></output></node>
        <node name="conv" class="TPluginScheme"><parameters filename="fuzz-pass.sms"/><output name="p.out"><link node="deep" linkpoint="scheme"/><link node="b" linkpoint="scheme"/></output></node>
        <node name="deep" class="TPluginScheme"><parameters filename="fuzz-pass.sms"/><output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="a" class="TPluginScheme"><parameters filename="fuzz-pass.sms"/><output name="p.out"><link node="b" linkpoint="p.in"/><link node="conv" linkpoint="p.in"/></output></node>
        <node name="b" class="TPluginScheme"><parameters filename="fuzz-pass.sms"/><output name="p.out"><link node="a" linkpoint="p.in"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_host = new fuzz::SSchemeHost();  // lives to the end: plug-ins stay loaded
    g_host->processor.SetWaitTimeout(10);
    WriteInnerSchemes();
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
