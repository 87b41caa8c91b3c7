/*
 * Builds a toolbar action whose widget is a caption label beside a fixed-width TOltSpinEdit. The
 * edit's ValueChanged and Accepted are forwarded as the action's own signals, while SetValue
 * writes the edit with its signals blocked, so only user edits reach listeners.
 */
#include "TBXSpinEditItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QWidget>

#include "OltSpinEdit.h"

TTBXSpinEditItem::TTBXSpinEditItem(const QString& caption, double value, int editWidth, QObject* parent)
    : QWidgetAction(parent)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(2, 0, 2, 0);
    m_label = new QLabel(caption, box);
    m_edit = new TOltSpinEdit(box);
    // Allowing empty text lets the edit show and accept NaN as an empty field.
    m_edit->SetEmptyAllowed(true);
    m_edit->setFixedWidth(editWidth);
    m_edit->SetValue(value);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    setDefaultWidget(box);
    // The action's text is kept equal to the label; SetCaption updates both together.
    setText(caption);
    connect(m_edit, &TOltSpinEdit::ValueChanged, this, &TTBXSpinEditItem::ValueChanged);
    connect(m_edit, &TOltSpinEdit::Accepted, this, &TTBXSpinEditItem::Accepted);
}

void TTBXSpinEditItem::SetValue(double value)
{
    // The blocker silences every signal of the edit for this scope, so neither forwarded signal
    // fires.
    const QSignalBlocker block(m_edit);
    m_edit->SetValue(value);
}

double TTBXSpinEditItem::GetValue() const
{
    return m_edit->GetValue();
}

void TTBXSpinEditItem::SetCaption(const QString& caption)
{
    m_label->setText(caption);
    setText(caption);
}
