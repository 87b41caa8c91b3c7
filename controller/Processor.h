#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ControllerApi.h"
#include "PluginInterface.h"
#include "SpinLock.h"
#include "ThreadObject.h"

namespace platform {
class CMessageWindow;
}

// One notification: exactly one of the two is set; neither is owned.
struct SQueueItem {
    ISubscriber* subscriber = nullptr;
    IBasePluginInterface* plugin = nullptr;
};

// The scheduler of a root scheme: one worker thread drains the notifications in arrival order, hands each
// packet to its input's handler and calls the module's DoProcess. Inputs whose handler runs in the GUI
// thread are posted to a hidden window of the thread that made the processor.
class CONTROLLER_API CProcessor : public CThreadObject, public IProcessor {
public:
    static constexpr unsigned WM_PROCESS_SUBSCRIBER = 1036;  // WM_USER + 12
    static constexpr unsigned DefaultWaitMs = 1000;

    // Made in the GUI thread, whose message loop then serves the hidden window.
    CProcessor();
    ~CProcessor() override;

    void ThreadCycle() override;
    void AddNotification(ISubscriber* subscriber) override;
    void AddNotification(IBasePluginInterface* module) override;
    // Appends the items in their order under one take of the lock, as that many AddNotification calls would.
    void AddNotifications(const SQueueItem* items, std::size_t count);
    // The same, with the wake-up of a sleeping worker left to the caller: true when it is due, and the caller
    // then calls WakeWorker once it has released its own locks (a sender that wakes the worker while it holds
    // its queue's lock has the woken worker wait for that lock first, on one core a switch there and back for
    // every packet). The worker finds the items whenever it looks next; only its sleep waits for the wake-up.
    bool AddNotificationsWakeLater(const SQueueItem* items, std::size_t count);
    void WakeWorker();
    bool RemovePluginNotifications(IBasePluginInterface* module) override;

    // Starts the worker; false (and no second worker) when it already runs. A worker still ending after
    // an asynchronous stop is waited for first, up to the stop time-out.
    bool ThreadStart();
    // Both stop forms discard every pending notification and every posted GUI delivery first.
    bool ThreadStop(unsigned long timeoutMs);
    void ThreadStopAsync();

    // Drops the pending work of one subscriber (its queue is about to delete it).
    void RemoveSubscriberNotifications(ISubscriber* subscriber);
    // Forgets the GUI deliveries still posted for the module; their messages are then ignored on arrival.
    void DiscardGuiDeliveries(IBasePluginInterface* module);
    // Runs the GUI deliveries still posted for the module now (GUI thread), as their messages would; their
    // messages are then ignored on arrival. A wait for the module serves them so without running the rest
    // of the event loop, where another load, key or timer could come in.
    void RunGuiDeliveries(IBasePluginInterface* module);

    // Longest idle wait of the worker between two looks at the list (tests shorten it).
    void SetWaitTimeout(unsigned ms) { m_waitMs.store(ms); }
    // Longest wait of ThreadStart for a worker still ending after an asynchronous stop.
    void SetRestartTimeout(unsigned ms) { m_restartMs.store(ms); }
    // How long the worker keeps looking for new work before it sleeps (0: sleeps at once). A worker started
    // where it may run on one processor only sleeps at once.
    void SetSpinTime(unsigned us) { m_spinUs.store(us); }
    size_t PendingCount() const;
    size_t GuiPendingCount() const;

    // The hidden window's procedure (GUI thread).
    void WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam);

protected:
    // Posts a message to the hidden window; false when it could not be posted.
    virtual bool PostToGui(unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    // Deliveries waiting for the interface thread, counted per subscriber and found by module or by
    // subscriber at once: an output read by thousands of interface inputs leaves millions of them at a
    // time, and a list searched and cut at each delivery held the interface thread (and the stop) for ever.
    struct SGuiPending {
        std::unordered_map<IBasePluginInterface*, std::unordered_map<ISubscriber*, std::size_t>> byModule;
        std::unordered_map<ISubscriber*, IBasePluginInterface*> owner;
        std::size_t total = 0;
        void Add(IBasePluginInterface* module, ISubscriber* subscriber);
        bool Take(ISubscriber* subscriber, IBasePluginInterface*& module);  // one delivery, if any
        ISubscriber* AnyOf(IBasePluginInterface* module) const;
        void DropSubscriber(ISubscriber* subscriber);
        void DropModule(IBasePluginInterface* module);
        void Clear();
    };
    static IBasePluginInterface* OwnerOf(ISubscriber* subscriber);
    void ClearLists();
    // Scrubs the taken items that match; the notification lock is held.
    template <class Match>
    void ScrubTaken(Match match);
    void Serve(const SQueueItem& item, IBasePluginInterface* module);
    // Serves one posted GUI delivery when it is still pending (GUI thread).
    void DeliverToGui(ISubscriber* subscriber);
    // Notes the processor the adding thread runs on; the notification lock is held.
    void NoteSenderCpu();

    // The notification list and the worker's auto-reset event share one short spin lock.
    mutable CSpinLock m_notifyLock;
    std::condition_variable_any m_event;
    std::atomic<bool> m_signalled{false};
    std::atomic<int> m_senderCpu{-1};  // the processor the last notification from another thread came from
    std::atomic<pthread_t> m_workerThread{};
    bool m_waiting = false;
    std::deque<SQueueItem> m_list;
    // The worker takes several items off the list under one take of the lock. Until it starts one, an item
    // counts as pending: the removals and the stop scrub taken items too. The worker announces the module
    // it is about to call and then looks whether its item was scrubbed; a removal scrubs and then looks at
    // the announcement: of any two that meet, one sees the other.
    struct STaken {
        SQueueItem item;
        IBasePluginInterface* module = nullptr;
        std::atomic<bool> live{false};
    };
    static constexpr std::size_t kTakeAtOnce = 32;
    STaken m_taken[kTakeAtOnce];
    std::size_t m_takenCount = 0;             // under the lock
    std::atomic<std::size_t> m_takenNext{0};  // the first taken item not yet started
    std::atomic<IBasePluginInterface*> m_inFlight{nullptr};  // the module the worker is calling now

    mutable std::mutex m_guiLock;
    SGuiPending m_guiPending;

    std::atomic<unsigned> m_waitMs{DefaultWaitMs};
    std::atomic<unsigned> m_spinUs{20};
    std::atomic<bool> m_onOneCpu{false};  // the worker may run on one processor only (found at its start)
    std::atomic<unsigned> m_restartMs{5000};
    std::unique_ptr<platform::CMessageWindow> hWnd;
};
