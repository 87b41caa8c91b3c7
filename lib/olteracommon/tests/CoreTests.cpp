#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Assert.h"
#include "FormatArgs.h"
#include "Log.h"
#include "SafeObject.h"
#include "ThreadObject.h"

TEST(FormatArgs, FillsPlaceholders)
{
    struct Case {
        const char* text;
        const char* a0;
        const char* a1;
        std::string expected;
    } cases[] = {
        {"Обнаружена утечка %0 пакетов", "3", nullptr, "Обнаружена утечка 3 пакетов"},
        {"%0 и снова %0", "x", nullptr, "x и снова x"},
        {"без подстановок", "a", "b", "без подстановок"},
        {"%0 loops?", "%0", nullptr, "%0 loops?"},
        // A placeholder brought in by an argument stays, and the missing argument is never read.
        {"Невозможно открыть документ \"%0\"", "/tmp/a%1b.sms", nullptr, "Невозможно открыть документ \"/tmp/a%1b.sms\""},
        {"%10", "zero", "one", "one0"},
        {"%1 missing", nullptr, nullptr, " missing"},
        {"trailing %", "a", nullptr, "trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatArgs(c.text, c.a0, c.a1), c.expected) << c.text;
}

TEST(FormatArgs, ReplaceAllSkipsInsertedText)
{
    EXPECT_EQ(ReplaceAll("aXbX", "X", "XX"), "aXXbXX");
    EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
}

TEST(Log, SubscribersReceiveEventsUntilUnsubscribed)
{
    std::vector<std::string> seen;
    int id = SubscribeLog([&](const std::string& s) { seen.push_back(s); });
    LogEvent("one");
    UnsubscribeLog(id);
    LogEvent("two");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "one");
}

// A subscriber is called on the thread that logs. Once UnsubscribeLog returns it is called no more, not even by a
// call that another thread began before: what it captured by reference may go at once. A subscriber may also
// unsubscribe itself from its own call.
TEST(Log, UnsubscribingWaitsForACallUnderWayOnAnotherThread)
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> probes{0};
    std::atomic<bool> returned{false}, endedBeforeReturn{false};
    const int id = SubscribeLog([&](const std::string& s) {
        if (s != "hold") {
            ++probes;
            return;
        }
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
        endedBeforeReturn = !returned.load();
    });
    std::thread logger([] { LogEvent("hold"); });
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return entered; }));
    }
    std::thread leaver([&] {
        UnsubscribeLog(id);
        returned = true;
    });
    // Once the subscription is gone from the list a probe no longer reaches it: the leaver is then inside
    // UnsubscribeLog, and must stay there while the held call goes on.
    for (int seen = -1; seen != probes.load();) {
        seen = probes.load();
        LogEvent("probe");
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load()) << "the unsubscription returned while the subscriber was still being called";
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    logger.join();
    leaver.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(endedBeforeReturn.load());

    int self = 0, calls = 0;
    self = SubscribeLog([&](const std::string&) {
        ++calls;
        UnsubscribeLog(self);
    });
    LogEvent("once");
    LogEvent("twice");
    EXPECT_EQ(calls, 1);
}

TEST(Assert, ReportsFileClassMethodAndGoesOn)
{
    std::string last;
    int id = SubscribeLog([&](const std::string& s) { last = s; });
    auto before = AssertReportCount();
    bool ok = SV_ASSERT(1 == 2, "CQueue", "AddPacket");
    UnsubscribeLog(id);
    EXPECT_FALSE(ok);
    EXPECT_EQ(AssertReportCount(), before + 1);
    EXPECT_NE(last.find("CoreTests"), std::string::npos);
    EXPECT_NE(last.find("CQueue::AddPacket"), std::string::npos);
    EXPECT_NE(last.find("1 == 2"), std::string::npos);
    EXPECT_TRUE(SV_ASSERT(true, "C", "M"));
    // The frame is Russian like every other line of the log: the head words and the line of the source.
    EXPECT_EQ(last.rfind(std::string(kContractReportHead) + " [", 0), 0u) << last;
    EXPECT_NE(last.find(", строка "), std::string::npos) << last;
    EXPECT_EQ(last.find("Assertion"), std::string::npos) << last;
    EXPECT_EQ(last.find(" line "), std::string::npos) << last;
}

namespace {
class Counter : public CThreadObject {
public:
    ~Counter() override { ThreadJoin(); }
    void ThreadCycle() override
    {
        if (++cycles == 3) throw std::runtime_error("boom");
        ThreadWaitStop(1);
    }
    std::atomic<int> cycles{0};
};
}  // namespace

TEST(ThreadObject, SurvivesExceptionsAndStops)
{
    std::atomic<int> logged{0};
    int id = SubscribeLog([&](const std::string& s) {
        if (s.find("boom") != std::string::npos) ++logged;
    });
    Counter c;
    EXPECT_TRUE(c.ThreadStart());
    EXPECT_FALSE(c.ThreadStart());  // already active: no second worker
    while (c.cycles.load() < 10) std::this_thread::yield();
    EXPECT_TRUE(c.ThreadStop(5000));
    EXPECT_FALSE(c.Active());
    UnsubscribeLog(id);
    EXPECT_EQ(logged.load(), 1);
    // It can be started again after a stop.
    EXPECT_TRUE(c.ThreadStart());
    EXPECT_TRUE(c.ThreadStop(5000));
}

// Mutual exclusion, recursion and hand-over between threads that really wait: some holds are long enough
// (a few microseconds of work) for the others to go to sleep on the lock, so the releases must wake them.
TEST(SafeObject, ExcludesNestsAndWakesWaitingThreads)
{
    CSafeObject lock;
    long counter = 0;  // only touched under the lock
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                CSafeLock outer(lock);
                {
                    CSafeLock inner(lock);  // the owner takes it again
                    ++counter;
                }
                if ((i + t) % 500 == 0) {
                    volatile double x = 1;
                    for (int k = 0; k < 20000; ++k) x = x * 1.0000001;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);

    // TryLock: the owner may nest, another thread is refused while it is held and gets it once it is free.
    ASSERT_TRUE(lock.TryLock());
    ASSERT_TRUE(lock.TryLock());
    bool other = true;
    std::thread([&] { other = lock.TryLock(); }).join();
    EXPECT_FALSE(other);
    lock.Unlock();
    lock.Unlock();
    std::thread([&] {
        other = lock.TryLock();
        if (other) lock.Unlock();
    }).join();
    EXPECT_TRUE(other);
}
