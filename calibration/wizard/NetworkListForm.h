#pragma once
#include <QDialog>

#include "NetworkCorrectionList.h"

class QAction;
class QComboBox;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class TOltSpinEdit;

// "Выбор модели": the circuit topology and its four values.
class TFormCircuit : public QDialog {
public:
    explicit TFormCircuit(QWidget* owner = nullptr);
    // Selects the topology, adapts the controls to it, then sets the values (brought into their limits).
    void SetParams(const SCircuitParameters& p);
    SCircuitParameters GetParams() const;
    // Picture, labels, units and limits of the current topology; the values are set again.
    void CBCircuitTypeChange();

    QComboBox* CBCircuitType = nullptr;
    QLabel* ImageCircuit = nullptr;
    QLabel *LElem1 = nullptr, *LElem2 = nullptr, *LResis1 = nullptr, *LResis2 = nullptr;
    TOltSpinEdit *MSEElement1 = nullptr, *MSEElement2 = nullptr, *MSEResistor1 = nullptr, *MSEResistor2 = nullptr;
    QPushButton* ButtonOK = nullptr;
};

// "Параметры линии": delay, characteristic impedance, losses.
class TFormParamLine : public QDialog {
public:
    explicit TFormParamLine(QWidget* owner = nullptr);
    // dt in nanoseconds.
    void SetParams(const SLineParameters& p);
    SLineParameters GetParams() const;

    TOltSpinEdit *OltSpinEdit_dt = nullptr, *OltSpinEdit_ZL = nullptr, *OltSpinEdit_RLoss = nullptr,
                 *OltSpinEdit_RdB = nullptr;
    QLabel* ImageLine = nullptr;  // the line with its delay and impedance marked
    QPushButton* ButtonOK = nullptr;
};

// "Встраивание/исключение цепей": a thin view over NetworkCorrectionList.
class TFormNetworkList : public QDialog {
public:
    explicit TFormNetworkList(NetworkCorrectionList& list, QWidget* owner = nullptr);
    ~TFormNetworkList() override;

    // Refreshes the list, loads the first row and shows the dialog modally: 1 after OK, 2 otherwise. Edits
    // of a dialog closed by its frame stay pending for the next opening.
    int ShowModal();
    // The grid, the editor and the buttons from the list (signals blocked: filling edits nothing).
    void Fill();

    QTableWidget* NetworkList = nullptr;
    QRadioButton *RadioButtonPort1 = nullptr, *RadioButtonPort2 = nullptr;
    QRadioButton *RadioButtonDeemb = nullptr, *RadioButtonEmb = nullptr;
    QCheckBox *CBInvert = nullptr, *CBDisable = nullptr;
    QComboBox* ComboBoxType = nullptr;
    QPushButton* ButtonS2P = nullptr;
    QLabel *LabelFileName = nullptr, *LabelS2P = nullptr;
    QPushButton *ButtonAdd = nullptr, *ButtonRemove = nullptr, *ButtonOK = nullptr, *ButtonCancel = nullptr,
                *ButtonApply = nullptr;
    TFormCircuit* FormCircuit = nullptr;
    TFormParamLine* FormParamLine = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Ins and Del on the grid.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditorToList();
    std::string OpenS2P();

    NetworkCorrectionList& m_list;
};
