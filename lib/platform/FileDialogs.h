#pragma once
// The one file dialog of the programs (GUI thread only). Qt's own dialog guesses each file's type from its
// contents to choose an icon and a type text, and reopens the last folder it saw, which it keeps in Qt's settings
// shared by every Qt program of the user. Pointed once at /proc, it reads /proc/kmsg and never returns, and
// every later dialog of every program goes back there. This dialog reads names and file status only, opens
// only ordinary folders and leaves none but ordinary folders in Qt's settings.
#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace platform {

// A folder a file dialog may open: an existing directory that can be listed, not of a kernel file system
// (/proc, /sys, /dev and their kind, wherever they are mounted). False for a FIFO, a file, a missing path.
bool IsOrdinaryFolder(const QString& path);

// Where a dialog asked to start at `wanted` starts: `wanted` when it is an ordinary folder, or a file (existing
// or not) in one; otherwise the working folder when it is ordinary, else the home folder, else "/".
QString FileDialogStart(const QString& wanted);

// Removes from Qt's shared file-dialog settings (last folder, history, places) every folder that is not
// ordinary. Every dialog below does it before it is made and after it is gone.
void CleanFileDialogSettings();

// Qt's own (never the desktop's) file dialog with the guards above; used like QFileDialog.
class CFileDialog : public QFileDialog {
public:
    explicit CFileDialog(QWidget* parent = nullptr, const QString& caption = QString(),
                         const QString& directory = QString(), const QString& filter = QString());
};

// QFileDialog's static functions through CFileDialog; "" (or an empty list) when the person cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);

}  // namespace platform
