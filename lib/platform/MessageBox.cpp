#include "MessageBox.h"
#include "GuiMessageBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "KeyPressGate.h"
#include "PlatformLog.h"

namespace platform {
namespace {

unsigned Buttons(unsigned flags)
{
    return flags & 0xF;
}

class CHeadlessMessageBox : public IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        PlatformLog(caption + ": " + text);
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_answers.empty()) return DefaultMessageBoxAnswer(flags);
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned) override
    {
        PlatformLog(caption + ": " + text);
    }
    void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                           std::function<void(int)> answered) override
    {
        const int answer = Show(text, caption, flags);  // logged there; the caller logs what it made of it
        if (answered) answered(answer);
    }
    void Push(int answer)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.push_back(answer);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.clear();
    }

private:
    std::mutex m_mutex;
    std::deque<int> m_answers;
};

// One press of a key is one answer: a box takes only keys pressed after it appeared, never the repeats of a
// key held from before (the held Return or Alt+Н that opened it would answer it at once, unread). It watches
// every key of the program from the moment the boxes are installed, so that it knows which keys are down when
// a box appears.
class CBoxKeys : public QObject {
public:
    // The watcher of the GUI thread's application (made anew for a new application).
    static CBoxKeys* Get()
    {
        static QPointer<CBoxKeys> keys;
        QCoreApplication* app = QCoreApplication::instance();
        if (!keys && app && app->thread() == QThread::currentThread()) {
            keys = new CBoxKeys(app);
            app->installEventFilter(keys);
        }
        return keys;
    }
    // The box's keys are held to the rule; a key down now acts in it only after its release and a new press.
    static void Opened(QWidget* box, bool form = false)
    {
        box->setProperty(kBoxProperty, true);
        if (form) box->setProperty(kFormProperty, true);
        if (CBoxKeys* keys = Get()) {
            keys->m_Gate.Fence();
            // The press that brought the box: a second one right after it was made before the box could be read.
            keys->m_nQuickAfter = keys->m_nLastPress;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            const unsigned long time = static_cast<QMouseEvent*>(event)->timestamp();
            // The button under it never goes down, so its release clicks nothing.
            if (InBox(watched) && Quick(time)) return true;
            if (time) m_nLastPress = time;
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The physical key: a combination's letter is the same key whatever modifiers come and go.
        const int id = key->nativeScanCode() ? -int(key->nativeScanCode()) : key->key();
        const bool accepted = m_Gate.Accept(
            type == QEvent::KeyRelease ? CKeyPressGate::EKind::Release : CKeyPressGate::EKind::Press, id,
            key->timestamp(), key->isAutoRepeat());
        // Modifiers alone press nothing; every other key of a box answers it (a button's letter needs no Alt).
        const int k = key->key();
        const bool modifier =
            k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Shift || k == Qt::Key_Meta || k == Qt::Key_AltGr;
        if (accepted && type != QEvent::KeyRelease && !modifier) {
            // The second press of a key pressed twice quickly, the first of which brought the box.
            if (InBox(watched) && Quick(key->timestamp())) {
                if (type == QEvent::ShortcutOverride) event->accept();
                return true;
            }
            if (key->timestamp()) m_nLastPress = key->timestamp();
        }
        if (accepted || modifier || !InBox(watched)) return false;
        // A form's fields: a key pressed there that only moves or types repeats as it does anywhere. Those that
        // press something (Return, Enter, Space, Escape, a combination) stay one action per press, and a key held
        // from before the form does nothing in it.
        const bool pressing = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space ||
                              k == Qt::Key_Escape || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (!pressing && !m_Gate.Fenced(id) && InForm(watched)) return false;
        // A shortcut's check that is taken here brings the press itself, which is dropped as well.
        if (type == QEvent::ShortcutOverride) event->accept();
        return true;
    }

private:
    static bool InBox(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && widget->window()->property(kBoxProperty).toBool();
    }
    static bool InForm(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && widget->window()->property(kFormProperty).toBool();
    }
    // Whether a press (its time the window system's, ms; 0 for one the program made) comes within a double
    // click's time of the press that brought the box up. A dropped press counts as that press in turn: presses
    // that go on quickly stay dropped until the user pauses.
    bool Quick(unsigned long time)
    {
        if (!time || !m_nQuickAfter || time < m_nQuickAfter ||
            time - m_nQuickAfter >= static_cast<unsigned long>(QApplication::doubleClickInterval()))
            return false;
        m_nQuickAfter = time;
        m_nLastPress = time;
        return true;
    }

    using QObject::QObject;
    static constexpr const char* kBoxProperty = "platformMessageBox";
    static constexpr const char* kFormProperty = "platformHoldsKeys";  // a window of fields, not a box
    CKeyPressGate m_Gate;
    unsigned long m_nLastPress = 0;   // of the last press of a key or a mouse button, anywhere in the program
    unsigned long m_nQuickAfter = 0;  // of the press that brought the last box up
};

// The window a modal box belongs to: the modal window the user works in, else the active window; a tool
// window (a wait window that may go while the box is up) hands the box on to its own window. A box nobody
// waits for belongs to a modal window only (else a modal window up would keep it from input); otherwise it
// stays on its own, as it may outlive the window that was active.
QWidget* BoxOwner(bool modalOnly = false)
{
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner && !modalOnly) owner = QApplication::activeWindow();
    while (owner && (owner->windowType() == Qt::Tool || owner->windowType() == Qt::Popup) && owner->parentWidget())
        owner = owner->parentWidget()->window();
    return owner;
}

QMessageBox* MakeBox(const std::string& text, const std::string& caption, unsigned flags, QWidget* owner = nullptr)
{
    QMessageBox::StandardButtons buttons;
    switch (Buttons(flags)) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: buttons = QMessageBox::Ok; break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    // A box's text may carry what a file holds (a name, a path, a reason quoting it): one of megabytes, from a
    // damaged or hostile file, would hold the program for minutes while the box lays it out, and no screen
    // shows it. The box shows its beginning.
    constexpr qsizetype kMaxShown = 4000;
    QString shown = QString::fromStdString(text);
    if (shown.size() > kMaxShown) {
        qsizetype cut = kMaxShown;
        if (shown.at(cut - 1).isHighSurrogate()) --cut;
        shown = shown.left(cut) + QStringLiteral("…");
    }
    auto* box = new QMessageBox(icon, QString::fromStdString(caption), shown, buttons, owner);
    // A window manager cuts a title wider than its window: the box is made at least as wide as its caption
    // plus the frame's buttons (QMessageBox sizes itself by its text only; a spacer across its grid widens it).
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int width = box->fontMetrics().horizontalAdvance(box->windowTitle()) * 3 / 2 + 100;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    switch (DefaultMessageBoxAnswer(flags)) {
    case IDCANCEL: box->setDefaultButton(QMessageBox::Cancel); break;
    case IDYES: box->setDefaultButton(QMessageBox::Yes); break;
    case IDNO: box->setDefaultButton(QMessageBox::No); break;
    default: box->setDefaultButton(QMessageBox::Ok); break;
    }
    return box;
}

// The answer a box's button gives; a box closed otherwise answers with its default button.
int AnswerOf(int button, unsigned flags)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return DefaultMessageBoxAnswer(flags);
    }
}

class CGuiMessageBox : public IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        int result = DefaultMessageBoxAnswer(flags);
        auto run = [&] {
            // The box goes with its owner should that go while the box is up.
            QPointer<QMessageBox> box = MakeBox(text, caption, flags, BoxOwner());
            CBoxKeys::Opened(box);
            result = AnswerOf(box->exec(), flags);
            delete box.data();
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return result;
        if (app->thread() == QThread::currentThread())
            run();
        else  // widgets live in the GUI thread only; the caller waits for the user's answer there
            QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
        return result;
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [text, caption, flags] {
                QMessageBox* box = MakeBox(text, caption, flags, BoxOwner(true));
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                CBoxKeys::Opened(box);
                box->show();
            },
            Qt::QueuedConnection);
    }
    void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                           std::function<void(int)> answered) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [text, caption, flags, answered] {
                QMessageBox* box = MakeBox(text, caption, flags, BoxOwner(true));
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                QObject::connect(box, &QMessageBox::finished, box, [box, flags, answered] {
                    if (answered) answered(AnswerOf(box->standardButton(box->clickedButton()), flags));
                });
                CBoxKeys::Opened(box);
                box->show();
            },
            Qt::QueuedConnection);
    }
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<CHeadlessMessageBox> headless = std::make_shared<CHeadlessMessageBox>();
    std::shared_ptr<IMessageBoxService> current = headless;
};

Registry& Reg()
{
    static Registry* r = new Registry;  // used until process exit, also from threads that outlive statics
    return *r;
}

std::shared_ptr<IMessageBoxService> Current()
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    return Reg().current;
}

}  // namespace

int DefaultMessageBoxAnswer(unsigned flags)
{
    int def = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;  // index of the default button
    switch (Buttons(flags)) {
    case MB_OKCANCEL: return def >= 1 ? IDCANCEL : IDOK;
    case MB_YESNO: return def >= 1 ? IDNO : IDYES;
    case MB_YESNOCANCEL: return def == 2 ? IDCANCEL : def == 1 ? IDNO : IDYES;
    default: return IDOK;
    }
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return Current()->Show(text, caption, flags);  // no lock of ours is held while the box is up
}

void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags)
{
    Current()->ShowAsync(text, caption, flags);
}

void MessageBoxAsync(const std::string& text, const std::string& caption, unsigned flags,
                     std::function<void(int)> answered)
{
    Current()->ShowAsyncAnswered(text, caption, flags, std::move(answered));
}

void AskToEndProgram(const std::string& text, const std::string& caption, unsigned flags, int exitCode,
                     const std::string& yesNote, const std::string& noNote)
{
    MessageBoxAsync(text, caption, flags, [exitCode, yesNote, noNote](int answer) {
        if (answer != IDYES) {
            PlatformLog(noNote);
            return;
        }
        PlatformLog(yesNote);
        std::fflush(nullptr);
        std::_Exit(exitCode);  // as the user asked: at once, whatever else runs
    });
}

void SetMessageBoxService(std::shared_ptr<IMessageBoxService> service)
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    Reg().current = service ? std::move(service) : Reg().headless;
}

bool UseGuiMessageBoxes()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    if (p == QLatin1String("offscreen") || p == QLatin1String("minimal")) return false;
    SetMessageBoxService(MakeGuiMessageBoxService());
    return true;
}

bool MessageBoxesLogged()
{
    std::lock_guard<std::mutex> g(Reg().mutex);
    return Reg().current == Reg().headless;
}

void HoldKeysAsABox(QWidget* window)
{
    if (window) CBoxKeys::Opened(window, true);
}

std::shared_ptr<IMessageBoxService> MakeGuiMessageBoxService()
{
    // The boxes' key rule needs to have seen the keys that are down when a box appears.
    CBoxKeys::Get();
    return std::make_shared<CGuiMessageBox>();
}

void PushMessageBoxAnswer(int answer)
{
    Reg().headless->Push(answer);
}

void ClearMessageBoxAnswers()
{
    Reg().headless->Clear();
}

}  // namespace platform
