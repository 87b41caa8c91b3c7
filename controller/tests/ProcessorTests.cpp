#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "ControllerTestUtil.h"
#include "InProcessModule.h"
#include "PacketQueue.h"

using namespace ctltest;

namespace {

// Modules S -> R (and Q) through one queue, served by a real processor. Traces are written by whichever
// thread runs the module code.
struct ProcessorFixture : ::testing::Test {
    void SetUp() override { EnsureGuiThread(); }
    void TearDown() override
    {
        processor->ThreadStop(5000);
        queue.reset();
    }

    void Wire(bool guiReader = false, bool withQ = false)
    {
        out = s.AddOut("out");
        queue = std::make_unique<CPacketQueue>(100, processor.get(), out);
        out->SetDispatcher(queue.get());
        auto handler = [this](TLocalModule* m) {
            return [this, m](ISubscriber* sub, CBasePacket* p, bool& handled) {
                const double v = static_cast<CDoublePacket*>(p)->Value();
                if (throwOn == v) {
                    throwOn = -1;
                    throw std::runtime_error("handler failed");
                }
                Trace(std::string(m->Name()) + "h" + std::to_string(static_cast<int>(v)));
                delete sub->GetPacketCopyAndRelease();
                handled = true;
                handlerThread = std::this_thread::get_id();
            };
        };
        r.AddIn("in", handler(&r), guiReader)->AddSubscription(queue.get());
        if (withQ) q.AddIn("in", handler(&q))->AddSubscription(queue.get());
        for (TLocalModule* m : {&s, &r, &q}) {
            m->onProcess = [this, m] {
                std::lock_guard<std::mutex> g(lock);
                trace.push_back(m->Name());
                processThreads.insert(std::this_thread::get_id());
            };
            m->Init();
        }
    }
    void Send(double v)
    {
        CBasePacket* p = new CDoublePacket(v);
        ASSERT_EQ(queue->AddPacket(p), 0);
    }
    void Trace(const std::string& t)
    {
        std::lock_guard<std::mutex> g(lock);
        trace.push_back(t);
    }
    std::vector<std::string> Traces()
    {
        std::lock_guard<std::mutex> g(lock);
        return trace;
    }
    size_t TraceCount() { return Traces().size(); }
    std::set<std::thread::id> ProcessThreads()
    {
        std::lock_guard<std::mutex> g(lock);
        return processThreads;
    }

    std::unique_ptr<CProcessor> processor = std::make_unique<CProcessor>();
    TLocalModule s{"S"}, r{"R"}, q{"Q"};
    COutLinkPoint* out = nullptr;
    std::unique_ptr<CPacketQueue> queue;
    std::mutex lock;
    std::vector<std::string> trace;
    std::set<std::thread::id> processThreads;
    std::atomic<std::thread::id> handlerThread;
    double throwOn = -1;
};

// Fails every post, as when no GUI thread serves the window any more.
class CNoGuiProcessor : public CProcessor {
protected:
    bool PostToGui(unsigned, uintptr_t, intptr_t) override { return false; }
};

}  // namespace

TEST_F(ProcessorFixture, ServesNotificationsInArrivalOrderEachDeliveryFollowedByDoProcess)
{
    Wire();
    for (int v = 1; v <= 3; ++v) Send(v);  // all queued before the worker wakes
    ASSERT_TRUE(processor->ThreadStart());
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 9; }));
    EXPECT_EQ(Traces(), (std::vector<std::string>{"Rh1", "R", "S", "Rh2", "R", "S", "Rh3", "R", "S"}));
}

TEST_F(ProcessorFixture, ANotificationWakesTheIdleWorkerAtOnceAndAStopDoesNotWaitForTheIdleWait)
{
    processor->SetWaitTimeout(600000);
    Wire();
    ASSERT_TRUE(processor->ThreadStart());
    std::this_thread::yield();
    Send(1);
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 3; }, 30000));
    EXPECT_TRUE(processor->ThreadStop(30000));
}

TEST_F(ProcessorFixture, AGuiInputIsHandledInTheGuiThreadAndDoProcessFollowsInTheWorker)
{
    Wire(/*guiReader=*/true);
    ASSERT_TRUE(processor->ThreadStart());
    Send(5);
    // Posted, not yet handled: the module is pending and cannot be destroyed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processor->GuiPendingCount() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(processor->GuiPendingCount(), 1u);
    EXPECT_FALSE(processor->RemovePluginNotifications(&r));

    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 3; }));
    EXPECT_EQ(handlerThread.load(), std::this_thread::get_id());
    ASSERT_TRUE(WaitUntil([&] { return processor->RemovePluginNotifications(&r); }));
    EXPECT_EQ(ProcessThreads().count(std::this_thread::get_id()), 0u);
    const auto t = Traces();
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rh5"), 1);
}

TEST_F(ProcessorFixture, AMessagePostedBeforeAStopNeverReachesTheDestroyedSubscriber)
{
    Wire(/*guiReader=*/true);
    ASSERT_TRUE(processor->ThreadStart());
    Send(5);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processor->GuiPendingCount() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(processor->GuiPendingCount(), 1u);
    ASSERT_TRUE(processor->ThreadStop(5000));
    EXPECT_TRUE(processor->RemovePluginNotifications(&r));
    queue.reset();  // the subscriber named by the posted message is gone
    platform::ProcessMessages();
    platform::ProcessMessages();
    const auto t = Traces();
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rh5"), 0);
}

TEST(Processor, AFailedPostLeavesNothingPending)
{
    EnsureGuiThread();
    CLogRecorder log;
    CNoGuiProcessor processor;
    TLocalModule s("S"), r("R");
    COutLinkPoint* out = s.AddOut("out");
    CPacketQueue queue(10, &processor, out);
    out->SetDispatcher(&queue);
    CInLinkPoint* in = r.AddIn("in", [](ISubscriber*, CBasePacket*, bool&) {}, /*gui=*/true);
    in->AddSubscription(&queue);
    r.Init();
    ASSERT_TRUE(processor.ThreadStart());
    CBasePacket* p = new CDoublePacket(1);
    ASSERT_EQ(queue.AddPacket(p), 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Has("Не удалось передать пакет модулю \"R\""); }));
    EXPECT_EQ(processor.GuiPendingCount(), 0u);
    // The line is written from inside the delivery; until the worker has left it the module still counts as
    // busy, and callers ask again.
    EXPECT_TRUE(WaitUntil([&] { return processor.RemovePluginNotifications(&r); }));
    EXPECT_TRUE(in->GetPacketReady());  // the packet waits for the next delivery
    processor.ThreadStop(5000);
}

TEST_F(ProcessorFixture, ASecondStartStartsNoSecondWorkerAndARestartAfterAnAsyncStopWorks)
{
    CLogRecorder log;
    Wire();
    ASSERT_TRUE(processor->ThreadStart());
    EXPECT_FALSE(processor->ThreadStart());
    EXPECT_TRUE(log.Has("Поток обработки схемы уже запущен"));
    for (int v = 1; v <= 20; ++v) Send(v);
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 60; }));
    EXPECT_EQ(ProcessThreads().size(), 1u);

    processor->ThreadStopAsync();
    ASSERT_TRUE(processor->ThreadStart());  // waits for the ending worker first
    Send(21);
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 63; }));
}

TEST_F(ProcessorFixture, AnExceptionOfAModuleIsLoggedAndTheWorkerGoesOn)
{
    CLogRecorder log;
    Wire();
    throwOn = 1;
    for (int v = 1; v <= 3; ++v) Send(v);
    ASSERT_TRUE(processor->ThreadStart());
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 7; }));
    EXPECT_TRUE(log.Has("Исключение при обработке модуля \"R\": handler failed"));
    const auto t = Traces();
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rh1"), 0);  // the failed packet is skipped, not redelivered
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rh2"), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), "Rh3"), 1);
}

TEST_F(ProcessorFixture, RemovingAModulesWorkKeepsTheOthersInOrderAndAStopDiscardsEverything)
{
    Wire(false, /*withQ=*/true);
    Send(1);
    Send(2);
    EXPECT_EQ(processor->PendingCount(), 6u);
    EXPECT_TRUE(processor->RemovePluginNotifications(&r));
    EXPECT_EQ(processor->PendingCount(), 4u);
    ASSERT_TRUE(processor->ThreadStart());
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 6; }));
    EXPECT_EQ(Traces(), (std::vector<std::string>{"Qh1", "Q", "S", "Qh2", "Q", "S"}));

    processor->ThreadStop(5000);
    Send(3);
    processor->ThreadStopAsync();
    EXPECT_EQ(processor->PendingCount(), 0u);
    ASSERT_TRUE(processor->ThreadStart());
    processor->AddNotification(&s);  // a marker: once it has run, nothing else is left
    ASSERT_TRUE(WaitUntil([&] { return TraceCount() >= 7; }));
    EXPECT_EQ(Traces().back(), "S");
    EXPECT_EQ(TraceCount(), 7u);
}

// A queue hands its notifications for one packet to the processor in one go: with more readers than fit in
// one hand-over, every reader still comes in subscription order, the sender last, packet after packet.
TEST(Processor, ManyReadersOfOneQueueAreServedInSubscriptionOrderThenTheSender)
{
    EnsureGuiThread();
    CProcessor processor;
    std::mutex lock;
    std::vector<std::string> trace, expected;
    auto note = [&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        trace.push_back(t);
    };
    TLocalModule sender("S");
    COutLinkPoint* out = sender.AddOut("out");
    std::vector<std::unique_ptr<TLocalModule>> readers;
    {
        CPacketQueue queue(10, &processor, out);
        out->SetDispatcher(&queue);
        for (int i = 0; i < 11; ++i) {
            const std::string name = "R" + std::to_string(i);
            readers.push_back(std::make_unique<TLocalModule>(name.c_str()));
            readers.back()
                ->AddIn("in",
                        [&, name](ISubscriber* sub, CBasePacket*, bool& handled) {
                            note(name + "h");
                            delete sub->GetPacketCopyAndRelease();
                            handled = true;
                        })
                ->AddSubscription(&queue);
            readers.back()->onProcess = [&, name] { note(name); };
            readers.back()->Init();
        }
        sender.onProcess = [&] { note("S"); };
        sender.Init();
        for (int v = 0; v < 2; ++v) {
            CBasePacket* p = new CDoublePacket(v);
            ASSERT_EQ(queue.AddPacket(p), 0);
            for (int i = 0; i < 11; ++i) {
                expected.push_back("R" + std::to_string(i) + "h");
                expected.push_back("R" + std::to_string(i));
            }
            expected.push_back("S");
        }
        ASSERT_TRUE(processor.ThreadStart());
        const bool all = WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            return trace.size() >= expected.size();
        });
        processor.ThreadStop(5000);
        out->SetDispatcher(nullptr);
        ASSERT_TRUE(all);
    }
    EXPECT_EQ(trace, expected);
}

// An output read by a thousand inputs served in the interface thread, each with hundreds of packets waiting:
// every delivery is found and let go at once, instead of in a search and a cut of the whole waiting list,
// which held the interface thread (and so the stop of such a scheme) for many minutes.
TEST(Processor, HundredsOfThousandsOfInterfaceDeliveriesAreServedInLinearTime)
{
    EnsureGuiThread();
    constexpr int kReaders = 1000, kPackets = 400;
    CProcessor processor;
    std::atomic<int> handled{0};
    TLocalModule sender("S");
    COutLinkPoint* out = sender.AddOut("out");
    std::vector<std::unique_ptr<TLocalModule>> readers;
    CPacketQueue queue(kPackets, &processor, out);
    out->SetDispatcher(&queue);
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<TLocalModule>(("R" + std::to_string(i)).c_str()));
        readers.back()
            ->AddIn("in",
                    [&](ISubscriber* sub, CBasePacket*, bool& done) {
                        delete sub->GetPacketCopyAndRelease();
                        done = true;
                        ++handled;
                    },
                    /*gui=*/true)
            ->AddSubscription(&queue);
        readers.back()->Init();
    }
    sender.Init();
    for (int v = 0; v < kPackets; ++v) {
        CBasePacket* p = new CDoublePacket(v);
        ASSERT_EQ(queue.AddPacket(p), 0);
    }
    ASSERT_TRUE(processor.ThreadStart());
    // The interface thread is busy meanwhile (as with a flood of log lines): every delivery waits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processor.GuiPendingCount() < std::size_t(kReaders) * kPackets && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(processor.GuiPendingCount(), std::size_t(kReaders) * kPackets);
    EXPECT_TRUE(WaitUntil([&] { return handled.load() == kReaders * kPackets; }, 20000)) << handled.load();
    EXPECT_TRUE(WaitUntil([&] { return processor.GuiPendingCount() == 0; }));
    EXPECT_TRUE(processor.ThreadStop(5000));
}
