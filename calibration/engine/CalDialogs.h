#pragma once
#include <string>

// The fields of the mixer calibration's parameter dialog ("Параметры калибровки", the form
// TCalibrationMixerForm): what the calibration fills in and reads back. Frequencies in Hz, powers in dBm.
struct SMixerFormFields {
    double lowerLimit = 0;  // allowed F2 range (SetFrequencyLimits)
    double upperLimit = 0;
    double StartF1 = 0;  // shown only
    double StopF1 = 0;
    double StartLO = 0;
    double StopLO = 0;
    double EditC1 = 1;
    double EditC2 = -1;
    double EditP1 = 0;  // shown only
    double EditP2 = 0;
    double EditGenPower = 0;
    bool CheckBoxExtRefGenVX7 = false;
    bool CheckBoxExtRefGenSQ5 = false;
    bool CheckBoxExtRefGenSQ5Enabled = true;
    bool CheckBoxUnmanagedGen = false;
    bool CheckBoxNoWaitLOSync = false;

    double StartF2() const { return EditC1 * StartF1 + EditC2 * StartLO; }
    double StopF2() const { return EditC1 * StopF1 + EditC2 * StopLO; }
    // An F2 frequency the instrument can set (the limits themselves included; NaN never).
    bool F2InLimits(double f) const { return f >= lowerLimit && f <= upperLimit; }
    // The dialog accepts OK only then: both ends of the F2 range within the limits. With a negative C1 the
    // range descends, so each end is tested against both limits, not only start against the lower one.
    bool F2WithinLimits() const { return F2InLimits(StartF2()) && F2InLimits(StopF2()); }
};

// What the engine asks of the user interface. The plug-in installs an implementation over its dialogs;
// without one, messages go to the event log and questions get their default answer, so the engine runs
// and tests without widgets.
class ICalDialogs {
public:
    virtual ~ICalDialogs() = default;
    // flags: 0x10 error icon, 0x30 warning icon, 0x40 information icon (message-box style). Returns the
    // button pressed (1 = OK).
    virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // The same without waiting for the user.
    virtual void ShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags)
    {
        ShowMessage(text, caption, flags);
    }
    // Shows the mixer calibration's parameter dialog modally over the fields and returns its modal result
    // (1 = OK, the fields then hold the user's values; 2 = Cancel). Without a form the fields are taken as
    // they were filled, which the dialog's OK would do: 1 when their F2 range lies within the limits, else 2.
    virtual int ExecuteMixerForm(SMixerFormFields& fields) { return fields.F2WithinLimits() ? 1 : 2; }
};

enum : unsigned {
    CAL_MB_ICONERROR = 0x10,
    CAL_MB_ICONWARNING = 0x30,
    CAL_MB_ICONINFORMATION = 0x40,
};

// The installed implementation (nullptr = log only). Not owned.
void SetCalDialogs(ICalDialogs* dialogs);
ICalDialogs* GetCalDialogs();
// Shows through the installed implementation, or logs.
int CalShowMessage(const std::string& text, const std::string& caption, unsigned flags);
void CalShowMessageAsync(const std::string& text, const std::string& caption, unsigned flags);
// The mixer dialog through the installed implementation, or its default answer.
int CalExecuteMixerForm(SMixerFormFields& fields);

// Text through the message catalogue (text domain "Sarvena").
std::string CalText(const char* msgid);
