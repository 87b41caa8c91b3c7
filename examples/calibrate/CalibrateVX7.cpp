// The calibration example: plays the host script and the operator at the simulated bench. It opens the
// scheme as the host does, runs a guided two-port (TP12) calibration with a kit file through the
// calibration plug-in's wizard services, connecting what each step names, finishes it, connects the device
// under test and compares the corrected sweep with the device's true S-parameters.
//
//   calibrate_vx7 [--plugins DIR] [--kit FILE] [--tolerance T] [SCHEME]
//
// Exit code 0 when every corrected S-parameter lies within the tolerance (complex difference) of the truth
// and the uncorrected sweep does not; 1 otherwise; 2 for a setup failure.
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <XMLDocument.h>
#include <XmlHelpers.h>

#include "CalibrationOperator.h"
#include "SimInstrument.h"

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

const char* TypeName(int type)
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
std::string StepConnection(TCorrectix& cal, unsigned page)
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

// The worst complex difference between the received sweep and the device's truth.
double WorstDeviation(const std::vector<TExOperator::SPoint>& points, const sim::SDeviceUnderTest& dut)
{
    double worst = 0;
    for (const auto& p : points) {
        std::complex<double> s[4];
        dut.SParameters(p.frequency * 1e6, s);
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(p.s[k] - s[k]));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scheme = "examples/calibrate_vx7.sms";
    std::string kit = "examples/kits/vx7_solt.okf";
    std::string plugins;
    double tolerance = 1e-4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugins" && i + 1 < argc)
            plugins = argv[++i];
        else if (a == "--kit" && i + 1 < argc)
            kit = argv[++i];
        else if (a == "--tolerance" && i + 1 < argc)
            tolerance = std::atof(argv[++i]);
        else if (a == "--help") {
            std::cout << "calibrate_vx7 [--plugins DIR] [--kit FILE] [--tolerance T] [SCHEME]\n";
            return 0;
        } else
            scheme = a;
    }
    if (plugins.empty()) {
        const char* env = std::getenv("SARVENA_PLUGIN_DIR");
        plugins = env && *env ? env : (std::filesystem::path(argv[0]).parent_path() / ".." / "plugins").string();
    }
    if (!std::getenv("SARVENA_ROOT"))
        setenv("SARVENA_ROOT", (std::filesystem::temp_directory_path() / "calibrate_vx7").c_str(), 1);
    platform::EnsureCoreApplication();
    if (std::getenv("SARVENA_LOG_STDERR")) SubscribeLog([](const std::string& t) { std::cerr << t << "\n"; });

    // The true device under test: the instrument node's own settings.
    sim::SSimConfig truth;
    {
        SVCore::CXMLDocument doc;
        std::string error;
        if (!doc.Open(scheme)) {
            std::cerr << "cannot open " << scheme << ": " << doc.LastError() << "\n";
            return 2;
        }
        pugi::xml_node node = doc.Doc().select_node("/scheme/node[@class='TSimInstrument']/parameters").node();
        if (!sim::SSimConfig::FromXml(node, truth, &error)) {
            std::cerr << "instrument settings: " << error << "\n";
            return 2;
        }
    }

    CHeadlessEnvironment env;
    SetEnvironment(&env);
    int code = 2;
    {
        CProcessor processor;
        processor.SetWaitTimeout(20);
        CBenchFactory factory(plugins, &env, &processor);
        CRootSchemeManager root(&factory, &env, &processor);
        auto fail = [&](const std::string& what) {
            std::cerr << "calibrate_vx7: " << what << "\n";
            return 2;
        };
        auto run = [&]() -> int {
            if (root.Open(scheme.c_str()) != 0) return fail("the scheme does not open");
            IBasePluginInterface *c = nullptr, *o = nullptr;
            root.GetPlugin(c, "correctix");
            root.GetPlugin(o, "operator");
            auto* cal = dynamic_cast<TCorrectix*>(c);
            auto* op = dynamic_cast<TExOperator*>(o);
            if (!cal || !op) return fail("the scheme needs the nodes \"correctix\" and \"operator\"");
            if (root.Start(false) != 0) return fail("the scheme does not start");
            if (!PumpUntil([&] { return cal->DeviceAnswered() && cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY; },
                           10000))
                return fail("the device reported no frequency sweep");
            const CSweepParameters sweep = cal->CurrentSweep();
            std::cout << "sweep: " << sweep.nFreqPoints << " points, " << sweep.nFreqStart * 1e-6 << " to "
                      << sweep.nFreqStop * 1e-6 << " MHz\n";
            // Uncorrected first: correction off, the device under test connected.
            op->Connect("dut");
            cal->SetCorrectionEnabled(false);
            cal->RunByMask(1);
            Pump(200);
            op->ClearPoints();
            if (!PumpUntil([&] { return op->Covered(2); }, 20000)) return fail("no uncorrected sweep");
            const double raw = WorstDeviation(op->Points(), truth.dut);
            std::cout << "uncorrected: worst deviation " << raw << "\n";
            cal->CancelRun();
            Pump(300);

            // The guided calibration.
            SCalParams* p = cal->GetCalibrationParams();
            p->KitFileName[0] = p->KitFileName[1] = std::filesystem::absolute(kit).string();
            for (SEConnector& con : p->Connectors) {
                con.gender = 0;
                con.type = "3,5/SMA";
                con.media = "coaxial";
            }
            p->Family = "SOLT";
            p->Label.clear();
            p->Type = "TP12";
            if (!cal->RunWizard(CALMODE_GUIDED)) return fail("the wizard did not start");
            for (int guard = 0; guard < 64; ++guard) {
                const unsigned page = cal->WizardStep();
                CCustomCalibration* c2 = cal->GetCalibrationParams()->Calibration;
                if (!c2) return fail("the wizard lost its calibration");
                if (page >= c2->GetStepCount() + SETUP_STEPS) break;
                const std::string connection = StepConnection(*cal, page);
                std::cout << "step " << page - SETUP_STEPS + 1 << "/" << c2->GetStepCount() << ": "
                          << cal->GetStepDescription() << " -> connect " << connection << "\n";
                op->Connect(connection);
                Pump(100);
                if (!cal->Next(true, true)) return fail("the wizard refused to measure");
                if (!PumpUntil([&] { return cal->WizardStep() != page; }, 30000))
                    return fail("the step was not measured");
                Pump(300);  // the operator's hand: the device has stopped before the next standard goes on
            }
            std::cout << "final page: " << cal->WizardView().caption << "\n";
            if (cal->WizardView().errorState) return fail("the calibration failed: " + cal->WizardView().text);
            cal->Next(true, true);
            if (cal->GetCalibrationParams()->Calibration) return fail("the calibration was not finished");

            // The device under test, corrected.
            op->Connect("dut");
            Pump(100);
            cal->RunByMask(1);
            Pump(300);
            op->ClearPoints();
            if (!PumpUntil([&] { return op->Covered(2); }, 20000)) return fail("no corrected sweep");
            const double corrected = WorstDeviation(op->Points(), truth.dut);
            std::cout << "corrected: worst deviation " << corrected << " (tolerance " << tolerance << ")\n";
            cal->CancelRun();
            return corrected <= tolerance && raw > 1e-2 ? 0 : 1;
        };
        code = run();
        root.Stop();
        root.Close();
        processor.ThreadStop(5000);
    }
    SetEnvironment(nullptr);
    std::cout << (code == 0 ? "PASS" : "FAIL") << "\n";
    return code;
}
