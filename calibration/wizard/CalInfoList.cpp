/*
 * Builds the model behind the calibration information dialog. Fill turns each calibration with a
 * nonzero correction mask, then each factory calibration, into a row and selects the first. Select
 * and FillDetails derive the texts for the selected row. SetChecked reports tick changes through
 * OnCalibrationEnabled and refreshes the details. ChooseOption writes the reciprocal option or the
 * two-port correction type, under the lock when one was given. The option list holds the
 * reciprocal option or the three port choices, never both, and the reciprocal option is checked
 * first.
 */
#include "CalInfoList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Calibration.h"
#include "Calibration2Port.h"
#include "Catalogue.h"
#include "ConversionZ.h"
#include "FormatArgs.h"
#include "NumberFormat.h"
#include "SafeObject.h"

namespace {

std::string Tr(const char* text)
{
    return TrSarvena(std::string(text));
}

// Null when the calibration is null, when it has no option list, or when the list has no option of
// that name.
SOption* ReciprocalOption(CCustomCalibration* c)
{
    CCalibrationOptionList* list = c ? c->GetOptionList() : nullptr;
    return list ? list->GetOption(Tr("Коррекция для взаимных устройств")) : nullptr;
}

CTwoPortCalibration* TwoPort(CCustomCalibration* c)
{
    // Only a calibration whose "id" parameter is "TP12" is cast, and a failed cast still gives
    // null.
    return c && c->GetParameter("id") == "TP12" ? dynamic_cast<CTwoPortCalibration*>(c) : nullptr;
}

}  // namespace

std::string CCalInfoList::FrequencyText(double mhz)
{
    const double hz = mhz * 1e6;
    // Whole hertz must fit a signed 64-bit number; anything else has no value to show.
    if (!std::isfinite(hz) || hz >= 9223372036854775808.0 || hz < -9223372036854775808.0) return Tr("Н/Д");
    // The cast truncates toward zero: 1.2345678 MHz is 1234567.8 Hz, passed on as 1234567 Hz.
    return CalcOptimalValueString(double(static_cast<std::int64_t>(hz)), Tr("Гц"));
}

void CCalInfoList::Fill(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
                        const std::vector<CCustomCalibration*>& calibrations)
{
    m_bCorrectionOn = correctionOn;
    m_vRows.clear();
    // The selection is reset before the rows are rebuilt, so no index into the old rows survives.
    m_nSelected = -1;
    auto add = [&](CCustomCalibration* c, std::string description) {
        SInfoRow row;
        row.calibration = c;
        row.checked = c->IsEnabled();
        row.type = ReplaceAll(c->GetParameter("notation"), "\r\n", " ");
        row.description = std::move(description);
        m_vRows.push_back(std::move(row));
    };
    for (CCustomCalibration* c : calibrations) {
        // Null entries and calibrations that correct nothing get no row.
        if (!c || c->GetCorrectionMask() == 0) continue;
        add(c, c->GetParameter("name"));
        // The reference-impedance conversion comes from no calibration description: it is named here, as
        // the indicator names it.
        if (dynamic_cast<CConversionZ*>(c) && m_vRows.back().type.empty() && m_vRows.back().description.empty()) {
            m_vRows.back().type = "Z0";
            m_vRows.back().description = Tr("Преобразование импеданса");
        }
    }
    for (std::size_t i = 0; i < factory.size(); ++i)
        if (factory[i] && factory[i]->GetCorrectionMask() != 0)
            add(factory[i], FormatArgs(Tr("Фабричная калибровка (порт %0)"), std::to_string(i + 1).c_str()));
    Select(m_vRows.empty() ? -1 : 0);
}

void CCalInfoList::Select(int row)
{
    m_nSelected = row >= 0 && row < int(m_vRows.size()) ? row : -1;
    FillDetails();
}

void CCalInfoList::FillDetails()
{
    m_Details = SInfoDetails();
    if (m_nSelected < 0) return;  // all blank, the option list hidden
    const SInfoRow& row = m_vRows[std::size_t(m_nSelected)];
    CCustomCalibration* c = row.calibration;
    SInfoDetails& d = m_Details;
    d.optionsVisible = true;
    // The default entry always comes first, so index 0 means the default for both kinds of option.
    d.options = {Tr("По умолчанию")};
    d.optionIndex = 0;

    const std::vector<double>& f = c->GetFrequencies();
    if (!c->GetParameter("id").empty() && !f.empty()) {
        // The band the calibration covers: a frequency list holds its points in the order the user gave them,
        // its first and last need not be its ends. A grid with a value that is not a number shows its ends.
        double lowest = f.front(), highest = f.back();
        if (std::all_of(f.begin(), f.end(), [](double v) { return std::isfinite(v); })) {
            const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
            lowest = *lo;
            highest = *hi;
        }
        // For example, points 3000, 1000 and 2000 MHz give lowest 1000 and highest 3000, with "3
        // точек".
        d.range = FormatArgs("%0 - %1, %2 %3", FrequencyText(lowest).c_str(), FrequencyText(highest).c_str(),
                             std::to_string(f.size()).c_str(), Tr("точек").c_str());
        const double power = c->GetCalSweep().dPower;
        d.power = std::isfinite(power) ? CalcOptimalValueString(power, Tr("дБм")) : Tr("Н/Д");
    } else {
        d.range = d.power = Tr("Н/Д");
    }

    if (m_bCorrectionOn) {
        d.correction = row.checked ? Tr("Включена") : Tr("Выключена");
    } else {
        d.correction = Tr("ВСЕ КОРРЕКЦИИ ОТКЛЮЧЕНЫ");
        d.correctionRed = true;
    }

    d.kit = c->GetParameter("calkit");
    // Any ';' after the first character splits the kit names onto separate lines, one per "; "
    // separator.
    if (d.kit.find(';', 1) != std::string::npos) d.kit = ReplaceAll(d.kit, "; ", "\n");
    d.date = c->GetParameter("time");

    if (SOption* o = ReciprocalOption(c)) {
        d.optionsEnabled = true;
        d.options.push_back(o->name);
        d.optionIndex = o->Value ? 1 : 0;
    } else if (CTwoPortCalibration* tp = TwoPort(c)) {
        d.optionsEnabled = true;
        d.options = {Tr("Порты 1-2 (по умолчанию)"), Tr("Порт 1"), Tr("Порт 2")};
        const int sel = tp->GetCorrType();
        // A correction type outside 0..2 leaves no entry selected.
        d.optionIndex = sel >= 0 && sel <= 2 ? sel : -1;
    }
}

void CCalInfoList::SetChecked(int row, bool checked)
{
    if (row < 0 || row >= int(m_vRows.size())) return;
    m_vRows[std::size_t(row)].checked = checked;
    // The stored tick changes in any case. The event and the detail refresh need both a handler
    // and a selected row.
    if (!OnCalibrationEnabled || m_nSelected < 0) return;
    CCustomCalibration* c = m_vRows[std::size_t(row)].calibration;
    if (!c) return;
    // Comparing with IsEnabled keeps a calibration from being told to take the state it already
    // has.
    if (checked != c->IsEnabled()) OnCalibrationEnabled(c, checked);
    if (row == m_nSelected) FillDetails();
}

void CCalInfoList::ChooseOption(int index)
{
    // With no row selected, or a negative index meaning no entry was chosen, nothing changes.
    if (m_nSelected < 0 || index < 0) return;
    CCustomCalibration* c = m_vRows[std::size_t(m_nSelected)].calibration;
    // The processing thread applies the calibrations under the same lock.
    auto change = [&] {
        if (SOption* o = ReciprocalOption(c))
            o->Value = index == 1;
        else if (CTwoPortCalibration* tp = TwoPort(c); tp && index <= 2)
            tp->SetCorrType(std::int8_t(index));
    };
    // Without a lock, the change is made directly.
    if (m_pLock) {
        CSafeLock lock(*m_pLock);
        change();
    } else {
        change();
    }
    m_Details.optionIndex = index;
}
