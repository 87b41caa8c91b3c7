// Throughput and latency of the run time: packets through one queue hop and through a chain of three
// pass-through modules, and the time from Send to the receiving handler.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "BasePlugin.h"
#include "Environment.h"
#include "MessageWindow.h"
#include "ModulesFactory.h"
#include "PacketQueue.h"
#include "Packets.h"
#include "Processor.h"
#include "SchemeManager.h"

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

// Context switches of the whole process so far (both threads, voluntary and forced).
double ProcessSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

// Where the sending thread and the worker run: as the scheduler puts them (which changes from run to run on a
// loaded machine), on a processor each, or both on one.
enum class EPlacement { Free = 0, Apart = 1, Together = 2 };

// Pins the calling thread and a worker for a placement, on the first one or two processors the caller may use;
// the caller gets its own processors back at the end. The worker was started before, on all of them.
class CPlacement {
public:
    CPlacement() { pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved); }
    ~CPlacement()
    {
        if (m_moved) pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    }
    // False when the placement cannot be had (fewer than two processors).
    bool Apply(EPlacement placement, pthread_t worker)
    {
        if (placement == EPlacement::Free) return true;
        int first = -1, second = -1;
        for (int c = 0; c < CPU_SETSIZE && second < 0; ++c)
            if (CPU_ISSET(c, &m_saved)) (first < 0 ? first : second) = c;
        if (second < 0) return false;
        cpu_set_t mine, theirs;
        CPU_ZERO(&mine);
        CPU_ZERO(&theirs);
        CPU_SET(first, &mine);
        CPU_SET(placement == EPlacement::Apart ? second : first, &theirs);
        m_moved = true;
        return pthread_setaffinity_np(pthread_self(), sizeof mine, &mine) == 0 &&
               pthread_setaffinity_np(worker, sizeof theirs, &theirs) == 0;
    }

private:
    cpu_set_t m_saved{};
    bool m_moved = false;
};

// One hop with the packets sent by a thread of its own (as a plug-in's worker would), not by a module. A
// refused packet is offered again at once (a plug-in that sleeps 1 ms instead gets at most one queue length
// per millisecond through).
void ThroughputFromAnotherThread(benchmark::State& state, EPlacement where)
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
    // One packet first: the worker's thread is known once it has handled one.
    long sent = 1, refused = 0;
    owner.out->Send(new CDoublePacket(1.0));
    while (sink.received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    CPlacement placement;
    if (!placement.Apply(where, sink.handlerThread)) {
        processor.ThreadStop(5000);
        state.SkipWithError("needs two processors");
        return;
    }
    const double switches0 = ProcessSwitches(), cpu0 = HandlerThreadCpuNs(sink);
    for (auto _ : state) {
        for (long i = 0; i < kBatch; ++i) {
            CBasePacket* pkt = new CDoublePacket(1.0);
            while (owner.out->Send(pkt) == SVA_ERROR_QUEUE_FULL) {
                ++refused;
                std::this_thread::yield();
            }
        }
        sent += kBatch;
        while (sink.received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    const double packets = static_cast<double>(state.iterations() * kBatch);
    state.counters["switches_per_1k"] = (ProcessSwitches() - switches0) * 1000.0 / packets;
    state.counters["refused_per_1k"] = static_cast<double>(refused) * 1000.0 / packets;
    state.counters["worker_ns_per_packet"] = (HandlerThreadCpuNs(sink) - cpu0) / packets;
    processor.ThreadStop(5000);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["packets_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
}
void BM_ThroughputFromAnotherThread(benchmark::State& state) { ThroughputFromAnotherThread(state, EPlacement::Free); }
BENCHMARK(BM_ThroughputFromAnotherThread)->ArgNames({"queue", "spin_us"})->Args({10, 20})->Args({1000, 20})->Args({1000, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
// The same with the two threads pinned (threads 1: a processor each, 2: both on one), on a process that may use
// two processors: the scheduler's two ways of placing them, each measured on its own.
void BM_ThroughputFromAnotherThreadPinned(benchmark::State& state)
{
    ThroughputFromAnotherThread(state, static_cast<EPlacement>(state.range(2)));
}
BENCHMARK(BM_ThroughputFromAnotherThreadPinned)->ArgNames({"queue", "spin_us", "threads"})->Args({10, 20, 1})->Args({10, 20, 2})->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference of the send from another thread: the same packets through a plain single-producer,
// single-consumer ring of the same length to a worker thread that frees each one and counts it. The worker looks
// for work for the same spin time, in the same way (not at all while the producer runs on the same processor),
// before it sleeps; the producer wakes it only when it sleeps (a flag and a fence on each side, so that no
// wake-up is lost).
class CBareRing {
public:
    CBareRing(std::size_t size, unsigned spinUs) : m_slots(size + 1), m_spinUs(spinUs)
    {
        cpu_set_t cpus;  // as the processor: no look for work on a single processor
        CPU_ZERO(&cpus);
        if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) <= 1) m_spinUs = 0;
        m_worker = std::thread([this] { Work(); });
    }
    ~CBareRing()
    {
        m_stop.store(true);
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_wake.notify_one();
        }
        m_worker.join();
    }
    bool Push(CBasePacket* p)
    {
        const std::size_t t = m_tail.load(std::memory_order_relaxed), next = (t + 1) % m_slots.size();
        if (next == m_head.load(std::memory_order_acquire)) return false;
        m_slots[t] = p;
        if (const int cpu = sched_getcpu(); m_senderCpu.load(std::memory_order_relaxed) != cpu)
            m_senderCpu.store(cpu, std::memory_order_relaxed);
        m_tail.store(next, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_sleeping.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> l(m_lock);
            m_wake.notify_one();
        }
        return true;
    }
    std::atomic<long> received{0};
    pthread_t Worker() { return m_worker.native_handle(); }

private:
    bool Empty() const { return m_head.load(std::memory_order_relaxed) == m_tail.load(std::memory_order_acquire); }
    void Work()
    {
        while (!m_stop.load(std::memory_order_relaxed)) {
            while (!Empty()) {
                const std::size_t h = m_head.load(std::memory_order_relaxed);
                delete m_slots[h];
                m_head.store((h + 1) % m_slots.size(), std::memory_order_release);
                received.store(received.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            }
            const auto until = Clock::now() + std::chrono::microseconds(m_spinUs);
            for (unsigned i = 0; m_spinUs && Empty() && !m_stop.load(std::memory_order_relaxed); ++i) {
                if ((i & 63) == 0) {
                    if (i && Clock::now() >= until) break;
                    if (m_senderCpu.load(std::memory_order_relaxed) == sched_getcpu()) break;
                }
                __builtin_ia32_pause();
            }
            std::unique_lock<std::mutex> l(m_lock);
            m_sleeping.store(true, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (Empty() && !m_stop.load())
                m_wake.wait_for(l, std::chrono::milliseconds(CProcessor::DefaultWaitMs));
            m_sleeping.store(false, std::memory_order_relaxed);
        }
    }
    std::vector<CBasePacket*> m_slots;
    unsigned m_spinUs;
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
    std::atomic<int> m_senderCpu{-1};  // written by the producer when it changes
    alignas(64) std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_worker;
};

void BareRingFromAnotherThread(benchmark::State& state, EPlacement where)
{
    CBareRing ring(static_cast<std::size_t>(state.range(0)), static_cast<unsigned>(state.range(1)));
    CPlacement placement;
    if (!placement.Apply(where, ring.Worker())) {
        state.SkipWithError("needs two processors");
        return;
    }
    long sent = 0, refused = 0;
    const double switches0 = ProcessSwitches();
    for (auto _ : state) {
        for (long i = 0; i < kBatch; ++i) {
            CBasePacket* pkt = new CDoublePacket(1.0);
            while (!ring.Push(pkt)) {
                ++refused;
                std::this_thread::yield();
            }
        }
        sent += kBatch;
        while (ring.received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    state.counters["switches_per_1k"] = (ProcessSwitches() - switches0) * 1000.0 / static_cast<double>(sent);
    state.counters["refused_per_1k"] = static_cast<double>(refused) * 1000.0 / static_cast<double>(sent);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                         benchmark::Counter::kIsRate);
}
void BM_BareRingFromAnotherThread(benchmark::State& state) { BareRingFromAnotherThread(state, EPlacement::Free); }
BENCHMARK(BM_BareRingFromAnotherThread)->ArgNames({"queue", "spin_us"})->Args({10, 20})->Args({1000, 20})->Args({1000, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_BareRingFromAnotherThreadPinned(benchmark::State& state)
{
    BareRingFromAnotherThread(state, static_cast<EPlacement>(state.range(2)));
}
BENCHMARK(BM_BareRingFromAnotherThreadPinned)->ArgNames({"queue", "spin_us", "threads"})->Args({10, 20, 1})->Args({10, 20, 2})->UseRealTime()->Unit(benchmark::kMillisecond);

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

// ---------------------------------------------------------------- the deepest, largest tree of nested schemes


// A chain of 16 nested schemes, each file near its share of the bounds on text and tags and with 250 modules
// (about 4000 in all): every nested module builds the tree below it once more as it registers, and again as
// it starts, so this is the tree whose opening and start take longest.
void BM_OpenAndStartTheDeepestTree(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("bench-tree-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int depth = 16;
    std::string filler;
    for (int i = 0; i < 60000; ++i) filler += "<j a=\"xxxxxxxxxxxxxx\"/>";
    for (int level = depth; level >= 1; --level) {
        std::string nodes;
        for (int i = 0; i < 250; ++i) nodes += "<node name=\"m" + std::to_string(i) + "\" class=\"TPluginSchemeOutput\"/>";
        if (level < depth)
            nodes += "<node name=\"n\" class=\"TPluginScheme\"><parameters filename=\"" +
                     (dir / ("l" + std::to_string(level + 1) + ".sms")).string() + "\"/></node>";
        std::ofstream(dir / ("l" + std::to_string(level) + ".sms"))
            << "<scheme t=\"" << std::string(500000, 'y') << "\">" << filler << nodes << "</scheme>";
    }
    const fs::path plugins = dir / "plugins";
    fs::create_directories(plugins);
    CHeadlessEnvironment env;
    CProcessor processor;
    CModulesFactory factory(plugins.c_str(), &env, &processor);
    const std::string top = (dir / "l1.sms").string();
    for (auto _ : state) {
        CSchemeManager scheme(&factory, &env, &processor);
        if (scheme.Open(top.c_str()) != 0) {
            state.SkipWithError("the tree did not open");
            break;
        }
        scheme.InitializeNodes(&env, true);
        scheme.SetInitialized(true);
        scheme.FinalizeNodes();
        scheme.Close();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_OpenAndStartTheDeepestTree)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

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
