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
#include <sstream>
#include <string>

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
    std::ofstream(model) << kSoltModel;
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
