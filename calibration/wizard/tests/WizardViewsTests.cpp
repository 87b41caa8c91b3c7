#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QCloseEvent>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QRadioButton>
#include <QTest>

#include <filesystem>

#include <CustomWizard.h>
#include <MessageBox.h>
#include <OltSpinEdit.h>
#include <StepView.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "ElidedTexts.h"
#include "Etalonbank.h"
#include "FakeKitList.h"
#include "QtTestApp.h"
#include "TestBoxes.h"
#include "WizardFakes.h"
#include "WizardViews.h"

namespace {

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

TEST_F(WizardViewsTest, KitFrameShowsThePageAndReportsChoices)
{
    const SEConnector n{1, 0.023, 0.01, 0.001, "N", "coaxial"};
    CKits kits;
    kits.kits = {SKit{"VX7 SOLT", "1", ExampleKit(), {Sma()}, "Набор из примера", "SOLT"},
                 SKit{"Другой %1", "", "/no/such/kit.okf", {n}, "", "SOLT"}};
    TFrameKitSetup frame(&kits);
    SCalParams p;
    p.Ports = 2;
    p.Connectors[0] = p.Connectors[1] = Sma();
    frame.SetParams(&p);
    EXPECT_EQ(frame.Ports()->checkedId(), 2);
    for (QWidget* w : std::initializer_list<QWidget*>{frame.ConnectorBox(0), frame.KitBox(0), frame.PortLabel(0),
                                                      frame.Description(0)})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(frame.ConnectorBox(1)->isEnabled());
    EXPECT_EQ(frame.ConnectorBox(1)->currentText(), "3,5/SMA розетка");
    EXPECT_EQ(frame.KitBox(1)->currentText(), "VX7 SOLT №1");
    EXPECT_EQ(frame.KitBox(1)->toolTip(), "VX7 SOLT №1");
    EXPECT_EQ(frame.Description(1)->text(), "Набор из примера");
    EXPECT_TRUE(frame.KitListButton()->isVisibleTo(&frame));
    EXPECT_FALSE(frame.UseFile()->isVisibleTo(&frame));
    // The user's choices reach the page's logic, and the frame shows what it made of them.
    QTest::mouseClick(frame.Ports()->button(0), Qt::LeftButton);
    EXPECT_EQ(frame.Logic().Params().Ports, 0);
    EXPECT_TRUE(frame.KitBox(0)->isEnabled());
    frame.ConnectorBox(0)->setCurrentIndex(1);  // N: only the other kit, its label as it is
    ASSERT_EQ(frame.KitBox(0)->count(), 1);
    EXPECT_EQ(frame.KitBox(0)->itemText(0), "Другой %1");
    EXPECT_EQ(frame.Description(0)->text(), "-");
    EXPECT_EQ(frame.Logic().Params().KitFileName[0], "/no/such/kit.okf");
    // Automatic mode: the description file's controls instead of the kit list.
    p.Mode = CALMODE_ECAL;
    int connect = 0, asked = 0;
    frame.OnECalConnectRequest = [&] { ++connect; };
    frame.Logic().ChooseKitFile = [&](const std::string&) {
        ++asked;
        return std::string();
    };
    frame.SetParams(&p);
    EXPECT_EQ(connect, 1);
    EXPECT_FALSE(frame.KitListButton()->isVisibleTo(&frame));
    EXPECT_TRUE(frame.UseFile()->isVisibleTo(&frame));
    EXPECT_TRUE(frame.FileButton()->isVisibleTo(&frame));
    EXPECT_FALSE(frame.ConnectorBox(0)->isEnabled());
    ASSERT_EQ(frame.LoadECalKit(ExampleKit()), 0);
    EXPECT_EQ(frame.KitBox(0)->currentText(), "Пример: набор SOLT 3,5 мм №EX-1");  // the file's own label
    EXPECT_FALSE(frame.UseFile()->isChecked());
    // Checking the box asks for a file; cancelled, the box shows the calibrator's description again.
    QTest::mouseClick(frame.UseFile(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(frame.UseFile()->isChecked());
    frame.SetParams(nullptr);
    EXPECT_EQ(frame.OwnKit(), 0);
}

// The kit page in the wizard at the wizard's own size: connector, kit and column texts whole.
TEST_F(WizardViewsTest, KitPageTextsAreWholeAtTheWizardsSize)
{
    CKits kits;
    TCustomWizard wizard;
    CQtWizardWindow window(wizard);
    TFrameKitSetup kit(&kits, &wizard);
    window.SetFrames(nullptr, &kit, nullptr);
    SCalParams p;
    p.Ports = 0;
    p.Connectors[0] = p.Connectors[1] = Sma();
    kit.SetParams(&p);
    window.SetTreeVisible(false);
    window.SetFrame(EWizardFrame::KitSetup);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    // The kits come after the page first showed (a kit added from the list, a calibrator's description).
    kits.kits = {SKit{"Электронный калибратор (имитатор)", "ECAL-1", ExampleKit(), {Sma()},
                      "Состояния: 1 ХХ, 2 КЗ, 3 нагрузка на обоих портах, 4 перемычка", "SOLT"}};
    kit.SetParams(&p);
    // The layouts settle in turn (the page's, then the wizard's).
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(kit.KitBox(0)->currentText(), "Электронный калибратор (имитатор) №ECAL-1");
    // The wizard widens with the page rather than cutting it at its edge.
    EXPECT_GE(kit.width(), kit.minimumSizeHint().width());
    EXPECT_EQ(kit.ConnectorBox(0)->currentText(), "3,5/SMA розетка");
    EXPECT_EQ(ElidedTexts(wizard), std::vector<std::string>{});
}

TEST_F(WizardViewsTest, CalibrationFrameShowsOptionsInPlace)
{
    CSafeObject lock;
    CTestCalibration tp12("TP12"), nf("NF");
    CCalibrationOptionList& o = *tp12.GetOptionList();
    o.Add("Изоляция", "Измерять изоляцию");
    o.Add("Скрытая", "")->visible = false;
    o.Add("Запертая", "")->disabled = true;
    std::vector<CCustomCalibration*> list{&tp12, &nf};
    TFrameCalibrationSetup frame([&] { return list; }, lock);
    frame.resize(600, 260);
    EbkHandle kit = 0, cal = 0;
    ASSERT_EQ(EbkCreateKit(&kit, L""), 0);
    EbkAddCalibration(kit, &cal);
    EbkSetParameter(cal, L"label", L"Основная");
    EbkSetParameter(cal, L"family", L"SOLT");
    SCalParams p;
    p.KitHandle = kit;
    p.Type = "TP12";
    frame.SetParameters(p);
    EXPECT_EQ(frame.Variants()->currentText(), "Основная (Векторная калибровка SOLT)");
    EXPECT_FALSE(frame.Variants()->isEnabled());
    EXPECT_EQ(frame.Types()->count(), 2);
    EXPECT_TRUE(frame.Types()->isEnabled());
    const bool shown[] = {true, true, false, true, false};
    for (std::size_t i = 0; i < MAX_OPTIONS_CNT; ++i) EXPECT_EQ(frame.Option(i)->isVisibleTo(&frame), shown[i]) << i;
    EXPECT_EQ(frame.Option(0)->text(), "Верификация калибровки");
    EXPECT_EQ(frame.Option(1)->toolTip(), "Измерять изоляцию");
    EXPECT_FALSE(frame.Option(3)->isEnabled());
    // The shown boxes: 5 pixels below the type box, then 2 pixels apart.
    int bottom = frame.Types()->geometry().bottom();
    int gap = 5;
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(frame.Option(i)->y(), bottom + 1 + gap) << i;
        bottom = frame.Option(i)->geometry().bottom();
        gap = 2;
    }
    frame.Option(1)->click();
    EXPECT_TRUE(o.GetItem(1)->Value);
    EXPECT_FALSE(frame.NoisePanel()->isVisibleTo(&frame));
    frame.Types()->setCurrentIndex(1);
    EXPECT_TRUE(frame.NoisePanel()->isVisibleTo(&frame));
    EXPECT_EQ(frame.IFFilter()->GetValue(), 1000);
    // The noise source file shows by name; a file that is not there is refused.
    frame.ChooseEnrFile = [](const std::string&) { return std::string("/no/such/dir/source.ngd"); };
    QPushButton* enr = frame.NoisePanel()->findChild<QPushButton*>();
    ASSERT_NE(enr, nullptr);
    enr->click();
    EXPECT_EQ(frame.EnrEdit()->text(), "source.ngd");
    EXPECT_EQ(frame.ApplyParams(p), -1);
    // A kit without calibrations: the types of the last kit go.
    EbkHandle empty = 0;
    ASSERT_EQ(EbkCreateKit(&empty, L""), 0);
    SCalParams bare;
    bare.KitHandle = empty;
    frame.SetParameters(bare);
    EXPECT_EQ(frame.Variants()->count(), 0);
    EXPECT_EQ(frame.Types()->count(), 0);
    for (std::size_t i = 0; i < MAX_OPTIONS_CNT; ++i) EXPECT_FALSE(frame.Option(i)->isVisibleTo(&frame));
    EXPECT_FALSE(frame.NoisePanel()->isVisibleTo(&frame));
    EbkUnloadKit(empty);
    EbkUnloadKit(kit);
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
    QWidget owner;
    TFormEcalWait wait(&owner);
    EXPECT_EQ(wait.Text()->text(), "Выполняется чтение описания электронного калибратора...");
    // A small tool window that stays on top, its text whole.
    EXPECT_EQ(wait.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(wait.windowFlags() & Qt::WindowStaysOnTopHint);
    int closed = 0;
    wait.OnClose = [&] { ++closed; };
    wait.SetProgress(0.5);
    EXPECT_EQ(wait.Progress()->value(), 50);
    wait.SetProgress(std::nan(""));
    EXPECT_EQ(wait.Progress()->value(), 0);
    // Its animation turns while it shows, and only then.
    EXPECT_FALSE(wait.Animation()->Running());
    owner.show();
    wait.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wait));
    EXPECT_GE(wait.Text()->height(), wait.Text()->heightForWidth(wait.Text()->width()));
    const int phase = wait.Animation()->Phase();
    EXPECT_TRUE(QTest::qWaitFor([&] { return wait.Animation()->Phase() != phase; }, 2000));
    // Return and Escape end the wait as its Cancel does.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        wait.show();
        QTest::keyClick(wait.focusWidget() ? wait.focusWidget() : &wait, key);
        EXPECT_FALSE(wait.isVisible());
        EXPECT_FALSE(wait.Animation()->Running());
    }
    EXPECT_EQ(closed, 2);
}

// Every door out of the window (its Cancel, Escape, the window manager's close: Alt+F4 or the title bar) asks
// before a run with measured steps or a finished result is dropped, No being the default; No keeps the window
// and the run, Yes closes it as Cancel. A run that holds nothing closes at once.
TEST_F(WizardViewsTest, EveryDoorAsksBeforeMeasuredWorkIsLost)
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
    QObject::connect(&wizard, &TCustomWizard::Cancel, [&] { logic.OnCancel(); });
    core.params.Connectors[0] = core.params.Connectors[1] = Sma();
    core.params.Type = "TP12";
    logic.SetSettleTime(0);
    auto boxes = std::make_shared<CBoxes>();
    platform::SetMessageBoxService(boxes);
    const std::pair<const char*, std::function<void()>> doors[] = {
        {"Отмена", [&] { QTest::mouseClick(wizard.CancelButton(), Qt::LeftButton); }},
        {"Escape", [&] { QTest::keyClick(wizard.focusWidget() ? wizard.focusWidget() : &wizard, Qt::Key_Escape); }},
        // The title bar's close as the window system delivers it (the program's own close() asks no one).
        {"window close",
         [&] {
             QCloseEvent close;
             QSpontaneKeyEvent::setSpontaneous(&close);
             qApp->notify(&wizard, &close);  // sendEvent would clear the mark
         }},
    };
    enum EState { Nothing, Measured, Finished };
    for (const auto& [door, leave] : doors)
        for (EState state : {Nothing, Measured, Finished}) {
            SCOPED_TRACE(::testing::Message() << door << ", state " << state);
            for (int i = 0; i < 2; ++i) cal.GetStep(unsigned(i))->Measurement[0]->SetPointCount(0);
            ASSERT_TRUE(logic.RunWizard(CALMODE_GUIDED));
            wizard.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
            for (int step = 0; step < int(state); ++step) {
                QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
                ASSERT_TRUE(logic.Measuring());
                cal.GetStep(unsigned(step))->Measurement[0]->Commit();
                logic.WindowProc(WM_HAVE_DATA_NOTIFY, core.run, 100);
            }
            ASSERT_EQ(wizard.IsLastStep(), state == Finished);
            boxes->shown.clear();
            boxes->flags.clear();
            if (state != Nothing) {
                boxes->answers = {platform::IDNO};
                leave();
                ASSERT_EQ(boxes->shown.size(), 1u);
                EXPECT_EQ(boxes->shown[0].text, "Измеренные данные калибровки будут потеряны.\n\nЗакрыть мастер калибровки?");
                EXPECT_EQ(platform::DefaultMessageBoxAnswer(boxes->flags[0]), platform::IDNO);
                EXPECT_TRUE(wizard.isVisible());
                EXPECT_TRUE(logic.Active());
                EXPECT_NE(core.params.KitHandle, 0);
                EXPECT_TRUE(cal.GetStep(0)->Measurement[0]->IsComplete(false));
                boxes->answers = {platform::IDYES};
            }
            leave();
            EXPECT_EQ(boxes->shown.size(), state == Nothing ? 0u : 2u);
            EXPECT_FALSE(wizard.isVisible());
            EXPECT_FALSE(logic.Active());
            EXPECT_EQ(core.params.KitHandle, 0);
        }
    platform::SetMessageBoxService(nullptr);
}

}  // namespace

