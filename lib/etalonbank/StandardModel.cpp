#include "StandardModel.h"

#include <algorithm>
#include <cmath>

#include "TextConvert.h"

namespace {

using cd = std::complex<double>;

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

// Offset line: characteristic impedance and gamma*l of the record's delay, loss and impedance.
struct SOffset {
    cd zc;
    cd gammaL;
};

bool OffsetLine(const StandardRecord& r, const SConnectorData* connector1, double f, SOffset& line)
{
    double delay = r.delay * 1e-12;  // s
    double loss = r.loss * 1e9;      // ohm/s
    double z0 = r.Z0;
    if (!std::isfinite(delay) || !std::isfinite(loss) || !std::isfinite(z0) || z0 <= 0) return false;
    double omega = 2 * kPi * f;
    double root = std::sqrt(f / 1e9);
    double alphaL = loss * delay / (2 * z0) * root;
    double betaL = omega * delay;
    double cutoffL = 0;  // attenuation of a waveguide below cut-off

    if (connector1 && EqualNoCase(connector1->media, "waveguide") && connector1->record.width > 0 &&
        std::isfinite(connector1->record.width)) {
        // TE10 mode: the delay is that of the same length in free space.
        double fc = kSpeedOfLight / (2 * connector1->record.width);
        double ratio = f > 0 ? fc / f : INFINITY;
        if (ratio < 1) {
            betaL *= std::sqrt(1 - ratio * ratio);
        } else {
            // Below cut-off the line carries no wave: it attenuates by 2 pi fc d sqrt(1 - (f/fc)^2).
            double inv = f / fc;
            cutoffL = 2 * kPi * fc * delay * std::sqrt(1 - inv * inv);
            betaL = 0;
        }
    }
    line.gammaL = cd(alphaL + cutoffL, betaL + alphaL);
    line.zc = z0;
    if (f > 0 && loss != 0) line.zc += cd(1, -1) * (loss / (2 * omega)) * root;
    return true;
}

// Reflection at the port of a one-port termination (reflection gt against zRef) behind the offset line.
cd BehindOffset(cd gt, double zRef, const SOffset& line)
{
    cd rho = (line.zc - zRef) / (line.zc + zRef);          // line impedance against the reference
    cd gLine = (gt - rho) / (1.0 - rho * gt);              // termination against the line impedance
    cd gIn = gLine * std::exp(-2.0 * line.gammaL);         // at the line's input
    return (gIn + rho) / (1.0 + rho * gIn);                // back against the reference
}

}  // namespace

int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out)
{
    if (!out || !std::isfinite(f) || f < 0) return EBK_ERROR_INVALID_ARGUMENT;
    if (!std::isfinite(zRef) || zRef <= 0) return EBK_ERROR_BAD_STANDARD;
    cd s[4];
    const StandardRecord& r = standard.record;

    if (!standard.table.Empty()) {
        int rc = TableSParameters(standard.table, f, s);
        if (rc != EBK_OK) return rc;
    } else {
        SOffset line;
        if (!OffsetLine(r, connector1, f, line)) return EBK_ERROR_BAD_STANDARD;
        double omega = 2 * kPi * f;
        if (r.type == STANDARD_THRU) {
            cd rho = (line.zc - zRef) / (line.zc + zRef);
            cd e1 = std::exp(-line.gammaL), e2 = e1 * e1;
            cd den = 1.0 - rho * rho * e2;
            s[0] = s[3] = rho * (1.0 - e2) / den;
            s[1] = s[2] = (1.0 - rho * rho) * e1 / den;
        } else {
            cd gt;
            switch (r.type) {
            case STANDARD_OPEN: {
                double c = r.C0 * 1e-15 + f * (r.C1 * 1e-27 + f * (r.C2 * 1e-36 + f * r.C3 * 1e-45));
                cd y = cd(0, omega * c * zRef);  // normalised admittance of the fringing capacitance
                gt = (1.0 - y) / (1.0 + y);
                break;
            }
            case STANDARD_SHORT: {
                double l = r.C0 * 1e-12 + f * (r.C1 * 1e-24 + f * (r.C2 * 1e-33 + f * r.C3 * 1e-42));
                cd z = cd(0, omega * l / zRef);  // normalised impedance of the residual inductance
                gt = (z - 1.0) / (z + 1.0);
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
            s[0] = s[3] = BehindOffset(gt, zRef, line);
            s[1] = s[2] = 0.0;
        }
    }
    for (const cd& v : s)
        if (!Finite(v)) return EBK_ERROR_BAD_STANDARD;
    std::copy(s, s + 4, out);
    return EBK_OK;
}
