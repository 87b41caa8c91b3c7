#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <QScreen>
#include <QMessageBox>
#include <QTimer>

#include "GuiMessageBox.h"
#include "Host.h"
#include "HostWindowScheme.h"
#include "MessageBox.h"
#include "ModulesFactory.h"
#include "InputLimits.h"
#include "PackedDocument.h"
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

// A tool window's caption comes from the scheme («Журнал R&D» of a journal's caption): «Вид» shows it as it
// is, its '&' no key of the entry.
TEST(QtEnvironment, TheViewMenuShowsACaptionWithAnAmpersandAsItIs)
{
    App();
    QMainWindow window;
    CQtEnvironment env(&window);
    const char* captions[] = {"Журнал", "Журнал R&D", "&&", "a&"};
    for (const char* caption : captions) {
        IToolWindow* tool = nullptr;
        ASSERT_EQ(env.CreateToolWindow(&tool, &window, caption, caption, 0, true, nullptr), 0);
    }
    // Asked twice, as the menu asks each time it opens: the text is not doubled again.
    for (int pass = 0; pass < 2; ++pass) {
        const QList<QAction*> actions = env.ToolWindowActions();
        ASSERT_EQ(actions.size(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(actions[i]->iconText().toStdString(), captions[i]) << pass;
    }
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

// A layout of tool windows that names docks this window has not (of another scheme, or a damaged file) is kept
// by the window and written back at every stop. One of megabytes (a damaged or hostile default profile, or a
// scheme's own layout) would fill the profile up to its bound, and written back with the modules' states it
// would be too large: every later stop would fail to save it. Such a layout is not applied; the profile is
// saved with the window's own.
TEST(QtEnvironment, ALayoutOfMegabytesInTheDefaultProfileDoesNotStopTheProfileBeingSaved)
{
    App();
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "layout_of_megabytes";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto run = [&root] {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY,
                   {"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.3", SARVENA_EXAMPLE_SCHEME});
        EXPECT_TRUE(host.waitForFinished(60000));
        return std::make_pair(host.exitCode(), host.readAllStandardOutput().toStdString());
    };
    const auto first = run();
    ASSERT_EQ(first.first, 0) << first.second;
    const std::string mark = "default profile saved: \"";
    const size_t at = first.second.find(mark);
    ASSERT_NE(at, std::string::npos) << first.second;
    const size_t from = at + mark.size();
    const std::string profile = first.second.substr(from, first.second.find('"', from) - from);

    const std::size_t bound = SVCore::SInputLimits::kMaxSchemeBytes;
    // The example's log window and one other, whose name takes most of the bound.
    auto layout = [](std::size_t nameSize) {
        QMainWindow window;
        CQtEnvironment env(&window);
        IToolWindow* tool = nullptr;
        env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал примера", 0, true, "");
        env.CreateToolWindow(&tool, &window, std::string(nameSize, 'x').c_str(), "Другое окно", 0, true, "");
        window.show();
        pugi::xml_document doc;
        pugi::xml_node toolbars = doc.append_child("toolbars");
        env.SaveToolbarPositions(&window, toolbars);
        return std::string(toolbars.attribute("state").value());
    };
    // Two bytes a character, a third more as text: sized so that the profile ends some 200 bytes below the bound.
    const std::size_t probe = bound / 4;
    std::string state = layout(probe);
    state = layout(probe + (bound - 300 - state.size()) * 3 / 8);
    ASSERT_GT(state.size(), bound / 2);
    const std::string head = "<profile scheme=\"main\" version=\"1\"><toolbars state=\"" + state + "\"/>";
    const std::string tail = "</profile>";
    ASSERT_LT(head.size() + tail.size() + 150, bound);
    // A little below the bound: it opens, and the modules' states it lacks are written back with it.
    std::ofstream(profile, std::ios::binary)
        << PackedRepeat(std::string("SVP\x01", 4), head, bound - head.size() - tail.size() - 150, " ", tail);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto next = run();
        const std::string& out = next.second;
        EXPECT_EQ(next.first, 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        EXPECT_NE(out.find(mark), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        SVCore::CXMLDocument saved;
        saved.SetSignature(std::string("SVP\x01", 4));
        ASSERT_TRUE(saved.Open(profile)) << saved.LastError();
        EXPECT_LT(std::string(saved.Doc().child("profile").child("toolbars").attribute("state").value()).size(), 65536u);
        EXPECT_TRUE(saved.Doc().child("profile").find_child_by_attribute("node", "name", "counter"));
    }
}

// The window reads a layout's nested areas by recursion, one call per level, and takes a dock area's number
// from the layout unchecked: a damaged layout of a megabyte, nested a hundred thousand levels deep or naming a
// fifth dock area, ended the host at its start (stack overflow, memory written out of place), before anything
// was saved. So did a group of floating tabs without a tool window, and thousands of groups held it for
// minutes (one window each, at a cost that grows with the square of their number). Such a layout is not
// applied; the real ones (docks split, tabbed, floating) still are.
TEST(QtEnvironment, ADamagedLayoutInTheDefaultProfileIsNotApplied)
{
    App();
    // The head of a layout as the window writes it (version marker, version 0), then dock areas (the marker,
    // their count, one area nested `depth` levels deep) or `groups` groups of floating tabs of `tabs` tool
    // windows each, and what follows.
    auto layout = [](int area, int depth, int groups, int tabs) {
        QByteArray state;
        QDataStream s(&state, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_5_0);
        s << qint32(0xff) << qint32(0);
        if (groups == 0) {
            s << quint8(0xfd) << qint32(1) << qint32(area) << qint32(200) << qint32(100);
            // Each level: a sequence of one item, itself a sequence.
            for (int i = 0; i < depth; ++i)
                s << quint8(0xfc) << quint8(2) << qint32(1) << quint8(0xfc) << qint32(0) << qint32(10) << qint32(0)
                  << qint32(0);
            s << quint8(0xfc) << quint8(2) << qint32(0);
            s << qint32(0) << qint32(19) << qint32(4) << qint32(4) << qint32(8) << qint32(8);
        }
        for (int i = 0; i < groups; ++i) {
            s << quint8(0xf9) << qint32(10) << qint32(10) << qint32(100) << qint32(100) << quint8(0xfa) << qint32(0)
              << quint8(1) << qint32(tabs);
            for (int k = 0; k < tabs; ++k)
                s << quint8(0xfb) << QString("ExTextLog") << quint8(1) << qint32(0) << qint32(0) << qint32(10)
                  << qint32(10);
        }
        s << quint8(0xfc) << qint32(0);
        return state.toBase64().toStdString();
    };
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "damaged_layout";
    auto run = [&root] {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY,
                   {"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.3", SARVENA_EXAMPLE_SCHEME});
        EXPECT_TRUE(host.waitForFinished(60000));
        return std::make_tuple(host.exitStatus() == QProcess::NormalExit, host.exitCode(),
                               host.readAllStandardOutput().toStdString());
    };
    struct SCase {
        const char* what;
        int area, depth, groups, tabs;
    };
    for (const SCase& c : {SCase{"nested 100000 levels deep", 1, 100000, 0, 0}, SCase{"a fifth dock area", 100000, 1, 0, 0},
                           SCase{"floating tabs without a tool window", 0, 0, 1, 0},
                           SCase{"5000 groups of floating tabs", 0, 0, 5000, 1}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        const auto [normal, code, out] = run();
        ASSERT_EQ(code, 0) << out;
        const std::string mark = "default profile saved: \"";
        const size_t at = out.find(mark);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string profile = out.substr(at + mark.size(), out.find('"', at + mark.size()) - at - mark.size());
        const std::string text = "<profile scheme=\"main\" version=\"1\"><toolbars state=\"" + layout(c.area, c.depth, c.groups, c.tabs) +
                                 "\"/></profile>";
        std::ofstream(profile, std::ios::binary) << PackedRepeat(std::string("SVP\x01", 4), text, 0, " ", "");

        const auto [normal2, code2, out2] = run();
        EXPECT_TRUE(normal2) << out2.substr(out2.size() > 4000 ? out2.size() - 4000 : 0);
        EXPECT_EQ(code2, 0) << out2.substr(out2.size() > 4000 ? out2.size() - 4000 : 0);
        EXPECT_NE(out2.find("Расположение панелей и окон не применено"), std::string::npos) << out2.substr(0, 4000);
        EXPECT_NE(out2.find(mark), std::string::npos);
    }

    // Layouts the window itself writes are applied: docks split, tabbed and floating.
    std::string state;
    {
        QMainWindow window;
        CQtEnvironment env(&window);
        std::vector<QDockWidget*> docks;
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            IToolWindow* tool = nullptr;
            ASSERT_EQ(env.CreateToolWindow(&tool, &window, name, name, 0, true, ""), 0);
            docks.push_back(qobject_cast<QDockWidget*>(tool->GetWidget()));
        }
        window.show();
        window.splitDockWidget(docks[0], docks[1], Qt::Vertical);
        window.splitDockWidget(docks[1], docks[2], Qt::Horizontal);
        window.tabifyDockWidget(docks[2], docks[3]);
        docks[4]->setFloating(true);
        pugi::xml_document doc;
        pugi::xml_node toolbars = doc.append_child("toolbars");
        ASSERT_EQ(env.SaveToolbarPositions(&window, toolbars), 0);
        state = toolbars.attribute("state").value();
    }
    QMainWindow window;
    CQtEnvironment env(&window);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        IToolWindow* tool = nullptr;
        ASSERT_EQ(env.CreateToolWindow(&tool, &window, name, name, 0, true, ""), 0);
    }
    pugi::xml_document doc;
    doc.append_child("toolbars").append_attribute("state").set_value(state.c_str());
    EXPECT_EQ(env.LoadToolbarPositions(&window, doc.child("toolbars")), 0);
    EXPECT_TRUE(window.findChild<QDockWidget*>("e")->isFloating());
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

// A damaged profile may keep any integers as the place: those at the ends of their range come back as a window
// on the screen, with no arithmetic on them running over (the sanitizer build stops at such a step).
TEST(HostWindow, APlaceAtTheEndsOfTheIntegersComesBackOnTheScreen)
{
    App();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    using R = CRootSchemeManager;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const int places[][4] = {
        {kMax, kMax, kMax, kMax}, {kMin, kMin, kMax, kMax}, {kMax - 500, 100, 800, 600},
        {100, kMin, 800, 600},    {kMin, 100, 800, 600},    {100, kMax - 10, 300, 200},
    };
    for (const auto& place : places) {
        const std::string stored = std::to_string(place[0]) + "," + std::to_string(place[1]) + " " +
                                   std::to_string(place[2]) + "x" + std::to_string(place[3]);
        SCOPED_TRACE(stored);
        int params[8] = {};
        params[R::WP_LEFT] = place[0];
        params[R::WP_TOP] = place[1];
        params[R::WP_WIDTH] = place[2];
        params[R::WP_HEIGHT] = place[3];
        QMainWindow window;
        ApplyWindowParams(window, params);
        const QRect g = window.geometry();
        const std::string seen = std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) +
                                 "x" + std::to_string(g.height());
        EXPECT_GT(g.width(), 0) << seen;
        EXPECT_GT(g.height(), 0) << seen;
        EXPECT_TRUE(area.contains(g.topLeft())) << seen;
        EXPECT_LE(g.right(), area.right()) << seen;
        EXPECT_LE(g.height(), area.height()) << seen;
    }
}

// The same for a floating tool window whose place a layout keeps at the ends of the integers: it comes back on
// the screen, and no sum of its place runs over (which stopped the sanitizer build of the host at its start).
TEST(HostWindow, AFloatingToolWindowAtTheEndsOfTheIntegersComesBackOnTheScreen)
{
    App();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    constexpr qint32 kMax = std::numeric_limits<qint32>::max();
    constexpr qint32 kMin = std::numeric_limits<qint32>::min();
    const qint32 places[][4] = {
        {kMax - 50, kMax - 50, kMax, kMax}, {kMin, kMin, kMax, kMax}, {kMax - 500, 100, 800, 600},
        {100, kMax - 10, 300, 200},         {kMin, 100, 800, 600},    {100, 100, kMin, kMin},
    };
    for (const auto& place : places) {
        const std::string stored = std::to_string(place[0]) + "," + std::to_string(place[1]) + " " +
                                   std::to_string(place[2]) + "x" + std::to_string(place[3]);
        SCOPED_TRACE(stored);
        // The example's log window, floating (flags: shown, floating) at the place.
        QByteArray state;
        QDataStream s(&state, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_5_0);
        s << qint32(0xff) << qint32(0) << quint8(0xfd) << qint32(1) << qint32(1) << qint32(200) << qint32(100)
          << quint8(0xfc) << quint8(2) << qint32(1) << quint8(0xfb) << QString("ExTextLog") << quint8(3) << place[0]
          << place[1] << place[2] << place[3] << qint32(0) << qint32(19) << qint32(4) << qint32(4) << qint32(8)
          << qint32(8) << quint8(0xfc) << qint32(0);
        QMainWindow window;
        CQtEnvironment env(&window);
        IToolWindow* tool = nullptr;
        ASSERT_EQ(env.CreateToolWindow(&tool, &window, "ExTextLog", "Журнал примера", 0, true, ""), 0);
        window.show();
        pugi::xml_document doc;
        doc.append_child("toolbars").append_attribute("state").set_value(state.toBase64().constData());
        ASSERT_EQ(env.LoadToolbarPositions(&window, doc.child("toolbars")), 0);
        auto* dock = qobject_cast<QDockWidget*>(tool->GetWidget());
        ASSERT_TRUE(dock->isFloating());
        const QPoint at = dock->frameGeometry().topLeft();
        const QSize size = dock->frameSize();
        const std::string seen = std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
                                 std::to_string(size.width()) + "x" + std::to_string(size.height());
        EXPECT_TRUE(area.contains(at)) << seen;
        EXPECT_LE(qint64(at.x()) + size.width(), qint64(area.right()) + 1) << seen;
        EXPECT_LE(size.height(), area.height()) << seen;
    }
}

// Sizes and limits from a profile or a scheme are bounded by the screen's available area (100000 x 100000
// makes no window of gigabytes), and a place partly off the screen is moved the least that puts the window's
// top edge, all of its width, on the screen; the window may go on below the bottom edge.
TEST(HostWindow, SizesAreBoundedByTheScreenAndTheTopEdgeIsKeptOnIt)
{
    App();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    using R = CRootSchemeManager;
    const struct {
        const char* name;
        int minWidth, minHeight, maxWidth, maxHeight;
        QRect stored;  // width -1: no place stored
    } cases[] = {
        {"a huge place", 0, 0, 0, 0, QRect(area.left() + 10, area.top() + 10, 100000, 100000)},
        {"huge minimums, no place", 100000, 100000, 0, 0, QRect(0, 0, -1, -1)},
        {"huge minimums and a small place", 100000, 100000, 0, 0, QRect(area.left() + 10, area.top() + 10, 300, 200)},
        {"huge maximums", 0, 0, 100000, 100000, QRect(area.left() + 10, area.top() + 10, 300, 200)},
        {"the menu above the top edge", 0, 0, 0, 0, QRect(area.left() + 50, area.top() - 100, 300, 200)},
        {"only the top left corner on it", 0, 0, 0, 0, QRect(area.right() - 20, area.bottom() - 20, 300, 200)},
        {"only the bottom right corner on it", 0, 0, 0, 0, QRect(area.left() - 290, area.top() - 190, 300, 200)},
        {"half off the left side", 0, 0, 0, 0, QRect(area.left() - 150, area.top() + 50, 300, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int params[8] = {};
        params[R::WP_MIN_WIDTH] = c.minWidth;
        params[R::WP_MIN_HEIGHT] = c.minHeight;
        params[R::WP_MAX_WIDTH] = c.maxWidth;
        params[R::WP_MAX_HEIGHT] = c.maxHeight;
        params[R::WP_LEFT] = c.stored.x();
        params[R::WP_TOP] = c.stored.y();
        params[R::WP_WIDTH] = c.stored.width();
        params[R::WP_HEIGHT] = c.stored.height();
        QMainWindow window;
        ApplyWindowParams(window, params);
        const QRect g = window.geometry();
        const std::string seen = std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) +
                                 "x" + std::to_string(g.height());
        EXPECT_LE(window.minimumWidth(), area.width());
        EXPECT_LE(window.minimumHeight(), area.height());
        EXPECT_LE(g.width(), area.width()) << seen;
        EXPECT_LE(g.height(), area.height()) << seen;
        EXPECT_GE(g.left(), area.left()) << seen;
        EXPECT_LE(g.right(), area.right()) << seen;
        EXPECT_GE(g.top(), area.top()) << seen;
        EXPECT_LE(g.top(), area.bottom() - 31) << seen;  // room to take it by its title bar
        if (c.stored.width() > 0 && c.stored.width() <= area.width() && c.minWidth == 0)
            EXPECT_EQ(g.size(), c.stored.size()) << seen;  // moved, not shrunk
    }
}

// The host program with a profile of a 100000 x 100000 window, or a scheme whose minimum size is that: a
// window no larger than the screen, a run of a fraction of a second that takes no gigabytes, and the next
// default profile keeps the window's real size.
TEST(HostWindow, AHostileProfileOrSchemeMakesNoWindowLargerThanTheScreen)
{
    App();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "huge_window";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto run = [&](const std::string& scheme) {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY, {"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.2",
                                         QString::fromStdString(scheme)});
        EXPECT_TRUE(host.waitForFinished(30000));
        const std::string out = host.readAllStandardOutput().toStdString();
        EXPECT_EQ(host.exitCode(), 0) << out;
        const std::string mark = "default profile saved: \"";
        const size_t at = out.find(mark);
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return std::string();
        const size_t from = at + mark.size();
        return out.substr(from, out.find('"', from) - from);
    };
    auto window = [](const std::string& profile) {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        EXPECT_TRUE(doc.Open(profile)) << doc.LastError();
        pugi::xml_node w = doc.Doc().child("profile").child("window");
        return QSize(w.attribute("width").as_int(), w.attribute("height").as_int());
    };

    pugi::xml_document example;
    ASSERT_TRUE(example.load_file(SARVENA_EXAMPLE_SCHEME));
    const std::string placed = (root / "placed.sms").string();
    ASSERT_TRUE(example.save_file(placed.c_str()));
    // The profile of the first run, its window made 100000 x 100000.
    const std::string profile = run(placed);
    ASSERT_FALSE(profile.empty());
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        ASSERT_TRUE(doc.Open(profile)) << doc.LastError();
        pugi::xml_node w = doc.Doc().child("profile").child("window");
        for (const char* a : {"width", "height"}) w.attribute(a).set_value(100000);
        ASSERT_TRUE(doc.Save(profile)) << doc.LastError();
    }
    example.child("scheme").append_attribute("minwidth").set_value(100000);
    example.child("scheme").append_attribute("minheight").set_value(100000);
    const std::string bounded = (root / "bounded.sms").string();
    ASSERT_TRUE(example.save_file(bounded.c_str()));

    for (const std::string& scheme : {placed, bounded}) {
        SCOPED_TRACE(scheme);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string saved = run(scheme);
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(s.count(), 10);
        ASSERT_FALSE(saved.empty());
        const QSize size = window(saved);
        EXPECT_GT(size.width(), 0);
        EXPECT_LE(size.width(), area.width());
        EXPECT_LE(size.height(), area.height());
    }
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const long limitMb = 1024;  // the sanitizers' own memory comes on top
#else
    const long limitMb = 400;
#endif
    EXPECT_LT(children.ru_maxrss, limitMb * 1024) << "peak RSS " << children.ru_maxrss / 1024 << " MB";
}

// The recent profiles are shown by their names as they are, '&' too (a menu takes a single one for the key
// of its entry), and each opens its own file.
TEST(HostWindow, RecentProfilesShowTheirNamesAsTheyAre)
{
    App();
    const std::vector<std::string> files = {"/p/R&D.svp", "/p/a&&b.svp", "/p/&first.svp", "/p/plain.svp"};
    QMenu menu;
    menu.addAction("stale");
    std::vector<std::string> opened;
    FillRecentProfilesMenu(menu, files, [&](const std::string& file) { opened.push_back(file); });
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), qsizetype(files.size()));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // What the menu shows: the text without its key marks.
        EXPECT_EQ(actions[i]->iconText().toStdString(), files[i]);
        actions[i]->trigger();
    }
    EXPECT_EQ(opened, files);
}

// A profile opened from the menu that belongs to another scheme is refused in a box that quotes the scheme it
// names: a damaged or hostile profile naming one of megabytes held the window for minutes while the box laid
// the name out. The box shows the reason's beginning at once.
TEST(QtEnvironment, AProfileRefusedForANameOfMegabytesIsShownInABoxAtOnce)
{
    App();
    const std::filesystem::path folder = std::filesystem::path(SARVENA_TEST_ROOT) / "profile_of_a_long_scheme_name";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string name;
    for (int i = 0; i < 100000; ++i) name += "xy ";
    const std::string profile = (folder / "hostile.svp").string();
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        pugi::xml_node root = doc.New("profile");
        AddAttribute(root, "scheme", name);
        AddAttribute(root, "version", 1);
        ASSERT_TRUE(doc.Save(profile)) << doc.LastError();
    }
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CModulesFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
        return std::make_unique<CModulesFactory>(SARVENA_HOST_PLUGINS, e, p);
    });
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    ASSERT_EQ(root->Open(SARVENA_EXAMPLE_SCHEME), 0);
    ASSERT_EQ(root->Start(false), 0);
    window->show();

    QString shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shown = box->text();
                box->reject();
            }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(OpenProfileFromMenu(*root, profile), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    platform::SetMessageBoxService(nullptr);
    testsupport::EndHostWindow(true, window, env, processor, factory, root);

    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Профиль \"") + QString::fromStdString(profile) +
                                 QString::fromUtf8("\" не применён: профиль принадлежит схеме \"xy xy ")))
        << shown.left(200).toStdString();
    EXPECT_LE(shown.size(), 4001) << "the box laid out the whole name";
    EXPECT_LT(took, std::chrono::seconds(10));
}

// A module's menu item whose path a scheme gives (the password module's) nested thousands of levels deep, from a
// damaged or hostile scheme: the window made a submenu for each level at a cost growing with the depth, and its
// start was held for minutes. Such an item is not made, a line in the log says so, and the scheme runs.
TEST(QtEnvironment, AMenuItemNestedThousandsOfLevelsDeepIsNotMadeAndTheHostStarts)
{
    App();
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "menu_nested_deep";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const struct {
        int levels;
        bool made;
    } cases[] = {{16, true}, {17, false}, {20000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        std::string path;
        for (int i = 1; i < c.levels; ++i) path += "m\\";
        path += "Пароль";
        const std::string file = (root / ("menu" + std::to_string(c.levels) + ".sms")).string();
        {
            pugi::xml_document scheme;
            pugi::xml_node s = scheme.append_child("scheme");
            s.append_attribute("name") = "menu";
            s.append_attribute("version") = 1;
            pugi::xml_node node = s.append_child("node");
            node.append_attribute("name") = "hush";
            node.append_attribute("class") = "THushmode";
            node.append_child("parameters").append_attribute("menuitem") = path.c_str();
            ASSERT_TRUE(scheme.save_file(file.c_str()));
        }
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY, {"--window", "--no-default-profile", "--plugins", SARVENA_HOST_PLUGINS,
                                         "--seconds", "0.2", QString::fromStdString(file)});
        const bool ended = host.waitForFinished(30000);
        if (!ended) host.kill(), host.waitForFinished(5000);
        ASSERT_TRUE(ended) << "the start was held";
        const std::string out = host.readAllStandardOutput().toStdString();
        EXPECT_EQ(host.exitCode(), 0) << out.substr(0, 2000);
        EXPECT_EQ(out.find("menu item \"" + path + "\"") != std::string::npos, c.made) << out.substr(0, 2000);
        EXPECT_EQ(out.find("глубже 16 уровней") != std::string::npos, !c.made) << out.substr(0, 2000);
    }
}

// A scheme of a thousand modules that each make a tool window (a damaged or hostile one): the window laid out
// every tool window beside the others at a cost growing faster than their number, and its start (and every
// change of its size) was held for seconds to minutes. Past the bound they are not made, a line in the log says
// so once, and the modules run without their windows.
TEST(QtEnvironment, AThousandToolWindowsAreNotAllMadeAndTheHostStartsAtOnce)
{
    App();
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "tool_windows_many";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const std::string file = (root / "many.sms").string();
    constexpr int kModules = 1000;
    {
        pugi::xml_document scheme;
        pugi::xml_node s = scheme.append_child("scheme");
        s.append_attribute("name") = "many";
        s.append_attribute("version") = 1;
        for (int i = 0; i < kModules; ++i) {
            pugi::xml_node node = s.append_child("node");
            node.append_attribute("name") = ("log" + std::to_string(i)).c_str();
            node.append_attribute("class") = "TExTextLog";
        }
        ASSERT_TRUE(scheme.save_file(file.c_str()));
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    host.setProcessEnvironment(env);
    host.start(SARVENA_HOST_BINARY, {"--window", "--no-default-profile", "--plugins", SARVENA_HOST_PLUGINS,
                                     "--seconds", "0.2", QString::fromStdString(file)});
    const bool ended = host.waitForFinished(60000);
    if (!ended) host.kill(), host.waitForFinished(5000);
    ASSERT_TRUE(ended) << "the start was held";
    const std::string out = host.readAllStandardOutput().toStdString();
    EXPECT_EQ(host.exitCode(), 0) << out.substr(0, 2000);
    std::size_t made = 0, said = 0;
    for (std::size_t at = out.find("tool window \""); at != std::string::npos; at = out.find("tool window \"", at + 1))
        ++made;
    for (std::size_t at = out.find("Панели сверх 256 не созданы"); at != std::string::npos;
         at = out.find("Панели сверх 256 не созданы", at + 1))
        ++said;
    EXPECT_EQ(made, 256u);
    EXPECT_EQ(said, 1u) << out.substr(0, 2000);
    // The modules past the bound run all the same.
    EXPECT_NE(out.find("module log999 (TExTextLog)"), std::string::npos);
}

// The example log's tool window under a flood (twenty counters at 1 ms into one log): it showed every line for
// the whole run, its memory growing without end. It keeps the last lines and stays current.
TEST(QtEnvironment, TheLogToolWindowKeepsTheLastLinesUnderAFlood)
{
    App();
    const std::filesystem::path folder = std::filesystem::path(SARVENA_TEST_ROOT) / "log_flood";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "flood.sms").string();
    constexpr int kCounters = 20;
    {
        pugi::xml_document scheme;
        pugi::xml_node s = scheme.append_child("scheme");
        s.append_attribute("name") = "flood";
        s.append_attribute("version") = 1;
        std::string inputs;
        for (int i = 0; i < kCounters; ++i) {
            const std::string input = "in" + std::to_string(i);
            inputs += (i ? "," : "") + input;
            pugi::xml_node node = s.append_child("node");
            node.append_attribute("name") = ("counter" + std::to_string(i)).c_str();
            node.append_attribute("class") = "TExCounter";
            node.append_child("parameters").append_attribute("period_ms") = 1;
            pugi::xml_node link = node.append_child("output");
            link.append_attribute("name") = "out";
            link = link.append_child("link");
            link.append_attribute("node") = "log";
            link.append_attribute("linkpoint") = input.c_str();
        }
        pugi::xml_node log = s.append_child("node");
        log.append_attribute("name") = "log";
        log.append_attribute("class") = "TExTextLog";
        log.append_child("parameters").append_attribute("inputs") = inputs.c_str();
        ASSERT_TRUE(scheme.save_file(file.c_str()));
    }
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CModulesFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
        return std::make_unique<CModulesFactory>(SARVENA_HOST_PLUGINS, e, p);
    });
    ASSERT_EQ(root->Open(file.c_str()), 0);
    ASSERT_EQ(root->Start(false), 0);
    window->show();
    QPlainTextEdit* text = window->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // Lines taken by the window, counted as they come: far more than it keeps.
    int lines = 0;
    QObject::connect(text->document(), &QTextDocument::contentsChange, [&](int, int, int added) { lines += added > 0; });
    constexpr int kShown = 5000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines < 3 * kShown && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const int blocks = text->blockCount();
    const std::string last = text->document()->lastBlock().text().toStdString();
    testsupport::EndHostWindow(true, window, env, processor, factory, root);
    ASSERT_GE(lines, 3 * kShown) << "the flood did not reach the window";
    EXPECT_LE(blocks, kShown);
    EXPECT_EQ(last.rfind("log: in", 0), 0u) << last;
}
