#pragma once
#include <complex>
#include <cstddef>
#include <mutex>

namespace Fourier {

// Complex discrete Fourier transform over FFTW, on split real and imaginary arrays of n doubles.
//   forward: X[k] = sum over m of x[m] * e^(-j*2*pi*k*m/n), not scaled;
//   inverse: x[m] = 1/n * sum over k of X[k] * e^(+j*2*pi*k*m/n).
// Any size from 1 up works (powers of two are fastest). Plans are made once and kept: for the split
// arrays per thread (per size and input alignment, dropped when the thread's work arrays grow), for
// std::complex arrays per size and direction for the process. Work arrays are per thread, so objects
// on different threads transform side by side. The inputs are read whole before any
// output is written, so an output may be an input array (in place).
class CFourierTransform {
public:
    // Complex output into reOut/imOut. False (nothing written) for n == 0, n too large for FFTW, a
    // missing array or one array for both outputs.
    bool Transform(std::size_t n, const double* re, const double* im, double* reOut, double* imOut,
                   bool inverse) const;

    // Real output: the magnitude |X[k]| of each bin. Same failures as above.
    bool Transform(std::size_t n, const double* re, const double* im, double* out, bool inverse) const;

    // Complex arrays (in may be out). Same scaling and failures as above (n == 0, too large, a null array).
    bool Transform(std::size_t n, const std::complex<double>* in, std::complex<double>* out, bool inverse) const;
};

// FFTW's planner is not thread-safe: whoever makes, destroys or imports FFTW plans in this process holds
// this lock meanwhile (executing a made plan needs no lock).
std::mutex& PlannerLock();

}  // namespace Fourier
