#pragma once
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "AsymmetricFence.h"

#if defined(__SANITIZE_THREAD__)
#define SARVENA_PLAIN_RECURSIVE_LOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SARVENA_PLAIN_RECURSIVE_LOCK 1
#endif
#endif

#if defined(SARVENA_PLAIN_RECURSIVE_LOCK)
// The thread sanitizer knows the library's mutex, not ours.
using CRecursiveLock = std::recursive_mutex;
#else
// A recursive lock whose uncontended take is one exchange and whose release is a plain store: a thread that has
// to wait announces itself and passes a process-wide barrier (HeavyFence), so that a releasing thread, which
// only passes a compiler fence (LightFence) before it looks for waiters, either sees it or is seen to have
// released. A waiter sleeps on the lock word (futex) and looks again at least every 50 ms.
class CRecursiveLock {
public:
    CRecursiveLock() = default;
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    void lock()
    {
        const pthread_t self = pthread_self();
        if (TakeAgain(self)) return;
        if (m_locked.exchange(1, std::memory_order_acquire) != 0) LockSlow();
        Own(self);
    }
    bool try_lock()
    {
        const pthread_t self = pthread_self();
        if (TakeAgain(self)) return true;
        if (m_locked.load(std::memory_order_relaxed) != 0 || m_locked.exchange(1, std::memory_order_acquire) != 0)
            return false;
        Own(self);
        return true;
    }
    void unlock()
    {
        if (--m_depth) return;
        m_owner.store(pthread_t{}, std::memory_order_relaxed);
        m_locked.store(0, std::memory_order_release);
        platform::LightFence();
        if (m_waiters.load(std::memory_order_relaxed) != 0) WakeOne();
    }

private:
    // Only this thread ever stores its own id, and it clears it before it releases.
    bool TakeAgain(pthread_t self)
    {
        if (m_owner.load(std::memory_order_relaxed) != self) return false;
        ++m_depth;
        return true;
    }
    void Own(pthread_t self)
    {
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    void LockSlow();
    void WakeOne();

    std::atomic<int> m_locked{0};  // the futex word: 0 free, 1 taken
    std::atomic<unsigned> m_waiters{0};
    std::atomic<pthread_t> m_owner{};
    unsigned m_depth = 0;  // the owner's own count
};
#endif
