#pragma once
// Sweeps for the gating tests: frequency grids, pure delays, and the run of a filter over portions.
#include <complex>
#include <cstring>
#include <vector>

#include "Tempora.h"

namespace gating_test {

using cplx = std::complex<double>;

struct SSweep {
    std::vector<double> x, y, z;
    int Size() const { return static_cast<int>(x.size()); }
    cplx At(int i) const { return {y[i], z[i]}; }
};

// S = Σ Γk · e^(-j2π f τk) at each frequency f of x.
inline SSweep DelaysAt(const std::vector<double>& x, const std::vector<std::pair<double, double>>& echoes)
{
    SSweep s;
    for (const double f : x) {
        cplx v;
        for (auto [gamma, tau] : echoes) v += gamma * std::polar(1.0, -2 * M_PI * f * tau);
        s.x.push_back(f);
        s.y.push_back(v.real());
        s.z.push_back(v.imag());
    }
    return s;
}

// f_i = start + i · step.
inline SSweep Delays(int n, double start, double step, const std::vector<std::pair<double, double>>& echoes)
{
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(start + i * step);
    return DelaysAt(x, echoes);
}

inline double* Copy(const std::vector<double>& v, int first, int count)
{
    double* a = new double[count];
    std::memcpy(a, v.data() + first, sizeof(double) * count);
    return a;
}

struct SResult {
    bool reset = false;
    int first = 0, count = 0;
    SSweep sweep;  // filled when count > 0
};

// Hands [first, first + count) of the sweep to the filter as the diagram would and takes back what it
// returns (freeing it).
inline SResult Portion(CTempora& f, const SSweep& s, int first, int count, bool reset = false)
{
    SResult r;
    int total = s.Size(), fi = first, c = count;
    double* x = Copy(s.x, first, count);
    double* y = Copy(s.y, first, count);
    double* z = Copy(s.z, first, count);
    r.reset = reset;
    f.ProcessData(r.reset, total, fi, c, x, y, z);
    r.first = fi;
    r.count = c;
    if (c > 0 && x && y && z) {
        r.sweep.x.assign(x, x + c);
        r.sweep.y.assign(y, y + c);
        r.sweep.z.assign(z, z + c);
    }
    delete[] x;
    delete[] y;
    delete[] z;
    return r;
}

inline SSweep Whole(CTempora& f, const SSweep& s)
{
    return Portion(f, s, 0, s.Size()).sweep;
}

}  // namespace gating_test
