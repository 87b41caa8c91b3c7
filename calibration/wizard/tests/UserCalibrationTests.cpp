// The custom-order page and the method page without widgets, alone and inside the wizard's flow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Assert.h>
#include <MessageBox.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "CalibrationMeasurement.h"
#include "CalibrationWizard.h"
#include "Etalonbank.h"
#include "HeadlessWizard.h"
#include "TestBoxes.h"
#include "TestKit.h"
#include "UserCalibrationFrame.h"
#include "WizardFakes.h"

namespace {

// Marks the measurement's points as measured with its standard (what the data path does), points [from, to).
void Measure(CCalibrationMeasurement* m, unsigned from, unsigned to)
{
    m->SetPointCount(4);
    m->Revert();
    for (unsigned i = from; i < to; ++i) m->SetData(i, 100.0 * (i + 1), {0.5, 0.1}, {}, {1, 0});
    m->Commit();
}

std::vector<std::string> Captions(const CUserCalibrationFrame& frame)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < frame.ShownRows(); ++i) out.push_back(frame.Rows()[i].caption);
    return out;
}

class UserFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxService(boxes);
        params.KitHandle = k.kit;
        params.Connectors[0] = params.Connectors[1] = k.smaConnector;
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }
    CCalibrationStep* Step(const char* name, int port, EbkHandle cls, EbkHandle standard = 0)
    {
        CCalibrationMeasurement* m = cal.AddMeasurement(name, port);
        m->SetKitClass(cls);
        m->SetStandard(standard);
        cal.AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
        return cal.GetStep(cal.GetStepCount() - 1);
    }

    CTestKit k;
    CTestCalibration cal;
    SCalParams params;
    std::shared_ptr<CBoxes> boxes = std::make_shared<CBoxes>();
    int presses = 0;
    CUserCalibrationFrame frame{&cal, &params, [this] { ++presses; }};
};

TEST_F(UserFrameTest, OffersTheStandardsThatFitTheStep)
{
    const std::string pick = "Выберите необходимую нагрузку для начала измерения.";
    const std::string connect = "Выберите необходимое соединение для начала измерения.";
    const std::string press = "Нажмите кнопку для начала измерения";
    struct {
        const char* what;
        CCalibrationStep* step;
        SEConnector port2;
        std::vector<std::string> captions;
        std::string status;
        bool heads, button;
    } cases[] = {
        // Only the standards on the port's connector, and the thru; a standard whose connector cannot be
        // read is not offered.
        {"reflection on SMA", Step("reflection", 0, k.reflection), k.smaConnector,
         {"ХХ 3,5/SMA (розетка)", "КЗ 3,5/SMA (розетка)", "Перемычка N (вилка)"}, pick, true, false},
        {"reflection on N", Step("reflection", 1, k.reflection), k.nConnector,
         {"Нагрузка N (вилка)", "Перемычка N (вилка)"}, pick, true, false},
        // A thru step names no gender.
        {"thru", Step("transmission", 0, k.transmission), k.smaConnector, {"Перемычка N"}, connect, true, false},
        // A class with nothing for the port still lets the step be measured.
        {"class without a fit", Step("reflection", 1, k.empty), k.smaConnector, {}, press, true, true},
        {"no class", Step("reflection", 0, 0), k.smaConnector, {}, press, false, true},
    };
    std::size_t made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        params.Connectors[1] = c.port2;
        ASSERT_EQ(frame.SetStep(c.step), 0);
        EXPECT_EQ(Captions(frame), c.captions);
        EXPECT_EQ(frame.Status(), c.status);
        EXPECT_EQ(frame.HeadsVisible(), c.heads);
        EXPECT_EQ(frame.MeasureVisible(), c.button);
        EXPECT_EQ(frame.MeasureEnabled(), c.button);
        // Rows are kept and the surplus of an earlier, longer step hidden.
        made = std::max(made, c.captions.size());
        ASSERT_EQ(frame.Rows().size(), made);
        for (std::size_t i = 0; i < made; ++i) EXPECT_EQ(frame.Rows()[i].visible, i < c.captions.size());
    }
    EXPECT_TRUE(boxes->shown.empty());
    frame.SetStep(cal.GetStep(0));
    EXPECT_EQ(frame.Rows()[0].fmin, "10 МГц");
    EXPECT_EQ(frame.Rows()[0].fmax, "26.5 ГГц");
    EXPECT_EQ(frame.Rows()[0].standard, k.open);
}

// A standard given by a table serves only between its table's ends, whatever wider range its record states
// (the calibration takes no point beyond them): the page shows the range it will serve.
TEST_F(UserFrameTest, AStandardsTableBoundsTheRangeShown)
{
    ASSERT_EQ(EbkSetDataSize(k.open, 3, 2), 0);
    const double cells[3][2] = {{1e9, 2e9}, {0.99, 0.98}, {-0.05, -0.1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) ASSERT_EQ(EbkSetDataValue(k.open, r, c, cells[r][c]), 0);
    ASSERT_EQ(frame.SetStep(Step("reflection", 0, k.reflection)), 0);
    ASSERT_EQ(frame.Rows()[0].standard, k.open);
    EXPECT_EQ(frame.Rows()[0].fmin, "1 ГГц");
    EXPECT_EQ(frame.Rows()[0].fmax, "2 ГГц");
    // A standard without a table keeps its record's range.
    ASSERT_EQ(frame.Rows()[1].standard, k.shortStd);
    EXPECT_EQ(frame.Rows()[1].fmax, "26.5 ГГц");
}

TEST_F(UserFrameTest, PressingAStandardMeasuresWithItAndMarksItMeasured)
{
    CCalibrationStep* step = Step("reflection", 0, k.reflection);
    CCalibrationMeasurement* m = step->Measurement[0];
    frame.SetStep(step);
    for (const SStandardRow& r : frame.Rows()) EXPECT_FALSE(r.measured);
    ASSERT_TRUE(frame.OnMeasureStandard(1));
    EXPECT_EQ(m->GetStandard(-1), k.shortStd);
    EXPECT_EQ(presses, 1);
    // No second press while the step measures.
    for (const SStandardRow& r : frame.Rows()) EXPECT_FALSE(r.enabled);
    EXPECT_FALSE(frame.OnMeasureStandard(0));
    EXPECT_EQ(presses, 1);
    Measure(m, 0, 2);
    frame.SetStep(step);
    EXPECT_TRUE(frame.Rows()[0].enabled);
    EXPECT_FALSE(frame.Rows()[0].measured);
    EXPECT_TRUE(frame.Rows()[1].measured);
    // The open over the other points: both marked; measuring it again keeps its mark.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(frame.OnMeasureStandard(0));
        Measure(m, 2, 4);
        frame.SetStep(step);
        EXPECT_TRUE(frame.Rows()[0].measured);
        EXPECT_TRUE(frame.Rows()[1].measured);
        EXPECT_FALSE(frame.Rows()[2].measured);
    }
    EXPECT_EQ(presses, 3);
}

TEST_F(UserFrameTest, PageButtonAndBrokenWiring)
{
    frame.SetStep(Step("reflection", 0, 0, k.load));
    frame.ButtonMeasureClick();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(frame.MeasureEnabled());
    frame.ButtonMeasureClick();  // disabled until the page is shown again
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(cal.GetStep(0)->Measurement[0]->GetStandard(-1), k.load);  // measured with what it holds
    // A press without a step, or without anyone to measure, is reported and does nothing.
    const unsigned long reports = AssertReportCount();
    CUserCalibrationFrame unset(&cal, &params, {});
    EXPECT_FALSE(unset.OnMeasureStandard(0));
    unset.SetStep(Step("reflection", 0, k.reflection));
    EXPECT_FALSE(unset.OnMeasureStandard(0));
    EXPECT_EQ(AssertReportCount(), reports + 2);
    EXPECT_TRUE(unset.Rows()[0].enabled);
}

// The page inside the wizard: a custom-order run from its first measurement page.
class CustomOrderTest : public UserFrameTest {
protected:
    void SetUp() override
    {
        UserFrameTest::SetUp();
        core.params.KitHandle = k.kit;
        core.params.Connectors[0] = core.params.Connectors[1] = k.smaConnector;
        core.params.Mode = CALMODE_CUSTOM;
        core.params.Calibration = &cal;
        core.calibrations = {&cal};
        wizard.SetSettleTime(0);
    }
    void TearDown() override
    {
        core.params.KitHandle = 0;  // the kit is the test's
        UserFrameTest::TearDown();
    }
    void Start()
    {
        ASSERT_GE(CreateWizardTree(&cal, window.StepTree()), 0);
        wizard.SetStep(SETUP_STEPS, false);
        ASSERT_NE(frames.UserFrame(), nullptr);
    }
    CUserCalibrationFrame& User() { return *frames.UserFrame(); }

    CFakeCore core;
    CHeadlessWizardWindow window;
    CHeadlessWizardFrames frames{core};
    CCalibrationWizard wizard{core, window, frames};
};

TEST_F(CustomOrderTest, AStandardPressMeasuresThePageAndItsEndShowsWhatIsMeasured)
{
    CCalibrationStep* first = Step("reflection", 0, k.reflection);
    Step("transmission", 0, k.transmission);
    cal.allMeasured = false;
    Start();
    EXPECT_EQ(window.View().frame, EWizardFrame::UserCalibration);
    EXPECT_EQ(Captions(User()).size(), 3u);
    EXPECT_TRUE(window.Tree().SelectAllowed());
    ASSERT_TRUE(User().OnMeasureStandard(0));
    EXPECT_TRUE(wizard.Measuring());
    EXPECT_EQ(core.runs.size(), 1u);
    EXPECT_EQ(User().Status(), "\r\nПожалуйста, дождитесь завершения операции...");
    EXPECT_FALSE(window.View().allowForward);
    EXPECT_FALSE(window.Tree().SelectAllowed());
    // The data path measures it and posts the end: the page stays, marked done, its standards offered again.
    Measure(first->Measurement[0], 0, 4);
    wizard.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
    EXPECT_EQ(wizard.Page(), SETUP_STEPS);
    EXPECT_FALSE(wizard.Measuring());
    EXPECT_TRUE(window.Tree().Marked(0));
    EXPECT_TRUE(User().Rows()[0].enabled);
    EXPECT_TRUE(User().Rows()[0].measured);
    EXPECT_EQ(User().Status(), "Выберите необходимую нагрузку для начала измерения.");
    // The abort of a started measurement offers the standards again.
    ASSERT_TRUE(User().OnMeasureStandard(1));
    wizard.OnAbortMeasure();
    EXPECT_TRUE(User().Rows()[1].enabled);
    // The tree's other step shows its own standards in the same frame; with everything measured the
    // status also says how to finish.
    cal.allMeasured = true;
    wizard.OnSetStep(1);
    EXPECT_EQ(Captions(User()), std::vector<std::string>{"Перемычка N"});
    EXPECT_EQ(User().Status(), "Выберите необходимое соединение для начала измерения.\nНажмите \"Далее\" для "
                               "завершения калибровки.");
    EXPECT_TRUE(window.View().allowForward);
}

TEST_F(CustomOrderTest, APageThatCannotStartOffersItsButtonsAgain)
{
    Step("reflection", 0, k.empty);  // nothing fits port 1: the page's own button
    Step("reflection", 0, k.reflection);
    Start();
    EXPECT_TRUE(User().MeasureVisible());
    User().ButtonMeasureClick();
    EXPECT_TRUE(wizard.Measuring());
    wizard.OnAbortMeasure();
    EXPECT_TRUE(User().MeasureEnabled());
    // A sweep without points cannot be measured: reported, and the page offers its standards again.
    wizard.OnSetStep(1);
    core.sweep.nFreqPoints = 0;
    const unsigned long reports = AssertReportCount();
    ASSERT_TRUE(User().OnMeasureStandard(0));
    EXPECT_FALSE(wizard.Measuring());
    EXPECT_EQ(AssertReportCount(), reports + 1);
    EXPECT_TRUE(User().Rows()[0].enabled);
}

// Page 0: the mode of the last run is shown, a choice is the record's mode at once, and the mode decides
// whether the kit list is consulted.
TEST(MethodPageTest, ChoiceTakesEffectAtOnceAndSteersTheFirstStep)
{
    auto boxes = std::make_shared<CBoxes>();
    platform::SetMessageBoxService(boxes);
    struct {
        ECalMode last, chosen;
        int kits;
        unsigned page;     // after Next
        bool kitListShown;
        const char* title;
    } cases[] = {
        {CALMODE_GUIDED, CALMODE_CUSTOM, 1, 1, false, "Пользовательская (в произвольном порядке)"},
        {CALMODE_ECAL, CALMODE_GUIDED, 1, 1, false, "Управляемая (по сценарию)"},
        {CALMODE_CUSTOM, CALMODE_CUSTOM, 0, 0, true, "Мастер калибровки VX7"},
        {CALMODE_GUIDED, CALMODE_GUIDED, 0, 0, true, "Мастер калибровки VX7"},
        {CALMODE_CUSTOM, CALMODE_ECAL, 0, 1, false, "Автоматическая (с электронным калибратором)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        boxes->shown.clear();
        CFakeCore core;
        CHeadlessWizardWindow window;
        CHeadlessWizardFrames frames(core);
        CCalibrationWizard wizard(core, window, frames);
        core.kits = c.kits;
        core.params.Mode = c.last;
        wizard.OnStart();
        EXPECT_EQ(window.View().frame, EWizardFrame::Method);
        EXPECT_EQ(frames.MethodFrame().Checked(), int(c.last));
        frames.MethodFrame().OnRadioSelect(c.chosen);
        EXPECT_EQ(core.params.Mode, c.chosen);
        EXPECT_EQ(frames.MethodFrame().Checked(), int(c.chosen));
        EXPECT_EQ(wizard.Next(false, true), c.page == 1);
        EXPECT_EQ(wizard.Page(), c.page);
        EXPECT_EQ(core.kitListShown, c.kitListShown ? 1 : 0);
        EXPECT_EQ(boxes->shown.size(), c.kitListShown ? 1u : 0u);
        EXPECT_EQ(window.View().windowText, c.title);
        wizard.CancelWizard();
    }
    // A mode outside the three checks none; the page is still accepted as it is.
    SCalParams record, other;
    record.Mode = ECalMode(7);
    other.KitHandle = 5;
    CHeadlessMethodFrame method;
    method.SetParams(&record);
    EXPECT_EQ(method.Checked(), -1);
    EXPECT_EQ(method.ApplyParams(record), 0);
    EXPECT_EQ(record.Mode, ECalMode(7));
    // Another record takes the page's choices but keeps its own kit.
    EXPECT_EQ(method.ApplyParams(other), 0);
    EXPECT_EQ(other.Mode, ECalMode(7));
    EXPECT_EQ(other.KitHandle, 5);
    platform::SetMessageBoxService(nullptr);
}

}  // namespace
