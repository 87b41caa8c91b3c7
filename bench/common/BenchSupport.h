// Shared by the calibration benchmarks; include it in exactly one source file of a benchmark program (it
// replaces the global operator new).
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "SweepParameters.h"

// Every heap allocation of the process is counted, so that a benchmark can tell how many its timed part made.
inline std::atomic<long> g_allocations{0};
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// The reference kernels are built as the correction kernels are (no contraction of a product and a sum into
// one rounding; a version per vector width, chosen at run time), so that the ratio compares like with like.
#define REF_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))

// Data rows on the grid points (between false) or 37 % of the way to the next one, in MHz.
inline std::vector<double> RowFrequencies(const CSweepParameters& sweep, unsigned n, bool between)
{
    std::vector<double> f(n);
    for (unsigned r = 0; r < n; ++r) {
        const double a = double(sweep.GetFreq(r)) * 1e-6;
        const double b = r + 1 < n ? double(sweep.GetFreq(r + 1)) * 1e-6 : a;
        f[r] = between ? a + 0.37 * (b - a) : a;
    }
    return f;
}
