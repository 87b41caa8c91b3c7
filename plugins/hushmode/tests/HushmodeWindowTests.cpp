// The settings dialog of the hidden-frequency mode in a real window (Xvfb with openbox), typed into with real
// key events as a user types: start and stop read with a decimal comma or point and a prefix of their own,
// Return confirming the dialog, and a text that is no number keeping the dialog open. Skips, saying why, only
// when Xvfb, openbox, xdotool or setxkbmap is not installed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>

#include <OltSpinEdit.h>

#include "HushTestSupport.h"
#include "HushmodeForms.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"
#include "XSession.h"

using namespace hushmode;
using testsupport::CXSession;
using testsupport::kKeyActsMs;
using testsupport::PumpUntil;

namespace {

struct HushmodeWindow : ::testing::Test {
    void SetUp() override
    {
        if (const std::string& problem = CXSession::Get().Problem(); !problem.empty()) GTEST_SKIP() << problem;
        TestApp();
    }
    static void Key(const std::string& keys) { ASSERT_TRUE(CXSession::Get().Xdotool({"key", "--delay", "30", keys})); }
    // Types the text in the keyboard layout that has its letters (Russian for Cyrillic ones, as a user
    // switches), so that every character is a key of the layout and not a keysym mapped for the moment.
    void Type(const std::string& text)
    {
        bool cyrillic = false;
        for (unsigned char c : text) cyrillic |= c >= 0x80;
        const char* layout = cyrillic ? "ru" : "us";
        if (m_layout != layout) {
            ASSERT_TRUE(CXSession::Get().Run("setxkbmap", {"-layout", layout}));
            PumpUntil([] { return false; }, 300);  // the window takes the new layout within a moment
            m_layout = layout;
        }
        ASSERT_TRUE(CXSession::Get().Xdotool({"type", "--delay", "30", text}));
    }
    void TearDown() override
    {
        if (m_layout != "us") CXSession::Get().Run("setxkbmap", {"-layout", "us"});
    }
    std::string m_layout = "us";
};

TEST_F(HushmodeWindow, StartAndStopAreTypedAsEveryNumberFieldReadsThem)
{
    struct SCase {
        const char* start;
        const char* stop;
        bool accepted;
        double startHz, stopHz;
    } cases[] = {
        {"1,5", "2500,5", true, 1.5e6, 2500.5e6},
        {"1,5 ГГц", "15 000", true, 1.5e9, 1.5e10},
        {"0.25 G", "3e3", true, 2.5e8, 3e9},
        {"700 к", "1,2 ГГц", true, 7e5, 1.2e9},
        {"5", "1,5,5", false, 0, 0},  // refused: the dialog stays open, the stop as it was
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.stop);
        TFormParameters form;
        SHushSettings s;
        s.extended = true;
        form.SetSettings(s);
        QSignalSpy refused(form.EditStop, &TOltSpinEdit::Refused);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &form; }, kKeyActsMs));
        ASSERT_TRUE(PumpUntil([&] { return form.CheckBoxSuperRange->hasFocus(); }, kKeyActsMs));
        // From the check box: Tab to the start, its text replaced; Tab to the stop; Return.
        Key("Tab");
        Key("ctrl+a");
        Type(c.start);
        Key("Tab");
        Key("ctrl+a");
        Type(c.stop);
        Key("Return");
        if (c.accepted) {
            ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }, kKeyActsMs));
            EXPECT_EQ(form.result(), QDialog::Accepted);
            const SHushSettings got = form.GetSettings();
            EXPECT_EQ(got.start, c.startHz);  // exactly the written decimal
            EXPECT_EQ(got.stop, c.stopHz);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return refused.count() == 1; }, kKeyActsMs));
            PumpUntil([] { return false; }, 200);
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.EditStop->GetValue(), s.stop);
            Key("Escape");
            ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }, kKeyActsMs));
            EXPECT_EQ(form.result(), QDialog::Rejected);
        }
    }
}


// Typed as users type on other keyboards and beyond the range: the keypad's decimal key of a Russian layout
// gives the decimal comma; a frequency below 0 or above the top is not silently moved to the limit but
// refused with the dialog's own reason, and an emptied field gets its value back when left.
TEST_F(HushmodeWindow, KeypadCommaAndValuesBeyondTheRangeAsTyped)
{
    struct SCase {
        const char* layout;
        const char* startKeys;  // keys (xdotool names) typed into the start, after its text is selected
        const char* stop;       // text typed into the stop
        bool accepted;
        double startHz, stopHz;
    } cases[] = {
        {"ru", "KP_1 KP_Decimal KP_2 KP_5", "2500", true, 1.25e6, 2.5e9},
        {"us", "KP_1 KP_Decimal KP_2 KP_5", "2500", true, 1.25e6, 2.5e9},
        {"us", "minus 5", "2500", false, 0, 0},
        {"us", "1", "2000000", false, 0, 0},
        {"us", "BackSpace", "2500", true, 1e7, 2.5e9},  // the emptied start refused on Tab, its value back
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ": " + c.startKeys + " / " + c.stop);
        ASSERT_TRUE(CXSession::Get().Run("setxkbmap", {"-layout", c.layout}));
        PumpUntil([] { return false; }, 300);
        hushtest::SBoxes boxes;
        TFormParameters form;
        SHushSettings s;
        s.extended = true;
        form.SetSettings(s);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &form; }, kKeyActsMs));
        ASSERT_TRUE(PumpUntil([&] { return form.CheckBoxSuperRange->hasFocus(); }, kKeyActsMs));
        Key("Tab");
        Key("ctrl+a");
        std::vector<std::string> keys = {"key", "--delay", "30"};
        for (const QString& k : QString::fromUtf8(c.startKeys).split(u' ')) keys.push_back(k.toStdString());
        ASSERT_TRUE(CXSession::Get().Xdotool(keys));
        Key("Tab");
        Key("ctrl+a");
        ASSERT_TRUE(CXSession::Get().Xdotool({"type", "--delay", "30", c.stop}));
        Key("Return");
        if (c.accepted) {
            ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }, kKeyActsMs));
            const SHushSettings got = form.GetSettings();
            EXPECT_EQ(got.start, c.startHz);
            EXPECT_EQ(got.stop, c.stopHz);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return boxes.recorder->Boxes().size() == 1; }, kKeyActsMs));
            EXPECT_EQ(boxes.recorder->Boxes()[0].text, CheckSettings(form.GetSettings()));
            EXPECT_TRUE(form.isVisible());
            form.reject();
        }
    }
    CXSession::Get().Run("setxkbmap", {"-layout", "us"});
}


// A text that is no number, left by a click on OK: the click is answered by the refusal, as a Return is; the
// dialog stays open with the value from before the typing shown, and the next click takes it.
TEST_F(HushmodeWindow, AClickOnOkAfterARefusedTextKeepsTheDialogOpen)
{
    TFormParameters form;
    SHushSettings s;
    s.extended = true;
    form.SetSettings(s);
    QSignalSpy refused(form.EditStart, &TOltSpinEdit::Refused);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &form; }, kKeyActsMs));
    ASSERT_TRUE(PumpUntil([&] { return form.CheckBoxSuperRange->hasFocus(); }, kKeyActsMs));
    Key("Tab");
    Key("ctrl+a");
    Type("1,5 х");
    const QPoint ok = form.ButtonOK->mapToGlobal(form.ButtonOK->rect().center());
    auto click = [&] {
        ASSERT_TRUE(CXSession::Get().Xdotool({"mousemove", std::to_string(ok.x()), std::to_string(ok.y()), "click", "1"}));
    };
    click();
    ASSERT_TRUE(PumpUntil([&] { return refused.count() == 1; }, kKeyActsMs));
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.EditStart->GetValue(), s.start);
    click();
    ASSERT_TRUE(PumpUntil([&] { return !form.isVisible(); }, kKeyActsMs));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetSettings().start, s.start);
}

}  // namespace
