// The gating filter's element as a diagram file stores it (Deserialize): any element is read, a value that
// would break the gate as its default. Whatever it holds, the settings read lie within the setters' limits,
// store and read back unchanged, and the gate made of them turns finite sweeps (band-pass and low-pass
// layouts) into finite sweeps of the same points.
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <WeightWindow.h>
#include <XmlHelpers.h>

#include "FuzzSupport.h"
#include "Tempora.h"

namespace {

struct SSweep {
    std::vector<double> x, y, z;
};

// f_i = start + i · step with one echo of 5 ns.
SSweep Echo(int n, double start, double step)
{
    SSweep s;
    for (int i = 0; i < n; ++i) {
        const double f = start + i * step;
        const std::complex<double> v = 0.5 * std::polar(1.0, -2 * M_PI * f * 5e-9);
        s.x.push_back(f);
        s.y.push_back(v.real());
        s.z.push_back(v.imag());
    }
    return s;
}

double* Copy(const std::vector<double>& v)
{
    double* a = new double[v.size()];
    std::memcpy(a, v.data(), sizeof(double) * v.size());
    return a;
}

void CheckSweep(CTempora& f, const SSweep& s)
{
    bool reset = false;
    int total = static_cast<int>(s.x.size()), first = 0, count = total;
    double* x = Copy(s.x);
    double* y = Copy(s.y);
    double* z = Copy(s.z);
    f.ProcessData(reset, total, first, count, x, y, z);
    FUZZ_CHECK(first == 0 && count == total && x && y && z);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(x[i] == s.x[i]);
        FUZZ_CHECK(std::isfinite(y[i]) && std::isfinite(z[i]));
    }
    delete[] x;
    delete[] y;
    delete[] z;
}

void CheckLimits(const CTempora& f)
{
    FUZZ_CHECK(std::isfinite(f.GetCenterSeconds()));
    FUZZ_CHECK(std::isfinite(f.GetBandSeconds()) && f.GetBandSeconds() > 0);
    FUZZ_CHECK(std::isfinite(f.GetPermittivity()) && f.GetPermittivity() > 0);
    FUZZ_CHECK(std::isfinite(f.GetVelocity()) && f.GetVelocity() > 0);
    FUZZ_CHECK(f.GetBetaKaiser() >= 0 && f.GetBetaKaiser() <= Fourier::CWeightWindow::kMaxBeta);
    FUZZ_CHECK(std::isfinite(f.GetResponseZeroValue()));
    FUZZ_CHECK(f.GetStimulusType() == stTime || f.GetStimulusType() == stDistance);
    FUZZ_CHECK(f.GetActionType() == watBandPass || f.GetActionType() == watNotch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    CTempora f;
    FUZZ_CHECK(f.Deserialize(doc.first_child(), "GATING") == 0);
    CheckLimits(f);

    pugi::xml_document stored;
    pugi::xml_node e = stored.append_child("filter");
    FUZZ_CHECK(f.Serialize(e, "GATING") == 0);
    CTempora back;
    FUZZ_CHECK(back.Deserialize(e, "GATING") == 0);
    FUZZ_CHECK(back.GetEnabled() == f.GetEnabled());
    FUZZ_CHECK(back.GetCenterSeconds() == f.GetCenterSeconds() && back.GetBandSeconds() == f.GetBandSeconds());
    FUZZ_CHECK(back.GetPermittivity() == f.GetPermittivity() && back.GetBetaKaiser() == f.GetBetaKaiser());
    FUZZ_CHECK(back.GetStimulusType() == f.GetStimulusType() && back.GetActionType() == f.GetActionType());
    FUZZ_CHECK(back.IsAutoZeroMode() == f.IsAutoZeroMode() && back.GetResponseZeroValue() == f.GetResponseZeroValue());

    // The gate at work, whatever the element said of it being on.
    f.SetEnabled(true, true);
    CheckSweep(f, Echo(101, 1e9, 1e7));
    CheckSweep(f, Echo(64, 5e7, 5e7));  // starts at one step: the low-pass layout
    return 0;
}
