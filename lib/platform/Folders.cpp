/*
 * Picks per-user and program folders from the environment on each call: an override first, then
 * the XDG variable, then a default under HOME, or /tmp when HOME is unset or empty.
 */
#include "Folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
std::string Home()
{
    std::string h = Env("HOME");
    return h.empty() ? std::string("/tmp") : h;
}
}  // namespace

std::string ConfigHome()
{
    std::string root = Env("SARVENA_ROOT");
    if (!root.empty()) return root + "/config";
    std::string x = Env("XDG_CONFIG_HOME");
    return x.empty() ? Home() + "/.config" : x;
}

std::string DataHome()
{
    std::string root = Env("SARVENA_ROOT");
    if (!root.empty()) return root + "/data";
    std::string x = Env("XDG_DATA_HOME");
    return x.empty() ? Home() + "/.local/share" : x;
}

std::string ProgramFolder()
{
    std::string d = Env("SARVENA_PROGRAM_DIR");
    if (!d.empty()) return d;
    std::error_code ec;
    // Where /proc/self/exe cannot be read, the current folder is returned instead.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

bool MakePath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // True also for a folder that already existed; false when a file holds the path.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace platform
