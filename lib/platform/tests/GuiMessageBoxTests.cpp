#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "GuiMessageBox.h"
#include "MessageBox.h"
#include "QtTestApp.h"

namespace {

// A key event as the window system gives it: its physical key, its time and Qt's repeat flag.
void SendKey(QWidget* to, QEvent::Type type, unsigned long time, bool autoRepeat)
{
    QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier, 36, 0, 0, QStringLiteral("\r"), autoRepeat);
    e.setTimestamp(time);
    QApplication::sendEvent(to, &e);
}

// The window the user works in, modal and on the screen.
bool ShowModal(QDialog& owner)
{
    owner.setWindowModality(Qt::ApplicationModal);
    owner.show();
    return QTest::qWaitForWindowExposed(&owner);
}

QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// A modal box belongs to the window the user works in, and Return held from before it appeared does not
// answer it, however the repeats come (flagged or not, release and press at one time); the first fresh press
// after the release does.
TEST(GuiMessageBox, BelongsToTheModalWindowAndTakesOnlyAFreshPress)
{
    TestApp();
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    QDialog owner;
    ASSERT_TRUE(ShowModal(owner));
    // Return goes down in the owner (it is what opens the box).
    SendKey(&owner, QEvent::KeyPress, 1000, false);
    QWidget* parent = nullptr;
    std::vector<bool> upAfter;  // whether the box was still up after each burst of the held key
    QTimer::singleShot(0, [&] {
        QMessageBox* box = OpenBox();
        ASSERT_TRUE(box);
        parent = box->parentWidget();
        QWidget* to = box->focusWidget() ? box->focusWidget() : box;
        // The server's repeats: release and press at one time, unflagged; then flagged ones.
        for (unsigned long t : {1500ul, 1540ul}) {
            SendKey(to, QEvent::KeyRelease, t, false);
            SendKey(to, QEvent::KeyPress, t, false);
        }
        SendKey(to, QEvent::KeyRelease, 1580, true);
        SendKey(to, QEvent::KeyPress, 1580, true);
        upAfter.push_back(OpenBox() == box);
        // Let go, then a new press.
        SendKey(to, QEvent::KeyRelease, 1700, false);
        upAfter.push_back(OpenBox() == box);
        SendKey(to, QEvent::KeyPress, 2500, false);
        SendKey(to, QEvent::KeyRelease, 2600, false);
        // A box still up would wait for ever: it is closed, and the test has failed above.
        if (QMessageBox* left = OpenBox()) left->reject();
    });
    const int answer = platform::MessageBox("text", "caption", platform::MB_OKCANCEL | platform::MB_ICONQUESTION);
    platform::SetMessageBoxService(nullptr);
    EXPECT_EQ(parent, &owner);
    EXPECT_EQ(upAfter, (std::vector<bool>{true, true}));
    EXPECT_EQ(answer, platform::IDOK) << "the fresh press did not answer with the default button";
}

// A box nobody waits for (a warning from a check box of a modal dialog) belongs to the modal window up, which
// would otherwise keep it from input; with none up it stays on its own, as it may outlive the active window.
TEST(GuiMessageBox, AnAsyncBoxBelongsToTheModalWindowUp)
{
    TestApp();
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    QWidget plain;
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    QDialog modal;
    for (bool withModal : {true, false}) {
        SCOPED_TRACE(withModal);
        if (withModal) {
            modal.setWindowModality(Qt::ApplicationModal);
            modal.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &modal; }, 2000));
        } else {
            modal.hide();
            ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 2000));
        }
        platform::MessageBoxAsync("text", "caption", platform::MB_OK);
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }, 2000));
        QMessageBox* box = OpenBox();
        EXPECT_EQ(box->parentWidget(), withModal ? &modal : nullptr);
        if (withModal) {
            // Return through the window system, as the keyboard gives it: a box the modal window blocks drops it.
            box->activateWindow();
            QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, 1000);
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            EXPECT_TRUE(QTest::qWaitFor([] { return !OpenBox(); }, 2000)) << "the box took no key";
        }
        if (QMessageBox* left = OpenBox()) left->accept();
        ASSERT_TRUE(QTest::qWaitFor([] { return !OpenBox(); }, 2000));
    }
    platform::SetMessageBoxService(nullptr);
}

// A double click whose first click brought the box and whose second lands on its button does not answer it:
// the second click was made before the box could be read. A click a moment later answers.
TEST(GuiMessageBox, TheSecondClickOfADoubleClickNeverAnswersTheBoxTheFirstBrought)
{
    TestApp();
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    QDialog owner;
    ASSERT_TRUE(ShowModal(owner));
    // A click, as the window system gives it, at its time.
    const auto click = [](QWidget* to, unsigned long time) {
        const QPointF at(to->rect().center());
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, to->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            e.setTimestamp(time);
            QApplication::sendEvent(to, &e);
        }
    };
    // The first click of the double click, on the owner: it brings the box.
    click(&owner, 1000);
    std::vector<bool> upAfter;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = OpenBox();
        ASSERT_TRUE(box);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        ASSERT_TRUE(ok);
        click(ok, 1150);
        upAfter.push_back(OpenBox() == box);
        click(ok, 1900);
        upAfter.push_back(OpenBox() == box);
        if (QMessageBox* left = OpenBox()) left->reject();
    });
    const int answer = platform::MessageBox("text", "caption", platform::MB_OKCANCEL | platform::MB_ICONQUESTION);
    platform::SetMessageBoxService(nullptr);
    EXPECT_EQ(upAfter, (std::vector<bool>{true, false}));
    EXPECT_EQ(answer, platform::IDOK) << "a click a moment later did not answer the box";
}

}  // namespace

