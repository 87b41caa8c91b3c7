#pragma once
// A real X server (Xvfb) with the openbox window manager for the real-window key tests: started on first use,
// ended after the last test and killed with the test program whatever ends it; real key events go through
// xdotool. Include from one source file of a test program only (it registers a test environment).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

// Bounds of the waits on the X server's programs; a wait that runs out fails the test, it never hangs.
// The server and its window manager start within this (SARVENA_X_START_MS to change it): a machine busy with
// other tests can take many seconds to start them.
inline int ServerStartMs()
{
    const char* v = std::getenv("SARVENA_X_START_MS");
    const int ms = v ? std::atoi(v) : 0;
    return ms > 0 ? ms : 60000;
}
constexpr int kToolMs = 5000;
// How long a key acts on the window after xdotool has sent it: the window's events come within this.
constexpr int kKeyActsMs = 3000;

inline std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string file = dirs.substr(at, end - at) + "/" + name;
        if (end > at && ::access(file.c_str(), X_OK) == 0) return file;
        at = end + 1;
    }
    return {};
}

// Starts a program; its output goes nowhere (the tools' chatter is not the test's). The child is killed when
// this program ends in any way (a crash, or ctest's time-out too), so no X server outlives the test.
inline pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // In the child only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

// Waits for a child at most `ms`; its exit code, or -1 (killed when it took too long).
inline int WaitChild(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(2000);
    }
}

// The X server and window manager of this program, started on first use and ended after the last test.
class CXSession {
public:
    static CXSession& Get()
    {
        static CXSession session;
        return session;
    }
    // Empty when the session runs; else why it cannot. Only missing tools make it a skip: a server or window
    // manager that is installed but does not start is a failure of the test that asks.
    const std::string& Problem()
    {
        if (!m_bTried) Start();
        if (!m_sProblem.empty() && !m_bMissing) [this] { FAIL() << m_sProblem; }();  // fatal: no test body runs
        return m_sProblem;
    }
    // Runs xdotool with the arguments; true when it succeeded.
    bool Xdotool(const std::vector<std::string>& args) { return Run("xdotool", args); }
    // Runs one of the X tools (xdotool, setxkbmap) with the arguments; true when it succeeded.
    bool Run(const std::string& tool, const std::vector<std::string>& args)
    {
        std::vector<std::string> all{FindProgram(tool)};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = Spawn(all);
        return pid > 0 && WaitChild(pid, kToolMs) == 0;
    }
    // A test that takes the display away ends the session: the next test to ask starts another.
    void Stop()
    {
        const bool ran = m_sProblem.empty() && m_nServer > 0;
        for (pid_t* p : {&m_nWm, &m_nServer})
            if (*p > 0) {
                ::kill(*p, SIGTERM);
                WaitChild(*p, 3000);
                *p = -1;
            }
        if (ran) m_bTried = false;
    }

private:
    void Start()
    {
        m_bTried = true;
        const std::string xvfb = FindProgram("Xvfb"), wm = FindProgram("openbox");
        std::string missing;
        for (const char* name : {"Xvfb", "openbox", "xdotool", "setxkbmap"})
            if (FindProgram(name).empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
        if (!missing.empty()) {
            m_sProblem = "the real-window key tests need Xvfb, openbox, xdotool and setxkbmap "
                         "(scripts/install-deps.sh); missing: " + missing;
            m_bMissing = true;
            return;
        }
        // The server picks a free display and writes its number when it takes connections.
        int fds[2];
        if (::pipe(fds) != 0) {
            m_sProblem = "no pipe for the X server";
            return;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        m_nServer = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                           "tcp"});
        ::close(fds[1]);
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ServerStartMs());
        while (m_nServer > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c[16];
            const ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, std::size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            m_sProblem = "the X server did not start within " + std::to_string(ServerStartMs()) + " ms";
            return;
        }
        number.resize(number.find('\n'));
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The window manager is up when the desktops it manages are known. A window manager that has ended will
        // not come: no use waiting out the bound for it. On a busy machine openbox now and then ends at once with
        // code 1 on a server that is up; it is started again, a few times, before the session counts as failed.
        int status = 0;
        pid_t ended = -1;
        bool managed = false;
        for (int attempt = 0; attempt < kWmStarts && !managed; ++attempt) {
            if (attempt > 0) ::usleep(200000);
            m_nWm = Spawn({wm, "--sm-disable"});
            status = 0;
            ended = m_nWm > 0 ? 0 : -1;
            managed = PumpUntilTool([&] {
                if (ended == 0) ended = ::waitpid(m_nWm, &status, WNOHANG);
                return ended != 0 || Xdotool({"get_num_desktops"});
            }) && ended == 0;
            if (!managed && ended != m_nWm) break;  // still running without answering, or never started
        }
        if (m_nWm <= 0 || !managed) {
            m_sProblem = "openbox did not manage display :" +
                         number + (ended == m_nWm && WIFEXITED(status)     ? " (it ended with code " +
                                                                                 std::to_string(WEXITSTATUS(status)) + ")"
                                   : ended == m_nWm && WIFSIGNALED(status) ? " (it ended by signal " +
                                                                                 std::to_string(WTERMSIG(status)) + ")"
                                   : ended == 0                            ? " (it runs, but xdotool gets no answer)"
                                                                           : "");
            if (ended == m_nWm) m_nWm = -1;
            return;
        }
        // The program's windows are the server's: Qt's X platform, not the headless one of the other tests.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    static bool PumpUntilTool(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ServerStartMs());
        while (!done())
            if (std::chrono::steady_clock::now() > end) return false;
            else ::usleep(20000);
        return true;
    }

    static constexpr int kWmStarts = 3;
    bool m_bTried = false;
    bool m_bMissing = false;
    std::string m_sProblem;
    pid_t m_nServer = -1;
    pid_t m_nWm = -1;
};

struct SXEnvironment : ::testing::Environment {
    void TearDown() override { CXSession::Get().Stop(); }
};
[[maybe_unused]] const auto* g_xEnvironment = ::testing::AddGlobalTestEnvironment(new SXEnvironment);

}  // namespace testsupport
