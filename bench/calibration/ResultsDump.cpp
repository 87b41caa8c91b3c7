// Writes the numbers that the calibration benchmarks produce (corrected data and the terms of Apply) to a
// file, so that a change of the kernels can be checked against the results of the code before it:
//   calresults_dump <file>
// Each section is a line "<name> <count>\n" followed by count doubles in the machine's byte order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Calibration2Port.h"
#include "SinglePortCalibration.h"
#include "TwoPortModel.h"

namespace {

// Opened by main before any section is written; Section and Terms both write through it.
FILE* g_out = nullptr;

// Each section is a text header, then raw doubles. An empty vector writes only "name 0\n" and no
// bytes, so a reader must read exactly count*sizeof(double) bytes after the newline.
void Section(const std::string& name, const std::vector<double>& v)
{
    std::fprintf(g_out, "%s %zu\n", name.c_str(), v.size());
    std::fwrite(v.data(), sizeof(double), v.size(), g_out);
}

void Terms(const std::string& name, const CCustomCalibration& cal)
{
    // One section holds the frequencies first, then each error term's real array followed by its
    // imaginary array, in the order GetErrorFactors gives them.
    std::vector<double> all = cal.GetFrequencies();
    for (const CErrorFactor* f : cal.GetErrorFactors()) {
        all.insert(all.end(), f->re.begin(), f->re.end());
        all.insert(all.end(), f->im.begin(), f->im.end());
    }
    Section(name, all);
}

// Rows on the grid, between grid points, and scattered (outside the grid, on its ends, repeated, backwards).
std::vector<std::vector<double>> RowSets(const CSweepParameters& sweep, unsigned n)
{
    std::vector<double> on(n), mid(n), mixed;
    for (unsigned r = 0; r < n; ++r) {
        // Scaling by 1e-6 puts the sweep of 1e7 to 20e9 at 10 to 20000, the same scale as the
        // uniform range -100 to 20100 below, which reaches past both ends.
        const double a = double(sweep.GetFreq(r)) * 1e-6;
        // The last row has no next point, so its mid row equals its grid row.
        const double b = r + 1 < n ? double(sweep.GetFreq(r + 1)) * 1e-6 : a;
        on[r] = a;
        mid[r] = a + 0.37 * (b - a);
    }
    // A fixed seed keeps the scattered set identical from run to run, so two dumps can be compared
    // number by number.
    std::mt19937 g(7);
    std::uniform_real_distribution<double> u(-100, 20100);
    for (unsigned r = 0; r < n; ++r)
        mixed.push_back(r % 7 == 0 ? on[(r * 13) % n] : r % 11 == 0 ? mid[n - 1 - r % n] : u(g));
    // The first end, the last end and a point one unit past the last end are appended, so mixed
    // has n+3 rows.
    mixed.push_back(on.front());
    mixed.push_back(on.back());
    mixed.push_back(on.back() + 1);
    return {on, mid, mixed};
}

}  // namespace

int main(int argc, char** argv)
{
    // Exits with 2 on wrong usage and with 1 on an open, setup or Apply failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: calresults_dump <file>\n");
        return 2;
    }
    g_out = std::fopen(argv[1], "wb");
    if (!g_out)
        return 1;
    for (unsigned n : {1001u, 10001u}) {
        const std::string tag = std::to_string(n);
        STestKit kit;
        CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
        // one-port
        SCalParams params = kit.Params(&sweep, 1);
        CSinglePortCalibration one(0, "dump");
        one.SetCalibration(&params, kit.solt, false);
        one.SetSweepParameters(sweep);
        Measure(one, sweep, SErrorBox(1), 0);
        if (one.Apply(false) != 0)
            return 1;
        Terms("apply1_" + tag, one);
        int set = 0;
        for (const std::vector<double>& rows : RowSets(sweep, n)) {
            STestMatrix data(rows.size());
            std::copy(rows.begin(), rows.end(), data.cols[0].begin());
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // Raw values depend only on the row index, so every run feeds the same input.
                data.cols[1][r] = 0.1 + 1e-5 * double(r % 10007);
                data.cols[2][r] = -0.2 + 1e-6 * double(r % 101);
            }
            one.DoProcessData(&data.view, DATA_PORT1);
            std::vector<double> out = data.cols[1];
            out.insert(out.end(), data.cols[2].begin(), data.cols[2].end());
            // The section ends with the interpolation flag stored as a 0.0 or 1.0 double, after
            // the corrected real and imaginary columns.
            out.push_back(one.IsInterpolated());
            Section("correct1_" + tag + "_" + std::to_string(set++), out);
        }
        // two-port
        for (int standards : {3, 4}) {
            STestKit k(standards == 4, standards == 4);
            SCalParams p2 = k.Params(&sweep, 0);
            CTwoPortCalibration two("dump");
            if (two.SetCalibration(&p2, k.solt, true) != 0 || two.SetCalibration(&p2, k.solt, false) != 0)
                return 1;
            two.SetSweepParameters(sweep);
            STwoPortBox box{1, true, false};
            MeasureTwoPort(two, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
            if (two.Apply(false) != 0)
                return 1;
            Terms("apply2_" + tag + "_" + std::to_string(standards), two);
            // The three-standard calibration only dumps its terms; correction sections come from
            // the four-standard one.
            if (standards == 3)
                continue;
            set = 0;
            for (const std::vector<double>& rows : RowSets(sweep, n)) {
                SDeviceRows dev(box, rows, 2);
                two.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
                std::vector<double> out;
                // All 19 columns of the device rows go into one section, column after column.
                for (unsigned c = 0; c < 19; ++c)
                    out.insert(out.end(), dev.data.cols[c].begin(), dev.data.cols[c].end());
                out.push_back(two.IsInterpolated());
                Section("correct2_" + tag + "_" + std::to_string(set++), out);
            }
        }
    }
    // two-port with the thru taken as unknown (a reciprocal thru of linear phase, switch terms measured)
    for (unsigned n : {1001u, 10001u}) {
        STestKit k;
        CSweepParameters sweep = MakeSweep(1e7, 20e9, n);
        SCalParams p2 = k.Params(&sweep, 0);
        CTwoPortCalibration two("dump");
        if (two.SetCalibration(&p2, k.solt, true) != 0)
            return 1;
        // The option is set between the two SetCalibration calls, so the second call sees it.
        two.GetUnknownAdapterOption()->Value = true;
        if (two.SetCalibration(&p2, k.solt, false) != 0)
            return 1;
        two.SetSweepParameters(sweep);
        STwoPortBox box{21, false, true};
        MeasureTwoPort(two, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; },
                       [](double f, cplx S[2][2]) {
                           S[0][0] = S[1][1] = cplx(0.05, 0.02);
                           // Transmission has magnitude 0.9 and a phase that falls linearly with
                           // f. At f=1000 the product is 0.05, so the angle is -0.1π, or -18°.
                           S[0][1] = S[1][0] = 0.9 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 50e-12));
                       });
        if (two.Apply(false) != 0)
            return 1;
        Terms("apply2u_" + std::to_string(n), two);
    }
    // The exit status also reports a failing fclose, where buffered write errors show up.
    return std::fclose(g_out) == 0 ? 0 : 1;
}
