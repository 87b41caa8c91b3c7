#pragma once
// A root scheme as the headless host makes it: the plug-in folder's factory (the example plug-ins, the
// device plug-in, the simulated peers, the trace recorder), a headless environment and a processor whose
// thread never starts, so that everything a target does happens in its own thread.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Environment.h"
#include "FuzzHost.h"
#include "ModulesFactory.h"
#include "Processor.h"
#include "RootSchemeManager.h"
#include "SvFolders.h"

#ifdef SARVENA_LIBFUZZER
// libFuzzer keeps the coverage counters of every instrumented library it saw loaded: a plug-in unloaded after
// the scan of the plug-in folder would leave them dangling, so under libFuzzer no library is ever unloaded.
extern "C" int dlclose(void*)
{
    return 0;
}
#endif

namespace fuzz {

struct SSchemeHost {
    SSchemeHost()
    {
        StartHeadless();
        SetEnvironment(&environment);
        factory = std::make_unique<CModulesFactory>(SARVENA_FUZZ_PLUGIN_DIR, &environment, &processor);
        root = std::make_unique<CRootSchemeManager>(factory.get(), &environment, &processor);
        root->SetReadyFinalizeTimeout(100);
        root->SetCloseTimeout(100);
        root->SetStopTimeout(100);
    }
    CHeadlessEnvironment environment;
    CProcessor processor;
    std::unique_ptr<CModulesFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
};

// Writes the input as "fuzz-input.sms" in the schemes folder (where a nested scheme can name it, or itself)
// and returns its path.
inline const std::string& WriteSchemeInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        std::filesystem::create_directories(GetSVDir(SVD_SCHEMES));
        return GetSVDir(SVD_SCHEMES) + "/fuzz-input.sms";
    }();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

}  // namespace fuzz
