#include "UserCalibrationFrame.h"

#include <Assert.h>
#include <Catalogue.h>
#include <NumberFormat.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "CalibrationMeasurement.h"
#include "Etalonbank.h"

namespace {

const char* const kSource = "FrameUserCal";
const char* const kClass = "TFrameUserCalibration";

std::string GenderText(int gender)
{
    wchar_t buffer[33] = {};
    if (EbkGetStringByID(EBK_LIST_GENDERS, gender, buffer, 32) < 0) return {};
    std::string name;
    if (!WideToUtf8(buffer, name)) return {};
    const std::string text = GetKeywordText(name.c_str());
    return text == "0" ? name : text;
}

}  // namespace

CUserCalibrationFrame::CUserCalibrationFrame(CCustomCalibration* calibration, SCalParams* params,
                                             std::function<void()> onMeasure)
    : m_pCal(calibration), m_pParams(params), m_onMeasure(std::move(onMeasure))
{
}

void CUserCalibrationFrame::Changed()
{
    if (OnChanged) OnChanged();
}

// Whether the standard can serve a measurement at the port, and its row when it can. A standard whose
// record or connector cannot be read is not offered: nothing sure can be said of it.
bool CUserCalibrationFrame::Offer(int standard, bool thruStep, int port, SStandardRow& row) const
{
    StandardRecord rec{};
    // The range as the calibration takes the standard (a table's standard ends where its table does).
    if (CheckKitResult(GetStandardRecord(standard, rec)) != 0) return false;
    SEConnector connector;
    const int kit = m_pParams ? m_pParams->KitHandle : 0;
    if (!GetKitConnector(kit, rec.connector1, connector)) return false;
    if (rec.type != STANDARD_THRU) {
        if (!m_pParams || port < 0 || port > 1 || !IsSameConnector(connector, m_pParams->Connectors[port]))
            return false;
        // A standard kept for the other port (a kit per port, both of one connector) is not this port's, as
        // the calibration's own choice of standards has it.
        if (rec.ecalPort != -1 && rec.ecalPort != port) return false;
    }
    row.standard = standard;
    row.caption = GetKitParameter(standard, "label") + " " + connector.type;
    if (!thruStep) row.caption += " (" + GenderText(connector.gender) + ")";
    row.measured = false;
    for (unsigned i = 0; i < m_pCurrentMeasurement->Size() && !row.measured; ++i)
        row.measured = m_pCurrentMeasurement->GetStandard(int(i)) == standard;
    const std::string hz = TrSarvena("Гц");
    row.fmin = CalcOptimalValueString(rec.fmin, hz);
    row.fmax = CalcOptimalValueString(rec.fmax, hz);
    return true;
}

int CUserCalibrationFrame::SetStep(CCalibrationStep* step)
{
    m_pCurrentMeasurement = step ? step->Measurement[0] : nullptr;
    const int cls = m_pCurrentMeasurement ? m_pCurrentMeasurement->GetKitClass() : 0;
    int count = 0;
    if (cls) {
        count = EbkGetClassStandardCount(cls);
        if (CheckKitResult(count) != 0) count = 0;
    }
    const bool thruStep = m_pCurrentMeasurement && IsThruMeasurement(m_pCurrentMeasurement->GetName());
    const int port = m_pCurrentMeasurement ? m_pCurrentMeasurement->GetPort() : -1;
    std::size_t shown = 0;
    for (int k = 0; k < count; ++k) {
        EbkHandle standard = 0;
        if (CheckKitResult(EbkGetClassStandard(cls, k, &standard)) != 0) continue;
        SStandardRow row;
        if (!Offer(standard, thruStep, port, row)) continue;
        row.visible = true;
        row.enabled = true;
        if (shown < m_vRows.size())
            m_vRows[shown] = row;
        else
            m_vRows.push_back(row);
        ++shown;
    }
    for (std::size_t r = shown; r < m_vRows.size(); ++r) m_vRows[r].visible = false;
    m_nShown = shown;
    m_bHeads = cls != 0;
    // A step whose class offers no standard keeps the page's own button: the status asks for a press, and
    // without the button the step could never be measured.
    m_bMeasureVisible = !cls || shown == 0;
    m_bMeasureEnabled = m_bMeasureVisible;
    if (shown == 0)
        m_sStatus = TrSarvena("Нажмите кнопку для начала измерения");
    else if (thruStep)
        m_sStatus = TrSarvena("Выберите необходимое соединение для начала измерения.");
    else
        m_sStatus = TrSarvena("Выберите необходимую нагрузку для начала измерения.");
    Changed();
    return 0;
}

void CUserCalibrationFrame::SetStatus(const std::string& text)
{
    m_sStatus = text;
    Changed();
}

bool CUserCalibrationFrame::OnMeasureStandard(std::size_t row)
{
    if (!m_pCurrentMeasurement) {
        AssertFunction(__DATE__, kSource, kClass, "OnMeasureStandard", "m_pCurrentMeasurement != NULL", __LINE__);
        return false;
    }
    if (row >= m_nShown || !m_vRows[row].enabled) return false;
    if (!m_onMeasure) {
        AssertFunction(__DATE__, kSource, kClass, "OnMeasureStandard", "FOnMeasureStandard != NULL", __LINE__);
        return false;
    }
    m_pCurrentMeasurement->SetStandard(m_vRows[row].standard);
    // No second press while the step measures: the page is shown anew when it ends.
    for (SStandardRow& r : m_vRows) r.enabled = false;
    Changed();
    m_onMeasure();
    return true;
}

void CUserCalibrationFrame::ButtonMeasureClick()
{
    if (!m_bMeasureVisible || !m_bMeasureEnabled) return;
    m_bMeasureEnabled = false;
    Changed();
    if (m_onMeasure) m_onMeasure();
}
