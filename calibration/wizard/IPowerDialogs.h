#pragma once
// What the power calibration runs need of their two dialogs: the source power dialog ("Коррекция выходной
// мощности") and the receiver dialog ("Коррекция приёмников"). The Qt dialogs implement these interfaces;
// the plug-in only ever talks to them through here, so the runs work headless (the logging stand-ins below)
// and in tests (fakes that stop a run).
//
// Conventions for every caller and implementer:
// - Ports are 0-based: 0 = port 1, 1 = port 2. Receivers are numbered as EReceiverName: 0 A1, 1 B1, 2 A2,
//   3 B2 (A1 and B2 are fed from port 1, B1 and A2 from port 2).
// - Levels are in dBm (absolute) and offsets/deviations in dB (relative). Frequencies are in Hz.
// - Every call comes in the GUI thread. The plug-in owns nothing it is given here; the dialog must outlive
//   the plug-in's use of it (SetPowerDialogs(nullptr, ...) before destroying it).
// - Progress: SetProgress(0) starts a run (the dialog turns "running": the pressed "Калибровка" reads
//   "Прервать", other controls disabled, the bar shown); a value strictly between 0 and 1 is the part done
//   (bar = value * 100); 1 or more ends the run (not running, bar hidden, controls back). While running,
//   the "Калибровка" button is the stop: the dialog calls its own SetProgress(1), IsRunning() turns false
//   and every wait of the run ends at once.
// - Events flow back through the callbacks of SetEvents; the plug-in sets them once, before Execute.
#include <functional>
#include <string>
#include <vector>

// The part both power dialogs share: the power meter's connection, its identification, the run's progress
// and the messages of the run (shown owned by the dialog).
class IPowerDialog {
public:
    virtual ~IPowerDialog() = default;
    // Shows the meter as connected ("Отключить", "подключен") or not ("Подключить", "не подключен", the
    // identification becomes "-"); the "Калибровка" buttons are enabled with the connection.
    virtual void SetPowerMeterConnected(bool connected) = 0;
    // The meter's "*IDN?" answer as shown; it becomes the "calkit" text of the calibrations the runs make.
    virtual void SetPowerMeterInfo(const std::string& info) = 0;
    virtual std::string GetPowerMeterInfo() = 0;
    // See the progress convention above.
    virtual void SetProgress(double value) = 0;
    // True between SetProgress(0) and SetProgress(>= 1) (also when the dialog's stop button gave the 1).
    virtual bool IsRunning() = 0;
    // The port's nominal output power (dBm) without offset; the dialogs show offset + power.
    virtual void SetPortPower(int port, double dBm) = 0;
    // Shows the dialog modally; 1 = OK, anything else = cancelled.
    virtual int Execute() = 0;
    // True while the dialog is on screen (the meter's connection reports go only to showing dialogs).
    virtual bool IsShowing() = 0;
    // A message box owned by the dialog (flags and answers as platform::MessageBox).
    virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

// The source power dialog.
class ISourcePowerDialog : public IPowerDialog {
public:
    struct SEvents {
        // The "Подключить"/"Отключить" button.
        std::function<void()> onPowerMeterConnect;
        // The "Калибровка" button of a port (when not running): port 0/1, the allowed deviation
        // "Допустимое отклонение мощности" (dB, 0.1 .. 3, default 0.5), the port's "Смещение" (dB).
        std::function<void(int port, double excursion, double offset)> onPowerCalibration;
    };
    virtual void SetEvents(const SEvents& events) = 0;
    // Enables or disables the port's "Включена" check box (enabled when the port has correction data).
    virtual void EnableCorrection(int port, bool enable) = 0;
    // Checks the port's "Включена" box and keeps the value as the port's stored state.
    virtual void SetCorrectionEnabled(int port, bool enabled) = 0;
    // The port's stored state.
    virtual bool GetCorrectionEnabled(int port) = 0;
    // Copies the two check boxes into the stored states (after OK).
    virtual void StoreCorrectionStates() = 0;
};

// The receiver dialog.
class IReceiversDialog : public IPowerDialog {
public:
    struct SEvents {
        std::function<void()> onPowerMeterConnect;
        // The "Калибровка" button (when not running): the receiver chosen in the selector (0 A1 .. 3 B2),
        // its "Смещение" (dB), whether "Использовать для калибровки приёмников" is checked.
        std::function<void(int receiver, double offset, bool usePowerMeter)> onReceiverCalibration;
    };
    virtual void SetEvents(const SEvents& events) = 0;
    // Whether the device supports output-power correction: the "use the power meter" box is enabled only
    // when it does, and checked when it does not.
    virtual void SetPowerListSupported(bool supported) = 0;
    // The receiver's offset (dB) shown.
    virtual void SetPowerOffset(int receiver, double dB) = 0;
    // Enables the receiver's correction switch (it has data).
    virtual void SetCalibrationPresent(int receiver, bool present) = 0;
    virtual void SetCorrectionEnabled(int receiver, bool enabled) = 0;
    // The receiver's stored switch state.
    virtual bool GetCorrectionEnabled(int receiver) = 0;
    // Copies the working switch states into the stored ones (after OK).
    virtual void StoreSettings() = 0;
};
