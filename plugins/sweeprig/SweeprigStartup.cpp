// Start-up of the instrument: reset, mode, reference, frequency range and point limits, options, IF.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <InputLimits.h>
#include <MessageBox.h>

#include "SweepMath.h"
#include "Sweeprig.h"

using namespace sweeprig;

namespace {

constexpr std::int64_t kMaxPoints = static_cast<std::int64_t>(SVCore::SInputLimits::kMaxPoints);

// Device limits below one point would stop every sweep from advancing; above the shared point limit a
// damaged answer would let a client's sweep allocate without bound. *clamped says the limit was met.
std::uint32_t PointLimit(double v, bool* clamped)
{
    const std::int64_t n = TruncHz(v);
    *clamped = n > kMaxPoints;
    if (n < 1) return 1;
    return static_cast<std::uint32_t>(std::min(n, kMaxPoints));
}

std::string HzText(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

struct SStartUpFlag {
    bool& flag;
    explicit SStartUpFlag(bool& f) : flag(f) { flag = true; }
    ~SStartUpFlag() { flag = false; }
};

}  // namespace

void TSweeprig::DeviceErrorBox(int status, int line)
{
    // The user decides whether the program goes on without the device's answer. The box does not hold the
    // start-up: it goes on with what it has, and Yes ends the program (code 3) whenever it comes. No is the
    // default button, so Enter (and a host without a screen) keeps the program running.
    std::string text = TrSarvena("Ошибка в приборе (код ошибки ");
    text += std::to_string(status);
    text += ")\r\n";
    text += TrSarvena("Файл ");
    text += __FILE__;
    text += " (";
    text += __DATE__;
    text += TrSarvena(" , строка ");
    text += std::to_string(line);
    text += "\r\n";
    text += TrSarvena("\nТекст ошибки можно скопировать в буфер обмена с помощью клавиш Ctrl-C\n\n"
                      "Прервать выполнение программы?");
    platform::AskToEndProgram(
        text, TrSarvena("Ошибка"), platform::MB_YESNO | platform::MB_ICONERROR | platform::MB_DEFBUTTON2, 3,
        FormatArgs(TrSarvena("%0: выполнение программы прервано пользователем после ошибки прибора"), Name()),
        FormatArgs(TrSarvena("%0: ответ «Нет» на ошибку прибора; запуск продолжается"), Name()));
}

bool TSweeprig::EnsureStartedUp(CDevCommand* cmd)
{
    if (m_bStartedUp || !cmd) return true;
    if (!Termination()) {
        Log(FormatArgs(TrSarvena("%0: прибор не запущен; повторный запуск перед командой клиента"), Name()));
        m_bStartedUp = StartUp(true);
        if (m_bStartedUp) return true;
    }
    // Without start-up the device's limits are unknown: a sweep would be "corrected" to nothing and measured
    // as if valid. Every command waiting now is refused to its client; the next one tries start-up again.
    InputCommandsToQueue();
    Log(FormatArgs(TrSarvena("%0: прибор не запущен, команды клиентов отклонены (%1)"), Name(),
                   std::to_string(m_vecCommands.size()).c_str()));
    m_bSweepRequested = false;
    while (!m_vecCommands.empty()) {
        CDevCommand* refused = m_vecCommands.front();
        m_vecCommands.pop_front();
        refused->SetStatus(SWEEPRIG_STATUS_NO_ANSWER);
        if (SendData(m_pOutCommand, refused) == SWEEPRIG_STOP) break;
    }
    return false;
}

bool TSweeprig::StartUp(bool retry)
{
    SStartUpFlag inStartUp(m_bInStartUp);
    parameters.manualRF = false;
    parameters.rfOn = true;
    parameters.averagingExponent = 3;
    parameters.singleSweep = false;
    parameters.ifCorrection1 = parameters.ifCorrection2 = {1.0, 0.0};
    parameters.ifAmplifiersOn = false;
    parameters.chunkTimePerPoint = 0;
    {
        std::lock_guard<std::mutex> g(m_SharedLock);
        m_dSharedChunkTime = 0;
    }
    parameters.freqSweepKind = fskFixed;
    parameters.powerSweepKind = pskNone;
    parameters.spectrumSweepKind = 0;
    parameters.noiseIfBandwidth = 0;
    m_dIF = 0;
    m_nMinFrequency = m_nMaxFrequency = 0;
    m_bSweepRequested = false;
    m_bProbeAccepted = false;
    m_bPowerListSupported = false;
    m_bGeneratorAttached = false;
    m_nMaxPointsPerRequest = 5001;
    m_nMaxPointsPerSweep = 10001;

    // 1. Wait until the module may talk to the device.
    while (!m_bActive && !Termination()) WaitWake(50);
    if (ThreadMustEnd() || Termination()) return false;

    // A device that does not answer ends the start-up: the user is told once, and the scheme goes on
    // relaying and serving its clients.
    bool failed = false;
    auto ended = [&](int r) {
        if (r == SWEEPRIG_STOP) {
            failed = true;
            return true;
        }
        if (r == SWEEPRIG_TIMEOUT) {
            const std::string text = FormatArgs(TrSarvena("Прибор не отвечает (модуль \"%0\"): запуск прибора прерван. "
                                                          "Проверьте подключение прибора и перезапустите схему."),
                                                Name());
            // Told once; a retry or a stop only logs.
            if (retry || Termination())
                Log(text);
            else
                ShowBox(text, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
            failed = true;
            return true;
        }
        return false;
    };

    auto logPointLimit = [&](const char* what, double reported) {
        Log(FormatArgs(TrSarvena("%0: прибор сообщает %1 %2: %3; взят предел"), Name(), HzText(reported).c_str(),
                       TrSarvena(what), SVCore::LimitText(SVCore::SInputLimits::kMaxPoints, what).c_str()));
    };

    // 2. Reset.
    {
        CDevCommand* cmd = new CDevCommand(MI_RESET, 0, 0, 0, 0, 0);
        const int r = ProcessDevCommand(cmd);
        if (ended(r)) return false;
        if (cmd) SV_PASSERT(cmd->Command() == MI_RESET, "TSweeprig", "StartUp", Name());
        delete cmd;
    }

    // 3. Mode.
    {
        m_nPModeValue = m_Model == dmVX7 ? 23 : m_Model == dmSQ5 ? 1 : 18;
        int r = SetMode(m_nPModeValue);
        if (ended(r)) return false;
        if (r == DEV_STATUS_NOT_SUPPORTED && (m_Model == dmVX3 || m_Model == dmVX7)) {
            m_nPModeValue = m_Model == dmVX3 ? 2 : 16;
            r = SetMode(m_nPModeValue);
            if (ended(r)) return false;
        }
        if (r < 0 && r != SVA_ERROR_NO_LINK) DeviceErrorBox(r, __LINE__);
    }

    // 4. Reference.
    {
        auto* prm = new CDevParameter(P_EXT_REF_GEN, 2, 4, 0, MI_SET);
        prm->SetValues(0, 10000000);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        if (prm) SV_PASSERT(prm->ParameterID() == P_EXT_REF_GEN, "TSweeprig", "StartUp", Name());
        delete prm;
    }

    // 5. First frequency probe: the range.
    {
        auto* prm = new CDevParameter(P_FREQUENCY, 4, 6, 0, MI_SET);
        prm->SetValues(0, 2, 1e11, 1e11);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        if (prm) {
            SV_PASSERT(prm->ParameterID() == P_FREQUENCY, "TSweeprig", "StartUp", Name());
            if (prm->Status() < 0) DeviceErrorBox(prm->Status(), __LINE__);
            if (prm->ElementSize() >= 1 && prm->ElementSize() <= 8) m_nElementSize = prm->ElementSize();
            if (prm->Status() >= 0) {
                const double first = prm->Value(0);
                const double last = first + (prm->Value(1) - 1) * prm->Value(2);
                // A negative, inverted or non-numeric range is a damaged answer: with it every sweep would be
                // "corrected" into frequencies the device does not have. Start-up fails as with a silent
                // device, and the next client request tries it again.
                if (!(std::isfinite(first) && std::isfinite(last) && first >= 0 && last >= first)) {
                    const std::string text =
                        FormatArgs(TrSarvena("Прибор сообщил недопустимый диапазон частот (%1 ... %2 Гц, модуль \"%0\"): "
                                             "запуск прибора прерван."),
                                   Name(), HzText(first).c_str(), HzText(last).c_str());
                    if (retry || Termination())
                        Log(text);
                    else
                        ShowBox(text, TrSarvena("Ошибка"), platform::MB_OK | platform::MB_ICONERROR);
                    delete prm;
                    return false;
                }
                m_nMinFrequency = TruncHz(first);
                m_nMaxFrequency = TruncHz(last);
                prm->Head()->Word10 = 100;
                const int sent = SendData(m_pOutCommand, prm);
                prm = nullptr;
                if (sent == SWEEPRIG_STOP) return false;
                SV_PASSERT(sent == 0 || sent == SVA_ERROR_NO_LINK, "TSweeprig", "StartUp", Name());
            }
            delete prm;
        }
    }

    // 6. Second probe: the points of one request, and whether the device takes its answer back.
    {
        auto* prm = new CDevParameter(P_FREQUENCY, 4, 6, 0, MI_SET);
        prm->SetValues(double(m_nMinFrequency), 100000, 0, 0);
        int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        if (prm) {
            SV_PASSERT(prm->ParameterID() == P_FREQUENCY, "TSweeprig", "StartUp", Name());
            if (prm->Status() < 0) DeviceErrorBox(prm->Status(), __LINE__);
            if (prm->Status() >= 0) {
                bool clamped = false;
                m_nMaxPointsPerRequest = PointLimit(prm->Value(1), &clamped);
                if (clamped) logPointLimit("точек на запрос", prm->Value(1));
                prm->SetStatus(DEV_STATUS_REQUEST);
                r = ProcessDevParameter(prm);
                if (ended(r)) return false;
                m_bProbeAccepted = prm && prm->Status() == 0;
            }
            delete prm;
        }
    }

    // 7. Third probe: the points of one sweep.
    {
        auto* prm = new CDevParameter(P_FREQUENCY, 8, 6, 0, MI_SET);
        const double f = double(m_nMinFrequency);
        prm->SetValues(f, m_nMaxPointsPerRequest, 0, f, f, 10001);
        prm->SetValue(6, 0);
        prm->SetValue(7, f);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        if (prm) {
            SV_PASSERT(prm->ParameterID() == P_FREQUENCY, "TSweeprig", "StartUp", Name());
            if (prm->Status() < 0) DeviceErrorBox(prm->Status(), __LINE__);
            if (prm->Status() >= 0) {
                bool clamped = false;
                m_nMaxPointsPerSweep = PointLimit(prm->Value(5), &clamped);
                if (clamped) logPointLimit("точек на развёртку", prm->Value(5));
            }
            delete prm;
        }
    }

    // 8. Noise-figure option.
    {
        auto* prm = new CDevParameter(P_LNA, 1, 2, 0, MI_SET);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        m_bSupportLNA = prm && prm->Status() != DEV_STATUS_UNSUPPORTED;
        delete prm;
    }

    // 9. Power list.
    {
        auto* prm = new CDevParameter(P_POWER_LIST, 7, 2, 1, MI_SET);
        prm->Head()->FlagA = 4;
        prm->SetValue(5, 1);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        m_bPowerListSupported = prm && prm->Status() != DEV_STATUS_UNSUPPORTED;
        if (prm && SendData(m_pOutCommand, prm) == SWEEPRIG_STOP) return false;
    }

    // 10. Intermediate frequency.
    {
        auto* prm = new CDevParameter(P_IF, 0, 6, 0, MI_GET);
        const int r = ProcessDevParameter(prm);
        if (ended(r)) return false;
        if (prm) {
            SV_PASSERT(prm->ParameterID() == P_IF, "TSweeprig", "StartUp", Name());
            if (prm->Status() == 0 && prm->ValuesCount() >= 2)
                m_dIF = prm->ValuesCount() >= 4 ? prm->Value(2) : prm->Value(0);
            delete prm;
        }
    }

    // 11. IF amplifiers.
    if (ended(EnableIFAmplify(true))) return false;

    // 12. The mode in force, to the clients.
    if (failed) return false;
    auto* prm = new CDevParameter(P_MODE, 1, 2, 0, MI_SET);
    prm->SetValue(0, m_Model == dmVX7 ? 16 : 2);
    SendData(m_pOutCommand, prm);
    return true;
}
