// Purgeprof: lists, deletes and copies the host's default profiles.
#include <QApplication>
#include <QScreen>

#include "MessageBox.h"
#include "PurgeProfForm.h"
#include "QtTranslations.h"
#include "SvFolders.h"
#include "VersionInfo.h"

SARVENA_VERSION_INFO("1.0.0", "Purgeprof");

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::InstallQtTranslations();
    platform::UseGuiMessageBoxes();
    PurgeProfForm form(GetSVDir(SVD_PROFILES), GetSVDir(SVD_SCHEMES), GetSVDir(SVD_USER_FILES));
    if (const QScreen* screen = QGuiApplication::primaryScreen())  // the centre of the desktop
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return app.exec();
}
