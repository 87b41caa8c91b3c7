// Takes a picture of the host window running the calibration example with the calibration plug-in's menu
// "&Калибровка" open after the device's first echo (run it under a display, for example xvfb-run).
//   correctix_menu_shot OUTPUT.png   (from the repository root)
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <iostream>

#include <Environment.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>

#include "CalibrationOperator.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "correctix_menu_shot OUTPUT.png\n";
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(760, 460);
    window.setWindowTitle("Sarvena — calibrate_vx7.sms");
    CQtEnvironment env(&window);
    SetEnvironment(&env);
    // Stays 1 unless the picture is saved.
    int code = 1;
    {
        CProcessor processor;
        CBenchFactory factory(CORRECTIX_PLUGIN_DIR, &env, &processor);
        CRootSchemeManager root(&factory, &env, &processor);
        if (root.Open("examples/calibrate_vx7.sms") == 0 && root.Start(false) == 0) {
            window.show();
            IBasePluginInterface* c = nullptr;
            root.GetPlugin(c, "correctix");
            auto* cal = dynamic_cast<TCorrectix*>(c);
            // Waits up to 10 s for the item matched by "Мастер" to exist and be enabled.
            if (cal && PumpUntil([&] { return cal->MenuItem("Мастер") && cal->MenuItem("Мастер")->GetEnabled(); }, 10000)) {
                QMenu* menu = env.FindMenu("&Калибровка");
                if (menu) {
                    // The popup's place: the bottom-left corner of the menu's title in the menu
                    // bar, in screen coordinates.
                    const QPoint at = window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(menu->menuAction()).bottomLeft());
                    // Activating the menu bar action opens the popup; the 300 ms pump lets it
                    // show.
                    window.menuBar()->setActiveAction(menu->menuAction());
                    Pump(300);
                    // The popup is a window of its own and is missing from the window's grab, so
                    // it is grabbed separately and painted at that corner, mapped back into window
                    // coordinates.
                    QPixmap shot = window.grab();
                    const QPixmap popup = menu->grab();
                    QPainter painter(&shot);
                    painter.drawPixmap(window.mapFromGlobal(at), popup);
                    painter.end();
                    code = shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
                }
            }
        }
        // Runs whether or not the picture was taken.
        root.Stop();
        root.Close();
        processor.ThreadStop(5000);
    }
    SetEnvironment(nullptr);
    // Printed on every path, so a failure before the save also reports "failed".
    std::cout << (code == 0 ? "saved " : "failed ") << argv[1] << "\n";
    return code;
}
