#include "QtTranslations.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>

#include <libintl.h>

#include <algorithm>

#include "PlatformLog.h"

namespace platform {

namespace {

// The message catalogue's text (the Russian text is its own id).
QString Tr(const char* text)
{
    return QString::fromUtf8(dgettext("Sarvena", text));
}

// What Qt's file dialogs show of a file besides its name (size, type, date) reads in Russian whatever the
// system's locale is. Only the dialogs' lists change: the program's default locale, and with it how numbers
// are typed and shown in its own fields, stays the system's.
class CRussianFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : Size(info.size(), russian);
        case 2:
            if (files->isDir(source))
                return Tr("Папка");
            return info.suffix().isEmpty() ? Tr("Файл") : Tr("Файл «%1»").arg(info.suffix().toUpper());
        default:
            return russian.toString(files->lastModified(source), QLocale::ShortFormat);
        }
    }

private:
    // "812 Б", "1,5 КБ", "2,3 МБ": no plural forms to get wrong.
    static QString Size(qint64 bytes, const QLocale& russian)
    {
        static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
        if (bytes < 1024)
            return Tr("%1 Б").arg(bytes);
        double value = static_cast<double>(bytes) / 1024;
        int unit = 0;
        while (value >= 1024 && unit < 3) {
            value /= 1024;
            ++unit;
        }
        return russian.toString(value, 'f', 1) + ' ' + Tr(units[unit]);
    }
};

// Adapts each of Qt's own file dialogs as it is first shown, those made by QFileDialog's static functions
// included.
class CFileDialogAdapter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                Adapt(*dialog);
        return false;
    }

private:
    static void Adapt(QFileDialog& dialog)
    {
        auto* tree = dialog.findChild<QTreeView*>("treeView");
        if (dialog.property("sarvenaRussianColumns").toBool() || !tree)
            return;  // adapted already, or a native dialog
        dialog.setProperty("sarvenaRussianColumns", true);
        if (!dialog.proxyModel())
            dialog.setProxyModel(new CRussianFileColumns(&dialog));
        // Size, type and date are read whole; the name takes what is left.
        tree->header()->setStretchLastSection(false);
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c <= 3; ++c)
            tree->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        // The places on the left ("Компьютер" and the home folder) read whole.
        if (auto* sidebar = dialog.findChild<QListView*>("sidebar")) {
            int widest = 0;
            for (int r = 0; sidebar->model() && r < sidebar->model()->rowCount(); ++r)
                widest = std::max(widest, sidebar->sizeHintForIndex(sidebar->model()->index(r, 0)).width());
            const int needed = widest + 2 * sidebar->frameWidth() + sidebar->spacing() * 2 + 8;
            if (sidebar->minimumWidth() < needed)
                sidebar->setMinimumWidth(needed);
        }
    }
};

}  // namespace

bool InstallQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (qobject_cast<QApplication*>(app) && !app->findChild<CFileDialogAdapter*>(QStringLiteral("RussianFileDialogs"))) {
        auto* adapter = new CFileDialogAdapter(app);
        adapter->setObjectName(QStringLiteral("RussianFileDialogs"));
        app->installEventFilter(adapter);
    }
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
