#include "CorrectionKernels.h"

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>

#include "ComplexOps.h"
#include "KernelTargets.h"

// Built with -ffp-contract=off (see CMakeLists.txt): a product and a sum are never fused into one rounding,
// whatever the version of a kernel, so that every machine gives the bits of the portable loops.

namespace {

using calc::cplx;

std::atomic<bool> g_portable{false};

// The term at a row between grid points i1 and i2 (w the weight of i1, v = 1 - w). Safe: some term holds a
// value that is not finite, which a point of weight 0 must not bring into the row (the same bits otherwise;
// the test costs the vectorised loops much, so terms that are all finite go without it).
template <bool Safe>
KERNEL_INLINE cplx TermAt(const STermArrays& t, std::size_t i1, std::size_t i2, double w, double v)
{
    if constexpr (Safe)
        return {WeightedTerm(t.re[i1], w) + WeightedTerm(t.re[i2], v),
                WeightedTerm(t.im[i1], w) + WeightedTerm(t.im[i2], v)};
    else
        return {t.re[i1] * w + t.re[i2] * v, t.im[i1] * w + t.im[i2] * v};
}

// Writes a corrected value, 0 when it is not finite; 1 when it was not.
KERNEL_INLINE int Put(double* re, double* im, std::size_t k, const cplx& v)
{
    const bool ok = calc::Finite(v);
    re[k] = ok ? v.real() : 0.0;
    im[k] = ok ? v.imag() : 0.0;
    return !ok;
}

template <bool Safe>
KERNEL_INLINE int OnePortRow(const STermArrays* t, std::size_t i1, std::size_t i2, double w, double* re, double* im,
                             std::size_t k)
{
    const double v = 1.0 - w;
    const cplx ed = TermAt<Safe>(t[0], i1, i2, w, v), er = TermAt<Safe>(t[1], i1, i2, w, v);
    const cplx es = TermAt<Safe>(t[2], i1, i2, w, v);
    const cplx x = cplx(re[k], im[k]) - ed;
    return Put(re, im, k, calc::Quotient(x, er + calc::Mul(es, x)));
}

// A row exactly at grid point k of plain terms (see STermArrays): OnePortRow(t, k, k + 1, 1.0, ...) without the
// reads of point k + 1.
KERNEL_INLINE int OnePortOnPoint(const STermArrays* t, double* re, double* im, std::size_t k)
{
    const cplx ed(t[0].re[k], t[0].im[k]), er(t[1].re[k], t[1].im[k]), es(t[2].re[k], t[2].im[k]);
    const cplx x = cplx(re[k], im[k]) - ed;
    return Put(re, im, k, calc::Quotient(x, er + calc::Mul(es, x)));
}

template <bool Safe>
KERNEL_INLINE int TwelveTermRow(const STermArrays (*t)[6], std::size_t i1, std::size_t i2, double w,
                                double* const* c, std::size_t k)
{
    using calc::Div;
    using calc::Mul;
    const double v = 1.0 - w;
    const cplx ed0 = TermAt<Safe>(t[0][0], i1, i2, w, v), er0 = TermAt<Safe>(t[0][1], i1, i2, w, v);
    const cplx es0 = TermAt<Safe>(t[0][2], i1, i2, w, v), ex0 = TermAt<Safe>(t[0][3], i1, i2, w, v);
    const cplx et0 = TermAt<Safe>(t[0][4], i1, i2, w, v);
    const cplx ed1 = TermAt<Safe>(t[1][0], i1, i2, w, v), er1 = TermAt<Safe>(t[1][1], i1, i2, w, v);
    const cplx es1 = TermAt<Safe>(t[1][2], i1, i2, w, v), ex1 = TermAt<Safe>(t[1][3], i1, i2, w, v);
    const cplx et1 = TermAt<Safe>(t[1][4], i1, i2, w, v);
    const cplx el0 = TermAt<Safe>(t[0][5], i1, i2, w, v), el1 = TermAt<Safe>(t[1][5], i1, i2, w, v);
    const cplx a0 = Div(cplx(c[0][k], c[1][k]) - ed0, er0);
    const cplx a1 = Div(cplx(c[4][k], c[5][k]) - ed1, er1);
    const cplx b0 = Div(cplx(c[2][k], c[3][k]) - ex0, et0);
    const cplx b1 = Div(cplx(c[6][k], c[7][k]) - ex1, et1);
    const cplx u0 = 1.0 + Mul(a0, es0), u1 = 1.0 + Mul(a1, es1);
    const cplx bb = Mul(b0, b1);
    const cplx invD = Div(1.0, Mul(u0, u1) - Mul(bb, Mul(el0, el1)));
    const cplx s11 = Mul(Mul(a0, u1) - Mul(el0, bb), invD);
    const cplx s21 = Mul(Mul(b0, 1.0 + Mul(a1, es1 - el0)), invD);
    const cplx s22 = Mul(Mul(a1, u0) - Mul(el1, bb), invD);
    const cplx s12 = Mul(Mul(b1, 1.0 + Mul(a0, es0 - el1)), invD);
    return Put(c[0], c[1], k, s11) | Put(c[2], c[3], k, s21) | Put(c[4], c[5], k, s22) | Put(c[6], c[7], k, s12);
}

// The loops. A consecutive block reads the terms and the grid at stride 1 from its base; a block given point
// by point gathers them.
template <bool Safe>
KERNEL_INLINE bool OnePortLoops(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                const STermArrays* t, bool& interpolated)
{
    int bad = 0;
    const std::size_t n = b.rows;
    if (b.consecutive) {
        const std::size_t o = b.base;
        const STermArrays s[3] = {{t[0].re + o, t[0].im + o}, {t[1].re + o, t[1].im + o}, {t[2].re + o, t[2].im + o}};
        const double* g = grid + o;
        if (b.onGrid && t[0].plain && t[1].plain && t[2].plain) {
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r)
                bad |= OnePortOnPoint(s, re, im, r);
        } else if (b.onGrid) {
            // (g[r + 1] - g[r]) / (g[r + 1] - g[r]) is exactly 1: the division is left out
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r)
                bad |= OnePortRow<Safe>(s, r, r + 1, 1.0, re, im, r);
        } else {
            int flag = 0;
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r) {
                const double w = (g[r + 1] - f[r]) / (g[r + 1] - g[r]);
                flag |= WeightInterpolates(w);
                bad |= OnePortRow<Safe>(s, r, r + 1, w, re, im, r);
            }
            interpolated = interpolated || flag;
        }
    } else {
#pragma GCC ivdep
        for (std::size_t r = 0; r < n; ++r)
            bad |= OnePortRow<Safe>(t, b.i1[r], b.i2[r], b.w[r], re, im, r);
    }
    return bad != 0;
}

template <bool Safe>
KERNEL_INLINE bool TwelveTermLoops(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                   const STermArrays (*t)[6], bool& interpolated)
{
    int bad = 0;
    const std::size_t n = b.rows;
    if (b.consecutive) {
        const std::size_t o = b.base;
        STermArrays s[2][6];
        for (int p = 0; p < 2; ++p)
            for (int j = 0; j < 6; ++j)
                s[p][j] = {t[p][j].re + o, t[p][j].im + o};
        const double* g = grid + o;
        if (b.onGrid) {
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r)
                bad |= TwelveTermRow<Safe>(s, r, r + 1, 1.0, c, r);
        } else {
            int flag = 0;
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r) {
                const double w = (g[r + 1] - f[r]) / (g[r + 1] - g[r]);
                flag |= WeightInterpolates(w);
                bad |= TwelveTermRow<Safe>(s, r, r + 1, w, c, r);
            }
            interpolated = interpolated || flag;
        }
    } else {
#pragma GCC ivdep
        for (std::size_t r = 0; r < n; ++r)
            bad |= TwelveTermRow<Safe>(t, b.i1[r], b.i2[r], b.w[r], c, r);
    }
    return bad != 0;
}

bool AllFinite(const STermArrays (*t)[6])
{
    bool finite = true;
    for (int p = 0; p < 2; ++p)
        for (int j = 0; j < 6; ++j) finite = finite && t[p][j].finite;
    return finite;
}

// Each kind of loop in a function of its own, so that the loops of finite terms are built as they always were.
KERNEL_CLONES bool OnePortVector(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                 const STermArrays* t, bool& interpolated)
{
    return OnePortLoops<false>(b, grid, f, re, im, t, interpolated);
}

KERNEL_CLONES bool OnePortVectorSafe(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                     const STermArrays* t, bool& interpolated)
{
    return OnePortLoops<true>(b, grid, f, re, im, t, interpolated);
}

KERNEL_PORTABLE bool OnePortPortable(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                     const STermArrays* t, bool& interpolated)
{
    return t[0].finite && t[1].finite && t[2].finite ? OnePortLoops<false>(b, grid, f, re, im, t, interpolated)
                                                     : OnePortLoops<true>(b, grid, f, re, im, t, interpolated);
}

KERNEL_CLONES bool TwelveTermVector(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                    const STermArrays (*t)[6], bool& interpolated)
{
    return TwelveTermLoops<false>(b, grid, f, c, t, interpolated);
}

KERNEL_CLONES bool TwelveTermVectorSafe(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                        const STermArrays (*t)[6], bool& interpolated)
{
    return TwelveTermLoops<true>(b, grid, f, c, t, interpolated);
}

KERNEL_PORTABLE bool TwelveTermPortable(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                        const STermArrays (*t)[6], bool& interpolated)
{
    return AllFinite(t) ? TwelveTermLoops<false>(b, grid, f, c, t, interpolated)
                        : TwelveTermLoops<true>(b, grid, f, c, t, interpolated);
}

}  // namespace

void SetPortableCorrectionKernels(bool portable) { g_portable.store(portable, std::memory_order_relaxed); }
bool PortableCorrectionKernels() { return g_portable.load(std::memory_order_relaxed); }

bool CorrectOnePortBlock(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                         const STermArrays t[3], bool& interpolated)
{
    if (PortableCorrectionKernels())
        return OnePortPortable(b, grid, f, re, im, t, interpolated);
    return t[0].finite && t[1].finite && t[2].finite ? OnePortVector(b, grid, f, re, im, t, interpolated)
                                                     : OnePortVectorSafe(b, grid, f, re, im, t, interpolated);
}

bool CorrectTwelveTermBlock(const SRowBlock& b, const double* grid, const double* f, double* const cols[8],
                            const STermArrays t[2][6], bool& interpolated)
{
    if (PortableCorrectionKernels())
        return TwelveTermPortable(b, grid, f, cols, t, interpolated);
    return AllFinite(t) ? TwelveTermVector(b, grid, f, cols, t, interpolated)
                        : TwelveTermVectorSafe(b, grid, f, cols, t, interpolated);
}

KERNEL_CLONES int RowsFollowGrid(const double* grid, std::size_t base, const double* f, std::size_t count)
{
    const double* g = grid + base;
    // Rows of the sweep the calibration was made on lie on its points: one comparison a row tells (the grid
    // rises, so g[r] < g[r + 1]).
    int same = 1;
    for (std::size_t r = 0; r < count; ++r)
        same &= g[r] == f[r];
    if (same)
        return 2;
    int ok = 1, on = 1;
    for (std::size_t r = 0; r < count; ++r) {
        ok &= (g[r] <= f[r]) & (f[r] < g[r + 1]);
        on &= g[r] == f[r];
    }
    return ok ? 1 + on : 0;
}

KERNEL_CLONES bool PlainTermValues(const double* v, std::size_t n)
{
    int plain = 1;
    for (std::size_t i = 0; i < n; ++i)
        plain &= (std::fabs(v[i]) <= DBL_MAX) & (std::bit_cast<std::uint64_t>(v[i]) != 0x8000000000000000u);
    return plain != 0;
}

KERNEL_CLONES bool FiniteTermValues(const double* v, std::size_t n)
{
    int finite = 1;
    for (std::size_t i = 0; i < n; ++i)
        finite &= std::fabs(v[i]) <= DBL_MAX;
    return finite != 0;
}
