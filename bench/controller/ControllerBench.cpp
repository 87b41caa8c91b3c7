// Throughput and latency of the run time: packets through one queue hop and through a chain of three
// pass-through modules, and the time from Send to the receiving handler.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BasePlugin.h"
#include "MessageWindow.h"
#include "PacketQueue.h"
#include "Packets.h"
#include "Processor.h"

namespace {

using Clock = std::chrono::steady_clock;

CClassSet Numbers()
{
    CClassSet s(CDoublePacket::Class());
    s.Add(CDoubleVector::Class());
    return s;
}

// Sends `target` packets from its DoProcess, keeping a refused one until it is woken again.
class TSource : public CExBasePlugin {
public:
    explicit TSource(int points) : m_points(points)
    {
        SetName("src");
        out = RegisterOutLinkPoint("out", Numbers());
    }
    ~TSource() override { delete m_pending; }
    int Process() override
    {
        const long target = m_target.load(std::memory_order_acquire);
        while (m_sent < target) {
            if (!m_pending)
                m_pending = m_points > 0 ? static_cast<CBasePacket*>(new CDoubleVector(m_points))
                                         : new CDoublePacket(static_cast<double>(m_sent));
            if (TrySend(m_pending, out) != 0) return 0;
            m_pending = nullptr;
            ++m_sent;
        }
        return 0;
    }
    void AddTarget(long n) { m_target.fetch_add(n, std::memory_order_release); }
    COutLinkPoint* out;

private:
    int m_points;
    std::atomic<long> m_target{0};
    long m_sent = 0;
    CBasePacket* m_pending = nullptr;
};

class TPass : public CExBasePlugin {
public:
    explicit TPass(const char* name)
    {
        SetName(name);
        in = RegisterInLinkPoint("in", Numbers(), LP_DEFAULT, this, &TPass::OnData);
        out = RegisterOutLinkPoint("out", Numbers());
    }
    ~TPass() override { delete m_pending; }
    void OnData(ISubscriber* s, CBasePacket*, bool& handled)
    {
        handled = true;
        if (!m_pending) Forward(s->GetPacketCopyAndRelease());
    }
    int Process() override
    {
        if (m_pending) {
            CBasePacket* p = m_pending;
            m_pending = nullptr;
            Forward(p);
        }
        while (!m_pending && in->GetPacketReady()) Forward(in->GetPacketCopyAndRelease());
        return 0;
    }
    CInLinkPoint* in;
    COutLinkPoint* out;

private:
    void Forward(CBasePacket* p)
    {
        if (p && TrySend(p, out) != 0) m_pending = p;
    }
    CBasePacket* m_pending = nullptr;
};

class TSink : public CExBasePlugin {
public:
    TSink()
    {
        SetName("sink");
        in = RegisterInLinkPoint("in", Numbers(), LP_DEFAULT, this, &TSink::OnData);
    }
    void OnData(ISubscriber* s, CBasePacket*, bool& handled)
    {
        if (stampTimes) lastHandled.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (!handlerThreadKnown.load(std::memory_order_relaxed)) {
            handlerThread = pthread_self();
            handlerThreadKnown.store(true, std::memory_order_release);
        }
        delete s->GetPacketCopyAndRelease();
        handled = true;
        // One thread writes the count; a waiter that only wants the end of a run looks at `reached`, which
        // changes once per run, instead of pulling the count's cache line away from the worker per packet.
        const long n = received.load(std::memory_order_relaxed) + 1;
        received.store(n, std::memory_order_release);
        if (n == goal.load(std::memory_order_relaxed)) reached.store(true, std::memory_order_release);
    }
    CInLinkPoint* in;
    bool stampTimes = false;  // the latency benchmark's time of each handling
    std::atomic<long> received{0};
    alignas(64) std::atomic<long> goal{-1};
    std::atomic<bool> reached{false};
    alignas(64) std::atomic<Clock::rep> lastHandled{0};
    pthread_t handlerThread{};
    std::atomic<bool> handlerThreadKnown{false};
};

// Processor time used so far by the thread that runs the sink's handler (the worker), in ns; 0 before the
// first packet. Unlike the wall clock it hardly depends on what else runs on a shared machine.
double HandlerThreadCpuNs(TSink& sink)
{
    clockid_t id;
    timespec ts{};
    if (!sink.handlerThreadKnown.load(std::memory_order_acquire) || pthread_getcpuclockid(sink.handlerThread, &id) != 0 ||
        clock_gettime(id, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// source -> [pass x hops] -> sink, every wire a queue of `queueSize`.
struct Pipeline {
    Pipeline(int hops, int points, int queueSize) : source(points)
    {
        processor.SetWaitTimeout(CProcessor::DefaultWaitMs);
        COutLinkPoint* out = source.out;
        for (int i = 0; i < hops; ++i) {
            passes.push_back(std::make_unique<TPass>("pass"));
            Wire(out, passes.back()->in, queueSize);
            out = passes.back()->out;
        }
        Wire(out, sink.in, queueSize);
        source.DoInitialize(nullptr, {});
        for (auto& p : passes) p->DoInitialize(nullptr, {});
        sink.DoInitialize(nullptr, {});
        processor.ThreadStart();
    }
    ~Pipeline()
    {
        processor.ThreadStop(5000);
        queues.clear();
    }
    void Wire(COutLinkPoint* out, CInLinkPoint* in, int size)
    {
        queues.push_back(std::make_unique<CPacketQueue>(size, &processor, out));
        out->SetDispatcher(queues.back().get());
        in->AddSubscription(queues.back().get());
    }
    // Runs n more packets through and waits until the sink has them all.
    void Run(long n)
    {
        sink.reached.store(false);
        sink.goal.store(sink.received.load() + n);
        source.AddTarget(n);
        processor.AddNotification(&source);
        while (!sink.reached.load(std::memory_order_acquire)) std::this_thread::yield();
    }

    CProcessor processor;
    TSource source;
    std::vector<std::unique_ptr<TPass>> passes;
    TSink sink;
    std::vector<std::unique_ptr<CPacketQueue>> queues;
};

constexpr long kBatch = 20000;

void BM_Throughput(benchmark::State& state)
{
    const int hops = static_cast<int>(state.range(0));
    const int points = static_cast<int>(state.range(1));
    const int queueSize = static_cast<int>(state.range(2));
    Pipeline p(hops, points, queueSize);
    p.Run(1000);  // warm up
    const double cpu0 = HandlerThreadCpuNs(p.sink);
    for (auto _ : state) p.Run(kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
    // The worker's processor time per packet: the cost of the hop itself, whatever the machine's load.
    state.counters["worker_ns_per_packet"] =
        (HandlerThreadCpuNs(p.sink) - cpu0) / static_cast<double>(state.iterations() * kBatch);
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                         benchmark::Counter::kIsRate);
}
// hops (pass-through modules), points (0: CDoublePacket, else CDoubleVector), queue size
BENCHMARK(BM_Throughput)
    ->ArgNames({"pass", "points", "queue"})
    ->Args({0, 0, 10})
    ->Args({0, 0, 1000})
    ->Args({0, 1001, 10})
    ->Args({0, 1001, 1000})
    ->Args({3, 0, 10})
    ->Args({3, 0, 1000})
    ->Args({3, 1001, 10})
    ->Args({3, 1001, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One hop with the packets sent by a thread of its own (as a plug-in's worker would), not by a module. A
// refused packet is offered again at once (a plug-in that sleeps 1 ms instead gets at most one queue length
// per millisecond through).
void BM_ThroughputFromAnotherThread(benchmark::State& state)
{
    CProcessor processor;
    processor.SetSpinTime(static_cast<unsigned>(state.range(1)));
    TSource owner(0);
    TSink sink;
    CPacketQueue queue(static_cast<int>(state.range(0)), &processor, owner.out);
    owner.out->SetDispatcher(&queue);
    sink.in->AddSubscription(&queue);
    sink.DoInitialize(nullptr, {});
    processor.ThreadStart();
    long sent = 0;
    for (auto _ : state) {
        for (long i = 0; i < kBatch; ++i) {
            CBasePacket* pkt = new CDoublePacket(1.0);
            while (owner.out->Send(pkt) == SVA_ERROR_QUEUE_FULL) std::this_thread::yield();
        }
        sent += kBatch;
        while (sink.received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    processor.ThreadStop(5000);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThroughputFromAnotherThread)->ArgNames({"queue", "spin_us"})->Args({10, 20})->Args({1000, 20})->Args({1000, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

// Send (from another thread) to the start of the receiving handler, one packet at a time: with a pause of
// 50 us before each packet, so that the worker has fallen asleep (gap 50), or the next packet sent as soon
// as the last was handled (gap 0).
void BM_SendToHandlerLatency(benchmark::State& state)
{
    const bool paced = state.range(0) > 0;
    CProcessor processor;
    processor.SetSpinTime(static_cast<unsigned>(state.range(1)));
    TSource owner(0);
    TSink sink;
    sink.stampTimes = true;
    CPacketQueue queue(10, &processor, owner.out);
    owner.out->SetDispatcher(&queue);
    sink.in->AddSubscription(&queue);
    sink.DoInitialize(nullptr, {});
    processor.ThreadStart();
    std::vector<double> samples;
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (paced) std::this_thread::sleep_for(std::chrono::microseconds(50));  // let the worker fall asleep
            const auto t0 = Clock::now();
            owner.out->Send(new CDoublePacket(1.0));
            ++sent;
            while (sink.received.load(std::memory_order_acquire) < sent) {
            }
            const auto t1 = Clock::time_point(Clock::duration(sink.lastHandled.load(std::memory_order_relaxed)));
            samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    processor.ThreadStop(5000);
    std::sort(samples.begin(), samples.end());
    auto pct = [&](double q) { return samples.empty() ? 0.0 : samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    state.counters["median_us"] = pct(0.5);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = samples.empty() ? 0.0 : samples.back();
}
BENCHMARK(BM_SendToHandlerLatency)->ArgNames({"gap_us", "spin_us"})->Args({50, 20})->Args({0, 20})->Args({50, 0})->Args({0, 0})->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    platform::EnsureCoreApplication();  // the processor's window needs the GUI thread's application object
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
