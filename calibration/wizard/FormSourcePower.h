#pragma once
#include "PowerCalibrationForm.h"

class QCheckBox;
class TOltSpinEdit;

// "Коррекция выходной мощности": connects the power meter, runs the source power correction of port 1 or
// port 2 with an offset and an allowed excursion, shows its progress, and switches each port's correction.
// The run itself is the plug-in's; it drives this dialog through ISourcePowerDialog.
class TFormSourcePowerCalibration : public TPowerDialog<ISourcePowerDialog> {
public:
    explicit TFormSourcePowerCalibration(QWidget* owner = nullptr);

    void SetPowerMeterConnected(bool connected) override;
    void SetProgress(double value) override { ApplyProgress(value); }
    void SetPortPower(int port, double dBm) override;
    int Execute() override;
    void SetEvents(const SEvents& events) override { m_Events = events; }
    void EnableCorrection(int port, bool enable) override;
    void SetCorrectionEnabled(int port, bool enabled) override;
    bool GetCorrectionEnabled(int port) override;
    void StoreCorrectionStates() override;

    void ButtonCalClick(QPushButton* sender);

    TOltSpinEdit *MSEPower1 = nullptr, *MSEPower2 = nullptr;
    TOltSpinEdit *MSEOffset1 = nullptr, *MSEOffset2 = nullptr;
    TOltSpinEdit* MSEExcursion = nullptr;
    QCheckBox *CBCorr1 = nullptr, *CBCorr2 = nullptr;
    QPushButton *ButtonCal1 = nullptr, *ButtonCal2 = nullptr;

private:
    void OffsetChanged(int port);

    SEvents m_Events;
    bool m_bStored[2] = {false, false};
    double m_dPower[2] = {0, 0};
};
