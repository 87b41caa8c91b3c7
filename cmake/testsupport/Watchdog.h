#pragma once
// Ends the test program, saying what hung, when a scope is not left in time: a GUI thread that hangs (a
// file dialog stuck in a read) cannot fail the test itself. SARVENA_DIALOG_TIMEOUT_MS bounds it (20 s).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testsupport {

inline int WatchdogMs()
{
    const char* v = std::getenv("SARVENA_DIALOG_TIMEOUT_MS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 20000;
}

class CWatchdog {
public:
    explicit CWatchdog(const char* what)
        : m_thread([this, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(WatchdogMs()), [this] { return m_left; })) {
                  std::fprintf(stderr, "HANG: %s did not end within %d ms\n", what, WatchdogMs());
                  std::_Exit(3);
              }
          })
    {
    }
    ~CWatchdog()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_left = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_left = false;
    std::thread m_thread;
};

}  // namespace testsupport
