#pragma once
// Helpers of the fuzz targets: property checks that end the run with a message (libFuzzer and the replay
// keep the input), a private scratch folder for readers that take a file name, finite-number checks.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void Broken(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::Broken(#cond, __FILE__, __LINE__))

inline std::string_view Text(const std::uint8_t* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline bool AllFinite(const std::vector<double>& v)
{
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}

// Removes the scratch folders ("sarvena-fuzz-<pid>") that runs of this user left in `tmp` when they ended
// without their exit handler (a crash, a time-out or an out-of-memory end of libFuzzer): those whose process
// is gone. Folders of live runs and of other users stay.
inline void RemoveStaleScratchDirs(const std::string& tmp)
{
    namespace fs = std::filesystem;
    constexpr std::string_view kPrefix = "sarvena-fuzz-";
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        const std::string digits = name.substr(kPrefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(digits));
        struct stat st {};
        if (pid == ::getpid() || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask): its own
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

// A folder of this process only (under $TMPDIR or /tmp), made on first use and removed at exit; what runs
// that ended without their exit handler left is removed first. User folders (SARVENA_ROOT) are moved into it
// unless the caller set them already, so nothing a target does touches real profiles or settings.
inline const std::string& ScratchDir()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors may have.
    static const std::string* dir = [] {
        const char* env = std::getenv("TMPDIR");
        const std::string tmp = env && *env ? env : "/tmp";
        RemoveStaleScratchDirs(tmp);
        auto* d = new std::string(tmp + "/sarvena-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(*d + "/root");
        if (!std::getenv("SARVENA_ROOT")) ::setenv("SARVENA_ROOT", (*d + "/root").c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return d;
    }();
    return *dir;
}

// Writes the input to `name` in the scratch folder and returns its path.
inline std::string WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    const std::string path = ScratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

}  // namespace fuzz
