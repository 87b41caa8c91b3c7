/*
 * Shows a one-column tree of unselectable group rows, each holding one child item per step, keyed
 * by a caller-chosen step number in m_Items and tagged with kStepRole. The highlighted step lives
 * in m_nSelected and is drawn only through ShowSelected, which raises m_bUpdating so that the
 * selection slot ignores the tree's own changes. A user pick reaches OnSelectionChanged, which
 * either takes the step and emits StepSelected or, when picking is off or the pick is not a step,
 * redraws the old highlight. moveCursor keeps the keyboard cursor on steps, and the focus handlers
 * repaint the viewport so that paintEvent adds or drops its focus frame.
 */
#include "StepView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace {
// Only step items carry data under this role, so its presence is how IsStep tells a step row from
// a group row.
constexpr int kStepRole = Qt::UserRole + 1;
}

TStepView::TStepView(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
    // This is the only route from user clicks or keys into the step logic; the slot returns early
    // while m_bUpdating is set.
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TStepView::OnSelectionChanged);
}

void TStepView::Clear()
{
    // clear() can emit itemSelectionChanged while m_Items still points at the items being deleted,
    // so the slot must not run ShowSelected and look them up.
    m_bUpdating = true;
    clear();
    m_bUpdating = false;
    m_Items.clear();
    m_nSelected = -1;
}

int TStepView::AddItem(const QString& text)
{
    auto* group = new QTreeWidgetItem(this, QStringList(text));
    group->setFlags(Qt::ItemIsEnabled);  // groups cannot be picked
    group->setExpanded(true);
    // The new group was appended last, so its index is the count minus one, the same number
    // topLevelItem expects in AddSubItem.
    return topLevelItemCount() - 1;
}

void TStepView::AddSubItem(int group, const QString& text, int step)
{
    QTreeWidgetItem* parent = topLevelItem(group);
    // A negative step is refused because -1 means no step, and a step number already in m_Items is
    // refused too, so the first item added for a step wins.
    if (!parent || step < 0 || m_Items.count(step))
        return;
    auto* item = new QTreeWidgetItem(parent, QStringList(text));
    item->setData(0, kStepRole, step);
    // A mark the user sees but cannot toggle: done is the measurement's verdict, not the user's.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Giving the item a check state is what makes the indicator appear; the flags above leave out
    // ItemIsUserCheckable, so only SetStepMarked changes it.
    item->setCheckState(0, Qt::Unchecked);
    parent->setExpanded(true);
    m_Items[step] = item;
}

int TStepView::CalculateWidth() const
{
    const QFontMetrics fm(font());
    // The indicator's width plus an 8-pixel gap before the text; for example, a 13-pixel indicator
    // makes this 21.
    const int mark = style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
    int widest = 0;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = topLevelItem(g);
        widest = std::max(widest, indentation() + fm.horizontalAdvance(group->text(0)));
        for (int i = 0; i < group->childCount(); ++i)
            widest = std::max(widest, 2 * indentation() + mark + fm.horizontalAdvance(group->child(i)->text(0)));
    }
    // Both frame edges, the vertical scroll bar's width and 8 spare pixels are added, so the text
    // still fits once the scroll bar shows.
    return widest + 2 * frameWidth() + verticalScrollBar()->sizeHint().width() + 8;
}

QTreeWidgetItem* TStepView::StepItem(int step) const
{
    const auto it = m_Items.find(step);
    return it == m_Items.end() ? nullptr : it->second;
}

void TStepView::SelectStep(int step)
{
    // A step without an item becomes -1, so SelectedStep never reports a step that has no row.
    m_nSelected = StepItem(step) ? step : -1;
    ShowSelected();
}

void TStepView::ShowSelected()
{
    // clearSelection and setSelected both emit itemSelectionChanged; the flag keeps that from
    // looping back through OnSelectionChanged or firing StepSelected.
    m_bUpdating = true;
    clearSelection();
    if (QTreeWidgetItem* item = StepItem(m_nSelected)) {
        // The keyboard goes on from the highlighted step, not from where the tree's cursor last was.
        setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        // When m_nSelected is -1 or has no item, the selection stays cleared and nothing is
        // highlighted.
        item->setSelected(true);
        scrollToItem(item);
    }
    m_bUpdating = false;
}

void TStepView::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    // The frame is drawn only while the tree has focus; the focus handlers below repaint so that
    // it appears and disappears.
    if (!hasFocus()) return;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The rectangle is inset by one pixel so that the 2-pixel pen stays inside the viewport and is
    // not clipped.
    painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}

void TStepView::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void TStepView::focusOutEvent(QFocusEvent* event)
{
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

bool TStepView::IsStep(const QModelIndex& index) const
{
    // Group items have no kStepRole data, so they yield an invalid QVariant here.
    return index.isValid() && index.data(kStepRole).isValid();
}

QModelIndex TStepView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex to = QTreeWidget::moveCursor(action, modifiers);
    // An invalid index means the base class found nowhere to go, and a step is an allowed target;
    // both pass through unchanged.
    if (!to.isValid() || IsStep(to)) return to;
    // Landing on a group would be refused and put the cursor back where it was, so the keys could never
    // leave a group's last (or first) step: go on over the group instead, and stay when no step lies beyond.
    bool forward;
    switch (action) {
    case MoveDown:
    case MoveNext:
    case MovePageDown:
    // Home lands on the first row, which is a group, so the search runs downward to the first
    // step; End does the mirror search upward.
    case MoveHome: forward = true; break;
    case MoveUp:
    case MovePrevious:
    case MovePageUp:
    case MoveEnd: forward = false; break;
    // Any other action that lands on a group, such as left or right, leaves the cursor where it
    // is.
    default: return currentIndex();
    }
    // For example, from the last step of group 0, MoveDown gives group 1's row, and indexBelow
    // then yields its first step; this relies on the groups staying expanded.
    for (QModelIndex i = to; i.isValid(); i = forward ? indexBelow(i) : indexAbove(i))
        if (IsStep(i)) return i;
    // Page and end keys that overshoot take the nearest step back towards the cursor.
    if (action == MovePageDown || action == MovePageUp || action == MoveHome || action == MoveEnd)
        for (QModelIndex i = to; i.isValid(); i = forward ? indexAbove(i) : indexBelow(i))
            if (IsStep(i)) return i;
    // No step was found in either direction, so the cursor stays put.
    return currentIndex();
}

void TStepView::SetStepMarked(int step, bool marked)
{
    // An unknown step number is ignored.
    if (QTreeWidgetItem* item = StepItem(step))
        item->setCheckState(0, marked ? Qt::Checked : Qt::Unchecked);
}

bool TStepView::IsStepMarked(int step) const
{
    const QTreeWidgetItem* item = StepItem(step);
    // A step without an item reads as not marked.
    return item && item->checkState(0) == Qt::Checked;
}

void TStepView::OnSelectionChanged()
{
    if (m_bUpdating)
        return;
    const QList<QTreeWidgetItem*> picked = selectedItems();
    // With single selection, front() is the only picked item; a group or an empty selection gives
    // an invalid QVariant.
    const QVariant step = picked.isEmpty() ? QVariant() : picked.front()->data(0, kStepRole);
    // A refused pick or a non-step pick redraws the previously highlighted step rather than
    // leaving the tree's own selection.
    if (!m_bAllowSelect || !step.isValid()) {
        ShowSelected();
        return;
    }
    // The field is updated before the signal, so slots that call SelectedStep already see the new
    // step.
    m_nSelected = step.toInt();
    emit StepSelected(m_nSelected);
}
