#include "Processor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "AsymmetricFence.h"
#include "Catalogue.h"
#include "FormatArgs.h"
#include "LinkPoint.h"
#include "Log.h"
#include "MessageWindow.h"

namespace {

std::string ModuleName(IBasePluginInterface* module)
{
    const char* n = module ? module->Name() : nullptr;
    return n ? n : "";
}

void LogModuleException(IBasePluginInterface* module, const char* what)
{
    LogEvent(FormatArgs(TrSarvena("Исключение при обработке модуля \"%0\": %1"),
                        ModuleName(module).c_str(), what ? what : ""));
}

}  // namespace

CProcessor::CProcessor()
    : hWnd(std::make_unique<platform::CMessageWindow>(
          [this](unsigned m, uintptr_t w, intptr_t l) { WindowProc(m, w, l); }))
{
}

CProcessor::~CProcessor()
{
    ClearLists();
    CThreadObject::ThreadStopAsync();
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        m_event.notify_all();
    }
    ThreadJoin();
    // The window goes after the worker, which is the only other thread that posts to it.
    hWnd.reset();
}

IBasePluginInterface* CProcessor::OwnerOf(ISubscriber* subscriber)
{
    CInLinkPoint* input = subscriber ? subscriber->GetInLinkPoint() : nullptr;
    return input ? input->GetPlugin() : nullptr;
}

void CProcessor::AddNotification(ISubscriber* subscriber)
{
    bool wake;
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        m_list.push_back(SQueueItem{subscriber, nullptr});
        m_signalled.store(true, std::memory_order_release);  // the lock orders it; the spinning worker only peeks
        NoteSenderCpu();
        wake = m_waiting;
    }
    if (wake) m_event.notify_one();
}

void CProcessor::AddNotification(IBasePluginInterface* module)
{
    bool wake;
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        m_list.push_back(SQueueItem{nullptr, module});
        m_signalled.store(true, std::memory_order_release);  // the lock orders it; the spinning worker only peeks
        NoteSenderCpu();
        wake = m_waiting;
    }
    if (wake) m_event.notify_one();
}

void CProcessor::AddNotifications(const SQueueItem* items, std::size_t count)
{
    if (AddNotificationsWakeLater(items, count)) WakeWorker();
}

bool CProcessor::AddNotificationsWakeLater(const SQueueItem* items, std::size_t count)
{
    if (!count) return false;
    std::lock_guard<CSpinLock> l(m_notifyLock);
    m_list.insert(m_list.end(), items, items + count);
    m_signalled.store(true, std::memory_order_release);
    NoteSenderCpu();
    // A worker that is not waiting looks at m_signalled under this lock before it waits.
    return m_waiting;
}

void CProcessor::WakeWorker() { m_event.notify_one(); }

void CProcessor::NoteSenderCpu()
{
    // The worker's own sends (from a module's DoProcess) do not count: it is never in its own way. The
    // processor number is read from the thread's own data, not by a system call; stored only when it changes.
    if (pthread_equal(pthread_self(), m_workerThread.load(std::memory_order_relaxed))) return;
    const int cpu = sched_getcpu();
    if (m_senderCpu.load(std::memory_order_relaxed) != cpu) m_senderCpu.store(cpu, std::memory_order_relaxed);
}

void CProcessor::ThreadCycle()
{
    // A burst of packets usually follows the last one: looking for it a few microseconds before falling
    // asleep saves the wake-up of the sleeping worker, which costs far more than the look. Not on a single
    // processor: there the look only keeps the sender of the burst from running.
    const unsigned spinUs = m_onOneCpu.load(std::memory_order_relaxed) ? 0 : m_spinUs.load(std::memory_order_relaxed);
    if (const pthread_t self = pthread_self(); !pthread_equal(m_workerThread.load(std::memory_order_relaxed), self))
        m_workerThread.store(self, std::memory_order_relaxed);
    if (spinUs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinUs);
        for (unsigned i = 0; !m_signalled.load(std::memory_order_relaxed) && !ThreadShouldStop(); ++i) {
            if ((i & 63) == 0) {
                if (i && std::chrono::steady_clock::now() >= until) break;
                // The scheduler may have put the last sender on this very processor (a sleeping worker is
                // woken where its waker runs). Looking on would then only keep the sender from sending for the
                // whole look, for every packet: the worker sleeps at once instead, as on a single processor.
                // (Giving the processor away with a yield instead puts the worker behind a sender that
                // busy-waits for its answer, for a whole time slice.)
                if (m_senderCpu.load(std::memory_order_relaxed) == sched_getcpu()) break;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
    }
    {
        std::unique_lock<CSpinLock> l(m_notifyLock);
        if (!m_signalled && !ThreadShouldStop()) {
            m_waiting = true;
            m_event.wait_for(l, std::chrono::milliseconds(m_waitMs.load()),
                             [this] { return m_signalled || ThreadShouldStop(); });
            m_waiting = false;
        }
        m_signalled.store(false, std::memory_order_relaxed);
    }
    // The stop request is looked at only between drains; a stop empties the list, which ends the drain.
    for (;;) {
        std::size_t n;
        {
            std::lock_guard<CSpinLock> l(m_notifyLock);
            n = std::min(m_list.size(), kTakeAtOnce);
            for (std::size_t i = 0; i < n; ++i) {
                STaken& t = m_taken[i];
                t.item = m_list[i];
                t.module = t.item.subscriber ? OwnerOf(t.item.subscriber) : t.item.plugin;
                t.live.store(true, std::memory_order_relaxed);
            }
            m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(n));
            m_takenCount = n;
            m_takenNext.store(0, std::memory_order_relaxed);
        }
        if (!n) break;
        for (std::size_t i = 0; i < n; ++i) {
            STaken& t = m_taken[i];
            m_takenNext.store(i + 1, std::memory_order_relaxed);
            // The announcement and the look pair with a removal's scrub and look (see there). Release: a
            // remover that sees the next module is ordered after the previous module's last writes.
            m_inFlight.store(t.module, std::memory_order_release);
            platform::LightFence();
            if (t.live.load(std::memory_order_relaxed)) Serve(t.item, t.module);
            m_inFlight.store(nullptr, std::memory_order_release);
        }
    }
}

template <class Match>
void CProcessor::ScrubTaken(Match match)
{
    for (std::size_t i = 0; i < m_takenCount; ++i)
        if (match(m_taken[i])) m_taken[i].live.store(false);
}

void CProcessor::SGuiPending::Add(IBasePluginInterface* module, ISubscriber* subscriber)
{
    // A subscriber belongs to one module; one seen under another (its memory reused) leaves the old first.
    auto [it, fresh] = owner.try_emplace(subscriber, module);
    if (!fresh && it->second != module) {
        DropSubscriber(subscriber);
        owner.emplace(subscriber, module);
    }
    ++byModule[module][subscriber];
    ++total;
}

bool CProcessor::SGuiPending::Take(ISubscriber* subscriber, IBasePluginInterface*& module)
{
    const auto o = owner.find(subscriber);
    if (o == owner.end()) return false;
    module = o->second;
    auto m = byModule.find(module);
    auto s = m->second.find(subscriber);
    --total;
    if (--s->second == 0) {
        m->second.erase(s);
        if (m->second.empty()) byModule.erase(m);
        owner.erase(o);
    }
    return true;
}

ISubscriber* CProcessor::SGuiPending::AnyOf(IBasePluginInterface* module) const
{
    const auto m = byModule.find(module);
    return m == byModule.end() ? nullptr : m->second.begin()->first;
}

void CProcessor::SGuiPending::DropSubscriber(ISubscriber* subscriber)
{
    const auto o = owner.find(subscriber);
    if (o == owner.end()) return;
    auto m = byModule.find(o->second);
    auto s = m->second.find(subscriber);
    total -= s->second;
    m->second.erase(s);
    if (m->second.empty()) byModule.erase(m);
    owner.erase(o);
}

void CProcessor::SGuiPending::DropModule(IBasePluginInterface* module)
{
    const auto m = byModule.find(module);
    if (m == byModule.end()) return;
    for (const auto& [subscriber, count] : m->second) {
        total -= count;
        owner.erase(subscriber);
    }
    byModule.erase(m);
}

void CProcessor::SGuiPending::Clear()
{
    byModule.clear();
    owner.clear();
    total = 0;
}

void CProcessor::Serve(const SQueueItem& item, IBasePluginInterface* module)
{
    // A module's exception must not end the scheme's only worker; it is logged and the drain goes on.
    try {
        if (item.subscriber) {
            CInLinkPoint* input = item.subscriber->GetInLinkPoint();
            if (input && input->EventUseGuiThread()) {
                {
                    std::lock_guard<std::mutex> g(m_guiLock);
                    m_guiPending.Add(module, item.subscriber);
                }
                if (!PostToGui(WM_PROCESS_SUBSCRIBER, reinterpret_cast<uintptr_t>(this),
                               reinterpret_cast<intptr_t>(item.subscriber))) {
                    // Nothing will ever handle it: the module must not stay pending for ever. The packet
                    // waits at the input for the next delivery.
                    {
                        std::lock_guard<std::mutex> g(m_guiLock);
                        IBasePluginInterface* ignored = nullptr;
                        m_guiPending.Take(item.subscriber, ignored);
                    }
                    LogEvent(FormatArgs(TrSarvena("Не удалось передать пакет модулю \"%0\" в поток интерфейса"),
                                        ModuleName(module).c_str()));
                }
                return;
            }
            item.subscriber->NotifySubscriber();
        }
        if (module) module->DoProcess();
    } catch (const std::exception& e) {
        LogModuleException(module, e.what());
    } catch (...) {
        LogModuleException(module, "");
    }
}

bool CProcessor::PostToGui(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    return hWnd && hWnd->Post(message, wParam, lParam);
}

void CProcessor::WindowProc(unsigned message, uintptr_t /*wParam*/, intptr_t lParam)
{
    if (message != WM_PROCESS_SUBSCRIBER) return;
    DeliverToGui(reinterpret_cast<ISubscriber*>(lParam));
}

void CProcessor::RunGuiDeliveries(IBasePluginInterface* module)
{
    for (;;) {
        ISubscriber* subscriber = nullptr;
        {
            std::lock_guard<std::mutex> g(m_guiLock);
            subscriber = m_guiPending.AnyOf(module);
            if (!subscriber) return;
        }
        DeliverToGui(subscriber);
    }
}

void CProcessor::DeliverToGui(ISubscriber* subscriber)
{
    IBasePluginInterface* module = nullptr;
    {
        // Only a delivery that is still pending is served: one discarded by a stop, or whose subscriber
        // has gone with a closed scheme, is ignored instead of touching freed memory.
        std::lock_guard<std::mutex> g(m_guiLock);
        if (!m_guiPending.Take(subscriber, module)) return;
    }
    try {
        subscriber->NotifySubscriber();
    } catch (const std::exception& e) {
        LogModuleException(module, e.what());
    } catch (...) {
        LogModuleException(module, "");
    }
    // DoProcess follows in the worker thread, never here.
    if (module) AddNotification(module);
}

bool CProcessor::RemovePluginNotifications(IBasePluginInterface* module)
{
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        auto end = std::remove_if(m_list.begin(), m_list.end(), [&](const SQueueItem& i) {
            return i.plugin == module || (i.subscriber && OwnerOf(i.subscriber) == module);
        });
        m_list.erase(end, m_list.end());
        ScrubTaken([&](const STaken& t) { return t.module == module; });
    }
    // The worker announces its module and then looks at the item (light fence between); this side scrubs
    // and then looks at the announcement (heavy fence between): of any two that meet, one sees the other.
    platform::HeavyFence();
    if (m_inFlight.load() == module) return false;  // the worker is inside the module right now
    {
        // A call of the module that ended after the scrub may have asked for more of it (a module that sends
        // is notified itself), and that work may even have been taken since: it is dropped as well, and the
        // caller asks again. Work of the module found now can only have come from such a call.
        std::lock_guard<CSpinLock> l(m_notifyLock);
        auto end = std::remove_if(m_list.begin(), m_list.end(), [&](const SQueueItem& i) {
            return i.plugin == module || (i.subscriber && OwnerOf(i.subscriber) == module);
        });
        bool more = end != m_list.end();
        m_list.erase(end, m_list.end());
        for (std::size_t i = 0; i < m_takenCount; ++i)
            if (m_taken[i].module == module && m_taken[i].live.exchange(false)) more = true;
        if (more) return false;
    }
    std::lock_guard<std::mutex> g(m_guiLock);
    return m_guiPending.AnyOf(module) == nullptr;
}

void CProcessor::RemoveSubscriberNotifications(ISubscriber* subscriber)
{
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        auto end = std::remove_if(m_list.begin(), m_list.end(),
                                  [&](const SQueueItem& i) { return i.subscriber == subscriber; });
        m_list.erase(end, m_list.end());
        ScrubTaken([&](const STaken& t) { return t.item.subscriber == subscriber; });
    }
    std::lock_guard<std::mutex> g(m_guiLock);
    m_guiPending.DropSubscriber(subscriber);
}

void CProcessor::DiscardGuiDeliveries(IBasePluginInterface* module)
{
    std::lock_guard<std::mutex> g(m_guiLock);
    m_guiPending.DropModule(module);
}

void CProcessor::ClearLists()
{
    {
        std::lock_guard<CSpinLock> l(m_notifyLock);
        m_list.clear();
        ScrubTaken([](const STaken&) { return true; });
    }
    std::lock_guard<std::mutex> g(m_guiLock);
    m_guiPending.Clear();
}

bool CProcessor::ThreadStart()
{
    if (Active()) {
        if (!ThreadShouldStop()) {
            LogEvent(TrSarvena("Поток обработки схемы уже запущен"));
            return false;
        }
        // Stopped asynchronously and still ending: let it end before the new start.
        if (!CThreadObject::ThreadStop(m_restartMs.load())) {
            LogEvent(TrSarvena("Поток обработки схемы не завершился; повторный запуск отменён"));
            return false;
        }
    }
    // The worker inherits the processors the starting thread may run on.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    m_onOneCpu.store(sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) <= 1);
    return CThreadObject::ThreadStart();
}

bool CProcessor::ThreadStop(unsigned long timeoutMs)
{
    ThreadStopAsync();
    return CThreadObject::ThreadStop(timeoutMs);
}

void CProcessor::ThreadStopAsync()
{
    ClearLists();
    CThreadObject::ThreadStopAsync();
    // Wake the worker at once instead of after its idle wait.
    std::lock_guard<CSpinLock> l(m_notifyLock);
    m_event.notify_all();
}

size_t CProcessor::PendingCount() const
{
    std::lock_guard<CSpinLock> l(m_notifyLock);
    std::size_t n = m_list.size();
    for (std::size_t i = m_takenNext.load(std::memory_order_relaxed); i < m_takenCount; ++i)
        n += m_taken[i].live.load(std::memory_order_relaxed);
    return n;
}

size_t CProcessor::GuiPendingCount() const
{
    std::lock_guard<std::mutex> g(m_guiLock);
    return m_guiPending.total;
}
