// Cost of a packet's life: allocate, copy, free (each packet registers with the allocation checker).
#include <benchmark/benchmark.h>

#include <memory>

#include "DevCommand.h"
#include "Packets.h"

// Each iteration pays for two allocations and two frees, the original and its copy, so subtracting
// BM_DoublePacketAllocateFree leaves roughly what Copy adds.
static void BM_DoublePacketAllocateCopyFree(benchmark::State& state)
{
    for (auto _ : state) {
        auto* p = new CDoublePacket(1.0);
        CBasePacket* c = p->Copy();
        // Without DoNotOptimize the unused copy could let the compiler drop the Copy call and its
        // allocation.
        benchmark::DoNotOptimize(c);
        delete c;
        delete p;
    }
}
BENCHMARK(BM_DoublePacketAllocateCopyFree);

static void BM_DoublePacketAllocateFree(benchmark::State& state)
{
    for (auto _ : state) {
        auto* p = new CDoublePacket(1.0);
        benchmark::DoNotOptimize(p);
        delete p;
    }
}
BENCHMARK(BM_DoublePacketAllocateFree);

static void BM_DevParameterAllocateCopyFree(benchmark::State& state)
{
    for (auto _ : state) {
        auto* p = new CDevParameter(0, 4, 6, 0, 3);
        // The values are set on every fresh parameter inside the loop, so setting them is part of
        // the measured time as well as the copy.
        p->SetValues(1e8, 201, 1e6, 3e8);
        CBasePacket* c = p->Copy();
        benchmark::DoNotOptimize(c);
        delete c;
        delete p;
    }
}
BENCHMARK(BM_DevParameterAllocateCopyFree);

static void BM_Vector1001AllocateCopyFree(benchmark::State& state)
{
    for (auto _ : state) {
        auto* v = new CDoubleVector(1001);
        CBasePacket* c = v->Copy();
        benchmark::DoNotOptimize(c);
        delete c;
        delete v;
    }
}
BENCHMARK(BM_Vector1001AllocateCopyFree);

static void BM_Vector1001Copy(benchmark::State& state)
{
    // The vector is built once outside the loop, so only Copy and the unique_ptr's delete of each
    // result are timed.
    CDoubleVector v(1001);
    for (auto _ : state) {
        std::unique_ptr<CBasePacket> c(v.Copy());
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_Vector1001Copy);

// A 13-column data matrix of 1001 points, as the calibration path sends it.
static void BM_Matrix13x1001Copy(benchmark::State& state)
{
    CDoubleMatrix m;
    // The matrix is filled once before the loop; each iteration then copies 13 columns of 1001
    // values, 13,013 doubles in all.
    for (int i = 0; i < 13; ++i) m.InsertColumn(new CDoubleVectorPart(1001, 1001, 0));
    for (auto _ : state) {
        std::unique_ptr<CBasePacket> c(m.Copy());
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_Matrix13x1001Copy);

// Allocation checking from several threads at once (the registry is one lock).
static void BM_DoublePacketAllocateFreeThreads(benchmark::State& state)
{
    for (auto _ : state) {
        auto* p = new CDoublePacket(1.0);
        benchmark::DoNotOptimize(p);
        delete p;
    }
}
// The same body runs once with one thread and once with four, each thread making and freeing its
// own packets, so a rise in time per iteration at four threads is the wait on the shared registry.
BENCHMARK(BM_DoublePacketAllocateFreeThreads)->Threads(1)->Threads(4);
