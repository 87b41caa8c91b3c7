// The vectorised correction kernels give the bits of the portable loops: a 10,001-point sweep corrected by
// the one-port and the twelve-term methods with rows on grid points, between them and scattered (outside the
// grid, repeated, backwards, unusable values), once each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Calibration2Port.h"
#include "CorrectionKernels.h"
#include "SinglePortCalibration.h"
#include "TwoPortModel.h"

namespace {

constexpr unsigned kPoints = 10001;

// 4000 rows on the grid points, 4000 between them (37 % and half-way), then scattered rows.
std::vector<double> Rows(const CSweepParameters& sweep)
{
    std::vector<double> rows;
    auto at = [&](unsigned i) { return double(sweep.GetFreq(i)) * 1e-6; };
    for (unsigned i = 0; i < 4000; ++i)
        rows.push_back(at(i));
    for (unsigned i = 4000; i < 8000; ++i)
        rows.push_back(at(i) + (i % 2 ? 0.37 : 0.5) * (at(i + 1) - at(i)));
    for (unsigned i = 8000; rows.size() < kPoints; ++i) {
        const unsigned k = (i * 7919) % kPoints;
        rows.push_back(i % 5 == 0 ? at(k) : i % 5 == 1 ? at(k) + 0.25 * (at(k) - at(k ? k - 1 : 0)) : at(k) - 0.1);
    }
    rows[8001] = at(0) - 5;  // below the grid
    rows[8002] = at(kPoints - 1);
    rows[8003] = at(kPoints - 1) + 5;  // above it
    rows[8004] = std::numeric_limits<double>::quiet_NaN();
    return rows;
}

// Corrects copies of the data with both kinds of kernels; the columns must agree to the bit.
template <class Correct>
void ExpectSameBits(const STestMatrix& data, Correct correct, CCustomCalibration& cal)
{
    STestMatrix vec(kPoints, data.cols.size()), port(kPoints, data.cols.size());
    for (std::size_t c = 0; c < data.cols.size(); ++c) {
        std::copy(data.cols[c].begin(), data.cols[c].end(), vec.cols[c].begin());
        std::copy(data.cols[c].begin(), data.cols[c].end(), port.cols[c].begin());
    }
    SetPortableCorrectionKernels(false);
    correct(vec.view);
    const bool vecInterpolated = cal.IsInterpolated();
    SetPortableCorrectionKernels(true);
    correct(port.view);
    SetPortableCorrectionKernels(false);
    EXPECT_EQ(vecInterpolated, cal.IsInterpolated());
    EXPECT_TRUE(vecInterpolated);
    for (std::size_t c = 0; c < data.cols.size(); ++c)
        EXPECT_EQ(0, std::memcmp(vec.cols[c].data(), port.cols[c].data(), kPoints * sizeof(double))) << "column " << c;
    // the kernels ran: the measured values changed, an unusable one became 0
    EXPECT_NE(vec.cols[1][10], data.cols[1][10]);
}

// Expects the corrected columns 1, 2 of rows fs to hold, to the bit, the one-port correction of the measured
// values with the terms interpolated by the calibration's own rule (term[i1] * w + term[i2] * (1 - w)).
void ExpectInterpolatedBits(CSinglePortCalibration& one, const std::vector<double>& fs, const STestMatrix& measured,
                            const STestMatrix& corrected, const char* what)
{
    const auto& t = one.GetErrorFactors();
    for (std::size_t r = 0; r < fs.size(); ++r) {
        const double f = fs[r];
        const cplx ed = one.InterpolateErrorFactor(t[0], nullptr, f);
        const cplx er = one.InterpolateErrorFactor(t[1], nullptr, f);
        const cplx es = one.InterpolateErrorFactor(t[2], nullptr, f);
        const cplx x = measured.Get(r, 1) - ed;
        const cplx den =
            er + cplx(es.real() * x.real() - es.imag() * x.imag(), es.real() * x.imag() + es.imag() * x.real());
        const double q = den.real() * den.real() + den.imag() * den.imag();
        double want[2] = {(x.real() * den.real() + x.imag() * den.imag()) / q,
                          (x.imag() * den.real() - x.real() * den.imag()) / q};
        if (!std::isfinite(want[0]) || !std::isfinite(want[1]))
            want[0] = want[1] = 0;
        ASSERT_EQ(0, std::memcmp(&want[0], &corrected.cols[1][r], sizeof(double))) << what << ", row " << r;
        ASSERT_EQ(0, std::memcmp(&want[1], &corrected.cols[2][r], sizeof(double))) << what << ", row " << r;
    }
}

// A one-port calibration whose terms are written directly, as a calibration read from a file may hold them.
class CTermsOnePort : public CSinglePortCalibration {
public:
    CTermsOnePort() : CSinglePortCalibration(0, "terms") {}
    void Resize(const std::vector<double>& grid)
    {
        ResizeErrorFactors(unsigned(grid.size()));
        m_vFrequencies = grid;
    }
    // the real or imaginary part (part 0, 1) of ed, er, es (term 0, 1, 2) at grid point i
    double& At(int term, int part, std::size_t i)
    {
        CErrorFactor* f = term == 0 ? m_pEd : term == 1 ? m_pEr : m_pEs;
        return part ? f->im[i] : f->re[i];
    }
};

// Rows exactly on grid points read the terms there directly when every term value is finite and none is -0;
// otherwise, or when the terms change, they give the interpolation's bits all the same: term[i] * 1 +
// term[i + 1] * 0 is not term[i] where term[i] is -0 (a point of weight 0 adds nothing, finite or not).
TEST(CorrectionKernels, RowsOnGridPointsKeepTheInterpolatedBitsForAnyTerms)
{
    constexpr std::size_t n = 700;  // blocks of rows end inside the grid and at its last point
    std::vector<double> grid(n);
    for (std::size_t i = 0; i < n; ++i)
        grid[i] = 10 + 2.5 * double(i);
    CTermsOnePort one;
    one.Resize(grid);
    STestMatrix measured(n);
    for (std::size_t r = 0; r < n; ++r) {
        measured.cols[0][r] = grid[r];
        measured.Set(r, 1, cplx(0.3 * std::sin(0.01 * double(r)), 0.4 * std::cos(0.013 * double(r))));
    }
    measured.Set(7, 1, cplx(-0.0, -0.0));
    measured.Set(8, 1, cplx(std::numeric_limits<double>::denorm_min(), 0.0));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct SCase {
        const char* what;
        bool plain;
        double value;  // written at the points of at[] unless plain
    };
    // plain terms first (the direct reads), then each value that is not plain (each changes the terms in place)
    const SCase cases[] = {{"plain terms, some 0 and denormal", true, 0.0},
                           {"-0", false, -0.0},
                           {"+inf", false, inf},
                           {"-inf", false, -inf},
                           {"NaN", false, nan},
                           {"plain terms again", true, 0.0}};
    const std::size_t at[] = {0, 6, 7, 254, 255, 256, 300, 511, 512, n - 2, n - 1};
    for (const SCase& c : cases) {
        for (int term = 0; term < 3; ++term)
            for (std::size_t i = 0; i < n; ++i) {
                one.At(term, 0, i) = term == 1 ? 1.0 - 1e-4 * double(i) : 0.01 * double(term + 1) * std::cos(0.02 * double(i));
                one.At(term, 1, i) = term == 1 ? 0.0 : -0.02 * std::sin(0.03 * double(i) + 0.1 * double(term + 1));
            }
        one.At(0, 0, 5) = tiny;
        one.At(2, 1, 9) = -tiny;
        if (!c.plain)
            for (std::size_t k = 0; k < std::size(at); ++k)
                one.At(int(k % 3), int(k / 3 % 2), at[k]) = c.value;  // every term and part somewhere
        if (!c.plain && c.value == 0) {
            // where the sign of a zero reaches the result: -0 measured at a -0 of ed (+0 after the interpolation
            // with a positive next point), es 0
            one.At(0, 0, 7) = one.At(0, 1, 7) = -0.0;
            one.At(0, 0, 8) = one.At(0, 1, 8) = 0.01;
            one.At(2, 0, 7) = one.At(2, 1, 7) = 0.0;
        }
        one.CompleteCalibration();
        for (bool portable : {false, true}) {
            SetPortableCorrectionKernels(portable);
            STestMatrix corrected(n);
            for (int col = 0; col < 3; ++col)
                corrected.cols[col] = measured.cols[col];
            one.DoProcessData(&corrected.view, DATA_PORT1);
            SetPortableCorrectionKernels(false);
            ExpectInterpolatedBits(one, grid, measured, corrected, c.what);
        }
    }
}

TEST(CorrectionKernels, VectorisedAndPortableGiveTheSameBits)
{
    CSweepParameters sweep = MakeSweep(1e7, 20e9, kPoints);
    const std::vector<double> rows = Rows(sweep);

    STestKit kit;
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration one(0, "kernels");
    one.SetCalibration(&params, kit.solt, false);
    one.SetSweepParameters(sweep);
    Measure(one, sweep, SErrorBox(3), 0);
    ASSERT_EQ(0, one.Apply(false));
    STestMatrix data(kPoints);
    for (unsigned r = 0; r < kPoints; ++r) {
        data.cols[0][r] = rows[r];
        data.Set(r, 1, cplx(0.3 * std::sin(0.01 * r), 0.4 * std::cos(0.013 * r)));
    }
    data.Set(9000, 1, cplx(std::numeric_limits<double>::infinity(), 0));
    ExpectSameBits(data, [&](const SDataMatrixView& v) { one.DoProcessData(&v, DATA_PORT1); }, one);
    // and both give, row by row, what the terms interpolated by the calibration's own rule give: on the rows
    // above, on every grid point up to the last one
    // and between grid points, the last two rows in the last interval
    std::vector<double> grid(kPoints), between(kPoints);
    for (unsigned r = 0; r < kPoints; ++r)
        grid[r] = double(sweep.GetFreq(r)) * 1e-6;
    for (unsigned r = 0; r + 1 < kPoints; ++r)
        between[r] = grid[r] + 0.37 * (grid[r + 1] - grid[r]);
    between[kPoints - 1] = grid[kPoints - 2] + 0.9 * (grid[kPoints - 1] - grid[kPoints - 2]);
    const std::vector<double>* const lists[] = {&rows, &grid, &between};
    for (const std::vector<double>* fs : lists) {
        STestMatrix corrected(kPoints);
        std::copy(fs->begin(), fs->end(), corrected.cols[0].begin());
        std::copy(data.cols[1].begin(), data.cols[1].end(), corrected.cols[1].begin());
        std::copy(data.cols[2].begin(), data.cols[2].end(), corrected.cols[2].begin());
        one.DoProcessData(&corrected.view, DATA_PORT1);
        ExpectInterpolatedBits(one, *fs, data, corrected, "measured terms");
    }

    CTwoPortCalibration two("kernels");
    const STwoPortBox box(5, true, false);
    SCalParams params2 = kit.Params(&sweep, 0);
    ASSERT_EQ(0, two.SetCalibration(&params2, kit.solt, true));
    ASSERT_EQ(0, two.SetCalibration(&params2, kit.solt, false));
    two.SetSweepParameters(sweep);
    MeasureTwoPort(two, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
    ASSERT_EQ(0, two.Apply(false));
    SDeviceRows dev(box, rows, 4);
    dev.data.cols[1][9000] = std::numeric_limits<double>::quiet_NaN();
    ExpectSameBits(dev.data, [&](const SDataMatrixView& v) { two.DoProcessData(&v, DATA_BOTH_PORTS); }, two);
    two.SetCorrType(1);  // one direction: no load match
    ExpectSameBits(dev.data, [&](const SDataMatrixView& v) { two.DoProcessData(&v, DATA_PORT1); }, two);
}

}  // namespace
