// Every benchmark program keeps freed memory as the host does (platform::KeepFreedMemory at start-up), so
// that a step or an Apply costs here what it costs in the host. SARVENA_BENCH_HEAP=default measures the
// allocator's own policy instead.
#include <cstdlib>
#include <cstring>

#include "HeapPolicy.h"

namespace {

[[maybe_unused]] const bool g_hostHeap = [] {
    const char* e = std::getenv("SARVENA_BENCH_HEAP");
    return e && std::strcmp(e, "default") == 0 ? false : platform::KeepFreedMemory();
}();

}  // namespace
