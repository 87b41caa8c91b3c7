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

// The term at a row between grid points i1 and i2 (w the weight of i1, v = 1 - w).
KERNEL_INLINE cplx TermAt(const STermArrays& t, std::size_t i1, std::size_t i2, double w, double v)
{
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

// The corrected row k from the row's three terms.
KERNEL_INLINE int OnePortPut(const cplx& ed, const cplx& er, const cplx& es, double* re, double* im, std::size_t k)
{
    const cplx x = cplx(re[k], im[k]) - ed;
    return Put(re, im, k, calc::Quotient(x, er + calc::Mul(es, x)));
}

KERNEL_INLINE int OnePortRow(const STermArrays* t, std::size_t i1, std::size_t i2, double w, double* re, double* im,
                             std::size_t k)
{
    const double v = 1.0 - w;
    const cplx ed = TermAt(t[0], i1, i2, w, v), er = TermAt(t[1], i1, i2, w, v), es = TermAt(t[2], i1, i2, w, v);
    return OnePortPut(ed, er, es, re, im, k);
}

// A row exactly at grid point k of plain terms (see STermArrays): OnePortRow(t, k, k + 1, 1.0, ...) without the
// reads of point k + 1.
KERNEL_INLINE int OnePortOnPoint(const STermArrays* t, double* re, double* im, std::size_t k)
{
    const cplx ed(t[0].re[k], t[0].im[k]), er(t[1].re[k], t[1].im[k]), es(t[2].re[k], t[2].im[k]);
    return OnePortPut(ed, er, es, re, im, k);
}

// The corrected row k of the four channels from the row's terms: term(d, j) is term j (ed, er, es, ex, et, el)
// of direction d.
template <class Term>
KERNEL_INLINE int TwelveTermPut(const Term& term, double* const* c, std::size_t k)
{
    using calc::Div;
    using calc::Mul;
    const cplx ed0 = term(0, 0), er0 = term(0, 1), es0 = term(0, 2), ex0 = term(0, 3), et0 = term(0, 4);
    const cplx ed1 = term(1, 0), er1 = term(1, 1), es1 = term(1, 2), ex1 = term(1, 3), et1 = term(1, 4);
    const cplx el0 = term(0, 5), el1 = term(1, 5);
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

KERNEL_INLINE int TwelveTermRow(const STermArrays (*t)[6], std::size_t i1, std::size_t i2, double w,
                                double* const* c, std::size_t k)
{
    const double v = 1.0 - w;
    return TwelveTermPut([&](int d, int j) { return TermAt(t[d][j], i1, i2, w, v); }, c, k);
}

// TwelveTermRow with every term read at index 0 of its arrays as it stands.
KERNEL_INLINE int TwelveTermRowAt(const STermArrays (*t)[6], double* const* c, std::size_t k)
{
    return TwelveTermPut([&](int d, int j) { return cplx(t[d][j].re[0], t[d][j].im[0]); }, c, k);
}

// The loops. A consecutive block reads the terms and the grid at stride 1 from its base; a block given point
// by point gathers them.
KERNEL_INLINE std::size_t OnePortLoops(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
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
                bad += OnePortOnPoint(s, re, im, r);
        } else if (b.onGrid) {
            // (g[r + 1] - g[r]) / (g[r + 1] - g[r]) is exactly 1: the division is left out
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r)
                bad += OnePortRow(s, r, r + 1, 1.0, re, im, r);
        } else {
            int flag = 0;
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r) {
                const double w = (g[r + 1] - f[r]) / (g[r + 1] - g[r]);
                flag |= WeightInterpolates(w);
                bad += OnePortRow(s, r, r + 1, w, re, im, r);
            }
            interpolated = interpolated || flag;
        }
    } else {
#pragma GCC ivdep
        for (std::size_t r = 0; r < n; ++r)
            bad += OnePortRow(t, b.i1[r], b.i2[r], b.w[r], re, im, r);
    }
    return std::size_t(bad);
}

KERNEL_INLINE std::size_t TwelveTermLoops(const SRowBlock& b, const double* grid, const double* f, double* const* c,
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
                bad += TwelveTermRow(s, r, r + 1, 1.0, c, r);
        } else {
            int flag = 0;
#pragma GCC ivdep
            for (std::size_t r = 0; r < n; ++r) {
                const double w = (g[r + 1] - f[r]) / (g[r + 1] - g[r]);
                flag |= WeightInterpolates(w);
                bad += TwelveTermRow(s, r, r + 1, w, c, r);
            }
            interpolated = interpolated || flag;
        }
    } else {
#pragma GCC ivdep
        for (std::size_t r = 0; r < n; ++r)
            bad += TwelveTermRow(t, b.i1[r], b.i2[r], b.w[r], c, r);
    }
    return std::size_t(bad);
}

KERNEL_CLONES std::size_t OnePortVector(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                 const STermArrays* t, bool& interpolated)
{
    return OnePortLoops(b, grid, f, re, im, t, interpolated);
}

KERNEL_PORTABLE std::size_t OnePortPortable(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                     const STermArrays* t, bool& interpolated)
{
    return OnePortLoops(b, grid, f, re, im, t, interpolated);
}

KERNEL_CLONES std::size_t TwelveTermVector(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                    const STermArrays (*t)[6], bool& interpolated)
{
    return TwelveTermLoops(b, grid, f, c, t, interpolated);
}

KERNEL_PORTABLE std::size_t TwelveTermPortable(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                        const STermArrays (*t)[6], bool& interpolated)
{
    return TwelveTermLoops(b, grid, f, c, t, interpolated);
}

// Terms of which some value is not finite (a calibration completed despite a failed fit): a point of weight 0
// must not bring its value into a row (WeightedTerm). Rows one by one, the same loops whichever kernels run;
// terms that are all finite never come here, so that their loops stay as they are.
KERNEL_INLINE cplx TermAtSafe(const STermArrays& t, std::size_t i1, std::size_t i2, double w, double v)
{
    return {WeightedTerm(t.re[i1], w) + WeightedTerm(t.re[i2], v), WeightedTerm(t.im[i1], w) + WeightedTerm(t.im[i2], v)};
}

// The grid points and the weight of row r of a block, as the loops above take them.
KERNEL_INLINE double RowPlace(const SRowBlock& b, const double* grid, const double* f, std::size_t r, std::size_t& i1,
                              std::size_t& i2, int& flag)
{
    if (!b.consecutive) {
        i1 = b.i1[r];
        i2 = b.i2[r];
        return b.w[r];
    }
    i1 = b.base + r;
    i2 = i1 + 1;
    if (b.onGrid)
        return 1.0;
    const double w = (grid[i2] - f[r]) / (grid[i2] - grid[i1]);
    flag |= WeightInterpolates(w);
    return w;
}

KERNEL_PORTABLE std::size_t OnePortSafe(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                                 const STermArrays* t, bool& interpolated)
{
    int bad = 0, flag = 0;
    for (std::size_t r = 0; r < b.rows; ++r) {
        std::size_t i1, i2;
        const double w = RowPlace(b, grid, f, r, i1, i2, flag);
        const double v = 1.0 - w;
        const cplx ed = TermAtSafe(t[0], i1, i2, w, v), er = TermAtSafe(t[1], i1, i2, w, v);
        const cplx es = TermAtSafe(t[2], i1, i2, w, v);
        bad += OnePortPut(ed, er, es, re, im, r);
    }
    interpolated = interpolated || flag;
    return std::size_t(bad);
}

KERNEL_PORTABLE std::size_t TwelveTermSafe(const SRowBlock& b, const double* grid, const double* f, double* const* c,
                                    const STermArrays (*t)[6], bool& interpolated)
{
    int bad = 0, flag = 0;
    for (std::size_t r = 0; r < b.rows; ++r) {
        std::size_t i1, i2;
        const double w = RowPlace(b, grid, f, r, i1, i2, flag);
        const double v = 1.0 - w;
        // the row's terms made safe, then the one formula of the other loops at a point of its own
        STermArrays one[2][6];
        double vals[2][6][2];
        for (int p = 0; p < 2; ++p)
            for (int j = 0; j < 6; ++j) {
                const cplx term = TermAtSafe(t[p][j], i1, i2, w, v);
                vals[p][j][0] = term.real();
                vals[p][j][1] = term.imag();
                one[p][j] = {&vals[p][j][0], &vals[p][j][1]};
            }
        bad += TwelveTermRowAt(one, c, r);
    }
    interpolated = interpolated || flag;
    return std::size_t(bad);
}

bool AllFinite(const STermArrays* t, std::size_t count)
{
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) finite = finite && t[i].finite;
    return finite;
}

}  // namespace

void SetPortableCorrectionKernels(bool portable) { g_portable.store(portable, std::memory_order_relaxed); }
bool PortableCorrectionKernels() { return g_portable.load(std::memory_order_relaxed); }

std::size_t CorrectOnePortBlock(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                         const STermArrays t[3], bool& interpolated)
{
    if (!AllFinite(t, 3))
        return OnePortSafe(b, grid, f, re, im, t, interpolated);
    return PortableCorrectionKernels() ? OnePortPortable(b, grid, f, re, im, t, interpolated)
                                       : OnePortVector(b, grid, f, re, im, t, interpolated);
}

std::size_t CorrectTwelveTermBlock(const SRowBlock& b, const double* grid, const double* f, double* const cols[8],
                            const STermArrays t[2][6], bool& interpolated)
{
    if (!AllFinite(&t[0][0], 12))
        return TwelveTermSafe(b, grid, f, cols, t, interpolated);
    return PortableCorrectionKernels() ? TwelveTermPortable(b, grid, f, cols, t, interpolated)
                                       : TwelveTermVector(b, grid, f, cols, t, interpolated);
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
