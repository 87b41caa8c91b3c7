// The SOLT methods (one-port, enhanced response, two-port; with and without isolation) against an independent
// numpy model on every kind of grid a user can choose: the model makes the analyser's raw data from its own
// error terms, and gives what the correction must be with those terms interpolated by numpy between the grid's
// frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "FileUtil.h"
#include "NumpyPython.h"
#include "Calibration2Port.h"
#include "EnhancedResponseCalibration.h"
#include "SinglePortCalibration.h"
#include "TestKit.h"

namespace {

// Input lines: "g f" then re im of the S11 of the open, short, load and arbitrary standards and of the thru's
// S11 S21 S12 S22 (one line per grid point, in grid order); "r f" per data row.
// Output lines: "g" then re im of the raw reflection of the four standards on port 1 and on port 2, of the
// thru driven from port 1 (m11 m21) and from port 2 (m22 m12); "r" then re im of the raw m11 m21 m12 m22 of the
// row's device, the corrected S11 S21 S12 S22 of the twelve-term correction, S11 of the one-port correction,
// S11 S21 of the one-path correction, and the device itself.
const char* const kSoltModel = R"PY(
import sys, numpy as np
grid, gstd, rows = [], [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'g':
        grid.append(float(w[1])); v = [float(x) for x in w[2:]]
        gstd.append([complex(v[2 * k], v[2 * k + 1]) for k in range(8)])
    elif w[0] == 'r':
        rows.append(float(w[1]))
grid = np.array(grid)
rng = np.random.default_rng(int(sys.argv[2]))
c = lambda s: complex(rng.uniform(-s, s), rng.uniform(-s, s))
# the terms of both directions, smooth in frequency: [ed, er, es, et, el] for b = 0, 1
coef = [[(c(0.1), c(0.03), c(0.02)), (0.8 + c(0.1), c(0.1), c(0.05)), (c(0.2), c(0.05), c(0.03)),
         (0.7 + c(0.1), c(0.1), c(0.05)), (c(0.2), c(0.05), c(0.03))] for b in range(2)]
delay = [rng.uniform(0.2e-9, 1.5e-9) for _ in range(4)]
isolation = sys.argv[3] == '1'
leak = [(c(1e-3), c(3e-4)) for b in range(2)]
def ex(f, b):
    return leak[b][0] + leak[b][1] * (f - 5000.0) / 5000.0 if isolation else 0j
def terms(f):
    u = (f - 5000.0) / 5000.0
    t = np.array([[a + b1 * u + b2 * u * u for (a, b1, b2) in coef[b]] for b in range(2)], complex)
    for b in range(2):
        t[b, 1] *= np.exp(-2j * np.pi * f * 1e6 * delay[b])
        t[b, 3] *= np.exp(-2j * np.pi * f * 1e6 * delay[2 + b])
    return t
def raw(S, t):
    # S as [[S11, S12], [S21, S22]]; returns m11 m21 (port 1 drives), m22 m12 (port 2 drives)
    out = []
    for b in range(2):
        ed, er, es, et, el = t[b]; o = 1 - b
        gin = S[b, b] + S[b, o] * S[o, b] * el / (1 - S[o, o] * el)
        D = S[0, 0] * S[1, 1] - S[0, 1] * S[1, 0]
        out += [ed + er * gin / (1 - es * gin), et * S[o, b] / (1 - es * S[b, b] - el * S[o, o] + es * el * D)]
    return out
def leaked(v, f):
    return [v[0], v[1] + ex(f, 0), v[2], v[3] + ex(f, 1)]
def fmt(v):
    return ' '.join('%r %r' % (complex(x).real, complex(x).imag) for x in v)
out = []
T = np.array([terms(f) for f in grid])
for i, f in enumerate(grid):
    t = T[i]; s = gstd[i]
    refl = [t[b, 0] + t[b, 1] * g / (1 - t[b, 2] * g) for b in range(2) for g in s[:4]]
    thru = np.array([[s[4], s[6]], [s[5], s[7]]])
    out.append('g ' + fmt(refl + leaked(raw(thru, t), f) + [ex(f, 0), ex(f, 1)]))
# interpolation of the stored terms: linear between the sorted distinct grid frequencies, the end values outside
order = np.argsort(grid, kind='stable'); fs = grid[order]; keep = np.concatenate(([True], np.diff(fs) > 0))
fs = fs[keep]; Ts = T[order][keep]
def interp(f):
    r = np.empty((2, 5), complex)
    for b in range(2):
        for k in range(5):
            r[b, k] = np.interp(f, fs, Ts[:, b, k].real) + 1j * np.interp(f, fs, Ts[:, b, k].imag)
    return r
for f in rows:
    S = np.array([[c(0.8), c(0.8)], [c(0.8), c(0.8)]])
    m11, m21, m22, m12 = leaked(raw(S, terms(f)), f)
    t = interp(f)
    x0 = np.interp(f, fs, [ex(g, 0).real for g in fs]) + 1j * np.interp(f, fs, [ex(g, 0).imag for g in fs])
    x1 = np.interp(f, fs, [ex(g, 1).real for g in fs]) + 1j * np.interp(f, fs, [ex(g, 1).imag for g in fs])
    a0 = (m11 - t[0, 0]) / t[0, 1]; b0 = (m21 - x0) / t[0, 3]
    a1 = (m22 - t[1, 0]) / t[1, 1]; b1 = (m12 - x1) / t[1, 3]
    N = np.array([[a0, b1], [b0, a1]])
    Q = np.array([[1 + t[0, 2] * a0, t[1, 4] * b1], [t[0, 4] * b0, 1 + t[1, 2] * a1]])
    C = N @ np.linalg.inv(Q)
    g1 = a0 / (1 + t[0, 2] * a0)
    out.append('r ' + fmt([m11, m21, m12, m22, C[0, 0], C[1, 0], C[0, 1], C[1, 1], g1, g1, b0 * (1 - t[0, 2] * g1),
                           S[0, 0], S[1, 0], S[0, 1], S[1, 1]]))
print('\n'.join(out))
)PY";

struct SModelOut {
    std::vector<std::array<cplx, 14>> grid;  // raw of the standards, the thru and the leaks, per grid point
    std::vector<std::array<cplx, 15>> rows;
};

// The analyser's raw S11 S21 S12 S22 of the model's rows, at the given frequencies (MHz), into the data.
void FillRaw(STestMatrix& data, const std::vector<double>& freqs, const SModelOut& model)
{
    for (std::size_t r = 0; r < freqs.size(); ++r) {
        const auto& v = model.rows[r];
        data.cols[0][r] = freqs[r];
        data.Set(r, 1, v[0]);
        data.Set(r, 3, v[1]);
        data.Set(r, 9, v[2]);
        data.Set(r, 7, v[3]);
    }
}

bool ReadComplexLine(std::istringstream& in, cplx* v, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        double re = 0, im = 0;
        in >> re >> im;
        v[k] = cplx(re, im);
    }
    return !in.fail();
}

// Runs the model on a grid (MHz, in sweep order) and the data rows' frequencies.
bool RunSoltModel(const std::string& python, const STestKit& kit, const std::vector<double>& grid,
                  const std::vector<double>& rows, unsigned seed, bool isolation, SModelOut& out,
                  std::string& output)
{
    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    const std::filesystem::path model = dir / "solt_grid.py", input = dir / ("solt_grid_" + std::to_string(seed) + ".txt");
    // Put in place whole: the tests of this program run at once (ctest -j), each writing the script before it
    // runs it, and one written in place could be read cut short by another's write.
    if (!platform::WriteFileAtomic(model.string(), kSoltModel)) {
        output = "the model's script is not written: " + model.string();
        return false;
    }
    {
        std::ofstream in(input);
        in.precision(17);
        for (double f : grid) {
            in << "g " << f;
            for (EbkHandle h : {kit.open, kit.shrt, kit.load, kit.arb}) {
                cplx S[2][2];
                StandardS(h, f, S);
                in << ' ' << S[0][0].real() << ' ' << S[0][0].imag();
            }
            cplx S[2][2];
            StandardS(kit.thru, f, S);
            for (const cplx& v : {S[0][0], S[1][0], S[0][1], S[1][1]})
                in << ' ' << v.real() << ' ' << v.imag();
            in << '\n';
        }
        for (double f : rows)
            in << "r " << f << '\n';
    }
    const std::string command = "timeout 60 " + python + " '" + model.string() + "' '" + input.string() + "' " +
                                std::to_string(seed) + (isolation ? " 1" : " 0") + " 2>&1";
    if (testsupport::RunModel(command, output) != 0)
        return false;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "g") {
            out.grid.emplace_back();
            if (!ReadComplexLine(in, out.grid.back().data(), 14))
                return false;
        } else if (tag == "r") {
            out.rows.emplace_back();
            if (!ReadComplexLine(in, out.rows.back().data(), 15))
                return false;
        }
    }
    return out.grid.size() == grid.size() && out.rows.size() == rows.size();
}

// Fills every measurement from the model's raw data of its standard (or the thru) at each grid point.
void MeasureFromModel(CCustomCalibration& cal, const STestKit& kit, EbkHandle load2, const std::vector<double>& grid,
                      const SModelOut& model)
{
    const std::map<EbkHandle, int> index = {{kit.open, 0}, {kit.shrt, 1}, {kit.load, 2}, {load2, 2}, {kit.arb, 3}};
    for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
        CCalibrationMeasurement* m = cal.GetMeasurement(k);
        const int p = m->GetPort();
        m->SetPointCount(unsigned(grid.size()));
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        for (unsigned i = 0; i < grid.size(); ++i) {
            const auto& g = model.grid[i];
            if (m->GetName() == "transmission") {
                ASSERT_FALSE(m->IsReversed());
                m->SetData(i, grid[i], g[8 + 2 * p], g[9 + 2 * p], 0.0);
            } else {
                ASSERT_EQ(index.count(m->GetStandard(-1)), 1u) << m->GetName();
                // the leak is what the other port receives while the ports are terminated
                m->SetData(i, grid[i], g[4 * p + index.at(m->GetStandard(-1))], g[12 + p], 0.0);
            }
        }
        m->Commit();
    }
}

struct SGridCase {
    const char* what;
    std::vector<double> hz;  // the sweep's points in sweep order; a linear sweep when `linear`
    bool linear;
};

CSweepParameters SweepOf(const SGridCase& c)
{
    if (c.linear)
        return MakeSweep(c.hz.front(), c.hz.back(), unsigned(c.hz.size()));
    return MakeListSweep(c.hz);
}

// Rows at every grid point, between neighbours (at odd fractions), and below and above the band.
std::vector<double> RowsFor(const std::vector<double>& grid)
{
    std::vector<double> rows = grid, sorted = grid;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        for (double t : {0.13, 0.5, 0.71})
            rows.push_back(sorted[i] + (sorted[i + 1] - sorted[i]) * t);
    const double span = std::max(sorted.back() - sorted.front(), 1.0);
    rows.push_back(sorted.front() - span * 0.25);
    rows.push_back(sorted.back() + span * 0.25);
    return rows;
}

}  // namespace

TEST(SoltOnEveryGrid, CorrectionMatchesAnIndependentModel)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    std::vector<SGridCase> cases = {
        {"one frequency", {2.4e9}, true},
        {"a narrow band far from 0 Hz", {17.5e9, 17.5e9 + 500, 17.5e9 + 1000, 17.5e9 + 1500}, true},
        {"coarse", {1e8, 9.05e9, 18e9}, true},
        {"linear", {}, true},
        {"two bands", {1e8, 1.2e8, 1.4e8, 1.6e8, 12e9, 12.5e9, 13e9}, false},
        {"out of order", {5e9, 1e9, 9e9, 3e9, 7e9, 2e9}, false},
        {"falling", {9e9, 7e9, 5e9, 3e9, 1e9}, false},
        {"with repeats", {1e9, 2e9, 2e9, 3e9, 3e9, 3e9, 4e9}, false},
        {"repeats out of order", {4e9, 2e9, 3e9, 2e9, 1e9, 4e9}, false},
        {"one frequency listed twice", {6e9, 6e9}, false},
    };
    for (int i = 0; i < 51; ++i)
        cases[3].hz.push_back(1e8 + i * (18e9 - 1e8) / 50);
    unsigned seed = 700;
    for (const bool isolation : {false, true})
    for (const SGridCase& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(isolation ? "with isolation" : "without isolation");
        // Both ports are terminated at once for the isolation: a load of its own for each.
        STestKit kit(true, false);
        const EbkHandle load2 = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
        if (isolation)
            kit.AddClass(kit.solt, L"isolation", {kit.load, load2});
        CSweepParameters sweep = SweepOf(c);
        std::vector<double> grid;
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
            grid.push_back(double(sweep.GetFreq(i)) * 1e-6);
        const std::vector<double> rows = RowsFor(grid);
        SModelOut model;
        std::string output;
        ASSERT_TRUE(RunSoltModel(python, kit, grid, rows, ++seed, isolation, model, output)) << output.substr(0, 2000);

        // what each method corrects: the columns of S11 S21 S12 S22 and the model's expected value for each
        struct SMethod {
            const char* id;
            std::function<std::unique_ptr<CCustomCalibration>()> make;
            int paramsPort;
            std::vector<std::pair<int, int>> checks;  // (data column, index into the model's row)
        } methods[] = {
            {"TP12", [] { return std::make_unique<CTwoPortCalibration>("tp"); }, 0,
             {{1, 4}, {3, 5}, {9, 6}, {7, 7}}},
            {"SP1", [] { return std::make_unique<CSinglePortCalibration>(0, "sp"); }, 1, {{1, 8}}},
            {"ER1", [] { return std::make_unique<CEnhancedResponseCalibration>(0, "er"); }, 0, {{1, 9}, {3, 10}}},
        };
        for (SMethod& m : methods) {
            SCOPED_TRACE(m.id);
            std::unique_ptr<CCustomCalibration> cal = m.make();
            SCalParams params = kit.Params(&sweep, m.paramsPort);
            ASSERT_EQ(cal->SetCalibration(&params, kit.solt, true), 0);
            if (auto* tp = dynamic_cast<CTwoPortCalibration*>(cal.get())) {
                EXPECT_EQ(tp->GetIsolationOption()->visible, isolation);
                tp->GetIsolationOption()->Value = isolation;
            }
            ASSERT_EQ(cal->SetCalibration(&params, kit.solt, false), 0);
            cal->SetSweepParameters(sweep);
            MeasureFromModel(*cal, kit, load2, grid, model);
            ASSERT_EQ(cal->Apply(false), 0);
            ASSERT_NE(cal->GetCorrectionMask(), 0);

            // the same calibration saved and loaded must correct alike
            pugi::xml_document doc;
            ASSERT_EQ(cal->Serialize(doc), 0);
            std::unique_ptr<CCustomCalibration> back = m.make();
            ASSERT_EQ(back->Deserialize(doc.child("calibration")), 0);
            for (CCustomCalibration* used : {cal.get(), back.get()}) {
                STestMatrix data(rows.size(), 19);
                FillRaw(data, rows, model);
                used->DoProcessData(&data.view, DATA_BOTH_PORTS);
                double worst = 0;
                std::size_t worstRow = 0;
                for (std::size_t r = 0; r < rows.size(); ++r)
                    for (auto [col, k] : m.checks) {
                        const double e = RelErr(data.Get(r, std::size_t(col)), model.rows[r][std::size_t(k)]);
                        if (e > worst)
                            worst = e, worstRow = r;
                    }
                EXPECT_LT(worst, 1e-8) << "row at " << rows[worstRow] << " MHz"
                                       << (used == back.get() ? ", loaded from its saved form" : "");
            }
            // at the grid's frequencies the twelve-term correction gives the device itself
            if (std::string(m.id) == "TP12") {
                STestMatrix data(grid.size(), 19);
                FillRaw(data, grid, model);
                cal->DoProcessData(&data.view, DATA_BOTH_PORTS);
                double worst = 0;
                for (std::size_t r = 0; r < grid.size(); ++r) {
                    const auto& v = model.rows[r];
                    worst = std::max({worst, RelErr(data.Get(r, 1), v[11]), RelErr(data.Get(r, 3), v[12]),
                                      RelErr(data.Get(r, 9), v[13]), RelErr(data.Get(r, 7), v[14])});
                }
                EXPECT_LT(worst, 1e-8);
            }
        }
    }
}

// A kit whose open and short classes each give one standard below a frequency and another above it: every
// standard is measured in a step of its own (one connection, one standard per port), each only where it
// serves, and each SOLT method built from them corrects as the independent model says. The open's
// two standards meet at a grid point (both serve there); the short's meet between two points.
TEST(SoltOnEveryGrid, ClassesSplitByBandCorrectEveryPoint)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    const std::vector<SGridCase> cases = {
        {"narrow band far from 0 Hz", {17.5e9, 17.5e9 + 500, 17.5e9 + 1000, 17.5e9 + 1500}, true},
        {"coarse", {1e8, 9.05e9, 18e9}, true},
        {"two bands", {1e8, 1.2e8, 1.4e8, 1.6e8, 12e9, 12.5e9, 13e9}, false},
        {"out of order", {5e9, 1e9, 9e9, 3e9, 7e9, 2e9}, false},
        {"falling", {9e9, 7e9, 5e9, 3e9, 1e9}, false},
        {"repeats out of order", {4e9, 2e9, 3e9, 2e9, 1e9, 4e9}, false},
        {"two points", {3e9, 8e9}, false},
    };
    unsigned seed = 900;
    for (const bool isolation : {false, true})
    for (const SGridCase& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(isolation ? "with isolation" : "without isolation");
        CSweepParameters sweep = SweepOf(c);
        std::vector<double> grid, sorted;
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
            grid.push_back(double(sweep.GetFreq(i)) * 1e-6);
        sorted = grid;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        ASSERT_GE(sorted.size(), 2u);
        // the open's split at a point inside the band (between the two of a two-point grid); the short's
        // between the last two
        const double openSplit = (sorted.size() > 2 ? sorted[1] : 0.5 * (sorted[0] + sorted[1])) * 1e6;
        const double shortSplit = 0.5 * (sorted[sorted.size() - 2] + sorted.back()) * 1e6;

        STestKit kit(true, false);
        EbkHandle solt = 0;
        EbkAddCalibration(kit.kit, &solt);
        EbkSetParameter(solt, L"family", L"SOLT");
        const EbkHandle openLow = kit.AddStandard(STANDARD_OPEN, 40, 0.8, 0, 50, 0, 0, openSplit);
        const EbkHandle openHigh = kit.AddStandard(STANDARD_OPEN, 25, 0.5, 0, 20, 0, openSplit, 30e9);
        const EbkHandle shortLow = kit.AddStandard(STANDARD_SHORT, 10, 0.6, 0, 0, 0, 0, shortSplit);
        const EbkHandle shortHigh = kit.AddStandard(STANDARD_SHORT, 18, 0.9, 0, 0, 0, shortSplit, 30e9);
        const EbkHandle load2 = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
        kit.AddClass(solt, L"reflection", {openLow, openHigh});
        kit.AddClass(solt, L"reflection", {shortLow, shortHigh});
        kit.AddClass(solt, L"reflection", {kit.load});
        if (isolation)
            kit.AddClass(solt, L"isolation", {kit.load, load2});
        kit.AddClass(solt, L"transmission", {kit.thru});

        // The model's terms come from its seed alone: two runs give the raw data of every standard.
        const std::vector<double> rows = RowsFor(grid);
        SModelOut low, high;
        std::string output;
        ++seed;
        kit.open = openLow, kit.shrt = shortLow;
        ASSERT_TRUE(RunSoltModel(python, kit, grid, rows, seed, isolation, low, output)) << output.substr(0, 2000);
        kit.open = openHigh, kit.shrt = shortHigh;
        ASSERT_TRUE(RunSoltModel(python, kit, grid, rows, seed, isolation, high, output)) << output.substr(0, 2000);
        for (std::size_t r = 0; r < rows.size(); ++r)
            ASSERT_EQ(low.rows[r][4], high.rows[r][4]) << "the model's terms depend on its seed alone";

        // what each method corrects: the columns of S11 S21 S12 S22 and the model's expected value for each
        struct SMethod {
            const char* id;
            std::function<std::unique_ptr<CCustomCalibration>()> make;
            int paramsPort;
            std::vector<std::pair<int, int>> checks;  // (data column, index into the model's row)
        } methods[] = {
            {"TP12", [] { return std::make_unique<CTwoPortCalibration>("tp"); }, 0,
             {{1, 4}, {3, 5}, {9, 6}, {7, 7}}},
            {"SP1", [] { return std::make_unique<CSinglePortCalibration>(0, "sp"); }, 1, {{1, 8}}},
            {"ER1", [] { return std::make_unique<CEnhancedResponseCalibration>(0, "er"); }, 0, {{1, 9}, {3, 10}}},
        };
        for (SMethod& method : methods) {
            SCOPED_TRACE(method.id);
            std::unique_ptr<CCustomCalibration> made = method.make();
            CCustomCalibration& cal = *made;
            SCalParams params = kit.Params(&sweep, method.paramsPort);
            ASSERT_EQ(cal.SetCalibration(&params, solt, true), 0);
            if (auto* tp = dynamic_cast<CTwoPortCalibration*>(&cal))
                tp->GetIsolationOption()->Value = isolation;
            ASSERT_EQ(cal.SetCalibration(&params, solt, false), 0);
            cal.SetSweepParameters(sweep);
            // each port measured measures both standards of a split class
            std::map<std::pair<int, EbkHandle>, int> measured;
            std::set<int> ports;
            for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
                ++measured[{cal.GetMeasurement(k)->GetPort(), cal.GetMeasurement(k)->GetStandard(-1)}];
                ports.insert(cal.GetMeasurement(k)->GetPort());
            }
            for (int p : ports)
                for (EbkHandle h : {openLow, openHigh, shortLow, shortHigh})
                    EXPECT_EQ((measured[{p, h}]), 1) << "port " << p + 1;
            // every step is one connection: the measurements of one port in a step share one standard
            for (unsigned st = 0; st < cal.GetStepCount(); ++st) {
                const CCalibrationStep* step = cal.GetStep(st);
                int standard[2] = {-1, -1};
                for (CCalibrationMeasurement* m : step->Measurement) {
                    if (!m)
                        continue;
                    int& seen = standard[m->GetPort() & 1];
                    EXPECT_TRUE(seen == -1 || seen == m->GetStandard(-1)) << "step " << st;
                    seen = m->GetStandard(-1);
                }
            }
            // each measurement as the model measures its own standard (only where the standard serves)
            const std::map<EbkHandle, std::pair<const SModelOut*, int>> source = {
                {openLow, {&low, 0}}, {openHigh, {&high, 0}}, {shortLow, {&low, 1}}, {shortHigh, {&high, 1}},
                {kit.load, {&low, 2}}, {load2, {&low, 2}}};
            for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
                CCalibrationMeasurement* m = cal.GetMeasurement(k);
                const int p = m->GetPort();
                m->SetPointCount(unsigned(grid.size()));
                m->SetCurrentAveragingPassCount(0);
                m->Revert();
                for (unsigned i = 0; i < grid.size(); ++i) {
                    if (m->GetName() == "transmission") {
                        const auto& g = low.grid[i];
                        m->SetData(i, grid[i], g[8 + 2 * p], g[9 + 2 * p], 0.0);
                    } else {
                        ASSERT_EQ(source.count(m->GetStandard(-1)), 1u) << m->GetName();
                        const auto [model, slot] = source.at(m->GetStandard(-1));
                        const auto& g = model->grid[i];
                        m->SetData(i, grid[i], g[4 * p + slot], g[12 + p], 0.0);
                    }
                }
                m->Commit();
            }
            ASSERT_EQ(cal.Apply(false), 0);
            pugi::xml_document doc;
            ASSERT_EQ(cal.Serialize(doc), 0);
            std::unique_ptr<CCustomCalibration> back = method.make();
            ASSERT_EQ(back->Deserialize(doc.child("calibration")), 0);
            for (CCustomCalibration* used : {&cal, back.get()}) {
                STestMatrix data(rows.size(), 19);
                FillRaw(data, rows, low);
                used->DoProcessData(&data.view, DATA_BOTH_PORTS);
                double worst = 0;
                std::size_t worstRow = 0;
                for (std::size_t r = 0; r < rows.size(); ++r)
                    for (auto [col, k] : method.checks) {
                        const double e = RelErr(data.Get(r, std::size_t(col)), low.rows[r][std::size_t(k)]);
                        if (e > worst)
                            worst = e, worstRow = r;
                    }
                EXPECT_LT(worst, 1e-8) << "row at " << rows[worstRow] << " MHz"
                                       << (used == back.get() ? ", loaded" : "");
            }
        }
    }
}

namespace {

// The eight-term analyser with switch terms, as an independent numpy model: each port an error two-port
// (smooth in frequency, with a delay), the undriven port's receiver side terminated by its switch term.
// Input lines: "g f" then re im of the S11 of the open, short and load, and (with an adapter) of the kit thru's
// S11 S21 S12 S22. Arguments 3 and 4: the unknown thru's delay (ns, that of its length in free space) and its
// guide's cut-off frequency (Hz, 0 for a coaxial line); argument 5, when given: an adapter's delay (ns).
// Output lines per grid point: "g" then re im of the raw reflection of the three standards on port 1, then on
// port 2; of the unknown thru driven from port 1 (reflection, transmission, reference ratio) and from port 2;
// of a random device's raw m11 m21 m12 m22; of the device's S11 S21 S12 S22. With an adapter then: the three
// standards on port 1 through the adapter, on port 2 through it; the kit thru with the adapter on port 1, and
// with it on port 2 (as the unknown thru's).
const char* const kEightTermModel = R"PY(
import sys, numpy as np
grid, gstd = [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'g':
        grid.append(float(w[1])); v = [float(x) for x in w[2:]]
        gstd.append([complex(v[2 * k], v[2 * k + 1]) for k in range(len(v) // 2)])
rng = np.random.default_rng(int(sys.argv[2]))
tau = float(sys.argv[3])
cutoff = float(sys.argv[4])
adapter = float(sys.argv[5]) if len(sys.argv) > 5 else None
c = lambda s: complex(rng.uniform(-s, s), rng.uniform(-s, s))
# port boxes [[analyser side, out], [into the device, device side]] as (value, slope) pairs
box = [[(c(0.1), c(0.03)), (0.9 + c(0.1), c(0.05)), (0.85 + c(0.1), c(0.05)), (c(0.2), c(0.05))] for p in range(2)]
delay = [rng.uniform(0.2e-9, 1.0e-9) for p in range(2)]
sw = [(c(0.2), c(0.05)) for p in range(2)]
def lin(a, f):
    return a[0] + a[1] * (f - 5000.0) / 5000.0
def boxS(p, f):
    e = [lin(a, f) for a in box[p]]
    d = np.exp(-1j * np.pi * f * 1e6 * delay[p])
    return np.array([[e[0], e[1] * d], [e[2] * d, e[3]]])   # port 1: analyser side, port 2: device side
def cascade(A, B):
    # S of A (ports 1, 2) followed by B (ports 1, 2), A's port 2 joined to B's port 1
    d = 1 - A[1, 1] * B[0, 0]
    return np.array([[A[0, 0] + A[0, 1] * B[0, 0] * A[1, 0] / d, A[0, 1] * B[0, 1] / d],
                     [B[1, 0] * A[1, 0] / d, B[1, 1] + B[1, 0] * A[1, 1] * B[0, 1] / d]])
def flip(S):
    return np.array([[S[1, 1], S[1, 0]], [S[0, 1], S[0, 0]]])
def adapterS(f):
    # a mismatched reciprocal adapter, its port 1 facing the analyser
    t = 0.95 * np.exp(-2j * np.pi * f * 1e6 * adapter * 1e-9)
    return np.array([[0.06 + 0.03j, t], [t, -0.05 + 0.02j]])
def portS(p, f, with_adapter):
    return cascade(boxS(p, f), adapterS(f)) if with_adapter else boxS(p, f)
def measure(S, f, a1=False, a2=False):
    # the whole path from analyser port 1 to analyser port 2; returns (refl, trans, ratio) driven from each
    M = cascade(cascade(portS(0, f, a1), S), flip(portS(1, f, a2)))
    out = []
    for b in range(2):
        o = 1 - b
        g = lin(sw[b], f)
        bo = M[o, b] / (1 - M[o, o] * g)
        ao = g * bo
        out += [M[b, b] + M[b, o] * ao, bo, ao]
    return out
def one_port(G, p, f, with_adapter=False):
    e = portS(p, f, with_adapter)
    return e[0, 0] + e[0, 1] * e[1, 0] * G / (1 - e[1, 1] * G)
def fmt(v):
    return ' '.join('%r %r' % (complex(x).real, complex(x).imag) for x in v)
out = []
for i, f in enumerate(grid):
    refl = [one_port(g, p, f) for p in range(2) for g in gstd[i][:3]]
    t = 0.92 * np.exp(-2j * np.pi * np.sqrt((f * 1e6) ** 2 - cutoff ** 2) * tau * 1e-9)
    thru = np.array([[0.05 + 0.02j, t], [t, -0.04 + 0.03j]])
    S = np.array([[c(0.8), c(0.8)], [c(0.8), c(0.8)]])
    m = measure(S, f)
    more = []
    if adapter is not None:
        kt = gstd[i][3:7]
        K = np.array([[kt[0], kt[2]], [kt[1], kt[3]]])
        more = [one_port(g, p, f, True) for p in range(2) for g in gstd[i][:3]]
        more += measure(K, f, True, False) + measure(K, f, False, True)
    out.append('g ' + fmt(refl + measure(thru, f) + [m[0], m[1], m[4], m[3], S[0, 0], S[1, 0], S[0, 1], S[1, 1]]
                          + more))
print('\n'.join(out))
)PY";

}  // namespace

namespace {

// An unknown-thru calibration with the kit's open, short and load, measured on the sweep by the eight-term
// model with its thru (delay in ns, guide cut-off in Hz); the result of Apply, and on success the largest error
// of a device corrected at the grid's points by the calibration and by its saved and loaded form.
int UnknownThruAgainstTheModel(const std::string& python, STestKit& kit, const CSweepParameters& sweep,
                               const std::vector<SEConnector>& ports, double tauNs, double cutoffHz, unsigned seed,
                               double& worst, std::string& note)
{
    worst = INFINITY;
    EbkHandle solt = 0;
    EbkAddCalibration(kit.kit, &solt);
    EbkSetParameter(solt, L"family", L"SOLT");
    for (EbkHandle h : {kit.open, kit.shrt, kit.load})
        kit.AddClass(solt, L"reflection", {h});
    std::vector<double> grid;
    for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
        grid.push_back(double(sweep.GetFreq(i)) * 1e-6);

    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    const std::filesystem::path model = dir / "eight_term.py";
    const std::filesystem::path input = dir / ("eight_term_" + std::to_string(seed) + ".txt");
    if (!platform::WriteFileAtomic(model.string(), kEightTermModel)) {  // whole, as the SOLT model's
        ADD_FAILURE() << "the model's script is not written: " << model.string();
        return 1;
    }
    {
        std::ofstream in(input);
        in.precision(17);
        for (double f : grid) {
            in << "g " << f;
            for (EbkHandle h : {kit.open, kit.shrt, kit.load}) {
                cplx S[2][2];
                StandardS(h, f, S);
                in << ' ' << S[0][0].real() << ' ' << S[0][0].imag();
            }
            in << '\n';
        }
    }
    std::ostringstream command;
    command.precision(17);
    command << "timeout 60 " << python << " '" << model.string() << "' '" << input.string() << "' " << seed << ' '
            << tauNs << ' ' << cutoffHz << " 2>&1";
    std::string output;
    if (testsupport::RunModel(command.str(), output) != 0) {
        ADD_FAILURE() << output.substr(0, 2000);
        return 1;
    }
    std::vector<std::array<cplx, 20>> g;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        g.emplace_back();
        if (tag != "g" || !ReadComplexLine(in, g.back().data(), 20)) {
            ADD_FAILURE() << line;
            return 1;
        }
    }
    if (g.size() != grid.size()) {
        ADD_FAILURE() << output.substr(0, 2000);
        return 1;
    }

    CTwoPortCalibration cal("tp");
    CSweepParameters used = sweep;
    SCalParams params = kit.Params(&used, 0);
    for (std::size_t p = 0; p < ports.size() && p < 2; ++p)
        params.Connectors[p] = ports[p];
    if (cal.SetCalibration(&params, solt, true) != 0 || !cal.GetUnknownAdapterOption()->Value ||
        cal.SetCalibration(&params, solt, false) != 0) {
        ADD_FAILURE() << "the unknown-thru calibration is not offered";
        return 1;
    }
    cal.SetSweepParameters(sweep);
    const std::map<EbkHandle, int> slot = {{kit.open, 0}, {kit.shrt, 1}, {kit.load, 2}};
    for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
        CCalibrationMeasurement* m = cal.GetMeasurement(k);
        const int p = m->GetPort();
        m->SetPointCount(unsigned(grid.size()));
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        for (unsigned i = 0; i < grid.size(); ++i) {
            if (m->GetName() == "transmission_unknown_adapter")
                m->SetData(i, grid[i], g[i][6 + 3 * p], g[i][7 + 3 * p], g[i][8 + 3 * p]);
            else
                m->SetData(i, grid[i], g[i][3 * p + slot.at(m->GetStandard(-1))], 0.0, 0.0);
        }
        m->Commit();
    }
    const int applied = cal.Apply(false);
    note = cal.GetApplyNote();
    if (applied != 0)
        return applied;
    pugi::xml_document doc;
    CTwoPortCalibration back("tp");
    if (cal.Serialize(doc) != 0 || back.Deserialize(doc.child("calibration")) != 0) {
        ADD_FAILURE() << "the calibration does not load from its saved form";
        return 1;
    }
    worst = 0;
    for (CCustomCalibration* c : {static_cast<CCustomCalibration*>(&cal), static_cast<CCustomCalibration*>(&back)}) {
        STestMatrix data(grid.size(), 19);
        for (std::size_t r = 0; r < grid.size(); ++r) {
            data.cols[0][r] = grid[r];
            data.Set(r, 1, g[r][12]);
            data.Set(r, 3, g[r][13]);
            data.Set(r, 9, g[r][14]);
            data.Set(r, 7, g[r][15]);
        }
        c->DoProcessData(&data.view, DATA_BOTH_PORTS);
        for (std::size_t r = 0; r < grid.size(); ++r)
            for (auto [col, k] : {std::pair{1, 16}, {3, 17}, {9, 18}, {7, 19}})
                worst = std::max(worst, RelErr(data.Get(r, std::size_t(col)), g[r][std::size_t(k)]));
    }
    return 0;
}

}  // namespace

// The unknown thru's transmission is a root whose sign the phase's course decides: on every grid a user can
// choose the calibration either corrects as the independent model says or is refused with its reason, never
// completed with the other sign.
TEST(SoltOnEveryGrid, UnknownThruIsRightOrRefusedOnEveryGrid)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    std::vector<SGridCase> cases = {
        {"one frequency", {2.4e9}, true},
        {"a narrow band far from 0 Hz", {17.5e9, 17.5e9 + 500, 17.5e9 + 1000, 17.5e9 + 1500}, true},
        {"coarse", {1e8, 9.05e9, 18e9}, true},
        {"linear", {}, true},
        {"two bands", {1e8, 1.2e8, 1.4e8, 1.6e8, 12e9, 12.5e9, 13e9}, false},
        {"out of order", {}, false},
        {"falling", {}, false},
        {"with repeats", {}, false},
    };
    // steps fine enough to follow the phase of every delay below
    for (int i = 0; i < 401; ++i)
        cases[3].hz.push_back(1e8 + i * (18e9 - 1e8) / 400);
    for (int i = 0; i < 101; ++i)
        cases[5].hz.push_back(1e8 + double((i * 37) % 101) * 4e7);
    for (int i = 100; i >= 0; --i)
        cases[6].hz.push_back(2e8 + i * 4e7);
    for (int i = 0; i < 61; ++i)
        cases[7].hz.push_back(1e9 + double(i / 2) * 4e7);
    unsigned seed = 1100;
    for (const double tauNs : {0.0, 0.15, 1.2})
        for (const SGridCase& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE("thru delay " + std::to_string(tauNs) + " ns");
            STestKit kit(false, false);
            double worst = 0;
            std::string note;
            const int applied =
                UnknownThruAgainstTheModel(python, kit, SweepOf(c), {}, tauNs, 0, ++seed, worst, note);
            const bool fine = c.hz.size() > 20;  // the grids whose step follows the phase
            if (applied == 0) {
                EXPECT_TRUE(fine);
                EXPECT_LT(worst, 1e-8);
            } else {
                EXPECT_FALSE(fine) << note;
                EXPECT_EQ(applied, int(APPLY_REFUSED));
                EXPECT_FALSE(note.empty());
            }
        }
}

// A waveguide's phase is a line in the guide's wavenumber, not in frequency: a straight section of guide as the
// unknown thru between two WR-90 ports (25.4 mm over 10-12.4 GHz took the wrong sign, and the calibration
// completed with S21 and S12 turned by 180 degrees) gets its sign on the guide's band; a step too large is
// refused naming frequencies of the sweep; ports of different media give no sign and are refused.
TEST(SoltOnEveryGrid, AnUnknownThruOfWaveguideGetsItsSign)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    constexpr double kWidth = 0.02286, kHeight = 0.01016, kCutoff = 299792458.0 / (2 * kWidth);
    SEConnector guide;
    guide.gender = 0;
    guide.type = "3,5/SMA";
    guide.media = "waveguide";
    guide.wgWidth = kWidth;
    guide.wgHeight = kHeight;
    SEConnector coax = guide;
    coax.media = "coaxial";
    struct SCase {
        double start, stop;
        unsigned points;
        double lengthMm;
        bool mixed;            // port 1 coaxial
        const char* refusal;   // what the note says, or nullptr: calibrated
    } cases[] = {
        {8.2e9, 12.4e9, 201, 10, false, nullptr},
        {8.2e9, 12.4e9, 201, 26, false, nullptr},
        {8.2e9, 12.4e9, 201, 50, false, nullptr},
        {10e9, 12.4e9, 201, 25.4, false, nullptr},
        {10e9, 12.4e9, 201, 30, false, nullptr},
        {10e9, 12.4e9, 201, 50, false, nullptr},
        {8.2e9, 12.4e9, 5, 50, false, "шаг между частотами 8200 и 9250 МГц"},
        {8.2e9, 12.4e9, 82, 50, false, nullptr},  // the step that refusal names (52 MHz)
        {10e9, 12.4e9, 201, 25.4, true, "у портов разные линии передачи"},
    };
    unsigned seed = 1300;
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.start * 1e-9) + "-" + std::to_string(c.stop * 1e-9) + " GHz, " +
                     std::to_string(c.points) + " points, " + std::to_string(c.lengthMm) + " mm" +
                     (c.mixed ? ", port 1 coaxial" : ""));
        STestKit kit(false, false);
        EbkHandle conn = 0;
        ASSERT_EQ(EbkGetConnector(kit.kit, 0, &conn), 0);
        ConnectorRecord cr{};
        cr.width = kWidth;
        cr.height = kHeight;
        ASSERT_EQ(EbkSetConnectorParams(conn, &cr), 0);
        ASSERT_EQ(EbkSetParameter(conn, L"media", L"waveguide"), 0);
        double worst = 0;
        std::string note;
        const int applied =
            UnknownThruAgainstTheModel(python, kit, MakeSweep(c.start, c.stop, c.points),
                                       {c.mixed ? coax : guide, guide}, c.lengthMm * 1e-3 / 0.299792458, kCutoff,
                                       ++seed, worst, note);
        if (!c.refusal) {
            EXPECT_EQ(applied, 0) << note;
            EXPECT_LT(worst, 1e-8);
        } else {
            EXPECT_EQ(applied, int(APPLY_REFUSED));
            EXPECT_NE(note.find(c.refusal), std::string::npos) << note;
        }
    }
}

// An adapter removal: the standards and the kit's thru measured with a mismatched adapter on port 1, then with
// it moved to port 2, by the independent eight-term model; on every grid a user can choose the calibration
// either corrects a device between the bare ports as the model says (direct and saved-loaded) or is refused with
// its reason.
TEST(SoltOnEveryGrid, AdapterRemovalIsRightOrRefusedOnEveryGrid)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    std::vector<SGridCase> cases = {
        {"one frequency", {2.4e9}, true},
        {"coarse", {1e8, 9.05e9, 18e9}, true},
        {"linear", {}, true},
        {"out of order", {}, false},
        {"falling", {}, false},
        {"with repeats", {}, false},
    };
    for (int i = 0; i < 401; ++i)
        cases[2].hz.push_back(1e8 + i * (18e9 - 1e8) / 400);
    for (int i = 0; i < 101; ++i)
        cases[3].hz.push_back(1e8 + double((i * 37) % 101) * 4e7);
    for (int i = 100; i >= 0; --i)
        cases[4].hz.push_back(2e8 + i * 4e7);
    for (int i = 0; i < 61; ++i)
        cases[5].hz.push_back(1e9 + double(i / 2) * 4e7);
    unsigned seed = 1500;
    for (const double adapterNs : {0.08, 0.4})
        for (const SGridCase& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE("adapter delay " + std::to_string(adapterNs) + " ns");
            STestKit kit(false, false);
            EbkHandle solt = 0;
            EbkAddCalibration(kit.kit, &solt);
            EbkSetParameter(solt, L"family", L"SOLT");
            for (EbkHandle h : {kit.open, kit.shrt, kit.load})
                kit.AddClass(solt, L"reflection", {h});
            kit.AddClass(solt, L"transmission", {kit.thru});
            CSweepParameters sweep = SweepOf(c);
            std::vector<double> grid;
            for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
                grid.push_back(double(sweep.GetFreq(i)) * 1e-6);

            const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
            std::filesystem::create_directories(dir);
            const std::filesystem::path model = dir / "eight_term.py";
            const std::filesystem::path input = dir / ("eight_term_" + std::to_string(++seed) + ".txt");
            ASSERT_TRUE(platform::WriteFileAtomic(model.string(), kEightTermModel));  // whole, as above
            {
                std::ofstream in(input);
                in.precision(17);
                for (double f : grid) {
                    in << "g " << f;
                    cplx S[2][2];
                    for (EbkHandle h : {kit.open, kit.shrt, kit.load}) {
                        StandardS(h, f, S);
                        in << ' ' << S[0][0].real() << ' ' << S[0][0].imag();
                    }
                    StandardS(kit.thru, f, S);
                    for (const cplx& v : {S[0][0], S[1][0], S[0][1], S[1][1]})
                        in << ' ' << v.real() << ' ' << v.imag();
                    in << '\n';
                }
            }
            std::ostringstream command;
            command << "timeout 60 " << python << " '" << model.string() << "' '" << input.string() << "' " << seed
                    << " 0 0 " << adapterNs << " 2>&1";
            std::string output;
            ASSERT_EQ(testsupport::RunModel(command.str(), output), 0) << output.substr(0, 2000);
            std::vector<std::array<cplx, 38>> g;
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream in(line);
                std::string tag;
                in >> tag;
                g.emplace_back();
                ASSERT_TRUE(tag == "g" && ReadComplexLine(in, g.back().data(), 38)) << line;
            }
            ASSERT_EQ(g.size(), grid.size());

            CTwoPortCalibration cal("tp");
            SCalParams params = kit.Params(&sweep, 0);
            ASSERT_EQ(cal.SetCalibration(&params, solt, true), 0);
            cal.GetAdapterRemovalOption()->Value = true;
            cal.OptionChanged(cal.GetAdapterRemovalOption());
            ASSERT_EQ(cal.SetCalibration(&params, solt, false), 0);
            cal.SetSweepParameters(sweep);
            const auto& second = cal.GetReflections2();
            const std::map<EbkHandle, int> slot = {{kit.open, 0}, {kit.shrt, 1}, {kit.load, 2}};
            for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
                CCalibrationMeasurement* m = cal.GetMeasurement(k);
                const int p = m->GetPort();
                const bool moved = std::find(second.begin(), second.end(), m) != second.end() ||
                                   m == cal.GetThru2(0) || m == cal.GetThru2(1);
                m->SetPointCount(unsigned(grid.size()));
                m->SetCurrentAveragingPassCount(0);
                m->Revert();
                for (unsigned i = 0; i < grid.size(); ++i) {
                    if (m->GetName() == "transmission") {
                        const std::size_t at = (moved ? 32 : 26) + 3 * std::size_t(p);
                        m->SetData(i, grid[i], g[i][at], g[i][at + 1], g[i][at + 2]);
                    } else {
                        // the adapter is on port 1 in the first configuration, on port 2 in the second
                        const bool through = moved ? p == 1 : p == 0;
                        const std::size_t at = (through ? 20 : 0) + 3 * std::size_t(p) + std::size_t(slot.at(m->GetStandard(-1)));
                        m->SetData(i, grid[i], g[i][at], 0.0, 0.0);
                    }
                }
                m->Commit();
            }
            const int applied = cal.Apply(false);
            const bool fine = c.hz.size() > 20;  // the grids whose step follows the phase
            if (applied != 0) {
                EXPECT_FALSE(fine) << cal.GetApplyNote();
                EXPECT_EQ(applied, int(APPLY_REFUSED));
                EXPECT_FALSE(cal.GetApplyNote().empty());
                continue;
            }
            EXPECT_TRUE(fine);
            pugi::xml_document doc;
            ASSERT_EQ(cal.Serialize(doc), 0);
            CTwoPortCalibration back("tp");
            ASSERT_EQ(back.Deserialize(doc.child("calibration")), 0);
            for (CCustomCalibration* used : {static_cast<CCustomCalibration*>(&cal), static_cast<CCustomCalibration*>(&back)}) {
                STestMatrix data(grid.size(), 19);
                for (std::size_t r = 0; r < grid.size(); ++r) {
                    data.cols[0][r] = grid[r];
                    data.Set(r, 1, g[r][12]);
                    data.Set(r, 3, g[r][13]);
                    data.Set(r, 9, g[r][14]);
                    data.Set(r, 7, g[r][15]);
                }
                used->DoProcessData(&data.view, DATA_BOTH_PORTS);
                double worst = 0;
                for (std::size_t r = 0; r < grid.size(); ++r)
                    for (auto [col, k] : {std::pair{1, 16}, {3, 17}, {9, 18}, {7, 19}})
                        worst = std::max(worst, RelErr(data.Get(r, std::size_t(col)), g[r][std::size_t(k)]));
                EXPECT_LT(worst, 1e-8) << (used == &back ? "loaded" : "");
            }
        }
}
