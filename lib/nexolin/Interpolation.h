#pragma once
#include <complex>
#include <cstddef>
#include <vector>

// Linear interpolation helpers shared by the calibration code.

// y at abscissa x from the table (xs, ys) of n points, xs ascending or descending. Between two points the
// value is interpolated linearly; outside the table the nearest end value holds and *outside (when given)
// becomes true, else false. Two equal neighbouring abscissas give the mean of their values. An empty table
// gives 0 (and *outside true).
double GetInterpolationValue(const double* xs, const double* ys, std::size_t n, double x, bool* outside = nullptr);
inline double GetInterpolationValue(const std::vector<double>& xs, const std::vector<double>& ys, double x,
                                    bool* outside = nullptr)
{
    return GetInterpolationValue(xs.data(), ys.data(), xs.size() < ys.size() ? xs.size() : ys.size(), x, outside);
}

// The complex value between rows row1 and row2 of (re, im): weight w of row1 and 1 - w of row2.
// The caller guarantees that both rows exist.
inline std::complex<double> GetInterpolationValue(const double* re, const double* im, std::size_t row1,
                                                  std::size_t row2, double w)
{
    const double v = 1.0 - w;
    return {re[row1] * w + re[row2] * v, im[row1] * w + im[row2] * v};
}
inline std::complex<double> GetInterpolationValue(const std::vector<double>& re, const std::vector<double>& im,
                                                  std::size_t row1, std::size_t row2, double w)
{
    return GetInterpolationValue(re.data(), im.data(), row1, row2, w);
}
