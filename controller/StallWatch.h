#pragma once
// Watches the packet queues of a running scheme from a thread of its own: a queue that stays full because
// an input does not read it stops its sender, and often the whole scheme, without a word. Each such stall
// gets one log line naming the output and the inputs that do not read (CPacketQueue::StallReport).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ControllerApi.h"

class IProcessor;

class CONTROLLER_API CStallWatch {
public:
    static constexpr unsigned DefaultLimitMs = 5000;

    CStallWatch() = default;
    ~CStallWatch() { Stop(); }
    CStallWatch(const CStallWatch&) = delete;
    CStallWatch& operator=(const CStallWatch&) = delete;

    // Starts looking at the queues served by the processor: those of the root scheme and of every scheme
    // nested in it, also those loaded after the start. A limit of 0 watches nothing.
    void Start(const IProcessor* processor, unsigned limitMs);
    // Ends the thread at once (it waits on the stop event, never on a queue).
    void Stop();

private:
    void Run(const IProcessor* processor, std::chrono::milliseconds limit);

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
