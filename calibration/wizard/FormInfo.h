#pragma once
#include <QDialog>
#include <vector>

#include "CalInfoList.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// "Информация о калибровках": the calibrations that hold data with their check boxes, and the details
// of the selected one. A thin view over CCalInfoList; its fills fire nothing.
class TFormInfo : public QDialog {
public:
    // lock: the plug-in's calibration lock, held while an option changes.
    explicit TFormInfo(QWidget* owner = nullptr, const CSafeObject* lock = nullptr);

    // Fills the list (factory calibrations after the others) and shows the dialog modally; 1 after OK.
    int ShowInfo(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
                 const std::vector<CCustomCalibration*>& calibrations);
    // The fill of ShowInfo without showing.
    void Fill(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
              const std::vector<CCustomCalibration*>& calibrations);

    CCalInfoList& List() { return m_list; }

    QTableWidget* ListViewInfo = nullptr;
    QLabel *LabelRange = nullptr, *LabelPower = nullptr, *LabelDate = nullptr, *LabelCorrecrion = nullptr;
    QLabel* LabelNameCal = nullptr;
    QComboBox* ComboBoxOptions = nullptr;
    QPushButton* ButtonOK = nullptr;

private:
    void ShowDetails();
    void OnItemChanged(int row, int column);

    CCalInfoList m_list;
    bool m_bUpdating = false;
};
