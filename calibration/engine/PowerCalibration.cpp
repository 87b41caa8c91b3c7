/*
 * Builds a per-port output-power correction calibration. SetParams creates its single "SRCPOWER"
 * measurement step. Apply copies each measured point's frequency and reading into the "offset"
 * error factor through the pending-term calls that EndApply closes. ProcessData only drives
 * interpolation of that factor. The hidden "power_list" option gates Deserialize: once it is
 * cleared, loading a saved calibration shows a warning and fails with -5.
 */
#include "PowerCalibration.h"

#include "CalAssert.h"
#include "CalDialogs.h"
#include "FormatArgs.h"

namespace {
const char* kSource = "PowerCalibration";
}

CSourcePowerCalibration::CSourcePowerCalibration(int port, const char* name) : CCustomCalibration(name)
{
    // Ports are zero-based, while the id, notation and hint are one-based: port 0 gives "SRC1" and
    // the notation and hint carry 1.
    const std::string p = std::to_string(port + 1);
    m_sId = FormatArgs("SRC%0", p.c_str());
    m_sNotation = FormatArgs(CalText("КВМ%0"), p.c_str());
    m_sHint = FormatArgs(CalText("Коррекция выходной мощности, порт %0"), p.c_str());
    m_nPort = port;
    m_pOffset = AddErrorFactor("offset", port, true);
    // Cleared by the data path when the device has no output-power correction.
    m_pPowerList = m_pOptions->Add("power_list", "");
    m_pPowerList->visible = false;
    m_pPowerList->Value = true;
}

void CSourcePowerCalibration::CompleteCalibration()
{
    // Port 0 selects CORR_SOURCE1 and any other port CORR_SOURCE2. The mask is set before the base
    // completes the calibration.
    m_nCorrectionMask = m_nPort == 0 ? CORR_SOURCE1 : CORR_SOURCE2;
    CCustomCalibration::CompleteCalibration();
}

void CSourcePowerCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    // Resetting the cached pointer after the base clears the measurements lets Apply's assertion
    // catch a calibration whose SetParams has not rebuilt the step.
    m_pPowerMsr = nullptr;
}

bool CSourcePowerCalibration::CanProcess(int kind)
{
    return CorrectsKind(kind, CORR_SOURCE1, CORR_SOURCE2);
}

int CSourcePowerCalibration::SetParams(SCalParams*, int, bool checkOnly)
{
    // A check pass builds nothing and leaves every member as it was.
    if (checkOnly)
        return -1;
    ClearMeasurements();
    m_pPowerMsr = AddMeasurement("SRCPOWER", m_nPort, this);
    AddStep(m_pPowerMsr, nullptr, nullptr, nullptr, 0, "", "");
    // -1 as the kit methods' "no kit calibration": the base then skips the kit description and
    // the verification, which a power calibration has neither of.
    return -1;
}

int CSourcePowerCalibration::Apply(bool checkOnly)
{
    if (checkOnly)
        return 0;
    if (!CAL_ASSERT_TEXT(m_pPowerMsr != nullptr, "m_pPowerMsr != NULL", kSource, "CSourcePowerCalibration", "Apply"))
        return -1;
    const unsigned n = m_pPowerMsr->Size();
    for (unsigned i = 0; i < n; ++i)
        if (!m_pPowerMsr->IsMeasured(i))
            return -2;  // a grid frequency of -1 would make the whole table meaningless
    // Terms are staged for all n points and committed only by EndApply, so the -2 return above
    // leaves the stored table untouched.
    BeginPendingTerms(n);
    for (unsigned i = 0; i < n; ++i) {
        SetPendingFrequency(i, m_pPowerMsr->GetFrequency(int(i)));
        // The reading is stored as the offset as it stands, with no kit or reference arithmetic
        // applied to it.
        SetPendingTerm(m_pOffset, i, m_pPowerMsr->Reflection(i));
    }
    return EndApply(0, false);
}

void CSourcePowerCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CSourcePowerCalibration", "ProcessData"))
        return;
    // The loop stops as soon as m_bInterpolated is set, so later rows are not visited. Only column
    // 0 of each row is read, and the matrix itself is never written.
    for (std::size_t r = 0; r < data->rows && !m_bInterpolated; ++r)
        InterpolateErrorFactor(m_pOffset, nullptr, data->At(r, 0));
}

int CSourcePowerCalibration::Deserialize(pugi::xml_node calibration)
{
    if (!m_pPowerList->Value) {
        CalShowMessageAsync(CalText("Невозможно применить выбранную калибровку, так как прибор не поддерживает "
                                    "функцию коррекции выходной мощности!"),
                            CalText("Внимание!"), CAL_MB_ICONWARNING);
        return -5;
    }
    return CCustomCalibration::Deserialize(calibration);
}
