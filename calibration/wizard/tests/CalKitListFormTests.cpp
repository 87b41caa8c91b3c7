// The kit list dialog offscreen: rows, toolbar, enabling, commands through the view.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QSpontaneKeyEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sys/stat.h>

#include <MessageBox.h>

#include "CalKitList.h"
#include "CalKitListForm.h"
#include "ElidedTexts.h"
#include "QtTestApp.h"

namespace fs = std::filesystem;

namespace {

std::string Kit(const std::string& label, const std::string& sn, const std::string& family,
                const std::string& description = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"" + label + "\" sn=\"" + sn +
           "\" description=\"" + description + "\" z0=\"50\"><connectors><connector type=\"N\" media=\"coaxial\" gender=\"0\" "
           "width=\"0\" height=\"0\" radius=\"0\" reserved=\"00000000\"/></connectors><standards/><calibrations>" +
           (family.empty() ? std::string() : "<calibration label=\"c\" family=\"" + family + "\"/>") +
           "</calibrations></calkit>\n";
}

class KitListFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        m_dir = std::string(SARVENA_TEST_ROOT) + "/kitform/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir + "/kits");
        for (int i = 0; i < 3; ++i)
            std::ofstream(m_dir + "/kits/k" + std::to_string(i) + ".okf")
                << Kit("K" + std::to_string(i), i ? "7" : "", i == 2 ? "" : "SOLT");
        platform::SetMessageBoxService(nullptr);
        platform::ClearMessageBoxAnswers();
    }
    std::string Cell(QTableWidget* t, int r, int c) { return t->item(r, c)->text().toStdString(); }
    std::string m_dir;
};

TEST_F(KitListFormTest, ShowsRowsAndRunsTheCommands)
{
    CalKitList list(m_dir + "/kits");
    TCalKitListForm form(list);
    EXPECT_EQ(form.ToolBar->orientation(), Qt::Vertical);
    EXPECT_EQ(form.windowTitle().toStdString(), "Наборы калибровочных мер");

    // ShowModal rescans and fills; "Выход" gives 1.
    QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(form.ListView->rowCount(), 3);
        EXPECT_GT(form.ToolBar->geometry().left(), form.ListView->geometry().left());
        // At its own size every column is on the screen with its title whole.
        EXPECT_EQ(ElidedTexts(form), std::vector<std::string>{});
        form.ActionExit->trigger();
    });
    EXPECT_EQ(form.ShowModal(), 1);
    QTableWidget* t = form.ListView;
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(Cell(t, 0, 0), "K0");
    EXPECT_EQ(Cell(t, 0, 1), "н/у");
    EXPECT_EQ(Cell(t, 0, 2), "SOLT");
    EXPECT_EQ(Cell(t, 2, 2), "-");
    EXPECT_EQ(Cell(t, 2, 3), "-");
    EXPECT_FALSE(form.ActionEdit->isEnabled());
    EXPECT_FALSE(form.ActionRemove->isEnabled());

    t->selectRow(1);
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{1});
    EXPECT_TRUE(form.ActionEdit->isEnabled());
    EXPECT_TRUE(form.ActionRemove->isEnabled());

    // Remove (the headless box answers Yes): the next row is selected, in the view too.
    form.ActionRemove->trigger();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(Cell(t, 1, 0), "K2");
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{1});
    EXPECT_TRUE(t->selectionModel()->isRowSelected(1, {}));
    EXPECT_FALSE(fs::exists(m_dir + "/kits/k1.okf"));

    // Add through the open dialog's stand-in.
    const std::string src = m_dir + "/new.okf";
    std::ofstream(src) << Kit("New", "1", "TRL",
                              "Нагрузки ХХ, КЗ, согласованная нагрузка и перемычка для примера калибровки VX7 и "
                              "ещё одна длинная строка описания набора");
    form.ChooseKitFiles = [&] { return std::vector<std::string>{src}; };
    form.ActionAdd->trigger();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(Cell(t, 2, 0), "New");
    EXPECT_TRUE(fs::exists(m_dir + "/kits/calkit.okf"));
    // Every row is as tall as its wrapped texts, and a cell's whole text is its tool tip.
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString text = t->item(r, 3)->text();
        const int needed = t->fontMetrics()
                               .boundingRect(QRect(0, 0, t->columnWidth(3) - 8, 10000), Qt::TextWordWrap, text)
                               .height();
        EXPECT_GE(t->rowHeight(r), needed) << r;
        EXPECT_EQ(t->item(r, 3)->toolTip(), t->item(r, 3)->text()) << r;
    }
    // The added row is selected, not only current: Edit and Remove take it at once.
    EXPECT_TRUE(t->selectionModel()->isRowSelected(2, {}));
    EXPECT_FALSE(t->selectionModel()->isRowSelected(1, {}));
    EXPECT_TRUE(form.ActionEdit->isEnabled());
    EXPECT_TRUE(form.ActionRemove->isEnabled());

    // Cancelled open dialog adds nothing.
    form.ChooseKitFiles = [] { return std::vector<std::string>{}; };
    form.ActionAdd->trigger();
    EXPECT_EQ(t->rowCount(), 3);
}

// The program is told to end (a stop signal, its time is up: the host quits its application) while the list
// waits for the kit editor the user opened from it: the wait ends with the program, and the editor, a program
// of its own holding the user's edits, stays open rather than being killed or keeping the program running.
TEST_F(KitListFormTest, TheProgramsEndWhileTheKitEditorIsOpenEndsTheWaitAndLeavesTheEditor)
{
    const std::string pid = m_dir + "/editor.pid";
    const std::string script = m_dir + "/editor.sh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pid << ".part' && mv '" << pid << ".part' '" << pid
                          << "'\nexec sleep 30\n";
    ::chmod(script.c_str(), 0755);
    CalKitList list(m_dir + "/kits");
    list.SetEditorProgram(script);
    TCalKitListForm form(list);
    bool edited = false, quitSent = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!quitSent && fs::exists(pid)) {
            quitSent = true;
            QCoreApplication::quit();
        }
    });
    poll.start(20);
    int shown = 0;
    QTimer::singleShot(0, [&] {
        // In the dialog's modal loop, once it shows its rows.
        QTimer::singleShot(0, &form, [&] {
            form.ListView->selectRow(0);
            edited = form.ActionEdit->isEnabled();
            form.ActionEdit->trigger();  // returns once the editor's wait has ended
            if (!edited) form.close();
        });
        shown = form.ShowModal();
        QCoreApplication::quit();  // bounds the test if the editor never ran
    });
    QElapsedTimer took;
    took.start();
    QCoreApplication::exec();
    const qint64 ms = took.elapsed();
    ASSERT_TRUE(edited);
    ASSERT_TRUE(quitSent) << "the editor never ran";
    EXPECT_LT(ms, 15000) << "the program waited for the editor to end";
    EXPECT_EQ(shown, 2);
    int editor = 0;
    std::ifstream(pid) >> editor;
    ASSERT_GT(editor, 0);
    EXPECT_EQ(::kill(editor, 0), 0) << "the editor was killed with the program";
    ::kill(editor, SIGKILL);
    EXPECT_EQ(form.windowTitle().toStdString(), "Наборы калибровочных мер");
}

// While the kit editor runs, the dialog waits for it: Escape, the title bar's close and the Delete key neither
// close the dialog under the running editor nor remove the kit being edited; once the editor ends the dialog
// is as before and closes as usual.
TEST_F(KitListFormTest, TheDialogStaysWhileTheEditorRuns)
{
    CalKitList list(m_dir + "/kits");
    const std::string go = m_dir + "/go";
    const std::string script = m_dir + "/editor.sh";
    // The stand-in editor ends when the test says so, or after 60 s at most.
    std::ofstream(script) << "#!/bin/sh\ni=0\nwhile [ ! -e '" << go << "' ] && [ $i -lt 600 ]; do sleep 0.1; "
                          << "i=$((i+1)); done\n";
    fs::permissions(script, fs::perms::owner_all);
    list.SetEditorProgram(script);
    TCalKitListForm form(list);
    bool visibleWhileEditing = false, closedAfter = false;
    QTimer::singleShot(0, &form, [&] {
        form.ListView->selectRow(0);
        QTimer::singleShot(0, &form, [&] {
            // Inside the editor's wait.
            QTest::keyClick(&form, Qt::Key_Escape);
            QCloseEvent close;  // the title bar's, as the window system delivers it
            QSpontaneKeyEvent::setSpontaneous(&close);
            qApp->notify(&form, &close);  // sendEvent would clear the mark
            QTest::keyClick(&form, Qt::Key_Delete);
            QTest::keyClick(form.ListView, Qt::Key_Delete);
            QCoreApplication::processEvents();
            visibleWhileEditing = form.isVisible();
            std::ofstream(go) << "";
        });
        form.ActionEdit->trigger();
        // The editor has ended: the dialog closes as usual.
        QTimer::singleShot(0, &form, [&] {
            closedAfter = true;
            form.ActionExit->trigger();
        });
    });
    EXPECT_EQ(form.ShowModal(), 1);
    EXPECT_TRUE(visibleWhileEditing);
    EXPECT_TRUE(closedAfter);
    EXPECT_TRUE(fs::exists(m_dir + "/kits/k0.okf"));
    EXPECT_EQ(form.ListView->rowCount(), 3);
}

// A kit file (19 MB, within the size kits may have) whose 600,000 calibrations each name a family of their own
// is listed with its families in the order met, in time proportional to its size: the dialog opens and closes
// within the test's time, instead of telling the families apart pair by pair for some twenty minutes.
TEST_F(KitListFormTest, AKitOfManyDistinctFamiliesIsListedWithoutAHang)
{
    constexpr int kFamilies = 600000;
    {
        std::ofstream x(m_dir + "/kits/many.okf");
        x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"Many\" sn=\"1\">"
             "<connectors><connector type=\"N\" media=\"coaxial\" gender=\"0\" width=\"0\" height=\"0\" radius=\"0\" "
             "reserved=\"00000000\"/></connectors><standards/><calibrations>\n";
        for (int i = 0; i < kFamilies; ++i)
            x << "<calibration family=\"F" << i % (kFamilies - 1) << "\"/>\n";  // the last repeats the first
        x << "</calibrations></calkit>\n";
    }
    CalKitList list(m_dir + "/kits");
    TCalKitListForm form(list);
    QTimer::singleShot(0, &form, [&] { form.ActionExit->trigger(); });
    EXPECT_EQ(form.ShowModal(), 1);
    ASSERT_EQ(form.ListView->rowCount(), 4);
    const int row = Cell(form.ListView, 3, 0) == "Many" ? 3 : 0;
    ASSERT_EQ(Cell(form.ListView, row, 0), "Many");
    const std::string families = Cell(form.ListView, row, 2);
    EXPECT_EQ(families.substr(0, 12), "F0 F1 F2 F3 ");
    EXPECT_EQ(families.substr(families.size() - 8), " F599998");
    EXPECT_EQ(std::count(families.begin(), families.end(), ' '), kFamilies - 2);
}

}  // namespace
