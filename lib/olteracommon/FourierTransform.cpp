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

// Plans of the std::complex transform per size and direction, made with FFTW_ESTIMATE (no trial runs)
// on aligned interleaved arrays. They run only on the per-thread interleaved work arrays below, which
// come from fftw_malloc as well, so the alignment and separation that new-array execution requires
// always match.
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

// Work arrays of the calling thread, grown as needed, for the transform of std::complex arrays.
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

// The split-array transforms: the spectrum of re + j*im is A + j*B, A and B the spectra of the real
// arrays re and im, whose halves FFTW's real-input plans give straight from the caller's arrays. So
// nothing is gathered or copied before the transform, and both halves are read whole before any output
// is written (in place and crossed outputs work). The thread's half-spectrum arrays and the plans made
// for them are its own; a plan is keyed by the size and the input's SIMD alignment, which with the
// fixed output arrays are all that FFTW asks to match when a plan runs on other arrays.
class CRealPairWork {
public:
    ~CRealPairWork() { DropPlans(); }

    // Transforms re and im into the thread's half spectra; false when memory or the planner fails.
    bool Run(std::size_t n, const double* re, const double* im)
    {
        if (n > m_size && !Grow(n)) return false;
        fftw_plan pr = Plan(n, re), pi = Plan(n, im);
        if (!pr || !pi) return false;
        fftw_execute_dft_r2c(pr, const_cast<double*>(re), m_a.get());
        fftw_execute_dft_r2c(pi, const_cast<double*>(im), m_b.get());
        return true;
    }

    // Calls put(k, re X[k], im X[k]) for every bin of the spectrum of the last Run.
    template <class TPut>
    void Spectrum(std::size_t n, TPut&& put) const
    {
        const fftw_complex* __restrict a = m_a.get();
        const fftw_complex* __restrict b = m_b.get();
        const std::size_t half = n / 2;
        for (std::size_t k = 0; k <= half; ++k) put(k, a[k][0] - b[k][1], a[k][1] + b[k][0]);
        // The upper bins from the conjugates of the lower ones: A[n-m] = conj(A[m]), likewise B.
        for (std::size_t k = half + 1; k < n; ++k) {
            const std::size_t m = n - k;
            put(k, a[m][0] + b[m][1], b[m][0] - a[m][1]);
        }
    }

private:
    fftw_plan Plan(std::size_t n, const double* in)
    {
        const auto key = std::make_pair(static_cast<int>(n), fftw_alignment_of(const_cast<double*>(in)));
        auto it = m_plans.find(key);
        if (it != m_plans.end()) return it->second;
        // FFTW_ESTIMATE plans without touching the arrays, so the caller's input serves for planning.
        std::lock_guard<std::mutex> g(PlannerLock());
        fftw_plan p = fftw_plan_dft_r2c_1d(key.first, const_cast<double*>(in), m_a.get(), FFTW_ESTIMATE);
        if (p) m_plans.emplace(key, p);
        return p;
    }
    bool Grow(std::size_t n)
    {
        // The plans name the old arrays: they go with them.
        DropPlans();
        m_a = Allocate(n / 2 + 1);
        m_b = Allocate(n / 2 + 1);
        m_size = m_a && m_b ? n : 0;
        return m_size != 0;
    }
    void DropPlans()
    {
        if (m_plans.empty()) return;
        std::lock_guard<std::mutex> g(PlannerLock());
        for (auto& kv : m_plans) fftw_destroy_plan(kv.second);
        m_plans.clear();
    }

    std::size_t m_size = 0;
    ComplexBuffer m_a, m_b;
    std::map<std::pair<int, int>, fftw_plan> m_plans;
};

// Runs the transform of re/im into the thread's work; null on failure. The inverse is the forward
// transform with the real and imaginary parts swapped on both sides: it runs on (im, re) here and the
// caller swaps the parts of the result back (and scales them).
const CRealPairWork* Run(std::size_t n, const double* re, const double* im, bool inverse)
{
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX) || !re || !im) return nullptr;
    thread_local CRealPairWork work;
    if (!(inverse ? work.Run(n, im, re) : work.Run(n, re, im))) return nullptr;
    return &work;
}

}  // namespace

bool CFourierTransform::Transform(std::size_t n, const double* re, const double* im, double* reOut,
                                  double* imOut, bool inverse) const
{
    if (!reOut || !imOut || reOut == imOut) return false;
    const CRealPairWork* y = Run(n, re, im, inverse);
    if (!y) return false;
    if (!inverse) {
        y->Spectrum(n, [reOut, imOut](std::size_t k, double xr, double xi) {
            reOut[k] = xr;
            imOut[k] = xi;
        });
        return true;
    }
    const double scale = 1.0 / static_cast<double>(n);
    y->Spectrum(n, [reOut, imOut, scale](std::size_t k, double xr, double xi) {
        reOut[k] = xi * scale;
        imOut[k] = xr * scale;
    });
    return true;
}

bool CFourierTransform::Transform(std::size_t n, const double* re, const double* im, double* out,
                                  bool inverse) const
{
    if (!out) return false;
    const CRealPairWork* y = Run(n, re, im, inverse);
    if (!y) return false;
    const double scale = inverse ? 1.0 / static_cast<double>(n) : 1.0;
    y->Spectrum(n, [out, scale](std::size_t k, double xr, double xi) { out[k] = std::hypot(xr * scale, xi * scale); });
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
