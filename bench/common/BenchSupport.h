// Shared by the calibration benchmarks; include it in exactly one source file of a benchmark program (it
// replaces the global operator new).
#pragma once
#include <vector>

#include <sys/resource.h>

#include "AllocationCounter.h"  // every heap allocation of the process is counted (g_allocations)
#include "SweepParameters.h"

// The reference kernels are built as the correction kernels are (no contraction of a product and a sum into
// one rounding; a version per vector width, chosen at run time), so that the ratio compares like with like.
#define REF_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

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

// Minor page faults of the calling thread so far: each is a first touch of memory the process had not used.
inline long MinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}
