#include "CloseOnSignals.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Not a wish to end: output piped into a program that has quit, a file-size limit reached by a save. Ignored,
// the write fails and says so, and the work stays in the window.
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_serving = 0;  // the signal being served; 0 when none is

void OnSignal(int signal)
{
    // Only async-signal-safe calls here.
    if (g_serving) {
        if (signal == SIGHUP)
            return;  // the terminal hangs up once per job: still the one wish to end
        // Nor is the first SIGTERM after a hang-up: a closing session sends it to what the hang-up left running,
        // while the question the hang-up brought may still wait for its answer.
        if (g_serving == SIGHUP && signal == SIGTERM) {
            g_serving = SIGTERM;
            return;
        }
        ::_exit(128 + signal);
    }
    g_serving = signal;
    const unsigned char n = static_cast<unsigned char>(signal);
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], &n, 1);
}

}  // namespace

struct CCloseOnSignals::SState {
    QPointer<QWidget> window;
    std::function<void()> serve;
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction old[std::size(kSignals)] {};
    struct sigaction oldIgnored[std::size(kIgnored)] {};
    bool installed = false;
};

CCloseOnSignals::CCloseOnSignals(QWidget* window) : m_state(std::make_unique<SState>())
{
    m_state->window = window;
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_serving = 0;
    m_state->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    SState* state = m_state.get();
    // The window asks about unsaved work as it does for its title bar; when the person keeps it open, a later
    // signal asks again. Never under an open dialog or busy window, whose work would lose its window: the
    // request waits for them to close, as the title bar's does.
    state->serve = [state] {
        if (QApplication::activeModalWidget()) {
            QTimer::singleShot(100, state->notifier.get(), state->serve);
            return;
        }
        if (state->window)
            state->window->close();
        g_serving = 0;
    };
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [state] {
        unsigned char n = 0;
        bool any = false;
        while (::read(g_pipe[0], &n, 1) == 1)
            any = true;
        if (any)
            state->serve();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &sa, &m_state->old[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kIgnored); ++i)
        sigaction(kIgnored[i], &ignore, &m_state->oldIgnored[i]);
    m_state->installed = true;
}

CCloseOnSignals::~CCloseOnSignals()
{
    if (!m_state->installed)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &m_state->old[i], nullptr);
    for (std::size_t i = 0; i < std::size(kIgnored); ++i)
        sigaction(kIgnored[i], &m_state->oldIgnored[i], nullptr);
    m_state->notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace platform
