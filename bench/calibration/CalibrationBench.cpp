// One-port correction and Apply of a one-port calibration from 1,001 to 1,000,001 points, each correction beside
// a reference kernel of the same arithmetic (the ratio of the two is what to watch), the kit library's share
// of Apply (point by point and in one batch call per standard), and reading a 10,001-point two-port Touchstone
// file beside a pass of std::from_chars over the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>

#include "CalLibrary.h"
#include "Calibration.h"
#include "SinglePortCalibration.h"
#include "TestKit.h"
#include "Touchstone.h"
#include "BenchSupport.h"

namespace {

constexpr unsigned kPoints = 10001;

// Sweep sizes a user can set, from the smallest usual one to the largest.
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

struct SCalibrated {
    STestKit kit;
    CSweepParameters sweep;
    CSinglePortCalibration cal{0, "bench"};
    SCalParams params;
    explicit SCalibrated(unsigned n) : sweep(MakeSweep(1e7, 20e9, n))
    {
        params = kit.Params(&sweep, 1);
        cal.SetCalibration(&params, kit.solt, false);
        cal.SetSweepParameters(sweep);
        Measure(cal, sweep, SErrorBox(1), 0);
        if (cal.Apply(false) != 0)
            std::abort();
    }
};

SCalibrated& Calibrated(unsigned n)
{
    static std::map<unsigned, std::unique_ptr<SCalibrated>> cache;
    auto& c = cache[n];
    if (!c)
        c = std::make_unique<SCalibrated>(n);
    return *c;
}

// state.range(0): points; state.range(1): 0 rows on the calibration grid, 1 rows between grid points.
void BM_OnePortCorrection(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    SCalibrated& c = Calibrated(n);
    STestMatrix data(n);
    const std::vector<double> rows = RowFrequencies(c.sweep, n, state.range(1) != 0);
    std::copy(rows.begin(), rows.end(), data.cols[0].begin());  // the view keeps pointing at the column
    std::vector<double> re0(n), im0(n);
    for (unsigned r = 0; r < n; ++r) {
        re0[r] = 0.1 + 1e-5 * (r % 10007);
        im0[r] = -0.2;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(re0.begin(), re0.end(), data.cols[1].begin());  // fresh raw data each pass (untimed)
        std::copy(im0.begin(), im0.end(), data.cols[2].begin());
        state.ResumeTiming();
        c.cal.DoProcessData(&data.view, DATA_PORT1);
        benchmark::DoNotOptimize(data.cols[1].data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OnePortCorrection)->Apply(SizesOnOff)->Unit(benchmark::kMicrosecond);

// The least a one-port correction can cost: the same arithmetic on terms already at the rows' frequencies
// (one array per real or imaginary part, as the calibration stores them), no look-up of the grid.
REF_KERNEL void ReferenceOnePort(std::size_t n, const double* __restrict edr, const double* __restrict edi,
                                 const double* __restrict err, const double* __restrict eri,
                                 const double* __restrict esr, const double* __restrict esi, double* __restrict re,
                                 double* __restrict im, int& bad)
{
    int b = 0;
    // the columns and the terms are distinct arrays
#pragma GCC ivdep
    for (std::size_t k = 0; k < n; ++k) {
        const double xr = re[k] - edr[k], xi = im[k] - edi[k];
        const double dr = err[k] + (esr[k] * xr - esi[k] * xi), di = eri[k] + (esr[k] * xi + esi[k] * xr);
        const double q = dr * dr + di * di;
        const double gr = (xr * dr + xi * di) / q, gi = (xi * dr - xr * di) / q;
        const bool ok = (std::fabs(gr) <= DBL_MAX) & (std::fabs(gi) <= DBL_MAX);
        re[k] = ok ? gr : 0.0;
        im[k] = ok ? gi : 0.0;
        b |= !ok;
    }
    bad |= b;
}

void BM_OnePortCorrectionReference(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    SCalibrated& c = Calibrated(n);
    const auto& t = c.cal.GetErrorFactors();
    std::vector<double> re(n), im(n);
    int bad = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned r = 0; r < n; ++r) {
            re[r] = 0.1 + 1e-5 * (r % 10007);
            im[r] = -0.2;
        }
        state.ResumeTiming();
        ReferenceOnePort(n, t[0]->re.data(), t[0]->im.data(), t[1]->re.data(), t[1]->im.data(), t[2]->re.data(),
                         t[2]->im.data(), re.data(), im.data(), bad);
        benchmark::DoNotOptimize(re.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OnePortCorrectionReference)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_OnePortApply(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration cal(0, "bench");
    const SErrorBox box(2);
    auto measure = [&] {
        cal.SetCalibration(&params, kit.solt, false);
        cal.SetSweepParameters(sweep);
        Measure(cal, sweep, box, 0);
    };
    // The first Apply sets up the storage kept between Applies and the second first uses the room the first set
    // aside; both run before the timing, so that the largest sizes (one iteration) time a repeated Apply as the
    // smaller ones do.
    for (int i = 0; i < 2; ++i) {
        measure();
        if (cal.Apply(false) != 0)
            state.SkipWithError("Apply failed");
    }
    long allocs = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        measure();
        const long before = g_allocations.load(), faultsBefore = MinorFaults();
        state.ResumeTiming();
        if (cal.Apply(false) != 0)
            state.SkipWithError("Apply failed");
        allocs = g_allocations.load() - before;  // of the last Apply
        faults += MinorFaults() - faultsBefore;
    }
    state.counters["allocs"] = double(allocs);
    state.counters["faults"] = double(faults) / double(state.iterations());  // per Apply
    state.counters["ns_per_point"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OnePortApply)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The first Apply of a new calibration object on storage it has never used (made, measured and destroyed
// outside the timed part): what a user's calibration pays.
void BM_OnePortApplyNew(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
    SCalParams params = kit.Params(&sweep, 1);
    const SErrorBox box(2);
    long allocs = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cal = std::make_unique<CSinglePortCalibration>(0, "bench");
        cal->SetCalibration(&params, kit.solt, false);
        cal->SetSweepParameters(sweep);
        Measure(*cal, sweep, box, 0);
        const long before = g_allocations.load(), faultsBefore = MinorFaults();
        state.ResumeTiming();
        if (cal->Apply(false) != 0)
            state.SkipWithError("Apply failed");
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
    state.SetItemsProcessed(state.iterations() * n);
}
// A fixed count of new objects: the first pays for memory the process never had, the later ones find what
// the earlier ones freed (as a host that calibrates again does).
BENCHMARK(BM_OnePortApplyNew)->Apply(Sizes)->Iterations(4)->Unit(benchmark::kMillisecond);

// Scalar maths on the thread right after an Apply (state.range(0) = 1) beside the same with no Apply before it
// (0): an Apply that left the upper halves of the vector registers dirty slows every later sin and cos of the
// thread many times over, until something clears the state. Only the sin/cos loop is timed (by the steady
// clock, which runs no vector code); the ratio of the two rows should stay near 1.
void BM_SinCosAfterApply(benchmark::State& state)
{
    const bool apply = state.range(0) != 0;
    const unsigned n = 1001;
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration cal(0, "bench");
    const SErrorBox box(2);
    double x = 0.25, sum = 0;
    for (auto _ : state) {
        if (apply) {
            cal.SetCalibration(&params, kit.solt, false);
            cal.SetSweepParameters(sweep);
            Measure(cal, sweep, box, 0);
            if (cal.Apply(false) != 0)
                state.SkipWithError("Apply failed");
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) {
            sum += std::sin(x) + std::cos(x);
            x += 0.001;
        }
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sum);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SinCosAfterApply)->ArgName("after_apply")->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

// The text of the file above parsed in memory, beside the least any reader of it must do: every number
// converted by std::from_chars in one pass (the reference; the parser's share of it is the ratio).
std::string TouchstoneText()
{
    SVCore::CDoubleTable t(kPoints, 9);
    for (unsigned r = 0; r < kPoints; ++r) {
        t(r, 0) = 1e7 + 2e6 * r;
        for (unsigned c = 1; c < 9; ++c)
            t(r, c) = std::sin(0.001 * r + c) * 0.731234567891;
    }
    const std::string path = std::filesystem::temp_directory_path().string() + "/bench_calibration_text.s2p";
    if (SVCore::SaveTouchstone(path, t, "bench") != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

void BM_TouchstoneParse(benchmark::State& state)
{
    const std::string text = TouchstoneText();
    SVCore::CDoubleTable back;
    for (auto _ : state) {
        if (SVCore::ParseTouchstone(text, 2, back) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(back.Data().data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_TouchstoneParse)->Unit(benchmark::kMillisecond);

void BM_TouchstoneFromCharsReference(benchmark::State& state)
{
    const std::string text = TouchstoneText();
    std::vector<double> values;
    values.reserve(kPoints * 9);
    for (auto _ : state) {
        values.clear();
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            if (*p == '!' || *p == '#') {  // comment and option lines hold no data
                while (p < end && *p != '\n')
                    ++p;
                continue;
            }
            if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
                ++p;
                continue;
            }
            double v;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc())
                break;
            values.push_back(v);
            p = r.ptr;
        }
        benchmark::DoNotOptimize(values.data());
    }
    if (values.size() != std::size_t(kPoints) * 9)
        state.SkipWithError("reference pass read the wrong count");
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_TouchstoneFromCharsReference)->Unit(benchmark::kMillisecond);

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

// A correction that reads terms on two grids per row (the noise figure reads its own and its siblings'), both
// frequency lists in no order or both rising (evenly, or a narrow band and one point far above it): each grid's
// order is found once, not at every change of grid, and no row walks the grid.
void BM_TermsOnTwoGridsPerRow(benchmark::State& state)
{
    const unsigned n = unsigned(state.range(0));
    const bool shuffled = state.range(1) == 1;
    const bool twoBands = state.range(1) == 2;
    struct SCal : CCustomCalibration {
        SCal() : CCustomCalibration("bench") {}
        int Apply(bool) override { return 0; }
        void ProcessData(const SDataMatrixView*, int) override {}
    } cal;
    std::vector<double> g1(n), g2(n);
    for (unsigned i = 0; i < n; ++i) {
        g1[i] = 100 + (shuffled ? (i * 7919u) % n : i);
        g2[i] = 100.5 + (shuffled ? (i * 104729u) % n : i);
    }
    if (twoBands) {
        // Rising, all points but the last in a narrow band far below it: a guess from the grid's span misses.
        g1.back() = 2e10;
        g2.back() = 2e10;
    }
    CErrorFactor a, b;
    a.complex = b.complex = true;
    a.re.assign(n, 1);
    a.im.assign(n, 0);
    b.re = a.re;
    b.im = a.im;
    for (auto _ : state) {
        double s = 0;
        for (unsigned i = 0; i < n; ++i) {
            const double f = 100.25 + i;
            s += cal.InterpolateErrorFactor(&a, &g1, f).real() + cal.InterpolateErrorFactor(&b, &g2, f).real();
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TermsOnTwoGridsPerRow)->ArgsProduct({{1601, 10001}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

// A class of standards that each cover a slice of the sweep, picked for a guided calibration: the slices and
// the points, each as many as the arguments say.
void BM_SelectPartialStandards(benchmark::State& state)
{
    const int parts = int(state.range(0));
    const unsigned points = unsigned(state.range(1));
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    std::vector<EbkHandle> slices;
    const double step = 7e9 / parts;
    for (int i = 0; i < parts; ++i)
        slices.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, i == 0 ? 0 : 1e9 + i * step,
                                         i + 1 == parts ? 20e9 : 1e9 + (i + 1) * step));
    const EbkHandle cls = kit.AddClass(cal, L"reflection", slices);
    CSweepParameters sweep = MakeSweep(1e9, 8e9, points);
    SCalParams params = kit.Params(&sweep, 1);
    std::vector<int> out;
    for (auto _ : state) {
        SelectClassStandards(cls, 0, STANDARD_LOAD, &params, out, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SelectPartialStandards)->Args({2, 1001})->Args({1000, 100001})->Args({10000, 100001})->Unit(benchmark::kMillisecond);

// Standards picked class by class from a kit of many connectors of one type and gender told apart by size
// only (as guides are), none of them the port's own: whether the kit holds the port's connector is looked
// for once, not once per class.
void BM_SelectOnAKitOfManyGuides(benchmark::State& state)
{
    const int classes = int(state.range(0));
    const int connectors = int(state.range(1));
    STestKit kit;
    for (int i = 1; i < connectors; ++i) {
        EbkHandle h = 0;
        EbkAddConnector(kit.kit, &h);
        ConnectorRecord r{};
        r.gender = 0;
        r.width = 1e-6 * i;
        EbkSetConnectorParams(h, &r);
        EbkSetParameter(h, L"type", L"3,5/SMA");
        EbkSetParameter(h, L"media", L"coaxial");
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    std::vector<EbkHandle> list;
    for (int c = 0; c < classes; ++c) list.push_back(kit.AddClass(cal, L"reflection", {kit.load}));
    CSweepParameters sweep = MakeSweep(1e9, 8e9, 201);
    SCalParams params = kit.Params(&sweep, 1);
    std::vector<int> out;
    for (auto _ : state) {
        for (EbkHandle cls : list) SelectClassStandards(cls, 0, STANDARD_LOAD, &params, out, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SelectOnAKitOfManyGuides)->Args({2000, 20000})->Unit(benchmark::kMillisecond);

// A one-port calibration set up from a kit whose calibration holds many reflection classes, on a frequency list
// or on a linear sweep of as many points, each class with a standard that covers the sweep or one that covers
// half of it (a class the setup passes over after looking at the points): the setup should cost time in
// proportion to the classes, with the points' order worked out once.
void BM_OnePortSetupOnManyClasses(benchmark::State& state)
{
    const int classes = int(state.range(0));
    const unsigned points = unsigned(state.range(1));
    const bool list = state.range(2) != 0;
    const bool half = state.range(3) != 0;
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    const EbkHandle kinds[3] = {kit.open, kit.shrt, kit.load};
    for (int c = 0; c < 3; ++c)
        kit.AddClass(cal, L"reflection", {kinds[c]});
    const EbkHandle lower = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 0, 5e9);
    for (int c = 3; c < classes; ++c)
        kit.AddClass(cal, L"reflection", {half ? lower : kinds[c % 3]});
    std::vector<double> hz(points);
    for (unsigned i = 0; i < points; ++i)
        hz[i] = 1e7 + i * (20e9 - 1e7) / (points - 1);
    CSweepParameters sweep = list ? MakeListSweep(hz) : MakeSweep(hz.front(), hz.back(), points);
    SCalParams params = kit.Params(&sweep, 1);
    for (auto _ : state) {
        CSinglePortCalibration one(0, "bench");
        if (one.SetCalibration(&params, cal, false) != 0)
            state.SkipWithError("the kit's calibration was refused");
    }
}
BENCHMARK(BM_OnePortSetupOnManyClasses)
    ->ArgNames({"classes", "points", "list", "half"})
    ->ArgsProduct({{3, 3000}, {1001, 100001}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// An electronic calibrator's one-port setup, whose class holds as many opens and as many shorts for each of its
// ports as the first argument says, on a sweep of as many points as the second: with the third argument set the
// opens cover the lower half of the sweep and the shorts the upper half, so that no open pair shares a point
// with a short pair and the orientation check looks at every choice before it gives up.
void BM_ECalCheckSetup(benchmark::State& state)
{
    const int each = int(state.range(0));
    const unsigned points = unsigned(state.range(1));
    const bool apart = state.range(2) != 0;
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    const double split = 10e9;
    std::vector<EbkHandle> states;
    for (int kind : {STANDARD_OPEN, STANDARD_SHORT})
        for (int port = 0; port < 2; ++port)
            for (int i = 0; i < each; ++i) {
                const bool low = !apart || kind == STANDARD_OPEN;
                const bool high = !apart || kind == STANDARD_SHORT;
                const EbkHandle h =
                    kit.AddStandard(kind, 10 + port, 0, 0, 0, 0, low ? 0 : split * 1.01, high ? 30e9 : split);
                StandardRecord r{};
                EbkGetStandardParams(h, &r);
                r.ecalPort = port;
                r.ecalCode = int(states.size());
                EbkSetStandardParams(h, &r);
                states.push_back(h);
            }
    const EbkHandle load = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
    states.push_back(load);
    kit.AddClass(cal, L"reflection", states);
    CSweepParameters sweep = MakeSweep(1e8, 20e9, points);
    for (auto _ : state) {
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration one(0, "bench");
        if (one.SetCalibration(&params, cal, false) != 0)
            state.SkipWithError("the calibrator's calibration was refused");
    }
}
BENCHMARK(BM_ECalCheckSetup)
    ->ArgNames({"each", "points", "apart"})
    ->ArgsProduct({{8, 16, 32, 64}, {10001}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A one-port setup from a kit whose reflection classes (as many as the first argument) each hold one of three
// standards given by tables of 100,001 frequencies, on a sweep of as many points as the second argument; with
// the third set the tables reach half of the sweep, so that each class covers it only together with another.
void BM_OnePortSetupOnTableClasses(benchmark::State& state)
{
    const int classes = int(state.range(0));
    const unsigned points = unsigned(state.range(1));
    const bool half = state.range(2) != 0;
    constexpr int kColumns = 100001;
    STestKit kit(false, false);
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    const auto table = [&](int type, double f1, double f2) {
        const EbkHandle h = kit.AddStandard(type, 0, 0, 0, 0, 0, 0, 30e9);
        EbkSetDataSize(h, 3, kColumns);
        for (int c = 0; c < kColumns; ++c) {
            EbkSetDataValue(h, 0, c, f1 + (f2 - f1) * c / (kColumns - 1));
            EbkSetDataValue(h, 1, c, type == STANDARD_LOAD ? 0.0 : std::cos(1e-5 * c));
            EbkSetDataValue(h, 2, c, type == STANDARD_LOAD ? 0.0 : std::sin(1e-5 * c));
        }
        return h;
    };
    const EbkHandle low[3] = {table(STANDARD_OPEN, 1e7, half ? 10e9 : 20e9), table(STANDARD_SHORT, 1e7, half ? 10e9 : 20e9),
                              table(STANDARD_LOAD, 1e7, half ? 10e9 : 20e9)};
    EbkHandle high[3] = {};
    if (half)
        for (int k = 0; k < 3; ++k)
            high[k] = table(k == 0 ? STANDARD_OPEN : k == 1 ? STANDARD_SHORT : STANDARD_LOAD, 10e9, 20e9);
    for (int c = 0; c < classes; ++c) {
        std::vector<EbkHandle> held{low[c % 3]};
        if (half)
            held.push_back(high[c % 3]);
        kit.AddClass(cal, L"reflection", held);
    }
    CSweepParameters sweep = MakeSweep(1e7, 20e9, points);
    SCalParams params = kit.Params(&sweep, 1);
    for (auto _ : state) {
        CSinglePortCalibration one(0, "bench");
        if (one.SetCalibration(&params, cal, true) != 0 || one.SetCalibration(&params, cal, false) != 0)
            state.SkipWithError("the kit's calibration was refused");
    }
}
BENCHMARK(BM_OnePortSetupOnTableClasses)
    ->ArgNames({"classes", "points", "half"})
    ->ArgsProduct({{3, 3000}, {10001, 100001}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// An electronic calibrator's one-port setup from a description of many states (the first argument) spread over
// as many reflection classes as the second says, on a sweep of as many points as the third: each class lists
// its opens and shorts of port 0, then those of port 1, each state covering the sweep. With `shared` set the
// k-th open (short) of port 0 and that of port 1 are switched by one code, so that the setup looks whether the
// ports are described alike; with `apart` set port 1's states are described otherwise than port 0's.
void BM_ECalManyStatesSetup(benchmark::State& state)
{
    const int states = int(state.range(0));
    const int classes = int(state.range(1));
    const unsigned points = unsigned(state.range(2));
    const bool shared = state.range(3) != 0;
    const bool apart = state.range(4) != 0;
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    const int each = std::max(1, states / classes / 4);  // per kind and port in a class
    int code = 0;
    for (int c = 0; c < classes; ++c) {
        std::vector<EbkHandle> held;
        for (int port = 0; port < 2; ++port)
            for (int kind : {STANDARD_OPEN, STANDARD_SHORT})
                for (int i = 0; i < each; ++i) {
                    const double delay = 10 + (apart && port == 1 ? 5 : 0);
                    const EbkHandle h = kit.AddStandard(kind, delay, 0, 0, kind == STANDARD_OPEN ? 50 : 0, 0);
                    StandardRecord r{};
                    EbkGetStandardParams(h, &r);
                    r.ecalPort = port;
                    r.ecalCode = shared ? (c * 2 + (kind == STANDARD_SHORT)) * each + i : code;
                    ++code;
                    EbkSetStandardParams(h, &r);
                    held.push_back(h);
                }
        if (c == 0) {
            const EbkHandle load = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
            StandardRecord r{};
            EbkGetStandardParams(load, &r);
            r.ecalPort = 0;
            r.ecalCode = 1 << 30;
            EbkSetStandardParams(load, &r);
            held.push_back(load);
        }
        kit.AddClass(cal, L"reflection", held);
    }
    CSweepParameters sweep = MakeSweep(1e8, 20e9, points);
    for (auto _ : state) {
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration one(0, "bench");
        const int rc = one.SetCalibration(&params, cal, false);
        if ((rc != 0) != (shared && apart))
            state.SkipWithError("the calibrator's setup ended otherwise than expected");
    }
}
BENCHMARK(BM_ECalManyStatesSetup)
    ->ArgNames({"states", "classes", "points", "shared", "apart"})
    ->ArgsProduct({{2000, 20000}, {1, 2000}, {1001}, {0, 1}, {0, 1}})
    ->Args({20000, 1, 2, 1, 0})
    ->Args({80000, 1, 2, 1, 0})
    ->Args({20000, 1, 10001, 1, 0})
    ->Args({20000, 1, 10001, 0, 0})
    ->Args({24000, 1, 100001, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
