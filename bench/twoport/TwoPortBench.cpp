// Twelve-term correction of a 10,001-point two-port sweep (19-column matrix) and the SOLT solution (Apply)
// over 10,001 points.
#include <benchmark/benchmark.h>

#include "Calibration2Port.h"
#include "TwoPortModel.h"

namespace {

constexpr unsigned kPoints = 10001;

struct SPrepared {
    STestKit kit;  // open, short, load, arbitrary one-port and a lossy 55-ps thru
    STestKit kit3{false, false};  // open, short, load and the thru
    CSweepParameters sweep = MakeSweep(1e7, 20e9, kPoints);
    STwoPortBox box{1, true, false};
    SCalParams params;
    SPrepared() { params = kit.Params(&sweep, 0); }
    // standards: 3 (open, short, load) or 4 per port (an arbitrary one-port as well: a least-squares fit)
    void Prepare(CTwoPortCalibration& cal, int standards = 4)
    {
        STestKit& k = standards == 3 ? kit3 : kit;
        params = k.Params(&sweep, 0);
        if (cal.SetCalibration(&params, k.solt, true) != 0 || cal.SetCalibration(&params, k.solt, false) != 0)
            std::abort();
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
    }
};

SPrepared& Prepared()
{
    static SPrepared p;
    return p;
}

CTwoPortCalibration& Calibrated()
{
    static CTwoPortCalibration* cal = [] {
        auto* c = new CTwoPortCalibration("bench");
        Prepared().Prepare(*c);
        if (c->Apply(false) != 0)
            std::abort();
        return c;
    }();
    return *cal;
}

// state.range(0): 0 rows on the calibration grid, 1 rows between grid points.
void BM_TwelveTermCorrection(benchmark::State& state)
{
    CTwoPortCalibration& cal = Calibrated();
    SPrepared& p = Prepared();
    std::vector<double> freqs;
    for (unsigned r = 0; r < kPoints; ++r) {
        const double f = double(p.sweep.GetFreq(r)) * 1e-6;
        const double g = r + 1 < kPoints ? double(p.sweep.GetFreq(r + 1)) * 1e-6 : f;
        freqs.push_back(state.range(0) ? f + 0.37 * (g - f) : f);
    }
    SDeviceRows dev(p.box, freqs, 2);
    const std::vector<std::vector<double>> raw = dev.data.cols;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned c : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u})
            dev.data.cols[c] = raw[c];  // fresh raw data each pass (copied outside the timed part)
        state.ResumeTiming();
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        benchmark::DoNotOptimize(dev.data.cols[1].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_TwelveTermCorrection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The solution with checkOnly (the same computation, nothing stored); state.range(0) standards per port.
void BM_SoltApplyCheck(benchmark::State& state)
{
    CTwoPortCalibration cal("bench");
    Prepared().Prepare(cal, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cal.Apply(true));
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_SoltApplyCheck)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// The solution that stores the terms (measurements prepared again outside the timed part).
void BM_SoltApply(benchmark::State& state)
{
    CTwoPortCalibration cal("bench");
    for (auto _ : state) {
        state.PauseTiming();
        Prepared().Prepare(cal, int(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(cal.Apply(false));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_SoltApply)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
