#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>

#include <QScreen>

#include "Host.h"
#include "QtEnvironment.h"
#include "RootSchemeManager.h"
#include "XMLDocument.h"
#include "XmlHelpers.h"

// Fontconfig keeps a cache that it never frees; it is not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "host_environment_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

std::vector<std::string> Titles(const QList<QAction*>& actions)
{
    std::vector<std::string> t;
    for (QAction* a : actions) t.push_back(a->text().toStdString());
    return t;
}

}  // namespace

TEST(QtEnvironment, MenuItemsBuildTheMenuBarByTheirPathsAndLeaveNoEmptyMenus)
{
    App();
    QMainWindow window;
    CQtEnvironment env(&window);
    EXPECT_EQ(env.GetParent(), &window);
    IMenuItem* pause = env.CreateMenuItem(&window, "&Счётчик\\Пауза", true);
    IMenuItem* reset = env.CreateMenuItem(nullptr, "&Счётчик/Сброс", false);
    IMenuItem* deep = env.CreateMenuItem(nullptr, "Файл\\Экспорт\\В текст", false);
    ASSERT_TRUE(pause && reset && deep);
    EXPECT_EQ(env.CreateMenuItem(nullptr, "", false), nullptr);
    EXPECT_EQ(Titles(window.menuBar()->actions()), (std::vector<std::string>{"&Счётчик", "Файл"}));
    QMenu* counter = env.FindMenu("&Счётчик");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(Titles(counter->actions()), (std::vector<std::string>{"Пауза", "Сброс"}));
    EXPECT_EQ(pause->GetPath(), "&Счётчик\\Пауза");
    EXPECT_EQ(deep->GetCaption(), "В текст");

    int clicks = 0;
    bool checked = false;
    pause->SetOnClick([&](IMenuItem* item) {
        ++clicks;
        checked = item->GetChecked();
    });
    pause->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(checked);
    pause->SetEnabled(false);
    pause->Click();  // a disabled item does nothing
    EXPECT_EQ(clicks, 1);

    env.DestroyMenuItem(pause);
    EXPECT_EQ(Titles(counter->actions()), (std::vector<std::string>{"Сброс"}));
    env.DestroyMenuItem(reset);
    env.DestroyMenuItem(deep);
    EXPECT_TRUE(window.menuBar()->actions().isEmpty());
}

TEST(QtEnvironment, ToolWindowsAreDocksAndTheirLayoutSurvivesInTheToolbarElement)
{
    App();
    QMainWindow window;
    window.setCentralWidget(new QLabel("scheme"));
    CQtEnvironment env(&window);
    IToolWindow* tool = nullptr;
    ASSERT_EQ(env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал", 0, true, "Ctrl+L"), 0);
    ASSERT_NE(tool, nullptr);
    auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->objectName().toStdString(), "ExTextLog");
    EXPECT_EQ(tool->GetCaption(), "Журнал");
    QPointer<QLabel> content = new QLabel("lines");
    tool->SetContent(content);
    EXPECT_EQ(tool->GetContent(), content.data());
    window.show();
    EXPECT_TRUE(tool->GetVisible());

    pugi::xml_document doc;
    pugi::xml_node toolbars = doc.append_child("toolbars");
    ASSERT_EQ(env.SaveToolbarPositions(&window, toolbars), 0);
    EXPECT_FALSE(GetNodeStringValue(toolbars, "@state").empty());
    tool->SetVisible(false);
    EXPECT_FALSE(tool->GetVisible());
    ASSERT_EQ(env.LoadToolbarPositions(&window, toolbars), 0);
    EXPECT_TRUE(tool->GetVisible());
    EXPECT_NE(env.LoadToolbarPositions(&window, doc.append_child("empty")), 0);

    QPointer<QDockWidget> watched = dock;
    env.DestroyToolWindow(tool);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(content.isNull());
    EXPECT_TRUE(env.ToolWindows().empty());

    EXPECT_EQ(env.ProcessMessage("application", "process"), 0);
    EXPECT_NE(env.ProcessMessage("application", "quit"), 0);
}

// A tool window that the user made float comes back floating and shown at the next start, also when the
// layout is saved after the window was closed (which hides floating windows); the view actions show and
// hide each tool window with a check mark, so that one closed with its × can be brought back.
TEST(QtEnvironment, AFloatingToolWindowComesBackShownAndTheViewActionsBringBackAClosedOne)
{
    App();
    pugi::xml_document doc;
    pugi::xml_node toolbars = doc.append_child("toolbars");
    {
        QMainWindow window;
        window.setCentralWidget(new QLabel("scheme"));
        CQtEnvironment env(&window);
        IToolWindow* tool = nullptr;
        ASSERT_EQ(env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал", 0, true, nullptr), 0);
        window.show();
        auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
        dock->setFloating(true);
        dock->show();
        ASSERT_TRUE(dock->isVisible());
        // As the host does it: the layout is taken when the window closes and written at the stop after it.
        env.KeepLayoutBeforeClose();
        window.close();
        ASSERT_EQ(env.SaveToolbarPositions(&window, toolbars), 0);
    }
    QMainWindow window;
    window.setCentralWidget(new QLabel("scheme"));
    CQtEnvironment env(&window);
    IToolWindow* tool = nullptr;
    ASSERT_EQ(env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал", 0, false, nullptr), 0);
    ASSERT_EQ(env.LoadToolbarPositions(&window, toolbars), 0);
    window.show();
    auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
    EXPECT_TRUE(dock->isFloating());
    EXPECT_TRUE(dock->isVisible());

    const QList<QAction*> actions = env.ToolWindowActions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text().toStdString(), "Журнал");
    EXPECT_TRUE(actions[0]->isCheckable());
    EXPECT_TRUE(actions[0]->isChecked());
    dock->close();  // the ×
    EXPECT_FALSE(actions[0]->isChecked());
    actions[0]->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(actions[0]->isChecked());
}

// The host stopped by its time or a signal, not by closing its window, writes a floating tool window that is
// shown as shown: quit() closes the windows one by one, and the floating one may go before the main window.
TEST(QtEnvironment, AFloatingToolWindowShownWhenTheHostIsStoppedComesBackShown)
{
    App();
    // The example's log window floating and shown, as the layout of the scheme file itself.
    pugi::xml_document layout;
    pugi::xml_node toolbars = layout.append_child("toolbars");
    {
        QMainWindow window;
        CQtEnvironment env(&window);
        IToolWindow* tool = nullptr;
        ASSERT_EQ(env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал примера", 0, true, ""), 0);
        window.show();
        auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
        dock->setFloating(true);
        dock->show();
        ASSERT_EQ(env.SaveToolbarPositions(&window, toolbars), 0);
    }
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "floating_at_stop";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    pugi::xml_document scheme;
    ASSERT_TRUE(scheme.load_file(SARVENA_EXAMPLE_SCHEME));
    scheme.child("scheme").append_copy(toolbars);
    const std::string file = (root / "floating.sms").string();
    ASSERT_TRUE(scheme.save_file(file.c_str()));

    // The order in which quit() closes the windows changes from run to run.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY, {"--window", "--no-default-profile", "--plugins", SARVENA_HOST_PLUGINS,
                                         "--seconds", "0.3", QString::fromStdString(file)});
        ASSERT_TRUE(host.waitForFinished(30000));
        const std::string out = host.readAllStandardOutput().toStdString();
        ASSERT_EQ(host.exitCode(), 0) << out;
        const std::string mark = "default profile saved: \"";
        const size_t at = out.find(mark);
        ASSERT_NE(at, std::string::npos) << out;
        const size_t from = at + mark.size();
        const std::string profile = out.substr(from, out.find('"', from) - from);

        SVCore::CXMLDocument saved;
        saved.SetSignature(std::string("SVP\x01", 4));
        ASSERT_TRUE(saved.Open(profile)) << saved.LastError();
        QMainWindow window;
        CQtEnvironment next(&window);
        IToolWindow* tool = nullptr;
        ASSERT_EQ(next.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал примера", 0, true, ""), 0);
        ASSERT_EQ(next.LoadToolbarPositions(&window, saved.Doc().child("profile").child("toolbars")), 0);
        window.show();
        auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
        EXPECT_TRUE(dock->isFloating());
        EXPECT_TRUE(dock->isVisible());
    }
}

// The main window takes the place a profile keeps; a place off every screen of today (a profile of a larger
// screen) is brought onto the primary screen, no larger than it, so that the menu can be reached.
TEST(HostWindow, AProfilesPlaceOffTheScreenIsBroughtOntoIt)
{
    App();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    using R = CRootSchemeManager;
    const struct {
        QRect stored;
        bool kept;
    } cases[] = {
        {QRect(area.left() + 30, area.top() + 40, 300, 200), true},
        {QRect(4000, 3000, 300, 200), false},
        {QRect(-5000, -4000, 300, 200), false},
        {QRect(4000, 3000, area.width() * 3, area.height() * 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored.x()) + "," + std::to_string(c.stored.y()));
        int params[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        params[R::WP_LEFT] = c.stored.x();
        params[R::WP_TOP] = c.stored.y();
        params[R::WP_WIDTH] = c.stored.width();
        params[R::WP_HEIGHT] = c.stored.height();
        QMainWindow window;
        ApplyWindowParams(window, params);
        const QRect g = window.geometry();
        if (c.kept) {
            EXPECT_EQ(g, c.stored);
        } else {
            EXPECT_TRUE(area.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
            EXPECT_EQ(g.size(), c.stored.size().boundedTo(area.size()));
        }
    }
}
