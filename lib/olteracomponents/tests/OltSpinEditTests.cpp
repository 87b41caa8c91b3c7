/*
 * Tests TOltSpinEdit the way a user meets it: text goes in through its inner QLineEdit as key
 * events, and QSignalSpy counts ValueChanged, Accepted, Limited and Refused. The cases cover how
 * values in base units are shown with a unit prefix, how typed text is read back, and how NaN maps
 * to empty text. They also cover clamping to the range, rounding to the resolution, refusing
 * unreadable or fractional text, exact decimal scaling, and stepping by increment or value list.
 * The fixture constructs its AppHolder before the edit, so the application exists before any
 * widget. One closing test checks that a TOltBitBtn keeps its icon and caption.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <string>

#include "OltBitBtn.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"

namespace {

// Holds no data; its constructor only calls TestApp() so that the application is created during
// member construction.
struct AppHolder {
    AppHolder() { TestApp(); }
};

class SpinEditTest : public ::testing::Test {
protected:
    // The spin edit's text field, found as a child; all typing and key clicks go to it.
    QLineEdit* Line() { return edit.findChild<QLineEdit*>(); }
    void Type(const QString& text)
    {
        // Select-all and Delete empty the field by keystroke, so the edit reacts as to a user's
        // erase; Type("") therefore just empties it.
        Line()->selectAll();
        QTest::keyClick(Line(), Qt::Key_Delete);
        QTest::keyClicks(Line(), text);
    }
    // Declared before edit on purpose: members are built in declaration order, so the application
    // exists before the widget.
    AppHolder app;
    TOltSpinEdit edit;
};

TEST_F(SpinEditTest, ShowsBaseValuesWithTheDisplayPrefix)
{
    struct Case {
        const char* units;
        int exponent;
        double value;
        // value is in base units, and exponent picks the prefix shown; kAutoPrefix picks a prefix
        // per value, e.g. 2.4e9 Hz shows as 2.4 ГГц, while 0 keeps the bare unit.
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
        // The value read back must equal the one set, not the number parsed back from the display
        // text.
        EXPECT_EQ(edit.GetValue(), c.value);
    }
}

TEST_F(SpinEditTest, DigitsLimitTheText)
{
    edit.SetDigits(12);
    edit.SetValue(1.0 / 3.0);
    EXPECT_EQ(Line()->text(), "0.333333333333");
    // Lowering the digits re-renders the text at once; the stored value keeps full precision.
    edit.SetDigits(3);
    EXPECT_EQ(Line()->text(), "0.333");
    EXPECT_DOUBLE_EQ(edit.GetValue(), 1.0 / 3.0);  // the text rounds, the value does not
}

TEST_F(SpinEditTest, ReadsTypedTextInBaseUnits)
{
    // The edit shows megahertz, so a bare typed number is read in megahertz: "100" becomes 1e8 Hz
    // and "1e-3" becomes 1e3 Hz.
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
        // The value is checked only when both sides say success; a mismatch in ok has already
        // failed above.
        if (ok && c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    // At the parser level, empty text reads as success with NaN; whether the edit takes it depends
    // on SetEmptyAllowed, as the next test shows.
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
    // One change in total: the first NaN differs from the value before it, and the second NaN
    // equals the first, so it emits nothing.
    EXPECT_EQ(changed.count(), 1);  // NaN to NaN is no change
    edit.SetValue(5);
    // With empty text not allowed, erasing leaves the value at 5, and Return puts "5" back in the
    // field.
    Type("");  // empty text not allowed: the value stays and comes back on Enter
    EXPECT_EQ(edit.GetValue(), 5);
    QTest::keyClick(Line(), Qt::Key_Return);
    EXPECT_EQ(Line()->text(), "5");
    edit.SetEmptyAllowed(true);
    Type("");
    // Once empty text is allowed, erasing gives NaN at once, without Return.
    EXPECT_TRUE(std::isnan(edit.GetValue()));
}

TEST_F(SpinEditTest, ClampsAndRoundsToTheResolution)
{
    edit.SetRange(1, 10);
    edit.SetValue(1e9);
    EXPECT_EQ(edit.GetValue(), 10);
    edit.SetValue(-5);
    // Values outside the range are clamped on SetValue: 1e9 becomes 10 and -5 becomes 1.
    EXPECT_EQ(edit.GetValue(), 1);
    edit.SetResolution(0.25);
    edit.SetValue(3.1);
    // Rounded to the nearest multiple of 0.25: 3.1 / 0.25 = 12.4, which rounds to 12, giving 3.0;
    // 9.99 gives 39.96, which rounds to 40, giving 10.0.
    EXPECT_EQ(edit.GetValue(), 3.0);
    edit.SetValue(9.99);
    EXPECT_EQ(edit.GetValue(), 10.0);
    edit.SetMaximum(5);  // the value follows a narrower range
    EXPECT_EQ(edit.GetValue(), 5.0);
    // Reversed ends are swapped rather than rejected.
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
    // The typed 2e9 is read and clamped while typing, so the value is already 1e7 before Return,
    // though nothing is accepted yet.
    EXPECT_EQ(edit.GetValue(), 1e7);  // read while typing, already inside the range
    EXPECT_EQ(accepted.count(), 0);
    QTest::keyClick(Line(), Qt::Key_Return);
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.last().at(0).toDouble(), 1e7);
    EXPECT_EQ(Line()->text().toStdString(), "10000000 Гц");
    EXPECT_GE(changed.count(), 1);
    // The clamp is told after the confirmation; a number inside the range tells nothing.
    ASSERT_EQ(limited.count(), 1);
    // Limited carries the typed number first and the clamped value second.
    EXPECT_EQ(limited.last().at(0).toDouble(), 2e9);
    EXPECT_EQ(limited.last().at(1).toDouble(), 1e7);

    Type("nonsense");
    QTest::keyClick(Line(), Qt::Key_Return);
    // Unreadable text on Return restores the current value and its text, and raises no new
    // Limited.
    EXPECT_EQ(edit.GetValue(), 1e7);  // unreadable text falls back to the value
    EXPECT_EQ(Line()->text().toStdString(), "10000000 Гц");
    EXPECT_EQ(limited.count(), 1);
    Type("5000");
    QTest::keyClick(Line(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 2);
    // 5000 lies inside the range, so it is accepted without a Limited.
    EXPECT_EQ(limited.count(), 1);
}

// A field of whole steps (a count, whole microseconds) takes a typed fraction as no value of its own: it is
// refused with the reason, never rounded or cut to a whole number the user did not write.
TEST_F(SpinEditTest, WholeStepsRefuseAFractionWithTheReason)
{
    struct SCase {
        const char* units;
        int exponent;
        double resolution;
        const char* text;
        // A NaN here marks a case the test expects to be refused.
        double value;  // NaN: refused, the value before the typing kept
        const char* hint;
    } cases[] = {
        {"", 0, 1, "150,5", NAN, "Введите целое число; прежнее значение восстановлено"},
        {"", 0, 1, "150.5", NAN, "Введите целое число; прежнее значение восстановлено"},
        {"", 0, 1, "1,5e2", 150, ""},
        {"", 0, 1, " 2 к", 2000, ""},
        {"", 0, 1, "-3", -3, ""},
        {"", 0, 1, "abc", NAN, nullptr},
        {"с", -6, 1e-6, "2,5", NAN, "Введите целое число мкс; прежнее значение восстановлено"},
        {"с", -6, 1e-6, "3", 3e-6, ""},
        {"с", -6, 1e-6, "255", 255e-6, ""},
        {"с", -6, 1e-6, "0,004 мс", 4e-6, ""},
        {"с", -6, 1e-6, "0,0045 мс", NAN, "Введите целое число мкс; прежнее значение восстановлено"},
        {"дБ", 0, 0.5, "1,25", NAN, "Введите число, кратное 0.5 дБ; прежнее значение восстановлено"},
    };
    edit.SetWholeSteps(true);
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.text);
        edit.SetUnits(QString::fromUtf8(k.units), k.exponent);
        edit.SetResolution(k.resolution);
        // The start value is seven whole steps, so it is valid for every resolution and is what a
        // refusal must restore.
        edit.SetValue(7 * k.resolution);
        QSignalSpy refused(&edit, &TOltSpinEdit::Refused);
        QSignalSpy accepted(&edit, &TOltSpinEdit::Accepted);
        Line()->selectAll();
        QTest::keyClick(Line(), Qt::Key_Delete);
        // Each character is sent as a key event carrying that text, so Cyrillic letters and the
        // comma arrive as typed.
        for (QChar ch : QString::fromUtf8(k.text))  // keyClicks takes Latin letters only
            QTest::sendKeyEvent(QTest::Click, Line(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(Line(), Qt::Key_Return);
        if (std::isnan(k.value)) {
            EXPECT_EQ(accepted.count(), 0);
            ASSERT_EQ(refused.count(), 1);
            // A null hint marks unreadable text, which gets the edit's generic RefusalHint rather
            // than the whole-number hint.
            if (k.hint) {
                EXPECT_EQ(refused.last().at(0).toString().toStdString(), k.hint);
            } else {
                EXPECT_EQ(refused.last().at(0).toString(), TOltSpinEdit::RefusalHint());
            }
            EXPECT_EQ(edit.GetValue(), 7 * k.resolution);
            // After a refusal, both the value and the text are back to the start value.
            EXPECT_EQ(Line()->text(), edit.TextFromValue(7 * k.resolution));
        } else {
            EXPECT_EQ(refused.count(), 0);
            EXPECT_EQ(accepted.count(), 1);
            // The microsecond cases show that whole steps are counted in the resolution: 0,004 мс
            // is 4 whole microseconds and is kept, while 0,0045 мс is 4.5 and is refused.
            EXPECT_DOUBLE_EQ(edit.GetValue(), k.value);  // a whole multiple, as the resolution makes it
        }
    }
    // Without whole steps the resolution still rounds, as before.
    edit.SetWholeSteps(false);
    edit.SetUnits({}, 0);
    edit.SetResolution(1);
    Type("150,5");
    QTest::keyClick(Line(), Qt::Key_Return);
    // With whole steps off, resolution 1 rounds a typed 150,5 to 151 instead of refusing it.
    EXPECT_EQ(edit.GetValue(), 151);
}

TEST_F(SpinEditTest, TextThatIsNoNumberIsRefusedAndTheValueBeforeTheTypingComesBack)
{
    // Erasing "1200" passes through "1" on the way: neither that nor the nonsense typed after it is the
    // user's value. Enter, leaving the edit and Escape all give back 1200, and nothing is confirmed.
    edit.SetRange(10, 8000);
    edit.SetUnits(QString::fromUtf8("МГц"));
    // The focus-leaving case needs a real active window; otherwise clearFocus would not take focus
    // away from a focused widget.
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
        // The field shows "1200 МГц", eight characters, so eight backspaces erase it from the end,
        // passing through "1" on the way.
        for (int i = 0; i < 8; ++i) QTest::keyClick(Line(), Qt::Key_Backspace);
        QTest::keyClicks(Line(), k.text);
        EXPECT_TRUE(edit.IsEditing());
        if (k.key == Qt::Key_unknown)
            edit.clearFocus();
        else
            QTest::keyClick(Line(), k.key);
        EXPECT_FALSE(edit.IsEditing());
        EXPECT_EQ(accepted.count(), k.accepted ? 1 : 0);
        // Return and leaving the field both report the refusal; Escape restores the value
        // silently.
        EXPECT_EQ(refused.count(), k.accepted || k.key == Qt::Key_Escape ? 0 : 1);
        EXPECT_EQ(edit.GetValue(), k.value);
        EXPECT_EQ(Line()->text(), edit.TextFromValue(k.value));
    }
    // A step after a refused text starts from the value, not from the number read on the way.
    edit.SetValue(1200);
    Type("1x");
    QTest::keyClick(Line(), Qt::Key_Up);
    // The step starts from 1200, the value before the unreadable "1x", and gives 1201, not a step
    // from the 1 seen during erasing.
    EXPECT_EQ(edit.GetValue(), 1201);
}

// Every kind of field typed every way, as a user does it: the text, then Return. The value kept is compared
// bit for bit with the nearest double of the written decimal (what a compiler makes of the literal).
TEST_F(SpinEditTest, EveryKindOfFieldReadsEveryTypedFormExactly)
{
    const double nan = std::nan("");
    struct SField {
        const char* name;
        const char* units;
        int exponent;
        double minimum, maximum, increment, start;
        bool emptyAllowed;
    } fields[] = {
        {"frequency", "Гц", 6, 1e4, 2e10, 1e6, 1e9, false},
        {"time", "с", -3, 1e-4, 10, 1e-4, 1e-3, false},
        {"power", "дБм", 0, -90, 20, 1, -10, false},
        {"voltage", "V", -3, -5, 5, 1e-3, 0, false},
        {"plain", "", 0, -1e6, 1e6, 1, 7, true},
        // A limit computed elsewhere, an ulp above the decimal a user types for it (0.30000000000000004).
        {"ratio", "", 0, 0.1 * 3, 10, 0.1, 1, false},
    };
    enum EOutcome { kKept, kLimited, kRefused };
    struct SCase {
        const char* field;
        const char* text;
        EOutcome outcome;
        // shown is the exact text expected after Return, so each case also checks how the kept
        // value is displayed.
        double value;  // kept, or for a refusal the value before the typing
        const char* shown;
    } cases[] = {
        {"frequency", "1,5", kKept, 1.5e6, "1.5 МГц"},
        {"frequency", "2500,5", kKept, 2500.5e6, "2500.5 МГц"},
        {"frequency", "1,5 ГГц", kKept, 1.5e9, "1500 МГц"},
        {"frequency", "1.5 G", kKept, 1.5e9, "1500 МГц"},
        {"frequency", "15 000", kKept, 1.5e10, "15000 МГц"},
        {"frequency", "0,1 кГц", kLimited, 1e4, "0.01 МГц"},
        {"frequency", "2,5e3", kKept, 2.5e9, "2500 МГц"},
        {"frequency", "3e-2 ГГц", kKept, 3e7, "30 МГц"},
        {"frequency", "1e5", kLimited, 2e10, "20000 МГц"},
        {"frequency", "", kRefused, 1e9, "1000 МГц"},
        {"frequency", "1,5,5", kRefused, 1e9, "1000 МГц"},
        {"time", "15,7", kKept, 15.7e-3, "15.7 мс"},
        {"time", "100 мкс", kKept, 1e-4, "0.1 мс"},
        {"time", "0,1", kKept, 1e-4, "0.1 мс"},
        {"time", "99 мкс", kLimited, 1e-4, "0.1 мс"},
        {"time", "2.5e-1 с", kKept, 0.25, "250 мс"},
        {"time", "11 с", kLimited, 10, "10000 мс"},
        {"power", "-7,5", kKept, -7.5, "-7.5 дБм"},
        {"power", "-7.5 дБм", kKept, -7.5, "-7.5 дБм"},
        {"power", "5 м", kRefused, -10, "-10 дБм"},
        {"power", "-7 к", kRefused, -10, "-10 дБм"},
        {"power", "1e1", kKept, 10, "10 дБм"},
        {"power", "-100", kLimited, -90, "-90 дБм"},
        {"power", "25", kLimited, 20, "20 дБм"},
        {"voltage", "500", kKept, 0.5, "500 mV"},
        {"voltage", "500 мV", kKept, 0.5, "500 mV"},
        {"voltage", "2 µV", kKept, 2e-6, "0.002 mV"},
        {"voltage", "1,25 V", kKept, 1.25, "1250 mV"},
        {"voltage", "-6 V", kLimited, -5, "-5000 mV"},
        {"plain", "0,3", kKept, 0.3, "0.3"},
        {"plain", "", kKept, nan, ""},
        {"plain", "2 k", kKept, 2000, "2000"},
        {"plain", "1e7", kLimited, 1e6, "1000000"},
        {"plain", "-1e7", kLimited, -1e6, "-1000000"},
        {"ratio", "0,3", kKept, 0.1 * 3, "0.3"},
        {"ratio", "0,2", kLimited, 0.1 * 3, "0.3"},
    };
    for (const SField& f : fields) {
        // Each field gets its own fresh edit, so settings from one field never leak into another's
        // cases.
        TOltSpinEdit e;
        e.SetUnits(QString::fromUtf8(f.units), f.exponent);
        e.SetRange(f.minimum, f.maximum);
        e.SetIncrement(f.increment);
        e.SetEmptyAllowed(f.emptyAllowed);
        auto* line = e.findChild<QLineEdit*>();
        for (const SCase& c : cases) {
            // Each case runs only on the edit whose name it gives.
            if (std::string(c.field) != f.name) continue;
            SCOPED_TRACE(std::string(f.name) + ": \"" + c.text + "\"");
            // Every case starts from the field's start value, which is also what a refused case
            // must leave in place.
            e.SetValue(f.start);
            QSignalSpy accepted(&e, &TOltSpinEdit::Accepted);
            QSignalSpy limited(&e, &TOltSpinEdit::Limited);
            QSignalSpy refused(&e, &TOltSpinEdit::Refused);
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Delete);
            // Key by key with the text each key gives (QTest's own clicks know Latin letters only).
            for (QChar ch : QString::fromUtf8(c.text))
                QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::keyClick(line, Qt::Key_Return);
            // A limited case is still accepted, with its clamped value, so Accepted fires once for
            // every outcome except a refusal.
            EXPECT_EQ(accepted.count(), c.outcome == kRefused ? 0 : 1);
            EXPECT_EQ(limited.count(), c.outcome == kLimited ? 1 : 0);
            EXPECT_EQ(refused.count(), c.outcome == kRefused ? 1 : 0);
            if (std::isnan(c.value))
                EXPECT_TRUE(std::isnan(e.GetValue()));
            else
                EXPECT_EQ(e.GetValue(), c.value);  // exactly: no ulp lost to the prefix
            EXPECT_EQ(line->text().toStdString(), c.shown);
        }
    }
}

TEST(SpinEditDecimal, MovingTheDecimalExponentIsExact)
{
    // These use exact comparison, so moving the decimal point must yield the same double as the
    // written literal.
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(0.0157, 3), 15.7);
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(15.7, -3), 0.0157);
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(0.1, -3), 1e-4);
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(1.5e9, -6), 1500);
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(-2.5, 0), -2.5);
    EXPECT_TRUE(std::isnan(TOltSpinEdit::ScaleDecimal(std::nan(""), 3)));
    // Overflow gives infinity, underflow gives zero and NaN passes through, rather than any error.
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(1e300, 100), std::numeric_limits<double>::infinity());
    EXPECT_EQ(TOltSpinEdit::ScaleDecimal(1e-300, -100), 0.0);
}

TEST_F(SpinEditTest, StepsByIncrementWithinTheRange)
{
    edit.SetRange(-5, 5);
    edit.SetIncrement(1);
    edit.SetValue(4);
    QSignalSpy accepted(&edit, &TOltSpinEdit::Accepted);
    QTest::keyClick(Line(), Qt::Key_Up);
    EXPECT_EQ(edit.GetValue(), 5);
    // The Up key at 4 steps to the maximum 5 and counts as one confirmed change.
    EXPECT_EQ(accepted.count(), 1);
    // At the maximum, stepping up is reported as disabled.
    EXPECT_FALSE(edit.stepEnabled() & QAbstractSpinBox::StepUpEnabled);
    edit.stepBy(-20);
    // A step of -20 from 5 is clamped to the minimum, -5.
    EXPECT_EQ(edit.GetValue(), -5);
    edit.SetValue(std::nan(""));
    edit.stepBy(1);  // from an empty edit the step starts at zero
    // From NaN the step starts at zero, so +1 gives 1.
    EXPECT_EQ(edit.GetValue(), 1);
}

TEST_F(SpinEditTest, StepsThroughTheValueList)
{
    edit.SetRange(1, 10000000);
    // The last entry, 2e7, lies above the maximum of 1e7 on purpose.
    edit.SetValueList({1, 3, 10, 30, 100, 140, 300, 1000, 3000, 6400, 10000, 30000, 100000, 300000, 1e6, 3e6, 2e7});
    edit.SetValue(1000);
    edit.stepBy(1);
    EXPECT_EQ(edit.GetValue(), 3000);
    edit.stepBy(-2);
    // Steps move through list positions: from 3000, two down pass 1000 and land on 300.
    EXPECT_EQ(edit.GetValue(), 300);
    edit.SetValue(150);  // between listed values
    edit.stepBy(1);
    // 150 lies between 140 and 300, so one step up goes to the next listed value above it, 300.
    EXPECT_EQ(edit.GetValue(), 300);
    edit.SetValue(3e6);
    edit.stepBy(1);  // 2e7 lies outside the range
    // The next listed value lies outside the range, so the step leaves the value where it is.
    EXPECT_EQ(edit.GetValue(), 3e6);
}

TEST_F(SpinEditTest, NoStepChangeIgnoresKeysAndHidesButtons)
{
    edit.SetRange(1, 100);
    edit.SetIncrement(0.1);
    edit.SetValue(4);
    edit.SetStepChange(false);
    // Turning step change off also hides the spin buttons.
    EXPECT_EQ(edit.buttonSymbols(), QAbstractSpinBox::NoButtons);
    QTest::keyClick(Line(), Qt::Key_Up);
    edit.stepBy(3);
    EXPECT_EQ(edit.GetValue(), 4);
    Type("7.5");
    // Typing still sets the value even though the Up key and stepBy did nothing.
    EXPECT_EQ(edit.GetValue(), 7.5);  // typing still works
}

TEST_F(SpinEditTest, ReadOnlyRefusesSteps)
{
    edit.SetValue(2);
    edit.setReadOnly(true);
    edit.stepBy(1);
    // On a read-only edit, a programmatic stepBy leaves the value unchanged.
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
        // A string is split only when a known prefix stands before a known base; "Гц", "дБм", "м"
        // and "Мбит" stay whole.
        EXPECT_EQ(TOltSpinEdit::SplitPrefixedUnits(QString::fromUtf8(c.units), base, exponent), c.split) << c.units;
        // For unsplit units, the output parameters are not checked.
        if (!c.split) continue;
        EXPECT_EQ(base.toStdString(), c.base) << c.units;
        EXPECT_EQ(exponent, c.exponent) << c.units;
    }
}

TEST(BitBtnTest, CarriesIconAndCaption)
{
    // The application must exist before the button widget is constructed.
    TestApp();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    TOltBitBtn button(QIcon(pixmap), "OK");
    EXPECT_EQ(button.text(), "OK");
    EXPECT_FALSE(button.icon().isNull());
}

}  // namespace
