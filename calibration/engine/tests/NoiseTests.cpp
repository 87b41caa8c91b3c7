// Noise-figure calibration: the noise-source table reader, the Y-factor gain and its band, the receiver
// noise-parameter fit against an independent least-squares solution, the receiver-port reflection, the
// noise figure of measured pieces and the stored form.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "CalDialogs.h"
#include "NoiseFigureCalibration.h"
#include "TestKit.h"

namespace {

std::string WriteFile(const std::string& name, const std::string& text)
{
    const char* root = std::getenv("SARVENA_ROOT");
    const std::string dir = std::string(root ? root : "/tmp") + "/noise";
    std::filesystem::create_directories(dir);
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// The one-port terms of "other calibrations" as the plug-in would give them, on a grid of their own.
struct SSiblings : IErrorFactorsStore {
    std::vector<double> grid;
    std::map<std::pair<std::string, unsigned>, CErrorFactor> terms;

    // Terms of a port from an error box on a grid (MHz).
    void AddPort(unsigned port, const SErrorBox& box, const std::vector<double>& g)
    {
        grid = g;
        auto add = [&](const char* name, cplx (SErrorBox::*fn)(double) const) {
            CErrorFactor& t = terms[{name, port}];
            t.name = name;
            t.port = int(port);
            t.frequencies = &grid;
            t.re.clear();
            t.im.clear();
            for (double f : grid) {
                const cplx v = (box.*fn)(f);
                t.re.push_back(v.real());
                t.im.push_back(v.imag());
            }
        };
        add("ed", &SErrorBox::ed);
        add("er", &SErrorBox::er);
        add("es", &SErrorBox::es);
    }
    CErrorFactor* GetErrorFactor(const char* name, unsigned port) override
    {
        auto it = terms.find({name, port});
        return it == terms.end() ? nullptr : &it->second;
    }
};

struct SRecordingDialogs : ICalDialogs {
    std::vector<std::string> texts;
    int ShowMessage(const std::string& text, const std::string&, unsigned) override
    {
        texts.push_back(text);
        return 1;
    }
};

// The receiver as the synthetic measurements see it.
struct SReceiver {
    double gn0 = 2e-3, gn1 = 0.8, gn2 = 0.35;
    cplx gc{0.05, -0.12};
    cplx el{0.12, -0.07};  // reflection of the receiver input at port 2
    double P(const cplx& g) const
    {
        const cplx gp = g / (1.0 - g * el);
        return gn1 + gn2 * std::norm(gp) + 2.0 * (gc * gp).real();
    }
};

void Set(CCalibrationMeasurement* m, unsigned n, const std::function<void(unsigned)>& point)
{
    m->SetPointCount(0);  // a new run: no point of an earlier one survives
    m->SetPointCount(n);
    m->SetCurrentAveragingPassCount(0);
    m->Revert();
    for (unsigned i = 0; i < n; ++i)
        point(i);
    m->Commit();
}

// A noise calibration built through the kit with the given options and fed from the models.
struct SNoiseRig {
    STestKit kit;
    SSiblings siblings;
    CSweepParameters sweep;
    CNoiseCalibration cal{"noise"};
    SErrorBox port1{21}, port2{22}, wafer{23};
    SReceiver rx;
    std::vector<double> freq;
    std::vector<double> contrast;  // hot - cold per point (linear)
    std::vector<cplx> mismatch{{0.3, 0.1}, {-0.45, 0.2}, {0.05, -0.55}, {0.6, 0.35}, {-0.2, -0.3}};
    bool useWaferTerms = false;  // on-wafer: the port-2 standards are measured through another error box

    SNoiseRig(unsigned points, bool vector, bool thru, bool onWafer)
    {
        sweep = MakeSweep(100e6, 100e6 * points, points);
        for (unsigned i = 0; i < points; ++i)
            freq.push_back(double(sweep.GetFreq(i)) * 1e-6);
        // Sibling grids that differ from the noise sweep: shifted and denser, so a read by index would
        // take another frequency's terms.
        std::vector<double> g;
        for (double f = 37; f < 100.0 * points + 200; f += 23)
            g.push_back(f);
        siblings.AddPort(0, port1, g);
        siblings.AddPort(1, port2, g);
        cal.SetErrorFactorsStore(&siblings);
        cal.GetOptionList()->GetOption("LNA")->Value = true;
        cal.GetOptionList()->GetItem(1)->Value = vector;
        cal.GetOptionList()->GetItem(2)->Value = thru;
        cal.GetOptionList()->GetItem(3)->Value = onWafer;
        contrast.assign(points, 6.0);
        useWaferTerms = onWafer;
    }

    int Build(const std::string& enr = "! ENR\n50 15\n5000 13\n")
    {
        SCalParams params = kit.Params(&sweep, 2);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        params.NoiseSourceFile = WriteFile(test + ".ngd", enr);
        cal.SetSweepParameters(sweep);
        return cal.SetCalibration(&params, kit.solt, false);
    }

    double ENR(double f) const { return std::pow(10.0, 0.1 * (15 + (13.0 - 15) * (f - 50) / (5000 - 50))); }

    void Measure()
    {
        const unsigned n = unsigned(freq.size());
        const SErrorBox& box2 = useWaferTerms ? wafer : port2;
        unsigned vectorIndex = 0;
        for (unsigned s = 0; s < cal.GetStepCount(); ++s) {
            CCalibrationStep* step = cal.GetStep(s);
            CCalibrationMeasurement* m0 = step->Measurement[0];
            CCalibrationMeasurement* m1 = step->Measurement[1];
            if (m0->GetName() == "noise_gen_hot") {
                Set(m0, n, [&](unsigned i) { m0->SetData(i, freq[i], {rx.gn1 + contrast[i], 0}, {}, {}); });
                Set(m1, n, [&](unsigned i) { m1->SetData(i, freq[i], {rx.gn1, 0}, {}, {}); });
            } else if (m0->GetName() == "transmission") {
                // The thru from port 1 ends in the receiver input at port 2.
                Set(m0, n, [&](unsigned i) {
                    cplx S[2][2];
                    StandardS(m0->GetStandard(-1), freq[i], S, m0->IsReversed());
                    const cplx gin = S[0][0] + S[1][0] * S[0][1] * rx.el / (1.0 - S[1][1] * rx.el);
                    m0->SetData(i, freq[i], port1.Reflection(gin, freq[i]), {1, 0}, {});
                });
            } else if (m1) {  // a source mismatch and the noise with it connected
                const cplx g = mismatch[vectorIndex++ % mismatch.size()];
                Set(m0, n, [&](unsigned i) { m0->SetData(i, freq[i], box2.Reflection(g, freq[i]), {}, {}); });
                Set(m1, n, [&](unsigned i) { m1->SetData(i, freq[i], {rx.P(g), 0}, {}, {}); });
            } else {  // an on-wafer standard of port 2
                Set(m0, n, [&](unsigned i) {
                    cplx S[2][2];
                    StandardS(m0->GetStandard(-1), freq[i], S);
                    m0->SetData(i, freq[i], box2.Reflection(S[0][0], freq[i]), {}, {});
                });
            }
        }
    }
};

// Least squares by modified Gram-Schmidt on the K x 4 design matrix (no normal equations).
std::vector<double> IndependentFit(const std::vector<std::vector<double>>& A, const std::vector<double>& b)
{
    const std::size_t k = A.size(), m = 4;
    std::vector<std::vector<double>> Q(m, std::vector<double>(k));
    std::vector<std::vector<double>> R(m, std::vector<double>(m, 0.0));
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < k; ++i)
            Q[j][i] = A[i][j];
    for (std::size_t j = 0; j < m; ++j) {
        double norm = 0;
        for (double v : Q[j])
            norm += v * v;
        R[j][j] = std::sqrt(norm);
        for (double& v : Q[j])
            v /= R[j][j];
        for (std::size_t l = j + 1; l < m; ++l) {
            double dot = 0;
            for (std::size_t i = 0; i < k; ++i)
                dot += Q[j][i] * Q[l][i];
            R[j][l] = dot;
            for (std::size_t i = 0; i < k; ++i)
                Q[l][i] -= dot * Q[j][i];
        }
    }
    std::vector<double> y(m, 0.0), x(m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < k; ++i)
            y[j] += Q[j][i] * b[i];
    for (std::size_t j = m; j-- > 0;) {
        double s = y[j];
        for (std::size_t l = j + 1; l < m; ++l)
            s -= R[j][l] * x[l];
        x[j] = s / R[j][j];
    }
    return x;
}

}  // namespace

TEST(NoiseSourceTable, ReaderRefusesDamagedFiles)
{
    struct SCase {
        const char* what;
        const char* text;
        int result;
    };
    const SCase cases[] = {
        {"good, comments and blank lines", "! HP346B\n# MHz dB\n10 15.2\n\n1000;15.1\n18000\t14.8 ! end\n", 0},
        {"falling frequencies", "3000 14\n2000 14.5\n1000 15\n", 0},
        {"extra columns are ignored", "10 15 0.1\n20 15 0.2\n", 0},
        {"empty", "", CNoiseSourceTable::NGD_ERROR_NO_DATA},
        {"comments only", "! nothing\n# here\n", CNoiseSourceTable::NGD_ERROR_NO_DATA},
        {"one column", "10\n20\n", CNoiseSourceTable::NGD_ERROR_COLUMNS},
        {"ragged rows", "10 15\n20\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"text in a row", "10 15\n20 abc\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"decimal comma", "10 15,2\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"binary junk", "10 15\n\x01\x02\xff\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"not a number", "10 nan\n20 15\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"infinite", "10 15\ninf 15\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"too large", "10 15\n1e999 15\n", CNoiseSourceTable::NGD_ERROR_FORMAT},
        {"negative frequency", "-10 15\n20 15\n", CNoiseSourceTable::NGD_ERROR_VALUE},
        {"columns swapped", "15 1000\n15 2000\n", CNoiseSourceTable::NGD_ERROR_VALUE},
        {"repeated frequency", "10 15\n20 15\n20 14\n", CNoiseSourceTable::NGD_ERROR_FREQUENCIES},
        {"out of order", "10 15\n30 15\n20 14\n", CNoiseSourceTable::NGD_ERROR_FREQUENCIES},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CNoiseSourceTable t;
        ASSERT_EQ(t.Parse("5 20\n6 21\n"), 0);
        std::string error;
        EXPECT_EQ(t.Parse(c.text, &error), c.result);
        if (c.result == 0) {
            EXPECT_GE(t.Rows(), 2u);
        } else {
            EXPECT_FALSE(error.empty());
            // A refused file leaves the table as it was.
            EXPECT_EQ(t.Frequencies(), (std::vector<double>{5, 6}));
        }
        // The file reader says the same.
        CNoiseSourceTable f;
        const std::string path = WriteFile("case.ngd", c.text);
        EXPECT_EQ(f.Load(path, &error), c.result);
    }
    CNoiseSourceTable t;
    std::string error;
    EXPECT_EQ(t.Load(WriteFile("", "") + "/missing.ngd", &error), CNoiseSourceTable::NGD_ERROR_FILE);
    ASSERT_EQ(t.Parse("1000 15\n3000 13\n"), 0);
    bool outside = true;
    EXPECT_DOUBLE_EQ(t.ENRdB(1500, &outside), 14.5);
    EXPECT_FALSE(outside);
    EXPECT_DOUBLE_EQ(t.ENRdB(5000, &outside), 13);
    EXPECT_TRUE(outside);
}

// A table saved with old Macintosh line ends (a carriage return alone) reads in one pass: each line's end is
// found where it is, not by a search for a line feed to the end of the file (a 2 MB file took minutes).
TEST(NoiseSourceTable, LinesEndedByCarriageReturnsAloneReadInOnePass)
{
    const std::string text = "! ENR\r10 15.2\r" + std::string(2'000'000, '\r') + "20 15.1\r\n30 15\r";
    CNoiseSourceTable t;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_EQ(t.Load(WriteFile("mac.ngd", text), &error), 0) << error;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(t.Frequencies(), (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(t.ENR(), (std::vector<double>{15.2, 15.1, 15}));
}

TEST(NoiseParameterFit, MatchesAnIndependentLeastSquaresSolution)
{
    const cplx el(0.1, 0.2);
    const std::vector<cplx> g = {{0.3, 0.1}, {-0.45, 0.2}, {0.05, -0.55}, {0.6, 0.35}, {-0.2, -0.3}, {0.1, 0.05}};
    // Consistent readings give the model back exactly.
    SReceiver rx;
    rx.el = el;
    std::vector<double> p;
    for (const cplx& x : g)
        p.push_back(rx.P(x));
    double gn1, gn2;
    cplx gc;
    ASSERT_TRUE(FitNoiseParameters(g.data(), p.data(), unsigned(g.size()), el, gn1, gn2, gc));
    EXPECT_NEAR(gn1, rx.gn1, 1e-12);
    EXPECT_NEAR(gn2, rx.gn2, 1e-12);
    EXPECT_NEAR(std::abs(gc - rx.gc), 0, 1e-12);

    // Readings that no model fits exactly: the residual is minimised as a QR solution says.
    const double noise[] = {0.013, -0.021, 0.008, 0.017, -0.011, -0.006};
    std::vector<std::vector<double>> A;
    for (std::size_t k = 0; k < g.size(); ++k) {
        p[k] += noise[k];
        const cplx gp = g[k] / (1.0 - g[k] * el);
        A.push_back({1.0, std::norm(gp), 2 * gp.real(), -2 * gp.imag()});
    }
    const std::vector<double> x = IndependentFit(A, p);
    ASSERT_TRUE(FitNoiseParameters(g.data(), p.data(), unsigned(g.size()), el, gn1, gn2, gc));
    EXPECT_NEAR(gn1, x[0], 1e-10);
    EXPECT_NEAR(gn2, x[1], 1e-10);
    EXPECT_NEAR(gc.real(), x[2], 1e-10);
    EXPECT_NEAR(gc.imag(), x[3], 1e-10);

    // Singular and nearly singular sets are refused with zero outputs.
    struct SCase {
        const char* what;
        std::vector<cplx> g;
    };
    const SCase singular[] = {
        {"identical mismatches", std::vector<cplx>(5, cplx(0.3, 0.2))},
        {"real mismatches only", {{0.1, 0}, {0.3, 0}, {-0.5, 0}, {0.7, 0}, {-0.2, 0}}},
        {"one magnitude only", {std::polar(0.5, 0.1), std::polar(0.5, 1.7), std::polar(0.5, 2.9), std::polar(0.5, -2.0),
                                std::polar(0.5, -0.9)}},
        {"identical up to rounding", {{0.3, 0.2}, {0.3 + 1e-15, 0.2}, {0.3, 0.2 - 1e-15}, {0.3, 0.2}, {0.3, 0.2}}},
        {"three mismatches", {{0.3, 0.1}, {-0.45, 0.2}, {0.05, -0.55}}},
    };
    for (const SCase& c : singular) {
        SCOPED_TRACE(c.what);
        std::vector<double> q(c.g.size(), 1.0);
        EXPECT_FALSE(FitNoiseParameters(c.g.data(), q.data(), unsigned(c.g.size()), 0.0, gn1, gn2, gc));
        EXPECT_EQ(gn1, 0);
        EXPECT_EQ(gn2, 0);
        EXPECT_EQ(gc, cplx(0));
    }
}

TEST(NoiseCalibration, SetupRefusalsAndSteps)
{
    SRecordingDialogs dialogs;
    SetCalDialogs(&dialogs);
    {
        SNoiseRig rig(5, true, true, true);
        SCalParams check = rig.kit.Params(&rig.sweep, 2);
        rig.cal.GetOptionList()->GetOption("LNA")->Value = false;
        EXPECT_EQ(rig.cal.SetCalibration(&check, rig.kit.solt, true), 0);  // the check does not ask for the LNA
        SCalParams port1 = rig.kit.Params(&rig.sweep, 1);
        EXPECT_EQ(rig.cal.SetCalibration(&port1, rig.kit.solt, true), -1);
        EXPECT_EQ(rig.cal.SetCalibration(&check, rig.kit.response, true), -1);
        EXPECT_EQ(rig.Build(), -1);
        ASSERT_EQ(dialogs.texts.size(), 1u);
        EXPECT_NE(dialogs.texts[0].find("МШУ"), std::string::npos);
        rig.cal.GetOptionList()->GetOption("LNA")->Value = true;

        // No port-2 calibration among the others.
        SSiblings none;
        rig.cal.SetErrorFactorsStore(&none);
        EXPECT_EQ(rig.Build(), -1);
        ASSERT_EQ(dialogs.texts.size(), 2u);
        EXPECT_NE(dialogs.texts[1].find("второго порта"), std::string::npos);
        rig.cal.SetErrorFactorsStore(&rig.siblings);

        // The receiver's reflection is read through port 1's terms: without a port-1 calibration it is refused
        // before anything is measured (the run measured everything and was refused at the end); without the
        // option the port-2 calibration suffices.
        SSiblings port2Only;
        port2Only.AddPort(1, rig.port2, {37, 1000});
        rig.cal.SetErrorFactorsStore(&port2Only);
        EXPECT_EQ(rig.Build(), -1);
        ASSERT_EQ(dialogs.texts.size(), 3u);
        EXPECT_NE(dialogs.texts[2].find("первого порта"), std::string::npos);
        rig.cal.GetOptionList()->GetItem(2)->Value = false;
        EXPECT_EQ(rig.Build(), 0);
        rig.cal.GetOptionList()->GetItem(2)->Value = true;
        rig.cal.SetErrorFactorsStore(&rig.siblings);

        // A damaged noise-source file is refused without touching the table in use.
        ASSERT_EQ(rig.Build(), 0);
        const std::vector<double> table = rig.cal.GetENRTable().Frequencies();
        EXPECT_EQ(rig.Build("10 15\n20 x\n"), -1);
        EXPECT_EQ(rig.cal.GetENRTable().Frequencies(), table);
        EXPECT_EQ(rig.Build("15 1500\n16 1600\n"), -1);
        EXPECT_EQ(dialogs.texts.size(), 3u);

        ASSERT_EQ(rig.Build(), 0);
        // hot/cold, thru, four port-2 standards, five mismatch pairs
        ASSERT_EQ(rig.cal.GetStepCount(), 1u + 1u + 4u + 5u);
        CCalibrationStep* s0 = rig.cal.GetStep(0);
        EXPECT_EQ(s0->Measurement[0]->GetName(), "noise_gen_hot");
        EXPECT_EQ(s0->Measurement[1]->GetName(), "noise_gen_cold");
        EXPECT_EQ(s0->Measurement[0]->GetPort(), 1);
        CCalibrationMeasurement* thru = rig.cal.GetStep(1)->Measurement[0];
        EXPECT_EQ(thru->GetName(), "transmission");
        EXPECT_EQ(thru->GetPort(), 0);
        EXPECT_TRUE(thru->GetLnaOn());
        EXPECT_EQ(rig.cal.GetStep(10)->Measurement[1]->GetName(), "noise_gen_cold");
    }
    SetCalDialogs(nullptr);
}

TEST(NoiseCalibration, YFactorGainAndItsBand)
{
    struct SCase {
        const char* what;
        std::vector<double> contrast;
        int result;
        unsigned lo, hi;
    };
    const SCase cases[] = {
        {"peak inside", {1, 3, 5, 4, 1}, 0, 1, 3},
        {"one point reaches 2", {1, 3, 1}, -3, 0, 0},
        {"no contrast", {0, -1, -2, 0}, -3, 0, 0},
        {"whole sweep", {2.5, 3, 9, 9, 3}, 0, 0, 4},
        {"first maximum wins", {5, 1, 5, 5, 1}, -3, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SNoiseRig rig(unsigned(c.contrast.size()), false, false, false);
        ASSERT_EQ(rig.Build(), 0);
        rig.contrast = c.contrast;
        rig.Measure();
        EXPECT_EQ(rig.cal.Apply(true), c.result);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
        ASSERT_EQ(rig.cal.Apply(false), c.result);
        if (c.result) {
            EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
            EXPECT_TRUE(rig.cal.GetFrequencies().empty());
            continue;
        }
        EXPECT_EQ(rig.cal.GetCorrectionMask(), CORR_NOISE);
        EXPECT_EQ(rig.cal.GetFrequencies(), rig.freq);
        const CErrorFactor* gn0 = rig.cal.GetErrorFactor("GN0", 1);
        const CErrorFactor* gn1 = rig.cal.GetErrorFactor("GN1", 1);
        const CErrorFactor* gn2 = rig.cal.GetErrorFactor("GN2", 1);
        for (unsigned i = 0; i < c.contrast.size(); ++i) {
            const bool in = i >= c.lo && i <= c.hi;
            EXPECT_NEAR(gn0->re[i], in ? c.contrast[i] / rig.ENR(rig.freq[i]) : 0.0, 1e-15) << i;
            // Without the vector option GN1 is the cold reading and GN2 stays 0.
            EXPECT_EQ(gn1->re[i], in ? rig.rx.gn1 : 0.0);
            EXPECT_EQ(gn2->re[i], 0);
            EXPECT_EQ(rig.cal.GetErrorFactor("El_mshu", 1)->Value(i), cplx(0));
        }
    }
}

// The noise source's table gives the excess noise ratio only over its own frequencies: a point beyond it is
// outside the calibration's band (its end value held there gave a noise figure off by the table's slope, with
// no mark), and a table that covers no point of the sweep (one written in GHz) gives no calibration.
TEST(NoiseCalibration, PointsBeyondTheNoiseSourcesTableAreOutsideTheBand)
{
    struct SCase {
        const char* what;
        const char* table;
        int result;
        unsigned covered;  // points 100, 200, ... MHz within the table
    } cases[] = {
        {"table up to 300 MHz", "! ENR\n50 15\n300 13\n", 0, 3},
        {"table from 250 MHz, falling", "! ENR\n900 13\n250 15\n", 0, 3},
        {"table ends exactly at the last point", "! ENR\n100 15\n500 13\n", 0, 5},
        {"table in GHz", "! ENR\n0.05 15\n18 13\n", APPLY_REFUSED, 0},
        {"one row: one ratio for every frequency", "! ENR\n1000 14\n", 0, 5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SNoiseRig rig(5, false, false, false);
        ASSERT_EQ(rig.Build(c.table), 0);
        rig.Measure();
        CNoiseSourceTable table;
        ASSERT_EQ(table.Parse(c.table), 0);
        const double lo = std::min(table.Frequencies().front(), table.Frequencies().back());
        const double hi = std::max(table.Frequencies().front(), table.Frequencies().back());
        ASSERT_EQ(rig.cal.Apply(false), c.result) << rig.cal.GetApplyNote();
        if (c.result) {
            EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
            EXPECT_FALSE(rig.cal.GetApplyNote().empty());
            continue;
        }
        const CErrorFactor* gn0 = rig.cal.GetErrorFactor("GN0", 1);
        unsigned inBand = 0;
        for (unsigned i = 0; i < rig.freq.size(); ++i) {
            const bool in = table.Rows() == 1 || (rig.freq[i] >= lo && rig.freq[i] <= hi);
            const double enr = std::pow(10.0, 0.1 * table.ENRdB(rig.freq[i]));
            EXPECT_NEAR(gn0->re[i], in ? rig.contrast[i] / enr : 0.0, 1e-15) << rig.freq[i];
            inBand += gn0->re[i] != 0;
        }
        EXPECT_EQ(inBand, c.covered);
    }
}

TEST(NoiseCalibration, VectorFitWithReceiverReflectionRecoversTheReceiver)
{
    SNoiseRig rig(6, true, true, false);
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    EXPECT_EQ(rig.cal.Apply(true), 0);
    ASSERT_EQ(rig.cal.Apply(false), 0);
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The receiver-port reflection from the thru, with port-1 terms read at the point's frequency.
        EXPECT_NEAR(std::abs(rig.cal.GetErrorFactor("El_mshu", 1)->Value(i) - rig.rx.el), 0, 1e-10);
        EXPECT_NEAR(rig.cal.GetErrorFactor("GN1", 1)->re[i], rig.rx.gn1, 1e-10);
        EXPECT_NEAR(rig.cal.GetErrorFactor("GN2", 1)->re[i], rig.rx.gn2, 1e-10);
        EXPECT_NEAR(std::abs(rig.cal.GetErrorFactor("GC", 1)->Value(i) - rig.rx.gc), 0, 1e-10);
    }
    // The five real and complex terms travel through the stored form.
    pugi::xml_document doc;
    ASSERT_EQ(rig.cal.Serialize(doc), 0);
    CNoiseCalibration loaded("noise");
    ASSERT_EQ(loaded.Deserialize(doc.child("calibration")), 0);
    EXPECT_EQ(loaded.GetCorrectionMask(), CORR_NOISE);
    for (const char* name : {"GN0", "GN1", "GN2", "El_mshu", "GC"}) {
        EXPECT_EQ(loaded.GetErrorFactor(name, 1)->re, rig.cal.GetErrorFactor(name, 1)->re) << name;
        EXPECT_EQ(loaded.GetErrorFactor(name, 1)->im, rig.cal.GetErrorFactor(name, 1)->im) << name;
    }
    EXPECT_TRUE(loaded.GetErrorFactor("GN0", 1)->im.empty());
}

// The port calibrations the noise-figure calibration reads (port 1 for the receiver's reflection through the
// thru, port 2 for the mismatch states) give their terms over their own grids only: a point beyond them is
// outside the band (their end terms held there gave receiver terms far off, with no mark), and port
// calibrations that cover no point give no calibration.
TEST(NoiseCalibration, PointsBeyondThePortCalibrationsAreOutsideTheBand)
{
    struct SCase {
        const char* what;
        double gridStop;  // MHz; the noise sweep is 100 ... 600 MHz
        int result;
        unsigned covered;
    } cases[] = {
        {"port calibrations up to 390 MHz", 390, 0, 3},
        {"port calibrations below the sweep", 90, APPLY_REFUSED, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SNoiseRig rig(6, true, true, false);
        std::vector<double> g;
        for (double f = 37; f <= c.gridStop; f += 23)
            g.push_back(f);
        rig.siblings.AddPort(0, rig.port1, g);
        rig.siblings.AddPort(1, rig.port2, g);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        ASSERT_EQ(rig.cal.Apply(false), c.result) << rig.cal.GetApplyNote();
        if (c.result) {
            EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
            EXPECT_FALSE(rig.cal.GetApplyNote().empty());
            continue;
        }
        unsigned inBand = 0;
        for (unsigned i = 0; i < rig.freq.size(); ++i) {
            SCOPED_TRACE(rig.freq[i]);
            if (rig.cal.GetErrorFactor("GN0", 1)->re[i] == 0)
                continue;
            ++inBand;
            EXPECT_LE(rig.freq[i], c.gridStop);
            EXPECT_NEAR(std::abs(rig.cal.GetErrorFactor("El_mshu", 1)->Value(i) - rig.rx.el), 0, 1e-10);
            EXPECT_NEAR(rig.cal.GetErrorFactor("GN2", 1)->re[i], rig.rx.gn2, 1e-10);
            EXPECT_NEAR(std::abs(rig.cal.GetErrorFactor("GC", 1)->Value(i) - rig.rx.gc), 0, 1e-10);
        }
        EXPECT_EQ(inBand, c.covered);
    }
}

// The receiver's reflection is measured through the kit's thru, the on-wafer terms from three of its port-2
// standards: with a kit that lacks them the option is not offered (a page that showed it ticked ran without the
// thru or the standards, and the calibration completed with the receiver taken as matched, or with the port-2
// calibration's terms, without a word).
TEST(NoiseCalibration, OptionsTheKitCannotServeAreNotOffered)
{
    SNoiseRig rig(6, true, true, true);
    EbkHandle noThru = 0, twoStandards = 0;
    EbkAddCalibration(rig.kit.kit, &noThru);
    EbkSetParameter(noThru, L"family", L"SOLT");
    for (EbkHandle h : {rig.kit.open, rig.kit.shrt, rig.kit.load})
        rig.kit.AddClass(noThru, L"reflection", {h});
    EbkAddCalibration(rig.kit.kit, &twoStandards);
    EbkSetParameter(twoStandards, L"family", L"SOLT");
    for (EbkHandle h : {rig.kit.open, rig.kit.shrt})
        rig.kit.AddClass(twoStandards, L"reflection", {h});
    rig.kit.AddClass(twoStandards, L"transmission", {rig.kit.thru});
    SOption* receiver = rig.cal.GetOptionList()->GetItem(2);
    SOption* wafer = rig.cal.GetOptionList()->GetItem(3);
    struct SCase {
        const char* what;
        EbkHandle calibration;
        bool receiverOffered, waferOffered;
        unsigned steps;  // hot/cold, the thru, the port-2 standards, five mismatch pairs
    } cases[] = {
        {"a kit with a thru and four port-2 standards", rig.kit.solt, true, true, 1 + 1 + 4 + 5},
        {"a kit without a thru", noThru, false, true, 1 + 3 + 5},
        {"a kit with two port-2 standards", twoStandards, true, false, 1 + 1 + 5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        receiver->Value = wafer->Value = true;  // ticked with another kit
        SCalParams check = rig.kit.Params(&rig.sweep, 2);
        ASSERT_EQ(rig.cal.SetCalibration(&check, c.calibration, true), 0);
        EXPECT_EQ(receiver->visible, c.receiverOffered);
        EXPECT_EQ(wafer->visible, c.waferOffered);
        SCalParams params = rig.kit.Params(&rig.sweep, 2);
        params.NoiseSourceFile = WriteFile("offered.ngd", "! ENR\n50 15\n5000 13\n");
        rig.cal.SetSweepParameters(rig.sweep);
        ASSERT_EQ(rig.cal.SetCalibration(&params, c.calibration, false), 0);
        EXPECT_EQ(rig.cal.GetStepCount(), c.steps);
    }
}

TEST(NoiseCalibration, OnWaferTermsSingularFitAndMissingTerms)
{
    {
        // The mismatches sit behind the wafer probe: the port-2 terms solved from the on-wafer standards
        // correct them, not those of the coaxial port-2 calibration.
        SNoiseRig rig(4, true, false, true);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        ASSERT_EQ(rig.cal.Apply(false), 0);
        // No thru here: the fit sees the receiver without its input reflection.
        std::vector<double> p;
        for (const cplx& g : rig.mismatch)
            p.push_back(rig.rx.P(g));
        double gn1, gn2;
        cplx gc;
        ASSERT_TRUE(FitNoiseParameters(rig.mismatch.data(), p.data(), 5, 0.0, gn1, gn2, gc));
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_NEAR(rig.cal.GetErrorFactor("GN1", 1)->re[i], gn1, 1e-9);
            EXPECT_NEAR(rig.cal.GetErrorFactor("GN2", 1)->re[i], gn2, 1e-9);
            EXPECT_NEAR(std::abs(rig.cal.GetErrorFactor("GC", 1)->Value(i) - gc), 0, 1e-9);
        }
    }
    {
        // Fewer than three measured on-wafer standards at a band point.
        SNoiseRig rig(4, false, false, true);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        unsigned spoilt = 0;
        for (unsigned s = 0; s < rig.cal.GetStepCount() && spoilt < 2; ++s) {
            CCalibrationMeasurement* m = rig.cal.GetStep(s)->Measurement[0];
            if (m->GetName() != "reflection")
                continue;
            Set(m, 4, [&](unsigned i) {
                if (i != 2)
                    m->SetData(i, rig.freq[i], {0.5, 0}, {}, {});
            });
            ++spoilt;
        }
        EXPECT_EQ(rig.cal.Apply(true), -2);
        EXPECT_EQ(rig.cal.Apply(false), -2);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
    }
    {
        // Identical mismatches: the fit is singular; a good calibration stays as it was.
        SNoiseRig rig(4, true, false, false);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        ASSERT_EQ(rig.cal.Apply(false), 0);
        const std::vector<double> gn2 = rig.cal.GetErrorFactor("GN2", 1)->re;
        ASSERT_EQ(rig.Build(), 0);
        rig.mismatch.assign(5, cplx(0.3, 0.2));
        rig.Measure();
        // Nothing to complete with: not offered (the wizard disables "Готово"), with the reason.
        EXPECT_EQ(rig.cal.Apply(true), APPLY_REFUSED);
        EXPECT_NE(rig.cal.GetApplyNote().find("шумовые параметры"), std::string::npos) << rig.cal.GetApplyNote();
        EXPECT_EQ(rig.cal.Apply(false), APPLY_REFUSED);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), CORR_NOISE);
        EXPECT_EQ(rig.cal.GetErrorFactor("GN2", 1)->re, gn2);
    }
    {
        // The thru needs the port-1 terms; without them Apply fails instead of using what is not there.
        SNoiseRig rig(4, false, true, false);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        SSiblings port2Only;
        port2Only.AddPort(1, rig.port2, rig.siblings.grid);
        rig.cal.SetErrorFactorsStore(&port2Only);
        EXPECT_EQ(rig.cal.Apply(true), APPLY_REFUSED);
        EXPECT_NE(rig.cal.GetApplyNote().find("первого порта"), std::string::npos) << rig.cal.GetApplyNote();
        EXPECT_EQ(rig.cal.Apply(false), APPLY_REFUSED);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
    }
}

TEST(NoiseCalibration, NoiseFigureOfPiecesAndTheirBand)
{
    // Ten points, contrast only on points 3 to 7: the calibrated band.
    SNoiseRig rig(10, true, true, false);
    ASSERT_EQ(rig.Build(), 0);
    rig.contrast = {0, 0, 0, 6, 6, 6, 6, 6, 0, 0};
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);

    // A device: output reflection S22, transmission S21, noise factor F. A sweep in two pieces: the source
    // data of port 2 (raw receivers) and the assembled data, then the noise piece.
    const cplx dutS22(0.2, -0.15), dutS21(3.0, 1.0);
    const double F = 2.5;
    auto piece = [&](std::size_t rows, std::size_t cols, std::size_t offset) {
        STestMatrix m(rows, cols);
        m.view.offset = offset;
        m.view.fullSize = 10;
        for (std::size_t r = 0; r < rows; ++r)
            m.cols[0][r] = rig.freq[offset + r];
        return m;
    };
    for (std::size_t offset : {0u, 6u}) {
        const std::size_t rows = offset ? 4 : 6;
        STestMatrix src = piece(rows, 9, offset), data = piece(rows, 19, offset);
        for (std::size_t r = 0; r < rows; ++r) {
            const double f = rig.freq[offset + r];
            src.Set(r, 5, {0.7, 0.1});
            src.Set(r, 7, rig.port2.Reflection(dutS22, f) * cplx(0.7, 0.1));
            data.Set(r, 3, dutS21);
        }
        rig.cal.DoProcessData(&src.view, DATA_PORT1);  // port 1's source data leave the device terms alone
        rig.cal.DoProcessData(&src.view, DATA_PORT2);
        rig.cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
    }
    ASSERT_EQ(rig.cal.GetNoiseFrequencies(), rig.freq);
    for (unsigned i = 0; i < 10; ++i) {
        EXPECT_NEAR(std::abs(rig.cal.GetDeviceS22().Value(i) - dutS22), 0, 1e-12) << i;
        EXPECT_EQ(rig.cal.GetDeviceS21().Value(i), dutS21);
    }

    // Noise power the receiver sees: the device's own excess noise through the receiver gain plus the
    // receiver's noise for the device's output reflection.
    auto power = [&](double f) {
        (void)f;
        const cplx d = 1.0 - dutS22 * rig.rx.el;
        const double k = F * std::norm(dutS21);
        return rig.rx.gn0 / std::norm(d) * (k - 1.0) + rig.rx.P(dutS22);
    };
    // Gain of the band's points comes from the contrast: GN0 = 6 / ENR; use the stored one.
    auto gn0 = [&](unsigned i) { return rig.cal.GetErrorFactor("GN0", 1)->re[i]; };
    rig.rx.gn0 = gn0(5);

    struct SCase {
        const char* what;
        std::size_t offset, rows;
        std::size_t keptFrom, kept, newOffset;
    };
    const SCase cases[] = {
        {"whole sweep", 0, 10, 3, 5, 0},
        {"piece before and into the band", 0, 4, 3, 1, 0},
        {"piece inside the band", 4, 3, 0, 3, 1},
        {"piece from the band on", 6, 4, 0, 2, 3},
        {"piece after the band", 8, 2, 0, 0, 5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        STestMatrix noise(c.rows, 3);
        noise.view.offset = c.offset;
        noise.view.fullSize = 10;
        for (std::size_t r = 0; r < c.rows; ++r) {
            const unsigned i = unsigned(c.offset + r);
            rig.rx.gn0 = gn0(i);
            noise.cols[0][r] = rig.freq[i];
            noise.cols[1][r] = power(rig.freq[i]);
        }
        rig.cal.DoProcessData(&noise.view, 3);
        const SNoisePiece& p = rig.cal.GetNoisePiece();
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(p.size, c.kept);
        EXPECT_EQ(p.offset, c.newOffset);
        EXPECT_EQ(p.fullSize, 5u);
        for (std::size_t j = 0; j < c.kept; ++j) {
            EXPECT_DOUBLE_EQ(noise.cols[0][j], rig.freq[c.offset + c.keptFrom + j]);
            EXPECT_NEAR(noise.cols[1][j], F, 1e-9);
            EXPECT_NEAR(noise.cols[2][j], 10 * std::log10(F * std::norm(dutS21)), 1e-9);
        }
    }

    // A noise sweep that is not the calibration's grid: rows are judged by frequency, keep their places,
    // and those outside the band's frequencies get no figure.
    STestMatrix off(4, 3);
    off.view.offset = 0;
    off.view.fullSize = 4;
    const double f[4] = {250, 450, 650, 850};  // band: 400 .. 800 MHz
    for (int r = 0; r < 4; ++r) {
        off.cols[0][r] = f[r];
        off.cols[1][r] = 1.0;
    }
    rig.cal.DoProcessData(&off.view, 3);
    EXPECT_EQ(rig.cal.GetNoisePiece().size, 4u);
    EXPECT_EQ(rig.cal.GetNoisePiece().offset, 0u);
    EXPECT_EQ(rig.cal.GetNoisePiece().fullSize, 4u);
    EXPECT_TRUE(std::isnan(off.cols[1][0]));
    EXPECT_TRUE(std::isnan(off.cols[2][0]));
    EXPECT_FALSE(std::isnan(off.cols[1][1]));
    EXPECT_FALSE(std::isnan(off.cols[1][2]));
    EXPECT_TRUE(std::isnan(off.cols[1][3]));
}

// A list out of order whose lowest and highest frequencies lie outside the noise source's contrast: the band
// is the run of frequencies between them, as for the same list in order, and the noise figure is given on the
// band's rows and on none else.
TEST(NoiseCalibration, BandOfAListOutOfOrderFollowsFrequency)
{
    const std::vector<double> ordered = {100, 200, 300, 400, 500, 600};
    const std::vector<double> contrast = {1, 6, 6.5, 6, 7, 1.5};
    const std::vector<std::vector<unsigned>> orders = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 0, 4, 1, 5, 3},
                                                       {5, 2, 3, 0, 4, 1}};
    const double F = 2.5;
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        SNoiseRig rig(6, false, false, false);
        ASSERT_EQ(rig.Build(), 0);
        for (unsigned i = 0; i < 6; ++i) {
            rig.freq[i] = ordered[order[i]];
            rig.contrast[i] = contrast[order[i]];
        }
        rig.Measure();
        ASSERT_EQ(rig.cal.Apply(false), 0);
        const CErrorFactor* gn0 = rig.cal.GetErrorFactor("GN0", 1);
        STestMatrix noise(6, 3);
        for (unsigned i = 0; i < 6; ++i) {
            const bool in = order[i] >= 1 && order[i] <= 4;
            const double want = in ? rig.contrast[i] / rig.ENR(rig.freq[i]) : 0.0;
            EXPECT_NEAR(gn0->re[i], want, 1e-15) << rig.freq[i];
            noise.cols[0][i] = rig.freq[i];
            noise.cols[1][i] = rig.rx.gn1 + want * (F - 1);
        }
        rig.cal.DoProcessData(&noise.view, 3);
        const SNoisePiece& p = rig.cal.GetNoisePiece();
        ASSERT_TRUE(p.valid);
        unsigned shown = 0;
        for (std::size_t j = 0; j < p.size; ++j) {
            const double f = noise.cols[0][j];
            if (f >= 200 && f <= 500) {
                EXPECT_NEAR(noise.cols[2][j], 10 * std::log10(F), 1e-9) << f;
                ++shown;
            } else {
                EXPECT_TRUE(std::isnan(noise.cols[2][j])) << f;
            }
        }
        EXPECT_EQ(shown, 4u);
    }
}

// The device's output reflection is read through the port-2 calibration in force when the noise figure is
// measured: a port-2 calibration done again over a narrower band than the noise calibration's has no terms for
// the points beyond it, and its end terms held there gave those points a figure far off, with no mark.
TEST(NoiseCalibration, PointsBeyondThePortTwoCalibrationInForceGetNoFigure)
{
    SNoiseRig rig(6, true, true, false);
    rig.port2.fmid = 100;  // terms that change over the sweep, as a cable's do
    std::vector<double> g;
    for (double f = 37; f < 800; f += 23)
        g.push_back(f);
    rig.siblings.AddPort(1, rig.port2, g);
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);
    // Port 2 calibrated again, now up to 390 MHz (the noise sweep is 100 ... 600 MHz).
    std::vector<double> narrow;
    for (double f = 37; f <= 390; f += 23)
        narrow.push_back(f);
    rig.siblings.AddPort(1, rig.port2, narrow);

    const cplx dutS22(0.45, -0.3), dutS21(3.0, 1.0);
    const double F = 2.5;
    const std::size_t n = rig.freq.size();
    STestMatrix src(n, 9), data(n, 19), noise(n, 3);
    for (STestMatrix* m : {&src, &data, &noise}) {
        m->view.offset = 0;
        m->view.fullSize = n;
    }
    for (std::size_t r = 0; r < n; ++r) {
        const double f = rig.freq[r];
        src.cols[0][r] = data.cols[0][r] = noise.cols[0][r] = f;
        src.Set(r, 5, {0.7, 0.1});
        src.Set(r, 7, rig.port2.Reflection(dutS22, f) * cplx(0.7, 0.1));
        data.Set(r, 3, dutS21);
        const double gn0 = rig.cal.GetErrorFactor("GN0", 1)->re[r];
        const cplx d = 1.0 - dutS22 * rig.rx.el;
        noise.cols[1][r] = gn0 / std::norm(d) * (F * std::norm(dutS21) - 1.0) + rig.rx.P(dutS22);
    }
    rig.cal.DoProcessData(&src.view, DATA_PORT2);
    rig.cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
    rig.cal.DoProcessData(&noise.view, 3);
    ASSERT_EQ(rig.cal.GetNoisePiece().size, n);
    for (std::size_t r = 0; r < n; ++r) {
        SCOPED_TRACE(rig.freq[r]);
        if (rig.freq[r] <= 390)
            EXPECT_NEAR(noise.cols[1][r], F, 1e-9);
        else
            EXPECT_TRUE(std::isnan(noise.cols[1][r])) << noise.cols[1][r];
    }
}
