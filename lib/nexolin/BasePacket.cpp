#include "BasePacket.h"

#include <mutex>
#include <unordered_set>

#include "NexolinException.h"

namespace {
// Live packets of the process. Left alive at exit on purpose: packets freed by static destructors of
// other libraries must still find it.
struct SPacketRegistry {
    std::mutex lock;
    std::unordered_set<const CBasePacket*> live;
};

SPacketRegistry& Registry()
{
    static SPacketRegistry* registry = new SPacketRegistry;
    return *registry;
}
}  // namespace

CNexolinException::~CNexolinException() = default;

bool CAllocationChecker::Allocated(const CBasePacket* packet)
{
    if (!packet) return false;
    auto& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.live.count(packet) != 0;
}

long GlobalPacketsCount()
{
    auto& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<long>(r.live.size());
}

CBasePacket::CBasePacket()
{
    auto& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.insert(this);
}

CBasePacket::CBasePacket(const CBasePacket&) : CBasePacket() {}

CBasePacket::~CBasePacket()
{
    auto& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.erase(this);
}
