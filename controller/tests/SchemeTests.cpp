/*
 * Tests opening schemes from file through the fixture. It covers how a short name resolves to a
 * file in the schemes folder and that modules are built in file order and found by name as the
 * list changes. It checks that each kind of broken file logs one error box, returns its code and
 * leaves nothing open. It also covers how repeated wires and their queues are merged, and when a
 * second Open keeps the scheme already open. Module lifetimes are followed through the trace lines
 * the test modules log when they are created and destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Assert.h"
#include "LinkPoint.h"
#include "PacketQueue.h"
#include "SchemeFixture.h"
#include "SvTexts.h"
#include "XMLDocument.h"

using namespace ctltest;
namespace fs = std::filesystem;

namespace {

// Two modules with one wire, from src's "out" to sink's "in".
const char* kSourceSink = R"(
  <node name="src" class="TTestSource"><parameters count="0"/>
    <output name="out"><link node="sink" linkpoint="in"/></output>
  </node>
  <node name="sink" class="TTestSink"/>)";

// Live test modules, counted from their traces.
int LiveModules(const CLogRecorder& log)
{
    // Each creation trace adds one and each destruction trace subtracts one, so zero means every
    // module created was also destroyed.
    int n = 0;
    for (const auto& t : log.Traces()) {
        if (t.find(" created") != std::string::npos) ++n;
        if (t.find(" destroy") != std::string::npos) --n;
    }
    return n;
}

}  // namespace

TEST_F(SchemeFixture, ASchemeNameIsLookedForInTheSchemesFolderWithEachExtension)
{
    // Wiped and recreated so that files left by an earlier run cannot change which extension wins.
    const std::string folder = SchemesFolder() + "/resolve";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Compressed as the document class writes it.
    SVCore::CXMLDocument doc;
    doc.New("scheme").append_attribute("name") = "сжатая";
    doc.SetCompression(true);
    ASSERT_TRUE(doc.Save(folder + "/demo.smz"));
    // With only the .smz file present, the short name resolves to it.
    EXPECT_EQ(FormatSchemeFileName("resolve/demo"), folder + "/demo.smz");
    ASSERT_EQ(scheme->Open("resolve/demo"), 0);
    EXPECT_EQ(scheme->GetDescription(), "сжатая");

    WriteText(folder + "/demo.ssz", "<scheme/>");
    // A .ssz file does not beat the .smz, but a .sms written next does: .sms is preferred, then
    // .smz, and .ssz never wins over .smz.
    EXPECT_EQ(FormatSchemeFileName("resolve/demo"), folder + "/demo.smz");
    WriteText(folder + "/demo.sms", "<scheme/>");
    EXPECT_EQ(FormatSchemeFileName("resolve/demo"), folder + "/demo.sms");
    // A name with an extension is never extended; outside the schemes folder the name is a path.
    EXPECT_EQ(FormatSchemeFileName("resolve/demo.x"), "resolve/demo.x");
    const std::string here = Write("local.sms", "<scheme/>");
    // A path outside the schemes folder with ".sms" stripped still resolves back to that file.
    EXPECT_EQ(FormatSchemeFileName(here.substr(0, here.size() - 4).c_str()), here);
}

TEST_F(SchemeFixture, OpenReadsTheSchemeAttributesAndBuildsTheModulesInFileOrder)
{
    // Written b before a, so file order differs from alphabetical order and index 0 must be b.
    ASSERT_EQ(OpenNodes(R"(<node name="b" class="TTestSink"/><node name="a" class="TTestSource"/>)"), 0);
    EXPECT_EQ(scheme->GetDescription(), "test");
    EXPECT_EQ(scheme->GetVersion(), 3);
    ASSERT_EQ(scheme->GetPluginCount(), 2);
    IBasePluginInterface* m = nullptr;
    ASSERT_EQ(scheme->GetPlugin(m, 0u), 0);
    EXPECT_STREQ(m->Name(), "b");
    EXPECT_STREQ(m->ClassName(), "TTestSink");
    // A failed lookup returns -6 and clears the out pointer.
    EXPECT_EQ(scheme->GetPlugin(m, "nobody"), -6);
    EXPECT_EQ(m, nullptr);
    COutLinkPoint* out = nullptr;
    CInLinkPoint* in = nullptr;
    EXPECT_EQ(scheme->GetOutput(out, "a", "out"), 0);
    // A name that is not an output of the module gives -8, one that is not an input gives -7, and
    // an unknown module gives -6.
    EXPECT_EQ(scheme->GetOutput(out, "a", "in"), -8);
    EXPECT_EQ(scheme->GetInput(in, "b", "text"), 0);
    EXPECT_EQ(scheme->GetInput(in, "b", "out"), -7);
    EXPECT_EQ(scheme->GetInput(in, "c", "in"), -6);
}

// Modules are found by name through every change of the list: made, made twice under one name, deleted,
// closed and opened again.
TEST_F(SchemeFixture, ModulesAreFoundByNameAfterEveryChangeOfTheList)
{
    std::string nodes;
    // Fifty sinks named m0 to m49.
    for (int i = 0; i < 50; ++i) nodes += "<node name=\"m" + std::to_string(i) + "\" class=\"TTestSink\"/>";
    ASSERT_EQ(OpenNodes(nodes), 0);
    IBasePluginInterface* m = nullptr;
    IBasePluginInterface* made = nullptr;
    // The duplicate is refused with its own code, and the count stays at 50.
    EXPECT_EQ(scheme->CreatePluginInstance(made, "TTestSink", "m7", pugi::xml_node()), SVA_ERROR_DUPLICATE_NAME);
    EXPECT_EQ(scheme->GetPluginCount(), 50);
    ASSERT_EQ(scheme->CreatePluginInstance(made, "TTestSource", "extra", pugi::xml_node()), 0);
    EXPECT_EQ(scheme->DeletePluginInstance("m7"), 0);
    // The second delete of the same name reports not found.
    EXPECT_EQ(scheme->DeletePluginInstance("m7"), SVA_ERROR_MODULE_NOT_FOUND);
    // Covers the first, deleted, last, newly made, never made and empty names.
    for (const auto& [name, found] : std::vector<std::pair<std::string, bool>>{
             {"m0", true}, {"m7", false}, {"m49", true}, {"extra", true}, {"m50", false}, {"", false}}) {
        EXPECT_EQ(scheme->GetPlugin(m, name.c_str()) == 0, found) << name;
        if (found) EXPECT_STREQ(m->Name(), name.c_str());
    }
    ASSERT_EQ(scheme->CreatePluginInstance(made, "TTestSink", "m7", pugi::xml_node()), 0);
    ASSERT_EQ(scheme->GetPlugin(m, "m7"), 0);
    // The freed name can be reused, and the lookup returns the new instance rather than a stale
    // entry.
    EXPECT_EQ(m, made);
    scheme->Close();
    // Close empties the name lookup as well as the module list.
    EXPECT_EQ(scheme->GetPlugin(m, "m0"), SVA_ERROR_MODULE_NOT_FOUND);
    // A new file that reuses m0 with another class must find the new module, and m1 must not
    // survive from the old scheme.
    ASSERT_EQ(OpenNodes(R"(<node name="m0" class="TTestSource"/>)", "other.sms"), 0);
    ASSERT_EQ(scheme->GetPlugin(m, "m0"), 0);
    EXPECT_STREQ(m->ClassName(), "TTestSource");
    EXPECT_EQ(scheme->GetPlugin(m, "m1"), SVA_ERROR_MODULE_NOT_FOUND);
}

TEST_F(SchemeFixture, ABrokenSchemeShowsItsErrorBoxReturnsItsCodeAndLeavesNothingOpen)
{
    const std::string src = R"(<node name="src" class="TTestSource"/>)";
    const std::string sink = R"(<node name="sink" class="TTestSink"/>)";
    struct Case {
        const char* what;
        std::string file;  // scheme text, or the whole file when it does not start with '<node'
        int code;
        std::string box;   // expected error box text; "%P" stands for the file path
    } cases[] = {
        {"not XML", "this is not xml <", -1, "Невозможно открыть документ \"%P\""},
        {"not a scheme", "<profile/>", -1, "Невозможно открыть документ \"%P\""},
        {"no name", src + R"(<node class="TTestSink"/>)", -1, "Не задано имя или класс узла схемы."},
        {"no class", src + R"(<node name="sink"/>)", -1, "Не задано имя или класс узла схемы."},
        {"unknown class", src + R"(<node name="x" class="TNoSuch"/>)", -1,
         "Ошибка при создании модуля \"x\" класса \"TNoSuch\""},
        {"refused library's class", src + R"(<node name="x" class=""/>)", -1, "Не задано имя или класс узла схемы."},
        {"duplicate name", src + R"(<node name="src" class="TTestSink"/>)", -12,
         "Ошибка при создании модуля \"src\" класса \"TTestSink\""},
        {"missing input", sink + R"(<node name="src" class="TTestSource"><output name="out"><link node="sink" linkpoint="nope"/></output></node>)",
         -7, "Ошибка привязки входа \"nope\" узла \"sink\"\r\n к выходу \"out\" узла \"src\":\r\n" + GetErrorDescription(-7)},
        {"missing output", sink + R"(<node name="src" class="TTestSource"><output name="nope"><link node="sink" linkpoint="in"/></output></node>)",
         -8, "Ошибка привязки входа \"in\" узла \"sink\"\r\n к выходу \"nope\" узла \"src\":\r\n" + GetErrorDescription(-8)},
        {"missing module", src + R"(<node name="sink" class="TTestSink"><input name="in"><link node="ghost" linkpoint="out"/></input></node>)",
         -6, "Ошибка привязки выхода \"out\" узла \"ghost\"\r\n к входу \"in\" узла \"sink\":\r\n" + GetErrorDescription(-6)},
        {"wire to itself", R"(<node name="p" class="TTestPass"><output name="out"><link node="p" linkpoint="in"/></output></node>)",
         -9, "Ошибка привязки входа \"in\" узла \"p\"\r\n к выходу \"out\" узла \"p\":\r\n" + GetErrorDescription(-9)},
        {"no common class", sink + R"(<node name="src" class="TTestSource"><output name="text"><link node="sink" linkpoint="in"/></output></node>)",
         -9, "Ошибка привязки входа \"in\" узла \"sink\"\r\n к выходу \"text\" узла \"src\":\r\n" + GetErrorDescription(-9)},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        // Cases that start with "<node" are wrapped in a scheme element; any other case is written
        // as the whole file.
        const bool whole = c.file.rfind("<node", 0) != 0;
        // A '%1' in the path must reach the box as it is.
        const std::string path = Write("bad" + std::to_string(i++) + "%1.sms",
                                       whole ? c.file : "<scheme>" + c.file + "</scheme>");
        std::string box = c.box;
        // %P is replaced once by the real path, for example ".../bad0%1.sms", so the expected text
        // keeps the literal %1.
        if (auto p = box.find("%P"); p != std::string::npos) box.replace(p, 2, path);
        EXPECT_EQ(scheme->Open(path.c_str()), c.code);
        // Exactly one error line is logged for each failed open.
        EXPECT_EQ(log.Count("Ошибка: " + box), 1);
        // After the failure no modules, queues, open state or file name remain, and every module
        // created before the failure has been destroyed.
        EXPECT_EQ(scheme->GetPluginCount(), 0);
        EXPECT_EQ(scheme->GetQueueCount(), 0);
        EXPECT_FALSE(scheme->IsOpen());
        EXPECT_EQ(scheme->GetFileName(), "");
        EXPECT_EQ(LiveModules(log), 0);
        // A second Open does not report success for the broken scheme.
        EXPECT_EQ(scheme->Open(path.c_str()), c.code);
    }
}

TEST_F(SchemeFixture, TheFirstWireOfAnOutputFixesItsQueueAndAWireWrittenTwiceIsMadeOnce)
{
    ASSERT_EQ(OpenNodes(R"(
      <node name="src" class="TTestSource"><parameters count="3"/>
        <output name="out"><link node="a" linkpoint="in" queue="3"/><link node="b" linkpoint="in" queue="50"/></output>
      </node>
      <node name="a" class="TTestSink"/>
      <node name="b" class="TTestSink"><input name="in"><link node="src" linkpoint="out"/></input></node>
      <node name="c" class="TTestSource"><output name="out"><link node="a" linkpoint="in" queue="25"/></output></node>)"),
              0);
    // One queue for each output that has wires, src.out's first and then c.out's; b's input link
    // restates the src-to-b wire and adds none.
    ASSERT_EQ(scheme->GetQueueCount(), 2);
    EXPECT_EQ(scheme->GetQueue(0)->GetQueueSize(), 10);
    EXPECT_EQ(scheme->GetQueue(0)->SubscribersCount(), 2);  // b's second link makes no second reader
    // c.out's single wire gives its queue size of 25.
    EXPECT_EQ(scheme->GetQueue(1)->GetQueueSize(), 25);
    // The repeated src-to-b wire is logged as already made rather than failing the open.
    EXPECT_TRUE(log.Has("уже создана"));

    Start();
    // Three values must reach both sinks; the wait polls serialised state, so it relies on the
    // processor thread running.
    ASSERT_TRUE(WaitUntil([&] { return Count("b") == 3 && Count("a") == 3; }));
    EXPECT_EQ(States()["b"]["values"], "1,2,3");
    Stop();
}

// A scheme of a megabyte (a module named by 1 MB and 2,000 copies of one of its wires) wrote 2 GB to the log
// and the console, a line quoting the name for each copy: 17 s, growing with the name's length times the copies.
TEST_F(SchemeFixture, AWireWrittenThousandsOfTimesIsNamedTenTimesAndTheRestCounted)
{
    // A 16384-character name and 1000 copies of one wire: the first copy makes the wire, ten
    // repeats are logged by name, and the remaining 1000 − 1 − 10 = 989 are counted in one line.
    const std::string name(16384, 'n');
    std::string links;
    for (int i = 0; i < 1000; ++i) links += R"(<link node="a" linkpoint="in"/>)";
    ASSERT_EQ(OpenNodes("<node name=\"" + name + "\" class=\"TTestSource\"><output name=\"out\">" + links +
                        "</output></node><node name=\"a\" class=\"TTestSink\"/>"),
              0);
    ASSERT_EQ(scheme->GetQueueCount(), 1);
    EXPECT_EQ(scheme->GetQueue(0)->SubscribersCount(), 1);
    EXPECT_EQ(log.Count("уже создана"), 10);
    EXPECT_EQ(log.Count("В схеме повторно записаны ещё 989 связей"), 1);
}

TEST_F(SchemeFixture, OpeningTheSameResolvedPathAgainDoesNothingAShortNameReopens)
{
    const std::string path = Write("same.sms", std::string("<scheme>") + kSourceSink + "</scheme>");
    // Drops ".sms" to get the short name.
    const std::string shortName = path.substr(0, path.size() - 4);
    // A short name is stored as given, so it never equals the resolved path: each Open reopens.
    ASSERT_EQ(scheme->Open(shortName.c_str()), 0);
    EXPECT_EQ(scheme->Open(shortName.c_str()), 0);
    // The second Open with the short name closes and rebuilds the scheme, so src has been
    // destroyed once.
    EXPECT_EQ(log.Count("[t] src destroy"), 1);
    EXPECT_EQ(scheme->GetFileName(), shortName);
    // The full path differs from the stored short name, so this opens again and destroys src a
    // second time; opening the same full path once more leaves the count at 2.
    EXPECT_EQ(scheme->Open(path.c_str()), 0);
    EXPECT_EQ(log.Count("[t] src destroy"), 2);
    EXPECT_EQ(scheme->Open(path.c_str()), 0);
    EXPECT_EQ(log.Count("[t] src destroy"), 2);
    // The scheme stays open with both modules after the skipped reopen.
    EXPECT_EQ(scheme->GetPluginCount(), 2);
}
