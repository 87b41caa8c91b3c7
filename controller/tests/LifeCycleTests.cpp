/*
 * Runs schemes of test modules through SchemeFixture and checks their life cycle. It covers packet
 * flow through pass modules to sinks in the worker and GUI threads, the order of creation,
 * initialisation, finalisation and destruction, saving and restoring module states, and how Close
 * waits for GUI deliveries. Results come from the "[t]" traces in the log recorder and from the
 * states the sinks report. Only picks the traces of one step, Numbers builds the expected value
 * lists, and CLostPostProcessor makes GUI posts that never arrive.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Assert.h"
#include "LinkPoint.h"
#include "PacketQueue.h"
#include "Packets.h"
#include "SchemeFixture.h"

using namespace ctltest;

namespace {

// Keeps traces that end in the step and strips the step and the space before it, e.g. "A init"
// with step "init" gives "A". A trace no longer than the step is skipped by the size test.
std::vector<std::string> Only(const std::vector<std::string>& traces, const std::string& step)
{
    std::vector<std::string> r;
    for (const auto& t : traces)
        if (t.size() > step.size() && t.compare(t.size() - step.size(), step.size(), step) == 0)
            r.push_back(t.substr(0, t.size() - step.size() - 1));
    return r;
}

// Numbers(1, 3) gives "1,2,3", the comma-joined form the sinks report; when from exceeds to, the
// result is "".
std::string Numbers(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i) s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}

// Fails to post on purpose, as if the message were lost: the delivery stays pending until Close gives up.
class CLostPostProcessor : public CProcessor {
protected:
    // Reporting success without posting makes the processor count the delivery as pending,
    // although the GUI thread never receives it.
    bool PostToGui(unsigned, uintptr_t, intptr_t) override { return true; }
};

const std::string& kSourceSinkNodes()
{
    // Built once on first use: a source with count 0, linked to one sink.
    static const std::string nodes = R"(
      <node name="src" class="TTestSource"><parameters count="0"/>
        <output name="out"><link node="sink" linkpoint="in"/></output></node>
      <node name="sink" class="TTestSink"/>)";
    return nodes;
}

}  // namespace

TEST_F(SchemeFixture, PacketsRunFromSourceThroughAChainToEverySinkInOrder)
{
    // Small queues everywhere, so that senders are refused and woken again many times.
    ASSERT_EQ(OpenNodes(R"(
      <node name="src" class="TTestSource"><parameters count="500"/>
        <output name="out"><link node="p1" linkpoint="in"/><link node="gui" linkpoint="in"/></output>
      </node>
      <node name="p1" class="TTestPass"><output name="out"><link node="p2" linkpoint="in"/></output></node>
      <node name="p2" class="TTestPass"><output name="out"><link node="p3" linkpoint="in"/></output></node>
      <node name="p3" class="TTestPass"><output name="out"><link node="sink" linkpoint="in"/></output></node>
      <node name="sink" class="TTestSink"/>
      <node name="gui" class="TTestSink"><parameters gui="1"/></node>
      <node name="late" class="TTestSink"><parameters nohandler="1"/>
        <input name="in"><link node="p3" linkpoint="out"/></input></node>)"),
              0);
    // The global packet count is taken before Start, so after Stop the test can check that every
    // packet made for the run was freed.
    const long packetsBefore = GlobalPacketsCount();
    Start();
    // The wait is up to 60 seconds. "late" has no handler and is linked from its own input element
    // to p3, yet it must still get all 500 values.
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 500 && Count("gui") == 500 && Count("late") == 500; }, 60000));
    const auto states = States();
    EXPECT_EQ(states.at("sink").at("values"), Numbers(1, 500));
    EXPECT_EQ(states.at("gui").at("values"), Numbers(1, 500));
    EXPECT_EQ(states.at("late").at("values"), Numbers(1, 500));
    // gui="1" puts the sink's handling on the GUI thread. ThreadTag hashes the thread id the same
    // way the modules do, so the tags compare equal.
    EXPECT_EQ(states.at("gui").at("thread"), ThreadTag());   // handled in the GUI thread
    EXPECT_NE(states.at("sink").at("thread"), ThreadTag());  // handled in the worker
    // Every module is ready to finalise once all packets have arrived.
    EXPECT_TRUE(scheme->WaitForModulesReadyFinalize());
    Stop();
    EXPECT_EQ(GlobalPacketsCount(), packetsBefore);
}

TEST_F(SchemeFixture, ModulesAreInitialisedInFileOrderAndFinalisedAndDestroyedInReverse)
{
    ASSERT_EQ(OpenNodes(R"(<node name="A" class="TTestSink"/><node name="B" class="TTestSink"/>
                           <node name="C" class="TTestSink"/>)"),
              0);
    Start();
    Stop();
    // Close after Stop destroys the modules; creation and init follow file order A, B, C, while
    // fin and destroy run C, B, A.
    scheme->Close();
    const auto traces = log.Traces();
    EXPECT_EQ(Only(traces, "created"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Only(traces, "init"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Only(traces, "fin"), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(Only(traces, "destroy"), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(scheme->GetPluginCount(), 0);
    EXPECT_EQ(scheme->GetDescription(), "test");  // kept until the next Open
}

TEST_F(SchemeFixture, APacketQueuedBeforeInitialisationIsAnnouncedByIt)
{
    ASSERT_EQ(OpenNodes(kSourceSinkNodes()), 0);
    COutLinkPoint* out = nullptr;
    ASSERT_EQ(scheme->GetOutput(out, "src", "out"), 0);
    ASSERT_EQ(out->Send(new CDoublePacket(42)), 0);  // nobody is initialised: no notification yet
    // Start's initialisation then announces the packet already waiting, so the sink receives 42.
    EXPECT_EQ(processor.PendingCount(), 0u);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Count("sink") == 1; }));
    EXPECT_EQ(States()["sink"]["values"], "42");
    Stop();
}

TEST_F(SchemeFixture, SettingsFromTheSchemeAreAppliedOnlyWhenAsked)
{
    const std::string nodes = R"(<node name="A" class="TTestSink"><parameters tag="a"/></node>
                                 <node name="B" class="TTestSink"/>)";
    ASSERT_EQ(OpenNodes(nodes), 0);
    // With false, the modules' parameters are not applied, so A gives no "deserialize a" trace.
    ASSERT_EQ(scheme->InitializeNodes(&env, false), 0);
    EXPECT_TRUE(Only(log.Traces(), "deserialize a").empty());
    // FinalizeNodes needs the initialised flag; without it, it reports an already finalised scheme
    // and finalises nothing, as the twice-finalising test shows.
    scheme->SetInitialized(true);
    scheme->FinalizeNodes();
    // With true, A's tag "a" is applied and traced. B has no parameters element, so there is only
    // one deserialize line.
    ASSERT_EQ(scheme->InitializeNodes(&env, true), 0);
    EXPECT_EQ(Only(log.Traces(), "deserialize a"), std::vector<std::string>{"A"});
    EXPECT_EQ(log.Count("deserialize"), 1);  // B has no parameters element
    scheme->SetInitialized(true);
    scheme->FinalizeNodes();
}

TEST_F(SchemeFixture, ModuleStatesGoToAndComeFromAProfile)
{
    ASSERT_EQ(OpenNodes(R"(<node name="A" class="TTestSink"/><node name="quiet" class="TTestSink"><parameters noserialize="1"/></node>
                           <node name="B" class="TTestSource"/>)"),
              0);
    pugi::xml_document doc;
    pugi::xml_node profile = doc.append_child("profile");
    // Each module that saves state writes a node element with parameters. "quiet" (noserialize)
    // writes none, so only A and B are listed.
    EXPECT_EQ(scheme->SerializeNodes(profile, nullptr), 0);
    std::vector<std::string> written;
    for (pugi::xml_node n : profile.children("node")) {
        written.push_back(n.attribute("name").value());
        EXPECT_TRUE(n.child("parameters"));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"A", "B"}));

    // The input profile holds four cases. A has no parameters and is skipped; "ghost" names no
    // module and is logged. "quiet" throws, and its exception text is logged, while B takes tag
    // "restored". The call still returns 0.
    pugi::xml_node in = doc.append_child("in");
    in.append_child("node").append_attribute("name") = "A";  // no parameters: skipped silently
    auto ghost = in.append_child("node");
    ghost.append_attribute("name") = "ghost";
    ghost.append_child("parameters");
    auto bad = in.append_child("node");
    bad.append_attribute("name") = "quiet";
    bad.append_child("parameters").append_attribute("throw") = "1";
    auto good = in.append_child("node");
    good.append_attribute("name") = "B";
    good.append_child("parameters").append_attribute("tag") = "restored";
    EXPECT_EQ(scheme->DeserializeNodes(in, nullptr), 0);
    EXPECT_TRUE(log.Has("В профиле сохранено состояние модуля \"ghost\", отсутствующего в схеме"));
    EXPECT_EQ(log.Count("Ошибка: Исключение при десериализации модуля \"quiet\":\r\nstate refused"), 1);
    EXPECT_EQ(Only(log.Traces(), "deserialize restored"), std::vector<std::string>{"B"});

    // An entry with no name logs one failed check but still returns 0, while a null node returns
    // -1.
    in.append_child("node").append_child("parameters");
    EXPECT_EQ(scheme->DeserializeNodes(in, nullptr), 0);  // an unnamed entry is reported
    EXPECT_EQ(log.Count("CSchemeManager::DeserializeNodes: !sNodeName.empty()"), 1);
    EXPECT_EQ(scheme->DeserializeNodes(pugi::xml_node(), nullptr), -1);

    // When the only module saves nothing, SerializeNodes returns -1 and writes no child.
    ASSERT_EQ(OpenNodes(R"(<node name="q" class="TTestSink"><parameters noserialize="1"/></node>)", "quiet.sms"), 0);
    pugi::xml_node none = doc.append_child("none");
    EXPECT_EQ(scheme->SerializeNodes(none, nullptr), -1);
    EXPECT_FALSE(none.first_child());
}

// A damaged profile that holds the states of a hundred thousand modules the scheme has not names the first ten
// in the log and counts the rest in one line, instead of a line for each; the modules it has take their states.
TEST_F(SchemeFixture, StatesOfModulesTheSchemeHasNotAreNamedUpToTenAndCounted)
{
    ASSERT_EQ(OpenNodes(R"(<node name="B" class="TTestSource"/>)"), 0);
    pugi::xml_document doc;
    pugi::xml_node in = doc.append_child("profile");
    // B's state comes after ghost50000, so the known module must be found in the middle of a long
    // run of unknown names.
    for (int i = 0; i < 100000; ++i) {
        pugi::xml_node ghost = in.append_child("node");
        ghost.append_attribute("name") = ("ghost" + std::to_string(i)).c_str();
        ghost.append_child("parameters");
        if (i == 50000) {
            pugi::xml_node good = in.append_child("node");
            good.append_attribute("name") = "B";
            good.append_child("parameters").append_attribute("tag") = "restored";
        }
    }
    EXPECT_EQ(scheme->DeserializeNodes(in, nullptr), 0);
    // Only ghost0 to ghost9 are named, 10 lines in all, and the other 99990 are counted in one
    // summary line.
    EXPECT_EQ(log.Count("отсутствующего в схеме"), 10);
    EXPECT_TRUE(log.Has("В профиле сохранено состояние модуля \"ghost9\", отсутствующего в схеме"));
    EXPECT_EQ(log.Count("В профиле сохранены состояния ещё 99990 модулей, отсутствующих в схеме"), 1);
    EXPECT_EQ(Only(log.Traces(), "deserialize restored"), std::vector<std::string>{"B"});
}

// States without a module's name (a damaged profile) are reported once, however many there are, and the
// named states among them are taken.
TEST_F(SchemeFixture, StatesWithoutANameAreReportedOnce)
{
    ASSERT_EQ(OpenNodes(R"(<node name="B" class="TTestSource"/>)"), 0);
    pugi::xml_document doc;
    pugi::xml_node in = doc.append_child("profile");
    for (int i = 0; i < 100000; ++i) {
        in.append_child("node").append_child("parameters");
        if (i == 50000) {
            pugi::xml_node good = in.append_child("node");
            good.append_attribute("name") = "B";
            good.append_child("parameters").append_attribute("tag") = "restored";
        }
    }
    // One more assert report after the call means that the 100000 unnamed entries gave a single
    // report, not one each.
    const unsigned long reports = AssertReportCount();
    scheme->DeserializeNodes(in, nullptr);
    EXPECT_EQ(AssertReportCount(), reports + 1);
    EXPECT_EQ(log.Count("Не определено имя модуля в профиле"), 1);
    EXPECT_EQ(Only(log.Traces(), "deserialize restored"), std::vector<std::string>{"B"});
}

TEST_F(SchemeFixture, FinalisingTwiceReportsAndFinalisesNothing)
{
    ASSERT_EQ(OpenNodes(kSourceSinkNodes()), 0);
    Start();
    Stop();
    // After Stop the scheme counts as finalised, and clearing the log leaves only the lines of the
    // second FinalizeNodes.
    log.Clear();
    const unsigned long reports = AssertReportCount();
    EXPECT_EQ(scheme->FinalizeNodes(), 0);
    EXPECT_EQ(AssertReportCount(), reports + 1);
    EXPECT_TRUE(log.Has("m_bInitialized\n(Схема уже финализирована)"));
    EXPECT_TRUE(Only(log.Traces(), "fin").empty());
}

TEST_F(SchemeFixture, TheReadyToFinaliseWaitEndsInTime)
{
    ASSERT_EQ(OpenNodes(R"(<node name="slow" class="TTestSink"><parameters ready="0"/></node>
                           <node name="fast" class="TTestSink"/>)"),
              0);
    // With a 100 ms limit, "slow" (ready 0) never becomes ready, so the wait gives up. Reopening
    // with only "fast" lets it succeed.
    scheme->SetReadyFinalizeTimeout(100);
    EXPECT_FALSE(scheme->WaitForModulesReadyFinalize());
    EXPECT_TRUE(log.Has("Ожидание готовности схемы к завершению..."));
    EXPECT_TRUE(log.Has("Схема не готова к завершению!"));
    ASSERT_EQ(OpenNodes(R"(<node name="fast" class="TTestSink"/>)", "fast.sms"), 0);
    EXPECT_TRUE(scheme->WaitForModulesReadyFinalize());
    EXPECT_TRUE(log.Has("Схема готова к завершению"));
}

TEST_F(SchemeFixture, CloseWaitsForAPostedGuiDeliveryAndAStaleOneNeverReachesAClosedScheme)
{
    const std::string nodes = std::string(R"(
      <node name="src" class="TTestSource"><parameters count="1"/>
        <output name="out"><link node="gui" linkpoint="in"/></output></node>
      <node name="gui" class="TTestSink"><parameters gui="1"/></node>)");
    // Spins for up to 10 seconds, yielding without processing messages, until a GUI delivery is
    // pending. Not pumping keeps that delivery posted but not yet run.
    auto posted = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (processor.GuiPendingCount() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return processor.GuiPendingCount() > 0;
    };

    // Closed while running: Close keeps the messages flowing until the delivery has run.
    ASSERT_EQ(OpenNodes(nodes), 0);
    Start();
    ASSERT_TRUE(posted());
    // Close processes messages until the pending delivery has run, then destroys gui and src in
    // reverse file order.
    scheme->Close();
    EXPECT_EQ(Only(log.Traces(), "destroy"), (std::vector<std::string>{"gui", "src"}));
    // The worker outlives Close in this half and is stopped here.
    processor.ThreadStop(5000);

    // Stopped with the message already posted, then closed: the message arrives after the subscriber has
    // gone and is ignored.
    ASSERT_EQ(OpenNodes(nodes, "again.sms"), 0);
    Start();
    ASSERT_TRUE(posted());
    Stop();
    scheme->Close();
    // Two rounds of message processing let the stale message be delivered after the subscriber has
    // gone.
    platform::ProcessMessages();
    platform::ProcessMessages();
}

TEST_F(SchemeFixture, PacketsOfALibrarysOwnClassAreGoneBeforeTheLibraryIsUnloaded)
{
    // The sink never reads; the source (created last, destroyed first) is the only module of its library.
    ASSERT_EQ(OpenNodes(R"(<node name="sink" class="TTestSink"><parameters nohandler="1"/></node>
      <node name="src" class="TTestSource"><parameters count="5" local="1"/>
        <output name="out"><link node="sink" linkpoint="in"/></output></node>)"),
              0);
    const long before = GlobalPacketsCount();
    IBasePluginInterface* src = nullptr;
    ASSERT_EQ(scheme->GetPlugin(src, "src"), 0);
    // src sends 5 packets of its library's own class into the queue of a sink that never reads,
    // and the count grows by 5.
    src->DoProcess();  // sends without being initialised: the packets wait in the queue
    EXPECT_EQ(GlobalPacketsCount(), before + 5);
    // Close must free those 5 packets before it unloads the source's library, so the count is back
    // to its start value.
    scheme->Close();
    EXPECT_EQ(GlobalPacketsCount(), before);
}

TEST(SchemeClose, AGuiDeliveryThatNeverArrivesDoesNotHoldCloseForEver)
{
    EnsureGuiThread();
    CLogRecorder log;
    CHeadlessEnvironment env;
    CLostPostProcessor processor;
    CModulesFactory factory(PluginDir().c_str(), &env, &processor);
    CSchemeManager scheme(&factory, &env, &processor);
    const std::string path = ScratchDir("lostpost") + "/s.sms";
    WriteText(path, R"(<scheme>
      <node name="src" class="TTestSource"><parameters count="1"/>
        <output name="out"><link node="gui" linkpoint="in"/></output></node>
      <node name="gui" class="TTestSink"><parameters gui="1"/></node></scheme>)");
    ASSERT_EQ(scheme.Open(path.c_str()), 0);
    // Initialising and starting the worker directly, without the fixture, sends the source's one
    // packet towards the GUI sink. With CLostPostProcessor, that delivery never arrives.
    ASSERT_EQ(scheme.InitializeNodes(&env, true), 0);
    ASSERT_TRUE(processor.ThreadStart());
    ASSERT_TRUE(WaitUntil([&] { return processor.GuiPendingCount() > 0; }));
    // A 50 limit lets Close stop waiting for the lost delivery and still destroy both modules.
    scheme.SetCloseTimeout(50);
    scheme.Close();
    EXPECT_EQ(scheme.GetPluginCount(), 0);
    EXPECT_EQ(log.Count("destroy"), 2);
    processor.ThreadStop(5000);
}
