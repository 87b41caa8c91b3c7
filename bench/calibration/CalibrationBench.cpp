// One-port correction of a 10,001-point sweep, Apply of a one-port calibration over 10,001 points (and the
// kit library's share of it, point by point and in one batch call per standard), and reading a 10,001-point
// two-port Touchstone file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "SinglePortCalibration.h"
#include "TestKit.h"
#include "Touchstone.h"

namespace {

constexpr unsigned kPoints = 10001;

struct SCalibrated {
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e7, 20e9, kPoints);
    CSinglePortCalibration cal{0, "bench"};
    SCalParams params;
    SCalibrated()
    {
        params = kit.Params(&sweep, 1);
        cal.SetCalibration(&params, kit.solt, false);
        cal.SetSweepParameters(sweep);
        Measure(cal, sweep, SErrorBox(1), 0);
        if (cal.Apply(false) != 0)
            std::abort();
    }
};

SCalibrated& Calibrated()
{
    static SCalibrated c;
    return c;
}

// state.range(0): 0 rows on the calibration grid, 1 rows between grid points.
void BM_OnePortCorrection(benchmark::State& state)
{
    SCalibrated& c = Calibrated();
    STestMatrix data(kPoints);
    for (unsigned r = 0; r < kPoints; ++r) {
        const double f = double(c.sweep.GetFreq(r)) * 1e-6;
        const double g = r + 1 < kPoints ? double(c.sweep.GetFreq(r + 1)) * 1e-6 : f;
        data.cols[0][r] = state.range(0) ? f + 0.37 * (g - f) : f;
    }
    std::vector<double> re0(kPoints), im0(kPoints);
    for (unsigned r = 0; r < kPoints; ++r) {
        re0[r] = 0.1 + 1e-5 * r;
        im0[r] = -0.2;
    }
    for (auto _ : state) {
        state.PauseTiming();
        data.cols[1] = re0;  // fresh raw data each pass (copy outside the timed part)
        data.cols[2] = im0;
        state.ResumeTiming();
        c.cal.DoProcessData(&data.view, DATA_PORT1);
        benchmark::DoNotOptimize(data.cols[1].data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OnePortCorrection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OnePortApply(benchmark::State& state)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e7, 20e9, kPoints);
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration cal(0, "bench");
    const SErrorBox box(2);
    for (auto _ : state) {
        state.PauseTiming();
        cal.SetCalibration(&params, kit.solt, false);
        cal.SetSweepParameters(sweep);
        Measure(cal, sweep, box, 0);
        state.ResumeTiming();
        if (cal.Apply(false) != 0)
            state.SkipWithError("Apply failed");
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OnePortApply)->Unit(benchmark::kMillisecond);

// The kit library's share of Apply: the models of the four standards at every point.
void BM_KitModels(benchmark::State& state)
{
    STestKit kit;
    const EbkHandle standards[4] = {kit.open, kit.shrt, kit.load, kit.arb};
    cplx v[4];
    for (auto _ : state) {
        for (unsigned i = 0; i < kPoints; ++i)
            for (EbkHandle h : standards)
                EbkGetInterpolatedDataValue(h, 1e7 + 2e6 * i, v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_KitModels)->Unit(benchmark::kMillisecond);

// The same through the batch call: one look-up and one lock per standard and sweep.
void BM_KitModelsBatch(benchmark::State& state)
{
    STestKit kit;
    const EbkHandle standards[4] = {kit.open, kit.shrt, kit.load, kit.arb};
    std::vector<double> freqs(kPoints);
    for (unsigned i = 0; i < kPoints; ++i)
        freqs[i] = 1e7 + 2e6 * i;
    std::unique_ptr<cplx[][4]> v(new cplx[kPoints][4]);
    for (auto _ : state) {
        for (EbkHandle h : standards)
            if (EbkGetInterpolatedDataValues(h, freqs.data(), kPoints, v.get()) != EBK_OK)
                state.SkipWithError("the kit refused");
        benchmark::DoNotOptimize(v.get());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_KitModelsBatch)->Unit(benchmark::kMillisecond);

void BM_TouchstoneRead(benchmark::State& state)
{
    SVCore::CDoubleTable t(kPoints, 9);
    for (unsigned r = 0; r < kPoints; ++r) {
        t(r, 0) = 1e7 + 2e6 * r;
        for (unsigned c = 1; c < 9; ++c)
            t(r, c) = std::sin(0.001 * r + c) * 0.731234567891;
    }
    const std::string path = std::filesystem::temp_directory_path().string() + "/bench_calibration.s2p";
    if (SVCore::SaveTouchstone(path, t, "bench") != 0) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const auto bytes = std::filesystem::file_size(path);
    SVCore::CDoubleTable back;
    for (auto _ : state) {
        if (SVCore::LoadTouchstone(path, back) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.Data().data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
    std::remove(path.c_str());
}
BENCHMARK(BM_TouchstoneRead)->Unit(benchmark::kMillisecond);

// The same in the form most instruments write: GHz, MA, fixed decimals.
void BM_TouchstoneReadMA(benchmark::State& state)
{
    std::string text = "! bench\n# GHz S MA R 50\n";
    char line[256];
    for (unsigned r = 0; r < kPoints; ++r) {
        std::snprintf(line, sizeof line,
                      "%.9f %.6f %.3f %.6f %.3f %.6f %.3f %.6f %.3f\n", 0.01 + 0.002 * r, 0.5 + 1e-5 * r,
                      -170.0 + 0.03 * r, 0.9, 45.125, 0.01, -12.5, 0.45, 90.0 - 0.01 * r);
        text += line;
    }
    SVCore::CDoubleTable back;
    for (auto _ : state) {
        if (SVCore::ParseTouchstone(text, 2, back) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(back.Data().data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_TouchstoneReadMA)->Unit(benchmark::kMillisecond);

}  // namespace
