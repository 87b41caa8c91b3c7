#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

#include <CustomWizard.h>
#include <MessageBox.h>
#include <StepView.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Etalonbank.h"
#include "ICalKitList.h"
#include "QtTestApp.h"
#include "WizardFakes.h"
#include "WizardViews.h"

namespace {

class CKits : public ICalKitList {
public:
    int GetKitCount() override { return int(kits.size()); }
    SKit GetKit(int index) override { return index >= 0 && index < GetKitCount() ? kits[std::size_t(index)] : SKit{}; }
    void UpdateKitList() override {}
    bool AddKit(const std::string&, bool) override { return false; }
    bool RemoveKit(int) override { return false; }
    std::vector<SKit> kits;
};

SEConnector Sma()
{
    return SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
}

std::string ExampleKit()
{
    return std::filesystem::absolute(std::filesystem::path(SARVENA_SOURCE_DIR) / "examples/kits/vx7_solt.okf").string();
}

class WizardViewsTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
};

TEST_F(WizardViewsTest, MethodFrameRoundTrip)
{
    TFrameCalibrationMethod frame;
    for (ECalMode mode : {CALMODE_GUIDED, CALMODE_CUSTOM, CALMODE_ECAL}) {
        SCalParams in, out;
        in.Mode = mode;
        frame.SetParams(&in);
        EXPECT_TRUE(frame.Button(mode)->isChecked());
        ASSERT_EQ(frame.ApplyParams(out), 0);
        EXPECT_EQ(out.Mode, mode);
    }
    // A click is the record's mode at once; a mode outside the three checks none.
    SCalParams record;
    frame.SetParams(&record);
    QTest::mouseClick(frame.Button(1), Qt::LeftButton);
    EXPECT_EQ(record.Mode, CALMODE_CUSTOM);
    record.Mode = ECalMode(5);
    frame.SetParams(&record);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame.Button(i)->isChecked());
    QTest::mouseClick(frame.Button(2), Qt::LeftButton);
    EXPECT_EQ(record.Mode, CALMODE_ECAL);
    EXPECT_FALSE(frame.Button(0)->isChecked());
}

TEST_F(WizardViewsTest, KitBoxesHoldPathsAndTheFrameHandsItsKitOver)
{
    CKits kits;
    kits.kits = {SKit{"VX7 SOLT", "1", ExampleKit(), {Sma()}, "", "SOLT"},
                 SKit{"Другой", "", "/no/such/kit.okf", {SEConnector{1, 0, 0, 0, "N", "coaxial"}}, "", "SOLT"}};
    TFrameKitSetup frame(&kits);
    SCalParams p;
    p.Mode = CALMODE_GUIDED;
    p.Ports = 0;
    p.Connectors[0] = p.Connectors[1] = Sma();
    frame.SetParams(&p);
    // Only the kit with the chosen connector is offered, by its path.
    ASSERT_EQ(frame.KitBox(0)->count(), 1);
    EXPECT_EQ(frame.KitBox(0)->itemText(0), "VX7 SOLT №1");
    EXPECT_EQ(frame.KitBox(0)->itemData(0).toString().toStdString(), ExampleKit());
    // A rescan that drops the list's entries does not touch what the boxes hold.
    kits.kits.clear();
    ASSERT_EQ(frame.ApplyParams(p), 0);
    EXPECT_NE(p.KitHandle, 0);
    EXPECT_EQ(p.KitFileName[0], ExampleKit());
    EXPECT_EQ(frame.OwnKit(), 0);
    EbkUnloadKit(p.KitHandle);
    p.KitHandle = 0;
    // A port without a kit in its box is refused with a message, nothing opened.
    frame.SetParams(&p);
    EXPECT_EQ(frame.KitBox(0)->count(), 0);
    EXPECT_EQ(frame.ApplyParams(p), -1);
    EXPECT_EQ(p.KitHandle, 0);
}

TEST_F(WizardViewsTest, GuidedRunThroughTheWindow)
{
    CFakeCore core;
    CTestCalibration cal;
    for (int port : {0, 1}) cal.AddStep(cal.AddMeasurement("reflection", port), nullptr, nullptr, nullptr, 0, "", "");
    CKits kits;
    kits.kits = {SKit{"VX7 SOLT", "1", ExampleKit(), {Sma()}, "", "SOLT"}};
    core.calibrations = {&cal};
    TCustomWizard wizard;
    CQtWizardWindow window(wizard);
    TFrameCalibrationMethod method;
    TFrameKitSetup kit(&kits);
    TFrameCalibrationSetup setup([&] { return core.calibrations; }, core.lock);
    CQtWizardFrames frames(wizard, window, method, kit, setup);
    CCalibrationWizard logic(core, window, frames);
    QObject::connect(&wizard, &TCustomWizard::Next, [&] { logic.Next(false, true); });
    QObject::connect(&wizard, &TCustomWizard::Back, [&] { logic.Back(); });
    QObject::connect(&wizard, &TCustomWizard::Cancel, [&] { logic.OnCancel(); });
    core.params.Connectors[0] = core.params.Connectors[1] = Sma();
    core.params.Type = "TP12";
    logic.SetSettleTime(0);
    ASSERT_TRUE(logic.RunWizard(CALMODE_GUIDED));
    EXPECT_EQ(wizard.Caption(), "Шаг 1 из 2");
    EXPECT_EQ(wizard.Frame(), nullptr);
    EXPECT_EQ(wizard.StepTree()->SelectedStep(), 0);
    EXPECT_EQ(wizard.windowTitle(), "Управляемая (по сценарию)");
    QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
    EXPECT_TRUE(logic.Measuring());
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    logic.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
    EXPECT_FALSE(wizard.StepTree()->IsStepMarked(0));  // its measurement holds no data: not marked done
    EXPECT_EQ(wizard.Caption(), "Шаг 2 из 2");
    QTest::mouseClick(wizard.BackButton(), Qt::LeftButton);
    EXPECT_EQ(logic.Page(), SETUP_STEPS);
    // Cancel from the window ends the run: kit unloaded.
    wizard.reject();
    EXPECT_FALSE(logic.Active());
    EXPECT_EQ(core.params.KitHandle, 0);
}

TEST_F(WizardViewsTest, EcalWaitShowsProgressAndReportsClose)
{
    TFormEcalWait wait;
    int closed = 0;
    wait.OnClose = [&] { ++closed; };
    wait.SetProgress(0.5);
    EXPECT_EQ(wait.Progress()->value(), 50);
    wait.SetProgress(std::nan(""));
    EXPECT_EQ(wait.Progress()->value(), 0);
    wait.reject();
    EXPECT_EQ(closed, 1);
}

}  // namespace
