// The external LO generator of converter measurements: connecting it, putting it and the analyser into the
// mixer mode, and releasing it (GUI thread).
#include <cmath>

#include <QTimer>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageWindow.h>

#include "CalibrationWizard.h"
#include "Correctix.h"
#include "MixerCalibration.h"

namespace {
// A parameter for the generator or the analyser: (id, values, bytes per value, value kind), set command.
CDevParameter* MakeParameter(int id, int bytes, int kind, std::initializer_list<double> values)
{
    auto* prm = new CDevParameter(id, int(values.size()), bytes, kind, MI_SET);
    int i = 0;
    for (double v : values) prm->SetValue(i++, v);
    return prm;
}

// A NaN counts as equal: such an LO is not swept.
bool Swept(const CMixerCalibration& m)
{
    return m.GetLOStart() != m.GetLOStop() && !std::isnan(m.GetLOStart()) && !std::isnan(m.GetLOStop());
}

CDevCommand* StopCommand(std::uint32_t runWord = 0)
{
    return new CDevCommand(MI_RESET, 0, 0, 0, runWord, 0);
}
}  // namespace

void TCorrectix::SendMixerCalibrationToDevice(CCustomCalibration* calibration)
{
    if (!calibration || calibration != m_pMixerCalibration) return;
    // The settling wait lets the host's messages run: what arrives meanwhile is served after the upload.
    CExclusive exclusive(*this);
    // The wizard may not move while the instruments change modes.
    if (m_pWizardWindow) {
        m_pWizardWindow->AllowBack(false);
        m_pWizardWindow->AllowForward(false);
    }
    SendRetry(oCmd, StopCommand());
    PumpWait(m_nMixerSettleMs, {});
    if (!m_bStopping) {
        if (!m_bGenConnected && !m_pMixerCalibration->GetUnknownGen()) {
            SetGenConnection(true);
        } else {
            if (m_bGenConnected && m_pMixerCalibration->GetUnknownGen()) SetGenConnection(false);
            SendMixerModeParametersToDevice();
        }
    }
    if (m_pWizardWindow) {
        m_pWizardWindow->AllowBack(true);
        m_pWizardWindow->AllowForward(true);
    }
}

bool TCorrectix::LocalOscillatorMissing(CCustomCalibration* calibration)
{
    return calibration && calibration == m_pMixerCalibration && !m_pMixerCalibration->GetUnknownGen() &&
           !m_bGenConnected;
}

void TCorrectix::SetGenConnection(bool connect)
{
    COutLinkPoint* outLP = GetOutLinkPoint("gen_connect");
    SV_ASSERT(outLP != NULL, "TCorrectix", "SetGenConnection");
    if (connect) {
        if (!outLP) return;
        // A release still waiting for the old generator's answer must not take the new one: the mixer
        // mode's power parameter is answered with the same value 0 = 0.
        m_bWaitGenPowerEcho = false;
        m_bGenRequested = true;
        if (SendRetry(outLP, new CDoublePacket(1.0)) == 0)
            GenTimeoutCheck(++m_nGenSerial);
        else
            m_bGenRequested = false;
        return;
    }
    const bool wasConnected = m_bGenConnected;
    const bool wasRequested = m_bGenRequested;
    m_bGenConnected = false;
    m_bGenRequested = false;
    SendRetry(oCmd, MakeParameter(7, 1, 0, {0, 0, 0, 0, 2}));
    const CSweepParameters sweep = CurrentSweep();
    const double power = m_pMixerCalibration ? m_pMixerCalibration->GetGeneratorPower() : 0.0;
    const int sent = SendRetry(oGen, MakeParameter(P_RF_OUTPUT, 4, 2, {0, 0, sweep.V1, 0, power}));
    // Only a generator that got the release answers it; waiting otherwise would let a later answer of the
    // same form release a generator connected after this.
    m_bWaitGenPowerEcho = wasConnected && sent == 0;
    SendRetry(oGen, StopCommand(0xFFFFFFFFu));
    if (m_bWaitGenPowerEcho) {
        GenTimeoutCheck(++m_nGenSerial);
    } else if (wasRequested && outLP) {
        // A request nobody confirmed yet is withdrawn, so that a late confirmation finds the generator free.
        SendRetry(outLP, new CDoublePacket(0.0));
    }
}

void TCorrectix::SendMixerModeParametersToDevice()
{
    CMixerCalibration* m = m_pMixerCalibration;
    if (!m) return;
    const bool controlled = !m->GetUnknownGen();
    if (!m_bGenConnected && controlled) return;
    const bool swept = Swept(*m);
    const CSweepParameters sweep = CurrentSweep();
    if (controlled) {
        SendRetry(oGen, StopCommand());
        SendRetry(oGen, MakeParameter(P_DEVICE_VALUE8, 1, 0, {swept ? 3.0 : 0.0, 0, 10, 0, 0}));
        SendRetry(oGen, MakeParameter(7, 1, 0, {swept ? 2.0 : 0.0, 0, 0, 0, 2}));
        if (!swept) SendRetry(oGen, MakeParameter(P_FREQUENCY, 6, 0, {m->GetLOStart()}));
        SendRetry(oGen, MakeParameter(P_RF_OUTPUT, 4, 2, {0, 0, 0, 0, m->GetGeneratorPower()}));
        SendRetry(oGen, MakeParameter(P_EXT_REF_GEN, 4, 0, {m->GetExtRefGen() ? 1.0 : 0.0, 10000000}));
    }
    SendRetry(oCmd, MakeParameter(P_CONVERSION, 8, 3,
                                  {0, m->GetLOStart(), m->GetLOStop(), m->GetLOOffset(), m->GetLORatio(), 1,
                                   m->GetAnalyzerMultiplier(), m->GetGeneratorMultiplier(), 0}));
    SendRetry(oCmd, MakeParameter(P_DEVICE_VALUE8, 1, 0, {swept ? 2.0 : 0.0, 0, sweep.dDevValue8, 0, 0}));
    SendRetry(oCmd, MakeParameter(7, 1, 0, {swept && !m->GetNoWaitSyncGen() ? 3.0 : 0.0, 0, 0, 0, 2}));
    SendRetry(oCmd, MakeParameter(P_EXT_REF_GEN, 4, 0, {m->GetMeasSweep().bExtRefGen ? 1.0 : 0.0, 10000000}));
}

void TCorrectix::OnGenCommand(ISubscriber* subscriber, CBasePacket* packet, bool&)
{
    SV_ASSERT(packet != NULL, "TCorrectix", "OnGenCommand");
    SV_ASSERT(subscriber != NULL, "TCorrectix", "OnGenCommand");
    auto* cmd = dynamic_cast<CDevCommand*>(packet);
    if (!packet || !SV_ASSERT(cmd != NULL, "TCorrectix", "OnGenCommand")) return;
    auto* prm = dynamic_cast<CDevParameter*>(cmd);
    if (!m_bWaitGenPowerEcho || !prm || prm->ParameterID() != P_RF_OUTPUT || prm->ValuesCount() < 1 ||
        prm->Value(0) != 0)
        return;
    m_bWaitGenPowerEcho = false;
    COutLinkPoint* outLP = GetOutLinkPoint("gen_connect");
    if (SV_ASSERT(outLP != NULL, "TCorrectix", "OnGenCommand")) SendRetry(outLP, new CDoublePacket(0.0));
}

void TCorrectix::OnGenError(ISubscriber* subscriber, CBasePacket* packet, bool&)
{
    SV_ASSERT(packet != NULL, "TCorrectix", "OnGenError");
    SV_ASSERT(subscriber != NULL, "TCorrectix", "OnGenError");
    auto* error = dynamic_cast<CStringPacket*>(packet);
    if (!packet || !SV_ASSERT(error != NULL, "TCorrectix", "OnGenError")) return;
    if (m_bGenConnected) return;
    if (!m_bGenRequested) {
        // A withdrawn or timed-out request: the generator is not taken for the mixer mode.
        LogEvent(FormatArgs(TrSarvena("%0: ответ генератора без запроса подключения пропущен"), Name()));
        return;
    }
    m_bGenRequested = false;
    if (!error->GetString().empty()) {
        // The next upload of the mixer calibration asks again.
        LogEvent(FormatArgs(TrSarvena("%0: генератор не подключен: %1"), Name(), error->GetString().c_str()));
        return;
    }
    m_bGenConnected = true;
    SendMixerModeParametersToDevice();
}

void TCorrectix::OnMixerCalibrationReset(CCustomCalibration*)
{
    SetGenConnection(false);
}

void TCorrectix::GenTimeoutCheck(unsigned serial)
{
    if (!m_pWindow) return;
    platform::SingleShotOwned(m_pWindow.get(), int(m_nGenTimeoutMs), [this, serial] {
        if (serial != m_nGenSerial) return;
        if (m_bGenRequested) {
            m_bGenRequested = false;
            LogEvent(FormatArgs(TrSarvena("%0: генератор не ответил на запрос подключения"), Name()));
        } else if (m_bWaitGenPowerEcho) {
            // Released all the same: the generator must not stay taken because an answer was lost.
            m_bWaitGenPowerEcho = false;
            LogEvent(FormatArgs(TrSarvena("%0: генератор не ответил на отключение, он освобождён без ответа"),
                                Name()));
            if (COutLinkPoint* outLP = GetOutLinkPoint("gen_connect")) SendRetry(outLP, new CDoublePacket(0.0));
        }
    });
}
