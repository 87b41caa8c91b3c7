// Several threads on the packet path at once: modules removed while the worker delivers to them, handlers
// swapped while deliveries run, senders refused by a full queue while readers free it, and locks destroyed
// by the thread that takes them next. Each run is short; SARVENA_STRESS_ROUNDS multiplies the rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestUtil.h"
#include "InProcessModule.h"
#include "PacketQueue.h"
#include "SafeObject.h"

using namespace ctltest;

namespace {

int Rounds(int base)
{
    const char* f = std::getenv("SARVENA_STRESS_ROUNDS");
    const int factor = f ? std::atoi(f) : 1;
    return base * (factor > 0 ? factor : 1);
}

// Some work that takes a microsecond or two, long enough for another thread to act meanwhile.
void Work(int n = 200)
{
    volatile double x = 1;
    for (int i = 0; i < n; ++i) x = x * 1.0000001;
}

// A module's output joined to another's input by a queue of the given size, on a processor of their own.
struct SQueuedPair {
    explicit SQueuedPair(int size) : queue(size, &processor, out)
    {
        out->SetDispatcher(&queue);
        in->AddSubscription(&queue);
    }
    CProcessor processor;
    TLocalModule s{"S"}, r{"R"};
    COutLinkPoint* out = s.AddOut("out");
    CInLinkPoint* in = r.AddIn("in");
    CPacketQueue queue;
};

}  // namespace

// A module is "destroyed" once RemovePluginNotifications said true: from then on none of its DoProcess
// calls may be running or start. The modules keep the worker busy: each asks for its next turn while alive.
TEST(PacketPathStress, NoDoProcessRunsAfterTheRemovalSaidTrue)
{
    EnsureGuiThread();
    enum : int { kAlive, kRemoving, kGone };
    constexpr int kModules = 4;
    CProcessor processor;
    processor.SetSpinTime(0);
    struct SModule {
        std::unique_ptr<TLocalModule> module;
        std::atomic<int> state{kAlive};
    } modules[kModules];
    std::atomic<long> violations{0}, served{0};
    for (int i = 0; i < kModules; ++i) {
        modules[i].module = std::make_unique<TLocalModule>(("M" + std::to_string(i)).c_str());
        SModule& m = modules[i];
        m.module->onProcess = [&m, &processor, &violations, &served] {
            if (m.state.load() == kGone) ++violations;
            Work();
            if (m.state.load() == kAlive) processor.AddNotification(m.module.get());
            Work();
            if (m.state.load() == kGone) ++violations;
            ++served;
        };
        processor.AddNotification(m.module.get());
    }
    ASSERT_TRUE(processor.ThreadStart());
    const int rounds = Rounds(3000);
    for (int r = 0; r < rounds; ++r) {
        SModule& m = modules[r % kModules];
        m.state = kRemoving;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!processor.RemovePluginNotifications(m.module.get())) {
            ASSERT_LT(std::chrono::steady_clock::now(), end);
            std::this_thread::yield();
        }
        m.state = kGone;
        Work(2000);  // a DoProcess wrongly running now sees it
        m.state = kAlive;
        processor.AddNotification(m.module.get());
    }
    // The modules stop asking for turns; a drain that never empties would hold the stop.
    for (SModule& m : modules) m.state = kRemoving;
    ASSERT_TRUE(processor.ThreadStop(5000));
    EXPECT_EQ(violations.load(), 0);
    EXPECT_GT(served.load(), rounds);
}

// A replaced handler may still be running in another thread; it must live until that delivery is over.
TEST(PacketPathStress, ASwappedHandlerLivesUntilItsDeliveriesEnd)
{
    TLocalModule m("M");
    CInLinkPoint* in = m.AddIn("in");
    constexpr int kStates = 64;
    std::atomic<bool> alive[kStates];
    for (auto& a : alive) a = false;
    std::atomic<long> violations{0}, calls{0};
    auto makeHandler = [&](int slot) {
        alive[slot] = true;
        // The handler object's capture says when it is destroyed.
        auto guard = std::shared_ptr<void>(nullptr, [a = &alive[slot]](void*) { a->store(false); });
        return [guard, a = &alive[slot], v = &violations, c = &calls](ISubscriber*, CBasePacket*, bool&) {
            std::atomic<bool>* mine = a;  // copied: the capture itself is what may be freed too early
            std::atomic<long>* bad = v;
            if (!mine->load()) ++*bad;
            Work();
            if (!mine->load()) ++*bad;
            ++*c;
        };
    };
    in->SetEventHandler(makeHandler(0), false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> deliverers;
    CDoublePacket packet(1);
    for (int t = 0; t < 3; ++t)
        deliverers.emplace_back([&] {
            bool handled = false;
            while (!stop.load()) {
                in->EventFire(nullptr, &packet, handled);
                Work(300);  // now and then no delivery runs, and a swap frees the handlers it replaced
            }
        });
    while (calls.load() < 100) std::this_thread::yield();  // every deliverer is at work
    const int rounds = Rounds(20000);
    for (int r = 1; r <= rounds; ++r) {
        Work(300);
        // A slot is used again only once its handler is surely gone (a later swap saw no delivery of it).
        const int slot = r % kStates;
        if (alive[slot].load()) continue;
        in->SetEventHandler(makeHandler(slot), false);
    }
    stop = true;
    for (auto& t : deliverers) t.join();
    in->SetEventHandler({}, false);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_GT(calls.load(), 0);
}

// A sender refused by a full queue is woken when a reader frees a slot: every packet gets through, with
// the sender in the worker and the reader in a thread of its own, however their steps interleave.
TEST(PacketPathStress, EveryRefusedSenderIsWokenAndEveryPacketArrives)
{
    EnsureGuiThread();
    SQueuedPair pair(10);
    const long total = Rounds(20000);
    std::atomic<long> sent{0}, refused{0};
    pair.s.onProcess = [&] {
        // Sends until refused; the next try waits for the wake-up of a freed slot.
        while (sent.load() < total) {
            CBasePacket* p = new CDoublePacket(double(sent.load()));
            if (pair.out->Send(p) != SVA_OK) {
                delete p;
                ++refused;
                return;
            }
            ++sent;
        }
    };
    pair.s.Init();
    pair.r.Init();
    ASSERT_TRUE(pair.processor.ThreadStart());
    pair.processor.AddNotification(&pair.s);  // the first turn, as a scheme's start gives it
    long received = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received < total && std::chrono::steady_clock::now() < end) {
        if (CBasePacket* p = pair.in->GetPacketCopyAndRelease()) {
            EXPECT_EQ(static_cast<CDoublePacket*>(p)->Value(), double(received));
            delete p;
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    pair.processor.ThreadStop(5000);
    EXPECT_EQ(received, total) << refused.load() << " refusals";
    EXPECT_GT(refused.load(), 0);
}

// A module's own thread takes the packets of an input without a handler while the worker looks at the same
// input for each of them: a packet taken between the worker's look and its check must not count as damaged,
// or the worker passes the next one, which the thread then never gets.
TEST(PacketPathStress, AReaderThreadLosesNoPacketToTheWorkersLookAtItsInput)
{
    EnsureGuiThread();
    SQueuedPair pair(1000);
    pair.r.Init();
    ASSERT_TRUE(pair.processor.ThreadStart());
    const long total = Rounds(200000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::thread sender([&] {
        for (long i = 0; i < total; ++i) {
            CBasePacket* p = new CDoublePacket(double(i));
            while (pair.out->Send(p) == SVA_ERROR_QUEUE_FULL)
                if (std::chrono::steady_clock::now() < end) {
                    std::this_thread::yield();
                } else {
                    delete p;
                    return;
                }
        }
    });
    long received = 0, outOfOrder = 0;
    while (received < total && std::chrono::steady_clock::now() < end) {
        if (CBasePacket* p = pair.in->GetPacketCopyAndRelease()) {
            outOfOrder += static_cast<CDoublePacket*>(p)->Value() != double(received);
            delete p;
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    sender.join();
    pair.processor.ThreadStop(5000);
    EXPECT_EQ(received, total);
    EXPECT_EQ(outOfOrder, 0);
}

// Plug-ins' own threads send while the worker falls asleep and wakes: the worker sleeps without a time-out of
// its own worth the name and looks for no work before it sleeps, so a wake-up lost between a sender's
// notification and its call to wake the worker shows as packets that never arrive.
TEST(PacketPathStress, SendsFromOtherThreadsWakeTheSleepingWorker)
{
    EnsureGuiThread();
    CProcessor processor;
    processor.SetSpinTime(0);
    processor.SetWaitTimeout(60000);
    constexpr int kSenders = 3;
    std::atomic<long> received{0};
    TLocalModule r("R");
    std::vector<std::unique_ptr<TLocalModule>> senders;
    std::vector<std::unique_ptr<CPacketQueue>> queues;
    for (int k = 0; k < kSenders; ++k) {
        senders.push_back(std::make_unique<TLocalModule>("S"));
        COutLinkPoint* out = senders.back()->AddOut("out");
        CInLinkPoint* in = r.AddIn(("in" + std::to_string(k)).c_str(), [&](ISubscriber* s, CBasePacket*, bool& handled) {
            delete s->GetPacketCopyAndRelease();
            handled = true;
            ++received;
        });
        queues.push_back(std::make_unique<CPacketQueue>(k == 0 ? 10 : 1000, &processor, out));
        out->SetDispatcher(queues.back().get());
        in->AddSubscription(queues.back().get());
    }
    r.Init();
    ASSERT_TRUE(processor.ThreadStart());
    const long each = Rounds(20000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::thread> threads;
    for (int k = 0; k < kSenders; ++k)
        threads.emplace_back([&, k] {
            COutLinkPoint* out = senders[std::size_t(k)]->GetOutLinkPoint("out");
            for (long i = 0; i < each; ++i) {
                CBasePacket* p = new CDoublePacket(double(i));
                while (out->Send(p) == SVA_ERROR_QUEUE_FULL)
                    if (std::chrono::steady_clock::now() < end) {
                        std::this_thread::yield();
                    } else {
                        delete p;  // a full queue that is never read any more: the test fails below
                        return;
                    }
                // Now and then a pause long enough for the worker to drain everything and fall asleep.
                if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    for (std::thread& t : threads) t.join();
    while (received.load() < kSenders * each && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(received.load(), kSenders * each);
    processor.ThreadStop(5000);
}

// A lock is destroyed by the thread that takes it next, as a queue is by its scheme's close: the thread
// that released it must not touch it any more (the address sanitizer build sees any such read).
TEST(PacketPathStress, ALockMayBeDestroyedByItsNextOwner)
{
    std::atomic<CSafeObject*> handed{nullptr};
    std::atomic<bool> taking{false}, stop{false};
    std::thread next([&] {
        while (!stop.load()) {
            CSafeObject* lock = handed.exchange(nullptr);
            if (!lock) {
                std::this_thread::yield();
                continue;
            }
            taking = true;
            lock->Lock();
            lock->Unlock();
            delete lock;
            taking = false;
        }
    });
    const int rounds = Rounds(5000);
    for (int r = 0; r < rounds; ++r) {
        auto* lock = new CSafeObject;
        lock->Lock();
        handed = lock;
        while (handed.load() || !taking.load()) std::this_thread::yield();
        if (r % 4 == 0) Work(3000);  // now and then the other one has gone to sleep on the lock
        lock->Unlock();
        while (taking.load()) std::this_thread::yield();
    }
    stop = true;
    next.join();
}

// Readers join and leave one output while its packets flow (a nested scheme switched at run time does so),
// each from a thread of its own: a reader that stays gets every packet once and in order, one that comes and
// goes gets, while wired, an unbroken run of packets after those it had, and no packet is freed while a
// reader still reads it (the sanitizer builds tell) nor kept once every wired reader has passed it.
TEST(PacketPathStress, ReadersJoiningAndLeavingWhilePacketsFlowLoseAndRepeatNone)
{
    constexpr int kChurners = 3;
    TLocalModule sender("sender"), steady("steady");
    COutLinkPoint* out = sender.AddOut("out");
    CInLinkPoint* steadyIn = steady.AddIn("in");
    std::vector<std::unique_ptr<TLocalModule>> modules;
    std::vector<CInLinkPoint*> inputs;
    for (int i = 0; i < kChurners; ++i) {
        modules.push_back(std::make_unique<TLocalModule>(("c" + std::to_string(i)).c_str()));
        inputs.push_back(modules.back()->AddIn("in"));
    }
    auto queue = std::make_unique<CPacketQueue>(10, nullptr, out);
    out->SetDispatcher(queue.get());
    steadyIn->AddSubscription(queue.get());
    const long total = Rounds(30000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto late = [&] { return std::chrono::steady_clock::now() >= end; };
    std::atomic<bool> done{false};
    std::atomic<long> faults{0}, sessions{0};

    std::thread sending([&] {
        for (long i = 0; i < total && !late(); ++i) {
            CBasePacket* p = new CDoublePacket(double(i));
            while (queue->AddPacket(p) == SVA_ERROR_QUEUE_FULL && !late()) std::this_thread::yield();
            if (p) delete p;  // refused till the end
        }
    });
    std::vector<std::thread> churning;
    for (int c = 0; c < kChurners; ++c)
        churning.emplace_back([&, c] {
            CInLinkPoint* in = inputs[static_cast<size_t>(c)];
            double last = -1;
            unsigned rng = 77u + unsigned(c);
            while (!done.load() && !late()) {
                in->AddSubscription(queue.get());
                ++sessions;
                ISubscriber* s = in->GetSubscription(0);
                rng = rng * 1664525u + 1013904223u;
                const int want = int((rng >> 8) % 40);
                double expected = -1;
                for (int got = 0; got < want && !done.load() && !late();) {
                    CBasePacket* p = nullptr;
                    if (got % 2) {
                        p = s->GetPacketCopyAndRelease();
                    } else if (CBasePacket* ref = s->GetPacketRef()) {
                        p = ref->Copy();
                        s->ReleasePacket();
                    }
                    if (!p) {
                        std::this_thread::yield();
                        continue;
                    }
                    const double v = static_cast<CDoublePacket*>(p)->Value();
                    delete p;
                    if (expected < 0 ? v <= last : v != expected) ++faults;
                    last = v;
                    expected = v + 1;
                    ++got;
                }
                in->RemoveSubscriptions();
            }
        });

    long received = 0, outOfOrder = 0;
    ISubscriber* s = steadyIn->GetSubscription(0);
    while (received < total && !late()) {
        if (CBasePacket* p = s->GetPacketCopyAndRelease()) {
            outOfOrder += static_cast<CDoublePacket*>(p)->Value() != double(received);
            delete p;
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    done = true;
    for (std::thread& t : churning) t.join();
    sending.join();
    EXPECT_EQ(received, total);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(sessions.load(), kChurners);
    // Every reader still wired has read all: nothing is left for nobody.
    EXPECT_EQ(queue->QueueLen(), 0);
    queue.reset();
    out->SetDispatcher(nullptr);
}
