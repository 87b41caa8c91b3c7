// A sweep starter: a client of the device plug-in. Once the device plug-in announces the instrument's mode
// (start-up is over), it sets the IF bandwidth (when given) and the frequency sweep, then starts the run.
// Settings: start and step (Hz), points, bandwidth (Hz, 0: the device's own), run (the run word: 2 a single
// forward sweep, 3 a continuous one), frequency (0: the sweep is set by another client, only the run starts),
// list (frequencies in Hz separated by spaces, in the order the sweep takes them: a frequency-list sweep in
// place of start, step and points).
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BasePlugin.h"
#include "Catalogue.h"
#include "DevCommand.h"
#include "DeviceIDs.h"
#include "FormatArgs.h"
#include "Log.h"
#include "NumberFormat.h"
#include "VersionInfo.h"
#include "XmlHelpers.h"

SARVENA_VERSION_INFO("1.0.0.0", "Пример: запуск развёртки");

namespace {
constexpr int kIfBandwidth = 66;
constexpr int kEndOfSweep = 0x80;  // FlagA of the device plug-in's end-of-sweep notice
constexpr double kMaxElementHz = 140737488355328.0;  // 2^47: the frequency parameter's six-byte elements

std::string Hz(double v)
{
    return CalcOptimalValueString(v, "Гц");
}
}  // namespace

class TExSweepStart : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        m_out = RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
        m_answers = RegisterInLinkPoint("answers", CClassSet(CDevCommand::Class()));
        return 0;
    }
    int Initialize(IEnvironmentInterface*, pugi::xml_node p) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_start = GetNodeDoubleValue(p, "@start", 1e9);
        m_step = GetNodeDoubleValue(p, "@step", 1e6);
        // A count beyond int, or no integer at all, is refused by name, never read as the default.
        m_pointsText = GetNodeStringValue(p, "@points", "201");
        long long points = 0;
        m_points = TextToInt(m_pointsText, points) && points >= 1 && points <= INT_MAX ? int(points) : 0;
        m_bandwidth = GetNodeDoubleValue(p, "@bandwidth", 0);
        m_run = static_cast<std::uint32_t>(GetNodeIntValue(p, "@run", 2));
        m_setFrequency = GetNodeBoolValue(p, "@frequency", true);
        m_list.clear();
        m_listText = GetNodeStringValue(p, "@list", "");
        m_listBad = false;
        for (std::size_t at = m_listText.find_first_not_of(' '); at != std::string::npos;
             at = m_listText.find_first_not_of(' ', at)) {
            const std::size_t end = std::min(m_listText.find(' ', at), m_listText.size());
            double f = 0;
            m_listBad = m_listBad || !TextToDouble(m_listText.substr(at, end - at), f) || !(std::fabs(f) < kMaxElementHz);
            m_list.push_back(f);
            at = end;
        }
        m_started = false;
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (m_answers->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_answers->GetPacketCopyAndRelease());
            if (auto* cmd = dynamic_cast<CDevCommand*>(p.get())) Answer(*cmd);
        }
        // A full queue keeps the rest for the next call, in order.
        while (!m_pending.empty() && TrySend(m_pending.front(), m_out) == 0) m_pending.pop_front();
        return 0;
    }
    int Finalize() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (CDevCommand* c : m_pending) delete c;
        m_pending.clear();
        return 0;
    }
    ~TExSweepStart() override
    {
        for (CDevCommand* c : m_pending) delete c;
    }

private:
    void Answer(CDevCommand& cmd)
    {
        auto* prm = dynamic_cast<CDevParameter*>(&cmd);
        const bool wellFormed = prm && prm->CheckStructure() == 0;
        if (wellFormed && prm->ParameterID() == P_MODE && !m_started) {
            m_started = true;
            if (m_points < 1) {
                LogEvent(FormatArgs(TrSarvena("%0: неверное число точек %1, развёртка не запущена"), Name(),
                                    m_pointsText.c_str()));
                return;
            }
            // The frequency parameter carries whole hertz in 48 bits: what is no number or does not fit would
            // reach the device as some other frequency.
            for (const double v : {m_start, m_step}) {
                if (m_setFrequency && !(std::fabs(v) < kMaxElementHz)) {
                    LogEvent(FormatArgs(TrSarvena("%0: неверная частота %1 Гц, развёртка не запущена"), Name(),
                                        DoubleToText(v).c_str()));
                    return;
                }
            }
            if (m_bandwidth > 0) {
                auto* bw = new CDevParameter(kIfBandwidth, 1, 4, 0, MI_SET);
                bw->SetValue(0, m_bandwidth);
                m_pending.push_back(bw);
            }
            if (!m_setFrequency) {
                m_pending.push_back(new CDevCommand(MI_RUN, 0, 0, 0, m_run, 0));
                return;
            }
            if (!m_listText.empty()) {
                if (m_listBad || m_list.empty()) {
                    LogEvent(FormatArgs(TrSarvena("%0: неверный список частот \"%1\", развёртка не запущена"), Name(),
                                        m_listText.c_str()));
                    return;
                }
                auto* list = new CDevParameter(P_FREQUENCY_LIST2, int(m_list.size()) + 2, 6, 0, MI_SET);
                list->SetValue(1, double(m_list.size()));
                for (std::size_t i = 0; i < m_list.size(); ++i) list->SetValue(int(i) + 2, m_list[i]);
                m_pending.push_back(list);
                m_pending.push_back(new CDevCommand(MI_RUN, 0, 0, 0, m_run, 0));
                return;
            }
            auto* f = new CDevParameter(P_FREQUENCY, 3, 6, 0, MI_SET);
            f->SetValues(m_start, m_points);
            f->SetValue(2, m_step);
            m_pending.push_back(f);
            m_pending.push_back(new CDevCommand(MI_RUN, 0, 0, 0, m_run, 0));
            LogEvent(FormatArgs(TrSarvena("%0: запуск развёртки: %1 точек от %2 с шагом %3"), Name(),
                                std::to_string(m_points).c_str(), Hz(m_start).c_str(), Hz(m_step).c_str()));
        } else if (m_started && wellFormed && prm->ParameterID() == P_FREQUENCY && prm->Status() == 1) {
            // The device plug-in fitted the sweep into the instrument's range or point limit.
            LogEvent(FormatArgs(TrSarvena("%0: развёртка исправлена под прибор: %1 точек от %2 с шагом %3"), Name(),
                                DoubleToText(prm->Value(1)).c_str(), Hz(prm->Value(0)).c_str(),
                                Hz(prm->Value(2)).c_str()));
        } else if (cmd.Command() == MI_RUN && cmd.Head()->FlagA == kEndOfSweep) {
            LogEvent(FormatArgs(TrSarvena("%0: развёртка закончена"), Name()));
        } else if (cmd.Command() == MI_RESET && m_started) {
            LogEvent(FormatArgs(TrSarvena("%0: развёртка остановлена"), Name()));
        }
    }

    std::mutex m_lock;
    COutLinkPoint* m_out = nullptr;
    CInLinkPoint* m_answers = nullptr;
    double m_start = 0, m_step = 0, m_bandwidth = 0;
    int m_points = 0;
    std::string m_pointsText;
    std::uint32_t m_run = 2;
    bool m_started = false;
    bool m_setFrequency = true;
    std::string m_listText;
    std::vector<double> m_list;
    bool m_listBad = false;
    std::deque<CDevCommand*> m_pending;
};

NEXOLIN_PLUGIN_EXPORTS(TExSweepStart, "TExSweepStart")
