#pragma once
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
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
// a / b as the library's operator forms it (Smith's method: the larger part of b divides the smaller), without
// its call and without a branch, so that loops over many values vectorise: x + iy. Its rescaling of very large and
// very small operands changes no result in the range taken here (powers of two only). False for operands outside
// that range, for a ratio of the parts of b that lost its digits (not 0; the operator then divides the parts of a
// first) and for a result of NaN in both parts: these go to the operator itself (DivSmith does so). A ratio of 0,
// and a part of the result that is 0, may differ from the operator's in the sign of the zero.
inline bool DivSmithParts(double a, double b, double c, double d, double& x, double& y)
{
    const double ac = std::fabs(c), ad = std::fabs(d);
    const bool dLarger = ac < ad;
    // the larger part of b in range (both parts tested: a select of two flags stops the vectoriser)
    const bool plain = ((ac >= DBL_EPSILON) | (ad >= DBL_EPSILON)) & (ac < DBL_MAX / 2) & (ad < DBL_MAX / 2) &
                       ((a == 0) | (std::fabs(a) >= DBL_MIN)) & ((b == 0) | (std::fabs(b) >= DBL_MIN));
    // L the larger part of b, S the other; p and q the parts of a in the order the form takes them
    const double L = dLarger ? d : c, S = dLarger ? c : d;
    const double p = dLarger ? a : b, q = dLarger ? b : a;
    const double turn = dLarger ? 1.0 : -1.0;  // y = (q ratio - p) / denom, or (p - q ratio) / denom
    const double ratio = S / L, denom = S * ratio + L;
    const bool tiny = (ratio != 0) & !(std::fabs(ratio) > DBL_MIN);
    x = (p * ratio + q) / denom;
    y = (q * ratio - p) * turn / denom;
    return plain & !tiny & !(int(std::isnan(x)) & int(std::isnan(y)));
}
inline cplx DivSmith(const cplx& num, const cplx& den)
{
    double x, y;
    if (!DivSmithParts(num.real(), num.imag(), den.real(), den.imag(), x, y))
        return num / den;
    return {x, y};
}
// a where pick, else b, chosen by the bits: the vectoriser turns a plain select of two quotients into both
// quotients and a blend, twice the divisions; a division of this stays one division.
inline double PickBits(bool pick, double a, double b)
{
    const std::uint64_t m = std::uint64_t(0) - std::uint64_t(pick);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}
// a / b with the operator's bits, the sign of a zero too (DivSmith may give a zero the other sign), without a
// branch, for loops over many values that vectorise; the parts of b are formed once for several a. Divide gives
// false where the operator would rescale the operands first (a part of a that is 0 or below DBL_MIN or not finite,
// a larger part of b below DBL_EPSILON or from DBL_MAX / 2), where the ratio of the parts of b is at or below
// DBL_MIN (the operator then divides the parts of a first): such values go to the operator itself.
struct SDivisorParts {
    // The parts' sizes are kept rather than flags: a flag kept as a bool stops the vectoriser.
    double ac, ad, ratio, denom;

    SDivisorParts(double c, double d) : ac(std::fabs(c)), ad(std::fabs(d))
    {
        const bool dLarger = ac < ad;
        const double L = PickBits(dLarger, d, c), S = PickBits(dLarger, c, d);
        ratio = S / L;
        denom = S * ratio + L;
    }
    bool Divide(double a, double b, double& x, double& y) const
    {
        const bool dLarger = ac < ad;
        const double larger = dLarger ? ad : ac;
        // p and q the parts of a in the order the form takes them; y as the operator forms it in each order, so
        // that a zero keeps its sign
        const double p = dLarger ? a : b, q = dLarger ? b : a;
        x = (p * ratio + q) / denom;
        const double yd = q * ratio - p, yc = p - q * ratio;
        y = PickBits(dLarger, yd, yc) / denom;
        // No result of NaN to test for: with the parts of a finite and not 0 and the divisor in range, the
        // numerators are finite or infinite and denom is finite and not 0.
        return (larger >= DBL_EPSILON) & (larger < DBL_MAX / 2) & (std::fabs(ratio) > DBL_MIN) &
               (std::fabs(a) >= DBL_MIN) & (std::fabs(b) >= DBL_MIN) & (std::fabs(a) <= DBL_MAX) &
               (std::fabs(b) <= DBL_MAX);
    }
};
// a / b of n values (at most kDivideMany) given by parts into x (distinct from a and b), as DivSmith:
// DivSmithParts over all of them, then the operator where DivSmith defers to it. The first loop vectorises (AVX2
// and up) where its file is built without regard to floating-point traps (-fno-trapping-math; the results are the
// same).
constexpr unsigned kDivideMany = 64;
inline void DivideMany(unsigned n, const double* ar, const double* ai, const double* br, const double* bi, double* xr,
                       double* xi)
{
    std::int64_t plain[kDivideMany];  // as wide as the values, so that the flags need no packing
    std::int64_t notPlain = 0;
    for (unsigned i = 0; i < n; ++i) {
        plain[i] = DivSmithParts(ar[i], ai[i], br[i], bi[i], xr[i], xi[i]);
        notPlain += 1 - plain[i];
    }
    if (notPlain == 0)
        return;
    for (unsigned i = 0; i < n; ++i)
        if (!plain[i]) {
            const cplx x = cplx(ar[i], ai[i]) / cplx(br[i], bi[i]);
            xr[i] = x.real();
            xi[i] = x.imag();
        }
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
