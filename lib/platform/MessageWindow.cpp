#include "MessageWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "PlatformLog.h"

// Qt's event queue locks inside Qt, where ThreadSanitizer cannot see them; the hand-over of an event from
// the posting thread to the GUI thread is told to it explicitly.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define SV_HANDOVER_RELEASE(p) __tsan_release(p)
#define SV_HANDOVER_ACQUIRE(p) __tsan_acquire(p)
#else
#define SV_HANDOVER_RELEASE(p) ((void)(p))
#define SV_HANDOVER_ACQUIRE(p) ((void)(p))
#endif

namespace platform {

namespace detail {
// Shared by the window and its handles; window is null once the window is being destroyed. Posting holds
// the mutex, so a post either lands before the window's own destruction removes its pending events,
// or sees null.
struct WindowLink {
    std::mutex mutex;
    CMessageWindow* window = nullptr;
};
}  // namespace detail

namespace {

const QEvent::Type kPostEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSendEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct MessageEvent : QEvent {
    MessageEvent(QEvent::Type t, unsigned m, uintptr_t w, intptr_t l) : QEvent(t), msg(m), wParam(w), lParam(l) {}
    unsigned msg;
    uintptr_t wParam;
    intptr_t lParam;
};

// The meeting point of a blocked sender and the GUI thread.
struct SendState {
    enum Phase { Pending, Running, Done, Dropped };
    std::mutex mutex;
    std::condition_variable cv;
    Phase phase = Pending;

    void Finish(Phase p)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            phase = p;
        }
        cv.notify_all();
    }
};

struct SendEvent : MessageEvent {
    SendEvent(unsigned m, uintptr_t w, intptr_t l, std::shared_ptr<SendState> s)
        : MessageEvent(kSendEvent, m, w, l), state(std::move(s))
    {
    }
    // Qt deletes an event that its receiver will never get (the window went away): free the sender.
    ~SendEvent() override
    {
        SV_HANDOVER_ACQUIRE(this);
        std::unique_lock<std::mutex> l(state->mutex);
        if (state->phase == SendState::Pending) {
            state->phase = SendState::Dropped;
            l.unlock();
            state->cv.notify_all();
        }
    }
    std::shared_ptr<SendState> state;
};

// Message window handlers and owned timers now running in this thread, and the runs of the messages that
// were started inside one of them (or inside the application's own loop).
thread_local int t_handlers = 0;
thread_local int t_nestedPumps = 0;

struct SHandlerScope {
    SHandlerScope() { ++t_handlers; }
    ~SHandlerScope() { --t_handlers; }
};

bool PostTo(detail::WindowLink* link, unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (!link) return false;
    std::lock_guard<std::mutex> g(link->mutex);
    if (!link->window) return false;
    auto* e = new MessageEvent(kPostEvent, msg, wParam, lParam);
    SV_HANDOVER_RELEASE(e);
    QCoreApplication::postEvent(link->window, e);
    return true;
}

bool SendTo(const std::shared_ptr<detail::WindowLink>& link, unsigned msg, uintptr_t wParam, intptr_t lParam,
            unsigned timeoutMs)
{
    if (!link) return false;
    auto state = std::make_shared<SendState>();
    {
        std::unique_lock<std::mutex> g(link->mutex);
        CMessageWindow* w = link->window;
        if (!w) return false;
        if (w->thread() == QThread::currentThread()) {
            g.unlock();  // the window cannot go away while its own thread is here
            return w->Send(msg, wParam, lParam, timeoutMs);
        }
        auto* e = new SendEvent(msg, wParam, lParam, state);
        SV_HANDOVER_RELEASE(e);
        QCoreApplication::postEvent(w, e);
    }
    std::unique_lock<std::mutex> l(state->mutex);
    state->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return state->phase != SendState::Pending; });
    if (state->phase == SendState::Pending) {
        state->phase = SendState::Dropped;  // too late: the GUI thread will skip it
        return false;
    }
    state->cv.wait(l, [&] { return state->phase != SendState::Running; });
    return state->phase == SendState::Done;
}

}  // namespace

bool MessageWindowHandle::Post(unsigned msg, uintptr_t wParam, intptr_t lParam) const
{
    return PostTo(m_link.get(), msg, wParam, lParam);
}

bool MessageWindowHandle::Send(unsigned msg, uintptr_t wParam, intptr_t lParam, unsigned timeoutMs) const
{
    return SendTo(m_link, msg, wParam, lParam, timeoutMs);
}

bool MessageWindowHandle::IsAlive() const
{
    if (!m_link) return false;
    std::lock_guard<std::mutex> g(m_link->mutex);
    return m_link->window != nullptr;
}

CMessageWindow::CMessageWindow(MessageHandler handler)
    : m_handler(std::move(handler)), m_link(std::make_shared<detail::WindowLink>())
{
    m_link->window = this;
}

CMessageWindow::~CMessageWindow()
{
    {
        std::lock_guard<std::mutex> g(m_link->mutex);
        m_link->window = nullptr;
    }
    // Events already queued for this object are deleted here rather than by ~QObject later, so a waiting
    // sender is released before the handler's captures go away.
    QCoreApplication::removePostedEvents(this);
}

bool CMessageWindow::Post(unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    return PostTo(m_link.get(), msg, wParam, lParam);
}

bool CMessageWindow::Send(unsigned msg, uintptr_t wParam, intptr_t lParam, unsigned timeoutMs)
{
    if (thread() != QThread::currentThread()) return SendTo(m_link, msg, wParam, lParam, timeoutMs);
    Call(msg, wParam, lParam);
    return true;
}

void CMessageWindow::Call(unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (!m_handler) return;
    SHandlerScope scope;
    // An exception must not unwind through Qt's event loop.
    try {
        m_handler(msg, wParam, lParam);
    } catch (const std::exception& e) {
        PlatformLog(std::string("CMessageWindow: exception in the handler of message ") + std::to_string(msg) +
                    ": " + e.what());
    } catch (...) {
        PlatformLog("CMessageWindow: exception in the handler of message " + std::to_string(msg));
    }
}

bool CMessageWindow::event(QEvent* e)
{
    SV_HANDOVER_ACQUIRE(e);
    if (e->type() == kPostEvent) {
        auto* m = static_cast<MessageEvent*>(e);
        Call(m->msg, m->wParam, m->lParam);
        return true;
    }
    if (e->type() == kSendEvent) {
        auto* s = static_cast<SendEvent*>(e);
        {
            std::lock_guard<std::mutex> g(s->state->mutex);
            if (s->state->phase != SendState::Pending) return true;  // the sender gave up
            s->state->phase = SendState::Running;
        }
        Call(s->msg, s->wParam, s->lParam);
        s->state->Finish(SendState::Done);
        return true;
    }
    return QObject::event(e);
}

CMessagePump::CMessagePump()
{
    // A run from the application's loop or from a handler is nested; one from a program's own top level (a
    // test waiting, a host before its loop starts) is not.
    m_bNested = t_handlers > 0 || QThread::currentThread()->loopLevel() > 0;
    if (m_bNested) ++t_nestedPumps;
}

CMessagePump::~CMessagePump()
{
    if (m_bNested) --t_nestedPumps;
}

bool InsideNestedMessages()
{
    if (t_handlers > 1 || t_nestedPumps > 0) return true;
    // A loop of a module's own (a pause or a check begun from a menu or a timer, which no message window
    // counts) runs above the application's one.
    if (QThread::currentThread()->loopLevel() > 1) return true;
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::activeModalWidget();
}

void ProcessMessages()
{
    CMessagePump pump;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    else
        QCoreApplication::sendPostedEvents();
}

QCoreApplication* EnsureCoreApplication()
{
    if (QCoreApplication* app = QCoreApplication::instance()) return app;
    static int argc = 1;
    static char name[] = "sarvena";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);  // never destroyed, as promised
    return app;
}

void SingleShotOwned(QObject* owner, int ms, std::function<void()> f)
{
    if (!owner) return;
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, f = std::move(f)] {
        timer->deleteLater();
        SHandlerScope scope;
        f();
    });
    timer->start(ms);
}

}  // namespace platform
