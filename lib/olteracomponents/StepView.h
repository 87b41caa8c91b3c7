#pragma once
#include <QString>
#include <QTreeWidget>
#include <map>

// The wizard's step tree: groups (ports) holding one item per calibration step. Steps are addressed by
// their step index, whatever items exist: a step without an item is simply not shown.
class TStepView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TStepView(QWidget* parent = nullptr);

    void Clear();
    // Adds a group; returns its index.
    int AddItem(const QString& text);
    // Adds the item of step `step` under group `group` (an unknown group adds nothing).
    void AddSubItem(int group, const QString& text, int step);
    // Width that shows the longest text with its indentation and mark.
    int CalculateWidth() const;

    // Highlights the step's item; -1 (or a step without an item) highlights none. Never fires StepSelected.
    void SelectStep(int step);
    int SelectedStep() const { return m_nSelected; }
    // Shows a step as done or not done.
    void SetStepMarked(int step, bool marked);
    bool IsStepMarked(int step) const;
    // Whether the user may pick a step; a refused pick falls back to the highlighted step.
    void AllowStepSelect(bool allow) { m_bAllowSelect = allow; }
    bool StepSelectAllowed() const { return m_bAllowSelect; }

    QTreeWidgetItem* StepItem(int step) const;
    int GroupCount() const { return topLevelItemCount(); }

signals:
    // The user picked a step.
    void StepSelected(int step);

protected:
    // A frame in the highlight colour while the tree has the keyboard: its step's highlight alone does not
    // tell a focused tree from one that only shows where the wizard is.
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Groups are no steps: the keys move the cursor over them to the next step in their direction.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    bool IsStep(const QModelIndex& index) const;
    void OnSelectionChanged();
    void ShowSelected();

    std::map<int, QTreeWidgetItem*> m_Items;
    int m_nSelected = -1;
    bool m_bAllowSelect = false;
    bool m_bUpdating = false;
};
