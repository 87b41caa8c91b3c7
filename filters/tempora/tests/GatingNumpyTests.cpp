// The gating of whole sweeps against a model written with numpy (its FFT, its Bessel function), run by a
// Python that has numpy; without one the test is skipped. The model holds what the filter promises: the
// layout chosen from the grid, the 0 Hz value found from the first point, one time bin of 1 / (d · step) with the
// step the one most of the grid keeps (its median: a device's linear sweep may end on a shorter or longer step),
// the gate read rotated by half the record, and the gated record back to frequency.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <SweepParameters.h>

#include "NumpyPython.h"
#include "GatingSweeps.h"

using namespace gating_test;
namespace fs = std::filesystem;

namespace {

constexpr int kModelSeconds = 60;  // the whole model run; a Python that hangs fails the test

const char* const kModel = R"PY(
import sys, numpy as np
def window(d, beta, c, w):
    i = np.arange(d); pos = np.where(i < d // 2, i + d // 2, i - d // 2)
    r = np.abs((pos - c) / w); g = np.zeros(d); g[r <= 0.25] = 1.0
    m = (r > 0.25) & (r < 0.5)
    g[m] = np.i0(beta * np.sqrt(1 - (4 * r[m] - 1) ** 2)) / np.i0(beta)
    return g
lines = open(sys.argv[1]).read().split('\n'); k = 0
while k < len(lines) and lines[k]:
    name, n, centre, band, beta, notch, auto, zero = lines[k].split(';'); k += 1
    n = int(n); rows = np.array([[float(v) for v in lines[k + i].split()] for i in range(n)]); k += n
    x, p, q = rows[:, 0], rows[:, 1] + 1j * rows[:, 2], rows[:, 3] + 1j * rows[:, 4]
    low = x[1] - x[0] == x[0]; d = 1
    while d <= (2 * n + 2 if low else n): d *= 2
    a = np.zeros(d, complex)
    if low:
        z = float(zero)
        if auto == '1': z = 0.0 if abs(p[0]) < 0.5 else (-1.0 if abs(np.angle(p[0])) >= np.pi / 2 else 1.0)
        a[0] = z; a[1:n + 1] = p; a[d - n:] = np.conj(p[::-1])
    else:
        a[:n] = p
    T = 1 / (d * float(np.median(np.diff(x))))
    g = window(d, float(beta), d // 2 + float(centre) / T, float(band) / T)
    out = np.fft.fft(np.fft.ifft(a) * ((1 - g) if notch == '1' else g))
    model = out[1:n + 1] if low else out[:n]
    print(name, repr(float(np.max(np.abs(model - q)))), repr(float(np.sqrt(np.mean(np.abs(p) ** 2)))))
)PY";

using testsupport::PythonWithNumpy;

struct SCase {
    const char* name;
    int n;
    double start, step;
    double centre, band, beta;  // seconds
    bool notch, autoZero;
    double zero;
    // A device's linear sweep in place of start + i · step: whole hertz by its own step rule up to this stop, the
    // echoes' delays times echoScale, and read through megahertz as the vector analyser's trace does.
    double stop = 0, echoScale = 1;
    bool megahertz = false;
};

}  // namespace

TEST(GatingNumpy, WholeSweepsMatchTheModelInEveryLayout)
{
    const std::string python = PythonWithNumpy();
    if (python.empty()) GTEST_SKIP() << "no Python with numpy";
    const SCase cases[] = {
        {"band-pass-1601", 1601, 1e9, 2.5e6, 4.0028e-9, 2.0014e-9, 6, false, true, 0},
        {"notch-1601", 1601, 1e9, 2.5e6, 4.0028e-9, 2.0014e-9, 6, true, true, 0},
        {"band-pass-2", 2, 3e9, 1e6, 0, 1e-6, 6, false, true, 0},
        {"band-pass-21", 21, 2e9, 50e6, 5e-9, 8e-9, 3, false, true, 0},
        {"band-pass-negative-centre", 1000, 1e9, 2.5e6, -2e-9, 3e-9, 1, false, true, 0},
        {"band-pass-centre-beyond-record", 201, 1e9, 5e6, 1e-6, 2e-9, 6, false, true, 0},
        {"low-pass-auto-zero", 401, 1e7, 1e7, 10e-9, 4e-9, 6, false, true, 0},
        {"low-pass-notch-auto-zero", 401, 1e7, 1e7, 30e-9, 8e-9, 13, true, true, 0},
        {"low-pass-set-zero", 41, 1e8, 1e8, 2e-9, 1e-9, 3, false, false, 0.25},
        {"low-pass-4", 4, 5e8, 5e8, 1e-9, 2e-9, 6, true, false, -1},
        // The edges: two points far apart, a band of 1.6 kHz, a gate beyond the record or wider than it, the
        // ends of the shape parameter, a record of exactly a power of two.
        {"band-pass-2-far", 2, 1e9, 39e9, 0, 1e-9, 6, false, true, 0},
        {"low-pass-2", 2, 1e9, 1e9, 0.2e-9, 0.3e-9, 6, true, true, 0},
        {"narrow-band", 1601, 5e9, 1, 0, 1e-3, 6, false, true, 0},
        {"centre-minus-1s", 201, 1e9, 5e6, -1, 2e-9, 6, false, true, 0},
        {"centre-plus-1s-notch", 201, 1e9, 5e6, 1, 2e-9, 6, true, true, 0},
        {"band-1s-notch", 201, 1e9, 5e6, 0, 1, 6, true, true, 0},
        {"beta-1", 201, 1e9, 5e6, 5e-9, 8e-9, 1, false, true, 0},
        {"beta-13-notch", 201, 1e9, 5e6, 5e-9, 8e-9, 13, true, true, 0},
        {"band-pass-1024", 1024, 1e9, 2.5e6, 4e-9, 2e-9, 6, false, true, 0},
        // A gate centred on either end of the record (±1/(2 · step): 100 ns at 5 MHz), one narrower than a time bin,
        // one wider than the whole record; odd counts just above a power of two; a low-pass grid of three points.
        {"centre-on-record-end-257", 257, 1e9, 5e6, 100e-9, 20e-9, 6, false, true, 0},
        {"centre-on-record-start-1025-notch", 1025, 1e9, 5e6, -100e-9, 20e-9, 6, true, true, 0},
        {"band-below-one-bin-257", 257, 1e9, 5e6, 26e-9, 0.05e-9, 6, false, true, 0},
        {"band-wider-than-record-3", 3, 1e9, 5e6, 0, 500e-9, 6, true, true, 0},
        {"low-pass-3", 3, 1e7, 1e7, 10e-9, 30e-9, 6, false, true, 0},
        // Shapes between the whole numbers the page steps by, and the filter's own ends a profile or script can set.
        {"beta-2.7", 301, 1e9, 5e6, 7e-9, 9e-9, 2.7, false, true, 0},
        {"beta-12.95-notch", 301, 1e9, 5e6, 7e-9, 9e-9, 12.95, true, true, 0},
        {"beta-700", 301, 1e9, 5e6, 7e-9, 9e-9, 700, false, true, 0},
        {"beta-0-low-pass-notch", 257, 1e7, 1e7, 10e-9, 7e-9, 0, true, true, 0},
        {"beta-9.99-low-pass-set-zero", 257, 1e7, 1e7, 31e-9, 5e-9, 9.99, false, false, 0.4},
        // The device's sweeps by start, stop and points: a last step of 4 Hz after 1002 Hz; one of 950 Hz after
        // 800 Hz; 100001 points read through megahertz, the last step 69999 Hz after 70000 Hz.
        {"device-last-step-shorter", 1000, 1e9, 0, 100e-6, 60e-6, 6, false, true, 0, 1.001e9, 1e4},
        {"device-last-step-longer-notch", 1001, 2e9, 0, 120e-6, 50e-6, 6, true, true, 0, 2e9 + 800150, 1e4},
        {"device-100001-megahertz", 100001, 1e9 + 1, 0, 10e-9, 8e-9, 6, false, true, 0, 8e9, 1, true},
    };
    const fs::path dir = fs::path(SARVENA_TEST_ROOT) / "numpy";
    fs::create_directories(dir);
    std::ofstream(dir / "model.py") << kModel;
    std::ofstream data(dir / "sweeps.txt");
    data.precision(17);
    std::map<std::string, int> sizes;
    // One filter for every case: its grid changes from sweep to sweep, as a user's does.
    CTempora f;
    for (const SCase& c : cases) {
        // Echoes at the port, within the record and near its end; the first point decides the 0 Hz value.
        std::vector<double> x;
        for (int i = 0; i < c.n; ++i) {
            double f = c.start + i * c.step;
            if (c.stop > 0) {
                const std::int64_t a = std::int64_t(c.start), b = std::int64_t(c.stop);
                f = i + 1 == c.n ? double(b) : double(a + i * ComputeSweepStep(a, b, unsigned(c.n)));
            }
            x.push_back(c.megahertz ? f * 1e-6 * 1e6 : f);
        }
        const double k = c.echoScale;
        const SSweep in = DelaysAt(x, {{0.3, 0}, {0.2, 10e-9 * k}, {0.1, 31e-9 * k}, {0.15, 4.0028e-9 * k}});
        f.SetEnabled(true, true);
        ASSERT_TRUE(f.SetCenter(c.centre)) << c.name;
        ASSERT_TRUE(f.SetBand(c.band)) << c.name;
        ASSERT_TRUE(f.SetBetaKaiser(c.beta)) << c.name;
        f.SetActionType(c.notch ? watNotch : watBandPass);
        f.SetAutoZeroMode(c.autoZero);
        f.SetResponseZeroValue(c.zero);
        const SSweep out = Whole(f, in);
        ASSERT_EQ(out.Size(), c.n) << c.name;
        data << c.name << ';' << c.n << ';' << c.centre << ';' << c.band << ';' << c.beta << ';' << c.notch << ';'
             << c.autoZero << ';' << c.zero << '\n';
        for (int i = 0; i < c.n; ++i)
            data << in.x[i] << ' ' << in.y[i] << ' ' << in.z[i] << ' ' << out.y[i] << ' ' << out.z[i] << '\n';
        sizes[c.name] = c.n;
    }
    data.close();

    const std::string command = "timeout " + std::to_string(kModelSeconds) + " " + python + " '" +
                                (dir / "model.py").string() + "' '" + (dir / "sweeps.txt").string() + "' 2>&1";
    std::string output;
    ASSERT_EQ(testsupport::RunModel(command, output), 0) << output;

    std::istringstream lines(output);
    std::string name;
    double error = 0, rms = 0;
    while (lines >> name >> error >> rms) {
        ASSERT_TRUE(sizes.count(name)) << output;
        EXPECT_LT(error, 1e-10 * std::max(1.0, rms)) << name;
        sizes.erase(name);
    }
    EXPECT_TRUE(sizes.empty()) << "cases the model did not answer:\n" << output;
}
