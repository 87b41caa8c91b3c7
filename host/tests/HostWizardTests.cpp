// The calibration wizard in the host's window: the calibration plug-in's menu command opens the Qt wizard
// over the calibration example, the user's clicks walk it while the bench operator connects the standards,
// the host's stop meets an open wizard, and the calibrator's wait window comes and goes.
#include <gtest/gtest.h>

#include <Assert.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <AutomationObject.h>
#include <CustomWizard.h>
#include <Environment.h>
#include <Folders.h>
#include <Log.h>
#include <GuiMessageBox.h>
#include <MessageBox.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <SvFolders.h>

#include "CalKitList.h"
#include "CalLibrary.h"
#include "CalibrationOperator.h"
#include "FormReceivers.h"
#include "OltSpinEdit.h"
#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"
#include "SimInstrument.h"
#include "VX7Calibrator_COM.h"
#include "WizardViews.h"
#include <OltBitBtn.h>
#include <StepView.h>

namespace {

// Counts the show and hide events of a widget.
class CShowCounter : public QObject {
public:
    int shows = 0, hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        shows += e->type() == QEvent::Show;
        hides += e->type() == QEvent::Hide;
        return false;
    }
};

template <class T>
T* FrameOf(QWidget& wizard)
{
    for (QWidget* w : wizard.findChildren<QWidget*>())
        if (auto* f = dynamic_cast<T*>(w)) return f;
    return nullptr;
}

QPushButton* ButtonOf(QWidget& parent, const QString& text)
{
    for (QPushButton* b : parent.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of the calibrator bench whose calibrator takes readMs to read its description, written to file;
// "" when the bench has no such calibrator.
std::string SlowCalibratorScheme(const std::string& scheme, const std::string& readMs, const std::string& file)
{
    std::string text = ReadAll(scheme);
    const std::string from = "<parameters kit=\"calibration/plugin/tests/schemes/ecal_vx7.okf\"/>";
    const auto at = text.find(from, text.find("class=\"TSimECal\""));
    if (at == std::string::npos) return {};
    text.replace(at, from.size(),
                 "<parameters kit=\"calibration/plugin/tests/schemes/ecal_vx7.okf\" read_ms=\"" + readMs + "\"/>");
    std::ofstream(file) << text;
    return file;
}

struct HostWizard : ::testing::Test {
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::current_path(HOST_WIZARD_SOURCE_ROOT);  // the schemes' paths are from the repository root
        TestApp();
        const fs::path kits = GetSVDir(SVD_CALKITS);
        fs::create_directories(kits);
        // This program's tests run side by side on one data folder: the kit is written aside and renamed
        // into place, so another test reading the kit list never sees it empty or half written.
        const fs::path aside = kits / ("vx7_solt.okf.part" + std::to_string(::getpid()));
        fs::copy_file("examples/kits/vx7_solt.okf", aside, fs::copy_options::overwrite_existing);
        fs::rename(aside, kits / "vx7_solt.okf");
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CBenchFactory>(SARVENA_TEST_PLUGIN_DIR, e, p);
        });
        // The benches are wired whole and their peers answer as the real ones: a normal run breaks no contract.
        logId = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(logLock);
            if (t.find(kContractReportHead) != std::string::npos) assertions.push_back(t);
            logged.push_back(t);
        });
    }
    void TearDown() override
    {
        testsupport::EndHostWindow(started, window, env, processor, factory, root);
        platform::SetMessageBoxService(nullptr);
        UnsubscribeLog(logId);
        EXPECT_TRUE(assertions.empty()) << ::testing::PrintToString(assertions);
    }
    void Open(const std::string& scheme, bool stopDevice = true)
    {
        ASSERT_EQ(root->Open(scheme.c_str()), 0);
        IBasePluginInterface *c = nullptr, *o = nullptr;
        root->GetPlugin(c, "correctix");
        root->GetPlugin(o, "operator");
        cal = dynamic_cast<TCorrectix*>(c);
        op = dynamic_cast<TExOperator*>(o);
        ASSERT_TRUE(cal && op);
        ASSERT_EQ(root->Start(false), 0);
        started = true;
        window->show();
        // The host's window is active before anything opens over it (keys go to the active window).
        window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window.get(); }, 2000));
        // The wizard starts on a frequency sweep only: the device's echo of it comes after the menu's.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return cal->MenuItem("Мастер") && cal->MenuItem("Мастер")->GetEnabled() &&
                       cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY;
            },
            10000));
        ASSERT_TRUE(cal->QtWizard());
        if (!stopDevice) return;
        // The operator stops the device first: each step then runs its own sweeps.
        cal->CancelRun();
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    // Opens the wizard by its menu command and runs the body inside the wizard's modal loop; returns once
    // the command has returned. A wizard the body leaves open is cancelled.
    void InWizard(const std::function<void(TCustomWizard&)>& body)
    {
        auto ran = std::make_shared<bool>(false);
        QTimer::singleShot(0, [&, ran] {
            *ran = true;
            auto* w = qobject_cast<TCustomWizard*>(QApplication::activeModalWidget());
            EXPECT_TRUE(w) << "the menu command opened no modal wizard; messages: " << ::testing::PrintToString(boxes->Texts());
            if (!w) return;
            body(*w);
            if (w->isVisible()) cal->CancelWizard();  // as a script does: no question
        });
        cal->MenuItem("Мастер")->Click();
        EXPECT_TRUE(PumpUntil([&] { return *ran; }, 2000));
    }
    // Page 0 with the method chosen, Next; the kit page of port 1 with the example kit; Next.
    void ChooseMethodAndKit(TCustomWizard& w, int method)
    {
        auto* m = FrameOf<TFrameCalibrationMethod>(w);
        ASSERT_TRUE(m);
        m->Button(method)->click();
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 1u);
        if (method == CALMODE_ECAL) return;
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        kit->Ports()->button(1)->click();  // port 1 only
        const int sma = kit->ConnectorBox(0)->findText("3,5/SMA", Qt::MatchStartsWith);
        ASSERT_GE(sma, 0);
        kit->ConnectorBox(0)->setCurrentIndex(sma);
        ASSERT_GT(kit->KitBox(0)->count(), 0);
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString();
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
    int logId = 0;
    std::mutex logLock;
    std::vector<std::string> assertions;
    std::vector<std::string> logged;
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> g(logLock);
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    // Page 2 with the one-port calibration of port 1 chosen, Next.
    void ChooseOnePort(TCustomWizard& w)
    {
        auto* setup = FrameOf<TFrameCalibrationSetup>(w);
        ASSERT_TRUE(setup);
        int sp1 = -1;
        for (std::size_t i = 0; i < setup->Setup().Types().size(); ++i)
            if (setup->Setup().Types()[i]->GetParameter("id") == "SP1") sp1 = int(i);
        ASSERT_GE(sp1, 0);
        setup->Types()->setCurrentIndex(sp1);
        w.NextButton()->click();
        ASSERT_TRUE(cal->GetCalibrationParams()->Calibration);
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS);
    }
};

TEST_F(HostWizard, GuidedOnePortThroughTheWindowAppliesTheCorrection)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    int result = -1;
    InWizard([&](TCustomWizard& w) {
        // A dialog of the host's window, modal to the application.
        EXPECT_EQ(w.parentWidget(), window.get());
        EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_GUIDED));
        ASSERT_NO_FATAL_FAILURE(ChooseOnePort(w));
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (unsigned page = SETUP_STEPS; page < final; ++page) {
            ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, page))) << page;
            ASSERT_TRUE(w.NextButton()->isEnabled()) << page;
            w.NextButton()->click();
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page && !cal->Measuring(); }, 20000)) << page;
            PumpUntil([&] { return !cal->Running(); }, 2000);
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_FALSE(w.ErrorState()) << w.Text().toStdString();

        // Ctrl+S writes the step measurements to the program's data folder and says where; when it cannot,
        // the user is told; a second Ctrl+S asks before it replaces the first one's files (No keeps them).
        const std::string data = GetSVDir(SVD_USER_DATA);
        for (const auto& f : std::filesystem::directory_iterator(data))
            if (f.path().filename().string().rfind("M_Step", 0) == 0) std::filesystem::remove(f.path());
        const std::string rootFolder = std::getenv("SARVENA_ROOT");
        const std::string blocked = ::testing::TempDir() + "/blocked_root";
        std::filesystem::create_directories(blocked);
        std::ofstream(blocked + "/data") << "a file where the folder should be";
        struct SCase {
            const char* root;
            const char* says;
        } cases[] = {{blocked.c_str(), "Не удалось сохранить"}, {rootFolder.c_str(), "Измеренные данные сохранены"}};
        for (const SCase& k : cases) {
            SCOPED_TRACE(k.root);
            setenv("SARVENA_ROOT", k.root, 1);
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(boxes->Has(k.says));
        }
        setenv("SARVENA_ROOT", rootFolder.c_str(), 1);
        const std::string first = data + "/M_Step1_Msr1.s2p";
        EXPECT_TRUE(std::filesystem::exists(first));
        EXPECT_TRUE(boxes->Has("Измеренные данные сохранены в директорию пользователя:\n" + data));
        std::ofstream(first) << "the first save";
        const std::size_t shown = boxes->Texts().size();
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        ASSERT_EQ(boxes->Texts().size(), shown + 1);
        EXPECT_NE(boxes->Texts().back().find("Заменить"), std::string::npos) << boxes->Texts().back();
        EXPECT_EQ(ReadAll(first), "the first save");

        w.NextButton()->click();  // "Готово"
        EXPECT_FALSE(w.isVisible());
        result = w.result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(cal->GetCalibrationParams()->Calibration, nullptr);
    EXPECT_EQ(cal->GetCalibrationParams()->KitHandle, 0);
    EXPECT_EQ(cal->GetCalibration("SP1")->GetCorrectionMask(), 1);
    EXPECT_FALSE(cal->Wizard().Active());
}

// The automatic mode in the window needs no hand: the simulated calibrator switches its standards; the
// user only presses Next where the wizard waits, and "Готово".
TEST_F(HostWizard, AutomaticRunNeedsNoHand)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    int result = -1;
    InWizard([&](TCustomWizard& w) {
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_ECAL));
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0; }, 5000));
        w.NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString() << ::testing::PrintToString(boxes->Texts());
        w.NextButton()->click();
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetParameter("id"), "TP12");
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (int guard = 0; guard < 32 && cal->WizardStep() < final; ++guard) {
            const unsigned page = cal->WizardStep();
            w.NextButton()->click();
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page && !cal->Measuring(); }, 20000)) << page;
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_FALSE(w.ErrorState()) << w.Text().toStdString();
        w.NextButton()->click();
        result = w.result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    EXPECT_FALSE(cal->ECalConnected());
}

// The keyboard alone: Return walks an automatic run to its end and applies it, whatever a measurement did
// to the focus meanwhile (Return and Space while a step measures change nothing); the next run starts with
// Next again, and Escape still cancels.
TEST_F(HostWizard, ReturnWalksAnAutomaticRunToItsEndAndEscapeCancels)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    // A key as the user types it: to the widget that holds the keyboard focus of the active window.
    const auto key = [](TCustomWizard& w, Qt::Key k) {
        ASSERT_EQ(QApplication::activeWindow(), &w)
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
        QTest::keyClick(target, k);
    };
    int result = -1;
    bool cancelled = false;
    InWizard([&](TCustomWizard& w) {
        QObject::connect(&w, &TCustomWizard::Cancel, [&] { cancelled = true; });
        w.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        auto* m = FrameOf<TFrameCalibrationMethod>(w);
        ASSERT_TRUE(m);
        QTest::mouseClick(m->Button(CALMODE_ECAL), Qt::LeftButton);
        key(w, Qt::Key_Return);
        ASSERT_EQ(cal->WizardStep(), 1u);
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0 && w.isEnabled(); }, 5000));
        // The calibrator's wait window has come and gone: the keyboard is the wizard's again.
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        key(w, Qt::Key_Return);
        ASSERT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString() << ::testing::PrintToString(boxes->Texts());
        key(w, Qt::Key_Return);
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (int guard = 0; guard < 32 && cal->WizardStep() < final; ++guard) {
            const unsigned page = cal->WizardStep();
            key(w, Qt::Key_Return);
            ASSERT_TRUE(cal->Measuring()) << page;
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) key(w, k);
            ASSERT_TRUE(w.isVisible()) << page;
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page && !cal->Measuring(); }, 20000)) << page;
            // Next, enabled again, has the keyboard back.
            EXPECT_EQ(QApplication::focusWidget(), w.NextButton()) << page;
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_FALSE(w.ErrorState()) << w.Text().toStdString();
        key(w, Qt::Key_Return);  // "Готово"
        EXPECT_FALSE(w.isVisible());
        result = w.result();
    });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);

    // The next run opens on page 0 with Next under the keyboard; Escape cancels it.
    InWizard([&](TCustomWizard& w) {
        w.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), w.NextButton());
        key(w, Qt::Key_Escape);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.result(), QDialog::Rejected);
    });
    EXPECT_FALSE(cal->Wizard().Active());
}

// The bench sweeps continuously, as a user's scheme does: the wizard remembers that, and after "Готово"
// the sweep runs again, now corrected, and the trace file shows the device under test itself.
TEST_F(HostWizard, AfterDoneTheContinuousSweepRunsCorrected)
{
    const char* scheme = "calibration/plugin/tests/schemes/ecal_vx7.sms";
    ASSERT_NO_FATAL_FAILURE(Open(scheme, false));
    ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));
    sim::SSimConfig truth;
    {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(scheme));
        ASSERT_TRUE(sim::SSimConfig::FromXml(
            doc.select_node("/scheme/node[@class='TSimInstrument']/parameters").node(), truth, nullptr));
    }
    const std::string trace = FormatPath("[traces]/vx7_corrected.csv");
    // The worst distance of the trace's S-parameters from the device's own; a negative one for no trace. The
    // columns of a port the sweep did not drive are empty (not numbers): they count only when whole is asked.
    const auto traceError = [&](bool whole) {
        std::ifstream in(trace);
        std::string line;
        if (!std::getline(in, line)) return -1.0;
        double worst = 0;
        int rows = 0;
        while (std::getline(in, line)) {
            std::vector<double> v;
            std::stringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) v.push_back(std::atof(cell.c_str()));
            if (v.size() < 9 || (whole && !std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })))
                return -1.0;
            std::complex<double> s[4];
            truth.dut.SParameters(v[0], s);
            const std::complex<double> got[4] = {{v[1], v[2]}, {v[3], v[4]}, {v[7], v[8]}, {v[5], v[6]}};
            for (int k = 0; k < 4; ++k)
                if (std::isfinite(std::abs(got[k]))) worst = std::max(worst, std::abs(got[k] - s[k]));
            ++rows;
        }
        return rows == 201 ? worst : -1.0;
    };
    int result = -1;
    InWizard([&](TCustomWizard& w) {
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_ECAL));
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0 && w.isEnabled(); }, 5000));
        w.NextButton()->click();
        w.NextButton()->click();
        CCustomCalibration* c = cal->GetCalibrationParams()->Calibration;
        ASSERT_TRUE(c);
        const unsigned final = c->GetStepCount() + SETUP_STEPS;
        for (int guard = 0; guard < 32 && cal->WizardStep() < final; ++guard) {
            const unsigned page = cal->WizardStep();
            w.NextButton()->click();
            ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page && !cal->Measuring(); }, 20000)) << page;
        }
        ASSERT_TRUE(w.IsLastStep());
        ASSERT_FALSE(w.ErrorState()) << w.Text().toStdString();
        EXPECT_TRUE(cal->Wizard().RestoreRun());
        // Uncorrected: the bench's error terms show.
        ASSERT_TRUE(PumpUntil([&] { return traceError(false) > 0.01; }, 10000)) << traceError(false);
        w.NextButton()->click();  // "Готово"
        result = w.result();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));
    EXPECT_TRUE(PumpUntil([&] { const double e = traceError(true); return e >= 0 && e < 1e-3; }, 10000))
        << traceError(true);
}

// The host stops (a signal, its window closed) while the wizard is open on the calibration page with a kit
// open: the host's loop ends, the wizard's with it, and nothing of the wizard's run outlives the stop.
TEST_F(HostWizard, StopWithTheWizardOpenClosesItFirst)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    bool returned = false, reached = false;
    QTimer::singleShot(0, [&] {
        // Inside the wizard's modal loop: on to the calibration page, then the host stops.
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<TCustomWizard*>(QApplication::activeModalWidget());
            if (w) ChooseMethodAndKit(*w, CALMODE_GUIDED);
            reached = w && cal->WizardStep() == 2 && cal->GetCalibrationParams()->KitHandle != 0;
            QCoreApplication::quit();  // as the host's stop does
        });
        cal->MenuItem("Мастер")->Click();
        returned = true;
    });
    QApplication::exec();  // the host's loop
    EXPECT_TRUE(reached);
    EXPECT_TRUE(returned);
    // Ending the application's loop closes its windows: the wizard ends as its Cancel does, before the
    // scheme stops, and the stop finds nothing left of it.
    EXPECT_FALSE(cal->QtWizard()->isVisible());
    EXPECT_FALSE(cal->Wizard().Active());
    EXPECT_EQ(cal->GetCalibrationParams()->KitHandle, 0);
    root->Stop();
    started = false;
    EXPECT_FALSE(cal->QtWizard()->isVisible());
    EXPECT_FALSE(cal->Wizard().Active());
    EXPECT_EQ(cal->GetCalibrationParams()->KitHandle, 0);
}

// The calibrator's description is read while its wait window shows; the window goes when it has come, and
// its Cancel (button or Escape) ends a reading that takes too long, leaving the wizard usable.
TEST_F(HostWizard, CalibratorWaitWindowComesAndGoesAndItsCancelEndsTheWait)
{
    // The same bench with a calibrator that answers at once and one that takes a minute to read.
    const std::string scheme = "calibration/plugin/tests/schemes/ecal_vx7.sms";
    const std::string slow = SlowCalibratorScheme(scheme, "60000", ::testing::TempDir() + "/ecal_slow.sms");
    ASSERT_FALSE(slow.empty());
    ASSERT_NO_FATAL_FAILURE(Open(scheme));
    TFormEcalWait* wait = cal->ECalWaitForm();
    ASSERT_TRUE(wait);
    CShowCounter counter;
    wait->installEventFilter(&counter);
    InWizard([&](TCustomWizard& w) {
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_ECAL));
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return kit->OwnKit() != 0; }, 5000));
        EXPECT_EQ(counter.shows, 1);
        EXPECT_FALSE(wait->isVisible());
        EXPECT_TRUE(w.isEnabled());
        EXPECT_EQ(QApplication::activeModalWidget(), &w);
    });
    root->Stop();
    root->Close();
    started = false;

    ASSERT_NO_FATAL_FAILURE(Open(slow));
    wait = cal->ECalWaitForm();
    InWizard([&](TCustomWizard& w) {
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_ECAL));
        const std::function<void()> cancels[] = {
            [&] { QTest::mouseClick(ButtonOf(*wait, "Отмена"), Qt::LeftButton); },
            [&] { QTest::keyClick(wait, Qt::Key_Escape); },
        };
        for (std::size_t i = 0; i < std::size(cancels); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) cal->OnECalKitLoad();  // the kit page asks again
            ASSERT_TRUE(PumpUntil([&] { return wait->isVisible(); }, 5000));
            // Only the wait window takes input meanwhile; its Cancel does.
            EXPECT_TRUE(ButtonOf(*wait, "Отмена")->isEnabled());
            EXPECT_FALSE(w.isEnabled() && QApplication::activeModalWidget() == &w);
            cancels[i]();
            EXPECT_FALSE(wait->isVisible());
            EXPECT_TRUE(w.isEnabled());
            EXPECT_EQ(QApplication::activeModalWidget(), &w);
        }
        EXPECT_TRUE(cal->ECalTempFile().empty());
    });
}

// Custom order by keyboard: the tree picks a step, Tab goes on to the page's row buttons and then to the
// wizard's buttons, Space on a row measures it; the tree stays on the step measured, and Back over measured
// steps asks first (its default, No, keeps them).
TEST_F(HostWizard, CustomOrderByKeyboardKeepsItsPlaceAndItsMeasuredSteps)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    InWizard([&](TCustomWizard& w) {
        w.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_CUSTOM));
        ASSERT_NO_FATAL_FAILURE(ChooseOnePort(w));
        auto* user = FrameOf<TFrameUserCalibration>(w);
        ASSERT_TRUE(user);
        TStepView* tree = w.StepTree();
        ASSERT_TRUE(tree->StepItem(1));
        // The first step by mouse: the tree's cursor is then on that step, not on the port above it.
        QTest::mouseClick(user->RowButton(0), Qt::LeftButton);
        ASSERT_TRUE(cal->Measuring());
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000));
        EXPECT_TRUE(tree->IsStepMarked(0));
        EXPECT_EQ(tree->currentItem(), tree->StepItem(0));
        // The second step, picked with the arrows.
        tree->setFocus();
        for (int guard = 0; guard < 8 && tree->SelectedStep() != 1; ++guard) QTest::keyClick(tree, Qt::Key_Down);
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS + 1);
        // Tab from the tree: the rows, then Back, (Next,) Cancel; Shift+Tab from the first row is the tree.
        std::vector<QWidget*> visited;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.push_back(QApplication::focusWidget());
        }
        ASSERT_FALSE(visited.empty());
        EXPECT_EQ(visited[0], user->RowButton(0));
        const auto at = [&](QWidget* x) { return std::find(visited.begin(), visited.end(), x) - visited.begin(); };
        EXPECT_LT(at(user->RowButton(0)), at(w.BackButton()));
        EXPECT_LT(at(w.BackButton()), at(w.CancelButton()));
        EXPECT_LT(at(w.CancelButton()), std::ptrdiff_t(visited.size()));
        user->RowButton(0)->setFocus();
        QTest::keyClick(user->RowButton(0), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), tree);
        // Space on the first row measures the step; the page stays, the tree on that step.
        QTest::keyClick(tree, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), user->RowButton(0));
        QTest::keyClick(user->RowButton(0), Qt::Key_Space);
        ASSERT_TRUE(cal->Measuring());
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000));
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS + 1);
        EXPECT_TRUE(tree->IsStepMarked(1));
        EXPECT_EQ(tree->currentItem(), tree->StepItem(1));
        // Back asks; No keeps the page and what it measured.
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        w.BackButton()->setFocus();
        QTest::keyClick(w.BackButton(), Qt::Key_Space);
        EXPECT_TRUE(boxes->Has("будут потеряны")) << ::testing::PrintToString(boxes->Texts());
        EXPECT_EQ(cal->WizardStep(), SETUP_STEPS + 1);
        EXPECT_TRUE(tree->IsStepMarked(1));
        EXPECT_TRUE(cal->GetCalibrationParams()->Calibration);
    });
}

// Return goes on wherever the wizard waits: a button of a page (the kit list's) that has been pressed or
// has the keyboard does not take Return from Next; a held Return does not go on by itself.
TEST_F(HostWizard, ReturnOnAPageButtonGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    InWizard([&](TCustomWizard& w) {
        w.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        auto* m = FrameOf<TFrameCalibrationMethod>(w);
        ASSERT_TRUE(m);
        m->Button(CALMODE_GUIDED)->click();
        // The repeats of a held Return do nothing (a measurement or a wait may have ended meanwhile); a
        // fresh press goes on.
        w.NextButton()->setFocus();
        for (bool repeat : {true, false}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", repeat);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", repeat);
            QApplication::sendEvent(QApplication::focusWidget(), &release);
            EXPECT_EQ(cal->WizardStep(), repeat ? 0u : 1u) << repeat;
        }
        ASSERT_EQ(cal->WizardStep(), 1u);
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        kit->Ports()->button(1)->click();
        kit->ConnectorBox(0)->setCurrentIndex(kit->ConnectorBox(0)->findText("3,5/SMA", Qt::MatchStartsWith));
        ASSERT_GT(kit->KitBox(0)->count(), 0);
        for (QPushButton* b : kit->findChildren<QPushButton*>())
            EXPECT_FALSE(b->autoDefault() || b->isDefault()) << b->text().toStdString();
        // A kit list opened by Return would be closed at once; the page must not have opened it.
        int opened = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (top && top != &w) {
                ++opened;
                if (auto* d = qobject_cast<QDialog*>(top)) d->reject();
            }
        });
        closer.start(20);
        kit->KitListButton()->setFocus();
        QTest::keyClick(kit->KitListButton(), Qt::Key_Return);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(cal->WizardStep(), 2u) << w.Text().toStdString() << ::testing::PrintToString(boxes->Texts());
    });
}

// A cancelled reading of the calibrator's description is not applied: the calibrator stops reading, a
// description that comes all the same is not taken, and the log says the reading was cancelled.
TEST_F(HostWizard, CancelledCalibratorReadingIsNotApplied)
{
    const std::string scheme = "calibration/plugin/tests/schemes/ecal_vx7.sms";
    const std::string slow = SlowCalibratorScheme(scheme, "1500", ::testing::TempDir() + "/ecal_read1500.sms");
    ASSERT_FALSE(slow.empty());
    ASSERT_NO_FATAL_FAILURE(Open(slow));
    TFormEcalWait* wait = cal->ECalWaitForm();
    ASSERT_TRUE(wait);
    InWizard([&](TCustomWizard& w) {
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_ECAL));
        auto* kit = FrameOf<TFrameKitSetup>(w);
        ASSERT_TRUE(kit);
        ASSERT_TRUE(PumpUntil([&] { return wait->isVisible(); }, 5000));
        QTest::keyClick(wait, Qt::Key_Escape);
        EXPECT_TRUE(Logged("чтение описания электронного калибратора отменено"));
        EXPECT_TRUE(PumpUntil([&] { return Logged("чтение описания прервано"); }, 5000));
        // A description on its way when the user cancelled is not taken.
        CStringPacket late(ReadAll("calibration/plugin/tests/schemes/ecal_vx7.okf"));
        bool handled = false;
        cal->OnECalData(nullptr, &late, handled);
        EXPECT_TRUE(Logged("после отмены"));
        // Past the calibrator's reading time nothing has come: the page is still empty.
        EXPECT_FALSE(PumpUntil([&] { return kit->OwnKit() != 0 || !cal->ECalTempFile().empty(); }, 2500));
        EXPECT_EQ(kit->KitBox(0)->count(), 0);
        EXPECT_FALSE(wait->isVisible());
        EXPECT_TRUE(w.isEnabled());
    });
}

// A message box is at least as wide as its caption and the window frame's buttons: the window manager cuts
// no title.
TEST(HostMessageBoxes, AreAsWideAsTheirCaptions)
{
    TestApp();
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    for (const char* caption : {"Калибровка выходной мощности", "Ошибка при открытии файла", "Мастер калибровки VX7"}) {
        SCOPED_TRACE(caption);
        int width = 0, needed = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            width = box->width();
            needed = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 100;
            box->done(QMessageBox::Ok);
        });
        platform::MessageBox("OK", caption, platform::MB_OK | platform::MB_ICONERROR);
        EXPECT_GE(width, needed);
    }
    platform::SetMessageBoxService(nullptr);
}

// The step pages keep the wizard's size: the setup pages it has passed (a wide kit page for two ports) do not
// widen it beside the step tree, so it stays within the host's window.
TEST_F(HostWizard, StepPagesKeepTheWizardsWidth)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    InWizard([&](TCustomWizard& w) {
        const int width = w.width();
        EXPECT_LE(width, window->width());
        auto* m = FrameOf<TFrameCalibrationMethod>(w);
        ASSERT_TRUE(m);
        m->Button(CALMODE_GUIDED)->click();
        for (unsigned page = 0; page < SETUP_STEPS; ++page) {
            w.NextButton()->click();
            ASSERT_EQ(cal->WizardStep(), page + 1) << w.Text().toStdString();
        }
        ASSERT_TRUE(w.StepTree()->isVisible());
        // The layout settles in the event loop: a grow would come within it.
        EXPECT_FALSE(PumpUntil([&] { return w.width() != width; }, 300)) << w.width();
    });
}

// Keys during a guided measurement that waits for its settling: fresh presses of Return and Space do nothing
// while it measures, and a Return held through its end does not measure the next step.
TEST_F(HostWizard, KeysDuringASettlingMeasurementAreInert)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    cal->Wizard().SetSettleTime(300);
    const auto press = [](Qt::Key k, bool repeat) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_Space ? " " : "\r", repeat);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, k == Qt::Key_Space ? " " : "\r", repeat);
        QApplication::sendEvent(target, &up);
    };
    InWizard([&](TCustomWizard& w) {
        w.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &w; }, 2000));
        ASSERT_NO_FATAL_FAILURE(ChooseMethodAndKit(w, CALMODE_GUIDED));
        ASSERT_NO_FATAL_FAILURE(ChooseOnePort(w));
        w.NextButton()->setFocus();
        press(Qt::Key_Return, false);
        ASSERT_TRUE(cal->Measuring());
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) press(k, false);
        EXPECT_TRUE(cal->Measuring());
        EXPECT_EQ(cal->WizardStep(), SETUP_STEPS);
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 10000));
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS + 1);
        // The key still held: its repeats reach Next, which has the keyboard back.
        for (int i = 0; i < 3; ++i) press(Qt::Key_Return, true);
        EXPECT_FALSE(cal->Measuring());
        EXPECT_EQ(cal->WizardStep(), SETUP_STEPS + 1);
    });
}

}  // namespace

// A receiver calibration's offset as its file keeps it.
double PowerOffset(CCustomCalibration& c)
{
    pugi::xml_document d;
    pugi::xml_node root = d.append_child("calibData");
    if (c.Serialize(root) != 0) return std::nan("");
    return root.select_node("calibration/param/@power_offset").attribute().as_double(std::nan(""));
}

// The receivers dialog, a receiver calibrated with an offset typed in it, then again with the offset typed away: the
// dialog goes on showing the offset its runs take (a run's end must not show one offset while «Калибровка» takes
// another), and the second run takes the 0 the user typed.
TEST_F(HostWizard, ARunAgainInTheReceiversDialogTakesTheOffsetItShows)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    auto* dialog = dynamic_cast<TFormReceiversCalibration*>(cal->ReceiversDialog());
    ASSERT_TRUE(dialog);
    auto* a1 = cal->GetCalibration("RCVA1");
    ASSERT_TRUE(a1);
    double shown = std::nan(""), first = std::nan("");
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeModalWidget() == dialog; }, 2000));
        dialog->ComboBoxRcv->setCurrentIndex(0);  // A1
        dialog->CBCalMode->setChecked(false);     // the nominal level: the offset counts
        dialog->MSEOffset->setFocus();
        dialog->MSEOffset->selectAll();
        QTest::keyClicks(dialog->MSEOffset, "2,5");
        QTest::keyClick(dialog->MSEOffset, Qt::Key_Tab);
        dialog->ButtonCal->click();  // the run; its questions get their default answers
        first = PowerOffset(*a1);
        // The user takes the offset away for the second run: types 0 where the field shows the offset.
        shown = dialog->MSEOffset->GetValue();
        dialog->MSEOffset->setFocus();
        dialog->MSEOffset->selectAll();
        QTest::keyClicks(dialog->MSEOffset, "0");
        QTest::keyClick(dialog->MSEOffset, Qt::Key_Tab);
        dialog->CBCalMode->setChecked(false);
        dialog->ButtonCal->click();
        dialog->ButtonOK->click();
    });
    cal->OnReceiversCalibrationClick(nullptr);
    EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->Texts());
    EXPECT_EQ(first, 2.5);
    EXPECT_EQ(shown, 2.5) << "after the first run the dialog showed another offset than the one it took";
    EXPECT_EQ(PowerOffset(*a1), 0) << "the second run took another offset than the one typed";
}

namespace {

AutoPtr<IAutomationObject> CalibratorOf(CRootSchemeManager& root)
{
    AutoPtr<IAutomationObject> scheme = root.GetAutomationInterface();
    Variant v;
    if (!scheme || FAILED(scheme->GetProperty("Plugin", {Variant("correctix")}, v))) return {};
    return v.AsObject();
}

class CTestKits : public ICalKitList {
public:
    int GetKitCount() override { return int(kits.size()); }
    SKit GetKit(int index) override { return index >= 0 && index < GetKitCount() ? kits[std::size_t(index)] : SKit{}; }
    void UpdateKitList() override {}
    bool AddKit(const std::string&, bool) override { return false; }
    bool RemoveKit(int) override { return false; }
    std::vector<SKit> kits;
};

}  // namespace

// A script's run in the host's window takes the kit and connector the script named, resolved against that kit
// as without a window, or is refused saying why. The wizard's page put a connector its list lacked (a guide named
// by its media, a gender the kit has not) on the list's first entry and the kit of that one: the run went on with
// another kit's standards and the script was told it had started.
TEST_F(HostWizard, AScriptsRunInTheWindowTakesTheKitAndConnectorItNamed)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    const std::string coaxial = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
    // The example kit's standards on a guide of 500 × 200 mm (cut-off below the sweep), as the kit editor
    // stores a guide: without a type.
    std::string text = ReadAll(coaxial);
    const std::string line = "<connector type=\"3,5/SMA\" media=\"coaxial\" gender=\"0\" width=\"0.023\" "
                             "height=\"0.01\" radius=\"0.001\"";
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, line.size(), "<connector media=\"waveguide\" gender=\"2\" width=\"0.5\" height=\"0.2\" radius=\"0\"");
    const std::string dir = ::testing::TempDir() + "/host_wizard_kits." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string guided = dir + "/guide.okf";
    std::ofstream(guided) << text;
    const SEConnector sma{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"}, guide{2, 0.5, 0.2, 0, "", "waveguide"};
    CTestKits kits;
    kits.kits = {SKit{"Коаксиальный", "1", coaxial, {sma}, "", "SOLT"}, SKit{"Волноводный", "2", guided, {guide}, "", "SOLT"}};
    cal->SetKitList(&kits);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    const struct {
        const char* kit;
        const char* connector;
        HRESULT result;
        const std::string* file;  // taken
        const SEConnector* taken;
        const char* said;
    } rows[] = {
        {"Волноводный №2", "  waveguide", S_OK, &guided, &guide, ""},
        {"Коаксиальный №1", "3,5/SMA розетка", S_OK, &coaxial, &sma, ""},
        {"Коаксиальный №1", "3,5/SMA вилка", E_FAIL, nullptr, nullptr, "не содержит соединитель «3,5/SMA вилка»"},
        {"Коаксиальный №1", "N розетка", E_FAIL, nullptr, nullptr, "не содержит соединитель «N розетка»"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kit) + " " + row.connector);
        const std::size_t before = boxes->Texts().size();
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::QSOLT1)}), S_OK);
        for (int port = 0; port < 2; ++port) {
            ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant(row.kit)}), S_OK);
            ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant(row.connector)}), S_OK);
        }
        EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), row.result);
        const SCalParams& p = *cal->GetCalibrationParams();
        if (row.result == S_OK) {
            EXPECT_TRUE(cal->Wizard().Active());
            EXPECT_EQ(p.KitFileName[0], *row.file);
            EXPECT_TRUE(IsSameConnector(p.Connectors[0], *row.taken)) << p.Connectors[0].type << " " << p.Connectors[0].gender;
            EXPECT_EQ(boxes->Texts().size(), before) << ::testing::PrintToString(boxes->Texts());
        } else {
            EXPECT_FALSE(cal->Wizard().Active());
            EXPECT_EQ(p.KitHandle, 0);
            const auto all = boxes->Texts();
            const std::vector<std::string> texts(all.begin() + std::ptrdiff_t(before), all.end());
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const std::string& t) { return t.find(row.said) != std::string::npos; }))
                << ::testing::PrintToString(texts);
        }
        if (cal->Wizard().Active()) cal->CancelWizard();
    }
    cal->SetKitList(cal->FolderKitList());
}

// A script that names its kit for one port only: the kit serves every port of the run, as without a window, or
// the run is refused as there. The window's page gave the other port the first kit of its list that holds the
// port's connector, another kit: the run went on with that kit's standards at the port, reported as started.
TEST_F(HostWizard, AScriptsKitNamedForOnePortIsTheOnlyKitOfTheRun)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    const std::string named = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
    // Another kit of the same connector, listed first, whose open differs.
    std::string text = ReadAll(named);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"label=\"Пример: набор SOLT 3,5 мм\"", "label=\"Другой\""},
                                   {"label=\"ХХ\" sn=\"EX-1-O\"", "label=\"ХХ\" sn=\"OT-1-O\""},
                                   {"delay=\"29.24\"", "delay=\"61.5\""}}) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    const std::string dir = ::testing::TempDir() + "/host_wizard_one_kit." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string other = dir + "/other.okf";
    std::ofstream(other) << text;
    const SEConnector sma{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    CTestKits kits;
    kits.kits = {SKit{"Другой", "", other, {sma}, "", "SOLT"}, SKit{"Пример", "1", named, {sma}, "", "SOLT"}};
    cal->SetKitList(&kits);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    const struct {
        int method;
        int kitPort;  // the one port the script names the kit for
        HRESULT result;
    } rows[] = {
        {correctix_automation::SOLT, 0, S_OK},
        {correctix_automation::SOLT, 1, S_OK},
        // A port-1 method whose kit is named for port 2 only names no kit for its port: refused, as without a window.
        {correctix_automation::QSOLT1, 1, E_FAIL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "method " << row.method << ", kit named for port " << row.kitPort + 1);
        // A record that names no kit yet (a first run of a new profile).
        SCalParams& p = *cal->GetCalibrationParams();
        p.KitFileName[0].clear();
        p.KitFileName[1].clear();
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(row.method)}), S_OK);
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(row.kitPort), Variant("Пример №1")}), S_OK);
        for (int port = 0; port < 2; ++port)
            ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
        EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), row.result);
        if (row.result == S_OK) {
            ASSERT_TRUE(p.KitHandle);
            EXPECT_EQ(GetKitParameter(p.KitHandle, "label"), "Пример: набор SOLT 3,5 мм");
            for (int s = 0; s < EbkGetStandardCount(p.KitHandle); ++s) {
                EbkHandle h = 0;
                ASSERT_EQ(EbkGetStandard(p.KitHandle, s, &h), 0);
                EXPECT_EQ(GetKitParameter(h, "sn").rfind("EX-1", 0), 0u) << GetKitParameter(h, "sn");
            }
        } else {
            EXPECT_FALSE(cal->Wizard().Active());
        }
        if (cal->Wizard().Active()) cal->CancelWizard();
    }
    cal->SetKitList(cal->FolderKitList());
}

// The user's own page after a script's run: «Назад» back to the kit page shows the kit the run used on every
// port, and «Далее» from there runs with it. The script named its kit for port 1 only; the page gave port 2
// the first kit of its list holding the connector, another kit, and «Далее» joined the two.
TEST_F(HostWizard, TheKitPageAfterAScriptsRunShowsAndUsesTheKitTheRunUsed)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    const std::string named = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
    std::string text = ReadAll(named);
    const std::string from = "label=\"Пример: набор SOLT 3,5 мм\"";
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "label=\"Другой\"");
    const std::string dir = ::testing::TempDir() + "/host_wizard_page_after." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string other = dir + "/other.okf";
    std::ofstream(other) << text;
    const SEConnector sma{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    CTestKits kits;
    kits.kits = {SKit{"Другой", "", other, {sma}, "", "SOLT"}, SKit{"Пример", "1", named, {sma}, "", "SOLT"}};
    cal->SetKitList(&kits);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    SCalParams& p = *cal->GetCalibrationParams();
    p.KitFileName[0].clear();
    p.KitFileName[1].clear();
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::SOLT)}), S_OK);
    ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("Пример №1")}), S_OK);
    for (int port = 0; port < 2; ++port)
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), S_OK);
    ASSERT_TRUE(p.KitHandle);
    ASSERT_EQ(GetKitParameter(p.KitHandle, "label"), "Пример: набор SOLT 3,5 мм");
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = qobject_cast<TCustomWizard*>(QApplication::activeModalWidget());
        if (!w || ran) return;
        ran = true;
        poll.stop();
        ASSERT_EQ(cal->WizardStep(), SETUP_STEPS);
        w->BackButton()->click();
        w->BackButton()->click();
        ASSERT_EQ(cal->WizardStep(), 1u);
        auto* kit = FrameOf<TFrameKitSetup>(*w);
        ASSERT_TRUE(kit);
        for (int port = 0; port < 2; ++port) EXPECT_EQ(kit->KitBox(port)->currentText().toStdString(), "Пример №1") << port;
        w->NextButton()->click();
        ASSERT_EQ(cal->WizardStep(), 2u) << ::testing::PrintToString(boxes->Texts());
        ASSERT_TRUE(p.KitHandle);
        EXPECT_EQ(GetKitParameter(p.KitHandle, "label"), "Пример: набор SOLT 3,5 мм");
        cal->CancelWizard();
    });
    poll.start();
    EXPECT_TRUE(PumpUntil([&] { return ran && !cal->Wizard().Active(); }, 5000));
    poll.stop();
    if (cal->Wizard().Active()) cal->CancelWizard();
    cal->SetKitList(cal->FolderKitList());
}
