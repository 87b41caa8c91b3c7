// The calibration wizard in the host's window on a real X server (Xvfb with the openbox window manager), driven
// by real key events (xdotool: presses, holds and releases), as a user's keyboard drives it: the X server's
// own auto-repeat, activation and focus are part of what is tested. The program starts its own server; it
// skips, saying why, only when Xvfb, openbox, xdotool or setxkbmap is not installed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QButtonGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRadioButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QTableWidget>
#include <QToolBar>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <CustomWizard.h>
#include <Environment.h>
#include <FileUtil.h>
#include <Folders.h>
#include <Processor.h>
#include <GuiMessageBox.h>
#include <QtTranslations.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <OltBitBtn.h>
#include <StepView.h>
#include <SvFolders.h>
#include <XMLDocument.h>

#include "CalibrationOperator.h"
#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"
#include "WizardViews.h"
#include "CalKitList.h"
#include "CalKitListForm.h"
#include "CalibrationMixerForm.h"
#include <OltSpinEdit.h>
#include "FormReceivers.h"
#include "FormSourcePower.h"
#include "XSession.h"

extern char** environ;

namespace {

using testsupport::PumpUntil;

using testsupport::CXSession;
using testsupport::kKeyActsMs;

std::string FocusName()
{
    QWidget* f = QApplication::focusWidget();
    if (!f) return "no focus";
    const auto* b = qobject_cast<QAbstractButton*>(f);
    return std::string(f->metaObject()->className()) + (b ? " " + b->text().toStdString() : "");
}

// The window manager's frame round a top-level window, read from the X server (its _NET_FRAME_EXTENTS: set once
// the window manager has framed the window); empty before that.
QMargins FrameExtents(QWidget& window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    constexpr char kName[] = "_NET_FRAME_EXTENTS";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return {};
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, xcb_window_t(window.winId()), atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

template <class T>
T* FrameOf(QWidget& wizard)
{
    for (QWidget* w : wizard.findChildren<QWidget*>())
        if (auto* f = dynamic_cast<T*>(w)) return f;
    return nullptr;
}

struct HostWizardKeys : ::testing::Test {
    void SetUp() override
    {
        if (const std::string& problem = CXSession::Get().Problem(); !problem.empty()) GTEST_SKIP() << problem;
        namespace fs = std::filesystem;
        fs::current_path(HOST_WIZARD_SOURCE_ROOT);
        TestApp();
        const fs::path kits = GetSVDir(SVD_CALKITS);
        fs::create_directories(kits);
        const fs::path aside = kits / ("vx7_solt.okf.part" + std::to_string(::getpid()));
        fs::copy_file("examples/kits/vx7_solt.okf", aside, fs::copy_options::overwrite_existing);
        fs::rename(aside, kits / "vx7_solt.okf");
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CBenchFactory>(SARVENA_TEST_PLUGIN_DIR, e, p);
        });
        made = true;
    }
    void TearDown() override
    {
        if (!made) return;
        testsupport::EndHostWindow(started, window, env, processor, factory, root);
        platform::SetMessageBoxService(nullptr);
    }
    void Open(const std::string& scheme, bool stopDevice = true)
    {
        ASSERT_EQ(root->Open(scheme.c_str()), 0);
        IBasePluginInterface *c = nullptr, *o = nullptr;
        root->GetPlugin(c, "correctix");
        root->GetPlugin(o, "operator");
        cal = dynamic_cast<TCorrectix*>(c);
        op = dynamic_cast<TExOperator*>(o);
        ASSERT_TRUE(cal);
        ASSERT_EQ(root->Start(false), 0);
        started = true;
        window->show();
        window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window.get(); }, kKeyActsMs));
        ASSERT_TRUE(PumpUntil(
            [&] {
                return cal->MenuItem("Мастер") && cal->MenuItem("Мастер")->GetEnabled() &&
                       cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY;
            },
            10000));
        if (!stopDevice) return;
        cal->CancelRun();
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    // The wizard opened by its menu command; the body runs inside its modal loop once the window manager
    // has made it the active window. A wizard the body leaves open is cancelled (as a script does: no question).
    void InWizard(const std::function<void(TCustomWizard&)>& body)
    {
        auto ran = std::make_shared<bool>(false);
        QTimer::singleShot(0, [&, ran] {
            *ran = true;
            auto* w = qobject_cast<TCustomWizard*>(QApplication::activeModalWidget());
            EXPECT_TRUE(w);
            if (!w) return;
            EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == w; }, kKeyActsMs));
            body(*w);
            if (w->isVisible()) cal->CancelWizard();
        });
        cal->MenuItem("Мастер")->Click();
        EXPECT_TRUE(*ran);
    }
    // A key (xdotool's names) pressed and released on the X server.
    void Key(const std::string& keys) { ASSERT_TRUE(CXSession::Get().Xdotool({"key", "--delay", "30", keys})); }
    // Sets the server's keyboard layout; the window takes the new layout within a moment.
    void Layout(const char* layout)
    {
        ASSERT_TRUE(CXSession::Get().Run("setxkbmap", {"-layout", layout}));
        PumpUntil([] { return false; }, 300);
    }
    bool KeyDown(const std::string& key) { return CXSession::Get().Xdotool({"keydown", key}); }
    // Qt's own boxes, in Russian, in place of the recorded ones: a box is a window the keys reach.
    void UseRealBoxes()
    {
        platform::InstallQtTranslations();
        platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    }
    // The message box on the screen now, if any.
    static QMessageBox* OpenBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        return nullptr;
    }
    // A step of a timeline: at `ms` from the start, or from then on as soon as `until` holds (looked at every
    // 50 ms, for kKeyActsMs at most: a loaded machine answers late, never wrongly).
    struct SStep {
        int ms;
        std::function<void()> run;
        std::function<bool()> until = nullptr;
    };
    // Runs the steps from whatever event loop runs then: a modal box runs its own, and the test's code waits
    // behind it. A box still up after the last step is closed (and the test fails), so nothing waits for ever.
    void Timeline(const std::vector<SStep>& steps)
    {
        auto left = std::make_shared<int>(int(steps.size()));
        int last = 0;
        for (const SStep& step : steps) {
            last = std::max(last, step.ms + (step.until ? kKeyActsMs : 0));
            auto poll = std::make_shared<std::function<void(int)>>();
            *poll = [step, left, poll](int waited) {
                if (step.until && !step.until() && waited < kKeyActsMs) {
                    QTimer::singleShot(50, Qt::PreciseTimer, [poll, waited] { (*poll)(waited + 50); });
                    return;
                }
                step.run();
                --*left;
                *poll = nullptr;  // the last copy of itself goes
            };
            // Precise: a coarse timer of seconds may come a tenth of a second early or late, out of order.
            QTimer::singleShot(step.ms, Qt::PreciseTimer, [poll] { (*poll)(0); });
        }
        // Once every step has run (or the bound has passed), a box left up fails the test and is closed.
        auto ended = std::make_shared<bool>(false);
        auto guard = std::make_shared<std::function<void(int)>>();
        *guard = [left, ended, guard, last](int waited) {
            if (*left > 0 && waited < last + 5000) {
                QTimer::singleShot(100, Qt::PreciseTimer, [guard, waited] { (*guard)(waited + 100); });
                return;
            }
            if (QMessageBox* box = OpenBox()) {
                ADD_FAILURE() << "a box was left up: " << box->text().toStdString();
                box->reject();
            }
            *ended = true;
            *guard = nullptr;
        };
        QTimer::singleShot(0, Qt::PreciseTimer, [guard] { (*guard)(0); });
        ASSERT_TRUE(PumpUntil([&] { return *ended; }, last + 10000));
        EXPECT_EQ(*left, 0) << "a step did not run";
    }
    // The key that presses the focused button, by layout: Return, or Space on a Russian keyboard.
    struct SQuickKey {
        const char* layout;
        const char* key;  // xdotool's name
    };
    static constexpr SQuickKey kReturnOrSpace[] = {{"us", "Return"}, {"ru", "space"}};
    // A timeline's first step: the key pressed twice quickly, as a user's keyboard does it: the program runs on
    // between the two presses.
    static SStep TwiceQuickly(const char* key)
    {
        return {0, [key] {
                    QProcess::startDetached(QString::fromStdString(testsupport::FindProgram("xdotool")),
                                            {"key", "--delay", "80", key, key});
                }};
    }
    bool KeyUp(const std::string& key) { return CXSession::Get().Xdotool({"keyup", key}); }
    // The kit page for the ports (0 both, 1 port 1) with the example kit's connector.
    void ChooseKit(TCustomWizard& w, int ports)
    {
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        kit->Ports()->button(ports)->click();
        for (int p = 0; p < (ports == 0 ? 2 : 1); ++p) {
            const int sma = kit->ConnectorBox(p)->findText("3,5/SMA", Qt::MatchStartsWith);
            ASSERT_GE(sma, 0);
            kit->ConnectorBox(p)->setCurrentIndex(sma);
            ASSERT_GT(kit->KitBox(p)->count(), 0);
        }
    }
    // Waits for the wizard to wait for the user: no measurement, Next pressable.
    bool Idle(TCustomWizard& w, int ms = 20000)
    {
        return PumpUntil([&] { return !cal->Measuring() && w.NextButton()->isEnabled() && w.isEnabled(); }, ms);
    }
    // Guided, both ports: the first step measured by mouse, then «Далее» of the second step pressed (it measures).
    void StartTheSecondStep(TCustomWizard& w)
    {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_GUIDED)->click();
        w.NextButton()->click();
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
        w.NextButton()->click();
        w.NextButton()->click();
        ASSERT_TRUE(Idle(w));
        w.NextButton()->click();
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() == SETUP_STEPS + 1; }, 20000));
        ASSERT_TRUE(Idle(w));
        w.NextButton()->click();
    }

    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CBenchFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TCorrectix* cal = nullptr;
    TExOperator* op = nullptr;
    bool started = false;
    bool made = false;
};

// Return held over three seconds on the first step of a guided two-port calibration: the X server repeats
// it, and however those repeats come, one press measures at most that one step and never applies.
TEST_F(HostWizardKeys, HeldReturnMeasuresAtMostOneStep)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_GUIDED)->click();
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 1u);
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString();
        w.NextButton()->click();
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        const unsigned steps = c->GetStepCount();
        ASSERT_GE(steps, 3u);
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS);
        ASSERT_EQ(QApplication::focusWidget(), w.NextButton());

        ASSERT_TRUE(KeyDown("Return"));
        unsigned furthest = cal->WizardStep();
        PumpUntil(
            [&] {
                furthest = std::max(furthest, cal->WizardStep());
                return !w.isVisible();
            },
            3200);
        ASSERT_TRUE(KeyUp("Return"));
        ASSERT_TRUE(PumpUntil([&] { return !w.isVisible() || !cal->Measuring(); }, 20000));
        furthest = std::max(furthest, cal->WizardStep());
        ASSERT_TRUE(w.isVisible()) << "the held key pressed «Готово»";
        EXPECT_LE(furthest, SETUP_STEPS + 1);
        int marked = 0;
        for (unsigned s = 0; s < steps; ++s) marked += w.StepTree()->IsStepMarked(int(s));
        EXPECT_LE(marked, 1);
        // A while after the measurement has ended, Alt+Н goes back at the first press.
        ASSERT_TRUE(Idle(w));
        const unsigned page = cal->WizardStep();
        ASSERT_GT(page, SETUP_STEPS);
        PumpUntil([] { return false; }, 1000);
        // The letter as a Russian keyboard types it (xdotool cannot type a letter the layout lacks).
        ASSERT_NO_FATAL_FAILURE(Layout("ru"));
        ASSERT_NO_FATAL_FAILURE(Key("alt+Cyrillic_en"));
        EXPECT_TRUE(PumpUntil([&] { return cal->WizardStep() == page - 1; }, kKeyActsMs)) << "Alt+Н was lost";
        ASSERT_NO_FATAL_FAILURE(Layout("us"));
    });
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 0);
}

// The automatic run by keyboard alone: every page the data path brings (the calibrator's description read,
// a step measured by itself) leaves the keyboard with Next in the active wizard, so each key acts the first
// time: Return goes on, Ctrl+S saves on the final page, and Return applies.
TEST_F(HostWizardKeys, KeysActAfterPagesTheDataPathChanged)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    int result = -1;
    InWizard([&](TCustomWizard& w) {
        auto* m = FrameOf<TFrameCalibrationMethod>(w);
        ASSERT_TRUE(m);
        // The methods by keyboard: Shift+Tab to the chosen one, Down twice, Space.
        for (const char* k : {"shift+Tab", "Down", "Down", "space"}) ASSERT_NO_FATAL_FAILURE(Key(k));
        ASSERT_TRUE(PumpUntil([&] { return m->Button(CALMODE_ECAL)->isChecked(); }, kKeyActsMs));
        ASSERT_NO_FATAL_FAILURE(Key("Return"));
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() == 1u; }, kKeyActsMs));
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        // The calibrator's description comes (its wait window shows and goes): the wizard has the keyboard.
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0 && w.isEnabled(); }, 10000));
        ASSERT_TRUE(PumpUntil([&] { return !cal->ECalWaitForm()->isVisible(); }, kKeyActsMs));
        EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w.NextButton(); }, kKeyActsMs))
            << FocusName();
        ASSERT_NO_FATAL_FAILURE(Key("Return"));
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() == 2u; }, kKeyActsMs))
            << "the first Return after the description was lost";
        ASSERT_TRUE(Idle(w));
        // A press within a double click's time of the one before, on a page that came in between, is taken for
        // the second of a double press made before the page could be read, and dropped: the user reads each page
        // the presses bring, however quickly a step measures (without a check step the calibrator's last one
        // takes less than that).
        QElapsedTimer sinceReturn;
        const auto readThenReturn = [&] {
            PumpUntil([&] { return sinceReturn.elapsed() > QApplication::doubleClickInterval(); }, kKeyActsMs);
            ASSERT_NO_FATAL_FAILURE(Key("Return"));
            sinceReturn.start();
        };
        ASSERT_NO_FATAL_FAILURE(Key("Return"));
        sinceReturn.start();
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() >= SETUP_STEPS; }, kKeyActsMs));
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (int guard = 0; guard < 32; ++guard) {
            ASSERT_TRUE(Idle(w)) << cal->WizardStep();
            const unsigned page = cal->WizardStep();
            if (page >= final) break;
            EXPECT_EQ(QApplication::focusWidget(), w.NextButton()) << page << ": " << FocusName();
            ASSERT_NO_FATAL_FAILURE(readThenReturn());
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page || cal->Measuring(); }, kKeyActsMs))
                << "Return on page " << page << " was lost";
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_FALSE(w.ErrorState()) << w.Text().toStdString();
        // An earlier run's files would make Ctrl+S ask before replacing them.
        for (const auto& f : std::filesystem::directory_iterator(GetSVDir(SVD_USER_DATA)))
            if (f.path().filename().string().rfind("M_Step", 0) == 0) std::filesystem::remove(f.path());
        ASSERT_NO_FATAL_FAILURE(Key("ctrl+s"));
        EXPECT_TRUE(PumpUntil([&] { return boxes->Has("Измеренные данные сохранены"); }, kKeyActsMs))
            << "Ctrl+S on the final page was lost";
        ASSERT_NO_FATAL_FAILURE(readThenReturn());
        EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, kKeyActsMs));
        result = w.result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
}

// Custom order, two ports: the arrows walk the step tree over its groups to every step and back, Home and
// End reach its ends; the step measured keeps its mark.
TEST_F(HostWizardKeys, ArrowsWalkTheStepTreeToEveryStep)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_CUSTOM)->click();
        w.NextButton()->click();
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString();
        w.NextButton()->click();
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        TStepView* tree = w.StepTree();
        ASSERT_GE(tree->GroupCount(), 2);
        std::vector<int> steps;
        for (unsigned s = 0; s < c->GetStepCount(); ++s)
            if (tree->StepItem(int(s))) steps.push_back(int(s));
        ASSERT_GE(steps.size(), 3u);
        // The first step measured by its row's button: it keeps its mark through the walk.
        auto* user = FrameOf<TFrameUserCalibration>(w);
        ASSERT_TRUE(user);
        user->RowButton(0)->click();
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000));
        ASSERT_TRUE(tree->IsStepMarked(steps.front()));
        // The keyboard comes back to the row's button; from there the user goes to the tree.
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == user->RowButton(0); }, kKeyActsMs))
            << FocusName();
        tree->setFocus();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == tree; }, kKeyActsMs));
        const auto walk = [&](const char* key, int to) {
            const unsigned before = cal->WizardStep();
            Key(key);
            const bool reached = PumpUntil([&] { return tree->SelectedStep() == to; }, kKeyActsMs);
            EXPECT_TRUE(reached) << key << " from page " << before << " to step " << to << ", at "
                                 << tree->SelectedStep() << ", focus on " << FocusName();
            EXPECT_EQ(cal->WizardStep(), unsigned(tree->SelectedStep()) + SETUP_STEPS);
            return reached;
        };
        for (std::size_t i = 1; i < steps.size(); ++i)
            if (!walk("Down", steps[i])) return;
        for (std::size_t i = steps.size() - 1; i-- > 0;)
            if (!walk("Up", steps[i])) return;
        walk("End", steps.back());
        walk("Home", steps.front());
        EXPECT_TRUE(tree->IsStepMarked(steps.front()));
        EXPECT_EQ(QApplication::focusWidget(), tree);
    });
}

// A key held while a question comes up never answers it: Alt+Н (Back) held 2 s in a custom-order run with a
// measured step brings the question whether the measurements may go, once, and leaves it up; a fresh Alt+Н
// then answers it «Нет», and the run keeps its step.
TEST_F(HostWizardKeys, HeldAltNNeverAnswersTheQuestionItBrings)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_CUSTOM)->click();
        w.NextButton()->click();
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 1));
        w.NextButton()->click();
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS);
        auto* user = FrameOf<TFrameUserCalibration>(w);
        ASSERT_TRUE(user);
        user->RowButton(0)->click();
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000));
        const int step = w.StepTree()->SelectedStep();
        ASSERT_TRUE(w.StepTree()->IsStepMarked(step));
        ASSERT_NO_FATAL_FAILURE(Layout("ru"));
        QWidget* owner = nullptr;  // the window the question belongs to
        std::vector<std::string> upAfterHold;
        bool upAfterAnswer = true;
        ASSERT_NO_FATAL_FAILURE(Timeline({
            {0, [&] { EXPECT_TRUE(KeyDown("alt+Cyrillic_en")); }},
            {2000, [&] { EXPECT_TRUE(KeyUp("alt+Cyrillic_en")); }},
            {2500,
             [&] {
                 for (QWidget* t : QApplication::topLevelWidgets())
                     if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible())
                     {
                         upAfterHold.push_back(box->text().toStdString());
                         owner = box->parentWidget();
                     }
             }},
            {2600, [&] { Key("alt+Cyrillic_en"); }},
            {2700, [&] { upAfterAnswer = OpenBox() != nullptr; }, [] { return !OpenBox(); }},
        }));
        ASSERT_NO_FATAL_FAILURE(Layout("us"));
        ASSERT_EQ(upAfterHold.size(), 1u) << "the held key answered the question (or asked twice)";
        EXPECT_EQ(owner, &w) << "the question does not belong to the wizard";
        EXPECT_NE(upAfterHold[0].find("будут потеряны"), std::string::npos) << upAfterHold[0];
        EXPECT_FALSE(upAfterAnswer) << "a fresh Alt+Н did not answer «Нет»";
        EXPECT_EQ(cal->WizardStep(), SETUP_STEPS);
        EXPECT_TRUE(w.StepTree()->IsStepMarked(step));
    });
}

// Return held 2 s on the first page with no kit at all: the warning that the kit list is empty stays up until
// a fresh press closes it; then the kit list opens and, still empty, leaves the wizard on its first page.
TEST_F(HostWizardKeys, HeldReturnNeverClosesTheWarningItBrings)
{
    // A user folder of this process's own, without kits: the other tests of this program, running beside it,
    // put the example kit into the shared one.
    namespace fs = std::filesystem;
    const std::string shared = std::getenv("SARVENA_ROOT") ? std::getenv("SARVENA_ROOT") : "";
    const fs::path own = fs::temp_directory_path() / ("host_wizard_keys_nokits." + std::to_string(::getpid()));
    fs::remove_all(own);
    fs::create_directories(own);
    setenv("SARVENA_ROOT", own.c_str(), 1);
    struct SRestore {
        std::string root;
        fs::path own;
        ~SRestore()
        {
            setenv("SARVENA_ROOT", root.c_str(), 1);
            std::error_code ec;
            fs::remove_all(own, ec);
        }
    } restore{shared, own};
    ASSERT_TRUE(fs::is_empty(own));
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_GUIDED)->click();
        ASSERT_EQ(QApplication::focusWidget(), w.NextButton());
        QWidget* owner = nullptr;  // the window the warning belongs to
        std::vector<std::string> upAfterHold;
        bool listOpened = false;
        ASSERT_NO_FATAL_FAILURE(Timeline({
            {0, [&] { EXPECT_TRUE(KeyDown("Return")); }},
            {2000, [&] { EXPECT_TRUE(KeyUp("Return")); }},
            {2500,
             [&] {
                 if (QMessageBox* box = OpenBox()) {
                     upAfterHold.push_back(box->text().toStdString());
                     owner = box->parentWidget();
                 }
             }},
            {2600, [&] { Key("Return"); }},
            // The kit list the warning leads to: closed as its own Cancel would.
            {2700,
             [&] {
                 QWidget* modal = QApplication::activeModalWidget();
                 listOpened = modal && modal != &w && !qobject_cast<QMessageBox*>(modal);
                 if (listOpened) modal->close();
             },
             [&] {
                 QWidget* modal = QApplication::activeModalWidget();
                 return modal && modal != &w && !qobject_cast<QMessageBox*>(modal);
             }},
        }));
        ASSERT_EQ(upAfterHold.size(), 1u) << "the held key closed the warning";
        EXPECT_EQ(owner, &w) << "the warning does not belong to the wizard";
        EXPECT_NE(upAfterHold[0].find("пуст"), std::string::npos) << upAfterHold[0];
        EXPECT_TRUE(listOpened) << "a fresh Return did not close the warning";
        EXPECT_EQ(cal->WizardStep(), 0u);
    });
}

// Escape held 2 s on the final page, whose «Готово» applies the result: the question comes once and stays
// up; a fresh Escape answers «Нет» and the result is still there to apply.
TEST_F(HostWizardKeys, HeldEscapeOnTheFinalPageKeepsTheResult)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    UseRealBoxes();
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    CCustomCalibration* used = nullptr;
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_ECAL)->click();
        w.NextButton()->click();
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0 && w.isEnabled(); }, 10000));
        ASSERT_TRUE(PumpUntil([&] { return !cal->ECalWaitForm()->isVisible(); }, kKeyActsMs));
        w.NextButton()->click();
        ASSERT_TRUE(Idle(w));
        w.NextButton()->click();
        CCustomCalibration* c = used = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (int guard = 0; guard < 32; ++guard) {
            ASSERT_TRUE(Idle(w));
            if (cal->WizardStep() >= final) break;
            w.NextButton()->click();
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_EQ(w.Caption().toStdString(), "Калибровка завершена") << w.Text().toStdString();
        std::vector<std::string> upAfterHold;
        bool upAfterAnswer = true;
        ASSERT_NO_FATAL_FAILURE(Timeline({
            {0, [&] { EXPECT_TRUE(KeyDown("Escape")); }},
            {2000, [&] { EXPECT_TRUE(KeyUp("Escape")); }},
            {2500,
             [&] {
                 for (QWidget* t : QApplication::topLevelWidgets())
                     if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible())
                         upAfterHold.push_back(box->text().toStdString());
             }},
            {2600, [&] { Key("Escape"); }},
            {2700, [&] { upAfterAnswer = OpenBox() != nullptr; }, [] { return !OpenBox(); }},
        }));
        ASSERT_EQ(upAfterHold.size(), 1u) << "the held key answered the question (or asked twice)";
        EXPECT_NE(upAfterHold[0].find("будут потеряны"), std::string::npos) << upAfterHold[0];
        EXPECT_FALSE(upAfterAnswer);
        ASSERT_TRUE(w.isVisible());
        EXPECT_EQ(cal->WizardStep(), final);
        // The result is still there: «Готово» applies it.
        w.NextButton()->click();
        EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, kKeyActsMs));
    });
    ASSERT_TRUE(used);
    EXPECT_NE(used->GetCorrectionMask(), 0);
}

// Custom order by keyboard: a standard measured by Space on its row leaves the keyboard where it shows, on that
// row's button, never hidden in the step tree or the page; the keys that used to walk from the hidden place to
// «Отмена» (Tab, an arrow, Tab, Space) drop nothing, and Space on «Отмена» itself or the window manager's
// close (Alt+F4) asks first.
TEST_F(HostWizardKeys, FocusAfterAMeasurementShowsAndCancelStillAsks)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    InWizard([&](TCustomWizard& w) {
        FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_CUSTOM)->click();
        w.NextButton()->click();
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
        w.NextButton()->click();
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS);
        auto* user = FrameOf<TFrameUserCalibration>(w);
        ASSERT_TRUE(user);
        // Next cannot be pressed yet: the page's first standard has the keyboard.
        EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == user->RowButton(0); }, kKeyActsMs))
            << FocusName();
        user->RowButton(0)->setFocus();
        ASSERT_NO_FATAL_FAILURE(Key("space"));
        ASSERT_TRUE(PumpUntil([&] { return cal->Measuring(); }, kKeyActsMs));
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000));
        const int step = w.StepTree()->SelectedStep();
        ASSERT_TRUE(w.StepTree()->IsStepMarked(step));
        EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == user->RowButton(0); }, kKeyActsMs))
            << FocusName();
        // And the button shows it: the style is told that the keyboard is there.
        QStyleOptionButton look;
        look.initFrom(user->RowButton(0));
        EXPECT_TRUE((look.state & QStyle::State_HasFocus) && (look.state & QStyle::State_KeyboardFocusChange))
            << "the focus frame is not drawn";
        std::vector<std::string> asked;
        const auto answerNo = [&] {
            if (QMessageBox* box = OpenBox()) {
                asked.push_back(box->text().toStdString());
                box->reject();
            }
        };
        ASSERT_NO_FATAL_FAILURE(Timeline({
            {0, [&] { Key("Tab"); }},
            {300, [&] { Key("Down"); }},
            {600, [&] { Key("Tab"); }},
            {900, [&] { Key("space"); }},
            {1500, answerNo},
        }));
        ASSERT_TRUE(w.isVisible()) << "a measured step was dropped without a question";
        EXPECT_TRUE(w.StepTree()->IsStepMarked(step));
        // «Отмена» by keyboard asks; «Нет» keeps the run.
        w.CancelButton()->setFocus();
        asked.clear();
        ASSERT_NO_FATAL_FAILURE(Timeline({{0, [&] { Key("space"); }}, {100, answerNo, [] { return OpenBox() != nullptr; }}}));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("будут потеряны"), std::string::npos) << asked[0];
        ASSERT_TRUE(w.isVisible());
        EXPECT_TRUE(w.StepTree()->IsStepMarked(step));
        // The window manager's close (Alt+F4) asks as well.
        asked.clear();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, kKeyActsMs));
        ASSERT_NO_FATAL_FAILURE(Timeline({{0, [&] { Key("alt+F4"); }}, {100, answerNo, [] { return OpenBox() != nullptr; }}}));
        ASSERT_EQ(asked.size(), 1u) << "Alt+F4 did not ask";
        ASSERT_TRUE(w.isVisible());
        EXPECT_TRUE(w.StepTree()->IsStepMarked(step));
    });
}

// «Да» to the question closes the wizard by keyboard: the keyboard goes on to the main window, where the menu's
// letters work again (the window manager had handed it from the box to the wizard, gone by then, and left the
// program without it until a click). The wizard is opened, walked and left by keys alone.
TEST_F(HostWizardKeys, KeyboardGoesBackToTheMainWindowAfterYesClosesTheWizard)
{
    // The device sweeps on, as in the host.
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms", false));
    UseRealBoxes();
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    const auto wizard = [] { return qobject_cast<TCustomWizard*>(QApplication::activeModalWidget()); };
    // The wizard on the screen, under a box of its own too.
    const auto wizardUp = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (qobject_cast<TCustomWizard*>(t) && t->isVisible()) return true;
        return false;
    };
    bool closed = false;
    QElapsedTimer sinceEscape;
    ASSERT_NO_FATAL_FAILURE(Timeline({
        // «Калибровка», «Мастер калибровки...»: the wizard's own loop runs the rest of the steps.
        {0, [&] { Key("alt+Cyrillic_ka"); }},
        {300, [&] { Key("Cyrillic_em"); }, [] { return QApplication::activePopupWidget() != nullptr; }},
        // The guided method and the example kit, as they stand: Next to the first step, which Return measures.
        {600, [&] { Key("Return"); }, [&] { return wizard() && wizard()->isActiveWindow(); }},
        {1200, [&] { Key("Return"); }},
        {1800, [&] { Key("Return"); }},
        {2400, [&] { Key("Return"); }, [&] { return cal->WizardStep() == SETUP_STEPS && !cal->Measuring(); }},
        {3000,
         [&] {
             Key("Escape");
             sinceEscape.start();
         },
         [&] { return cal->WizardStep() == SETUP_STEPS + 1 && !cal->Measuring(); }},
        // The box as the user reads it: up and given the keyboard by the window manager, and a double click's time
        // after the Escape that brought it (a press quicker than that is the second of a double press, dropped).
        {3800, [&] { Key("alt+Cyrillic_de"); },
         [&] {
             return OpenBox() && OpenBox()->isActiveWindow() && sinceEscape.isValid() &&
                    sinceEscape.elapsed() > QApplication::doubleClickInterval();
         }},
        {4000,
         [&] {
             // A wizard left open would keep its loop, and this test, running for ever.
             closed = !wizardUp();
             if (!closed) cal->CancelWizard();
         },
         [&] { return !wizardUp(); }},
    }));
    ASSERT_TRUE(closed) << "«Да» did not close the wizard";
    // The menu «Калибровка» by its letter.
    PumpUntil([] { return false; }, 500);
    ASSERT_NO_FATAL_FAILURE(Key("alt+Cyrillic_ka"));
    EXPECT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, kKeyActsMs))
        << "the keyboard went nowhere after the wizard closed";
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
}

// The program ends while the wizard holds a measured step (a stop signal, its time is up: the host closes every
// window): the wizard closes as a script's end closes it, asking nothing, so that the program can end. The
// window manager's close stays the user's door and asks.
TEST_F(HostWizardKeys, TheProgramsOwnCloseEndsAWizardWithMeasuredStepsWithoutAQuestion)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    bool closed = false;
    std::vector<std::string> asked;
    InWizard([&](TCustomWizard& w) {
        w.NextButton()->click();
        ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
        w.NextButton()->click();
        w.NextButton()->click();
        ASSERT_TRUE(Idle(w));
        w.NextButton()->click();
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() == SETUP_STEPS + 1; }, 20000));
        ASSERT_TRUE(Idle(w));
        const size_t before = boxes->Texts().size();
        closed = w.close();
        const std::vector<std::string> all = boxes->Texts();
        asked.assign(all.begin() + std::ptrdiff_t(before), all.end());
    });
    EXPECT_TRUE(closed) << "the wizard kept the program from closing it";
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    EXPECT_FALSE(cal->Measuring());
}

// In custom order «Далее» of a measured page opens the final page, whose «Готово» sits where «Далее» was and
// applies the result, replacing the calibration in use. A double click there, or Return pressed twice quickly,
// opens the final page and stops on it: the second press was made before its verdict could be read. A press
// of the user's own on the final page then applies.
TEST_F(HostWizardKeys, ASecondQuickPressNeverAppliesTheResultUnread)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    struct SWay {
        const char* name;
        std::function<bool(TCustomWizard&)> twice;  // the quick double press of Next
        std::function<bool(TCustomWizard&)> once;
    };
    const auto at = [](QWidget* b) { return b->mapToGlobal(b->rect().center()); };
    const auto click = [&](QWidget* b, int count) {
        const QPoint p = at(b);
        return CXSession::Get().Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}) &&
               CXSession::Get().Xdotool(
                   {"click", "--repeat", std::to_string(count), "--delay", "80", "1"});
    };
    const SWay ways[] = {
        {"double click", [&](TCustomWizard& w) { return click(w.NextButton(), 2); },
         [&](TCustomWizard& w) { return click(w.NextButton(), 1); }},
        {"Return twice", [&](TCustomWizard&) { return CXSession::Get().Xdotool({"key", "--delay", "80", "Return", "Return"}); },
         [&](TCustomWizard&) { return CXSession::Get().Xdotool({"key", "Return"}); }},
    };
    for (const SWay& way : ways) {
        SCOPED_TRACE(way.name);
        int result = -1;
        InWizard([&](TCustomWizard& w) {
            FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_CUSTOM)->click();
            w.NextButton()->click();
            ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
            w.NextButton()->click();
            w.NextButton()->click();
            CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
            ASSERT_TRUE(c);
            auto* user = FrameOf<TFrameUserCalibration>(w);
            ASSERT_TRUE(user);
            // Every step measured with what the row (or the page's own button) offers first.
            for (unsigned s = 0; s < c->GetStepCount(); ++s) {
                emit w.StepTree()->StepSelected(int(s));
                ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring() && w.isEnabled(); }, 20000));
                if (user->RowCount() > 0 && user->RowButton(0)->isVisible())
                    user->RowButton(0)->click();
                else
                    user->MeasureButton()->click();
                ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000)) << "step " << s;
            }
            ASSERT_TRUE(Idle(w)) << "not every step measured";
            ASSERT_FALSE(w.IsLastStep());
            const unsigned final = c->GetStepCount() + SETUP_STEPS;
            PumpUntil([] { return false; }, 600);
            ASSERT_TRUE(way.twice(w));
            ASSERT_TRUE(PumpUntil([&] { return !w.isVisible() || cal->WizardStep() == final; }, kKeyActsMs));
            // Whatever the second press was still to do, it has done by now.
            PumpUntil([&] { return !w.isVisible(); }, 1500);
            ASSERT_TRUE(w.isVisible()) << "the second press applied the result before it could be read";
            EXPECT_TRUE(w.IsLastStep());
            // The user's own press, a moment after the page came: it applies.
            ASSERT_TRUE(way.once(w));
            EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, kKeyActsMs)) << "«Готово» was lost";
            result = w.result();
        });
        EXPECT_EQ(result, QDialog::Accepted);
    }
}

// Guided, with the device sweeping on: a step measures in a sweep or two, and «Далее» of the next step, asking
// for the next standard, sits where the press that measured was. A double click there, or Return pressed twice
// quickly, measures the one step and stops on the next: the second press was made before the user could
// connect its standard. A press of the user's own on that page then measures it. The same from the settings
// page: the first step's page comes and nothing is measured.
TEST_F(HostWizardKeys, ASecondQuickPressNeverMeasuresTheNextStandardUnconnected)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms", false));
    // xdotool with the program's events served meanwhile, as a user's presses come to a program that runs on.
    const auto live = [](const QStringList& args) {
        QProcess tool;
        tool.start(QString::fromStdString(testsupport::FindProgram("xdotool")), args);
        return tool.waitForStarted(kKeyActsMs) &&
               PumpUntil([&] { return tool.state() == QProcess::NotRunning; }, kKeyActsMs) &&
               tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    };
    const auto click = [&](QWidget* b, int count) {
        const QPoint p = b->mapToGlobal(b->rect().center());
        return CXSession::Get().Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}) &&
               live({"click", "--repeat", QString::number(count), "--delay", "150", "1"});
    };
    const struct {
        const char* name;
        std::function<bool(TCustomWizard&)> twice;
        std::function<bool(TCustomWizard&)> once;
    } ways[] = {
        {"double click", [&](TCustomWizard& w) { return click(w.NextButton(), 2); },
         [&](TCustomWizard& w) { return click(w.NextButton(), 1); }},
        {"Return twice", [&](TCustomWizard&) { return live({"key", "--delay", "80", "Return", "Return"}); },
         [&](TCustomWizard&) { return live({"key", "Return"}); }},
    };
    for (const bool fromSettings : {false, true})
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SCOPED_TRACE(fromSettings ? "from the settings page" : "from the first step");
        InWizard([&](TCustomWizard& w) {
            FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_GUIDED)->click();
            w.NextButton()->click();
            ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
            w.NextButton()->click();
            if (!fromSettings) w.NextButton()->click();
            const unsigned start = cal->WizardStep();
            ASSERT_EQ(start, fromSettings ? SETUP_STEPS - 1 : SETUP_STEPS);
            // The first step the double press must leave unmeasured.
            const unsigned next = fromSettings ? 0 : 1;
            const auto measured = [&](unsigned s) {
                CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
                if (!c || s >= c->GetStepCount()) return false;
                CSafeLock lock(cal->DataLock());
                bool any = false, all = true;
                for (CCalibrationMeasurement* m : c->GetStep(s)->Measurement)
                    if (m) {
                        any = true;
                        all = all && m->IsComplete(false);
                    }
                return any && all;
            };
            ASSERT_TRUE(Idle(w));
            PumpUntil([] { return false; }, 600);
            ASSERT_TRUE(way.twice(w));
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() > start && !cal->Measuring(); }, 20000));
            // Whatever the second press was still to do, it has done by now.
            PumpUntil([&] { return cal->Measuring(); }, 1000);
            ASSERT_TRUE(Idle(w));
            EXPECT_EQ(cal->WizardStep(), start + 1) << "the second press measured the next step";
            CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
            ASSERT_TRUE(c);
            ASSERT_GE(c->GetStepCount(), 3u);
            if (!fromSettings) EXPECT_TRUE(measured(0));
            EXPECT_FALSE(measured(next)) << "the next standard was measured before it could be connected";
            EXPECT_FALSE(w.StepTree()->IsStepMarked(int(next)));
            // The user's own press, a moment after the page came: it measures.
            PumpUntil([] { return false; }, 600);
            ASSERT_TRUE(way.once(w));
            EXPECT_TRUE(PumpUntil([&] { return cal->WizardStep() == start + 2 && !cal->Measuring(); }, 20000))
                << "the press on the next step was lost";
            EXPECT_TRUE(measured(next));
        });
    }
}

// The source power dialog, its meter connected: Return (or Space, on a Russian keyboard) pressed twice quickly
// on «Калибровка» brings the box that asks for the meter on the port and leaves it up: the second press was made
// before it could be read, and the meter may still be on the other port. A fresh press then answers it and the
// port's run goes.
TEST_F(HostWizardKeys, ASecondQuickPressNeverAnswersTheBoxTheFirstBrought)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    auto* source = dynamic_cast<TFormSourcePowerCalibration*>(cal->SourcePowerDialog());
    ASSERT_TRUE(source);
    for (const SQuickKey& way : kReturnOrSpace) {
        SCOPED_TRACE(way.key);
        ASSERT_NO_FATAL_FAILURE(Layout(way.layout));
        std::vector<std::string> upAfterTwice;
        bool ran = false, closed = false;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == source; }, kKeyActsMs));
            if (!cal->PowerMeterConnected()) source->ButtonConnect->click();
            ASSERT_TRUE(
                PumpUntil([&] { return cal->PowerMeterConnected() && source->ButtonCal1->isEnabled(); }, 10000));
            source->ButtonCal1->setFocus();
            PumpUntil([] { return false; }, 600);
            ASSERT_NO_FATAL_FAILURE(Timeline({
                TwiceQuickly(way.key),
                {1200, [&] { if (QMessageBox* box = OpenBox()) upAfterTwice.push_back(box->text().toStdString()); }},
                {1300, [&] { Key(way.key); }, [] { return OpenBox() && OpenBox()->isActiveWindow(); }},
                // The port's run goes and tells how it ended.
                {1400,
                 [&] {
                     if (QMessageBox* box = OpenBox(); box && box->text().contains("успешно")) {
                         ran = true;
                         box->accept();
                     }
                 },
                 [&] { return OpenBox() && OpenBox()->text().contains("успешно"); }},
            }));
            closed = PumpUntil([&] { return !source->IsRunning(); }, 20000);
            source->ButtonCancel->click();
        });
        cal->OnSourcePowerCalibrationClick(nullptr);
        ASSERT_EQ(upAfterTwice.size(), 1u) << "no box came";
        EXPECT_NE(upAfterTwice[0].find("Подключите измеритель мощности к порту 1"), std::string::npos)
            << "the second press answered the box the first brought: " << upAfterTwice[0];
        EXPECT_TRUE(ran) << "a fresh press did not answer the box";
        EXPECT_TRUE(closed);
    }
    ASSERT_NO_FATAL_FAILURE(Layout("us"));
}

// The receivers dialog, by real keys: Return (or Space, on a Russian keyboard) pressed twice quickly on
// «Калибровка» brings the first question of the receiver's run and leaves it up for the user to read; the
// receiver's calibration stays as it was until the user answers it.
TEST_F(HostWizardKeys, ASecondQuickPressNeverAnswersTheReceiversQuestion)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    auto* dialog = dynamic_cast<TFormReceiversCalibration*>(cal->ReceiversDialog());
    ASSERT_TRUE(dialog);
    for (const SQuickKey& way : kReturnOrSpace) {
        SCOPED_TRACE(way.key);
        ASSERT_NO_FATAL_FAILURE(Layout(way.layout));
        std::vector<std::string> upAfterTwice;
        bool closed = false;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == dialog; }, kKeyActsMs));
            dialog->ButtonCal->setFocus();
            PumpUntil([] { return false; }, 600);
            ASSERT_NO_FATAL_FAILURE(Timeline({
                TwiceQuickly(way.key),
                {1200,
                 [&] {
                     if (QMessageBox* box = OpenBox()) {
                         upAfterTwice.push_back(box->text().toStdString());
                         // As the user's «Нет» or «Отмена» (a box closed otherwise gives its default).
                         QAbstractButton* no = box->button(QMessageBox::No);
                         if (!no) no = box->button(QMessageBox::Cancel);
                         if (no) no->click();
                     }
                 }},
            }));
            closed = PumpUntil([&] { return !dialog->IsRunning(); }, 20000);
            dialog->ButtonCancel->click();
        });
        cal->OnReceiversCalibrationClick(nullptr);
        ASSERT_EQ(upAfterTwice.size(), 1u) << "no question came";
        EXPECT_NE(upAfterTwice[0].find("рекомендуется выполнить коррекцию выходной мощности порта 2"), std::string::npos)
            << "the second press answered the question the first brought: " << upAfterTwice[0];
        EXPECT_TRUE(closed);
        for (const char* id : {"RCVA1", "RCVB1", "RCVA2", "RCVB2"})
            EXPECT_EQ(cal->GetCalibration(id)->GetCorrectionMask(), 0) << id << " was measured unasked";
    }
    ASSERT_NO_FATAL_FAILURE(Layout("us"));
}


// The kit list by the mouse: a double click on «Удалить набор из списка» whose second click lands on the
// question's «Да» (the box came up under the pointer) leaves the question up and the kit in place; a click a
// moment later answers it and the kit goes.
TEST_F(HostWizardKeys, ADoubleClickNeverRemovesAKitUnasked)
{
    namespace fs = std::filesystem;
    UseRealBoxes();
    const fs::path dir = fs::temp_directory_path() / ("kitlist" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file("examples/kits/vx7_solt.okf", dir / "vx7_solt.okf");
    window->show();
    window->activateWindow();
    CalKitList list(dir.string());
    TCalKitListForm form(list, window.get());
    // A long double click time: the second click, a program started once the box is up, comes within it
    // however loaded the machine.
    const int interval = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(1500);
    const auto click = [](QWidget* on) {
        const QPoint at = on->mapToGlobal(on->rect().center());
        QProcess::startDetached(QString::fromStdString(testsupport::FindProgram("xdotool")),
                                {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    };
    std::vector<bool> upAfter;
    bool keptAfterQuick = false;
    QTimer::singleShot(0, [&] {
        QWidget* remove = form.ToolBar->widgetForAction(form.ActionRemove);
        if (PumpUntil([&] { return QApplication::activeWindow() == &form; }, kKeyActsMs) && remove) {
            form.ListView->selectRow(0);
            PumpUntil([] { return false; }, 600);
            Timeline({
                {0, [&] { click(remove); }},
                // The second click, as soon as the box is up: within a double click's time of the first.
                {0,
                 [&] {
                     if (QMessageBox* box = OpenBox()) click(box->button(QMessageBox::Yes));
                 },
                 [] { return OpenBox() != nullptr; }},
                {1400,
                 [&] {
                     upAfter.push_back(OpenBox() != nullptr);
                     keptAfterQuick = fs::exists(dir / "vx7_solt.okf") && list.GetRowCount() == 1;
                 }},
                {2200,
                 [&] {
                     if (QMessageBox* box = OpenBox()) click(box->button(QMessageBox::Yes));
                 }},
                {2300, [&] { upAfter.push_back(OpenBox() != nullptr); }, [] { return OpenBox() == nullptr; }},
            });
        } else {
            ADD_FAILURE() << "the kit list never became the active window";
        }
        form.ActionExit->trigger();
    });
    form.ShowModal();
    QApplication::setDoubleClickInterval(interval);
    EXPECT_EQ(upAfter, (std::vector<bool>{true, false}));
    EXPECT_TRUE(keptAfterQuick) << "the second click of a double click removed the kit";
    EXPECT_EQ(list.GetRowCount(), 0u) << "a click a moment later did not answer the question";
    fs::remove_all(dir);
}

// The example scheme as a slow device with a narrow IF bandwidth sweeps it: each port in chunks of five points,
// a measured step taking about a second, so that the user can act while a step measures.
std::string SlowChunkedScheme()
{
    std::ifstream in("examples/calibrate_vx7.sms");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"bandwidth=\"1000\"", "bandwidth=\"10\""},
                                   {"mode=\"VX7\" dut=", "mode=\"VX7\" time_per_point=\"0.003\" dut="}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos) return {};
        text.replace(at, from.size(), to);
    }
    const std::filesystem::path file = std::filesystem::path(SARVENA_TEST_ROOT) / "slow_chunked_vx7.sms";
    std::filesystem::create_directories(file.parent_path());
    // Put in place whole: the tests that use it run at once (ctest -j), and one written in place could be read
    // cut short by another's write.
    if (!platform::WriteFileAtomic(file.string(), text)) return {};
    return file.string();
}

// A guided calibration with a step measured, the next one measuring: the user leaves (Escape, or the title bar's
// close) and the step ends while the question is up. «Нет» keeps both steps and the run goes on from the page
// the end of the step brought; «Да» ends the run with nothing left measuring and the device stopped as it was.
TEST_F(HostWizardKeys, AStepThatEndsBehindTheQuestionToLeaveIsKeptOrDroppedAsAnswered)
{
    const std::string scheme = SlowChunkedScheme();
    ASSERT_FALSE(scheme.empty());
    ASSERT_NO_FATAL_FAILURE(Open(scheme));
    UseRealBoxes();
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    const auto titleBarClose = [](TCustomWizard& w) {
        // The frame as the window manager made it: Qt's own may be one measured while the frame was still being
        // made (1x1, the click then landing beside the window) and kept.
        QMargins frame;
        ASSERT_TRUE(PumpUntil(
            [&] {
                frame = FrameExtents(w);
                return frame.top() > 0;
            },
            kKeyActsMs))
            << "the window manager did not frame the wizard";
        // openbox puts the close button at the right end of the title bar.
        const QRect client = w.geometry();
        const int x = client.right() + frame.right() - 10, y = client.top() - frame.top() / 2;
        EXPECT_TRUE(CXSession::Get().Xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
        EXPECT_TRUE(CXSession::Get().Xdotool({"click", "1"}));
    };
    const struct {
        const char* name;
        std::function<void(TCustomWizard&)> leave;
        const char* answer;  // xdotool's keys
        bool leaves;
    } ways[] = {
        {"Escape, «Нет»", [&](TCustomWizard&) { Key("Escape"); }, "Escape", false},
        {"the title bar, «Да»", titleBarClose, "alt+Cyrillic_de", true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bool endedBehind = false;
        InWizard([&](TCustomWizard& w) {
            ASSERT_NO_FATAL_FAILURE(StartTheSecondStep(w));
            ASSERT_TRUE(PumpUntil([&] { return cal->Measuring(); }, kKeyActsMs));
            ASSERT_NO_FATAL_FAILURE(Timeline({
                {0, [&] { way.leave(w); }},
                // The question is up: the step ends behind it, then the user answers.
                {50,
                 [&] {
                     endedBehind = PumpUntil([&] { return !cal->Measuring() && OpenBox(); }, 20000);
                     Key(way.answer);
                     PumpUntil([] { return !OpenBox(); }, kKeyActsMs);
                 },
                 [] { return OpenBox() != nullptr; }},
            }));
            EXPECT_TRUE(endedBehind) << "the step did not end while the question was up";
            if (way.leaves) {
                EXPECT_TRUE(PumpUntil([&] { return !w.isVisible(); }, kKeyActsMs)) << "«Да» did not close the wizard";
                return;
            }
            ASSERT_TRUE(w.isVisible());
            ASSERT_TRUE(Idle(w));
            EXPECT_EQ(cal->WizardStep(), SETUP_STEPS + 2);
            EXPECT_TRUE(w.StepTree()->IsStepMarked(0));
            EXPECT_TRUE(w.StepTree()->IsStepMarked(1)) << "the step that ended behind the question was dropped";
            // The run goes on: the next step measures.
            w.NextButton()->click();
            EXPECT_TRUE(PumpUntil([&] { return cal->WizardStep() == SETUP_STEPS + 3 && !cal->Measuring(); }, 20000));
            EXPECT_TRUE(w.StepTree()->IsStepMarked(2));
        });
        EXPECT_FALSE(cal->Measuring());
        EXPECT_TRUE(PumpUntil([&] { return !cal->Running(); }, kKeyActsMs)) << "the device was left running";
    }
}

// A step measuring, the keyboard on «Прервать» (Tab from the step tree, where it waits): Space pressed twice
// quickly, or a double click, stops the step and stays on its page. The second press was made before the stopped
// page could be read (the user stopped the step to change the standard), so it never measures the step again.
// A press of the user's own a moment later measures it.
TEST_F(HostWizardKeys, ASecondQuickPressAfterAnAbortNeverMeasuresTheStepAgain)
{
    const std::string scheme = SlowChunkedScheme();
    ASSERT_FALSE(scheme.empty());
    ASSERT_NO_FATAL_FAILURE(Open(scheme));
    // The user's keyboard is Russian.
    ASSERT_NO_FATAL_FAILURE(Layout("ru"));
    const auto clickTwice = [](QWidget* b) {
        const QPoint p = b->mapToGlobal(b->rect().center());
        EXPECT_TRUE(CXSession::Get().Xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}));
        QProcess::startDetached(QString::fromStdString(testsupport::FindProgram("xdotool")),
                                {"click", "--repeat", "2", "--delay", "120", "1"});
    };
    const struct {
        const char* name;
        std::function<void(TCustomWizard&)> twice;
    } ways[] = {
        {"Space twice",
         [&](TCustomWizard& w) {
             ASSERT_NO_FATAL_FAILURE(Key("Tab"));
             ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == w.AbortButton(); }, kKeyActsMs))
                 << FocusName();
             ASSERT_NO_FATAL_FAILURE(Timeline({TwiceQuickly("space"), {1000, [] {}}}));
         }},
        {"double click",
         [&](TCustomWizard& w) { ASSERT_NO_FATAL_FAILURE(Timeline({{0, [&] { clickTwice(w.AbortButton()); }}, {1000, [] {}}})); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        InWizard([&](TCustomWizard& w) {
            ASSERT_NO_FATAL_FAILURE(StartTheSecondStep(w));
            ASSERT_TRUE(PumpUntil([&] { return cal->Measuring() && w.AbortButton()->isVisible(); }, kKeyActsMs));
            PumpUntil([] { return false; }, 200);
            ASSERT_NO_FATAL_FAILURE(way.twice(w));
            // Whatever the second press was still to do, it has done by now.
            PumpUntil([&] { return cal->WizardStep() != SETUP_STEPS + 1; }, 2000);
            ASSERT_TRUE(Idle(w));
            EXPECT_EQ(cal->WizardStep(), SETUP_STEPS + 1) << "the second press measured the stopped step again";
            EXPECT_FALSE(w.StepTree()->IsStepMarked(1));
            // The user's own press, a moment later: it measures.
            PumpUntil([] { return false; }, 600);
            ASSERT_NO_FATAL_FAILURE(Key("Return"));
            EXPECT_TRUE(PumpUntil([&] { return cal->WizardStep() == SETUP_STEPS + 2 && !cal->Measuring(); }, 20000))
                << "the press after the stop was lost";
            EXPECT_TRUE(w.StepTree()->IsStepMarked(1));
        });
    }
}

}  // namespace

// The host program on the X server under its window manager: a profile's place of 100000 x 100000, one with
// the window's top above the screen's top edge and one with only a corner on the screen come back as windows
// no larger than the screen with their title bars on it (the window manager's frame above the place).
TEST(HostWindowOnX, AHugeOrRaisedPlaceComesBackWithItsTitleBarOnTheScreen)
{
    if (const std::string& problem = CXSession::Get().Problem(); !problem.empty()) GTEST_SKIP() << problem;
    TestApp();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "x_window";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto run = [&](const std::string& scheme = SARVENA_EXAMPLE_SCHEME) {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
        host.setProcessEnvironment(env);
        host.start(SARVENA_HOST_BINARY, {"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "1.5",
                                         QString::fromStdString(scheme)});
        EXPECT_TRUE(host.waitForFinished(30000));
        const std::string out = host.readAllStandardOutput().toStdString();
        EXPECT_EQ(host.exitCode(), 0) << out << host.readAllStandardError().toStdString();
        const std::string mark = "default profile saved: \"";
        const size_t at = out.find(mark);
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return std::string();
        const size_t from = at + mark.size();
        return out.substr(from, out.find('"', from) - from);
    };
    // The window element of a profile, read or replaced.
    auto window = [](const std::string& profile, const QRect* replace) {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        EXPECT_TRUE(doc.Open(profile)) << doc.LastError();
        pugi::xml_node w = doc.Doc().child("profile").child("window");
        if (replace) {
            w.attribute("left").set_value(replace->x());
            w.attribute("top").set_value(replace->y());
            w.attribute("width").set_value(replace->width());
            w.attribute("height").set_value(replace->height());
            EXPECT_TRUE(doc.Save(profile)) << doc.LastError();
        }
        return QRect(w.attribute("left").as_int(), w.attribute("top").as_int(), w.attribute("width").as_int(),
                     w.attribute("height").as_int());
    };
    const std::string profile = run();
    ASSERT_FALSE(profile.empty());
    // The example with a minimum of 100000 x 100000: its window, frame and all, fits the screen.
    {
        std::ifstream in(SARVENA_EXAMPLE_SCHEME);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string limits = "minwidth=\"640\" minheight=\"420\"";
        ASSERT_NE(text.find(limits), std::string::npos);
        text.replace(text.find(limits), limits.size(), "minwidth=\"100000\" minheight=\"100000\"");
        const std::string huge = (root / "huge.sms").string();
        std::ofstream(huge) << text;
        const QRect g = window(run(huge), nullptr);
        EXPECT_GT(g.top(), area.top());
        EXPECT_LE(g.bottom(), area.bottom()) << "the window's bottom below the screen";
        EXPECT_LE(g.right(), area.right());
    }
    const struct {
        const char* name;
        QRect stored;
    } cases[] = {
        {"100000 x 100000", QRect(area.left(), area.top(), 100000, 100000)},
        {"the top above the screen", QRect(area.left() + 100, area.top() - 150, 400, 300)},
        {"only the bottom right corner on the screen", QRect(area.left() - 380, area.top() - 280, 400, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window(profile, &c.stored);
        ASSERT_EQ(run(), profile);
        const QRect g = window(profile, nullptr);  // the client area, as the host kept it at its stop
        const std::string seen = std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) +
                                 "x" + std::to_string(g.height());
        EXPECT_GT(g.width(), 0) << seen;
        EXPECT_LE(g.width(), area.width()) << seen;
        EXPECT_LE(g.height(), area.height()) << seen;
        EXPECT_GE(g.left(), area.left()) << seen;
        EXPECT_LE(g.right(), area.right()) << seen;
        // The title bar lies above the client area, on the screen.
        EXPECT_GT(g.top(), area.top()) << seen;
    }
}

// Alt+F4 on the host's main window, as the window manager delivers it, ends the run as the menu's «Остановить
// и выйти» does (both close the window): the default profile is saved, no temporary file is left, exit 0.
TEST(HostWindowOnX, AltF4EndsTheRunWithTheDefaultProfileSaved)
{
    if (const std::string& problem = CXSession::Get().Problem(); !problem.empty()) GTEST_SKIP() << problem;
    const std::filesystem::path root = std::filesystem::path(SARVENA_TEST_ROOT) / "x_alt_f4";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
    host.setProcessEnvironment(env);
    host.start(SARVENA_HOST_BINARY, {"--window", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME});
    ASSERT_TRUE(host.waitForStarted(10000));
    // The window is up once the window manager shows it; then it is made active and gets the key.
    const std::vector<std::string> find = {"search", "--sync", "--onlyvisible", "--name", "^Sarvena — "};
    EXPECT_TRUE(CXSession::Get().Xdotool(find)) << "the host's window did not show";
    std::vector<std::string> close = find;
    for (const char* a : {"windowactivate", "--sync", "key", "--clearmodifiers", "alt+F4"}) close.push_back(a);
    // Its own result is no measure: the window may be gone before xdotool has let go of it.
    CXSession::Get().Xdotool(close);
    const bool finished = host.waitForFinished(20000);
    if (!finished) {
        host.kill();
        host.waitForFinished(5000);
    }
    const std::string out = host.readAllStandardOutput().toStdString();
    ASSERT_TRUE(finished) << out;
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(host.exitCode(), 0) << out << host.readAllStandardError().toStdString();
    EXPECT_NE(out.find("stopping: the window was closed"), std::string::npos) << out;
    EXPECT_NE(out.find("default profile saved"), std::string::npos) << out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root / "data/Oltera/Sarvena/Profiles"))
        names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(std::filesystem::path(names[0]).extension(), ".svp");
}

// The converter's settings page: «Далее» opens the form of its local oscillator. The key that pressed «Далее»
// held on (Return, or Space on a Russian keyboard) neither presses the form's OK with its repeats nor types into
// its first field: the form waits for the user, showing what it was given.
TEST_F(HostWizardKeys, AKeyHeldOnTheConvertersSettingsNeitherAnswersNorTypesIntoItsForm)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms", false));
    UseRealBoxes();
    for (const SQuickKey& k : kReturnOrSpace) {
        SCOPED_TRACE(k.layout);
        ASSERT_NO_FATAL_FAILURE(Layout(k.layout));
        InWizard([&](TCustomWizard& w) {
            FrameOf<TFrameCalibrationMethod>(w)->Button(CALMODE_GUIDED)->click();
            w.NextButton()->click();
            ASSERT_NO_FATAL_FAILURE(ChooseKit(w, 0));
            w.NextButton()->click();
            auto* setup = FrameOf<TFrameCalibrationSetup>(w);
            ASSERT_TRUE(setup);
            int mixer = -1;
            for (std::size_t i = 0; i < setup->Setup().Types().size(); ++i)
                if (setup->Setup().Types()[i]->GetParameter("id") == "MIXER") mixer = int(i);
            ASSERT_GE(mixer, 0);
            setup->Types()->setCurrentIndex(mixer);
            w.NextButton()->setFocus();
            const auto form = [] {
                for (QWidget* t : QApplication::topLevelWidgets())
                    if (auto* f = dynamic_cast<TCalibrationMixerForm*>(t); f && f->isVisible()) return f;
                return static_cast<TCalibrationMixerForm*>(nullptr);
            };
            // The form runs its own loop: what is seen in it is read by the timeline's steps. Space presses
            // «Далее» as it comes up: the form opens while the key is held if the window system's first repeat
            // comes as a release of its own (as it may, under load), else on the key's release.
            std::string shown, afterHold, afterRelease;
            bool upWhileHeld = false;
            ASSERT_NO_FATAL_FAILURE(Timeline({
                {0, [&] { KeyDown(k.key); }},
                {300, [&] { shown = form() ? form()->StartLO->text().toStdString() : "(no form)"; }, [&] { return form(); }},
                {2500, [&] {
                     upWhileHeld = form();
                     afterHold = form() ? form()->StartLO->text().toStdString() : "(no form)";
                     KeyUp(k.key);
                 }},
                {3300, [&] {
                     afterRelease = form() ? form()->StartLO->text().toStdString() : "(no form)";
                     if (form()) form()->reject();
                 }, [&] { return form(); }},
            }));
            EXPECT_NE(shown, "(no form)");
            if (upWhileHeld) EXPECT_EQ(afterHold, shown) << "the held key's repeats reached the form";
            EXPECT_EQ(afterRelease, shown) << "the held key answered the form";
            // «Отмена» of the form keeps the settings page.
            EXPECT_TRUE(testsupport::PumpUntil([&] { return cal->WizardStep() == 2u; }, kKeyActsMs));
        });
    }
    ASSERT_NO_FATAL_FAILURE(Layout("us"));
}

// The power dialogs opened by a key still held (Return on their menu command, or Space): its repeats neither
// click the focused «Подключить» over and over (the power meter connected and let go with every repeat) nor
// anything else; the dialog waits for a fresh press.
TEST_F(HostWizardKeys, AKeyHeldAsAPowerDialogOpensPressesNothingInIt)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    auto* source = dynamic_cast<TFormSourcePowerCalibration*>(cal->SourcePowerDialog());
    auto* receivers = dynamic_cast<TFormReceiversCalibration*>(cal->ReceiversDialog());
    ASSERT_TRUE(source && receivers);
    const struct {
        const char* name;
        TPowerCalibrationForm* dialog;
        std::function<void()> open;
    } dialogs[] = {{"source power", source, [&] { cal->OnSourcePowerCalibrationClick(nullptr); }},
                   {"receivers", receivers, [&] { cal->OnReceiversCalibrationClick(nullptr); }}};
    for (const auto& d : dialogs)
        for (const SQuickKey& k : kReturnOrSpace) {
            SCOPED_TRACE(std::string(d.name) + ", " + k.key);
            ASSERT_NO_FATAL_FAILURE(Layout(k.layout));
            const bool connected = cal->PowerMeterConnected();
            int clicks = 0;
            const auto counted = QObject::connect(d.dialog->ButtonConnect, &QPushButton::clicked, [&] { ++clicks; });
            std::string focus;
            bool released = false;
            // Held long enough to repeat before the dialog comes.
            ASSERT_TRUE(KeyDown(k.key));
            testsupport::PumpUntil([] { return false; }, 1000);
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(testsupport::PumpUntil([&] { return QApplication::activeWindow() == d.dialog; }, kKeyActsMs));
                ASSERT_NO_FATAL_FAILURE(Timeline({
                    {1500, [&] { released = KeyUp(k.key); }},
                    {2000, [&] { focus = FocusName(); }},
                }));
                d.dialog->ButtonCancel->click();
            });
            d.open();
            if (!released) KeyUp(k.key);
            QObject::disconnect(counted);
            EXPECT_EQ(clicks, 0) << "the held key clicked " << focus;
            EXPECT_EQ(cal->PowerMeterConnected(), connected);
            EXPECT_FALSE(OpenBox());
        }
    ASSERT_NO_FATAL_FAILURE(Layout("us"));
}

// A dialog that holds the keys from before it came: a key pressed in it that only moves or types repeats as it
// does anywhere. An arrow held in a field steps the number on, a held Backspace goes on deleting.
TEST_F(HostWizardKeys, AKeyHeldInAPowerDialogsFieldRepeats)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    UseRealBoxes();
    auto* source = dynamic_cast<TFormSourcePowerCalibration*>(cal->SourcePowerDialog());
    ASSERT_TRUE(source);
    TOltSpinEdit* field = source->MSEOffset1;
    double before = 0, afterUp = 0;
    QString stepped, deleted;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(testsupport::PumpUntil([&] { return QApplication::activeWindow() == source; }, kKeyActsMs));
        field->setFocus();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return field->hasFocus(); }, kKeyActsMs));
        before = field->GetValue();
        ASSERT_NO_FATAL_FAILURE(Timeline({
            {0, [&] { KeyDown("Up"); }},
            {1500, [&] { KeyUp("Up"); }},
            {1800, [&] { afterUp = field->GetValue(); stepped = field->text(); Key("End"); }},
            {2100, [&] { KeyDown("BackSpace"); }},
            {3600, [&] { KeyUp("BackSpace"); }},
            {3900, [&] { deleted = field->text(); }},
        }));
        source->ButtonCancel->click();
    });
    cal->OnSourcePowerCalibrationClick(nullptr);
    EXPECT_GT(afterUp, before + 1.5) << "the held arrow stepped once: " << stepped.toStdString();
    EXPECT_LT(deleted.size() + 1, stepped.size()) << "the held Backspace deleted once: " << deleted.toStdString();
}

// The plug-in's windows that its menu commands open: the Return that chose the command, held on, presses nothing
// in the window (its OK would close it, applied, before it could be read); the window waits for the user.
TEST_F(HostWizardKeys, AHeldReturnPressesNothingInTheWindowItsCommandOpened)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    ASSERT_NO_FATAL_FAILURE(Layout("us"));
    UseRealBoxes();
    const std::pair<const char*, std::function<void()>> windows[] = {
        {"calibrations", [&] { cal->OnInfoCalibrationClick(nullptr); }},
        {"networks", [&] { cal->OnNetworkListClick(nullptr); }},
        {"port configuration", [&] { cal->OnPortConfigClick(nullptr); }},
    };
    for (const auto& [name, open] : windows) {
        SCOPED_TRACE(name);
        // Held long enough to repeat before the window comes.
        ASSERT_TRUE(KeyDown("Return"));
        testsupport::PumpUntil([] { return false; }, 1000);
        std::string clicked;
        bool up = false, released = false;
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(window);
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
                QObject::connect(b, &QAbstractButton::clicked, [&, b] { clicked += b->text().toStdString() + ";"; });
            ASSERT_NO_FATAL_FAILURE(Timeline({
                {1500, [&] { released = KeyUp("Return"); }},
                {1800, [&] { up = window->isVisible(); }},
            }));
            if (window->isVisible()) window->reject();
        });
        open();
        if (!released) KeyUp("Return");
        EXPECT_TRUE(up) << "the held key closed it";
        EXPECT_EQ(clicked, "");
    }
}
