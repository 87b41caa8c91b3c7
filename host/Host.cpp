#include "Host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDockWidget>
#include <FileDialogs.h>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "Environment.h"
#include "FormatArgs.h"
#include "Log.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "ModulesFactory.h"
#include "Processor.h"
#include "QtEnvironment.h"
#include "QtTranslations.h"
#include "RootSchemeManager.h"
#include "ShownText.h"
#include "SvFolders.h"

namespace {

// The signal handler only writes the signal's number here; the GUI thread reads it through its loop.
int g_signalPipe[2] = {-1, -1};

volatile sig_atomic_t g_signalsSeen = 0;

// How far the run has come, for what a second signal says of the default profile.
enum EProfileStage : int { PROFILE_NOT_SAVED, PROFILE_SAVING, PROFILE_SAVED, PROFILE_SAVE_FAILED };
volatile sig_atomic_t g_profileStage = PROFILE_NOT_SAVED;

// When the X server goes (a logout, a display that crashed) Qt says so and ends the process with exit(1) from
// inside its event loop, where no stop can run. What it says is the last moment at which the default profile
// can be written, as a stop would write it: the run sets the writing here while its window is up.
std::function<void()> g_onDisplayLost;
QtMessageHandler g_previousMessageHandler = nullptr;
std::thread::id g_guiThread;

// What Qt says may never reach the handler (logging rules that silence warnings), and Xlib ends the process
// with its own exit(1): an exit from inside the run's loop writes the default profile all the same.
void WriteProfileOnExit()
{
    if (!g_onDisplayLost || std::this_thread::get_id() != g_guiThread) return;
    const std::function<void()> onLost = std::move(g_onDisplayLost);
    g_onDisplayLost = nullptr;
    onLost();
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
    else
        std::fputs((text.toLocal8Bit() + '\n').constData(), stderr);
    if (type == QtWarningMsg && g_onDisplayLost && text.startsWith(QLatin1String("The X11 connection broke")) &&
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // Once: what it does could lead Qt to say it again.
        const std::function<void()> onLost = std::move(g_onDisplayLost);
        g_onDisplayLost = nullptr;
        onLost();
    }
}

void WriteOut(const char* text, std::size_t size)
{
    (void)!::write(STDOUT_FILENO, text, size);
}

// Set once the loop runs: until then no loop reads the pipe, and start-up work (opening a scheme, starting
// its modules) cannot be cut short, so a stop signal ends the process at once.
volatile sig_atomic_t g_startedUp = 0;

extern "C" void OnStopSignal(int signal)
{
    if (!g_startedUp) {
        static const char kStartUp[] =
            "SarvenaHost: stop signal during start-up: exiting at once; the default profile was not saved\n";
        WriteOut(kStartUp, sizeof kStartUp - 1);
        ::_exit(128 + signal);
    }
    // A closed terminal hangs up more than once (the kernel, then the shell for each of its jobs): a
    // repeated SIGHUP is no user's wish to end the stop that the first one began. Nor is the first SIGTERM
    // after a hang-up: a logout or a closing session sends it to what the hang-up left running.
    if (g_signalsSeen && signal == SIGHUP) return;
    if (g_signalsSeen == SIGHUP && signal == SIGTERM) {
        g_signalsSeen = SIGTERM;
        return;
    }
    // A second signal means the user will not wait for the stop (a silent device, a module that does not
    // let go): the process ends at once, saying what became of the default profile. Only async-signal-safe
    // calls here.
    if (g_signalsSeen) {
        static const char kHead[] = "SarvenaHost: second stop signal: exiting at once; ";
        static const char kNotSaved[] = "the default profile was not saved\n";
        // The profile is written inside the stop; its log line above tells whether it got that far.
        static const char kSaving[] =
            "the stop did not finish; the default profile was not saved unless a line above says it was\n";
        static const char kSaved[] = "the default profile had been saved already\n";
        static const char kFailed[] = "the default profile could not be saved\n";
        WriteOut(kHead, sizeof kHead - 1);
        switch (g_profileStage) {
        case PROFILE_SAVING: WriteOut(kSaving, sizeof kSaving - 1); break;
        case PROFILE_SAVED: WriteOut(kSaved, sizeof kSaved - 1); break;
        case PROFILE_SAVE_FAILED: WriteOut(kFailed, sizeof kFailed - 1); break;
        default: WriteOut(kNotSaved, sizeof kNotSaved - 1); break;
        }
        ::_exit(128 + signal);
    }
    g_signalsSeen = signal;
    const unsigned char n = static_cast<unsigned char>(signal);
    if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], &n, 1);
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the run cleanly while they are installed. SIGPIPE
// (the console piped into a program that has quit) and SIGXFSZ (a file-size limit) are ignored: the write
// fails with its reason, as on a full disk, and the run goes on to its stop and its default profile.
class CStopSignals {
public:
    CStopSignals()
    {
        g_signalsSeen = 0;
        g_startedUp = 0;
        g_profileStage = PROFILE_NOT_SAVED;
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            unsigned char n = 0;
            while (::read(g_signalPipe[0], &n, 1) == 1)
                if (m_onSignal) m_onSignal(n);
        });
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kStop); ++i) sigaction(kStop[i], &sa, &m_old[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < std::size(kIgnored); ++i)
            sigaction(kIgnored[i], &ignore, &m_old[std::size(kStop) + i]);
        m_installed = true;
    }
    ~CStopSignals()
    {
        if (m_installed) {
            for (std::size_t i = 0; i < std::size(kStop); ++i) sigaction(kStop[i], &m_old[i], nullptr);
            for (std::size_t i = 0; i < std::size(kIgnored); ++i)
                sigaction(kIgnored[i], &m_old[std::size(kStop) + i], nullptr);
        }
        m_notifier.reset();
        for (int& fd : g_signalPipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }

    // What the loop does with a signal once it runs.
    void OnSignal(std::function<void(int)> onSignal) { m_onSignal = std::move(onSignal); }

private:
    static constexpr int kStop[] = {SIGINT, SIGTERM, SIGHUP};
    static constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_old[std::size(kStop) + std::size(kIgnored)] {};
    bool m_installed = false;
};

// Lines from the GUI thread and from the log (any thread) never interleave. Texts from files and modules are
// escaped as the log file escapes them (backslashes and tabs aside): no control sequence reaches the
// terminal, and one line stays one.
class COutput {
public:
    explicit COutput(std::ostream& out) : m_out(out) {}
    void Host(const std::string& text) { Line("SarvenaHost: " + text); }
    void Log(const std::string& text) { Line("[log] " + text); }

private:
    void Line(const std::string& text)
    {
        // The line breaks of the message catalogue's texts (CR LF) read as a blank on one console line.
        // In one pass: a file's names may carry a million breaks.
        const std::string flat = ReplaceAll(text, "\r\n", " ");
        std::lock_guard<std::mutex> g(m_lock);
        m_out << CLogFile::EscapeForTerminal(flat) << std::endl;
    }
    std::ostream& m_out;
    std::mutex m_lock;
};

bool HasDisplay()
{
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(v);
        if (value && *value) return true;
    }
    return false;
}

const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "a signal";
}

// Shows the floating tool windows anew once the main window is on screen. Those that the default profile
// showed before the main window was there are taken by a window manager for windows of their own: it stacks
// the main window over them, at once or when it is first clicked. Shown anew they are its tool windows.
class CFloatingToolWindowsAnew : public QObject {
public:
    explicit CFloatingToolWindowsAnew(QMainWindow* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::Expose || !static_cast<QWindow*>(watched)->isExposed()) return false;
        watched->removeEventFilter(this);
        QTimer::singleShot(0, m_window, [w = m_window] {
            for (QDockWidget* dock : w->findChildren<QDockWidget*>())
                if (dock->isFloating() && dock->isVisible()) {
                    dock->hide();
                    dock->show();
                }
        });
        return false;
    }

private:
    QMainWindow* m_window;
};

// Once the window manager has framed the main window, its title bar is brought onto the screen: a place kept
// with the window's top at the screen's top edge leaves the title bar (and its menu) above it.
class CTitleBarOnScreen : public QObject {
public:
    explicit CTitleBarOnScreen(QMainWindow* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::Expose || !static_cast<QWindow*>(watched)->isExposed()) return false;
        watched->removeEventFilter(this);
        QTimer::singleShot(0, m_window, [w = m_window] { KeepTitleBarOnScreen(*w); });
        return false;
    }

private:
    QMainWindow* m_window;
};

// The host's own profile menu: save and open profiles, the recent ones, and the scheme's own settings.
void AddProfileMenu(QMainWindow& window, CRootSchemeManager& root, COutput& out)
{
    QMenu* menu = window.menuBar()->addMenu(QString::fromUtf8(TrSarvena("&Профиль")));
    const QString filter = QString::fromUtf8(TrSarvena("Профиль Oltera Sarvena (*.svp)"));
    auto open = [&window, &root, &out](const std::string& file) {
        const int r = OpenProfileFromMenu(root, file);
        const bool applied = r == 0 || r == CRootSchemeManager::kProfileNotWhole;
        out.Host("profile \"" + file + "\" " +
                 (r == 0 ? "opened"
                         : applied ? "opened in part: " + root.LastProfileError()
                                   : "not opened (code " + std::to_string(r) + ")"));
        // The window takes the place and size that the profile keeps.
        if (applied) ApplyWindowParams(window, root.GetWindowParams());
    };
    QObject::connect(menu->addAction(QString::fromUtf8(TrSarvena("&Сохранить профиль..."))), &QAction::triggered,
                     [&window, &root, &out, filter] {
                         const QString file = platform::GetSaveFileName(
                             &window, QString(), QString::fromStdString(UserProfileFolder()), filter);
                         if (file.isEmpty()) return;
                         const std::string path = ProfileFileToSave(file.toStdString());
                         if (path.empty()) return;
                         const QRect g = window.geometry();
                         const int r = SaveProfileFromMenu(root, path, g.x(), g.y(), g.width(), g.height());
                         out.Host("profile \"" + path + "\" " + (r == 0 ? "saved" : "not saved"));
                     });
    QObject::connect(menu->addAction(QString::fromUtf8(TrSarvena("&Открыть профиль..."))), &QAction::triggered,
                     [&window, open, filter] {
                         const QString file = platform::GetOpenFileName(
                             &window, QString(), QString::fromStdString(UserProfileFolder()), filter);
                         if (!file.isEmpty()) open(file.toStdString());
                     });
    QMenu* recent = menu->addMenu(QString::fromUtf8(TrSarvena("&Недавние профили")));
    QObject::connect(recent, &QMenu::aboutToShow, [recent, &root, open] {
        std::vector<std::string> list;
        root.GetProfilesMRUList(&list);
        FillRecentProfilesMenu(*recent, list, open);
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(QString::fromUtf8(TrSarvena("Настройки с&хемы"))), &QAction::triggered,
                     [&root, &out] {
                         out.Host(RestoreProfileFromMenu(root) == 0
                                      ? "modules reset to the scheme's own settings"
                                      : "modules reset in part: " + root.LastProfileError());
                     });
}

// The main window: closing it ends the run.
class CHostWindow : public QMainWindow {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (onClose) onClose();
        e->accept();
    }
};

}  // namespace

void ApplyWindowParams(QMainWindow& window, const int* p)
{
    using R = CRootSchemeManager;
    // Known once the window manager has framed the window; before that the place's own top is its title bar.
    const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    // A place kept by a profile of another screen is brought onto this one, as floating tool windows are;
    // without one the window takes a size of its own.
    const bool placed = p[R::WP_WIDTH] > 0 && p[R::WP_HEIGHT] > 0;
    // A profile may keep any integers (a damaged one among them): the place is taken within a widget's own
    // range, so that no sum of the rectangles below runs over.
    const auto within = [](int value) { return std::clamp(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
    QRect want = placed ? QRect(within(p[R::WP_LEFT]), within(p[R::WP_TOP]), within(p[R::WP_WIDTH]),
                                within(p[R::WP_HEIGHT]))
                        : QRect(window.geometry().topLeft(), QSize(800, 560));
    const QRect place = OnScreenGeometry(want, frame);
    // Sizes and limits from a profile or a scheme (100000 x 100000 among them) are bounded by the screen
    // the window is on: a window beyond it is of no use and takes gigabytes.
    const QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size().shrunkBy(frame).expandedTo(QSize(1, 1))
                              : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const auto bounded = [](int value, int bound) { return std::min(value, bound); };
    if (p[R::WP_MIN_WIDTH] > 0) window.setMinimumWidth(bounded(p[R::WP_MIN_WIDTH], room.width()));
    if (p[R::WP_MIN_HEIGHT] > 0) window.setMinimumHeight(bounded(p[R::WP_MIN_HEIGHT], room.height()));
    if (p[R::WP_MAX_WIDTH] > 0) window.setMaximumWidth(bounded(p[R::WP_MAX_WIDTH], room.width()));
    if (p[R::WP_MAX_HEIGHT] > 0) window.setMaximumHeight(bounded(p[R::WP_MAX_HEIGHT], room.height()));
    if (placed) {
        // Within the limits, and only then brought onto the screen: a window grown to its minimum stays on it.
        want.setSize(want.size().expandedTo(window.minimumSize()).boundedTo(window.maximumSize()));
        window.setGeometry(OnScreenGeometry(want, frame));
    } else {
        window.resize(std::min(std::max(800, window.minimumWidth()), room.width()),
                      std::min(std::max(560, window.minimumHeight()), room.height()));
    }
}

void FillRecentProfilesMenu(QMenu& recent, const std::vector<std::string>& files,
                            const std::function<void(const std::string&)>& open)
{
    recent.clear();
    for (const std::string& file : files) {
        // A menu text takes '&' for the key of its entry: doubled, the name shows as it is.
        QString text = QString::fromStdString(file);
        text.replace('&', QStringLiteral("&&"));
        QObject::connect(recent.addAction(text), &QAction::triggered, [open, file] { open(file); });
    }
}

namespace {

int Run(const SHostOptions& options, bool windowed, COutput& out, CStopSignals& stopSignals)
{
    const std::string plugins = options.plugins.empty() ? GetSVDir(SVD_PLUGINS) : options.plugins;
    std::error_code ec;
    if (!std::filesystem::is_directory(plugins, ec)) {
        out.Host("the plug-in folder \"" + plugins + "\" does not exist");
        return HOST_NO_PLUGINS;
    }
    if (!options.filters.empty()) {
        if (!std::filesystem::is_directory(options.filters, ec)) {
            out.Host("the filter folder \"" + options.filters + "\" does not exist");
            return HOST_NO_PLUGINS;
        }
        SetFilterFolder(std::filesystem::absolute(options.filters, ec).string());
    }

    std::unique_ptr<CHostWindow> window;
    std::unique_ptr<CQtEnvironment> qtEnvironment;
    std::unique_ptr<CHeadlessEnvironment> headless;
    IEnvironmentInterface* environment = nullptr;
    if (windowed) {
        window = std::make_unique<CHostWindow>();
        window->setWindowTitle("Sarvena");
        qtEnvironment = std::make_unique<CQtEnvironment>(window.get());
        environment = qtEnvironment.get();
        platform::UseGuiMessageBoxes();
    } else {
        headless = std::make_unique<CHeadlessEnvironment>();
        environment = headless.get();
    }
    SetEnvironment(environment);
    struct SResetEnvironment {
        ~SResetEnvironment() { SetEnvironment(nullptr); }
    } resetEnvironment;

    CProcessor processor;
    CModulesFactory factory(plugins.c_str(), environment, &processor);
    out.Host("plug-in folder \"" + plugins + "\": " + std::to_string(factory.Count()) + " module classes");
    auto root = std::make_unique<CRootSchemeManager>(&factory, environment, &processor);

    const int opened = root->Open(options.scheme.c_str());
    if (opened != 0) {
        out.Host("the scheme \"" + options.scheme + "\" did not open (code " + std::to_string(opened) + ")");
        return HOST_NO_SCHEME;
    }
    out.Host("opened scheme \"" + root->GetDescription() + "\" (" + root->GetSchemePath() + "), version " +
             std::to_string(root->GetVersion()) + ", " + std::to_string(root->GetPluginCount()) + " modules");
    for (int i = 0; i < root->GetPluginCount(); ++i) {
        IBasePluginInterface* m = nullptr;
        if (root->GetPlugin(m, static_cast<unsigned>(i)) == 0 && m)
            out.Host(std::string("  module ") + m->Name() + " (" + m->ClassName() + ")");
    }

    std::string reason = "time is up";
    bool stopping = false;
    auto finish = [&](const std::string& why) {
        if (stopping) return;
        stopping = true;
        reason = why;
        // Taken while every window is still open: quit() closes them one by one, in no set order, and a
        // floating tool window closed before the main window would be written as hidden.
        if (qtEnvironment) qtEnvironment->KeepLayoutBeforeClose();
        QCoreApplication::quit();
    };
    stopSignals.OnSignal([&](int signal) { finish(std::string(SignalName(signal)) + " received"); });

    if (window) {
        QMenu* menu = window->menuBar()->addMenu(QString::fromUtf8(TrSarvena("С&хема")));
        QObject::connect(menu->addAction(QString::fromUtf8(TrSarvena("&Остановить и выйти"))), &QAction::triggered,
                         [&] { window->close(); });
        AddProfileMenu(*window, *root, out);
        // The scheme's name comes from its file: the label cannot be narrower than its text, and a name of
        // megabytes made a window as wide, of gigabytes.
        const std::string name = ShownText(root->GetDescription());
        window->setWindowTitle(QString::fromStdString("Sarvena — " + name));
        auto* label = new QLabel(QString::fromStdString(name + "\n" + ShownText(root->GetSchemePath())));
        label->setAlignment(Qt::AlignCenter);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long name is clipped, not the screen
        window->setCentralWidget(label);
        window->onClose = [&] { finish("the window was closed"); };
    }

    root->Start(options.useDefaultProfile);
    // The default profile's list comes from a file: a damaged one may hold a million entries, which would fill
    // the menu and make every later profile too large to write.
    KeepRecentProfiles(*root);
    out.Host(options.useDefaultProfile ? "started" : "started without the default profile");
    if (window) {
        // The scheme's tool windows, each with a check mark while it is shown: one closed with its ×, or
        // hidden, comes back from here.
        QMenu* view = window->menuBar()->addMenu(QString::fromUtf8(TrSarvena("&Вид")));
        auto fill = [view, env = qtEnvironment.get()] {
            view->clear();
            for (QAction* a : env->ToolWindowActions()) view->addAction(a);
        };
        fill();
        QObject::connect(view, &QMenu::aboutToShow, fill);
        ApplyWindowParams(*window, root->GetWindowParams());
        window->show();
        window->windowHandle()->installEventFilter(new CFloatingToolWindowsAnew(window.get()));
        window->windowHandle()->installEventFilter(new CTitleBarOnScreen(window.get()));
    }
    const auto items = windowed ? qtEnvironment->MenuItems() : headless->MenuItems();
    for (IMenuItem* item : items) {
        const std::string path = item->GetPath();
        // A separator entry of a plug-in's menu is no item to choose.
        if (path == "---" || (path.size() > 4 && path.compare(path.size() - 4, 4, "\\---") == 0)) continue;
        out.Host("menu item \"" + path + "\"");
    }
    const auto tools = windowed ? qtEnvironment->ToolWindows() : headless->ToolWindows();
    for (IToolWindow* tool : tools)
        out.Host("tool window \"" + tool->GetCaption() + "\" (" + tool->GetDockName() + ")");

    QElapsedTimer started;
    QTimer stopTimer;
    if (options.seconds >= 0) {
        std::ostringstream seconds;
        seconds << options.seconds;
        out.Host("running for " + seconds.str() + " s");
        // A timer takes at most 24.8 days in milliseconds: a longer run waits in steps, each measured from
        // the start, until its time is up.
        started.start();
        stopTimer.setSingleShot(true);
        stopTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&stopTimer, &QTimer::timeout, [&] {
            const double left = options.seconds - static_cast<double>(started.nsecsElapsed()) / 1e9;
            if (left > 0)
                stopTimer.start(StopTimerStep(left));
            else
                finish("time is up");
        });
        stopTimer.start(StopTimerStep(options.seconds));
    } else {
        out.Host(windowed ? "running until the window is closed, SIGINT, SIGTERM or SIGHUP"
                          : "running until SIGINT, SIGTERM or SIGHUP");
    }
    g_startedUp = 1;
    if (window) {
        [[maybe_unused]] static const int exitWatched = std::atexit(WriteProfileOnExit);
        g_guiThread = std::this_thread::get_id();
        g_onDisplayLost = [&] {
            out.Host("the display is gone: the scheme cannot be stopped; its default profile is written as it is");
            const QRect g = window->geometry();
            root->SetWindowPos(g.x(), g.y(), g.width(), g.height());
            g_profileStage = PROFILE_SAVING;
            const std::string profile = root->DefaultProfileFileName();
            const bool saved = root->SaveProfile(profile.c_str(), nullptr) == 0;
            g_profileStage = saved ? PROFILE_SAVED : PROFILE_SAVE_FAILED;
            out.Host(saved ? "default profile saved: \"" + profile + "\""
                           : "the default profile \"" + profile + "\" could not be saved");
        };
        g_previousMessageHandler = qInstallMessageHandler(OnQtMessage);
    }
    struct SDisplayWatchEnds {
        bool installed;
        ~SDisplayWatchEnds()
        {
            g_onDisplayLost = nullptr;
            if (installed) qInstallMessageHandler(g_previousMessageHandler);
            g_previousMessageHandler = nullptr;
        }
    } displayWatch{window != nullptr};
    if (!stopping) QCoreApplication::exec();

    out.Host("stopping: " + reason);
    if (window) {
        const QRect g = window->geometry();
        root->SetWindowPos(g.x(), g.y(), g.width(), g.height());
    }
    g_profileStage = PROFILE_SAVING;
    root->Stop();
    // Written by the stop (or not): from here on the display going takes nothing with it.
    g_onDisplayLost = nullptr;
    const bool saved = root->DefaultProfileSaved();
    g_profileStage = saved ? PROFILE_SAVED : PROFILE_SAVE_FAILED;
    out.Host("stopped");
    const std::string profile = root->DefaultProfileFileName();
    out.Host(saved ? "default profile saved: \"" + profile + "\""
                   : "the default profile \"" + profile + "\" could not be saved");
    root->Close();
    root.reset();
    out.Host("closed");
    return saved ? HOST_OK : HOST_PROFILE_NOT_SAVED;
}

}  // namespace

// The most recent first, each once, at most ten: the manager keeps the list as the host hands it over. A name
// longer than a path can be names no file: ten of megabytes each (a damaged profile) would make every later
// profile too large to write.
void KeepRecentProfiles(CRootSchemeManager& root, const std::string& first)
{
    std::vector<std::string> list;
    root.GetProfilesMRUList(&list);
    std::vector<std::string> kept;
    if (!first.empty()) kept.push_back(first);
    for (std::string& file : list) {
        if (kept.size() == 10) break;
        if (file.size() >= PATH_MAX) continue;
        if (std::find(kept.begin(), kept.end(), file) == kept.end()) kept.push_back(std::move(file));
    }
    root.SetProfilesMRUList(kept);
}

void RememberProfile(CRootSchemeManager& root, const std::string& file)
{
    KeepRecentProfiles(root, file);
}

namespace {

// A profile that was not applied or not written: the reason in a box, not only on the console.
void ProfileBox(const std::string& text)
{
    platform::MessageBox(text, TrSarvena("Профиль"), platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

std::string ProfileFileName(const std::string& typed)
{
    // Any other ending is part of the name ("полоса 1.5 ГГц"): the open dialog and the purge program list
    // ".svp" files only.
    const std::string suffix = ".svp";
    if (typed.size() >= suffix.size() && typed.compare(typed.size() - suffix.size(), suffix.size(), suffix) == 0)
        return typed;
    return typed + suffix;
}

std::string UserProfileFolder()
{
    return GetSVDir(SVD_USER_FILES);
}

std::string ProfileFileToSave(const std::string& typed)
{
    const std::string path = ProfileFileName(typed);
    std::error_code ec;
    // The default profiles' folder holds what the scheme controller writes at every stop and what the purge
    // program deletes: a profile of the user's there would be overwritten or deleted with them.
    const auto canonical = [](const std::filesystem::path& p) {
        std::error_code e;
        std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, e), e);
        c = (e ? p : c).lexically_normal();
        return c.has_filename() ? c : c.parent_path();  // "a/b/" as "a/b"
    };
    if (canonical(std::filesystem::path(path).parent_path()) == canonical(GetSVDir(SVD_PROFILES))) {
        platform::MessageBox(FormatArgs(TrSarvena("В папке %0 хранятся профили по умолчанию. Сохраните свой профиль "
                                                  "в другой папке."),
                                        GetSVDir(SVD_PROFILES).c_str()),
                             TrSarvena("Профиль"), platform::MB_OK | platform::MB_ICONWARNING);
        return {};
    }
    // The dialog asked about the name as typed; a profile that the suffix makes it is not replaced unasked.
    if (path != typed && std::filesystem::exists(path, ec) &&
        platform::MessageBox(FormatArgs(TrSarvena("Профиль \"%0\" уже есть. Заменить его?"), path.c_str()),
                             TrSarvena("Профиль"),
                             platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) != platform::IDYES)
        return {};
    return path;
}

int SaveProfileFromMenu(CRootSchemeManager& root, const std::string& path, int left, int top, int width, int height)
{
    // The profile keeps the window as it is now, and itself among the recent ones.
    root.SetWindowPos(left, top, width, height);
    std::vector<std::string> before;
    root.GetProfilesMRUList(&before);
    RememberProfile(root, path);
    const int r = root.SaveProfile(path.c_str(), nullptr);
    if (r != 0) {
        root.SetProfilesMRUList(before);
        ProfileBox(FormatArgs(TrSarvena("Профиль \"%0\" не сохранён: %1"), path.c_str(), root.LastProfileError().c_str()));
    }
    return r;
}

int OpenProfileFromMenu(CRootSchemeManager& root, const std::string& file)
{
    const int r = root.OpenProfile(file.c_str(), nullptr);
    // A profile read but not applied whole has replaced the list as well.
    KeepRecentProfiles(root);
    if (r == CRootSchemeManager::kProfileNotWhole) {
        // The rest of it is in force: it is among the recent ones, and the box says what was not taken.
        RememberProfile(root, file);
        ProfileBox(FormatArgs(TrSarvena("Профиль \"%0\" применён не полностью: %1"), file.c_str(),
                              root.LastProfileError().c_str()));
        return r;
    }
    if (r != 0) {
        ProfileBox(FormatArgs(TrSarvena("Профиль \"%0\" не применён: %1"), file.c_str(), root.LastProfileError().c_str()));
        return r;
    }
    RememberProfile(root, file);
    return 0;
}

int RestoreProfileFromMenu(CRootSchemeManager& root)
{
    const int r = root.RestoreProfile();
    if (r != 0)
        ProfileBox(FormatArgs(TrSarvena("Настройки схемы применены не полностью: %0"), root.LastProfileError().c_str()));
    return r;
}

int RunHost(const SHostOptions& options, std::ostream& stream)
{
    COutput out(stream);
    bool windowed = options.mode == SHostOptions::Window || (options.mode == SHostOptions::Auto && HasDisplay());
    if (options.mode == SHostOptions::Window && !HasDisplay()) {
        out.Host("--window needs a display (DISPLAY or WAYLAND_DISPLAY); use --headless");
        return HOST_NO_DISPLAY;
    }

    static int argc = 1;
    static char name[] = "SarvenaHost";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    platform::InstallQtTranslations();  // Qt's own buttons and file dialogs (Journo's export among them)
    CStopSignals stopSignals;
    out.Host(windowed ? "window mode" : "headless mode");

    const int logId = SubscribeLog([&out](const std::string& text) { out.Log(text); });
    int code = HOST_FAILURE;
    try {
        code = Run(options, windowed, out, stopSignals);
    } catch (const std::exception& e) {
        out.Host(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        out.Host("unexpected failure");
    }
    UnsubscribeLog(logId);
    return code;
}
