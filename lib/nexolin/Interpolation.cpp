/*
 * Finds y for an abscissa by linear interpolation in a monotonic table, clamping to the end values
 * outside it and reporting that through the optional flag.
 */
#include "Interpolation.h"

double GetInterpolationValue(const double* xs, const double* ys, std::size_t n, double x, bool* outside)
{
    if (outside)
        *outside = false;
    if (n == 0 || !xs || !ys) {
        if (outside)
            *outside = true;
        return 0.0;
    }
    if (n == 1) {
        // With one point the value is always ys[0]; it counts as outside unless x matches exactly.
        if (outside)
            *outside = x != xs[0];
        return ys[0];
    }
    // The direction is judged from the end points alone, e.g. {3, 2, 1} is descending.
    const bool ascending = xs[n - 1] >= xs[0];
    const double first = xs[0], last = xs[n - 1];
    if (ascending ? x < first : x > first) {
        if (outside)
            *outside = true;
        return ys[0];
    }
    if (ascending ? x > last : x < last) {
        if (outside)
            *outside = true;
        return ys[n - 1];
    }
    // Binary search for the segment [i, i + 1] that holds x.
    std::size_t lo = 0, hi = n - 1;
    // Keeps x between xs[lo] and xs[hi]: for xs {0, 10, 20} and x = 15, mid 1 gives lo 1, so t =
    // 0.5 over points 1 and 2.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ascending ? xs[mid] <= x : xs[mid] >= x)
            lo = mid;
        else
            hi = mid;
    }
    const double x0 = xs[lo], x1 = xs[hi];
    if (x1 == x0)
        return 0.5 * (ys[lo] + ys[hi]);
    const double t = (x - x0) / (x1 - x0);
    return ys[lo] + (ys[hi] - ys[lo]) * t;
}
