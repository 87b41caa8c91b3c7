// The Qt menus over the page's menu items, as a person uses them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "PageControl.h"
#include "PageViews.h"
#include "QtTestApp.h"

namespace {

// An edit field in a menu is reached by the keyboard as any item is: the arrows bring the focus into it, and
// what is typed there and confirmed with Enter is taken.
TEST(PageMenus, AnEditFieldIsReachedByTheKeyboard)
{
    TestApp();
    CPageMenuItem root;
    CPageMenuItem* sub = root.AddSubmenu("Окно");
    sub->AddItem("Прямоугольное");
    sub->AddSeparator();
    CPageMenuItem* beta = sub->AddEdit("Форм-фактор:");
    beta->text = "6";
    std::string taken;
    beta->onAcceptText = [&](CPageMenuItem*, const std::string& text, bool& accept) {
        taken = text;
        accept = true;
    };
    QMenu menu;
    FillQtMenu(&menu, sub, {});
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QLineEdit* edit = menu.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &menu, key);
    };
    for (int i = 0; i < 3 && !edit->hasFocus(); ++i) press(Qt::Key_Down);
    ASSERT_TRUE(edit->hasFocus());
    // The arrows lead out of the field again, and back.
    press(Qt::Key_Up);
    EXPECT_FALSE(edit->hasFocus());
    ASSERT_NE(menu.activeAction(), nullptr);
    EXPECT_EQ(menu.activeAction()->text(), "Прямоугольное");
    press(Qt::Key_Down);
    ASSERT_TRUE(edit->hasFocus());
    edit->selectAll();
    QTest::keyClicks(edit, "8");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(taken, "8");
}

}  // namespace
