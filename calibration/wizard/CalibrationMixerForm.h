#pragma once
#include <QDialog>

#include "CalDialogs.h"

class QCheckBox;
class QPushButton;
class TOltSpinEdit;

// "Параметры калибровки" of the mixer calibration: the local oscillator's range and power, the two
// coefficients of F2 = C1 · F1 + C2 · Fг and the generator options; F2 is shown and checked against the
// instrument's limits. The calibration fills it from SMixerFormFields and reads it back after OK.
class TCalibrationMixerForm : public QDialog {
public:
    explicit TCalibrationMixerForm(QWidget* owner = nullptr);

    void SetFrequencyLimits(double lower, double upper);
    // Fills every control in the calibration's order (limits first), signals blocked, then shows F2.
    void SetFields(const SMixerFormFields& fields);
    // The editable values and the check boxes (limits and the shown-only fields stay as they are).
    void GetFields(SMixerFormFields& fields) const;
    // Fills, shows modally and, on 1, reads back. 1 = OK, 2 = Cancel.
    int Execute(SMixerFormFields& fields);

    void RecalcF2();
    void ButtonOKClick();
    void CheckBoxUnmanagedGenClick();
    // Whether an F2 end is shown as out of range (red).
    bool IsMarked(const TOltSpinEdit* edit) const;

    TOltSpinEdit *StartF1 = nullptr, *StopF1 = nullptr, *EditP1 = nullptr;
    TOltSpinEdit *StartLO = nullptr, *StopLO = nullptr, *EditGenPower = nullptr;
    TOltSpinEdit *EditC1 = nullptr, *EditC2 = nullptr;
    TOltSpinEdit *StartF2 = nullptr, *StopF2 = nullptr, *EditP2 = nullptr;
    QCheckBox *CheckBoxExtRefGenVX7 = nullptr, *CheckBoxExtRefGenSQ5 = nullptr;
    QCheckBox *CheckBoxUnmanagedGen = nullptr, *CheckBoxNoWaitLOSync = nullptr;
    QPushButton *ButtonOK = nullptr, *ButtonCancel = nullptr;

private:
    void Mark(TOltSpinEdit* edit, bool red);

    double m_lower = 0;
    double m_upper = 0;
};

// What the engine asks of the user interface, answered with this plug-in's dialogs: message boxes through
// the platform's service, the mixer form as a modal dialog without owner.
class CQtCalDialogs : public ICalDialogs {
public:
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
    void ShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags) override;
    int ExecuteMixerForm(SMixerFormFields& fields) override;
};
