// The object lock that guards queues, modules and schemes: what one take and release costs alone, nested, on
// a lock just made, and when several threads want it at once.
#include <benchmark/benchmark.h>

#include <memory>

#include "SafeObject.h"

namespace {

// A little work inside the lock, as a queue's bookkeeping is.
void Hold(int n)
{
    for (int i = 0; i < n; ++i) benchmark::ClobberMemory();
}

}  // namespace

static void BM_LockUncontended(benchmark::State& state)
{
    CSafeObject lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(BM_LockUncontended);

static void BM_LockNested(benchmark::State& state)
{
    CSafeObject lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Lock();
        lock.Unlock();
        lock.Unlock();
    }
}
BENCHMARK(BM_LockNested);

// Made, taken, released and destroyed: the first take on fresh memory.
static void BM_LockFresh(benchmark::State& state)
{
    for (auto _ : state) {
        auto lock = std::make_unique<CSafeObject>();
        lock->Lock();
        lock->Unlock();
        benchmark::DoNotOptimize(lock.get());
    }
}
BENCHMARK(BM_LockFresh);

// Every thread takes the one lock, works a little inside and a little outside.
static void BM_LockContended(benchmark::State& state)
{
    static CSafeObject lock;
    const int inside = int(state.range(0));
    for (auto _ : state) {
        lock.Lock();
        Hold(inside);
        lock.Unlock();
        Hold(inside);
    }
}
BENCHMARK(BM_LockContended)->ArgName("inside")->Arg(0)->Arg(100)->Threads(2)->Threads(4)->UseRealTime();
