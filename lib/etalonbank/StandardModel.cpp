#include "StandardModel.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "ComplexOps.h"
#include "KernelTargets.h"
#include "TextConvert.h"

namespace {

using cd = std::complex<double>;
using calc::Mul;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792458.0;

bool Finite(cd z)
{
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// Table rows 2k+1 and 2k+2 hold S-parameter k; interpolated linearly between the neighbouring points,
// the end points hold outside the table.
int TableSParameters(const STable& t, double f, cd* out)
{
    if (t.rows < 3) return EBK_ERROR_BAD_TABLE;
    if (t.frequencyOrder < 0) {
        t.frequencyOrder = 1;
        for (int c = 0; c < t.columns; ++c) {
            double fc = t.At(0, c);
            if (!std::isfinite(fc) || (c > 0 && fc < t.At(0, c - 1))) {
                t.frequencyOrder = 0;
                break;
            }
        }
    }
    if (t.frequencyOrder == 0) return EBK_ERROR_BAD_TABLE;

    const double* freq = t.cells.data();
    int c1 = 0, c2 = 0;
    double w = 0;  // weight of c2
    if (f <= freq[0]) {
        c1 = c2 = 0;
    } else if (f >= freq[t.columns - 1]) {
        c1 = c2 = t.columns - 1;
    } else {
        c2 = static_cast<int>(std::upper_bound(freq, freq + t.columns, f) - freq);
        c1 = c2 - 1;
        double span = freq[c2] - freq[c1];
        w = span > 0 ? (f - freq[c1]) / span : 0.0;
    }
    const auto value = [&](int k) {
        cd a(t.At(2 * k + 1, c1), t.At(2 * k + 2, c1));
        cd b(t.At(2 * k + 1, c2), t.At(2 * k + 2, c2));
        return a * (1.0 - w) + b * w;
    };
    if (t.rows >= 9) {
        for (int k = 0; k < 4; ++k) out[k] = value(k);
    } else {
        out[0] = out[3] = value(0);
        out[1] = out[2] = 0.0;
    }
    return EBK_OK;
}

using SLineModel = CStandardModel::SLine;

constexpr unsigned kChunk = calc::kDivideMany;  // points worked on together

// The model in steps, each step one point's arithmetic; a quotient is left to the caller as numerator and
// denominator (SQuotient), so that a single point divides at once and a block of points divides in one loop.
struct SQuotient {
    double ar, ai, br, bi;  // (ar + j ai) / (br + j bi)
};

// gamma*l of the offset line at f, and the numerator and denominator of its impedance's reflection against the
// reference (a lossy line: z0 + (1 - j) loss / (2 omega) sqrt(f / 1 GHz)).
struct SLineStep {
    double gr, gi, omega;
    SQuotient rho;
};
template <bool kWaveguide>
KERNEL_INLINE SLineStep LineStep(const SLineModel& m, double f)
{
    const double omega = 2 * kPi * f;
    const double root = std::sqrt(f / 1e9);
    const double alphaL = m.alphaCoef * root;
    double betaL = omega * m.delay;
    double cutoffL = 0;  // attenuation of a waveguide below cut-off
    if (kWaveguide) {
        // Below cut-off the line carries no wave: it attenuates by 2 pi fc d sqrt(1 - (f/fc)^2).
        const double q = m.fc / f, inv = f / m.fc;
        const double ratio = f > 0 ? q : INFINITY;
        const bool wave = ratio < 1;
        const double above = betaL * std::sqrt(1 - ratio * ratio);
        const double below = m.cutoffCoef * std::sqrt(1 - inv * inv);
        betaL = wave ? above : 0;
        cutoffL = wave ? 0 : below;
    }
    const double x = m.loss / (2 * omega), xr = x * root;
    const double zLossR = m.z0 + xr, zLossI = 0.0 + -xr;
    const double zr = f > 0 ? zLossR : m.z0;
    const double zi = f > 0 ? zLossI : 0.0;
    return {alphaL + cutoffL, betaL + alphaL, omega, {zr - m.zRef, zi, zr + m.zRef, zi}};
}

// The line's transmission e^-gamma*l (a thru) or its round trip e^-2gamma*l, by the C library's exp and sincos.
inline cd LineFactor(const SLineModel& m, double gr, double gi)
{
    return calc::Exp(m.type == STANDARD_THRU ? -cd(gr, gi) : -2.0 * cd(gr, gi));
}

// A thru: S11 = rho (1 - e^2) / (1 - rho^2 e^2), S21 = (1 - rho^2) e / (1 - rho^2 e^2).
struct SThruStep {
    SQuotient s11, s21;
};
KERNEL_INLINE SThruStep ThruStep(cd e1, cd rho)
{
    const cd e2 = Mul(e1, e1), rho2 = Mul(rho, rho), p = Mul(rho2, e2);
    const double dr = 1.0 - p.real(), di = -p.imag();
    const cd a = Mul(rho, cd(1.0 - e2.real(), -e2.imag()));
    const cd b = Mul(cd(1.0 - rho2.real(), -rho2.imag()), e1);
    return {{a.real(), a.imag(), dr, di}, {b.real(), b.imag(), dr, di}};
}

// The reflection of an open's or a short's termination: (1 - y) / (1 + y) with y = j omega c zRef the normalised
// admittance of the fringing capacitance, (z - 1) / (z + 1) with z = j omega l / zRef the normalised impedance of
// the residual inductance.
KERNEL_INLINE SQuotient TerminationStep(const SLineModel& m, double f, double omega)
{
    if (m.type == STANDARD_OPEN) {
        const double c = m.C[0] * 1e-15 + f * (m.C[1] * 1e-27 + f * (m.C[2] * 1e-36 + f * m.C[3] * 1e-45));
        const double y = omega * c * m.zRef;
        return {1.0, -y, 1.0, y};
    }
    const double l = m.C[0] * 1e-12 + f * (m.C[1] * 1e-24 + f * (m.C[2] * 1e-33 + f * m.C[3] * 1e-42));
    const double z = omega * l / m.zRef;
    return {-1.0, z, 1.0, z};
}
// A load's termination (0), an arbitrary one-port's and an untyped standard's (their reflection).
inline cd FixedTermination(const SLineModel& m) { return m.type == STANDARD_LOAD ? 0.0 : m.reflection; }
inline bool HasTerminationStep(const SLineModel& m) { return m.type == STANDARD_OPEN || m.type == STANDARD_SHORT; }

// Behind the offset line: the termination gt against the line impedance, at the line's input (times the round
// trip e), and back against the reference.
KERNEL_INLINE SQuotient AgainstLineStep(cd gt, cd rho)
{
    const cd p = Mul(rho, gt);
    return {gt.real() - rho.real(), gt.imag() - rho.imag(), 1.0 - p.real(), -p.imag()};
}
KERNEL_INLINE SQuotient AgainstReferenceStep(cd gLine, cd e, cd rho)
{
    const cd in = Mul(gLine, e), p = Mul(rho, in);
    return {in.real() + rho.real(), in.imag() + rho.imag(), p.real() + 1.0, p.imag()};
}

inline cd Divide(const SQuotient& q) { return calc::DivSmith(cd(q.ar, q.ai), cd(q.br, q.bi)); }

// S11 (= S22) and S21 (= S12) of one point at f (finite, not negative); false when the termination's reflection
// is not finite.
bool LinePoint(const SLineModel& m, double f, cd& s11, cd& s21)
{
    const SLineStep line = m.waveguide ? LineStep<true>(m, f) : LineStep<false>(m, f);
    const cd rho = m.loss != 0 ? Divide(line.rho) : m.rhoFlat;
    const cd e = LineFactor(m, line.gr, line.gi);
    if (m.type == STANDARD_THRU) {
        const SThruStep t = ThruStep(e, rho);
        s11 = Divide(t.s11);
        s21 = Divide(t.s21);
        return true;
    }
    const cd gt = HasTerminationStep(m) ? Divide(TerminationStep(m, f, line.omega)) : FixedTermination(m);
    if (!Finite(gt)) return false;
    s11 = Divide(AgainstReferenceStep(Divide(AgainstLineStep(gt, rho)), e, rho));
    s21 = 0.0;
    return true;
}

// Stores a step's quotient at i of the arrays a (numerators) and b (denominators).
KERNEL_INLINE void Put(const SQuotient& q, unsigned i, double* ar, double* ai, double* br, double* bi)
{
    ar[i] = q.ar;
    ai[i] = q.ai;
    br[i] = q.br;
    bi[i] = q.bi;
}

// bad[i] also where S11 or S21 is not finite.
KERNEL_INLINE void MarkNotFinite(unsigned n, const double* s0r, const double* s0i, const double* s1r, const double* s1i,
                                 unsigned char* bad)
{
    for (unsigned i = 0; i < n; ++i)
        bad[i] = bad[i] | !(calc::Finite(s0r[i]) & calc::Finite(s0i[i]) & calc::Finite(s1r[i]) & calc::Finite(s1i[i]));
}

// LinePoint of n points (at most kChunk) at frequencies f, step by step over all of them, so that the steps
// vectorise: S11 into s0, S21 into s1; bad[i]: the termination's reflection or a result is not finite.
KERNEL_CLONES void LineModel(const SLineModel& m, const double* f, unsigned n, double* s0r, double* s0i,
                             double* s1r, double* s1i, unsigned char* bad)
{
    double gr[kChunk], gi[kChunk], rr[kChunk], ri[kChunk], omegas[kChunk];
    double ar[kChunk], ai[kChunk], br[kChunk], bi[kChunk];
    const auto line = [&](auto waveguide) {
        for (unsigned i = 0; i < n; ++i) {
            const SLineStep s = LineStep<decltype(waveguide)::value>(m, f[i]);
            gr[i] = s.gr;
            gi[i] = s.gi;
            omegas[i] = s.omega;
            Put(s.rho, i, ar, ai, br, bi);
        }
    };
    if (m.waveguide)
        line(std::true_type());
    else
        line(std::false_type());
    if (m.loss != 0) {
        calc::DivideMany(n, ar, ai, br, bi, rr, ri);
    } else {
        for (unsigned i = 0; i < n; ++i) {
            rr[i] = m.rhoFlat.real();
            ri[i] = m.rhoFlat.imag();
        }
    }
    double er[kChunk], ei[kChunk];
    for (unsigned i = 0; i < n; ++i) {  // library calls: not vectorised
        const cd e = LineFactor(m, gr[i], gi[i]);
        er[i] = e.real();
        ei[i] = e.imag();
    }
    if (m.type == STANDARD_THRU) {
        double cr[kChunk], ci[kChunk], dr[kChunk], di[kChunk];
        for (unsigned i = 0; i < n; ++i) {
            const SThruStep t = ThruStep(cd(er[i], ei[i]), cd(rr[i], ri[i]));
            Put(t.s11, i, ar, ai, br, bi);
            Put(t.s21, i, cr, ci, dr, di);
            bad[i] = 0;
        }
        calc::DivideMany(n, ar, ai, br, bi, s0r, s0i);
        calc::DivideMany(n, cr, ci, dr, di, s1r, s1i);
        MarkNotFinite(n, s0r, s0i, s1r, s1i, bad);
        return;
    }
    double tr[kChunk], ti[kChunk];
    if (HasTerminationStep(m)) {
        for (unsigned i = 0; i < n; ++i)
            Put(TerminationStep(m, f[i], omegas[i]), i, ar, ai, br, bi);
        calc::DivideMany(n, ar, ai, br, bi, tr, ti);
    } else {
        const cd gt = FixedTermination(m);
        for (unsigned i = 0; i < n; ++i) {
            tr[i] = gt.real();
            ti[i] = gt.imag();
        }
    }
    for (unsigned i = 0; i < n; ++i) {
        bad[i] = !(calc::Finite(tr[i]) & calc::Finite(ti[i]));
        Put(AgainstLineStep(cd(tr[i], ti[i]), cd(rr[i], ri[i])), i, ar, ai, br, bi);
    }
    double lr[kChunk], li[kChunk];
    calc::DivideMany(n, ar, ai, br, bi, lr, li);
    for (unsigned i = 0; i < n; ++i) {
        Put(AgainstReferenceStep(cd(lr[i], li[i]), cd(er[i], ei[i]), cd(rr[i], ri[i])), i, ar, ai, br, bi);
        s1r[i] = 0.0;
        s1i[i] = 0.0;
    }
    calc::DivideMany(n, ar, ai, br, bi, s0r, s0i);
    MarkNotFinite(n, s0r, s0i, s1r, s1i, bad);
}

}  // namespace

CStandardModel::CStandardModel(const SStandardData& standard, double zRef, const SConnectorData* connector1)
    : m_table(standard.table.Empty() ? nullptr : &standard.table)
{
    const StandardRecord& r = standard.record;
    SLine& m = m_line;
    m.type = r.type;
    m.C[0] = r.C0;
    m.C[1] = r.C1;
    m.C[2] = r.C2;
    m.C[3] = r.C3;
    m.reflection = r.reflection;
    m.zRef = zRef;
    m_refOk = std::isfinite(zRef) && zRef > 0;
    m.delay = r.delay * 1e-12;
    m.loss = r.loss * 1e9;
    m.z0 = r.Z0;
    m_lineOk = std::isfinite(m.delay) && std::isfinite(m.loss) && std::isfinite(m.z0) && m.z0 > 0;
    m.alphaCoef = m.loss * m.delay / (2 * m.z0);
    // TE10 mode: the delay is that of the same length in free space.
    m.waveguide = connector1 && connector1->record.width > 0 && std::isfinite(connector1->record.width) &&
                  EqualNoCase(connector1->media, "waveguide");
    m.fc = m.waveguide ? kSpeedOfLight / (2 * connector1->record.width) : 0.0;
    m.cutoffCoef = 2 * kPi * m.fc * m.delay;
    // A lossless line has the impedance z0 at every frequency.
    m.rhoFlat = 0.0;
    if (!m_table && m_refOk && m_lineOk && m.loss == 0) {
        const cd zc = m.z0;
        m.rhoFlat = (zc - zRef) / (zc + zRef);
    }
}

int CStandardModel::Evaluate(double f, std::complex<double>* out) const
{
    if (!out) return EBK_ERROR_INVALID_ARGUMENT;
    if (m_table || !m_refOk || !m_lineOk || !std::isfinite(f) || f < 0)
        return Evaluate(&f, 1, reinterpret_cast<std::complex<double>(*)[4]>(out));
    cd s11, s21;
    if (!LinePoint(m_line, f, s11, s21) || !Finite(s11) || !Finite(s21)) return EBK_ERROR_BAD_STANDARD;
    out[0] = out[3] = s11;
    out[1] = out[2] = s21;
    return EBK_OK;
}

int CStandardModel::Evaluate(const double* f, unsigned count, std::complex<double> (*out)[4]) const
{
    double s0r[kChunk], s0i[kChunk], s1r[kChunk], s1i[kChunk];
    unsigned char bad[kChunk];
    for (unsigned i0 = 0; i0 < count; i0 += kChunk) {
        const unsigned n = std::min(count - i0, kChunk);
        const double* fc = f + i0;
        unsigned valid = 0;  // points before the first frequency that gives no model
        while (valid < n && std::isfinite(fc[valid]) && fc[valid] >= 0) ++valid;
        if (valid == 0) return EBK_ERROR_INVALID_ARGUMENT;
        if (!m_refOk) return EBK_ERROR_BAD_STANDARD;
        if (m_table) {
            for (unsigned i = 0; i < valid; ++i) {
                cd s[4];
                if (int rc = TableSParameters(*m_table, fc[i], s)) return rc;
                for (const cd& v : s)
                    if (!Finite(v)) return EBK_ERROR_BAD_STANDARD;
                std::copy(s, s + 4, out[i0 + i]);
            }
        } else {
            if (!m_lineOk) return EBK_ERROR_BAD_STANDARD;
            LineModel(m_line, fc, valid, s0r, s0i, s1r, s1i, bad);
            for (unsigned i = 0; i < valid; ++i) {
                const cd s0(s0r[i], s0i[i]), s1(s1r[i], s1i[i]);
                if (bad[i]) return EBK_ERROR_BAD_STANDARD;
                out[i0 + i][0] = out[i0 + i][3] = s0;
                out[i0 + i][1] = out[i0 + i][2] = s1;
            }
        }
        if (valid < n) return EBK_ERROR_INVALID_ARGUMENT;
    }
    return EBK_OK;
}

int CStandardModel::Propagation(double f, std::complex<double>& gammaL) const
{
    if (!std::isfinite(f) || f < 0) return EBK_ERROR_INVALID_ARGUMENT;
    if (!m_lineOk) return EBK_ERROR_BAD_STANDARD;
    const SLineStep s = m_line.waveguide ? LineStep<true>(m_line, f) : LineStep<false>(m_line, f);
    if (!std::isfinite(s.gr) || !std::isfinite(s.gi)) return EBK_ERROR_BAD_STANDARD;
    gammaL = cd(s.gr, s.gi);
    return EBK_OK;
}

int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out)
{
    return CStandardModel(standard, zRef, connector1).Evaluate(f, out);
}
