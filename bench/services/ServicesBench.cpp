// Columnar's merge of two 10,001-row (x, y) tables whose x axes half overlap (a sweep and the same sweep
// shifted by half its span): the merge alone, and a whole module step with the tables' copies fed through
// the queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <Environment.h>
#include <Log.h>
#include <Packets.h>

#include "Journo.h"

#include "Columnar.h"
#include "QueueRig.h"

namespace {

constexpr int kRows = 10001;

CDoubleMatrix* Table(double start)
{
    auto* m = new CDoubleMatrix(2, kRows);
    for (int r = 0; r < kRows; ++r) {
        // x steps by 1e5, so a table starting at 1e9 ends at 2e9 on row 10,000; the second table
        // starts 5e8 later at 1.5e9, and the two share 1.5e9 to 2e9, half of each.
        m->SetValue(0, r, start + r * 1e5);
        // y rises by 0.001 per row, from -20 on row 0 to -10 on row 10,000.
        m->SetValue(1, r, -20.0 + 0.001 * r);
    }
    return m;
}

void BM_ColumnarMergeTables(benchmark::State& s)
{
    std::unique_ptr<CDoubleMatrix> a(Table(1e9)), b(Table(1e9 + 5000 * 1e5));
    const std::vector<const CDoubleMatrix*> tables{a.get(), b.get()};
    for (auto _ : s) {
        // nan is passed by reference for MergeTables to fill; it is reset every iteration and
        // never read afterwards.
        std::size_t nan = 0;
        std::unique_ptr<CDoubleMatrix> m(columnar::MergeTables(tables, nan));
        benchmark::DoNotOptimize(m.get());
    }
}
BENCHMARK(BM_ColumnarMergeTables)->Unit(benchmark::kMillisecond);

void BM_ColumnarMergeStep(benchmark::State& s)
{
    pugi::xml_document doc;
    pugi::xml_node n = doc.append_child("parameters");
    n.append_attribute("count") = "2";
    n.append_attribute("merge") = "1";
    CQueueRig rig(new TColumnar(), n);
    std::unique_ptr<CDoubleMatrix> a(Table(1e9)), b(Table(1e9 + 5000 * 1e5));
    for (auto _ : s) {
        s.PauseTiming();
        // The table copies are made and fed with the clock stopped, so only the module's step is
        // timed.
        rig.Feed("vector1", a->Copy());
        rig.Feed("vector2", b->Copy());
        s.ResumeTiming();
        rig.Process();
        s.PauseTiming();
        rig.Take("matrix");
        s.ResumeTiming();
    }
}
BENCHMARK(BM_ColumnarMergeStep)->Unit(benchmark::kMillisecond);

}  // namespace

// Journo: the event log's callback while the module's worker writes the log file, and a burst of 100,000
// events until all of them are in the file.
namespace {

struct SJournoBench {
    explicit SJournoBench(const std::string& file)
    {
        // A lambda-initialized static: the environment is made and installed once per process,
        // however many SJournoBench objects are built.
        static CHeadlessEnvironment* env = [] {
            auto* e = new CHeadlessEnvironment();
            SetEnvironment(e);
            return e;
        }();
        (void)env;
        // Removing any earlier file first means the burst's line count sees only this instance's
        // events.
        std::remove(file.c_str());
        doc.load_string(("<parameters filename=\"" + file + "\"/>").c_str());
        rig = std::make_unique<CQueueRig>(new TJourno(), doc.child("parameters"));
    }
    // doc is declared before rig, so it is built first and destroyed after the rig that holds a
    // node of it.
    pugi::xml_document doc;
    std::unique_ptr<CQueueRig> rig;
};

std::string BenchFile(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when set and not empty, else /tmp; the process id keeps runs going at the
    // same time apart, e.g. /tmp/journo_burst.4242.log.
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "." + std::to_string(::getpid()) + ".log";
}

void BM_JournoLogCallback(benchmark::State& s)
{
    const std::string file = BenchFile("journo_callback");
    SJournoBench bench(file);
    const std::string text = "Точка 1234: уровень -12.5 дБм, статус 0";
    std::vector<double> ns;
    // 1 << 20 is 1,048,576 samples; pushing stops at capacity, so the vector never reallocates
    // inside the timed loop.
    ns.reserve(1 << 20);
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        LogEvent(text);
        const auto t1 = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        s.counters["median_us"] = ns[ns.size() / 2] / 1000;
        s.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000;
    }
    // The rig is reset before the file is removed, so the module has finished with it first.
    bench.rig.reset();
    std::remove(file.c_str());
}
BENCHMARK(BM_JournoLogCallback)->Unit(benchmark::kMicrosecond);

void BM_JournoBurst100k(benchmark::State& s)
{
    constexpr int kEvents = 100000;
    const std::string file = BenchFile("journo_burst");
    for (auto _ : s) {
        // Building the module, and opening its log, is inside the timed part of each iteration.
        SJournoBench bench(file);
        for (int i = 0; i < kEvents; ++i) LogEvent("Событие " + std::to_string(i));
        // Finalize returns once the worker has written every queued event.
        bench.rig.reset();
        s.PauseTiming();
        std::ifstream f(file);
        // Counting newlines gives the number of lines written; the counter holds the count from
        // the last iteration.
        const auto lines = std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n');
        s.counters["lines"] = static_cast<double>(lines);
        s.ResumeTiming();
    }
    std::remove(file.c_str());
}
// Three iterations, since each one writes 100,000 events and rebuilds the module.
BENCHMARK(BM_JournoBurst100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
