/*
 * Checks a Fourier transform and a weighting window. The complex transform is compared with the
 * plain DFT sum, run forward and then back in place, and must refuse a zero length or a null
 * buffer. The window tests prepare a window from a type, bin count, beta, centre and width, then
 * read single bins. They cover a Kaiser window as a flat-topped gate and as a bare bell, and a set
 * of parameters Prepare must refuse, after which the bin read back is zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "FourierTransform.h"
#include "WeightWindow.h"

using Fourier::CFourierTransform;
using Fourier::CWeightWindow;
using cplx = std::complex<double>;

TEST(ComplexTransform, MatchesTheDefinitionBothWaysAndInPlace)
{
    // Twelve points: a length that is not a power of two.
    const int n = 12;
    std::vector<cplx> x(n), y(n), back(n);
    for (int i = 0; i < n; ++i) x[i] = cplx(std::sin(0.7 * i) + 0.1 * i, std::cos(1.3 * i));
    CFourierTransform fft;
    ASSERT_TRUE(fft.Transform(n, x.data(), y.data(), false));
    for (int k = 0; k < n; ++k) {
        cplx s;
        // Direct sum with e^(-j2πkm/n), the forward sign the transform must match.
        for (int m = 0; m < n; ++m) s += x[m] * std::polar(1.0, -2 * M_PI * k * m / n);
        EXPECT_NEAR(std::abs(y[k] - s), 0.0, 1e-12);
    }
    // The inverse carries e^+j and 1/n: the pair returns the input, also in place.
    back = y;
    ASSERT_TRUE(fft.Transform(n, back.data(), back.data(), true));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(back[i] - x[i]), 0.0, 1e-13);
    EXPECT_FALSE(fft.Transform(0, x.data(), y.data(), false));
    // The cast gives the null input a typed pointer, like the buffers in the other calls.
    EXPECT_FALSE(fft.Transform(n, static_cast<const cplx*>(nullptr), y.data(), false));
    EXPECT_FALSE(fft.Transform(n, x.data(), nullptr, true));
}

TEST(WeightWindow, KaiserGateIsFlatInsideAndZeroOutside)
{
    CWeightWindow w;
    ASSERT_TRUE(w.Prepare(CWeightWindow::wtKaiser, 200, 6.0, 100.0, 40.0, true));
    EXPECT_DOUBLE_EQ(w.Window(100), 1.0);
    EXPECT_DOUBLE_EQ(w.Window(90), 1.0);  // |t| = 1/4: still the flat middle
    EXPECT_DOUBLE_EQ(w.Window(110), 1.0);
    EXPECT_LT(w.Window(115), 1.0);
    EXPECT_GT(w.Window(115), w.Window(118));
    // At bin 115, t = 15/40 = 0.375; the taper from |t| = 1/4 to 1/2 maps to u = (0.375 − 0.25)·4
    // = 0.5, so the value is I0(β√(1−u²))/I0(β) with 1−u² = 0.75.
    EXPECT_NEAR(w.Window(115), CWeightWindow::BesselI0(6.0 * std::sqrt(1 - 0.25)) / CWeightWindow::BesselI0(6.0),
                1e-15);
    EXPECT_EQ(w.Window(120), 0.0);  // |t| = 1/2
    EXPECT_EQ(w.Window(0), 0.0);
    EXPECT_EQ(w.Window(-1), 0.0);
    EXPECT_EQ(w.Window(200), 0.0);
    // The bare bell is 1 only at the centre.
    ASSERT_TRUE(w.Prepare(CWeightWindow::wtKaiser, 200, 6.0, 100.0, 40.0, false));
    EXPECT_DOUBLE_EQ(w.Window(100), 1.0);
    EXPECT_LT(w.Window(95), 0.9);
    EXPECT_NEAR(CWeightWindow::BesselI0(0.0), 1.0, 0);
    EXPECT_NEAR(CWeightWindow::BesselI0(6.0), 67.23440697647798, 1e-11);
}

TEST(WeightWindow, RefusesWhatWouldBreakIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case changes one field from type 3, 8 bins, beta 6, centre 4, width 2: type 1, zero
    // size, beta −1 or 701, NaN beta, infinite centre, or a zero, negative or NaN width.
    struct Case {
        int type, size;
        double beta, centre, width;
    } cases[] = {{1, 8, 6, 4, 2}, {3, 0, 6, 4, 2}, {3, 8, -1, 4, 2}, {3, 8, 701, 4, 2}, {3, 8, nan, 4, 2},
                 {3, 8, 6, inf, 2}, {3, 8, 6, 4, 0}, {3, 8, 6, 4, -2}, {3, 8, 6, 4, nan}};
    for (const Case& c : cases) {
        CWeightWindow w;
        EXPECT_FALSE(w.Prepare(c.type, c.size, c.beta, c.centre, c.width, true)) << c.type << " " << c.beta;
        // A refused Prepare leaves no window: even the centre bin reads 0.
        EXPECT_EQ(w.Window(4), 0.0);
    }
    CWeightWindow w;
    // Type 0 with beta 0 is accepted and acts as a gate: 1 at the centre.
    ASSERT_TRUE(w.Prepare(0, 8, 0, 4, 2, true));
    EXPECT_EQ(w.Window(4), 1.0);
    EXPECT_EQ(w.Window(3), 0.0);  // bin 3 lies at |t| = 1/2: outside
}
