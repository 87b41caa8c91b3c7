// The three dialogs of the hidden-frequency mode, offscreen: MHz shown and read back in Hz, the extended
// range's controls, refused settings, passwords taken out of the edits. With HUSHMODE_SCREENSHOT set to a
// folder, pictures of the dialogs are saved there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "HushTestSupport.h"
#include "HushmodeForms.h"
#include <OltSpinEdit.h>

// Fontconfig keeps a cache that it never frees; it is not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

using namespace hushmode;

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "hushmode_form_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

void Shot(QWidget& w, const char* name)
{
    const char* dir = std::getenv("HUSHMODE_SCREENSHOT");
    if (!dir || !*dir) return;
    w.show();
    QApplication::processEvents();
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace

TEST(HushmodeForms, SettingsInMegahertzAndTheExtendedRangeControls)
{
    App();
    TFormParameters form;
    EXPECT_EQ(form.windowTitle(), "Настройки СРП");
    form.SetSettings(SHushSettings{});
    EXPECT_EQ(form.EditStart->GetValue(), 1e7);
    EXPECT_EQ(form.EditStart->findChild<QLineEdit*>()->text(), "10 МГц");
    EXPECT_EQ(form.EditStop->findChild<QLineEdit*>()->text(), "20000 МГц");
    EXPECT_EQ(form.EditPoints->GetValue(), 101);
    for (QWidget* w : {static_cast<QWidget*>(form.EditStart), static_cast<QWidget*>(form.EditStop),
                       static_cast<QWidget*>(form.LabelRange), static_cast<QWidget*>(form.LabelPoints),
                       static_cast<QWidget*>(form.EditPoints)})
        EXPECT_FALSE(w->isEnabled());
    QTest::mouseClick(form.CheckBoxSuperRange, Qt::LeftButton);
    EXPECT_TRUE(form.EditStart->isEnabled() && form.EditPoints->isEnabled() && form.LabelRange->isEnabled());
    form.EditStop->SetValue(1.5e10);
    form.EditPoints->SetValue(7);
    const SHushSettings s = form.GetSettings();
    EXPECT_TRUE(s.extended);
    EXPECT_FALSE(s.hide);
    EXPECT_EQ(s.start, 1e7);
    EXPECT_EQ(s.stop, 1.5e10);
    EXPECT_EQ(s.points, 7);
    // The points' box holds what the checks allow; frequencies beyond the limits and a start above the stop
    // are refused at OK with the reason, never moved to a limit as typed.
    EXPECT_EQ(form.EditStop->GetMaximum(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(form.EditPoints->GetMaximum(), std::numeric_limits<double>::infinity());
    Shot(form, "hushmode_parameters");
    hushtest::SBoxes boxes;
    form.EditStart->SetValue(2e10);
    form.open();
    QTest::mouseClick(form.ButtonOK, Qt::LeftButton);
    EXPECT_EQ(boxes.recorder->Boxes().size(), 1u);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.result(), 0);
    form.EditStart->SetValue(1e8);
    QTest::mouseClick(form.ButtonOK, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(HushmodeForms, PasswordDialogs)
{
    App();
    TFormLogin login;
    EXPECT_EQ(login.windowTitle(), "Вход в режим суперпользователя СРП");
    EXPECT_EQ(login.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login.EditPassword->placeholderText(), "Пароль");
    EXPECT_TRUE(login.ButtonOK->isDefault());
    EXPECT_FALSE(login.ImageLock->pixmap().isNull());
    Shot(login, "hushmode_login");
    login.EditPassword->setText(QString::fromUtf8("пароль 1"));
    EXPECT_EQ(TakePassword(login.EditPassword), "пароль 1");
    EXPECT_TRUE(login.EditPassword->text().isEmpty());

    TFormChangePass change;
    EXPECT_EQ(change.windowTitle(), "Изменение пароля СРП");
    const char* placeholders[] = {"Текущий пароль", "Новый пароль", "Подтверждение пароля"};
    int i = 0;
    for (QLineEdit* e : {change.Edit1, change.Edit2, change.Edit3}) {
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        EXPECT_EQ(e->placeholderText(), placeholders[i++]);
    }
    Shot(change, "hushmode_changepass");
}

// Each dialog is a modal tool window with a title and a close button only: nothing can minimise it out of
// sight while it blocks the program.
TEST(HushmodeForms, DialogsAreToolWindowsWithOnlyACloseButton)
{
    App();
    TFormLogin login;
    TFormParameters parameters;
    TFormChangePass change;
    for (QDialog* d : std::initializer_list<QDialog*>{&login, &parameters, &change}) {
        const Qt::WindowFlags flags = d->windowFlags();
        EXPECT_EQ(d->windowType(), Qt::Tool) << d->windowTitle().toStdString();
        // Without the customise hint the window manager adds its own buttons.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << d->windowTitle().toStdString();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << d->windowTitle().toStdString();
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << d->windowTitle().toStdString();
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << d->windowTitle().toStdString();
        EXPECT_TRUE(d->isModal());
    }
}

// The points are a count typed as every number field reads it: a fraction is refused in the field with the
// reason (Return then closes nothing), a count beyond the limits is refused at OK with the check's reason, and
// forms the one reader takes (an exponent, a prefix, a comma) give the count written.
TEST(HushmodeForms, PointsAreACountTypedAsEveryNumberField)
{
    App();
    struct SCase {
        const char* text;
        bool refusedInField;
        bool accepted;
        int points;
    } cases[] = {
        {"150,5", true, false, 0},  {"1e3", false, true, 1000},  {"2 к", false, true, 2000},
        {"1,5e2", false, true, 150}, {"2000000", false, false, 0}, {"-1", false, false, 0},
        {"12 абв", true, false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        hushtest::SBoxes boxes;
        TFormParameters form;
        SHushSettings s;
        s.extended = true;
        form.SetSettings(s);
        form.open();
        QLineEdit* line = form.EditPoints->findChild<QLineEdit*>();
        form.EditPoints->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        for (QChar ch : QString::fromUtf8(c.text))  // keyClicks takes Latin letters only
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(line, Qt::Key_Return);
        if (c.refusedInField) {
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.EditPoints->GetValue(), 101);
            EXPECT_EQ(line->text(), QString::fromUtf8("101"));
            EXPECT_TRUE(boxes.recorder->Boxes().empty());
        } else if (c.accepted) {
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(form.GetSettings().points, c.points);
        } else {
            ASSERT_EQ(boxes.recorder->Boxes().size(), 1u);
            EXPECT_EQ(boxes.recorder->Boxes()[0].text, CheckSettings(form.GetSettings()));
            EXPECT_TRUE(form.isVisible());
        }
        form.reject();
    }
}
