#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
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
// The next owner may destroy the object as soon as the release lets it in (a queue's destructor takes its own
// lock), so the waiters are counted outside the object, in a process-wide table of counters chosen by the
// lock's address: after its release the releasing thread reads only that counter and, when it is not zero,
// wakes a sleeper by the word's address alone. Two locks that share a counter cost at most a needless
// wake-up; the kernel does not read a private futex's memory, and a thread asleep on that address should the
// memory have been reused meanwhile just looks again, as every futex waiter must.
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
        std::atomic<int>* const word = &m_locked;
        const std::atomic<unsigned>& waiters = WaitersOf(word);
        word->store(0, std::memory_order_release);
        // The object may be gone from here on.
        platform::LightFence();
        if (waiters.load(std::memory_order_relaxed) != 0) WakeOne(word);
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
    static void WakeOne(std::atomic<int>* word);

    struct alignas(64) SWaiters {
        std::atomic<unsigned> count{0};
    };
    static constexpr unsigned kWaiterSlotBits = 7;
    static SWaiters s_waiters[1u << kWaiterSlotBits];
    static std::atomic<unsigned>& WaitersOf(const std::atomic<int>* word)
    {
        const auto a = reinterpret_cast<std::uintptr_t>(word);
        return s_waiters[std::uint64_t(a >> 3) * 0x9E3779B97F4A7C15ull >> (64 - kWaiterSlotBits)].count;
    }

    std::atomic<int> m_locked{0};  // the futex word: 0 free, 1 taken
    std::atomic<pthread_t> m_owner{};
    unsigned m_depth = 0;  // the owner's own count
};
#endif
