// Source power and receiver calibrations: terms from their power tables, what they do to measured data,
// and their stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "NumpyPython.h"
#include "CalDialogs.h"
#include "PowerCalibration.h"
#include "ReceiverCalibration.h"
#include "TestKit.h"

namespace {

// Fills a measurement with one committed pass: point i at freq[i] MHz with the given reflection values.
void Fill(CCalibrationMeasurement* m, const std::vector<double>& freq, const std::vector<cplx>& refl)
{
    m->SetPointCount(0);
    m->SetPointCount(unsigned(freq.size()));
    m->SetCurrentAveragingPassCount(0);
    m->Revert();
    for (unsigned i = 0; i < freq.size(); ++i)
        m->SetData(i, freq[i], refl[i], {}, {});
    m->Commit();
}

std::string Xml(CCustomCalibration& cal)
{
    pugi::xml_document doc;
    cal.Serialize(doc);
    std::ostringstream s;
    doc.save(s);
    return s.str();
}

struct SRecordingDialogs : ICalDialogs {
    std::vector<std::string> texts;
    int ShowMessage(const std::string& text, const std::string&, unsigned) override
    {
        texts.push_back(text);
        return 1;
    }
};

const std::vector<double> kFreq = {100, 200, 300, 400};

}  // namespace

TEST(SourcePowerCalibration, OffsetTableFromTheRunAndDataLeftAlone)
{
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        CSourcePowerCalibration cal(port, "src");
        EXPECT_EQ(cal.GetParameter("id"), port == 0 ? "SRC1" : "SRC2");
        CSweepParameters sweep = MakeSweep(100e6, 400e6, 4);
        SCalParams params;
        params.Sweep = &sweep;
        EXPECT_EQ(cal.SetCalibration(&params, 0, true), -1);  // nothing to count
        // Building answers -1, as every method without a kit calibration does; the step is there.
        ASSERT_EQ(cal.SetCalibration(&params, 0, false), -1);  // built; -1 as the methods without a kit
        ASSERT_EQ(cal.GetStepCount(), 1u);
        CCalibrationMeasurement* m = cal.GetStep(0)->Measurement[0];
        ASSERT_EQ(m, cal.GetPowerMeasurement());
        EXPECT_EQ(m->GetName(), "SRCPOWER");
        cal.SetSweepParameters(sweep);
        Fill(m, kFreq, {{0.5, 0}, {-0.25, 0}, {1.5, 0}, {0.125, 0}});

        EXPECT_EQ(cal.Apply(true), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), 0);
        EXPECT_EQ(cal.GetMeasurementCount(), 1u);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), port == 0 ? CORR_SOURCE1 : CORR_SOURCE2);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        EXPECT_EQ(cal.GetFrequencies(), kFreq);
        const CErrorFactor* offset = cal.GetErrorFactor("offset", unsigned(port));
        ASSERT_NE(offset, nullptr);
        EXPECT_EQ(offset->re, (std::vector<double>{0.5, -0.25, 1.5, 0.125}));
        EXPECT_EQ(offset->im, (std::vector<double>(4, 0.0)));

        // Port codes: 0 port 1, 1 port 2, 2 both.
        EXPECT_EQ(cal.CanProcess(DATA_PORT1), port == 0);
        EXPECT_EQ(cal.CanProcess(DATA_PORT2), port == 1);
        EXPECT_TRUE(cal.CanProcess(DATA_BOTH_PORTS));

        // The matrix is never changed; only the interpolation indicator follows the rows.
        STestMatrix data(3, 13);
        for (unsigned r = 0; r < 3; ++r) {
            data.cols[0][r] = 100 + 100 * r;
            for (unsigned c = 1; c < 13; ++c)
                data.cols[c][r] = c + 0.5 * r;
        }
        const auto before = data.cols;
        cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
        EXPECT_EQ(data.cols, before);
        EXPECT_FALSE(cal.IsInterpolated());
        data.cols[0][1] = 240;
        cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
        EXPECT_EQ(data.cols[0][1], 240);
        EXPECT_TRUE(cal.IsInterpolated());
    }
}

TEST(SourcePowerCalibration, UnmeasuredPointStoresNothingAndLoadNeedsPowerList)
{
    CSourcePowerCalibration cal(1, "src");
    SCalParams params;
    ASSERT_EQ(cal.SetCalibration(&params, 0, false), -1);  // built; -1 as the methods without a kit
    CCalibrationMeasurement* m = cal.GetPowerMeasurement();
    m->SetPointCount(3);
    m->SetData(0, 100, {1, 0}, {}, {});
    m->SetData(2, 300, {1, 0}, {}, {});
    m->Commit();
    EXPECT_EQ(cal.Apply(false), -2);
    EXPECT_EQ(cal.GetCorrectionMask(), 0);
    EXPECT_TRUE(cal.GetFrequencies().empty());

    Fill(m, {100, 300, 500}, {{0.5, 0}, {1, 0}, {2, 0}});
    ASSERT_EQ(cal.Apply(false), 0);
    pugi::xml_document doc;
    ASSERT_EQ(cal.Serialize(doc), 0);

    SRecordingDialogs dialogs;
    SetCalDialogs(&dialogs);
    CSourcePowerCalibration loaded(1, "src");
    loaded.GetOptionList()->GetOption("power_list")->Value = false;  // the device cannot correct its power
    EXPECT_EQ(loaded.Deserialize(doc.child("calibration")), -5);
    EXPECT_EQ(loaded.GetCorrectionMask(), 0);
    ASSERT_EQ(dialogs.texts.size(), 1u);
    EXPECT_NE(dialogs.texts[0].find("коррекции выходной мощности"), std::string::npos);
    loaded.GetOptionList()->GetOption("power_list")->Value = true;
    EXPECT_EQ(loaded.Deserialize(doc.child("calibration")), 0);
    SetCalDialogs(nullptr);
    EXPECT_EQ(loaded.GetCorrectionMask(), CORR_SOURCE2);
    EXPECT_EQ(Xml(loaded).substr(Xml(loaded).find("<column")), Xml(cal).substr(Xml(cal).find("<column")));
}

TEST(ReceiverCalibration, NormFromNominalLevelOrPowerMeterPerReceiver)
{
    struct SCase {
        EReceiverName rcv;
        const char* id;
        int sourcePort;
        unsigned col;  // real part of the reading
    };
    const SCase cases[] = {
        {RECEIVER_A1, "RCVA1", 0, 1},
        {RECEIVER_B1, "RCVB1", 1, 3},
        {RECEIVER_A2, "RCVA2", 1, 5},
        {RECEIVER_B2, "RCVB2", 0, 7},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        CReceiverCalibration cal(c.rcv / 2, c.rcv, "rcv");
        EXPECT_EQ(cal.GetParameter("id"), c.id);
        EXPECT_EQ(cal.GetParameter("notation"), std::string("КМП\n") + (c.id + 3));
        EXPECT_EQ(cal.GetSourcePort(), c.sourcePort);

        CSweepParameters sweep = MakeSweep(100e6, 400e6, 4);
        sweep.dPower = -5;
        sweep.dPower2Offset = 3;
        sweep.V1 = 1.5;
        sweep.V2 = -2;
        SCalParams params;
        ASSERT_EQ(cal.SetCalibration(&params, 0, false), -1);  // built; -1 as the methods without a kit
        ASSERT_EQ(cal.GetStepCount(), 1u);
        EXPECT_EQ(cal.GetReceiverMeasurement()->GetPort(), c.sourcePort);
        cal.SetSweepParameters(sweep);
        cal.SetPowerOffset(-1.25);
        const std::vector<cplx> readings = {{0.3, 0.4}, {0, 2}, {-1, 0}, {0.1, -0.2}};
        Fill(cal.GetReceiverMeasurement(), kFreq, readings);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), CORR_RECEIVER0 << c.rcv);
        // Expected level: port 1 gives P - V1, port 2 P - V2 + O2; the receiver's offset is added.
        const double level = (c.sourcePort == 0 ? -5 - 1.5 : -5 + 2 + 3) - 1.25;
        const CErrorFactor* norm = cal.GetErrorFactor("norm", unsigned(c.rcv / 2));
        ASSERT_NE(norm, nullptr);
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_NEAR(norm->re[i], std::pow(10.0, level / 20) / std::abs(readings[i]), 1e-12);
            EXPECT_EQ(norm->im[i], 0);
        }

        // Only the receiver's own column pair is multiplied, by the interpolated factor.
        STestMatrix data(2, 9);
        data.cols[0] = {200, 250};
        for (unsigned col = 1; col < 9; ++col)
            data.cols[col] = {double(col), -double(col)};
        cal.DoProcessData(&data.view, DATA_PORT1);
        for (unsigned col = 1; col < 9; ++col) {
            if (col == c.col || col == c.col + 1)
                continue;
            EXPECT_EQ(data.cols[col][0], double(col));
        }
        const cplx raw(c.col, c.col + 1);  // row 1 holds -raw
        EXPECT_NEAR(std::abs(data.Get(0, c.col) - raw * norm->re[1]), 0, 1e-12);
        EXPECT_NEAR(std::abs(data.Get(1, c.col) + raw * 0.5 * (norm->re[1] + norm->re[2])), 0, 1e-12);
    }
}

TEST(ReceiverCalibration, PowerMeterReferenceZeroReadingAndStoredOffset)
{
    CReceiverCalibration cal(0, RECEIVER_B1, "rcv");
    cal.GetOptionList()->GetOption("use_power_meter")->Value = true;
    CSweepParameters sweep = MakeSweep(100e6, 300e6, 3);
    sweep.dPower = 7;  // none of the nominal values may matter with the power meter
    sweep.V2 = 4;
    cal.SetSweepParameters(sweep);
    cal.SetPowerOffset(2.5);
    SCalParams params;
    ASSERT_EQ(cal.SetCalibration(&params, 0, false), -1);  // built; -1 as the methods without a kit
    ASSERT_EQ(cal.GetStepCount(), 2u);
    EXPECT_EQ(cal.GetStep(1)->Measurement[0]->GetName(), "PMPOWER");
    Fill(cal.GetReceiverMeasurement(), {100, 200, 300}, {{0.5, 0}, {0, -0.1}, {3, 4}});
    Fill(cal.GetPowerMeterMeasurement(), {100, 200, 300}, {{1e-300, 0}, {-20, 0}, {6, 0}});
    // The first reading of 0 dBm (1e-300 keeps the measurement's non-zero check quiet) against 0.5 gives 2.
    ASSERT_EQ(cal.Apply(false), 0);
    const CErrorFactor* norm = cal.GetErrorFactor("norm", 0);
    EXPECT_NEAR(norm->re[0], 2.0, 1e-12);
    EXPECT_NEAR(norm->re[1], 1.0, 1e-12);
    EXPECT_NEAR(norm->re[2], std::pow(10.0, 0.3) / 5, 1e-12);

    // A zero reading gives no factor: the Apply fails and the good calibration stays.
    const std::vector<double> good = norm->re;
    ASSERT_EQ(cal.SetCalibration(&params, 0, false), -1);  // built; -1 as the methods without a kit
    Fill(cal.GetReceiverMeasurement(), {100, 200, 300}, {{0.5, 0}, {0, 0}, {3, 4}});
    Fill(cal.GetPowerMeterMeasurement(), {100, 200, 300}, {{1, 0}, {1, 0}, {1, 0}});
    EXPECT_EQ(cal.Apply(false), -1);
    EXPECT_EQ(cal.GetErrorFactor("norm", 0)->re, good);
    EXPECT_EQ(cal.GetCorrectionMask(), CORR_RECEIVER0 << RECEIVER_B1);
    for (double v : cal.GetErrorFactor("norm", 0)->re)
        EXPECT_TRUE(std::isfinite(v));

    // The offset travels with the stored form; a file without it reads 0.
    pugi::xml_document doc;
    ASSERT_EQ(cal.Serialize(doc), 0);
    EXPECT_DOUBLE_EQ(doc.child("calibration").child("param").attribute("power_offset").as_double(), 2.5);
    CReceiverCalibration loaded(0, RECEIVER_B1, "rcv");
    loaded.SetPowerOffset(9);
    ASSERT_EQ(loaded.Deserialize(doc.child("calibration")), 0);
    EXPECT_EQ(loaded.GetPowerOffset(), 2.5);
    EXPECT_EQ(loaded.GetErrorFactor("norm", 0)->re, good);
    doc.child("calibration").child("param").remove_attribute("power_offset");
    ASSERT_EQ(loaded.Deserialize(doc.child("calibration")), 0);
    EXPECT_EQ(loaded.GetPowerOffset(), 0);
    // Without data nothing is written at all.
    CReceiverCalibration empty(1, RECEIVER_A2, "rcv");
    pugi::xml_document none;
    EXPECT_EQ(empty.Serialize(none), 0);
    EXPECT_FALSE(none.first_child());
}

namespace {

// Input: per case "c", then "g f norm" per point of the calibration's grid (in its order) and "r f" per data row.
// Output: per row, the factor numpy interpolates over the case's grid sorted by frequency (the end's value
// outside it).
const char* const kReceiverModel = R"PY(
import sys, numpy as np
cases = []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'c':
        cases.append(([], []))
    else:
        cases[-1][0 if w[0] == 'g' else 1].append([float(x) for x in w[1:]])
for g, r in cases:
    g = np.array(sorted(g))
    for (f,) in r:
        print(repr(float(np.interp(f, g[:, 0], g[:, 1]))))
)PY";

}  // namespace

// A receiver calibration made over a frequency list in any order, saved and read back, multiplies the rows of a
// sweep on another grid (falling, out of order, one point, reaching outside) by the factor an independent numpy
// interpolation gives at each row's frequency.
TEST(ReceiverCalibration, AListCalibrationSavedAndReadCorrectsAnyGridAsNumpyInterpolates)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "receiver.py") << kReceiverModel;
    const std::vector<std::vector<double>> calGrids = {
        {3000, 1000, 8000, 2000, 5000},  // out of order
        {8000, 6000, 4000, 2000},        // falling
        {1000, 1500},                    // two points
    };
    const std::vector<std::vector<double>> rowGrids = {
        {500, 1000, 1250, 2999, 3000, 4321, 7999.5, 8000, 9000},
        {9000, 7000, 5000, 3000, 1000, 10},
        {4500},
        {2000, 1250, 6000, 1499.999, 1500, 2000},
    };
    // Every calibration read back from its stored form, then every grid of rows through each.
    std::vector<std::unique_ptr<CReceiverCalibration>> loaded;
    const std::filesystem::path in = dir / "receiver.txt";
    std::ofstream o(in);
    o.precision(17);
    for (const std::vector<double>& grid : calGrids) {
        CReceiverCalibration made(0, RECEIVER_B2, "rcv");
        SCalParams params;
        ASSERT_EQ(made.SetCalibration(&params, 0, false), -1);
        std::vector<double> hz;
        for (double f : grid)
            hz.push_back(f * 1e6);
        CSweepParameters sweep = MakeListSweep(hz);
        sweep.dPower = -5;
        made.SetSweepParameters(sweep);
        std::vector<cplx> readings;
        for (std::size_t i = 0; i < grid.size(); ++i)
            readings.push_back(std::polar(0.2 + 0.13 * double(i), 0.7 * double(i)));
        Fill(made.GetReceiverMeasurement(), grid, readings);
        ASSERT_EQ(made.Apply(false), 0);
        pugi::xml_document doc;
        ASSERT_EQ(made.Serialize(doc), 0);
        loaded.push_back(std::make_unique<CReceiverCalibration>(0, RECEIVER_B2, "rcv"));
        CReceiverCalibration& cal = *loaded.back();
        ASSERT_EQ(cal.Deserialize(doc.child("calibration")), 0) << Xml(made);
        const CErrorFactor* norm = cal.GetErrorFactor("norm", 0);
        ASSERT_NE(norm, nullptr);
        ASSERT_EQ(norm->re.size(), grid.size());
        for (const std::vector<double>& rows : rowGrids) {
            o << "c\n";
            for (std::size_t i = 0; i < grid.size(); ++i)
                o << "g " << cal.GetFrequencies()[i] << ' ' << norm->re[i] << '\n';
            for (double f : rows)
                o << "r " << f << '\n';
        }
    }
    o.close();
    std::string output;
    ASSERT_EQ(testsupport::RunModel("timeout 60 " + python + " '" + (dir / "receiver.py").string() + "' '" +
                                        in.string() + "' 2>&1",
                                    output),
              0)
        << output;
    std::istringstream want(output);
    for (std::size_t gi = 0; gi < loaded.size(); ++gi)
        for (const std::vector<double>& rows : rowGrids) {
            SCOPED_TRACE("grid " + std::to_string(gi) + ", rows from " + std::to_string(rows.front()));
            STestMatrix data(rows.size(), 9);
            data.cols[0] = rows;
            for (std::size_t r = 0; r < rows.size(); ++r)
                data.Set(r, 7, cplx(1, -2));
            loaded[gi]->DoProcessData(&data.view, DATA_PORT1);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                double factor = NAN;
                ASSERT_TRUE(want >> factor) << output;
                EXPECT_NEAR(std::abs(data.Get(r, 7) - cplx(1, -2) * factor), 0, 1e-12 * factor) << rows[r];
            }
        }
}
