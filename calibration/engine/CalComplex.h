#pragma once
#include <cfloat>
#include <cmath>
#include <complex>

// Complex products and quotients written out. The library's operators test every result for NaN and divide
// with scaling, which the solution and correction of long sweeps cannot afford; the callers catch a value
// that is not finite themselves. Every kernel and solver of the engine uses these, so that one formula gives
// one result everywhere.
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
// exp(z) written out.
inline cplx Exp(const cplx& z)
{
    const double m = std::exp(z.real());
    return {m * std::cos(z.imag()), m * std::sin(z.imag())};
}
// Finite without a branch (a comparison each part, false for NaN and the infinities).
inline bool Finite(double v) { return std::fabs(v) <= DBL_MAX; }
inline bool Finite(const cplx& v) { return Finite(v.real()) & Finite(v.imag()); }

}  // namespace calc
