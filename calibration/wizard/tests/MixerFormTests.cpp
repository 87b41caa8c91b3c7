// The mixer calibration's parameter dialog offscreen, and the F2 check it shares with the engine.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>
#include <string>

#include "CalibrationMixerForm.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"

namespace {

SMixerFormFields Fields(double f1a, double f1b, double loA, double loB, double c1, double c2)
{
    SMixerFormFields f;
    f.lowerLimit = 300e6;
    f.upperLimit = 8e9;
    f.StartF1 = f1a;
    f.StopF1 = f1b;
    f.StartLO = loA;
    f.StopLO = loB;
    f.EditC1 = c1;
    f.EditC2 = c2;
    return f;
}

class MixerFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        m_boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(m_boxes);
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }
    std::shared_ptr<testsupport::CRecordedBoxes> m_boxes;
};

}  // namespace

// Both ends of F2 must lie within the limits, whichever way the range runs (limits 300 MHz .. 8 GHz).
TEST(MixerFormFields, BothEndsWithinTheLimits)
{
    struct {
        double f1a, f1b, loA, loB, c1, c2;
        bool ok;
    } cases[] = {
        {1000e6, 2000e6, 500e6, 600e6, 1, -1, true},      // 500 .. 1400 MHz
        {1000e6, 2000e6, 700e6, 1400e6, 1, -1, true},     // start exactly on the lower limit (300 MHz)
        {1000e6, 8000e6, 0, 0, 1, 0, true},               // stop exactly on the upper limit
        {1000e6, 2000e6, 800e6, 600e6, 1, -1, false},     // start 200 MHz below the limit
        {1000e6, 9000e6, 0, 0, 1, 0, false},              // stop above
        // C1 < 0: the range descends; the old test (start >= lower, stop <= upper) passed the last two.
        {1000e6, 4000e6, 5000e6, 5000e6, -1, 1, true},    // 4 GHz .. 1 GHz
        {1000e6, 2000e6, 9500e6, 9500e6, -1, 1, false},   // 8.5 GHz .. 7.5 GHz: start above the upper limit
        {1000e6, 7000e6, 7100e6, 7100e6, -1, 1, false},   // 6.1 GHz .. 100 MHz: stop below the lower limit
        {NAN, 2000e6, 500e6, 600e6, 1, -1, false},        // a value not set is never accepted
    };
    for (const auto& c : cases) {
        const SMixerFormFields f = Fields(c.f1a, c.f1b, c.loA, c.loB, c.c1, c.c2);
        EXPECT_EQ(f.F2WithinLimits(), c.ok) << f.StartF2() << " .. " << f.StopF2();
    }
}

TEST_F(MixerFormTest, ShowsF2AndMarksEachEndOutsideTheLimits)
{
    TCalibrationMixerForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Параметры калибровки");
    EXPECT_EQ(form.EditC1->GetValue(), 1);
    EXPECT_EQ(form.EditC2->GetValue(), -1);
    EXPECT_TRUE(form.CheckBoxExtRefGenVX7->isChecked());
    EXPECT_FALSE(form.StartF1->isEnabled());
    EXPECT_FALSE(form.StopF2->isEnabled());
    EXPECT_TRUE(form.StartLO->isEnabled());

    SMixerFormFields f = Fields(1000e6, 2000e6, 500e6, 600e6, 1, -1);
    form.SetFields(f);
    EXPECT_EQ(form.StartF2->GetValue(), 500e6);
    EXPECT_EQ(form.StopF2->GetValue(), 1400e6);
    EXPECT_EQ(form.StartF2->text().toStdString(), "500 МГц");
    EXPECT_FALSE(form.IsMarked(form.StartF2));
    EXPECT_FALSE(form.IsMarked(form.StopF2));

    // Editing the LO recomputes at once; an end leaving the limits on either side is marked.
    form.StartLO->SetValue(800e6);
    EXPECT_EQ(form.StartF2->GetValue(), 200e6);
    EXPECT_TRUE(form.IsMarked(form.StartF2));
    form.StartLO->SetValue(500e6);
    form.EditC1->SetValue(-1);
    form.EditC2->SetValue(1);
    form.StartLO->SetValue(9500e6);
    form.StopLO->SetValue(9500e6);
    EXPECT_EQ(form.StartF2->GetValue(), 8500e6);  // -1000 + 9500 MHz: start above the upper limit
    EXPECT_EQ(form.StopF2->GetValue(), 7500e6);
    EXPECT_TRUE(form.IsMarked(form.StartF2));
    EXPECT_FALSE(form.IsMarked(form.StopF2));

    // Out-of-range coefficients and powers are clamped.
    form.EditC2->SetValue(9);
    EXPECT_EQ(form.EditC2->GetValue(), 5);
    form.EditGenPower->SetValue(-45);
    EXPECT_EQ(form.EditGenPower->GetValue(), -30);
}

TEST_F(MixerFormTest, OkRefusesAnF2RangeOutsideTheLimitsAndStaysOpen)
{
    struct {
        double loA, loB, c1, c2;
        int result;
    } cases[] = {
        {500e6, 600e6, 1, -1, 1},        // within
        {700e6, 1400e6, 1, -1, 1},       // start on the lower limit
        {9500e6, 9500e6, -1, 1, 2},      // descending, start above the upper limit: refused
        {800e6, 600e6, 1, -1, 2},        // start below
    };
    for (const auto& c : cases) {
        TCalibrationMixerForm form;
        SMixerFormFields f = Fields(1000e6, 2000e6, c.loA, c.loB, c.c1, c.c2);
        int boxes = 0;
        // OK; when refused the dialog stays open and Cancel ends it.
        QTimer::singleShot(0, &form, [&] {
            form.ButtonOK->click();
            boxes = int(m_boxes->Texts().size());
            if (form.isVisible()) form.ButtonCancel->click();
        });
        const int before = int(m_boxes->Texts().size());
        EXPECT_EQ(form.Execute(f), c.result) << c.loA;
        EXPECT_EQ(boxes - before, c.result == 1 ? 0 : 1);
        if (c.result != 1) {
            EXPECT_EQ(m_boxes->Texts().back(), "Параметры калибровки: Недопустимый диапазон частот F2");
        }
    }
}

TEST_F(MixerFormTest, FillsAndReadsBackTheCalibrationsFields)
{
    SMixerFormFields f = Fields(1000e6, 2000e6, 500e6, 600e6, 1, -1);
    f.EditP1 = -10;
    f.EditP2 = -7;
    f.EditGenPower = 5;
    f.CheckBoxExtRefGenSQ5 = true;
    f.CheckBoxExtRefGenSQ5Enabled = false;  // an unmanaged generator
    f.CheckBoxUnmanagedGen = true;
    f.CheckBoxExtRefGenVX7 = false;

    CQtCalDialogs dialogs;
    // The engine's entry: the user changes the LO stop and the power, then OK.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        auto* mixer = static_cast<TCalibrationMixerForm*>(form);
        EXPECT_EQ(mixer->EditP2->GetValue(), -7);
        EXPECT_FALSE(mixer->CheckBoxExtRefGenSQ5->isEnabled());
        EXPECT_TRUE(mixer->CheckBoxExtRefGenSQ5->isChecked());
        // The generator's reference box follows the unmanaged box, keeping its tick.
        mixer->CheckBoxUnmanagedGen->click();
        EXPECT_TRUE(mixer->CheckBoxExtRefGenSQ5->isEnabled());
        EXPECT_TRUE(mixer->CheckBoxExtRefGenSQ5->isChecked());
        mixer->CheckBoxNoWaitLOSync->click();
        EXPECT_TRUE(mixer->CheckBoxExtRefGenSQ5->isEnabled());
        mixer->CheckBoxUnmanagedGen->click();
        EXPECT_FALSE(mixer->CheckBoxExtRefGenSQ5->isEnabled());
        EXPECT_TRUE(mixer->CheckBoxExtRefGenSQ5->isChecked());
        mixer->StopLO->SetValue(700e6);
        mixer->EditGenPower->SetValue(3.5);
        mixer->ButtonOK->click();
    });
    EXPECT_EQ(dialogs.ExecuteMixerForm(f), 1);
    EXPECT_EQ(f.StartLO, 500e6);
    EXPECT_EQ(f.StopLO, 700e6);
    EXPECT_EQ(f.EditGenPower, 3.5);
    EXPECT_TRUE(f.CheckBoxNoWaitLOSync);
    EXPECT_TRUE(f.CheckBoxUnmanagedGen);
    EXPECT_FALSE(f.CheckBoxExtRefGenVX7);

    // Cancel leaves the fields as they were.
    const SMixerFormFields before = f;
    QTimer::singleShot(0, [] {
        auto* mixer = static_cast<TCalibrationMixerForm*>(QApplication::activeModalWidget());
        mixer->StopLO->SetValue(900e6);
        mixer->ButtonCancel->click();
    });
    EXPECT_EQ(dialogs.ExecuteMixerForm(f), 2);
    EXPECT_EQ(f.StopLO, before.StopLO);
}

// A number typed beyond a field's limits and confirmed with Return is set to the nearest limit: that Return says
// so where it was typed and keeps the dialog open; a second Return then goes on to OK. (It pressed OK at once,
// and the calibration ran with a generator power or a factor the user never saw.)
TEST_F(MixerFormTest, ANumberLimitedByReturnIsSaidBeforeTheDialogCloses)
{
    const struct {
        const char* field;
        const char* typed;
        int returnsToClose;
        double kept;
    } cases[] = {{"Pг", "40", 2, 30}, {"C1", "7", 2, 5}, {"C2", "9", 2, 5}, {"Pг", "12", 1, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        TCalibrationMixerForm form;
        SMixerFormFields f = Fields(400e6, 500e6, 500e6, 600e6, 1, 1);  // F2 stays within the limits
        form.SetFields(f);
        TOltSpinEdit* edit = std::string(c.field) == "Pг" ? form.EditGenPower
                             : std::string(c.field) == "C1" ? form.EditC1
                                                             : form.EditC2;
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        QLineEdit* line = edit->findChild<QLineEdit*>();
        ASSERT_TRUE(line);
        edit->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, QString::fromUtf8(c.typed));
        for (int k = 1; k <= c.returnsToClose && form.isVisible(); ++k) {
            QTest::keyClick(edit, Qt::Key_Return);
            EXPECT_EQ(form.isVisible(), k < c.returnsToClose) << k;
        }
        EXPECT_EQ(edit->GetValue(), c.kept);
    }
}
