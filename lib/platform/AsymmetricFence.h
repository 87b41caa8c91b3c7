#pragma once
#include <atomic>

namespace platform {

// Store-then-load ordering between a path taken for every packet and one taken rarely, paid for by the rare
// one. The frequent side stores its mark, calls LightFence and then loads; the rare side stores, calls
// HeavyFence and then loads: at least one of the two sees the other's store, as with full fences on both
// sides. Where the kernel offers process-wide barriers (membarrier), the light fence only stops the compiler
// and the heavy one makes every running thread of the process pass a full barrier; elsewhere (an old
// kernel, a sandbox that refuses the call, a sanitizer that cannot see it) both are full fences.
bool AsymmetricFencesAvailable();
void HeavyFence();

inline void LightFence()
{
    static const bool cheap = AsymmetricFencesAvailable();
    if (cheap)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace platform
