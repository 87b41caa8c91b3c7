// Latency from a Post in a worker thread to the handler in the GUI thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Event.h"
#include "MessageWindow.h"

using Clock = std::chrono::steady_clock;

namespace {

// The GUI thread runs Qt's loop for the whole run; the benchmark thread posts and waits for the handler.
struct GuiThread {
    std::thread thread;
    // The constructor waits on ready, so the window handle is filled in before a GuiThread is
    // handed back.
    platform::CEvent ready{true};
    std::atomic<bool> stop{false};
    platform::MessageWindowHandle window;
    // Steady-clock ticks written by the GUI thread's handler; the benchmark thread reads them only
    // after waiting on handled.
    std::atomic<int64_t> handledAt{0};
    platform::CEvent handled;

    GuiThread()
    {
        thread = std::thread([this] {
            // QCoreApplication keeps references to argc and argv for its whole life, so they are
            // static rather than locals of the lambda.
            static int argc = 1;
            static char name[] = "bench";
            static char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            platform::CMessageWindow w([this](unsigned, uintptr_t, intptr_t) {
                // The timestamp is stored before handled is set, so the waiting thread always
                // reads this post's time.
                handledAt = Clock::now().time_since_epoch().count();
                handled.Set();
            });
            window = w.Handle();
            ready.Set();
            while (!stop) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
        ready.Wait(10000);
    }
    ~GuiThread()
    {
        // stop is set before the wake-up post, so the loop sees it on its next check after
        // processEvents returns, and join can finish.
        stop = true;
        window.Post(0, 0, 0);  // wakes the loop
        thread.join();
    }
};

void BM_PostToHandlerLatency(benchmark::State& state)
{
    // Static, so the GUI thread and its QCoreApplication are made once for the process and shared
    // by every run of this benchmark.
    static GuiThread gui;
    std::vector<double> samples;
    for (auto _ : state) {
        auto t0 = Clock::now();
        gui.window.Post(1036, 0, 0);
        // If the handler never runs, the run ends with an error rather than recording a time.
        if (!gui.handled.Wait(5000)) {
            state.SkipWithError("handler did not run");
            break;
        }
        // Both times come from steady_clock and share its epoch; a handler 12,000 ns after t0
        // gives 12.0 us.
        double us = std::chrono::duration<double, std::micro>(Clock::duration(gui.handledAt.load()) - t0.time_since_epoch()).count();
        samples.push_back(us);
        // With manual time, each iteration is reported as the post-to-handler latency, not as the
        // benchmark thread's whole wait.
        state.SetIterationTime(us * 1e-6);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        // With 20,000 sorted samples the median is index 10,000 and the 99th percentile index
        // 19,800.
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
}
BENCHMARK(BM_PostToHandlerLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
