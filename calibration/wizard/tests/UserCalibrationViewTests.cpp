// The custom-order page's Qt frame shows what its logic holds (offscreen).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <CustomWizard.h>
#include <OltBitBtn.h>
#include <StepView.h>

#include "CalibrationMeasurement.h"
#include "QtTestApp.h"
#include "TestKit.h"
#include "WizardFakes.h"
#include "WizardViews.h"

namespace {

TEST(UserCalibrationViewTest, RowsStatusAndButtonsFollowTheLogic)
{
    TestApp();
    CTestKit k;
    CTestCalibration cal;
    SCalParams params;
    params.KitHandle = k.kit;
    params.Connectors[0] = params.Connectors[1] = k.smaConnector;
    auto step = [&](const char* name, EbkHandle cls) {
        CCalibrationMeasurement* m = cal.AddMeasurement(name, 0);
        m->SetKitClass(cls);
        cal.AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
        return cal.GetStep(cal.GetStepCount() - 1);
    };
    CCalibrationStep* reflection = step("reflection", k.reflection);
    CCalibrationStep* thru = step("transmission", k.transmission);
    CCalibrationStep* plain = step("reflection", 0);
    int presses = 0;
    TFrameUserCalibration frame(&cal, &params, [&] { ++presses; });
    frame.resize(500, 240);
    frame.show();

    frame.SetStep(reflection);
    ASSERT_EQ(frame.RowCount(), 3u);
    EXPECT_EQ(frame.RowButton(1)->text(), "КЗ 3,5/SMA (розетка)");
    EXPECT_EQ(frame.RowMin(0)->text(), "10 МГц");
    EXPECT_FALSE(frame.RowMin(0)->isEnabled());
    EXPECT_TRUE(frame.Head(1)->isVisible());
    EXPECT_FALSE(frame.MeasureButton()->isVisible());
    EXPECT_EQ(frame.StatusLabel()->text(), "Выберите необходимую нагрузку для начала измерения.");
    // The frequency columns stay at the right edge, the heads over them.
    frame.resize(600, 240);
    EXPECT_EQ(frame.RowMax(2)->geometry().right() + 1, 600 - 7);
    EXPECT_EQ(frame.RowMin(2)->geometry().right() + 1, frame.RowMax(2)->x() - 5);
    EXPECT_NEAR(frame.Head(2)->geometry().center().x(), frame.RowMax(0)->geometry().center().x(), 1);

    // A press measures with that row's standard; no row can be pressed meanwhile.
    QTest::mouseClick(frame.RowButton(1), Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(reflection->Measurement[0]->GetStandard(-1), k.shortStd);
    EXPECT_FALSE(frame.RowButton(0)->isEnabled());
    CCalibrationMeasurement* m = reflection->Measurement[0];
    m->SetPointCount(2);
    m->SetData(0, 100, {0.5, 0}, {}, {1, 0});
    m->Commit();
    frame.SetStep(reflection);
    EXPECT_TRUE(frame.RowButton(0)->isEnabled());
    EXPECT_TRUE(frame.RowButton(0)->icon().isNull());
    EXPECT_FALSE(frame.RowButton(1)->icon().isNull());

    // A shorter step hides the surplus rows; a step without a class has the page's own button.
    frame.SetStep(thru);
    EXPECT_TRUE(frame.RowButton(0)->isVisible());
    EXPECT_FALSE(frame.RowButton(1)->isVisible());
    EXPECT_FALSE(frame.RowMax(2)->isVisible());
    frame.SetStep(plain);
    EXPECT_FALSE(frame.RowButton(0)->isVisible());
    EXPECT_FALSE(frame.Head(0)->isVisible());
    ASSERT_TRUE(frame.MeasureButton()->isVisible());
    EXPECT_EQ(frame.MeasureButton()->text(), "Измерение");
    QTest::mouseClick(frame.MeasureButton(), Qt::LeftButton);
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE(frame.MeasureButton()->isEnabled());
    // The wizard's texts: line breaks of the page texts shown without carriage returns.
    frame.SetStatus("\r\nПожалуйста, дождитесь завершения операции...");
    EXPECT_EQ(frame.StatusLabel()->text(), "\nПожалуйста, дождитесь завершения операции...");
    EXPECT_EQ(frame.Status(), "\r\nПожалуйста, дождитесь завершения операции...");
}

// The page inside the Qt wizard: made on the first custom-order page with the wizard's record, a press on a
// row measures, the end marks the step in the tree and the standard on its button.
TEST(UserCalibrationViewTest, CustomOrderPageInTheWizardWindow)
{
    TestApp();
    CTestKit k;
    CFakeCore core;
    CTestCalibration cal;
    for (EbkHandle cls : {k.reflection, k.transmission}) {
        CCalibrationMeasurement* m = cal.AddMeasurement(cls == k.reflection ? "reflection" : "transmission", 0);
        m->SetKitClass(cls);
        cal.AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
    }
    cal.allMeasured = false;
    core.calibrations = {&cal};
    core.params.Mode = CALMODE_CUSTOM;
    core.params.KitHandle = k.kit;
    core.params.Connectors[0] = core.params.Connectors[1] = k.smaConnector;
    core.params.Calibration = &cal;
    TCustomWizard wizard;
    CQtWizardWindow window(wizard);
    TFrameCalibrationMethod method;
    TFrameKitSetup kit(nullptr);
    TFrameCalibrationSetup setup([&] { return core.calibrations; }, core.lock);
    CQtWizardFrames frames(wizard, window, method, kit, setup);
    CCalibrationWizard logic(core, window, frames);
    logic.SetSettleTime(0);
    ASSERT_GE(CreateWizardTree(&cal, window.StepTree()), 0);
    logic.SetStep(SETUP_STEPS, false);
    auto* page = dynamic_cast<TFrameUserCalibration*>(wizard.Frame());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, logic.UserFrame());
    wizard.show();
    ASSERT_TRUE(page->RowButton(0)->isVisible());
    QTest::mouseClick(page->RowButton(0), Qt::LeftButton);
    EXPECT_TRUE(logic.Measuring());
    EXPECT_FALSE(page->RowButton(1)->isEnabled());
    EXPECT_EQ(page->StatusLabel()->text(), "\nПожалуйста, дождитесь завершения операции...");
    CCalibrationMeasurement* m = cal.GetStep(0)->Measurement[0];
    m->SetData(0, 100, {0.5, 0}, {}, {1, 0});
    m->Commit();
    logic.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
    EXPECT_FALSE(logic.Measuring());
    EXPECT_TRUE(wizard.StepTree()->IsStepMarked(0));
    EXPECT_FALSE(page->RowButton(0)->icon().isNull());
    EXPECT_TRUE(page->RowButton(1)->isEnabled());
    core.params.KitHandle = 0;  // the kit is the test's
}

}  // namespace
