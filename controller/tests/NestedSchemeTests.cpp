// The nested scheme module in schemes built from the test plug-ins: ports, profiles, loads on request and
// the faults around them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "Assert.h"
#include "InputLimits.h"
#include "BasePacket.h"
#include "LinkPoint.h"
#include "ModuleSchemeManager.h"
#include "ModuleSchemePort.h"
#include "RootSchemeManager.h"
#include "Packets.h"
#include "PacketQueue.h"
#include "SchemeFixture.h"
#include "XMLDocument.h"
#include "AutomationObject.h"
#include "Variant.h"

using namespace ctltest;
namespace fs = std::filesystem;

namespace {

// An inner scheme: p.in feeds a pass-through (which feeds p.out) and a counter c.1 whose state survives in
// profiles.
std::string InnerNodes(const std::string& pass, const std::string& tag)
{
    return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link">
                <link node=")" + pass + R"(" linkpoint="in"/><link node="c.1" linkpoint="in"/></output></node>
              <node name=")" + pass + R"(" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
              <node name="c.1" class="TTestMemo"><parameters tag=")" + tag + R"("/></node>
              <node name="p.out" class="TPluginSchemeOutput"/>)";
}

// Ports and a pass-through only: nothing inside has a state to save.
const char* kPlainNodes = R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/></output></node>
    <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
    <node name="p.out" class="TPluginSchemeOutput"/>)";

std::string Numbers(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i) s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}

// Waits without running the GUI thread's messages.
bool SpinUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct NestedScheme : SchemeFixture {
    void SetUp() override
    {
        SchemeFixture::SetUp();
        folder = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(SchemesFolder() + "/" + folder);
        fs::create_directories(SchemesFolder() + "/" + folder);
        WriteInner("a.sms", InnerNodes("gain", "a"));
        WriteInner("b.sms", InnerNodes("other", "b"));
        WriteInner("plain.sms", kPlainNodes);
        // Another nested scheme inside, between the ports.
        WriteInner("nest.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name("plain.sms") + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)");
    }
    // The name by which schemes refer to an inner file: relative to the schemes folder.
    std::string Name(const std::string& file) const { return folder + "/" + file; }
    std::string WriteInner(const std::string& file, const std::string& nodes)
    {
        WriteText(SchemesFolder() + "/" + Name(file), "<scheme name=\"inner\">" + nodes + "</scheme>");
        return Name(file);
    }
    // src -> sub.p.in, sub.p.out -> sink; with `wired`, feed.text -> sub.scheme.
    std::string Outer(bool wired, int count, const std::string& file = "a.sms", const std::string& more = "")
    {
        return R"(<node name="src" class="TTestSource"><parameters count=")" + std::to_string(count) +
               R"("/><output name="out"><link node="sub" linkpoint="p.in"/></output></node>)" +
               (wired ? R"(<node name="feed" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>)"
                      : "") +
               R"(<node name="sub" class="TPluginScheme"><parameters filename=")" + Name(file) +
               R"("/><output name="p.out"><link node="sink" linkpoint="in"/></output></node>
                  <node name="sink" class="TTestSink"/>)" + more;
    }
    CPluginSchemeManager* Sub(const char* name = "sub")
    {
        IBasePluginInterface* m = nullptr;
        scheme->GetPlugin(m, name);
        return dynamic_cast<CPluginSchemeManager*>(m);
    }
    bool HasInner(const char* module, CPluginSchemeManager* sub = nullptr)
    {
        IBasePluginInterface* m = nullptr;
        return (sub ? sub : Sub())->GetPlugin(m, module) == 0;
    }
    int SendOn(const char* module, const char* output, CBasePacket* p)
    {
        COutLinkPoint* out = nullptr;
        if (scheme->GetOutput(out, module, output) != 0) {
            delete p;
            return -8;
        }
        const int r = out->Send(p);
        if (r != 0) delete p;
        return r;
    }
    int SendNumber(double v) { return SendOn("src", "out", new CDoublePacket(v)); }
    int SendName(const std::string& name) { return SendOn("feed", "text", new CStringPacket(name)); }
    // The name has been taken from "scheme" and its load served (messages keep flowing meanwhile).
    bool WaitNameHandled(CPluginSchemeManager* sub)
    {
        return WaitUntil([&] {
            return !sub->GetInLinkPoint(0)->GetPacketReady() && !sub->LoadRequested() && !sub->HasPendingName() &&
                   CSchemeLoadQueue::Instance().Waiting() == 0;
        });
    }
    pugi::xml_node Profile(pugi::xml_document& doc)
    {
        pugi::xml_node root = doc.append_child("profile");
        scheme->SerializeNodes(root, nullptr);
        return root;
    }
    // The state of an inner module as the enclosing scheme writes it into a profile.
    std::string InnerState(const char* module, const char* attr, const char* sub = "sub")
    {
        pugi::xml_document doc;
        pugi::xml_node n = Profile(doc).find_child_by_attribute("node", "name", sub);
        return n.child("parameters").find_child_by_attribute("node", "name", module).child("parameters").attribute(attr).value();
    }
    void StartFromProfile(pugi::xml_node root)
    {
        ASSERT_EQ(scheme->InitializeNodes(&env, false), 0);
        scheme->DeserializeNodes(root, nullptr);
        scheme->SetInitialized(true);
        ASSERT_TRUE(processor.ThreadStart());
    }
    void Reopen()
    {
        processor.ThreadStop(5000);
        scheme = std::make_unique<CSchemeManager>(&factory, &env, &processor);
    }
    // Every enclosing link point names the module itself, and every inner port serves one of them.
    static bool PortsServeTheModulesLinkPoints(CPluginSchemeManager* sub)
    {
        for (int i = 1; i < sub->GetInLinkPointCount(); ++i)
            if (sub->GetInLinkPoint(i)->GetPlugin() != static_cast<IBasePluginInterface*>(sub)) return false;
        for (int i = 0; i < sub->GetOutLinkPointCount(); ++i)
            if (sub->GetOutLinkPoint(i)->GetPlugin() != static_cast<IBasePluginInterface*>(sub)) return false;
        int ports = 0;
        for (int i = 0; i < sub->GetPluginCount(); ++i) {
            IBasePluginInterface* m = nullptr;
            sub->GetPlugin(m, static_cast<unsigned>(i));
            auto* port = dynamic_cast<TPluginSchemePort*>(m);
            if (!port) continue;
            ++ports;
            const void* lp = port->BoundLinkPoint();
            const void* expected = port->IsOutput() ? static_cast<const void*>(sub->GetOutLinkPoint(0))
                                                    : static_cast<const void*>(sub->GetInLinkPoint(1));
            if (lp != expected) return false;
        }
        return ports == 2;
    }

    // Every port of the inner scheme serves the module's link point of its name.
    static bool PortsServeLinkPointsOfTheirNames(CPluginSchemeManager* sub)
    {
        for (int i = 0; i < sub->GetPluginCount(); ++i) {
            IBasePluginInterface* m = nullptr;
            sub->GetPlugin(m, static_cast<unsigned>(i));
            auto* port = dynamic_cast<TPluginSchemePort*>(m);
            if (!port) continue;
            const std::string name = sub->UnMangleName(port->Name());
            const void* expected = nullptr;
            if (port->IsOutput()) {
                for (int j = 0; j < sub->GetOutLinkPointCount(); ++j)
                    if (name == sub->GetOutLinkPoint(j)->Name()) expected = sub->GetOutLinkPoint(j);
            } else {
                for (int j = 1; j < sub->GetInLinkPointCount(); ++j)
                    if (name == sub->GetInLinkPoint(j)->Name()) expected = sub->GetInLinkPoint(j);
            }
            if (!expected || port->BoundLinkPoint() != expected) return false;
        }
        return true;
    }

    std::string folder;
};

}  // namespace

TEST_F(NestedScheme, ShowsItsPortsAndForwardsPacketsAcrossTheBorderBothWays)
{
    ASSERT_EQ(OpenNodes(Outer(false, 300)), 0);
    CPluginSchemeManager* sub = Sub();
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->ClassName(), "TPluginScheme");
    ASSERT_EQ(sub->GetInLinkPointCount(), 2);
    EXPECT_STREQ(sub->GetInLinkPoint(0)->Name(), "scheme");
    EXPECT_STREQ(sub->GetInLinkPoint(1)->Name(), "p.in");
    ASSERT_EQ(sub->GetOutLinkPointCount(), 1);
    EXPECT_STREQ(sub->GetOutLinkPoint(0)->Name(), "p.out");
    EXPECT_EQ(sub->GetPluginCount(), 0);  // loaded at initialisation
    const unsigned long reports = AssertReportCount();
    EXPECT_EQ(sub->GetInLinkPoint(2), nullptr);
    EXPECT_EQ(sub->GetOutLinkPoint(1), nullptr);
    EXPECT_EQ(AssertReportCount(), reports + 2);

    const long before = GlobalPacketsCount();
    Start();
    EXPECT_TRUE(HasInner("sub.gain"));
    EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 300 && InnerState("c.1", "count") == "300"; }));
    EXPECT_EQ(States()["sink"]["values"], Numbers(1, 300));
    EXPECT_TRUE(scheme->WaitForModulesReadyFinalize());
    Stop();
    EXPECT_EQ(GlobalPacketsCount(), before);
    // Finalised: the inner scheme is closed, and the link points name the module, not a freed port.
    EXPECT_EQ(sub->GetPluginCount(), 0);
    EXPECT_EQ(sub->GetInLinkPoint(1)->GetPlugin(), static_cast<IBasePluginInterface*>(sub));
    EXPECT_EQ(sub->GetOutLinkPoint(0)->GetPlugin(), static_cast<IBasePluginInterface*>(sub));
}

TEST_F(NestedScheme, ProfileRoundTripKeepsInnerStatesOfTwoModulesWithTheSameInnerNames)
{
    // sub2 runs b.sms, whose counter is also "c.1"; its "p.out" has no wire outside.
    const std::string more = R"(<node name="sub2" class="TPluginScheme"><parameters filename=")" + Name("b.sms") +
                             R"("/><input name="p.in"><link node="src" linkpoint="out"/></input></node>)";
    ASSERT_EQ(OpenNodes(Outer(false, 5, "a.sms", more)), 0);
    Start();
    ASSERT_TRUE(WaitUntil([&] {
        return Count("sink") == 5 && InnerState("c.1", "count") == "5" && InnerState("c.1", "count", "sub2") == "5";
    }));
    processor.ThreadStop(5000);
    pugi::xml_document doc;
    pugi::xml_node root = Profile(doc);
    scheme->FinalizeNodes();

    // Inner states are written under the module's node by their own names; ports leave nothing.
    for (const char* name : {"sub", "sub2"}) {
        pugi::xml_node params = root.find_child_by_attribute("node", "name", name).child("parameters");
        ASSERT_TRUE(params) << name;
        EXPECT_FALSE(params.attribute("filename")) << name;  // "scheme" is not wired
        std::vector<std::string> inner;
        for (pugi::xml_node n : params.children("node")) inner.push_back(n.attribute("name").value());
        EXPECT_EQ(inner, std::vector<std::string>{"c.1"}) << name;
    }

    Reopen();
    ASSERT_EQ(OpenNodes(Outer(false, 5, "a.sms", more)), 0);
    StartFromProfile(root);
    EXPECT_TRUE(log.Has("[t] sub.c.1 deserialize a"));
    EXPECT_TRUE(log.Has("[t] sub2.c.1 deserialize b"));
    // The counters go on from the saved counts.
    ASSERT_TRUE(WaitUntil([&] {
        return Count("sink") == 5 && InnerState("c.1", "count") == "10" && InnerState("c.1", "count", "sub2") == "10";
    }));
    Stop();
}

TEST_F(NestedScheme, InnerNamesCarryTheModulesNameAsPrefix)
{
    CPluginSchemeManager m(&factory, &env, &processor);
    EXPECT_EQ(m.MangleName("x"), "x");
    EXPECT_EQ(m.UnMangleName("a.b.c"), "a.b.c");  // no prefix was added: nothing is taken off
    m.SetName("left");
    const struct {
        const char *text, *unmangled;
    } cases[] = {{"left.gain", "gain"}, {"left.c.1", "c.1"}, {"left.x.y.z", "x.y.z"}, {"a.b.c", "c"}, {"plain", "plain"}};
    for (const auto& c : cases) EXPECT_EQ(m.UnMangleName(c.text), c.unmangled) << c.text;
    EXPECT_EQ(m.MangleName("gain"), "left.gain");
    EXPECT_EQ(m.MangleName("c.1"), "left.c.1");
}

TEST_F(NestedScheme, WiredSchemeInputLoadsInDeserializeAndReloadsThroughTheGuiThread)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();  // without profile: the parameters' file is loaded by DoDeserialize
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    EXPECT_TRUE(HasInner("sub.gain"));
    for (int v = 1; v <= 3; ++v) ASSERT_EQ(SendNumber(v), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 3; }));

    // The worker only asks for the load (message 1037); it runs once the GUI thread gets to it.
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(SpinUntil([&] { return sub->LoadRequested(); }));
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    ASSERT_TRUE(WaitUntil([&] { return !sub->LoadRequested() && HasInner("sub.other"); }));
    EXPECT_TRUE(log.Has("[t] sub.gain fin"));
    EXPECT_FALSE(HasInner("sub.gain"));
    EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
    EXPECT_EQ(InnerState("c.1", "tag"), "b");  // the new modules start from the new file's settings

    for (int v = 4; v <= 6; ++v) ASSERT_EQ(SendNumber(v), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 6; }));
    EXPECT_EQ(States()["sink"]["values"], Numbers(1, 6));

    // The file that runs already, by another spelling: nothing changes.
    log.Clear();
    ASSERT_EQ(SendName(folder + "\\b"), 0);
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_FALSE(log.Has("[t] sub.other fin"));
    EXPECT_TRUE(HasInner("sub.other"));
    Stop();
}

TEST_F(NestedScheme, WiredModuleKeepsItsNodeInTheProfileSoThatItsFileLoadsAgain)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    ASSERT_EQ(SendName(Name("plain.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.pass"); }));
    processor.ThreadStop(5000);
    pugi::xml_document doc;
    pugi::xml_node root = Profile(doc);
    scheme->FinalizeNodes();

    // No inner module has a state, yet the node is there with the file that ran.
    pugi::xml_node params = root.find_child_by_attribute("node", "name", "sub").child("parameters");
    ASSERT_TRUE(params);
    EXPECT_EQ(std::string(params.attribute("filename").value()), "[schemes]/" + Name("plain.sms"));
    EXPECT_FALSE(params.child("node"));

    Reopen();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    sub = Sub();
    StartFromProfile(root);
    EXPECT_TRUE(HasInner("sub.pass"));
    EXPECT_FALSE(HasInner("sub.gain"));
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));

    // A stored name does not replace a running scheme when "reset_scheme" is off; otherwise it does, also
    // while the enclosing scheme runs.
    pugi::xml_document p;
    pugi::xml_node e = p.append_child("parameters");
    e.append_attribute("filename").set_value(Name("a.sms").c_str());
    e.append_attribute("reset_scheme").set_value("0");
    sub->DoDeserialize(e, nullptr);
    EXPECT_TRUE(HasInner("sub.pass"));
    e.remove_attribute("reset_scheme");
    sub->DoDeserialize(e, nullptr);
    EXPECT_TRUE(HasInner("sub.gain"));
    EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
    ASSERT_EQ(SendNumber(2), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 2; }));
    Stop();
}

// A name that a sender put on "scheme" before the start (from its own initialisation, or left from a script)
// is the latest word on the file, whether the start takes the file from a profile or from the scheme: it is
// loaded once the scheme runs, and the profile written at the stop names it.
TEST_F(NestedScheme, ANameSentBeforeTheStartLoadsAfterTheProfileOrTheSchemesOwnFile)
{
    for (const bool fromProfile : {true, false}) {
        SCOPED_TRACE(fromProfile ? "from a profile" : "from the scheme");
        Reopen();
        ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
        pugi::xml_document doc;
        pugi::xml_node profile = doc.append_child("profile");
        pugi::xml_node params = profile.append_child("node");
        params.append_attribute("name").set_value("sub");
        params.append_child("parameters").append_attribute("filename").set_value(Name("plain.sms").c_str());
        ASSERT_EQ(SendName(Name("b.sms")), 0);
        if (fromProfile)
            StartFromProfile(profile);
        else
            Start();
        CPluginSchemeManager* sub = Sub();
        ASSERT_TRUE(WaitNameHandled(sub));
        EXPECT_TRUE(HasInner("sub.other"));
        EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
        ASSERT_EQ(SendNumber(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
        processor.ThreadStop(5000);
        pugi::xml_document saved;
        EXPECT_EQ(std::string(Profile(saved).find_child_by_attribute("node", "name", "sub").child("parameters")
                                  .attribute("filename").value()),
                  "[schemes]/" + Name("b.sms"));
        scheme->FinalizeNodes();
    }
}

TEST_F(NestedScheme, SchemesNestTwoLevelsDeepAndTheInnerOneIsFinalisedByAReloadOfTheOuter)
{
    ASSERT_EQ(OpenNodes(Outer(true, 50, "nest.sms")), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 50; }));
    EXPECT_EQ(States()["sink"]["values"], Numbers(1, 50));
    IBasePluginInterface* deep = nullptr;
    ASSERT_EQ(sub->GetPlugin(deep, "sub.deep"), 0);
    EXPECT_TRUE(HasInner("sub.deep.pass", dynamic_cast<CPluginSchemeManager*>(deep)));

    // The worker is running when the outer load finalises the inner nested module.
    ASSERT_EQ(SendName(Name("a.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.gain"); }));
    EXPECT_TRUE(log.Has("[t] sub.deep.pass fin"));
    ASSERT_EQ(SendNumber(51), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 51; }));
    Stop();
}

TEST_F(NestedScheme, ReloadsWhilePacketsFlowNeverRaceTheWorker)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    const long before = GlobalPacketsCount();
    Start();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // A sender of its own keeps the border busy while the GUI thread replaces the inner scheme.
    std::thread sender([&] {
        COutLinkPoint* out = nullptr;
        scheme->GetOutput(out, "src", "out");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int v = 1; v <= 20000 && !stop && std::chrono::steady_clock::now() < end;) {
            CBasePacket* p = new CDoublePacket(v);
            if (out->Send(p) == 0) {
                ++v;
                ++sent;
            } else {
                delete p;
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < 16; ++i) {
        const int seen = Count("sink");
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") > seen || sent >= 20000; }));
        const std::string next = Name(i % 3 == 0 ? "b.sms" : i % 3 == 1 ? "nest.sms" : "a.sms");
        ASSERT_EQ(SendName(next), 0);
        ASSERT_TRUE(WaitUntil([&] { return sub->GetFileName() == "[schemes]/" + next; })) << i;
        EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub)) << i;
    }
    stop = true;
    sender.join();
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") > 0; }));
    // Packets inside a replaced scheme go with it; those that arrive keep their order.
    std::stringstream values(States()["sink"]["values"]);
    long long last = 0;
    for (std::string item; std::getline(values, item, ',');) {
        const long long v = std::stoll(item);
        EXPECT_GT(v, last);
        last = v;
    }
    Stop();
    EXPECT_EQ(GlobalPacketsCount(), before);
}

// The root's stall watcher looks at the queues of inner schemes as they are replaced: it never reaches a
// queue of a scheme that is gone, and the stop ends and writes the profile.
TEST_F(NestedScheme, RootSchemeStopsCleanlyAfterItsInnerSchemeWasReplacedWhilePacketsFlow)
{
    auto* root = new CRootSchemeManager(&factory, &env, &processor);
    scheme.reset(root);
    root->SetReadyFinalizeTimeout(5000);
    root->SetCloseTimeout(5000);
    root->SetStopTimeout(5000);
    root->SetStallReportTime(20);  // the watcher looks every 10 ms
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    ASSERT_EQ(root->Start(false), 0);
    int sent = 0;
    for (const char* next : {"b.sms", "nest.sms", "a.sms"}) {
        for (int i = 0; i < 8; ++i) ASSERT_EQ(SendNumber(++sent), 0);  // some still inside at the load
        ASSERT_EQ(SendName(Name(next)), 0);
        ASSERT_TRUE(WaitUntil([&] { return sub->GetFileName() == "[schemes]/" + Name(next); })) << next;
        // Rounds of the watcher over the new inner queues, while packets cross them.
        for (int i = 0; i < 8; ++i, ++sent) ASSERT_TRUE(WaitUntil([&] { return SendNumber(sent + 1) == 0; }));
        ASSERT_TRUE(WaitUntil([&] {
            const std::string values = States()["sink"]["values"];
            return values.size() > 4 && values.substr(values.rfind(',') + 1) == std::to_string(sent);
        })) << next;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_EQ(root->Stop(), 0);
    EXPECT_TRUE(root->DefaultProfileSaved());
    EXPECT_TRUE(fs::exists(root->DefaultProfileFileName()));
    EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
}

TEST_F(NestedScheme, NamesOnTheSchemeInputStayInsideTheSchemesFolder)
{
    const std::string root = SchemesFolder();
    const std::string outside = fs::weakly_canonical(root + "/../outside.sms").string();
    WriteText(outside, "<scheme>" + std::string(kPlainNodes) + "</scheme>");
    fs::create_symlink(outside, root + "/" + Name("link.sms"));
    const std::string a = fs::canonical(root + "/" + Name("a.sms")).string();
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {Name("a.sms"), true},
        {folder + "/a", true},
        {folder + "\\a.sms", true},
        {"[schemes]/" + Name("a.sms"), true},
        {a, true},
        {"../outside.sms", false},
        {folder + "/../../outside.sms", false},
        {outside, false},
        {Name("link.sms"), false},  // a link inside that leads out
        {Name("missing.sms"), false},
        {GetSVDirMacro(SVD_USER_DATA) + "/x.sms", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string path, reason;
        EXPECT_EQ(CPluginSchemeManager::ResolveInputSchemeName(c.name, path, reason), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(path, a) << c.name;
        } else {
            EXPECT_FALSE(reason.empty()) << c.name;
        }
    }

    // Through the input: refused with a log line, and the running scheme goes on.
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    ASSERT_EQ(SendName("../outside.sms"), 0);
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_TRUE(log.Has("отклонил имя схемы \"../outside.sms\": файл вне папки схем"));
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
    Stop();
}

TEST_F(NestedScheme, AFileThatDoesNotOpenLeavesALogLineAndLosesNothing)
{
    WriteText(SchemesFolder() + "/" + Name("broken.sms"), "<scheme><node name=");
    // At run time: the running scheme stays.
    {
        ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
        CPluginSchemeManager* sub = Sub();
        Start();
        ASSERT_EQ(SendName(Name("broken.sms")), 0);
        ASSERT_TRUE(WaitNameHandled(sub));
        EXPECT_TRUE(log.Has("Вложенная схема модуля \"sub\" не загружена"));
        EXPECT_TRUE(HasInner("sub.gain"));
        ASSERT_EQ(SendNumber(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
        Stop();
    }
    // From a profile: the module falls back to the file of its parameters.
    {
        Reopen();
        ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("profile");
        pugi::xml_node n = root.append_child("node");
        n.append_attribute("name").set_value("sub");
        n.append_child("parameters").append_attribute("filename").set_value(Name("missing.sms").c_str());
        StartFromProfile(root);
        EXPECT_TRUE(log.Has("загружает схему из своих параметров"));
        EXPECT_TRUE(HasInner("sub.gain"));
        Stop();
    }
    // The parameters' file damaged after the scheme was built: the enclosing scheme runs, and packets for
    // the inputs that nothing serves are skipped instead of blocking their sender.
    {
        Reopen();
        ASSERT_EQ(OpenNodes(Outer(false, 50)), 0);
        WriteText(SchemesFolder() + "/" + Name("a.sms"), "not a scheme");
        log.Clear();
        Start();
        EXPECT_TRUE(log.Has("Вложенная схема модуля \"sub\" не загружена"));
        EXPECT_EQ(Sub()->GetPluginCount(), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("src", "sent") == 50; }));
        Stop();
    }
}

// Names on "scheme" that open as documents but do not build (an unknown class, a wire to a missing link
// point), or that are refused, keep the running scheme: one log line per name however often it arrives, no
// error box, and the profile still names the running file.
TEST_F(NestedScheme, ANameThatDoesNotBuildKeepsTheRunningSchemeAndIsLoggedOncePerName)
{
    WriteInner("unknown.sms", std::string(kPlainNodes) + R"(<node name="x" class="TNoSuchClass"/>)");
    WriteInner("badwire.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="nowhere"/></output></node>
        <node name="pass" class="TTestPass"/><node name="p.out" class="TPluginSchemeOutput"/>)");
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    ASSERT_TRUE(HasInner("sub.gain"));
    log.Clear();
    int sent = 0;
    for (const std::string& name : {Name("unknown.sms"), Name("badwire.sms"), std::string("../outside.sms")})
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendName(name), 0);
            ASSERT_TRUE(WaitNameHandled(sub));
            ASSERT_EQ(SendNumber(++sent), 0);
            ASSERT_TRUE(WaitUntil([&] { return Count("sink") == sent; })) << name << "\n" << log.Text();
        }
    EXPECT_EQ(log.Count("Вложенная схема модуля \"sub\" не загружена"), 2) << log.Text();
    EXPECT_EQ(log.Count("unknown.sms"), 1) << log.Text();
    EXPECT_EQ(log.Count("TNoSuchClass"), 1) << log.Text();
    EXPECT_EQ(log.Count("badwire.sms"), 1) << log.Text();
    EXPECT_EQ(log.Count("отклонил имя схемы \"../outside.sms\""), 1) << log.Text();
    EXPECT_EQ(log.Count("Ошибка: "), 0) << log.Text();  // no error box
    EXPECT_FALSE(log.Has("[t] sub.gain fin")) << log.Text();
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    EXPECT_TRUE(HasInner("sub.gain"));
    EXPECT_FALSE(HasInner("sub.pass"));
    EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
    EXPECT_EQ(States()["sink"]["values"], Numbers(1, sent));

    // A good name still replaces it afterwards.
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.other"); }));
    processor.ThreadStop(5000);
    pugi::xml_document doc;
    const pugi::xml_node node = Profile(doc).find_child_by_attribute("node", "name", "sub");
    EXPECT_EQ(std::string(node.child("parameters").attribute("filename").value()), "[schemes]/" + Name("b.sms"));
    scheme->FinalizeNodes();
}

// Good and bad names on "scheme", some in bursts, while a sender of its own keeps the border busy: the
// running scheme is replaced only by names that build, nothing that crossed the border is lost or reordered
// outside a replaced scheme, and the tree's load is given back at the end.
TEST_F(NestedScheme, GoodAndBadNamesInTurnWhilePacketsFlowKeepAWorkingScheme)
{
    WriteInner("unknown.sms", std::string(kPlainNodes) + R"(<node name="x" class="TNoSuchClass"/>)");
    WriteInner("badwire.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="nowhere"/></output></node>
        <node name="pass" class="TTestPass"/><node name="p.out" class="TPluginSchemeOutput"/>)");
    WriteInner("self.sms", std::string(kPlainNodes) + R"(<node name="again" class="TPluginScheme"><parameters filename=")" +
                               Name("self.sms") + R"("/></node>)");
    WriteText(SchemesFolder() + "/" + Name("junk.sms"), "not a scheme");
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    const long before = GlobalPacketsCount();
    Start();
    const auto load = scheme->TreeLoad();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        COutLinkPoint* out = nullptr;
        scheme->GetOutput(out, "src", "out");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int v = 1; !stop && std::chrono::steady_clock::now() < end;) {
            CBasePacket* p = new CDoublePacket(v);
            if (out->Send(p) == 0) {
                ++v;
                ++sent;
            } else {
                delete p;
                std::this_thread::yield();
            }
        }
    });
    const std::vector<std::string> good{"a.sms", "b.sms", "nest.sms"};
    const std::vector<std::string> bad{"unknown.sms", "badwire.sms", "self.sms", "junk.sms", "missing.sms",
                                       "../outside.sms"};
    struct SJoin {
        std::atomic<bool>& stop;
        std::thread& t;
        ~SJoin()
        {
            stop = true;
            if (t.joinable()) t.join();
        }
    } join{stop, sender};
    for (int i = 0; i < 60; ++i) {
        std::string current = sub->GetFileName();
        const int seen = Count("sink");
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") > seen; })) << i;
        // A burst: bad names around a good one, queued on the input before the first is handled.
        const std::string next = Name(good[static_cast<size_t>(i) % good.size()]);
        ASSERT_EQ(SendName(Name(bad[static_cast<size_t>(i) % bad.size()])), 0);
        if (i % 2) {
            ASSERT_EQ(SendName(next), 0);
        }
        ASSERT_EQ(SendName(Name(bad[static_cast<size_t>(i + 1) % bad.size()])), 0);
        ASSERT_TRUE(WaitNameHandled(sub)) << i;
        if (i % 2) current = "[schemes]/" + next;
        ASSERT_TRUE(WaitUntil([&] { return sub->GetFileName() == current; }))
            << i << " " << sub->GetFileName() << "\n" << log.Text();
        EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub)) << i;
    }
    stop = true;
    sender.join();
    // Back on the first file, the tree holds what it held at the start: nothing counted twice or lost.
    ASSERT_EQ(SendName(Name("a.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return sub->GetFileName() == "[schemes]/" + Name("a.sms"); }));
    EXPECT_EQ(scheme->TreeLoad().marks, load.marks);
    EXPECT_EQ(scheme->TreeLoad().bytes, load.bytes);
    EXPECT_EQ(log.Count("Ошибка: "), 0) << log.Text();
    EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
    std::stringstream values(States()["sink"]["values"]);
    long long last = 0;
    for (std::string item; std::getline(values, item, ',');) {
        const long long v = std::stoll(item);
        EXPECT_GT(v, last);
        last = v;
    }
    Stop();
    scheme->Close();
    EXPECT_EQ(scheme->TreeLoad().marks, 0u);
    EXPECT_EQ(scheme->TreeLoad().bytes, 0u);
    EXPECT_EQ(GlobalPacketsCount(), before);
}

// A module whose file did not load still has its node in the profile, naming the file of its parameters,
// so that the next start tries it again.
TEST_F(NestedScheme, AModuleLeftEmptyKeepsItsNodeInTheProfile)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    WriteText(SchemesFolder() + "/" + Name("a.sms"), "not a scheme");
    Start();
    ASSERT_EQ(Sub()->GetPluginCount(), 0);
    processor.ThreadStop(5000);
    pugi::xml_document doc;
    pugi::xml_node root = Profile(doc);
    const pugi::xml_node node = root.find_child_by_attribute("node", "name", "sub");
    ASSERT_TRUE(node) << "no node for the empty module";
    EXPECT_EQ(std::string(node.child("parameters").attribute("filename").value()), Name("a.sms"));
    scheme->FinalizeNodes();

    // Mended, the file loads at the next start from that profile.
    WriteInner("a.sms", InnerNodes("gain", "a"));
    Reopen();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    StartFromProfile(root);
    EXPECT_TRUE(HasInner("sub.gain"));
    Stop();
}

// A scheme that contains itself, directly or through another, is refused with its file named instead of
// nesting until the stack runs out; so is a chain of distinct files beyond the depth limit.
TEST_F(NestedScheme, ASchemeThatContainsItselfIsRefusedWithItsName)
{
    auto nestNode = [&](const std::string& file) {
        return R"(<node name="n" class="TPluginScheme"><parameters filename=")" + Name(file) + R"("/></node>)";
    };
    {
        SCOPED_TRACE("directly: the root scheme fails as a bad file does");
        const std::string self = WriteInner("self.sms", nestNode("self.sms"));
        EXPECT_NE(scheme->Open((SchemesFolder() + "/" + self).c_str()), 0);
        EXPECT_FALSE(scheme->IsOpen());
        EXPECT_TRUE(log.Has("уже открыта выше по цепочке")) << log.Text();
        EXPECT_TRUE(log.Has("self.sms")) << log.Text();
    }
    {
        SCOPED_TRACE("through another: the outer scheme fails to open, the chain named, nothing asserted");
        log.Clear();
        const std::string x = WriteInner("x.sms", nestNode("y.sms"));
        const std::string y = WriteInner("y.sms", nestNode("x.sms"));
        EXPECT_NE(scheme->Open((SchemesFolder() + "/" + x).c_str()), 0);
        EXPECT_FALSE(scheme->IsOpen());
        EXPECT_TRUE(log.Has("уже открыта выше по цепочке")) << log.Text();
        EXPECT_TRUE(log.Has(x + " → " + SchemesFolder() + "/" + y + " → " + SchemesFolder() + "/" + x)) << log.Text();
        EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
    }
    {
        SCOPED_TRACE("a chain of distinct files deeper than the limit, refused as the outer scheme opens");
        log.Clear();
        Reopen();
        const unsigned files = CPluginSchemeManager::kMaxNestingDepth + 2;
        for (unsigned i = 0; i < files; ++i)
            WriteInner("d" + std::to_string(i) + ".sms", i + 1 < files ? nestNode("d" + std::to_string(i + 1) + ".sms") : "");
        EXPECT_NE(scheme->Open((SchemesFolder() + "/" + Name("d0.sms")).c_str()), 0);
        EXPECT_TRUE(log.Has("вложена глубже")) << log.Text();
        EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
    }
    {
        SCOPED_TRACE("a chain exactly as deep as allowed runs");
        log.Clear();
        Reopen();
        const unsigned files = CPluginSchemeManager::kMaxNestingDepth;
        for (unsigned i = 0; i < files; ++i)
            WriteInner("e" + std::to_string(i) + ".sms", i + 1 < files ? nestNode("e" + std::to_string(i + 1) + ".sms") : "");
        ASSERT_EQ(scheme->Open((SchemesFolder() + "/" + Name("e0.sms")).c_str()), 0) << log.Text();
        Start();
        EXPECT_FALSE(log.Has("вложена глубже")) << log.Text();
        EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
        Stop();
    }
}

// The bounds on tags and text hold for the whole tree a root scheme opens, siblings included: one file
// nested by several sibling modules counts as often as it is named, and a tree over a bound is refused as
// the outer scheme opens, with one message and nothing asserted; what fits runs.
TEST_F(NestedScheme, TagsAndTextAreBoundedOverTheWholeTreeOfNestedSchemes)
{
    const std::size_t bound = SVCore::SInputLimits::kMaxDocumentMarks;
    auto elements = [](std::size_t n) {
        std::string text;
        text.reserve(n * 4);
        for (std::size_t i = 0; i < n; ++i) text += "<a/>";
        return text;
    };
    // A file of one long attribute: few tags, much text.
    const std::size_t longText = SVCore::SInputLimits::kMaxSchemeBytes / 2 + 1024;
    WriteInner("900k.sms", elements(900000));
    WriteInner("long.sms", "<a text=\"" + std::string(longText, 'x') + "\"/>");
    auto siblings = [&](const std::string& file, int count) {
        std::string nodes;
        for (int i = 0; i < count; ++i)
            nodes += R"(<node name="n)" + std::to_string(i) + R"(" class="TPluginScheme"><parameters filename=")" +
                     Name(file) + R"("/></node>)";
        return nodes;
    };
    // Three siblings one level down, inside a nested scheme.
    WriteInner("three.sms", siblings("900k.sms", 3));
    const std::string marks = "схема вместе с вложенными схемами содержит больше 2097152 тегов и атрибутов";
    const std::string bytes = "схема вместе с вложенными схемами содержит больше 33554432 байт текста";
    const struct {
        std::string nodes;
        std::string refusal;  // empty: runs
    } cases[] = {
        {siblings("900k.sms", 2), ""},
        {siblings("900k.sms", 3), marks},
        {siblings("three.sms", 1), marks},
        {siblings("long.sms", 1), ""},
        {siblings("long.sms", 2), bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nodes.substr(0, 160));
        log.Clear();
        Reopen();
        const std::string root = WriteInner("root.sms", c.nodes);
        const int r = scheme->Open((SchemesFolder() + "/" + root).c_str());
        if (c.refusal.empty()) {
            ASSERT_EQ(r, 0) << log.Text();
            Start();  // the modules load their schemes as they start
            Stop();
            scheme->Close();
        } else {
            EXPECT_NE(r, 0);
            EXPECT_FALSE(scheme->IsOpen());
            EXPECT_EQ(log.Count(c.refusal), 1) << log.Text();
        }
        EXPECT_FALSE(log.Has(kContractReportHead)) << log.Text();
        EXPECT_FALSE(log.Has("Вложенная схема модуля")) << log.Text();
        // Whatever was opened and reserved was given back.
        EXPECT_EQ(scheme->TreeLoad().marks, 0u);
        EXPECT_EQ(scheme->TreeLoad().bytes, 0u);
    }
    // A chain: each file fits alone, the two below the root together do not; refused before either is built.
    log.Clear();
    Reopen();
    const std::string half = elements(bound / 2);
    WriteInner("c2.sms", half);
    WriteInner("c1.sms", half + R"(<node name="n" class="TPluginScheme"><parameters filename=")" + Name("c2.sms") +
                             R"("/></node>)");
    const std::string root = WriteInner("chain.sms", R"(<node name="n" class="TPluginScheme"><parameters filename=")" +
                                                         Name("c1.sms") + R"("/></node>)");
    EXPECT_NE(scheme->Open((SchemesFolder() + "/" + root).c_str()), 0);
    EXPECT_TRUE(log.Has(marks)) << log.Text();
}

// A class that no plug-in provides, and an inner file that is missing, are named in the log.
TEST_F(NestedScheme, MissingClassesAndInnerFilesAreNamed)
{
    EXPECT_NE(OpenNodes(R"(<node name="x" class="TNoSuchClass"/>)"), 0);
    EXPECT_TRUE(log.Has("Класс \"TNoSuchClass\" не найден")) << log.Text();
    EXPECT_TRUE(log.Has("папки \"")) << log.Text();
    log.Clear();
    EXPECT_NE(OpenNodes(Outer(false, 0, "gone.sms")), 0);  // its port cannot be wired
    EXPECT_TRUE(log.Has("gone.sms")) << log.Text();
}

// A wiring mistake or a name used twice in a nested file, at any depth, is found as the outer scheme opens:
// it does not open, and one line names the file and the reason. The same file named at run time is refused
// with one log line per name and no box; the running scheme and the profile's name stay.
TEST_F(NestedScheme, AWiringMistakeOrATwiceUsedNameAtAnyDepthRefusesTheTree)
{
    const std::string in = R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/></output></node>)";
    const std::string passOut = R"(<node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)";
    const struct {
        const char* file;
        std::string nodes;
        const char* reason;
    } cases[] = {
        {"nonode.sms", in + passOut + R"(<node name="q" class="TTestPass"><output name="out"><link node="nobody" linkpoint="in"/></output></node>)",
         "Модуль не найден"},
        {"misspelt.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="inn"/></output></node>)" + passOut,
         "Вход не найден"},
        {"noinput.sms", in + passOut + R"(<node name="q" class="TTestPass"><input name="nowhere"><link node="pass" linkpoint="out"/></input></node>)",
         "Вход не найден"},
        {"twice.sms", in + passOut + R"(<node name="pass" class="TTestSink"/>)", "Модуль с таким именем уже существует"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteInner(c.file, c.nodes);
        const std::string middle = std::string("mid-") + c.file;
        WriteInner(middle, R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(c.file) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)");
        const std::string path = SchemesFolder() + "/" + Name(c.file);
        for (const std::string& named : {std::string(c.file), middle}) {
            SCOPED_TRACE(named);
            Reopen();
            log.Clear();
            EXPECT_NE(OpenNodes(Outer(false, 0, named)), 0);
            EXPECT_FALSE(scheme->IsOpen());
            EXPECT_EQ(log.Count(path), 1) << log.Text();
            EXPECT_EQ(log.Count(c.reason), 1) << log.Text();
            EXPECT_FALSE(log.Has("Assertion")) << log.Text();
        }
        // At run time, nested one level down in the file named.
        Reopen();
        ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
        CPluginSchemeManager* sub = Sub();
        Start();
        log.Clear();
        for (int i = 1; i <= 3; ++i) {
            ASSERT_EQ(SendName(Name(middle)), 0);
            ASSERT_TRUE(WaitNameHandled(sub));
            ASSERT_EQ(SendNumber(i), 0);
            ASSERT_TRUE(WaitUntil([&] { return Count("sink") == i; })) << log.Text();
        }
        EXPECT_EQ(log.Count("Вложенная схема модуля \"sub\" не загружена"), 1) << log.Text();
        EXPECT_EQ(log.Count(path), 1) << log.Text();
        EXPECT_EQ(log.Count("Ошибка: "), 0) << log.Text();  // no error box
        EXPECT_TRUE(HasInner("sub.gain"));
        EXPECT_TRUE(PortsServeTheModulesLinkPoints(sub));
        processor.ThreadStop(5000);
        pugi::xml_document doc;
        const pugi::xml_node node = Profile(doc).find_child_by_attribute("node", "name", "sub");
        EXPECT_EQ(std::string(node.child("parameters").attribute("filename").value()), Name("a.sms"));
        scheme->FinalizeNodes();
    }
}

// A nested file may name a link point by a text of a million line breaks (written as character references, a
// few megabytes): the refusal is made one line in one pass, not by looking for the next break from the start
// each time (hundreds of thousands of breaks held the open for minutes).
TEST_F(NestedScheme, AWiringMistakeNamedByAMillionLineBreaksIsRefusedAtOnceOnOneLine)
{
    for (const char* brk : {"&#10;", "&#13;&#10;"}) {
        SCOPED_TRACE(brk);
        std::string point;
        for (int i = 0; i < 1'000'000; ++i) point += brk;
        WriteInner("breaks.sms", std::string(kPlainNodes) +
                                     R"(<node name="q" class="TTestPass"><output name="out"><link node="nobody" linkpoint=")" +
                                     point + R"("/></output></node>)");
        Reopen();
        log.Clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(OpenNodes(Outer(false, 0, "breaks.sms")), 0);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        EXPECT_FALSE(scheme->IsOpen());
        EXPECT_EQ(log.Count("Модуль не найден"), 1);
        EXPECT_EQ(log.Count(SchemesFolder() + "/" + Name("breaks.sms")), 1);
    }
}

// A file of the tree that breaks between the open and the start, at any depth, still keeps the tree from
// starting: what was built at the open is not taken for what the files hold now.
TEST_F(NestedScheme, AFileThatBreaksAfterTheOpenAtAnyDepthKeepsTheTreeFromStarting)
{
    auto nesting = [&](const char* inner) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.in"/></output></node>
            <node name="mid" class="TPluginScheme"><parameters filename=")" + Name(inner) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    const std::string broken = std::string(kPlainNodes) +
                               R"(<node name="q" class="TTestPass"><output name="out"><link node="nobody" linkpoint="in"/></output></node>)";
    for (const char* file : {"top.sms", "middle.sms", "bottom.sms"}) {
        SCOPED_TRACE(file);
        WriteInner("top.sms", nesting("middle.sms"));
        WriteInner("middle.sms", nesting("bottom.sms"));
        WriteInner("bottom.sms", kPlainNodes);
        Reopen();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "top.sms")), 0);
        WriteInner(file, broken);
        log.Clear();
        Start();
        // One box, saying why; the module stays empty rather than running half of the tree.
        EXPECT_EQ(log.Count("Ошибка: "), 1) << log.Text();
        EXPECT_EQ(log.Count("Модуль не найден"), 1) << log.Text();
        EXPECT_FALSE(HasInner("sub.mid"));
        EXPECT_FALSE(HasInner("sub.pass"));
        processor.ThreadStop(5000);
        scheme->FinalizeNodes();
    }
}

// Modules add up over the whole tree of nested schemes, each file counted every time it is nested: a tree
// over the bound is refused as its root opens, before a module is made, and a name that would take the
// running tree over it is refused at run time.
// Each module of a nested scheme is named after the nested module around it: a name of 1 MB above a file of
// 500 small modules (33 kB) took the host 2 GB, and 4,000 modules would take 16 GB. Those names count among
// the text of the tree, whose bound refuses such a tree as it opens, at any depth.
TEST_F(NestedScheme, ALongNameAboveManyModulesCountsOnceForEachOfThem)
{
    const auto passes = [](int count) {
        std::string nodes;
        for (int i = 0; i < count; ++i) nodes += "<node name=\"m" + std::to_string(i) + "\" class=\"TTestPass\"/>";
        return nodes;
    };
    WriteInner("many.sms", passes(600));
    const std::string nest = "<node name=\"" + std::string(64 << 10, 'n') + "\" class=\"TPluginScheme\"><parameters filename=\"" +
                             Name("many.sms") + "\"/></node>";
    WriteInner("around.sms", nest);
    const std::string refusal = "схема вместе с вложенными схемами содержит больше 33554432 байт текста";
    for (const std::string& file : {std::string("many.sms"), std::string("around.sms")}) {
        SCOPED_TRACE(file);
        Reopen();
        log.Clear();
        if (file == "many.sms")
            EXPECT_NE(OpenNodes(nest), 0);  // 600 names of 64 kB: 38 MB
        else
            EXPECT_NE(OpenNodes("<node name=\"outer\" class=\"TPluginScheme\"><parameters filename=\"" +
                                Name(file) + "\"/></node>"),
                      0);
        EXPECT_EQ(log.Count(refusal), 1) << log.Text().substr(0, 2000);
        EXPECT_FALSE(scheme->IsOpen());
        EXPECT_EQ(scheme->TreeLoad().bytes, 0u);
    }
    // Half as many run; a switch to the file of 600, sent to the module by name, is refused and it runs on.
    WriteInner("half.sms", passes(300));
    const std::string name(64 << 10, 'n');
    Reopen();
    log.Clear();
    ASSERT_EQ(OpenNodes("<node name=\"feed\" class=\"TTestSource\"><output name=\"text\"><link node=\"" + name +
                        "\" linkpoint=\"scheme\"/></output></node><node name=\"" + name +
                        "\" class=\"TPluginScheme\"><parameters filename=\"" + Name("half.sms") + "\"/></node>"),
              0)
        << log.Text().substr(0, 2000);
    CPluginSchemeManager* sub = Sub(name.c_str());
    ASSERT_TRUE(sub);
    Start();
    ASSERT_EQ(SendName(Name("many.sms")), 0);
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_EQ(log.Count(refusal), 1) << log.Text().substr(0, 2000);
    EXPECT_EQ(sub->GetFileName(), Name("half.sms"));
    EXPECT_TRUE(HasInner((name + ".m299").c_str(), sub));
    Stop();
    scheme->Close();
    EXPECT_EQ(scheme->TreeLoad().bytes, 0u);
}

// A profile's states for the modules inside a nested module are looked up by their own names: named after the
// nested module, each of thousands of states of modules the scheme has not held its own copy of that module's
// name (a name of 1 MB and 3,000 such states, 135 kB of profile, took the host 3 GB and 8 s).
TEST_F(NestedScheme, ManyStatesInsideAModuleOfALongNameTakeNoCopyOfItEach)
{
    const std::string name(64 << 10, 'n');
    WriteInner("memo.sms", R"(<node name="c.1" class="TTestMemo"><parameters tag="a"/></node>)");
    ASSERT_EQ(OpenNodes("<node name=\"" + name + "\" class=\"TPluginScheme\"><parameters filename=\"" + Name("memo.sms") +
                        "\"/></node>"),
              0);
    CPluginSchemeManager* sub = Sub(name.c_str());
    ASSERT_TRUE(sub);
    Start();
    pugi::xml_document p;
    pugi::xml_node e = p.append_child("parameters");
    for (int i = 0; i < 3000; ++i) {
        pugi::xml_node n = e.append_child("node");
        n.append_attribute("name") = ("x" + std::to_string(i)).c_str();
        n.append_child("parameters").append_attribute("tag") = "x";
    }
    pugi::xml_node own = e.append_child("node");
    own.append_attribute("name") = "c.1";
    own.append_child("parameters").append_attribute("tag") = "z";
    log.Clear();
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    sub->DoDeserialize(e, nullptr);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 << 10) << "kB";  // 3,000 copies of the name: 192 MB
    EXPECT_EQ(InnerState("c.1", "tag", name.c_str()), "z");
    EXPECT_EQ(log.Count("отсутствующего в схеме"), 10);
    EXPECT_EQ(log.Count("В профиле сохранены состояния ещё 2990 модулей, отсутствующих в схеме"), 1);
    Stop();
}

// The wires of a nested scheme are made between its modules as found by their own names: each of 100,000 wires
// (a 3 MB file) named both its modules in full, after a nested module named by 1 MB, and the host took 147 s to
// open it.
TEST_F(NestedScheme, ManyWiresInsideAModuleOfALongNameAreMadeAtOnce)
{
    const std::string name(256 << 10, 'n');
    std::string links;
    for (int i = 0; i < 20000; ++i) links += R"(<link node="b" linkpoint="in"/>)";
    WriteInner("wires.sms", R"(<node name="a" class="TTestSource"><output name="out">)" + links +
                                R"(</output></node><node name="b" class="TTestSink"/>)");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(OpenNodes("<node name=\"" + name + "\" class=\"TPluginScheme\"><parameters filename=\"" +
                        Name("wires.sms") + "\"/></node>"),
              0);
    Start();
    // 20,000 wires each naming two modules of 256 kB (10 GB of names, twice: as the module is made and as it
    // starts) took 3 s; now 30 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    CPluginSchemeManager* sub = Sub(name.c_str());
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->GetQueueCount(), 1);
    EXPECT_EQ(sub->GetQueue(0)->SubscribersCount(), 1);
    Stop();
}

TEST_F(NestedScheme, ModulesAreBoundedOverTheWholeTreeOfNestedSchemes)
{
    const std::size_t bound = SVCore::SInputLimits::kMaxSchemeModules;
    auto passes = [](std::size_t count, const std::string& prefix) {
        std::string nodes;
        for (std::size_t i = 1; i <= count; ++i)
            nodes += "<node name=\"" + prefix + std::to_string(i) + "\" class=\"TTestPass\"/>";
        return nodes;
    };
    const std::string refusal = "больше " + std::to_string(bound) + " модулей";
    EXPECT_NE(OpenNodes(passes(20000, "m")), 0);
    EXPECT_EQ(log.Count(refusal), 1) << log.Text();
    EXPECT_FALSE(log.Has("[t] m1 created"));

    Reopen();
    log.Clear();
    ASSERT_EQ(OpenNodes(passes(bound, "m")), 0) << log.Text();
    scheme->Close();

    // Half the bound nested twice, beside two more modules at the root.
    WriteInner("half.sms", passes(bound / 2, "h"));
    auto nest = [&](const char* name) {
        return std::string(R"(<node name=")") + name + R"(" class="TPluginScheme"><parameters filename=")" + Name("half.sms") +
               R"("/></node>)";
    };
    Reopen();
    log.Clear();
    ASSERT_EQ(OpenNodes(nest("n1")), 0) << log.Text();
    scheme->Close();
    Reopen();
    log.Clear();
    EXPECT_NE(OpenNodes(nest("n1") + nest("n2")), 0);
    EXPECT_EQ(log.Count(refusal), 1) << log.Text();
    EXPECT_FALSE(log.Has("Assertion")) << log.Text();

    // At run time, a file that fits alone but not beside what runs.
    WriteInner("over.sms", std::string(kPlainNodes) + passes(bound - 6, "o"));
    Reopen();
    log.Clear();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    ASSERT_EQ(SendName(Name("over.sms")), 0);
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_EQ(log.Count(refusal), 1) << log.Text();
    EXPECT_EQ(log.Count("Ошибка: "), 0) << log.Text();
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
    Stop();
}

// A load waits for the running inner scheme to become ready to finalise with the event loop running and
// without holding up the loads of other modules; past the time limit it goes on, with a warning that does
// not wait for the user.
TEST_F(NestedScheme, ALoadWaitingForItsSchemeToBeReadyHoldsUpNoOtherLoad)
{
    WriteInner("slow.sms", std::string(kPlainNodes) + R"(<node name="s" class="TTestSink"><parameters ready="0"/></node>)");
    const auto nested = [&](const char* name, const char* file) {
        return std::string(R"(<node name=")") + name + R"(" class="TPluginScheme"><parameters filename=")" + Name(file) +
               R"("/></node><node name="f)" + name + R"(" class="TTestSource"><output name="text"><link node=")" + name +
               R"(" linkpoint="scheme"/></output></node>)";
    };
    ASSERT_EQ(OpenNodes(nested("s1", "slow.sms") + nested("s2", "a.sms")), 0);
    CPluginSchemeManager* s1 = Sub("s1");
    CPluginSchemeManager* s2 = Sub("s2");
    s1->SetReadyFinalizeTimeout(2000);
    Start();
    ASSERT_EQ(SendOn("fs1", "text", new CStringPacket(Name("b.sms"))), 0);
    ASSERT_TRUE(WaitUntil([&] { return s1->HasPendingName(); }));
    ASSERT_EQ(SendOn("fs2", "text", new CStringPacket(Name("b.sms"))), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("s2.other", s2); })) << log.Text();
    EXPECT_EQ(s1->GetFileName(), Name("slow.sms"));
    EXPECT_TRUE(s1->HasPendingName());
    ASSERT_TRUE(WaitNameHandled(s1));
    EXPECT_TRUE(HasInner("s1.other", s1)) << log.Text();
    EXPECT_EQ(log.Count("Вышло время ожидания готовности завершения работы"), 1) << log.Text();
    EXPECT_EQ(log.Count("Ошибка"), 0) << log.Text();
    Stop();
}

namespace {

// How long each case of the switching soak runs: a few seconds in CI, longer when it is run by hand
// (SARVENA_NESTED_SWITCH_SECONDS=60).
int SwitchSeconds()
{
    const char* v = std::getenv("SARVENA_NESTED_SWITCH_SECONDS");
    const int s = v ? std::atoi(v) : 0;
    return s > 0 ? s : 3;
}

// Sends names from a list on one output at random intervals of 30-250 ms until told to stop; remembers the
// last name that went out.
struct CNameFeed {
    CNameFeed(COutLinkPoint* out, std::vector<std::string> names, unsigned seed)
        : m_out(out), m_names(std::move(names)), m_thread([this, seed] { Run(seed); })
    {
    }
    ~CNameFeed() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_last;
    }
    int Sent() const { return m_sent.load(); }

private:
    void Run(unsigned seed)
    {
        std::mt19937 random(seed);
        while (!m_stop) {
            const std::string& name = m_names[random() % m_names.size()];
            CBasePacket* p = new CStringPacket(name);
            if (m_out->Send(p) == 0) {
                std::lock_guard<std::mutex> g(m_lock);
                m_last = name;
                ++m_sent;
            } else {
                delete p;
            }
            const auto pause = std::chrono::milliseconds(30 + random() % 221);
            for (auto end = std::chrono::steady_clock::now() + pause; !m_stop && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    COutLinkPoint* m_out;
    std::vector<std::string> m_names;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_last;
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// Numbers sent as fast as the scheme takes them; the longest time in which none was taken.
struct CFlow {
    explicit CFlow(COutLinkPoint* out) : m_out(out), m_thread([this] { Run(); }) {}
    ~CFlow() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::chrono::milliseconds LongestStall() const { return std::chrono::milliseconds(m_longestMs.load()); }
    long Sent() const { return m_sent.load(); }

private:
    void Run()
    {
        auto last = std::chrono::steady_clock::now();
        for (long v = 1; !m_stop;) {
            CBasePacket* p = new CDoublePacket(static_cast<double>(v));
            const auto now = std::chrono::steady_clock::now();
            const long gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            if (gap > m_longestMs) m_longestMs = gap;
            if (m_out->Send(p) == 0) {
                ++v;
                ++m_sent;
                last = now;
            } else {
                delete p;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    COutLinkPoint* m_out;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_longestMs{0};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

}  // namespace

// Names arrive every 30-250 ms at two levels of nesting (a nested scheme whose own nested scheme is named
// through a port) and at two sibling nested modules, while numbers flow through them. Every load is served
// on its own: nothing crashes (run it under the address sanitizer), the flow never stops for a second, and
// each module ends on the last name it got.
TEST_F(NestedScheme, NamesEveryFewHundredMillisecondsAtTwoLevelsAndInSiblingsNeverStopTheFlow)
{
    // Leaves, and middle schemes whose nested module "deep" takes its names through the port p.names. A sink
    // in each leaf handles its packets in the GUI thread: a load must wait for those deliveries.
    WriteInner("leaf1.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/><link node="g" linkpoint="in"/></output></node>
        <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="g" class="TTestSink"><parameters gui="1"/></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    WriteInner("leaf2.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="x" linkpoint="in"/><link node="g" linkpoint="in"/></output></node>
        <node name="g" class="TTestSink"><parameters gui="1"/></node>
        <node name="x" class="TTestPass"><output name="out"><link node="y" linkpoint="in"/></output></node>
        <node name="y" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    auto middle = [&](const std::string& leaf, const std::string& extra) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node=")" + extra + R"(" linkpoint="in"/></output></node>
            <node name=")" + extra + R"(" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("mid1.sms", middle("leaf1.sms", "m"));
    WriteInner("mid2.sms", middle("leaf2.sms", "n"));
    const std::vector<std::string> leaves{Name("leaf1.sms"), Name("leaf2.sms")};
    const std::vector<std::string> middles{Name("mid1.sms"), Name("mid2.sms")};
    const auto feed = [](const char* node, const char* target, const char* linkpoint) {
        return std::string(R"(<node name=")") + node + R"(" class="TTestSource"><output name="text"><link node=")" + target +
               R"(" linkpoint=")" + linkpoint + R"("/></output></node>)";
    };
    const struct {
        const char* what;
        std::string nodes;
        // The feeds: node, then the module that its names reach (a nested module's name inside "sub").
        std::vector<std::pair<std::string, std::string>> feeds;
        std::vector<std::vector<std::string>> names;
    } cases[] = {
        {"two levels",
         R"(<node name="src" class="TTestSource"><output name="out"><link node="sub" linkpoint="p.in"/></output></node>
            <node name="sub" class="TPluginScheme"><parameters filename=")" + Name("mid1.sms") +
             R"("/><output name="p.out"><link node="sink" linkpoint="in"/></output></node>
            <node name="sink" class="TTestSink"/>)" + feed("fa", "sub", "scheme") + feed("fb", "sub", "p.names"),
         {{"fa", "sub"}, {"fb", "sub.deep"}},
         {middles, leaves}},
        {"siblings",
         R"(<node name="src" class="TTestSource"><output name="out"><link node="s1" linkpoint="p.in"/></output></node>
            <node name="s1" class="TPluginScheme"><parameters filename=")" + Name("leaf1.sms") +
             R"("/><output name="p.out"><link node="s2" linkpoint="p.in"/></output></node>
            <node name="s2" class="TPluginScheme"><parameters filename=")" + Name("leaf1.sms") +
             R"("/><output name="p.out"><link node="sink" linkpoint="in"/></output></node>
            <node name="sink" class="TTestSink"/>)" + feed("fa", "s1", "scheme") + feed("fb", "s2", "scheme"),
         {{"fa", "s1"}, {"fb", "s2"}},
         {leaves, leaves}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(c.nodes), 0);
        const long before = GlobalPacketsCount();
        Start();
        // The module a feed reaches, found anew: a load of the outer scheme replaces the inner one.
        auto module = [&](const std::string& name) -> CPluginSchemeManager* {
            const size_t dot = name.find('.');
            CPluginSchemeManager* top = Sub(name.substr(0, dot).c_str());
            if (dot == std::string::npos || !top) return top;
            IBasePluginInterface* m = nullptr;
            top->GetPlugin(m, name.c_str());
            return dynamic_cast<CPluginSchemeManager*>(m);
        };
        COutLinkPoint* out = nullptr;
        ASSERT_EQ(scheme->GetOutput(out, "src", "out"), 0);
        CFlow flow(out);
        std::vector<std::unique_ptr<CNameFeed>> feeds;
        for (size_t i = 0; i < c.feeds.size(); ++i) {
            COutLinkPoint* text = nullptr;
            ASSERT_EQ(scheme->GetOutput(text, c.feeds[i].first.c_str(), "text"), 0);
            feeds.push_back(std::make_unique<CNameFeed>(text, c.names[i], 17u + static_cast<unsigned>(i)));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SwitchSeconds());
        WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, SwitchSeconds() * 1000 + 1000);
        // The feeds stop one after the other, the outer one first; each module then ends on the last name it
        // got (the inner one gets a few more once the outer scheme has settled).
        for (size_t i = 0; i < feeds.size(); ++i) {
            feeds[i]->Stop();
            CPluginSchemeManager* m = module(c.feeds[i].second);
            ASSERT_NE(m, nullptr) << c.feeds[i].second;
            ASSERT_TRUE(WaitNameHandled(m)) << c.feeds[i].second;
            if (i + 1 < feeds.size()) {
                // The next feed's module may be new: let it get names of its own.
                const int sent = feeds[i + 1]->Sent();
                ASSERT_TRUE(WaitUntil([&] { return feeds[i + 1]->Sent() >= sent + 3; }));
            }
            EXPECT_GT(feeds[i]->Sent(), SwitchSeconds() * 3) << c.feeds[i].first;
            // The last name may still be on its way to the module (through the ports of the enclosing one), where
            // WaitNameHandled does not look: waited for, up to the time limit.
            const auto runsLast = [&] {
                std::error_code e1, e2;
                return fs::canonical(FormatSchemeFileName(m->GetFileName().c_str()), e1) ==
                       fs::canonical(SchemesFolder() + "/" + feeds[i]->Last(), e2);
            };
            WaitUntil([&] { return runsLast() && !m->LoadRequested() && !m->HasPendingName(); });
            EXPECT_EQ(fs::canonical(FormatSchemeFileName(m->GetFileName().c_str())),
                      fs::canonical(SchemesFolder() + "/" + feeds[i]->Last()))
                << c.feeds[i].second << "\n" << log.Text();
            EXPECT_TRUE(PortsServeLinkPointsOfTheirNames(m)) << c.feeds[i].second;
        }
        flow.Stop();
        EXPECT_LT(flow.LongestStall(), std::chrono::milliseconds(1000)) << log.Text();
        EXPECT_GT(flow.Sent(), 100);
        EXPECT_FALSE(log.Has("заняты рабочим потоком")) << log.Text();
        EXPECT_FALSE(log.Has("Assertion")) << log.Text();
        EXPECT_EQ(log.Count("Ошибка"), 0) << log.Text();
        Stop();
        scheme->Close();
        EXPECT_EQ(GlobalPacketsCount(), before);
    }
}

// A script switches a nested module to another file and then names, through a port of it, the file of the
// nested module inside: the inner module ends on the name sent last, also when that name arrives before the
// switch is served, while numbers go on through the running scheme. Named first, the switch that follows
// starts it from the new file's own name, whether the inner name was served before the switch came or not.
TEST_F(NestedScheme, AnInnerNameSentThroughAPortAfterASwitchOfTheOuterModuleIsLoadedIntoTheNewScheme)
{
    for (const char* leaf : {"leaf1.sms", "leaf2.sms", "leaf3.sms"}) WriteInner(leaf, kPlainNodes);
    auto middle = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("mid1.sms", middle("leaf1.sms"));
    WriteInner("mid2.sms", middle("leaf2.sms"));
    enum { kSwitchFirst, kInnerServedFirst, kInnerFirst };
    for (const int order : {kSwitchFirst, kInnerServedFirst, kInnerFirst}) {
        const bool switchFirst = order == kSwitchFirst;
        SCOPED_TRACE(switchFirst ? "the switch first"
                                 : order == kInnerServedFirst ? "the inner name first, served" : "the inner name first");
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "mid1.sms") +
                            R"(<node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        Start();
        CPluginSchemeManager* sub = Sub();
        auto deep = [&] {
            IBasePluginInterface* m = nullptr;
            sub->GetPlugin(m, "sub.deep");
            return dynamic_cast<CPluginSchemeManager*>(m);
        };
        // By the file's name alone: a name from the input is kept with the folder's macro.
        const auto file = [](CPluginSchemeManager* m) { return m ? fs::path(m->GetFileName()).filename().string() : ""; };
        ASSERT_EQ(file(deep()), "leaf1.sms");
        CPluginSchemeManager* old = deep();
        const auto sendInner = [&] { return SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))); };
        if (switchFirst) {
            // The GUI thread serves no message until both names are out: the worker has seen the switch
            // asked for, and has had its time with the inner name, before the switch is served.
            ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name("mid2.sms"))), 0);
            ASSERT_TRUE(SpinUntil([&] { return sub->LoadRequested(); }));
            ASSERT_EQ(sendInner(), 0);
            SpinUntil([&] { return old->LoadRequested(); }, 300);
            // Numbers go on through the running scheme meanwhile.
            ASSERT_EQ(SendNumber(1), 0);
            EXPECT_TRUE(SpinUntil([&] { return Count("sink") == 1; })) << log.Text();
        } else if (order == kInnerServedFirst) {
            ASSERT_EQ(sendInner(), 0);
            ASSERT_TRUE(WaitUntil([&] { return file(deep()) == "leaf3.sms"; }));
            ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name("mid2.sms"))), 0);
        } else {
            // Both are out before the worker has looked at either, and the GUI thread serves neither meanwhile.
            ASSERT_EQ(sendInner(), 0);
            ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name("mid2.sms"))), 0);
            SpinUntil([&] { return false; }, 300);
        }
        ASSERT_TRUE(WaitUntil([&] { return file(sub) == "mid2.sms"; }));
        ASSERT_TRUE(WaitNameHandled(sub));
                // The inner module's name may still be on its way through the port: waited for, up to the time limit.
        const std::string want = switchFirst ? "leaf3.sms" : "leaf2.sms";
        WaitUntil([&] { return file(deep()) == want; });
        ASSERT_TRUE(WaitNameHandled(deep()));
        EXPECT_EQ(file(deep()), want) << log.Text();
        EXPECT_TRUE(PortsServeLinkPointsOfTheirNames(sub));
        // Numbers keep crossing both borders.
        ASSERT_EQ(SendNumber(2), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == (switchFirst ? 2 : 1); })) << log.Text();
        Stop();
        scheme->Close();
    }
}

// The same script, with the inner name reaching the nested module inside through something in between: a
// module that passes texts on, a nested module whose own port leads to the file-name input of the nested
// module inside it (three levels), or a nested module whose own scheme passes texts on out of its output to
// that input. The innermost module ends on the name sent last.
TEST_F(NestedScheme, AnInnerNameSentAfterASwitchThroughAModuleInBetweenIsLoadedIntoTheNewScheme)
{
    for (const char* leaf : {"leaf1.sms", "leaf2.sms", "leaf3.sms"}) WriteInner(leaf, kPlainNodes);
    // p.names -> (what is in between) -> deep.scheme, deep runs the leaf.
    auto relayed = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="relay" linkpoint="in"/></output></node>
            <node name="relay" class="TTestPass"><parameters text="1"/><output name="out"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    // p.names -> mid.p.names -> deep.scheme inside mid.
    auto direct = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    auto nested = [&](const std::string& mid) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.names"/></output></node>
            <node name="mid" class="TPluginScheme"><parameters filename=")" + Name(mid) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    // p.names -> conv.p.in, and conv (a nested module whose own scheme passes texts on) -> deep.scheme.
    auto outOfANested = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="conv" linkpoint="p.in"/></output></node>
            <node name="conv" class="TPluginScheme"><parameters filename=")" + Name("passer.sms") + R"("/>
              <output name="p.out"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("passer.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="relay" linkpoint="in"/></output></node>
        <node name="relay" class="TTestPass"><parameters text="1"/><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    WriteInner("conv1.sms", outOfANested("leaf1.sms"));
    WriteInner("conv2.sms", outOfANested("leaf2.sms"));
    WriteInner("relay1.sms", relayed("leaf1.sms"));
    WriteInner("relay2.sms", relayed("leaf2.sms"));
    WriteInner("mid1.sms", direct("leaf1.sms"));
    WriteInner("mid2.sms", direct("leaf2.sms"));
    WriteInner("top1.sms", nested("mid1.sms"));
    WriteInner("top2.sms", nested("mid2.sms"));
    struct SCase {
        const char* what;
        const char *from, *to;
        std::vector<std::string> path;  // from the switched module down to the one that gets the name
    } cases[] = {
        {"through a module that passes texts on", "relay1.sms", "relay2.sms", {"deep"}},
        {"through the port of a nested module", "top1.sms", "top2.sms", {"mid", "deep"}},
        {"out of a nested module that passes texts on", "conv1.sms", "conv2.sms", {"deep"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, c.from) +
                            R"(<node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        Start();
        CPluginSchemeManager* sub = Sub();
        const auto innermost = [&] {
            CPluginSchemeManager* m = sub;
            std::string prefix = "sub";
            for (const std::string& step : c.path) {
                prefix += "." + step;
                IBasePluginInterface* next = nullptr;
                if (!m || m->GetPlugin(next, prefix.c_str()) != 0) return static_cast<CPluginSchemeManager*>(nullptr);
                m = dynamic_cast<CPluginSchemeManager*>(next);
            }
            return m;
        };
        const auto file = [](CPluginSchemeManager* m) { return m ? fs::path(m->GetFileName()).filename().string() : ""; };
        ASSERT_EQ(file(innermost()), "leaf1.sms");
        // The GUI thread serves no message until both names are out.
        ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name(c.to))), 0);
        ASSERT_TRUE(SpinUntil([&] { return sub->LoadRequested(); }));
        ASSERT_EQ(SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))), 0);
        // The worker has its time with the inner name before the switch is served.
        SpinUntil([] { return false; }, 300);
        ASSERT_TRUE(WaitUntil([&] { return file(sub) == c.to; }));
        ASSERT_TRUE(WaitNameHandled(sub));
        WaitUntil([&] { return file(innermost()) == "leaf3.sms"; });
        ASSERT_TRUE(innermost());
        ASSERT_TRUE(WaitNameHandled(innermost()));
        EXPECT_EQ(file(innermost()), "leaf3.sms") << log.Text();
        // Numbers keep crossing every border.
        ASSERT_EQ(SendNumber(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; })) << log.Text();
        Stop();
        scheme->Close();
    }
}

// A switch to a file that does not load leaves the running scheme as it is, says why in the log, and hands the
// names its ports held meanwhile on to it: the modules inside that share the port end on the name sent last.
TEST_F(NestedScheme, NamesHeldForASwitchThatFailsGoOnToTheRunningScheme)
{
    for (const char* leaf : {"leaf1.sms", "leaf3.sms"}) WriteInner(leaf, kPlainNodes);
    WriteInner("mid1.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
        <node name="p.names" class="TPluginSchemeInput"><output name="link">
            <link node="deep" linkpoint="scheme"/><link node="deep2" linkpoint="scheme"/></output></node>
        <node name="deep" class="TPluginScheme"><parameters filename=")" + Name("leaf1.sms") + R"("/>
            <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="deep2" class="TPluginScheme"><parameters filename=")" + Name("leaf1.sms") + R"("/></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    WriteInner("broken.sms", R"(<node name="a" class="NoSuchClass"/>)");
    for (const char* target : {"missing.sms", "broken.sms"}) {
        SCOPED_TRACE(target);
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "mid1.sms") +
                            R"(<node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        Start();
        CPluginSchemeManager* sub = Sub();
        const auto file = [&](const char* inner) {
            IBasePluginInterface* m = nullptr;
            sub->GetPlugin(m, (std::string("sub.") + inner).c_str());
            auto* s = dynamic_cast<CPluginSchemeManager*>(m);
            return s ? fs::path(s->GetFileName()).filename().string() : "";
        };
        ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name(target))), 0);
        ASSERT_TRUE(SpinUntil([&] { return sub->LoadRequested(); }));
        ASSERT_EQ(SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))), 0);
        ASSERT_TRUE(WaitNameHandled(sub));
        EXPECT_EQ(fs::path(sub->GetFileName()).filename().string(), "mid1.sms");
        EXPECT_NE(log.Text().find(target), std::string::npos) << log.Text();
        EXPECT_TRUE(WaitUntil([&] { return file("deep") == "leaf3.sms" && file("deep2") == "leaf3.sms"; }))
            << log.Text();
        Stop();
        scheme->Close();
    }
}

// Both names cross the border of an enclosing module on their way: the name of the file of the nested module
// inside and the switch of the module around it, through two ports. The order in which the script sent them
// holds one level further in: the inner module ends on the name sent after the switch, or on the new file's own
// choice when its name was sent first, whichever port the enclosing module serves first.
TEST_F(NestedScheme, TheOrderOfASwitchAndAnInnerNameHoldsWhenBothCrossThePortsOfTheModuleAroundThem)
{
    for (const char* leaf : {"leaf1.sms", "leaf2.sms", "leaf3.sms"}) WriteInner(leaf, kPlainNodes);
    auto middle = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("mid1.sms", middle("leaf1.sms"));
    WriteInner("mid2.sms", middle("leaf2.sms"));
    // The port of the switch comes first: the enclosing module passes on what waits there first.
    WriteInner("top.sms", R"(<node name="p.mids" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="scheme"/></output></node>
            <node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.names"/></output></node>
            <node name="mid" class="TPluginScheme"><parameters filename=")" + Name("mid1.sms") + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)");
    for (const bool switchFirst : {false, true}) {
        SCOPED_TRACE(switchFirst ? "the switch first" : "the inner name first");
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "top.sms") +
                            R"(<node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.mids"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        Start();
        CPluginSchemeManager* sub = Sub();
        const auto inner = [&](CPluginSchemeManager* s, const char* name) {
            IBasePluginInterface* m = nullptr;
            if (!s || s->GetPlugin(m, (std::string(s->Name()) + "." + name).c_str()) != 0) m = nullptr;
            return dynamic_cast<CPluginSchemeManager*>(m);
        };
        const auto mid = [&] { return inner(sub, "mid"); };
        const auto deep = [&] { return inner(mid(), "deep"); };
        const auto file = [](CPluginSchemeManager* m) { return m ? fs::path(m->GetFileName()).filename().string() : ""; };
        const auto sendSwitch = [&] { return SendOn("fa", "text", new CStringPacket(Name("mid2.sms"))); };
        const auto sendInner = [&] { return SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))); };
        // Both are out before the worker has looked at either; the GUI thread serves neither meanwhile.
        ASSERT_EQ(switchFirst ? sendSwitch() : sendInner(), 0);
        ASSERT_EQ(switchFirst ? sendInner() : sendSwitch(), 0);
        SpinUntil([] { return false; }, 200);
        ASSERT_TRUE(WaitUntil([&] { return file(mid()) == "mid2.sms"; }));
        ASSERT_TRUE(WaitNameHandled(mid()));
        const std::string want = switchFirst ? "leaf3.sms" : "leaf2.sms";
        // The inner name may still be on its way through the ports: waited for, up to the time limit.
        WaitUntil([&] { return file(deep()) == want; });
        ASSERT_TRUE(deep());
        ASSERT_TRUE(WaitNameHandled(deep()));
        EXPECT_EQ(file(deep()), want) << log.Text();
        ASSERT_EQ(SendNumber(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; })) << log.Text();
        Stop();
        scheme->Close();
    }
}

// Names for three levels sent before the start (by a script's own start-up): a switch of the nested module, a
// switch of the nested module inside it, and the file of the one inside that, each through its own port. All
// three load, in whatever order the worker first calls the ports of the enclosing module (it varies from one
// start to the next, hence the rounds): the ports pass names on in the order they came.
TEST_F(NestedScheme, NamesForThreeLevelsSentBeforeTheStartAllLoad)
{
    for (const char* leaf : {"leaf1.sms", "leaf2.sms", "leaf3.sms", "leaf4.sms"}) WriteInner(leaf, kPlainNodes);
    auto middle = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("mid1.sms", middle("leaf1.sms"));
    WriteInner("mid2.sms", middle("leaf2.sms"));
    WriteInner("mid4.sms", middle("leaf4.sms"));
    auto top = [&](const std::string& mid) {
        return R"(<node name="p.mids" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="scheme"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.names"/></output></node>
            <node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="mid" linkpoint="p.in"/></output></node>
            <node name="mid" class="TPluginScheme"><parameters filename=")" + Name(mid) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("top1.sms", top("mid1.sms"));
    WriteInner("top2.sms", top("mid2.sms"));
    for (int round = 0; round < 16; ++round) {
        const bool switchTop = round > 0;
        SCOPED_TRACE((switchTop ? "the nested module switched too, round " : "the nested module kept, round ") +
                     std::to_string(round));
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "top1.sms") +
                            R"(<node name="fs" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                               <node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.mids"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        CPluginSchemeManager* sub = Sub();
        if (switchTop) ASSERT_EQ(SendOn("fs", "text", new CStringPacket(Name("top2.sms"))), 0);
        ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name("mid4.sms"))), 0);
        ASSERT_EQ(SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))), 0);
        Start();
        const auto inner = [&](CPluginSchemeManager* s, const char* name) {
            IBasePluginInterface* m = nullptr;
            if (!s || s->GetPlugin(m, (std::string(s->Name()) + "." + name).c_str()) != 0) m = nullptr;
            return dynamic_cast<CPluginSchemeManager*>(m);
        };
        const auto file = [](CPluginSchemeManager* m) { return m ? fs::path(m->GetFileName()).filename().string() : ""; };
        const auto files = [&] {
            CPluginSchemeManager* mid = inner(sub, "mid");
            return file(sub) + " " + file(mid) + " " + file(inner(mid, "deep"));
        };
        // Each name may still be on its way through the ports: waited for, up to the time limit.
        const std::string want = switchTop ? "top2.sms mid4.sms leaf3.sms" : "top1.sms mid4.sms leaf3.sms";
        WaitUntil([&] { return files() == want; });
        EXPECT_EQ(files(), want) << log.Text();
        ASSERT_EQ(SendNumber(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; })) << log.Text();
        Stop();
        scheme->Close();
    }
}

// A module of the inner scheme that runs the host's messages in its own handler (a modal wait) while a name
// arrives: the load waits until the handler has returned, rather than taking the module down under it.
TEST_F(NestedScheme, ANameArrivingWhileAnInnerModuleRunsTheMessagesLoadsAfterItsWait)
{
    WriteInner("pumping.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/><link node="g" linkpoint="in"/></output></node>
        <node name="g" class="TTestSink"><parameters gui="1" pump="400"/></node>
        <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    ASSERT_EQ(OpenNodes(Outer(true, 0, "pumping.sms")), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    // The name is sent once the sink's handler runs the messages.
    std::atomic<int> sent{1};
    std::thread sender([&] {
        if (SpinUntil([&] { return log.Has("[t] sub.g pump"); })) sent = SendName(Name("b.sms"));
    });
    ASSERT_EQ(SendNumber(1), 0);
    const bool ended = WaitUntil([&] { return log.Has("[t] sub.g pumped") || log.Has("destroyed while pumping"); });
    sender.join();
    ASSERT_EQ(sent.load(), 0);
    ASSERT_TRUE(ended) << log.Text();
    EXPECT_FALSE(log.Has("destroyed while pumping")) << log.Text();
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_EQ(fs::canonical(FormatSchemeFileName(sub->GetFileName().c_str())),
              fs::canonical(SchemesFolder() + "/" + Name("b.sms")))
        << log.Text();
    ASSERT_EQ(SendNumber(2), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 2; })) << log.Text();
    Stop();
}

// The same for a module that waits in a loop of its own begun from a timer or a menu (a pause, a check on a
// thread of its own), not through the host's messages: under the application's loop, as in the host, the
// load waits until that loop has returned.
TEST_F(NestedScheme, ANameArrivingWhileAnInnerModuleWaitsInALoopOfItsOwnLoadsAfterItsWait)
{
    WriteInner("looping.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/><link node="g" linkpoint="in"/></output></node>
        <node name="g" class="TTestSink"><parameters gui="1" pump="400" loop="1"/></node>
        <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    ASSERT_EQ(OpenNodes(Outer(true, 0, "looping.sms")), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    std::atomic<int> sent{1};
    std::thread sender([&] {
        if (SpinUntil([&] { return log.Has("[t] sub.g pump"); })) sent = SendName(Name("b.sms"));
    });
    ASSERT_EQ(SendNumber(1), 0);
    // The application's loop, bounded; it ends once the module's wait is over (or it was taken down in it).
    QEventLoop application;
    QObject owner;
    std::function<void()> look = [&] {
        if (log.Has("[t] sub.g pumped") || log.Has("destroyed while pumping"))
            application.quit();
        else
            QTimer::singleShot(5, &owner, look);
    };
    QTimer::singleShot(5, &owner, look);
    QTimer::singleShot(10000, &owner, [&] { application.quit(); });
    application.exec();
    sender.join();
    ASSERT_EQ(sent.load(), 0);
    EXPECT_FALSE(log.Has("destroyed while pumping")) << log.Text();
    ASSERT_TRUE(log.Has("[t] sub.g pumped")) << log.Text();
    ASSERT_TRUE(WaitNameHandled(sub));
    EXPECT_TRUE(HasInner("sub.other")) << log.Text();
    ASSERT_EQ(SendNumber(2), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 2; })) << log.Text();
    Stop();
}

// A profile applied from inside such a wait (a menu reached while a module's modal loop runs the messages)
// does not replace the scheme of the module that waits: the load is refused with a line in the log.
TEST_F(NestedScheme, AProfileAppliedWhileAnInnerModuleRunsTheMessagesLeavesItsSchemeInPlace)
{
    WriteInner("pumping.sms", R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/><link node="g" linkpoint="in"/></output></node>
        <node name="g" class="TTestSink"><parameters gui="1" pump="400"/></node>
        <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)");
    ASSERT_EQ(OpenNodes(Outer(true, 0, "pumping.sms")), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("profile");
    root.append_child("node").append_attribute("name") = "sub";
    root.child("node").append_child("parameters").append_attribute("filename") = Name("b.sms").c_str();
    // Looked at every few milliseconds; applied once the sink's handler runs the messages.
    bool applied = false;
    QObject owner;
    std::function<void()> look = [&] {
        if (log.Has("[t] sub.g pump") && !log.Has("[t] sub.g pumped")) {
            applied = true;
            scheme->DeserializeNodes(root, nullptr);
        } else if (!log.Has("[t] sub.g pumped")) {
            QTimer::singleShot(2, &owner, look);
        }
    };
    QTimer::singleShot(2, &owner, look);
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return log.Has("[t] sub.g pumped") || log.Has("destroyed while pumping"); })) << log.Text();
    EXPECT_TRUE(applied);
    EXPECT_FALSE(log.Has("destroyed while pumping")) << log.Text();
    EXPECT_EQ(sub->GetFileName(), Name("pumping.sms")) << log.Text();
    EXPECT_EQ(log.Count("Вложенная схема модуля \"sub\" не загружена"), 1) << log.Text();
    ASSERT_EQ(SendNumber(2), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 2; })) << log.Text();
    Stop();
}

// A profile whose nested file has gone missing or no longer builds since it was saved is applied in part:
// the module keeps its running scheme, and the caller hears which module refused and why, not "applied".
TEST_F(NestedScheme, AProfileWhoseNestedFileNoLongerLoadsIsReportedAppliedInPart)
{
    auto* root = new CRootSchemeManager(&factory, &env, &processor);
    scheme.reset(root);
    root->SetReadyFinalizeTimeout(5000);
    root->SetCloseTimeout(5000);
    root->SetStopTimeout(5000);
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    ASSERT_EQ(root->Start(false), 0);
    const std::string saved = dir + "/with-b.svp";
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.other"); }));
    ASSERT_EQ(root->SaveProfile(saved.c_str(), nullptr), 0);

    const std::string b = SchemesFolder() + "/" + Name("b.sms");
    std::ifstream in(b, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    } cases[] = {
        {"intact", [] {}, ""},
        {"deleted", [&] { fs::remove(b); }, "невозможно открыть документ"},
        {"cut short", [&] { WriteText(b, "<scheme><node name="); }, "невозможно открыть документ"},
        {"an unknown class", [&] { WriteInner("b.sms", R"(<node name="x" class="TNoSuchClass"/>)"); }, "не построена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(b, good);
        ASSERT_EQ(SendName(Name("a.sms")), 0);
        ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.gain"); }));
        ASSERT_TRUE(WaitNameHandled(sub));
        c.damage();
        const int r = root->OpenProfile(saved.c_str(), nullptr);
        if (!*c.reason) {
            EXPECT_EQ(r, 0) << root->LastProfileError();
            EXPECT_TRUE(HasInner("sub.other"));
            continue;
        }
        EXPECT_EQ(r, CRootSchemeManager::kProfileNotWhole);
        const std::string& why = root->LastProfileError();
        EXPECT_NE(why.find("Вложенная схема модуля \"sub\" не загружена"), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The running scheme stays and carries packets.
        EXPECT_TRUE(HasInner("sub.gain"));
        EXPECT_FALSE(HasInner("sub.other"));
    }
    WriteText(b, good);
    const int before = Count("sink");
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == before + 1; })) << log.Text();

    // The default profile at the next start, its file damaged meanwhile: the log says so, and the module runs
    // the file of its parameters.
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return HasInner("sub.other"); }));
    ASSERT_TRUE(WaitNameHandled(sub));
    ASSERT_EQ(root->Stop(), 0);
    ASSERT_TRUE(root->DefaultProfileSaved());
    root->Close();
    WriteText(b, "<scheme><node name=");
    log.Clear();
    root = new CRootSchemeManager(&factory, &env, &processor);
    scheme.reset(root);
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    ASSERT_EQ(root->Start(true), 0);
    EXPECT_TRUE(log.Has("применён не полностью: Вложенная схема модуля \"sub\" не загружена")) << log.Text();
    EXPECT_FALSE(log.Has("Применён профиль по умолчанию")) << log.Text();
    EXPECT_TRUE(HasInner("sub.gain"));
    ASSERT_EQ(root->Stop(), 0);
}

// A damaged or hostile profile may name one large broken file for every nested module of a scheme: each read and
// parsed it whole again (a thousand modules held the opening 30 s, and the time grew with their number). Within
// one application of a profile the loads that fail count what they read; past one tree's worth of text no more
// named files are read, each module saying so, and the modules keep the schemes they run.
TEST_F(NestedScheme, AProfileNamingOneLargeBrokenFileForManyModulesReadsItABoundedNumberOfTimes)
{
    constexpr int kModules = 8;
    auto* root = new CRootSchemeManager(&factory, &env, &processor);
    scheme.reset(root);
    root->SetReadyFinalizeTimeout(5000);
    root->SetCloseTimeout(5000);
    root->SetStopTimeout(5000);
    std::string feed = R"(<node name="feed" class="TTestSource"><output name="text">)", subs;
    for (int i = 0; i < kModules; ++i) {
        const std::string sub = "sub" + std::to_string(i);
        feed += R"(<link node=")" + sub + R"(" linkpoint="scheme"/>)";
        subs += R"(<node name=")" + sub + R"(" class="TPluginScheme"><parameters filename=")" + Name("plain.sms") +
                R"("/></node>)";
    }
    ASSERT_EQ(OpenNodes(feed + "</output></node>" + subs), 0);
    ASSERT_EQ(root->Start(false), 0);
    const std::string saved = dir + "/broken.svp";
    ASSERT_EQ(root->SaveProfile(saved.c_str(), nullptr), 0);
    // Within the size bound of schemes, but never closed: the whole of it is read before it fails.
    const std::string element = R"(<node name="x"/>)";
    std::string big = "<scheme>";
    big.reserve((SVCore::SInputLimits::kMaxSchemeBytes / 5) * 3);
    while (big.size() + element.size() < (SVCore::SInputLimits::kMaxSchemeBytes / 5) * 3) big += element;
    WriteText(SchemesFolder() + "/" + Name("big.sms"), big);
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        ASSERT_TRUE(doc.Open(saved));
        int named = 0;
        for (pugi::xpath_node x : doc.Doc().select_nodes("/profile/node[starts-with(@name,'sub')]/parameters")) {
            x.node().attribute("filename").set_value(Name("big.sms").c_str());
            ++named;
        }
        ASSERT_EQ(named, kModules);
        ASSERT_TRUE(doc.Save(saved));
    }
    log.Clear();
    EXPECT_EQ(root->OpenProfile(saved.c_str(), nullptr), CRootSchemeManager::kProfileNotWhole);
    // Three fifths of the bound each: the second read passes it.
    EXPECT_EQ(log.Count("невозможно открыть документ"), 2) << log.Text();
    EXPECT_EQ(log.Count("не прочитан: загрузки вложенных схем"), kModules - 2) << log.Text();
    for (int i = 0; i < kModules; ++i) {
        const std::string sub = "sub" + std::to_string(i);
        EXPECT_TRUE(HasInner((sub + ".pass").c_str(), Sub(sub.c_str()))) << sub;
    }
    // The bound holds for one application only: the next one reads the file again (its refusal is logged once
    // per module and name by then), twice.
    log.Clear();
    EXPECT_EQ(root->OpenProfile(saved.c_str(), nullptr), CRootSchemeManager::kProfileNotWhole);
    EXPECT_EQ(log.Count("не прочитан: загрузки вложенных схем"), kModules - 2) << log.Text();
    ASSERT_EQ(root->Stop(), 0);
}

// A script holds the nested module's automation object while a name on the wire switches its file under
// packet flow: the object stays usable, answers with the new file's inner names, and the old ones are gone.
TEST_F(NestedScheme, AScriptsObjectOfTheNestedModuleFollowsTheFileItRuns)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    auto plugin = [](IAutomationObject* o, const char* name) {
        Variant r;
        return o->GetProperty("Plugin", VariantArgs{Variant(std::string(name))}, r);
    };
    Variant held;
    ASSERT_EQ(scheme->GetAutomationInterface()->GetProperty("Plugin", VariantArgs{Variant(std::string("sub"))}, held),
              S_OK);
    AutoPtr<IAutomationObject> nested = held.AsObject();
    ASSERT_TRUE(nested);
    EXPECT_NE(plugin(nested.Get(), "gain"), E_INVALIDARG);
    EXPECT_EQ(plugin(nested.Get(), "other"), E_INVALIDARG);
    EXPECT_EQ(plugin(nested.Get(), "sub.gain"), E_INVALIDARG);  // inner names go without the prefix

    auto pass = [&](int from, int to) {
        for (int v = from; v <= to; ++v) {
            ASSERT_EQ(SendNumber(v), 0);
            ASSERT_TRUE(WaitUntil([&] { return Count("sink") == v; }));
        }
    };
    pass(1, 3);
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(WaitUntil([&] { return !sub->LoadRequested() && HasInner("sub.other"); }));
    pass(4, 6);
    EXPECT_EQ(States()["sink"]["values"], Numbers(1, 6));
    EXPECT_EQ(plugin(nested.Get(), "gain"), E_INVALIDARG);
    EXPECT_NE(plugin(nested.Get(), "other"), E_INVALIDARG);
    EXPECT_EQ(nested->GetTypeName(), "ISchemeManager");
    Stop();
}

// Hostile names on "scheme" (from a sender of the scheme: a script, a remote client): paths nested or climbing
// thousands of levels, bytes that are no UTF-8, a NUL, and hundreds of names of tens of kilobytes each. Each is
// refused with its reason and the running scheme goes on; a name longer than a path is quoted by its beginning
// and remembered so: each was logged whole and kept among the refused names, megabytes on megabytes.
TEST_F(NestedScheme, HostileNamesOnTheSchemeInputAreRefusedWithinBoundsAndTheSchemeGoesOn)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    CPluginSchemeManager* sub = Sub();
    Start();
    std::string deep, climbing;
    for (int i = 0; i < 100000; ++i) deep += "a/", climbing += "../";
    const std::string odd[] = {deep, climbing, "\xff\xfe/\x80.sms", std::string("a\0b.sms", 7), std::string(70000, '/')};
    for (const std::string& name : odd) {
        ASSERT_EQ(SendName(name), 0);
        ASSERT_TRUE(WaitNameHandled(sub));
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(SendName("Ж" + std::string(64000, 'x') + std::to_string(i)), 0);
        ASSERT_TRUE(WaitNameHandled(sub));
    }
    EXPECT_EQ(log.Count("отклонил имя схемы"), 6) << log.Text().substr(0, 4000);
    EXPECT_EQ(log.Count("имя длиннее пути к файлу"), 4);
    EXPECT_EQ(log.Count("отклонил имя схемы \"Жxxx"), 1);
    EXPECT_LT(log.Text().size(), 64000u) << "names logged whole";
    EXPECT_EQ(sub->GetFileName(), Name("a.sms"));
    ASSERT_EQ(SendNumber(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
    Stop();
}

// Names sent before the start (by a script's own start-up) to a nested module and, through its port, to the
// nested module inside it are the latest word on both files, whether the start takes them from a profile or
// from the schemes: both load once the scheme runs, the inner name into the outer module's new scheme, and
// the profile written at the stop names both.
TEST_F(NestedScheme, NamesSentBeforeTheStartToAModuleAndToTheModuleInsideItWinOverTheProfileAndTheSchemes)
{
    for (const char* leaf : {"leaf1.sms", "leaf2.sms", "leaf3.sms"}) WriteInner(leaf, kPlainNodes);
    auto middle = [&](const std::string& leaf) {
        return R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="p.in"/></output></node>
            <node name="p.names" class="TPluginSchemeInput"><output name="link"><link node="deep" linkpoint="scheme"/></output></node>
            <node name="deep" class="TPluginScheme"><parameters filename=")" + Name(leaf) + R"("/>
              <output name="p.out"><link node="p.out" linkpoint="link"/></output></node>
            <node name="p.out" class="TPluginSchemeOutput"/>)";
    };
    WriteInner("mid1.sms", middle("leaf1.sms"));
    WriteInner("mid2.sms", middle("leaf2.sms"));
    for (int variant = 0; variant < 4; ++variant) {
        const bool fromProfile = variant & 1, outerName = variant & 2;
        SCOPED_TRACE(std::string(fromProfile ? "from a profile" : "from the schemes") +
                     (outerName ? ", both modules named" : ", the inner module named"));
        Reopen();
        log.Clear();
        ASSERT_EQ(OpenNodes(Outer(false, 0, "mid1.sms") +
                            R"(<node name="fa" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                               <node name="fb" class="TTestSource"><output name="text"><link node="sub" linkpoint="p.names"/></output></node>)"),
                  0);
        // The profile keeps the first middle scheme with another leaf than its own.
        pugi::xml_document doc;
        pugi::xml_node profile = doc.append_child("profile");
        pugi::xml_node p = profile.append_child("node");
        p.append_attribute("name").set_value("sub");
        pugi::xml_node pp = p.append_child("parameters");
        pp.append_attribute("filename").set_value(Name("mid1.sms").c_str());
        pugi::xml_node d = pp.append_child("node");
        d.append_attribute("name").set_value("deep");
        d.append_child("parameters").append_attribute("filename").set_value(Name("leaf2.sms").c_str());
        if (outerName) {
            ASSERT_EQ(SendOn("fa", "text", new CStringPacket(Name("mid2.sms"))), 0);
        }
        ASSERT_EQ(SendOn("fb", "text", new CStringPacket(Name("leaf3.sms"))), 0);
        if (fromProfile) {
            StartFromProfile(profile);
        } else {
            Start();
        }
        CPluginSchemeManager* sub = Sub();
        auto deep = [&] {
            IBasePluginInterface* m = nullptr;
            sub->GetPlugin(m, "sub.deep");
            return dynamic_cast<CPluginSchemeManager*>(m);
        };
        const auto file = [](CPluginSchemeManager* m) { return m ? fs::path(m->GetFileName()).filename().string() : ""; };
        // The inner name crosses the port once the outer module runs the file it ends on.
        WaitUntil([&] { return file(deep()) == "leaf3.sms"; });
        ASSERT_TRUE(WaitNameHandled(sub));
        ASSERT_TRUE(WaitNameHandled(deep()));
        EXPECT_EQ(file(sub), outerName ? "mid2.sms" : "mid1.sms");
        EXPECT_EQ(file(deep()), "leaf3.sms") << log.Text();
        processor.ThreadStop(5000);
        pugi::xml_document saved;
        pugi::xml_node sp = Profile(saved).find_child_by_attribute("node", "name", "sub").child("parameters");
        EXPECT_EQ(fs::path(sp.attribute("filename").value()).filename().string(), outerName ? "mid2.sms" : "mid1.sms");
        EXPECT_EQ(fs::path(sp.find_child_by_attribute("node", "name", "deep").child("parameters").attribute("filename").value())
                      .filename()
                      .string(),
                  "leaf3.sms");
        scheme->FinalizeNodes();
        scheme->Close();
    }
}

// A default profile naming a file that is not there at start (a folder mounted later): the module runs the file
// of its parameters meanwhile, and the profile written at the stop still names the user's file with its
// states, so that the next start runs it again once it is back. A name on "scheme" is a new choice.
TEST_F(NestedScheme, AProfilesFileMissingAtStartStaysTheChoiceUntilANameLoadsAnother)
{
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    Start();
    ASSERT_EQ(SendName(Name("b.sms")), 0);
    ASSERT_TRUE(WaitNameHandled(Sub()));
    pugi::xml_document first;
    const pugi::xml_node profile = Profile(first);
    Stop();
    const std::string b = SchemesFolder() + "/" + Name("b.sms");
    fs::rename(b, b + ".away");

    Reopen();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    StartFromProfile(profile);
    EXPECT_TRUE(HasInner("sub.gain"));  // the file of its parameters runs meanwhile
    pugi::xml_document second;
    const pugi::xml_node kept = Profile(second);
    const auto named = [](pugi::xml_node profile) {
        return std::string(profile.find_child_by_attribute("node", "name", "sub").child("parameters").attribute("filename").value());
    };
    EXPECT_EQ(named(kept), "[schemes]/" + Name("b.sms"));
    EXPECT_EQ(kept.find_child_by_attribute("node", "name", "sub").child("parameters")
                  .find_child_by_attribute("node", "name", "c.1").child("parameters").attribute("tag").value(),
              std::string("b"));
    Stop();

    // The file is back: the next start runs it.
    fs::rename(b + ".away", b);
    Reopen();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    StartFromProfile(kept);
    EXPECT_TRUE(HasInner("sub.other"));
    Stop();

    // Missing again, and then a name sent at run time: the new choice is what the profile names.
    fs::rename(b, b + ".away");
    Reopen();
    ASSERT_EQ(OpenNodes(Outer(true, 0)), 0);
    StartFromProfile(kept);
    ASSERT_EQ(SendName(Name("plain.sms")), 0);
    ASSERT_TRUE(WaitNameHandled(Sub()));
    pugi::xml_document third;
    EXPECT_EQ(named(Profile(third)), "[schemes]/" + Name("plain.sms"));
    Stop();
}
