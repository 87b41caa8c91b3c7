/*
 * Applies two-port corrections point by point over blocks of kNetworkBlock points, each point's
 * four complex S-parameters held as eight real/imaginary rows. The corrections are removing or
 * adding a fixture network on either port, and renormalising to new reference values. Each entry
 * point loads a point, computes, stores into the output rows and writes a per-point flag in done.
 * The flag is 1 only when every division reported success and every result is finite, and the
 * return value is true only when all flags are 1. Port-2 cases reuse the port-1 formulas on
 * mirrored networks.
 */
#include "NetworkKernels.h"

#include <cstdint>

#include "ComplexOps.h"
#include "KernelTargets.h"

namespace {

using calc::cplx;
using calc::Mul;

struct S2 {
    cplx s11, s21, s12, s22;
};

// Swaps port numbering (s11 with s22, s21 with s12), so a port-2 operation is a port-1 operation
// on flipped inputs, flipped back.
KERNEL_INLINE S2 Flip(const S2& m) { return {m.s22, m.s12, m.s21, m.s11}; }

// The arrays of a block's rows held in locals, so that the loops read the pointers once.
struct SArrays {
    const double* s[8];
};
struct SOutArrays {
    double* s[8];
};

template <class B>
KERNEL_INLINE S2 Load(const B& b, unsigned j)
{
    // Rows 0 to 7 hold real and imaginary parts of s11, s21, s12, s22 in that order, the same
    // order Store writes.
    return {{b.s[0][j], b.s[1][j]}, {b.s[2][j], b.s[3][j]}, {b.s[4][j], b.s[5][j]}, {b.s[6][j], b.s[7][j]}};
}

KERNEL_INLINE SArrays In(const SNetworkRows& r)
{
    return {{r.s[0], r.s[1], r.s[2], r.s[3], r.s[4], r.s[5], r.s[6], r.s[7]}};
}
KERNEL_INLINE SOutArrays Out(const SNetworkRows& r)
{
    return {{r.s[0], r.s[1], r.s[2], r.s[3], r.s[4], r.s[5], r.s[6], r.s[7]}};
}

KERNEL_INLINE void Store(const S2& m, const SOutArrays& b, unsigned j)
{
    b.s[0][j] = m.s11.real();
    b.s[1][j] = m.s11.imag();
    b.s[2][j] = m.s21.real();
    b.s[3][j] = m.s21.imag();
    b.s[4][j] = m.s12.real();
    b.s[5][j] = m.s12.imag();
    b.s[6][j] = m.s22.real();
    b.s[7][j] = m.s22.imag();
}

// a / by without a branch; ok falls where the form leaves the quotient to the library.
KERNEL_INLINE cplx Quot(const cplx& a, const calc::SDivisorParts& by, std::int64_t& ok)
{
    double x, y;
    // ok is ANDed, so one failed division among a point's several zeroes its flag for good.
    ok &= std::int64_t(by.Divide(a.real(), a.imag(), x, y));
    return {x, y};
}

KERNEL_INLINE bool Finite(const S2& m)
{
    return calc::Finite(m.s11) & calc::Finite(m.s21) & calc::Finite(m.s12) & calc::Finite(m.s22);
}

// DeembedLeft.
KERNEL_INLINE S2 RemoveLeft(const S2& N, const S2& M, std::int64_t& ok)
{
    // Solves M = Cascade(N, R) for R. With N a perfect thru (s21 = s12 = 1, s11 = s22 = 0), q is 1
    // and R equals M.
    const cplx x = M.s11 - N.s11;
    const cplx q = Mul(N.s12, N.s21) + Mul(N.s22, x);
    const calc::SDivisorParts by(q.real(), q.imag());
    return {Quot(x, by, ok), Quot(Mul(M.s21, N.s12), by, ok), Quot(Mul(M.s12, N.s21), by, ok),
            M.s22 - Quot(Mul(Mul(M.s21, M.s12), N.s22), by, ok)};
}

// CascadeNetworks.
KERNEL_INLINE S2 Cascade(const S2& X, const S2& Y, std::int64_t& ok)
{
    // The divisor 1 - X22*Y11 accounts for the reflections between the two networks; if X22*Y11 is
    // 1 it is zero and the point is flagged.
    const cplx t = Mul(X.s22, Y.s11);
    const calc::SDivisorParts by(1.0 - t.real(), -t.imag());  // 1.0 - t as the operator forms it
    return {X.s11 + Quot(Mul(Mul(X.s12, X.s21), Y.s11), by, ok), Quot(Mul(X.s21, Y.s21), by, ok),
            Quot(Mul(X.s12, Y.s12), by, ok), Y.s22 + Quot(Mul(Mul(Y.s21, Y.s12), X.s22), by, ok)};
}

// One of the four corrections over the rows of a block.
template <bool kRemove, bool kPort1>
KERNEL_INLINE bool CorrectRows(const SNetworkBlock& N, const SNetworkRows& rowsIn, const SNetworkRows& rowsOut,
                               std::int64_t* done)
{
    const SArrays in = In(rowsIn);
    const SOutArrays out = Out(rowsOut);
    std::int64_t all = 1;
#pragma GCC ivdep
    // Each point is loaded before its own store and no other index is read, so the output rows may
    // be the input rows.
    for (unsigned j = 0; j < kNetworkBlock; ++j) {
        std::int64_t ok = 1;
        const S2 n = Load(N, j), m = Load(in, j);
        S2 r;
        if constexpr (kRemove)
            r = kPort1 ? RemoveLeft(n, m, ok) : Flip(RemoveLeft(Flip(n), Flip(m), ok));
        else
            r = kPort1 ? Cascade(n, m, ok) : Cascade(m, n, ok);
        Store(r, out, j);
        done[j] = ok & std::int64_t(Finite(r));
        all &= done[j];
    }
    return all != 0;
}

}  // namespace

KERNEL_CLONES bool RemoveNetworkBlock(bool port1, const SNetworkBlock& N, const SNetworkRows& in,
                                      const SNetworkRows& out, std::int64_t* done)
{
    return port1 ? CorrectRows<true, true>(N, in, out, done) : CorrectRows<true, false>(N, in, out, done);
}

KERNEL_CLONES bool EmbedNetworkBlock(bool port1, const SNetworkBlock& N, const SNetworkRows& in,
                                     const SNetworkRows& out, std::int64_t* done)
{
    return port1 ? CorrectRows<false, true>(N, in, out, done) : CorrectRows<false, false>(N, in, out, done);
}

// Computes (S - G)(I - G*S)^-1 with G = diag(g1, g2), then scales the transmission terms by r21
// and r12. With g1 = g2 = 0 and r12 = r21 = 1, u is the identity and the output equals S.
KERNEL_CLONES bool RenormaliseBlock(double g1, double g2, double r12, double r21, const SNetworkRows& rowsIn,
                                    const SNetworkRows& rowsOut, std::int64_t* done)
{
    const SArrays in = In(rowsIn);
    const SOutArrays out = Out(rowsOut);
    std::int64_t all = 1;
    // as the operators form k * v, 1.0 - v and v - k
    const auto scaled = [](double k, const cplx& v) { return cplx(v.real() * k, v.imag() * k); };
    const auto oneMinus = [](const cplx& v) { return cplx(1.0 - v.real(), -v.imag()); };
#pragma GCC ivdep
    for (unsigned j = 0; j < kNetworkBlock; ++j) {
        const S2 s = Load(in, j);
        const cplx u11 = oneMinus(scaled(g1, s.s11)), u12 = scaled(-g1, s.s12), u21 = scaled(-g2, s.s21),
                   u22 = oneMinus(scaled(g2, s.s22));
        // A zero determinant makes every division fail, clearing the point's flag.
        const cplx det = Mul(u11, u22) - Mul(u12, u21);
        const calc::SDivisorParts by(det.real(), det.imag());
        std::int64_t ok = 1;
        const cplx v11 = Quot(u22, by, ok), v12 = Quot(-u12, by, ok), v21 = Quot(-u21, by, ok),
                   v22 = Quot(u11, by, ok);
        const cplx n11(s.s11.real() - g1, s.s11.imag()), n22(s.s22.real() - g2, s.s22.imag());
        const S2 x{Mul(n11, v11) + Mul(s.s12, v21), scaled(r21, Mul(s.s21, v11) + Mul(n22, v21)),
                   scaled(r12, Mul(n11, v12) + Mul(s.s12, v22)), Mul(s.s21, v12) + Mul(n22, v22)};
        Store(x, out, j);
        done[j] = ok & std::int64_t(Finite(x));
        all &= done[j];
    }
    return all != 0;
}
