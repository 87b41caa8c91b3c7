#pragma once
// The texts of a form that its user cannot read whole at the form's size: column titles narrower than their
// text or beyond the table's visible width, combo boxes narrower than their current text, tab titles
// narrower than theirs or beyond the bar's end. Each is described as "<kind> '<text>'" for the failure message.
#include <QComboBox>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

inline std::vector<std::string> ElidedTexts(QWidget& form)
{
    std::vector<std::string> found;
    auto note = [&](const char* kind, const QString& text) { found.push_back(std::string(kind) + " '" + text.toStdString() + "'"); };
    for (QHeaderView* h : form.findChildren<QHeaderView*>()) {
        if (!h->isVisibleTo(&form) || h->orientation() != Qt::Horizontal || !h->model()) continue;
        const QFontMetrics fm(h->font());
        const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
            if (fm.horizontalAdvance(text) + margin > h->sectionSize(i)) note("column", text);
            else if (h->sectionViewportPosition(i) + h->sectionSize(i) > h->viewport()->width()) note("off-screen column", text);
        }
    }
    for (QComboBox* c : form.findChildren<QComboBox*>()) {
        if (!c->isVisibleTo(&form) || c->currentText().isEmpty()) continue;
        QStyleOptionComboBox o;
        o.initFrom(c);
        o.editable = c->isEditable();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
        if (c->fontMetrics().horizontalAdvance(c->currentText()) > field.width()) note("box", c->currentText());
    }
    for (QTabBar* t : form.findChildren<QTabBar*>()) {
        if (!t->isVisibleTo(&form)) continue;
        const int space = t->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, t);
        for (int i = 0; i < t->count(); ++i) {
            QString text = t->tabText(i);
            text.remove('&');
            const QRect r = t->tabRect(i);
            if (t->fontMetrics().horizontalAdvance(text) + space > r.width()) note("tab", text);
            // Behind the bar's scroll buttons or past its end.
            else if (r.right() >= t->width()) note("off-screen tab", text);
        }
    }
    return found;
}
