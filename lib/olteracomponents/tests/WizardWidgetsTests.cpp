/*
 * Tests for the step tree and the wizard dialog, driven through gtest with Qt's signal spies and
 * synthetic input. The step tree fixture builds two groups whose children carry explicit step
 * numbers, and it leaves gaps in that numbering. The tree tests check lookup by number, the
 * difference between selection from code and user picks, and keyboard walking. The wizard tests
 * check that page setters show on the controls, who owns a frame, which signals the buttons emit
 * and how Close and Cancel set the dialog result, and that a held Space acts only once.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <vector>

#include "CustomWizard.h"
#include "QtTestApp.h"
#include "StepView.h"

namespace {

// The application exists before any widget of a fixture.
struct AppHolder {
    AppHolder() { TestApp(); }
};

class StepViewTest : public ::testing::Test {
protected:
    // Step numbers are not positions: group 0 holds steps 0 and 2, group 1 holds step 3, and steps
    // 1 and 4 have no item, so the tests can probe numbers that resolve to nothing.
    StepViewTest()
    {
        // Step 1 has no item (as the calibrator's preparation).
        const int g0 = view.AddItem("Порт 1");
        // The third argument is the step number that StepItem, SelectStep and SetStepMarked look
        // up later.
        view.AddSubItem(g0, "ХХ", 0);
        view.AddSubItem(g0, "КЗ", 2);
        const int g1 = view.AddItem("Порты 1,2");
        view.AddSubItem(g1, "Проход", 3);
    }
    // What a user's click does to the selection.
    void UserPicks(QTreeWidgetItem* item) { view.setCurrentItem(item); }
    // Keep this member above view, because members are built in declaration order and the widget
    // would otherwise be built first.
    AppHolder app;
    TStepView view;
};

}  // namespace

TEST_F(StepViewTest, StepsAreAddressedByTheirIndex)
{
    EXPECT_EQ(view.GroupCount(), 2);
    EXPECT_EQ(view.StepItem(2)->text(0), "КЗ");
    EXPECT_EQ(view.StepItem(3)->parent()->text(0), "Порты 1,2");
    EXPECT_EQ(view.StepItem(1), nullptr);
    // Group 7 is past GroupCount, so nothing is added and step 4 still resolves to null.
    view.AddSubItem(7, "x", 4);  // no such group
    EXPECT_EQ(view.StepItem(4), nullptr);

    // Every check below drives the view from code, so the spy must stay at zero through to the
    // end.
    QSignalSpy picked(&view, &TStepView::StepSelected);
    view.SelectStep(2);
    EXPECT_TRUE(view.StepItem(2)->isSelected());
    view.SelectStep(1);  // no item: nothing highlighted
    EXPECT_EQ(view.SelectedStep(), -1);
    EXPECT_TRUE(view.selectedItems().isEmpty());
    EXPECT_EQ(picked.count(), 0);  // selection from code is no user pick

    view.SetStepMarked(3, true);
    view.SetStepMarked(1, true);  // no item: ignored
    EXPECT_TRUE(view.IsStepMarked(3));
    EXPECT_FALSE(view.IsStepMarked(0));
    view.SetStepMarked(3, false);
    EXPECT_FALSE(view.IsStepMarked(3));

    // Group 1 here is the second group; a long step name there must widen the computed width.
    const int width = view.CalculateWidth();
    view.AddSubItem(1, "Очень длинное название шага калибровки", 5);
    EXPECT_GT(view.CalculateWidth(), width);

    // Clear drops the groups and the step-number lookup together, and it emits no pick.
    view.Clear();
    EXPECT_EQ(view.GroupCount(), 0);
    EXPECT_EQ(view.StepItem(0), nullptr);
    EXPECT_EQ(picked.count(), 0);
}

TEST_F(StepViewTest, UserPicksOnlyWhenAllowed)
{
    QSignalSpy picked(&view, &TStepView::StepSelected);
    // Starting on step 0 gives a refused pick something to fall back to.
    view.SelectStep(0);

    // The cases share state, so after the second case step 3 stays highlighted and the group click
    // in the third case leaves it there.
    struct Case {
        const char* what;
        bool allow;
        int step;      // -1: the group item
        int signaled;  // step reported, -1 none
        int selected;  // highlighted afterwards
    } cases[] = {
        {"refused pick falls back", false, 3, -1, 0},
        {"allowed pick is reported", true, 3, 3, 3},
        {"a group is no step", true, -1, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        picked.clear();
        view.AllowStepSelect(c.allow);
        // topLevelItem(0) is the group row itself, which has no step number.
        UserPicks(c.step < 0 ? view.topLevelItem(0) : view.StepItem(c.step));
        if (c.signaled < 0) {
            EXPECT_EQ(picked.count(), 0);
        } else {
            ASSERT_EQ(picked.count(), 1);
            EXPECT_EQ(picked.front().front().toInt(), c.signaled);
        }
        EXPECT_EQ(view.SelectedStep(), c.selected);
        // Even a refused or ignored pick leaves the expected step visibly highlighted, not just
        // recorded.
        EXPECT_TRUE(view.StepItem(c.selected)->isSelected());
    }
}


// The arrows walk the steps across the groups (a group is passed over, never a wall); the step measured
// keeps its mark, and where picks are refused the cursor stays on the highlighted step.
TEST_F(StepViewTest, KeysWalkEveryStepAcrossTheGroups)
{
    // The view is shown and focused so that keyClick reaches its key handling.
    view.show();
    view.setFocus();
    // The mark on step 2 must survive every case, including moving onto and off step 2, as checked
    // in each pass.
    view.SetStepMarked(2, true);
    struct Case {
        const char* what;
        bool allow;
        int from;
        Qt::Key key;
        int to;  // highlighted afterwards; reported when it differs from `from`
    } cases[] = {
        {"down from a group's last step", true, 2, Qt::Key_Down, 3},
        {"up from a group's first step", true, 3, Qt::Key_Up, 2},
        {"home", true, 3, Qt::Key_Home, 0},
        {"end", true, 0, Qt::Key_End, 3},
        {"page down", true, 0, Qt::Key_PageDown, 3},
        {"page up", true, 3, Qt::Key_PageUp, 0},
        {"up from the first step", true, 0, Qt::Key_Up, 0},
        {"down from the last step", true, 3, Qt::Key_Down, 3},
        {"refused", false, 2, Qt::Key_Down, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.AllowStepSelect(c.allow);
        view.SelectStep(c.from);
        // The spy is made after SelectStep so it counts only what the key does.
        QSignalSpy picked(&view, &TStepView::StepSelected);
        QTest::keyClick(&view, c.key);
        EXPECT_EQ(view.SelectedStep(), c.to);
        EXPECT_EQ(view.currentItem(), view.StepItem(c.to));
        EXPECT_TRUE(view.StepItem(c.to)->isSelected());
        // ASSERT stops this pass before front() would be read from an empty spy.
        ASSERT_EQ(picked.count(), c.to == c.from ? 0 : 1);
        if (c.to != c.from) EXPECT_EQ(picked.front().front().toInt(), c.to);
        EXPECT_TRUE(view.IsStepMarked(2));
    }
}



namespace {

class CustomWizardTest : public ::testing::Test {
protected:
    AppHolder app;
    TCustomWizard wizard;
};

}  // namespace

TEST_F(CustomWizardTest, PageOperationsShowOnTheControls)
{
    wizard.show();
    wizard.SetCaption("Калибровка завершена");
    wizard.SetText("Строка 1\nСтрока 2");
    EXPECT_EQ(wizard.Caption(), "Калибровка завершена");
    EXPECT_EQ(wizard.Text(), "Строка 1\nСтрока 2");

    wizard.AllowBack(false);
    wizard.AllowForward(true);
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    // The label is remembered to prove that LastStep(true) changes it and LastStep(false) restores
    // it exactly.
    const QString next = wizard.NextButton()->text();
    wizard.LastStep(true);
    EXPECT_TRUE(wizard.IsLastStep());
    EXPECT_NE(wizard.NextButton()->text(), next);
    wizard.LastStep(false);
    EXPECT_EQ(wizard.NextButton()->text(), next);

    wizard.VisibleCheckBox(true);
    wizard.SetCheckBox(true);
    EXPECT_TRUE(wizard.CheckBoxControl()->isVisible());
    EXPECT_TRUE(wizard.CheckBox());
    wizard.VisibleCheckBox(false);
    EXPECT_FALSE(wizard.CheckBoxControl()->isVisible());

    wizard.VisibleProgress(true);
    wizard.VisibleProgressAbort(false);
    EXPECT_TRUE(wizard.ProgressBar()->isVisible());
    EXPECT_FALSE(wizard.AbortButton()->isVisible());

    struct Case {
        double set;
        double shown;
    } progress[] = {{0.25, 0.25}, {1.0, 1.0}, {NAN, 1.0}, {-1, 0.0}, {7, 1.0}, {-0.5, 0.0}};
    for (const Case& c : progress) {
        SCOPED_TRACE(c.set);
        wizard.SetProgress(c.set);
        EXPECT_DOUBLE_EQ(wizard.Progress(), c.shown);
    }

    wizard.SetErrorState(true);
    EXPECT_TRUE(wizard.ErrorState());
    wizard.SetTreeVisible(false);
    EXPECT_FALSE(wizard.StepTree()->isVisible());
    wizard.SetTreeVisible(true);
    wizard.SetTreeWidth(140);
    EXPECT_EQ(wizard.StepTree()->width(), 140);
    wizard.SetHelpID(22);
    EXPECT_EQ(wizard.HelpID(), 22);
}

TEST_F(CustomWizardTest, FramesReplaceThePageText)
{
    wizard.show();
    wizard.SetText("текст");
    // The frame starts without a parent; setting it hands it to the wizard, which shows it in
    // place of the text.
    auto* frame = new QLabel("рамка");
    wizard.SetFrame(frame);
    EXPECT_EQ(wizard.Frame(), frame);
    EXPECT_TRUE(frame->isVisible());
    // Clearing the frame only hides it; it stays alive for the next SetFrame.
    wizard.SetFrame(nullptr);
    EXPECT_FALSE(frame->isVisible());
    wizard.SetFrame(frame);
    wizard.RemoveFrame(frame);  // given back: the wizard no longer owns or shows it
    EXPECT_EQ(wizard.Frame(), nullptr);
    EXPECT_EQ(frame->parent(), nullptr);
    // After RemoveFrame nothing else owns the frame, so the test deletes it itself.
    delete frame;
    // This passes only if the wizard kept no pointer to the deleted frame.
    wizard.SetFrame(nullptr);  // no dangling frame is touched
}

TEST_F(CustomWizardTest, ButtonsReportAndCancelClosesOnce)
{
    QSignalSpy back(&wizard, &TCustomWizard::Back);
    QSignalSpy next(&wizard, &TCustomWizard::Next);
    QSignalSpy cancel(&wizard, &TCustomWizard::Cancel);
    QSignalSpy abort(&wizard, &TCustomWizard::AbortMeasure);
    wizard.show();
    // The abort button is made visible so the mouse click can reach it.
    wizard.VisibleProgressAbort(true);
    QTest::mouseClick(wizard.BackButton(), Qt::LeftButton);
    QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
    QTest::mouseClick(wizard.AbortButton(), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(abort.count(), 1);
    EXPECT_TRUE(wizard.isVisible());  // the buttons only report

    // A disabled Next button emits nothing, so the count stays at 1.
    wizard.AllowForward(false);
    QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
    EXPECT_EQ(next.count(), 1);

    // Cancel is the one button that also closes the dialog, with a Rejected result.
    QTest::mouseClick(wizard.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);

    wizard.show();
    wizard.Close();  // finishing is no cancel
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

// Space held on a button, as X delivers it (a release and a press of one time per repeat, flagged as repeats
// by Qt or not): the button acts once, and a press that began before the page changed acts never.
TEST_F(CustomWizardTest, SpaceHeldOnAButtonActsOnce)
{
    // One synthetic Space event: its type, its time relative to the case's base, and Qt's
    // auto-repeat flag.
    struct SKey {
        QEvent::Type type;
        unsigned long time;
        bool repeat;
    };
    const auto P = QEvent::KeyPress;
    const auto R = QEvent::KeyRelease;
    struct {
        const char* what;
        std::vector<SKey> keys;
        bool changeAfterPress;
        int backs;
    } cases[] = {
        {"repeats flagged", {{P, 100, false}, {R, 760, true}, {P, 760, true}, {R, 800, true}, {P, 800, true},
                             {R, 2000, false}}, false, 1},
        {"repeats not flagged", {{P, 100, false}, {R, 760, false}, {P, 760, false}, {R, 800, true}, {P, 800, true},
                                 {R, 2000, false}}, false, 1},
        {"page changed while held", {{P, 100, false}, {R, 760, true}, {P, 760, true}, {R, 2000, false}}, true, 0},
    };
    wizard.show();
    // The base moves by 10000 per case, so no timestamp repeats one from an earlier case.
    unsigned long base = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy back(&wizard, &TCustomWizard::Back);
        wizard.AllowBack(true);
        wizard.BackButton()->setFocus();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const SKey& k = c.keys[i];
            // The final argument carries the repeat flag; a release and a press sharing one
            // timestamp imitate a held key.
            QKeyEvent e(k.type, Qt::Key_Space, Qt::NoModifier, 65, 32, 0, " ", k.repeat);
            e.setTimestamp(base + k.time);
            QApplication::sendEvent(wizard.BackButton(), &e);
            // Changing the caption right after the first press stands for a page change, so that
            // press must never emit Back.
            if (i == 0 && c.changeAfterPress) wizard.SetCaption(QString("page ") + c.what);
        }
        EXPECT_EQ(back.count(), c.backs);
        // The button must not be left looking pressed after the final release.
        EXPECT_FALSE(wizard.BackButton()->isDown());
        base += 10000;
    }
}
