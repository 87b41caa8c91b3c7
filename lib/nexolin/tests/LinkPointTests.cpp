/*
 * Tests link points against the in-memory queue: what an output's Send does with and without a
 * dispatcher, how damaged packets are refused, how an input reads through one subscription per
 * queue and drops them when destroyed, and how event handlers are fired, replaced and cleared,
 * including while another thread fires them. Most tests compare the global live packet count
 * before and after, so a packet that is leaked or freed twice shows up as a count mismatch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeQueue.h"
#include "NexolinException.h"
#include "Packets.h"

namespace {
// The class set for a link point that carries only CDoublePacket.
CClassSet Doubles()
{
    return CClassSet(CDoublePacket::Class());
}
}  // namespace

TEST(LinkPoint, SendWithAndWithoutWire)
{
    const long before = GlobalPacketsCount();
    COutLinkPoint out("out", Doubles(), nullptr);
    EXPECT_FALSE(out.IsLinked());
    auto* p = new CDoublePacket(1);
    EXPECT_EQ(out.Send(p), SVA_ERROR_NO_LINK);  // the caller still owns it
    EXPECT_TRUE(CAllocationChecker::Allocated(p));

    CFakeQueue q(10);
    out.SetDispatcher(&q);
    EXPECT_TRUE(out.IsLinked());
    // After SetDispatcher the same packet goes through, and the queue now owns it.
    EXPECT_EQ(out.Send(p), 0);
    EXPECT_EQ(q.Size(), 1u);
    // The loop adds nine more, filling the capacity of ten, so the next send is refused and the
    // caller still owns that packet.
    for (int i = 1; i < 10; ++i) ASSERT_EQ(out.Send(new CDoublePacket(i)), 0);
    auto* extra = new CDoublePacket(11);
    EXPECT_EQ(out.Send(extra), SVA_ERROR_QUEUE_FULL);
    delete extra;
    q.Reset();
    // Reset frees the ten queued packets; the unchanged count shows none leaked and none was freed
    // twice.
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(LinkPoint, SendRefusesDamagedPacketsWithAnException)
{
    CFakeQueue q;
    COutLinkPoint out("out", Doubles(), nullptr);
    out.SetDispatcher(&q);
    EXPECT_THROW(out.Send(nullptr), CNexolinException);
    auto* dead = new CDoublePacket(1);
    delete dead;
    EXPECT_THROW(out.Send(dead), CNexolinException);
    out.SetDispatcher(nullptr);
    try {
        // With no dispatcher set, a null packet still throws, so the packet check comes before the
        // link check. The exception is caught as std::runtime_error, and its message names Send.
        out.Send(nullptr);  // a damaged packet wins over a missing wire
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Send"), std::string::npos);
    }
    // Neither refused send reached the queue.
    EXPECT_EQ(q.Size(), 0u);
}

// Without a wire the caller deletes what Send leaves it: a dead packet must not come back as "no link".
TEST(LinkPoint, SendWithoutAWireStillRefusesADeadPacket)
{
    COutLinkPoint out("out", Doubles(), nullptr);
    auto* dead = new CDoublePacket(1);
    delete dead;  // only its address is looked at
    EXPECT_THROW(out.Send(dead), CNexolinException);
    auto* alive = new CDoublePacket(2);
    // A live packet without a wire gives SVA_ERROR_NO_LINK, and the caller frees it.
    EXPECT_EQ(out.Send(alive), SVA_ERROR_NO_LINK);
    delete alive;
}

TEST(LinkPoint, InputReadsThroughItsSubscriptionsAndUnsubscribesOnDestruction)
{
    CFakeQueue q1, q2;
    COutLinkPoint out("out", Doubles(), nullptr);
    out.SetDispatcher(&q2);
    {
        CInLinkPoint in("in", Doubles(), nullptr);
        EXPECT_FALSE(in.IsLinked());
        EXPECT_EQ(in.GetPacketRef(), nullptr);
        EXPECT_EQ(in.GetPacketCopyAndRelease(), nullptr);
        // With no subscription, reads give null and ReleasePacket gives a nonzero result.
        EXPECT_NE(in.ReleasePacket(), 0);

        ASSERT_EQ(in.AddSubscription(&q1), 0);
        ASSERT_EQ(in.AddSubscription(&q2), 0);
        EXPECT_NE(in.AddSubscription(&q2), 0);  // one subscriber per queue
        EXPECT_NE(in.AddSubscription(nullptr), 0);
        EXPECT_EQ(in.GetSubscriptionCount(), 2);
        // Subscriptions are indexed from 0 in the order added, so index 1 is the subscriber
        // registered with q2.
        EXPECT_EQ(in.GetSubscription(1), q2.Subscriber(&in));
        EXPECT_EQ(in.GetSubscription(2), nullptr);

        // The output is wired only to q2, so the input reads the packet through its q2
        // subscription.
        ASSERT_EQ(out.Send(new CDoublePacket(4.5)), 0);
        EXPECT_TRUE(in.GetPacketReady());
        auto* ref = dynamic_cast<CDoublePacket*>(in.GetPacketRef());
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->Value(), 4.5);
        std::unique_ptr<CBasePacket> taken(in.GetPacketCopyAndRelease());
        // With one reader, GetPacketCopyAndRelease hands over the original, which the unique_ptr
        // then frees.
        EXPECT_EQ(taken.get(), ref);  // the only reader gets the packet itself
        EXPECT_FALSE(in.GetPacketReady());

        ASSERT_EQ(out.Send(new CDoublePacket(1)), 0);
        EXPECT_EQ(in.ReleasePacket(), 0);
        // Releasing as the only reader empties q2.
        EXPECT_EQ(q2.Size(), 0u);
    }
    // Destroying the input unregistered it from both queues.
    EXPECT_EQ(q1.SubscriberCount(), 0u);
    EXPECT_EQ(q2.SubscriberCount(), 0u);
}

TEST(LinkPoint, EventHandlersRunAndCanBeCleared)
{
    CFakeQueue q;
    CInLinkPoint in("in", Doubles(), nullptr);
    ASSERT_EQ(in.AddSubscription(&q), 0);
    EXPECT_FALSE(in.EventAssigned());

    struct Sink {
        double seen = 0;
        CInLinkPoint* in = nullptr;
        void OnPacket(ISubscriber*, CBasePacket* p, bool& handled)
        {
            seen = static_cast<CDoublePacket*>(p)->Value();
            delete in->GetPacketCopyAndRelease();
            handled = true;
        }
    } sink;
    sink.in = &in;
    // Passing true as the third argument is what EventUseGuiThread reports afterwards.
    in.SetEventHandler(&sink, &Sink::OnPacket, true);
    EXPECT_TRUE(in.EventAssigned());
    EXPECT_TRUE(in.EventUseGuiThread());

    CBasePacket* p = new CDoublePacket(2.5);
    ASSERT_EQ(q.AddPacket(p), 0);
    // The handler takes the packet and frees it, then sets handled, so the queue is empty
    // afterwards.
    q.Subscriber(&in)->NotifySubscriber();
    EXPECT_EQ(sink.seen, 2.5);
    EXPECT_EQ(q.Size(), 0u);

    // A handler that leaves handled false makes the input skip the packet.
    int calls = 0;
    in.SetEventHandler([&](ISubscriber*, CBasePacket*, bool&) { ++calls; });
    // Without the third argument, the handler is not marked for the GUI thread.
    EXPECT_FALSE(in.EventUseGuiThread());
    p = new CDoublePacket(3);
    ASSERT_EQ(q.AddPacket(p), 0);
    q.Subscriber(&in)->NotifySubscriber();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(q.Size(), 0u);

    // An empty handler clears the assignment; EventFire then runs nothing and leaves handled
    // false.
    in.SetEventHandler(InLinkEventHandler{});
    EXPECT_FALSE(in.EventAssigned());
    bool handled = false;
    in.EventFire(nullptr, nullptr, handled);  // nothing to run
    EXPECT_FALSE(handled);
}

TEST(LinkPoint, HandlerSwapsWhileDeliveriesRunInAnotherThread)
{
    CInLinkPoint in("in", Doubles(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    // The worker fires events without pause while the main thread swaps handlers, and counts the
    // fires that set handled.
    std::thread worker([&] {
        CDoublePacket p(1);
        while (!stop.load()) {
            bool handled = false;
            in.EventFire(nullptr, &p, handled);
            if (handled) ++fired;
        }
    });
    // Odd steps install a handler and even steps clear it, so the loop ends on step 1999 with a
    // handler in place; the next line installs the final one.
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            in.SetEventHandler([](ISubscriber*, CBasePacket*, bool& h) { h = true; }, true);
        else
            in.SetEventHandler(InLinkEventHandler{});
    }
    in.SetEventHandler([](ISubscriber*, CBasePacket*, bool& h) { h = true; });
    // Bounded, so that a handler that never runs fails the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_GT(fired.load(), 0);
}

TEST(Packets, AllocationCheckFromSeveralThreads)
{
    const long before = GlobalPacketsCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                auto* p = new CDoubleVector(4);
                // Each copy must be found by the allocation check while other threads create and
                // free packets, and the unique_ptr frees it at the end of each iteration.
                std::unique_ptr<CBasePacket> c(p->Copy());
                EXPECT_TRUE(CAllocationChecker::Allocated(c.get()));
                delete p;
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads times 2000 rounds each create and free two packets, so the count must return to
    // its value before.
    EXPECT_EQ(GlobalPacketsCount(), before);
}
