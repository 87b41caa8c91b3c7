#include "AsymmetricFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

long Membarrier(int cmd)
{
    return syscall(__NR_membarrier, cmd, 0, 0);
}

bool Register()
{
#if defined(__SANITIZE_THREAD__)
    return false;  // the thread sanitizer does not know the system call orders anything
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool AsymmetricFencesAvailable()
{
    static const bool available = Register();
    return available;
}

void HeavyFence()
{
    if (!AsymmetricFencesAvailable()) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
    // Registered above, the call has no reason to fail; if it ever did, the light sides would be left
    // without a barrier, so going on is not an option.
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        std::fputs("membarrier failed after registration\n", stderr);
        std::abort();
    }
}

}  // namespace platform
