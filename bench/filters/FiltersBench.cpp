// Gating a 10,001-point sweep handed in 7 portions of 1,429 points (the last one shorter): band-pass layout
// (d = 16,384) and low-pass layout (d = 32,768). Each portion is allocated as the diagram allocates it, and
// the gated sweep is freed by the caller, as the ownership rule says.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <Tempora.h>

namespace {

constexpr int kPoints = 10001;
constexpr int kPortion = 1429;

struct SSweep {
    std::vector<double> x, y, z;
};

SSweep MakeSweep(bool lowPass)
{
    SSweep s;
    const double start = lowPass ? 1e6 : 1e9, step = 1e6;
    for (int i = 0; i < kPoints; ++i) {
        const double f = start + i * step;
        const std::complex<double> v = 0.3 + 0.2 * std::polar(1.0, -2 * M_PI * f * 40e-9);
        s.x.push_back(f);
        s.y.push_back(v.real());
        s.z.push_back(v.imag());
    }
    return s;
}

double* Copy(const std::vector<double>& v, int first, int count)
{
    double* a = new double[count];
    std::memcpy(a, v.data() + first, sizeof(double) * count);
    return a;
}

void GateSweep(benchmark::State& state, bool lowPass)
{
    const SSweep s = MakeSweep(lowPass);
    CTempora f;
    f.SetEnabled(true, true);
    f.SetCenter(40e-9);
    f.SetBand(10e-9);
    f.SetActionType(watNotch);
    for (auto _ : state) {
        for (int first = 0; first < kPoints; first += kPortion) {
            bool reset = false;
            int total = kPoints, fi = first, count = std::min(kPortion, kPoints - first);
            double* x = Copy(s.x, first, count);
            double* y = Copy(s.y, first, count);
            double* z = Copy(s.z, first, count);
            f.ProcessData(reset, total, fi, count, x, y, z);
            benchmark::DoNotOptimize(y);
            delete[] x;
            delete[] y;
            delete[] z;
        }
    }
    state.counters["low_pass_blocked"] = f.IsBlockedLowPass();
}

void BM_GateBandPass10001In7Portions(benchmark::State& state)
{
    GateSweep(state, false);
}
void BM_GateLowPass10001In7Portions(benchmark::State& state)
{
    GateSweep(state, true);
}

}  // namespace

BENCHMARK(BM_GateBandPass10001In7Portions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GateLowPass10001In7Portions)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
