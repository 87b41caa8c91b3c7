#pragma once
// The operator at the simulated bench, for the calibration example and the calibration plug-in's tests:
// a module that connects standards or the device under test to the simulated instrument (output "connect")
// and keeps the corrected sweeps of the calibration plug-in (inputs "data" and "port"); and a factory that
// makes the operator and the calibration plug-in in this program, so that the program drives them directly,
// while every other class comes from the plug-in folder.
#include <chrono>
#include <complex>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <ModulesFactory.h>
#include <MessageWindow.h>
#include <Packets.h>

#include "Correctix.h"
#include "SimGenerator.h"
#include "SimInstrument.h"

class TExOperator : public CExBasePlugin {
public:
    // The four S-parameters (S11, S21, S12, S22) of one sweep point and how often it was received.
    struct SPoint {
        double frequency = 0;  // MHz
        std::complex<double> s[4];
        int updates[2] = {0, 0};  // of port 1's block (S11, S21) and of port 2's (S12, S22)
    };

    int Register(pugi::xml_node) override
    {
        m_connect = RegisterOutLinkPoint("connect", CClassSet(CStringPacket::Class()));
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_port = RegisterInLinkPoint("port", CClassSet(CDoublePacket::Class()));
        m_connected = RegisterInLinkPoint("connected", CClassSet(CStringPacket::Class()));
        m_defCal = RegisterOutLinkPoint("def_calibr", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("gen_error", CClassSet(CStringPacket::Class()));
        RegisterOutLinkPoint("pm_error", CClassSet(CStringPacket::Class()));
        m_parameter = RegisterInLinkPoint("parameter", CClassSet(CStringPacket::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Each sweep matrix comes after its port packet, so the two queues pair up in order.
        while (m_port->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_port->GetPacketCopyAndRelease());
            if (auto* v = dynamic_cast<CDoublePacket*>(p.get())) m_ports.push_back(int(v->Value()));
        }
        while (m_connected->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_connected->GetPacketCopyAndRelease());
            if (auto* t = dynamic_cast<CStringPacket*>(p.get())) m_confirmed.push_back(t->GetString());
        }
        while (m_parameter && m_parameter->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_parameter->GetPacketCopyAndRelease());
            if (auto* t = dynamic_cast<CStringPacket*>(p.get())) m_parameters.push_back(t->GetString());
        }
        while (m_data->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            // A matrix of one port's sweep (0 or 1) carries that port's block only; the other holds fillers.
            int port = 2;
            if (!m_ports.empty()) {
                port = m_ports.front();
                m_ports.pop_front();
            }
            auto* m = dynamic_cast<CDoubleMatrix*>(p.get());
            if (!m || m->Cols() < 9) continue;
            auto* c0 = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(0));
            const int offset = c0 ? c0->Offset() : 0;
            const int full = c0 ? c0->FullSize() : m->Rows();
            if (int(m_points.size()) != full) m_points.assign(std::size_t(std::max(full, 0)), SPoint{});
            for (int r = 0; r < m->Rows(); ++r) {
                const std::size_t i = std::size_t(offset + r);
                if (i >= m_points.size()) break;
                SPoint& pt = m_points[i];
                auto at = [&](int c) { return std::complex<double>(m->GetValue(c, r), m->GetValue(c + 1, r)); };
                pt.frequency = m->GetValue(0, r);
                // Corrected columns: S11, S21, then port 2's block S22, S12.
                if (port != 1) {
                    pt.s[0] = at(1);
                    pt.s[1] = at(3);
                    ++pt.updates[0];
                }
                if (port != 0) {
                    pt.s[2] = at(7);
                    pt.s[3] = at(5);
                    ++pt.updates[1];
                }
            }
            ++m_matrices;
        }
        return 0;
    }
    // Sends a connection text to the simulated instrument (see sim/instrument/SimConnection.h).
    bool Connect(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_confirmed.clear();
        }
        auto* p = new CStringPacket(text);
        if (TrySend(p, m_connect) != 0) {
            delete p;
            return false;
        }
        return true;
    }
    // True once the instrument has echoed the text on "connected": it has taken the connection, and every
    // request it answers from then on sees it.
    bool Confirmed(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const std::string& t : m_confirmed)
            if (t == text) return true;
        return false;
    }
    // Sends a factory calibration text to the calibration plug-in.
    bool SendFactoryCalibration(const std::string& text)
    {
        auto* p = new CStringPacket(text);
        if (TrySend(p, m_defCal) != 0) {
            delete p;
            return false;
        }
        return true;
    }
    void ClearPoints()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_points.clear();
    }
    std::vector<SPoint> Points()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_points;
    }
    // The parameter texts received (reference impedances and the like), oldest first.
    std::vector<std::string> ParameterTexts()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_parameters;
    }
    int Matrices()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_matrices;
    }
    // Every point received at least n times.
    bool Covered(int n)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_points.empty()) return false;
        for (const SPoint& p : m_points)
            if (std::min(p.updates[0], p.updates[1]) < n) return false;
        return true;
    }

private:
    std::mutex m_lock;
    COutLinkPoint *m_connect = nullptr, *m_defCal = nullptr;
    CInLinkPoint *m_data = nullptr, *m_port = nullptr, *m_connected = nullptr, *m_parameter = nullptr;
    std::vector<std::string> m_confirmed;
    std::vector<std::string> m_parameters;  // connection echoes since the last Connect
    std::vector<SPoint> m_points;
    std::deque<int> m_ports;  // port packets whose matrix has not come yet
    int m_matrices = 0;
};

// The plug-in folder's classes, with the calibration plug-in, the operator and the simulated peers that the
// program looks into made in this program, so that it can drive and read them directly.
class CBenchFactory : public IModulesFactory {
public:
    CBenchFactory(const std::string& pluginFolder, IEnvironmentInterface* env, IProcessor* processor)
        : m_plugins(pluginFolder.c_str(), env, processor)
    {
        m_own = {{"TCorrectix", [] { return static_cast<CExBasePlugin*>(new TCorrectix()); }},
                 {"TExOperator", [] { return static_cast<CExBasePlugin*>(new TExOperator()); }},
                 {"TSimGenerator", [] { return static_cast<CExBasePlugin*>(new TSimGenerator()); }}};
    }
    std::string GetInfoString() override { return {}; }
    int Count() override { return Own() + m_plugins.Count(); }
    std::string GetClass(int i) override { return i < Own() ? m_own[std::size_t(i)].first : m_plugins.GetClass(i - Own()); }
    std::string GetFileName(int i) override { return i < Own() ? "calibrate_vx7" : m_plugins.GetFileName(i - Own()); }
    std::string GetVersion(int i) override { return i < Own() ? "1" : m_plugins.GetVersion(i - Own()); }
    std::string GetDescription(int i) override { return i < Own() ? GetClass(i) : m_plugins.GetDescription(i - Own()); }
    int CreateInstance(IBasePluginInterface*& module, int i, const char* name) override
    {
        if (i >= Own()) return m_plugins.CreateInstance(module, i - Own(), name);
        CExBasePlugin* m = m_own[std::size_t(i)].second();
        m->SetClassName(GetClass(i).c_str());
        m->SetName(name);
        m_made.push_back(m);
        module = m;
        return 0;
    }
    int DestroyInstance(IBasePluginInterface* module) override
    {
        for (auto it = m_made.begin(); it != m_made.end(); ++it) {
            if (*it != module) continue;
            m_made.erase(it);
            delete module;
            return 0;
        }
        return m_plugins.DestroyInstance(module);
    }

private:
    int Own() const { return int(m_own.size()); }

    CModulesFactory m_plugins;
    std::vector<std::pair<std::string, std::function<CExBasePlugin*()>>> m_own;
    std::vector<IBasePluginInterface*> m_made;
};

// ---- the operator's routine

inline bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// Connects and waits (bounded) until the instrument confirms it has taken the connection.
inline bool ConnectConfirmed(TExOperator& op, const std::string& text, int ms = 5000)
{
    return op.Connect(text) && PumpUntil([&] { return op.Confirmed(text); }, ms);
}

inline const char* TypeName(int type)
{
    switch (type) {
    case STANDARD_OPEN: return "open";
    case STANDARD_SHORT: return "short";
    case STANDARD_LOAD: return "load";
    case STANDARD_THRU: return "thru";
    default: return "arbitrary";
    }
}

// What the operator connects for a wizard step: every measurement's standard on its port, or the thru.
inline std::string StepConnection(TCorrectix& cal, unsigned page)
{
    CCalibrationStep* step = cal.GetCalibrationStep(page);
    if (!step) return {};
    std::string port[2], thru;
    for (CCalibrationMeasurement* m : step->Measurement) {
        if (!m) continue;
        StandardRecord r{};
        const int standard = m->GetStandard();
        if (standard && EbkGetStandardParams(standard, &r) == 0 && r.type == STANDARD_THRU) {
            thru = "thru";
        } else if (m->GetName().find("transmission") != std::string::npos) {
            thru = "thru";
        } else if (standard && (m->GetPort() == 0 || m->GetPort() == 1)) {
            port[m->GetPort()] = std::string("port") + char('1' + m->GetPort()) + "=" + TypeName(r.type);
        } else if (m->GetPort() == 0 || m->GetPort() == 1) {
            port[m->GetPort()] = std::string("port") + char('1' + m->GetPort()) + "=load";
        }
    }
    if (!thru.empty()) return thru;
    std::string text = port[0];
    if (!port[1].empty()) text += (text.empty() ? "" : ";") + port[1];
    return text;
}

// The true S11, S21, S12, S22 at a frequency (Hz).
using STruth = std::function<void(double, std::complex<double>*)>;

// The worst complex difference between the received sweep and the truth, over the S-parameters of the mask
// (bit k: S11, S21, S12, S22).
inline double WorstDeviation(const std::vector<TExOperator::SPoint>& points, const STruth& truth, unsigned mask = 15)
{
    double worst = 0;
    for (const auto& p : points) {
        std::complex<double> s[4];
        truth(p.frequency * 1e6, s);
        for (int k = 0; k < 4; ++k)
            if (mask & (1u << k)) worst = std::max(worst, std::abs(p.s[k] - s[k]));
    }
    return worst;
}


// A guided calibration with the kit file: every step's standards are connected, measured and the result
// applied. False with the reason.
inline bool RunGuidedCalibration(TCorrectix& cal, TExOperator& op, const std::string& kit, const std::string& family,
                                 const std::string& type, std::ostream& out, std::string& error)
{
    SCalParams* p = cal.GetCalibrationParams();
    p->KitFileName[0] = p->KitFileName[1] = std::filesystem::absolute(kit).string();
    for (SEConnector& con : p->Connectors) {
        con.gender = 0;
        con.type = "3,5/SMA";
        con.media = "coaxial";
    }
    p->Family = family;
    p->Label.clear();
    p->Type = type;
    // The operator stops the device first: each step then runs its own sweeps.
    cal.CancelRun();
    PumpUntil([&] { return !cal.Running(); }, 2000);
    if (!cal.RunWizard(CALMODE_GUIDED)) {
        error = "the wizard did not start";
        return false;
    }
    for (int guard = 0; guard < 64; ++guard) {
        const unsigned page = cal.WizardStep();
        CCustomCalibration* c = p->Calibration;
        if (!c) {
            error = "the wizard lost its calibration";
            return false;
        }
        if (page >= c->GetStepCount() + SETUP_STEPS) break;
        const std::string connection = StepConnection(cal, page);
        out << "step " << page - SETUP_STEPS + 1 << "/" << c->GetStepCount() << ": connect " << connection << "\n";
        if (!ConnectConfirmed(op, connection)) {
            error = "the instrument did not take the connection \"" + connection + "\"";
            return false;
        }
        if (!cal.Next(true, true)) {
            error = "the wizard refused to measure";
            return false;
        }
        if (!PumpUntil([&] { return cal.WizardStep() != page; }, 30000)) {
            error = "the step was not measured";
            return false;
        }
        // The operator's hand: the next standard goes on once the device has stopped.
        PumpUntil([&] { return !cal.Running(); }, 2000);
    }
    out << "final page: " << cal.WizardView().caption << "\n";
    if (cal.WizardView().errorState) {
        error = "the calibration failed: " + cal.WizardView().text;
        return false;
    }
    cal.Next(true, true);
    if (p->Calibration) {
        error = "the calibration was not finished";
        return false;
    }
    return true;
}

// Stops the device, connects the device under test, sweeps until every point has come twice and returns
// the worst deviation from the truth; -1 when no sweep came.
inline double MeasureDeviceUnderTest(TCorrectix& cal, TExOperator& op, const STruth& truth, unsigned mask = 15)
{
    cal.CancelRun();
    PumpUntil([&] { return !cal.Running(); }, 2000);
    if (!ConnectConfirmed(op, "dut")) return -1;
    op.ClearPoints();
    cal.RunByMask(1);
    const bool swept = PumpUntil([&] { return op.Covered(2); }, 20000);
    cal.CancelRun();
    PumpUntil([&] { return !cal.Running(); }, 2000);
    return swept ? WorstDeviation(op.Points(), truth, mask) : -1;
}

inline double MeasureDeviceUnderTest(TCorrectix& cal, TExOperator& op, const sim::SDeviceUnderTest& dut)
{
    return MeasureDeviceUnderTest(cal, op, [&dut](double f, std::complex<double>* s) { dut.SParameters(f, s); });
}
