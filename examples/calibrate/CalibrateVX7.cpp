// The calibration example: plays the host script and the operator at the simulated bench. It opens the
// scheme as the host does, runs a guided two-port (SOLT) calibration with a kit file through the calibration
// plug-in's automation object, by member names as a host script does (the operator connects what each step
// names), connects the device under test and compares the corrected sweep with the device's true
// S-parameters; then levels port 1 against the simulated power meter (through the source power dialog's
// stand-in) and prints the worst remaining output error of the corrected sweep.
//
//   calibrate_vx7 [--plugins DIR] [--kit FILE] [--tolerance T] [SCHEME]
//
// Exit code 0 when every corrected S-parameter lies within the tolerance (complex difference) of the truth
// and the uncorrected sweep does not, and port 1's output is within 0.01 dB of its target at every point;
// 1 otherwise; 2 for a setup failure.
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <AutoPtr.h>
#include <AutomationObject.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <XMLDocument.h>
#include <XmlHelpers.h>

#include "CalKitList.h"
#include "CalibrationOperator.h"
#include "PowerLevelling.h"
#include "SimInstrument.h"
#include "VX7Calibrator_COM.h"

namespace {
// What a host script does: add its kit to the kit folder, choose the method, the kit (by the name the kit
// list shows) and the connectors of both ports, start the guided calibration and step through it, each step
// once the operator has connected its standards, hearing the end of each step as the object's event. False
// with the reason.
bool RunScriptedCalibration(IAutomationObject& o, TCorrectix& cal, TExOperator& op, const std::string& kitFile,
                            const std::string& connector, std::ostream& out, std::string& error)
{
    const std::unique_ptr<SKit> kit = ReadKitSummary(kitFile);
    if (!kit) {
        error = "the kit file " + kitFile + " cannot be read";
        return false;
    }
    const std::string kitName = kit->DisplayName();
    int ended = 0;
    auto sink = MakeAuto<CEventSink>(
        [&](DISPID id, const VariantArgs&) { ended += id == correctix_automation::DISPID_StepEndedEvent; });
    std::uint32_t cookie = 0;
    auto call = [&](const char* member, const VariantArgs& args) {
        const HRESULT hr = o.CallMethod(member, args);
        if (FAILED(hr)) {
            error = std::string(member) + " failed (" + std::to_string(hr) + ")";
            SErrorInfo info;
            if (GetErrorInfo(info) == S_OK && !info.description.empty()) error += ": " + info.description;
        }
        return SUCCEEDED(hr);
    };
    if (o.Advise(sink.Get(), cookie) != S_OK) {
        error = "the object takes no event sink";
        return false;
    }
    bool ok = call("AddCalKit", {Variant(std::filesystem::absolute(kitFile).string())}) &&
              call("SetCalMethod", {Variant(int(correctix_automation::SOLT))});
    for (int port = 0; ok && port < 2; ++port)
        ok = call("SetCalKit", {Variant(port), Variant(kitName)}) &&
             call("SetConnector", {Variant(port), Variant(connector)});
    // The operator stops the device first: each step then runs its own sweeps.
    cal.CancelRun();
    PumpUntil([&] { return !cal.Running(); }, 2000);
    ok = ok && call("RunCalibration", {Variant(int(correctix_automation::guided))});
    Variant v;
    int steps = 0;
    if (ok && o.GetProperty("CalStepCount", v) == S_OK) steps = v.AsInt();
    for (int i = 0; ok && i < steps; ++i) {
        o.GetProperty("CalStepDesc", v);
        const unsigned page = cal.WizardStep();
        const std::string connection = StepConnection(cal, page);
        const std::string description = v.AsText();
        out << "step " << i + 1 << "/" << steps << ": " << (description.empty() ? "" : description + ", ")
            << "connect " << connection << "\n";
        if (!ConnectConfirmed(op, connection)) {
            error = "the instrument did not take the connection \"" + connection + "\"";
            ok = false;
        } else if (!call("CalNextStep", {})) {
            ok = false;
        } else if (!PumpUntil([&] { return ended == i + 1 && cal.WizardStep() != page; }, 30000)) {
            error = "the step was not measured";
            ok = false;
        } else {
            // The operator's hand: the next standard goes on once the device has stopped.
            PumpUntil([&] { return !cal.Running(); }, 2000);
            Pump(20);
        }
    }
    if (ok && steps == 0) {
        error = "the calibration has no steps";
        ok = false;
    }
    if (ok) out << "final page: " << cal.WizardView().caption << "\n";
    if (ok && cal.WizardView().errorState) {
        error = "the calibration failed: " + cal.WizardView().text;
        ok = false;
    }
    // The final page's Next finishes the calibration.
    ok = ok && call("CalNextStep", {});
    if (ok && cal.GetCalibrationParams()->Calibration) {
        error = "the calibration was not finished";
        ok = false;
    }
    o.Unadvise(cookie);
    return ok;
}
}  // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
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
            cal->SetCorrectionEnabled(false);
            const double raw = MeasureDeviceUnderTest(*cal, *op, truth.dut);
            if (raw < 0) return fail("no uncorrected sweep");
            std::cout << "uncorrected: worst deviation " << raw << "\n";
            cal->SetCorrectionEnabled(true);

            // The guided calibration, as a host script runs it.
            AutoPtr<IAutomationObject> scheme = root.GetAutomationInterface();
            Variant object;
            if (!scheme || FAILED(scheme->GetProperty("Plugin", {Variant("correctix")}, object)) || !object.AsObject())
                return fail("the scheme's automation object does not give the calibration plug-in's object");
            AutoPtr<IAutomationObject> calibrator = object.AsObject();
            std::string error;
            const bool calibrated =
                RunScriptedCalibration(*calibrator, *cal, *op, kit, "3,5/SMA розетка", std::cout, error);
            if (!calibrated) return fail(error);

            // The device under test, corrected.
            const double corrected = MeasureDeviceUnderTest(*cal, *op, truth.dut);
            if (corrected < 0) return fail("no corrected sweep");
            std::cout << "corrected: worst deviation " << corrected << " (tolerance " << tolerance << ")\n";

            // Port 1 levelled against the power meter.
            const auto levelling = std::chrono::steady_clock::now();
            const double levelError = LevelPort1(*cal, 0.1, std::cout, error);
            if (levelError < 0) return fail(error);
            std::cout << "port 1 output: worst remaining error " << levelError << " dB (tolerance 0.01)\n";
            std::cout << "levelling took " << seconds(levelling) << " s\n";
            return corrected <= tolerance && raw > 1e-2 && levelError <= 0.01 ? 0 : 1;
        };
        code = run();
        root.Stop();
        root.Close();
        processor.ThreadStop(5000);
    }
    SetEnvironment(nullptr);
    std::cout << "whole example took " << seconds(started) << " s\n";
    std::cout << (code == 0 ? "PASS" : "FAIL") << "\n";
    return code;
}
