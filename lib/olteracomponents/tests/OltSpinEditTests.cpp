#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "OltBitBtn.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"

namespace {

struct AppHolder {
    AppHolder() { TestApp(); }
};

class SpinEditTest : public ::testing::Test {
protected:
    QLineEdit* Line() { return edit.findChild<QLineEdit*>(); }
    void Type(const QString& text)
    {
        Line()->selectAll();
        QTest::keyClick(Line(), Qt::Key_Delete);
        QTest::keyClicks(Line(), text);
    }
    AppHolder app;
    TOltSpinEdit edit;
};

TEST_F(SpinEditTest, ShowsBaseValuesWithTheDisplayPrefix)
{
    struct Case {
        const char* units;
        int exponent;
        double value;
        const char* text;
    } cases[] = {
        {"Гц", 6, 1.5e9, "1500 МГц"},
        {"с", -9, 1e-9, "1 нс"},
        {"с", -9, 2.5e-11, "0.025 нс"},
        {"Ом", 3, 1e7, "10000 кОм"},
        {"дБм", 0, -12.5, "-12.5 дБм"},
        {"", 0, 3, "3"},
        {"Гц", TOltSpinEdit::kAutoPrefix, 2.4e9, "2.4 ГГц"},
        {"Гц", TOltSpinEdit::kAutoPrefix, 0, "0 Гц"},
        {"с", TOltSpinEdit::kAutoPrefix, -3e-6, "-3 мкс"},
    };
    for (const Case& c : cases) {
        edit.SetUnits(QString::fromUtf8(c.units), c.exponent);
        edit.SetValue(c.value);
        EXPECT_EQ(Line()->text().toStdString(), c.text) << c.value;
        EXPECT_EQ(edit.GetValue(), c.value);
    }
}

TEST_F(SpinEditTest, DigitsLimitTheText)
{
    edit.SetDigits(12);
    edit.SetValue(1.0 / 3.0);
    EXPECT_EQ(Line()->text(), "0.333333333333");
    edit.SetDigits(3);
    EXPECT_EQ(Line()->text(), "0.333");
    EXPECT_DOUBLE_EQ(edit.GetValue(), 1.0 / 3.0);  // the text rounds, the value does not
}

TEST_F(SpinEditTest, ReadsTypedTextInBaseUnits)
{
    edit.SetUnits(QString::fromUtf8("Гц"), 6);
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"100", true, 1e8},            // the prefix shown
        {"2,5", true, 2.5e6},          // comma separator
        {"1.5 ГГц", true, 1.5e9},      // its own prefix
        {"3 к", true, 3e3},            // prefix alone
        {"7 G", true, 7e9},            // Latin prefix
        {"1e3 Гц", true, 1e3},         // the base unit
        {"1e-3", true, 1e3},           // exponent in megahertz
        {"  42  МГц ", true, 42e6},
        {"abc", false, 0},
        {"5 В", false, 0},
        {"1..2", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        bool ok = edit.ValueFromText(QString::fromUtf8(c.text), v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    EXPECT_TRUE(edit.ValueFromText("", v));
    EXPECT_TRUE(std::isnan(v));
}

TEST_F(SpinEditTest, NanShowsEmptyAndEmptyTextIsNan)
{
    QSignalSpy changed(&edit, &TOltSpinEdit::ValueChanged);
    edit.SetValue(std::nan(""));
    EXPECT_TRUE(Line()->text().isEmpty());
    EXPECT_TRUE(std::isnan(edit.GetValue()));
    edit.SetValue(std::nan(""));
    EXPECT_EQ(changed.count(), 1);  // NaN to NaN is no change
    edit.SetValue(5);
    Type("");  // empty text not allowed: the value stays and comes back on Enter
    EXPECT_EQ(edit.GetValue(), 5);
    QTest::keyClick(Line(), Qt::Key_Return);
    EXPECT_EQ(Line()->text(), "5");
    edit.SetEmptyAllowed(true);
    Type("");
    EXPECT_TRUE(std::isnan(edit.GetValue()));
}

TEST_F(SpinEditTest, ClampsAndRoundsToTheResolution)
{
    edit.SetRange(1, 10);
    edit.SetValue(1e9);
    EXPECT_EQ(edit.GetValue(), 10);
    edit.SetValue(-5);
    EXPECT_EQ(edit.GetValue(), 1);
    edit.SetResolution(0.25);
    edit.SetValue(3.1);
    EXPECT_EQ(edit.GetValue(), 3.0);
    edit.SetValue(9.99);
    EXPECT_EQ(edit.GetValue(), 10.0);
    edit.SetMaximum(5);  // the value follows a narrower range
    EXPECT_EQ(edit.GetValue(), 5.0);
    edit.SetRange(8, 2);  // ends given the wrong way round
    EXPECT_EQ(edit.GetMinimum(), 2);
    EXPECT_EQ(edit.GetMaximum(), 8);
}

TEST_F(SpinEditTest, TypedValuesOutOfRangeAreClampedOnEnter)
{
    edit.SetRange(1, 1e7);
    edit.SetUnits(QString::fromUtf8("Гц"));
    edit.SetValue(1000);
    QSignalSpy changed(&edit, &TOltSpinEdit::ValueChanged);
    QSignalSpy accepted(&edit, &TOltSpinEdit::Accepted);
    QSignalSpy limited(&edit, &TOltSpinEdit::Limited);
    Type("2e9");
    EXPECT_EQ(edit.GetValue(), 1e7);  // read while typing, already inside the range
    EXPECT_EQ(accepted.count(), 0);
    QTest::keyClick(Line(), Qt::Key_Return);
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.last().at(0).toDouble(), 1e7);
    EXPECT_EQ(Line()->text().toStdString(), "10000000 Гц");
    EXPECT_GE(changed.count(), 1);
    // The clamp is told after the confirmation; a number inside the range tells nothing.
    ASSERT_EQ(limited.count(), 1);
    EXPECT_EQ(limited.last().at(0).toDouble(), 2e9);
    EXPECT_EQ(limited.last().at(1).toDouble(), 1e7);
    Type("5000");
    QTest::keyClick(Line(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 2);
    EXPECT_EQ(limited.count(), 1);

    Type("nonsense");
    QTest::keyClick(Line(), Qt::Key_Return);
    EXPECT_EQ(edit.GetValue(), 1e7);  // unreadable text falls back to the value
    EXPECT_EQ(Line()->text().toStdString(), "10000000 Гц");
}

TEST_F(SpinEditTest, TextThatIsNoNumberIsRefusedAndTheValueBeforeTheTypingComesBack)
{
    // Erasing "1200" passes through "1" on the way: neither that nor the nonsense typed after it is the
    // user's value. Enter, leaving the edit and Escape all give back 1200, and nothing is confirmed.
    edit.SetRange(10, 8000);
    edit.SetUnits(QString::fromUtf8("МГц"));
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
    struct SCase {
        const char* text;
        Qt::Key key;  // Key_unknown: the focus leaves the edit
        bool accepted;
        double value;
    } cases[] = {{"xyz", Qt::Key_Return, false, 1200}, {"abc", Qt::Key_unknown, false, 1200},
                 {"99", Qt::Key_Escape, false, 1200},  {"900", Qt::Key_Return, true, 900}};
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.text);
        edit.SetValue(1200);
        edit.setFocus();
        QSignalSpy accepted(&edit, &TOltSpinEdit::Accepted);
        QSignalSpy refused(&edit, &TOltSpinEdit::Refused);
        Line()->end(false);
        for (int i = 0; i < 8; ++i) QTest::keyClick(Line(), Qt::Key_Backspace);
        QTest::keyClicks(Line(), k.text);
        EXPECT_TRUE(edit.IsEditing());
        if (k.key == Qt::Key_unknown)
            edit.clearFocus();
        else
            QTest::keyClick(Line(), k.key);
        EXPECT_FALSE(edit.IsEditing());
        EXPECT_EQ(accepted.count(), k.accepted ? 1 : 0);
        EXPECT_EQ(refused.count(), k.accepted || k.key == Qt::Key_Escape ? 0 : 1);
        EXPECT_EQ(edit.GetValue(), k.value);
        EXPECT_EQ(Line()->text(), edit.TextFromValue(k.value));
    }
    // A step after a refused text starts from the value, not from the number read on the way.
    edit.SetValue(1200);
    Type("1x");
    QTest::keyClick(Line(), Qt::Key_Up);
    EXPECT_EQ(edit.GetValue(), 1201);
}

TEST_F(SpinEditTest, StepsByIncrementWithinTheRange)
{
    edit.SetRange(-5, 5);
    edit.SetIncrement(1);
    edit.SetValue(4);
    QSignalSpy accepted(&edit, &TOltSpinEdit::Accepted);
    QTest::keyClick(Line(), Qt::Key_Up);
    EXPECT_EQ(edit.GetValue(), 5);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(edit.stepEnabled() & QAbstractSpinBox::StepUpEnabled);
    edit.stepBy(-20);
    EXPECT_EQ(edit.GetValue(), -5);
    edit.SetValue(std::nan(""));
    edit.stepBy(1);  // from an empty edit the step starts at zero
    EXPECT_EQ(edit.GetValue(), 1);
}

TEST_F(SpinEditTest, StepsThroughTheValueList)
{
    edit.SetRange(1, 10000000);
    edit.SetValueList({1, 3, 10, 30, 100, 140, 300, 1000, 3000, 6400, 10000, 30000, 100000, 300000, 1e6, 3e6, 2e7});
    edit.SetValue(1000);
    edit.stepBy(1);
    EXPECT_EQ(edit.GetValue(), 3000);
    edit.stepBy(-2);
    EXPECT_EQ(edit.GetValue(), 300);
    edit.SetValue(150);  // between listed values
    edit.stepBy(1);
    EXPECT_EQ(edit.GetValue(), 300);
    edit.SetValue(3e6);
    edit.stepBy(1);  // 2e7 lies outside the range
    EXPECT_EQ(edit.GetValue(), 3e6);
}

TEST_F(SpinEditTest, NoStepChangeIgnoresKeysAndHidesButtons)
{
    edit.SetRange(1, 100);
    edit.SetIncrement(0.1);
    edit.SetValue(4);
    edit.SetStepChange(false);
    EXPECT_EQ(edit.buttonSymbols(), QAbstractSpinBox::NoButtons);
    QTest::keyClick(Line(), Qt::Key_Up);
    edit.stepBy(3);
    EXPECT_EQ(edit.GetValue(), 4);
    Type("7.5");
    EXPECT_EQ(edit.GetValue(), 7.5);  // typing still works
}

TEST_F(SpinEditTest, ReadOnlyRefusesSteps)
{
    edit.SetValue(2);
    edit.setReadOnly(true);
    edit.stepBy(1);
    EXPECT_EQ(edit.GetValue(), 2);
}

TEST(SpinEditUnits, PrefixedUnitsSplitIntoTheBaseAndThePrefix)
{
    const struct {
        const char* units;
        bool split;
        const char* base;
        int exponent;
    } cases[] = {
        {"МГц", true, "Гц", 6},  {"кГц", true, "Гц", 3}, {"ГГц", true, "Гц", 9},  {"мкс", true, "с", -6},
        {"нс", true, "с", -9},   {"мВт", true, "Вт", -3}, {"kHz", true, "Hz", 3}, {"mV", true, "V", -3},
        {"Гц", false, "", 0},    {"дБм", false, "", 0},  {"дБ", false, "", 0},   {"м", false, "", 0},
        {"Ом", false, "", 0},    {"", false, "", 0},     {"Мбит", false, "", 0},
    };
    for (const auto& c : cases) {
        QString base;
        int exponent = 0;
        EXPECT_EQ(TOltSpinEdit::SplitPrefixedUnits(QString::fromUtf8(c.units), base, exponent), c.split) << c.units;
        if (!c.split) continue;
        EXPECT_EQ(base.toStdString(), c.base) << c.units;
        EXPECT_EQ(exponent, c.exponent) << c.units;
    }
}

TEST(BitBtnTest, CarriesIconAndCaption)
{
    TestApp();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    TOltBitBtn button(QIcon(pixmap), "OK");
    EXPECT_EQ(button.text(), "OK");
    EXPECT_FALSE(button.icon().isNull());
}

}  // namespace
