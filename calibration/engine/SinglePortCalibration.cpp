/*
 * Builds the one-port calibration of a port from three or more reflection standards, deriving
 * directivity "ed", tracking "er" and source match "es" per point. SetParams gathers the
 * reflection standards of the kit's "SOLT" classes into m_vRefl and makes one step for each. Apply
 * evaluates the kit standards block by block and solves each point with SolveOnePortPoint.
 * ProcessData corrects the port's reflection pair through CorrectOnePortReflection, which walks
 * row blocks with the three term arrays.
 */
#include "SinglePortCalibration.h"

#include <algorithm>
#include <cmath>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"

namespace {
const char* kSource = "SinglePortCalibration";
}

CSinglePortCalibration::CSinglePortCalibration(int port, const char* name) : CCustomCalibration(name)
{
    SetPortIdentity(port, "SP", "S%0%0\nОП", "Однопортовая калибровка, порт %0");
    m_pEd = AddErrorFactor("ed", port, true);
    m_pEr = AddErrorFactor("er", port, true);
    m_pEs = AddErrorFactor("es", port, true);
}

void CSinglePortCalibration::CompleteCalibration()
{
    m_nCorrectionMask = m_nPort == 0 ? CORR_S11 : CORR_S22;
    CCustomCalibration::CompleteCalibration();
}

void CSinglePortCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_vRefl.clear();
}

bool CSinglePortCalibration::CanProcess(int kind)
{
    return CorrectsKind(kind, CORR_S11, CORR_S22);
}

int CSinglePortCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    if (!params || GetPort() != params->Port)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "SOLT");
    if (classCount <= 0)
        return -1;
    if (checkOnly)
        ClearMeasurements();
    int remembered = 0;
    unsigned usable = 0;
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type != "reflection")
            return true;
        const std::vector<int> found = SelectStandards(cls, m_nPort, 0, params, remembered);
        if (found.empty())
            return true;
        // In ECal mode the check counts every standard found; otherwise it counts one per class.
        // At least three are needed.
        if (checkOnly)
            usable += params->Mode == CALMODE_ECAL ? unsigned(found.size()) : 1u;
        else
            for (int s : found)
                m_vRefl.push_back(AddKitMeasurement(type.c_str(), m_nPort, s, cls));
        return true;
    });
    if (checkOnly)
        return usable >= 3 ? 0 : (remembered ? remembered : -1);
    // With fewer than three built measurements, SetParams fails with -1 before any step is added.
    if (m_vRefl.size() < 3)
        return -1;
    for (CCalibrationMeasurement* m : m_vRefl)
        AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
    return 0;
}

int CSinglePortCalibration::Apply(bool checkOnly)
{
    // An empty list means SetParams has not built the calibration, so -2 is returned without
    // calling EndApply.
    if (m_vRefl.empty())
        return -2;
    if (ECalStatesReadAlike())
        return EndApply(APPLY_REFUSED, checkOnly);
    const unsigned n = m_vRefl.front()->Size();
    if (!checkOnly)
        BeginPendingTerms(n);
    int result = 0;
    // The fit's rows (measured value, kit value) of one point; standard 0 enters as 0, 0.
    const std::size_t count = m_vRefl.size();
    // The scratch rows are sized for every standard, which is the most a single point can use.
    m_FitRows.Size(count);
    cplx* const M = m_FitRows.M.data();
    cplx* const G = m_FitRows.G.data();
    const SCalibrationPoint** const points = m_FitRows.points.data();
    // The kit is asked for a block of points at a time; a point's frequency is that of its first measured
    // standard.
    CStandardValues& kit = KitValues();
    double freq[CStandardValues::kBlock];
    // With n = 10 and a block size of 4, i0 takes 0, 4 and 8, and the last block has nb = 2.
    for (unsigned i0 = 0; i0 < n; i0 += CStandardValues::kBlock) {
        const unsigned nb = std::min(n - i0, CStandardValues::kBlock);
        for (unsigned j = 0; j < nb; ++j) {
            // The value -1 marks a point that no standard has measured; such a point later fails
            // the three-standard test.
            freq[j] = -1;
            for (CCalibrationMeasurement* m : m_vRefl)
                if (m->IsMeasured(i0 + j)) {
                    freq[j] = m->CommittedPoint(i0 + j).freq;
                    break;
                }
        }
        kit.Begin(freq, nb);
        for (CCalibrationMeasurement* m : m_vRefl)
            for (unsigned j = 0; j < nb; ++j)
                if (m->IsMeasured(i0 + j))
                    kit.Need(m->CommittedPoint(i0 + j).standard, j);
        // Standards are registered only for the points where they were measured, then the whole
        // block is evaluated at once.
        kit.Evaluate();
        for (unsigned j = 0; j < nb; ++j) {
            const unsigned i = i0 + j;
            unsigned k = 0;
            for (CCalibrationMeasurement* m : m_vRefl)
                if (m->IsMeasured(i))
                    points[k++] = &m->CommittedPoint(i);
            // A point with fewer than three measured standards ends the whole Apply with -2.
            if (k < 3)
                return EndApply(-2, checkOnly);
            cplx ed, er, es;
            if (!SolveOnePortPoint(kit, j, points, k, M, G, ed, er, es)) {
                // The calibration is completed all the same; this point has no terms.
                result = -1;
                // NaN terms mark the point as unsolved while the other points keep their terms.
                ed = er = es = cplx(NAN, NAN);
            }
            if (!checkOnly) {
                SetPendingFrequency(i, freq[j]);
                SetPendingTerm(m_pEd, i, ed);
                SetPendingTerm(m_pEr, i, er);
                SetPendingTerm(m_pEs, i, es);
            }
        }
    }
    return EndApply(result, checkOnly, true);
}

bool CorrectOnePortReflection(CCustomCalibration& cal, const SDataMatrixView* data, unsigned c,
                              const CErrorFactor* ed, const CErrorFactor* er, const CErrorFactor* es,
                              std::size_t* badPoints)
{
    const std::vector<double>& grid = cal.GetFrequencies();
    // With no grid there are no terms, so the data are left as they are and the call reports
    // success.
    if (grid.empty())
        return true;
    const STermArrays t[3] = {cal.TermArrays(ed, true), cal.TermArrays(er, true), cal.TermArrays(es, true)};
    const unsigned cols[2] = {c + 1, c + 2};
    std::size_t bad = 0;
    // ForEachRowBlock passes each block of rows with its frequencies and the two column pointers.
    // Each block's count of failed rows is added to bad.
    cal.ForEachRowBlock(data, cols, 2, [&](const SRowBlock& b, const double* f, double* const* d, bool& interpolated) {
        bad += CorrectOnePortBlock(b, grid.data(), f, d[0], d[1], t, interpolated);
    });
    if (badPoints) *badPoints = bad;
    return bad == 0;
}

void CSinglePortCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CSinglePortCalibration", "ProcessData"))
        return;
    const unsigned c = DATA_PARAM_CNT * unsigned(m_nPort);
    // This port's reflection pair at c + 1 and c + 2 must exist before any row is corrected.
    if (data->cols < c + 3)
        return;
    std::size_t bad = 0;
    if (!CorrectOnePortReflection(*this, data, c, m_pEd, m_pEr, m_pEs, &bad))
        LogBadData(bad);
}
