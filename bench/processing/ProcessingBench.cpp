// Arraycalc's operations on operands already taken (the private copy included) against plain loops that
// copy and compute the same data; expressions through the modules' steps; "cFFTc" against a cached FFTW
// plan executed directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <fftw3.h>

#include <FourierTransform.h>
#include <Packets.h>

#include "Arithmo.h"
#include "Arraycalc.h"
#include "ArraycalcOps.h"
#include "QueueRig.h"

namespace {

// Every operand below has this many points; the detector and cut benchmarks reduce it to 1,001 and
// 5,001.
constexpr int kPoints = 10001;

// A fixed seed gives the same values in [-1, 1) on every run, so the timings of different runs
// compare like with like.
std::vector<double> Random(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// A function-local static: built on the first call and then shared by every benchmark, so later
// iterations never rebuild it.
const CDoubleVector& First()
{
    static CDoubleVector v(Random(kPoints, 1));
    return v;
}
const CDoubleVector& Second()
{
    static CDoubleVector v(Random(kPoints, 2));
    return v;
}

// ---- "/": the private copy of "vector2" divided into in place
void BM_Divide(benchmark::State& s)
{
    for (auto _ : s) {
        // The copy of Second is the private copy that the operation then divides into in place,
        // since its input and output pointers are the same.
        std::unique_ptr<CDoubleVector> copy(Second().Copy());
        arraycalc::Divide(First().Data(), copy->Data(), copy->Data(), kPoints, 1e-100);
        benchmark::DoNotOptimize(copy->Data());
    }
}
void BM_DividePlainLoop(benchmark::State& s)
{
    const std::vector<double>& a = First().Values();
    for (auto _ : s) {
        // Copying Second's values here matches the private copy that BM_Divide pays for, so both
        // sides do the same memory work.
        std::vector<double> out(Second().Values());
        for (std::size_t j = 0; j < out.size(); ++j) {
            const double d = out[j];
            // A divisor whose magnitude is under 1e-100 becomes 1e-100 with its sign: d = -1e-200
            // gives -1e-100, and d = 0 takes the positive branch because 0 < 0 is false.
            out[j] = a[j] / (std::fabs(d) >= 1e-100 ? d : (d < 0 ? -1e-100 : 1e-100));
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- mean
void BM_Mean(benchmark::State& s)
{
    for (auto _ : s) {
        std::unique_ptr<CDoubleVector> copy(Second().Copy());
        arraycalc::Mean(First().Data(), copy->Data(), copy->Data(), kPoints);
        benchmark::DoNotOptimize(copy->Data());
    }
}
void BM_MeanPlainLoop(benchmark::State& s)
{
    const std::vector<double>& a = First().Values();
    for (auto _ : s) {
        std::vector<double> out(Second().Values());
        // The result overwrites the copy of the second operand, as in BM_Mean, e.g. a = 0.4 and b
        // = -0.2 give 0.1.
        for (std::size_t j = 0; j < out.size(); ++j) out[j] = (out[j] + a[j]) * 0.5;
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- detectors to 1,001 points: the private copy of "vector1" and the new result vector
void BM_DetectorMax(benchmark::State& s)
{
    for (auto _ : s) {
        std::unique_ptr<CDoubleVector> copy(First().Copy());
        // The result vector is allocated inside the loop, so its allocation is timed along with
        // the resampling.
        CDoubleVector out(1001);
        arraycalc::DetectorResample(copy->Data(), kPoints, out.Data(), 1001, arraycalc::detMaximum);
        benchmark::DoNotOptimize(out.Data());
    }
}
void BM_DetectorMaxPlainLoop(benchmark::State& s)
{
    for (auto _ : s) {
        std::vector<double> in(First().Values());
        std::vector<double> out(1001);
        // Runs of 10 points (the last of 11), the largest of each.
        std::size_t j = 0;
        for (std::size_t k = 0; k < 1001; ++k) {
            // Each run but the last spans 10 points; the last one ends at the input's end instead,
            // so any points left over fall into it.
            const std::size_t end = k == 1000 ? in.size() : j + 10;
            // Starting the maximum at the run's first value, rather than zero, keeps all-negative
            // runs correct.
            double m = in[j];
            for (; j < end; ++j) m = std::max(m, in[j]);
            out[k] = m;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- "cut" by an interval: the middle half
void BM_CutInterval(benchmark::State& s)
{
    for (auto _ : s) {
        CDoubleVector out(5001);
        // Indices 2500 to 7500 inclusive are 5,001 points, the middle of the 10,001: 2,500 are
        // left off at each end.
        std::copy(First().Data() + 2500, First().Data() + 7501, out.Data());
        benchmark::DoNotOptimize(out.Data());
    }
}
void BM_CutIntervalPlainLoop(benchmark::State& s)
{
    for (auto _ : s) {
        std::vector<double> out(5001);
        for (std::size_t j = 0; j < 5001; ++j) out[j] = First().Values()[2500 + j];
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- "cycle_shift" by 1,234 places: the private copy of "vector1" and the shifted new vector
void BM_CycleShift(benchmark::State& s)
{
    for (auto _ : s) {
        std::unique_ptr<CDoubleVector> copy(First().Copy());
        CDoubleVector out(kPoints);
        arraycalc::CycleShift(copy->Data(), out.Data(), kPoints, arraycalc::ShiftRemainder(1234.0, kPoints));
        benchmark::DoNotOptimize(out.Data());
    }
}
void BM_CycleShiftPlainLoop(benchmark::State& s)
{
    for (auto _ : s) {
        std::vector<double> in(First().Values());
        std::vector<double> out(in.size());
        // Element i moves to (i + 1234) mod 10,001; i = 9000 goes to 10,234 - 10,001 = 233.
        for (std::size_t i = 0; i < in.size(); ++i) out[(i + 1234) % in.size()] = in[i];
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- expressions through the modules' steps (queues, copies and sends included)
template <class TModule>
std::unique_ptr<CQueueRig> MakeRig(const char* operation, pugi::xml_document& doc)
{
    // A pugixml node is a handle into its document, so the caller's doc has to outlive the rig
    // built from this node.
    pugi::xml_node n = doc.append_child("parameters");
    n.append_attribute("operation") = operation;
    return std::make_unique<CQueueRig>(new TModule(), n);
}

void BM_ArraycalcExpression(benchmark::State& s)
{
    pugi::xml_document doc;
    auto rig = MakeRig<TArraycalc>("vector1*vector2+1", doc);
    for (auto _ : s) {
        // Fresh copies are fed on every iteration and the clock keeps running, so copying and
        // queueing are measured, unlike in BM_cFFTcStep.
        rig->Feed("vector1", First().Copy());
        rig->Feed("vector2", Second().Copy());
        rig->Process();
        benchmark::DoNotOptimize(rig->Take("vector"));
    }
}
void BM_ArithmoExpression(benchmark::State& s)
{
    pugi::xml_document doc;
    auto rig = MakeRig<TArithmo>("a*b+c", doc);
    for (auto _ : s) {
        rig->Feed("a", First().Copy());
        rig->Feed("b", Second().Copy());
        // The third operand is First again, so c equals a in every iteration.
        rig->Feed("c", First().Copy());
        rig->Process();
        benchmark::DoNotOptimize(rig->Take("result"));
    }
}
void BM_ExpressionPlainLoop(benchmark::State& s)
{
    const std::vector<double>& a = First().Values();
    for (auto _ : s) {
        std::vector<double> out(Second().Values());
        // The same expression as the arraycalc step, vector1*vector2+1, computed directly on a
        // copy of the second operand.
        for (std::size_t j = 0; j < out.size(); ++j) out[j] = a[j] * out[j] + 1;
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- "cFFTc": the FFT class, the whole step, and a cached FFTW plan run directly
void BM_FourierClass(benchmark::State& s)
{
    // The size comes from the registered arguments, 8192 or 16384.
    const auto n = static_cast<std::size_t>(s.range(0));
    std::vector<double> re = Random(n, 3), im = Random(n, 4), ro(n), io(n);
    Fourier::CFourierTransform fft;
    for (auto _ : s) {
        fft.Transform(n, re.data(), im.data(), ro.data(), io.data(), false);
        benchmark::DoNotOptimize(ro.data());
    }
}
void BM_cFFTcStep(benchmark::State& s)
{
    const auto n = static_cast<int>(s.range(0));
    pugi::xml_document doc;
    auto rig = MakeRig<TArraycalc>("cFFTc", doc);
    CDoubleVector re(Random(static_cast<std::size_t>(n), 3)), im(Random(static_cast<std::size_t>(n), 4));
    for (auto _ : s) {
        // The operands arrive in the queues while the clock stands: the step is what is measured.
        s.PauseTiming();
        rig->Feed("vector1", re.Copy());
        rig->Feed("vector2", im.Copy());
        s.ResumeTiming();
        rig->Process();
        s.PauseTiming();
        // Taking the result is also done with the clock stopped.
        rig->Take("vector");
        s.ResumeTiming();
    }
}
void BM_FftwPlanDirect(benchmark::State& s)
{
    const int n = static_cast<int>(s.range(0));
    fftw_complex* in = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n));
    fftw_plan p;
    {
        // FFTW's planner functions are not thread-safe, so plan creation and destruction share the
        // lock the FFT class uses for its own planning.
        std::lock_guard<std::mutex> g(Fourier::PlannerLock());
        // FFTW_ESTIMATE plans without trial transforms on the arrays, so filling the input only
        // after planning is enough.
        p = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    std::vector<double> re = Random(static_cast<std::size_t>(n), 3), im = Random(static_cast<std::size_t>(n), 4);
    for (int k = 0; k < n; ++k) {
        // In fftw_complex, element 0 holds the real part and element 1 the imaginary part.
        in[k][0] = re[k];
        in[k][1] = im[k];
    }
    for (auto _ : s) {
        // Out of place: the input is never changed, so every iteration transforms the same data
        // with the same plan.
        fftw_execute(p);
        benchmark::DoNotOptimize(out);
    }
    std::lock_guard<std::mutex> g(Fourier::PlannerLock());
    fftw_destroy_plan(p);
    fftw_free(in);
    fftw_free(out);
}

}  // namespace

BENCHMARK(BM_Divide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DividePlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mean)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeanPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectorMax)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectorMaxPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CutInterval)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CutIntervalPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleShift)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleShiftPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArraycalcExpression)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArithmoExpression)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpressionPlainLoop)->Unit(benchmark::kMicrosecond);
// Both sizes are powers of two, the same for the class, the step and the direct plan, so the three
// rows compare directly.
BENCHMARK(BM_FourierClass)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cFFTcStep)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftwPlanDirect)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond);
