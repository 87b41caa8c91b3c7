#include "MessageWait.h"

#include "MessageWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace platform {

namespace {

// Waiters outside the GUI thread: a generation that every wake moves on.
std::mutex g_lock;
std::condition_variable g_changed;
std::uint64_t g_generation = 0;

}  // namespace

void WaitForMessages(unsigned ms)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
            // The timer is the wait's end: its event wakes the dispatcher like any other.
            QTimer end;
            end.setSingleShot(true);
            end.setTimerType(Qt::PreciseTimer);
            end.start(int(ms));
            CMessagePump pump;
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
    }
    std::unique_lock<std::mutex> lock(g_lock);
    const std::uint64_t seen = g_generation;
    g_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_generation != seen; });
}

void WakeMessageWait()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_generation;
    }
    g_changed.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance())
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
}

}  // namespace platform
