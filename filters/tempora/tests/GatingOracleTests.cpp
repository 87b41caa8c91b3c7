// The gating of one sweep against a direct computation: DFT loops and the gate's formula written out here,
// with one bin of the time domain lasting (N - 1) / (d · span).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "GatingSweeps.h"

using namespace gating_test;

namespace {

double I0(double x)
{
    double term = 1, sum = 1;
    for (int k = 1; k < 500; ++k) {
        term *= (x / 2) * (x / 2) / (double(k) * k);
        sum += term;
    }
    return sum;
}

// e^(sign · j2π · km / d) with the angle reduced exactly.
cplx Twiddle(long long km, int d, int sign)
{
    return std::polar(1.0, sign * 2 * M_PI * double(km % d) / d);
}

struct SGate {
    double centre, band, beta;
    bool notch;
    double zero;  // the 0 Hz value of the low-pass layout
};

SSweep Oracle(const SSweep& s, const SGate& g)
{
    const int n = s.Size();
    const bool lowPass = s.x[1] - s.x[0] == s.x[0];
    int d = 1;
    while (d <= (lowPass ? 2 * n + 2 : n)) d *= 2;
    std::vector<cplx> a(d);
    if (lowPass) {
        a[0] = g.zero;
        for (int i = 1; i <= n; ++i) {
            a[i] = s.At(i - 1);
            a[d - i] = std::conj(a[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) a[i] = s.At(i);
    }
    const double span = s.x[n - 1] - s.x[0];
    const double T = (n - 1) / (double(d) * span);
    std::vector<cplx> t(d);
    for (int m = 0; m < d; ++m) {
        for (int k = 0; k < d; ++k) t[m] += a[k] * Twiddle(1LL * k * m, d, +1);
        t[m] /= d;
    }
    const double c = d / 2 + g.centre / T, w = g.band / T;
    for (int i = 0; i < d; ++i) {
        const int pos = i < d / 2 ? i + d / 2 : i - d / 2;
        const double r = std::fabs((pos - c) / w);
        double weight = 0;
        if (r <= 0.25)
            weight = 1;
        else if (r < 0.5)
            weight = I0(g.beta * std::sqrt(1 - (4 * r - 1) * (4 * r - 1))) / I0(g.beta);
        t[i] *= g.notch ? 1 - weight : weight;
    }
    SSweep out = s;
    const int offset = lowPass ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        cplx v;
        for (int m = 0; m < d; ++m) v += t[m] * Twiddle(1LL * (i + offset) * m, d, -1);
        out.y[i] = v.real();
        out.z[i] = v.imag();
    }
    return out;
}

CTempora& Configure(CTempora& f, const SGate& g)
{
    f.SetEnabled(true, true);
    EXPECT_TRUE(f.SetCenter(g.centre));
    EXPECT_TRUE(f.SetBand(g.band));
    EXPECT_TRUE(f.SetBetaKaiser(g.beta));
    f.SetActionType(g.notch ? watNotch : watBandPass);
    f.SetAutoZeroMode(false);
    f.SetResponseZeroValue(g.zero);
    return f;
}

double Rms(const SSweep& s)
{
    double e = 0;
    for (int i = 0; i < s.Size(); ++i) e += std::norm(s.At(i));
    return std::sqrt(e / s.Size());
}

double RmsDifference(const SSweep& a, const SSweep& b)
{
    double e = 0;
    for (int i = 0; i < a.Size(); ++i) e += std::norm(a.At(i) - b.At(i));
    return std::sqrt(e / a.Size());
}

}  // namespace

TEST(GatingOracle, ProcessDataMatchesTheDirectComputationInBothLayouts)
{
    struct Case {
        const char* name;
        int n;
        double start, step;
        SGate gate;
    } cases[] = {
        {"band-pass 201", 201, 1e9, 5e6, {12e-9, 6e-9, 6, false, 0}},
        {"band-pass notch", 201, 1e9, 5e6, {12e-9, 6e-9, 6, true, 0}},
        {"band-pass 21, wide", 21, 2e9, 50e6, {5e-9, 8e-9, 3, false, 0}},
        {"band-pass, negative centre", 64, 1e9, 10e6, {-4e-9, 10e-9, 9, false, 0}},
        {"low-pass 100", 100, 1e7, 1e7, {30e-9, 20e-9, 6, false, 0.25}},
        {"low-pass notch", 100, 1e7, 1e7, {30e-9, 20e-9, 13, true, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SSweep in = Delays(c.n, c.start, c.step, {{0.5, 10e-9}, {0.3, 30e-9}, {0.1, 47e-9}});
        CTempora f;
        Configure(f, c.gate);
        const SSweep out = Whole(f, in);
        const SSweep expected = Oracle(in, c.gate);
        ASSERT_EQ(out.Size(), c.n);
        EXPECT_EQ(f.IsBlockedLowPass(), c.start != c.step);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_EQ(out.x[i], in.x[i]);
            ASSERT_NEAR(out.y[i], expected.y[i], 1e-9) << i;
            ASSERT_NEAR(out.z[i], expected.z[i], 1e-9) << i;
        }
    }
}

TEST(GatingOracle, DistanceModeGatesAtTheTimeOfTheReflectionPath)
{
    const SSweep in = Delays(201, 1e9, 5e6, {{0.3, 0}, {0.2, 2 * 0.6 / CTempora::kLightSpeed}});
    CTempora f;
    f.SetEnabled(true, true);
    f.SetStimulusType(stDistance);
    ASSERT_TRUE(f.SetCenter(0.6));
    ASSERT_TRUE(f.SetBand(0.5));
    const SSweep out = Whole(f, in);
    const SSweep expected = Oracle(in, {f.GetCenterSeconds(), f.GetBandSeconds(), 6, false, 0});
    EXPECT_NEAR(f.GetCenterSeconds(), 2 * 0.6 / CTempora::kLightSpeed, 1e-20);
    for (int i = 0; i < 201; ++i) ASSERT_NEAR(std::abs(out.At(i) - expected.At(i)), 0, 1e-9) << i;
}

TEST(GatingOracle, BandPassPlusNotchGivesTheInput)
{
    for (bool lowPass : {false, true}) {
        for (bool extrapolate : {false, true}) {
            SCOPED_TRACE(lowPass ? "low-pass" : "band-pass");
            const SSweep in = lowPass ? Delays(150, 2e7, 2e7, {{0.6, 3e-9}, {0.2, 9e-9}})
                                      : Delays(150, 1e9, 4e6, {{0.6, 3e-9}, {0.2, 9e-9}});
            CTempora pass, notch;
            for (CTempora* f : {&pass, &notch}) {
                Configure(*f, {9e-9, 4e-9, 6, f == &notch, 0.5});
                f->SetExtrapolMode(extrapolate);
            }
            const SSweep a = Whole(pass, in), b = Whole(notch, in);
            for (int i = 0; i < in.Size(); ++i) ASSERT_NEAR(std::abs(a.At(i) + b.At(i) - in.At(i)), 0, 1e-12) << i;
        }
    }
}

// Relative rms difference over the inner half of the band (the band edges carry the ripple that any gate
// narrower than the record leaves).
double InnerError(const SSweep& out, const SSweep& in)
{
    double e = 0, r = 0;
    const int n = in.Size();
    for (int i = n / 4; i < n - n / 4; ++i) {
        e += std::norm(out.At(i) - in.At(i));
        r += std::norm(in.At(i));
    }
    return std::sqrt(e / r);
}

// A pure delay seen through a narrow gate over it comes back (inner error below 0.2); through a gate of the
// same span elsewhere it is gone (below 1 % of its power). Were one bin to last N / (d · span), the gate
// would sit at (N - 1)/N of the set time, off the delay by half a resolution cell: the error exceeds 0.4.
TEST(GatingOracle, PureDelayIsKeptByAGateOverItAndRemovedElsewhere)
{
    struct Case {
        int n;
        double tau, elsewhere;
    } cases[] = {{21, 9e-9, -1e-9}, {201, 95e-9, 40e-9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const SSweep in = Delays(c.n, 1e9, 1e9 / (c.n - 1), {{1.0, c.tau}});
        auto gated = [&](double centre, double band) {
            CTempora f;
            Configure(f, {centre, band, 13, false, 0});
            return Whole(f, in);
        };
        const double band = 2e-9;
        EXPECT_LT(InnerError(gated(c.tau, band), in), 0.2);
        const double removed = Rms(gated(c.elsewhere, band)) / Rms(in);
        EXPECT_LT(removed * removed, 0.01);
        const double fault = (c.n - 1.0) / c.n;
        EXPECT_GT(InnerError(gated(c.tau * fault, band * fault), in), 0.4);
    }
}

TEST(GatingOracle, ExtrapolationContinuesAPureDelay)
{
    for (bool lowPass : {false, true}) {
        SCOPED_TRACE(lowPass ? "low-pass" : "band-pass");
        const int n = 101;
        const double start = lowPass ? 1e7 : 1e9, step = 1e7, tau = 3.3e-9;
        const SSweep in = Delays(n, start, step, {{0.7, tau}});
        int d = 1;
        while (d <= (lowPass ? 2 * n + 2 : n)) d *= 2;
        std::vector<cplx> a(d);
        const int offset = lowPass ? 1 : 0;
        for (int i = 0; i < n; ++i) a[i + offset] = in.At(i);
        CTempora::Extrapolate(a.data(), n, d, lowPass);
        for (int i = 0; i < n; ++i) ASSERT_EQ(a[i + offset], in.At(i)) << "a measured bin was overwritten: " << i;
        const int last = lowPass ? d / 2 : d - 1;
        for (int h = n + offset; h <= last; ++h) {
            const double f = start + (h - offset) * step;
            const cplx expected = 0.7 * std::polar(1.0, -2 * M_PI * f * tau);
            if (lowPass && h == d / 2) {
                EXPECT_NEAR(a[h].real(), expected.real(), 1e-9);
                continue;
            }
            ASSERT_NEAR(std::abs(a[h] - expected), 0, 1e-9) << h;
            if (lowPass) ASSERT_EQ(a[d - h], std::conj(a[h])) << h;
        }
    }
    // Too few points: nothing happens.
    std::vector<cplx> a(64, cplx(1, 1));
    a[40] = cplx();
    CTempora::Extrapolate(a.data(), 40, 64, false);
    EXPECT_EQ(a[40], cplx());
}

// A gate too far or too wide to count in bins still gates: a centre of 1e300 s (a scheme's "center_value"
// or a script's Center) lies outside the record, so a band-pass keeps nothing and a notch everything; a band
// of 1e300 s covers the record, so a band-pass keeps everything and a notch nothing.
TEST(GatingOracle, AGateBeyondCountingInBinsStillGates)
{
    const SSweep in = Delays(101, 1e9, 1e7, {{0.3, 0}, {0.2, 4e-9}});
    struct Case {
        const char* what;
        double centre, band;
        bool notch;
        bool keeps;
    } cases[] = {
        {"far band-pass", 1e300, 2e-9, false, false}, {"far notch", 1e300, 2e-9, true, true},
        {"far before", -1e300, 2e-9, false, false},   {"wide band-pass", 4e-9, 1e300, false, true},
        {"wide notch", 4e-9, 1e300, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempora f;
        pugi::xml_document doc;
        pugi::xml_node e = doc.append_child("filter");
        e.append_attribute("enabled").set_value(true);
        e.append_attribute("center_value").set_value(c.centre);
        e.append_attribute("band_value").set_value(c.band);
        e.append_attribute("action_type").set_value(c.notch ? 1 : 0);
        ASSERT_EQ(f.Deserialize(e, "GATING"), 0);
        ASSERT_EQ(f.GetCenterSeconds(), c.centre);
        const SSweep out = Whole(f, in);
        ASSERT_EQ(out.Size(), in.Size());
        if (c.keeps)
            EXPECT_LT(RmsDifference(out, in), 1e-12);
        else
            EXPECT_LT(Rms(out), 1e-12);
    }
}
