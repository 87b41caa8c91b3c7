// The source power and receiver correction dialogs offscreen, driven as the plug-in's runs drive them.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "FormReceivers.h"
#include "FormSourcePower.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"

namespace {

std::string Text(const QPushButton* b)
{
    return b->text().toStdString();
}

}  // namespace

TEST(SourcePowerForm, MeterPowersAndCorrectionStates)
{
    TestApp();
    TFormSourcePowerCalibration form;
    ISourcePowerDialog& d = form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Коррекция выходной мощности");
    EXPECT_EQ(form.MSEExcursion->GetValue(), 0.5);
    form.MSEExcursion->SetValue(5);
    EXPECT_EQ(form.MSEExcursion->GetValue(), 3);

    // With the meter disconnected both calibration buttons are disabled.
    d.SetPowerMeterInfo("Meter 1");
    d.SetPowerMeterConnected(true);
    EXPECT_TRUE(form.ButtonCal1->isEnabled() && form.ButtonCal2->isEnabled());
    EXPECT_EQ(Text(form.ButtonConnect), "Отключить");
    EXPECT_EQ(form.LabelStatus->text().toStdString(), "подключен");
    EXPECT_EQ(d.GetPowerMeterInfo(), "Meter 1");
    d.SetPowerMeterConnected(false);
    EXPECT_FALSE(form.ButtonCal1->isEnabled() || form.ButtonCal2->isEnabled());
    EXPECT_EQ(Text(form.ButtonConnect), "Подключить");
    EXPECT_EQ(form.LabelStatus->text().toStdString(), "не подключен");
    EXPECT_EQ(d.GetPowerMeterInfo(), "-");

    // The shown power is the offset plus the port's power; +1 dB of offset raises it by 1 dB.
    d.SetPortPower(0, -10);
    d.SetPortPower(1, -7);
    EXPECT_EQ(form.MSEPower2->GetValue(), -7);
    form.MSEOffset2->SetValue(1);
    EXPECT_EQ(form.MSEPower2->GetValue(), -6);
    EXPECT_EQ(form.MSEPower1->GetValue(), -10);

    // Execute starts from the stored states; Cancel throws the dialog's ticks away, OK's caller stores them.
    d.EnableCorrection(0, true);
    d.EnableCorrection(1, false);
    EXPECT_FALSE(form.CBCorr2->isEnabled());
    d.SetCorrectionEnabled(0, true);
    QTimer::singleShot(0, &form, [&] {
        EXPECT_TRUE(form.CBCorr1->isChecked());
        form.CBCorr1->click();
        form.ButtonCancel->click();
    });
    EXPECT_EQ(d.Execute(), 2);
    EXPECT_TRUE(d.GetCorrectionEnabled(0));
    QTimer::singleShot(0, &form, [&] {
        EXPECT_TRUE(form.CBCorr1->isChecked());
        form.CBCorr1->click();
        form.ButtonOK->click();
    });
    EXPECT_EQ(d.Execute(), 1);
    d.StoreCorrectionStates();
    EXPECT_FALSE(d.GetCorrectionEnabled(0));
}

TEST(SourcePowerForm, ARunIsLeftOnlyByItsAbortButton)
{
    TestApp();
    TFormSourcePowerCalibration form;
    ISourcePowerDialog& d = form;
    d.SetPowerMeterConnected(true);
    d.EnableCorrection(1, true);
    // Without a bound event the buttons do nothing.
    form.ButtonCal2->click();
    EXPECT_FALSE(d.IsRunning());

    struct {
        int port = -1;
        double excursion = 0, offset = 0;
        bool abortedAtOnce = false;
    } seen;
    ISourcePowerDialog::SEvents events;
    events.onPowerCalibration = [&](int port, double excursion, double offset) {
        seen.port = port;
        seen.excursion = excursion;
        seen.offset = offset;
        // The plug-in's loop: start, progress, a user's Esc and close, the abort, then its own end call.
        d.SetProgress(0);
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(Text(form.ButtonCal2), "Прервать");
        EXPECT_TRUE(form.ButtonCal2->isEnabled());
        for (QWidget* w : std::vector<QWidget*>{form.ButtonCal1, form.MSEOffset1, form.MSEOffset2, form.ButtonConnect,
                                                form.ButtonOK, form.ButtonCancel})
            EXPECT_FALSE(w->isEnabled());
        EXPECT_TRUE(form.ProgressBar->isVisible());
        d.SetProgress(0.42);
        EXPECT_EQ(form.ProgressBar->value(), 42);
        form.reject();
        QCloseEvent close;  // the title bar's, as the window system delivers it
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(&form, &close);  // sendEvent would clear the mark
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(d.IsRunning());
        form.ButtonCal2->click();  // "Прервать": everything back at once, before the loop has stopped
        seen.abortedAtOnce = !d.IsRunning() && Text(form.ButtonCal2) == "Калибровка" && form.ButtonOK->isEnabled() &&
                             form.ButtonCal1->isEnabled() && !form.ProgressBar->isVisible();
        d.SetProgress(1);  // the loop's closing call changes nothing further
    };
    d.SetEvents(events);
    form.MSEOffset2->SetValue(2);
    form.MSEExcursion->SetValue(0.7);
    QTimer::singleShot(0, &form, [&] {
        form.ButtonCal2->click();
        form.ButtonCancel->click();
    });
    EXPECT_EQ(d.Execute(), 2);
    EXPECT_EQ(seen.port, 1);
    EXPECT_DOUBLE_EQ(seen.excursion, 0.7);
    EXPECT_EQ(seen.offset, 2);
    EXPECT_TRUE(seen.abortedAtOnce);
    EXPECT_EQ(Text(form.ButtonCal2), "Калибровка");
    EXPECT_TRUE(form.MSEOffset1->isEnabled());
    // The run's port got its correction box ticked (it is enabled).
    EXPECT_TRUE(form.CBCorr2->isChecked());
    EXPECT_FALSE(form.CBCorr1->isChecked());
}

// The program ends during a run (a stop signal, its time is up: it closes every window): the dialog goes as
// Cancel instead of keeping the program from ending.
TEST(SourcePowerForm, ARunDoesNotKeepTheProgramFromEnding)
{
    TestApp();
    TFormSourcePowerCalibration form;
    ISourcePowerDialog& d = form;
    d.SetPowerMeterConnected(true);
    d.EnableCorrection(0, true);
    bool closed = false, shown = true;
    ISourcePowerDialog::SEvents events;
    events.onPowerCalibration = [&](int, double, double) {
        d.SetProgress(0);
        closed = form.close();
        shown = form.isVisible();
        d.SetProgress(1);
        if (form.isVisible()) form.done(2);  // left open: the test ends it
    };
    d.SetEvents(events);
    QTimer::singleShot(0, &form, [&] { form.ButtonCal1->click(); });
    EXPECT_EQ(d.Execute(), 2);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(shown);
}

// A number typed in a field of either power dialog and confirmed with Return, as every field of the program is: the
// dialog has no default button, so the Return confirms the number and nothing more; it must not go on to the power
// meter's "Подключить"/"Отключить" (a connected meter would be let go, the calibration buttons with it). A focused
// button still takes its Return.
TEST(PowerForms, ReturnInAFieldConfirmsTheNumberAndNothingMore)
{
    TestApp();
    TFormSourcePowerCalibration source;
    TFormReceiversCalibration receivers;
    int connects = 0;
    ISourcePowerDialog::SEvents sourceEvents;
    sourceEvents.onPowerMeterConnect = [&] { ++connects; };
    source.SetEvents(sourceEvents);
    IReceiversDialog::SEvents receiverEvents;
    receiverEvents.onPowerMeterConnect = [&] { ++connects; };
    receivers.SetEvents(receiverEvents);
    const struct {
        const char* name;
        TPowerCalibrationForm* form;
        QWidget* field;
        TOltSpinEdit* number;  // null: no number is typed
        std::function<int()> execute;
    } cases[] = {
        {"port 1 offset", &source, source.MSEOffset1, source.MSEOffset1, [&] { return source.Execute(); }},
        {"port 2 offset", &source, source.MSEOffset2, source.MSEOffset2, [&] { return source.Execute(); }},
        {"allowed deviation", &source, source.MSEExcursion, source.MSEExcursion, [&] { return source.Execute(); }},
        {"correction box", &source, source.CBCorr1, nullptr, [&] { return source.Execute(); }},
        {"receiver offset", &receivers, receivers.MSEOffset, receivers.MSEOffset, [&] { return receivers.Execute(); }},
        {"receiver choice", &receivers, receivers.ComboBoxRcv, nullptr, [&] { return receivers.Execute(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool stillShown = false;
        QTimer::singleShot(0, c.form, [&] {
            c.field->setFocus();
            if (c.number) {
                c.number->selectAll();
                QTest::keyClicks(c.number, "2,5");
            }
            QTest::keyClick(c.field, Qt::Key_Return);
            stillShown = c.form->isVisible();
            if (stillShown) QTest::keyClick(c.form->ButtonOK, Qt::Key_Return);  // a focused button takes it
        });
        EXPECT_EQ(c.execute(), 1);
        EXPECT_TRUE(stillShown);
        if (c.number) EXPECT_EQ(c.number->GetValue(), 2.5);
        EXPECT_EQ(connects, 0);
    }
}

TEST(ReceiversForm, ReceiversPowersAndSets)
{
    TestApp();
    TFormReceiversCalibration form;
    IReceiversDialog& d = form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Коррекция приёмников");
    EXPECT_EQ(form.ComboBoxRcv->currentText().toStdString(), "B1");

    d.SetPowerListSupported(true);
    d.SetPowerOffset(rnA2, 2);
    d.SetPowerOffset(rnB2, -1);
    d.SetCalibrationPresent(rnA2, true);
    d.SetCorrectionEnabled(rnA2, true);
    d.SetPortPower(0, -10);
    d.SetPortPower(1, -5);
    QTimer::singleShot(0, &form, [&] {
        // A2 shows port 2's power plus its offset, B2 port 1's power plus its offset.
        form.ComboBoxRcv->setCurrentIndex(rnA2);
        EXPECT_EQ(form.MSEPower->GetValue(), -3);
        EXPECT_TRUE(form.CBCorr->isChecked());
        EXPECT_TRUE(form.CBCorr->isEnabled());
        EXPECT_TRUE(form.CBCalMode->isEnabled());
        // The user who may tick the box is told it is cleared after each run.
        EXPECT_TRUE(form.LabelCalMode->isVisible());
        EXPECT_NE(form.LabelCalMode->text().toStdString().find("после каждой калибровки"), std::string::npos);
        form.ComboBoxRcv->setCurrentIndex(rnB2);
        EXPECT_EQ(form.MSEPower->GetValue(), -11);
        EXPECT_FALSE(form.CBCorr->isEnabled());  // no calibration data
        // Edits of several receivers survive switching between them.
        form.MSEOffset->SetValue(3);
        EXPECT_EQ(form.MSEPower->GetValue(), -7);
        form.ComboBoxRcv->setCurrentIndex(rnA2);
        form.CBCorr->click();
        form.MSEOffset->SetValue(0.5);
        form.ComboBoxRcv->setCurrentIndex(rnB2);
        EXPECT_EQ(form.MSEOffset->GetValue(), 3);
        form.ComboBoxRcv->setCurrentIndex(rnA2);
        EXPECT_FALSE(form.CBCorr->isChecked());
        EXPECT_EQ(form.MSEOffset->GetValue(), 0.5);
        form.ButtonOK->click();
    });
    EXPECT_EQ(d.Execute(), 1);
    d.StoreSettings();
    EXPECT_FALSE(d.GetCorrectionEnabled(rnA2));
    EXPECT_EQ(form.Settings().Get(rnB2, true).offset, 3);
    EXPECT_EQ(form.Settings().Get(rnA2, true).offset, 0.5);

    // Cancel discards; without power lists the meter box is ticked and cannot be changed.
    d.SetPowerListSupported(false);
    QTimer::singleShot(0, &form, [&] {
        EXPECT_TRUE(form.CBCalMode->isChecked());
        EXPECT_FALSE(form.CBCalMode->isEnabled());
        EXPECT_FALSE(form.LabelCalMode->isVisible());
        form.MSEOffset->SetValue(9);
        form.ButtonCancel->click();
    });
    EXPECT_EQ(d.Execute(), 2);
    EXPECT_EQ(form.Settings().Get(rnA2, true).offset, 0.5);
}

TEST(ReceiversForm, RunsAndPostedProgress)
{
    TestApp();
    TFormReceiversCalibration form;
    IReceiversDialog& d = form;
    d.SetPowerListSupported(true);
    d.SetPowerMeterConnected(false);
    EXPECT_TRUE(form.ButtonCal->isEnabled());  // stays enabled without a meter
    auto post = [&](long percent) {
        EXPECT_TRUE(form.WindowHandle().Post(1579, 0, percent));
        QCoreApplication::processEvents();
    };

    // A notice while idle (a late one of an ended run) does not start the measuring state.
    post(0);
    post(100);
    EXPECT_FALSE(d.IsRunning());
    EXPECT_TRUE(form.ComboBoxRcv->isEnabled());
    EXPECT_FALSE(form.ProgressBar->isVisibleTo(&form));

    int calls = 0;
    IReceiversDialog::SEvents events;
    events.onReceiverCalibration = [&](int receiver, double offset, bool usePowerMeter) {
        ++calls;
        EXPECT_EQ(receiver, rnA1);
        EXPECT_EQ(offset, 1.5);
        EXPECT_FALSE(usePowerMeter);
        d.SetProgress(0);
        EXPECT_EQ(Text(form.ButtonCal), "Прервать");
        EXPECT_FALSE(form.ComboBoxRcv->isEnabled() || form.MSEOffset->isEnabled() || form.ButtonOK->isEnabled());
        post(50);
        EXPECT_EQ(form.ProgressBar->value(), 50);
        post(100);  // a full bar does not end the run
        EXPECT_TRUE(d.IsRunning());
        post(250);
        EXPECT_EQ(form.ProgressBar->value(), 100);
        form.reject();
        EXPECT_TRUE(d.IsRunning());
    };
    d.SetEvents(events);
    form.ComboBoxRcv->setCurrentIndex(rnA1);
    form.MSEOffset->SetValue(1.5);
    form.CBCalMode->setChecked(false);
    form.ButtonCal->click();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(d.IsRunning());
    form.ButtonCal->click();  // "Прервать"
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(d.IsRunning());
    EXPECT_EQ(Text(form.ButtonCal), "Калибровка");
    EXPECT_TRUE(form.ComboBoxRcv->isEnabled());
    // The run's last notice arrives after its end: nothing opens again.
    post(100);
    EXPECT_FALSE(d.IsRunning());
    EXPECT_TRUE(form.ButtonOK->isEnabled());
    EXPECT_EQ(Text(form.ButtonCal), "Калибровка");
}
