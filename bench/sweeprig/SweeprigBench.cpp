// Throughput and latency of the device plug-in with the simulated instrument answering at once:
// points per second on "data" for continuous sweeps, and the time from a run answer leaving the device to
// the chunk's matrix arriving on "data".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <Packets.h>

#include "SimInstrumentModule.h"
#include "Sweeprig.h"

namespace {

using Clock = std::chrono::steady_clock;

// Marks the moment each run answer leaves the device, before the device plug-in is told of it.
class CAnswerTap {
public:
    CAnswerTap() : m_in("tap", CClassSet(CDevCommand::Class()), nullptr)
    {
        m_in.SetEventHandler([this](ISubscriber* s, CBasePacket* p, bool& handled) {
            auto* cmd = dynamic_cast<CDevCommand*>(p);
            if (cmd && cmd->Command() == MI_RUN) {
                std::lock_guard<std::mutex> g(m_lock);
                times.push_back(Clock::now());
            }
            s->ReleasePacket();
            handled = true;
        });
    }
    ~CAnswerTap() { m_in.RemoveSubscriptions(); }
    CInLinkPoint* In() { return &m_in; }
    std::vector<Clock::time_point> Take()
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<Clock::time_point> t;
        t.swap(times);
        return t;
    }

private:
    CInLinkPoint m_in;
    std::mutex m_lock;
    std::vector<Clock::time_point> times;
};

class CBenchRig {
public:
    CBenchRig(const char* model, sim::ESimModel simModel)
        : client("client", CClassSet(CDevCommand::Class())), data("data", CClassSet(CDoubleMatrix::Class()))
    {
        const std::string xml = std::string("<parameters mode='") + model + "'/>";
        m_doc.load_string(xml.c_str());
        sim::SSimConfig c;
        c.model = simModel;
        c.lna = simModel == sim::smVX7;
        rig.SetName("Sweeprig");
        dev.SetName("Device");
        rig.DoRegister(m_doc.child("parameters"));
        dev.DoRegister(pugi::xml_node());
        dev.SetConfig(c);
        wiring.Connect(rig.GetOutLinkPoint("devcmd"), dev.GetInLinkPoint("devcmd"));
        // The tap reads first, so its mark comes before the device plug-in hears of the answer.
        wiring.Connect(dev.GetOutLinkPoint("devcmd"), tap.In(), 64);
        wiring.Connect(dev.GetOutLinkPoint("devcmd"), rig.GetInLinkPoint("devcmd"));
        wiring.Connect(rig.GetOutLinkPoint("command"), client.In());
        wiring.Connect(client.Out(), rig.GetInLinkPoint("command"));
        wiring.Connect(rig.GetOutLinkPoint("data"), data.In(), 64);
        data.SetKeep(false);
        data.SetHook([this](CBasePacket* p) {
            auto* m = dynamic_cast<CDoubleMatrix*>(p);
            if (!m) return;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_points += static_cast<long long>(m->Rows());
                m_matrixTimes.push_back(Clock::now());
            }
            m_cv.notify_all();
        });
        dev.DoInitialize(&m_env, pugi::xml_node());
        rig.DoInitialize(&m_env, m_doc.child("parameters"));
        client.WaitFor(
            [](CBasePacket* p) {
                auto* prm = dynamic_cast<CDevParameter*>(p);
                return prm && prm->ParameterID() == P_MODE;
            },
            5000);
    }
    ~CBenchRig()
    {
        for (int i = 0; i < 5000 && !rig.GetReadyFinalize(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.DoFinalize();
        dev.DoFinalize();
        wiring.Clear();
    }
    // A continuous forward sweep of `points` points over 1 ... 2 GHz.
    void StartSweep(int points)
    {
        auto* f = new CDevParameter(P_FREQUENCY, 3, 6, 0, MI_SET);
        f->SetValues(1e9, points);
        f->SetValue(2, 1e9 / (points - 1));
        client.Send(f);
        client.Send(new CDevCommand(MI_RUN, 0, 0, 0, 3, 0));
    }
    long long Points()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_points;
    }
    bool WaitPoints(long long n)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        return m_cv.wait_for(lk, std::chrono::seconds(20), [&] { return m_points >= n; });
    }
    std::vector<Clock::time_point> TakeMatrixTimes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<Clock::time_point> t;
        t.swap(m_matrixTimes);
        return t;
    }

    TSweeprig rig;
    TSimInstrument dev;
    CAnswerTap tap;
    simwire::CProbe client, data;
    simwire::CWiring wiring;

private:
    pugi::xml_document m_doc;
    CHeadlessEnvironment m_env;
    std::mutex m_lock;
    std::condition_variable m_cv;
    long long m_points = 0;
    std::vector<Clock::time_point> m_matrixTimes;
};

struct SModel {
    const char* name;
    sim::ESimModel sim;
};
const SModel kModels[] = {{"VX3", sim::smVX3}, {"VX7", sim::smVX7}};

// Points per second on "data" for a continuous sweep; one iteration is one whole pass.
void BM_SweepPoints(benchmark::State& state)
{
    const SModel& model = kModels[state.range(0)];
    const int points = static_cast<int>(state.range(1));
    CBenchRig r(model.name, model.sim);
    r.StartSweep(points);
    if (!r.WaitPoints(points)) {
        state.SkipWithError("no data");
        return;
    }
    long long target = r.Points();
    for (auto _ : state) {
        target += points;
        if (!r.WaitPoints(target)) {
            state.SkipWithError("sweep stalled");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * points);
    state.SetLabel(model.name);
}
BENCHMARK(BM_SweepPoints)
    ->ArgsProduct({{0, 1}, {201, 1601, 10001}})
    ->ArgNames({"model", "points"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Time from a run answer leaving the device to the chunk's matrix on "data"; median and 99th percentile
// over every chunk of the run.
void BM_AnswerToMatrix(benchmark::State& state)
{
    const SModel& model = kModels[state.range(0)];
    const int points = static_cast<int>(state.range(1));
    CBenchRig r(model.name, model.sim);
    r.StartSweep(points);
    if (!r.WaitPoints(points)) {
        state.SkipWithError("no data");
        return;
    }
    // Only whole chunks from here on: both lists start together.
    r.tap.Take();
    r.TakeMatrixTimes();
    long long target = r.Points();
    std::vector<double> latencies;
    for (auto _ : state) {
        target += points;
        if (!r.WaitPoints(target)) {
            state.SkipWithError("sweep stalled");
            break;
        }
    }
    const auto answers = r.tap.Take();
    const auto matrices = r.TakeMatrixTimes();
    // The first answer after the lists were emptied may belong to a chunk whose matrix came before.
    std::size_t a = 0;
    while (a < answers.size() && !matrices.empty() && answers[a] > matrices[0]) ++a;
    for (std::size_t m = 0; m < matrices.size() && a + m < answers.size(); ++m)
        latencies.push_back(std::chrono::duration<double, std::micro>(matrices[m] - answers[a + m]).count());
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["chunks"] = static_cast<double>(latencies.size());
    state.SetLabel(model.name);
}
BENCHMARK(BM_AnswerToMatrix)
    ->ArgsProduct({{0, 1}, {201, 10001}})
    ->ArgNames({"model", "points"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
