#include "RecursiveLock.h"

#if !defined(SARVENA_PLAIN_RECURSIVE_LOCK)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

CRecursiveLock::SWaiters CRecursiveLock::s_waiters[1u << kWaiterSlotBits];

void CRecursiveLock::LockSlow()
{
    // Short holds are the rule: a little spinning first.
    for (int i = 0; i < 128; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (m_locked.load(std::memory_order_relaxed) == 0 && m_locked.exchange(1, std::memory_order_acquire) == 0)
            return;
    }
    std::atomic<unsigned>& waiters = WaitersOf(&m_locked);
    waiters.fetch_add(1, std::memory_order_seq_cst);
    platform::HeavyFence();  // pairs with the light fence of unlock
    while (m_locked.exchange(1, std::memory_order_acquire) != 0) {
        // The time-out bounds the cost of a wake-up that never comes; a wake-up is not needed to go on.
        timespec wait{0, 50'000'000};
        syscall(SYS_futex, reinterpret_cast<int*>(&m_locked), FUTEX_WAIT_PRIVATE, 1, &wait, nullptr, 0);
    }
    waiters.fetch_sub(1, std::memory_order_relaxed);
}

void CRecursiveLock::WakeOne(std::atomic<int>* word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#endif
