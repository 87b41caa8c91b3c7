#pragma once
#include <atomic>
#include <thread>

// A lock held for a handful of instructions: spinning beats putting the thread to sleep, and the release is
// a plain store. Not for anything that may be held long or waited on by many.
class CSpinLock {
public:
    void lock()
    {
        for (unsigned spins = 0; m_bLocked.exchange(true, std::memory_order_acquire);) {
            while (m_bLocked.load(std::memory_order_relaxed)) {
                if (++spins % 64 == 0)
                    std::this_thread::yield();  // the holder may have lost its processor
#if defined(__x86_64__) || defined(__i386__)
                else
                    __builtin_ia32_pause();
#endif
            }
        }
    }
    void unlock() { m_bLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bLocked{false};
};
