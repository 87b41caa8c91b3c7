// The programs' file dialog: it lists a folder from names and file status alone, and neither starts in nor
// leaves behind a folder that is not ordinary. A dialog that hangs would hang the test for good, so each
// dialog runs under a watchdog that ends the program with a message.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "FileDialogs.h"
#include "QtTestApp.h"
#include "Watchdog.h"

namespace {

using testsupport::CWatchdog;

QString Mkfifo(const QString& path)
{
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

QSettings QtSettings()
{
    return QSettings(QSettings::UserScope, QStringLiteral("QtProject"));
}

// What Qt keeps of its file dialogs is this test's own, never the user's.
TEST(FileDialogs, TestsKeepTheirOwnQtSettings)
{
    TestApp();
    const QString file = QtSettings().fileName();
    EXPECT_TRUE(file.startsWith(QString::fromUtf8(SARVENA_TEST_ROOT))) << file.toStdString();
}

TEST(FileDialogs, OnlyOrdinaryFoldersAreOpened)
{
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tmp = dir.path();
    const QString fifo = Mkfifo(tmp + "/pipe");
    std::ofstream((tmp + "/kit.okf").toStdString()) << "x";
    ASSERT_TRUE(QFile::link("/proc", tmp + "/kernel"));
    // Where a dialog goes when it cannot go where it was asked: the working folder here.
    const QString fallback = platform::FileDialogStart(QString());
    EXPECT_EQ(fallback, QDir::currentPath());
    struct Case {
        QString path;
        bool ordinary;
        QString start;  // where a dialog asked to start there starts
    } cases[] = {
        {tmp, true, tmp},
        {"/proc", false, fallback},
        {"/proc/self", false, fallback},
        {"/proc/kmsg", false, fallback},  // a file of a kernel folder: not even its folder
        {"/sys", false, fallback},
        {"/dev", false, fallback},
        {tmp + "/kernel", false, fallback},  // a link to /proc is /proc
        {fifo, false, tmp},                  // a FIFO remembered as a folder: its folder, nothing chosen
        {tmp + "/kit.okf", false, tmp + "/kit.okf"},  // a file: its folder, with it chosen
        {tmp + "/new.okf", false, tmp + "/new.okf"},  // a name to save under
        {tmp + "/missing/x", false, fallback},
        {QString(), false, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(platform::IsOrdinaryFolder(c.path), c.ordinary);
        EXPECT_EQ(platform::FileDialogStart(c.path), c.start);
    }
}

// A dialog pointed at a kernel folder, by its caller or by what Qt remembered, opens at once elsewhere, and
// Qt's settings hold no such folder once the dialog is gone, also when the person went there in it.
TEST(FileDialogs, ARememberedProcFolderIsNeitherOpenedNorKept)
{
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QSettings s = QtSettings();
        s.clear();
        s.beginGroup("FileDialog");
        s.setValue("lastVisited", QUrl::fromLocalFile("/proc").toString());
        s.setValue("history", QStringList{QUrl::fromLocalFile("/proc").toString(), QUrl::fromLocalFile(dir.path()).toString(),
                                          QUrl::fromLocalFile("/sys/kernel").toString()});
        s.setValue("shortcuts", QStringList{"file:", QUrl::fromLocalFile("/proc/self").toString(),
                                            QUrl::fromLocalFile(dir.path()).toString()});
    }
    for (const QString& asked : {QString(), QStringLiteral("/proc"), QStringLiteral("/proc/kmsg")}) {
        SCOPED_TRACE(asked.toStdString());
        CWatchdog watchdog("a file dialog asked for /proc");
        platform::CFileDialog dialog(nullptr, "?", asked, "*.okf");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(platform::IsOrdinaryFolder(dialog.directory().absolutePath()))
            << dialog.directory().absolutePath().toStdString();
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    }
    {
        // The person goes to /proc and lists it whole (names, sizes, types), then leaves.
        CWatchdog watchdog("a file dialog listing /proc");
        platform::CFileDialog dialog(nullptr, "?", dir.path());
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.setDirectory("/proc");
        auto* tree = dialog.findChild<QTreeView*>("treeView");
        ASSERT_TRUE(tree);
        QAbstractItemModel* model = tree->model();
        auto typeOf = [&](const QString& name) {
            for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
                if (model->index(r, 0, tree->rootIndex()).data().toString() == name)
                    return model->index(r, 2, tree->rootIndex()).data().toString();
            return QString();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !typeOf("kmsg").isEmpty() && !typeOf("version").isEmpty(); }, 10000));
        tree->grab();  // every icon and text of the list drawn
        dialog.reject();
    }
    QSettings s = QtSettings();
    s.beginGroup("FileDialog");
    const QUrl last(s.value("lastVisited").toString());
    EXPECT_TRUE(platform::IsOrdinaryFolder(last.toLocalFile())) << last.toString().toStdString();
    for (const char* key : {"history", "shortcuts"})
        for (const QString& p : s.value(key).toStringList()) {
            SCOPED_TRACE(key);
            EXPECT_FALSE(p.contains("/proc") || p.contains("/sys")) << p.toStdString();
        }
    EXPECT_TRUE(s.value("shortcuts").toStringList().contains("file:")) << "a place that is no folder is kept";
}

// The list shows sizes and types of every file without opening one: a file's first bytes decide nothing, and a
// FIFO or a file that blocks on read cannot stop the dialog.
TEST(FileDialogs, ListsFilesWithoutOpeningThem)
{
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::ofstream((dir.path() + "/kit.okf").toStdString()) << "<calkit/>";
    std::ofstream((dir.path() + "/notes").toStdString()) << "%PDF-1.4 no suffix: Qt would look inside";
    std::ofstream((dir.path() + "/script").toStdString()) << "#!/bin/sh\n";
    Mkfifo(dir.path() + "/pipe");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN | IN_ACCESS), 0);
    {
        CWatchdog watchdog("a file dialog listing a folder with a FIFO");
        platform::CFileDialog dialog(nullptr, "?", dir.path());
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* tree = dialog.findChild<QTreeView*>("treeView");
        ASSERT_TRUE(tree);
        QAbstractItemModel* model = tree->model();
        auto shown = [&] {
            int typed = 0;
            for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
                if (!model->index(r, 2, tree->rootIndex()).data().toString().isEmpty()) ++typed;
            return typed;
        };
        // The FIFO is not listed (Qt shows no system files); the three files are, with their types.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == 3; }, 10000)) << shown();
        tree->grab();
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
            model->index(r, 0, tree->rootIndex()).data(Qt::DecorationRole);
        dialog.reject();
    }
    alignas(inotify_event) char buffer[4096];
    std::string opened;
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (!(e->mask & IN_ISDIR) && e->len) opened += std::string(e->name) + " ";
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    EXPECT_EQ(opened, "") << "the dialog opened files to decorate its list";
}

}  // namespace
