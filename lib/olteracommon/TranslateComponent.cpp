/*
 * Rewrites the user texts of a widget tree with their catalogue translations for a domain.
 * TranslateComponent hands the root and then each of its descendants to TranslateOne. TranslateOne
 * uses qobject_cast to find which kinds of widget it has, rewrites the texts those kinds carry,
 * and then does the same for the widget's attached actions. Every text goes through Tr, which
 * converts it to UTF-8 for Translate and decodes the result.
 */
#include "TranslateComponent.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QWidget>

namespace {

QString Tr(const char* domain, const QString& text)
{
    // Empty texts return before any lookup, so unset tips and placeholders stay empty.
    if (text.isEmpty()) return text;
    // The byte array is a named local so that the pointer from constData stays valid for the whole
    // Translate call.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromUtf8(Translate(domain, utf8.constData()));
}

void TranslateAction(QAction* a, const char* domain)
{
    a->setText(Tr(domain, a->text()));
    a->setToolTip(Tr(domain, a->toolTip()));
    a->setStatusTip(Tr(domain, a->statusTip()));
}

void TranslateOne(QWidget* w, const char* domain)
{
    // Unlike the tip setters below, the window title is set only when one exists.
    if (!w->windowTitle().isEmpty()) w->setWindowTitle(Tr(domain, w->windowTitle()));
    w->setToolTip(Tr(domain, w->toolTip()));
    w->setStatusTip(Tr(domain, w->statusTip()));
    w->setWhatsThis(Tr(domain, w->whatsThis()));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Tr(domain, l->text()));
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Tr(domain, b->text()));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(Tr(domain, g->title()));
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setPlaceholderText(Tr(domain, e->placeholderText()));
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Changing item texts moves neither the selection nor sends a change of it.
        for (int i = 0; i < c->count(); ++i) c->setItemText(i, Tr(domain, c->itemText(i)));
    }
    if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) t->setTabText(i, Tr(domain, t->tabText(i)));
    // QSpinBox and QDoubleSpinBox have separate prefix and suffix accessors, so each type needs
    // its own branch.
    if (auto* s = qobject_cast<QSpinBox*>(w)) {
        s->setPrefix(Tr(domain, s->prefix()));
        s->setSuffix(Tr(domain, s->suffix()));
    }
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
        s->setPrefix(Tr(domain, s->prefix()));
        s->setSuffix(Tr(domain, s->suffix()));
    }
    // Actions attached to the widget, such as menu or toolbar entries, get their text, tool tip
    // and status tip translated here.
    for (QAction* a : w->actions()) TranslateAction(a, domain);
}

}  // namespace

void TranslateComponent(QWidget* root, const char* domain)
{
    if (!root) return;
    // A null domain falls back to the default domain.
    if (!domain) domain = kDomainSarvena;
    TranslateOne(root, domain);
    // findChildren searches recursively, so nested widgets are covered too; the root is not among
    // its own children, which is why it gets its own call above.
    for (QWidget* w : root->findChildren<QWidget*>()) TranslateOne(w, domain);
}
