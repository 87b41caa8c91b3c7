#include "BasePacket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NexolinException.h"
#include "SpinLock.h"

namespace {

// Live packets of the process: addresses with their tags, in shards chosen by the address, each an
// open-addressing table under a lock of its own. Packets made and freed by different threads thus rarely
// meet at a lock, and a registration allocates nothing (but for the table's occasional growth).
//
// Look-ups, several per packet hop, take no lock: a shard's version is odd while a writer changes it, and a
// reader that saw it odd or changed reads again. Tables outgrown by a shard are kept, so that a reader still
// walking one never touches freed memory (together they are smaller than the current table).
class CPacketRegistry {
public:
    void Insert(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        std::lock_guard<CSpinLock> g(s.lock);
        STable* t = s.table.load(std::memory_order_relaxed);
        if ((s.count + 1) * 2 > t->size) t = Grow(s);
        const std::uint64_t tag = ++s.generation * kShards + h % kShards + 1;  // unique per address
        for (std::size_t i = Start(h, t);; i = (i + 1) & t->mask) {
            SSlot& slot = t->slots[i];
            const void* key = slot.key.load(std::memory_order_relaxed);
            if (!key || key == p) {
                s.count += !key;
                BeginWrite(s);
                slot.tag.store(tag, std::memory_order_release);
                slot.key.store(p, std::memory_order_release);
                EndWrite(s);
                return;
            }
        }
    }
    void Erase(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        std::lock_guard<CSpinLock> g(s.lock);
        STable* t = s.table.load(std::memory_order_relaxed);
        std::size_t i = Find(t, h, p);
        if (i == SIZE_MAX) return;
        BeginWrite(s);
        // Backward shift: later entries of the same run move up, so that no search stops early.
        for (std::size_t j = (i + 1) & t->mask;; j = (j + 1) & t->mask) {
            const void* key = t->slots[j].key.load(std::memory_order_relaxed);
            if (!key) break;
            const std::size_t home = Start(Hash(key), t);
            if (((j - home) & t->mask) >= ((j - i) & t->mask)) {
                t->slots[i].tag.store(t->slots[j].tag.load(std::memory_order_relaxed), std::memory_order_release);
                t->slots[i].key.store(key, std::memory_order_release);
                i = j;
            }
        }
        t->slots[i].key.store(nullptr, std::memory_order_release);
        t->slots[i].tag.store(0, std::memory_order_release);
        EndWrite(s);
        --s.count;
    }
    std::uint64_t Tag(const void* p)
    {
        const std::uint64_t h = Hash(p);
        SShard& s = m_Shards[h % kShards];
        for (unsigned attempt = 1;; ++attempt) {
            const std::uint32_t before = s.version.load(std::memory_order_acquire);
            if (!(before & 1)) {
                const STable* t = s.table.load(std::memory_order_acquire);
                std::uint64_t tag = 0;
                // Acquire loads keep the second look at the version behind them; a walk over a table that
                // is being changed may see no empty slot, hence the bound.
                for (std::size_t i = Start(h, t), n = 0; n <= t->mask; i = (i + 1) & t->mask, ++n) {
                    const void* key = t->slots[i].key.load(std::memory_order_acquire);
                    if (!key) break;
                    if (key == p) {
                        tag = t->slots[i].tag.load(std::memory_order_acquire);
                        break;
                    }
                }
                if (s.version.load(std::memory_order_relaxed) == before) return tag;
            }
            if (attempt % 64 == 0)
                std::this_thread::yield();  // the writer may have lost its processor
            else
                Pause();
        }
    }
    long Count()
    {
        long n = 0;
        for (SShard& s : m_Shards) {
            std::lock_guard<CSpinLock> g(s.lock);
            n += static_cast<long>(s.count);
        }
        return n;
    }

private:
    static constexpr std::size_t kShards = 64;
    struct SSlot {
        std::atomic<const void*> key{nullptr};
        std::atomic<std::uint64_t> tag{0};
    };
    struct STable {
        explicit STable(std::size_t n) : size(n), mask(n - 1), slots(new SSlot[n]) {}
        std::size_t size;
        std::size_t mask;
        std::unique_ptr<SSlot[]> slots;
    };
    struct alignas(64) SShard {
        CSpinLock lock;
        std::atomic<std::uint32_t> version{0};
        std::atomic<STable*> table{nullptr};
        std::size_t count = 0;
        std::uint64_t generation = 0;
        std::vector<std::unique_ptr<STable>> tables;  // the current one last
    };

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // The writer holds the shard's lock. The slot stores that follow are release stores, so a reader whose
    // acquire load sees one of them also sees the odd version.
    static void BeginWrite(SShard& s) { s.version.store(s.version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    static void EndWrite(SShard& s) { s.version.store(s.version.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    static std::uint64_t Hash(const void* p)
    {
        std::uint64_t x = reinterpret_cast<std::uintptr_t>(p);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }
    static std::size_t Start(std::uint64_t h, const STable* t) { return (h / kShards) & t->mask; }
    static std::size_t Find(const STable* t, std::uint64_t h, const void* p)
    {
        for (std::size_t i = Start(h, t);; i = (i + 1) & t->mask) {
            const void* key = t->slots[i].key.load(std::memory_order_relaxed);
            if (key == p) return i;
            if (!key) return SIZE_MAX;
        }
    }
    // The new table is filled before it is published; readers of the old one still find every entry there.
    static STable* Grow(SShard& s)
    {
        const STable* old = s.table.load(std::memory_order_relaxed);
        auto t = std::make_unique<STable>(old ? old->size * 2 : kFirstSize);
        if (old)
            for (std::size_t k = 0; k < old->size; ++k)
                if (const void* key = old->slots[k].key.load(std::memory_order_relaxed))
                    for (std::size_t i = Start(Hash(key), t.get());; i = (i + 1) & t->mask)
                        if (!t->slots[i].key.load(std::memory_order_relaxed)) {
                            t->slots[i].tag.store(old->slots[k].tag.load(std::memory_order_relaxed), std::memory_order_relaxed);
                            t->slots[i].key.store(key, std::memory_order_relaxed);
                            break;
                        }
        STable* raw = t.get();
        s.tables.push_back(std::move(t));
        s.table.store(raw, std::memory_order_release);
        return raw;
    }

    static constexpr std::size_t kFirstSize = 64;

public:
    CPacketRegistry()
    {
        for (SShard& s : m_Shards) Grow(s);
    }

private:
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
