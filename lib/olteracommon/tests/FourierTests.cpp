/*
 * Checks the FFT class against a direct transform computed in long double, both forward and
 * inverse, on sizes that are powers of two, other composites, primes and 1. It also checks the
 * magnitude-only output and round trips with separate, in-place and crossed arrays. Bad arguments
 * must be refused, and separate instances on concurrent threads must give exact results.
 * RandomSignal gives each case a reproducible input, DirectDft the reference spectrum, and
 * RelativeError the scaled worst deviation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "FourierTransform.h"

namespace {

struct Split {
    std::vector<double> re, im;
};

// Samples are drawn in turn, real then imaginary, from one seeded generator, so the same n and
// seed give the same signal on each run with one standard library.
Split RandomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Split s{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        s.re[i] = d(gen);
        s.im[i] = d(gen);
    }
    return s;
}

// The transform by its definition, in long double with exact angle reduction, as the reference.
Split DirectDft(const Split& x, bool inverse)
{
    const std::size_t n = x.re.size();
    std::vector<long double> c(n), s(n);
    // The cosines and sines of the n angles 2πm/n are tabled once, and the inner loop picks one by
    // (k*m) % n. For n = 8, k = 3, m = 5 that is 15 % 8 = 7, the same angle reduced exactly in
    // integers.
    for (std::size_t m = 0; m < n; ++m) {
        // The forward transform uses the negative exponent and the inverse the positive one.
        const long double a = (inverse ? 2.0L : -2.0L) * std::numbers::pi_v<long double> *
                              static_cast<long double>(m) / static_cast<long double>(n);
        c[m] = std::cos(a);
        s[m] = std::sin(a);
    }
    Split y{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        long double sr = 0, si = 0;
        for (std::size_t m = 0; m < n; ++m) {
            const std::size_t t = (k * m) % n;
            // Complex product of x[m] with cos + i·sin, accumulated in long double.
            sr += x.re[m] * c[t] - x.im[m] * s[t];
            si += x.re[m] * s[t] + x.im[m] * c[t];
        }
        // Only the inverse is scaled by 1/n, so inverse(forward(x)) gives back x.
        const long double scale = inverse ? 1.0L / static_cast<long double>(n) : 1.0L;
        y.re[k] = static_cast<double>(sr * scale);
        y.im[k] = static_cast<double>(si * scale);
    }
    return y;
}

// Largest error relative to the largest reference magnitude.
double RelativeError(const double* re, const double* im, const Split& ref)
{
    // err is the worst absolute difference over all bins; dividing by the largest reference
    // magnitude makes one tolerance fit every size and signal.
    double err = 0, mag = 0;
    for (std::size_t k = 0; k < ref.re.size(); ++k) {
        err = std::max(err, std::hypot(re[k] - ref.re[k], im[k] - ref.im[k]));
        mag = std::max(mag, std::hypot(ref.re[k], ref.im[k]));
    }
    return err / mag;
}

}  // namespace

TEST(FourierTransform, MatchesTheDirectTransformBothWays)
{
    // One instance serves every size and direction in turn, so whatever it keeps between calls is
    // reused across sizes.
    Fourier::CFourierTransform fft;
    // The last size comes after the work arrays grew for the larger ones.
    for (std::size_t n : {1u, 2u, 3u, 8u, 12u, 97u, 1000u, 1024u, 8u}) {
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " inverse=" << inverse);
            // Seeding with n gives each size its own reproducible signal.
            const Split x = RandomSignal(n, static_cast<unsigned>(n));
            const Split ref = DirectDft(x, inverse);
            Split y{std::vector<double>(n), std::vector<double>(n)};
            ASSERT_TRUE(fft.Transform(n, x.re.data(), x.im.data(), y.re.data(), y.im.data(), inverse));
            EXPECT_LT(RelativeError(y.re.data(), y.im.data(), ref), 1e-12);

            std::vector<double> mag(n);
            // This overload writes only |X_k|. The tolerance is 1e-12 absolute for small bins and
            // grows with the magnitude for large ones.
            ASSERT_TRUE(fft.Transform(n, x.re.data(), x.im.data(), mag.data(), inverse));
            for (std::size_t k = 0; k < n; ++k)
                EXPECT_NEAR(mag[k], std::hypot(ref.re[k], ref.im[k]), 1e-12 * (1.0 + std::abs(mag[k])));
        }
    }
}

TEST(FourierTransform, InverseUndoesForwardWhateverTheArrayLayout)
{
    Fourier::CFourierTransform fft;
    const std::size_t n = 256;
    const Split x = RandomSignal(n, 7);
    // The samples lie in [-1, 1), so a fixed absolute tolerance of 1e-14 is meaningful.
    auto check = [&](const double* re, const double* im) {
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_NEAR(re[k], x.re[k], 1e-14);
            EXPECT_NEAR(im[k], x.im[k], 1e-14);
        }
    };

    // Separate arrays.
    Split y{std::vector<double>(n), std::vector<double>(n)}, z = y;
    ASSERT_TRUE(fft.Transform(n, x.re.data(), x.im.data(), y.re.data(), y.im.data(), false));
    ASSERT_TRUE(fft.Transform(n, y.re.data(), y.im.data(), z.re.data(), z.im.data(), true));
    check(z.re.data(), z.im.data());

    // In place, on arrays one double off the SIMD alignment.
    std::vector<double> buf(2 * n + 2);
    // re and im share one buffer, each starting one double past a boundary, with a one-element gap
    // between them.
    double* re = buf.data() + 1;
    double* im = re + n + 1;
    std::copy(x.re.begin(), x.re.end(), re);
    std::copy(x.im.begin(), x.im.end(), im);
    ASSERT_TRUE(fft.Transform(n, re, im, re, im, false));
    // y is the forward result from separate arrays, so the in-place result must agree with it.
    EXPECT_LT(RelativeError(re, im, y), 1e-14);
    ASSERT_TRUE(fft.Transform(n, re, im, re, im, true));
    check(re, im);

    // Outputs crossed over the inputs: the transform reads the inputs before writing.
    Split w = x;
    // The real output goes into the imaginary input and the reverse, so each write lands on an
    // input the other output still depends on.
    ASSERT_TRUE(fft.Transform(n, w.re.data(), w.im.data(), w.im.data(), w.re.data(), false));
    // The arguments are swapped back accordingly when comparing with y.
    EXPECT_LT(RelativeError(w.im.data(), w.re.data(), y), 1e-14);
}

TEST(FourierTransform, RefusesWhatItCannotTransform)
{
    Fourier::CFourierTransform fft;
    // c starts at -1 so that any write to it by a refused call would show.
    double a[4] = {1, 2, 3, 4}, b[4] = {}, c[4] = {-1, -1, -1, -1}, d[4] = {};
    EXPECT_FALSE(fft.Transform(0, a, b, c, d, false));
    EXPECT_FALSE(fft.Transform(4, a, nullptr, c, d, false));
    EXPECT_FALSE(fft.Transform(4, a, b, c, c, false));  // one array for both outputs
    EXPECT_FALSE(fft.Transform(0, a, b, c, true));
    EXPECT_EQ(c[0], -1.0);  // nothing written
    // The magnitudes of a constant: all in bin 0.
    ASSERT_TRUE(fft.Transform(4, c, d, a, false));
    EXPECT_EQ(std::vector<double>(a, a + 4), (std::vector<double>{4, 0, 0, 0}));
}

TEST(FourierTransform, ThreadsPlanAndRunSideBySide)
{
    std::vector<std::thread> threads;
    // Each error starts at 1.0, so a thread that returns early after a refused call fails the
    // check after the join.
    std::vector<double> errors(8, 1.0);
    for (std::size_t t = 0; t < errors.size(); ++t) {
        threads.emplace_back([t, &errors] {
            Fourier::CFourierTransform fft;
            // n is 64, 80, 96 or 112 for t % 4 = 0..3, so each size is used by two of the eight
            // threads.
            const std::size_t n = 64 + 16 * (t % 4);  // some sizes planned by several threads at once
            const Split x = RandomSignal(n, static_cast<unsigned>(t));
            const Split ref = DirectDft(x, false);
            Split y{std::vector<double>(n), std::vector<double>(n)};
            double worst = 0;
            for (int r = 0; r < 20; ++r) {
                if (!fft.Transform(n, x.re.data(), x.im.data(), y.re.data(), y.im.data(), false)) return;
                worst = std::max(worst, RelativeError(y.re.data(), y.im.data(), ref));
            }
            errors[t] = worst;
        });
    }
    for (auto& th : threads) th.join();
    for (double e : errors) EXPECT_LT(e, 1e-12);
}
