// The hidden-frequency mode's stores as the plug-in reads them: the user's store and the installation's
// settings. Input: the installation file, a NUL byte, then the user's store; without a NUL byte the whole
// input is the user's store and there is no installation file. Whatever they hold: the settings in force
// pass their own check, a password in force is an Argon2id string, the hashing cost lies within its limits,
// a store that was not taken is set aside and the defaults apply, and a taken one, written back, reads back
// the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "FuzzHost.h"
#include "HushStore.h"

using namespace hushmode;

namespace {

void Write(const std::string& path, std::string_view bytes)
{
    ::unlink(path.c_str());
    fuzz::WriteInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                     path.substr(fuzz::ScratchDir().size() + 1));
    ::chmod(path.c_str(), 0600);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartHeadless();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string user = fuzz::ScratchDir() + "/user.ini";
    const std::string installation = fuzz::ScratchDir() + "/installation.ini";
    const std::string_view text = fuzz::Text(data, size);
    const std::size_t nul = text.find('\0');
    ::unlink((user + ".bad").c_str());
    ::unlink(installation.c_str());
    if (nul != std::string_view::npos) Write(installation, text.substr(0, nul));
    Write(user, nul == std::string_view::npos ? text : text.substr(nul + 1));

    CHushStore store(user, installation);
    store.Load();
    FUZZ_CHECK(CheckSettings(store.Settings()).empty());
    FUZZ_CHECK(store.UserPasswordHash().empty() || IsPasswordHash(store.UserPasswordHash()));
    FUZZ_CHECK(store.PasswordHash().empty() || IsPasswordHash(store.PasswordHash()));
    const SHashCost cost = store.Cost(), least = MinimumCost();
    FUZZ_CHECK(cost.ops >= least.ops && cost.memory >= least.memory);
    FUZZ_CHECK(BoundedCost(double(cost.ops), double(cost.memory)).ops == cost.ops);

    struct stat st;
    const bool setAside = ::stat((user + ".bad").c_str(), &st) == 0;
    if (setAside) {
        FUZZ_CHECK(store.Settings() == SHushSettings{} && store.UserPasswordHash().empty());
        return 0;
    }
    // Taken: what Save writes reads back the same.
    FUZZ_CHECK(store.Save());
    CHushStore again(user, installation);
    again.Load();
    FUZZ_CHECK(::stat((user + ".bad").c_str(), &st) != 0);
    FUZZ_CHECK(again.Settings() == store.Settings());
    FUZZ_CHECK(again.UserPasswordHash() == store.UserPasswordHash());
    return 0;
}
