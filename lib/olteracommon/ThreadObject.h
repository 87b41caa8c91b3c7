#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A worker thread. The thread calls ThreadCycle again and again until a stop is requested; a cycle may
// also loop by itself while ThreadShouldStop is false. An exception that escapes a cycle is logged and the
// thread goes on with the next cycle.
class CThreadObject {
public:
    CThreadObject();
    virtual ~CThreadObject();
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    virtual void ThreadCycle() = 0;

    // Starts the thread; false when it is already active.
    bool ThreadStart();
    // Requests the stop and waits up to timeoutMs for the thread to end; true when it ended.
    bool ThreadStop(unsigned long timeoutMs);
    // Requests the stop and returns at once.
    void ThreadStopAsync();
    bool ThreadShouldStop() const { return m_stop.load(); }
    // True while the thread runs.
    bool Active() const { return m_active.load(); }
    // Waits up to ms for a stop request; true when the stop was requested. Cycles use it to pause.
    bool ThreadWaitStop(unsigned long ms);

protected:
    // Subclasses whose cycle is running must call this in their destructor before their members go.
    void ThreadJoin();

private:
    void Run();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_active{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};
