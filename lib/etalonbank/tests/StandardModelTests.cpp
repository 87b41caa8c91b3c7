// S-parameters of standards against values worked out by hand.
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "TestSupport.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

struct SStd {
    int type = STANDARD_OPEN;
    double c[4] = {0, 0, 0, 0};
    double delayPs = 0, lossG = 0, z0 = 50, reflection = 0;
};

EbkHandle MakeStandard(EbkHandle kit, const SStd& d)
{
    EbkHandle h = 0;
    EXPECT_EQ(EbkAddStandard(kit, &h), EBK_OK);
    StandardRecord r{};
    EXPECT_EQ(EbkGetStandardParams(h, &r), EBK_OK);
    r.type = d.type;
    r.C0 = d.c[0], r.C1 = d.c[1], r.C2 = d.c[2], r.C3 = d.c[3];
    r.delay = d.delayPs;
    r.loss = d.lossG;
    r.Z0 = d.z0;
    r.reflection = d.reflection;
    EXPECT_EQ(EbkSetStandardParams(h, &r), EBK_OK);
    return h;
}

void ExpectNear(cd got, cd want, const char* what, double tol = 1e-12)
{
    EXPECT_NEAR(got.real(), want.real(), tol) << what << " got " << got << " want " << want;
    EXPECT_NEAR(got.imag(), want.imag(), tol) << what << " got " << got << " want " << want;
}

}  // namespace

TEST(EtalonbankModel, OnePortStandardsMatchHandValues)
{
    CKit kit;
    const double f = 1e9, w = 2 * kPi * f;
    const double d = 30e-12;  // 30 ps
    // Worked by hand: an open of 50 fF has wCZ0 = 2 pi 1e9 * 50e-15 * 50 = 0.015708; a short of 10 pH has
    // wL/Z0 = 2 pi 1e9 * 10e-12 / 50 = 0.0012566.
    const double x = w * 50e-15 * 50, y = w * 10e-12 / 50;
    // At 1 GHz the same 50 fF comes from C1 = 5e4 (1e-27 F/Hz) or C3 = 5e4 (1e-45 F/Hz^3), the 10 pH from
    // L2 = 1e4 (1e-33 H/Hz^2). A 25-ohm quarter-wave line (250 ps at 1 GHz) turns an open into a short and a
    // 100-ohm termination (reflection 1/3) into 25^2/100 = 6.25 ohm: (6.25-50)/(6.25+50) = -0.77778.
    struct {
        const char* what;
        SStd s;
        cd want;
    } cases[] = {
        {"ideal short", {STANDARD_SHORT}, -1.0},
        {"ideal open", {STANDARD_OPEN}, 1.0},
        {"load", {STANDARD_LOAD}, 0.0},
        {"arbitrary one-port", {STANDARD_ARBITRARY, {}, 0, 0, 50, 0.5}, 0.5},
        {"untyped standard as arbitrary", {STANDARD_NONE, {}, 0, 0, 50, -0.3}, -0.3},
        {"lossless offset short", {STANDARD_SHORT, {}, 30, 0, 50}, -std::exp(cd(0, -2 * w * d))},
        {"lossless offset open", {STANDARD_OPEN, {}, 30, 0, 50}, std::exp(cd(0, -2 * w * d))},
        {"load behind a matched offset", {STANDARD_LOAD, {}, 30, 0, 50}, 0.0},
        {"open capacitance C0", {STANDARD_OPEN, {50, 0, 0, 0}}, (1.0 - cd(0, x)) / (1.0 + cd(0, x))},
        {"open capacitance C1 at 1 GHz", {STANDARD_OPEN, {0, 5e4, 0, 0}}, (1.0 - cd(0, x)) / (1.0 + cd(0, x))},
        {"open capacitance C3 at 1 GHz", {STANDARD_OPEN, {0, 0, 0, 5e4}}, (1.0 - cd(0, x)) / (1.0 + cd(0, x))},
        {"short inductance L0", {STANDARD_SHORT, {10, 0, 0, 0}}, (cd(0, y) - 1.0) / (cd(0, y) + 1.0)},
        {"short inductance L2 at 1 GHz", {STANDARD_SHORT, {0, 0, 1e4, 0}}, (cd(0, y) - 1.0) / (cd(0, y) + 1.0)},
        {"quarter-wave 25-ohm line on an open", {STANDARD_OPEN, {}, 250, 0, 25}, -1.0},
        {"quarter-wave 25-ohm line on 100 ohm", {STANDARD_ARBITRARY, {}, 250, 0, 25, 1.0 / 3},
         (6.25 - 50) / (6.25 + 50)},
    };
    for (const auto& c : cases) {
        EbkHandle h = MakeStandard(kit.h, c.s);
        cd v[4];
        ASSERT_EQ(EbkGetInterpolatedDataValue(h, f, v), EBK_OK) << c.what;
        ExpectNear(v[0], c.want, c.what);
        ExpectNear(v[3], c.want, c.what);  // the same one-port at either port
        ExpectNear(v[1], 0.0, c.what);
        ExpectNear(v[2], 0.0, c.what);
    }
}

TEST(EtalonbankModel, ThruIsTheOffsetLine)
{
    CKit kit;
    const double f = 3e9, w = 2 * kPi * f;
    cd v[4];
    EbkHandle ideal = MakeStandard(kit.h, {STANDARD_THRU});
    ASSERT_EQ(EbkGetInterpolatedDataValue(ideal, f, v), EBK_OK);
    ExpectNear(v[0], 0.0, "S11");
    ExpectNear(v[1], 1.0, "S21");
    ExpectNear(v[2], 1.0, "S12");
    ExpectNear(v[3], 0.0, "S22");

    EbkHandle delayed = MakeStandard(kit.h, {STANDARD_THRU, {}, 100, 0, 50});
    ASSERT_EQ(EbkGetInterpolatedDataValue(delayed, f, v), EBK_OK);
    ExpectNear(v[1], std::exp(cd(0, -w * 100e-12)), "S21 of a 100 ps line");
    ExpectNear(v[0], 0.0, "S11 of a matched line");

    // Lossy line: loss 2 GOhm/s, 100 ps, 50 ohm at 1 GHz: a*l = 2e9 * 100e-12 / (2 * 50) = 0.002 Np; the
    // phase grows by the same 0.002 rad; the line impedance 50 + (1-j) 2e9 / (4 pi 1e9) mismatches slightly.
    EbkHandle lossy = MakeStandard(kit.h, {STANDARD_THRU, {}, 100, 2, 50});
    ASSERT_EQ(EbkGetInterpolatedDataValue(lossy, 1e9, v), EBK_OK);
    const double al = 0.002, bl = 2 * kPi * 1e9 * 100e-12 + al;
    cd zc = cd(50, 0) + cd(1, -1) * (2e9 / (4 * kPi * 1e9));
    cd rho = (zc - 50.0) / (zc + 50.0), e1 = std::exp(-cd(al, bl)), e2 = e1 * e1;
    ExpectNear(v[1], (1.0 - rho * rho) * e1 / (1.0 - rho * rho * e2), "lossy S21");
    ExpectNear(v[0], rho * (1.0 - e2) / (1.0 - rho * rho * e2), "lossy S11");
    EXPECT_NEAR(std::abs(v[1]), std::exp(-al), 1e-5);
}

TEST(EtalonbankModel, LossyOffsetShortAgreesWithTheLinePropagation)
{
    CKit kit;
    // Offset short, 40 ps, 1.5 GOhm/s, 50 ohm at 5 GHz: the reflection is -exp(-2 gamma l) seen through the
    // small mismatch of the lossy line impedance.
    const double f = 5e9, d = 40e-12, loss = 1.5e9;
    EbkHandle h = MakeStandard(kit.h, {STANDARD_SHORT, {}, 40, 1.5, 50});
    cd v[4];
    ASSERT_EQ(EbkGetInterpolatedDataValue(h, f, v), EBK_OK);
    double al = loss * d / 100 * std::sqrt(f / 1e9);
    cd gl(al, 2 * kPi * f * d + al);
    cd zc = cd(50, 0) + cd(1, -1) * (loss / (4 * kPi * f)) * std::sqrt(f / 1e9);
    cd rho = (zc - 50.0) / (zc + 50.0);
    cd gLine = (-1.0 - rho) / (1.0 + rho);  // the short against the line impedance: -1
    cd gIn = gLine * std::exp(-2.0 * gl);
    ExpectNear(v[0], (gIn + rho) / (1.0 + rho * gIn), "lossy offset short");
    EXPECT_LT(std::abs(v[0]), 1.0);
}

TEST(EtalonbankModel, TablesAreInterpolated)
{
    CKit kit;
    EbkHandle h = MakeStandard(kit.h, {STANDARD_ARBITRARY, {}, 500, 3, 20, 0.9});  // offset ignored with a table
    ASSERT_EQ(EbkSetDataSize(h, 3, 3), EBK_OK);
    const double cells[3][3] = {{1e9, 2e9, 4e9}, {1, 0, -1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(EbkSetDataValue(h, r, c, cells[r][c]), EBK_OK);
    struct {
        double f;
        cd want;
    } cases[] = {
        {1e9, {1, 0}}, {2e9, {0, 1}}, {1.5e9, {0.5, 0.5}}, {3e9, {-0.5, 0.5}},
        {0, {1, 0}},  // below the table the first point holds
        {9e9, {-1, 0}},
    };
    for (const auto& c : cases) {
        cd v[4];
        ASSERT_EQ(EbkGetInterpolatedDataValue(h, c.f, v), EBK_OK) << c.f;
        ExpectNear(v[0], c.want, "table S11");
        ExpectNear(v[3], c.want, "table S22");
        ExpectNear(v[1], 0.0, "table S21");
    }

    // A two-port table gives the four parameters in Touchstone order.
    EbkHandle thru = MakeStandard(kit.h, {STANDARD_THRU});
    ASSERT_EQ(EbkSetDataSize(thru, 9, 2), EBK_OK);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(EbkSetDataValue(thru, 0, c, 1e9 * (c + 1)), EBK_OK);
        for (int r = 1; r < 9; ++r) ASSERT_EQ(EbkSetDataValue(thru, r, c, r * 0.1 * (c + 1)), EBK_OK);
    }
    cd v[4];
    ASSERT_EQ(EbkGetInterpolatedDataValue(thru, 1.5e9, v), EBK_OK);
    for (int k = 0; k < 4; ++k) ExpectNear(v[k], cd(0.15 * (2 * k + 1), 0.15 * (2 * k + 2)), "two-port table");
}

TEST(EtalonbankModel, RefusesWhatGivesNoModel)
{
    CKit kit;
    cd v[4] = {7.0, 7.0, 7.0, 7.0};
    EbkHandle open = MakeStandard(kit.h, {STANDARD_OPEN});
    EXPECT_EQ(EbkGetInterpolatedDataValue(open, -1.0, v), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetInterpolatedDataValue(open, NAN, v), EBK_ERROR_INVALID_ARGUMENT);
    EbkHandle noImpedance = MakeStandard(kit.h, {STANDARD_SHORT, {}, 10, 0, 0});
    EXPECT_EQ(EbkGetInterpolatedDataValue(noImpedance, 1e9, v), EBK_ERROR_BAD_STANDARD);
    EbkHandle badTable = MakeStandard(kit.h, {STANDARD_ARBITRARY});
    ASSERT_EQ(EbkSetDataSize(badTable, 3, 2), EBK_OK);
    ASSERT_EQ(EbkSetDataValue(badTable, 0, 0, 2e9), EBK_OK);
    ASSERT_EQ(EbkSetDataValue(badTable, 0, 1, 1e9), EBK_OK);
    EXPECT_EQ(EbkGetInterpolatedDataValue(badTable, 1e9, v), EBK_ERROR_BAD_TABLE) << "frequencies must ascend";
    ASSERT_EQ(EbkSetDataValue(badTable, 0, 1, 3e9), EBK_OK);
    EXPECT_EQ(EbkGetInterpolatedDataValue(badTable, 1e9, v), EBK_OK) << "a repaired table is looked at again";
    ASSERT_EQ(EbkSetDataSize(badTable, 2, 2), EBK_OK);
    EXPECT_EQ(EbkGetInterpolatedDataValue(badTable, 1e9, v), EBK_ERROR_BAD_TABLE) << "two rows hold no parameter";
    EbkHandle nanRecord = MakeStandard(kit.h, {STANDARD_ARBITRARY, {}, 0, 0, 50, NAN});
    EXPECT_EQ(EbkGetInterpolatedDataValue(nanRecord, 1e9, v), EBK_ERROR_BAD_STANDARD);
}

TEST(EtalonbankModel, ReferenceImpedanceAndWaveguideDispersion)
{
    CKit kit;
    cd v[4];
    // Against a 75-ohm reference a 50-ohm zero-length offset is no offset: the load stays matched, the
    // short a short; a 50-ohm quarter-wave line on a 75-ohm load gives 50^2/75 = 33.33 ohm.
    ASSERT_EQ(EbkSetParameter(kit.h, L"z0", L"75"), EBK_OK);
    EbkHandle load = MakeStandard(kit.h, {STANDARD_LOAD});
    ASSERT_EQ(EbkGetInterpolatedDataValue(load, 1e9, v), EBK_OK);
    ExpectNear(v[0], 0.0, "load against 75 ohm");
    EbkHandle qw = MakeStandard(kit.h, {STANDARD_LOAD, {}, 250, 0, 50});
    ASSERT_EQ(EbkGetInterpolatedDataValue(qw, 1e9, v), EBK_OK);
    ExpectNear(v[0], (2500.0 / 75 - 75) / (2500.0 / 75 + 75), "quarter-wave transformer", 1e-12);

    // WR-90 (22.86 mm): cut-off 6.557 GHz; the offset's phase shrinks by sqrt(1 - (fc/f)^2).
    CKit wg;
    EbkHandle c;
    ASSERT_EQ(EbkAddConnector(wg.h, &c), EBK_OK);
    ASSERT_EQ(EbkSetParameter(c, L"media", L"waveguide"), EBK_OK);
    ConnectorRecord cr{};
    cr.width = 0.02286;
    cr.height = 0.01016;
    ASSERT_EQ(EbkSetConnectorParams(c, &cr), EBK_OK);
    SStd s{STANDARD_SHORT, {}, 50, 0, 50};
    EbkHandle sh = MakeStandard(wg.h, s);
    StandardRecord r;
    ASSERT_EQ(EbkGetStandardParams(sh, &r), EBK_OK);
    r.connector1 = 0;
    ASSERT_EQ(EbkSetStandardParams(sh, &r), EBK_OK);
    const double f = 10e9, fc = 299792458.0 / (2 * 0.02286);
    ASSERT_EQ(EbkGetInterpolatedDataValue(sh, f, v), EBK_OK);
    ExpectNear(v[0], -std::exp(cd(0, -2 * 2 * kPi * f * 50e-12 * std::sqrt(1 - (fc / f) * (fc / f)))),
               "waveguide offset short");
    // Below cut-off nothing propagates: the offset attenuates and the short is seen smaller.
    ASSERT_EQ(EbkGetInterpolatedDataValue(sh, 5e9, v), EBK_OK);
    EXPECT_LT(std::abs(v[0]), 1.0);
    EXPECT_NEAR(std::arg(-v[0]), 0.0, 1e-12);
}

TEST(EtalonbankModel, BatchGivesExactlyTheSingleValues)
{
    CKit kit;
    // A waveguide connector makes the offsets dispersive, so that the connector's look-up counts too.
    EbkHandle c;
    ASSERT_EQ(EbkAddConnector(kit.h, &c), EBK_OK);
    ASSERT_EQ(EbkSetParameter(c, L"media", L"waveguide"), EBK_OK);
    ConnectorRecord cr{};
    cr.width = 0.02286;
    ASSERT_EQ(EbkSetConnectorParams(c, &cr), EBK_OK);
    EbkHandle onWaveguide = MakeStandard(kit.h, {STANDARD_SHORT, {5, 1, 0, 0}, 50, 1.2, 50});
    StandardRecord r;
    ASSERT_EQ(EbkGetStandardParams(onWaveguide, &r), EBK_OK);
    r.connector1 = 0;
    ASSERT_EQ(EbkSetStandardParams(onWaveguide, &r), EBK_OK);
    EbkHandle table = MakeStandard(kit.h, {STANDARD_ARBITRARY});
    ASSERT_EQ(EbkSetDataSize(table, 9, 3), EBK_OK);
    for (int col = 0; col < 3; ++col) {
        ASSERT_EQ(EbkSetDataValue(table, 0, col, 2e9 + 5e9 * col), EBK_OK);
        for (int row = 1; row < 9; ++row) ASSERT_EQ(EbkSetDataValue(table, row, col, 0.1 * row - 0.3 * col), EBK_OK);
    }
    const EbkHandle standards[] = {
        MakeStandard(kit.h, {STANDARD_OPEN, {40, 0.8, 0.1, 0.01}, 30, 0.8, 50}),
        MakeStandard(kit.h, {STANDARD_SHORT, {10, 0.6, 0, 0}, 20, 0, 45}),
        MakeStandard(kit.h, {STANDARD_LOAD}),
        MakeStandard(kit.h, {STANDARD_ARBITRARY, {}, 35, 1.1, 50, 0.35}),
        MakeStandard(kit.h, {STANDARD_THRU, {}, 55, 1.3, 50}),
        onWaveguide,
        table,
    };
    // Both sides of the waveguide's cut-off, 0 Hz, the table's ends and beyond, unordered.
    const double freqs[] = {0, 1e6, 3.3e9, 6.5e9, 6.6e9, 2e9, 9e9, 12e9, 20e9, 4.5e9};
    const unsigned n = sizeof freqs / sizeof freqs[0];
    for (EbkHandle h : standards) {
        cd batch[n][4];
        ASSERT_EQ(EbkGetInterpolatedDataValues(h, freqs, n, batch), EBK_OK) << h;
        for (unsigned i = 0; i < n; ++i) {
            cd single[4];
            ASSERT_EQ(EbkGetInterpolatedDataValue(h, freqs[i], single), EBK_OK);
            for (int k = 0; k < 4; ++k) {
                // bit for bit: callers may switch between the two and keep their results
                EXPECT_EQ(batch[i][k], single[k]) << "standard " << h << " at " << freqs[i] << " Hz, value " << k;
            }
        }
    }
}

TEST(EtalonbankModel, BatchRefusesBadCallsAndStopsAtAFailingPoint)
{
    CKit kit;
    EbkHandle open = MakeStandard(kit.h, {STANDARD_OPEN, {40, 0, 0, 0}, 30, 0.8, 50});
    const double freqs[3] = {1e9, -1.0, 2e9};
    const cd mark(7, 7);
    cd v[3][4];
    const auto reset = [&] {
        for (auto& p : v)
            for (cd& x : p) x = mark;
    };

    reset();
    EXPECT_EQ(EbkGetInterpolatedDataValues(open, freqs, 3, v), EBK_ERROR_INVALID_ARGUMENT);
    cd first[4];
    ASSERT_EQ(EbkGetInterpolatedDataValue(open, 1e9, first), EBK_OK);
    EXPECT_EQ(v[0][0], first[0]) << "the points before the failing one are given";
    EXPECT_EQ(v[1][0], mark) << "the failing point is left as it was";
    EXPECT_EQ(v[2][0], mark) << "and so are those after it";

    EXPECT_EQ(EbkGetInterpolatedDataValues(open, nullptr, 1, v), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetInterpolatedDataValues(open, freqs, 1, nullptr), EBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(EbkGetInterpolatedDataValues(open, nullptr, 0, nullptr), EBK_OK) << "nothing asked, nothing to refuse";
    EXPECT_EQ(EbkGetInterpolatedDataValues(kit.h, freqs, 1, v), EBK_ERROR_WRONG_HANDLE_TYPE);
    EXPECT_EQ(EbkGetInterpolatedDataValues(0, freqs, 1, v), EBK_ERROR_INVALID_HANDLE);

    EbkHandle bad = MakeStandard(kit.h, {STANDARD_SHORT, {}, 10, 0, 0});  // no line impedance
    EXPECT_EQ(EbkGetInterpolatedDataValues(bad, freqs, 1, v), EBK_ERROR_BAD_STANDARD);

    // Stale handles: a deleted standard, and the standards of an unloaded kit, count 0 included.
    ASSERT_EQ(EbkDeleteStandard(kit.h, bad), EBK_OK);
    EXPECT_EQ(EbkGetInterpolatedDataValues(bad, freqs, 1, v), EBK_ERROR_INVALID_HANDLE);
    EbkHandle other = 0, gone = 0;
    ASSERT_EQ(EbkCreateKit(&other, nullptr), EBK_OK);
    gone = MakeStandard(other, {STANDARD_LOAD});
    ASSERT_EQ(EbkGetInterpolatedDataValues(gone, freqs, 1, v), EBK_OK);
    ASSERT_EQ(EbkUnloadKit(other), EBK_OK);
    reset();
    EXPECT_EQ(EbkGetInterpolatedDataValues(gone, freqs, 1, v), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(EbkGetInterpolatedDataValues(gone, freqs, 0, v), EBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(v[0][0], mark);
}

TEST(EtalonbankModel, LongBatchGivesExactlyTheSingleValuesAndStopsWhereAPointFails)
{
    // A long batch is worked out many points at a time (vector loops and their remainders, several blocks):
    // every point still gets the single value's bits, and a bad frequency deep in the batch stops it there.
    CKit kit;
    const EbkHandle standards[] = {
        MakeStandard(kit.h, {STANDARD_OPEN, {40, 0.8, 0.1, 0.01}, 30, 0.8, 50}),
        MakeStandard(kit.h, {STANDARD_SHORT, {10, 0.6, 0, 0}, 20, 0, 45}),
        MakeStandard(kit.h, {STANDARD_LOAD, {}, 5, 2, 50}),
        MakeStandard(kit.h, {STANDARD_ARBITRARY, {}, 35, 1.1, 50, 0.35}),
        MakeStandard(kit.h, {STANDARD_THRU, {}, 55, 1.3, 50}),
    };
    constexpr unsigned n = 1001;
    std::vector<double> freqs(n);
    for (unsigned i = 0; i < n; ++i) freqs[i] = i == 500 ? 0.0 : 1e7 + i * 2.9999e7;  // 0 Hz inside
    std::vector<std::array<cd, 4>> batch(n);
    auto* out = reinterpret_cast<cd(*)[4]>(batch.data());
    for (EbkHandle h : standards) {
        ASSERT_EQ(EbkGetInterpolatedDataValues(h, freqs.data(), n, out), EBK_OK) << h;
        for (unsigned i = 0; i < n; ++i) {
            cd single[4];
            ASSERT_EQ(EbkGetInterpolatedDataValue(h, freqs[i], single), EBK_OK);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(batch[i][k], single[k]) << "standard " << h << " at " << freqs[i] << " Hz, value " << k;
        }
    }
    const cd mark(7, 7);
    for (auto& p : batch) p.fill(mark);
    freqs[300] = NAN;
    EXPECT_EQ(EbkGetInterpolatedDataValues(standards[0], freqs.data(), n, out), EBK_ERROR_INVALID_ARGUMENT);
    cd single[4];
    ASSERT_EQ(EbkGetInterpolatedDataValue(standards[0], freqs[299], single), EBK_OK);
    EXPECT_EQ(batch[299][0], single[0]);
    EXPECT_EQ(batch[300][0], mark);
    EXPECT_EQ(batch[301][0], mark);
}
