// Profiles applied to a fixed scheme (main.sms here: the example scheme, its counter stopped). A profile that
// does not open, or belongs to another scheme or version, changes nothing: the module states, the window
// position and the recent-profile list stay as they were. Inputs without the profile signature get it put
// in front, so that the fuzzer spends its time behind the signature check.
// SARVENA_FUZZ_WRITE_PROFILE=<file> writes the scheme's own profile there first (a seed).
#include <cstring>
#include <sstream>

#include "Log.h"
#include "SchemeHost.h"

namespace {

const std::string kSignature("SVP\x01", 4);
fuzz::SSchemeHost* g_host = nullptr;

std::string State(CRootSchemeManager& root)
{
    pugi::xml_document doc;
    pugi::xml_node states = doc.append_child("states");
    root.SerializeNodes(states, nullptr);
    std::ostringstream o;
    doc.save(o, "", pugi::format_raw);
    const int* w = root.GetWindowParams();
    for (int i = 0; i < 8; ++i) o << ' ' << w[i];
    std::vector<std::string> mru;
    root.GetProfilesMRUList(&mru);
    for (const std::string& m : mru) o << '|' << m;
    return o.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_host = new fuzz::SSchemeHost();
    CRootSchemeManager& root = *g_host->root;
    if (root.Open(SARVENA_FUZZ_SCHEME) != 0) fuzz::Broken("the example scheme does not open", __FILE__, __LINE__);
    root.InitializeNodes(&g_host->environment, true);
    if (const char* seed = std::getenv("SARVENA_FUZZ_WRITE_PROFILE")) {
        root.SetProfilesMRUList({"a.svp", "b.svp"});
        root.SetWindowPos(10, 20, 800, 600);
        root.SaveProfile(seed, nullptr);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CRootSchemeManager& root = *g_host->root;
    // Every input starts from the scheme's own settings.
    root.RestoreProfile();
    root.SetWindowPos(1, 2, 3, 4);
    root.SetProfilesMRUList({"before.svp"});
    const std::string before = State(root);

    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.compare(0, kSignature.size(), kSignature) != 0) bytes.insert(0, kSignature);
    const std::string path = fuzz::WriteInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                              "input.svp");
    // The root says "not applied" in the log when it refuses a profile (a module that refuses its own
    // state gives a non-zero result too, but the profile was applied).
    bool refused = false;
    const int logId = SubscribeLog([&](const std::string& line) {
        if (line.find("input.svp") != std::string::npos && line.find("не применён") != std::string::npos)
            refused = true;
    });
    const int r = root.OpenProfile(path.c_str(), nullptr);
    UnsubscribeLog(logId);
    if (refused) {
        FUZZ_CHECK(r != 0);
        FUZZ_CHECK(State(root) == before);
    }
    return 0;
}
