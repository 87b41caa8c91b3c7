#pragma once
// The number crunching of Arraycalc's operations, on plain arrays: the module's step types its operands
// and hands their data here, and the benchmarks measure the same code.
#include <cmath>
#include <cstddef>

namespace arraycalc {

// The divisor d, kept at least g away from zero with its sign (0 counts as positive). A NaN divisor stays
// NaN, so that x / NaN is NaN and not x times 1/g.
inline double Guard(double d, double g)
{
    // Written without early returns so that loops over it vectorise.
    return !(std::fabs(d) < g) ? d : (d < 0 ? -g : g);
}

enum EDetector { detMaximum, detMinimum, detSample };

// Resamples S source values into D destination values with the detector; -1 (nothing written) for an
// unknown mode or S == 0, else 0. Maximum and minimum give each destination element the extreme of its
// run of source elements, NaN when the run holds one (a source value repeats when D > S); sample picks the
// middle of each run.
int DetectorResample(const double* source, std::size_t S, double* destination, std::size_t D, int mode);

// out[j] = a[j] / Guard(b[j], g); out may be b.
void Divide(const double* a, const double* b, double* out, std::size_t n, double g);
// out[j] = (a[j] + b[j]) * 0.5; out may be a or b.
void Mean(const double* a, const double* b, double* out, std::size_t n);
// out[(i + r) % n] = in[i] for r < n: every element moves r places toward the end; out is not in.
void CycleShift(const double* in, double* out, std::size_t n, std::size_t r);
// The shift of "cycle_shift" by s places as the remainder in 0 ... n-1 (n > 0, s finite).
std::size_t ShiftRemainder(double s, std::size_t n);

}  // namespace arraycalc
