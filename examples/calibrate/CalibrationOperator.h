#pragma once
// The operator at the simulated bench, for the calibration example and the calibration plug-in's tests:
// the operator module (ExampleOperator.h), a factory that makes the operator and the calibration plug-in in
// this program, so that the program drives them directly, while every other class comes from the plug-in
// folder, and the operator's routine.
#include <algorithm>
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
#include <sstream>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <ModulesFactory.h>
#include <MessageWait.h>
#include <MessageWindow.h>
#include <Packets.h>

#include "Correctix.h"
#include "ExampleOperator.h"
#include "SimGenerator.h"
#include "SimInstrument.h"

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
    // Waits on the GUI thread's messages and on the wakes of the operator and the calibration plug-in; the
    // slice only bounds how late a change that wakes nobody is seen.
    constexpr long long kSliceMs = 20;
    for (;;) {
        platform::ProcessMessages();
        if (done()) return true;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        platform::WaitForMessages(unsigned(std::min(left, kSliceMs)));
    }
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

// The file form of a two-port calibration whose terms are the simulated analyser's own (constant over the
// band), as a calibration of that bench would find them.
inline std::string TwoPortFileOf(const sim::SSimConfig& truth)
{
    auto column = [](const std::string& type, int port, const char* part, double v) {
        std::ostringstream s;
        s.precision(17);
        s << "<column type=\"" << type << "\" port=\"" << port << "\" part=\"" << part << "\" size=\"2\">" << v << ' '
          << v << "</column>";
        return s.str();
    };
    std::string xml = "<calibData><calibration type=\"TP12\"><param power=\"0\"/>"
                      "<column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">500 1500</column>";
    for (int p = 1; p <= 2; ++p) {
        const sim::SErrorModel& e = p == 1 || !truth.port2Errors ? truth.errors : truth.errorsPort2;
        const std::pair<const char*, std::complex<double>> terms[] = {
            {"ed", e.ed}, {"er", e.er}, {"es", e.es}, {"ex", 0.0}, {"et", e.et}, {"el", e.el}};
        for (const auto& [name, v] : terms) xml += column(name, p, "re", v.real()) + column(name, p, "im", v.imag());
    }
    return xml + "</calibration></calibData>";
}
