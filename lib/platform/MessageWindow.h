#pragma once
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QCoreApplication;

namespace platform {

using MessageHandler = std::function<void(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

namespace detail {
struct WindowLink;
}

// A handle to a message window that may outlive it (as a window handle does): posting or sending through
// it after the window is gone fails and delivers nothing. Copyable, usable from any thread.
class MessageWindowHandle {
public:
    MessageWindowHandle() = default;
    bool Post(unsigned msg, uintptr_t wParam, intptr_t lParam) const;
    bool Send(unsigned msg, uintptr_t wParam, intptr_t lParam, unsigned timeoutMs) const;
    bool IsAlive() const;

private:
    friend class CMessageWindow;
    explicit MessageWindowHandle(std::shared_ptr<detail::WindowLink> link) : m_link(std::move(link)) {}
    std::shared_ptr<detail::WindowLink> m_link;
};

// A hidden window of the GUI thread: messages posted from any thread reach the handler through Qt's event
// loop of the thread that made the window, in the order in which each thread posted them. Create and
// destroy it in the GUI thread (from within its own handler only through deleteLater); messages still
// waiting when it is destroyed are dropped.
class CMessageWindow : public QObject {
public:
    explicit CMessageWindow(MessageHandler handler);
    ~CMessageWindow() override;
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;

    // Queues the message; false when the window is being destroyed.
    bool Post(unsigned msg, uintptr_t wParam, intptr_t lParam);
    // Runs the handler: directly in the window's thread, otherwise through the loop, waiting up to
    // timeoutMs for it to start. True when it ran. A handler that has started is waited for to its end
    // (its arguments may point into the sender's stack); one that has not started by then never runs.
    bool Send(unsigned msg, uintptr_t wParam, intptr_t lParam, unsigned timeoutMs);
    MessageWindowHandle Handle() const { return MessageWindowHandle(m_link); }

protected:
    bool event(QEvent* e) override;

private:
    void Call(unsigned msg, uintptr_t wParam, intptr_t lParam);

    MessageHandler m_handler;
    std::shared_ptr<detail::WindowLink> m_link;
};

// One pass of the calling thread's event loop (the GUI's message processing). Without an application
// object it delivers the posted events only.
void ProcessMessages();

// Marks a run of the calling thread's messages from inside code that handles one of them (a module's modal
// wait letting the host process its messages), for InsideNestedMessages. Every place that runs the messages
// holds one while it does.
class CMessagePump {
public:
    CMessagePump();
    ~CMessagePump();
    CMessagePump(const CMessagePump&) = delete;
    CMessagePump& operator=(const CMessagePump&) = delete;

private:
    bool m_bNested;
};

// Whether the calling thread (the GUI thread) handles a message inside the handling of another one: a
// message window's handler or a timer below it on the stack runs the messages, a loop of its own runs inside
// the application's loop, or a modal dialog is open.
// Work that takes modules down waits until then: the code below would return into what it took down.
bool InsideNestedMessages();

// Makes a QCoreApplication in the calling thread when none exists (tests and headless hosts); that thread
// becomes the GUI thread. The object lives to the end of the process.
QCoreApplication* EnsureCoreApplication();

// Runs f once after ms in owner's thread. The timer is owner's child, so it ends with owner: code of a
// plug-in library never waits in a timer of Qt's own after the plug-in (and its library) is gone.
void SingleShotOwned(QObject* owner, int ms, std::function<void()> f);

}  // namespace platform
