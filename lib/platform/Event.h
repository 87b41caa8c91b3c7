#pragma once
#include <condition_variable>
#include <mutex>

namespace platform {

// A waitable event. An auto-reset event lets one waiter through per Set and clears itself; a manual-reset
// event stays signalled until Reset. Every wait has a time-out.
class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool initialState = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs (0 only tests it).
    bool Wait(unsigned timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    const bool m_manualReset;
    bool m_signalled;
};

}  // namespace platform
