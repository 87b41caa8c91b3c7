/*
 * Builds Qt widgets over the page's controls and menu items and keeps the two sides in step.
 * Widget signals become the control's User* calls, passed through Do so that a given PageAction
 * can wrap them. Each control's onRefresh is set to a closure that rewrites its widget under a
 * QSignalBlocker, so showing a new value does not come back as another user action. A widget's
 * destroyed signal clears onRefresh, so the control stops refreshing it. FillQtMenu walks the item
 * tree recursively; for edit items it installs a CFieldEnter filter so the field alone takes
 * Enter.
 */
#include "PageViews.h"

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <OltSpinEdit.h>
#include <TBXSpinEditItem.h>

#include <cmath>
#include <vector>

#include "PageControl.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// With the default, empty PageAction, act runs at once on the calling thread; otherwise run
// decides how act is run.
void Do(const PageAction& run, const std::function<void()>& act)
{
    if (run)
        run(act);
    else
        act();
}

// The control forgets the widget when the widget goes first.
void Bind(CPageControl* c, QWidget* w, std::function<void()> refresh)
{
    // Replaces any earlier onRefresh, so a control refreshes only the widget bound to it last.
    c->onRefresh = [refresh](CPageControl*) { refresh(); };
    QObject::connect(w, &QObject::destroyed, [c] { c->onRefresh = nullptr; });
    // The first call fills the new widget from the control's current state.
    refresh();
}

void ShowSpin(TOltSpinEdit* e, const CPageControl* c)
{
    // Without the blocker, SetValue would fire ValueChanged and send the shown value back into
    // UserSetValue.
    const QSignalBlocker block(e);
    // The exponent is passed only together with units; with no units it is 0.
    e->SetUnits(Q(c->Units()), c->Units().empty() ? 0 : c->DisplayExponent());
    e->SetRange(c->Minimum(), c->Maximum());
    e->SetIncrement(c->Increment());
    // Digits is clamped to 1..17, so 0 becomes 1 and 20 becomes 17.
    e->SetDigits(std::max(1, std::min(17, c->Digits())));
    e->SetStepChange(c->AllowStep());
    e->SetValue(c->Value());
    e->setEnabled(c->Enabled());
    e->setToolTip(Q(c->Hint()));
}

QWidget* MakeWidget(CPageControl* c, QWidget* parent, const PageAction& run)
{
    switch (c->Kind()) {
    case pcCheckBox: {
        auto* w = new QCheckBox(Q(c->Caption()), parent);
        // After the control has handled the click, the box is set again from the control, because
        // Qt's own toggle need not match what UserClick made of the state.
        QObject::connect(w, &QCheckBox::clicked, [c, w, run] {
            Do(run, [c] { c->UserClick(); });
            const QSignalBlocker block(w);
            // Tristate is on only while State is 2, so a user click cannot cycle the box into
            // partially checked on its own.
            w->setTristate(c->State() == 2);
            w->setCheckState(c->State() == 2 ? Qt::PartiallyChecked : c->Checked() ? Qt::Checked : Qt::Unchecked);
        });
        Bind(c, w, [c, w] {
            const QSignalBlocker block(w);
            w->setText(Q(c->Caption()));
            w->setTristate(c->State() == 2);
            w->setCheckState(c->State() == 2 ? Qt::PartiallyChecked : c->Checked() ? Qt::Checked : Qt::Unchecked);
            w->setEnabled(c->Enabled());
            w->setToolTip(Q(c->Hint()));
        });
        return w;
    }
    case pcLabel: {
        auto* w = new QLabel(parent);
        Bind(c, w, [c, w] {
            w->setText(Q(c->Text()));
            QFont f = w->font();
            f.setBold(c->Bold());
            w->setFont(f);
            w->setEnabled(c->Enabled());
            // The label is resized to its new text and weight; the frame uses its sizeHint when
            // the control gives no size.
            w->adjustSize();
        });
        return w;
    }
    case pcSpinEdit: {
        auto* w = new TOltSpinEdit(parent);
        w->SetEmptyAllowed(true);
        QObject::connect(w, &TOltSpinEdit::ValueChanged, [c, run](double v) { Do(run, [c, v] { c->UserSetValue(v); }); });
        // Accepted's value is ignored: UserAccept takes the value the control already holds from
        // ValueChanged.
        QObject::connect(w, &TOltSpinEdit::Accepted, [c, run](double) { Do(run, [c] { c->UserAccept(); }); });
        Bind(c, w, [c, w] { ShowSpin(w, c); });
        return w;
    }
    case pcEdit: {
        auto* w = new QLineEdit(parent);
        QObject::connect(w, &QLineEdit::textEdited, [c, run](const QString& t) {
            // The closure keeps its own std::string copy of the text, so act does not rely on the
            // signal's QString.
            Do(run, [c, text = t.toStdString()] { c->UserSetText(text); });
        });
        // Return reaches the control as key code 13.
        QObject::connect(w, &QLineEdit::returnPressed, [c, run] { Do(run, [c] { c->UserKeyDown(13); }); });
        Bind(c, w, [c, w] {
            const QSignalBlocker block(w);
            // The text is set only when it differs, so a refresh caused by the person's own typing
            // leaves the cursor and selection where they are.
            if (w->text() != Q(c->Text())) w->setText(Q(c->Text()));
            w->setEnabled(c->Enabled());
            w->setToolTip(Q(c->Hint()));
        });
        return w;
    }
    case pcRadioGroup: {
        auto* w = new QGroupBox(Q(c->Caption()), parent);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(0);
        // The buttons are shared so that the refresh closure, which is copied into onRefresh, can
        // still reach them.
        auto buttons = std::make_shared<std::vector<QRadioButton*>>();
        for (std::size_t i = 0; i < c->Items().size(); ++i) {
            auto* b = new QRadioButton(Q(c->Items()[i]), w);
            layout->addWidget(b);
            buttons->push_back(b);
            QObject::connect(b, &QRadioButton::clicked,
                             [c, i, run] { Do(run, [c, i] { c->UserSelectItem(static_cast<int>(i)); }); });
        }
        Bind(c, w, [c, w, buttons] {
            for (std::size_t i = 0; i < buttons->size(); ++i) {
                QRadioButton* b = (*buttons)[i];
                const QSignalBlocker block(b);
                // Qt will not uncheck an auto-exclusive button directly, so exclusivity is
                // switched off around setChecked; an ItemIndex that matches no button, such as -1,
                // leaves every button unchecked.
                b->setAutoExclusive(false);
                b->setChecked(static_cast<int>(i) == c->ItemIndex());
                b->setAutoExclusive(true);
            }
            w->setEnabled(c->Enabled());
            w->setToolTip(Q(c->Hint()));
        });
        return w;
    }
    case pcGroupBox: {
        auto* w = new QGroupBox(Q(c->Caption()), parent);
        Bind(c, w, [c, w] { w->setEnabled(c->Enabled()); });
        return w;
    }
    // Buttons get no frame widget: nullptr makes CreatePageFrameWidget skip them, and they appear
    // only in toolbars.
    case pcButton:
        break;
    }
    return nullptr;
}

QIcon ImageIcon(const std::string& name)
{
    // The page's one image: the sign of its filter, drawn rather than shipped as a file.
    QPixmap p(16, 16);
    // A new QPixmap's contents are undefined, so it is cleared before the glyph is drawn.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(QPen(Qt::darkBlue, 1.5));
    // Only "phase_delay" has a glyph; any other name is drawn as "?".
    painter.drawText(p.rect(), Qt::AlignCenter, name == "phase_delay" ? QString::fromUtf8("τ") : QString("?"));
    return QIcon(p);
}

}  // namespace

QWidget* CreatePageFrameWidget(CPageControlSet* frame, QWidget* parent, PageAction run)
{
    auto* page = new QWidget(parent);
    // A null frame gives an empty page widget.
    if (!frame) return page;
    page->setMinimumSize(frame->Width(), frame->Height());
    page->resize(frame->Width(), frame->Height());
    // Group boxes first, so that the controls they frame lie above them.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : frame->Controls()) {
            // Pass 0 takes group boxes and radio groups, pass 1 everything else. A sibling created
            // later is drawn above earlier ones, so a check box placed inside a group box stays
            // visible.
            if ((c->Kind() == pcGroupBox || c->Kind() == pcRadioGroup) != (pass == 0)) continue;
            QWidget* w = MakeWidget(c.get(), page, run);
            if (!w) continue;
            w->setObjectName(Q(c->Name()));  // the control's own name, for whoever looks for it
            // A width or height of 0 or less falls back to the widget's size hint; a label with
            // Width 0, for example, takes the width its text needs.
            const int width = c->Width() > 0 ? c->Width() : w->sizeHint().width();
            const int height = c->Height() > 0 ? c->Height() : w->sizeHint().height();
            w->setGeometry(c->Left(), c->Top(), width, height);
        }
    return page;
}

QToolBar* CreatePageToolBar(CPageControlSet* bar, QWidget* parent, PageAction run)
{
    auto* toolbar = new QToolBar(bar ? Q(bar->Title()) : QString(), parent);
    // A null bar gives an empty, untitled toolbar.
    if (!bar) return toolbar;
    for (const auto& ptr : bar->Controls()) {
        CPageControl* c = ptr.get();
        if (c->Kind() == pcButton) {
            QAction* a = toolbar->addAction(Q(c->Caption()));
            // Checkable so the action can show the control's checked state; after each trigger
            // that state is read back from the control, so the control, not Qt's toggle, decides
            // it.
            a->setCheckable(true);
            if (!c->Items().empty()) a->setIcon(ImageIcon(c->Items()[0]));
            QObject::connect(a, &QAction::triggered, [c, a, run] {
                Do(run, [c] { c->UserClick(); });
                const QSignalBlocker block(a);
                a->setChecked(c->Checked());
            });
            // QAction is no QWidget, so this repeats Bind's pattern by hand: set onRefresh, clear
            // it on destroyed, call it once.
            c->onRefresh = [a](CPageControl* control) {
                const QSignalBlocker block(a);
                a->setChecked(control->Checked());
                a->setEnabled(control->Enabled());
            };
            QObject::connect(a, &QObject::destroyed, [c] { c->onRefresh = nullptr; });
            c->onRefresh(c);
        } else if (c->Kind() == pcSpinEdit) {
            // A control without a width gets 100.
            auto* item = new TTBXSpinEditItem(Q(c->Caption()), c->Value(), c->Width() > 0 ? c->Width() : 100, toolbar);
            toolbar->addAction(item);
            QObject::connect(item, &TTBXSpinEditItem::ValueChanged,
                             [c, run](double v) { Do(run, [c, v] { c->UserSetValue(v); }); });
            QObject::connect(item, &TTBXSpinEditItem::Accepted, [c, run](double) { Do(run, [c] { c->UserAccept(); }); });
            c->onRefresh = [item](CPageControl* control) {
                // The values go to the item's inner spin edit, and enabling is applied to the item
                // itself.
                ShowSpin(item->SpinEdit(), control);
                item->setEnabled(control->Enabled());
            };
            QObject::connect(item, &QObject::destroyed, [c] { c->onRefresh = nullptr; });
            c->onRefresh(c);
        }
    }
    return toolbar;
}

namespace {

// Takes Enter from the field it watches and hands it to onEnter; nothing else sees that key.
class CFieldEnter : public QObject {
public:
    // With the field as parent, the filter is deleted together with the field.
    CFieldEnter(QObject* parent, std::function<void()> onEnter) : QObject(parent), m_onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ShortcutOverride is taken as well, so Enter is not handed out as a shortcut; only
        // KeyPress calls onEnter, so one press runs it once.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress)
            m_onEnter();
        event->accept();
        // Returning true keeps the key from the line edit and from the menu around it.
        return true;
    }

private:
    std::function<void()> m_onEnter;
};

}  // namespace

void FillQtMenu(QMenu* menu, CPageMenuItem* root, std::function<void()> afterAction)
{
    // A null menu or root leaves the menu as it is.
    if (!menu || !root) return;
    for (const auto& ptr : root->Items()) {
        CPageMenuItem* item = ptr.get();
        switch (item->kind) {
        case CPageMenuItem::miSeparator:
            menu->addSeparator();
            break;
        case CPageMenuItem::miSubmenu: {
            QMenu* sub = menu->addMenu(Q(item->caption));
            sub->setEnabled(item->enabled);
            // Any non-negative imageIndex gives the same icon.
            if (item->imageIndex >= 0) sub->setIcon(ImageIcon("phase_delay"));
            FillQtMenu(sub, item, afterAction);
            break;
        }
        case CPageMenuItem::miItem: {
            QAction* a = menu->addAction(Q(item->caption));
            a->setEnabled(item->enabled);
            // Only autoCheck items can be checked in Qt, so checked shows only on them.
            a->setCheckable(item->autoCheck);
            a->setChecked(item->checked);
            QObject::connect(a, &QAction::triggered, [item, afterAction] {
                // Click runs first, so afterAction sees the item's new state.
                item->Click();
                if (afterAction) afterAction();
            });
            break;
        }
        case CPageMenuItem::miEdit: {
            auto* action = new QWidgetAction(menu);
            // The box has no parent until setDefaultWidget, which hands it to the action.
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(6, 2, 6, 2);
            column->setSpacing(2);
            auto* layout = new QHBoxLayout;
            layout->setContentsMargins(0, 0, 0, 0);
            column->addLayout(layout);
            layout->addWidget(new QLabel(Q(item->caption), box));
            auto* edit = new QLineEdit(Q(item->text), box);
            // The field is at least 40 wide: editWidth 0 gives 40, 50 gives 60.
            edit->setFixedWidth(std::max(30, item->editWidth) + 10);
            layout->addWidget(edit);
            // The menu gives the keyboard's focus to an item's widget only when the widget takes focus: the
            // arrows then bring it into the field, as a click does.
            box->setFocusPolicy(Qt::StrongFocus);
            box->setFocusProxy(edit);
            // Why a value was refused, under the field: the menu stays open for another try.
            auto* refusal = new QLabel(box);
            // The name lets the refusal label be found with findChild.
            refusal->setObjectName("refusal");
            refusal->setVisible(false);
            column->addWidget(refusal);
            action->setDefaultWidget(box);
            menu->addAction(action);
            // Enter belongs to the field alone: a line edit passes it on to its menu, which would trigger the
            // item under the pointer (switching the gate off) and close before a refusal is seen.
            edit->installEventFilter(new CFieldEnter(edit, [item, edit, refusal, action, menu, afterAction] {
                if (!item->AcceptText(edit->text().toStdString())) {
                    edit->setText(Q(item->text));  // refused: the value before stays
                    refusal->setText(Q(item->refusal));
                    // An empty reason keeps the label hidden.
                    refusal->setVisible(!item->refusal.empty());
                    // The menu keeps its items' sizes until told an item changed: then it grows to the reason.
                    QActionEvent changed(QEvent::ActionChanged, action);
                    QCoreApplication::sendEvent(menu, &changed);
                    return;
                }
                // afterAction runs only for accepted text.
                if (afterAction) afterAction();
                // The whole menu goes, not only the submenu that holds the field; once the field's own
                // Enter is over, since closing a menu from inside its widget's handler pulls it away under Qt.
                for (QWidget* w = menu; auto* m = qobject_cast<QMenu*>(w); w = m->parentWidget())
                    QMetaObject::invokeMethod(m, &QMenu::close, Qt::QueuedConnection);
            }));
            break;
        }
        }
    }
}
