#include "FourierTransform.h"

#include <fftw3.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace Fourier {

std::mutex& PlannerLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

struct FftwFree {
    void operator()(fftw_complex* p) const { fftw_free(p); }
};
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

ComplexBuffer Allocate(std::size_t n)
{
    return ComplexBuffer(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n)));
}

// Plans per size and direction, made with FFTW_ESTIMATE (no trial runs) on aligned interleaved arrays.
// They run only on the per-thread work arrays below, which come from fftw_malloc as well, so the
// alignment and separation that new-array execution requires always match.
class CPlanCache {
public:
    // The lock is made first so that it outlives the cache at exit.
    CPlanCache() { PlannerLock(); }
    ~CPlanCache()
    {
        std::lock_guard<std::mutex> g(PlannerLock());
        for (auto& kv : m_plans) fftw_destroy_plan(kv.second);
    }

    fftw_plan Get(int n, bool inverse)
    {
        std::lock_guard<std::mutex> g(PlannerLock());
        auto it = m_plans.find({n, inverse});
        if (it != m_plans.end()) return it->second;
        ComplexBuffer in = Allocate(static_cast<std::size_t>(n)), out = Allocate(static_cast<std::size_t>(n));
        if (!in || !out) return nullptr;
        fftw_plan p = fftw_plan_dft_1d(n, in.get(), out.get(), inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                                       FFTW_ESTIMATE);
        if (p) m_plans.emplace(std::make_pair(n, inverse), p);
        return p;
    }

private:
    std::map<std::pair<int, bool>, fftw_plan> m_plans;
};

CPlanCache& Plans()
{
    static CPlanCache cache;
    return cache;
}

// Work arrays of the calling thread, grown as needed: the caller's split arrays are gathered into
// `in`, transformed into `out` and scattered back, so repeated transforms allocate nothing.
struct WorkArrays {
    std::size_t size = 0;
    ComplexBuffer in, out;
    bool Reserve(std::size_t n)
    {
        if (n <= size) return true;
        in = Allocate(n);
        out = Allocate(n);
        size = in && out ? n : 0;
        return size != 0;
    }
};

// Runs the transform of re/im; the result is left in the thread's work arrays (scaled for the inverse).
const fftw_complex* Run(std::size_t n, const double* re, const double* im, bool inverse)
{
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX) || !re || !im) return nullptr;
    fftw_plan plan = Plans().Get(static_cast<int>(n), inverse);
    thread_local WorkArrays work;
    if (!plan || !work.Reserve(n)) return nullptr;
    // The work arrays never overlap the caller's: restrict lets the copies run vectorised.
    double* __restrict in = reinterpret_cast<double*>(work.in.get());
    const double* __restrict r = re;
    const double* __restrict i = im;
    for (std::size_t k = 0; k < n; ++k) {
        in[2 * k] = r[k];
        in[2 * k + 1] = i[k];
    }
    fftw_execute_dft(plan, work.in.get(), work.out.get());
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        fftw_complex* out = work.out.get();
        for (std::size_t k = 0; k < n; ++k) {
            out[k][0] *= scale;
            out[k][1] *= scale;
        }
    }
    return work.out.get();
}

}  // namespace

bool CFourierTransform::Transform(std::size_t n, const double* re, const double* im, double* reOut,
                                  double* imOut, bool inverse) const
{
    if (!reOut || !imOut || reOut == imOut) return false;
    const fftw_complex* y = Run(n, re, im, inverse);
    if (!y) return false;
    const double* __restrict from = reinterpret_cast<const double*>(y);
    double* __restrict r = reOut;
    double* __restrict i = imOut;
    for (std::size_t k = 0; k < n; ++k) {
        r[k] = from[2 * k];
        i[k] = from[2 * k + 1];
    }
    return true;
}

bool CFourierTransform::Transform(std::size_t n, const double* re, const double* im, double* out,
                                  bool inverse) const
{
    if (!out) return false;
    const fftw_complex* y = Run(n, re, im, inverse);
    if (!y) return false;
    for (std::size_t k = 0; k < n; ++k) out[k] = std::hypot(y[k][0], y[k][1]);
    return true;
}

bool CFourierTransform::Transform(std::size_t n, const std::complex<double>* in, std::complex<double>* out,
                                  bool inverse) const
{
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX) || !in || !out) return false;
    fftw_plan plan = Plans().Get(static_cast<int>(n), inverse);
    thread_local WorkArrays work;
    if (!plan || !work.Reserve(n)) return false;
    // std::complex<double> and fftw_complex share their layout; the caller's arrays need not be aligned
    // as the plan's were, so the transform runs on the thread's work arrays.
    std::memcpy(work.in.get(), in, sizeof(fftw_complex) * n);
    fftw_execute_dft(plan, work.in.get(), work.out.get());
    const fftw_complex* y = work.out.get();
    const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
    for (std::size_t k = 0; k < n; ++k) out[k] = std::complex<double>(y[k][0] * scale, y[k][1] * scale);
    return true;
}

}  // namespace Fourier
