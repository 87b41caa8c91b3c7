// The gating example run in this process on a single sweep, with the diagram's properties dock in a main
// window: once the sweep is over nothing new comes, so what the gated trace shows after a change of the
// filter (by the page or by a script) is the last sweep processed again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QTabWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidgetAction>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <complex>
#include <numbers>
#include <vector>
#include <utility>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <AutoPtr.h>
#include <AutomationObject.h>
#include <Environment.h>
#include <IAutomationObject.h>
#include <ModulesFactory.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <OltSpinEdit.h>
#include <Tempora.h>
#include <XmlHelpers.h>

#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "TraceDiagram.h"
#include "XSession.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The gating example with each edit (a text of it, then what takes its place) made, written as `name` in `dir`;
// a text that is not there fails the test (the example changed).
std::string EditedExample(const fs::path& dir, const char* name,
                          const std::vector<std::pair<std::string, std::string>>& edits)
{
    std::string s = ReadAll(fs::path(SARVENA_EXAMPLES) / "gating_vx7.sms");
    bool ok = true;
    for (const auto& [from, to] : edits) {
        const std::size_t at = s.find(from);
        if (at == std::string::npos) {
            ok = false;
            break;
        }
        s.replace(at, from.size(), to);
    }
    EXPECT_TRUE(ok) << "the example changed: this copy no longer fits it";
    const fs::path copy = dir / name;
    std::ofstream(copy) << s;
    return copy.string();
}

// The example with its traces in `dir`, on a harmonic grid (so the 0 Hz value takes part) and with the
// 0 Hz value typed rather than found.
std::string SingleSweepCopy(const fs::path& dir)
{
    return EditedExample(dir, "gating_single.sms",
                         {{"run=\"2\"", "run=\"2\""},
                          {"start=\"1000000000\" step=\"2500000\" points=\"1601\"",
                           "start=\"10000000\" step=\"10000000\" points=\"401\""},
                          {"auto_zero=\"1\"", "auto_zero=\"0\""},
                          {"[traces]/gating_vx7.csv", (dir / "gated.csv").string()},
                          {"[traces]/gating_vx7_raw.csv", (dir / "raw.csv").string()}});
}

// A transmission bench: the simulated VX7 sees a two-port whose S21 is a line of 0.8 at 2 ns and an echo of
// 0.2 at 6 ns (S11 = S22 = 0); the diagram shows S21, gated in distance mode around a stored 2 ns centre.
constexpr double kLineDelay = 2e-9, kEchoDelay = 6e-9, kLine = 0.8, kEcho = 0.2;

std::complex<double> LineAndEcho(double f, bool withEcho)
{
    const double w = -2 * std::numbers::pi * f;
    std::complex<double> s = kLine * std::polar(1.0, w * kLineDelay);
    if (withEcho) s += kEcho * std::polar(1.0, w * kEchoDelay);
    return s;
}

std::string TransmissionScheme(const fs::path& dir)
{
    const fs::path device = dir / "line_echo.s2p";
    {
        std::ofstream s2p(device);
        s2p.precision(17);
        s2p << "# Hz S RI R 50\n";
        for (int i = 0; i < 1601; ++i) {
            const double f = 1e9 + 2.5e6 * i;
            const std::complex<double> s21 = LineAndEcho(f, true);
            s2p << f << " 0 0 " << s21.real() << ' ' << s21.imag() << ' ' << s21.real() << ' ' << s21.imag()
                << " 0 0\n";
        }
    }
    // The stored 2.0 ns centre and a 3.0 ns span keep the line and leave the echo out, one way.
    return EditedExample(dir, "gating_s21.sms",
                         {{"dut=\"reflections\" dut_reflections=\"0.3@0,0.2@0.6\"",
                           "dut=\"file\" dut_file=\"" + device.string() + "\""},
                          {"measurement=\"S11\"", "measurement=\"S21\""},
                          {"center_value=\"4.00277e-9\" band_value=\"2.00138e-9\"",
                           "center_value=\"2e-9\" band_value=\"3e-9\""},
                          {"action_type=\"1\"", "action_type=\"0\""},
                          {"[traces]/gating_vx7.csv", (dir / "gated.csv").string()},
                          {"[traces]/gating_vx7_raw.csv", (dir / "raw.csv").string()}});
}

// Frequency and complex value of each point of a trace the diagram wrote.
std::vector<std::pair<double, std::complex<double>>> TracePoints(const fs::path& file)
{
    std::vector<std::pair<double, std::complex<double>>> points;
    std::istringstream in(ReadAll(file));
    std::string line;
    std::getline(in, line);  // the names
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string f, re, im;
        double vf = 0, vre = 0, vim = 0;
        if (std::getline(cells, f, ',') && std::getline(cells, re, ',') && std::getline(cells, im, ',') &&
            TextToDouble(f, vf) && TextToDouble(re, vre) && TextToDouble(im, vim))
            points.push_back({vf, {vre, vim}});
    }
    return points;
}

class GatingScheme : public ::testing::Test {
protected:
    std::function<std::string(const fs::path&)> makeScheme = SingleSweepCopy;

    void SetUp() override
    {
        TestApp();
        dir = fs::path(std::getenv("SARVENA_ROOT")) / "diagram_scheme" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CModulesFactory>(SARVENA_TEST_PLUGIN_DIR, e, p);
        });
        ASSERT_EQ(root->Open(makeScheme(dir).c_str()), 0);
        IBasePluginInterface* m = nullptr;
        root->GetPlugin(m, "diagram");
        diagram = dynamic_cast<TTraceDiagram*>(m);
        ASSERT_NE(diagram, nullptr);
        ASSERT_EQ(root->Start(false), 0);
        started = true;
        window->show();
        // The single sweep, gated once.
        ASSERT_TRUE(QTest::qWaitFor([this] { return Written() == 1; }, 20000));
    }
    void TearDown() override
    {
        testsupport::EndHostWindow(started, window, env, processor, factory, root);
    }
    int Written()
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        return diagram->SweepsWritten();
    }
    // The gated trace is written again within a second, different from `before`.
    void ExpectFollows(const std::string& before, int written)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 1000)) << "the gated trace stayed stale";
        EXPECT_TRUE(ReadAll(dir / "gated.csv") != before) << "the trace was written unchanged";
    }
    // The dock's 0 Hz field, shown and ready for typing.
    QLineEdit* ZeroField()
    {
        const auto docks = env->ToolWindows();
        if (docks.size() != 1u) return nullptr;
        docks[0]->SetVisible(true);
        QWidget* content = docks[0]->GetContent();
        if (!content || !QTest::qWaitForWindowExposed(window.get())) return nullptr;
        for (QLineEdit* e : content->findChildren<QLineEdit*>())
            if (e->toolTip() == "Произвольное значение постоянной составляющей ЧХ") return e;
        return nullptr;
    }
    // The dock's content, shown.
    QWidget* Page()
    {
        const auto docks = env->ToolWindows();
        if (docks.size() != 1u) return nullptr;
        docks[0]->SetVisible(true);
        QWidget* content = docks[0]->GetContent();
        return content && QTest::qWaitForWindowExposed(window.get()) ? content : nullptr;
    }
    // The page's «Применить».
    static QPushButton* ApplyButton(QWidget* page)
    {
        QPushButton* apply = nullptr;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == "Применить") apply = b;
        return apply;
    }
    // The button that opens the trace's menu.
    static QToolButton* MenuButton(QWidget* page)
    {
        QToolButton* button = nullptr;
        for (QToolButton* b : page->findChildren<QToolButton*>())
            if (b->menu() && b->text() == "Меню трассы") button = b;
        return button;
    }
    CTempora* Gate()
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        return dynamic_cast<CTempora*>(diagram->Trace().Filters().at(0));
    }

    fs::path dir;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CModulesFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TTraceDiagram* diagram = nullptr;
    bool started = false;
};

class GatingTransmission : public GatingScheme {
protected:
    GatingTransmission() { makeScheme = TransmissionScheme; }
};

// The example in the host's window on a real X server with a window manager, typed on by real key events.
class GatingKeys : public GatingScheme {
protected:
    void SetUp() override
    {
        if (const std::string& problem = testsupport::CXSession::Get().Problem(); !problem.empty())
            GTEST_SKIP() << problem;
        // Qt picks its platform once: after a headless test of this program the keys would reach no window.
        if (QCoreApplication::instance() && QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "Qt already runs headless in this program: run this test on its own (as CTest does)";
        GatingScheme::SetUp();
        if (HasFatalFailure()) return;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); },
                                    testsupport::kKeyActsMs));
    }
    // A test skipped before the scheme was made has nothing to end.
    void TearDown() override
    {
        if (root) GatingScheme::TearDown();
    }
    // Keys (xdotool's names, apart by spaces) pressed and released in turn on the X server.
    void Key(const std::string& keys)
    {
        std::vector<std::string> args{"key", "--delay", "30"};
        std::istringstream names(keys);
        for (std::string k; names >> k;) args.push_back(k);
        ASSERT_TRUE(testsupport::CXSession::Get().Xdotool(args));
    }
};

}  // namespace

// On S21 a distance is the path travelled once: the stored 2 ns read as 0.6 m, and 0.6 m typed in the page
// gates the line at 2 ns, so the gated trace is the line alone.
TEST_F(GatingTransmission, AMetreCentreOnATransmissionTraceGatesTheLineOneWay)
{
    const double metresPerSecond = 299792458.0;
    EXPECT_NEAR(Gate()->GetCenter(), kLineDelay * metresPerSecond, 1e-9) << "the stored centre read two-way";

    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    auto* centre = page->findChild<TOltSpinEdit*>("MSECenter");
    QPushButton* apply = ApplyButton(page);
    ASSERT_NE(centre, nullptr);
    ASSERT_NE(apply, nullptr);
    const int written = Written();
    centre->setFocus();
    centre->selectAll();
    QTest::keyClicks(centre, "0,6");
    QTest::keyClick(centre, Qt::Key_Return);
    ASSERT_TRUE(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 5000)) << "the gated trace stayed stale";
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        EXPECT_NEAR(Gate()->GetCenter(), 0.6, 1e-9);
    }

    const auto points = TracePoints(dir / "gated.csv");
    ASSERT_EQ(points.size(), 1601u);
    // The inner 60 % of the band: the gate's own ripple stays at the band edges.
    double worst = 0;
    for (std::size_t i = points.size() / 5; i < points.size() - points.size() / 5; ++i)
        worst = std::max(worst, std::abs(points[i].second - LineAndEcho(points[i].first, false)));
    EXPECT_LT(worst, 0.04) << "the gated S21 is not the line alone";
}

// An edit made on a page and not applied yet outlives the trace's menu: typed on the gating page (1,8 m and
// Enter) and ticked on the phase-delay page, it is still shown after the menu was opened and closed, and
// «Применить» writes it.
TEST_F(GatingScheme, TheTraceMenuKeepsEditsNotYetApplied)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    auto* centre = page->findChild<TOltSpinEdit*>("MSECenter");
    auto* tick = page->findChild<QCheckBox*>("CBEnabled");
    auto* tabs = page->findChild<QTabWidget*>();
    QPushButton* apply = ApplyButton(page);
    QToolButton* button = MenuButton(page);
    ASSERT_TRUE(centre && tick && tabs && apply && button);
    CFilter* delay = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        delay = diagram->Trace().Filters().at(1);
        ASSERT_FALSE(delay->GetEnabled());
        ASSERT_NEAR(Gate()->GetCenter(), 0.6, 1e-3);
    }
    centre->setFocus();
    centre->selectAll();
    QTest::keyClicks(centre, "1,8");
    QTest::keyClick(centre, Qt::Key_Return);
    tabs->setCurrentIndex(tabs->indexOf(tick->parentWidget()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tick->isVisible(); }, 2000));
    QTest::mouseClick(tick, Qt::LeftButton);
    ASSERT_TRUE(tick->isChecked());
    ASSERT_TRUE(apply->isEnabled());

    QMenu* menu = button->menu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000));
    EXPECT_NEAR(centre->GetValue(), 1.8, 1e-12) << "the typed centre jumped back";
    EXPECT_TRUE(tick->isChecked()) << "the tick was lost";
    ASSERT_TRUE(apply->isEnabled());

    const int written = Written();
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 5000)) << "the gated trace stayed stale";
    std::lock_guard<std::recursive_mutex> g(diagram->Lock());
    EXPECT_NEAR(Gate()->GetCenter(), 1.8, 1e-9);
    EXPECT_TRUE(delay->GetEnabled());
}

// «Применить» writes what the fields show: a band typed and left without Enter (the person went on to tick
// «Экстраполяция ЧХ», or left the field by Escape or by a refused text) is written as shown, not as it was.
TEST_F(GatingScheme, ApplyWritesTheValuesTheFieldsShow)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    auto* centre = page->findChild<TOltSpinEdit*>("MSECenter");
    auto* band = page->findChild<TOltSpinEdit*>("MSEBand");
    auto* extrapolate = page->findChild<QCheckBox*>("CBExtrap");
    QPushButton* apply = ApplyButton(page);
    ASSERT_TRUE(centre && band && extrapolate && apply);
    double centreBefore = 0;
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        centreBefore = Gate()->GetCenter();
    }
    struct Case {
        const char* typed;
        int leave;  // the key that leaves the field (0: a click elsewhere)
        double shownBand;
    } cases[] = {
        {"0,5", 0, 0.5},
        {"0.25", Qt::Key_Tab, 0.25},
        {"0,9", Qt::Key_Escape, 0.25},   // Escape brings back the band shown before the typing
        {"abc", Qt::Key_Tab, 0.25},      // a text that is no number is refused, the band before stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        band->setFocus();
        band->selectAll();
        QTest::keyClicks(band, QString::fromUtf8(c.typed));
        if (c.leave) QTest::keyClick(band, Qt::Key(c.leave));
        QTest::mouseClick(extrapolate, Qt::LeftButton);
        ASSERT_TRUE(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_NEAR(band->GetValue(), c.shownBand, 1e-12) << "the field no longer shows the band";
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        EXPECT_NEAR(Gate()->GetBand(), c.shownBand, 1e-9) << "«Применить» wrote another band than the one shown";
        EXPECT_EQ(Gate()->GetCenter(), centreBefore) << "a centre nobody typed was written";
    }
}

// A centre, band, shape or permittivity typed and left by Tab is an edit the page holds: «Применить» is offered at
// once, the trace menu keeps the typed value rather than reading the filter back over it, and «Применить» writes
// it.
TEST_F(GatingScheme, AValueTypedAndLeftByTabIsOfferedForApplying)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    QPushButton* apply = ApplyButton(page);
    QToolButton* button = MenuButton(page);
    ASSERT_TRUE(apply && button);
    const struct {
        const char* field;
        const char* typed;
        double value;
        double (CTempora::*read)() const;
    } cases[] = {{"MSEBand", "0,25", 0.25, &CTempora::GetBand},
                 {"MSECenter", "0.45", 0.45, &CTempora::GetCenter},
                 {"MSEBeta", "9", 9, &CTempora::GetBetaKaiser},
                 {"MSEEpsilon", "2,5", 2.5, &CTempora::GetPermittivity}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto* edit = page->findChild<TOltSpinEdit*>(c.field);
        ASSERT_NE(edit, nullptr);
        ASSERT_FALSE(apply->isEnabled());
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        EXPECT_TRUE(apply->isEnabled()) << "the typed value is shown, yet nothing is offered for applying";

        QMenu* menu = button->menu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000));
        EXPECT_NEAR(edit->GetValue(), c.value, 1e-12) << "the trace menu read the filter back over the typed value";

        const int written = Written();
        QTest::mouseClick(apply, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 5000)) << "the gated trace stayed stale";
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        EXPECT_NEAR((Gate()->*c.read)(), c.value, 1e-9);
    }
}

// The same by keyboard in the real window: the centre typed with Enter, the phase-delay box ticked with Space,
// the trace menu opened with Space and closed with Escape; Space on «Применить» writes what was typed.
TEST_F(GatingKeys, TheTraceMenuKeepsTypedEdits)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    auto* centre = page->findChild<TOltSpinEdit*>("MSECenter");
    auto* tick = page->findChild<QCheckBox*>("CBEnabled");
    auto* tabs = page->findChild<QTabWidget*>();
    QPushButton* apply = ApplyButton(page);
    QToolButton* button = MenuButton(page);
    ASSERT_TRUE(centre && tick && tabs && apply && button);
    const int keyMs = testsupport::kKeyActsMs;

    centre->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre->hasFocus(); }, keyMs));
    centre->selectAll();
    Key("1 comma 8 Return");
    ASSERT_TRUE(QTest::qWaitFor([&] { return apply->isEnabled(); }, keyMs)) << "Enter confirmed nothing";
    tabs->setCurrentIndex(tabs->indexOf(tick->parentWidget()));
    tick->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tick->hasFocus(); }, keyMs));
    Key("space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tick->isChecked(); }, keyMs));

    // The menu runs its own loop: it is closed from inside it.
    QMenu* menu = button->menu();
    bool shown = false;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
        shown = true;
        QTimer::singleShot(0, menu, [&] {
            EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, keyMs));
            Key("Escape");
            EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, keyMs));
        });
    });
    button->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }, keyMs));
    Key("space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown && !menu->isVisible(); }, 2 * keyMs)) << "the menu did not open";
    tabs->setCurrentIndex(0);
    EXPECT_NEAR(centre->GetValue(), 1.8, 1e-12) << "the typed centre jumped back";
    EXPECT_TRUE(tick->isChecked()) << "the tick was lost";

    const int written = Written();
    apply->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return apply->hasFocus(); }, keyMs));
    Key("space");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 5000)) << "the gated trace stayed stale";
    std::lock_guard<std::recursive_mutex> g(diagram->Lock());
    EXPECT_NEAR(Gate()->GetCenter(), 1.8, 1e-9);
    EXPECT_TRUE(diagram->Trace().Filters().at(1)->GetEnabled());
}

// «Применить» reached by the keyboard is pressed by Enter as well as by the space bar: a shape typed and
// confirmed with Enter, then Tab to the button and Enter, is written to the filter.
TEST_F(GatingKeys, EnterOnApplyWritesTheEdits)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    auto* beta = page->findChild<TOltSpinEdit*>("MSEBeta");
    QPushButton* apply = ApplyButton(page);
    ASSERT_TRUE(beta && apply);
    const int keyMs = testsupport::kKeyActsMs;
    beta->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return beta->hasFocus(); }, keyMs));
    beta->selectAll();
    Key("9 Return");
    ASSERT_TRUE(QTest::qWaitFor([&] { return apply->isEnabled(); }, keyMs)) << "Enter confirmed nothing";
    apply->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return apply->hasFocus(); }, keyMs));
    Key("Return");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !apply->isEnabled(); }, keyMs)) << "Enter did not press «Применить»";
    std::lock_guard<std::recursive_mutex> g(diagram->Lock());
    EXPECT_EQ(Gate()->GetBetaKaiser(), 9.0);
}

// The 0 Hz group shows what holds from the first sweep on: a grid that does not start at its step leaves no
// room for the 0 Hz value, and the group goes grey without the person touching the page.
TEST_F(GatingTransmission, TheZeroHertzGroupShowsTheLayoutOfTheFirstSweep)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        ASSERT_TRUE(Gate()->GetEnabled());
        ASSERT_TRUE(Gate()->IsBlockedLowPass());
    }
    for (const char* name : {"GBZero", "EZero", "CBAutoZero"}) {
        SCOPED_TRACE(name);
        QWidget* w = page->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([w] { return !w->isEnabled(); }, 2000)) << "shown enabled after the sweep";
    }
}

// The shape field of the dock's menu: a value outside 1..13 is refused with the range said under the field
// and the menu stays open; an accepted value closes the whole menu and reaches the filter.
TEST_F(GatingScheme, TheShapeFieldOfTheMenuSaysItsRangeAndClosesAfterEnter)
{
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    QToolButton* button = MenuButton(page);
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->menu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
    QMenu* sub = nullptr;
    for (QAction* a : menu->actions())  // the gating page's submenu: the one with the field
        if (a->menu())
            for (QAction* inner : a->menu()->actions())
                if (qobject_cast<QWidgetAction*>(inner)) sub = a->menu();
    ASSERT_NE(sub, nullptr);
    sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
    ASSERT_TRUE(QTest::qWaitFor([sub] { return sub->isVisible(); }, 5000));
    QLineEdit* field = nullptr;
    for (QLineEdit* e : sub->findChildren<QLineEdit*>()) field = e;
    ASSERT_NE(field, nullptr);
    auto* refusal = sub->findChild<QLabel*>("refusal");
    ASSERT_NE(refusal, nullptr);
    // The pointer passed over "Включена" on its way to the field: Enter is the field's, not that item's.
    QAction* switchItem = nullptr;
    for (QAction* a : sub->actions())
        if (a->text() == "Включена") switchItem = a;
    ASSERT_NE(switchItem, nullptr);

    field->selectAll();
    QTest::keyClicks(field, "14");
    sub->setActiveAction(switchItem);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), "Допустимые значения: от 1 до 13");
    EXPECT_GE(refusal->width(), refusal->sizeHint().width()) << "the menu did not grow to show the reason whole";
    EXPECT_GE(field->width(), field->minimumWidth());
    EXPECT_EQ(field->text(), "6");
    EXPECT_TRUE(sub->isVisible());

    field->selectAll();
    QTest::keyClicks(field, "9");
    sub->setActiveAction(switchItem);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sub->isVisible() && !menu->isVisible(); }, 1000))
        << "the menu stayed open after Enter";
    std::lock_guard<std::recursive_mutex> g(diagram->Lock());
    EXPECT_EQ(Gate()->GetBetaKaiser(), 9);
    EXPECT_TRUE(Gate()->GetEnabled()) << "Enter in the field switched the gate off";
}

TEST_F(GatingScheme, TheGatedTraceFollowsThePageAndTheScriptOnAStoppedSweep)
{
    QLineEdit* zero = ZeroField();
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(zero->isEnabled()) << "the 0 Hz group is off on a harmonic grid with the value typed";

    // The 0 Hz value, typed and accepted with Enter.
    std::string before = ReadAll(dir / "gated.csv");
    int written = Written();
    zero->setFocus();
    zero->selectAll();
    QTest::keyClicks(zero, "1");
    QTest::keyClick(zero, Qt::Key_Return);
    EXPECT_EQ(Gate()->GetResponseZeroValue(), 1);
    ExpectFollows(before, written);
    if (const char* shot = std::getenv("SARVENA_GRAB_WINDOW")) window->grab().save(shot);

    // The centre, put by a script through the filter's automation object.
    before = ReadAll(dir / "gated.csv");
    written = Written();
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(Gate()->GetAutomationInterface());
    ASSERT_TRUE(a.Get());
    ASSERT_EQ(a->Invoke(a->GetIDsOfNames("Center"), DISPATCH_PROPERTYPUT, {Variant(0.3)}, nullptr, nullptr), S_OK);
    ExpectFollows(before, written);
}

// While the processing thread runs the filters it holds the diagram's lock; a change from the page (Enter in
// the 0 Hz field applies at once) or from a script waits for it instead of changing the filter mid-sweep.
TEST_F(GatingScheme, ChangesWaitWhileTheFiltersRun)
{
    QLineEdit* zero = ZeroField();
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(zero->isEnabled());
    CTempora* gate = Gate();
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(gate->GetAutomationInterface());
    ASSERT_TRUE(a.Get());
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<double()> read;
        double after;
    } cases[] = {
        {"Enter in the 0 Hz field",
         [&] {
             zero->setFocus();
             zero->selectAll();
             QTest::keyClicks(zero, "-1");
             QTest::keyClick(zero, Qt::Key_Return);
         },
         [&] { return gate->GetResponseZeroValue(); }, -1},
        {"a script's Center",
         [&] { a->Invoke(a->GetIDsOfNames("Center"), DISPATCH_PROPERTYPUT, {Variant(0.7)}, nullptr, nullptr); },
         [&] { return gate->GetCenter(); }, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> held;
        std::atomic<bool> changedWhileHeld{false};
        std::thread sweep([&] {
            std::lock_guard<std::recursive_mutex> g(diagram->Lock());
            const double before = c.read();
            held.set_value();
            // As long as a sweep may take to process.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < end && !changedWhileHeld)
                if (c.read() != before) changedWhileHeld = true;
        });
        held.get_future().wait();
        c.change();
        sweep.join();
        EXPECT_FALSE(changedWhileHeld) << "the filter changed under the running sweep";
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        EXPECT_EQ(c.read(), c.after);
    }
}
