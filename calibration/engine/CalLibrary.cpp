#include "CalLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "SweepParameters.h"

namespace {

inline bool IsFinite(const cplx& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

struct SKeyword {
    const char* key;
    const char* text;
    int type;
};

const SKeyword kKeywords[19] = {
    {"female", "розетка", -1},
    {"male", "вилка", -1},
    {"nogender", "универс.", -1},
    {"coaxial", "Коаксиал", -1},
    {"waveguide", "Волновод", -1},
    {"isolation", "Изоляция", -1},
    {"transmission", "Проход", -1},
    {"transmission_unknown", "Произв.соединение", -1},
    {"transmission_unknown_adapter", "Неизв.адаптер", -1},
    {"line", "Линия", -1},
    {"ecal_check", "Подготовка калибратора", -1},
    {"noise_gen_hot", "ГШ", -1},
    {"noise_gen_cold", "ГШ", -1},
    {"", "Произв.нагрузка", 0},
    {"", "ХХ", 1},
    {"", "КЗ", 2},
    {"", "СН", 3},
    {"", "Перемычка/линия", 4},
    {"", "РСН", 5},
};

}  // namespace

cplx Cofactor3x3(const cplx m[3][3], int column, int row)
{
    int r[2], c[2];
    for (int i = 0, k = 0; i < 3; ++i)
        if (i != row)
            r[k++] = i;
    for (int j = 0, k = 0; j < 3; ++j)
        if (j != column)
            c[k++] = j;
    const cplx d = m[r[0]][c[0]] * m[r[1]][c[1]] - m[r[1]][c[0]] * m[r[0]][c[1]];
    return ((row + column) & 1) ? -d : d;
}

bool SolveOnePortLeastSquares(const cplx* M, const cplx* G, unsigned n, cplx& er, cplx& ed, cplx& es)
{
    if (n == 3) {
        // Exactly three standards: the least-squares solution is the solution of B x = M itself, and
        // det(B^H B) = |det B|^2, so the same singularity test applies without squaring the condition.
        const cplx B[3][3] = {{G[0], 1.0, G[0] * M[0]}, {G[1], 1.0, G[1] * M[1]}, {G[2], 1.0, G[2] * M[2]}};
        cplx det = 0;
        for (int r = 0; r < 3; ++r)
            det += B[r][0] * Cofactor3x3(B, 0, r);
        if (!(std::norm(det) >= 1e-15))
            return false;
        const cplx inv = 1.0 / det;
        cplx x[3] = {};
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                x[c] += Cofactor3x3(B, c, r) * M[r];
        ed = x[1] * inv;
        es = x[2] * inv;
        er = x[0] * inv + ed * es;
        return true;
    }
    // Normal equations N x = B^H M with rows of B = [G, 1, G*M]; N is Hermitian, so its upper triangle
    // is summed and mirrored.
    double n00 = 0, n22 = 0;
    cplx n01 = 0, n02 = 0, n12 = 0;
    cplx y[3] = {};
    for (unsigned k = 0; k < n; ++k) {
        const cplx g = G[k], gm = G[k] * M[k], cg = std::conj(g), cgm = std::conj(gm);
        n00 += std::norm(g);
        n22 += std::norm(gm);
        n01 += cg;
        n02 += cg * gm;
        n12 += gm;
        y[0] += cg * M[k];
        y[1] += M[k];
        y[2] += cgm * M[k];
    }
    const cplx N[3][3] = {{n00, n01, n02}, {std::conj(n01), double(n), n12}, {std::conj(n02), std::conj(n12), n22}};
    cplx det = 0;
    for (int r = 0; r < 3; ++r)
        det += N[r][0] * Cofactor3x3(N, 0, r);
    const double d = det.real();
    if (!(std::fabs(d) >= 1e-15))
        return false;
    cplx inv[3][3];
    for (int c = 0; c < 3; ++c)      // row c of the inverse
        for (int r = 0; r < 3; ++r)  // adjugate[c][r] = cofactor of row r, column c
            inv[c][r] = Cofactor3x3(N, c, r) / d;
    cplx x[3] = {};
    for (int c = 0; c < 3; ++c)
        x[c] = inv[c][0] * y[0] + inv[c][1] * y[1] + inv[c][2] * y[2];
    // The normal equations square the condition of the fit; a refinement step with the residual of the
    // original equations gives back the digits that squaring lost (the solution itself is unchanged).
    cplx z[3] = {};
    for (unsigned k = 0; k < n; ++k) {
        const cplx g = G[k], gm = G[k] * M[k];
        const cplx res = M[k] - (g * x[0] + x[1] + gm * x[2]);
        z[0] += std::conj(g) * res;
        z[1] += res;
        z[2] += std::conj(gm) * res;
    }
    for (int c = 0; c < 3; ++c)
        x[c] += inv[c][0] * z[0] + inv[c][1] * z[1] + inv[c][2] * z[2];
    ed = x[1];
    es = x[2];
    er = x[0] + x[1] * x[2];
    return true;
}

bool SolveOnePortTerms(const std::vector<cplx>& values, const std::vector<int>& standards, cplx& ed, cplx& er,
                       cplx& es, double frequency)
{
    const std::size_t n = std::min(values.size(), standards.size());
    // Small fits stay on the stack; the per-point loop of Apply allocates nothing.
    cplx mBuf[16], gBuf[16];
    std::vector<cplx> mHeap, gHeap;
    cplx* M = mBuf;
    cplx* G = gBuf;
    if (n > 16) {
        mHeap.resize(n);
        gHeap.resize(n);
        M = mHeap.data();
        G = gHeap.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        M[i] = 0;
        G[i] = 0;
        if (standards[i]) {
            cplx v[4];
            CheckKitResult(EbkGetInterpolatedDataValue(standards[i], frequency * 1e6, v));
            G[i] = v[0];
            M[i] = values[i];
        }
    }
    cplx d, r, s;
    if (!SolveOnePortLeastSquares(M, G, unsigned(n), r, d, s))
        return false;
    ed = d;
    er = r;
    es = s;
    return IsFinite(ed) && IsFinite(er) && IsFinite(es);
}

bool GetStandardSMatrix(int standard, CComplexMatrix* s, double frequency, bool reversed)
{
    if (!standard || !s)
        return false;
    cplx v[4] = {};
    CheckKitResult(EbkGetInterpolatedDataValue(standard, frequency * 1e6, v));
    for (unsigned k = 0; k < 4; ++k)
        s->SetValue(k, reversed ? v[3 - k] : v[k]);
    return true;
}

cplx GetOffsetPropagation(int standard, double frequencyHz)
{
    StandardRecord rec{};
    if (CheckKitResult(EbkGetStandardParams(standard, &rec)))
        return {};
    const double al = std::sqrt(frequencyHz * 1e-9) * (rec.loss * 1e-3 * rec.delay) / (2.0 * rec.Z0);
    const double bl = 2.0 * M_PI * frequencyHz * 1e-12 * rec.delay + al;
    return {al, bl};
}

namespace {
struct SThruParts {
    cplx Sbb, Soo, Stb, D;
};
SThruParts ThruParts(const CComplexMatrix& S, int b)
{
    const unsigned d = b ? 1 : 0, o = 1 - d;
    return {S[d][d], S[o][o], S[o][d], Determinant2x2(S)};
}
}  // namespace

bool ComputeLoadMatch(const cplx& M, const CComplexMatrix& S, const cplx& ed, const cplx& er, const cplx& es,
                      cplx& el, int b)
{
    const SThruParts t = ThruParts(S, b);
    const cplx s = M - ed;
    el = (s - s * es * t.Sbb - er * t.Sbb) / (s * t.Soo - s * es * t.D - er * t.D);
    return IsFinite(el);
}

bool ComputeTransmissionTerms(const cplx& exIn, const cplx& M21, const cplx& M, const CComplexMatrix& S,
                              const cplx& ed, const cplx& er, const cplx& es, cplx& ex, cplx& et, cplx& el, int b)
{
    const bool ok = ComputeLoadMatch(M, S, ed, er, es, el, b);
    const SThruParts t = ThruParts(S, b);
    ex = exIn;
    et = (M21 - ex) * (1.0 - es * t.Sbb - el * t.Soo + es * el * t.D) / t.Stb;
    return ok && IsFinite(ex) && IsFinite(et);
}

bool ComputeTransmissionTermsNoIsolation(const cplx& M21, const cplx& M, const CComplexMatrix& S, const cplx& ed,
                                         const cplx& er, const cplx& es, cplx& el, cplx& et, int b)
{
    // The transmission tracking follows from the load match, exactly as with isolation (ex = 0).
    const bool ok = ComputeLoadMatch(M, S, ed, er, es, el, b);
    const SThruParts t = ThruParts(S, b);
    et = M21 * (1.0 - es * t.Sbb - el * t.Soo + es * el * t.D) / t.Stb;
    return ok && IsFinite(et);
}

double WrapPhaseDeg(double phase)
{
    const double a = phase / 360.0;
    return (a - std::round(a)) * 360.0;
}

double WrapPhaseRad(double phase)
{
    const double a = phase / (2.0 * M_PI);
    return (a - std::round(a)) * (2.0 * M_PI);
}

void FitPhaseLine(const double* phases, unsigned n, double& centre, double& slope)
{
    if (n == 0) {
        centre = slope = 0;
        return;
    }
    if (n == 1) {
        centre = WrapPhaseDeg(phases[0]);
        slope = 0;
        return;
    }
    const double mid = (n - 1) / 2.0;
    double u = phases[0], sum = (0 - mid) * u;
    for (unsigned i = 1; i < n; ++i) {
        u += WrapPhaseDeg(phases[i] - phases[i - 1]);
        sum += (i - mid) * u;
    }
    slope = 12.0 / (double(n - 1) * n * (n + 1)) * sum;
    double c = phases[n / 2];
    double resid = 0;
    for (unsigned i = 0; i < n; ++i)
        resid += WrapPhaseDeg(phases[i] - c - (i - mid) * slope);
    centre = WrapPhaseDeg(c + resid / n);
}

void FitHalfPhase(const double* phases, unsigned n, double x0, double& centre, double& slope)
{
    FitPhaseLine(phases, n, centre, slope);
    centre /= 2;
    slope /= 2;
    const double mid = n ? (n - 1) / 2.0 : 0.0;
    const double p = (-x0 - mid) * slope + centre;
    if (std::fabs(WrapPhaseDeg(p + 180)) < std::fabs(WrapPhaseDeg(p)))
        centre += 180;
}

std::string GetKitParameter(int handle, const char* key)
{
    wchar_t buf[256] = {};
    CheckKitResult(EbkGetParameter(handle, Utf8ToWide(key ? key : "").c_str(), buf, 256));
    buf[255] = 0;
    return WideToUtf8(buf);
}

bool GetKitConnector(int hKit, int index, SEConnector& out)
{
    if (index < 0)
        return false;
    EbkHandle h = 0;
    if (EbkGetConnector(hKit, index, &h) != EBK_OK)
        return false;
    ConnectorRecord rec{};
    if (EbkGetConnectorParams(h, &rec) != EBK_OK)
        return false;
    out.gender = rec.gender;
    out.wgWidth = rec.width;
    out.wgHeight = rec.height;
    out.wgRadius = rec.radius;
    wchar_t buf[256] = {};
    out.type = EbkGetParameter(h, L"type", buf, 256) == EBK_OK ? WideToUtf8(buf) : std::string();
    buf[0] = 0;
    out.media = EbkGetParameter(h, L"media", buf, 256) == EBK_OK ? WideToUtf8(buf) : std::string();
    return true;
}

namespace {
bool SameGenderAndType(int hKit, int connectorIndex, const SEConnector& port)
{
    SEConnector c;
    if (!GetKitConnector(hKit, connectorIndex, c))
        return false;
    return c.gender == port.gender && c.type == port.type;
}
}  // namespace

int SelectClassStandards(int hClass, int portIndex, int kind, const SCalParams* params,
                         std::vector<int>& standards, int* reversed, int matchIndex)
{
    standards.clear();
    if (reversed)
        *reversed = 0;
    if (!params || portIndex < 0 || portIndex > 1)
        return -1;
    const int count = EbkGetClassStandardCount(hClass);
    if (CheckKitResult(count))
        return -1;
    const int kit = params->KitHandle;
    const ECalMode mode = params->Mode;
    const double start = params->Sweep ? double(params->Sweep->nFreqStart) : 0.0;
    const double stop = params->Sweep ? double(params->Sweep->nFreqStop) : 0.0;
    const unsigned points = params->Sweep ? params->Sweep->nFreqPoints : 0;

    int result = -1;
    int matches = 0;
    bool matched = false;
    int matchedStandard = 0, matchedReversed = 0;
    std::vector<int> collected;
    std::vector<int> coverage;  // standard per sweep point, 0 = none yet
    for (int k = 0; k < count && !matched; ++k) {
        EbkHandle h = 0;
        if (CheckKitResult(EbkGetClassStandard(hClass, k, &h)))
            continue;
        StandardRecord rec{};
        if (CheckKitResult(EbkGetStandardParams(h, &rec)))
            continue;
        const bool typeFits = kind == 0 ? rec.type != STANDARD_THRU : rec.type == kind;
        if (!typeFits)
            continue;
        const bool contains = rec.fmin <= start && stop <= rec.fmax;
        int rev = 0;
        if (rec.type == STANDARD_THRU) {
            if (SameGenderAndType(kit, rec.connector1, params->Connectors[0]) &&
                SameGenderAndType(kit, rec.connector2, params->Connectors[1]))
                rev = 0;
            else if (mode != CALMODE_ECAL && SameGenderAndType(kit, rec.connector1, params->Connectors[1]) &&
                     SameGenderAndType(kit, rec.connector2, params->Connectors[0]))
                rev = 1;
            else
                continue;
            if (mode != CALMODE_CUSTOM && !contains) {
                result = -2;
                continue;
            }
        } else {
            if (rec.ecalPort != -1 && rec.ecalPort != portIndex)
                continue;
            if (!SameGenderAndType(kit, rec.connector1, params->Connectors[portIndex]))
                continue;
            if (mode == CALMODE_CUSTOM || (mode == CALMODE_GUIDED && contains)) {
                // a match
            } else if (mode == CALMODE_ECAL && rec.fmin <= stop && start <= rec.fmax) {
                collected.push_back(h);
                continue;
            } else {
                result = -2;
                if (matchIndex != 0 || !params->Sweep || points == 0)
                    continue;
                // Standards that each cover part of the sweep together may cover all of it.
                coverage.resize(points, 0);
                bool full = true;
                for (unsigned i = 0; i < points; ++i) {
                    const double f = double(params->Sweep->GetFreq(i));
                    if (f >= rec.fmin && f <= rec.fmax)
                        coverage[i] = h;
                    full = full && coverage[i] != 0;
                }
                if (!full)
                    continue;
                collected.clear();
                for (int s : coverage)
                    if (std::find(collected.begin(), collected.end(), s) == collected.end())
                        collected.push_back(s);
                result = 0;
                matched = true;
                break;
            }
        }
        if (matches == matchIndex) {
            matched = true;
            matchedStandard = h;
            matchedReversed = rev;
            break;
        }
        ++matches;
    }
    if (!collected.empty()) {
        standards = collected;
        if (mode == CALMODE_ECAL)
            result = 0;
    } else if (matched) {
        standards.assign(1, matchedStandard);
        if (reversed)
            *reversed = matchedReversed;
        result = 0;
    }
    return result;
}

std::string GetKeywordText(const char* key)
{
    if (key)
        for (const SKeyword& k : kKeywords)
            if (std::strcmp(k.key, key) == 0)
                return CalText(k.text);
    return "0";
}

std::string GetStandardTypeText(int type)
{
    for (const SKeyword& k : kKeywords)
        if (k.type == type && type != -1)
            return CalText(k.text);
    return "0";
}

bool IsSameConnector(const SEConnector& a, const SEConnector& b)
{
    return a.gender == b.gender && a.wgWidth == b.wgWidth && a.wgHeight == b.wgHeight && a.wgRadius == b.wgRadius &&
           a.type == b.type && a.media == b.media;
}

int LoadKitFile(const char* path, bool requireECal)
{
    if (!path || !*path)
        return 0;
    EbkHandle kit = 0;
    if (EbkCreateKit(&kit, Utf8ToWide(path).c_str()) != 0 || !kit)
        return 0;
    const int count = EbkGetStandardCount(kit);
    bool ok = count > 0;
    for (int i = 0; ok && requireECal && i < count; ++i) {
        EbkHandle h = 0;
        StandardRecord rec{};
        ok = EbkGetStandard(kit, i, &h) == EBK_OK && EbkGetStandardParams(h, &rec) == EBK_OK && rec.ecalCode != -1;
    }
    if (!ok) {
        EbkUnloadKit(kit);
        return 0;
    }
    return kit;
}
