#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "PlatformLog.h"

namespace platform {

bool InstallQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The translator belongs to the application, so a second call (or a second application in a test)
    // finds it by name.
    if (app->findChild<QTranslator*>(QStringLiteral("QtRussianTranslations")))
        return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("QtRussianTranslations"));
    const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QStringLiteral("/usr/share/qt6/translations")};
    for (const QString& folder : folders) {
        if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                             QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator))
            return true;
    }
    delete translator;
    PlatformLog("Qt's Russian translations (qtbase_ru.qm) are not installed: Qt's own buttons and file dialogs "
                "stay in English");
    return false;
}

}  // namespace platform
