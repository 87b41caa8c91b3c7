// The power calibrations of the plug-in: the power meter link, the source power run and the receiver run.
//
// The runs execute in the GUI thread inside a dialog's button handler. Every wait pumps the host's messages
// (the meter's answers and the dialog's stop arrive that way) and ends on its answer, the user's stop, the
// scheme's stop or the power time-out, so a silent meter or device never hangs the program.
#include <cmath>
#include <cstdio>
#include <iterator>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <SvTexts.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

#include "ConversionZ.h"
#include "Correctix.h"
#include "PowerCalibration.h"
#include "ReceiverCalibration.h"

namespace {

const char* const kSourceCaption = "Калибровка выходной мощности";
const char* const kReceiverCaption = "Калибровка приёмника";
const char* const kNoError = "+0,\"No error\"";

std::string Tr(const char* text) { return TrSarvena(text); }

// A frequency in hertz as the meter's command wants it: whole hertz without a decimal point.
std::string HzText(double f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", f);
    return buf;
}

bool IsQuery(const std::string& text) { return !text.empty() && text.back() == '?'; }

// Whether an answer can be the one of the query: "*OPC?" answers 1, ":SYSTem:ERRor?" a number and a comma;
// any other answer fits any other query. A late answer of a query that timed out is told apart by this.
bool AnswerFits(const std::string& query, const std::string& answer)
{
    const std::string a = Trim(answer, " \t\r\n");
    if (query == "*OPC?") return a == "1" || a == "+1";
    if (query == ":SYSTem:ERRor?") {
        std::size_t i = a.empty() || (a[0] != '+' && a[0] != '-') ? 0 : 1;
        const std::size_t digits = i;
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') ++i;
        return i > digits && i < a.size() && a[i] == ',';
    }
    return true;
}

const char* ReceiverShortName(int receiver)
{
    static const char* const names[4] = {"A1", "B1", "A2", "B2"};
    return receiver >= 0 && receiver < 4 ? names[receiver] : "";
}

bool KnownFrequencySweep(const CSweepParameters& s)
{
    return (s.nSweepType == SWEEP_FREQUENCY || s.nSweepType == SWEEP_FREQUENCY_LIST) && s.GetFreqPrm() &&
           s.nFreqPoints > 0;
}

bool AllComplete(CCustomCalibration* cal)
{
    if (!cal || cal->GetMeasurementCount() == 0) return false;
    for (unsigned i = 0; i < cal->GetMeasurementCount(); ++i)
        if (!cal->GetMeasurement(i) || !cal->GetMeasurement(i)->IsComplete(true)) return false;
    return true;
}

}  // namespace

// ---- dialogs

void TCorrectix::SetPowerDialogs(ISourcePowerDialog* source, IReceiversDialog* receivers)
{
    m_pSourcePowerDialog = source;
    m_pReceiversDialog = receivers;
    ISourcePowerDialog::SEvents se;
    se.onPowerMeterConnect = [this] { OnPowerMeterConnect(SourcePowerDialog(), kSourceCaption); };
    se.onPowerCalibration = [this](int port, double excursion, double offset) {
        OnPowerCalibration(port, excursion, offset);
    };
    SourcePowerDialog()->SetEvents(se);
    IReceiversDialog::SEvents re;
    re.onPowerMeterConnect = [this] { OnPowerMeterConnect(ReceiversDialog(), kReceiverCaption); };
    re.onReceiverCalibration = [this](int receiver, double offset, bool usePowerMeter) {
        OnReceiverCalibration(receiver, offset, usePowerMeter);
    };
    ReceiversDialog()->SetEvents(re);
}

ISourcePowerDialog* TCorrectix::SourcePowerDialog() const
{
    return m_pSourcePowerDialog ? m_pSourcePowerDialog : m_pDefaultSourcePowerDialog.get();
}

IReceiversDialog* TCorrectix::ReceiversDialog() const
{
    return m_pReceiversDialog ? m_pReceiversDialog : m_pDefaultReceiversDialog.get();
}

void TCorrectix::InitializePower(pugi::xml_node parameters)
{
    m_bPowerMeterConnected = m_bPowerMeterWaiting = m_bReceiverRun = false;
    m_sPowerMeterCommand.clear();
    m_sPowerMeterAnswer.clear();
    m_vPendingQueries.clear();
    oPm = GetOutLinkPoint("pm");
    oPmConnect = GetOutLinkPoint("pm_connect");
    if (CInLinkPoint* lp = GetInLinkPoint("pm_error")) lp->SetEventHandler(this, &TCorrectix::OnPowerMeterError, true);
    if (CInLinkPoint* lp = GetInLinkPoint("pm")) lp->SetEventHandler(this, &TCorrectix::OnPowerMeterCommand, true);
    if (parameters) {
        const int ms = GetNodeIntValue(parameters, "@power_timeout", int(m_nPowerTimeoutMs));
        if (ms > 0) m_nPowerTimeoutMs = unsigned(ms);
    }
    for (const char* id : {"SRC1", "SRC2"})
        if (CCustomCalibration* c = GetCalibration(id))
            c->OnReset = [this](CCustomCalibration* sender) { OnSourcePowerCalibrationReset(sender); };
    SetPowerDialogs(m_pSourcePowerDialog, m_pReceiversDialog);
}

// ---- power meter link

int TCorrectix::SetPowerMeterConnection(bool connect)
{
    if (!SV_ASSERT(oPmConnect != NULL, "TCorrectix", "SetPowerMeterConnection")) return SVA_ERROR_NO_LINK;
    const int r = SendRetry(oPmConnect, new CDoublePacket(connect ? 1.0 : 0.0));
    if (r != 0 || connect) return r;
    m_bPowerMeterConnected = false;
    m_vPendingQueries.clear();
    for (IPowerDialog* d : {static_cast<IPowerDialog*>(SourcePowerDialog()), static_cast<IPowerDialog*>(ReceiversDialog())})
        if (d->IsShowing()) d->SetPowerMeterConnected(false);
    return r;
}

void TCorrectix::OnPowerMeterConnect(IPowerDialog* dialog, const char* caption)
{
    const bool connect = !m_bPowerMeterConnected;
    const int r = SetPowerMeterConnection(connect);
    if (r == 0 || !dialog) return;
    // The button's request went nowhere: the user is told, or the button would seem dead.
    const std::string text =
        r == SVA_ERROR_NO_LINK
            ? Tr("Измеритель мощности не подключен к схеме: выход \"pm_connect\" модуля калибровки ни с чем не "
                 "соединён.")
            : FormatArgs(Tr(connect ? "Запрос на подключение измерителя мощности не отправлен (код %0)."
                                    : "Запрос на отключение измерителя мощности не отправлен (код %0)."),
                         std::to_string(r).c_str());
    dialog->ShowMessage(text, Tr(caption), platform::MB_OK | platform::MB_ICONERROR);
}

bool TCorrectix::TakeText(ISubscriber* subscriber, const char* input, std::string& text)
{
    if (!SV_ASSERT(subscriber != NULL, "TCorrectix", "TakeText")) return false;
    std::unique_ptr<CBasePacket> p(subscriber->GetPacketCopyAndRelease());
    auto* t = dynamic_cast<CStringPacket*>(p.get());
    if (!t) {
        LogEvent(FormatArgs(Tr("%0: пакет неверного класса на входе \"%1\" пропущен"), Name(), input));
        return false;
    }
    text = t->GetString();
    return true;
}

void TCorrectix::OnPowerMeterError(ISubscriber* subscriber, CBasePacket* packet, bool& handled)
{
    (void)packet;
    handled = true;
    std::string error;
    if (!TakeText(subscriber, "pm_error", error) || m_bPowerMeterConnected) return;
    if (!error.empty()) {
        LogEvent(FormatArgs(Tr("%0: измеритель мощности не подключен: %1"), Name(), error.c_str()));
        return;
    }
    m_bPowerMeterConnected = true;
    m_vPendingQueries.clear();
    for (IPowerDialog* d : {static_cast<IPowerDialog*>(SourcePowerDialog()), static_cast<IPowerDialog*>(ReceiversDialog())})
        if (d->IsShowing()) d->SetPowerMeterConnected(true);
    for (const char* command : {"ABORt", "*CLS", "*RST", "*IDN?"}) SendPowerMeterCommand(command);
}

int TCorrectix::SendPowerMeterCommand(const std::string& text)
{
    if (!m_bPowerMeterConnected) return -1;
    if (!SV_ASSERT(oPm != NULL, "TCorrectix", "SendPowerMeterCommand")) return SVA_ERROR_NO_LINK;
    m_sPowerMeterCommand = text;
    m_sPowerMeterAnswer.clear();
    // The query is owed its answer before it goes out: a meter on a direct wire answers within the send.
    const bool query = IsQuery(text);
    if (query) {
        // Queries of earlier runs that never got an answer are forgotten after a while, so that one lost
        // answer does not leave every later answer one query behind.
        const auto now = std::chrono::steady_clock::now();
        const auto stale = std::chrono::milliseconds(10LL * m_nPowerTimeoutMs);
        std::erase_if(m_vPendingQueries, [&](const auto& q) { return now - q.second > stale; });
        m_vPendingQueries.emplace_back(text, now);
    }
    const std::size_t index = m_vPendingQueries.size();
    const int r = SendRetry(oPm, new CStringPacket(text + "\n"));
    if (r != 0 && query && m_vPendingQueries.size() == index && index > 0 && m_vPendingQueries.back().first == text)
        m_vPendingQueries.pop_back();
    return r;
}

void TCorrectix::OnPowerMeterCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled)
{
    (void)packet;
    handled = true;
    std::string answer;
    if (!TakeText(subscriber, "pm", answer)) return;
    if (m_vPendingQueries.empty()) {
        LogEvent(FormatArgs(Tr("%0: ответ измерителя мощности без запроса пропущен: %1"), Name(), answer.c_str()));
        return;
    }
    const std::string query = m_vPendingQueries.front().first;
    if (!AnswerFits(query, answer)) {
        // The answer of a query whose wait has timed out (and which has been retired): never taken for this one.
        LogEvent(FormatArgs(Tr("%0: запоздавший ответ измерителя мощности пропущен: %1"), Name(), answer.c_str()));
        return;
    }
    m_vPendingQueries.erase(m_vPendingQueries.begin());
    if (query == "*IDN?") {
        for (IPowerDialog* d :
             {static_cast<IPowerDialog*>(SourcePowerDialog()), static_cast<IPowerDialog*>(ReceiversDialog())})
            if (d->IsShowing()) d->SetPowerMeterInfo(answer);
    }
    if (!m_vPendingQueries.empty()) {
        // The answer of a query whose wait has already ended: never taken for a later query.
        LogEvent(FormatArgs(Tr("%0: запоздавший ответ измерителя мощности на \"%1\" пропущен"), Name(), query.c_str()));
        return;
    }
    m_sPowerMeterAnswer = answer;
    m_bPowerMeterWaiting = false;
}

// ---- waits

TCorrectix::EPowerWait TCorrectix::PowerWait(IPowerDialog* dialog, const std::function<bool()>& done, unsigned timeoutMs)
{
    if (done()) return pwDone;
    PumpWait(timeoutMs ? timeoutMs : m_nPowerTimeoutMs, [&] { return done() || !dialog->IsRunning(); });
    if (done()) return pwDone;
    if (!dialog->IsRunning() || m_bStopping) return pwStopped;
    return pwTimedOut;
}

TCorrectix::EPowerWait TCorrectix::QueryPowerMeter(IPowerDialog* dialog, const std::string& query, std::string& answer,
                                                   int& sendResult)
{
    answer.clear();
    m_bPowerMeterWaiting = true;
    sendResult = SendPowerMeterCommand(query);
    if (sendResult != 0) {
        m_bPowerMeterWaiting = false;
        return pwStopped;
    }
    const EPowerWait w = PowerWait(dialog, [this] { return !m_bPowerMeterWaiting; });
    m_bPowerMeterWaiting = false;
    if (w != pwDone) {
        // A query given up is owed nothing more: later answers go to later queries.
        for (auto it = m_vPendingQueries.rbegin(); it != m_vPendingQueries.rend(); ++it)
            if (it->first == query) {
                m_vPendingQueries.erase(std::next(it).base());
                break;
            }
    }
    if (w == pwDone) answer = m_sPowerMeterAnswer;
    return w;
}

void TCorrectix::PowerRunReport(IPowerDialog* dialog, const std::string& text, const std::string& caption,
                                unsigned flags)
{
    // A closing scheme gets no box; the log keeps the reason.
    if (m_bStopping) {
        LogEvent(FormatArgs("%0: %1", Name(), text.c_str()));
        return;
    }
    dialog->ShowMessage(text, caption, flags);
}

// 0 when the meter reports no error; -1 after a meter error or a time-out (reported); 1 when the user or the
// scheme stopped the run; another value is a failed send.
int TCorrectix::PreparePowerMeter(IPowerDialog* dialog, const std::string& caption)
{
    for (const char* command : {":SYSTem:PRESet DEF", ":INITiate:CONTinuous 0", ":SENSe:AVERage:COUNt:AUTO 1"}) {
        const int r = SendPowerMeterCommand(command);
        if (r != 0) return r;
    }
    std::string answer;
    int sent = 0;
    const EPowerWait w = QueryPowerMeter(dialog, ":SYSTem:ERRor?", answer, sent);
    if (w == pwTimedOut) {
        PowerRunReport(dialog, Tr("Измеритель мощности не отвечает"), caption, platform::MB_OK | platform::MB_ICONERROR);
        return -1;
    }
    if (w != pwDone) return sent != 0 ? sent : 1;
    if (answer != kNoError) {
        PowerRunReport(dialog, FormatArgs(Tr("Ошибка измерителя мощности:\n%0"), answer.c_str()), caption,
                       platform::MB_OK | platform::MB_ICONERROR);
        return -1;
    }
    return 0;
}

// One reading: 0 with the level in dBm; -1 after a meter error or a time-out (reported); 1 when the user or
// the scheme stopped the run; another value is a failed send.
int TCorrectix::ReadPowerMeter(IPowerDialog* dialog, const std::string& caption, double& dBm)
{
    dBm = std::nan("");
    int r = SendPowerMeterCommand(":INITiate:IMMediate");
    if (r != 0) return r;
    std::string answer;
    for (const char* query : {"*OPC?", ":FETCh?"}) {
        const EPowerWait w = QueryPowerMeter(dialog, query, answer, r);
        if (w == pwTimedOut) {
            PowerRunReport(dialog, Tr("Измеритель мощности не отвечает"), caption,
                           platform::MB_OK | platform::MB_ICONERROR);
            return -1;
        }
        if (w != pwDone) return r != 0 ? r : 1;
    }
    const std::string text = Trim(answer, " \t\r\n");
    const double v = StrToDouble(text);
    // A reading that is not a finite level would pass every comparison and end up in the device's table.
    if (!std::isfinite(v) || std::fabs(v) > 1000) {
        PowerRunReport(dialog, FormatArgs(Tr("Ошибка измерителя мощности:\n%0"), answer.c_str()), caption,
                       platform::MB_OK | platform::MB_ICONERROR);
        return -1;
    }
    dBm = v;
    return 0;
}

// ---- device parameters of the runs

int TCorrectix::SendDeviceValue(int id, int values, int bytes, int kind, std::initializer_list<double> v)
{
    auto* prm = new CDevParameter(id, values, bytes, kind, MI_SET);
    int i = 0;
    for (double x : v) prm->SetValue(i++, x);
    return SendRetry(oCmd, prm);
}

int TCorrectix::SendRFOutput(const CSweepParameters& sweep, bool on, int port, double corr)
{
    auto* prm = new CDevParameter(P_RF_OUTPUT, 10, 4, 2, MI_SET);
    prm->Head()->FlagA = 5;
    prm->SetValue(0, on ? 1 : 0);
    prm->SetValue(1, sweep.nPwrInt1);
    prm->SetValue(2, sweep.V1);
    prm->SetValue(3, on ? 1 : 0);
    prm->SetValue(4, sweep.dPower + (port == 0 ? corr : 0));
    prm->SetValue(7, sweep.V2);
    prm->SetValue(9, sweep.dPower + (port == 1 ? corr : 0));
    return SendRetry(oCmd, prm);
}

void TCorrectix::TakeDeviceForPowerRun(IPowerDialog* dialog)
{
    // Noted before the stop: the run's own sweeps (the receiver's step 1) change what the device runs.
    m_bResumeRun = m_bRunning;
    m_nResumeKind = RunKindFlags();
    StopForPowerRun(dialog);
}

void TCorrectix::StopForPowerRun(IPowerDialog* dialog)
{
    const bool running = m_bRunning;
    const unsigned stops = m_nStopEchoes;
    // A stop that never went out (its queue stayed full; the log says so) has no echo to wait for.
    if (CancelRun() != 0 || !running) return;
    // A running device answers the stop, and the commands after it, only when the piece under way is measured,
    // which may take longer than an echo's time limit: the run's echo waits count from the stop's echo. Its
    // own wait ends with the dialog's stop, or well after any echo's limit (the next echo wait then reports).
    PumpWait(kPieceLimits * m_nPowerTimeoutMs, [&] { return m_nStopEchoes != stops || !dialog->IsRunning(); });
}

void TCorrectix::ResumeAfterPowerRun()
{
    if (!m_bResumeRun || m_bStopping) return;
    m_nRunMode = 0;
    RunByMask(m_nResumeKind);
}

void TCorrectix::RestoreAfterPowerRun(const CSweepParameters& sweep)
{
    // Only a frequency parameter that exists is sent back; the runs refuse to start without one.
    if (const CFrequencyParameter* f = sweep.GetFreqPrm()) {
        auto* prm = new CDevParameter(f->ParameterID(), int(f->ValuesCount()), 6, 0, MI_SET);
        for (unsigned i = 0; i < f->ValuesCount(); ++i) prm->SetValue(int(i), f->Value(i));
        SendRetry(oCmd, prm);
    } else {
        LogEvent(FormatArgs(Tr("%0: параметр частоты неизвестен и не восстановлен"), Name()));
    }
    {
        CSafeLock lock(DataLock());
        m_bWaitPowerEcho = true;
    }
    if (SendRFOutput(sweep, false, -1, 0) != 0) return;
    // The device plug-in leaves its power-list mode when the RF parameter's answer comes: the source tables
    // in force are sent again after it, or the next sweeps would run without them.
    PumpWait(m_nPowerTimeoutMs, [this] {
        CSafeLock lock(DataLock());
        return !m_bWaitPowerEcho;
    });
    SendSourceTablesInForce();
}

void TCorrectix::DropRefusedSourceTables()
{
    std::vector<CCustomCalibration*> dropped;
    {
        CSafeLock lock(DataLock());
        for (const char* id : {"SRC1", "SRC2"}) {
            CCustomCalibration* c = GetCalibration(id);
            SOption* list = c && c->GetOptionList() ? c->GetOptionList()->GetOption("power_list") : nullptr;
            if (list && !list->Value && c->UpdateStateHoldingHook(0xFFFF)) dropped.push_back(c);
        }
    }
    if (dropped.empty()) return;
    for (CCustomCalibration* c : dropped) c->OnReset(c);
    UpdateCalibStatus();
    const std::string text = Tr("Невозможно применить выбранную калибровку, так как прибор не поддерживает "
                                "функцию коррекции выходной мощности!");
    LogEvent(FormatArgs("%0: %1", Name(), text.c_str()));
    platform::MessageBoxAsync(text, Tr("Внимание!"), platform::MB_OK | platform::MB_ICONWARNING);
}

void TCorrectix::SendSourceTablesInForce()
{
    if (!GetCorrectionEnabled()) return;
    for (const char* id : {"SRC1", "SRC2"}) {
        CCustomCalibration* c = GetCalibration(id);
        if (c && c->IsEnabled() && c->GetCorrectionMask() != 0) SendParametersToDevice(c);
    }
}

// ---- common steps of the runs

CCalibrationMeasurement* TCorrectix::BuildPowerCalibration(CCustomCalibration* cal, CSweepParameters& currentParams,
                                                           const std::function<void()>& options)
{
    {
        CSafeLock lock(DataLock());
        m_Params.Mode = CALMODE_GUIDED;
        if (m_pConversionZ) {
            m_currentSweep.dImpedance1 = m_pConversionZ->GetImpedancePort1(false);
            m_currentSweep.dImpedance2 = m_pConversionZ->GetImpedancePort2(false);
        }
        currentParams = m_currentSweep;
        cal->SetSweepParameters(m_currentSweep);
        if (options) options();
        cal->SetCalibration(&m_Params, 0, false);
    }
    return StartStepMeasurement(cal, 0, currentParams.nFreqPoints);
}

CCalibrationMeasurement* TCorrectix::StartStepMeasurement(CCustomCalibration* cal, unsigned step, unsigned points)
{
    CSafeLock lock(DataLock());
    CCalibrationStep* s = cal->GetStepCount() > step ? cal->GetStep(step) : nullptr;
    CCalibrationMeasurement* m = s ? s->Measurement[0] : nullptr;
    if (m) {
        m->SetCurrentAveragingPassCount(0);
        m->SetPointCount(points);
        m->Revert();
    }
    return m;
}

void TCorrectix::ExpectEcho(bool& flag)
{
    CSafeLock lock(DataLock());
    flag = true;
}

bool TCorrectix::WaitEcho(IPowerDialog* dialog, bool& flag, const std::string& caption, int& status, bool& stopped)
{
    const EPowerWait w = PowerWait(dialog, [&] {
        CSafeLock lock(DataLock());
        return !flag;
    });
    if (w == pwTimedOut) {
        PowerRunReport(dialog, Tr("Прибор не ответил на команду"), caption, platform::MB_OK | platform::MB_ICONERROR);
        status = -1;
    } else if (w == pwStopped) {
        stopped = true;
    }
    return w == pwDone;
}

bool TCorrectix::TunePoint(IPowerDialog* dialog, double f, const std::string& caption, int& status, bool& stopped)
{
    status = SendPowerMeterCommand(":SENSe:FREQuency " + HzText(f) + "Hz");
    if (status != 0) return false;
    ExpectEcho(m_bWaitFreqEcho);
    status = SendDeviceValue(P_FREQUENCY, 1, 6, 0, {f});
    return status == 0 && WaitEcho(dialog, m_bWaitFreqEcho, caption, status, stopped);
}

// ---- source power calibration

void TCorrectix::OnSourcePowerCalibrationClick(IMenuItem* sender)
{
    (void)sender;
    ISourcePowerDialog* dlg = SourcePowerDialog();
    CCustomCalibration* cal[2] = {GetCalibration("SRC1"), GetCalibration("SRC2")};
    for (int p = 0; p < 2; ++p)
        if (!SV_ASSERT(cal[p] != NULL, "TCorrectix", "OnSourcePowerCalibrationClick")) return;
    SOption* list = cal[0]->GetOptionList() ? cal[0]->GetOptionList()->GetOption("power_list") : nullptr;
    if (!SV_ASSERT(list != NULL, "TCorrectix", "OnSourcePowerCalibrationClick")) return;
    if (!list->Value) {
        platform::MessageBox(Tr("Данный прибор не поддерживает функцию коррекции выходной мощности!"), Tr(kSourceCaption),
                             platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    ShowSourceStates(dlg);
    const CSweepParameters sweep = CurrentSweep();
    dlg->SetPowerMeterConnected(false);
    dlg->SetPortPower(0, sweep.dPower);
    dlg->SetPortPower(1, sweep.dPower + sweep.dPower2Offset);
    if (dlg->Execute() == platform::IDOK) {
        dlg->StoreCorrectionStates();
        for (int p = 0; p < 2; ++p) {
            const bool want = dlg->GetCorrectionEnabled(p);
            if (want != cal[p]->IsEnabled() || cal[p]->IsEnabled()) {
                {
                    CSafeLock lock(DataLock());
                    cal[p]->SetEnabled(want);
                }
                SendParametersToDevice(cal[p]);
            }
        }
    }
    if (m_bPowerMeterConnected) SetPowerMeterConnection(false);
}

void TCorrectix::ShowSourceStates(ISourcePowerDialog* dlg)
{
    for (int p = 0; p < 2; ++p) {
        CCustomCalibration* cal = GetCalibration(p == 0 ? "SRC1" : "SRC2");
        if (!cal) continue;
        const bool data = cal->GetCorrectionMask() != 0;
        dlg->EnableCorrection(p, data);
        dlg->SetCorrectionEnabled(p, data && cal->IsEnabled());
    }
}

void TCorrectix::ShowReceiverStates(IReceiversDialog* dlg)
{
    static const char* const ids[4] = {"RCVA1", "RCVB1", "RCVA2", "RCVB2"};
    for (int r = 0; r < 4; ++r) {
        auto* cal = dynamic_cast<CReceiverCalibration*>(GetCalibration(ids[r]));
        if (!cal) continue;
        const bool data = cal->GetCorrectionMask() != 0;
        dlg->SetPowerOffset(r, cal->GetPowerOffset());
        dlg->SetCalibrationPresent(r, data);
        dlg->SetCorrectionEnabled(r, data && cal->IsEnabled());
    }
}

void TCorrectix::RefreshPowerDialogs()
{
    // A file loaded while a power dialog is open (a script's call within its modal loop) replaces the
    // calibrations its switches stand for: it shows them again, or its OK would switch the loaded corrections
    // off by what it showed of the old ones.
    if (SourcePowerDialog()->IsShowing()) ShowSourceStates(SourcePowerDialog());
    if (ReceiversDialog()->IsShowing()) ShowReceiverStates(ReceiversDialog());
}

void TCorrectix::OnSourcePowerCalibrationReset(CCustomCalibration* calibration)
{
    if (SourcePowerDialog()) SendParametersToDevice(calibration);
}

bool TCorrectix::PowerRunRefused(IPowerDialog* dlg, const std::string& caption)
{
    if (m_bMeasuring) return true;
    // One run at a time: a power run would take the wizard's record and measurement fields from its run.
    if (m_pWizard && m_pWizard->Active()) {
        dlg->ShowMessage(Tr("Мастер калибровки уже запущен."), caption, platform::MB_OK | platform::MB_ICONWARNING);
        return true;
    }
    return false;
}

void TCorrectix::OnPowerCalibration(int port, double excursion, double offset)
{
    ISourcePowerDialog* dlg = SourcePowerDialog();
    const std::string caption = Tr(kSourceCaption);
    if (PowerRunRefused(dlg, caption)) return;
    if (port != 0 && port != 1) {
        LogEvent(FormatArgs(Tr("%0: неверный номер порта калибровки выходной мощности"), Name()));
        return;
    }
    if (!m_bPowerMeterConnected) {
        dlg->ShowMessage(Tr("Не подключен измеритель мощности!"), caption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (!std::isfinite(excursion) || excursion <= 0 || !std::isfinite(offset)) {
        dlg->ShowMessage(Tr("Неверные параметры калибровки"), caption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (!KnownFrequencySweep(CurrentSweep())) {
        dlg->ShowMessage(Tr("Калибровка возможна только в режиме сканирования по частоте!"), caption,
                         platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (dlg->ShowMessage(FormatArgs(Tr("Подключите измеритель мощности к порту %0 и нажмите \"OK\" для продолжения."),
                                    std::to_string(port + 1).c_str()),
                         caption, platform::MB_OKCANCEL | platform::MB_ICONINFORMATION) != platform::IDOK)
        return;
    m_bMeasuring = true;
    CCustomCalibration* cal = GetCalibration(FormatArgs("SRC%0", std::to_string(port + 1).c_str()).c_str());
    if (!SV_ASSERT(cal != NULL, "TCorrectix", "OnPowerCalibration")) {
        m_bMeasuring = false;
        return;
    }
    CSweepParameters currentParams;
    CCalibrationMeasurement* meas = BuildPowerCalibration(cal, currentParams, nullptr);
    if (!SV_ASSERT(meas != NULL, "TCorrectix", "OnPowerCalibration")) {
        m_bMeasuring = false;
        return;
    }
    const unsigned n = currentParams.nFreqPoints;
    // Port 2's level includes the port-2 offset: the device plug-in adds it to every port-2 power it sets, the
    // run's own settings below as well as the sweeps'. The table is then the correction alone, and holds in any
    // session (a file loaded later, the offset changed later).
    const double target = (port == 0 ? currentParams.dPower - currentParams.V1
                                     : currentParams.dPower - currentParams.V2 + currentParams.dPower2Offset) +
                          offset;
    dlg->SetProgress(0);
    TakeDeviceForPowerRun(dlg);
    SendDeviceValue(P_MODE, 1, 2, 0, {16});
    int status = SendDeviceValue(P_SIGNAL_PATH, 1, 2, 0, {double(port + 1)});
    bool stopped = false;
    if (status == 0) {
        const int r = PreparePowerMeter(dlg, caption);
        if (r == 1) stopped = true;
        else status = r;
    }
    auto echoWait = [&](bool& flag) { return WaitEcho(dlg, flag, caption, status, stopped); };
    for (unsigned i = 0; i < n && status == 0 && !stopped && dlg->IsRunning(); ++i) {
        const double f = double(currentParams.GetFreq(i));
        if (!TunePoint(dlg, f, caption, status, stopped)) break;
        double corr = 0, reading = std::nan("");
        int tries = 0;
        bool levelled = false;
        do {
            ExpectEcho(m_bWaitPowerEcho);
            status = SendRFOutput(currentParams, true, port, corr);
            if (status != 0 || !echoWait(m_bWaitPowerEcho)) break;
            const int r = ReadPowerMeter(dlg, caption, reading);
            if (r == 1) {
                stopped = true;
                break;
            }
            if (r != 0) {
                status = r;
                break;
            }
            ++tries;
            corr += target - reading;
            levelled = std::fabs(reading - target) <= excursion;
        } while (!levelled && tries < 10 && dlg->IsRunning());
        if (status != 0) break;
        if (!levelled) {
            if (!m_bStopping)
                PowerRunReport(dlg,
                               FormatArgs(Tr("Невозможно обеспечить заданную точность установки выходной мощности "
                                             "порта %0.\nКалибровка будет прервана"),
                                          std::to_string(port + 1).c_str()),
                               caption, platform::MB_OK | platform::MB_ICONERROR);
            stopped = true;
            break;
        }
        {
            CSafeLock lock(DataLock());
            meas->SetData(i, f * 1e-6, {corr, 0}, {}, {});
            if (i + 1 == n) meas->Commit();
        }
        if (i + 1 < n) dlg->SetProgress(double(i + 1) / n);
    }
    dlg->SetProgress(1);
    if (status == 0 && !stopped && AllComplete(cal)) {
        int applied = -1;
        {
            CSafeLock lock(DataLock());
            applied = cal->Apply(false);
            if (applied == 0) cal->SetParameter("calkit", dlg->GetPowerMeterInfo().c_str());
        }
        if (applied == 0) {
            SetCorrectionEnabled(true);
            UpdateCalibStatus();
            dlg->ShowMessage(Tr("Калибровка успешно завершена!"), caption, platform::MB_OK | platform::MB_ICONINFORMATION);
        } else {
            PowerRunReport(dlg, Tr("Не удалось применить результаты калибровки"), caption,
                           platform::MB_OK | platform::MB_ICONERROR);
        }
    }
    dlg->EnableCorrection(port, cal->GetCorrectionMask() != 0);
    RestoreAfterPowerRun(currentParams);
    m_bMeasuring = false;
    ResumeAfterPowerRun();
}

// ---- receiver calibration

void TCorrectix::OnReceiversCalibrationClick(IMenuItem* sender)
{
    (void)sender;
    IReceiversDialog* dlg = ReceiversDialog();
    static const char* const ids[4] = {"RCVA1", "RCVB1", "RCVA2", "RCVB2"};
    CReceiverCalibration* cal[4] = {};
    for (int r = 0; r < 4; ++r) {
        cal[r] = dynamic_cast<CReceiverCalibration*>(GetCalibration(ids[r]));
        if (!SV_ASSERT(cal[r] != NULL, "TCorrectix", "OnReceiversCalibrationClick")) return;
    }
    SOption* list = cal[0]->GetOptionList() ? cal[0]->GetOptionList()->GetOption("power_list") : nullptr;
    if (!SV_ASSERT(list != NULL, "TCorrectix", "OnReceiversCalibrationClick")) return;
    dlg->SetPowerListSupported(list->Value);
    ShowReceiverStates(dlg);
    const CSweepParameters sweep = CurrentSweep();
    dlg->SetPowerMeterConnected(false);
    dlg->SetPortPower(0, sweep.dPower);
    dlg->SetPortPower(1, sweep.dPower + sweep.dPower2Offset);
    if (dlg->Execute() == platform::IDOK) {
        dlg->StoreSettings();
        CSafeLock lock(DataLock());
        for (int r = 0; r < 4; ++r) cal[r]->SetEnabled(dlg->GetCorrectionEnabled(r));
    }
    if (m_bPowerMeterConnected) SetPowerMeterConnection(false);
}

void TCorrectix::OnReceiverCalibration(int receiver, double offset, bool usePowerMeter)
{
    IReceiversDialog* dlg = ReceiversDialog();
    const std::string caption = Tr(kReceiverCaption);
    if (PowerRunRefused(dlg, caption)) return;
    if (receiver < 0 || receiver > 3) {
        LogEvent(FormatArgs(Tr("%0: неверный номер приёмника"), Name()));
        return;
    }
    if (usePowerMeter && !m_bPowerMeterConnected) {
        dlg->ShowMessage(Tr("Не подключен измеритель мощности!"), caption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (!std::isfinite(offset)) {
        dlg->ShowMessage(Tr("Неверные параметры калибровки"), caption, platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    if (!KnownFrequencySweep(CurrentSweep())) {
        dlg->ShowMessage(Tr("Калибровка возможна только в режиме сканирования по частоте!"), caption,
                         platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    static const char* const ids[4] = {"RCVA1", "RCVB1", "RCVA2", "RCVB2"};
    auto* cal = dynamic_cast<CReceiverCalibration*>(GetCalibration(ids[receiver]));
    if (!SV_ASSERT(cal != NULL, "TCorrectix", "OnReceiverCalibration")) return;
    // A1 and B2 are fed from port 1, B1 and A2 from port 2.
    const int s = (receiver == 0 || receiver == 3) ? 0 : 1;
    const std::string sText = std::to_string(s + 1);
    if (!usePowerMeter) {
        CCustomCalibration* src = GetCalibration(FormatArgs("SRC%0", sText.c_str()).c_str());
        if (!SV_ASSERT(src != NULL, "TCorrectix", "OnReceiverCalibration")) return;
        const char* advice = nullptr;
        if (src->GetCorrectionMask() == 0)
            advice = "Для выполнения калибровки приёмника рекомендуется выполнить коррекцию выходной мощности порта "
                     "%0.\nПродолжить?";
        else if (!src->IsEnabled())
            advice = "Для выполнения калибровки приёмника рекомендуется включить коррекцию выходной мощности порта "
                     "%0.\nПродолжить?";
        if (advice && dlg->ShowMessage(FormatArgs(Tr(advice), sText.c_str()), caption,
                                       platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
            return;
    }
    if (dlg->ShowMessage(FormatArgs(Tr("Соедините порт %0 с приемником %1 и нажмите \"OK\" для продолжения"),
                                    sText.c_str(), ReceiverShortName(receiver)),
                         Tr("Шаг 1"), platform::MB_OKCANCEL | platform::MB_ICONINFORMATION) != platform::IDOK)
        return;
    m_bMeasuring = true;
    CSweepParameters currentParams;
    const unsigned savedStep = m_nStep;
    CCalibrationMeasurement* meas = BuildPowerCalibration(cal, currentParams, [&] {
        if (SOption* o = cal->GetOptionList() ? cal->GetOptionList()->GetOption("use_power_meter") : nullptr)
            o->Value = usePowerMeter;
    });
    if (!SV_ASSERT(meas != NULL, "TCorrectix", "OnReceiverCalibration")) {
        m_bMeasuring = false;
        return;
    }
    const unsigned n = currentParams.nFreqPoints;
    dlg->SetProgress(0);
    TakeDeviceForPowerRun(dlg);
    SendDeviceValue(P_MODE, 1, 2, 0, {16});
    int status = SendDeviceValue(P_SIGNAL_PATH, 1, 2, 0, {double(s + 1)});
    bool stopped = false, timedOut = false;
    // Step 1: the data path fills the receiver's measurement from the device's sweeps.
    {
        CSafeLock lock(DataLock());
        m_nSweepsDone = 0;
        m_nSweepsNeeded = 1;
        m_bWaitReset = true;
        m_Params.Calibration = cal;
        m_nTimingMode = tmSweeps;
        m_nStep = SETUP_STEPS;
        // The measurement fields of an earlier wizard step would point the data path elsewhere.
        m_nCurMeasurement = 0;
        m_bECalSwitching = false;
        m_bDropPieces = false;
        m_bReceiverRun = true;
    }
    auto step1Done = [&] {
        CSafeLock lock(DataLock());
        return meas->IsComplete(true);
    };
    if (status == 0) {
        Run(s == 0 ? RUN_PORT1 : RUN_PORT2);
        // The device answers the run within the limit; its pieces then come at its own pace, each of which may
        // take longer than the limit: the data wait counts from the run's echo, then from the last piece.
        const EPowerWait w = PowerWait(dlg, [&] {
            CSafeLock lock(DataLock());
            return !m_bAwaitRun || meas->IsComplete(true);
        });
        if (w == pwStopped) {
            stopped = true;
        } else if (w == pwTimedOut) {
            timedOut = true;
            PowerRunReport(dlg, Tr("Прибор не ответил на команду"), caption, platform::MB_OK | platform::MB_ICONERROR);
        }
    }
    while (status == 0 && !stopped && !timedOut && !step1Done()) {
        const unsigned notices = m_nReceiverNotices;
        const EPowerWait w = PowerWait(dlg, step1Done, kPieceLimits * m_nPowerTimeoutMs);
        if (w == pwDone) break;
        if (w == pwStopped) {
            stopped = true;
            break;
        }
        if (m_nReceiverNotices != notices) continue;
        timedOut = true;
        PowerRunReport(dlg, Tr("Прибор не передал данные измерения"), caption, platform::MB_OK | platform::MB_ICONERROR);
        break;
    }
    {
        CSafeLock lock(DataLock());
        m_bReceiverRun = false;
        m_Params.Calibration = nullptr;
        m_nStep = savedStep;
        m_bWaitReset = true;
    }
    // The stop's wait ends with the dialog's run: before the run is shown as ended.
    if (!m_bResumeRun) StopForPowerRun(dlg);
    dlg->SetProgress(1);
    bool step2Confirmed = false;
    if (usePowerMeter && status == 0 && !timedOut && !m_bStopping) {
        const int answer = dlg->ShowMessage(
            FormatArgs(Tr("Подключите измеритель мощности к порту %0 и нажмите \"OK\" для продолжения."), sText.c_str()),
            Tr("Шаг 2"), platform::MB_OKCANCEL | platform::MB_ICONINFORMATION);
        step2Confirmed = answer == platform::IDOK;
    }
    if (step2Confirmed) {
        stopped = false;
        dlg->SetProgress(0);  // the run is shown again first: the stop's wait ends with it
        if (m_bResumeRun) StopForPowerRun(dlg);
        CCalibrationMeasurement* pm = StartStepMeasurement(cal, 1, n);
        if (!pm) status = -1;
        if (status == 0) {
            const int r = PreparePowerMeter(dlg, Tr("Шаг 2"));
            if (r == 1) stopped = true;
            else status = r;
        }
        auto echoWait = [&](bool& flag) { return WaitEcho(dlg, flag, caption, status, stopped); };
        for (unsigned i = 0; i < n && status == 0 && !stopped && dlg->IsRunning(); ++i) {
            const double f = double(currentParams.GetFreq(i));
            if (!TunePoint(dlg, f, caption, status, stopped)) break;
            // The meter reads the port at the level the receiver saw in step 1, which the device's sweeps set with
            // the port's source power table in force: the point's power gets the same correction here.
            ExpectEcho(m_bWaitPowerEcho);
            status = SendRFOutput(currentParams, true, s, SourceCorrectionInForce(s, f));
            if (status != 0 || !echoWait(m_bWaitPowerEcho)) break;
            double reading = 0;
            const int r = ReadPowerMeter(dlg, Tr("Шаг 2"), reading);
            if (r == 1) stopped = true;
            else status = r;
            if (status != 0 || stopped) break;
            {
                CSafeLock lock(DataLock());
                pm->SetData(i, f * 1e-6, {reading, 0}, {}, {});
                if (i + 1 == n) pm->Commit();
            }
            if (i + 1 < n) dlg->SetProgress(double(i + 1) / n);
        }
        dlg->SetProgress(1);
    }
    if (status == 0 && !stopped && !timedOut && AllComplete(cal)) {
        int applied = -1;
        {
            CSafeLock lock(DataLock());
            const double before = cal->GetPowerOffset();
            cal->SetPowerOffset(offset);
            applied = cal->Apply(false);
            if (applied == 0) cal->SetParameter("calkit", dlg->GetPowerMeterInfo().c_str());
            else cal->SetPowerOffset(before);
        }
        if (applied == 0) {
            SetCorrectionEnabled(true);
            dlg->SetCorrectionEnabled(receiver, true);
            dlg->SetCalibrationPresent(receiver, cal->GetCorrectionMask() != 0);
            UpdateCalibStatus();
            dlg->ShowMessage(Tr("Калибровка успешно завершена!"), caption, platform::MB_OK | platform::MB_ICONINFORMATION);
        } else {
            PowerRunReport(dlg, Tr("Не удалось применить результаты калибровки"), caption,
                           platform::MB_OK | platform::MB_ICONERROR);
        }
    }
    if (step2Confirmed) RestoreAfterPowerRun(currentParams);
    m_bMeasuring = false;
    ResumeAfterPowerRun();
}
