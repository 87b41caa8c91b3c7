// Runs a fuzz target's LLVMFuzzerTestOneInput once on every file of the given files and folders (folders
// recursively, in name order): the corpus replay of the normal and the sanitizer builds, without libFuzzer.
//
// Options as libFuzzer writes them hold the replay to the limits scripts/fuzz.sh runs the target under (the
// file fuzz/run_limits), so that a seed that would end a fuzzing run at once fails here first:
//   -timeout=S          the processor time one input may take, in seconds
//   -rss_limit_mb=M     the peak resident size of the process
//   -malloc_limit_mb=M  the largest single allocation (under a sanitizer its max_allocation_size_mb, which
//                       the test sets, does it)
// Other options (-max_len, -dict, ...) are libFuzzer's own and are passed over.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// Under a sanitizer its own allocator serves (and bounds) every allocation: malloc is not replaced there (the
// thread sanitizer's free would meet blocks it never handed out).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SARVENA_REPLAY_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SARVENA_REPLAY_SANITIZED 1
#endif

namespace {

std::size_t g_mallocLimit = 0;  // bytes; 0: none
const char* g_current = "";     // the input being replayed, for the report

[[noreturn]] void OverLimit(const char* what, unsigned long long amount, unsigned long long limit)
{
    g_mallocLimit = 0;
    std::fprintf(stderr, "replay %s: %s %llu MB over the limit of %llu MB\n", g_current, what, amount >> 20,
                 limit >> 20);
    std::abort();
}

}  // namespace

#ifndef SARVENA_REPLAY_SANITIZED
// The single allocations of the whole process (libraries included) pass here, as under libFuzzer's malloc
// hooks; glibc's own allocator does the work.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

static void CheckAllocation(std::size_t size)
{
    if (g_mallocLimit && size > g_mallocLimit) OverLimit("one allocation of", size, g_mallocLimit);
}

void* malloc(std::size_t size)
{
    CheckAllocation(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    if (size && n > SIZE_MAX / size) return __libc_calloc(n, size);  // refused by glibc itself
    CheckAllocation(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    CheckAllocation(size);
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    CheckAllocation(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    CheckAllocation(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    CheckAllocation(size);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

double ProcessorSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

unsigned long long PeakResidentBytes()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<unsigned long long>(u.ru_maxrss) << 10;
}

// The number after "<name>=" in arg; false when arg is another option.
bool Option(const std::string& arg, const char* name, double& value)
{
    const std::string prefix = std::string("-") + name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    value = std::strtod(arg.c_str() + prefix.size(), nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    double timeout = 0, rssLimitMb = 0, mallocLimitMb = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!a.empty() && a[0] == '-') {
            (void)(Option(a, "timeout", timeout) || Option(a, "rss_limit_mb", rssLimitMb) ||
                   Option(a, "malloc_limit_mb", mallocLimitMb));
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& e : fs::recursive_directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            files.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "nothing to replay\n");
        return 2;
    }
    const unsigned long long rssLimit = static_cast<unsigned long long>(rssLimitMb) << 20;
    for (const fs::path& f : files) {
        std::vector<char> bytes;
        {
            std::ifstream in(f, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The name goes out first, so that a crash shows which input caused it.
        std::fprintf(stderr, "replay %s (%zu bytes)\n", f.c_str(), bytes.size());
        g_current = f.c_str();
        g_mallocLimit = static_cast<std::size_t>(mallocLimitMb) << 20;
        const double start = ProcessorSeconds();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        g_mallocLimit = 0;
        const double spent = ProcessorSeconds() - start;
        if (timeout > 0 && spent > timeout) {
            std::fprintf(stderr, "replay %s: %.2f s of processor time over the time-out of %g s\n", f.c_str(), spent,
                         timeout);
            std::abort();
        }
        if (rssLimit && PeakResidentBytes() > rssLimit) OverLimit("a peak resident size of", PeakResidentBytes(), rssLimit);
    }
    std::fprintf(stderr, "replayed %zu inputs\n", files.size());
    return 0;
}
