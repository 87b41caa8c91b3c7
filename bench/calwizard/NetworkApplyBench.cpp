// Apply of one pending network entry with a 10,001-point S2P file: how long the data path's lock is held
// (the file is read before the lock is taken), and the whole Apply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "CorrectionNetwork.h"
#include "NetworkCorrectionList.h"

namespace {

class CTimedHost : public INetworkCorrectionHost {
public:
    ~CTimedHost() override
    {
        for (CNetworkCorrection* c : list) delete c;
    }
    std::vector<CNetworkCorrection*>& NetCorrectionList() override { return list; }
    void WithCalibrationLock(const std::function<void()>& change) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        change();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        longest = std::max(longest, us);
        total += us;
        ++holds;
    }
    void NetCorrectionsChanged() override {}
    std::vector<CNetworkCorrection*> list;
    double longest = 0, total = 0;
    long holds = 0;
};

std::string WriteS2P(int points)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench_net_" + std::to_string(::getpid()) + ".s2p")).string();
    std::ofstream f(path);
    f << "# Hz S RI R 50\n";
    char line[256];
    for (int i = 0; i < points; ++i) {
        const double fr = 1e7 + 1e6 * i;
        std::snprintf(line, sizeof line, "%.10g 0.01 -0.02 0.95 -0.3 0.95 -0.3 0.02 0.01\n", fr);
        f << line;
    }
    return path;
}

void BM_ApplyOneS2PEntry(benchmark::State& state)
{
    const std::string file = WriteS2P(int(state.range(0)));
    CTimedHost host;
    auto* c = new CNetworkCorrection();
    c->SetNetworkType(2);
    host.list.push_back(c);
    NetworkCorrectionList list(host);
    list.PrepareShow();
    double worst = 0, sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list.SelectRow(0);
        list.Editor().model = 0;
        list.Editor().embedding = !list.Editor().embedding;
        list.SetS2PFileName(file);
        list.OnReplace();
        host.longest = host.total = 0;
        host.holds = 0;
        state.ResumeTiming();
        if (!list.OnApply()) state.SkipWithError("apply failed");
        worst = std::max(worst, host.longest);
        sum += host.longest;
    }
    // The longest single hold of the lock in any Apply, and its mean over the Applies.
    state.counters["lock_worst_us"] = worst;
    state.counters["lock_mean_us"] = state.iterations() ? sum / double(state.iterations()) : 0;
    std::filesystem::remove(file);
}
BENCHMARK(BM_ApplyOneS2PEntry)->Arg(10001)->Unit(benchmark::kMillisecond);

}  // namespace
