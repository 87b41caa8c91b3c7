#include "FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <libintl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(dgettext("Sarvena", text));
}

// Kernel file systems: their "files" are made when read, and some reads wait for the kernel for good.
bool IsKernelFileSystem(const QByteArray& path)
{
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x1cd1UL:      // devpts
    case 0x64626720UL:  // debugfs
    case 0x74726163UL:  // tracefs
    case 0x73636673UL:  // securityfs
    case 0x27e0ebUL:    // cgroup
    case 0x63677270UL:  // cgroup2
    case 0x62656570UL:  // configfs
    case 0xcafe4a11UL:  // bpf
    case 0x6165676cUL:  // pstore
    case 0xde5e81e4UL:  // efivarfs
    case 0x42494e4dUL:  // binfmt_misc
        return true;
    default:
        return false;
    }
}

bool UnderKernelFolder(const std::string& canonical)
{
    for (const char* top : {"/proc", "/sys", "/dev"}) {
        const std::string t(top);
        if (canonical == t || canonical.compare(0, t.size() + 1, t + "/") == 0) return true;
    }
    return false;
}

// Icons and type texts from the name and the file's status alone: Qt's own provider guesses the type of a
// file from its first bytes, and a read of /proc/kmsg or of a file on a dead mount never returns.
class CPlainFileIcons : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot()) return QFileIconProvider::icon(Drive);
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir()) return Tr("Папка");
        return info.suffix().isEmpty() ? Tr("Файл") : Tr("Файл «%1»").arg(info.suffix().toUpper());
    }
};

// One provider for every dialog, for the whole run: a dialog's model and its listing thread may still ask
// it while the dialog is being taken down.
QAbstractFileIconProvider* PlainFileIcons()
{
    static auto* provider = new CPlainFileIcons;
    return provider;
}

// A remembered place that may be opened again: not a local folder (Qt's "Computer" entry is "file:"), or
// an ordinary folder.
bool KeepPlace(const QString& urlText)
{
    const QUrl url(urlText);
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return true;
    return IsOrdinaryFolder(url.toLocalFile());
}

}  // namespace

bool IsOrdinaryFolder(const QString& path)
{
    if (path.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(QDir(path).absolutePath());
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::access(native.constData(), R_OK | X_OK) != 0) return false;
    char* real = ::realpath(native.constData(), nullptr);
    if (!real) return false;
    const std::string canonical(real);
    std::free(real);
    return !UnderKernelFolder(canonical) && !IsKernelFileSystem(native);
}

QString FileDialogStart(const QString& wanted)
{
    if (!wanted.isEmpty()) {
        if (IsOrdinaryFolder(wanted)) return wanted;
        const QFileInfo info(wanted);
        // A file to open or a name to save under, in an ordinary folder: the dialog starts there with it.
        if (IsOrdinaryFolder(info.absolutePath()) && !info.isDir())
            return !info.exists() || info.isFile() ? wanted : info.absolutePath();
    }
    for (const QString& folder : {QDir::currentPath(), QDir::homePath()})
        if (IsOrdinaryFolder(folder)) return folder;
    return QStringLiteral("/");
}

void CleanFileDialogSettings()
{
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    if (!settings.childGroups().contains(QStringLiteral("FileDialog"))) return;
    settings.beginGroup(QStringLiteral("FileDialog"));
    const QString last = settings.value(QStringLiteral("lastVisited")).toString();
    if (!last.isEmpty() && !KeepPlace(last))
        settings.setValue(QStringLiteral("lastVisited"), QUrl::fromLocalFile(FileDialogStart(QString())).toString());
    for (const QString& key : {QStringLiteral("history"), QStringLiteral("shortcuts")}) {
        if (!settings.contains(key)) continue;
        const QStringList places = settings.value(key).toStringList();
        QStringList kept;
        for (const QString& p : places)
            if (KeepPlace(p)) kept << p;
        if (kept.size() != places.size()) settings.setValue(key, kept);
    }
    settings.endGroup();
    settings.sync();
}

namespace {

// Evaluated before QFileDialog is made: Qt lists the starting folder and the remembered places as it is made.
QString PreparedStart(const QString& wanted)
{
    CleanFileDialogSettings();
    return FileDialogStart(wanted);
}

}  // namespace

CFileDialog::CFileDialog(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
    : QFileDialog(parent, caption, PreparedStart(directory), filter)
{
    // The desktop's dialog is another program's code that guesses types its own way.
    setOption(QFileDialog::DontUseNativeDialog);
    setIconProvider(PlainFileIcons());
    // Qt writes the folder it was left in into its shared settings as it goes.
    connect(this, &QObject::destroyed, [] { CleanFileDialogSettings(); });
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    CFileDialog dialog(parent, caption, directory, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    CFileDialog dialog(parent, caption, directory, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    CFileDialog dialog(parent, caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace platform
