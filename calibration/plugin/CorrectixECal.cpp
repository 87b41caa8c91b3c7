// The electronic calibrator's link and the factory calibration input (GUI thread).
#include <cstdio>
#include <memory>

#include <QTimer>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <XMLDocument.h>

#include "CalHelpers.h"
#include "Correctix.h"
#include "WizardViews.h"
#include "EnhancedResponseCalibration.h"

// The value 1.0 asks the calibrator link to connect and 0.0 to disconnect. Turning off clears the
// connected and reading flags at once, without waiting for an answer. Turning on sets nothing
// here: the connection counts only once OnECalError confirms it.
void TCorrectix::SetECalConnection(bool on)
{
    COutLinkPoint* outLP = GetOutLinkPoint("ec_connect");
    if (SV_ASSERT(outLP != NULL, "TCorrectix", "SetECalConnection")) {
        auto* p = new CDoublePacket(on ? 1.0 : 0.0);
        // A nonzero result means the link did not take the packet, so it stays ours to free.
        if (outLP->Send(p) != 0) delete p;
    }
    if (!on) {
        m_bECalConnected = false;
        m_bECalReading = false;
        if (m_pKitFrame) m_pKitFrame->SetECalConnected(false);
    }
}

void TCorrectix::OnECalConnect()
{
    // Already connected: only the kit frame is told again, and no second request goes out.
    if (m_bECalConnected) {
        if (m_pKitFrame) m_pKitFrame->SetECalConnected(true);
    } else {
        SetECalConnection(true);
    }
}

void TCorrectix::OnECalError(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* error = dynamic_cast<CStringPacket*>(packet);
    if (!SV_ASSERT(error != NULL, "TCorrectix", "OnECalError")) return;
    // An error text is always logged and never counts as a connection. While connected, even an
    // empty packet ends here. Only an empty string that arrives before any connection confirms it.
    if (m_bECalConnected || !error->GetString().empty()) {
        if (!error->GetString().empty())
            LogEvent(FormatArgs(TrSarvena("%0: электронный калибратор: %1"), Name(), error->GetString().c_str()));
        return;
    }
    m_bECalConnected = true;
    if (m_pKitFrame) m_pKitFrame->SetECalConnected(true);
    // A newly confirmed calibrator gets a reset command before anything else is asked of it.
    SendRetry(oECal, new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
}

void TCorrectix::OnECalKitLoad()
{
    // A description already stored in a temp file is reloaded from that file, without asking the
    // device again.
    if (!m_sECalTempFile.empty()) {
        if (m_pKitFrame) m_pKitFrame->LoadECalKit(m_sECalTempFile);
        return;
    }
    if (!m_bECalConnected) return;
    COutLinkPoint* outLP = GetOutLinkPoint("ec_filename");
    if (SV_ASSERT(outLP != NULL, "TCorrectix", "OnECalKitLoad")) {
        auto* p = new CStringPacket(m_sBaseKitName);
        // The reading flag is set only when the link took the name request. OnECalData drops any
        // data that arrives while the flag is clear.
        if (outLP->Send(p) != 0)
            delete p;
        else
            m_bECalReading = true;
    }
    m_pWizardWindow->SetProgress(0);
    if (m_pEcalWait) {
        // The wait window is modal over the wizard: the wizard takes no input meanwhile, while the wait
        // window's own Cancel does (disabling the wizard would disable its child window with it).
        m_pEcalWait->SetProgress(0);
        m_pEcalWait->show();
    } else {
        m_pWizardWindow->SetEnabled(false);
    }
}

void TCorrectix::OnECalData(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* data = dynamic_cast<CStringPacket*>(packet);
    auto* progress = dynamic_cast<CDoublePacket*>(packet);
    if (!SV_ASSERT(data != NULL || progress != NULL, "TCorrectix", "OnECalData")) return;
    // This covers a late answer after OnECalCancel and any packet that was never requested.
    // Progress is dropped silently, and only a description is logged.
    if (!m_bECalReading) {
        // Asked for and then cancelled: the user has been given the wizard back without it.
        if (data)
            LogEvent(FormatArgs(
                TrSarvena("%0: описание электронного калибратора пришло после отмены чтения и не принято"), Name()));
        return;
    }
    if (progress) {
        const double v = progress->Value();
        // The wizard's bar gets a value clamped to 0..1, while the wait window gets it unclamped.
        // For example, 1.3 shows as 1.0 in the wizard. A NaN or infinity changes neither.
        if (std::isfinite(v)) m_pWizardWindow->SetProgress(std::clamp(v, 0.0, 1.0));
        if (m_pEcalWait && std::isfinite(v)) m_pEcalWait->SetProgress(v);
        return;
    }
    // Any description string ends the read: the wizard gets its input back and the wait window
    // hides, even when the text turns out empty or unusable.
    m_bECalReading = false;
    m_pWizardWindow->SetEnabled(true);
    if (m_pEcalWait) m_pEcalWait->hide();
    const std::string& text = data->GetString();
    if (text.empty()) {
        platform::MessageBox(TrSarvena("Электронный калибратор не содержит описания.\nНеобходимо загрузить его из файла."),
                             TrSarvena("Ошибка электронного калибратора"),
                             platform::MB_OK | platform::MB_ICONWARNING);
        // An empty description sends the user straight to the kit frame's file loading.
        if (m_pKitFrame) m_pKitFrame->OnLoadKitClick();
        return;
    }
    // The old temp file is removed only after the new one exists. A failed write therefore leaves
    // the previous description for OnECalKitLoad to reuse.
    const std::string file = CreateTmpFile(text.data(), text.size(), "OKF");
    if (file.empty()) {
        LogEvent(FormatArgs(TrSarvena("%0: описание электронного калибратора не записано во временный файл"), Name()));
        return;
    }
    if (!m_sECalTempFile.empty()) std::remove(m_sECalTempFile.c_str());
    m_sECalTempFile = file;
    if (m_pKitFrame && m_pKitFrame->LoadECalKit(m_sECalTempFile) != 0)
        LogEvent(FormatArgs(TrSarvena("%0: описание электронного калибратора повреждено"), Name()));
}

void TCorrectix::OnECalCancel()
{
    m_pWizardWindow->SetEnabled(true);
    if (m_bECalReading)
        LogEvent(FormatArgs(TrSarvena("%0: чтение описания электронного калибратора отменено"), Name()));
    m_bECalReading = false;
    if (!m_bECalConnected) return;
    if (COutLinkPoint* outLP = GetOutLinkPoint("ec_filename")) {
        auto* p = new CStringPacket(std::string());
        if (outLP->Send(p) != 0) delete p;
    }
}

void TCorrectix::OnECalCommand(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* prm = dynamic_cast<CDevParameter*>(packet);
    if (!SV_ASSERT(prm != NULL, "TCorrectix", "OnECalCommand")) return;
    if (prm->ParameterID() != P_ECAL_STATE) return;
    SV_ASSERT(prm->Status() >= 0, "TCorrectix", "OnECalCommand");
    int settle = 0;
    int portOfMeasurement = 0;
    unsigned run = 0;
    int measurement = 0;
    {
        CSafeLock lock(DataLock());
        // Only an answer that arrives during a switch is used. The expected state code is looked
        // up by the current measurement, clamped to 0..4, so measurement 7 reads entry 4.
        if (!m_bECalSwitching) return;
        const std::size_t k = std::size_t(std::clamp(m_nCurMeasurement, 0, 4));
        if (prm->ValuesCount() < 1 || prm->Value(0) != m_nECalStates[k]) {
            PAssertFunction(__DATE__, "Correctix", "TCorrectix", "OnECalCommand", "false", __LINE__,
                            TrSarvena("Некорректный код управления электронным калибратором"));
            return;
        }
        // A second answer while this one settles changes nothing (its own settling would run the step twice).
        if (m_bECalSettling) return;
        // The settle time, run, measurement and port are copied under the lock. The wait below
        // runs without it, and afterwards these copies show whether the measurement changed
        // meanwhile.
        settle = m_nECalSettleTimes[k];
        run = m_nMeasureRun;
        measurement = m_nCurMeasurement;
        if (CCalibrationMeasurement* m = CurrentMeasurement(m_nCurMeasurement)) portOfMeasurement = m->GetPort();
        // The answer has come: its time limit is void now, not after the settling, whose wait lets the
        // limit's timer run.
        ++m_nECalSerial;
        m_bECalSettling = settle > 0;
    }
    if (settle > 0) {
        m_pWizardWindow->VisibleProgress(true);
        // The settling wait ends early when the scheme stops.
        PumpWait(unsigned(settle), {}, [this](double f) { m_pWizardWindow->SetProgress(f); });
        CSafeLock lock(DataLock());
        m_bECalSettling = false;
        // A stop during the wait ends the step with the switching flag still set.
        if (m_bStopping) return;
        // The wait lets the window's messages in: a measurement that ended meanwhile («Отмена», the title bar,
        // a script, a page change) or gave way to another gets no run, which would start the device the
        // wizard has just stopped or restored.
        if (!m_bMeasuring || !m_bECalSwitching || m_nMeasureRun != run || m_nCurMeasurement != measurement) return;
    }
    {
        CSafeLock lock(DataLock());
        // The start tick is taken here only when no settling wait ran.
        if (settle <= 0) m_nStartTick = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count();
        m_bECalSwitching = false;
        m_nRunMode = 0;
        m_bWaitReset = true;
        ExpectOwnRun();
    }
    // Port 0 of the current measurement runs RUN_PORT1, and any other port runs RUN_PORT2. A
    // missing measurement counts as port 0.
    Run(portOfMeasurement != 0 ? RUN_PORT2 : RUN_PORT1);
}

void TCorrectix::ECalTimeoutCheck(unsigned serial)
{
    // Without a window no timer is armed, so a switch that is never answered never times out.
    if (!m_pWindow) return;
    platform::SingleShotOwned(m_pWindow.get(), int(m_nECalTimeoutMs), [this, serial] {
        bool expired = false;
        {
            CSafeLock lock(DataLock());
            // The timer expires only if no answer came since it was armed: the switch is still
            // pending and the serial is the one it captured. Both flags are cleared under the
            // lock, and the wizard is told only after the lock is released.
            expired = m_bECalSwitching && serial == m_nECalSerial;
            if (expired) {
                m_bECalSwitching = false;
                m_bMeasuring = false;
            }
        }
        if (!expired) return;
        LogEvent(FormatArgs(TrSarvena("%0: электронный калибратор не подтвердил переключение, измерение прервано"),
                            Name()));
        m_pWizard->MeasurementFailed(TrSarvena("Электронный калибратор не отвечает."));
    });
}

void TCorrectix::OnDefCalData(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* text = dynamic_cast<CStringPacket*>(packet);
    // A non-string packet or an empty text is ignored without a log entry.
    if (!text || text->GetString().empty()) return;
    const std::string& s = text->GetString();
    // The text goes through a temp file so that CXMLDocument can open it. The file is removed
    // right after opening, whether the open succeeded or not.
    const std::string file = CreateTmpFile(s.data(), s.size(), "OKD");
    if (file.empty()) {
        LogEvent(FormatArgs(TrSarvena("%0: фабричная калибровка не записана во временный файл"), Name()));
        return;
    }
    SVCore::CXMLDocument doc;
    const bool opened = doc.Open(file);
    if (std::remove(file.c_str()) != 0) SV_ASSERT(false, "TCorrectix", "OnDefCalData");
    if (!opened) {
        LogEvent(FormatArgs(TrSarvena("%0: фабричная калибровка не прочитана: %1"), Name(), doc.LastError().c_str()));
        return;
    }
    pugi::xml_node root = doc.Doc().child("calibData");
    // The root must hold calibrations of type ER1 and ER2. They become the factory calibrations
    // with indices 0 and 1, in that order.
    pugi::xml_node er[2] = {root.find_child_by_attribute("calibration", "type", "ER1"),
                            root.find_child_by_attribute("calibration", "type", "ER2")};
    auto formatError = [] {
        platform::MessageBox(TrSarvena("Неверный формат файла фабричной калибровки"),
                             TrSarvena("Ошибка при открытии файла"), platform::MB_OK | platform::MB_ICONERROR);
    };
    if (!root || !er[0] || !er[1]) return formatError();
    // Both are read first; only two good ones replace the factory calibrations.
    std::unique_ptr<CEnhancedResponseCalibration> made[2];
    for (int i = 0; i < 2; ++i) {
        made[i] = std::make_unique<CEnhancedResponseCalibration>(i, "");
        // A parse failure, or a calibration that corrects nothing, shows the format box. The
        // unique_ptrs then free both new objects, and the old factory list stays as it was.
        if (made[i]->Deserialize(er[i]) != 0 || made[i]->GetCorrectionMask() == 0) return formatError();
    }
    {
        CSafeLock lock(DataLock());
        if (!m_vDefCalibrations.empty())
            LogEvent(FormatArgs(TrSarvena("%0: фабричная калибровка получена повторно и заменила прежнюю"), Name()));
        for (CEnhancedResponseCalibration* d : m_vDefCalibrations) delete d;
        m_vDefCalibrations.clear();
        // The release hands ownership to the raw-pointer list, which the loop above deletes on the
        // next replacement. The log sources are renamed for the new objects, and the buffer is
        // cleared.
        for (auto& m : made) m_vDefCalibrations.push_back(m.release());
        NameLogSources();
        ClearBuffer();
    }
    // An open information dialog still lists the old ones.
    RefreshInfoDialog();
}
