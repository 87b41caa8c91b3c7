#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BasePacket.h"
#include "InProcessModule.h"
#include "ModuleSchemeManager.h"
#include "NexolinException.h"
#include "PacketQueue.h"

using namespace ctltest;

namespace {

// One sender wired to readers A and B through one queue of the given size.
struct QueueFixture {
    // on: the processor the queue notifies (by default its own).
    explicit QueueFixture(int size = 10, IProcessor* on = nullptr)
        : sender("sender"), a("a"), b("b"), out(sender.AddOut("out")), inA(a.AddIn("in")), inB(b.AddIn("in")),
          queue(std::make_unique<CPacketQueue>(size, on ? on : &processor, out))
    {
        out->SetDispatcher(queue.get());
    }
    ~QueueFixture()
    {
        queue.reset();
        out->SetDispatcher(nullptr);
    }
    ISubscriber* Subscribe(CInLinkPoint* in)
    {
        in->AddSubscription(queue.get());
        return queue->Subscriber(in);
    }
    int Send(double v)
    {
        CBasePacket* p = new CDoublePacket(v);
        const int r = queue->AddPacket(p);
        delete p;  // left with the caller when refused
        return r;
    }
    static double Value(CBasePacket* p) { return static_cast<CDoublePacket*>(p)->Value(); }

    CRecordingProcessor processor;
    TLocalModule sender, a, b;
    COutLinkPoint* out;
    CInLinkPoint *inA, *inB;
    std::unique_ptr<CPacketQueue> queue;
};

}  // namespace

TEST(PacketQueue, SizeIsNeverBelowTen)
{
    const struct {
        int requested, expected;
    } cases[] = {{1, 10}, {0, 10}, {-5, 10}, {10, 10}, {25, 25}};
    for (const auto& c : cases) {
        CPacketQueue q(c.requested, nullptr, nullptr);
        EXPECT_EQ(q.GetQueueSize(), c.expected) << c.requested;
    }
}

TEST(PacketQueue, EveryReaderGetsEveryPacketAndTheLastOneOwnsIt)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    ISubscriber* sb = f.Subscribe(f.inB);
    CBasePacket* original = new CDoublePacket(7);
    ASSERT_EQ(f.queue->AddPacket(original), 0);
    EXPECT_EQ(original, nullptr);
    CBasePacket* queued = f.queue->GetPacket(0);

    std::unique_ptr<CBasePacket> fromA(sa->GetPacketCopyAndRelease());
    EXPECT_NE(fromA.get(), queued);  // a copy: B has not read it yet
    EXPECT_EQ(QueueFixture::Value(fromA.get()), 7);
    EXPECT_EQ(f.queue->QueueLen(), 1);
    std::unique_ptr<CBasePacket> fromB(sb->GetPacketCopyAndRelease());
    EXPECT_EQ(fromB.get(), queued);  // the last reader takes the packet itself
    EXPECT_EQ(f.queue->QueueLen(), 0);
    EXPECT_EQ(sa->GetPacketCopyAndRelease(), nullptr);

    // Skipping: only the last reader frees the packet.
    ASSERT_EQ(f.Send(8), 0);
    CBasePacket* p = f.queue->GetPacket(0);
    ASSERT_EQ(sa->GetPacketRef(), p);
    sa->ReleasePacket();
    EXPECT_TRUE(CAllocationChecker::Allocated(p));
    ASSERT_EQ(sb->GetPacketRef(), p);
    sb->ReleasePacket();
    EXPECT_FALSE(CAllocationChecker::Allocated(p));
}

TEST(PacketQueue, ASilentReaderHoldsTheSenderBackAndALateOneSeesOnlyNewPackets)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    f.Subscribe(f.inB);  // never reads
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(f.Send(i), 0);
        delete sa->GetPacketCopyAndRelease();
    }
    CBasePacket* eleventh = new CDoublePacket(10);
    EXPECT_EQ(f.queue->AddPacket(eleventh), SVA_ERROR_QUEUE_FULL);
    EXPECT_NE(eleventh, nullptr);  // still the sender's
    delete eleventh;

    TLocalModule late("late");
    ISubscriber* sl = f.Subscribe(late.AddIn("in"));
    EXPECT_FALSE(sl->GetPacketReady());
    EXPECT_EQ(static_cast<CQueueSubscriber*>(sl)->GetPacketCount(), 0u);
}

TEST(PacketQueue, OnlyInitialisedModulesAreNotifiedAndTheSenderIsWokenOnceWhenAFullQueueFrees)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    ASSERT_EQ(f.Send(1), 0);
    EXPECT_TRUE(f.processor.items.empty());  // nobody initialised yet

    f.a.Init();
    f.sender.Init();
    ASSERT_EQ(f.Send(2), 0);
    EXPECT_EQ(f.processor.Subscribers(sa), 1);
    EXPECT_EQ(f.processor.Modules(&f.sender), 1);

    delete sa->GetPacketCopyAndRelease();  // the queue was not full: nobody is woken
    EXPECT_EQ(f.processor.Modules(&f.sender), 1);
    while (f.Send(0) == 0) {
    }
    f.processor.Clear();
    delete sa->GetPacketCopyAndRelease();
    delete sa->GetPacketCopyAndRelease();
    EXPECT_EQ(f.processor.Modules(&f.sender), 1);  // once, when the first slot freed
}

TEST(PacketQueue, DamagedPacketsAreRefusedWithAnException)
{
    QueueFixture f;
    f.Subscribe(f.inA);
    CBasePacket* null = nullptr;
    EXPECT_THROW(f.queue->AddPacket(null), CNexolinException);
    CBasePacket* dead = new CDoublePacket(1);
    delete dead;  // only its address is looked at
    try {
        f.queue->AddPacket(dead);
        FAIL() << "no exception";
    } catch (const CNexolinException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("AddPacket: ", 0), 0u);
    }
    EXPECT_EQ(f.queue->QueueLen(), 0);
}

// A dead packet is refused with the exception before anything else: refused as "full", its sender would keep
// the dangling pointer and try again.
TEST(PacketQueue, AFullQueueRefusesADeadPacketWithTheException)
{
    QueueFixture f;
    f.Subscribe(f.inA);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Send(i), 0);
    CBasePacket* null = nullptr;
    EXPECT_THROW(f.queue->AddPacket(null), CNexolinException);
    CBasePacket* dead = new CDoublePacket(1);
    delete dead;  // only its address is looked at
    EXPECT_THROW(f.queue->AddPacket(dead), CNexolinException);
    EXPECT_THROW(f.out->Send(dead), CNexolinException);
    EXPECT_EQ(f.queue->QueueLen(), 10);
}

// Packets freed behind the queue's back: each take of one throws and passes it, and its entry leaves once every
// reader has passed it, so the next take gets the next packet as its own (not still queued, freed twice), and a
// queue of nothing but dead packets frees up and wakes its sender.
TEST(PacketQueue, DeadPacketsLeaveOnceEveryReaderHasPassedThem)
{
    {
        QueueFixture f;
        ISubscriber* sa = f.Subscribe(f.inA);
        ASSERT_EQ(f.Send(1), 0);
        ASSERT_EQ(f.Send(2), 0);
        delete f.queue->GetPacket(0);
        EXPECT_THROW(sa->GetPacketCopyAndRelease(), CNexolinException);
        CBasePacket* p = sa->GetPacketCopyAndRelease();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(QueueFixture::Value(p), 2);
        EXPECT_EQ(f.queue->QueueLen(), 0);
        delete p;
        // Reset and the queue's end do not free a dead packet again either.
        ASSERT_EQ(f.Send(3), 0);
        delete f.queue->GetPacket(0);
        f.queue->Reset();
        ASSERT_EQ(f.Send(4), 0);
        delete f.queue->GetPacket(0);
    }
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    ISubscriber* sb = f.Subscribe(f.inB);
    f.sender.Init();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Send(i), 0);
    for (int i = 0; i < 10; ++i) delete f.queue->GetPacket(i);
    f.processor.Clear();
    for (int i = 0; i < 10; ++i) EXPECT_THROW(sa->GetPacketCopyAndRelease(), CNexolinException);
    EXPECT_EQ(f.queue->QueueLen(), 10);  // B has not passed them yet
    for (int i = 0; i < 10; ++i) EXPECT_THROW(sb->ReleasePacket(), CNexolinException);
    EXPECT_EQ(f.queue->QueueLen(), 0);
    EXPECT_EQ(f.processor.Modules(&f.sender), 1);  // the refused sender is woken
    EXPECT_EQ(f.Send(11), 0);
}

// A delivery that finds a dead packet fails once and passes it; the next one delivers the next packet.
TEST(PacketQueue, ADeliveryPassesADeadPacket)
{
    QueueFixture f;
    std::vector<double> seen;
    CInLinkPoint* in = f.a.AddIn("h", [&](ISubscriber*, CBasePacket* p, bool&) { seen.push_back(QueueFixture::Value(p)); });
    ISubscriber* s = f.Subscribe(in);
    ASSERT_EQ(f.Send(1), 0);
    ASSERT_EQ(f.Send(2), 0);
    delete f.queue->GetPacket(0);
    EXPECT_THROW(s->NotifySubscriber(), CNexolinException);
    s->NotifySubscriber();
    EXPECT_EQ(seen, std::vector<double>{2});
    EXPECT_EQ(f.queue->QueueLen(), 0);
}

TEST(PacketQueue, ResetDeletesEveryPacketAndRewindsTheReaders)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    f.Subscribe(f.inB);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(f.Send(i), 0);
    delete sa->GetPacketCopyAndRelease();
    const long before = GlobalPacketsCount();
    EXPECT_EQ(f.queue->Reset(), 0);
    EXPECT_EQ(f.queue->QueueLen(), 0);
    EXPECT_EQ(GlobalPacketsCount(), before - 3);
    EXPECT_EQ(f.queue->SubscribersCount(), 2);
    ASSERT_EQ(f.Send(9), 0);
    EXPECT_EQ(QueueFixture::Value(sa->GetPacketRef()), 9);
}

TEST(PacketQueue, AReaderThatLeavesDoesNotKeepTheQueueFull)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    f.Subscribe(f.inB);
    f.sender.Init();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(f.Send(i), 0);
        delete sa->GetPacketCopyAndRelease();
    }
    ASSERT_TRUE(f.queue->QueueFull());
    f.processor.Clear();
    f.inB->RemoveSubscriptions();  // B leaves without reading
    EXPECT_EQ(f.queue->QueueLen(), 0);
    EXPECT_EQ(f.processor.Modules(&f.sender), 1);  // the blocked sender is woken
    EXPECT_EQ(f.Send(11), 0);

    // With no reader left at all a packet is not kept for nobody.
    f.inA->RemoveSubscriptions();
    EXPECT_EQ(f.Send(12), 0);
    EXPECT_EQ(f.queue->QueueLen(), 0);
}

TEST(PacketQueue, DeliveryToTheHandler)
{
    QueueFixture f;
    std::vector<double> seen;
    bool take = false;
    CInLinkPoint* withHandler = f.a.AddIn("h", [&](ISubscriber* s, CBasePacket* p, bool& handled) {
        seen.push_back(QueueFixture::Value(p));
        if (take) {
            delete s->GetPacketCopyAndRelease();
            handled = true;
        }
    });
    ISubscriber* sh = f.Subscribe(withHandler);
    ISubscriber* sn = f.Subscribe(f.inB);  // no handler

    ASSERT_EQ(f.Send(1), 0);
    ASSERT_EQ(f.Send(2), 0);
    sn->NotifySubscriber();
    EXPECT_TRUE(sn->GetPacketReady());  // waits for the module's DoProcess
    sh->NotifySubscriber();             // handled left false: the input skips it
    take = true;
    sh->NotifySubscriber();
    EXPECT_EQ(seen, (std::vector<double>{1, 2}));
    EXPECT_FALSE(sh->GetPacketReady());
    EXPECT_EQ(static_cast<CQueueSubscriber*>(sn)->GetPacketCount(), 2u);
    EXPECT_EQ(static_cast<CQueueSubscriber*>(sh)->GetNotificationType(), 1);
    EXPECT_EQ(static_cast<CQueueSubscriber*>(sn)->GetNotificationType(), 0);
}

TEST(PacketQueue, AnInputOutlivingItsQueueForgetsIt)
{
    auto f = std::make_unique<QueueFixture>();
    f->Subscribe(f->inA);
    ASSERT_EQ(f->Send(1), 0);
    f->queue.reset();  // deletes the packet and the subscriber
    EXPECT_EQ(f->inA->GetSubscriptionCount(), 0);
    f.reset();  // the input's destructor must not call the dead queue
}

TEST(PacketQueue, APacketFreedBehindTheQueueIsRefusedEvenWhenItsAddressIsTakenAgain)
{
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    void* memory = ::operator new(sizeof(CDoublePacket));
    CBasePacket* p = new (memory) CDoublePacket(1);
    ASSERT_EQ(f.queue->AddPacket(p), 0);
    // A module frees the queued packet although the queue owns it, and a new packet is made at its address.
    f.queue->GetPacket(0)->~CBasePacket();
    new (memory) CDoublePacket(2);
    EXPECT_TRUE(CAllocationChecker::Allocated(f.queue->GetPacket(0)));  // the address alone cannot tell
    EXPECT_THROW(sa->GetPacketRef(), CNexolinException);
    EXPECT_THROW(sa->GetPacketCopyAndRelease(), CNexolinException);
    EXPECT_EQ(f.queue->QueueLen(), 0);
    delete static_cast<CDoublePacket*>(memory);  // the new one is nobody's
}

TEST(PacketQueue, AQueueFullLongerThanTheLimitNamesOnceTheInputsThatDoNotRead)
{
    using namespace std::chrono;
    QueueFixture f;
    ISubscriber* sa = f.Subscribe(f.inA);
    f.Subscribe(f.inB);
    const auto before = steady_clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Send(i), 0);
    const auto after = steady_clock::now();
    delete sa->GetPacketCopyAndRelease();  // A reads on; B reads nothing
    ASSERT_EQ(f.Send(10), SVA_ERROR_QUEUE_FULL);

    EXPECT_EQ(f.queue->StallReport(before + milliseconds(4900), seconds(5)), "");  // not yet
    const std::string line = f.queue->StallReport(after + seconds(5), seconds(5));
    EXPECT_NE(line.find("Очередь выхода \"out\" модуля \"sender\" (10 пакетов) заполнена и не читается дольше 5 с"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("не читает: вход \"in\" модуля \"b\""), std::string::npos) << line;
    EXPECT_EQ(line.find("модуля \"a\""), std::string::npos) << line;
    EXPECT_EQ(f.queue->StallReport(after + seconds(60), seconds(5)), "");  // once per spell

    // Room again, then full again: a new spell, told again when it lasts.
    ISubscriber* sb = f.queue->Subscriber(f.inB);
    delete sb->GetPacketCopyAndRelease();
    EXPECT_EQ(f.queue->StallReport(steady_clock::now() + seconds(60), seconds(5)), "");  // not full
    ASSERT_EQ(f.Send(11), 0);
    EXPECT_NE(f.queue->StallReport(steady_clock::now() + seconds(6), seconds(5)), "");
}

// A nested scheme's queues notify through the gate of its module (and a scheme nested in that one through
// two gates): the root's watcher tells their stalls as well, and never those of another scheme's processor.
TEST(PacketQueue, StallReportsOfAProcessorTakeInTheQueuesOfTheSchemesNestedInIt)
{
    using namespace std::chrono;
    CRecordingProcessor root, other;
    CSchemeGate inner(&root), deeper(&inner), elsewhere(&other);
    const struct {
        IProcessor* on;
        bool told;
    } cases[] = {{&root, true}, {&inner, true}, {&deeper, true}, {&other, false}, {&elsewhere, false}};
    std::vector<std::unique_ptr<QueueFixture>> queues;
    for (const auto& c : cases) {
        queues.push_back(std::make_unique<QueueFixture>(10, c.on));
        QueueFixture& f = *queues.back();
        f.Subscribe(f.inA);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Send(i), 0);
    }
    const auto lines = CPacketQueue::StallReports(&root, steady_clock::now() + seconds(6), seconds(5));
    EXPECT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(queues[i]->queue->StallReport(steady_clock::now() + seconds(6), seconds(5)).empty(), cases[i].told)
            << i;  // once per spell: those told above stay silent now
}

// Readers join, read (taking or skipping) and leave in a random order while packets come, against a model:
// each reader gets every packet sent while it is wired, once and in order; the queue holds exactly the packets
// some wired reader has still to read, and refuses a packet only when that many fill it.
TEST(PacketQueue, ReadersJoiningAndLeavingGetEachPacketOnceAndNoneIsKeptForNobody)
{
    constexpr int kReaders = 5, kSize = 10;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        CRecordingProcessor processor;
        TLocalModule sender("sender");
        COutLinkPoint* out = sender.AddOut("out");
        std::vector<std::unique_ptr<TLocalModule>> modules;
        std::vector<CInLinkPoint*> inputs;
        for (int i = 0; i < kReaders; ++i) {
            modules.push_back(std::make_unique<TLocalModule>(("r" + std::to_string(i)).c_str()));
            inputs.push_back(modules.back()->AddIn("in"));
        }
        auto queue = std::make_unique<CPacketQueue>(kSize, &processor, out);
        out->SetDispatcher(queue.get());
        std::vector<long> next(kReaders, -1);  // the value a wired reader reads next; -1 not wired
        long sent = 0;
        unsigned rng = seed * 2654435761u;
        auto roll = [&](unsigned n) {
            rng = rng * 1664525u + 1013904223u;
            return (rng >> 8) % n;
        };
        for (int step = 0; step < 3000; ++step) {
            const int r = static_cast<int>(roll(kReaders));
            CInLinkPoint* in = inputs[static_cast<size_t>(r)];
            long head = sent;
            for (long n : next)
                if (n >= 0) head = std::min(head, n);
            const long held = sent - head;
            switch (roll(6)) {
                case 0:
                case 1: {
                    CBasePacket* p = new CDoublePacket(double(sent));
                    const int rc = queue->AddPacket(p);
                    ASSERT_EQ(rc == SVA_ERROR_QUEUE_FULL, held >= kSize) << seed << " step " << step;
                    if (rc == SVA_OK) {
                        ++sent;
                    } else {
                        delete p;
                    }
                    break;
                }
                case 2:
                    if (next[size_t(r)] < 0) {
                        in->AddSubscription(queue.get());
                        next[size_t(r)] = sent;
                    } else {
                        in->RemoveSubscriptions();
                        next[size_t(r)] = -1;
                    }
                    break;
                default: {
                    if (next[size_t(r)] < 0) break;
                    ISubscriber* s = in->GetSubscription(0);
                    ASSERT_NE(s, nullptr);
                    if (roll(2)) {
                        std::unique_ptr<CBasePacket> p(s->GetPacketCopyAndRelease());
                        if (next[size_t(r)] == sent) {
                            ASSERT_EQ(p, nullptr) << seed << " step " << step;
                        } else {
                            ASSERT_NE(p, nullptr) << seed << " step " << step;
                            ASSERT_EQ(static_cast<CDoublePacket*>(p.get())->Value(), double(next[size_t(r)]));
                            ++next[size_t(r)];
                        }
                    } else if (CBasePacket* p = s->GetPacketRef()) {
                        ASSERT_EQ(static_cast<CDoublePacket*>(p)->Value(), double(next[size_t(r)]))
                            << seed << " step " << step;
                        s->ReleasePacket();
                        ++next[size_t(r)];
                    } else {
                        ASSERT_EQ(next[size_t(r)], sent);
                    }
                }
            }
            head = sent;
            bool wired = false;
            for (long n : next)
                if (n >= 0) {
                    head = std::min(head, n);
                    wired = true;
                }
            ASSERT_EQ(queue->QueueLen(), wired ? sent - head : 0) << seed << " step " << step;
        }
        queue.reset();
        out->SetDispatcher(nullptr);
    }
}
