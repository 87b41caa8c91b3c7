// Pictures of the calibration wizard's pages for checking their look by eye:
//   xvfb-run -a build/bin/wizard_shots /tmp/wizard_shots
// writes one PNG per page into the folder (it must exist).
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QRadioButton>
#include <cstdio>
#include <filesystem>
#include <string>

#include <CustomWizard.h>

#include "CalHelpers.h"
#include "CalibrationMeasurement.h"
#include "Etalonbank.h"
#include "FakeKitList.h"
#include "WizardFakes.h"
#include "WizardViews.h"

namespace {

// A calibrator's description: one connector, an open, a short and a load on each calibrator port.
std::string WriteECalDescription(const std::string& path, const SEConnector& connector)
{
    // Builds the kit through the Etalonbank calls and writes it to path, returning path so the
    // caller can hand it straight to the kit page.
    EbkHandle kit = 0, h = 0;
    EbkCreateKit(&kit, nullptr);
    EbkSetParameter(kit, L"label", L"ЭК-26");
    EbkSetParameter(kit, L"SN", L"0042");
    EbkSetParameter(kit, L"description", L"Электронный калибратор 3,5 мм, 10 МГц - 26,5 ГГц");
    EbkAddConnector(kit, &h);
    // The connector takes gender and waveguide width, height and radius from the given
    // SEConnector.
    ConnectorRecord c{};
    c.gender = connector.gender;
    c.width = connector.wgWidth;
    c.height = connector.wgHeight;
    c.radius = connector.wgRadius;
    EbkSetConnectorParams(h, &c);
    EbkSetParameter(h, L"type", L"3,5/SMA");
    EbkSetParameter(h, L"media", L"coaxial");
    // Codes run 1 to 6 in the loop's order: open, short, load on calibrator port 0, then the same
    // on port 1.
    int code = 1;
    for (int port = 0; port < 2; ++port)
        for (int type : {STANDARD_OPEN, STANDARD_SHORT, STANDARD_LOAD}) {
            EbkAddStandard(kit, &h);
            StandardRecord r{};
            // The new standard's record is read first so the fields not set below keep what
            // EbkAddStandard gave them.
            EbkGetStandardParams(h, &r);
            r.type = type;
            // Index 0 is the only connector added above.
            r.connector1 = 0;
            r.ecalPort = port;
            r.ecalCode = code++;
            r.fmax = 26.5e9;
            EbkSetStandardParams(h, &r);
        }
    EbkSaveKitToFile(kit, Utf8ToWide(path).c_str());
    // The kit is unloaded once saved; only the file remains.
    EbkUnloadKit(kit);
    return path;
}

// Showing the widget and processing events lets layout and painting finish before the grab; a save
// that fails, for example into a missing folder, prints "could not write" and returns false.
bool Save(QWidget& w, const std::string& folder, const char* name)
{
    w.show();
    QApplication::processEvents();
    const std::string path = folder + "/" + name + ".png";
    const bool ok = w.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without an argument the pictures go to the current directory.
    const std::string folder = argc > 1 ? argv[1] : ".";
    const std::string kitFile =
        std::filesystem::absolute(std::filesystem::path(SARVENA_SOURCE_DIR) / "examples/kits/vx7_solt.okf").string();
    const SEConnector sma{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    CKits kits;
    const SEConnector n{1, 0.023, 0.01, 0.001, "N", "coaxial"};
    // The second kit names a file path that does not exist, so the kit page lists a kit it cannot
    // load alongside the real example kit.
    kits.kits = {SKit{"VX7 SOLT", "1", kitFile, {sma}, "Набор мер 3,5 мм до 26,5 ГГц", "SOLT"},
                 SKit{"Набор N", "", "/no/such/kit.okf", {n, sma}, "", "SOLT"}};
    CFakeCore core;
    CTestCalibration tp12("TP12"), sp1("SP1");
    // tp12 ends up with three reflection steps on port 0 (steps 0–2), three on port 1 (steps 3–5),
    // and one two-port transmission step (step 6).
    for (int port : {0, 1}) {
        for (const char* name : {"reflection", "reflection", "reflection"})
            tp12.AddStep(tp12.AddMeasurement(name, port), nullptr, nullptr, nullptr, 0, "", "");
    }
    tp12.AddStep(tp12.AddMeasurement("transmission", 0), tp12.AddMeasurement("transmission", 1), nullptr, nullptr, 0,
                 "", "");
    // Three options: a plain one, a hidden one and a disabled one, so the setup picture shows each
    // state.
    tp12.GetOptionList()->Add("Измерение изоляции", "Измерять изоляцию между портами");
    tp12.GetOptionList()->Add("Скрытая опция", "")->visible = false;
    tp12.GetOptionList()->Add("Учёт адаптера", "")->disabled = true;
    CTestCalibration nf("NF");
    core.calibrations = {&tp12, &sp1, &nf};
    TCustomWizard wizard;
    CQtWizardWindow window(wizard);
    TFrameCalibrationMethod method;
    TFrameKitSetup kit(&kits);
    TFrameCalibrationSetup setup([&] { return core.calibrations; }, core.lock);
    CQtWizardFrames frames(wizard, window, method, kit, setup);
    CCalibrationWizard logic(core, window, frames);
    logic.SetSettleTime(0);
    core.params.Connectors[0] = core.params.Connectors[1] = sma;
    core.params.Type = "TP12";
    bool ok = true;

    logic.SetStep(0, false);
    ok &= Save(wizard, folder, "wizard_method");
    logic.Next(false, true);
    ok &= Save(wizard, folder, "wizard_kits");
    logic.Next(false, true);
    ok &= Save(wizard, folder, "wizard_calibration_setup");
    // Index 2 is selected only for its own picture and set back to 0 before moving on.
    setup.Types()->setCurrentIndex(2);
    ok &= Save(wizard, folder, "wizard_calibration_setup_nf");
    setup.Types()->setCurrentIndex(0);
    logic.Next(false, true);
    ok &= Save(wizard, folder, "wizard_prompt");
    // Each Next moves on to the next step's measurement and the notification with core.run ends
    // it; after one pass per step the wizard reaches its final page.
    for (unsigned i = 0; i < tp12.GetStepCount(); ++i) {
        logic.Next(false, true);
        logic.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
    }
    ok &= Save(wizard, folder, "wizard_final");
    logic.CancelWizard();

    // Custom order: the steps take the kit's classes (as building the calibration for a kit does), the first
    // is measured with its open.
    logic.SetStep(0, false);
    method.Button(1)->click();
    logic.Next(false, true);
    logic.Next(false, true);
    logic.Next(false, true);
    // Four classes are read from the kit's first calibration; steps 0–5 take classes 0, 1, 2 by i
    // % 3, so both ports' reflection steps share the same three, and step 6 takes class 3.
    EbkHandle kitCalibration = 0, classes[4] = {};
    EbkGetCalibration(core.params.KitHandle, 0, &kitCalibration);
    for (int c = 0; c < 4; ++c) EbkGetClass(kitCalibration, c, &classes[c]);
    for (unsigned i = 0; i < tp12.GetStepCount(); ++i)
        tp12.GetStep(i)->Measurement[0]->SetKitClass(classes[i < 6 ? i % 3 : 3]);
    logic.OnSetStep(0);
    auto* user = dynamic_cast<TFrameUserCalibration*>(logic.UserFrame());
    // The measurement is only pressed when the current frame is the user page and offers at least
    // one standard row.
    if (user && user->Logic().ShownRows() > 0) {
        user->Logic().OnMeasureStandard(0);
        CCalibrationMeasurement* m = tp12.GetStep(0)->Measurement[0];
        // Every point of the first step gets data before Commit, then the notification ends the
        // run so the picture shows the standard marked as measured.
        for (unsigned i = 0; i < m->Size(); ++i) m->SetData(i, 100.0 * (i + 1), {0.9, 0.1}, {}, {1, 0});
        m->Commit();
        logic.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
    }
    ok &= Save(wizard, folder, "wizard_custom_order");
    // Step 6 is the transmission step, pictured for its thru row.
    logic.OnSetStep(6);
    ok &= Save(wizard, folder, "wizard_custom_order_thru");
    logic.CancelWizard();

    // Automatic mode: the calibrator's description (here the example kit's file) on the kit page.
    core.params.Mode = CALMODE_ECAL;
    logic.SetStep(0, false);
    method.Button(2)->setChecked(true);
    logic.Next(false, true);
    // The kit page is told a calibrator is connected before the description written into the
    // output folder is loaded, so that folder must exist here too.
    kit.SetECalConnected(true);
    kit.LoadECalKit(WriteECalDescription(folder + "/wizard_ecal_description.okf", sma));
    ok &= Save(wizard, folder, "wizard_kits_ecal");
    logic.CancelWizard();

    // The wait form is pictured on its own, outside the wizard, with its progress at 0.4.
    TFormEcalWait wait;
    wait.SetProgress(0.4);
    ok &= Save(wait, folder, "wizard_ecal_wait");
    // The exit code is 1 if any picture could not be written.
    return ok ? 0 : 1;
}
