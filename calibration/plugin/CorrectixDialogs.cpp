// The dialogs of the plug-in's menu in a GUI host: the power dialogs the power runs drive, the engine's
// message boxes and mixer form, and the calibration information dialog. A headless host gets none of them:
// the power runs talk to their logging stand-ins, and the menu's dialogs answer Cancel.
#include <QWidget>

#include <Log.h>

#include "Correctix.h"
#include "CalibrationMixerForm.h"
#include "EnhancedResponseCalibration.h"
#include "FormInfo.h"
#include "FormReceivers.h"
#include "FormSourcePower.h"
#include "FormatArgs.h"

void TCorrectix::CreateDialogs()
{
    QWidget* parent = GetParent();
    if (!parent) return;
    if (!m_pFormSourcePower) {
        m_pFormSourcePower = new TFormSourcePowerCalibration(parent);
        // The host's window may go first and take its dialogs with it: the runs then fall back to the
        // stand-ins.
        QObject::connect(m_pFormSourcePower, &QObject::destroyed, [this] {
            m_pFormSourcePower = nullptr;
            SetPowerDialogs(nullptr, m_pFormReceivers);
        });
    }
    if (!m_pFormReceivers) {
        m_pFormReceivers = new TFormReceiversCalibration(parent);
        QObject::connect(m_pFormReceivers, &QObject::destroyed, [this] {
            m_pFormReceivers = nullptr;
            SetPowerDialogs(m_pFormSourcePower, nullptr);
        });
    }
    SetPowerDialogs(m_pFormSourcePower, m_pFormReceivers);
    // The engine's dialogs are one per plug-in library: the first plug-in with a window serves them.
    if (!GetCalDialogs()) {
        m_pCalDialogs = std::make_unique<CQtCalDialogs>();
        SetCalDialogs(m_pCalDialogs.get());
    }
}

void TCorrectix::DestroyDialogs()
{
    if (m_pCalDialogs && GetCalDialogs() == m_pCalDialogs.get()) SetCalDialogs(nullptr);
    m_pCalDialogs.reset();
    // Each deletion clears its pointer and hands the runs the stand-in.
    delete m_pFormSourcePower;
    delete m_pFormReceivers;
    SetPowerDialogs(nullptr, nullptr);
}

void TCorrectix::OnInfoCalibrationClick(IMenuItem*)
{
    // Copies of the lists: the dialog keeps rows of the plug-in's calibrations while it is open.
    std::vector<CCustomCalibration*> calibrations, factory;
    {
        CSafeLock lock(DataLock());
        calibrations = m_vCalibrations;
        factory.assign(m_vDefCalibrations.begin(), m_vDefCalibrations.end());
    }
    QWidget* parent = GetParent();
    if (!parent) {
        // Headless: nothing to show; the stored calibrations go to the log.
        for (CCustomCalibration* c : calibrations)
            if (c->GetCorrectionMask() != 0)
                LogEvent(FormatArgs("%0: %1 (%2)", Name(), c->GetParameter("name").c_str(),
                                    c->IsEnabled() ? "on" : "off"));
        return;
    }
    TFormInfo form(parent, this);
    form.List().OnCalibrationEnabled = [this](CCustomCalibration* c, bool on) { OnCalibrationEnabled(c, on); };
    m_pOpenInfo = &form;
    form.ShowInfo(GetCorrectionEnabled(), factory, calibrations);
    m_pOpenInfo = nullptr;
    UpdateCalibStatus();
}

void TCorrectix::RefreshInfoDialog()
{
    if (!m_pOpenInfo) return;
    std::vector<CCustomCalibration*> calibrations, factory;
    {
        CSafeLock lock(DataLock());
        calibrations = m_vCalibrations;
        factory.assign(m_vDefCalibrations.begin(), m_vDefCalibrations.end());
    }
    m_pOpenInfo->Fill(GetCorrectionEnabled(), factory, calibrations);
}
