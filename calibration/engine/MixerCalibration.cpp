#include "MixerCalibration.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "MixerCalibration";

// A frequency in Hz cut toward zero to a whole number; what cannot be one becomes 0 (never undefined).
std::int64_t CutHz(double v)
{
    if (!std::isfinite(v))
        return 0;
    constexpr double lim = 9.0e18;
    return std::int64_t(std::clamp(v, -lim, lim));
}

// Moves the wizard's sweep to the F2 band for the time of one band and puts it back.
class CSweepBandScope {
public:
    CSweepBandScope(CSweepParameters* sweep, std::int64_t start, std::int64_t stop)
        : m_pSweep(sweep), m_nStart(sweep->nFreqStart), m_nStop(sweep->nFreqStop), m_nStep(sweep->nFreqStep)
    {
        sweep->nFreqStart = start;
        sweep->nFreqStop = stop;
        sweep->nFreqStep = ComputeSweepStep(start, stop, sweep->nFreqPoints);
    }
    ~CSweepBandScope()
    {
        m_pSweep->nFreqStart = m_nStart;
        m_pSweep->nFreqStop = m_nStop;
        m_pSweep->nFreqStep = m_nStep;
    }
    CSweepBandScope(const CSweepBandScope&) = delete;
    CSweepBandScope& operator=(const CSweepBandScope&) = delete;

private:
    CSweepParameters* m_pSweep;
    std::int64_t m_nStart, m_nStop, m_nStep;
};

// The LO settings of a stored element against its grid (MHz); false when the element is missing or a
// required value is absent or not a number.
bool ReadHeterodyne(pugi::xml_node het, const std::vector<double>& grid, SHeterodyne& h)
{
    if (!het || grid.empty())
        return false;
    const bool fixedF1 = grid.back() == grid.front();
    if (fixedF1) {
        h.LOstart = GetNodeDoubleValue(het, "@LOstart", NAN) * 1e6;
        h.LOstop = GetNodeDoubleValue(het, "@LOstop", NAN) * 1e6;
        h.LOratio = NAN;
        h.LOoffset = NAN;
        if (!std::isfinite(h.LOstart) || !std::isfinite(h.LOstop))
            return false;
    } else {
        h.LOratio = GetNodeDoubleValue(het, "@LOratio", NAN);
        h.LOoffset = GetNodeDoubleValue(het, "@LOoffset", NAN) * 1e6;
        if (!std::isfinite(h.LOratio) || !std::isfinite(h.LOoffset))
            return false;
        h.LOstart = grid.front() * 1e6 * h.LOratio + h.LOoffset;
        h.LOstop = grid.back() * 1e6 * h.LOratio + h.LOoffset;
    }
    h.C1 = GetNodeDoubleValue(het, "@nFreqVX7", NAN);
    h.C2 = GetNodeDoubleValue(het, "@nFreqSQ5", NAN);
    if (!std::isfinite(h.C1) || !std::isfinite(h.C2))
        return false;
    h.power = GetNodeDoubleValue(het, "@power", 0.0);
    if (!std::isfinite(h.power))
        h.power = 0;
    h.ext_ref_gen = GetNodeBoolValue(het, "@ext_ref_gen", false);
    h.unknown_gen = GetNodeBoolValue(het, "@unknown_gen", false);
    h.no_wait_sync_gen = GetNodeBoolValue(het, "@no_wait_sync_gen", false);
    return true;
}

// The frequency column of a calibration element as the base reads it; empty when there is none.
std::vector<double> ReadGrid(pugi::xml_node calibration)
{
    std::vector<double> grid;
    for (pugi::xml_node c = calibration.child("column"); c; c = c.next_sibling("column"))
        if (std::string(c.attribute("type").value()) == "frequency") {
            if (!ReadDoubleVector(c, grid))
                grid.clear();
            break;
        }
    return grid;
}
}  // namespace

CMixerCalibration::CMixerCalibration(const char* name) : CCustomCalibration(name)
{
    m_sId = "MIXER";
    m_sNotation = CalText("СМ");
    m_sHint = CalText("Калибровка смесителей");
    m_nPort = -1;
    // The instrument has the converter-measurement option; the data path sets it from the device's answer.
    m_pSPA = m_pOptions->Add("SPA", "");
    m_pSPA->visible = false;

    m_pEd[0] = AddErrorFactor("ed", 0, true);
    m_pEr[0] = AddErrorFactor("er", 0, true);
    m_pEs[0] = AddErrorFactor("es", 0, true);
    m_pEx = AddErrorFactor("ex", 0, true);
    m_pEl[0] = AddErrorFactor("el", 0, true);
    m_pEt[0] = AddErrorFactor("et", 0, true);
    m_pEd[1] = AddErrorFactor("ed", 1, true);
    m_pEr[1] = AddErrorFactor("er", 1, true);
    m_pEs[1] = AddErrorFactor("es", 1, true);
    m_pEl[1] = AddErrorFactor("el", 1, true);
    m_pEt[1] = AddErrorFactor("et", 1, true);
    m_pEtMix = AddErrorFactor("et_mix", 0, true);

    m_Heterodyne = m_SavedHeterodyne;
}

CMixerCalibration::~CMixerCalibration() = default;

double CMixerCalibration::F2At(const std::vector<double>& grid, unsigned i) const
{
    const std::size_t n = grid.size();
    if (n == 0)
        return NAN;
    return F2OfPoint(m_Heterodyne, grid[std::min<std::size_t>(i, n - 1)] * 1e6, i, n);
}

double CMixerCalibration::F2OfPoint(const SHeterodyne& h, double f1Hz, std::size_t i, std::size_t n)
{
    const double lo = i + 1 < n ? h.LOstart + double(i) * (h.LOstop - h.LOstart) / double(n - 1) : h.LOstop;
    return h.C1 * f1Hz + h.C2 * lo;
}

double CMixerCalibration::GetF2Freq(unsigned i) const { return F2At(m_vFrequencies, i); }

void CMixerCalibration::CompleteCalibration()
{
    m_SavedHeterodyne = m_Heterodyne;
    m_nCorrectionMask = CORR_S11 | CORR_S21 | CORR_S22 | CORR_S12;
    CCustomCalibration::CompleteCalibration();
}

void CMixerCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    for (auto& port : m_vRefl)
        for (auto& band : port)
            band.clear();
    m_vMixerRefl.clear();
    for (auto& port : m_pThru)
        port[0] = port[1] = nullptr;
    m_pMixerThru = nullptr;
}

void CMixerCalibration::ClearCalibration()
{
    m_nCorrectionMask = 0;
    ResizeErrorFactors(0);
    m_vF2.clear();
    m_bFixedF1 = false;
}

// ------------------------------------------------------------------------------------------------------------
// Setup

int CMixerCalibration::AskParams(SCalParams* params, SMixerFormFields& form)
{
    if (!params->Sweep || params->Sweep->nSweepType != SWEEP_FREQUENCY) {
        CalShowMessageAsync(CalText("Калибровку выбранного типа можно выполнить только при сканировании в диапазоне "
                                    "частот"),
                            CalText("Внимание!"), CAL_MB_ICONWARNING);
        return -1;
    }
    if (!m_pSPA->Value) {
        CalShowMessageAsync(CalText("Невозможно выполнить калибровку выбранного типа, так как прибор не поддерживает "
                                    "опцию СПА"),
                            CalText("Внимание!"), CAL_MB_ICONWARNING);
        return -1;
    }
    form.lowerLimit = double(m_MeasSweep.nFreqMin);
    form.upperLimit = double(m_MeasSweep.nFreqMax);
    form.StartF1 = double(m_MeasSweep.nFreqStart);
    form.StopF1 = double(m_MeasSweep.nFreqStop);
    form.StartLO = GetLOStart();
    form.StopLO = GetLOStop();
    form.EditC1 = GetAnalyzerMultiplier();
    form.EditC2 = GetGeneratorMultiplier();
    form.EditP1 = m_MeasSweep.dPower;
    form.EditP2 = m_MeasSweep.dPower + m_MeasSweep.dPower2Offset;
    form.CheckBoxExtRefGenSQ5 = GetExtRefGen();
    form.CheckBoxExtRefGenSQ5Enabled = !GetUnknownGen();
    form.CheckBoxExtRefGenVX7 = m_MeasSweep.bExtRefGen;
    form.CheckBoxUnmanagedGen = GetUnknownGen();
    form.CheckBoxNoWaitLOSync = GetNoWaitSyncGen();
    form.EditGenPower = GetGeneratorPower();
    if (CalExecuteMixerForm(form) != 1)
        return -1;
    return 0;
}

int CMixerCalibration::PrepareCalibration(SCalParams* params)
{
    m_bFormAnswered = false;
    if (!params)
        return -1;
    if (AskParams(params, m_AnsweredForm) != 0)
        return -1;
    m_bFormAnswered = true;
    return 0;
}

int CMixerCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    if (!params)
        return -1;
    if (!checkOnly) {
        // The dialog's answers of PrepareCalibration; asked here only when nobody prepared the build.
        SMixerFormFields form;
        if (m_bFormAnswered) {
            form = m_AnsweredForm;
            m_bFormAnswered = false;
        } else if (AskParams(params, form) != 0) {
            return -1;
        }
        SHeterodyne& h = m_Heterodyne;
        h.LOstart = form.StartLO;
        h.LOstop = form.StopLO;
        const double span = double(m_MeasSweep.nFreqStop - m_MeasSweep.nFreqStart);
        if (m_MeasSweep.nFreqStep != 0 && span != 0) {
            h.LOratio = (h.LOstop - h.LOstart) / span;
            h.LOoffset = h.LOstart - double(m_MeasSweep.nFreqStart) * h.LOratio;
        } else {
            h.LOratio = NAN;
            h.LOoffset = NAN;
        }
        h.C1 = form.EditC1;
        h.C2 = form.EditC2;
        h.ext_ref_gen = form.CheckBoxExtRefGenSQ5;
        m_MeasSweep.bExtRefGen = form.CheckBoxExtRefGenVX7;
        h.unknown_gen = form.CheckBoxUnmanagedGen;
        h.no_wait_sync_gen = form.CheckBoxNoWaitLOSync;
        h.power = form.EditGenPower;
    }
    if (checkOnly && m_MeasSweep.nFreqPoints <= 2)
        return -1;
    if (params->Port != 0 || params->Mode == CALMODE_CUSTOM)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "SOLT");
    if (classCount <= 0)
        return -1;
    if (checkOnly)
        ClearMeasurements();

    unsigned counted = 0;
    bool thruFound = false;
    int remembered = -1;
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        int last = 0;
        if (type == "reflection") {
            for (int band = 0; band < 2; ++band) {
                std::unique_ptr<CSweepBandScope> scope;
                if (!checkOnly && band == 1 && params->Sweep) {
                    const CSweepParameters& s = *params->Sweep;
                    const double c1 = GetAnalyzerMultiplier(), c2 = GetGeneratorMultiplier();
                    scope = std::make_unique<CSweepBandScope>(params->Sweep,
                                                              CutHz(c1 * double(s.nFreqStart) + c2 * GetLOStart()),
                                                              CutHz(c1 * double(s.nFreqStop) + c2 * GetLOStop()));
                }
                std::vector<int> lists[2];
                bool both = true;
                for (int port = 0; port < 2; ++port) {
                    last = SelectClassStandards(cls, port, 0, params, lists[port], nullptr, 0);
                    if (lists[port].empty()) {
                        both = false;
                        break;
                    }
                }
                if (!both)
                    continue;
                if (checkOnly) {
                    counted += params->Mode == CALMODE_ECAL ? unsigned(lists[0].size()) : 1u;
                    continue;
                }
                for (int port = 0; port < 2; ++port)
                    for (int s : lists[port]) {
                        CCalibrationMeasurement* m =
                            AddMeasurement(type.c_str(), port, this, false, band == 1, band == 1);
                        m->SetStandard(s);
                        m->SetKitClass(cls);
                        m_vRefl[port][band].push_back(m);
                        if (port == 0 && band == 0) {
                            CCalibrationMeasurement* x = AddMeasurement(type.c_str(), 0, this);
                            x->SetStandard(s);
                            x->SetKitClass(cls);
                            m_vMixerRefl.push_back(x);
                        }
                    }
            }
        } else if (type == "transmission" && !thruFound) {
            std::vector<int> found;
            int rev = 0;
            // The one thru is measured in both bands: the build takes one that covers the F1 and the F2 band
            // (both within its range: the span from the lower band's start to the higher's end), for a thru
            // outside the F2 band could never be measured there and the calibration never completed.
            std::unique_ptr<CSweepBandScope> scope;
            if (!checkOnly && params->Sweep) {
                const CSweepParameters& s = *params->Sweep;
                const double c1 = GetAnalyzerMultiplier(), c2 = GetGeneratorMultiplier();
                const std::int64_t ends[4] = {s.nFreqStart, s.nFreqStop,
                                              CutHz(c1 * double(s.nFreqStart) + c2 * GetLOStart()),
                                              CutHz(c1 * double(s.nFreqStop) + c2 * GetLOStop())};
                scope = std::make_unique<CSweepBandScope>(params->Sweep, *std::min_element(ends, ends + 4),
                                                          *std::max_element(ends, ends + 4));
            }
            // The port does not matter for a thru.
            last = SelectClassStandards(cls, 0, STANDARD_THRU, params, found, &rev, 0);
            scope.reset();
            if (found.size() == 1) {
                thruFound = true;
                if (!checkOnly) {
                    auto add = [&](int port, bool f40, bool f10, bool f20) {
                        CCalibrationMeasurement* m = AddMeasurement(type.c_str(), port, this, f40, f10, f20);
                        m->SetStandard(found[0]);
                        m->SetKitClass(cls);
                        m->SetReversed(rev != 0);
                        return m;
                    };
                    for (int i = 0; i < 2; ++i) {
                        for (int b = 0; b < 2; ++b)
                            m_pThru[i][b] = add(i, false, b == 1, b == 1);
                        if (i == 0)
                            m_pMixerThru = add(0, true, false, true);
                    }
                }
            }
        }
        if (last != 0)
            remembered = last;
        return true;
    });
    if (checkOnly) {
        if (counted > 2 && thruFound)
            return 0;
        return m_pSPA->Value ? remembered : -1;
    }
    // Each port's standards are paired across the bands; lists of different lengths (a standard that
    // covers one band only) cannot be paired and the build is refused.
    if (!thruFound || m_vRefl[0][0].size() < 3 || m_vRefl[0][1].size() < 3 || m_vRefl[1][1].size() < 3 ||
        m_vRefl[0][0].size() != m_vRefl[0][1].size() || m_vRefl[1][0].size() != m_vRefl[1][1].size())
        return -1;
    // A step is one connection: a standard's two bands are measured in one step, but where a class gives each
    // band a standard of its own (one below a frequency, another above it) each is measured in a step of its
    // own, so that the user connects each in turn and no band is measured with the other's standard.
    auto addBands = [this](CCalibrationMeasurement* f2Band, CCalibrationMeasurement* f1Band) {
        if (f2Band->GetStandard(-1) == f1Band->GetStandard(-1)) {
            AddStep(f2Band, f1Band, nullptr, nullptr, 0, "", "");
        } else {
            AddStep(f2Band, nullptr, nullptr, nullptr, 0, "", "");
            AddStep(f1Band, nullptr, nullptr, nullptr, 0, "", "");
        }
    };
    for (std::size_t k = 0; k < m_vRefl[0][0].size(); ++k)
        addBands(m_vRefl[0][1][k], m_vRefl[0][0][k]);
    for (std::size_t k = 0; k < m_vRefl[1][1].size(); ++k)
        addBands(m_vRefl[1][1][k], m_vRefl[1][0][k]);
    AddStep(m_pThru[0][1], m_pThru[0][0], m_pThru[1][1], m_pThru[1][0], 0, "", "");
    const std::string viaMixer = CalText(" через калибровочный смеситель");
    const std::string port1 = CalText("Порт 1 (смесит.)");
    for (std::size_t k = 0; k < m_vMixerRefl.size(); ++k)
        AddStep(m_vMixerRefl[k], nullptr, nullptr, nullptr, k == 0 ? 1 : 0, port1.c_str(), viaMixer.c_str());
    const std::string ports = CalText("Порты 1,2 (смесит.)");
    AddStep(m_pMixerThru, nullptr, nullptr, nullptr, 0, ports.c_str(), viaMixer.c_str());
    return 0;
}

// ------------------------------------------------------------------------------------------------------------
// Solution

int CMixerCalibration::Apply(bool checkOnly)
{
    m_sApplyNote.clear();
    for (const auto& port : m_pThru)
        if (!port[0] || !port[1])
            return -2;
    if (!m_pMixerThru)
        return -2;
    const unsigned n = m_pThru[0][0]->Size();
    // The half-phase line needs the second and third points.
    if (n < 3)
        return -1;
    for (const auto& port : m_pThru)
        for (CCalibrationMeasurement* t : port)
            if (t->Size() != n)
                return -2;
    if (m_pMixerThru->Size() != n)
        return -2;
    // The grid is the mixer thru's: a point it lacks cannot be stored.
    for (unsigned d = 0; d < n; ++d)
        if (!m_pMixerThru->IsMeasured(d))
            return -2;
    // An electronic calibrator that shows a port nothing: the states of each port in each band, and those measured
    // behind the calibration mixer, are each read on a grid and through a connection of their own.
    for (int port = 0; port < 2; ++port)
        for (const auto& band : m_vRefl[port])
            if (ECalStatesReadAlike(port, band))
                return APPLY_REFUSED;
    if (ECalStatesReadAlike(0, m_vMixerRefl))
        return APPLY_REFUSED;

    int result = 0;
    std::vector<cplx> ed[2], er[2], es[2], el[2], et[2];
    for (int i = 0; i < 2; ++i)
        for (auto* v : {&ed[i], &er[i], &es[i], &el[i], &et[i]})
            v->assign(n, 0.0);
    std::vector<double> grid(n, 0.0);
    std::vector<cplx> values;
    std::vector<int> standards;
    CSParamMatrix S;

    // First phase: the one-port terms of each port in both bands and the thru terms of each direction.
    for (unsigned d = 0; d < n; ++d) {
        for (int i = 0; i < 2; ++i) {
            cplx bed[2], ber[2], bes[2];
            for (int b = 0; b < 2; ++b) {
                CollectReflections(m_vRefl[i][b], d, values, standards);
                const double f = m_pThru[i][b]->GetFrequency(int(d));
                if (f == -1 || !SolveOnePortTerms(values, standards, bed[b], ber[b], bes[b], f)) {
                    result = -1;  // this point of the band has no terms
                    bed[b] = ber[b] = bes[b] = cplx(NAN, NAN);
                }
            }
            CCalibrationMeasurement* T = m_pThru[i][1 - i];
            const double f = T->GetFrequency(int(d));
            cplx l = 0, t = 0;
            if (f == -1 || !GetStandardSMatrix(T->GetStandard(-1), &S, f, T->IsReversed()) ||
                !ComputeTransmissionTermsNoIsolation(T->Transmission(d), T->Reflection(d), S, bed[1 - i], ber[1 - i],
                                                     bes[1 - i], l, t, i)) {
                result = -1;
                l = t = cplx(NAN, NAN);
            }
            ed[i][d] = bed[i];
            er[i][d] = ber[i];
            es[i][d] = bes[i];
            el[i][d] = l;
            et[i][d] = t;
        }
        grid[d] = m_pMixerThru->GetFrequency(int(d));
    }
    // Second phase: the calibration mixer from the port-1 standards measured behind it.
    std::vector<cplx> A(n), B(n), C(n);
    for (unsigned d = 0; d < n; ++d) {
        values.clear();
        standards.clear();
        for (CCalibrationMeasurement* m : m_vMixerRefl) {
            if (!m->IsMeasured(d))
                continue;
            const cplx x = m->Reflection(d) - ed[0][d];
            values.push_back(x / (er[0][d] + es[0][d] * x));
            standards.push_back(m->GetStandard(int(d)));
        }
        const double f2 = m_pThru[1][1]->GetFrequency(int(d));
        if (f2 == -1 || !SolveOnePortTerms(values, standards, A[d], B[d], C[d], f2)) {
            result = -1;
            A[d] = B[d] = C[d] = cplx(NAN, NAN);
        }
    }

    // The transmission of the calibration mixer is the root of S21*S12, its sign read from the phase's course
    // over the sweep on the axis where the mixer's phase moves: F2 while F1 stays (a sweep of the LO). A
    // sweep where neither moves (F1 and the LO fixed), or whose phase cannot be followed, is refused: a guess
    // gives the conversion with the wrong sign as often as not.
    const bool fixedF1 = std::all_of(grid.begin(), grid.end(), [&](double f) { return f == grid[0]; });
    std::vector<double> f2;
    if (fixedF1) {
        f2.resize(n);
        for (unsigned d = 0; d < n; ++d)
            f2[d] = F2At(grid, d) * 1e-6;
    }
    const std::vector<double>& axis = fixedF1 ? f2 : grid;
    std::vector<cplx> T(n);
    SRootScratch scratch;
    const SRootSigns signs = ChooseRootSigns(B.data(), axis.data(), n, false, kMixerMaxDelayNs, T.data(), scratch);
    if (signs.result != ROOTS_CHOSEN) {
        m_sApplyNote = RootSignsNote(signs, CalText("Калибровка смесителя невозможна: "));
        return APPLY_REFUSED;
    }
    // A failed fit goes on: the calibration is completed with the terms as computed (the wizard has warned).
    if (checkOnly)
        return result;
    for (auto& v : f2)
        v *= 1e6;

    BeginPendingTerms(n);
    for (unsigned d = 0; d < n; ++d) {
        CSParamMatrix mix(A[d], T[d], T[d], C[d]);
        CSParamMatrix thru;
        const double fF2 = m_pThru[1][1]->GetFrequency(int(d));
        GetStandardSMatrix(m_pMixerThru->GetStandard(-1), &thru, fF2, m_pMixerThru->IsReversed());
        CComplexMatrix Sm = mix;
        if (std::abs(thru.S(2, 1)) != 0) {
            ConvertSToT(Sm);
            ConvertSToT(thru);
            MultiplyMatrix2x2(Sm, thru);
            ConvertTToS(Sm);
        }
        const cplx s11 = Sm[0][0], s21 = Sm[1][0], s12 = Sm[0][1], s22 = Sm[1][1];
        // Nothing measures the isolation of the converted path: port 1's ex keeps what the calibration holds
        // there (a stored calibration may supply it), 0 for a new point.
        const cplx ex0 = m_pEx->Value(d);
        const cplx es0 = es[0][d], el0 = el[0][d];
        const cplx etMix = (m_pMixerThru->Transmission(d) - ex0) *
                           (1.0 - es0 * s11 - el0 * s22 + es0 * el0 * (s11 * s22 - s21 * s12)) / s21;
        if (!IsFinite(etMix))
            result = -1;

        SetPendingFrequency(d, grid[d]);
        for (int i = 0; i < 2; ++i) {
            SetPendingTerm(m_pEd[i], d, ed[i][d]);
            SetPendingTerm(m_pEr[i], d, er[i][d]);
            SetPendingTerm(m_pEs[i], d, es[i][d]);
            SetPendingTerm(m_pEl[i], d, el[i][d]);
            SetPendingTerm(m_pEt[i], d, et[i][d]);
        }
        SetPendingTerm(m_pEx, d, ex0);
        SetPendingTerm(m_pEtMix, d, etMix);
    }
    CommitPendingTerms();
    m_bFixedF1 = fixedF1;
    m_vF2 = std::move(f2);
    CompleteCalibration();
    return result;
}

// ------------------------------------------------------------------------------------------------------------
// Correction

void CMixerCalibration::DoProcessData(const SDataMatrixView* data, int kind)
{
    CCustomCalibration::DoProcessData(data, kind);
    // Without a calibration the converted transmission cannot be told: it leaves as 0.
    if (m_nCorrectionMask || !data || data->cols < 17)
        return;
    double* re = data->Column(15);
    double* im = data->Column(16);
    for (std::size_t r = 0, k = 0; r < data->rows; ++r, k += data->stride)
        re[k] = im[k] = 0;
}

void CMixerCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CMixerCalibration", "ProcessData"))
        return;
    if (!CAL_ASSERT_TEXT(data->cols == DATA_COLS_ASSEMBLED, "pMatrix->Cols() == (3 * DATA_PARAM_CNT + 1)",
                         kSource, "CMixerCalibration", "ProcessData"))
        return;
    const bool byF2 = m_bFixedF1 && !m_vF2.empty();
    const std::vector<double>& grid = byF2 ? m_vF2 : m_vFrequencies;
    const std::size_t offset = data->isPart ? data->offset : 0;
    // With a fixed F1 the device sweeps the LO over its range in the sweep's own number of points, which need
    // not be the calibration's.
    const std::size_t sweepPoints = data->isPart && data->fullSize > 0 ? data->fullSize : data->rows;
    bool bad = false;
    auto clean = [&bad](cplx v) {
        if (!IsFinite(v)) {
            bad = true;
            return cplx(0.0);
        }
        return v;
    };
    auto get = [data](std::size_t r, unsigned c) { return cplx(data->At(r, c), data->At(r, c + 1)); };
    auto put = [data](std::size_t r, unsigned c, const cplx& v) {
        data->At(r, c) = v.real();
        data->At(r, c + 1) = v.imag();
    };
    CSParamMatrix s;
    std::size_t badRows = 0;
    for (std::size_t r = 0; r < data->rows; ++r) {
        bad = false;
        // With a fixed F1 the row is a sweep point of the LO: its place in the whole sweep (the piece's
        // offset plus the row) gives its F2 at the calibration's F1 and LO plan (the one its F2 grid was worked
        // out with, whatever a later build asked), between the calibration's F2 points when the sweeps differ.
        const double f =
            byF2 ? F2OfPoint(m_SavedHeterodyne, m_vFrequencies.front() * 1e6, offset + r, sweepPoints) : data->At(r, 0);
        const SBracket& b = FindBracket(grid, f);
        const cplx ed0 = TermAt(m_pEd[0], b), er0 = TermAt(m_pEr[0], b), es0 = TermAt(m_pEs[0], b);
        const cplx ed1 = TermAt(m_pEd[1], b), er1 = TermAt(m_pEr[1], b), es1 = TermAt(m_pEs[1], b);
        const cplx et0 = TermAt(m_pEt[0], b), et1 = TermAt(m_pEt[1], b), el0 = TermAt(m_pEl[0], b);
        const cplx ex0 = TermAt(m_pEx, b), etMix = TermAt(m_pEtMix, b);

        const cplx m21c = get(r, 3), m22 = get(r, 7), m12 = get(r, 9), m11 = get(r, 13), m21 = get(r, 15);
        const cplx x1 = m11 - ed0;
        const cplx g1 = clean(x1 / (er0 + es0 * x1));
        const cplx x2 = m22 - ed1;
        const cplx g2 = clean(x2 / (er1 + es1 * x2));
        const cplx sc = clean((m21c - ex0) * (1.0 - g1 * es0) * (1.0 - g2 * el0) / etMix);
        const cplx s21 = clean(m21 * (1.0 - es0 * g1) / et0);
        const cplx s12 = clean(m12 * (1.0 - es1 * g2) / et1);

        put(r, 15, sc);
        s.S(1, 1) = g1;
        s.S(2, 1) = s21;
        s.S(2, 2) = g2;
        s.S(1, 2) = s12;
        GetDoubleMatrixFromS(s, data, unsigned(r));
        badRows += bad;
    }
    if (badRows)
        LogBadData(badRows);
}

// ------------------------------------------------------------------------------------------------------------
// Stored form

int CMixerCalibration::Serialize(pugi::xml_node parent)
{
    const int r = CCustomCalibration::Serialize(parent);
    if (r || !m_nCorrectionMask)
        return r;
    const std::string path = "calibration[@type='" + m_sId + "']";
    pugi::xpath_node_set found = parent.select_nodes(path.c_str());
    found.sort();
    if (found.empty())
        return 0;
    pugi::xml_node het = AddElement(found[found.size() - 1].node(), "heterodyne");
    const SHeterodyne& h = m_SavedHeterodyne;
    const std::vector<double>& grid = m_vFrequencies;
    if (!grid.empty() && grid.back() != grid.front()) {
        double ratio = h.LOratio, offset = h.LOoffset;
        if (!std::isfinite(ratio) || !std::isfinite(offset)) {
            // The relation the LO range gives over this grid, so that the file can be read back.
            ratio = (h.LOstop - h.LOstart) / ((grid.back() - grid.front()) * 1e6);
            offset = h.LOstart - grid.front() * 1e6 * ratio;
        }
        AddAttribute(het, "LOratio", ratio);
        AddAttribute(het, "LOoffset", offset * 1e-6);
    } else {
        AddAttribute(het, "LOstart", h.LOstart * 1e-6);
        AddAttribute(het, "LOstop", h.LOstop * 1e-6);
    }
    AddAttribute(het, "power", h.power);
    AddAttribute(het, "ext_ref_gen", h.ext_ref_gen);
    AddAttribute(het, "nFreqVX7", h.C1);
    AddAttribute(het, "nFreqSQ5", h.C2);
    AddAttribute(het, "unknown_gen", h.unknown_gen);
    AddAttribute(het, "no_wait_sync_gen", h.no_wait_sync_gen);
    return 0;
}

int CMixerCalibration::Deserialize(pugi::xml_node calibration)
{
    if (!m_pSPA->Value) {
        CalShowMessageAsync(CalText("Невозможно загрузить калибровку выбранного типа, так как прибор не поддерживает "
                               "опцию СПА"),
                       CalText("Внимание!"), CAL_MB_ICONWARNING);
        return -5;
    }
    if (!calibration || !calibration.child("column"))
        return CCustomCalibration::Deserialize(calibration);
    // The LO settings are read first: a calibration is complete only with them.
    const std::vector<double> grid = ReadGrid(calibration);
    if (grid.empty())
        return CCustomCalibration::Deserialize(calibration);  // damaged or empty: the base says which
    SHeterodyne h = m_SavedHeterodyne;
    if (!ReadHeterodyne(calibration.child("heterodyne"), grid, h)) {
        ClearCalibration();
        return 1;
    }
    const SHeterodyne previous = m_Heterodyne;
    m_Heterodyne = h;  // CompleteCalibration of the base's reading saves it
    const int r = CCustomCalibration::Deserialize(calibration);
    if (r != 0 || !m_nCorrectionMask) {
        m_Heterodyne = previous;
        m_vF2.clear();
        m_bFixedF1 = false;
        return r;
    }
    m_bFixedF1 = !m_vFrequencies.empty() && std::all_of(m_vFrequencies.begin(), m_vFrequencies.end(),
                                                        [&](double f) { return f == m_vFrequencies[0]; });
    m_vF2.clear();
    if (m_bFixedF1) {
        m_vF2.resize(m_vFrequencies.size());
        for (unsigned i = 0; i < m_vF2.size(); ++i)
            m_vF2[i] = GetF2Freq(i);
    }
    InvalidateInterpolationCache();  // the F2 grid is new
    return 0;
}
