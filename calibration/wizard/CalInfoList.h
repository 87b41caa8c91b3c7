#pragma once
// What the calibration information dialog shows: one row per calibration that holds data (then the
// factory calibrations), the details of the selected row, and the per-calibration option. No widgets.
#include <functional>
#include <string>
#include <vector>

class CCustomCalibration;
class CSafeObject;

struct SInfoRow {
    CCustomCalibration* calibration = nullptr;
    bool checked = false;
    std::string type;         // "Тип": the notation on one line
    std::string description;  // "Описание калибровки"
};

struct SInfoDetails {
    std::string range;       // "Частотный диапазон:"
    std::string power;       // "Мощность:"
    std::string correction;  // "Коррекция:"
    bool correctionRed = false;
    std::string kit;   // "Калибровочный набор/устройство:" (line breaks between names)
    std::string date;  // "Дата/время калибровки:"
    // "Вид коррекции:"
    std::vector<std::string> options;
    int optionIndex = -1;
    bool optionsEnabled = false;
    bool optionsVisible = false;
};

class CCalInfoList {
public:
    // lock: the plug-in's calibration lock, held while an option of a calibration changes.
    explicit CCalInfoList(const CSafeObject* lock = nullptr) : m_pLock(lock) {}

    // Fills the rows; the first row becomes selected (no row: details cleared).
    void Fill(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
              const std::vector<CCustomCalibration*>& calibrations);

    const std::vector<SInfoRow>& Rows() const { return m_vRows; }
    int Selected() const { return m_nSelected; }
    // Selects a row (-1 or a bad index: none) and fills its details.
    void Select(int row);
    const SInfoDetails& Details() const { return m_Details; }

    // The user ticked or unticked a row: reported through OnCalibrationEnabled when the tick differs from
    // the calibration's state; the details follow when it is the selected row.
    void SetChecked(int row, bool checked);
    // The user chose an entry of the option list.
    void ChooseOption(int index);

    // The calibration-enabled event (calibration, new state); the plug-in switches the calibration.
    std::function<void(CCustomCalibration*, bool)> OnCalibrationEnabled;

    // A frequency in MHz as whole hertz with a prefix, or "Н/Д" when it has no such value (not finite or
    // beyond 64 bits).
    static std::string FrequencyText(double mhz);

private:
    void FillDetails();

    const CSafeObject* m_pLock;
    bool m_bCorrectionOn = true;
    std::vector<SInfoRow> m_vRows;
    int m_nSelected = -1;
    SInfoDetails m_Details;
};
