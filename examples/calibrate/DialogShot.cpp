// Takes pictures of the calibration plug-in's dialogs, each opened from its "&Калибровка" menu command in
// the host window running the calibration example (run it under a display, for example xvfb-run, from the
// repository root):
//   correctix_dialog_shot OUTPUT_FOLDER
// The kit folder gets the two example kits first; the network list gets one applied and one pending entry.
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <iostream>

#include <Environment.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <SvFolders.h>

#include "CalibrationOperator.h"
#include "NetworkCorrectionList.h"
#include "NetworkListForm.h"
#include "NetworkModelSettings.h"

namespace {

// Grabs the modal dialog the command opens, saves it and closes it by its frame. False when the command
// opened none.
bool Shoot(IMenuItem* item, const std::string& file)
{
    // Both flags are shared with the timer so they outlive this call: if PumpUntil gives up after
    // 5000 ms, the timer can still fire later without touching freed memory.
    auto fired = std::make_shared<bool>(false);
    auto saved = std::make_shared<bool>(false);
    // The timer is armed before the click, so it also fires when the click runs the dialog in its
    // own event loop and returns only once the dialog closes.
    QTimer::singleShot(400, [fired, saved, file] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            *saved = w->grab().save(QString::fromStdString(file));
            // Closing the dialog ends its event loop, so Click can return.
            w->close();
        }
        *fired = true;
    });
    // With no item nothing opens, no modal widget is found, saved stays false and the shot counts
    // as failed.
    if (item) item->Click();
    PumpUntil([&] { return *fired; }, 5000);
    std::cout << (*saved ? "saved " : "failed ") << file << "\n";
    return *saved;
}

// Shows a dialog without a menu command and pumps 200 ms so it is laid out and painted before the
// grab.
bool ShootWidget(QDialog& dialog, const std::string& file)
{
    dialog.show();
    Pump(200);
    const bool saved = dialog.grab().save(QString::fromStdString(file));
    dialog.close();
    std::cout << (saved ? "saved " : "failed ") << file << "\n";
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    // A missing folder exits with 2, apart from 1 for a failed shot.
    if (argc < 2) {
        std::cerr << "correctix_dialog_shot OUTPUT_FOLDER\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string out = argv[1];
    QApplication app(argc, argv);
    fs::create_directories(out);
    const fs::path kits = GetSVDir(SVD_CALKITS);
    // The kits are copied, overwriting older copies, so that the kit list dialog has both to show.
    fs::create_directories(kits);
    for (const char* k : {"vx7_solt.okf", "coax-n-example.okf"})
        fs::copy_file(fs::path("examples/kits") / k, kits / k, fs::copy_options::overwrite_existing);

    QMainWindow window;
    window.resize(760, 460);
    window.setWindowTitle("Sarvena — calibrate_vx7.sms");
    CQtEnvironment env(&window);
    // Set before the plug-ins are made and cleared only after the block below has destroyed them.
    SetEnvironment(&env);
    bool ok = false;
    {
        CProcessor processor;
        CBenchFactory factory(CORRECTIX_PLUGIN_DIR, &env, &processor);
        CRootSchemeManager root(&factory, &env, &processor);
        if (root.Open("examples/calibrate_vx7.sms") == 0 && root.Start(false) == 0) {
            window.show();
            IBasePluginInterface* c = nullptr;
            root.GetPlugin(c, "correctix");
            auto* cal = dynamic_cast<TCorrectix*>(c);
            // Waits up to 10 s for the network list command to exist and be enabled before any
            // shot is taken.
            if (cal && PumpUntil([&] { return cal->MenuItem("цепей") && cal->MenuItem("цепей")->GetEnabled(); }, 10000)) {
                // Each later shot puts its call before "&& ok", so every picture is still taken
                // after an earlier one fails.
                ok = Shoot(cal->MenuItem("наборов"), out + "/kit_list.png");

                // The first entry (model 1 with circuit values) is added and applied; the second
                // (port 1, embedding, model 0 from an S2P file given by absolute path) is only
                // added, so it stays pending.
                NetworkCorrectionList& list = cal->NetworkList();
                list.PrepareShow();
                list.Editor().model = 1;
                list.Circuit() = {2, 1.5e-9f, 2.2e-12f, 0, 1e7f};
                list.OnAdd();
                list.OnApply();
                list.Editor().port = 1;
                list.Editor().embedding = true;
                list.Editor().model = 0;
                list.SetS2PFileName(fs::absolute("examples/kits/thru-line-50ps.s2p").string());
                list.OnAdd();
                ok = Shoot(cal->MenuItem("цепей"), out + "/network_list.png") && ok;
                ok = Shoot(cal->MenuItem("портов"), out + "/port_configuration.png") && ok;

                // One picture with topology 2, then one per topology from 0 to
                // kCircuitTopologyCount - 1, all from the same dialog.
                TFormCircuit circuit(&window);
                circuit.SetParams({2, 1.5e-9f, 2.2e-12f, 0, 1e7f});
                ok = ShootWidget(circuit, out + "/circuit.png") && ok;
                for (std::uint8_t k = 0; k < kCircuitTopologyCount; ++k) {
                    circuit.SetParams({k, 1.5e-9f, 2.2e-12f, 0, 1e7f});
                    ok = ShootWidget(circuit, out + "/circuit_" + std::to_string(k) + ".png") && ok;
                }
                TFormParamLine line(&window);
                line.SetParams({2.5f, 50, 0, 0.1f});
                ok = ShootWidget(line, out + "/line.png") && ok;
            }
        }
        // Runs even when opening or starting the scheme failed.
        root.Stop();
        root.Close();
        processor.ThreadStop(5000);
    }
    SetEnvironment(nullptr);
    // 0 only when every picture was saved.
    return ok ? 0 : 1;
}
