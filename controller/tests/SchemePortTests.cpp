// The port modules and the internal factory, on queues built in the test.
#include <gtest/gtest.h>

#include <memory>

#include "Assert.h"
#include "BasePacket.h"
#include "ControllerTestUtil.h"
#include "InProcessModule.h"
#include "ModuleSchemeManager.h"
#include "ModuleSchemePort.h"
#include "ModulesFactoryInternal.h"
#include "PacketQueue.h"
#include "Packets.h"

using namespace ctltest;

namespace {

double Value(CBasePacket* p)
{
    return static_cast<CDoublePacket*>(p)->Value();
}

// up.out -> (queue) -> outer.in, served by an input port whose "link" feeds down.in through a second
// queue: the border of a nested scheme, built by hand.
struct InputPortFixture {
    InputPortFixture()
        : up("up"), outer("outer"), down("down"), upOut(up.AddOut("out")), outerIn(outer.AddIn("in")),
          downIn(down.AddIn("in")), port(false), upQueue(10, &processor, upOut)
    {
        upOut->SetDispatcher(&upQueue);
        outerIn->AddSubscription(&upQueue);
        port.SetName("sub.in1");
        port.DoRegister(pugi::xml_node());
        port.SetInput(outerIn);
        port.DoInitialize(nullptr, pugi::xml_node());
    }
    ~InputPortFixture()
    {
        downIn->RemoveSubscriptions();
        outerIn->RemoveSubscriptions();
        if (port.GetOutLinkPoint(0)) port.GetOutLinkPoint(0)->SetDispatcher(nullptr);
        upOut->SetDispatcher(nullptr);
    }
    // Wires the port's "link" to down.in through a queue of ten.
    void WireDown()
    {
        downQueue = std::make_unique<CPacketQueue>(10, &processor, port.GetOutLinkPoint(0));
        port.GetOutLinkPoint(0)->SetDispatcher(downQueue.get());
        downIn->AddSubscription(downQueue.get());
    }
    int Send(double v)
    {
        CBasePacket* p = new CDoublePacket(v);
        const int r = upOut->Send(p);
        if (r != 0) delete p;
        return r;
    }
    std::vector<double> Drain()
    {
        std::vector<double> got;
        while (CBasePacket* p = downIn->GetPacketCopyAndRelease()) {
            got.push_back(Value(p));
            delete p;
        }
        return got;
    }

    CRecordingProcessor processor;
    TLocalModule up, outer, down;
    COutLinkPoint* upOut;
    CInLinkPoint* outerIn;
    CInLinkPoint* downIn;
    TPluginSchemePort port;
    CPacketQueue upQueue;
    std::unique_ptr<CPacketQueue> downQueue;
};

}  // namespace

TEST(InternalFactory, OffersTheThreeBuiltInClasses)
{
    CModulesFactoryInternal f(nullptr, nullptr, nullptr);
    EXPECT_EQ(f.Count(), 3);
    EXPECT_EQ(f.GetInfoString(), "info");
    const struct {
        int index;
        const char* cls;
    } classes[] = {{0, "TPluginScheme"}, {1, "TPluginSchemeInput"}, {2, "TPluginSchemeOutput"}, {3, ""}, {-1, ""}};
    TLocalModule sentinel("sentinel");
    for (const auto& c : classes) {
        EXPECT_EQ(f.GetClass(c.index), c.cls) << c.index;
        // File, version and description are the same for any index, valid or not.
        EXPECT_EQ(f.GetFileName(c.index), "Controller.dll");
        EXPECT_EQ(f.GetVersion(c.index), "1.0");
        EXPECT_EQ(f.GetDescription(c.index), "Internal module");
        IBasePluginInterface* m = &sentinel;  // must stay untouched on failure
        const int r = f.CreateInstance(m, c.index, "m");
        if (!*c.cls) {
            EXPECT_EQ(r, -10) << c.index;
            EXPECT_EQ(m, &sentinel);
            continue;
        }
        ASSERT_EQ(r, 0) << c.index;
        EXPECT_STREQ(m->ClassName(), c.cls);
        EXPECT_STREQ(m->Name(), "m");
        // Registration is left to the caller: the ports have no "link" yet.
        if (c.index == 1) {
            EXPECT_EQ(m->GetOutLinkPoint(0), nullptr);
        }
        if (c.index == 2) {
            EXPECT_EQ(m->GetInLinkPoint(0), nullptr);
        }
        EXPECT_EQ(f.DestroyInstance(m), 0);
    }
    TLocalModule foreign("foreign");
    EXPECT_EQ(f.DestroyInstance(&foreign), -6);
    EXPECT_EQ(f.DestroyInstance(nullptr), -6);
    EXPECT_EQ(f.InstanceCount(), 0);
}

TEST(SchemePort, InputPortForwardsInOrderAndHoldsBackWhileTheFarQueueIsFull)
{
    InputPortFixture f;
    f.WireDown();
    const long before = GlobalPacketsCount();
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(f.Send(i), 0);
    f.port.DoProcess();
    for (int i = 11; i <= 20; ++i) ASSERT_EQ(f.Send(i), 0);
    f.port.DoProcess();
    // Ten went through, one waits in the port, nine in the upstream queue, which takes one more only.
    EXPECT_EQ(f.downQueue->QueueLen(), 10);
    EXPECT_TRUE(f.port.HasPendingPacket());
    EXPECT_EQ(f.upQueue.QueueLen(), 9);
    EXPECT_EQ(f.Send(21), 0);
    EXPECT_EQ(f.Send(22), SVA_ERROR_QUEUE_FULL);

    std::vector<double> got = f.Drain();
    while (f.port.HasPendingPacket() || f.upQueue.QueueLen() > 0) {
        f.port.DoProcess();
        for (double v : f.Drain()) got.push_back(v);
    }
    ASSERT_EQ(got.size(), 21u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<double>(i + 1));
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(SchemePort, PacketsWithNobodyOnTheFarSideAreDroppedNotPiledUp)
{
    // An input port whose "link" has no wire inside.
    {
        InputPortFixture f;
        const long before = GlobalPacketsCount();
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(f.Send(i), 0);
            f.port.DoProcess();
        }
        EXPECT_EQ(f.upQueue.QueueLen(), 0);
        EXPECT_EQ(GlobalPacketsCount(), before);
    }
    // An output port whose enclosing output has no wire outside.
    {
        CRecordingProcessor processor;
        TLocalModule inner("inner"), outer("outer");
        COutLinkPoint* innerOut = inner.AddOut("out");
        COutLinkPoint* outerOut = outer.AddOut("p.out");
        TPluginSchemePort port(true);
        port.SetName("sub.p.out");
        port.DoRegister(pugi::xml_node());
        port.SetOutput(outerOut);
        CPacketQueue q(10, &processor, innerOut);
        innerOut->SetDispatcher(&q);
        port.GetInLinkPoint(0)->AddSubscription(&q);
        const long before = GlobalPacketsCount();
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(innerOut->Send(new CDoublePacket(i)), 0);
            port.DoProcess();
        }
        EXPECT_EQ(q.QueueLen(), 0);
        EXPECT_EQ(GlobalPacketsCount(), before);
        port.GetInLinkPoint(0)->RemoveSubscriptions();
        innerOut->SetDispatcher(nullptr);
    }
}

TEST(SchemePort, FinalisingWithAPendingPacketLogsItsNameAndDeletesThePacket)
{
    CLogRecorder log;
    InputPortFixture f;
    f.WireDown();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Send(i), 0);
    f.port.DoProcess();
    ASSERT_EQ(f.Send(10), 0);
    f.port.DoProcess();
    ASSERT_TRUE(f.port.HasPendingPacket());
    const long before = GlobalPacketsCount();
    EXPECT_EQ(f.port.DoFinalize(), 0);
    EXPECT_FALSE(f.port.Initialized());
    EXPECT_EQ(GlobalPacketsCount(), before - 1);
    EXPECT_TRUE(log.Has("Неотправленный пакет в модуле порта \"sub.in1\""));
}

TEST(SchemePort, ContractsAndTheBindingToTheEnclosingLinkPoint)
{
    TLocalModule outer("outer");
    CInLinkPoint* outerIn = outer.AddIn("in");
    auto out = std::make_unique<TPluginSchemePort>(true);
    out->SetName("sub.o");
    out->DoRegister(pugi::xml_node());
    out->DoRegister(pugi::xml_node());  // a second registration changes nothing
    EXPECT_EQ(out->GetInLinkPointCount(), 1);
    EXPECT_EQ(out->GetOutLinkPointCount(), 0);
    CInLinkPoint* link = out->GetInLinkPoint(0);
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->Name(), "link");

    unsigned long reports = AssertReportCount();
    EXPECT_EQ(out->GetInLinkPoint(1), link);  // reported, answered all the same
    EXPECT_EQ(AssertReportCount(), reports + 1);
    out->SetInput(outerIn);  // the wrong kind of port: reported, nothing bound
    EXPECT_EQ(AssertReportCount(), reports + 2);
    EXPECT_EQ(outerIn->GetPlugin(), &outer);
    EXPECT_EQ(out->GetInLinkPoint(0), link);

    // A port leaves nothing in profiles.
    pugi::xml_document doc;
    EXPECT_EQ(out->DoSerialize(doc.append_child("parameters"), nullptr), -1);

    // Bound and destroyed: the enclosing link point names its own module all along, never the port.
    auto in = std::make_unique<TPluginSchemePort>(false);
    in->SetName("sub.i");
    in->DoRegister(pugi::xml_node());
    in->SetInput(outerIn);
    EXPECT_EQ(outerIn->GetPlugin(), &outer);
    EXPECT_EQ(in->GetInLinkPoint(0), outerIn);
    EXPECT_EQ(in->BoundLinkPoint(), outerIn);
    in->SetInput(nullptr);
    EXPECT_EQ(in->GetInLinkPoint(0), nullptr);
    in.reset();
    EXPECT_EQ(outerIn->GetPlugin(), &outer);
}
