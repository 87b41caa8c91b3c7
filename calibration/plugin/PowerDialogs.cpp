/*
 * Logs calls the plug-in makes on the two power dialogs, both to the dialog's own list and to the
 * program log, and keeps the state those calls set so that it can be read back. The shared base
 * holds connection, meter info, progress, running and port power. Each dialog keeps its working
 * check-box states apart from the stored ones: Execute copies stored into working, the Store call
 * copies working back, and SetCorrectionEnabled writes both.
 */
#include "PowerDialogs.h"

#include <cstdio>

#include <Log.h>
#include <MessageBox.h>

namespace {
// %g gives the shortest form, e.g. 0.5 becomes "0.5" and 1e-7 becomes "1e-07".
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}
std::string Flag(bool b) { return b ? "true" : "false"; }
// Ports 0..1 and receivers 0..3 match the array sizes; an out-of-range call is still logged but
// changes nothing.
bool Port(int port) { return port == 0 || port == 1; }
bool Receiver(int receiver) { return receiver >= 0 && receiver < 4; }
}  // namespace

void CLoggingPowerDialogBase::Write(const std::string& call)
{
    m_vLog.push_back(call);
    LogEvent(m_sName + ": " + call);
}

int CLoggingPowerDialogBase::Message(const std::string& text, const std::string& caption, unsigned flags)
{
    Write("ShowMessage(" + caption + ": " + text + ")");
    return platform::MessageBox(text, caption, flags);
}

void CLoggingPowerDialogBase::DoSetPowerMeterConnected(bool connected)
{
    Write("SetPowerMeterConnected(" + Flag(connected) + ")");
    m_bConnected = connected;
    // Disconnecting puts the info back to its initial "-", so GetPowerMeterInfo no longer reports
    // the meter that went away.
    if (!connected) m_sInfo = "-";
}

void CLoggingPowerDialogBase::DoSetPowerMeterInfo(const std::string& info)
{
    Write("SetPowerMeterInfo(" + info + ")");
    m_sInfo = info;
}

void CLoggingPowerDialogBase::DoSetProgress(double value)
{
    // Only the ends are logged: a long run would fill the log with its points.
    if (value <= 0 || value >= 1) Write("SetProgress(" + Num(value) + ")");
    // A value at or below 0 marks a run's start and one at or above 1 its end; values between
    // leave m_bRunning as it is (0 starts, 0.4 keeps, 1 stops).
    m_dProgress = value;
    if (value <= 0) m_bRunning = true;
    else if (value >= 1) m_bRunning = false;
}

void CLoggingPowerDialogBase::DoSetPortPower(int port, double dBm)
{
    Write("SetPortPower(" + std::to_string(port) + ", " + Num(dBm) + ")");
    if (Port(port)) m_dPortPower[port] = dBm;
}

int CLoggingPowerDialogBase::DoExecute()
{
    Write("Execute");
    // IsShowing answers true while WhileShown runs, as it would for a modal dialog.
    m_bInExecute = true;
    if (WhileShown) WhileShown();
    m_bInExecute = false;
    return ExecuteResult;
}

// ---- source power dialog





int CLoggingSourcePowerDialog::Execute()
{
    // Unsaved check-box changes from an earlier Execute are dropped: the working states restart
    // from the stored ones.
    for (int p = 0; p < 2; ++p) Checked[p] = m_bStored[p];
    return DoExecute();
}

void CLoggingSourcePowerDialog::EnableCorrection(int port, bool enable)
{
    Write("EnableCorrection(" + std::to_string(port) + ", " + Flag(enable) + ")");
    if (Port(port)) CheckEnabled[port] = enable;
}

void CLoggingSourcePowerDialog::SetCorrectionEnabled(int port, bool enabled)
{
    Write("SetCorrectionEnabled(" + std::to_string(port) + ", " + Flag(enabled) + ")");
    // Both copies are written so the change survives the next Execute.
    if (Port(port)) Checked[port] = m_bStored[port] = enabled;
}

bool CLoggingSourcePowerDialog::GetCorrectionEnabled(int port) { return Port(port) && m_bStored[port]; }

void CLoggingSourcePowerDialog::StoreCorrectionStates()
{
    Write("StoreCorrectionStates");
    for (int p = 0; p < 2; ++p) m_bStored[p] = Checked[p];
}


void CLoggingSourcePowerDialog::ClickCalibrate(int port, double excursion, double offset)
{
    // During a run the button acts as stop: SetProgress(1) clears m_bRunning and no calibration
    // event is raised.
    if (m_bRunning) {
        SetProgress(1);
        return;
    }
    if (m_Events.onPowerCalibration) m_Events.onPowerCalibration(port, excursion, offset);
}

// ---- receiver dialog





int CLoggingReceiversDialog::Execute()
{
    // As for the source dialog, the switches restart from the stored states.
    for (int r = 0; r < 4; ++r) Switch[r] = m_bStored[r];
    return DoExecute();
}

void CLoggingReceiversDialog::SetPowerListSupported(bool supported)
{
    Write("SetPowerListSupported(" + Flag(supported) + ")");
    PowerListSupported = supported;
}

void CLoggingReceiversDialog::SetPowerOffset(int receiver, double dB)
{
    Write("SetPowerOffset(" + std::to_string(receiver) + ", " + Num(dB) + ")");
    if (Receiver(receiver)) Offset[receiver] = dB;
}

void CLoggingReceiversDialog::SetCalibrationPresent(int receiver, bool present)
{
    Write("SetCalibrationPresent(" + std::to_string(receiver) + ", " + Flag(present) + ")");
    if (Receiver(receiver)) Present[receiver] = present;
}

void CLoggingReceiversDialog::SetCorrectionEnabled(int receiver, bool enabled)
{
    Write("SetCorrectionEnabled(" + std::to_string(receiver) + ", " + Flag(enabled) + ")");
    if (Receiver(receiver)) Switch[receiver] = m_bStored[receiver] = enabled;
}

bool CLoggingReceiversDialog::GetCorrectionEnabled(int receiver)
{
    return Receiver(receiver) && m_bStored[receiver];
}

void CLoggingReceiversDialog::StoreSettings()
{
    Write("StoreSettings");
    for (int r = 0; r < 4; ++r) m_bStored[r] = Switch[r];
}


void CLoggingReceiversDialog::ClickCalibrate(int receiver, double offset, bool usePowerMeter)
{
    if (m_bRunning) {
        SetProgress(1);
        return;
    }
    // The event goes out only when SetEvents supplied a handler.
    if (m_Events.onReceiverCalibration) m_Events.onReceiverCalibration(receiver, offset, usePowerMeter);
}
