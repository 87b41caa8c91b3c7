#include "CalLibrary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_set>

#include "CalAssert.h"
#include "ComplexOps.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalibrationMeasurement.h"
#include "FormatArgs.h"
#include "SweepParameters.h"

namespace {

using calc::Mul;
using calc::MulC;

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
        // Rows of B are [G_r, 1, G_r M_r]; cij is the cofactor of B's element in row j, column i, so that
        // x = c M / det B (the adjugate written out).
        const cplx g0 = G[0], g1 = G[1], g2 = G[2];
        const cplx h0 = G[0] * M[0], h1 = G[1] * M[1], h2 = G[2] * M[2];
        const cplx c00 = h2 - h1, c01 = h0 - h2, c02 = h1 - h0;
        const cplx c10 = g2 * h1 - g1 * h2, c11 = g0 * h2 - g2 * h0, c12 = g1 * h0 - g0 * h1;
        const cplx c20 = g1 - g2, c21 = g2 - g0, c22 = g0 - g1;
        const cplx det = g0 * c00 + g1 * c01 + g2 * c02;
        if (!(std::norm(det) >= 1e-15))
            return false;
        const cplx inv = 1.0 / det;
        const cplx x[3] = {c00 * M[0] + c01 * M[1] + c02 * M[2], c10 * M[0] + c11 * M[1] + c12 * M[2],
                           c20 * M[0] + c21 * M[1] + c22 * M[2]};
        ed = x[1] * inv;
        es = x[2] * inv;
        er = x[0] * inv + ed * es;
        return true;
    }
    // Normal equations with a refinement step (see SolveOnePortNormalEquations), as for many points at once.
    const double* g = reinterpret_cast<const double*>(G);
    const double* m = reinterpret_cast<const double*>(M);
    double v[6];
    unsigned char ok = 0;
    SolveOnePortNormalEquations(g, g + 1, m, m + 1, 2, n, 1, {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &ok});
    if (!ok)
        return false;
    ed = {v[0], v[1]};
    er = {v[2], v[3]};
    es = {v[4], v[5]};
    return true;
}

void CollectReflections(const std::vector<CCalibrationMeasurement*>& list, unsigned i, std::vector<cplx>& values,
                        std::vector<int>& standards, int port)
{
    values.clear();
    standards.clear();
    for (CCalibrationMeasurement* m : list) {
        if ((port >= 0 && m->GetPort() != port) || !m->IsMeasured(i))
            continue;
        values.push_back(m->Reflection(i));
        standards.push_back(m->GetStandard(int(i)));
    }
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
            // A standard that the kit cannot give fails the fit (its error is shown).
            if (CheckKitResult(EbkGetInterpolatedDataValue(standards[i], frequency * 1e6, v)))
                return false;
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

CStandardValues::CStandardValues() = default;

void CStandardValues::Restart()
{
    m_nActive = 0;
    m_nLast = 0;
    m_nCount = 0;
    m_nError = 0;
    m_bReported = false;
}

void CStandardValues::Begin(const double* fMHz, unsigned count)
{
    m_nCount = std::min(count, kBlock);
    for (unsigned j = 0; j < m_nCount; ++j)
        m_fHz[j] = fMHz[j] * 1e6;
    m_nActive = 0;  // slots are cleared as they are taken again
    m_nLast = 0;
}

CStandardValues::SSlot* CStandardValues::FindOther(int standard)
{
    for (unsigned s = 0; s < m_nActive; ++s)
        if (m_Standards[s] == standard) {
            m_nLast = s;
            return m_Slots[s].get();
        }
    return nullptr;
}

CStandardValues::SSlot* CStandardValues::NewSlot(int standard)
{
    if (m_nActive == m_Slots.size()) {
        m_Slots.push_back(std::make_unique<SSlot>());
        m_Standards.push_back(0);
    }
    SSlot* slot = m_Slots[m_nActive].get();
    m_Standards[m_nActive] = standard;
    std::memset(slot->state, 0, sizeof slot->state);
    slot->needed = 0;
    slot->standard = standard;
    m_nLast = m_nActive++;
    return slot;
}

void CStandardValues::Evaluate()
{
    for (unsigned s = 0; s < m_nActive; ++s) {
        SSlot& slot = *m_Slots[s];
        int rc;
        if (slot.needed == m_nCount) {
            rc = EbkGetInterpolatedDataValues(slot.standard, m_fHz, m_nCount, slot.values);
            if (rc == EBK_OK)
                std::memset(slot.state, 2, m_nCount);
        } else {
            unsigned k = 0;
            for (unsigned j = 0; j < m_nCount; ++j)
                if (slot.state[j]) {
                    m_Index[k] = j;
                    m_fGather[k++] = m_fHz[j];
                }
            rc = EbkGetInterpolatedDataValues(slot.standard, m_fGather, k, m_Gather);
            if (rc == EBK_OK)
                for (unsigned i = 0; i < k; ++i) {
                    std::copy(m_Gather[i], m_Gather[i] + 4, slot.values[m_Index[i]]);
                    slot.state[m_Index[i]] = 2;
                }
        }
        if (rc == EBK_OK)
            continue;
        // Point by point, so that every point the kit can give keeps its value.
        for (unsigned j = 0; j < m_nCount; ++j) {
            if (slot.state[j] != 1)
                continue;
            const int r = EbkGetInterpolatedDataValue(slot.standard, m_fHz[j], slot.values[j]);
            if (r == EBK_OK)
                slot.state[j] = 2;
            else if (!m_nError)
                m_nError = r;
        }
    }
}

void CStandardValues::ShowError()
{
    if (!m_bReported && m_nError) {
        m_bReported = true;
        CheckKitResult(m_nError);
    }
}

const cplx* CStandardValues::Get(int standard, unsigned j)
{
    const cplx* v = Value(standard, j);
    if (!v)
        ShowError();
    return v;
}

void COnePortBlockFit::Begin(unsigned points, unsigned maxRows)
{
    m_nPoints = std::min(points, kBlock);
    m_nMaxRows = maxRows;
    if (m_Rows.size() < std::size_t(maxRows) * 4 * kBlock)
        m_Rows.resize(std::size_t(maxRows) * 4 * kBlock);
    if (m_M.size() < maxRows) {
        m_M.resize(maxRows);
        m_G.resize(maxRows);
    }
}

void COnePortBlockFit::Solve()
{
    const unsigned n = m_nPoints;
    const unsigned rows = n ? m_Count[0] : 0;
    bool same = true;
    for (unsigned j = 0; j < n; ++j)
        same &= m_Count[j] == rows;
    const SOnePortFits out{m_Terms[0], m_Terms[1], m_Terms[2], m_Terms[3], m_Terms[4], m_Terms[5], m_Ok};
    const double* r = m_Rows.data();
    if (same && rows > 0 && rows != 3) {
        SolveOnePortNormalEquations(r, r + kBlock, r + 2 * kBlock, r + 3 * kBlock, 4 * kBlock, rows, n, out);
    } else {
        for (unsigned j = 0; j < n; ++j) {
            const unsigned count = std::min(m_Count[j], m_nMaxRows);
            for (unsigned i = 0; i < count; ++i) {
                const double* row = r + std::size_t(i) * 4 * kBlock + j;
                m_G[i] = {row[0], row[kBlock]};
                m_M[i] = {row[2 * kBlock], row[3 * kBlock]};
            }
            cplx ed, er, es;
            m_Ok[j] = count > 0 && SolveOnePortLeastSquares(m_M.data(), m_G.data(), count, er, ed, es);
            m_Terms[0][j] = ed.real();
            m_Terms[1][j] = ed.imag();
            m_Terms[2][j] = er.real();
            m_Terms[3][j] = er.imag();
            m_Terms[4][j] = es.real();
            m_Terms[5][j] = es.imag();
        }
    }
    for (unsigned j = 0; j < n; ++j) {
        bool finite = true;
        for (unsigned c = 0; c < 6; ++c)
            finite &= calc::Finite(m_Terms[c][j]);
        m_Ok[j] = m_Ok[j] & finite;
    }
}

bool SolveOnePortPoint(CStandardValues& kit, unsigned j, const SCalibrationPoint* const* points, unsigned count,
                       cplx* M, cplx* G, cplx& ed, cplx& er, cplx& es)
{
    bool ok = true;
    for (unsigned r = 0; r < count; ++r) {
        const SCalibrationPoint& p = *points[r];
        const cplx* v = kit.Get(p.standard, j);
        ok = ok && v;
        G[r] = p.standard && v ? v[0] : cplx(0);
        M[r] = p.standard ? p.reflection : cplx(0);
    }
    return ok && SolveOnePortLeastSquares(M, G, count, er, ed, es) && IsFinite(ed) && IsFinite(er) && IsFinite(es);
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

int GetOffsetPropagation(int standard, double frequencyHz, cplx& gammaL)
{
    // The library's own line: the terms and the choice of root must see the phase the standard's values have.
    const int rc = EbkGetOffsetPropagation(standard, frequencyHz, &gammaL);
    if (rc < 0)
        gammaL = cplx(NAN, NAN);
    return rc;
}

SThruParts ThruParts(const CComplexMatrix& S, int b)
{
    const unsigned d = b ? 1 : 0, o = 1 - d;
    return {S[d][d], S[o][o], S[o][d], Determinant2x2(S)};
}

bool ComputeLoadMatch(const cplx& M, const SThruParts& t, const cplx& ed, const cplx& er, const cplx& es, cplx& el)
{
    cplx num, den;
    LoadMatchQuotient(M, t, ed, er, es, num, den);
    el = calc::DivSmith(num, den);
    return IsFinite(el);
}

bool ComputeLoadMatch(const cplx& M, const CComplexMatrix& S, const cplx& ed, const cplx& er, const cplx& es,
                      cplx& el, int b)
{
    return ComputeLoadMatch(M, ThruParts(S, b), ed, er, es, el);
}

bool ComputeTransmissionTerms(const cplx& exIn, const cplx& M21, const cplx& M, const SThruParts& t, const cplx& ed,
                              const cplx& er, const cplx& es, cplx& ex, cplx& et, cplx& el)
{
    const bool ok = ComputeLoadMatch(M, t, ed, er, es, el);
    ex = exIn;
    et = calc::DivSmith(TrackingNumerator(M21, ex, t, es, el), t.Stb);
    return ok && IsFinite(ex) && IsFinite(et);
}

void CThruTermsBlock::Set(unsigned j, const cplx& ex, const cplx& M21, const cplx& M, const SThruParts& t)
{
    const cplx v[7] = {ex, M21, M, t.Sbb, t.Soo, t.Stb, t.D};
    for (unsigned r = 0; r < 7; ++r) {
        m_In[2 * r][j] = v[r].real();
        m_In[2 * r + 1][j] = v[r].imag();
    }
}

void CThruTermsBlock::Solve(unsigned n, const COnePortBlockFit& fit)
{
    const double* in[kInputs];
    for (unsigned r = 0; r < kInputs; ++r)
        in[r] = m_In[r];
    const double* terms[6];
    for (unsigned c = 0; c < 6; ++c)
        terms[c] = fit.Terms(c);
    double* out[4] = {m_Out[0], m_Out[1], m_Out[2], m_Out[3]};
    ComputeTransmissionTermsMany(std::min(n, kBlock), in, terms, out, m_Ok);
}

bool ComputeTransmissionTerms(const cplx& exIn, const cplx& M21, const cplx& M, const CComplexMatrix& S,
                              const cplx& ed, const cplx& er, const cplx& es, cplx& ex, cplx& et, cplx& el, int b)
{
    return ComputeTransmissionTerms(exIn, M21, M, ThruParts(S, b), ed, er, es, ex, et, el);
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

SRootSigns ChooseRootSigns(const cplx* values, const double* f, unsigned n, bool passive, double maxDelayNs,
                           cplx* roots, SRootScratch& scratch)
{
    SRootSigns r;
    std::vector<unsigned>& order = scratch.order;
    order.clear();
    for (unsigned k = 0; k < n; ++k) {
        roots[k] = std::sqrt(values[k]);
        if (IsFinite(values[k]) && values[k] != cplx(0) && std::isfinite(f[k]))
            order.push_back(k);
    }
    // Repeats keep their list order (std::stable_sort would take room of its own).
    std::sort(order.begin(), order.end(), [f](unsigned a, unsigned b) { return f[a] < f[b] || (f[a] == f[b] && a < b); });
    const std::size_t m = order.size();
    if (m < 2 || f[order.front()] == f[order.back()]) {
        r.result = ROOTS_NO_STEP;
        return r;
    }
    r.from = f[order.front()];
    r.to = f[order.back()];
    // Unwrapped half-phases along the sorted grid (radians).
    std::vector<double>& theta = scratch.theta;
    theta.assign(n, 0.0);
    const double stepLimit = kRootStepLimitDeg * M_PI / 180;
    theta[order[0]] = 0.5 * std::arg(values[order[0]]);
    for (std::size_t i = 1; i < m; ++i) {
        const unsigned a = order[i - 1], b = order[i];
        const double d = WrapPhaseRad(std::arg(values[b]) - std::arg(values[a]));
        // The other reading of this step turns the half-phase by pi - |d / 2| (a whole turn of the product
        // more or less, and the sign flipped): it must need a delay beyond any network measured this way.
        const double otherDelayNs = (M_PI - 0.5 * std::fabs(d)) / (2 * M_PI * (f[b] - f[a])) * 1e3;
        if (std::fabs(d) > stepLimit || otherDelayNs < maxDelayNs) {
            r.result = ROOTS_STEP_TOO_LARGE;
            r.from = f[a];
            r.to = f[b];
            // The largest step that keeps both bounds at this step's phase rate (per MHz), with a tenth to
            // spare: a user told only "smaller" tries a step that is refused again. A passive network's phase
            // falls: one that seems to rise fast has turned the other way by the rest of a turn.
            const double moved = passive && d > stepLimit ? 2 * M_PI - d : std::fabs(d);
            const double rate = moved / (f[b] - f[a]);
            double largest = M_PI / (0.5 * rate + 2 * M_PI * maxDelayNs * 1e-3);
            if (rate > 0)
                largest = std::min(largest, stepLimit / rate);
            r.maxDelayNs = maxDelayNs;
            r.largestStep = 0.9 * largest;
            return r;
        }
        theta[b] = theta[a] + 0.5 * d;
    }
    // The line theta = c + s (f - mean) by least squares.
    double mean = 0;
    for (unsigned k : order)
        mean += f[k];
    mean /= double(m);
    double sxx = 0, sxy = 0, sy = 0;
    for (unsigned k : order) {
        sxx += (f[k] - mean) * (f[k] - mean);
        sxy += (f[k] - mean) * theta[k];
        sy += theta[k];
    }
    const double slope = sxy / sxx, centre = sy / double(m);
    if (passive && slope * (r.to - r.from) > kRootRiseDeg * M_PI / 180) {
        r.result = ROOTS_PHASE_RISES;
        return r;
    }
    // The intercept is sum w_k theta_k: with each point off by at most `ripple`, it is off by ripple sum |w_k|.
    double worst = 0, weights = 0;
    for (unsigned k : order) {
        worst = std::max(worst, std::fabs(theta[k] - centre - slope * (f[k] - mean)));
        weights += std::fabs(1.0 / double(m) - mean * (f[k] - mean) / sxx);
    }
    const double ripple = std::max(kRootRippleDeg * M_PI / 180, worst);
    const double intercept = centre - slope * mean;
    const double turns = std::round(intercept / M_PI);
    r.anchor = (intercept - turns * M_PI) * 180 / M_PI;
    r.doubt = ripple * weights * 180 / M_PI;
    if (!(std::fabs(r.anchor) + r.doubt <= kRootAnchorLimitDeg)) {
        r.result = ROOTS_FAR_FROM_ZERO;
        return r;
    }
    const double flip = std::fmod(turns, 2.0) != 0 ? M_PI : 0.0;
    for (unsigned k : order)
        roots[k] = std::polar(std::sqrt(std::abs(values[k])), theta[k] + flip);
    return r;
}

std::string RootSignsNote(const SRootSigns& r, const std::string& what)
{
    char a[32], b[32], step[32], delay[32];
    std::snprintf(a, sizeof a, "%.10g", r.from);
    std::snprintf(b, sizeof b, "%.10g", r.to);
    // Two significant digits, rounded down: the step named must pass.
    const double scale = r.largestStep > 0 ? std::pow(10.0, std::floor(std::log10(r.largestStep)) - 1) : 1;
    std::snprintf(step, sizeof step, "%.10g", std::floor(r.largestStep / scale) * scale);
    std::snprintf(delay, sizeof delay, "%.10g", r.maxDelayNs);
    switch (r.result) {
    case ROOTS_CHOSEN:
        return {};
    case ROOTS_NO_STEP:
        return what + CalText("знак коэффициента передачи определяется по ходу фазы с частотой, а в развёртке нет "
                              "двух разных частот. Выполните калибровку в полосе частот.");
    case ROOTS_STEP_TOO_LARGE:
        if (r.from == r.to)  // a frequency measured twice: no step to make smaller
            return what + FormatArgs(CalText("знак коэффициента передачи не определяется: измерения на частоте %0 МГц, "
                                             "повторённой в списке, расходятся по фазе. Проверьте подключение и "
                                             "повторите калибровку."),
                                     a);
        return what + FormatArgs(CalText("знак коэффициента передачи не определяется: шаг между частотами %0 и %1 "
                                         "МГц слишком велик, чтобы проследить фазу (при задержке до %3 нс тот же "
                                         "ход фазы дают оба знака). Уменьшите шаг по частоте до %2 МГц или меньше "
                                         "(больше точек в полосе)."),
                                 a, b, step, delay);
    case ROOTS_PHASE_RISES:
        return what + CalText("знак коэффициента передачи не определяется: фаза растёт с частотой, как бывает при "
                              "шаге по частоте, слишком большом для задержки. Уменьшите шаг по частоте (больше "
                              "точек в полосе).");
    case ROOTS_FAR_FROM_ZERO:
        return what + FormatArgs(CalText("знак коэффициента передачи не определяется: ход фазы в полосе %0 - %1 МГц "
                                         "не продолжается к нулевой частоте с нужной точностью. Начните развёртку "
                                         "с более низкой частоты или расширьте полосу, добавив точки."),
                                 a, b);
    }
    return {};
}

std::string GetKitParameter(int handle, const char* key)
{
    wchar_t buf[256] = {};
    CheckKitResult(EbkGetParameter(handle, Utf8ToWide(key ? key : "").c_str(), buf, 256));
    buf[255] = 0;
    return WideToUtf8(buf);
}

std::vector<int> SelectStandards(int hClass, int portIndex, int kind, const SCalParams* params, int& lastError,
                                 int* reversed, int matchIndex)
{
    std::vector<int> found;
    if (const int r = SelectClassStandards(hClass, portIndex, kind, params, found, reversed, matchIndex))
        lastError = r;
    return found;
}

int GetFamilyClassCount(int kitCalibration, const char* family)
{
    const int count = EbkGetClassCount(kitCalibration);
    return count > 0 && GetKitParameter(kitCalibration, "family") == family ? count : 0;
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
// Which of a kit's connectors serve a port. A kit may hold several connectors of one type and gender told apart
// by media or size only (two waveguide bands, which the kit editor leaves without a type; a guide and a coaxial
// line of one name): when the kit holds the port's connector itself, only that one serves, else a standard of
// another band would be taken for the port's, first in class order, with success. A connector the kit does not
// hold as it is (one named by type and gender alone) is served by any of that type and gender, as before.
class CPortConnector {
public:
    CPortConnector(int hKit, const SEConnector& port) : m_kit(hKit), m_port(port) {}
    bool Serves(int connectorIndex)
    {
        SEConnector c;
        if (!GetKitConnector(m_kit, connectorIndex, c) || c.gender != m_port.gender || c.type != m_port.type)
            return false;
        return IsSameConnector(c, m_port) || !KitHoldsPort();
    }

private:
    // Looked for only when a connector of the port's type and gender differs from it, and once per kit and
    // port connector on this thread: a calibration's setup asks for every class of the kit, and a kit of many
    // connectors would otherwise be walked once per class. Kit handles are never reused; a kit that gains or
    // loses connectors is looked at again.
    bool KitHoldsPort()
    {
        if (m_held >= 0)
            return m_held != 0;
        struct SKnown {
            int kit = 0, count = -1;
            SEConnector port;
            bool held = false;
        };
        thread_local SKnown known[4];
        thread_local unsigned nextKnown = 0;
        const int count = EbkGetConnectorCount(m_kit);
        // The port's connector as stored, bit for bit: a size that is no number is still the same key.
        const auto same = [](const SEConnector& a, const SEConnector& b) {
            const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
            return a.gender == b.gender && bits(a.wgWidth) == bits(b.wgWidth) &&
                   bits(a.wgHeight) == bits(b.wgHeight) && bits(a.wgRadius) == bits(b.wgRadius) &&
                   a.type == b.type && a.media == b.media;
        };
        for (const SKnown& k : known)
            if (k.kit == m_kit && k.count == count && same(k.port, m_port)) {
                m_held = k.held;
                return k.held;
            }
        m_held = 0;
        SEConnector c;
        for (int i = 0; i < count && !m_held; ++i)
            m_held = GetKitConnector(m_kit, i, c) && IsSameConnector(c, m_port);
        known[nextKnown++ % 4] = SKnown{m_kit, count, m_port, m_held != 0};
        return m_held != 0;
    }
    int m_kit;
    const SEConnector& m_port;
    int m_held = -1;
};

// Standards that each cover part of the sweep, taken in class order until together they cover every point.
// The points are sorted by frequency once per setup; a class's standards are kept as stretches of those sorted
// places, so that a class costs time in proportion to its standards, not to the points (a kit may hold many
// thousands of classes that each cover the sweep only together, and a sweep a hundred thousand points).
class CSweepCoverage {
public:
    explicit CSweepCoverage(const CSweepParameters& sweep, unsigned points)
        : m_sorted(CSweepBandOnce::Sorted(sweep, points)), m_freq(m_sorted->freq), m_uncovered(points)
    {
    }
    // Adds a standard; true when the standards added so far cover every point.
    bool Add(int standard, double fmin, double fmax)
    {
        const auto [lo, hi] = Range(fmin, fmax);
        if (lo < hi) {
            m_added.push_back({standard, lo, hi});
            m_uncovered -= Join(m_covered, lo, hi, nullptr);
        }
        return m_uncovered == 0;
    }
    // The standards in the order of the points they cover, each once; a point covered by several goes to the
    // last of them.
    std::vector<int> Standards()
    {
        std::map<std::size_t, std::size_t> assigned;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::vector<std::pair<unsigned, int>> firsts;  // the first point of each piece a standard is given
        for (auto a = m_added.rbegin(); a != m_added.rend(); ++a) {
            pieces.clear();
            Join(assigned, a->lo, a->hi, &pieces);
            for (const auto& [lo, hi] : pieces)
                firsts.push_back({m_sorted->FirstPoint(lo, hi), a->standard});
        }
        std::sort(firsts.begin(), firsts.end());
        std::vector<int> list;
        std::unordered_set<int> seen;
        for (const auto& [point, s] : firsts)
            if (s != 0 && seen.insert(s).second)
                list.push_back(s);
        return list;
    }

private:
    struct SAdded {
        int standard;
        std::size_t lo, hi;  // sorted positions [lo, hi)
    };
    // The sorted positions whose frequency lies in [fmin, fmax]; none for a NaN or reversed range.
    std::pair<std::size_t, std::size_t> Range(double fmin, double fmax) const
    {
        if (!(fmin <= fmax))
            return {0, 0};
        const auto lo = std::lower_bound(m_freq.begin(), m_freq.end(), fmin);
        const auto hi = std::upper_bound(lo, m_freq.end(), fmax);
        return {std::size_t(lo - m_freq.begin()), std::size_t(hi - m_freq.begin())};
    }
    // Joins the positions [lo, hi) to the disjoint stretches [first, second) of `covered`: the count of positions
    // it adds, and (when asked) the stretches of them.
    static std::size_t Join(std::map<std::size_t, std::size_t>& covered, std::size_t lo, std::size_t hi,
                            std::vector<std::pair<std::size_t, std::size_t>>* added)
    {
        auto it = covered.upper_bound(lo);
        if (it != covered.begin() && std::prev(it)->second >= lo)
            --it;
        std::size_t joinedLo = lo, joinedHi = hi, at = lo, fresh = 0;
        while (it != covered.end() && it->first <= hi) {
            if (it->first > at) {
                fresh += it->first - at;
                if (added)
                    added->push_back({at, it->first});
            }
            at = std::max(at, it->second);
            joinedLo = std::min(joinedLo, it->first);
            joinedHi = std::max(joinedHi, it->second);
            it = covered.erase(it);
        }
        if (hi > at) {
            fresh += hi - at;
            if (added)
                added->push_back({at, hi});
        }
        covered.emplace(joinedLo, joinedHi);
        return fresh;
    }
    std::shared_ptr<const CSweepBandOnce::SSorted> m_sorted;
    const std::vector<double>& m_freq;  // frequency per sorted position
    std::map<std::size_t, std::size_t> m_covered;
    std::size_t m_uncovered = 0;
    std::vector<SAdded> m_added;
};
}  // namespace

namespace {
thread_local CSweepBandOnce* t_bandScope = nullptr;
}  // namespace

CSweepBandOnce::CSweepBandOnce() : m_outer(t_bandScope)
{
    t_bandScope = this;
}

CSweepBandOnce::~CSweepBandOnce()
{
    t_bandScope = m_outer;
}

namespace {
// What the band and the order of a sweep's points depend on.
CSweepBandOnce::SKept SweepKey(const CSweepParameters& sweep)
{
    const CFrequencyParameter* list = sweep.GetFreqPrm();
    CSweepBandOnce::SKept key;
    key.sweep = &sweep;
    key.list = list;
    key.values = list ? list->ValuesCount() : 0;
    key.type = sweep.nSweepType;
    key.start = sweep.nFreqStart;
    key.stop = sweep.nFreqStop;
    key.step = sweep.nFreqStep;
    key.points = sweep.nFreqPoints;
    return key;
}

bool SameSweep(const CSweepBandOnce::SKept& a, const CSweepBandOnce::SKept& b)
{
    return a.sweep == b.sweep && a.list == b.list && a.values == b.values && a.type == b.type && a.start == b.start &&
           a.stop == b.stop && a.step == b.step && a.points == b.points;
}
}  // namespace

void CSweepBandOnce::Band(const CSweepParameters& sweep, double& lowest, double& highest)
{
    CSweepBandOnce* scope = t_bandScope;
    CSweepBandOnce::SKept now = SweepKey(sweep);
    if (scope && SameSweep(scope->m_kept, now)) {
        lowest = scope->m_kept.lowest;
        highest = scope->m_kept.highest;
        return;
    }
    sweep.GetFreqBand(lowest, highest);
    if (scope) {
        now.lowest = lowest;
        now.highest = highest;
        scope->m_kept = now;
    }
}

std::shared_ptr<const CSweepBandOnce::SSorted> CSweepBandOnce::Sorted(const CSweepParameters& sweep, unsigned points)
{
    CSweepBandOnce* scope = t_bandScope;
    // Kept for the sweep's own count of points only.
    if (scope && points != sweep.nFreqPoints)
        scope = nullptr;
    const CSweepBandOnce::SKept now = SweepKey(sweep);
    if (scope && scope->m_sorted && SameSweep(scope->m_sortedFor, now))
        return scope->m_sorted;
    auto sorted = std::make_shared<SSorted>();
    sorted->order.resize(points);
    for (unsigned i = 0; i < points; ++i)
        sorted->order[i] = i;
    std::vector<double> f(points);
    for (unsigned i = 0; i < points; ++i)
        f[i] = double(sweep.GetFreq(i));
    std::stable_sort(sorted->order.begin(), sorted->order.end(), [&](unsigned a, unsigned b) { return f[a] < f[b]; });
    sorted->freq.resize(points);
    for (unsigned p = 0; p < points; ++p)
        sorted->freq[p] = f[sorted->order[p]];
    for (unsigned p = 0; p < points && sorted->inOrder; ++p)
        sorted->inOrder = sorted->order[p] == p;
    if (scope) {
        scope->m_sortedFor = now;
        scope->m_sorted = sorted;
    }
    return sorted;
}

unsigned CSweepBandOnce::SSorted::FirstPoint(std::size_t lo, std::size_t hi) const
{
    if (inOrder)
        return unsigned(lo);
    // A list out of order: the least point index over any run of places, by a table of the least over runs of
    // 2^level places, made once for the sweep when first asked.
    std::call_once(m_leastOnce, [this] {
        m_least.push_back(order);
        for (std::size_t width = 2; width <= order.size(); width *= 2) {
            std::vector<unsigned> level(order.size() - width + 1);
            const std::vector<unsigned>& below = m_least.back();
            for (std::size_t k = 0; k + width <= order.size(); ++k)
                level[k] = std::min(below[k], below[k + width / 2]);
            m_least.push_back(std::move(level));
        }
    });
    std::size_t level = 0;
    while ((std::size_t(2) << level) <= hi - lo)
        ++level;
    return std::min(m_least[level][lo], m_least[level][hi - (std::size_t(1) << level)]);
}

int GetStandardRecord(int standard, StandardRecord& rec)
{
    const int rc = EbkGetStandardParams(standard, &rec);
    if (rc < 0)
        return rc;
    int rows = 0, columns = 0;
    double first = 0, last = 0;
    if (EbkGetDataSize(standard, &rows, &columns) != EBK_OK || rows <= 0 || columns <= 0 ||
        EbkGetDataValue(standard, 0, 0, &first) != EBK_OK || EbkGetDataValue(standard, 0, columns - 1, &last) != EBK_OK)
        return rc;
    // A table the library cannot read (frequencies not rising) fails when its values are asked for.
    if (std::isfinite(first) && std::isfinite(last) && first <= last) {
        // The record is packed: its fields are read by value, never bound to a reference.
        const double fmin = rec.fmin, fmax = rec.fmax;
        rec.fmin = fmin > first ? fmin : first;
        rec.fmax = fmax < last ? fmax : last;
    }
    return rc;
}

int SelectClassStandards(int hClass, int portIndex, int kind, const SCalParams* params,
                         std::vector<int>& standards, int* reversed, int matchIndex, SClassWalk* walk)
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
    double start = 0, stop = 0;
    if (params->Sweep)
        CSweepBandOnce::Band(*params->Sweep, start, stop);
    const unsigned points = params->Sweep ? params->Sweep->nFreqPoints : 0;

    int result = -1;
    int matches = 0;
    bool matched = false;
    int matchedStandard = 0, matchedReversed = 0;
    std::vector<int> collected;
    std::optional<CSweepCoverage> coverage;
    CPortConnector ports[2] = {{kit, params->Connectors[0]}, {kit, params->Connectors[1]}};
    int k = 0;
    const bool walking = walk && kind == STANDARD_THRU;
    if (walking) {
        if (walk->hClass == hClass && walk->port == portIndex && walk->mode == int(mode) && walk->matches <= matchIndex) {
            k = walk->next;
            matches = walk->matches;
            result = walk->outOfBand ? -2 : -1;
        } else {
            *walk = SClassWalk{hClass, portIndex, int(mode)};
        }
    }
    for (; k < count && !matched; ++k) {
        EbkHandle h = 0;
        if (CheckKitResult(EbkGetClassStandard(hClass, k, &h)))
            continue;
        StandardRecord rec{};
        if (CheckKitResult(GetStandardRecord(h, rec)))
            continue;
        const bool typeFits = kind == 0 ? rec.type != STANDARD_THRU : rec.type == kind;
        if (!typeFits)
            continue;
        const bool contains = rec.fmin <= start && stop <= rec.fmax;
        int rev = 0;
        if (rec.type == STANDARD_THRU) {
            if (ports[0].Serves(rec.connector1) && ports[1].Serves(rec.connector2))
                rev = 0;
            else if (mode != CALMODE_ECAL && ports[1].Serves(rec.connector1) && ports[0].Serves(rec.connector2))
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
            if (!ports[portIndex].Serves(rec.connector1))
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
                if (!coverage)
                    coverage.emplace(*params->Sweep, points);
                if (!coverage->Add(h, rec.fmin, rec.fmax))
                    continue;
                collected = coverage->Standards();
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
    if (walking) {
        // The matched thru counts among the matches before the next standard.
        walk->next = matched ? k + 1 : k;
        walk->matches = matched ? matches + 1 : matches;
        walk->outOfBand = result == -2;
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
           a.type == b.type && EqualNoCase(a.media.c_str(), b.media.c_str());  // media in any case, as kits have it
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
