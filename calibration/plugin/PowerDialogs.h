#pragma once
// The headless stand-ins of the two power dialogs (the interfaces and their conventions: IPowerDialogs.h,
// on the wizard's side, where the Qt dialogs implement them).
#include <functional>
#include <string>
#include <vector>

#include "IPowerDialogs.h"

// Headless stand-ins: they keep the state the plug-in gives them, log every call ("<dialog>: <call>") to
// the program's log and to Log(), and never block. Execute answers ExecuteResult (1 = OK by default).
// Message boxes go to the platform's message-box service (headless: logged, scripted answers).
class CLoggingPowerDialogBase {
public:
    const std::vector<std::string>& Log() const { return m_vLog; }
    void ClearLog() { m_vLog.clear(); }
    int ExecuteResult = 1;
    bool Showing = false;  // what IsShowing answers outside Execute
    // Runs inside Execute while the dialog counts as showing: what a user would do in the modal dialog.
    std::function<void()> WhileShown;
    double Progress() const { return m_dProgress; }
    double PortPower(int port) const { return (port == 0 || port == 1) ? m_dPortPower[port] : 0; }
    bool Connected() const { return m_bConnected; }

protected:
    explicit CLoggingPowerDialogBase(std::string name) : m_sName(std::move(name)) {}
    void Write(const std::string& call);
    int Message(const std::string& text, const std::string& caption, unsigned flags);
    void DoSetPowerMeterConnected(bool connected);
    void DoSetPowerMeterInfo(const std::string& info);
    void DoSetProgress(double value);
    void DoSetPortPower(int port, double dBm);
    // Logs the call and runs WhileShown as the modal dialog's time.
    int DoExecute();

    std::string m_sName;
    std::vector<std::string> m_vLog;
    std::string m_sInfo = "-";
    bool m_bConnected = false;
    bool m_bRunning = false;
    bool m_bInExecute = false;
    double m_dProgress = 0;
    double m_dPortPower[2] = {0, 0};
};

// The operations both dialogs share, for either interface.
template <class Interface>
class TLoggingPowerDialog : public Interface, public CLoggingPowerDialogBase {
public:
    void SetPowerMeterConnected(bool connected) override { DoSetPowerMeterConnected(connected); }
    void SetPowerMeterInfo(const std::string& info) override { DoSetPowerMeterInfo(info); }
    std::string GetPowerMeterInfo() override { return m_sInfo; }
    void SetProgress(double value) override { DoSetProgress(value); }
    bool IsRunning() override { return m_bRunning; }
    void SetPortPower(int port, double dBm) override { DoSetPortPower(port, dBm); }
    bool IsShowing() override { return Showing || m_bInExecute; }
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override
    {
        return Message(text, caption, flags);
    }
    void SetEvents(const typename Interface::SEvents& events) override { m_Events = events; }
    // What a user does: press "Подключить"/"Отключить".
    void ClickConnect()
    {
        if (m_Events.onPowerMeterConnect) m_Events.onPowerMeterConnect();
    }

protected:
    explicit TLoggingPowerDialog(std::string name) : CLoggingPowerDialogBase(std::move(name)) {}
    typename Interface::SEvents m_Events;
};

class CLoggingSourcePowerDialog : public TLoggingPowerDialog<ISourcePowerDialog> {
public:
    CLoggingSourcePowerDialog() : TLoggingPowerDialog("Коррекция выходной мощности") {}
    int Execute() override;
    void EnableCorrection(int port, bool enable) override;
    void SetCorrectionEnabled(int port, bool enabled) override;
    bool GetCorrectionEnabled(int port) override;
    void StoreCorrectionStates() override;

    // What a user does: press a port's "Калибровка" (stops a running run instead).
    void ClickCalibrate(int port, double excursion = 0.5, double offset = 0);
    // Working (check box) states, changed by a user before OK.
    bool Checked[2] = {false, false};
    bool CheckEnabled[2] = {false, false};

private:
    bool m_bStored[2] = {false, false};
};

class CLoggingReceiversDialog : public TLoggingPowerDialog<IReceiversDialog> {
public:
    CLoggingReceiversDialog() : TLoggingPowerDialog("Коррекция приёмников") {}
    int Execute() override;
    void SetPowerListSupported(bool supported) override;
    void SetPowerOffset(int receiver, double dB) override;
    void SetCalibrationPresent(int receiver, bool present) override;
    void SetCorrectionEnabled(int receiver, bool enabled) override;
    bool GetCorrectionEnabled(int receiver) override;
    void StoreSettings() override;

    void ClickCalibrate(int receiver, double offset = 0, bool usePowerMeter = true);
    bool Switch[4] = {false, false, false, false};
    bool Present[4] = {false, false, false, false};
    double Offset[4] = {0, 0, 0, 0};
    bool PowerListSupported = false;

private:
    bool m_bStored[4] = {false, false, false, false};
};
