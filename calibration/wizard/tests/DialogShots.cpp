// Pictures of the calibration dialogs filled with sample values, for checking their look by eye:
//   xvfb-run -a build/bin/caldialog_shots /tmp/shots
// writes one PNG per dialog into the folder (it must exist).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPixmap>
#include <QTableWidget>
#include <cstdio>
#include <string>

#include "CalibrationMixerForm.h"
#include "FormInfo.h"
#include "FormReceivers.h"
#include "FormSourcePower.h"
#include "OltSpinEdit.h"
#include "TestCalibrations.h"

namespace {

bool Save(QWidget& w, const std::string& folder, const char* name)
{
    w.show();
    QApplication::processEvents();
    const std::string path = folder + "/" + name + ".png";
    const bool ok = w.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    w.hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : ".";
    bool ok = true;

    TCalibrationMixerForm mixer;
    SMixerFormFields f;
    f.lowerLimit = 300e6;
    f.upperLimit = 8e9;
    f.StartF1 = 1000e6;
    f.StopF1 = 2000e6;
    f.StartLO = 800e6;
    f.StopLO = 600e6;
    f.EditP1 = -10;
    f.EditP2 = -7;
    f.EditGenPower = 5;
    f.CheckBoxExtRefGenVX7 = true;
    mixer.SetFields(f);  // the F2 start (200 MHz) lies below the limit: marked
    ok &= Save(mixer, folder, "mixer");

    STwoPort tp("Полная двухпортовая калибровка");
    tp.Data(15, {10, 8000}, -10).Kit("Набор N50 №12; Адаптер SMA");
    SEnhanced er(0, "ER1");
    er.Data(15);
    er.SetEnabled(false);
    TFormInfo info;
    info.Fill(true, {&er}, {&tp});
    ok &= Save(info, folder, "info");

    TFormSourcePowerCalibration source;
    ISourcePowerDialog& s = source;
    s.SetPowerMeterConnected(true);
    s.SetPowerMeterInfo("Power meter M1, SN 0042");
    s.SetPortPower(0, -10);
    s.SetPortPower(1, -7);
    s.EnableCorrection(0, true);
    s.SetCorrectionEnabled(0, true);
    ok &= Save(source, folder, "source_power");

    TFormReceiversCalibration receivers;
    IReceiversDialog& r = receivers;
    r.SetPowerListSupported(true);
    r.SetPortPower(0, -10);
    r.SetPortPower(1, -7);
    r.SetPowerOffset(rnB1, 1.5);
    r.SetCalibrationPresent(rnB1, true);
    r.SetCorrectionEnabled(rnB1, true);
    r.SetPowerMeterConnected(false);
    ok &= Save(receivers, folder, "receivers");
    r.SetProgress(0);  // a run under way: "Прервать", the other controls disabled, the bar
    r.SetProgress(0.4);
    ok &= Save(receivers, folder, "receivers_running");
    r.SetProgress(1);
    return ok ? 0 : 1;
}
