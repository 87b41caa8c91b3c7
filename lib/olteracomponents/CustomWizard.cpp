#include "CustomWizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>
#include <QCheckBox>
#include <QButtonGroup>
#include <QChildEvent>
#include <QEvent>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include <Catalogue.h>

#include "StepView.h"

namespace {
constexpr int kProgressSteps = 1000;

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}
}  // namespace

TCustomWizard::TCustomWizard(QWidget* parent) : QDialog(parent)
{
    m_pTree = new TStepView(this);
    m_pCaption = new QLabel(this);
    QFont bold = m_pCaption->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    m_pCaption->setFont(bold);
    m_pText = new QLabel(this);
    m_pText->setWordWrap(true);
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pPages = new QStackedWidget(this);
    m_pPages->addWidget(m_pText);
    m_pCheck = new QCheckBox(this);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, kProgressSteps);
    m_pProgress->setTextVisible(false);
    m_pAbort = new QPushButton(Tr("&Прервать"), this);
    m_pBack = new QPushButton(Tr("< &Назад"), this);
    m_pNext = new QPushButton(Tr("&Далее >"), this);
    m_pCancel = new QPushButton(Tr("Отмена"), this);
    // Return goes on, never back or away: Next is the one default button, and the others never take the
    // default from it when they get the focus (a measurement disables Next and Qt moves the focus on).
    for (QPushButton* b : {m_pAbort, m_pBack, m_pCancel}) b->setAutoDefault(false);
    m_pNext->setDefault(true);
    m_pTweak = new QShortcut(this);
    m_pTweak->setEnabled(false);

    auto* page = new QVBoxLayout;
    page->addWidget(m_pCaption);
    page->addWidget(m_pPages, 1);
    page->addWidget(m_pCheck);
    auto* progress = new QHBoxLayout;
    progress->addWidget(m_pProgress, 1);
    progress->addWidget(m_pAbort);
    page->addLayout(progress);
    auto* top = new QHBoxLayout;
    top->addWidget(m_pTree);
    top->addLayout(page, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pBack);
    buttons->addWidget(m_pNext);
    buttons->addSpacing(12);
    buttons->addWidget(m_pCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(buttons);

    m_pCheck->hide();
    m_pProgress->hide();
    m_pAbort->hide();

    for (QWidget* w : std::initializer_list<QWidget*>{this, m_pTree, m_pPages, m_pText, m_pCheck, m_pAbort, m_pBack,
                                                      m_pNext, m_pCancel})
        w->installEventFilter(this);
    m_pTree->viewport()->installEventFilter(this);
    connect(m_pBack, &QPushButton::clicked, this, &TCustomWizard::Back);
    connect(m_pNext, &QPushButton::clicked, this, &TCustomWizard::Next);
    connect(m_pCancel, &QPushButton::clicked, this, &TCustomWizard::reject);
    connect(m_pAbort, &QPushButton::clicked, this, [this] {
        // The stop brings the step's page back with Next: a quick second press of the key that stopped it was made
        // before that page could be read, and would measure the step again with what is connected.
        m_bWaitSincePress = true;
        emit AbortMeasure();
    });
    connect(m_pTweak, &QShortcut::activated, this, &TCustomWizard::Tweak);
    // The page's control the user last worked with is where the keyboard comes back to after a measurement.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != this) return;
        m_bFocusParked = false;  // the user's own move (ParkFocus marks its own afterwards)
        if (m_pPages->isAncestorOf(now) && ShowsFocus(now)) m_pPageFocus = now;
    });
    // A late focus event of the window system can put the program's focus back on a window of the wizard's
    // that has closed (the calibrator's wait window): the wizard takes the keyboard back then.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        if (focus && !focus->isVisible() && isVisible() && windowHandle() && windowHandle()->isAncestorOf(focus))
            QMetaObject::invokeMethod(this, [this] { TakeKeyboardBack(); }, Qt::QueuedConnection);
    });
}

void TCustomWizard::SetFrame(QWidget* frame)
{
    Fence();
    m_pFrame = frame;
    if (frame && m_pPages->indexOf(frame) < 0) {
        m_pPages->addWidget(frame);
        KeepReturnForNext(frame);
    }
    m_pPages->setCurrentWidget(frame ? frame : m_pText);
    // The page area asks for the room of the page shown only: a wide setup page must not widen the step
    // pages, where the step tree takes its share beside the page.
    for (int i = 0; i < m_pPages->count(); ++i) {
        QWidget* page = m_pPages->widget(i);
        const QSizePolicy::Policy p = page == m_pPages->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(p, p);
    }
    // A hidden page does not tell the layouts above it that its policy changed: they are told here.
    m_pPages->updateGeometry();
    if (layout()) layout()->invalidate();
    // The keyboard was on the page just hidden (Qt would pass it to the next control in the chain, Back or
    // a field of the new page): a new page starts with Next, unless the user is walking the step tree.
    if (focusWidget() != m_pTree || m_bFocusParked) TakeFocus();
    SettleFocusLater();
}

void TCustomWizard::KeepReturnForNext(QWidget* widget)
{
    // A message box over the wizard keeps its own buttons' ways (and its own key gate).
    if (qobject_cast<QMessageBox*>(widget)) return;
    // A button of a page that took the default on focus would take Return from Next: none may, now or
    // when the page adds one later (buttons made later are caught when they are first polished).
    if (auto* b = qobject_cast<QPushButton*>(widget)) b->setAutoDefault(false);
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) KeepReturnForNext(child);
}

bool TCustomWizard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The user works with the step tree where the keyboard was parked: it stays there.
    if ((type == QEvent::MouseButtonPress && watched == m_pTree->viewport()) ||
        (type == QEvent::KeyPress && watched == m_pTree))
        m_bFocusParked = false;
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        !PressActs(static_cast<QMouseEvent*>(event)->timestamp(), watched == m_pNext))
        return true;  // the button never goes down, so its release clicks nothing
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
        // A key for a window of the wizard's that has closed (the calibrator's wait window, still the focus in
        // the program's eyes): it is the wizard's, and the wizard takes the keyboard back.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && isVisible() && widget->window() != this && !widget->window()->isVisible()) {
            QWidget* target = focusWidget() ? focusWidget() : this;
            if (type != QEvent::ShortcutOverride) {
                std::unique_ptr<QEvent> copy(event->clone());
                QApplication::sendEvent(target, copy.get());
            }
            TakeKeyboardBack();
            return true;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!KeyActs(*key)) {
            // A shortcut's check that is taken here brings the press itself, which is dropped as well.
            if (type == QEvent::ShortcutOverride) event->accept();
            // A button that went down under the key before the page changed comes up without a click. The
            // release of a repeat is no release: the button stays down and clicks when the key comes up.
            if (auto* button = qobject_cast<QAbstractButton*>(watched);
                button && type == QEvent::KeyRelease && !key->isAutoRepeat())
                if (button->isDown()) button->setDown(false);
            return true;
        }
        // Return, Enter, Space and a button's letter press Next (or the button under the keyboard).
        const int k = key->key();
        const bool pressing = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space ||
                              ((key->modifiers() & Qt::AltModifier) && k != Qt::Key_Alt);
        if (type != QEvent::KeyRelease && pressing && !PressActs(key->timestamp(), true)) {
            if (type == QEvent::ShortcutOverride) event->accept();
            return true;
        }
    }
    if (type == QEvent::ChildPolished)
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) KeepReturnForNext(child);
    return QDialog::eventFilter(watched, event);
}

bool TCustomWizard::KeyActs(const QKeyEvent& key)
{
    // The physical key: a combination's letter is the same key whatever modifiers come and go.
    const int id = key.nativeScanCode() ? -int(key.nativeScanCode()) : key.key();
    const bool accepted =
        m_Keys.Accept(key.type() == QEvent::KeyRelease ? CKeyPressGate::EKind::Release : CKeyPressGate::EKind::Press,
                      id, key.timestamp(), key.isAutoRepeat());
    // Only keys that press something are held to one action per press; the arrows, Tab and typing repeat.
    const int k = key.key();
    const bool modifier = k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Shift || k == Qt::Key_Meta ||
                          k == Qt::Key_AltGr;
    const bool acting = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space || k == Qt::Key_Escape ||
                        (!modifier && (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    return accepted || !acting;
}

bool TCustomWizard::PressActs(unsigned long time, bool atNext)
{
    if (time == 0) return true;
    if (time == m_nPressTime) return m_bPressActs;
    const bool quick = m_nPressTime != 0 && time > m_nPressTime &&
                       time - m_nPressTime < static_cast<unsigned long>(QApplication::doubleClickInterval());
    const bool acts = !(atNext && m_bUnread && quick);
    // A dropped press counts as the last one: clicks that go on quickly stay dropped until the user pauses.
    m_nPressTime = time;
    m_bPressActs = acts;
    if (acts) {
        m_bUnread = false;
        m_bWaitSincePress = false;
    }
    return acts;
}

void TCustomWizard::Fence()
{
    // The page changed: a key still held from before does nothing on it.
    m_Keys.Fence();
}

bool TCustomWizard::focusNextPrevChild(bool next)
{
    // Qt moves the keyboard on from a control that has just been disabled or hidden: not a Tab of the user's,
    // and the next control in the chain may be «Отмена».
    if (QWidget* f = focusWidget(); f && f != this && (!f->isEnabled() || !f->isVisibleTo(this))) {
        ParkFocus();
        return true;
    }
    // Tab follows the window as it is read: the step tree, the page, then the wizard's own controls
    // (Qt's chain would put a page shown later after the wizard's buttons).
    QList<QWidget*> order;
    const auto take = [&](QWidget* w) {
        if (!w || !w->isVisibleTo(this) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) return;
        // A part of a widget already listed (a spin box's editor) is reached through it.
        for (QWidget* o : order)
            if (o == w || o->isAncestorOf(w)) return;
        // Of a set of radio buttons only the chosen one is a stop; arrows move within the set.
        if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked()) {
            if (radio->group() && radio->group()->checkedButton()) return;
            if (!radio->group() && radio->autoExclusive() && radio->parentWidget())
                for (QRadioButton* r : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
                    if (r->isChecked() && r->autoExclusive()) return;
        }
        order.push_back(w);
    };
    take(m_pTree);
    if (QWidget* page = m_pPages->currentWidget(); page && page != m_pText) {
        // The page's own chain, in the order its widgets were made or set.
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w)) take(w);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_pCheck), static_cast<QWidget*>(m_pAbort),
                       static_cast<QWidget*>(m_pBack), static_cast<QWidget*>(m_pNext),
                       static_cast<QWidget*>(m_pCancel)})
        take(w);
    if (order.isEmpty()) return QDialog::focusNextPrevChild(next);
    QWidget* focus = focusWidget();
    // A widget that forwards its focus (a combo box's line edit) counts as its owner.
    int at = -1;
    for (int i = 0; i < order.size() && at < 0; ++i)
        if (focus && (order[i] == focus || order[i]->isAncestorOf(focus))) at = i;
    const int n = int(order.size());
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TCustomWizard::RemoveFrame(QWidget* frame)
{
    if (!frame || m_pPages->indexOf(frame) < 0)
        return;
    if (m_pFrame == frame)
        SetFrame(nullptr);
    m_pPages->removeWidget(frame);
    frame->setParent(nullptr);
}

void TCustomWizard::SetCaption(const QString& caption)
{
    if (caption != m_pCaption->text()) Fence();
    m_pCaption->setText(caption);
}

QString TCustomWizard::Caption() const
{
    return m_pCaption->text();
}

void TCustomWizard::SetText(const QString& text)
{
    if (text != m_pText->text()) Fence();
    m_pText->setText(text);
}

QString TCustomWizard::Text() const
{
    return m_pText->text();
}

void TCustomWizard::SetCheckBox(bool checked)
{
    m_pCheck->setChecked(checked);
}

bool TCustomWizard::CheckBox() const
{
    return m_pCheck->isChecked();
}

void TCustomWizard::VisibleCheckBox(bool visible)
{
    m_pCheck->setVisible(visible);
}

void TCustomWizard::SetErrorState(bool error)
{
    m_bError = error;
    m_pCaption->setStyleSheet(error ? QStringLiteral("color: #c00000;") : QString());
}

void TCustomWizard::AllowBack(bool allow)
{
    if (allow != m_pBack->isEnabled()) Fence();
    m_pBack->setEnabled(allow);
}

void TCustomWizard::AllowForward(bool allow)
{
    const bool was = m_pNext->isEnabled();
    if (allow != was) Fence();
    // Qt would hand the focus of a disabled Next on to Cancel, where Space cancels: it is parked instead
    // (focusNextPrevChild).
    m_pNext->setEnabled(allow);
    // Next comes back after work a press began (a measurement): the page it comes with is new to the user.
    if (!allow && was) m_bWaitSincePress = true;
    if (allow && !was && m_bWaitSincePress) m_bUnread = true;
    if (allow && !was) TakeFocus();
    SettleFocusLater();
}

bool TCustomWizard::ShowsFocus(QWidget* w) const
{
    if (!w || w == this || w == m_pPages || w == m_pText || !w->isVisibleTo(this) || !w->isEnabled() ||
        !(w->focusPolicy() & Qt::TabFocus))
        return false;
    // The tree shows the keyboard at its current step only.
    return w != m_pTree || m_pTree->currentItem();
}

QWidget* TCustomWizard::FirstPageControl() const
{
    QWidget* page = m_pPages->currentWidget();
    if (!page || page == m_pText) return nullptr;
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && ShowsFocus(w)) return w;
    return nullptr;
}

void TCustomWizard::ParkFocus()
{
    QWidget* to = nullptr;
    bool parked = false;
    if (ShowsFocus(m_pNext)) {
        to = m_pNext;
    } else if (m_pPageFocus && m_pPages->currentWidget() && m_pPages->currentWidget()->isAncestorOf(m_pPageFocus) &&
               ShowsFocus(m_pPageFocus)) {
        to = m_pPageFocus;
    } else if (QWidget* first = FirstPageControl()) {
        to = first;
    } else {
        parked = true;
        // The tree before the abort button: a second Space meant for Next must not end the measurement.
        for (QWidget* w : {static_cast<QWidget*>(m_pTree), static_cast<QWidget*>(m_pBack), static_cast<QWidget*>(m_pAbort)})
            if (ShowsFocus(w)) {
                to = w;
                break;
            }
    }
    // Nothing that shows it: the page holds the keyboard until it has a control again.
    if (!to) to = m_pPages;
    const QPointer<QWidget> remembered = m_pPageFocus;
    ShowFocusOn(to);
    m_pPageFocus = remembered;
    m_bFocusParked = parked;
}

void TCustomWizard::SettleFocusLater()
{
    if (m_bSettlePending) return;
    m_bSettlePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bSettlePending = false;
            if (!isVisible() || !isEnabled()) return;
            if (m_bFocusParked || !ShowsFocus(focusWidget())) ParkFocus();
        },
        Qt::QueuedConnection);
}

void TCustomWizard::TakeFocus()
{
    if (m_pNext->isEnabled() && isEnabled()) ShowFocusOn(m_pNext);
}

void TCustomWizard::ShowFocusOn(QWidget* w)
{
    w->setFocus(Qt::OtherFocusReason);
    // A focus the program moves would hide the control's focus frame until the next Tab (the style draws it
    // only after a keyboard move): the user would press Space or Return on a control that shows nothing.
    setAttribute(Qt::WA_KeyboardFocusChange);
    w->update();
}

void TCustomWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Fence();
    // Whatever had the focus when the wizard last closed, a new run starts with Next.
    TakeFocus();
}

bool TCustomWizard::event(QEvent* event)
{
    // A window that kept the wizard from input has gone (the calibrator's wait window, a message box): the
    // keyboard comes back to the wizard. Asked once that window is off the screen: while it is there, the
    // window manager hands an activation of the wizard to it.
    if (event->type() == QEvent::WindowUnblocked && isVisible())
        QMetaObject::invokeMethod(this, [this] { TakeKeyboardBack(); }, Qt::QueuedConnection);
    return QDialog::event(event);
}

void TCustomWizard::TakeKeyboardBack()
{
    // Unless another modal window has come meanwhile.
    QWidget* modal = QApplication::activeModalWidget();
    if (!isVisible() || (modal && modal != this)) return;
    // The window system may have given the keyboard to the wizard while the closed window still held it in
    // the program's eyes: no focus change comes then, and keys would go to the closed window. Through the
    // window below, which the wizard blocks, the keyboard is handed over anew.
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && !focus->isVisible() && parentWidget())
        parentWidget()->window()->activateWindow();
    activateWindow();
}

void TCustomWizard::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A window disabled for a while (the calibrator's description being read) loses its focus.
    if (event->type() == QEvent::EnabledChange && isEnabled() && !focusWidget()) TakeFocus();
}

void TCustomWizard::LastStep(bool last)
{
    if (last != m_bLast) Fence();
    if (last && !m_bLast) m_bUnread = true;
    m_bLast = last;
    m_pNext->setText(last ? Tr("&Готово") : Tr("&Далее >"));
}

void TCustomWizard::VisibleProgress(bool visible)
{
    if (visible != m_pProgress->isVisibleTo(this)) Fence();
    m_pProgress->setVisible(visible);
    SettleFocusLater();
}

void TCustomWizard::VisibleProgressAbort(bool visible)
{
    m_pAbort->setVisible(visible);
    SettleFocusLater();
}

void TCustomWizard::SetProgress(double progress)
{
    if (std::isnan(progress))
        return;
    if (progress == -1) {
        m_pProgress->setValue(0);
        return;
    }
    m_pProgress->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * kProgressSteps)));
}

double TCustomWizard::Progress() const
{
    return double(m_pProgress->value()) / kProgressSteps;
}

void TCustomWizard::SetTreeVisible(bool visible)
{
    // The step tree comes with the first step's page, which asks for a standard: a press quick after the one
    // that brought it was made before the page could be read.
    if (visible && !m_pTree->isVisibleTo(this)) m_bUnread = true;
    m_pTree->setVisible(visible);
}

void TCustomWizard::SetTreeWidth(int width)
{
    if (width > 0)
        m_pTree->setFixedWidth(width);
}

void TCustomWizard::SetTweak(const QKeySequence& keys)
{
    m_pTweak->setKey(keys);
    m_pTweak->setEnabled(!keys.isEmpty());
}

void TCustomWizard::Close()
{
    done(QDialog::Accepted);
}

void TCustomWizard::reject()
{
    if (m_bAsking) return;
    // The user's own door (a key, a click, the title bar): the keyboard stays in the program afterwards.
    const bool user = isActiveWindow();
    if (CloseQuery) {
        m_bAsking = true;
        const bool leave = CloseQuery();
        m_bAsking = false;
        // The question's box took the keyboard: a key still held from it does nothing here.
        Fence();
        if (!leave) return;
    }
    emit Cancel();
    QDialog::reject();
    if (user) HandKeyboardBelow();
}

void TCustomWizard::closeEvent(QCloseEvent* event)
{
    // The window system's close (the title bar, Alt+F4) is a door of the user's: it asks as Cancel does. The
    // program closing its windows as it ends (a stop signal, its time is up) asks no one, as a script's end
    // does: a question here would keep the program from ending, and nobody may be there to answer it.
    if (event->spontaneous()) {
        QDialog::closeEvent(event);
        return;
    }
    if (isVisible()) {
        emit Cancel();
        QDialog::reject();
    }
    event->accept();
}

void TCustomWizard::HandKeyboardBelow()
{
    // The question's box and the wizard close one right after the other: the window manager hands the
    // keyboard from the box to the wizard, gone by then, and the window below is left without it (Alt and
    // the menu's letters do nothing until a click). It takes the keyboard unless a window has it.
    QWidget* below = parentWidget() ? parentWidget()->window() : nullptr;
    if (!below) return;
    QMetaObject::invokeMethod(
        below,
        [to = QPointer<QWidget>(below)] {
            if (!to || !to->isVisible() || QApplication::activeModalWidget()) return;
            if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->isVisible()) return;
            to->activateWindow();
        },
        Qt::QueuedConnection);
}
