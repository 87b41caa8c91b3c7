#include "ArraycalcOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace arraycalc {

int DetectorResample(const double* source, std::size_t S, double* destination, std::size_t D, int mode)
{
    if (S == 0 || (mode != detMaximum && mode != detMinimum && mode != detSample)) return -1;
    const double s = static_cast<double>(S), d = static_cast<double>(D);
    if (mode == detSample) {
        for (std::size_t k = 0; k < D; ++k) {
            // Below S for every k < D; the bound only guards against rounding.
            const auto i = static_cast<std::size_t>((static_cast<double>(k) + 0.5) * s / d);
            destination[k] = source[std::min(i, S - 1)];
        }
        return 0;
    }
    // Destination element k takes the source elements j with (D - 1) * j < (k + 0.5) * S that are left,
    // the first of them starting its run; the comparison is made in floating point as written.
    const bool max = mode == detMaximum;
    const double dm1 = d - 1.0;
    double cur = source[0];
    // A NaN in the run makes the run's value NaN wherever it stands: std::max alone keeps it only first. Told
    // apart from the comparisons so that the loops stay as fast as plain ones.
    bool nan = cur != cur;
    std::size_t j = 0;
    for (std::size_t k = 0; k < D; ++k) {
        const double limit = (static_cast<double>(k) + 0.5) * s;
        if (max) {
            for (; j < S && dm1 * static_cast<double>(j) < limit; ++j) {
                cur = std::max(cur, source[j]);
                nan |= source[j] != source[j];
            }
        } else {
            for (; j < S && dm1 * static_cast<double>(j) < limit; ++j) {
                cur = std::min(cur, source[j]);
                nan |= source[j] != source[j];
            }
        }
        destination[k] = nan ? std::numeric_limits<double>::quiet_NaN() : cur;
        const double next = (static_cast<double>(k) + 1.5) * s;
        if (j < S && dm1 * static_cast<double>(j) < next) {
            cur = source[j++];
            nan = cur != cur;
        }
    }
    return 0;
}

void Divide(const double* a, const double* b, double* out, std::size_t n, double g)
{
    for (std::size_t j = 0; j < n; ++j) out[j] = a[j] / Guard(b[j], g);
}

void Mean(const double* a, const double* b, double* out, std::size_t n)
{
    for (std::size_t j = 0; j < n; ++j) out[j] = (a[j] + b[j]) * 0.5;
}

void CycleShift(const double* in, double* out, std::size_t n, std::size_t r)
{
    if (n == 0) return;
    std::memcpy(out + r, in, (n - r) * sizeof(double));
    std::memcpy(out, in + (n - r), r * sizeof(double));
}

std::size_t ShiftRemainder(double s, std::size_t n)
{
    // fmod is exact, so shifts far beyond any integer type still land on the right place.
    double r = std::fmod(std::trunc(s), static_cast<double>(n));
    if (r < 0) r += static_cast<double>(n);
    const auto i = static_cast<std::size_t>(r);
    return i < n ? i : 0;
}

}  // namespace arraycalc
