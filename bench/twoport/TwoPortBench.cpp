// Twelve-term correction of a two-port sweep (19-column matrix) and the SOLT solution (Apply), from 1,001 to
// 1,000,001 points; the correction beside a reference kernel of the same arithmetic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "Calibration2Port.h"
#include "TwoPortModel.h"
#include "BenchSupport.h"

namespace {

constexpr unsigned kPoints = 10001;

struct SPrepared {
    STestKit kit;  // open, short, load, arbitrary one-port and a lossy 55-ps thru
    STestKit kit3{false, false};  // open, short, load and the thru
    CSweepParameters sweep;
    STwoPortBox box{1, true, false};
    SCalParams params;
    explicit SPrepared(unsigned n) : sweep(MakeSweep(1e7, 20e9, n)) { params = kit.Params(&sweep, 0); }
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

SPrepared& Prepared(unsigned n = kPoints)
{
    static std::map<unsigned, std::unique_ptr<SPrepared>> cache;
    auto& p = cache[n];
    if (!p)
        p = std::make_unique<SPrepared>(n);
    return *p;
}

CTwoPortCalibration& Calibrated(unsigned n)
{
    static std::map<unsigned, std::unique_ptr<CTwoPortCalibration>> cache;
    auto& c = cache[n];
    if (!c) {
        c = std::make_unique<CTwoPortCalibration>("bench");
        Prepared(n).Prepare(*c);
        if (c->Apply(false) != 0)
            std::abort();
    }
    return *c;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (long n : {1001L, 10001L, 100001L, 1000001L})
        b->Arg(n);
}
void SizesOnOff(benchmark::internal::Benchmark* b)
{
    for (long between : {0L, 1L})
        for (long n : {1001L, 10001L, 100001L, 1000001L})
            b->Args({n, between});
}

// state.range(0): points; state.range(1): 0 rows on the calibration grid, 1 rows between grid points.
void BM_TwelveTermCorrection(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    CTwoPortCalibration& cal = Calibrated(n);
    SPrepared& p = Prepared(n);
    SDeviceRows dev(p.box, RowFrequencies(p.sweep, n, state.range(1) != 0), 2);
    const std::vector<std::vector<double>> raw = dev.data.cols;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned c : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u})
            std::copy(raw[c].begin(), raw[c].end(), dev.data.cols[c].begin());  // fresh raw data (untimed)
        state.ResumeTiming();
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        benchmark::DoNotOptimize(dev.data.cols[1].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TwelveTermCorrection)->Apply(SizesOnOff)->Unit(benchmark::kMicrosecond);

// A calibration over a frequency list in no order (the upper half of an even grid first), its rows at the
// list's own frequencies in the list's order: each row's bracket is searched on the sorted grid.
void BM_TwelveTermCorrectionListInNoOrder(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    static std::map<unsigned, std::unique_ptr<CTwoPortCalibration>> cache;
    STwoPortBox box{1, true, false};
    std::vector<double> hz(n);
    for (unsigned i = 0; i < n; ++i)
        hz[i] = std::round(1e7 + double((i + n / 2) % n) * (19.99e9 / n));
    CSweepParameters sweep = MakeListSweep(hz);
    auto& cal = cache[n];
    if (!cal) {
        STestKit kit;
        SCalParams params = kit.Params(&sweep, 0);
        cal = std::make_unique<CTwoPortCalibration>("bench");
        if (cal->SetCalibration(&params, kit.solt, true) != 0 || cal->SetCalibration(&params, kit.solt, false) != 0)
            std::abort();
        cal->SetSweepParameters(sweep);
        MeasureTwoPort(*cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        if (cal->Apply(false) != 0)
            std::abort();
    }
    std::vector<double> mhz(n);
    for (unsigned i = 0; i < n; ++i)
        mhz[i] = double(sweep.GetFreq(i)) * 1e-6;
    SDeviceRows dev(box, mhz, 2);
    const std::vector<std::vector<double>> raw = dev.data.cols;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned c : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u})
            std::copy(raw[c].begin(), raw[c].end(), dev.data.cols[c].begin());  // fresh raw data (untimed)
        state.ResumeTiming();
        cal->DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        benchmark::DoNotOptimize(dev.data.cols[1].data());
    }
    if (dev.Worst() > 1e-6)
        state.SkipWithError("rows corrected with another point's terms");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TwelveTermCorrectionListInNoOrder)->Arg(1001)->Arg(10001)->Arg(100001)->Unit(benchmark::kMicrosecond);

inline void RefDiv(double ar, double ai, double br, double bi, double& r, double& i)
{
    const double q = 1.0 / (br * br + bi * bi);
    r = (ar * br + ai * bi) * q;
    i = (ai * br - ar * bi) * q;
}
inline void RefMul(double ar, double ai, double br, double bi, double& r, double& i)
{
    r = ar * br - ai * bi;
    i = ar * bi + ai * br;
}
inline void RefPut(double* re, double* im, std::size_t k, double r, double i, int& bad)
{
    const bool ok = (std::fabs(r) <= DBL_MAX) & (std::fabs(i) <= DBL_MAX);
    re[k] = ok ? r : 0.0;
    im[k] = ok ? i : 0.0;
    bad |= !ok;
}

// The least a twelve-term correction can cost: the same arithmetic on terms already at the rows' frequencies
// (term j of port p: t[2 * (6 * p + j)] real parts, t[2 * (6 * p + j) + 1] imaginary parts), no grid.
REF_KERNEL void ReferenceTwelveTerm(std::size_t n, const double* const* t, double* const* d, int& badOut)
{
    const double *ed0r = t[0], *ed0i = t[1], *er0r = t[2], *er0i = t[3], *es0r = t[4], *es0i = t[5];
    const double *ex0r = t[6], *ex0i = t[7], *et0r = t[8], *et0i = t[9], *el0r = t[10], *el0i = t[11];
    const double *ed1r = t[12], *ed1i = t[13], *er1r = t[14], *er1i = t[15], *es1r = t[16], *es1i = t[17];
    const double *ex1r = t[18], *ex1i = t[19], *et1r = t[20], *et1i = t[21], *el1r = t[22], *el1i = t[23];
    double *r0 = d[1], *r0i = d[2], *t0 = d[3], *t0i = d[4], *r1 = d[7], *r1i = d[8], *t1 = d[9], *t1i = d[10];
    int bad = 0;
    // the columns and the terms are distinct arrays
#pragma GCC ivdep
    for (std::size_t k = 0; k < n; ++k) {
        double a0r, a0i, a1r, a1i, b0r, b0i, b1r, b1i;
        RefDiv(r0[k] - ed0r[k], r0i[k] - ed0i[k], er0r[k], er0i[k], a0r, a0i);
        RefDiv(r1[k] - ed1r[k], r1i[k] - ed1i[k], er1r[k], er1i[k], a1r, a1i);
        RefDiv(t0[k] - ex0r[k], t0i[k] - ex0i[k], et0r[k], et0i[k], b0r, b0i);
        RefDiv(t1[k] - ex1r[k], t1i[k] - ex1i[k], et1r[k], et1i[k], b1r, b1i);
        double m0r, m0i, m1r, m1i;
        RefMul(a0r, a0i, es0r[k], es0i[k], m0r, m0i);
        RefMul(a1r, a1i, es1r[k], es1i[k], m1r, m1i);
        const double u0r = 1.0 + m0r, u0i = m0i, u1r = 1.0 + m1r, u1i = m1i;
        double bbr, bbi, llr, lli, pr, pi, uur, uui, ir, ii;
        RefMul(b0r, b0i, b1r, b1i, bbr, bbi);
        RefMul(el0r[k], el0i[k], el1r[k], el1i[k], llr, lli);
        RefMul(bbr, bbi, llr, lli, pr, pi);
        RefMul(u0r, u0i, u1r, u1i, uur, uui);
        RefDiv(1.0, 0.0, uur - pr, uui - pi, ir, ii);
        double xr, xi, yr, yi, sr, si;
        RefMul(a0r, a0i, u1r, u1i, xr, xi);
        RefMul(el0r[k], el0i[k], bbr, bbi, yr, yi);
        RefMul(xr - yr, xi - yi, ir, ii, sr, si);
        RefPut(r0, r0i, k, sr, si, bad);
        RefMul(a1r, a1i, es1r[k] - el0r[k], es1i[k] - el0i[k], xr, xi);
        RefMul(b0r, b0i, 1.0 + xr, xi, yr, yi);
        RefMul(yr, yi, ir, ii, sr, si);
        RefPut(t0, t0i, k, sr, si, bad);
        RefMul(a1r, a1i, u0r, u0i, xr, xi);
        RefMul(el1r[k], el1i[k], bbr, bbi, yr, yi);
        RefMul(xr - yr, xi - yi, ir, ii, sr, si);
        RefPut(r1, r1i, k, sr, si, bad);
        RefMul(a0r, a0i, es0r[k] - el1r[k], es0i[k] - el1i[k], xr, xi);
        RefMul(b1r, b1i, 1.0 + xr, xi, yr, yi);
        RefMul(yr, yi, ir, ii, sr, si);
        RefPut(t1, t1i, k, sr, si, bad);
    }
    badOut |= bad;
}

void BM_TwelveTermCorrectionReference(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    CTwoPortCalibration& cal = Calibrated(n);
    SPrepared& p = Prepared(n);
    SDeviceRows dev(p.box, RowFrequencies(p.sweep, n, false), 2);
    const std::vector<std::vector<double>> raw = dev.data.cols;
    const double* t[24];
    for (unsigned j = 0; j < 12; ++j) {
        t[2 * j] = cal.GetErrorFactors()[j]->re.data();
        t[2 * j + 1] = cal.GetErrorFactors()[j]->im.data();
    }
    int bad = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned c : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u})
            std::copy(raw[c].begin(), raw[c].end(), dev.data.cols[c].begin());
        state.ResumeTiming();
        ReferenceTwelveTerm(n, t, dev.data.ptrs.data(), bad);
        benchmark::DoNotOptimize(dev.data.cols[1].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TwelveTermCorrectionReference)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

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

// The solution that stores the terms (measurements prepared again outside the timed part); state.range(0)
// points, state.range(1) standards per port.
void BM_SoltApply(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    CTwoPortCalibration cal("bench");
    // The first Apply sets up the storage kept between Applies and the second first uses the room the first set
    // aside; both run before the timing, so that the largest sizes (one iteration) time a repeated Apply as the
    // smaller ones do.
    for (int i = 0; i < 2; ++i) {
        Prepared(n).Prepare(cal, int(state.range(1)));
        if (cal.Apply(false) != 0)
            state.SkipWithError("Apply failed");
    }
    long allocs = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Prepared(n).Prepare(cal, int(state.range(1)));
        const long before = g_allocations.load(), faultsBefore = MinorFaults();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cal.Apply(false));
        allocs = g_allocations.load() - before;  // of the last Apply
        faults += MinorFaults() - faultsBefore;
    }
    state.counters["allocs"] = double(allocs);
    state.counters["faults"] = double(faults) / double(state.iterations());  // per Apply
    state.counters["ns_per_point"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// What a user's calibration pays: the first Apply of a new calibration object, on storage it has never used
// (made and measured outside the timed part, destroyed outside it as well).
void BM_SoltApplyNew(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    long allocs = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cal = std::make_unique<CTwoPortCalibration>("bench");
        Prepared(n).Prepare(*cal, int(state.range(1)));
        const long before = g_allocations.load(), faultsBefore = MinorFaults();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cal->Apply(false));
        state.PauseTiming();
        allocs = g_allocations.load() - before;
        faults += MinorFaults() - faultsBefore;
        cal.reset();
        state.ResumeTiming();
    }
    state.counters["allocs"] = double(allocs);  // of the last Apply
    state.counters["faults"] = double(faults) / double(state.iterations());  // per Apply
    state.counters["ns_per_point"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// A fixed count of new objects: the first pays for memory the process never had, the later ones find what
// the earlier ones freed (as a host that calibrates again does).
BENCHMARK(BM_SoltApplyNew)
    ->ArgNames({"points", "standards"})
    ->Args({10001, 4})
    ->Args({100001, 4})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoltApplyNew)->ArgNames({"points", "standards"})->Args({1000001, 4})->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SoltApply)
    ->ArgNames({"points", "standards"})
    ->Args({1001, 4})
    ->Args({10001, 3})
    ->Args({10001, 4})
    ->Args({100001, 4})
    ->Args({1000001, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
