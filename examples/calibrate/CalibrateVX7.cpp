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
            cal->SetCorrectionEnabled(false);
            const double raw = MeasureDeviceUnderTest(*cal, *op, truth.dut);
            if (raw < 0) return fail("no uncorrected sweep");
            std::cout << "uncorrected: worst deviation " << raw << "\n";
            cal->SetCorrectionEnabled(true);

            // The guided calibration.
            std::string error;
            if (!RunGuidedCalibration(*cal, *op, kit, "SOLT", "TP12", std::cout, error)) return fail(error);

            // The device under test, corrected.
            const double corrected = MeasureDeviceUnderTest(*cal, *op, truth.dut);
            if (corrected < 0) return fail("no corrected sweep");
            std::cout << "corrected: worst deviation " << corrected << " (tolerance " << tolerance << ")\n";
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
