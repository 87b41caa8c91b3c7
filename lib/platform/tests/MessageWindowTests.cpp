/*
 * Tests the message window, its handle, modal waits and events. A CMessageWindow is made in the
 * GUI thread with a handler taking a message number and two values. Other threads use its Handle()
 * either to Post, which queues and returns, or to Send, which waits with a timeout until the
 * handler has run. Queued messages reach the handler only while the GUI thread calls
 * ProcessMessages or WaitForMessages. Destroying the window kills every handle, which then refuses
 * new messages and drops queued ones. CEvent is tested in its auto-reset and manual-reset forms.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Event.h"
#include "MessageWait.h"
#include "MessageWindow.h"
#include "PlatformLog.h"

using namespace platform;

namespace {

// Runs the GUI loop until cond holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& cond, int ms = 5000)
{
    // The deadline is fixed once; cond is checked before each pump, so a cond that already holds
    // returns true without pumping, and the 1 ms sleep keeps the loop from spinning.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test starts with the application present and leftover messages pumped away, so nothing
// queued by an earlier test reaches this test's handler.
class MessageWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        ProcessMessages();
    }
};

}  // namespace

TEST_F(MessageWindowTest, PostsFromManyThreadsKeepOrderPerSenderAndRunInGuiThread)
{
    // 4 senders of 500 messages each: 2000 messages in all.
    constexpr int kThreads = 4, kPerThread = 500;
    std::vector<std::vector<uintptr_t>> seen(kThreads);
    std::atomic<int> wrongThread{0}, total{0};
    const std::thread::id gui = std::this_thread::get_id();
    CMessageWindow window([&](unsigned msg, uintptr_t w, intptr_t l) {
        if (std::this_thread::get_id() != gui) ++wrongThread;
        // Sender t posts message 1036 + t, so msg - 1036 is its index 0 to 3; w carries the
        // sequence number i and l carries -i, checked so that both values are shown to travel
        // together.
        seen[msg - 1036].push_back(w);
        EXPECT_EQ(l, -static_cast<intptr_t>(w));
        ++total;
    });
    MessageWindowHandle handle = window.Handle();
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(handle.Post(1036 + t, static_cast<uintptr_t>(i), -static_cast<intptr_t>(i)));
        });
    // The GUI thread pumps while the senders still post, and joins them only after all 2000
    // messages have been handled.
    EXPECT_TRUE(PumpUntil([&] { return total == kThreads * kPerThread; }));
    for (auto& s : senders) s.join();
    EXPECT_EQ(wrongThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread));
        // Only the order within each sender is checked; how the senders interleave is free.
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], uintptr_t(i)) << "sender " << t;
    }
}

TEST_F(MessageWindowTest, DestroyedWindowDropsPendingPostsAndRefusesNewOnes)
{
    // The handler keeps its own reference to the counter, so it never refers to a local variable
    // of the test.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto window = std::make_unique<CMessageWindow>([calls](unsigned, uintptr_t, intptr_t) { ++*calls; });
    MessageWindowHandle handle = window->Handle();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(handle.Post(1579, 1, i));
    });
    poster.join();
    EXPECT_TRUE(handle.IsAlive());
    // 100 posts are still queued here, none pumped; the ten pumps below show that none of them
    // reaches the handler.
    window.reset();
    EXPECT_FALSE(handle.IsAlive());
    EXPECT_FALSE(handle.Post(1579, 1, 1));
    EXPECT_FALSE(handle.Send(1579, 1, 1, 10));
    for (int i = 0; i < 10; ++i) ProcessMessages();
    EXPECT_EQ(*calls, 0);
    // A default-made handle, never tied to a window.
    EXPECT_FALSE(MessageWindowHandle().Post(1, 0, 0));  // an empty handle is a dead one
}

TEST_F(MessageWindowTest, SendRunsHandlerInGuiThreadAndWaitsForIt)
{
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> inGui{false};
    int value = 0;  // written by the handler, read by the sender after Send returns
    CMessageWindow window([&](unsigned msg, uintptr_t w, intptr_t) {
        inGui = std::this_thread::get_id() == gui;
        value = static_cast<int>(msg + w);
    });
    // In the window's own thread the handler runs at once.
    EXPECT_TRUE(window.Send(1041, 1, 0, 0));
    EXPECT_EQ(value, 1042);

    std::atomic<bool> done{false}, result{false};
    int seenBySender = 0;
    std::thread sender([&] {
        // The sender waits up to 10 s while the main thread pumps; after Send returns it reads
        // value as 1037 + 5 = 1042, which the handler wrote in the GUI thread.
        result = window.Handle().Send(1037, 5, 0, 10000);
        seenBySender = value;
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(inGui);
    EXPECT_EQ(seenBySender, 1042);
}

TEST_F(MessageWindowTest, SendTimesOutWhenGuiIsBusyAndTheMessageNeverRunsLater)
{
    std::atomic<int> calls{0};
    CMessageWindow window([&](unsigned, uintptr_t, intptr_t) { ++calls; });
    bool result = true;
    std::thread sender([&] { result = window.Handle().Send(1580, 0, 0, 20); });
    // Joining before any pump lets the 20 ms timeout pass unanswered; the pumps after it show that
    // the timed-out message is dropped, not run late.
    sender.join();  // the GUI thread does not pump meanwhile
    EXPECT_FALSE(result);
    for (int i = 0; i < 10; ++i) ProcessMessages();
    EXPECT_EQ(calls, 0);
}

TEST_F(MessageWindowTest, SendEndsWhenWindowIsDestroyedMeanwhile)
{
    auto window = std::make_unique<CMessageWindow>([](unsigned, uintptr_t, intptr_t) {});
    MessageWindowHandle handle = window->Handle();
    CEvent started;
    std::atomic<bool> result{true};
    auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
        started.Set();
        result = handle.Send(1036, 0, 0, 30000);
    });
    ASSERT_TRUE(started.Wait(5000));
    // Destroying the window must end the waiting Send with false, well inside its 30 s timeout;
    // the test allows 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the send be queued, most likely
    window.reset();
    sender.join();
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(MessageWindowTest, HandlerExceptionIsLoggedAndLoopGoesOn)
{
    // Static, so that the sink lambda, which captures nothing, can reach it.
    static std::vector<std::string> logged;
    logged.clear();
    SetLogSink([](const std::string& t) { logged.push_back(t); });
    int after = 0;
    CMessageWindow window([&](unsigned msg, uintptr_t, intptr_t) {
        if (msg == 1) throw std::runtime_error("boom");
        ++after;
    });
    // Message 1 throws and message 2 must still arrive, with exactly one log line carrying the
    // exception's text.
    window.Post(1, 0, 0);
    window.Post(2, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return after == 1; }));
    // The sink is cleared before the ASSERT, which could return early and leave it set for later
    // tests.
    SetLogSink(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("boom"), std::string::npos);
}

// A modal wait of the GUI thread wakes on a posted message and on another thread's wake, long before its
// end; with neither it ends at its end. A wait outside the GUI thread wakes on the wake as well.
TEST_F(MessageWindowTest, MessageWaitWakesOnAPostAndOnAWake)
{
    using clock = std::chrono::steady_clock;
    constexpr unsigned kLongMs = 20000;
    std::atomic<bool> handled{false};
    CMessageWindow counting([&](unsigned, uintptr_t, intptr_t) { handled = true; });
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "post" : "wake");
        handled = false;
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (kind == 0)
                counting.Post(1, 0, 0);
            else
                WakeMessageWait();
        });
        const auto start = clock::now();
        WaitForMessages(kLongMs);
        // For the post, the first wait may end on the message's arrival before the handler has
        // run; a second wait handles it, and both together must stay under the bound.
        if (kind == 0 && !handled) WaitForMessages(kLongMs);  // woken by the post's arrival, handled next
        const auto took = clock::now() - start;
        other.join();
        // The bound is 20000 / 2 = 10000 ms, far below a full wait.
        EXPECT_LT(took, std::chrono::milliseconds(kLongMs / 2));
        if (kind == 0) EXPECT_TRUE(handled.load());
    }
    // Nothing comes: the wait ends at its end.
    const auto start = clock::now();
    WaitForMessages(30);
    // A 30 ms wait must take at least 25 ms, which leaves room for timer slack.
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(25));
    // Another thread's wait.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        WaitForMessages(kLongMs);
        done = true;
    });
    // The wake is repeated on every pump, because the waiter may not yet be waiting when the first
    // wake comes.
    ASSERT_TRUE(PumpUntil([&] {
        WakeMessageWait();
        return done.load();
    }, kLongMs / 2));
    waiter.join();
}

TEST(EventTest, AutoResetLetsOneWaiterThroughPerSet)
{
    CEvent e;
    // A newly made event is not signalled.
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));  // consumed

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += e.Wait(5000); });
    for (int i = 0; i < 3; ++i) {
        e.Set();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (woken < i + 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        EXPECT_EQ(woken, i + 1);
        // Each Set has woken exactly one more waiter and left the event unsignalled.
        EXPECT_FALSE(e.Wait(0));  // the one woken waiter took the signal
    }
    for (auto& w : waiters) w.join();
}

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    // With true the event resets by hand, so one Set releases all three waiters.
    CEvent e(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += e.Wait(5000); });
    e.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    auto t0 = std::chrono::steady_clock::now();
    // After Reset a 30 ms wait times out and lasts at least 30 ms.
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}
