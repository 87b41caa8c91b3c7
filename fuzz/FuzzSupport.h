#pragma once
// Helpers of the fuzz targets: property checks that end the run with a message (libFuzzer and the replay
// keep the input), a private scratch folder for readers that take a file name, finite-number checks.
#include <unistd.h>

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

// A folder of this process only (under $TMPDIR or /tmp), made on first use and removed at exit. User
// folders (SARVENA_ROOT) are moved into it unless the caller set them already, so nothing a target does
// touches real profiles or settings.
inline const std::string& ScratchDir()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors may have.
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* d = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/sarvena-fuzz-" + std::to_string(::getpid()));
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
