#include "Calibration2Port.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "ConversionZ.h"
#include "Folders.h"
#include "FormatArgs.h"
#include "Log.h"
#include "Touchstone.h"
#include "SvFolders.h"

namespace {
const char* kSource = "Calibration2Port";
const char* kClass = "CTwoPortCalibration";
// The beginnings of the notes of a refused root (RootSignsNote), as message ids.
const char* const kUnknownThruRefused = "Калибровка с неизвестной перемычкой невозможна: ";
const char* const kRemovalRefused = "Исключение адаптера невозможно: ";
// Largest angle between the adapter's transmission seen from port 1 and from port 2.
constexpr double kRemovalRootsLimitDeg = 45;
const char* const kCharacterisationRefused = "Характеризация адаптера невозможна: ";

// The TE10 cut-off of a port's rectangular waveguide (Hz), as the kit library models the guide's lines; 0 for
// a port of another medium.
double GuideCutoff(const SEConnector& port)
{
    constexpr double kSpeedOfLight = 299792458.0;
    if (!EqualNoCase(port.media.c_str(), "waveguide") || !(port.wgWidth > 0) || !std::isfinite(port.wgWidth))
        return 0;
    return kSpeedOfLight / (2 * port.wgWidth);
}

unsigned CountOnPort(const std::vector<CCalibrationMeasurement*>& list, int port)
{
    unsigned n = 0;
    for (CCalibrationMeasurement* m : list)
        n += m->GetPort() == port;
    return n;
}
}  // namespace

bool STwelveTerms::Usable() const
{
    for (const auto& port : t)
        for (const cplx& v : port)
            if (!IsFinite(v))
                return false;
    for (const auto& port : t)
        if (port[TERM_ER] == cplx(0) || port[TERM_ET] == cplx(0))
            return false;
    return true;
}

STwelveTerms CTwelveTermTable::Point(unsigned k) const
{
    STwelveTerms terms;
    for (int p = 0; p < 2; ++p)
        for (unsigned j = 0; j < TERM_COUNT; ++j)
            terms.t[p][j] = Get(k, p, j);
    return terms;
}

void CTwelveTermTable::SetPoint(unsigned k, const STwelveTerms& terms)
{
    for (int p = 0; p < 2; ++p)
        for (unsigned j = 0; j < TERM_COUNT; ++j)
            Set(k, p, j, terms.t[p][j]);
}

bool CorrectTwelveTerm(CCustomCalibration& cal, const SDataMatrixView* data, CErrorFactor* const terms[2][TERM_COUNT],
                       bool noLoadMatch, bool& interpolated, std::size_t* badPoints)
{
    const std::vector<double>& grid = cal.GetFrequencies();
    if (grid.empty())
        return true;
    STermArrays t[2][TERM_COUNT];
    for (unsigned p = 0; p < 2; ++p)
        for (unsigned j = 0; j < TERM_COUNT; ++j)
            t[p][j] = cal.TermArrays(noLoadMatch && j == TERM_EL ? nullptr : terms[p][j]);  // nullptr: zeros
    const unsigned cols[8] = {1, 2, 3, 4, 7, 8, 9, 10};
    std::size_t bad = 0;
    const bool before = cal.IsInterpolated();
    cal.ForEachRowBlock(data, cols, 8, [&](const SRowBlock& b, const double* f, double* const* d, bool& interp) {
        bad += CorrectTwelveTermBlock(b, grid.data(), f, d, t, interp);
    });
    interpolated = interpolated || (!before && cal.IsInterpolated());
    if (badPoints) *badPoints = bad;
    return bad == 0;
}

// Whether a grid has two different frequencies (the sign of a root is read from the phase's course over it).
bool GridHasFrequencyStep(const double* f, unsigned n)
{
    for (unsigned k = 1; k < n; ++k)
        if (f[k] != f[0] && std::isfinite(f[k] - f[0]))
            return true;
    return false;
}

// ------------------------------------------------------------------------------------------------------------

CTwelveTermCalibration::CTwelveTermCalibration(const char* name) : CCustomCalibration(name)
{
    m_nPort = -1;
    for (int p = 0; p < 2; ++p) {
        m_pEd[p] = AddErrorFactor("ed", p, true);
        m_pEr[p] = AddErrorFactor("er", p, true);
        m_pEs[p] = AddErrorFactor("es", p, true);
        m_pEx[p] = AddErrorFactor("ex", p, true);
        m_pEt[p] = AddErrorFactor("et", p, true);
        m_pEl[p] = AddErrorFactor("el", p, true);
    }
}

void CTwelveTermCalibration::CompleteCalibration()
{
    m_nCorrectionMask = CORR_S11 | CORR_S21 | CORR_S22 | CORR_S12;
    CCustomCalibration::CompleteCalibration();
}

void CTwelveTermCalibration::CorrectData(const SDataMatrixView* data, bool noLoadMatch, const char* source,
                                         const char* cls, const char* method)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", source, cls, method))
        return;
    // Columns 1 to 10 are read and written; a narrower matrix is left as it is.
    if (!CAL_ASSERT_TEXT(data->cols >= DATA_COLS_S_PARAMETERS, "pMatrix->Cols()>=11", source, cls, method))
        return;
    CErrorFactor* const terms[2][TERM_COUNT] = {{m_pEd[0], m_pEr[0], m_pEs[0], m_pEx[0], m_pEt[0], m_pEl[0]},
                                                {m_pEd[1], m_pEr[1], m_pEs[1], m_pEx[1], m_pEt[1], m_pEl[1]}};
    bool interpolated = false;
    std::size_t bad = 0;
    if (!CorrectTwelveTerm(*this, data, terms, noLoadMatch, interpolated, &bad))
        LogBadData(bad);
    m_bInterpolated = m_bInterpolated || interpolated;
}

CTwelveTermTable CTwelveTermCalibration::BeginSolution(unsigned n)
{
    BeginPendingTerms(n);
    CTwelveTermTable t;
    t.m_nPoints = n;
    t.m_pFreq = PendingFrequencies();
    CErrorFactor* const* fields[TERM_COUNT] = {m_pEd, m_pEr, m_pEs, m_pEx, m_pEt, m_pEl};
    for (int p = 0; p < 2; ++p)
        for (unsigned j = 0; j < TERM_COUNT; ++j) {
            const SPendingArrays a = PendingArrays(fields[j][p]);
            t.m_pRe[p][j] = a.re;
            t.m_pIm[p][j] = a.im;
        }
    return t;
}

// ------------------------------------------------------------------------------------------------------------

CTwoPortCalibration::CTwoPortCalibration(const char* name) : CTwelveTermCalibration(name)
{
    m_sId = "TP12";
    m_sNotation = CalText("ДП");
    m_sHint = CalText("Двухпортовая калибровка");
    m_pIsolationOption = AddOption("Измерение на изоляцию", "Измерение изоляции между портами");
    m_pUnknownAdapterOption = AddOption("Неизвестный адаптер", "Измерение на проход с неизвестным адаптером");
    m_pAdapterRemovalOption = AddOption("Извлечение адаптера", "Измерение на два прохода с неизвестным адаптером");
    m_pAdapterCharacterisationOption =
        AddOption("Характеризация адаптера", "Измерение второго порта на два прохода с неизвестным адаптером");
}

// In the program's own data folder (created when missing), beside the calibration data.
std::string CTwoPortCalibration::AdapterFilePath() { return GetSVDir(SVD_USER_DATA) + "/vx7_cal_adapter.s2p"; }

bool CTwoPortCalibration::AllMeasured()
{
    for (CCalibrationMeasurement* m : m_pRefl)
        if (!m->IsComplete(false))
            return false;
    return m_pThru[0] && m_pThru[1] && m_pThru[0]->IsComplete(true) && m_pThru[1]->IsComplete(true);
}

CTwoPortCalibration::EThruWay CTwoPortCalibration::ThruWay() const
{
    if (m_pUnknownAdapterOption->Value)
        return THRU_UNKNOWN;
    if (m_pAdapterRemovalOption->Value)
        return THRU_ADAPTER_REMOVAL;
    return m_pAdapterCharacterisationOption->Value ? THRU_ADAPTER_CHARACTERISATION : THRU_KNOWN;
}

void CTwoPortCalibration::OptionChanged(SOption* option)
{
    if (!option || !option->Value)
        return;
    // A kit without a thru leaves the unknown thru the only way (its box cannot be unticked): an adapter way,
    // which needs the kit's thru, is not taken beside it.
    if (m_pUnknownAdapterOption->disabled && m_pUnknownAdapterOption->Value &&
        (option == m_pAdapterRemovalOption || option == m_pAdapterCharacterisationOption)) {
        option->Value = false;
        return;
    }
    if (option == m_pUnknownAdapterOption) {
        m_pAdapterRemovalOption->Value = false;
        m_pAdapterCharacterisationOption->Value = false;
    } else if (option == m_pAdapterRemovalOption) {
        m_pUnknownAdapterOption->Value = false;
        m_pAdapterCharacterisationOption->Value = false;
    } else if (option == m_pAdapterCharacterisationOption) {
        m_pUnknownAdapterOption->Value = false;
        m_pAdapterRemovalOption->Value = false;
    }
}

void CTwoPortCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_pRefl.clear();
    m_pRefl2.clear();
    for (int k = 0; k < 2; ++k)
        m_pThru[k] = m_pIsol[k] = m_pThru2[k] = nullptr;
}

bool CTwoPortCalibration::CanProcess(int kind)
{
    switch (m_CorrType) {
    case CORR_TYPE_FULL:
        return true;
    case CORR_TYPE_FORWARD:
        return kind == DATA_PORT1;
    case CORR_TYPE_REVERSE:
        return kind == DATA_PORT2;
    default:
        return false;
    }
}

void CTwoPortCalibration::ProcessData(const SDataMatrixView* data, int)
{
    // A correction of one direction takes the load match as 0.
    CorrectData(data, m_CorrType != CORR_TYPE_FULL, kSource, kClass, "ProcessData");
}

// ------------------------------------------------------------------------------------------------------------
// Preparation from a kit calibration

int CTwoPortCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    if (!params || params->Port != 0)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "SOLT");
    if (classCount < 1)
        return -1;
    const ECalMode mode = params->Mode;
    for (int port = 0; port < 2; ++port)
        m_dGuideCutoff[port] = GuideCutoff(params->Connectors[port]);
    bool isolation;
    if (checkOnly) {
        ClearMeasurements();
        isolation = mode == CALMODE_GUIDED;
        m_pIsolationOption->visible = false;
        m_pUnknownAdapterOption->visible = true;
        m_pUnknownAdapterOption->disabled = false;
        m_pAdapterRemovalOption->visible = mode == CALMODE_ECAL;
        if (mode != CALMODE_ECAL)
            m_pAdapterRemovalOption->Value = false;
        m_pIsolStd[0] = m_pIsolStd[1] = 0;
    } else {
        isolation = m_pIsolationOption->Value && m_pIsolationOption->visible;
    }
    // The loads that the isolation step measures give their reflection through it; in custom order the
    // isolation step is measured without a standard, so the loads keep their own steps there.
    const bool excludeIsolationStandards = isolation && mode != CALMODE_CUSTOM;

    unsigned reflectionCount = 0;
    int lastError = -1;
    bool thruFound = false;
    int thruStandard = 0;
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type == "reflection") {
            std::vector<int> found[2];
            found[0] = SelectStandards(cls, 0, 0, params, lastError);
            if (!found[0].empty())
                found[1] = SelectStandards(cls, 1, 0, params, lastError);
            if (found[0].empty() || found[1].empty())
                return true;
            if (checkOnly) {
                reflectionCount += mode == CALMODE_ECAL ? unsigned(found[0].size()) : 1u;
                return true;
            }
            for (int port = 0; port < 2; ++port)
                for (int s : found[port])
                    if (!excludeIsolationStandards || (s != m_pIsolStd[0] && s != m_pIsolStd[1]))
                        m_pRefl.push_back(AddKitMeasurement(type.c_str(), port, s, cls));
        } else if (type == "isolation" && isolation) {
            std::vector<int> found[2];
            found[0] = SelectStandards(cls, 0, 0, params, lastError);
            if (found[0].size() == 1) {
                // One load cannot end both ports at once: when port 2's first is port 1's load (the same
                // connector on both), port 2 takes the next.
                found[1] = SelectStandards(cls, 1, 0, params, lastError);
                if (found[1].size() == 1 && found[1][0] == found[0][0])
                    found[1] = SelectStandards(cls, 1, 0, params, lastError, nullptr, 1);
            }
            if (found[0].size() != 1 || found[1].size() != 1)
                return true;
            if (checkOnly) {
                m_pIsolationOption->visible = true;
                m_pIsolStd[0] = found[0][0];
                m_pIsolStd[1] = found[1][0];
            } else {
                for (int port = 0; port < 2; ++port) {
                    if (m_pIsol[port])
                        RemoveMeasurement(m_pIsol[port]);
                    m_pIsol[port] = AddKitMeasurement(type.c_str(), port, found[port][0], cls);
                }
            }
        } else if (type == "transmission" && !thruFound) {
            int reversed = 0;
            // A thru is matched on both port connectors; the port index plays no part.
            const std::vector<int> found = SelectStandards(cls, 0, STANDARD_THRU, params, lastError, &reversed);
            if (found.size() != 1)
                return true;
            thruFound = true;
            if (mode == CALMODE_ECAL)
                thruStandard = found[0];
            if (!checkOnly && !m_pUnknownAdapterOption->Value) {
                for (int port = 0; port < 2; ++port) {
                    m_pThru[port] = AddKitMeasurement(type.c_str(), port, found[0], cls);
                    m_pThru[port]->SetReversed(reversed != 0);
                }
            }
        }
        return true;
    });

    if (checkOnly) {
        if (!thruFound) {
            // Forced, as if ticked: an adapter option ticked before (with another kit) goes off.
            m_pUnknownAdapterOption->Value = true;
            m_pUnknownAdapterOption->disabled = true;
            OptionChanged(m_pUnknownAdapterOption);
        } else {
            m_pUnknownAdapterOption->disabled = false;
        }
        if (reflectionCount < 3 || (!thruFound && mode == CALMODE_ECAL))
            return lastError;
        return 0;
    }

    if (m_pUnknownAdapterOption->Value) {
        thruFound = true;
        for (int port = 0; port < 2; ++port) {
            m_pThru[port] = AddMeasurement("transmission_unknown_adapter", port);
            m_pThru[port]->SetStandard(mode == CALMODE_ECAL ? thruStandard : 0);
            m_pThru[port]->SetReversed(false);
        }
    }
    if (!thruFound || m_pRefl.size() < (isolation ? 4u : 6u))
        return -1;

    const bool removal = ThruWay() == THRU_ADAPTER_REMOVAL;
    const bool characterisation = ThruWay() == THRU_ADAPTER_CHARACTERISATION;
    const std::string none;
    for (CCalibrationMeasurement* m : m_pRefl)
        if (m->GetPort() == 0)
            AddStep(m, nullptr, nullptr, nullptr, 0, removal ? CalText("Порт 1 (адаптер к порту 1)").c_str() : "", "");
    for (CCalibrationMeasurement* m : m_pRefl) {
        if (m->GetPort() != 1)
            continue;
        if (removal)
            AddStep(m, nullptr, nullptr, nullptr, 0, CalText("Порт 2 (адаптер к порту 1)").c_str(), "");
        else if (characterisation)
            AddStep(m, nullptr, nullptr, nullptr, 0, CalText("Порт 2 (адаптер к порту 2)").c_str(),
                    CalText(" через адаптер").c_str());
        else
            AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
    }
    if (isolation || mode == CALMODE_CUSTOM) {
        if (mode == CALMODE_CUSTOM) {
            for (int port = 0; port < 2; ++port) {
                if (m_pIsol[port])
                    RemoveMeasurement(m_pIsol[port]);
                m_pIsol[port] = AddMeasurement("isolation", port);
            }
        }
        if (CAL_ASSERT_TEXT(m_pIsol[0] && m_pIsol[1], "m_pIsol[0] && m_pIsol[1]", kSource, kClass, "SetParams"))
            AddStep(m_pIsol[0], m_pIsol[1], nullptr, nullptr, 0, "", "");
    }
    if (removal)
        AddStep(m_pThru[0], m_pThru[1], nullptr, nullptr, 0, CalText("Порты 1,2 (адаптер к порту 1)").c_str(), "");
    else if (characterisation)
        AddStep(m_pThru[0], m_pThru[1], nullptr, nullptr, 0, CalText("Порты 1,2 (через адаптер)").c_str(),
                CalText(" через адаптер").c_str());
    else
        AddStep(m_pThru[0], m_pThru[1], nullptr, nullptr, 0, "", "");

    if (removal) {
        // Second configuration: the adapter moved to port 2.
        if (!m_vSteps.empty())
            m_vSteps.front()->hint = CalText(" через извлекаемый адаптер к порту 1");
        const std::vector<CCalibrationMeasurement*> first = m_pRefl;
        for (CCalibrationMeasurement* m : first) {
            CCalibrationMeasurement* x = AddMeasurement(m->GetName().c_str(), 1 - m->GetPort());
            x->SetStandard(m->GetStandard(-1));
            x->SetKitClass(m->GetKitClass());
            m_pRefl2.push_back(x);
        }
        bool firstStep = true;
        for (CCalibrationMeasurement* m : m_pRefl2)
            if (m->GetPort() == 0) {
                AddStep(m, nullptr, nullptr, nullptr, firstStep ? 1 : 0, CalText("Порт 1 (адаптер к порту 2)").c_str(),
                        CalText(" через извлекаемый адаптер к порту 2").c_str());
                firstStep = false;
            }
        for (CCalibrationMeasurement* m : m_pRefl2)
            if (m->GetPort() == 1)
                AddStep(m, nullptr, nullptr, nullptr, 0, CalText("Порт 2 (адаптер к порту 2)").c_str(), "");
        for (int port = 0; port < 2; ++port) {
            m_pThru2[port] = AddMeasurement("transmission", port);
            m_pThru2[port]->SetStandard(m_pThru[port]->GetStandard(-1));
            m_pThru2[port]->SetKitClass(m_pThru[port]->GetKitClass());
        }
        AddStep(m_pThru2[0], m_pThru2[1], nullptr, nullptr, 0, CalText("Порты 1,2 (адаптер к порту 2)").c_str(), "");
    } else if (characterisation) {
        if (!m_vSteps.empty())
            m_vSteps.front()->hint = CalText(" через извлекаемый адаптер к порту 2");
        const std::vector<CCalibrationMeasurement*> first = m_pRefl;
        for (CCalibrationMeasurement* m : first) {
            if (m->GetPort() != 0)
                continue;
            CCalibrationMeasurement* x = AddMeasurement(m->GetName().c_str(), 1);
            x->SetStandard(m->GetStandard(-1));
            x->SetKitClass(m->GetKitClass());
            m_pRefl2.push_back(x);
        }
        bool firstStep = true;
        for (CCalibrationMeasurement* m : m_pRefl2) {
            AddStep(m, nullptr, nullptr, nullptr, firstStep ? 1 : 0, none.c_str(), none.c_str());
            firstStep = false;
        }
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------------------
// Error-term solution

int CTwoPortCalibration::SolveOnePortPass(CTwelveTermTable& t, bool& usable)
{
    constexpr unsigned kAhead = 16;  // points read ahead of the one in hand
    const unsigned n = t.Size();
    const bool unknown = m_pUnknownAdapterOption->Value;
    const bool removal = m_pAdapterRemovalOption->Value;
    const bool defined = !unknown && !removal;  // the thru's definition gives the transmission terms
    CAL_ASSERT_TEXT((m_pRefl.size() % 2) == 0, "(m_pRefl.size() % 2) == 0", kSource, kClass, "Apply");
    // The rows of one port's fit at one point: the measured standards, then the isolation termination.
    const unsigned rows = unsigned(m_pRefl.size()) + 1;
    CStandardValues& kit = KitValues();
    COnePortBlockFit* fit[2] = {&BlockFit(0), &BlockFit(1)};
    CThruTermsBlock* thruTerms[2] = {&ThruBlock(0), &ThruBlock(1)};
    CCalibrationMeasurement* isol[2];
    for (int p = 0; p < 2; ++p)
        isol[p] = m_pIsol[p] && m_pIsol[p]->IsComplete(false) ? m_pIsol[p] : nullptr;
    // What the fits of a block found at each point before they ran: 0 fitted, else the point's result, which
    // is shown (the kit's error) only when the point is reached in order.
    enum : unsigned char { kFitted, kUnmeasured, kNoKitValue };
    unsigned char state[2][CStandardValues::kBlock];
    bool thruValue[2][CStandardValues::kBlock];  // the kit gave the thru's value at the fitted point
    // Points in order with both ports at each, the kit asked once per standard and block of points; the
    // result is that of port 1's first failing point, else port 2's (port 1 is solved over the whole sweep
    // before port 2 is looked at).
    int failed[2] = {0, 0};
    // With a defined thru a point whose fit fails is left without terms (not finite) and the pass goes on:
    // the calibration is completed with the other points.
    int fitFailed = 0;
    // With a defined thru the pass gives the final terms: every one finite (tested as they are set), so that
    // they are usable when no tracking is 0.
    bool nonZeroTracking = true;
    for (unsigned k0 = 0; k0 < n && failed[0] == 0; k0 += CStandardValues::kBlock) {
        const unsigned nb = std::min(n - k0, CStandardValues::kBlock);
        kit.Begin(t.Frequencies() + k0, nb);
        // The first reading of each measurement's points: fetched ahead, as the hardware does not across pages.
        const auto ahead = [](const CCalibrationMeasurement* m, unsigned k) {
            if (k + kAhead < m->Size())
                __builtin_prefetch(&m->CommittedPoint(k + kAhead));
        };
        // measurement by measurement, so that the kit finds the standard of the point before
        for (CCalibrationMeasurement* m : m_pRefl)
            for (unsigned j = 0; j < nb; ++j) {
                ahead(m, k0 + j);
                if (m->IsMeasured(k0 + j))
                    kit.Need(m->CommittedPoint(k0 + j).standard, j);
            }
        for (int p = 0; p < 2; ++p)
            for (unsigned j = 0; j < nb; ++j) {
                if (isol[p]) {
                    ahead(isol[p], k0 + j);
                    if (isol[p]->IsMeasured(k0 + j))
                        kit.Need(isol[p]->CommittedPoint(k0 + j).standard, j);
                }
                ahead(m_pThru[p], k0 + j);
                if (defined)
                    kit.Need(m_pThru[p]->CommittedPoint(k0 + j).standard, j);  // Apply checked the thrus' sizes
            }
        kit.Evaluate();
        // Each port's fits over the block (nothing shown yet).
        for (int p = 0; p < 2; ++p) {
            if (failed[p])
                continue;
            COnePortBlockFit& f = *fit[p];
            f.Begin(nb, rows);
            // Rows measurement by measurement (the kit finds the standard of the point before); a point's rows
            // are its measured standards in order, then the isolation termination.
            unsigned count[CStandardValues::kBlock] = {};
            bool values[CStandardValues::kBlock];
            std::fill(values, values + nb, true);
            const auto row = [&](unsigned j, const SCalibrationPoint& pt) {
                const cplx* v = kit.Value(pt.standard, j);
                values[j] = values[j] && v;
                f.SetRow(j, count[j]++, pt.standard && v ? v[0] : cplx(0), pt.standard ? pt.reflection : cplx(0));
            };
            for (CCalibrationMeasurement* m : m_pRefl)
                if (m->GetPort() == p)
                    for (unsigned j = 0; j < nb; ++j)
                        if (m->IsMeasured(k0 + j))
                            row(j, m->CommittedPoint(k0 + j));
            for (unsigned j = 0; j < nb; ++j) {
                const unsigned k = k0 + j;
                bool measured = true;
                if (isol[p]) {
                    // The isolation termination also serves as a reflection standard.
                    measured = isol[p]->IsMeasured(k);
                    if (measured && isol[p]->CommittedPoint(k).standard)
                        row(j, isol[p]->CommittedPoint(k));
                }
                measured = measured && count[j] >= 3 && m_pThru[0]->IsMeasured(k) && m_pThru[1]->IsMeasured(k);
                state[p][j] = !measured ? kUnmeasured : !values[j] ? kNoKitValue : kFitted;
                f.SetRowCount(j, state[p][j] == kFitted ? count[j] : 0);
            }
            f.Solve();
            if (!defined)
                continue;
            // The thru's terms of the fitted points (the kit's value of the thru looked at, nothing shown yet).
            CThruTermsBlock& tt = *thruTerms[p];
            CCalibrationMeasurement* thru = m_pThru[p];
            for (unsigned j = 0; j < nb; ++j) {
                const unsigned k = k0 + j;
                const SCalibrationPoint& tp = thru->CommittedPoint(k);  // Apply checked the thrus' sizes
                const cplx* sv = state[p][j] == kFitted ? kit.Value(tp.standard, j) : nullptr;
                thruValue[p][j] = sv != nullptr;
                const cplx X = isol[p] && sv ? isol[p]->CommittedPoint(k).transmission : cplx(0);
                tt.Set(j, X, tp.transmission, tp.reflection, sv ? ThruParts(sv, thru->IsReversed(), p) : SThruParts{});
            }
            tt.Solve(nb, f);
        }
        for (unsigned j = 0; j < nb && failed[0] == 0; ++j) {
            const unsigned k = k0 + j;
            for (int p = 0; p < 2; ++p) {
                if (failed[p])
                    continue;
                auto fail = [&](int code) {
                    if (code != -1 || !defined) {
                        failed[p] = code;
                        return;
                    }
                    fitFailed = -1;
                    for (unsigned term = 0; term < TERM_COUNT; ++term) t.Set(k, p, term, cplx(NAN, NAN));
                };
                if (state[p][j] == kUnmeasured) {
                    fail(-2);
                    continue;
                }
                if (state[p][j] == kNoKitValue)
                    kit.ShowError();
                const COnePortBlockFit& f = *fit[p];
                if (!f.Ok(j)) {
                    fail(-1);
                    continue;
                }
                const cplx ed = f.Ed(j), er = f.Er(j), es = f.Es(j);
                const cplx X = isol[p] ? isol[p]->CommittedPoint(k).transmission : cplx(0);
                t.Set(k, p, TERM_ED, ed);
                t.Set(k, p, TERM_ER, er);
                t.Set(k, p, TERM_ES, es);
                t.Set(k, p, TERM_EX, X);
                if (!defined) {
                    if (unknown && m_pThru[p]->CommittedPoint(k).ref_ratio == cplx(1, 0))
                        fail(-1);  // no reference ratio measured: the switch terms are unknown
                    continue;
                }
                const CThruTermsBlock& tt = *thruTerms[p];
                if (!thruValue[p][j])
                    kit.ShowError();
                if (!thruValue[p][j] || !tt.Ok(j)) {
                    fail(-1);
                    continue;
                }
                t.Set(k, p, TERM_ET, tt.Et(j));
                t.Set(k, p, TERM_EL, tt.El(j));
                nonZeroTracking = nonZeroTracking & (er != cplx(0)) & (tt.Et(j) != cplx(0));
            }
        }
    }
    usable = defined && nonZeroTracking && fitFailed == 0;
    return failed[0] ? failed[0] : failed[1] ? failed[1] : fitFailed;
}

int CTwoPortCalibration::SolveUnknownThru(CTwelveTermTable& t)
{
    const unsigned n = t.Size();
    std::vector<cplx>& P = m_vRoots[0];  // kept between Applies, with its storage
    P.resize(n);
    // m00 m11 - m10 m01, as Determinant2x2 takes it
    const auto det = [](const cplx& m00, const cplx& m01, const cplx& m10, const cplx& m11) {
        return m00 * m11 - m10 * m01;
    };
    const cplx one = 1.0;
    for (unsigned k = 0; k < n; ++k) {
        const STwelveTerms pt = t.Point(k);
        const cplx* e0 = pt.t[0];
        const cplx* e1 = pt.t[1];
        const cplx M11 = m_pThru[0]->Reflection(k), T21 = m_pThru[0]->Transmission(k) - e0[TERM_EX];
        const cplx r1 = m_pThru[0]->Ref_ratio(k);
        const cplx M22 = m_pThru[1]->Reflection(k), T12 = m_pThru[1]->Transmission(k) - e1[TERM_EX];
        const cplx r2 = m_pThru[1]->Ref_ratio(k);
        // The thru as the error boxes saw it with ideal terminations (switch terms removed), and its
        // transfer matrix (ConvertSToT written out on the stack).
        const cplx delta = 1.0 - r1 * r2;
        const cplx s11 = (M11 - T12 * r1) / delta, s21 = (T21 - M22 * r1) / delta;
        const cplx s12 = (T12 - M11 * r2) / delta, s22 = (M22 - T21 * r2) / delta;
        const cplx detS = s11 * s22 - s21 * s12;
        const cplx detTm = det(-detS / s21, s11 / s21, -s22 / s21, 1.0 / s21);
        // The error boxes' transfer matrices [[er - ed es, ed], [-es, 1]] (port 2's with ed and es swapped).
        const cplx detA = det(e0[TERM_ER] - e0[TERM_ED] * e0[TERM_ES], e0[TERM_ED], -e0[TERM_ES], one);
        const cplx detB = det(e1[TERM_ER] - e1[TERM_ES] * e1[TERM_ED], e1[TERM_ES], -e1[TERM_ED], one);
        const cplx c = 1.0 - e1[TERM_ED] * r1 / T21;
        P[k] = T21 * T21 / (detA * detB / (detTm * c * c));
        // A thru without transmission, or switch terms that make the correction singular, give no root.
        if (!IsFinite(P[k]) || P[k] == cplx(0))
            return -1;
    }
    if (const int model = CalibratorThru()) {
        // The calibrator's own thru is the one measured: its description gives each point's sign, on any grid.
        // A root more than 30 degrees off the description is refused: the thru is not as described (a wrong
        // sign would need a description off by more than 150 degrees).
        m_vRootOut.resize(n);
        for (unsigned k = 0; k < n; ++k) {
            CSParamMatrix S(0, 1, 1, 0);
            GetStandardSMatrix(model, &S, t.Frequencies()[k], false);
            cplx R = std::sqrt(P[k]);
            if (std::abs(std::arg(R / S.S(2, 1))) > M_PI / 2)
                R = -R;
            if (!(std::abs(std::arg(R / S.S(2, 1))) <= M_PI / 6)) {
                m_sApplyNote = CalText(kUnknownThruRefused) +
                               CalText("коэффициент передачи перемычки калибратора не совпадает с её описанием. "
                                       "Проверьте подключение калибратора и его файл.");
                return APPLY_REFUSED;
            }
            m_vRootOut[k] = R;
        }
    } else if (ChooseRoots(P, t, kUnknownThruRefused) != 0) {
        return APPLY_REFUSED;
    }
    for (unsigned k = 0; k < n; ++k) {
        STwelveTerms pt = t.Point(k);
        cplx* e0 = pt.t[0];
        cplx* e1 = pt.t[1];
        const cplx T21 = m_pThru[0]->Transmission(k) - e0[TERM_EX], r1 = m_pThru[0]->Ref_ratio(k);
        const cplx T12 = m_pThru[1]->Transmission(k) - e1[TERM_EX], r2 = m_pThru[1]->Ref_ratio(k);
        const cplx R = m_vRootOut[k];
        e0[TERM_ET] = T21 / R;
        const cplx cF = 1.0 - e1[TERM_ED] * r1 / T21;
        e0[TERM_EL] = e1[TERM_ES] + (e1[TERM_ER] * r1 / T21) / cF;
        const cplx K = e0[TERM_ER] * e1[TERM_ER] / (e0[TERM_ET] * cF);
        const cplx cR = 1.0 - e0[TERM_ED] * r2 / T12;
        e1[TERM_ET] = K / cR;
        e1[TERM_EL] = e0[TERM_ES] + (e0[TERM_ER] * r2 / T12) / cR;
        t.SetPoint(k, pt);
    }
    return 0;
}

int CTwoPortCalibration::SolveAdapterRemoval(CTwelveTermTable& t)
{
    const unsigned n = t.Size();
    if (!m_pThru2[0] || !m_pThru2[1])
        return -2;
    // The adapter's factor seen from port 1 is Sa21/(1 - es1 Sa11), from port 2 Sa21/(1 - es2 Sa11'): each
    // direction's tracking loses the root of its own port's ratio of er with and without the adapter.
    std::vector<cplx>& Q = m_vRoots[0];
    std::vector<cplx>& Q2 = m_vRoots[1];
    Q.resize(n);
    Q2.resize(n);
    std::vector<cplx> values;
    std::vector<int> standards;
    for (int p = 0; p < 2; ++p) {
        CCalibrationMeasurement* thru2 = m_pThru2[p];
        if (thru2->Size() < n)
            return -2;
        for (unsigned k = 0; k < n; ++k) {
            if (!thru2->IsMeasured(k))
                return -2;
            CollectReflections(m_pRefl2, k, values, standards, p);
            if (values.size() < 3)
                return -2;
            cplx ed, er, es;
            if (!SolveOnePortTerms(values, standards, ed, er, es, thru2->GetFrequency(int(k))))
                return -1;
            STwelveTerms pt = t.Point(k);
            cplx* e = pt.t[p];
            cplx ex, et, el;
            CSParamMatrix S(0, 0, 0, 0);
            // The isolation measured in the first configuration stays the leakage of both.
            if (p == 1) {
                GetStandardSMatrix(thru2->GetStandard(int(k)), &S, thru2->GetFrequency(int(k)), !thru2->IsReversed());
                if (!ComputeTransmissionTerms(e[TERM_EX], thru2->Transmission(k), thru2->Reflection(k), S, ed, er, es, ex,
                                              et, el, 1))
                    return -1;
                Q2[k] = er / e[TERM_ER];  // port 2 with the adapter over the bare port 2 of the first configuration
                if (!IsFinite(Q2[k]) || Q2[k] == cplx(0))
                    return -1;
            } else {
                CCalibrationMeasurement* thru = m_pThru[0];
                GetStandardSMatrix(thru->GetStandard(int(k)), &S, thru->GetFrequency(int(k)), thru->IsReversed());
                if (!ComputeTransmissionTerms(e[TERM_EX], thru->Transmission(k), thru->Reflection(k), S, e[TERM_ED],
                                              e[TERM_ER], e[TERM_ES], ex, et, el, 0))
                    return -1;
                Q[k] = e[TERM_ER] / er;
                if (!IsFinite(Q[k]) || Q[k] == cplx(0))
                    return -1;
                e[TERM_ED] = ed;
                e[TERM_ER] = er;
                e[TERM_ES] = es;
            }
            e[TERM_EL] = el;
            e[TERM_ET] = et;
            t.SetPoint(k, pt);
        }
    }
    if (ChooseRoots(Q, t, kRemovalRefused) != 0)
        return APPLY_REFUSED;
    for (unsigned k = 0; k < n; ++k) {
        // Both directions' roots are of the one adapter: the second takes the sign nearer the first's.
        const cplx R = m_vRootOut[k];
        cplx R2 = std::sqrt(Q2[k]);
        if (std::abs(R2 - R) > std::abs(R2 + R))
            R2 = -R2;
        // The two differ only by the ports' matches seen through the adapter's reflection, tens of degrees at
        // the most; far apart, both signs are near as likely (two different adapters were measured) and the
        // second direction's would be a guess.
        if (!(std::abs(std::arg(R2 / R)) <= kRemovalRootsLimitDeg * M_PI / 180)) {
            char mhz[32];
            std::snprintf(mhz, sizeof mhz, "%.10g", t.Frequencies()[k]);
            m_sApplyNote = CalText(kRemovalRefused) +
                           FormatArgs(CalText("на частоте %0 МГц передача адаптера, измеренная с порта 1 и с порта "
                                              "2, расходится по фазе больше чем на 45°. Используйте один и тот же "
                                              "адаптер в обеих конфигурациях и повторите калибровку."),
                                      mhz);
            return APPLY_REFUSED;
        }
        // The adapter's transmission taken out of both directions.
        t.Set(k, 0, TERM_ET, t.Get(k, 0, TERM_ET) / R);
        t.Set(k, 1, TERM_ET, t.Get(k, 1, TERM_ET) / R2);
    }
    return 0;
}

int CTwoPortCalibration::SolveCharacterisation(CTwelveTermTable& t, std::vector<double>& file)
{
    int d = 0;
    const unsigned n = t.Size();
    std::vector<cplx>& Q = m_vRoots[0];
    Q.resize(n);
    for (unsigned k = 0; k < n; ++k)
        Q[k] = t.Get(k, 1, TERM_ER);
    if (ChooseRoots(Q, t, kCharacterisationRefused, true) != 0)
        return APPLY_REFUSED;
    file.assign(std::size_t(n) * 9, 0.0);
    // The second-port standards measured without the adapter check the port; with fewer than three of
    // them (the load measured by the isolation step) there is nothing to check.
    const bool check = CountOnPort(m_pRefl2, 1) >= 3;
    std::vector<cplx> values;
    std::vector<int> standards;
    // The rows up to a point that fails are the file's (the rest stay 0); a missing point gives no file.
    for (unsigned k = 0; d == 0 && k < n; ++k) {
        const STwelveTerms pt = t.Point(k);
        const cplx* e = pt.t[1];
        const cplx R = m_vRootOut[k];
        const cplx Sa[4] = {e[TERM_ES], R, R, e[TERM_ED]};  // S11, S21, S12, S22
        double* row = file.data() + std::size_t(k) * 9;
        bool finite = true;
        for (const cplx& v : Sa)
            finite = finite && IsFinite(v);
        if (finite) {
            row[0] = m_pThru[1]->GetFrequency(int(k)) * 1e6;
            for (int j = 0; j < 4; ++j) {
                row[1 + 2 * j] = Sa[j].real();
                row[2 + 2 * j] = Sa[j].imag();
            }
        }
        if (!m_pThru[1]->IsMeasured(k))
            return -2;
        if (!finite) {
            d = -1;
            continue;
        }
        if (!check)
            continue;
        CollectReflections(m_pRefl2, k, values, standards, 1);
        if (values.size() < 3)
            return -2;
        cplx ed, er, es;
        if (!SolveOnePortTerms(values, standards, ed, er, es, m_pThru[1]->GetFrequency(int(k))))
            d = -1;
    }
    return d;
}

int CTwoPortCalibration::CalibratorThru() const
{
    // An electronic calibrator's thru is the measurement's own standard; any other unknown thru has none.
    return m_pThru[0] ? m_pThru[0]->GetStandard(-1) : 0;
}

int CTwoPortCalibration::ChooseRoots(const std::vector<cplx>& values, const CTwelveTermTable& t, const char* what,
                                     bool portTwoOnly)
{
    const unsigned n = unsigned(values.size());
    m_vRootOut.resize(n);
    // A waveguide's phase is a line in the guide's wavenumber, sqrt(f^2 - fc^2), through 0 at its cut-off, not a
    // line in frequency through 0 Hz: read on frequency a section of guide 25 mm long over 10-12.4 GHz takes the
    // wrong sign with a margin to spare. A network between ports of different media (or guides) has both kinds
    // of phase in an unknown mix, and no axis tells its sign: refused. An adapter characterised at port 2 is of
    // port 2's medium.
    const double fc = m_dGuideCutoff[portTwoOnly ? 1 : 0];
    if (!portTwoOnly && fc != m_dGuideCutoff[1]) {
        m_sApplyNote = CalText(what) + CalText("знак коэффициента передачи не определяется: у портов разные линии "
                                               "передачи (волновод и другая линия или волноводы разного сечения), и "
                                               "ход фазы с частотой не указывает знак. Выполните калибровку с "
                                               "известной перемычкой.");
        return APPLY_REFUSED;
    }
    const double* axis = t.Frequencies();
    const double fcMHz = fc * 1e-6;
    const auto toFrequency = [fcMHz](double u) { return std::sqrt(u * u + fcMHz * fcMHz); };
    if (fc > 0) {
        // Points at or below the cut-off carry no wave and take no part (as a point without a value).
        m_vRootAxis.resize(n);
        for (unsigned k = 0; k < n; ++k) {
            const double f = axis[k];
            m_vRootAxis[k] = f > fcMHz ? std::sqrt((f - fcMHz) * (f + fcMHz)) : NAN;
        }
        axis = m_vRootAxis.data();
    }
    SRootSigns r = ChooseRootSigns(values.data(), axis, n, true, kRootMaxDelayNs, m_vRootOut.data(), m_RootScratch);
    if (r.result == ROOTS_CHOSEN)
        return 0;
    if (fc > 0) {
        // The note names frequencies: a step on the wavenumber axis is f/u times the step in frequency, most
        // at the step's lower end.
        if (r.result == ROOTS_STEP_TOO_LARGE && r.from > 0)
            r.largestStep *= r.from / toFrequency(r.from);
        r.from = toFrequency(r.from);
        r.to = toFrequency(r.to);
    }
    m_sApplyNote = RootSignsNote(r, CalText(what));
    return APPLY_REFUSED;
}

int CTwoPortCalibration::Apply(bool checkOnly)
{
    m_sApplyNote.clear();
    if (!m_pThru[0] || !m_pThru[1])
        return -2;
    if (ECalStatesReadAlike())
        return EndApply(APPLY_REFUSED, checkOnly);
    const unsigned n = m_pThru[0]->Size();
    if (n == 0 || m_pThru[1]->Size() < n)
        return -2;
    CTwelveTermTable t = BeginSolution(n);
    for (unsigned k = 0; k < n; ++k)
        t.SetFrequency(k, m_pThru[0]->GetFrequency(int(k)));

    const EThruWay way = ThruWay();
    const bool unknown = way == THRU_UNKNOWN;
    const bool removal = way == THRU_ADAPTER_REMOVAL;
    const bool characterisation = way == THRU_ADAPTER_CHARACTERISATION;
    // The sign of an unknown transmission comes from the phase's course over the sweep: a sweep without two
    // different frequencies has none, and nothing is offered (a guess stores S21 and S12 with the wrong sign as
    // often as not; the kit's thru is not the one measured). An electronic calibrator's thru is: its
    // description decides.
    if ((unknown || removal || characterisation) && !(unknown && CalibratorThru()) &&
        !GridHasFrequencyStep(t.Frequencies(), n)) {
        const SRootSigns none{ROOTS_NO_STEP};
        m_sApplyNote = RootSignsNote(none, CalText(unknown   ? kUnknownThruRefused
                                                   : removal ? kRemovalRefused
                                                             : kCharacterisationRefused));
        return EndApply(APPLY_REFUSED, checkOnly);
    }
    std::vector<double> file;
    // The transmission of an unknown thru or a removed adapter comes from one fit over all points: a point
    // the passes do not reach is left without terms.
    const cplx none(NAN, NAN);
    if (unknown || removal)
        for (unsigned k = 0; k < n; ++k)
            for (int p = 0; p < 2; ++p)
                for (unsigned j = 0; j < TERM_COUNT; ++j) t.Set(k, p, j, none);
    bool usable = false;
    int d = SolveOnePortPass(t, usable);
    if (d == 0 && unknown)
        d = SolveUnknownThru(t);
    else if (d == 0 && removal && (d = SolveAdapterRemoval(t)) == -1)
        for (unsigned k = 0; k < n; ++k)
            for (int p = 0; p < 2; ++p) t.Set(k, p, TERM_ET, none);  // no point had the adapter taken out
    else if (d == 0 && characterisation)
        d = SolveCharacterisation(t, file);
    else if (d == APPLY_FAILED && characterisation) {
        // The ports' fit failed: there is no adapter to characterise, and the user is told so (a completed
        // calibration without its file would otherwise pass for a characterisation).
        m_sApplyNote = checkOnly ? CalText("Файл характеристики адаптера не будет записан: не удалось определить "
                                           "коэффициенты ошибок портов.")
                                 : CalText("Файл характеристики адаптера не записан: не удалось определить "
                                           "коэффициенты ошибок портов.");
        if (!checkOnly)
            LogEvent(m_sApplyNote);
    }
    // A point that cannot correct is left without terms (not finite), so that its rows say so.
    for (unsigned k = 0; (d == 0 || d == -1) && !usable && k < n; ++k)
        if (!t.Point(k).Usable()) {
            d = -1;
            for (int p = 0; p < 2; ++p)
                for (unsigned j = 0; j < TERM_COUNT; ++j) t.Set(k, p, j, none);
        }
    // An Apply that cannot store stores nothing and keeps the measurements, so that the user can measure
    // again; a failed fit completes the calibration with the terms as computed (the wizard has told the user).
    if (checkOnly || (d != 0 && d != -1))
        return EndApply(d, checkOnly, true);

    std::string path;
    if (!file.empty()) {
        // The file is the product of this calibration (with the rows its solution reached): a file that
        // cannot be written fails the calibration. Rows not reached hold nothing (not even a frequency) and are
        // left out, so that the file reads back as a Touchstone file of rising frequencies.
        path = AdapterFilePath();
        unsigned reached = n;
        while (reached > 0 && std::all_of(file.begin() + std::ptrdiff_t(reached - 1) * 9,
                                          file.begin() + std::ptrdiff_t(reached) * 9, [](double v) { return v == 0; }))
            --reached;
        file.resize(std::size_t(reached) * 9);
        // A sweep over a list in any order, or with repeats, gives the file its frequencies rising, each once
        // (its first measurement).
        std::vector<unsigned> rows(reached);
        for (unsigned k = 0; k < reached; ++k)
            rows[k] = k;
        std::stable_sort(rows.begin(), rows.end(), [&](unsigned a, unsigned b) { return file[a * 9] < file[b * 9]; });
        std::vector<double> sorted;
        sorted.reserve(file.size());
        for (unsigned k : rows)
            if (sorted.empty() || file[k * 9] != sorted[sorted.size() - 9])
                sorted.insert(sorted.end(), file.begin() + std::ptrdiff_t(k) * 9, file.begin() + std::ptrdiff_t(k + 1) * 9);
        const unsigned written = unsigned(sorted.size() / 9);
        // The file says R 50: data of a kit of another impedance (its standards', which the terms are at) are
        // renormalised to 50 ohms, so that the file loaded as a network describes this adapter.
        const double z = m_MeasSweep.dImpedance1;
        if (std::isfinite(z) && z > 0 && z != 50) {
            const double g = (50 - z) / (50 + z);
            const unsigned at[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // S11, S21, S12, S22 of a row
            for (unsigned k = 0; k < written; ++k) {
                double* row = &sorted[std::size_t(k) * 9];
                CSParamMatrix S;
                for (unsigned e = 0; e < 4; ++e) S[at[e][0]][at[e][1]] = cplx(row[2 * e + 1], row[2 * e + 2]);
                if (!CConversionZ::Renormalise(S, g, g)) continue;
                for (unsigned e = 0; e < 4; ++e) {
                    row[2 * e + 1] = S[at[e][0]][at[e][1]].real();
                    row[2 * e + 2] = S[at[e][0]][at[e][1]].imag();
                }
            }
        }
        SVCore::CDoubleTable table;
        table.Assign(written, 9, std::move(sorted));
        if (SVCore::SaveTouchstone(path.c_str(), table, "VX7 calibration characterization adapter measured data") != 0) {
            CalShowMessageAsync(CalText("Не удалось записать файл характеристики адаптера\n") + path,
                                CalText("Калибровка с характеризацией адаптера"), CAL_MB_ICONERROR);
            return EndApply(-1, false);
        }
    }

    EndApply(d, false, true);
    if (!path.empty())
        CalShowMessageAsync(CalText("Файл характеристики адаптера\n") + path,
                            CalText("Калибровка с характеризацией адаптера"), CAL_MB_ICONINFORMATION);
    return d;
}
