#include "NoiseFigureCalibration.h"

#include <algorithm>
#include <cmath>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "FormatArgs.h"
#include "Log.h"

namespace {
const char* kSource = "CalibrationNoise";

// Contrast below which the noise source is taken as unusable (linear power ratio units of the readings).
constexpr double kMinContrast = 2.0;
// A normal matrix whose determinant is this small against the product of its diagonal (1 for orthogonal
// columns) cannot give the noise parameters: the fit is refused rather than amplifying rounding.
constexpr double kSingularRatio = 1e-12;

double Det3(const double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Signed minor of a 4x4 matrix without row r and column c.
double Cofactor4(const double m[4][4], int r, int c)
{
    double s[3][3];
    for (int i = 0, si = 0; i < 4; ++i) {
        if (i == r)
            continue;
        for (int j = 0, sj = 0; j < 4; ++j) {
            if (j == c)
                continue;
            s[si][sj++] = m[i][j];
        }
        ++si;
    }
    const double d = Det3(s);
    return ((r + c) & 1) ? -d : d;
}

// One-port terms of a sibling calibration at a frequency; false when one of them is missing or empty.
struct SOnePort {
    CErrorFactor* ed = nullptr;
    CErrorFactor* er = nullptr;
    CErrorFactor* es = nullptr;
    bool Present() const
    {
        return ed && er && es && ed->frequencies && er->frequencies && es->frequencies && ed->Size() &&
               er->Size() && es->Size();
    }
};

SOnePort SiblingOnePort(CCustomCalibration& cal, int port)
{
    return {cal.GetSiblingErrorFactor("ed", port), cal.GetSiblingErrorFactor("er", port),
            cal.GetSiblingErrorFactor("es", port)};
}

// The frequencies a port calibration's terms are known at (lowest to highest, MHz); all when it has none.
struct SGridBand {
    double lo = -INFINITY, hi = INFINITY;
    explicit SGridBand(const SOnePort* port)
    {
        for (const CErrorFactor* t : {port ? port->ed : nullptr, port ? port->er : nullptr, port ? port->es : nullptr}) {
            if (!t || !t->frequencies || t->frequencies->empty())
                continue;
            const auto [a, b] = std::minmax_element(t->frequencies->begin(), t->frequencies->end());
            lo = std::max(lo, *a);
            hi = std::min(hi, *b);
        }
    }
    bool Covers(double f) const
    {
        const double tol = 1e-9 * std::max(1.0, std::fabs(f));
        return f >= lo - tol && f <= hi + tol;
    }
};
}  // namespace

bool FitNoiseParameters(const cplx* gamma, const double* power, unsigned k, const cplx& el, double& gn1, double& gn2,
                        cplx& gc)
{
    gn1 = gn2 = 0;
    gc = 0;
    double M[4][4] = {};
    double y[4] = {};
    for (unsigned i = 0; i < k; ++i) {
        const cplx g = gamma[i] / (1.0 - gamma[i] * el);
        const double a[4] = {1.0, std::norm(g), 2.0 * g.real(), -2.0 * g.imag()};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                M[r][c] += a[r] * a[c];
            y[r] += a[r] * power[i];
        }
    }
    double det = 0;
    for (int c = 0; c < 4; ++c)
        det += M[0][c] * Cofactor4(M, 0, c);
    double diag = 1;
    for (int i = 0; i < 4; ++i)
        diag *= M[i][i];
    if (!std::isfinite(det) || !(diag > 0) || !(std::fabs(det) > kSingularRatio * diag))
        return false;
    double x[4] = {};
    for (int r = 0; r < 4; ++r)      // inverse[r][c] = cofactor of (c, r) / det
        for (int c = 0; c < 4; ++c)
            x[r] += Cofactor4(M, c, r) * y[c];
    for (double& v : x)
        v /= det;
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]) || !std::isfinite(x[3]))
        return false;
    gn1 = x[0];
    gn2 = x[1];
    gc = {x[2], x[3]};
    return true;
}

double NoiseFactorToDb(double k) { return 10.0 * std::log10(k); }

// ------------------------------------------------------------------------------------------------------------

CNoiseCalibration::CNoiseCalibration(const char* name) : CCustomCalibration(name)
{
    m_sId = "NF";
    m_sNotation = CalText("КШ");
    m_sHint = FormatArgs(CalText("Калибровка коэффициента шума, порт %0"), "2");
    m_nPort = 1;
    m_pVectorCalibration = AddOption("Векторная калибровка", "Векторная калибровка");
    m_pReceiverReflection =
        AddOption("Учитывать отражение от порта измерителя", "Учитывать отражение от порта измерителя");
    m_pOnWafer = AddOption("Измерение на пластине", "Измерение на пластине");
    // Set by the data path from the device's answer: the low-noise amplifier option is fitted.
    m_pLNA = m_pOptions->Add("LNA", "");
    m_pLNA->visible = false;

    m_pGN0 = AddErrorFactor("GN0", 1, false);
    m_pGN1 = AddErrorFactor("GN1", 1, false);
    m_pGN2 = AddErrorFactor("GN2", 1, false);
    m_pElMshu = AddErrorFactor("El_mshu", 1, true);
    m_pGC = AddErrorFactor("GC", 1, true);

    m_S22.name = "S22";
    m_S22.port = 1;
    m_S22.frequencies = &m_vNoiseFreq;
    m_S21.name = "S21";
    m_S21.port = 0;
    m_S21.frequencies = &m_vNoiseFreq;
}

CNoiseCalibration::~CNoiseCalibration() = default;

void CNoiseCalibration::CompleteCalibration()
{
    m_nCorrectionMask = CORR_NOISE;
    CCustomCalibration::CompleteCalibration();
}

void CNoiseCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_vReflStd[0].clear();
    m_vReflStd[1].clear();
    m_vVectorRefl.clear();
    m_vVectorCold.clear();
    m_pThruMsr = m_pHotMsr = m_pColdMsr = nullptr;
}

int CNoiseCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    if (!params)
        return -1;
    if (!checkOnly) {
        if (!m_pLNA->Value) {
            CalShowMessageAsync(CalText("Невозможно выполнить калибровку выбранного типа, так как прибор не поддерживает "
                                        "опцию МШУ"),
                                CalText("Внимание!"), CAL_MB_ICONWARNING);
            return -1;
        }
        if (params->Sweep)
            m_MeasSweep.dNFFilter = params->Sweep->dNFFilter;
        CErrorFactor* ed = GetSiblingErrorFactor("ed", 1);
        if (!ed || !GetSiblingErrorFactor("er", 1) || !GetSiblingErrorFactor("es", 1) || ed->Size() == 0) {
            CalShowMessageAsync(CalText("Перед калибровкой коэффициента шума необходимо выполнить калибровку S-параметров "
                                        "второго порта"),
                                std::string(), 0);
            return -1;
        }
        // The receiver's reflection is read through port 1's terms: asked without them, the run would measure
        // everything and be refused at the end.
        if (m_pReceiverReflection->Value && m_pReceiverReflection->visible && !SiblingOnePort(*this, 0).Present()) {
            CalShowMessageAsync(CalText("Перед калибровкой коэффициента шума с учётом отражения от порта измерителя "
                                        "необходимо выполнить калибровку S-параметров первого порта"),
                                std::string(), 0);
            return -1;
        }
        std::string error;
        const int r = m_ENRTable.Load(params->NoiseSourceFile, &error);
        if (r != CNoiseSourceTable::NGD_OK) {
            // The table stays as it was; the reason goes to the log.
            LogEvent("\"" + params->NoiseSourceFile + "\": " + error);
            return -1;
        }
    }
    if (GetPort() != params->Port)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "SOLT");
    if (classCount <= 0)
        return -1;
    if (checkOnly) {
        // The receiver's reflection needs the kit's thru, the on-wafer terms three port-2 standards: an option
        // the kit cannot serve is not offered (and one ticked with another kit is not in force).
        bool thru = false;
        std::size_t port2Standards = 0;
        ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
            std::vector<int> found;
            int rev = 0;
            // As the steps below pick them.
            if (type == "transmission" && !thru) {
                SelectClassStandards(cls, 0, STANDARD_THRU, params, found, &rev, 0);
                thru = found.size() == 1;
            } else if (type == "reflection") {
                SelectClassStandards(cls, 1, 0, params, found, nullptr, 0);
                port2Standards += found.size();
            }
            return true;
        });
        m_pReceiverReflection->visible = thru;
        m_pOnWafer->visible = port2Standards >= 3;
        return 0;
    }

    ClearMeasurements();
    m_pHotMsr = AddMeasurement("noise_gen_hot", 1);
    m_pColdMsr = AddMeasurement("noise_gen_cold", 1);
    const std::string hint = CalText(" (ГШ)");
    AddStep(m_pHotMsr, m_pColdMsr, nullptr, nullptr, 0, "", hint.c_str());

    if (m_pReceiverReflection->Value && m_pReceiverReflection->visible) {
        // The first class with one thru serves.
        ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
            if (type != "transmission")
                return true;
            std::vector<int> found;
            int rev = 0;
            SelectClassStandards(cls, 0, STANDARD_THRU, params, found, &rev, 0);
            if (found.size() != 1)
                return true;
            m_pThruMsr = AddKitMeasurement(type.c_str(), 0, found[0], cls);
            m_pThruMsr->SetReversed(rev != 0);
            m_pThruMsr->SetLnaOn(true);
            AddStep(m_pThruMsr, nullptr, nullptr, nullptr, 0, "", "");
            return false;
        });
    }
    if (m_pOnWafer->Value && m_pOnWafer->visible) {
        ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
            if (type != "reflection")
                return true;
            std::vector<int> found;
            SelectClassStandards(cls, 1, 0, params, found, nullptr, 0);
            for (int s : found) {
                CCalibrationMeasurement* m = AddKitMeasurement(type.c_str(), 1, s, cls);
                m_vReflStd[1].push_back(m);
                AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
            }
            return true;
        });
    }
    if (m_pVectorCalibration->Value) {
        for (int k = 0; k < 5; ++k) {
            CCalibrationMeasurement* refl = AddMeasurement("reflection", 1);
            CCalibrationMeasurement* cold = AddMeasurement("noise_gen_cold", 1);
            m_vVectorRefl.push_back(refl);
            m_vVectorCold.push_back(cold);
            AddStep(refl, cold, nullptr, nullptr, 0, "", "");
        }
    }
    return 0;
}

int CNoiseCalibration::Apply(bool checkOnly)
{
    m_sApplyNote.clear();
    const int r = ApplyTerms(checkOnly);
    if (r != APPLY_FAILED)
        return r;
    // A noise-figure fit that fails leaves no terms to complete with (the other methods complete with the
    // terms they reached): nothing is offered, and the page says why.
    if (m_sApplyNote.empty())
        m_sApplyNote = CalText("Калибровка коэффициента шума: не удалось вычислить поправки по измерениям.");
    return APPLY_REFUSED;
}

int CNoiseCalibration::ApplyTerms(bool checkOnly)
{
    if (!m_pHotMsr || !m_pColdMsr)
        return -2;
    const unsigned n = m_pHotMsr->Size();
    if (m_pColdMsr->Size() != n)
        return -2;
    if (n == 0)
        return APPLY_NO_CONTRAST;
    for (unsigned i = 0; i < n; ++i)
        if (!m_pHotMsr->IsMeasured(i) || !m_pColdMsr->IsMeasured(i))
            return -2;

    // Band of usable contrast around its largest value.
    std::vector<double> d(n);
    for (unsigned i = 0; i < n; ++i)
        d[i] = m_pHotMsr->Reflection(i).real() - m_pColdMsr->Reflection(i).real();
    const SOnePort port1 = SiblingOnePort(*this, 0), port2 = SiblingOnePort(*this, 1);
    const bool thru = m_pThruMsr && m_pThruMsr->Size() > 0;
    const bool vector = !m_vVectorRefl.empty() && m_vVectorRefl.size() == m_vVectorCold.size();
    const bool onWafer = m_vReflStd[1].size() >= 3;
    // The noise source's ratio is known over its table only, and the port calibrations' terms over their
    // grids: a point beyond one of them has no usable contrast (the end value held there gave a noise figure
    // off by the table's slope, or receiver terms of another frequency, and nothing marked it).
    if (!m_ENRTable.Empty()) {
        const SGridBand band1(thru && port1.Present() ? &port1 : nullptr);
        const SGridBand band2(vector && !onWafer && port2.Present() ? &port2 : nullptr);
        bool enrCovers = false, covered = false;
        for (unsigned i = 0; i < n; ++i) {
            const double f = m_pHotMsr->GetFrequency(int(i));
            const bool enr = m_ENRTable.Covers(f);
            enrCovers = enrCovers || enr;
            if (enr && band1.Covers(f) && band2.Covers(f))
                covered = true;
            else
                d[i] = 0;
        }
        if (!covered) {
            m_sApplyNote = enrCovers ? CalText("Калибровка коэффициента шума: калибровка S-параметров портов не "
                                               "охватывает ни одной частоты калибровки")
                                     : CalText("Калибровка коэффициента шума: таблица избыточного шума генератора "
                                               "не охватывает ни одной частоты калибровки");
            LogEvent(m_sApplyNote);
            return -1;
        }
    }
    unsigned iMax = 0;
    double best = 0;
    for (unsigned i = 0; i < n; ++i)
        if (d[i] > 0 && d[i] > best) {
            best = d[i];
            iMax = i;
        }
    // The band is a run of neighbouring frequencies: on a list out of order, neighbours in the list are not
    // neighbours in frequency, so the run is sought in frequency order (for a sweep either way the same run).
    std::vector<unsigned> order(n);
    for (unsigned i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](unsigned a, unsigned b) {
        return m_pHotMsr->GetFrequency(int(a)) < m_pHotMsr->GetFrequency(int(b));
    });
    const long peak = long(std::find(order.begin(), order.end(), iMax) - order.begin());
    long lo = 0, hi = long(n) - 1;
    for (long j = peak; j >= 0; --j)
        if (d[order[std::size_t(j)]] < kMinContrast) {
            lo = j + 1;
            break;
        }
    for (long j = peak + 1; j < long(n); ++j)
        if (d[order[std::size_t(j)]] < kMinContrast) {
            hi = j - 1;
            break;
        }
    if (hi - lo < 1)
        return APPLY_NO_CONTRAST;
    std::vector<char> band(n, 0);
    for (long j = lo; j <= hi; ++j)
        band[order[std::size_t(j)]] = 1;
    if (m_ENRTable.Empty()) {
        m_sApplyNote = CalText("Калибровка коэффициента шума: нет таблицы избыточного шума генератора");
        LogEvent(m_sApplyNote);
        return -1;
    }

    if (thru && !port1.Present()) {
        m_sApplyNote = CalText("Калибровка коэффициента шума: нет калибровки S-параметров первого порта");
        LogEvent(m_sApplyNote);
        return -1;
    }
    if (vector && !port2.Present() && !onWafer) {
        m_sApplyNote = CalText("Калибровка коэффициента шума: нет калибровки S-параметров второго порта");
        LogEvent(m_sApplyNote);
        return -1;
    }
    // The sibling terms are read at the point's frequency on their own grids: the calibrations need not
    // share the sweep.
    auto at = [this](const CErrorFactor* t, double f) { return InterpolateErrorFactor(t, t->frequencies, f); };

    if (!checkOnly)
        BeginPendingTerms(n);

    int result = 0;
    std::vector<cplx> values, gammas;
    std::vector<int> standards;
    std::vector<double> powers;
    CSParamMatrix S;
    for (unsigned i = 0; i < n; ++i) {
        const double f = m_pHotMsr->GetFrequency(int(i));
        double gn0 = 0, gn1 = 0, gn2 = 0;
        cplx el = 0, gc = 0;

        if (thru) {
            if (!m_pThruMsr->IsMeasured(i))
                return EndApply(-2, checkOnly);
            S = CSParamMatrix(0.0, 1.0, 1.0, 0.0);
            if (const int std = m_pThruMsr->GetStandard(int(i)))
                GetStandardSMatrix(std, &S, f, m_pThruMsr->IsReversed());
            if (!ComputeLoadMatch(m_pThruMsr->Reflection(i), S, at(port1.ed, f), at(port1.er, f), at(port1.es, f),
                                  el, 0)) {
                m_sApplyNote = CalText("Калибровка коэффициента шума: не удалось вычислить согласование нагрузки "
                                       "по измерению перемычки.");
                return EndApply(-1, checkOnly);
            }
        }

        if (band[i]) {
            const double enr = std::pow(10.0, 0.1 * m_ENRTable.ENRdB(f));
            gn0 = d[i] / enr;
            gn1 = m_pColdMsr->Reflection(i).real();

            // Port-2 terms at this point: solved from the on-wafer standards when they are measured, else
            // those of the port-2 calibration.
            bool own = false;
            cplx ed2, er2, es2;
            if (onWafer && result == 0) {
                CollectReflections(m_vReflStd[1], i, values, standards);
                if (values.size() < 3)
                    result = -2;
                else if (!SolveOnePortTerms(values, standards, ed2, er2, es2, f)) {
                    result = -1;
                    m_sApplyNote = CalText("Калибровка коэффициента шума: не удалось вычислить коэффициенты ошибок "
                                           "второго порта по мерам на пластине.");
                }
                else
                    own = true;
            }
            if (vector) {
                if (!own) {
                    if (!port2.Present())
                        return EndApply(result ? result : -1, checkOnly);
                    ed2 = at(port2.ed, f);
                    er2 = at(port2.er, f);
                    es2 = at(port2.es, f);
                }
                gammas.clear();
                powers.clear();
                for (std::size_t k = 0; k < m_vVectorRefl.size(); ++k) {
                    CCalibrationMeasurement* refl = m_vVectorRefl[k];
                    CCalibrationMeasurement* cold = m_vVectorCold[k];
                    if (!refl->IsMeasured(i) || !cold->IsMeasured(i))
                        return EndApply(-2, checkOnly);
                    const cplx x = refl->Reflection(i) - ed2;
                    gammas.push_back(x / (er2 + es2 * x));
                    powers.push_back(cold->Reflection(i).real());
                }
                if (!FitNoiseParameters(gammas.data(), powers.data(), unsigned(gammas.size()), el, gn1, gn2, gc)) {
                    m_sApplyNote = CalText("Калибровка коэффициента шума: не удалось определить шумовые параметры "
                                           "по измерениям рассогласования.");
                    return EndApply(-1, checkOnly);
                }
            }
        }
        if (!checkOnly) {
            SetPendingFrequency(i, f);
            SetPendingReal(m_pGN0, i, gn0);
            SetPendingReal(m_pGN1, i, gn1);
            SetPendingReal(m_pGN2, i, gn2);
            SetPendingTerm(m_pElMshu, i, el);
            SetPendingTerm(m_pGC, i, gc);
        }
    }
    return EndApply(result, checkOnly);
}

// ------------------------------------------------------------------------------------------------------------
// Processing

void CNoiseCalibration::ResizeDeviceTerms(std::size_t n)
{
    if (m_vNoiseFreq.size() == n && m_S22.re.size() == n && m_S21.re.size() == n)
        return;
    m_vNoiseFreq.assign(n, 0.0);
    for (CErrorFactor* t : {&m_S22, &m_S21}) {
        t->re.assign(n, 0.0);
        t->im.assign(n, 0.0);
    }
}

void CNoiseCalibration::ProcessData(const SDataMatrixView* data, int kind)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CNoiseCalibration", "ProcessData"))
        return;
    if (!CAL_ASSERT_TEXT(data->isPart, "pStimulus", kSource, "CNoiseCalibration", "ProcessData"))
        return;
    if (data->cols == 9 && kind == DATA_PORT2)
        CaptureSourceData(data);
    else if (data->cols == DATA_COLS_ASSEMBLED)
        CaptureData(data);
    else if (data->cols == 3)
        ProcessNoise(data);
}

void CNoiseCalibration::CaptureSourceData(const SDataMatrixView* data)
{
    ResizeDeviceTerms(data->fullSize);
    const SOnePort port2 = SiblingOnePort(*this, 1);
    const bool corrected = port2.Present();
    // The port-2 calibration in force may be newer and narrower than this one: beyond its grid it has no terms
    // (its end terms held there gave a figure off with no mark), so such a point has no reflection and no figure.
    const SGridBand band2(corrected ? &port2 : nullptr);
    bool moved = false;
    for (std::size_t r = 0; r < data->rows; ++r) {
        const std::size_t k = data->offset + r;
        if (k >= m_vNoiseFreq.size())
            break;  // a piece reaching past its sweep: the rest has nowhere to go
        const double f = data->At(r, 0);
        const cplx a2(data->At(r, 5), data->At(r, 6)), b2(data->At(r, 7), data->At(r, 8));
        cplx g = b2 / a2;
        if (corrected && !band2.Covers(f)) {
            g = cplx(NAN, NAN);
        } else if (corrected) {
            // Without a port-2 calibration the raw ratio is the best estimate there is.
            const cplx x = g - InterpolateErrorFactor(port2.ed, port2.ed->frequencies, f);
            g = x / (InterpolateErrorFactor(port2.er, port2.er->frequencies, f) +
                     InterpolateErrorFactor(port2.es, port2.es->frequencies, f) * x);
        }
        moved = moved || m_vNoiseFreq[k] != f;
        m_vNoiseFreq[k] = f;
        m_S22.re[k] = g.real();
        m_S22.im[k] = g.imag();
    }
    if (moved)
        InvalidateInterpolationCache();  // the order found on the grid of the data is no longer its order
}

void CNoiseCalibration::CaptureData(const SDataMatrixView* data)
{
    ResizeDeviceTerms(data->fullSize);
    bool moved = false;
    for (std::size_t r = 0; r < data->rows; ++r) {
        const std::size_t k = data->offset + r;
        if (k >= m_vNoiseFreq.size())
            break;
        moved = moved || m_vNoiseFreq[k] != data->At(r, 0);
        m_vNoiseFreq[k] = data->At(r, 0);
        m_S21.re[k] = data->At(r, 3);
        m_S21.im[k] = data->At(r, 4);
    }
    if (moved)
        InvalidateInterpolationCache();
}

void CNoiseCalibration::ProcessNoise(const SDataMatrixView* data)
{
    const std::vector<double>& grid = m_vFrequencies;
    const std::size_t points = std::min(grid.size(), m_pGN0->re.size());
    // Band of the calibration: from the first to the last point with a gain.
    std::size_t h = 0;
    while (h < points && m_pGN0->re[h] == 0)
        ++h;
    std::size_t last = points;
    for (std::size_t i = points; i-- > h;)
        if (m_pGN0->re[i] != 0) {
            last = i;
            break;
        }
    const std::size_t l = last < points ? last - h + 1 : 0;
    const std::size_t n = data->rows, o = data->offset;

    // The rows are chosen the way the terms are read: by frequency. When the piece lies on the calibration
    // grid the band is a run of whole points and the trace is cut to it; otherwise every row keeps its
    // place and a row outside the band's frequencies gets no result.
    bool onGrid = l > 0;
    for (std::size_t r = 0; r < n && onGrid; ++r) {
        const std::size_t k = o + r;
        const double f = data->At(r, 0);
        onGrid = k < grid.size() && std::fabs(f - grid[k]) <= 1e-9 * std::max(1.0, std::fabs(f));
    }
    // The band's frequencies: its points lie between the first and the last with a gain, in frequency order
    // (a list out of order may hold points outside the band between them).
    double fLo = 0.0, fHi = 0.0;
    for (std::size_t i = h; i < h + l; ++i)
        if (m_pGN0->re[i] != 0) {
            fLo = i == h ? grid[i] : std::min(fLo, grid[i]);
            fHi = i == h ? grid[i] : std::max(fHi, grid[i]);
        }
    auto inBand = [&](double f) {
        const double tol = 1e-9 * std::max(1.0, std::fabs(f));
        return l > 0 && f >= fLo - tol && f <= fHi + tol;
    };

    std::size_t skip = 0, kept = n;
    if (onGrid || l == 0) {
        skip = h > o ? h - o : 0;
        // Rows from max(o, h) up to min(o + n, h + l) of the sweep.
        const std::size_t first = o + skip, end = std::min(o + n, h + l);
        kept = skip < n && end > first ? end - first : 0;
        m_NoisePiece.offset = kept == 0 ? l : (o >= h ? o - h : 0);
        m_NoisePiece.fullSize = l;
    } else {
        m_NoisePiece.offset = o;
        m_NoisePiece.fullSize = data->fullSize;
    }
    m_NoisePiece.size = kept;
    m_NoisePiece.valid = true;

    for (std::size_t j = 0; j < kept; ++j) {
        const std::size_t src = skip + j;
        const double f = data->At(src, 0);
        const double p = data->At(src, 1);
        double factor = NAN, db = NAN;
        if (inBand(f)) {
            const double gn0 = InterpolateErrorFactor(m_pGN0, nullptr, f).real();
            const double gn1 = InterpolateErrorFactor(m_pGN1, nullptr, f).real();
            const double gn2 = InterpolateErrorFactor(m_pGN2, nullptr, f).real();
            const cplx gc = InterpolateErrorFactor(m_pGC, nullptr, f);
            const cplx el = InterpolateErrorFactor(m_pElMshu, nullptr, f);
            const cplx s22 = InterpolateErrorFactor(&m_S22, &m_vNoiseFreq, f);
            const cplx s21 = InterpolateErrorFactor(&m_S21, &m_vNoiseFreq, f);
            const cplx dd = 1.0 - s22 * el;
            const cplx g = s22 / dd;
            const double H = gn0 / std::norm(dd);
            const double J = gn2 * std::norm(g) + 2.0 * (g.real() * gc.real() - g.imag() * gc.imag()) + gn1;
            const double K = H == 0 ? NAN : (p - J) / H + 1.0;
            factor = std::isnan(K) ? NAN : K / std::norm(s21);
            db = NoiseFactorToDb(K);
        }
        data->At(j, 0) = f;
        data->At(j, 1) = factor;
        data->At(j, 2) = db;
    }
}
