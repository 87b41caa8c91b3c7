#include "CalLibrary.h"

#include <cmath>

#include "ComplexOps.h"
#include "KernelTargets.h"

// The kernels of Apply's solutions over blocks of points. Built with -ffp-contract=off and -fno-trapping-math (see
// CMakeLists.txt): every version, and a solution of one point, give the same bits, and the loops vectorise.

namespace {

constexpr unsigned kChunk = calc::kDivideMany;  // points worked on together (sums, quotients)

// Row r of point j: G = (gr, gi)[r * ld + j], M = (mr, mi)[r * ld + j].
struct SRows {
    const double *gr, *gi, *mr, *mi;
    std::size_t ld;
    unsigned rows;
    // row r from point j0 on
    struct SRow {
        const double *gr, *gi, *mr, *mi;
    };
    SRow Row(unsigned r, std::size_t j0) const
    {
        const std::size_t o = r * ld + j0;
        return {gr + o, gi + o, mr + o, mi + o};
    }
};

// G M of a row's values
KERNEL_INLINE void RowProduct(double a, double b, double c, double d, double& gmr, double& gmi)
{
    gmr = a * c - b * d;
    gmi = a * d + b * c;
}

// The adjugate of the normal matrix (Hermitian: three real and three complex cofactors) and 1 / det.
struct SAdjugate {
    double a00[kChunk], a11[kChunk], a22[kChunk];
    double a01r[kChunk], a01i[kChunk], a02r[kChunk], a02i[kChunk], a12r[kChunk], a12i[kChunk];
    double q[kChunk];
    double d[kChunk];  // det
};

// x = adjugate * v / det for the np points of a chunk.
KERNEL_INLINE void SolveAdjugate(const SAdjugate& a, unsigned np, const double* v0r, const double* v0i,
                                 const double* v1r, const double* v1i, const double* v2r, const double* v2i,
                                 double* x0r, double* x0i, double* x1r, double* x1i, double* x2r, double* x2i)
{
    for (unsigned j = 0; j < np; ++j) {
        // row 0: a00 v0 + conj(a01) v1 + conj(a02) v2
        const double s0r = (a.a00[j] * v0r[j] + (a.a01r[j] * v1r[j] + a.a01i[j] * v1i[j])) +
                           (a.a02r[j] * v2r[j] + a.a02i[j] * v2i[j]);
        const double s0i = (a.a00[j] * v0i[j] + (a.a01r[j] * v1i[j] - a.a01i[j] * v1r[j])) +
                           (a.a02r[j] * v2i[j] - a.a02i[j] * v2r[j]);
        // row 1: a01 v0 + a11 v1 + conj(a12) v2
        const double s1r = ((a.a01r[j] * v0r[j] - a.a01i[j] * v0i[j]) + a.a11[j] * v1r[j]) +
                           (a.a12r[j] * v2r[j] + a.a12i[j] * v2i[j]);
        const double s1i = ((a.a01r[j] * v0i[j] + a.a01i[j] * v0r[j]) + a.a11[j] * v1i[j]) +
                           (a.a12r[j] * v2i[j] - a.a12i[j] * v2r[j]);
        // row 2: a02 v0 + a12 v1 + a22 v2
        const double s2r = ((a.a02r[j] * v0r[j] - a.a02i[j] * v0i[j]) + (a.a12r[j] * v1r[j] - a.a12i[j] * v1i[j])) +
                           a.a22[j] * v2r[j];
        const double s2i = ((a.a02r[j] * v0i[j] + a.a02i[j] * v0r[j]) + (a.a12r[j] * v1i[j] + a.a12i[j] * v1r[j])) +
                           a.a22[j] * v2i[j];
        x0r[j] = s0r * a.q[j];
        x0i[j] = s0i * a.q[j];
        x1r[j] = s1r * a.q[j];
        x1i[j] = s1i * a.q[j];
        x2r[j] = s2r * a.q[j];
        x2i[j] = s2i * a.q[j];
    }
}

KERNEL_INLINE void FitChunk(const SRows& in, std::size_t j0, unsigned np, const SOnePortFits& out)
{
    // Normal equations N x = B^H M with rows of B = [G, 1, G*M]: N's upper triangle and B^H M summed row by row.
    double n00[kChunk], n22[kChunk], n01r[kChunk], n01i[kChunk], n02r[kChunk], n02i[kChunk], n12r[kChunk],
        n12i[kChunk];
    double y0r[kChunk], y0i[kChunk], y1r[kChunk], y1i[kChunk], y2r[kChunk], y2i[kChunk];
    for (unsigned j = 0; j < np; ++j) {
        n00[j] = n22[j] = n01r[j] = n01i[j] = n02r[j] = n02i[j] = n12r[j] = n12i[j] = 0;
        y0r[j] = y0i[j] = y1r[j] = y1i[j] = y2r[j] = y2i[j] = 0;
    }
    for (unsigned r = 0; r < in.rows; ++r) {
        const SRows::SRow row = in.Row(r, j0);
        for (unsigned j = 0; j < np; ++j) {
            const double a = row.gr[j], b = row.gi[j], c = row.mr[j], d = row.mi[j];
            double gmr, gmi;
            RowProduct(a, b, c, d, gmr, gmi);
            n00[j] += a * a + b * b;
            n22[j] += gmr * gmr + gmi * gmi;
            n01r[j] += a;
            n01i[j] += -b;
            n02r[j] += a * gmr + b * gmi;
            n02i[j] += a * gmi - b * gmr;
            n12r[j] += gmr;
            n12i[j] += gmi;
            y0r[j] += a * c + b * d;
            y0i[j] += a * d - b * c;
            y1r[j] += c;
            y1i[j] += d;
            y2r[j] += gmr * c + gmi * d;
            y2i[j] += gmr * d - gmi * c;
        }
    }
    SAdjugate A;
    const double n11 = double(in.rows);
    for (unsigned j = 0; j < np; ++j) {
        // a(r, c): cofactor of row r, column c; a(c, r) = conj(a(r, c)).
        const double a00 = n11 * n22[j] - (n12r[j] * n12r[j] + n12i[j] * n12i[j]);
        const double a11 = n00[j] * n22[j] - (n02r[j] * n02r[j] + n02i[j] * n02i[j]);
        const double a22 = n00[j] * n11 - (n01r[j] * n01r[j] + n01i[j] * n01i[j]);
        // conj(n02) n12 - conj(n01) n22
        const double a01r = (n02r[j] * n12r[j] + n02i[j] * n12i[j]) - n01r[j] * n22[j];
        const double a01i = (n02r[j] * n12i[j] - n02i[j] * n12r[j]) - -n01i[j] * n22[j];
        // conj(n01 n12) - conj(n02) n11
        const double a02r = (n01r[j] * n12r[j] - n01i[j] * n12i[j]) - n02r[j] * n11;
        const double a02i = -(n01r[j] * n12i[j] + n01i[j] * n12r[j]) - -n02i[j] * n11;
        // conj(n02) n01 - conj(n12) n00
        const double a12r = (n02r[j] * n01r[j] + n02i[j] * n01i[j]) - n12r[j] * n00[j];
        const double a12i = (n02r[j] * n01i[j] - n02i[j] * n01r[j]) - -n12i[j] * n00[j];
        // det N along row 0 (real for a Hermitian matrix)
        const double d = (n00[j] * a00 + (n01r[j] * a01r - n01i[j] * a01i)) + (n02r[j] * a02r - n02i[j] * a02i);
        A.d[j] = d;
        A.a00[j] = a00;
        A.a11[j] = a11;
        A.a22[j] = a22;
        A.a01r[j] = a01r;
        A.a01i[j] = a01i;
        A.a02r[j] = a02r;
        A.a02i[j] = a02i;
        A.a12r[j] = a12r;
        A.a12i[j] = a12i;
        A.q[j] = 1.0 / d;
    }
    double x0r[kChunk], x0i[kChunk], x1r[kChunk], x1i[kChunk], x2r[kChunk], x2i[kChunk];
    SolveAdjugate(A, np, y0r, y0i, y1r, y1i, y2r, y2i, x0r, x0i, x1r, x1i, x2r, x2i);
    // The normal equations square the condition of the fit; a refinement step with the residual of the original
    // equations gives back the digits that squaring lost (the solution itself is unchanged). The sums reuse y.
    for (unsigned j = 0; j < np; ++j)
        y0r[j] = y0i[j] = y1r[j] = y1i[j] = y2r[j] = y2i[j] = 0;
    for (unsigned r = 0; r < in.rows; ++r) {
        const SRows::SRow row = in.Row(r, j0);
        for (unsigned j = 0; j < np; ++j) {
            const double a = row.gr[j], b = row.gi[j], c = row.mr[j], d = row.mi[j];
            double gmr, gmi;
            RowProduct(a, b, c, d, gmr, gmi);
            // res = M - (G x0 + x1 + G M x2)
            const double resr = c - (((a * x0r[j] - b * x0i[j]) + x1r[j]) + (gmr * x2r[j] - gmi * x2i[j]));
            const double resi = d - (((a * x0i[j] + b * x0r[j]) + x1i[j]) + (gmr * x2i[j] + gmi * x2r[j]));
            y0r[j] += a * resr + b * resi;
            y0i[j] += a * resi - b * resr;
            y1r[j] += resr;
            y1i[j] += resi;
            y2r[j] += gmr * resr + gmi * resi;
            y2i[j] += gmr * resi - gmi * resr;
        }
    }
    double d0r[kChunk], d0i[kChunk], d1r[kChunk], d1i[kChunk], d2r[kChunk], d2i[kChunk];
    SolveAdjugate(A, np, y0r, y0i, y1r, y1i, y2r, y2i, d0r, d0i, d1r, d1i, d2r, d2i);
    double* const edRe = out.edRe + j0;
    double* const edIm = out.edIm + j0;
    double* const erRe = out.erRe + j0;
    double* const erIm = out.erIm + j0;
    double* const esRe = out.esRe + j0;
    double* const esIm = out.esIm + j0;
    // the results' arrays are distinct
#pragma GCC ivdep
    for (unsigned j = 0; j < np; ++j) {
        const double e0r = x0r[j] + d0r[j], e0i = x0i[j] + d0i[j];
        const double e1r = x1r[j] + d1r[j], e1i = x1i[j] + d1i[j];
        const double e2r = x2r[j] + d2r[j], e2i = x2i[j] + d2i[j];
        edRe[j] = e1r;
        edIm[j] = e1i;
        esRe[j] = e2r;
        esIm[j] = e2i;
        erRe[j] = e0r + (e1r * e2r - e1i * e2i);  // x0 + x1 x2
        erIm[j] = e0i + (e1r * e2i + e1i * e2r);
    }
    for (unsigned j = 0; j < np; ++j)
        out.ok[j0 + j] = std::fabs(A.d[j]) >= 1e-15;
}

}  // namespace

KERNEL_CLONES void SolveOnePortNormalEquations(const double* gRe, const double* gIm, const double* mRe,
                                               const double* mIm, std::size_t ld, unsigned rows, unsigned points,
                                               const SOnePortFits& out)
{
    const SRows in{gRe, gIm, mRe, mIm, ld, rows};
    for (unsigned j0 = 0; j0 < points; j0 += kChunk)
        FitChunk(in, j0, points - j0 < kChunk ? points - j0 : kChunk, out);
}

KERNEL_CLONES void ComputeTransmissionTermsMany(unsigned n, const double* const* in, const double* const* fit,
                                                double* const* out, unsigned char* ok)
{
    using R = CThruTermsBlock;
    // every array in a local, so that no store is taken to change where they point
    const double *exR = in[R::kExR], *exI = in[R::kExI], *m21R = in[R::kM21R], *m21I = in[R::kM21I];
    const double *mR = in[R::kMR], *mI = in[R::kMI], *sbbR = in[R::kSbbR], *sbbI = in[R::kSbbI];
    const double *sooR = in[R::kSooR], *sooI = in[R::kSooI], *stbR = in[R::kStbR], *stbI = in[R::kStbI];
    const double *dR = in[R::kDR], *dI = in[R::kDI];
    const double *edR = fit[0], *edI = fit[1], *erR = fit[2], *erI = fit[3], *esR = fit[4], *esI = fit[5];
    double *elR = out[0], *elI = out[1], *etR = out[2], *etI = out[3];
    double nr[kChunk], ni[kChunk], dr[kChunk], di[kChunk];
    for (unsigned j0 = 0; j0 < n; j0 += kChunk) {
        const unsigned np = n - j0 < kChunk ? n - j0 : kChunk;
        const auto parts = [&](unsigned k) {
            return SThruParts{cplx(sbbR[k], sbbI[k]), cplx(sooR[k], sooI[k]), cplx(stbR[k], stbI[k]), cplx(dR[k], dI[k])};
        };
        // the inputs, results and scratch are distinct arrays
#pragma GCC ivdep
        for (unsigned j = 0; j < np; ++j) {
            const unsigned k = j0 + j;
            cplx num, den;
            LoadMatchQuotient(cplx(mR[k], mI[k]), parts(k), cplx(edR[k], edI[k]), cplx(erR[k], erI[k]),
                              cplx(esR[k], esI[k]), num, den);
            nr[j] = num.real();
            ni[j] = num.imag();
            dr[j] = den.real();
            di[j] = den.imag();
        }
        calc::DivideMany(np, nr, ni, dr, di, elR + j0, elI + j0);
#pragma GCC ivdep
        for (unsigned j = 0; j < np; ++j) {
            const unsigned k = j0 + j;
            const cplx num = TrackingNumerator(cplx(m21R[k], m21I[k]), cplx(exR[k], exI[k]), parts(k),
                                               cplx(esR[k], esI[k]), cplx(elR[k], elI[k]));
            nr[j] = num.real();
            ni[j] = num.imag();
        }
        calc::DivideMany(np, nr, ni, stbR + j0, stbI + j0, etR + j0, etI + j0);
#pragma GCC ivdep
        for (unsigned j = 0; j < np; ++j) {
            const unsigned k = j0 + j;
            ok[k] = calc::Finite(cplx(elR[k], elI[k])) & calc::Finite(cplx(exR[k], exI[k])) &
                    calc::Finite(cplx(etR[k], etI[k]));
        }
    }
}
