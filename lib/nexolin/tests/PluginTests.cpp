/*
 * Tests the plugin base class through a small probe plugin exported by the library's export macro.
 * The lifecycle test drives the probe through create, register, initialize, process, serialize,
 * finalize and destroy, checking link point lookup and the Initialized flag along the way. Further
 * tests check what TrySend does with an absent, unwired, accepted, refused or freed packet; start
 * and stop the worker thread; and use the headless environment for menu items, tool windows, host
 * messages and toolbar positions.
 */
#include <gtest/gtest.h>

#include "BasePlugin.h"
#include "Environment.h"
#include "FakeQueue.h"
#include "Packets.h"
#include "ToolbarPositions.h"

namespace {
// Registers two inputs, one with a handler and one without, plus one output that accepts two
// classes. It records what Initialize sees and returns what Process and Finalize return, so the
// base class can be checked through these results.
class TProbe : public CBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        in = RegisterInLinkPoint("in", CClassSet(CDoublePacket::Class()), LP_DEFAULT, this, &TProbe::OnIn);
        RegisterInLinkPoint("plain", CClassSet(CStringPacket::Class()));
        out = RegisterOutLinkPoint("out", CClassSet(CDoublePacket::Class()).Add(CDoubleVector::Class()));
        return 0;
    }
    int Initialize(IEnvironmentInterface*, pugi::xml_node p) override
    {
        // This starts as true, so a false value proves Initialize ran while Initialized() still
        // reported false.
        initSawFlag = Initialized();
        mode = p.attribute("mode").as_string();
        return 0;
    }
    int Process() override { return ++processed; }
    int Finalize() override { return finalizeResult; }
    void OnIn(ISubscriber*, CBasePacket*, bool& handled) { handled = true; }

    CInLinkPoint* in = nullptr;
    COutLinkPoint* out = nullptr;
    bool initSawFlag = true;
    std::string mode;
    int processed = 0;
    int finalizeResult = 0;
};
}  // namespace

// The test below relies on CreateInstance, GetPluginName and DestroyInstance to build, name and
// free the probe.
NEXOLIN_PLUGIN_EXPORTS(TProbe, "TProbe")

TEST(Plugin, LifeCycleLeadsToTheModuleOperations)
{
    IBasePluginInterface* m = CreateInstance();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(GetPluginName(), "TProbe");
    EXPECT_STREQ(m->ClassName(), "TProbe");
    m->SetName("probe1");
    EXPECT_STREQ(m->Name(), "probe1");

    pugi::xml_document doc;
    pugi::xml_node params = doc.append_child("parameters");
    params.append_attribute("mode") = "VX7";
    // DoRegister calls the probe's Register, which creates the link points counted below.
    EXPECT_EQ(m->DoRegister(params), 0);
    EXPECT_EQ(m->GetInLinkPointCount(), 2);
    EXPECT_EQ(m->GetOutLinkPointCount(), 1);
    EXPECT_STREQ(m->GetInLinkPoint(1)->Name(), "plain");
    // Link point indexes start at 0, and an index past the end gives null.
    EXPECT_EQ(m->GetInLinkPoint(2), nullptr);
    EXPECT_EQ(m->GetOutLinkPoint(0)->GetClassSet().Count(), 2);
    EXPECT_EQ(m->GetInLinkPoint(0)->GetPlugin(), m);
    EXPECT_TRUE(m->GetInLinkPoint(0)->EventAssigned());
    EXPECT_FALSE(m->GetInLinkPoint(1)->EventAssigned());

    auto* probe = static_cast<TProbe*>(m);
    EXPECT_EQ(probe->GetInLinkPoint("in"), probe->in);
    // Output lookup by name searches only outputs, so the input name "in" is not found there.
    EXPECT_EQ(probe->GetOutLinkPoint("in"), nullptr);
    EXPECT_EQ(probe->GetInLinkPoint("absent"), nullptr);
    // Registering an existing input name returns the existing point and leaves the count at 2.
    EXPECT_EQ(probe->RegisterInLinkPoint("in", CClassSet(CDoublePacket::Class())), probe->in);  // no duplicate
    EXPECT_EQ(m->GetInLinkPointCount(), 2);

    CHeadlessEnvironment env;
    EXPECT_FALSE(m->Initialized());
    EXPECT_EQ(m->DoInitialize(&env, params), 0);
    EXPECT_TRUE(m->Initialized());
    EXPECT_FALSE(probe->initSawFlag);  // set once Initialize is done
    EXPECT_EQ(probe->mode, "VX7");
    EXPECT_EQ(probe->GetEnvironment(), &env);
    EXPECT_EQ(probe->GetParent(), nullptr);  // headless
    // DoProcess passes on the value from Process, which is 1 on the first call.
    EXPECT_EQ(m->DoProcess(), 1);
    EXPECT_TRUE(m->GetReadyFinalize());
    EXPECT_NE(m->DoSerialize(params, nullptr), 0);  // nothing to store by default
    EXPECT_EQ(m->DoDeserialize(params, nullptr), 0);
    EXPECT_EQ(m->GetAutomationObject(), nullptr);
    probe->finalizeResult = 5;
    // DoFinalize returns the probe's Finalize result and clears Initialized.
    EXPECT_EQ(m->DoFinalize(), 5);
    EXPECT_FALSE(m->Initialized());

    EXPECT_EQ(DestroyInstance(m), 0);
    // A null instance is refused with a nonzero result.
    EXPECT_NE(DestroyInstance(nullptr), 0);
}

TEST(Plugin, TrySendOutcomes)
{
    const long before = GlobalPacketsCount();
    TProbe probe;
    probe.DoRegister(pugi::xml_node());

    // No packet: no effect.
    EXPECT_EQ(probe.TrySend(nullptr, probe.out), 0);

    // No wire: the packet is deleted and counts as sent.
    EXPECT_EQ(probe.TrySend(new CDoublePacket(1), probe.out), 0);
    EXPECT_EQ(GlobalPacketsCount(), before);

    // Wired: taken by the queue.
    CFakeQueue q(10);
    probe.out->SetDispatcher(&q);
    // Once wired, the queue takes the packet.
    EXPECT_EQ(probe.TrySend(new CDoublePacket(2), probe.out), 0);
    EXPECT_EQ(q.Size(), 1u);

    // Full: the caller keeps the packet.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(probe.TrySend(new CDoublePacket(i), probe.out), 0);
    auto* kept = new CDoublePacket(3);
    EXPECT_EQ(probe.TrySend(kept, probe.out), SVA_ERROR_QUEUE_FULL);
    EXPECT_TRUE(CAllocationChecker::Allocated(kept));
    delete kept;

    // A dead packet is reported, never deleted again.
    auto* dead = new CDoublePacket(4);
    delete dead;
    // A freed packet gives a nonzero result and is not freed again.
    EXPECT_NE(probe.TrySend(dead, probe.out), 0);
    probe.out->SetDispatcher(nullptr);
    // Reset frees the ten queued packets, so the live count returns to its value before the test.
    q.Reset();
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(Plugin, WorkerThreadStartsAndStops)
{
    TProbe probe;
    EXPECT_TRUE(probe.ThreadStart());
    EXPECT_TRUE(probe.Active());
    // ThreadStop is given a timeout of 1000 and must report success, after which Active is false.
    EXPECT_TRUE(probe.ThreadStop(1000));
    EXPECT_FALSE(probe.Active());
}

TEST(Environment, HeadlessHostRecordsMenusAndToolWindows)
{
    CHeadlessEnvironment env;
    SetEnvironment(&env);
    EXPECT_EQ(GetEnvironment(), &env);

    IMenuItem* item = env.CreateMenuItem(nullptr, "&Калибровка\\&Отключить коррекцию", true);
    ASSERT_NE(item, nullptr);
    // A backslash separates menu levels, so the item's caption is the last segment.
    EXPECT_EQ(item->GetCaption(), "&Отключить коррекцию");
    int clicks = 0;
    item->SetOnClick([&](IMenuItem*) { ++clicks; });
    item->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(item->GetChecked());
    item->SetEnabled(false);
    // A disabled item ignores clicks, so the count stays at 1.
    item->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(env.FindMenuItem("&Калибровка\\&Отключить коррекцию"), item);
    env.DestroyMenuItem(item);
    EXPECT_TRUE(env.MenuItems().empty());

    IToolWindow* tw = nullptr;
    EXPECT_EQ(env.CreateToolWindow(&tw, nullptr, "journal", "Журнал", 0, true, ""), 0);
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(tw->GetDockName(), "journal");
    EXPECT_TRUE(tw->GetVisible());
    // Without a place to return the window, creation fails.
    EXPECT_NE(env.CreateToolWindow(nullptr, nullptr, "x", "x", 0, true, ""), 0);
    env.DestroyToolWindow(tw);
    EXPECT_TRUE(env.ToolWindows().empty());

    EXPECT_EQ(ProcessHostMessages(), 0);
    // ProcessHostMessages goes through the current environment, which counts the call.
    EXPECT_EQ(env.ProcessMessageCount(), 1);
    EXPECT_NE(env.ProcessMessage("application", "quit"), 0);

    pugi::xml_document doc;
    EXPECT_EQ(TBXmlSavePositions(nullptr, doc.append_child("toolbars")), 0);
    // Loading positions from an empty node fails.
    EXPECT_NE(TBXmlLoadPositions(nullptr, pugi::xml_node()), 0);
    SetEnvironment(nullptr);
    EXPECT_NE(TBXmlSavePositions(nullptr, doc.first_child()), 0);
    // With no environment set, both toolbar saving and host message processing fail.
    EXPECT_NE(ProcessHostMessages(), 0);
}
