// Columnar's merge of two 10,001-row (x, y) tables whose x axes half overlap (a sweep and the same sweep
// shifted by half its span): the merge alone, and a whole module step with the tables' copies fed through
// the queues.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <Packets.h>

#include "Columnar.h"
#include "QueueRig.h"

namespace {

constexpr int kRows = 10001;

CDoubleMatrix* Table(double start)
{
    auto* m = new CDoubleMatrix(2, kRows);
    for (int r = 0; r < kRows; ++r) {
        m->SetValue(0, r, start + r * 1e5);
        m->SetValue(1, r, -20.0 + 0.001 * r);
    }
    return m;
}

void BM_ColumnarMergeTables(benchmark::State& s)
{
    std::unique_ptr<CDoubleMatrix> a(Table(1e9)), b(Table(1e9 + 5000 * 1e5));
    const std::vector<const CDoubleMatrix*> tables{a.get(), b.get()};
    for (auto _ : s) {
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
