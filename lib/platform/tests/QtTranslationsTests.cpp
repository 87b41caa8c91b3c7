/*
 * Checks that installing Qt's translations makes Qt's own dialogs read in Russian. It also checks
 * that the call succeeds again once the translations are in place. The file dialog's detail view
 * must show Russian type names, sizes without Latin letters and day.month.year dates, each fitting
 * its column, and its sidebar places must be shown whole. The application's default QLocale must
 * stay equal to the system's throughout.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QHeaderView>
#include <QListView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fstream>

#include "ElidedTexts.h"
#include "QtTestApp.h"
#include "QtTranslations.h"

namespace {

// Qt's own texts read in Russian like the rest of a program once the translations are in.
TEST(QtTranslations, StandardButtonsAndFileDialogsReadInRussian)
{
    TestApp();
    ASSERT_TRUE(platform::InstallQtTranslations());
    EXPECT_TRUE(platform::InstallQtTranslations());  // a second call finds them in place
    QMessageBox box(QMessageBox::Question, "?", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // remove('&') drops the mnemonic marker, so a button text of "&Да" compares equal to "Да".
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString::fromUtf8("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString::fromUtf8("Нет"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QString::fromUtf8("Отмена"));
    QFileDialog dialog;
    // Only the non-native dialog is built from Qt widgets whose children can be found by object
    // name, as fileNameLabel is below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* name = dialog.findChild<QLabel*>("fileNameLabel");
    ASSERT_TRUE(name);
    // The check is that the English wording is gone, not that one exact Russian wording is shown.
    EXPECT_FALSE(name->text().contains("File name")) << name->text().toStdString();
}

// Qt's file dialog shows sizes, types and dates in Russian and whole, and its places whole, whatever the
// system's locale; the program's own locale stays the system's.
TEST(QtTranslations, FileDialogListsReadInRussianAndWhole)
{
    TestApp();
    // The default locale is taken before the translations go in and compared at the end of the
    // test.
    const QLocale before;
    ASSERT_TRUE(platform::InstallQtTranslations());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8("Схемы")));
    // The 1500 bytes and the 2 bytes give both files a non-empty size column; the folder has none
    // (hasSize false).
    std::ofstream(QDir(dir.path()).filePath("gating.svp").toStdString()) << std::string(1500, 'x');
    std::ofstream(QDir(dir.path()).filePath("notes").toStdString()) << "12";
    QFileDialog dialog(nullptr, "?", dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    ASSERT_TRUE(tree);
    QAbstractItemModel* model = tree->model();
    // The file system model fills rows asynchronously, so the test waits up to 5000 ms for the
    // folder and the two files.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(tree->rootIndex()) == 3; }, 5000));
    auto text = [&](const QString& name, int column) {
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r) {
            const QModelIndex i = model->index(r, 0, tree->rootIndex());
            if (i.data().toString() == name) return model->index(r, column, tree->rootIndex()).data().toString();
        }
        // An absent name yields "?", which fails every expectation below instead of passing as an
        // empty text.
        return QString("?");
    };
    // The file system model learns sizes and dates a moment after the names.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text("gating.svp", 1).isEmpty() && !text("gating.svp", 3).isEmpty(); }, 5000));
    // Columns follow the tree view: 1 is size, 2 is type, 3 is date.
    struct Case {
        const char* name;
        const char* type;
        bool hasSize;
    } cases[] = {{"Схемы", "Папка", false}, {"gating.svp", "Файл «SVP»", true}, {"notes", "Файл", true}};
    // A size must carry no Latin unit letters.
    const QRegularExpression latin("[A-Za-z]");
    // Two-digit day and month, four-digit year, then hours and minutes.
    const QRegularExpression date("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$");
    const QFontMetrics fm(tree->font());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(text(name, 2), QString::fromUtf8(c.type));
        const QString size = text(name, 1);
        EXPECT_EQ(!size.isEmpty(), c.hasSize) << size.toStdString();
        EXPECT_FALSE(size.contains(latin)) << size.toStdString();
        EXPECT_TRUE(date.match(text(name, 3)).hasMatch()) << text(name, 3).toStdString();
        // Each text's pixel width must fit its column's width, so nothing is cut short.
        for (int column = 1; column <= 3; ++column)
            EXPECT_LE(fm.horizontalAdvance(text(name, column)), tree->header()->sectionSize(column))
                << text(name, column).toStdString();
    }
    EXPECT_EQ(ElidedTexts(dialog), std::vector<std::string>{});
    auto* sidebar = dialog.findChild<QListView*>("sidebar");
    ASSERT_TRUE(sidebar);
    // Each place's hinted width must fit the sidebar's viewport.
    for (int r = 0; r < sidebar->model()->rowCount(); ++r) {
        const QModelIndex i = sidebar->model()->index(r, 0);
        EXPECT_GE(sidebar->viewport()->width(), sidebar->sizeHintForIndex(i).width()) << i.data().toString().toStdString();
    }
    // When the environment variable is set, a picture of the dialog is saved to the path it holds.
    if (const char* shot = std::getenv("SARVENA_GRAB_FILE_DIALOG")) dialog.grab().save(shot);
    // Numbers typed and shown in the program's own fields follow the system's locale, as before.
    EXPECT_EQ(QLocale(), before);
    // The decimal point stays the system's, so numbers in the program's own fields are untouched.
    EXPECT_EQ(QLocale().decimalPoint(), QLocale::system().decimalPoint());
}

}  // namespace
