#include "SimLevels.h"

#include <mutex>

namespace sim {
namespace {
std::mutex g_lock;
const void* g_owner = nullptr;
OutputLevelFunction g_levels;
}  // namespace

void PublishOutputLevels(const void* owner, OutputLevelFunction levels)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_owner = owner;
    g_levels = std::move(levels);
}

void WithdrawOutputLevels(const void* owner)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_owner != owner) return;
    g_owner = nullptr;
    g_levels = nullptr;
}

bool PublishedOutputLevel(int port, double f, double& dBm, bool whenDriving)
{
    // Called under the lock: a withdrawing instrument waits until the reading is over.
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_levels) return false;
    dBm = g_levels(port, f, whenDriving);
    return true;
}

}  // namespace sim
