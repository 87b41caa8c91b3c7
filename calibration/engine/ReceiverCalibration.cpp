/*
 * Builds the absolute-level calibration of one of four receivers, producing a per-frequency "norm"
 * factor. SetParams creates a "RCVPOWER" step on the port that feeds the receiver. When
 * "use_power_meter" is set, it also creates a "PMPOWER" step on that same port. Apply divides a
 * reference amplitude (the power-meter reading, or the nominal sweep level plus m_dPowerOffset) by
 * the receiver's magnitude at each point. ProcessData multiplies the receiver's column pair by the
 * interpolated factor. Serialize and Deserialize carry m_dPowerOffset as the "power_offset"
 * attribute of the calibration's param element.
 */
#include "ReceiverCalibration.h"

#include "CalAssert.h"
#include "CalDialogs.h"
#include "FormatArgs.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "ReceiverCalibration";
const char* const kShortNames[4] = {"A1", "B1", "A2", "B2"};
}  // namespace

CReceiverCalibration::CReceiverCalibration(int port, EReceiverName receiver, const char* name)
    : CCustomCalibration(name), m_nReceiver(EReceiverName(receiver & 3))
{
    const char* shortName = kShortNames[m_nReceiver];
    m_sId = std::string("RCV") + shortName;
    m_sNotation = FormatArgs(CalText("КМП\n%0"), shortName);
    m_sHint = FormatArgs(CalText("Коррекция мощности приёмника %0"), shortName);
    m_nPort = port;
    m_pNorm = AddErrorFactor("norm", port, true);
    SOption* powerList = m_pOptions->Add("power_list", "");
    powerList->visible = false;
    powerList->Value = true;
    m_pUsePowerMeter = m_pOptions->Add("use_power_meter", "");
}

int CReceiverCalibration::GetSourcePort() const
{
    // A1 and B2 are fed from port 0; B1 and A2 are fed from port 1.
    return (m_nReceiver == RECEIVER_A1 || m_nReceiver == RECEIVER_B2) ? 0 : 1;
}

void CReceiverCalibration::CompleteCalibration()
{
    // Each receiver gets its own bit; for example, B2 (3) sets CORR_RECEIVER0 shifted left by
    // three.
    m_nCorrectionMask = std::uint16_t(CORR_RECEIVER0 << m_nReceiver);
    CCustomCalibration::CompleteCalibration();
}

void CReceiverCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_pReceiverMsr = nullptr;
    m_pPowerMeterMsr = nullptr;
}

int CReceiverCalibration::SetParams(SCalParams*, int, bool checkOnly)
{
    if (checkOnly)
        return -1;
    ClearMeasurements();
    const int port = GetSourcePort();
    m_pReceiverMsr = AddMeasurement("RCVPOWER", port, this);
    AddStep(m_pReceiverMsr, nullptr, nullptr, nullptr, 0, "", "");
    // Apply reads this same option to decide whether the meter step exists, so its value must not
    // change between SetParams and Apply.
    if (m_pUsePowerMeter->Value) {
        m_pPowerMeterMsr = AddMeasurement("PMPOWER", port, this);
        AddStep(m_pPowerMeterMsr, nullptr, nullptr, nullptr, 0, "", "");
    }
    // -1 as the kit methods' "no kit calibration": the base then skips the kit description and
    // the verification, which a power calibration has neither of.
    return -1;
}

int CReceiverCalibration::Apply(bool checkOnly)
{
    if (checkOnly)
        return 0;
    if (!CAL_ASSERT_TEXT(m_pReceiverMsr != nullptr, "m_pReceiverMsr != NULL", kSource, "CReceiverCalibration",
                         "Apply"))
        return -1;
    const bool usePowerMeter = m_pUsePowerMeter->Value;
    if (usePowerMeter && !CAL_ASSERT_TEXT(m_pPowerMeterMsr != nullptr, "m_pPowerMeterMsr != NULL", kSource,
                                          "CReceiverCalibration", "Apply"))
        return -1;
    const unsigned n = m_pReceiverMsr->Size();
    for (unsigned i = 0; i < n; ++i)
        if (!m_pReceiverMsr->IsMeasured(i) || (usePowerMeter && !m_pPowerMeterMsr->IsMeasured(i)))
            return -2;

    // Level expected at the receiver: the nominal output of the feeding port plus the entered offset.
    const CSweepParameters& sweep = m_MeasSweep;
    const double source = GetSourcePort() == 0 ? sweep.dPower - sweep.V1
                                               : sweep.dPower - sweep.V2 + sweep.dPower2Offset;
    // Converts dB to amplitude as 10^(dB/20). On port 0 with dPower 0, V1 10 and no offset, source
    // is -10 dB and expected is about 0.316.
    const double expected = std::pow(10.0, 0.05 * (source + m_dPowerOffset));

    BeginPendingTerms(n);
    for (unsigned i = 0; i < n; ++i) {
        const double r = std::abs(m_pReceiverMsr->Reflection(i));
        // Each power-meter reading's real part is taken as dB and converted the same way, point by
        // point.
        const double a = usePowerMeter ? std::pow(10.0, 0.05 * m_pPowerMeterMsr->Reflection(i).real()) : expected;
        // Only the reading's magnitude is used, so the factor is real. A magnitude of 0.5 against
        // an expected 0.316 gives 0.632.
        const cplx norm(a / r, 0.0);
        // A zero (or lost) reading gives no factor at all; an infinite one would wipe out every later
        // measurement of the receiver.
        if (!(r > 0) || !IsFinite(norm))
            return EndApply(-1, false);
        SetPendingFrequency(i, m_pReceiverMsr->GetFrequency(int(i)));
        SetPendingTerm(m_pNorm, i, norm);
    }
    return EndApply(0, false);
}

void CReceiverCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CReceiverCalibration", "ProcessData"))
        return;
    // Each receiver owns a re/im column pair after the frequency column: A1 uses columns 1 and 2,
    // and B2 uses 7 and 8, which needs at least 9 columns.
    const unsigned c = 2u * m_nReceiver + 1u;
    if (data->cols < c + 2)
        return;
    double* fcol = data->Column(0);
    double* re = data->Column(c);
    double* im = data->Column(c + 1);
    // r counts rows while k advances by the stride. Each sample is scaled in place by the factor
    // interpolated at that row's column-0 frequency.
    for (std::size_t r = 0, k = 0; r < data->rows; ++r, k += data->stride) {
        const cplx v = cplx(re[k], im[k]) * InterpolateErrorFactor(m_pNorm, nullptr, fcol[k]);
        re[k] = v.real();
        im[k] = v.imag();
    }
}

int CReceiverCalibration::Deserialize(pugi::xml_node calibration)
{
    const int r = CCustomCalibration::Deserialize(calibration);
    if (r)
        return r;
    m_dPowerOffset = GetNodeDoubleValue(calibration, "param/@power_offset", 0.0);
    // A missing attribute yields the default 0. A non-finite value is also reset to 0, so the
    // nominal level alone is used.
    if (!std::isfinite(m_dPowerOffset))
        m_dPowerOffset = 0;
    return 0;
}

int CReceiverCalibration::Serialize(pugi::xml_node parent)
{
    const int r = CCustomCalibration::Serialize(parent);
    if (r)
        return r;
    // The element just written is the last one of this id under the parent.
    const std::string path = "calibration[@type='" + m_sId + "']/param";
    pugi::xpath_node_set found = parent.select_nodes(path.c_str());
    // Sorting puts the matches in document order, so the last one is the param element the base
    // call has just written.
    found.sort();
    if (!found.empty())
        AddAttribute(found[found.size() - 1].node(), "power_offset", m_dPowerOffset);
    return 0;
}
