// The plug-in's side of the calibration wizard (GUI thread): the wizard's logic (CCalibrationWizard) does the
// page work; here the core gives it what it needs and writes the measurement-control fields the data path
// reads, always under the data lock.
#include <chrono>
#include <filesystem>

#include <QApplication>
#include <QWidget>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageWindow.h>

#include "Correctix.h"

#include <CustomWizard.h>
#include <StepView.h>

#include "WizardViews.h"
#include "MixerCalibration.h"
#include "VX7Calibrator_COM.h"

void TCorrectix::CreateWizard()
{
    if (!m_pHeadlessWindow) m_pHeadlessWindow = std::make_unique<CHeadlessWizardWindow>();
    if (!m_pHeadlessFrames) m_pHeadlessFrames = std::make_unique<CHeadlessWizardFrames>(*this);
    m_pHeadlessFrames->KitFrame().OnECalConnectRequest = [this] { OnECalConnect(); };
    m_pHeadlessFrames->KitFrame().OnECalKitRequest = [this] { OnECalKitLoad(); };
    IWizardFrames* frames = m_pHeadlessFrames.get();
    m_pWizardWindow = m_pHeadlessWindow.get();
    m_pKitFrame = &m_pHeadlessFrames->KitSetup();
    // The host's window mode: a host with a window gets the Qt wizard, a headless one the headless views.
    if (!m_pWizard && GetParent() && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // A dialog of the host's window: it stays over it, centred on it, and modal to the application.
        m_pQtWizard = std::make_unique<TCustomWizard>(GetParent());
        m_pQtWizard->setWindowModality(Qt::ApplicationModal);
        // Normally the plug-in deletes it before the host's window goes; a window that goes first takes it
        // along, and then it must not be deleted a second time.
        QObject::connect(m_pQtWizard.get(), &QObject::destroyed, [this] {
            (void)m_pQtWizard.release();
            m_pEcalWait = nullptr;
        });
        m_pQtWindow = std::make_unique<CQtWizardWindow>(*m_pQtWizard);
        auto* method = new TFrameCalibrationMethod(m_pQtWizard.get());
        auto* kit = new TFrameKitSetup(m_pKitList, m_pQtWizard.get());
        auto* setup = new TFrameCalibrationSetup([this] { return CalibrationList(); }, *this, m_pQtWizard.get());
        for (QWidget* w : std::initializer_list<QWidget*>{method, kit, setup}) w->hide();
        kit->KitListSource = [this] { return m_pKitList; };
        kit->OnECalConnectRequest = [this] { OnECalConnect(); };
        kit->OnECalKitRequest = [this] { OnECalKitLoad(); };
        kit->ShowKitList = [this] { ShowKitList(); };
        m_pQtFrames = std::make_unique<CQtWizardFrames>(*m_pQtWizard, *m_pQtWindow, *method, *kit, *setup);
        // The wait window belongs to the wizard (it goes with it) and is modal over it: the wizard takes no
        // input meanwhile, while the wait window's own Cancel does.
        m_pEcalWait = new TFormEcalWait(m_pQtWizard.get());
        m_pEcalWait->setWindowModality(Qt::WindowModal);
        m_pEcalWait->OnClose = [this] { OnECalCancel(); };
        m_pWizardWindow = m_pQtWindow.get();
        m_pKitFrame = kit;
        frames = m_pQtFrames.get();
    } else if (m_pQtWindow) {
        m_pWizardWindow = m_pQtWindow.get();
        frames = m_pQtFrames.get();
    }
    if (!m_pWizard) {
        m_pWizard = std::make_unique<CCalibrationWizard>(*this, *m_pWizardWindow, *frames);
        // Messages that are not the wizard's go to the window's own handler (none beyond the plug-in's).
        m_pWizard->OldWindowProc = [](unsigned, std::uintptr_t, std::intptr_t) {};
        if (m_pQtWizard) {
            CCalibrationWizard* w = m_pWizard.get();
            TCustomWizard* q = m_pQtWizard.get();
            QObject::connect(q, &TCustomWizard::Back, [w] { w->Back(); });
            QObject::connect(q, &TCustomWizard::Next, [w] { w->Next(false, true); });
            QObject::connect(q, &TCustomWizard::Cancel, [w] { w->OnCancel(); });
            QObject::connect(q, &TCustomWizard::AbortMeasure, [w] { w->OnAbortMeasure(); });
            QObject::connect(q, &TCustomWizard::Tweak, [w] { w->OnTweak(); });
            QObject::connect(q->StepTree(), &TStepView::StepSelected, [w](int step) { w->OnSetStep(step); });
        }
    }
    m_pWizard->SetSettleTime(m_nSettleTimeMs);
}

bool TCorrectix::RunWizard(ECalMode mode)
{
    // A script's call may come within a power run's waits.
    if (PowerRunUnderWay()) {
        LogEvent(FormatArgs(TrSarvena("%0: мастер калибровки не запущен: идёт калибровка мощности"), Name()));
        return false;
    }
    return m_pWizard->RunWizard(mode);
}

void TCorrectix::OnStart(IMenuItem*)
{
    if (PowerRunUnderWay()) {
        LogEvent(FormatArgs(TrSarvena("%0: мастер калибровки не запущен: идёт калибровка мощности"), Name()));
        return;
    }
    m_pWizard->OnStart();
}

void TCorrectix::NotifyStepEnded()
{
    if (OnStepEnded) OnStepEnded();
    if (m_pAutomation) m_pAutomation->FireStepEndedEvent();
}

void TCorrectix::WindowProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (m_nSendWaits > 0 || m_nExclusive > 0) {
        // Served when the send under way has gone and the exclusive work has ended.
        m_vHeldMessages.push_back({msg, wParam, lParam});
        return;
    }
    if (msg == WM_CORRECTIX_SERVE_DEFERRED) {
        if (m_qDeferred.empty()) return;
        std::function<void()> work = std::move(m_qDeferred.front());
        m_qDeferred.pop_front();
        // The next piece after this one (this one may be exclusive work itself and post it when it ends).
        if (!m_qDeferred.empty() && m_pWindow) m_pWindow->Post(WM_CORRECTIX_SERVE_DEFERRED, 0, 0);
        work();
        return;
    }
    if (msg == WM_CORRECTIX_DEVICE_ANSWERED) {
        EnableMenus();
        return;
    }
    if (msg == WM_CORRECTIX_RESTART_RUN) {
        RestartRunForMask();
        return;
    }
    if (msg == WM_CORRECTIX_NO_POWER_TABLES) {
        DropRefusedSourceTables();
        return;
    }
    if (msg == WM_CORRECTIX_RESEND_TABLES) {
        // A power or receiver run sends the tables itself when it gives the device back.
        if (!m_bMeasuring && !m_bReceiverRun) SendSourceTablesInForce();
        return;
    }
    if (msg == WM_CORRECTIX_DEVICE_ANSWERED + 1) {
        ECalTimeoutCheck(unsigned(wParam));
        return;
    }
    if (msg == WM_HAVE_DATA_NOTIFY && m_bReceiverRun) {
        // The receiver run's first step measures through the data path; its progress goes to its dialog.
        ++m_nReceiverNotices;
        if (wParam == 0 && lParam > 0) ReceiversDialog()->SetProgress(std::min(double(lParam) / 100.0, 0.99));
        return;
    }
    m_pWizard->WindowProc(msg, wParam, lParam);
}

void TCorrectix::PageChanged(unsigned page, bool ecalSwitching)
{
    m_bECalSwitching = ecalSwitching;
    m_bDropPieces = true;
    m_nECalStates.fill(-1);
    m_nECalSettleTimes.fill(0);
    m_nStep = page;
}

void TCorrectix::MeasureStarted(const SMeasureStart& start)
{
    m_nMeasureRun = start.run;
    m_bWaitReset = start.startPending || start.settleState == tmSweeps;
    if (m_bWaitReset) ExpectOwnRun();  // the measurement takes sweeps of the run it is about to send
    m_nTimingMode = start.settleState;
    m_nStartTick = start.settleStart;
    m_nSettleTime = start.settleTime;
    m_nTimedPoints = 0;
    m_nECalStates = start.ecalStates;
    m_nECalSettleTimes = start.switchDelays;
    m_nSweepsNeeded = 1;
    m_nSweepsDone = 0;
    m_nCurMeasurement = 0;
    m_bMeasuring = true;
}

void TCorrectix::MeasureStopped()
{
    m_bMeasuring = false;
    m_nMeasureRun = 0;
}

CCustomCalibration* TCorrectix::MixerCalibration()
{
    return m_pMixerCalibration;
}

void TCorrectix::SetFromAutomation(bool on)
{
    CSafeLock lock(DataLock());
    m_bFromAutomation = on;
}

int TCorrectix::KitCount(bool rescan)
{
    int count = 0;
    if (m_pKitList) {
        if (rescan) m_pKitList->UpdateKitList();
        count = m_pKitList->GetKitCount();
    }
    // A script (no rescan) may name kit files outside the kit folder; those that exist count as kits.
    if (count == 0 && !rescan)
        for (const std::string& file : m_Params.KitFileName) {
            std::error_code error;
            if (!file.empty() && std::filesystem::is_regular_file(file, error)) ++count;
        }
    return count;
}

void TCorrectix::ShowKitList()
{
    // The kit list dialog belongs to a host with a screen; headless, a modal dialog answers Cancel.
    OnKitList(nullptr);
}

bool TCorrectix::PostToWizard(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    return m_pWindow && m_pWindow->Post(msg, wParam, lParam);
}

bool TCorrectix::ParentShowing()
{
    QWidget* parent = GetParent();
    return parent && parent->isVisible();
}

long long TCorrectix::TickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
