#include "HeapPolicy.h"

#include <malloc.h>

namespace platform {

bool KeepFreedMemory()
{
    // 32 MiB is the largest mmap threshold glibc takes on 64-bit; a fixed threshold also stops glibc's own
    // adjustment of it. The trim threshold keeps the top of every arena, however large it grew.
    bool ok = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
    ok = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && ok;
    return ok;
}

}  // namespace platform
