/*
 * Builds and solves a one-path two-port calibration for one driving port, then corrects measured
 * rows with it. SetParams picks the kit's reflection standards, an optional isolation standard and
 * one thru, and queues their steps in that order. AllMeasured reports when they are done. Apply
 * solves, per point, the ed, er and es terms from the reflections, then et, el and ex from the
 * thru and isolation, and stores them as pending terms. ProcessData reads the same error factors
 * made in the constructor to correct each row at its frequency.
 */
#include "EnhancedResponseCalibration.h"

#include <cmath>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"

namespace {
// The source name that this file's assertion failures report.
const char* kSource = "EnhancedResponseCalibration";
}  // namespace

CEnhancedResponseCalibration::CEnhancedResponseCalibration(int port, const char* name) : CCustomCalibration(name)
{
    SetPortIdentity(port, "ER", "ДП%0", "Двухпортовая калибровка, порт %0");
    m_pEd = AddErrorFactor("ed", port, true);
    m_pEr = AddErrorFactor("er", port, true);
    m_pEs = AddErrorFactor("es", port, true);
    m_pEt = AddErrorFactor("et", port, true);
    m_pEx = AddErrorFactor("ex", port, true);
    m_pEl = AddErrorFactor("el", port, true);
    // SetParams looks this option up again by the same text, so the two strings must match.
    AddOption("Измерение на изоляцию", "Измерение изоляции между портами");
    // Kept as a pointer because ProcessData reads its value on every call.
    m_pReciprocalOption =
        AddOption("Коррекция для взаимных устройств", "Использовать алгоритм коррекции для взаимных устройств");
}

void CEnhancedResponseCalibration::CompleteCalibration()
{
    // Port 0 corrects S11 and S21, port 1 corrects S22 and S12: the driving port's reflection and
    // the transmission in its direction.
    m_nCorrectionMask = m_nPort == 0 ? (CORR_S11 | CORR_S21) : (CORR_S22 | CORR_S12);
    CCustomCalibration::CompleteCalibration();
}

void CEnhancedResponseCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_vRefl.clear();
    // Resetting these pointers makes Apply return -2 and AllMeasured return false until SetParams
    // builds again.
    m_pThru = m_pIsol = nullptr;
}

bool CEnhancedResponseCalibration::CanProcess(int kind)
{
    return CorrectsKind(kind, CORR_S11, CORR_S22);
}

bool CEnhancedResponseCalibration::AllMeasured()
{
    for (CCalibrationMeasurement* m : m_vRefl)
        if (!m->IsComplete(false))
            return false;
    // Reflections are checked with IsComplete(false) and the thru with IsComplete(true). Without a
    // thru nothing counts as measured, and the isolation measurement is not required.
    return m_pThru && m_pThru->IsComplete(true);
}

int CEnhancedResponseCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    // Only a request for port 0 is accepted.
    if (!params || params->Port != 0)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "SOLT");
    if (classCount <= 0)
        return -1;
    const ECalMode mode = params->Mode;
    SOption* isolationOption = m_pOptions->GetOption(CalText("Измерение на изоляцию"));
    // Isolation is offered only when this variant has an isolation standard for the port (as the check below
    // finds it); a box ticked with another variant is not in force.
    bool isolation = isolationOption && isolationOption->Value && isolationOption->visible;
    // A check pass starts from no measurements and assumes isolation only in guided mode. It hides
    // the option until an isolation class with exactly one standard is found below.
    if (checkOnly) {
        ClearMeasurements();
        isolation = mode == CALMODE_GUIDED;
        m_hIsolationStandard = 0;
        if (isolationOption) {
            isolationOption->Value = false;
            isolationOption->visible = false;
        }
    }
    int remembered = 0;
    unsigned usable = 0;
    bool thruFound = false;
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type == "reflection") {
            const std::vector<int> found = SelectStandards(cls, m_nPort, 0, params, remembered);
            if (found.empty())
                return true;
            if (checkOnly) {
                // In ECAL mode a class counts each of its standards, otherwise it counts once. So
                // a class with four states adds 4 in ECAL mode but 1 in guided mode.
                usable += mode == CALMODE_ECAL ? unsigned(found.size()) : 1u;
                return true;
            }
            // With isolation on, the isolation standard is left out of the reflections, because
            // Apply takes its reflection from the isolation measurement.
            for (int s : found)
                if (!isolation || s != m_hIsolationStandard)
                    m_vRefl.push_back(AddKitMeasurement(type.c_str(), m_nPort, s, cls));
        } else if (type == "isolation" && isolation) {
            const std::vector<int> found = SelectStandards(cls, m_nPort, 0, params, remembered);
            if (found.size() != 1)
                return true;
            if (checkOnly) {
                if (isolationOption)
                    isolationOption->Value = isolationOption->visible = true;
                m_hIsolationStandard = found[0];
            } else if (!m_pIsol) {
                m_pIsol = AddKitMeasurement(type.c_str(), m_nPort, found[0], cls);
            }
        } else if (type == "transmission" && !thruFound) {
            int rev = 0;
            const std::vector<int> found = SelectStandards(cls, m_nPort, STANDARD_THRU, params, remembered, &rev);
            if (found.size() != 1)
                return true;
            thruFound = true;
            if (!checkOnly) {
                m_pThru = AddKitMeasurement(type.c_str(), m_nPort, found[0], cls);
                m_pThru->SetReversed(rev != 0);
            }
        }
        return true;
    });
    if (checkOnly)
        return (usable < 3 || !thruFound) ? (remembered ? remembered : -1) : 0;
    // Two reflections are enough with isolation, because Apply adds the isolation standard's
    // reflection as the third.
    if (!thruFound || m_vRefl.size() < (isolation ? 2u : 3u))
        return -1;
    for (CCalibrationMeasurement* m : m_vRefl)
        AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
    if (isolation || mode == CALMODE_CUSTOM) {
        // In custom mode an isolation measurement without a kit standard is made when none was
        // found, so its step is always offered.
        if (mode == CALMODE_CUSTOM && !m_pIsol)
            m_pIsol = AddMeasurement("isolation", m_nPort);
        if (CAL_ASSERT(m_pIsol, kSource, "CEnhancedResponseCalibration", "SetParams"))
            AddStep(m_pIsol, nullptr, nullptr, nullptr, 0, "", "");
    }
    AddStep(m_pThru, nullptr, nullptr, nullptr, 0, "", "");
    return 0;
}

int CEnhancedResponseCalibration::Apply(bool checkOnly)
{
    if (!m_pThru)
        return -2;
    if (ECalStatesReadAlike())
        return EndApply(APPLY_REFUSED, checkOnly);
    const unsigned n = m_pThru->Size();
    if (!checkOnly)
        BeginPendingTerms(n);
    const bool isolation = m_pIsol && m_pIsol->IsComplete(false);
    int result = 0;
    std::vector<cplx> values;
    std::vector<int> standards;
    CSParamMatrix S;
    for (unsigned i = 0; i < n; ++i) {
        CollectReflections(m_vRefl, i, values, standards);
        cplx ex = 0;
        // Once an isolation measurement is complete, every point must have it. Its reflection
        // joins the standards where it has a standard, its transmission becomes ex, and a missing
        // point ends with -2.
        if (isolation && m_pIsol->IsMeasured(i)) {
            if (m_pIsol->GetStandard(int(i))) {
                values.push_back(m_pIsol->Reflection(i));
                standards.push_back(m_pIsol->GetStandard(int(i)));
            }
            ex = m_pIsol->Transmission(i);
        } else if (isolation) {
            return EndApply(-2, checkOnly);
        }
        // Fewer than three reflections leave the three one-port terms underdetermined.
        if (values.size() < 3 || !m_pThru->IsMeasured(i))
            return EndApply(-2, checkOnly);
        const double f = m_pThru->GetFrequency(int(i));
        const cplx M21 = m_pThru->Transmission(i), M11 = m_pThru->Reflection(i);
        GetStandardSMatrix(m_pThru->GetStandard(int(i)), &S, f, m_pThru->IsReversed());
        cplx ed, er, es, et, el;
        // ex is passed to ComputeTransmissionTerms both as the measured isolation and as its
        // output term.
        if (!SolveOnePortTerms(values, standards, ed, er, es, f) ||
            !ComputeTransmissionTerms(ex, M21, M11, S, ed, er, es, ex, et, el, m_nPort)) {
            // The calibration is completed all the same; this point has no terms.
            result = -1;
            ed = er = es = et = el = cplx(NAN, NAN);
        }
        if (!checkOnly) {
            SetPendingFrequency(i, f);
            SetPendingTerm(m_pEd, i, ed);
            SetPendingTerm(m_pEr, i, er);
            SetPendingTerm(m_pEs, i, es);
            SetPendingTerm(m_pEt, i, et);
            SetPendingTerm(m_pEx, i, ex);
            SetPendingTerm(m_pEl, i, el);
        }
    }
    return EndApply(result, checkOnly, true);
}

void CEnhancedResponseCalibration::ProcessData(const SDataMatrixView* data, int kind)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CEnhancedResponseCalibration",
                         "ProcessData"))
        return;
    // A 7-column matrix holds a single port block starting at column 0. Otherwise each port's
    // block starts DATA_PARAM_CNT columns further on.
    const unsigned c = data->cols == 7 ? 0 : DATA_PARAM_CNT * unsigned(m_nPort);
    // Reflection is at c+1 and c+2 and transmission at c+3 and c+4, so a narrower matrix is left
    // untouched.
    if (data->cols < c + 5)
        return;
    const bool transmission = CorrectsKind(kind, CORR_S21, CORR_S12);
    const bool reciprocal = m_pReciprocalOption->Value;
    const std::vector<double>& grid = m_vFrequencies;
    std::size_t badRows = 0;
    double* fcol = data->Column(0);
    double* rre = data->Column(c + 1);
    double* rim = data->Column(c + 2);
    double* tre = data->Column(c + 3);
    double* tim = data->Column(c + 4);
    // k walks the rows by the view's stride, so row r is at index r*stride of each column.
    for (std::size_t r = 0, k = 0; r < data->rows; ++r, k += data->stride) {
        bool bad = false;
        const SBracket& b = FindBracket(grid, fcol[k]);
        const cplx ed = TermAt(m_pEd, b), er = TermAt(m_pEr, b), es = TermAt(m_pEs, b);
        const cplx x = cplx(rre[k], rim[k]) - ed;
        // Example: with ed = 0, er = 1 and es = 0, a measured 0.3+0.1i passes unchanged.
        cplx g = x / (er + es * x);
        // A row with a non-finite element has it written as 0. The row is counted once in badRows,
        // however many of its elements failed.
        if (!IsFinite(g)) {
            g = 0;
            bad = true;
        }
        if (transmission) {
            const cplx ex = TermAt(m_pEx, b), et = TermAt(m_pEt, b);
            // This uses g from before the reciprocal step below.
            cplx s21 = (cplx(tre[k], tim[k]) - ex) * (1.0 - es * g) / et;
            if (!IsFinite(s21)) {
                s21 = 0;
                bad = true;
            }
            if (reciprocal) {
                // The device is taken as reciprocal (S12 = S21): the thru path's echo is removed from S11.
                g -= TermAt(m_pEl, b) * s21 * s21;
                if (!IsFinite(g)) {
                    g = 0;
                    bad = true;
                }
            }
            tre[k] = s21.real();
            tim[k] = s21.imag();
        }
        rre[k] = g.real();
        rim[k] = g.imag();
        badRows += bad;
    }
    // Bad rows are reported once per call, with their count.
    if (badRows)
        LogBadData(badRows);
}
