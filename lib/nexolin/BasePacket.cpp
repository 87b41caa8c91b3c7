#include "BasePacket.h"

#include <atomic>
#include <thread>
#include <vector>

#include "NexolinException.h"

namespace {

// A lock held for a handful of instructions: spinning beats putting the thread to sleep.
class CSpinLock {
public:
    void lock()
    {
        for (unsigned spins = 0; m_bLocked.exchange(true, std::memory_order_acquire);) {
            while (m_bLocked.load(std::memory_order_relaxed))
                if (++spins % 64 == 0) std::this_thread::yield();  // the holder may have lost its processor
        }
    }
    void unlock() { m_bLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bLocked{false};
};

class CSpinGuard {
public:
    explicit CSpinGuard(CSpinLock& l) : m_l(l) { m_l.lock(); }
    ~CSpinGuard() { m_l.unlock(); }
    CSpinGuard(const CSpinGuard&) = delete;
    CSpinGuard& operator=(const CSpinGuard&) = delete;

private:
    CSpinLock& m_l;
};

// Live packets of the process: addresses with their tags, in shards chosen by the address, each an
// open-addressing table under a lock of its own. Packets made and freed by different threads thus rarely
// meet at a lock, and a registration allocates nothing (but for the table's occasional growth).
class CPacketRegistry {
public:
    void Insert(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        CSpinGuard g(s.lock);
        if ((s.count + 1) * 2 > s.slots.size()) Grow(s);
        const std::uint64_t tag = ++s.generation * kShards + h % kShards + 1;  // unique per address
        for (std::size_t i = Start(h, s);; i = (i + 1) & (s.slots.size() - 1)) {
            SSlot& slot = s.slots[i];
            if (!slot.key || slot.key == p) {
                s.count += !slot.key;
                slot = {p, tag};
                return;
            }
        }
    }
    void Erase(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        CSpinGuard g(s.lock);
        const std::size_t mask = s.slots.size() - 1;
        std::size_t i = Find(s, h, p);
        if (i == SIZE_MAX) return;
        // Backward shift: later entries of the same run move up, so that no search stops early.
        for (std::size_t j = (i + 1) & mask; s.slots[j].key; j = (j + 1) & mask) {
            const std::size_t home = Start(Hash(s.slots[j].key), s);
            if (((j - home) & mask) >= ((j - i) & mask)) {
                s.slots[i] = s.slots[j];
                i = j;
            }
        }
        s.slots[i] = {};
        --s.count;
    }
    std::uint64_t Tag(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        CSpinGuard g(s.lock);
        const std::size_t i = Find(s, h, p);
        return i == SIZE_MAX ? 0 : s.slots[i].tag;
    }
    long Count()
    {
        long n = 0;
        for (SShard& s : m_Shards) {
            CSpinGuard g(s.lock);
            n += static_cast<long>(s.count);
        }
        return n;
    }

private:
    static constexpr std::size_t kShards = 64;
    struct SSlot {
        const void* key = nullptr;
        std::uint64_t tag = 0;
    };
    struct alignas(64) SShard {
        CSpinLock lock;
        std::size_t count = 0;
        std::uint64_t generation = 0;
        std::vector<SSlot> slots = std::vector<SSlot>(64);
    };

    static std::uint64_t Hash(const void* p)
    {
        std::uint64_t x = reinterpret_cast<std::uintptr_t>(p);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }
    static std::size_t Start(std::uint64_t h, const SShard& s) { return (h / kShards) & (s.slots.size() - 1); }
    static std::size_t Find(const SShard& s, std::uint64_t h, const void* p)
    {
        for (std::size_t i = Start(h, s);; i = (i + 1) & (s.slots.size() - 1)) {
            if (s.slots[i].key == p) return i;
            if (!s.slots[i].key) return SIZE_MAX;
        }
    }
    static void Grow(SShard& s)
    {
        std::vector<SSlot> old(s.slots.size() * 2);
        old.swap(s.slots);
        for (const SSlot& e : old)
            if (e.key)
                for (std::size_t i = Start(Hash(e.key), s);; i = (i + 1) & (s.slots.size() - 1))
                    if (!s.slots[i].key) {
                        s.slots[i] = e;
                        break;
                    }
    }

    SShard m_Shards[kShards];
};

// Left alive at exit on purpose: packets freed by static destructors of other libraries must still find it.
CPacketRegistry& Registry()
{
    static CPacketRegistry* registry = new CPacketRegistry;
    return *registry;
}

}  // namespace

CNexolinException::~CNexolinException() = default;

bool CAllocationChecker::Allocated(const CBasePacket* packet) { return packet && Registry().Tag(packet) != 0; }

std::uint64_t CAllocationChecker::Tag(const CBasePacket* packet) { return packet ? Registry().Tag(packet) : 0; }

bool CAllocationChecker::Allocated(const CBasePacket* packet, std::uint64_t tag)
{
    return packet && tag && Registry().Tag(packet) == tag;
}

long GlobalPacketsCount() { return Registry().Count(); }

CBasePacket::CBasePacket() { Registry().Insert(this); }

CBasePacket::CBasePacket(const CBasePacket&) : CBasePacket() {}

CBasePacket::~CBasePacket() { Registry().Erase(this); }
