#include "StandardModel.h"

#include <algorithm>
#include <cmath>

#include "ComplexOps.h"
#include "TextConvert.h"

namespace {

using cd = std::complex<double>;
using calc::DivSmith;
using calc::Exp;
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

// Reflection at the port of a one-port termination (reflection gt against the reference) behind the offset
// line, whose own reflection against the reference is rho.
cd BehindOffset(cd gt, cd rho, cd gammaL)
{
    const cd gLine = DivSmith(gt - rho, 1.0 - Mul(rho, gt));  // termination against the line impedance
    const cd gIn = Mul(gLine, Exp(-2.0 * gammaL));        // at the line's input
    return DivSmith(gIn + rho, 1.0 + Mul(rho, gIn));           // back against the reference
}

}  // namespace

CStandardModel::CStandardModel(const SStandardData& standard, double zRef, const SConnectorData* connector1)
    : m_record(standard.record), m_table(standard.table.Empty() ? nullptr : &standard.table), m_zRef(zRef)
{
    const StandardRecord& r = standard.record;
    m_refOk = std::isfinite(zRef) && zRef > 0;
    m_delay = r.delay * 1e-12;
    m_loss = r.loss * 1e9;
    m_z0 = r.Z0;
    m_lineOk = std::isfinite(m_delay) && std::isfinite(m_loss) && std::isfinite(m_z0) && m_z0 > 0;
    m_alphaCoef = m_loss * m_delay / (2 * m_z0);
    // TE10 mode: the delay is that of the same length in free space.
    m_waveguide = connector1 && connector1->record.width > 0 && std::isfinite(connector1->record.width) &&
                  EqualNoCase(connector1->media, "waveguide");
    m_fc = m_waveguide ? kSpeedOfLight / (2 * connector1->record.width) : 0.0;
    m_cutoffCoef = 2 * kPi * m_fc * m_delay;
    // A lossless line has the impedance z0 at every frequency.
    if (!m_table && m_refOk && m_lineOk && m_loss == 0) {
        const cd zc = m_z0;
        m_rhoFlat = (zc - zRef) / (zc + zRef);
    }
}

int CStandardModel::Evaluate(double f, std::complex<double>* out) const
{
    if (!out || !std::isfinite(f) || f < 0) return EBK_ERROR_INVALID_ARGUMENT;
    if (!m_refOk) return EBK_ERROR_BAD_STANDARD;
    const double zRef = m_zRef;
    cd s[4];
    const StandardRecord& r = m_record;

    if (m_table) {
        int rc = TableSParameters(*m_table, f, s);
        if (rc != EBK_OK) return rc;
    } else {
        if (!m_lineOk) return EBK_ERROR_BAD_STANDARD;
        // Offset line: gamma*l and the line impedance's reflection against the reference.
        double omega = 2 * kPi * f;
        double root = std::sqrt(f / 1e9);
        double alphaL = m_alphaCoef * root;
        double betaL = omega * m_delay;
        double cutoffL = 0;  // attenuation of a waveguide below cut-off
        if (m_waveguide) {
            double ratio = f > 0 ? m_fc / f : INFINITY;
            if (ratio < 1) {
                betaL *= std::sqrt(1 - ratio * ratio);
            } else {
                // Below cut-off the line carries no wave: it attenuates by 2 pi fc d sqrt(1 - (f/fc)^2).
                double inv = f / m_fc;
                cutoffL = m_cutoffCoef * std::sqrt(1 - inv * inv);
                betaL = 0;
            }
        }
        const cd gammaL(alphaL + cutoffL, betaL + alphaL);
        cd rho = m_rhoFlat;
        if (m_loss != 0) {
            cd zc = m_z0;
            if (f > 0) zc += cd(1, -1) * (m_loss / (2 * omega)) * root;
            rho = DivSmith(zc - zRef, zc + zRef);
        }
        if (r.type == STANDARD_THRU) {
            const cd e1 = Exp(-gammaL), e2 = Mul(e1, e1), rho2 = Mul(rho, rho);
            const cd den = 1.0 - Mul(rho2, e2);
            s[0] = s[3] = DivSmith(Mul(rho, 1.0 - e2), den);
            s[1] = s[2] = DivSmith(Mul(1.0 - rho2, e1), den);
        } else {
            cd gt;
            switch (r.type) {
            case STANDARD_OPEN: {
                double c = r.C0 * 1e-15 + f * (r.C1 * 1e-27 + f * (r.C2 * 1e-36 + f * r.C3 * 1e-45));
                cd y = cd(0, omega * c * zRef);  // normalised admittance of the fringing capacitance
                gt = DivSmith(1.0 - y, 1.0 + y);
                break;
            }
            case STANDARD_SHORT: {
                double l = r.C0 * 1e-12 + f * (r.C1 * 1e-24 + f * (r.C2 * 1e-33 + f * r.C3 * 1e-42));
                cd z = cd(0, omega * l / zRef);  // normalised impedance of the residual inductance
                gt = DivSmith(z - 1.0, z + 1.0);
                break;
            }
            case STANDARD_LOAD:
                gt = 0.0;
                break;
            default:  // arbitrary one-port and untyped standards
                gt = r.reflection;
                break;
            }
            if (!Finite(gt)) return EBK_ERROR_BAD_STANDARD;
            s[0] = s[3] = BehindOffset(gt, rho, gammaL);
            s[1] = s[2] = 0.0;
        }
    }
    for (const cd& v : s)
        if (!Finite(v)) return EBK_ERROR_BAD_STANDARD;
    std::copy(s, s + 4, out);
    return EBK_OK;
}

int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out)
{
    return CStandardModel(standard, zRef, connector1).Evaluate(f, out);
}
