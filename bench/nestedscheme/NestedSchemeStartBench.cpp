// Opening a scheme whose modules nest other schemes and starting it: the cost of checking and building the
// whole tree as each nested module registers and starts, for a deep chain and for a wide tree, up to the
// bounds on nesting depth and on modules in a tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ControllerTestUtil.h"
#include "Environment.h"
#include "LinkPoint.h"
#include "Packets.h"
#include "ModulesFactory.h"
#include "Processor.h"
#include "SchemeManager.h"
#include "SvFolders.h"

using namespace ctltest;

namespace {

std::string Folder()
{
    return GetSVDir(SVD_SCHEMES) + "/bench-nested";
}

// `passes` pass-through modules in a row between the ports, then `fan` nested modules that all name `inner`
// (none when `inner` is empty).
std::string LevelFile(const std::string& name, int passes, int fan, const std::string& inner)
{
    std::string nodes = R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="q0" linkpoint="in"/></output></node>)";
    for (int i = 0; i < passes; ++i) {
        const std::string next = i + 1 < passes ? "q" + std::to_string(i + 1) : "p.out";
        const std::string point = i + 1 < passes ? "in" : "link";
        nodes += "<node name=\"q" + std::to_string(i) + "\" class=\"TTestPass\"><output name=\"out\"><link node=\"" +
                 next + "\" linkpoint=\"" + point + "\"/></output></node>";
    }
    for (int k = 0; !inner.empty() && k < fan; ++k)
        nodes += "<node name=\"n" + std::to_string(k) + "\" class=\"TPluginScheme\"><parameters filename=\"bench-nested/" +
                 inner + "\"/></node>";
    nodes += R"(<node name="p.out" class="TPluginSchemeOutput"/>)";
    WriteText(Folder() + "/" + name, "<scheme name=\"" + name + "\" version=\"3\">" + nodes + "</scheme>");
    return name;
}

// Levels 1..depth below a root scheme, each level's file nesting the next `fan` times; returns the root's
// path and the count of modules in the tree.
// The deepest level holds `bottom` pass-through modules.
std::string WriteTree(int depth, int passes, int fan, int bottom, long& modules)
{
    std::string inner;
    long below = 0;
    for (int level = depth; level >= 1; --level) {
        const std::string name = "d" + std::to_string(depth) + "p" + std::to_string(passes) + "f" + std::to_string(fan) +
                                 "b" + std::to_string(bottom) + "l" + std::to_string(level) + ".sms";
        const int n = level == depth ? bottom : passes;
        LevelFile(name, n, inner.empty() ? 0 : fan, inner);
        below = n + 2 + (inner.empty() ? 0 : fan * (1 + below));
        inner = name;
    }
    modules = 1 + below;
    const std::string root = Folder() + "/root-" + inner;
    WriteText(root, "<scheme name=\"root\" version=\"3\"><node name=\"top\" class=\"TPluginScheme\"><parameters "
                    "filename=\"bench-nested/" + inner + "\"/></node></scheme>");
    return root;
}

struct SHost {
    CHeadlessEnvironment env;
    CProcessor processor;
    CModulesFactory factory{PluginDir().c_str(), &env, &processor};
};

// Opens the root scheme, starts it (every nested scheme is opened as its module starts), stops and closes it.
void BM_OpenAndStartNested(benchmark::State& state)
{
    EnsureGuiThread();
    const int depth = int(state.range(0)), passes = int(state.range(1)), fan = int(state.range(2));
    const int bottom = state.range(3) > 0 ? int(state.range(3)) : passes;
    long modules = 0;
    const std::string root = WriteTree(depth, passes, fan, bottom, modules);
    static SHost* host = new SHost;  // one set of loaded plug-in libraries for the whole run
    for (auto _ : state) {
        auto scheme = std::make_unique<CSchemeManager>(&host->factory, &host->env, &host->processor);
        scheme->SetReadyFinalizeTimeout(5000);
        scheme->SetCloseTimeout(5000);
        if (scheme->Open(root.c_str()) != 0 || scheme->InitializeNodes(&host->env, true) != 0) {
            state.SkipWithError("the tree did not open");
            break;
        }
        scheme->SetInitialized(true);
        // The worker serves what the started modules ask for, as in a running host.
        host->processor.ThreadStart();
        host->processor.ThreadStop(5000);
        scheme->FinalizeNodes();
        scheme->Close();
    }
    state.counters["modules"] = double(modules);
}
BENCHMARK(BM_OpenAndStartNested)
    ->ArgNames({"depth", "passes", "fan", "bottom"})
    ->Args({2, 8, 1, 0})
    ->Args({8, 8, 1, 0})
    ->Args({15, 8, 1, 0})      // the deepest chain the bound on nesting lets open
    ->Args({15, 250, 1, 0})    // and with ~4000 modules
    ->Args({1, 4000, 1, 0})    // one wide level
    ->Args({15, 1, 1, 4000})   // the deepest chain with ~4000 modules at its end
    ->Args({4, 1, 1, 4000})
    ->Args({8, 2, 2, 0})       // a file nested twice at every level
    ->Args({9, 2, 2, 0})       // the same, near the bound on modules
    ->Args({5, 2, 4, 0})       // four times at every level
    ->Args({10, 1, 2, 0})      // twice at every level, at the bound on modules
    ->Args({2, 2, 60, 0})      // wide: 60 × 60 nested modules
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Numbers sent through a nested module whose scheme has as many input ports as the argument says besides the
// one they take: each packet that reaches the module makes it look at its ports, which should cost time in
// proportion to them, not to their square.
void BM_NumbersThroughAModuleOfManyPorts(benchmark::State& state)
{
    EnsureGuiThread();
    const int ports = int(state.range(0));
    constexpr int kNumbers = 1000;
    std::string inner = R"(<node name="p.in" class="TPluginSchemeInput"><output name="link"><link node="pass" linkpoint="in"/></output></node>
        <node name="pass" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
        <node name="p.out" class="TPluginSchemeOutput"/>)";
    for (int k = 0; k < ports; ++k)
        inner += "<node name=\"q" + std::to_string(k) + "\" class=\"TPluginSchemeInput\"/>";
    const std::string name = "ports" + std::to_string(ports) + ".sms";
    WriteText(Folder() + "/" + name, "<scheme name=\"" + name + "\" version=\"3\">" + inner + "</scheme>");
    const std::string root = Folder() + "/root-" + name;
    WriteText(root, "<scheme name=\"root\" version=\"3\"><node name=\"src\" class=\"TTestSource\"><parameters count=\"" +
                        std::to_string(kNumbers) +
                        "\"/><output name=\"out\"><link node=\"sub\" linkpoint=\"p.in\"/></output></node>"
                        "<node name=\"sub\" class=\"TPluginScheme\"><parameters filename=\"bench-nested/" + name +
                        "\"/><output name=\"p.out\"><link node=\"sink\" linkpoint=\"in\"/></output></node>"
                        "<node name=\"sink\" class=\"TTestSink\"/></scheme>");
    static SHost* host = new SHost;
    const auto received = [](CSchemeManager& scheme) {
        pugi::xml_document doc;
        pugi::xml_node top = doc.append_child("profile");
        scheme.SerializeNodes(top, nullptr);
        for (pugi::xml_node n : top.children("node"))
            if (std::string(n.attribute("name").value()) == "sink")
                return n.child("parameters").attribute("count").as_int();
        return 0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto scheme = std::make_unique<CSchemeManager>(&host->factory, &host->env, &host->processor);
        scheme->SetReadyFinalizeTimeout(5000);
        scheme->SetCloseTimeout(5000);
        if (scheme->Open(root.c_str()) != 0 || scheme->InitializeNodes(&host->env, true) != 0) {
            state.SkipWithError("the scheme did not open");
            break;
        }
        state.ResumeTiming();
        scheme->SetInitialized(true);
        host->processor.ThreadStart();
        if (!WaitUntil([&] { return received(*scheme) == kNumbers; }, 600000))
            state.SkipWithError("the numbers did not all arrive");
        state.PauseTiming();
        host->processor.ThreadStop(5000);
        scheme->FinalizeNodes();
        scheme->Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_NumbersThroughAModuleOfManyPorts)->Arg(10)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Numbers waiting on every input port of a nested module whose ports all lead to the file-name input of a
// nested module inside (so that each keeps its place in the order of arrival), sent before the start to the
// ports in the reverse of the module's order: the ports pass them on in the order they came, which should cost
// time in proportion to the ports for each packet, not to their cube.
void BM_WaitingPacketsOnManyPortsThatCarryNames(benchmark::State& state)
{
    EnsureGuiThread();
    const int ports = int(state.range(0));
    WriteText(Folder() + "/carry-leaf.sms",
              R"(<scheme name="carry-leaf" version="3"><node name="p.in" class="TPluginSchemeInput"/></scheme>)");
    std::string inner = R"(<node name="deep" class="TPluginScheme"><parameters filename="bench-nested/carry-leaf.sms"/></node>
        <node name="s" class="TTestSink"/>)";
    for (int k = 0; k < ports; ++k)
        inner += "<node name=\"q" + std::to_string(k) +
                 "\" class=\"TPluginSchemeInput\"><output name=\"link\"><link node=\"deep\" linkpoint=\"scheme\"/>"
                 "<link node=\"s\" linkpoint=\"in\"/></output></node>";
    const std::string name = "carry" + std::to_string(ports) + ".sms";
    WriteText(Folder() + "/" + name, "<scheme name=\"" + name + "\" version=\"3\">" + inner + "</scheme>");
    std::string outer =
        "<node name=\"sub\" class=\"TPluginScheme\"><parameters filename=\"bench-nested/" + name + "\"/></node>";
    for (int k = 0; k < ports; ++k)
        outer += "<node name=\"f" + std::to_string(k) + "\" class=\"TTestSource\"><output name=\"out\"><link node=\"sub\" "
                 "linkpoint=\"q" + std::to_string(k) + "\"/></output></node>";
    const std::string root = Folder() + "/root-" + name;
    WriteText(root, "<scheme name=\"root\" version=\"3\">" + outer + "</scheme>");
    static SHost* host = new SHost;
    const auto received = [](CSchemeManager& scheme) {
        pugi::xml_document doc;
        pugi::xml_node top = doc.append_child("profile");
        scheme.SerializeNodes(top, nullptr);
        int count = 0;
        for (const pugi::xpath_node& n : top.select_nodes("//node[@name='s' or @name='sub.s']/parameters"))
            count += n.node().attribute("count").as_int();
        return count;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto scheme = std::make_unique<CSchemeManager>(&host->factory, &host->env, &host->processor);
        scheme->SetReadyFinalizeTimeout(5000);
        scheme->SetCloseTimeout(5000);
        if (scheme->Open(root.c_str()) != 0 || scheme->InitializeNodes(&host->env, true) != 0) {
            state.SkipWithError("the scheme did not open");
            break;
        }
        for (int k = ports - 1; k >= 0; --k) {
            COutLinkPoint* out = nullptr;
            if (scheme->GetOutput(out, ("f" + std::to_string(k)).c_str(), "out") != 0 ||
                out->Send(new CDoublePacket(k)) != 0)
                state.SkipWithError("a number was not sent");
        }
        state.ResumeTiming();
        scheme->SetInitialized(true);
        host->processor.ThreadStart();
        if (!WaitUntil([&] { return received(*scheme) >= ports; }, 600000))
            state.SkipWithError("the numbers did not all arrive");
        state.PauseTiming();
        host->processor.ThreadStop(5000);
        scheme->FinalizeNodes();
        scheme->Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WaitingPacketsOnManyPortsThatCarryNames)
    ->Arg(10)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
// The scheme files go to a folder of their own under the temporary folder, not to the user's schemes.
int main(int argc, char** argv)
{
    if (!std::getenv("SARVENA_ROOT"))
        setenv("SARVENA_ROOT", (std::filesystem::temp_directory_path() / "sarvena_bench_nested").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
