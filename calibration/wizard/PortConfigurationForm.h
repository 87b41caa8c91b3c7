#pragma once
#include <QDialog>

#include "NetworkModelSettings.h"

class QCheckBox;
class QPushButton;
class TOltSpinEdit;

// "Конфигурация портов": reference impedances, their conversion switch and the port-2 power offset.
class TFormPortConfiguration : public QDialog {
public:
    explicit TFormPortConfiguration(QWidget* owner = nullptr);
    void SetConfiguration(const SPortConfiguration& c);
    SPortConfiguration GetConfiguration() const;

    TOltSpinEdit *MSEZref1 = nullptr, *MSEZref2 = nullptr, *MSEPort2PwrOffset = nullptr;
    QCheckBox* CBUseZConv = nullptr;
    QPushButton *ButtonOK = nullptr, *ButtonCancel = nullptr;
};
