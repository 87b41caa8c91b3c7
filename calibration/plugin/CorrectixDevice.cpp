// Device parameters of the calibrations, the correction switch, the menu status, run control and the port
// mask of the calibration plug-in.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <FormatArgs.h>
#include <Interpolation.h>
#include <Log.h>
#include <MessageBox.h>
#include <XmlHelpers.h>

#include "Calibration2Port.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "EnhancedResponseCalibration.h"
#include "MixerCalibration.h"

// ---- device parameters

void TCorrectix::SendParametersToDevice(CCustomCalibration* calibration)
{
    if (!calibration) calibration = m_Params.Calibration;
    if (!calibration) return;
    const std::string id = calibration->GetParameter("id");
    if (id == "MIXER") {
        SendMixerCalibrationToDevice(calibration);
        return;
    }
    if (id == "SRC1" || id == "SRC2") {
        const int port = calibration->GetPort() - 1;
        CDevParameter* prm = nullptr;
        {
            CSafeLock lock(DataLock());
            const bool on = GetCorrectionEnabled() && calibration->IsEnabled() && calibration->GetCorrectionMask() != 0;
            const std::vector<double>& grid = calibration->GetFrequencies();
            CErrorFactor* offset = calibration->CCustomCalibration::GetErrorFactor("offset", unsigned(port));
            if (on && !SV_ASSERT(offset != NULL, "TCorrectix", "SendParametersToDevice")) return;
            const int n = on ? int(std::min(grid.size(), offset->Size())) : 0;
            prm = new CDevParameter(P_POWER_TABLE, 2 * n + 2, 8, 2, MI_SET);
            prm->Head()->FlagA = 2;
            prm->SetValue(0, port);
            prm->SetValue(1, n);
            // The device looks its table up by frequency: it goes in rising frequency, whatever order the
            // calibration's sweep (a frequency list) took its points in.
            std::vector<std::size_t> order(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return grid[a] < grid[b]; });
            for (int i = 0; i < n; ++i) {
                const std::size_t k = order[std::size_t(i)];
                prm->SetValue(2 * i + 2, double(MHzToHz(grid[k])));
                prm->SetValue(2 * i + 3, offset->Value(k).real());
            }
        }
        SendRetry(oCmd, prm);
        return;
    }
    if (id == "NF") {
        const double filter = calibration->GetMeasSweep().dNFFilter;
        if (filter != 0 && std::isfinite(filter)) {
            m_dLastNoiseFilter = filter;
            auto* prm = new CDevParameter(P_NOISE_IF_BANDWIDTH, 1, 4, 0, MI_SET);
            prm->SetValue(0, filter);
            SendRetry(oCmd, prm);
        }
    }
}

double TCorrectix::SourceCorrectionInForce(int port, double hz)
{
    CCustomCalibration* calibration = GetCalibration(port == 0 ? "SRC1" : "SRC2");
    if (!calibration) return 0;
    CSafeLock lock(DataLock());
    // The condition and the table are those SendParametersToDevice gives the device, which adds the table's value
    // at each point's frequency to the power it sets.
    const bool on = GetCorrectionEnabled() && calibration->IsEnabled() && calibration->GetCorrectionMask() != 0;
    if (!on) return 0;
    const std::vector<double>& grid = calibration->GetFrequencies();
    CErrorFactor* offset = calibration->CCustomCalibration::GetErrorFactor("offset", unsigned(port));
    if (!offset) return 0;
    const std::size_t n = std::min(grid.size(), offset->Size());
    // Asked once per point of a meter run: a table already in order of frequency (as runs make it) is not
    // sorted again each time.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    if (!std::is_sorted(grid.begin(), grid.begin() + std::ptrdiff_t(n)))
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return grid[a] < grid[b]; });
    std::vector<double> frequency(n), power(n);
    for (std::size_t i = 0; i < n; ++i) {
        frequency[i] = double(MHzToHz(grid[order[i]]));
        power[i] = offset->Value(order[i]).real();
    }
    return n == 0 ? 0 : GetInterpolationValue(frequency, power, hz);
}

int TCorrectix::SendPort2PowerOffset(double offset)
{
    auto* prm = new CDevParameter(P_PORT2_POWER_OFFSET, 1, 4, 2, MI_SET);
    prm->SetValue(0, offset);
    return SendRetry(oCmd, prm);
}

int TCorrectix::SwitchECal(int code)
{
    if (!oECal || !oECal->IsLinked()) {
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "SwitchECal", "oECal->IsLinked()", __LINE__,
                        "Не подключен обязательный выход \"ecal\"");
        return SVA_ERROR_NO_LINK;
    }
    if (code < 0 || code > 0xFFFF) {
        // A state the calibrator does not have would leave the measurement waiting for an echo that never comes;
        // a code wider than the command's two bytes would be cut to another state's.
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "SwitchECal", "Code!=-1", __LINE__,
                        TrSarvena("Некорректный код электронного калибратора"));
        return -1;
    }
    auto* prm = new CDevParameter(P_ECAL_STATE, 1, 2, 0, MI_SET);
    prm->SetValue(0, code);
    const int r = SendRetry(oECal, prm);
    if (r == 0 && m_pWindow) {
        // The echo has a time limit: without it the measurement would wait for ever.
        const unsigned serial = ++m_nECalSerial;
        if (InGuiThread())
            ECalTimeoutCheck(serial);
        else
            PostToWindow(WM_CORRECTIX_DEVICE_ANSWERED + 1, serial, 0);
    }
    return r;
}

namespace {
// The general form of a number: up to 15 significant digits, positional unless the exponent is large
// ("1000000", not "1e+06").
std::string ImpedanceText(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}
}  // namespace

void TCorrectix::SendImpedances()
{
    if (!oPrm || !oPrm->IsLinked()) {
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "SendImpedances", "oPrm->IsLinked()", __LINE__,
                        "Не подключен обязательный выход \"parameter\"");
        return;
    }
    double z1 = 50, z2 = 50;
    {
        CSafeLock lock(DataLock());
        if (m_pConversionZ) {
            z1 = m_pConversionZ->GetImpedancePort1(false);
            z2 = m_pConversionZ->GetImpedancePort2(false);
        }
    }
    CSafeLock lock(m_ParamLock);
    m_vParamTexts.push_back(new CStringPacket("reference_impedance_re_port1=" + ImpedanceText(z1)));
    m_vParamTexts.push_back(new CStringPacket("reference_impedance_re_port2=" + ImpedanceText(z2)));
}

// ---- correction switch and status

void TCorrectix::SetCorrectionEnabled(bool on)
{
    m_bCorrectionOn = on;
    if (m_miDisableCorrection) m_miDisableCorrection->SetChecked(!on);
    std::vector<CCustomCalibration*> send;
    {
        CSafeLock lock(DataLock());
        // The pieces already measured of the sweep under way are kept: the data path passes them on whatever
        // the switch (switched off, a waiting piece goes out with its partners as they come; switched on
        // within a sweep whose pieces went out alone, the rest of that sweep goes out alone, uncorrected).
        for (auto it = m_vCalibrations.rbegin(); it != m_vCalibrations.rend(); ++it)
            if ((*it)->IsEnabled() && (*it)->GetCorrectionMask() != 0) send.push_back(*it);
        UpdateMask();
    }
    for (CCustomCalibration* c : send) SendParametersToDevice(c);
}

void TCorrectix::OnSwitchDisableCorrection(IMenuItem*)
{
    SetCorrectionEnabled(!GetCorrectionEnabled());
}

bool TCorrectix::CheckCorrectionData(ECorrectionTarget target)
{
    CSafeLock lock(DataLock());
    if (target != ctNetworks) {
        for (auto it = m_vCalibrations.rbegin(); it != m_vCalibrations.rend(); ++it) {
            const std::uint16_t m = (*it)->GetCorrectionMask();
            if ((target == ctAny && m) || (target == ctSParameters && (m & CORR_TWO_PORT)) ||
                (target == ctPower && (m & CORR_POWER)))
                return true;
        }
        if (target != ctAny) return false;
    }
    for (CNetworkCorrection* n : m_vNetCorrections)
        if (n->IsEnabled()) return true;
    return false;
}

void TCorrectix::UpdateCalibStatus()
{
    const bool any = CheckCorrectionData(ctAny);
    const bool reset = CheckCorrectionData(ctSParameters) || CheckCorrectionData(ctPower);
    if (m_miDisableCorrection) m_miDisableCorrection->SetEnabled(any);
    if (m_miReset) m_miReset->SetEnabled(reset);
    if (m_miSave) m_miSave->SetEnabled(!m_bRestricted && reset);
    for (IMenuItem* mi : {m_miKitList, m_miLoad, m_miNetworks, m_miInfo, m_miPortConfig})
        if (mi) mi->SetEnabled(!m_bRestricted);
}

void TCorrectix::OnCalibrationEnabled(CCustomCalibration* calibration, bool enabled)
{
    if (!calibration) return;
    if (DeferWhileExclusive([this, calibration, enabled] {
            // The factory calibrations may have been sent again meanwhile: a tick on one that went is let go.
            bool listed = false;
            {
                CSafeLock lock(DataLock());
                listed = std::find(m_vCalibrations.begin(), m_vCalibrations.end(), calibration) != m_vCalibrations.end() ||
                         std::find(m_vDefCalibrations.begin(), m_vDefCalibrations.end(), calibration) !=
                             m_vDefCalibrations.end();
            }
            if (listed) OnCalibrationEnabled(calibration, enabled);
        }))
        return;
    bool factory = false;
    {
        CSafeLock lock(DataLock());
        for (CEnhancedResponseCalibration* d : m_vDefCalibrations)
            if (d == calibration) factory = true;
        factory = factory && m_vDefCalibrations.size() == 2;
    }
    if (factory && CheckCorrectionData(ctSParameters))
        platform::MessageBoxAsync(
            TrSarvena("После изменения состояния фабричной коррекции необходимо повторно выполнить калибровку!"),
            TrSarvena("Фабричная калибровка"), platform::MB_OK | platform::MB_ICONWARNING);
    {
        CSafeLock lock(DataLock());
        calibration->SetEnabled(enabled);
        UpdateMask();
    }
    SendParametersToDevice(calibration);
}

// ---- run control and mask

int TCorrectix::CancelRun()
{
    COutLinkPoint* outLP = GetOutLinkPoint("command");
    if (!SV_ASSERT(outLP, "TCorrectix", "CancelRun")) return SVA_ERROR_NO_LINK;
    if (!outLP->IsLinked())
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "CancelRun", "outLP->IsLinked()", __LINE__,
                        "Не подключен обязательный выход \"command\"");
    // The stop is never dropped for a full queue: it is retried like every other command. Until its echo no
    // restart for the corrections is sent (one asked for while the stop waited for room would undo it).
    m_bStopAsked = true;
    const int r = SendRetry(outLP, new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    if (r != 0) m_bStopAsked = false;
    return r;
}

int TCorrectix::Run(std::uint16_t mode)
{
    if (!SV_ASSERT(oCmd, "TCorrectix", "Run")) return SVA_ERROR_NO_LINK;
    if (!oCmd->IsLinked())
        PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Run", "oCmd->IsLinked()", __LINE__,
                        "Не подключен обязательный выход \"command\"");
    std::uint16_t sent = mode;
    std::uint16_t tag = 0;
    {
        CSafeLock lock(DataLock());
        if (!m_bRunTagUnsent) ExpectOwnRun();
        m_bRunTagUnsent = false;
        tag = m_nRunTag;
        if (CCalibrationMeasurement* m = CurrentMeasurement(m_nCurMeasurement)) {
            sent &= std::uint16_t(~(RUN_HEAD1 | RUN_HEAD2 | RUN_HEAD3 | RUN_NEW));
            if (m->GetModeFlag10()) sent |= RUN_HEAD1;
            if (m->GetModeFlag20()) sent |= RUN_HEAD2;
            if (m->GetModeFlag40()) sent |= RUN_HEAD3;
            if (m_Params.Mode == CALMODE_ECAL || m_bFromAutomation) sent |= RUN_NEW;
        }
    }
    SV_ASSERT(mode != rmNone, "TCorrectix", "Run");
    m_bStopAsked = false;  // a run after a stop wants the device running
    const int r = SendRetry(oCmd, new CDevCommand(MI_RUN, 0, RUN_COMMAND_BYTE7, RUN_COMMAND_FLAGA, sent, tag));
    if (r != 0) {
        // No echo will come. A wizard measurement keeps waiting for a run of its own (it must not take
        // older data); otherwise the pieces count as they did before the run was tried.
        CSafeLock lock(DataLock());
        if (m_nRunTag == tag && !m_bRunTagUnsent && !m_bMeasuring) m_bAwaitRun = false;
    }
    m_nRunMode = mode;
    return r;
}

void TCorrectix::ExpectOwnRun()
{
    m_nRunTag = std::uint16_t(m_nRunTag % 0xFFFF + 1);  // 0 is "no tag"
    m_bAwaitRun = true;
    m_bRunTagUnsent = true;
}

bool TCorrectix::RunCounts(bool numbered, double run) const
{
    if (!numbered) return true;
    if (m_bAwaitRun) return false;
    if (!m_bHaveRunFloor) return true;
    std::int64_t n = 0;
    if (!std::isfinite(run) || run < 0 || run > 4294967295.0) return false;
    n = std::int64_t(run);
    // Run numbers wrap: the floor is the echo's 16 bits, compared modulo 2^16.
    const std::uint16_t ahead = std::uint16_t(std::uint16_t(n) - m_nRunFloor);
    return ahead < 0x8000 && (ahead > 0 || !m_bFloorStopped);
}

int TCorrectix::RunByMask(std::uint16_t mode)
{
    return Run(std::uint16_t(mode | m_nMaskRunFlags));
}

void TCorrectix::UpdateMask()
{
    CSafeLock lock(DataLock());
    int mask = m_nMask;
    for (CNetworkCorrection* n : m_vNetCorrections)
        if (n->IsEnabled()) mask = PORT_MASK_PORT1 | PORT_MASK_PORT2;
    if (GetCorrectionEnabled()) {
        for (CCustomCalibration* c : m_vCalibrations) {
            if (!c->IsEnabled() || c->GetCorrectionMask() != CORR_TWO_PORT) continue;
            if (c == m_pMixerCalibration)
                mask |= PORT_MASK_PORT1 | PORT_MASK_PORT2 | PORT_MASK_THIRD;
            else if (dynamic_cast<CTwoPortCalibration*>(c))
                mask |= PORT_MASK_PORT1 | PORT_MASK_PORT2;
        }
    }
    if (mask != m_nActiveMask) {
        m_nActiveMask = mask;
        const int streams = PORT_MASK_PORT1 | PORT_MASK_PORT2 | PORT_MASK_THIRD;
        if ((mask & streams) == streams)
            m_nMaskRunFlags = RUN_ALL_STREAMS;
        else
            m_nMaskRunFlags = std::uint16_t(((mask & PORT_MASK_PORT1) ? RUN_FORWARD : 0) |
                                            ((mask & PORT_MASK_PORT2) ? RUN_REVERSE : 0) |
                                            ((mask & PORT_MASK_NOISE) ? RUN_NOISE : 0));
        CSafeLock maskLock(m_MaskLock);
        if (!m_pMaskOut) m_pMaskOut = new CDoublePacket();
        m_pMaskOut->SetValue(mask);
    }
    // The pieces of a sweep wait for every port of the mask once a correction needs them all; a device
    // that sweeps fewer ports would then never complete a matrix. The data path reads this verdict (it calls
    // here for every piece), so whatever door changed the corrections, the run follows them.
    bool allPorts = false;
    for (CNetworkCorrection* n : m_vNetCorrections)
        if (n->IsEnabled()) allPorts = true;
    if (GetCorrectionEnabled())
        for (CCustomCalibration* c : m_vCalibrations)
            if (c->IsEnabled() && c->GetCorrectionMask() == CORR_TWO_PORT) allPorts = true;
    // Pieces of the sweep under way may have gone out alone: the rest of that sweep goes out alone too, whichever
    // door (the switch, a file, a network, the conversion, a script) brought the need, or its later half would
    // wait for partners that are gone.
    if (allPorts && !m_bAllPortsNeeded) m_bStraightUntilSweep = true;
    m_bAllPortsNeeded = allPorts;
    const int ports = (mask & PORT_MASK_PORT1 ? 1 : 0) + (mask & PORT_MASK_PORT2 ? 1 : 0) + (mask & PORT_MASK_THIRD ? 1 : 0);
    const std::uint16_t needed =
        allPorts && ports >= 2 ? std::uint16_t(m_nMaskRunFlags & (RUN_FORWARD | RUN_REVERSE | RUN_THIRD)) : 0;
    if (needed == m_nNeededRunFlags) return;
    m_nNeededRunFlags = needed;
    if (needed && m_pWindow) PostToWindow(WM_CORRECTIX_RESTART_RUN, 0, 0);
}

std::uint16_t TCorrectix::PortsSweptBy(std::uint32_t word)
{
    const std::uint16_t ports = std::uint16_t(word & (RUN_FORWARD | RUN_REVERSE | RUN_THIRD));
    if (word & RUN_REPEAT) return ports;
    if (word & RUN_FORWARD) return RUN_FORWARD;
    return std::uint16_t(ports & RUN_REVERSE);
}

namespace {
bool IsSingleSweep(std::uint32_t word)
{
    return !(word & RUN_REPEAT) || (word >> RUN_COUNT_SHIFT) == 1;
}
}  // namespace

std::uint16_t TCorrectix::RestartModeFor(std::uint32_t deviceWord, std::uint16_t maskFlags)
{
    // The ports come from the mask, the kind of run from the device: one sweep stays one sweep (a repeat
    // of one pass, the only form in which it sweeps several ports), a continuous run stays continuous.
    std::uint16_t mode = std::uint16_t((maskFlags & ~RUN_REPEAT) | RUN_REPEAT);
    if (IsSingleSweep(deviceWord)) mode = std::uint16_t(mode | (1u << RUN_COUNT_SHIFT));
    return mode;
}

void TCorrectix::RestartRunForMask()
{
    std::uint16_t needed = 0, flags = 0, asked = 0;
    {
        CSafeLock lock(DataLock());
        needed = m_nNeededRunFlags;
        flags = m_nMaskRunFlags;
        // A run of our own sent and not echoed yet is what the device is about to sweep; otherwise the echo
        // tells (a run the host started after ours replaces it, whatever we asked for before).
        if (m_bAwaitRun && !m_bRunTagUnsent) asked = m_nRunMode;
    }
    if (!needed || !m_bRunning || m_bStopAsked || m_bStopping || m_bMeasuring || m_bReceiverRun) return;
    // A wizard or a power run owns the device: it restarts the run by the mask itself when it ends.
    if (m_pWizard && m_pWizard->Active()) return;
    const std::uint32_t device = m_nDeviceRunWord.load();
    // A run already asked for or echoed with these ports is left alone.
    if ((PortsSweptBy(asked) & needed) == needed || (PortsSweptBy(device) & needed) == needed) return;
    const std::uint16_t mode = RestartModeFor(RunWordNow(), flags);
    m_nRunMode = 0;
    const int r = Run(mode);
    CSafeLock lock(DataLock());
    m_nWidenTag = r == 0 ? m_nRunTag : 0;
}

void TCorrectix::CheckRunCoversCorrections(const CDevCommand& echo)
{
    // Whatever order the corrections and the run came in (a profile or the scheme before the device ran, a
    // file right after the start, a new run after a stop), the run is checked against them at each of its
    // echoes, not only when the corrections change.
    const std::uint32_t word = echo.Head()->RunWord;
    if (!word) return;
    {
        CSafeLock lock(DataLock());
        const std::uint16_t needed = m_nNeededRunFlags;
        if (!needed || (PortsSweptBy(word) & needed) == needed) return;
        if (m_nWidenTag != 0 && echo.Head()->Word16 == m_nWidenTag) {
            LogEvent(FormatArgs(TrSarvena("%0: прибор не расширил запуск до портов, нужных коррекции"), Name()));
            return;
        }
    }
    if (m_pWindow) PostToWindow(WM_CORRECTIX_RESTART_RUN, 0, 0);
}

CCalibrationMeasurement* TCorrectix::CurrentMeasurement(int index)
{
    CSafeLock lock(DataLock());
    // The setup pages still write the parameters in the window's thread: they are read only from the first
    // measuring page on, which the window reaches after its last write to them.
    const unsigned page = m_nStep;
    if (page < SETUP_STEPS) return nullptr;
    CCustomCalibration* cal = m_Params.Calibration;
    if (!cal || page >= cal->GetStepCount() + SETUP_STEPS || index < 0 || index > 4) return nullptr;
    CCalibrationStep* step = cal->GetStep(page - SETUP_STEPS);
    return step ? step->Measurement[index] : nullptr;
}

int TCorrectix::CurrentMeasurementCount()
{
    CSafeLock lock(DataLock());
    int n = 0;
    while (n < 4 && CurrentMeasurement(n)) ++n;
    return n;
}

void TCorrectix::SendPreMeasurementCommands(CCalibrationMeasurement* meas)
{
    if (!meas) return;
    if (IsNoiseMeasurement(meas)) {
        CancelRun();
        auto* gen = new CDevParameter(P_NOISE_SOURCE, 1, 1, 0, MI_SET);
        gen->SetValue(0, meas->GetName() == "noise_gen_hot" ? 1.0 : 0.0);
        SendRetry(oCmd, gen);
    }
    auto* lna = new CDevParameter(P_LNA, 1, 2, 0, MI_SET);
    lna->SetValue(0, meas->GetLnaOn() ? 1.0 : 0.0);
    SendRetry(oCmd, lna);
}
