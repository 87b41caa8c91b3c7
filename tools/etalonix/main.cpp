// Etalonix: the calibration-kit editor.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "CloseOnSignals.h"
#include "CommonLibETX.h"
#include "KitEditorForm.h"
#include "MessageBox.h"
#include "QtTranslations.h"
#include "VersionInfo.h"

SARVENA_VERSION_INFO("1.0.0", "Etalonix");

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8("Редактор калибровочных наборов"));
    platform::InstallQtTranslations();
    platform::UseGuiMessageBoxes();
    SetOpenDocumentHandler([](const std::string& target) {
        const QString t = QString::fromStdString(target);
        return QDesktopServices::openUrl(t.startsWith('/') ? QUrl::fromLocalFile(t) : QUrl(t));
    });
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    KitEditorForm window(std::move(args));
    // A signal to end (the terminal closed, the session ending) asks about unsaved edits as the title bar does.
    platform::CCloseOnSignals stopSignals(&window);
    window.show();
    return app.exec();
}
