#pragma once
#include <cfloat>
#include <cmath>
#include <complex>

// Complex products, quotients and the exponential written out. The library's operators test every result for
// NaN and divide with scaling, which the solution and correction of long sweeps cannot afford; the callers
// catch a value that is not finite themselves. The calibration kernels and solvers and the kit models use
// these, so that one formula gives one result everywhere.
namespace calc {

using cplx = std::complex<double>;

inline cplx Mul(const cplx& a, const cplx& b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// conj(a) * b
inline cplx MulC(const cplx& a, const cplx& b)
{
    return {a.real() * b.real() + a.imag() * b.imag(), a.real() * b.imag() - a.imag() * b.real()};
}
// a / b through the reciprocal of |b|^2.
inline cplx Div(const cplx& a, const cplx& b)
{
    const double q = 1.0 / (b.real() * b.real() + b.imag() * b.imag());
    return {(a.real() * b.real() + a.imag() * b.imag()) * q, (a.imag() * b.real() - a.real() * b.imag()) * q};
}
// a / b with both parts divided by |b|^2 (one rounding fewer than Div, one division more).
inline cplx Quotient(const cplx& a, const cplx& b)
{
    const double q = b.real() * b.real() + b.imag() * b.imag();
    return {(a.real() * b.real() + a.imag() * b.imag()) / q, (a.imag() * b.real() - a.real() * b.imag()) / q};
}
// a / b as the library's operator forms it (Smith's method: the larger part of b divides the smaller), to the
// bit, without its call: its rescaling of very large and very small operands changes no result in the range
// taken here (powers of two only), and operands outside that range, or a result of NaN in both parts, go to
// the operator itself.
inline cplx DivSmith(const cplx& num, const cplx& den)
{
    const double a = num.real(), b = num.imag(), c = den.real(), d = den.imag();
    const double ac = std::fabs(c), ad = std::fabs(d), big = ac < ad ? ad : ac;
    const bool plain = big >= DBL_EPSILON && big < DBL_MAX / 2 && (a == 0 || std::fabs(a) >= DBL_MIN) &&
                       (b == 0 || std::fabs(b) >= DBL_MIN);
    if (!plain)
        return num / den;
    double x, y;
    if (ac < ad) {
        const double ratio = c / d, denom = c * ratio + d;
        if (std::fabs(ratio) > DBL_MIN) {
            x = (a * ratio + b) / denom;
            y = (b * ratio - a) / denom;
        } else {
            x = (c * (a / d) + b) / denom;
            y = (c * (b / d) - a) / denom;
        }
    } else {
        const double ratio = d / c, denom = d * ratio + c;
        if (std::fabs(ratio) > DBL_MIN) {
            x = (b * ratio + a) / denom;
            y = (b - a * ratio) / denom;
        } else {
            x = (a + d * (b / c)) / denom;
            y = (b - d * (a / c)) / denom;
        }
    }
    if (std::isnan(x) && std::isnan(y))
        return num / den;
    return {x, y};
}
// exp(z) as the C library forms it, without its call (arguments whose real part would overflow, and values
// that are not finite, go to the library).
inline cplx Exp(const cplx& z)
{
    const double re = z.real(), im = z.imag();
    if (!(std::fabs(re) <= 709.0) || !(std::fabs(im) <= DBL_MAX))
        return std::exp(z);
    const double m = std::exp(re);
    if (!(std::fabs(im) > DBL_MIN))
        return {m, m * im};
    double s, c;
    ::sincos(im, &s, &c);
    return {m * c, m * s};
}
// Finite without a branch (a comparison each part, false for NaN and the infinities).
inline bool Finite(double v) { return std::fabs(v) <= DBL_MAX; }
inline bool Finite(const cplx& v) { return Finite(v.real()) & Finite(v.imag()); }

}  // namespace calc
