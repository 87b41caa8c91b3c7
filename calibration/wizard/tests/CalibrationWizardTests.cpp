#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Assert.h>
#include <Log.h>
#include <MessageBox.h>
#include <SafeObject.h>

#include "CalHelpers.h"
#include "Calibration.h"
#include "CalibrationWizard.h"
#include "ConversionZ.h"
#include "Etalonbank.h"
#include "HeadlessWizard.h"
#include "SweepParameters.h"
#include "WizardFakes.h"

namespace {

// The kit page opens an empty kit of its own and hands it over; the calibration page picks the test
// calibration.
class CFakeKitFrame : public IKitSetupFrame {
public:
    void SetParams(SCalParams* p) override
    {
        if (!p && own) {
            EbkUnloadKit(own);
            own = 0;
        }
    }
    int ApplyParams(SCalParams& p) override
    {
        if (result != 0) return result;
        if (p.KitHandle) EbkUnloadKit(p.KitHandle);
        EbkHandle h = 0;
        EbkCreateKit(&h, nullptr);
        p.KitHandle = h;
        return 0;
    }
    void SetECalConnected(bool) override {}
    int LoadECalKit(const std::string&) override { return 0; }
    void OnLoadKitClick() override {}
    int own = 0;
    int result = 0;
};

class CFakeCalFrame : public ICalibrationFrame {
public:
    void SetParameters(SCalParams&) override {}
    int ApplyParams(SCalParams& p) override
    {
        if (result != 0) return result;
        p.Calibration = cal;
        return 0;
    }
    CCustomCalibration* cal = nullptr;
    int result = 0;
};

class CFakeFrames : public IWizardFrames {
public:
    IMethodFrame& Method() override { return method; }
    IKitSetupFrame& KitSetup() override { return kit; }
    ICalibrationFrame& CalibrationSetup() override { return calibration; }
    IUserCalibrationFrame* CreateUserFrame(CCustomCalibration* c, SCalParams& p, std::function<void()> onMeasure) override
    {
        user = std::make_unique<CHeadlessUserFrame>(c, &p, std::move(onMeasure));
        return user.get();
    }
    void DestroyUserFrame(IUserCalibrationFrame*) override { user.reset(); }
    CHeadlessMethodFrame method;
    CFakeKitFrame kit;
    CFakeCalFrame calibration;
    std::unique_ptr<CHeadlessUserFrame> user;
};

// Message boxes: every text, and whether the data lock was free when one was shown.
class CBoxes : public platform::IMessageBoxService {
public:
    explicit CBoxes(CSafeObject& lock) : m_lock(lock) {}
    int Show(const std::string& text, const std::string&, unsigned f) override
    {
        texts.push_back(text);
        flags.push_back(f);
        lockedBoxes += !LockFree(m_lock);
        if (answers.empty()) return platform::IDOK;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void ShowAsync(const std::string& text, const std::string& c, unsigned f) override { Show(text, c, f); }
    std::vector<std::string> texts;
    std::vector<unsigned> flags;
    std::vector<int> answers;  // the next questions' answers; then OK (which is no Yes)
    int lockedBoxes = 0;

private:
    CSafeObject& m_lock;
};

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<CBoxes>(core.lock);
        platform::SetMessageBoxService(boxes);
        frames.calibration.cal = &cal;
        core.calibrations = {&cal, &other};
        wizard.SetSettleTime(0);
    }
    void TearDown() override
    {
        EXPECT_EQ(boxes->lockedBoxes, 0) << "a message box was shown under the data lock";
        EXPECT_EQ(core.unlockedWrites, 0) << "a measurement-control field was written without the data lock";
        wizard.CancelWizard();
        platform::SetMessageBoxService(nullptr);
        if (kit) EbkUnloadKit(kit);
    }
    // Two-port steps: a reflection at each port, then a thru.
    void AddSteps(int count, std::uint8_t kind = 0)
    {
        for (int i = 0; i < count; ++i) {
            CCalibrationMeasurement* m = cal.AddMeasurement(i == 2 ? "transmission" : "reflection", i % 2);
            CCalibrationMeasurement* m1 = i == 2 ? cal.AddMeasurement("transmission", 1) : nullptr;
            if (kit) m->SetStandard(StandardWith(5, 0.01, 1));
            cal.AddStep(m, m1, nullptr, nullptr, kind, "", "");
        }
    }
    int StandardWith(int code, double switchTime, int type)
    {
        EbkHandle s = 0;
        EbkAddStandard(kit, &s);
        StandardRecord r{};
        EbkGetStandardParams(s, &r);
        r.ecalCode = code;
        r.switchTime = switchTime;
        r.type = type;
        EbkSetStandardParams(s, &r);
        standards.push_back(s);
        return s;
    }
    // The data path's end of the measurement now running.
    void EndStep() { wizard.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100); }

    CFakeCore core;
    CHeadlessWizardWindow window;
    CFakeFrames frames;
    CCalibrationWizard wizard{core, window, frames};
    CTestCalibration cal, other{"SP1"};
    std::shared_ptr<CBoxes> boxes;
    EbkHandle kit = 0;
    std::vector<EbkHandle> standards;
};

TEST_F(WizardTest, GuidedRunMeasuresEveryStepAndFinishesAfterStoringTheResult)
{
    AddSteps(3);
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
    EXPECT_EQ(core.deviceTables, 1);
    EXPECT_GT(window.View().treeWidth, 0);
    EXPECT_EQ(window.View().caption, "Шаг 1 из 3");
    EXPECT_EQ(wizard.GetStepDescription(), "Подключите нагрузку на порт 1.");
    const EbkHandle kitOfRun = core.params.KitHandle;
    ASSERT_NE(kitOfRun, 0);
    for (unsigned step = 0; step < 3; ++step) {
        ASSERT_TRUE(wizard.NextStep());
        EXPECT_TRUE(wizard.Measuring());
        EXPECT_NE(core.run, 0u);
        EXPECT_FALSE(wizard.NextStep());  // a script cannot end a step without its data
        EXPECT_TRUE(wizard.Measuring());
        EXPECT_EQ(core.runs.back(), 7);  // both ports
        // Progress alone moves the bar; the end of the step moves the page on.
        wizard.WindowProc(WM_HAVE_DATA_NOTIFY, 0, 40);
        EXPECT_DOUBLE_EQ(window.View().progress, 0.4);
        EXPECT_EQ(wizard.Page(), SETUP_STEPS + step);
        EndStep();
        EXPECT_EQ(wizard.Page(), SETUP_STEPS + step + 1);
        EXPECT_FALSE(wizard.Measuring());
        EXPECT_EQ(core.stepEnds, int(step) + 1);
    }
    EXPECT_TRUE(window.View().lastStep);
    EXPECT_EQ(window.View().caption, "Калибровка завершена");
    EXPECT_EQ(cal.checks, 1);
    core.ecalConnected = true;
    ASSERT_TRUE(wizard.NextStep());
    EXPECT_EQ(cal.stores, 1);
    EXPECT_EQ(core.params.KitHandle, 0);
    EXPECT_EQ(core.params.Calibration, nullptr);
    EXPECT_FALSE(core.ecalConnected);
    EXPECT_EQ(other.lastMask, int(cal.GetCorrectionMask()));
    EXPECT_TRUE(core.correction);
    EXPECT_EQ(window.View().modalResult, 1);
    EXPECT_FALSE(wizard.Active());
    EXPECT_FALSE(wizard.NextStep());  // no run any more
}

// A mixer run whose local oscillator never answered was measured without it: the final page says so,
// whatever its verdict; with the oscillator there it says nothing of it.
TEST_F(WizardTest, FinalPageSaysWhenTheMixersLocalOscillatorDidNotAnswer)
{
    AddSteps(1);
    core.mixer = &cal;
    for (int verdict : {APPLY_OK, APPLY_FAILED, APPLY_MISSING_POINT, APPLY_NO_CONTRAST})
        for (bool missing : {false, true}) {
            SCOPED_TRACE(::testing::Message() << verdict << " " << missing);
            cal.checkResult = verdict;
            core.loMissing = missing;
            ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
            ASSERT_TRUE(wizard.NextStep());
            EndStep();
            ASSERT_TRUE(window.View().lastStep);
            EXPECT_EQ(window.View().text.find("гетеродина") != std::string::npos, missing) << window.View().text;
            wizard.CancelWizard();
        }
}

// A mixer run never restarts the sweep that ran before it: the final page says so, and a cancel, which
// closes the wizard, says it in the log. A sweep that did not run, or any other calibration, is not mentioned.
TEST_F(WizardTest, MixerRunSaysTheSweepThatRanBeforeStaysStopped)
{
    AddSteps(1);
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    struct Case {
        bool mixer, running, told;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.mixer << c.running);
        core.mixer = c.mixer ? &cal : nullptr;
        core.deviceRunning = c.running;
        log.clear();
        ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
        ASSERT_TRUE(wizard.NextStep());
        EndStep();
        ASSERT_TRUE(window.View().lastStep);
        EXPECT_EQ(window.View().text.find("сканирование") != std::string::npos, c.told) << window.View().text;
        const int resumes = core.resumes;
        wizard.CancelWizard();
        EXPECT_EQ(core.resumes > resumes, c.running && !c.mixer);
        const bool logged = std::any_of(log.begin(), log.end(), [](const std::string& t) {
            return t.find("сканирование") != std::string::npos;
        });
        EXPECT_EQ(logged, c.told);
    }
    UnsubscribeLog(id);
}

// The run the wizard interrupted comes back as the kind it was: one sweep stays one sweep, a continuous run
// stays continuous, whether the wizard ends by its final page and "Готово" or by a cancel.
TEST_F(WizardTest, TheRunRestoredKeepsItsKind)
{
    AddSteps(1);
    core.deviceRunning = true;
    const std::uint16_t kinds[] = {RUN_REPEAT, std::uint16_t(RUN_REPEAT | (1u << RUN_COUNT_SHIFT))};
    for (const std::uint16_t kind : kinds) {
        for (const bool finish : {true, false}) {
            SCOPED_TRACE(testing::Message() << kind << (finish ? " finish" : " cancel"));
            core.runKind = kind;
            ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
            core.runKind = RUN_REPEAT;  // the wizard's own runs change what the device runs
            ASSERT_TRUE(wizard.NextStep());
            EndStep();
            ASSERT_TRUE(window.View().lastStep);
            if (finish)
                ASSERT_TRUE(wizard.NextStep());
            else
                wizard.CancelWizard();
            EXPECT_FALSE(wizard.Active());
            ASSERT_FALSE(core.resumeFlags.empty());
            for (const std::uint16_t flags : core.resumeFlags) EXPECT_EQ(flags, kind);
            core.resumeFlags.clear();
        }
    }
}

TEST_F(WizardTest, StaleEndNoticesDoNothing)
{
    AddSteps(3);
    // Each way a measurement can end before its notice arrives; the notice then names an old number.
    struct SCase {
        const char* what;
        std::function<void(CCalibrationWizard&)> interrupt;
    };
    const SCase cases[] = {
        {"abort", [](CCalibrationWizard& w) { w.OnAbortMeasure(); }},
        {"back", [](CCalibrationWizard& w) { w.Back(); }},
        {"measured again", [](CCalibrationWizard& w) { w.OnAbortMeasure(), w.Next(false, true); }},
        {"page picked", [](CCalibrationWizard& w) { w.OnSetStep(1); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
        ASSERT_TRUE(wizard.Next(false, true));
        const unsigned old = core.run;
        c.interrupt(wizard);
        const unsigned page = wizard.Page();
        const bool measuring = wizard.Measuring();
        const std::size_t runs = core.runs.size();
        const int stops = core.stops, ends = core.stepEnds;
        wizard.WindowProc(WM_HAVE_DATA_NOTIFY, old, 100);
        EXPECT_EQ(wizard.Page(), page);
        EXPECT_EQ(wizard.Measuring(), measuring);
        EXPECT_EQ(core.runs.size(), runs);
        EXPECT_EQ(core.stops, stops);
        EXPECT_EQ(core.stepEnds, ends);
        wizard.CancelWizard();
    }
    // After Cancel the number of the last run means nothing either.
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    ASSERT_TRUE(wizard.Next(false, true));
    const unsigned old = core.run;
    wizard.CancelWizard();
    wizard.WindowProc(WM_HAVE_DATA_NOTIFY, old, 100);
    EXPECT_EQ(core.stepEnds, 0);
    EXPECT_FALSE(wizard.Active());
    // Run numbers are never 0 and never repeat within the wizard's life.
    EXPECT_NE(old, 0u);
}

TEST_F(WizardTest, FinishThatCannotStoreChangesNothing)
{
    AddSteps(1);
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    ASSERT_TRUE(wizard.Next(false, true));
    EndStep();
    ASSERT_TRUE(window.View().lastStep);
    core.ecalConnected = true;
    core.tempFile = (std::filesystem::temp_directory_path() / "wizard_ecal_test.okf").string();
    std::ofstream(core.tempFile) << "x";
    cal.storeResult = -1;
    const EbkHandle kitOfRun = core.params.KitHandle;
    EXPECT_FALSE(wizard.Next(false, true));
    EXPECT_FALSE(boxes->texts.empty());
    EXPECT_EQ(core.params.KitHandle, kitOfRun);
    EXPECT_EQ(core.params.Calibration, &cal);
    EXPECT_TRUE(core.ecalConnected);
    EXPECT_TRUE(std::filesystem::exists(core.tempFile));
    EXPECT_EQ(other.lastMask, -1);
    EXPECT_FALSE(core.correction);
    EXPECT_TRUE(window.View().lastStep);
    EXPECT_TRUE(wizard.Active());
    // Cancel then removes what the run had.
    wizard.CancelWizard();
    EXPECT_FALSE(std::filesystem::exists(core.tempFile));
    EXPECT_EQ(core.params.KitHandle, 0);
}

// A failed fit is offered with its warning, and "Готово" applies it: the calibration is completed with the
// terms as computed and the run ends as after any calibration.
TEST_F(WizardTest, AFailedFitIsAppliedDespiteTheWarning)
{
    AddSteps(1);
    cal.checkResult = cal.storeResult = -1;
    cal.completesOnStore = true;
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    ASSERT_TRUE(wizard.Next(false, true));
    EndStep();
    EXPECT_TRUE(window.View().errorState);
    EXPECT_NE(window.View().text.find("несмотря на предупреждение"), std::string::npos) << window.View().text;
    EXPECT_TRUE(wizard.Next(false, true));
    EXPECT_FALSE(wizard.Active());
    EXPECT_EQ(core.params.Calibration, nullptr);
    EXPECT_TRUE(core.correction);
    EXPECT_EQ(other.lastMask, 15);
    EXPECT_TRUE(boxes->texts.empty()) << ::testing::PrintToString(boxes->texts);
}

TEST_F(WizardTest, FinalPageThatCannotFinishRefusesNext)
{
    AddSteps(1);
    struct SCase {
        bool allMeasured;
        int check;
        bool finishes;
    };
    const SCase cases[] = {{false, 0, false}, {true, -3, false}, {true, -2, false}, {true, -1, true}, {true, 0, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.allMeasured) + " " + std::to_string(c.check));
        cal.allMeasured = c.allMeasured;
        cal.checkResult = c.check;
        ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
        ASSERT_TRUE(wizard.Next(false, true));
        EndStep();
        EXPECT_TRUE(window.View().errorState == !(c.check == 0 && c.allMeasured));
        EXPECT_EQ(window.View().allowForward, c.finishes);
        EXPECT_EQ(wizard.NextStep(), c.finishes);
        EXPECT_EQ(wizard.Active(), !c.finishes);
        wizard.CancelWizard();
    }
}

// What the calibration tells beyond its verdict is on the final page: the reason a result is refused (with
// "Готово" disabled), or what a failed fit applied despite the warning will not produce.
TEST_F(WizardTest, FinalPageShowsWhatTheCalibrationTells)
{
    AddSteps(1);
    const struct {
        int check;
        bool finishes;
    } cases[] = {{APPLY_REFUSED, false}, {APPLY_FAILED, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        cal.checkResult = c.check;
        cal.note = "Причина, названная калибровкой.";
        ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
        ASSERT_TRUE(wizard.Next(false, true));
        EndStep();
        ASSERT_TRUE(window.View().lastStep);
        EXPECT_TRUE(window.View().errorState);
        EXPECT_NE(window.View().text.find(cal.note), std::string::npos) << window.View().text;
        EXPECT_EQ(window.View().text.find("несмотря на предупреждение") != std::string::npos, c.finishes);
        EXPECT_EQ(window.View().allowForward, c.finishes);
        EXPECT_EQ(wizard.NextStep(), c.finishes);
        wizard.CancelWizard();
    }
    cal.note.clear();
}

TEST_F(WizardTest, OneRunAtATime)
{
    AddSteps(2);
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    const EbkHandle kitOfRun = core.params.KitHandle;
    // A second start keeps the running one as it is.
    EXPECT_FALSE(wizard.RunWizard(CALMODE_GUIDED));
    wizard.OnStart();
    EXPECT_EQ(core.params.KitHandle, kitOfRun);
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
    ASSERT_EQ(boxes->texts.size(), 1u);
    // A request to show it that arrives after the run was cancelled shows nothing.
    wizard.CancelWizard();
    EXPECT_EQ(core.params.KitHandle, 0);
    wizard.WindowProc(WM_SHOW_MODAL, 0, 0);
    EXPECT_FALSE(window.Showing());
    // A start refused on a page ends as Cancel does: no kit kept, a new start possible.
    frames.calibration.result = -1;
    EXPECT_FALSE(wizard.RunWizard(CALMODE_GUIDED));
    EXPECT_EQ(core.params.KitHandle, 0);
    EXPECT_FALSE(wizard.Active());
    frames.calibration.result = 0;
    core.parentShowing = true;
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    ASSERT_EQ(core.posted.size(), 1u);
    wizard.WindowProc(WM_SHOW_MODAL, 0, 0);
    EXPECT_TRUE(window.Showing());
    // The scheme's stop closes it as Cancel does.
    wizard.CloseForStop();
    EXPECT_FALSE(window.Showing());
    EXPECT_EQ(window.View().modalResult, 2);
    EXPECT_EQ(core.params.KitHandle, 0);
}

TEST_F(WizardTest, SetupPagesStayWhenRefused)
{
    // Empty kit list in guided mode: the list is shown, the page stays.
    core.kits = 0;
    EXPECT_FALSE(wizard.RunWizard(CALMODE_GUIDED));
    EXPECT_EQ(core.kitListShown, 1);
    EXPECT_EQ(boxes->texts.at(0), "Список доступных калибровочных наборов пуст!");
    // Automatic mode does not consult it.
    AddSteps(1);
    EXPECT_TRUE(wizard.RunWizard(CALMODE_ECAL));
    wizard.CancelWizard();
    core.kits = 1;
    // A step tree that cannot be built keeps the user on page 2.
    CTestCalibration broken;
    broken.AddStep(nullptr, nullptr, nullptr, nullptr, 0, "", "");
    frames.calibration.cal = &broken;
    const unsigned long reports = AssertReportCount();
    EXPECT_FALSE(wizard.RunWizard(CALMODE_GUIDED));
    EXPECT_GT(AssertReportCount(), reports);
    EXPECT_EQ(core.params.KitHandle, 0);
}

TEST_F(WizardTest, SettlingFollowsModeAndDevice)
{
    EbkCreateKit(&kit, nullptr);
    AddSteps(2);
    wizard.SetSettleTime(5000);
    struct SCase {
        ECalMode mode;
        bool deviceRunning;
        bool pending;
        long long settle;
    };
    const SCase cases[] = {
        {CALMODE_GUIDED, false, false, 5000},  // the user's hand settles
        {CALMODE_GUIDED, true, true, 0},       // a continuous run is not stopped: measured at once
        {CALMODE_ECAL, false, false, 10},      // the calibrator's switch time
        {CALMODE_ECAL, true, false, 10},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(int(c.mode));
        core.deviceRunning = c.deviceRunning;
        core.ecal.clear();
        ASSERT_TRUE(wizard.RunWizard(c.mode));
        ASSERT_TRUE(wizard.Next(true, true));
        EXPECT_EQ(core.start.startPending, c.pending);
        EXPECT_EQ(core.start.settleState, c.pending ? 0 : 1);
        EXPECT_EQ(core.start.settleTime, c.settle);
        if (c.mode == CALMODE_ECAL) {
            EXPECT_EQ(core.ecal, std::vector<int>{5});
        }
        wizard.CancelWizard();
    }
}

TEST_F(WizardTest, AutomaticStepsRunOnAndStopBeforeTheFinalPage)
{
    EbkCreateKit(&kit, nullptr);
    AddSteps(3);
    ASSERT_TRUE(wizard.RunWizard(CALMODE_ECAL));
    EXPECT_EQ(wizard.GetStepDescription(), "Подключите электронный калибратор к портам измерителя.");
    ASSERT_TRUE(wizard.Next(true, true));
    EndStep();  // the next step needs no hand: measured at once, the device keeps running
    EXPECT_TRUE(wizard.Measuring());
    EXPECT_EQ(wizard.Page(), SETUP_STEPS + 1);
    EXPECT_EQ(core.stops, 0);
    EndStep();
    EndStep();  // the last step: the device stops
    EXPECT_EQ(core.stops, 1);
    EXPECT_TRUE(window.View().lastStep);
    // Back from the final page skips steps that need no hand, never below the first step.
    wizard.Back();
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
}

TEST_F(WizardTest, CalibratorValuesAreChecked)
{
    int ms = -1;
    struct SCase {
        double seconds;
        bool ok;
        int ms;
    };
    const SCase cases[] = {{0.0, true, 0},
                           {0.25, true, 250},
                           {-0.1, false, 0},
                           {std::nan(""), false, 0},
                           {std::numeric_limits<double>::infinity(), false, 0},
                           {1e12, false, 0}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        ms = -1;
        EXPECT_EQ(CCalibrationWizard::SwitchTimeMs(c.seconds, ms), c.ok);
        if (c.ok) {
            EXPECT_EQ(ms, c.ms);
        }
    }
    // A standard without a calibrator code (or with one wider than its two bytes), or with a damaged switch
    // time, is never switched to.
    EbkCreateKit(&kit, nullptr);
    for (auto [code, time] : {std::pair{-1, 0.01}, std::pair{70000, 0.01}, std::pair{3, std::nan("")}}) {
        SCOPED_TRACE(code);
        CTestCalibration one;
        CCalibrationMeasurement* m = one.AddMeasurement("reflection", 0);
        m->SetStandard(StandardWith(code, time, 1));
        one.AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
        frames.calibration.cal = &one;
        core.ecal.clear();
        boxes->texts.clear();
        ASSERT_TRUE(wizard.RunWizard(CALMODE_ECAL));
        wizard.Next(true, true);
        EXPECT_TRUE(core.ecal.empty());
        EXPECT_FALSE(wizard.Measuring());
        EXPECT_FALSE(boxes->texts.empty());
        wizard.CancelWizard();
    }
}

TEST_F(WizardTest, TheVerificationLoadIsSwitchedToOnlyWhenTheCalibratorHasItsState)
{
    // The end of an automatic run switches the calibrator to the kit's verification load; a code the
    // calibrator's two-byte state cannot hold would show another state as that load.
    EbkCreateKit(&kit, nullptr);
    AddSteps(1);
    SOption* verify = cal.GetOptionList()->GetOption("Верификация калибровки");
    ASSERT_NE(verify, nullptr);
    verify->Value = true;
    struct SCase {
        int code;
        bool switched;
    };
    for (const SCase& c : {SCase{7, true}, SCase{65535, true}, SCase{65536, false}, SCase{70000, false},
                           SCase{-1, false}}) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(wizard.RunWizard(CALMODE_ECAL));
        ASSERT_TRUE(wizard.Next(true, true));
        EndStep();
        ASSERT_TRUE(window.View().lastStep);
        core.params.DUTHandle = StandardWith(c.code, 0.01, 3);
        core.ecal.clear();
        boxes->texts.clear();
        ASSERT_TRUE(wizard.NextStep());
        if (c.switched) {
            EXPECT_EQ(core.ecal, std::vector<int>{c.code});
            EXPECT_TRUE(boxes->texts.empty());
        } else {
            EXPECT_TRUE(core.ecal.empty());
            ASSERT_EQ(boxes->texts.size(), 1u);
            EXPECT_EQ(boxes->texts[0], "Проверочная нагрузка не имеет кода состояния электронного калибратора.");
        }
        core.params.DUTHandle = 0;
    }
}

TEST_F(WizardTest, CustomOrderGoesToTheFinalPageAndBack)
{
    AddSteps(3);
    cal.allMeasured = false;
    ASSERT_TRUE(wizard.RunWizard(CALMODE_CUSTOM));
    ASSERT_NE(frames.user, nullptr);
    EXPECT_EQ(window.View().frame, EWizardFrame::UserCalibration);
    EXPECT_EQ(window.View().caption, "Тестовая калибровка");
    EXPECT_FALSE(window.View().allowForward);
    // The frame's button measures the page; its end stays on the page.
    frames.user->ButtonMeasureClick();
    EXPECT_TRUE(wizard.Measuring());
    EndStep();
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
    // Picking a step in the tree shows it; Next opens the final page.
    wizard.OnSetStep(2);
    EXPECT_EQ(wizard.Page(), SETUP_STEPS + 2);
    EXPECT_EQ(frames.user->CurrentMeasurement(), cal.GetStep(2)->Measurement[0]);
    cal.allMeasured = true;
    wizard.OnSetStep(1);
    EXPECT_TRUE(window.View().allowForward);
    ASSERT_TRUE(wizard.Next(false, true));
    EXPECT_TRUE(window.View().lastStep);
    wizard.Back();
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
    wizard.CancelWizard();
    EXPECT_EQ(frames.user, nullptr);
}

TEST_F(WizardTest, PageTextsOfTheSteps)
{
    EbkCreateKit(&kit, nullptr);
    auto labelled = [&](int type, const char* label, const char* sn) {
        const int s = StandardWith(-1, 0, type);
        EbkSetParameter(s, L"label", Utf8ToWide(label).c_str());
        EbkSetParameter(s, L"sn", Utf8ToWide(sn).c_str());
        return s;
    };
    const int open = labelled(1, "ХХ-1", "42");
    // One standard measured twice on one port gives one line; a thru with a label but no delay or table
    // uses the short text.
    CCalibrationMeasurement* a = cal.AddMeasurement("reflection", 0);
    CCalibrationMeasurement* b = cal.AddMeasurement("isolation", 0);
    a->SetStandard(open);
    b->SetStandard(open);
    cal.AddStep(a, b, nullptr, nullptr, 0, "", "");
    CCalibrationMeasurement* iso = cal.AddMeasurement("isolation", 1);
    cal.AddStep(iso, nullptr, nullptr, nullptr, 0, "", "");
    CCalibrationMeasurement* t = cal.AddMeasurement("transmission", 0);
    t->SetStandard(labelled(4, "П-1", ""));
    cal.AddStep(t, nullptr, nullptr, nullptr, 0, "", "");
    ASSERT_TRUE(wizard.RunWizard(CALMODE_GUIDED));
    EXPECT_EQ(wizard.GetStepDescription(), "Подключите нагрузку «ХХ-1» (№42) на порт 1.");
    ASSERT_TRUE(wizard.Next(false, true));
    EXPECT_EQ(wizard.GetStepDescription(),
              "Производятся следующие измерения:\nпорт 1 - нагрузка холостого хода (ХХ);\r\nпорт 1 - измерение на "
              "отражение и изоляцию.\r\n\r\nПожалуйста, дождитесь завершения операции...");
    EndStep();
    EXPECT_EQ(wizard.GetStepDescription(),
              "Подключите нагрузку на порт 2.\nПодключите согласованную или рассогласованную нагрузку на порт 1.");
    ASSERT_TRUE(wizard.Next(false, true));
    EndStep();
    EXPECT_EQ(wizard.GetStepDescription(), "Соедините порты на проход.");
    EXPECT_EQ(wizard.GetStepDescription().find('\n'), std::string::npos);
}

// Leaving the wizard asks exactly when it would lose measured steps or the result, with No as the default
// button; No keeps the run with its kit and measurements, Yes ends it. A script's cancel never asks.
TEST_F(WizardTest, LeavingAsksOnlyWhenWorkWouldBeLost)
{
    struct SCase {
        const char* name;
        ECalMode mode;
        bool measureOne;  // the first step is measured before the user leaves
        bool toFinal;     // the user has gone on to the final page
        bool asks;
    };
    const SCase cases[] = {
        {"guided, nothing measured", CALMODE_GUIDED, false, false, false},
        {"guided, a step measured", CALMODE_GUIDED, true, false, true},
        {"guided, finished", CALMODE_GUIDED, true, true, true},
        {"custom order, nothing measured", CALMODE_CUSTOM, false, false, false},
        {"custom order, a step measured", CALMODE_CUSTOM, true, false, true},
        {"custom order, finished", CALMODE_CUSTOM, true, true, true},
    };
    AddSteps(2);
    const std::string question = "Измеренные данные калибровки будут потеряны.\n\nЗакрыть мастер калибровки?";
    for (const SCase& c : cases)
        for (int answer : {platform::IDNO, platform::IDYES}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", answer " << answer);
            for (int i = 0; i < 2; ++i) cal.GetStep(unsigned(i))->Measurement[0]->SetPointCount(0);
            boxes->texts.clear();
            boxes->flags.clear();
            ASSERT_TRUE(wizard.RunWizard(c.mode));
            if (c.measureOne) {
                if (c.mode == CALMODE_CUSTOM)
                    frames.user->ButtonMeasureClick();
                else
                    ASSERT_TRUE(wizard.NextStep());
                cal.GetStep(0)->Measurement[0]->Commit();
                EndStep();
            }
            if (c.toFinal) {
                if (c.mode == CALMODE_GUIDED) {
                    ASSERT_TRUE(wizard.NextStep());
                    EndStep();
                } else {
                    ASSERT_TRUE(wizard.Next(false, true));
                }
                ASSERT_TRUE(window.View().lastStep);
            }
            const EbkHandle kitOfRun = core.params.KitHandle;
            boxes->answers = {answer};
            const bool leaves = wizard.QueryCancel();
            ASSERT_EQ(boxes->texts.size(), c.asks ? 1u : 0u);
            if (c.asks) {
                EXPECT_EQ(boxes->texts[0], question);
                EXPECT_EQ(platform::DefaultMessageBoxAnswer(boxes->flags[0]), platform::IDNO);
            }
            EXPECT_EQ(leaves, !c.asks || answer == platform::IDYES);
            // Asking changes nothing: the run, its kit and its page stay until the window reports Cancel.
            EXPECT_TRUE(wizard.Active());
            EXPECT_EQ(core.params.KitHandle, kitOfRun);
            if (c.measureOne) EXPECT_TRUE(cal.GetStep(0)->Measurement[0]->IsComplete(false));
            // A script's cancel ends the run without a question.
            boxes->answers.clear();
            const std::size_t shown = boxes->texts.size();
            wizard.CancelWizard();
            EXPECT_EQ(boxes->texts.size(), shown);
            EXPECT_FALSE(wizard.Active());
            EXPECT_TRUE(wizard.QueryCancel());
            EXPECT_EQ(boxes->texts.size(), shown);
        }
}

}  // namespace

