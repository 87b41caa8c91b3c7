// The calibration library: one-port fits, thru terms, phase helpers and the kit helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "TestKit.h"

TEST(CalLibrary, OnePortFitExactAndSingular)
{
    const SErrorBox box(9);
    const double f = 4000;
    const std::vector<cplx> G = {1.0, -1.0, 0.0};
    std::vector<cplx> M;
    for (const cplx& g : G)
        M.push_back(box.Reflection(g, f));
    cplx er, ed, es;
    ASSERT_TRUE(SolveOnePortLeastSquares(M, G, er, ed, es));
    EXPECT_LT(RelErr(ed, box.ed(f)), 1e-12);
    EXPECT_LT(RelErr(er, box.er(f)), 1e-12);
    EXPECT_LT(RelErr(es, box.es(f)), 1e-12);
    // Three identical standards make the normal matrix singular; the outputs are not written.
    cplx keep(7, 7);
    er = ed = es = keep;
    EXPECT_FALSE(SolveOnePortLeastSquares({M[0], M[0], M[0]}, {G[0], G[0], G[0]}, er, ed, es));
    EXPECT_EQ(ed, keep);
}

namespace {

// The least-squares solution of M = x0*G + x1 + x2*G*M in long double, by Gaussian elimination with
// pivoting on the normal equations: an independent reference for the closed form.
bool ReferenceFit(const std::vector<cplx>& M, const std::vector<cplx>& G, cplx& er, cplx& ed, cplx& es)
{
    using lc = std::complex<long double>;
    lc a[3][4] = {};
    for (std::size_t k = 0; k < M.size(); ++k) {
        const lc row[3] = {lc(G[k]), lc(1), lc(G[k]) * lc(M[k])};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                a[i][j] += std::conj(row[i]) * row[j];
            a[i][3] += std::conj(row[i]) * lc(M[k]);
        }
    }
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        if (std::abs(a[p][c]) == 0)
            return false;
        for (int j = 0; j < 4; ++j)
            std::swap(a[c][j], a[p][j]);
        for (int r = 0; r < 3; ++r)
            if (r != c) {
                const lc q = a[r][c] / a[c][c];
                for (int j = c; j < 4; ++j)
                    a[r][j] -= q * a[c][j];
            }
    }
    const lc x0 = a[0][3] / a[0][0], x1 = a[1][3] / a[1][1], x2 = a[2][3] / a[2][2];
    ed = cplx(x1);
    es = cplx(x2);
    er = cplx(x0 + x1 * x2);
    return true;
}

}  // namespace

TEST(CalLibrary, OverDeterminedFitAgreesWithAReferenceSolution)
{
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (unsigned n = 4; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const SErrorBox box(20 + n);
        const double f = 700.0 * n;
        std::vector<cplx> M, G;
        for (unsigned k = 0; k < n; ++k) {
            G.push_back(k == 0 ? cplx(0) : std::polar(0.2 + 0.8 * std::abs(u(g)), 3.14 * u(g)));
            M.push_back(box.Reflection(G.back(), f));
        }
        cplx er, ed, es;
        ASSERT_TRUE(SolveOnePortLeastSquares(M, G, er, ed, es));
        EXPECT_LT(RelErr(ed, box.ed(f)), 1e-12);
        EXPECT_LT(RelErr(er, box.er(f)), 1e-12);
        EXPECT_LT(RelErr(es, box.es(f)), 1e-12);
        // Readings with noise: no exact solution, the fit must be the least-squares one.
        for (cplx& m : M)
            m += cplx(u(g), u(g)) * 1e-3;
        cplx rr, rd, rs;
        ASSERT_TRUE(SolveOnePortLeastSquares(M, G, er, ed, es));
        ASSERT_TRUE(ReferenceFit(M, G, rr, rd, rs));
        EXPECT_LT(RelErr(ed, rd), 1e-12);
        EXPECT_LT(RelErr(er, rr), 1e-12);
        EXPECT_LT(RelErr(es, rs), 1e-12);
    }
    // Four readings of one standard leave the fit singular; the outputs are not written.
    const cplx keep(7, 7);
    cplx er = keep, ed = keep, es = keep;
    const cplx m = SErrorBox(3).Reflection(0.5, 1000);
    EXPECT_FALSE(SolveOnePortLeastSquares({m, m, m, m}, {0.5, 0.5, 0.5, 0.5}, er, ed, es));
    EXPECT_EQ(ed, keep);
    EXPECT_EQ(er, keep);
    EXPECT_EQ(es, keep);
}

TEST(CalLibrary, BlockFitsGiveEachPointsOwnFitBitForBit)
{
    // The fits of a block run together (vector loops) where every point has the same rows, else point by point;
    // either way each point gets SolveOnePortLeastSquares's bits, and its failures.
    std::mt19937 g(11);
    std::uniform_real_distribution<double> u(-1, 1);
    COnePortBlockFit fit;
    const unsigned n = COnePortBlockFit::kBlock - 3;  // vectors and a remainder
    for (unsigned rows : {5u, 4u, 3u, 0u}) {  // 0: rows differ from point to point
        SCOPED_TRACE(rows);
        fit.Begin(n, 6);
        std::vector<std::vector<cplx>> M(n), G(n);
        for (unsigned j = 0; j < n; ++j) {
            const unsigned count = rows ? rows : 3 + j % 4;
            const SErrorBox box(j);
            for (unsigned r = 0; r < count; ++r) {
                G[j].push_back(r == 0 ? cplx(0) : std::polar(0.2 + 0.8 * std::abs(u(g)), 3.14 * u(g)));
                M[j].push_back(box.Reflection(G[j].back(), 100.0 + j) + cplx(u(g), u(g)) * 1e-4);
            }
            if (j == 17)  // one standard read three times: singular
                for (unsigned r = 1; r < count; ++r) {
                    G[j][r] = G[j][0];
                    M[j][r] = M[j][0];
                }
            if (j == 40)
                M[j][1] = cplx(NAN, 0);
            for (unsigned r = 0; r < count; ++r)
                fit.SetRow(j, r, G[j][r], M[j][r]);
            fit.SetRowCount(j, count);
        }
        fit.Solve();
        for (unsigned j = 0; j < n; ++j) {
            cplx er, ed, es;
            const bool ok = SolveOnePortLeastSquares(M[j], G[j], er, ed, es) && IsFinite(ed) && IsFinite(er) &&
                            IsFinite(es);
            ASSERT_EQ(fit.Ok(j), ok) << j;
            EXPECT_EQ(ok, j != 17 && j != 40) << j;
            if (!ok)
                continue;
            ASSERT_EQ(fit.Ed(j), ed) << j;
            ASSERT_EQ(fit.Er(j), er) << j;
            ASSERT_EQ(fit.Es(j), es) << j;
        }
    }
}

TEST(CalLibrary, StandardValuesOfABlockAreTheKitsValues)
{
    STestKit kit;
    struct SDialogs : ICalDialogs {
        unsigned errors = 0;
        int ShowMessage(const std::string&, const std::string&, unsigned) override { return ++errors, 1; }
    } dialogs;
    SetCalDialogs(&dialogs);
    // The second point's frequency is one the kit refuses; the others must keep their values.
    const double fMHz[3] = {1000, -1, 2500};
    CStandardValues values;
    for (int pass = 0; pass < 2; ++pass) {  // a second block reuses the first one's storage
        SCOPED_TRACE(pass);
        values.Begin(fMHz, 3);
        for (unsigned j = 0; j < 3; ++j)
            values.Need(kit.open, j);
        values.Need(kit.thru, 2);  // the thru only at the last point
        values.Need(0, 1);
        values.Evaluate();
        for (unsigned j : {0u, 2u}) {
            cplx want[4];
            ASSERT_EQ(EbkGetInterpolatedDataValue(kit.open, fMHz[j] * 1e6, want), EBK_OK);
            const cplx* got = values.Get(kit.open, j);
            ASSERT_NE(got, nullptr);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], want[k]);
        }
        cplx thru[4];
        ASSERT_EQ(EbkGetInterpolatedDataValue(kit.thru, 2500e6, thru), EBK_OK);
        ASSERT_NE(values.Get(kit.thru, 2), nullptr);
        EXPECT_EQ(values.Get(kit.thru, 2)[1], thru[1]);
        EXPECT_EQ(values.Get(kit.thru, 0), nullptr) << "not asked for there";
        EXPECT_EQ(values.Get(kit.shrt, 0), nullptr) << "not asked for at all";
        ASSERT_NE(values.Get(0, 1), nullptr);
        EXPECT_EQ(values.Get(0, 1)[0], cplx(0));
        EXPECT_EQ(values.Get(kit.open, 1), nullptr) << "the kit gave nothing there";
        EXPECT_EQ(values.Get(kit.open, 1), nullptr);
    }
    SetCalDialogs(nullptr);
    EXPECT_EQ(dialogs.errors, 1u) << "the kit's error is shown once";
}

TEST(CalLibrary, ThruTermsFromAKnownThru)
{
    const SErrorBox box(13);
    const double f = 2500;
    for (int b = 0; b < 2; ++b) {
        cplx S[2][2] = {{{0.05, 0.02}, {0.9, -0.3}}, {{0.88, -0.31}, {-0.04, 0.03}}};
        cplx m11, m21;
        box.TwoPort(S, b, f, m11, m21);
        CSParamMatrix sm(S[0][0], S[1][0], S[0][1], S[1][1]);
        cplx ex, et, el;
        ASSERT_TRUE(ComputeTransmissionTerms(box.ex(f), m21, m11, sm, box.ed(f), box.er(f), box.es(f), ex, et, el, b));
        EXPECT_LT(RelErr(el, box.el(f)), 1e-12);
        EXPECT_LT(RelErr(et, box.et(f)), 1e-12);
        cplx el2, et2;
        ASSERT_TRUE(ComputeTransmissionTermsNoIsolation(m21 - box.ex(f), m11, sm, box.ed(f), box.er(f), box.es(f),
                                                        el2, et2, b));
        EXPECT_LT(RelErr(et2, box.et(f)), 1e-12);
        // From the kit's values (S11, S21, S12, S22), turned round or not: the bits of a matrix filled from them.
        const cplx v[4] = {S[0][0], S[1][0], S[0][1], S[1][1]};
        for (const bool reversed : {false, true}) {
            CSParamMatrix filled;
            for (unsigned k = 0; k < 4; ++k)
                filled.SetValue(k, reversed ? v[3 - k] : v[k]);
            cplx exM, etM, elM, exV, etV, elV;
            ASSERT_TRUE(ComputeTransmissionTerms(box.ex(f), m21, m11, filled, box.ed(f), box.er(f), box.es(f), exM, etM,
                                                 elM, b));
            ASSERT_TRUE(ComputeTransmissionTerms(box.ex(f), m21, m11, ThruParts(v, reversed, b), box.ed(f), box.er(f),
                                                 box.es(f), exV, etV, elV));
            EXPECT_EQ(etV, etM) << b << reversed;
            EXPECT_EQ(elV, elM) << b << reversed;
        }
    }
    // A thru without transmission gives infinite terms: refused.
    CSParamMatrix blocked(0.1, 0.0, 0.0, 0.1);
    cplx ex, et, el;
    EXPECT_FALSE(ComputeTransmissionTerms(0, 0.5, 0.1, blocked, 0, 1, 0, ex, et, el, 0));
}

TEST(CalLibrary, PhaseHelpers)
{
    EXPECT_DOUBLE_EQ(WrapPhaseDeg(190), -170);
    EXPECT_DOUBLE_EQ(WrapPhaseDeg(-540), 180);
    EXPECT_NEAR(WrapPhaseRad(3 * M_PI / 2), -M_PI / 2, 1e-15);
    std::vector<double> ph;
    for (int i = 0; i < 21; ++i)
        ph.push_back(WrapPhaseDeg(30 + 25.0 * (i - 10)));
    double centre, slope;
    FitPhaseLine(ph.data(), unsigned(ph.size()), centre, slope);
    EXPECT_NEAR(slope, 25, 1e-9);
    EXPECT_NEAR(centre, 30, 1e-9);
    FitHalfPhase(ph.data(), unsigned(ph.size()), 0, centre, slope);
    EXPECT_NEAR(slope, 12.5, 1e-9);
}

TEST(CalLibrary, KeywordsConnectorsAndKitFiles)
{
    EXPECT_EQ(GetKeywordText("transmission"), "Проход");
    EXPECT_EQ(GetKeywordText("unknown"), "0");
    EXPECT_EQ(GetStandardTypeText(2), "КЗ");
    EXPECT_EQ(GetStandardTypeText(9), "0");
    SEConnector a, b;
    EXPECT_TRUE(IsSameConnector(a, b));
    b.media = "coaxial";
    EXPECT_FALSE(IsSameConnector(a, b));
    a.media = "COAXIAL";  // the kit library reads media in any case
    EXPECT_TRUE(IsSameConnector(a, b));
    a.media = "waveguide";
    EXPECT_FALSE(IsSameConnector(a, b));

    STestKit kit;
    const std::string dir = std::string(std::getenv("SARVENA_ROOT") ? std::getenv("SARVENA_ROOT") : "/tmp") + "/kits";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/test.okf";
    ASSERT_EQ(EbkSaveKitToFile(kit.kit, Utf8ToWide(path).c_str()), 0);
    const int h = LoadKitFile(path.c_str(), false);
    EXPECT_NE(h, 0);
    EbkUnloadKit(h);
    EXPECT_EQ(LoadKitFile(path.c_str(), true), 0);  // its standards carry no ECal codes
    EXPECT_EQ(LoadKitFile("", false), 0);
    EXPECT_EQ(LoadKitFile((dir + "/missing.okf").c_str(), false), 0);
    EXPECT_EQ(GetKitParameter(kit.kit, "label"), "Test kit");
}

TEST(CalLibrary, SelectClassStandardsMatchesConnectorsRangesAndIndexes)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e9, 8e9, 101);
    SCalParams params = kit.Params(&sweep, 1);
    std::vector<int> out;
    int rev = -1;

    // Second thru of a class with match index 1; none (-1) with one thru only.
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    const EbkHandle thru2 = kit.AddStandard(STANDARD_THRU, 80, 0, 0, 0, 0);
    const EbkHandle both = kit.AddClass(cal, L"transmission", {kit.thru, thru2});
    EXPECT_EQ(SelectClassStandards(both, 0, STANDARD_THRU, &params, out, &rev, 1), 0);
    EXPECT_EQ(out, std::vector<int>{thru2});
    EXPECT_EQ(rev, 0);
    const EbkHandle one = kit.AddClass(cal, L"transmission", {kit.thru});
    EXPECT_EQ(SelectClassStandards(one, 0, STANDARD_THRU, &params, out, &rev, 1), -1);
    EXPECT_TRUE(out.empty());

    // Two loads that each cover half of the sweep are returned together in guided mode.
    const EbkHandle lo = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 0, 4.5e9);
    const EbkHandle hi = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 4.5e9, 20e9);
    const EbkHandle halves = kit.AddClass(cal, L"reflection", {lo, hi});
    EXPECT_EQ(SelectClassStandards(halves, 0, STANDARD_LOAD, &params, out, nullptr, 0), 0);
    EXPECT_EQ(out, (std::vector<int>{lo, hi}));
    // One of them alone covers part of the sweep: right connectors, wrong range.
    const EbkHandle half = kit.AddClass(cal, L"reflection", {lo});
    EXPECT_EQ(SelectClassStandards(half, 0, 0, &params, out, nullptr, 0), -2);
    // Custom mode takes it whatever its range.
    params.Mode = CALMODE_CUSTOM;
    EXPECT_EQ(SelectClassStandards(half, 0, 0, &params, out, nullptr, 0), 0);
    // Another connector on the port: nothing suitable.
    params.Connectors[0].type = "N";
    EXPECT_EQ(SelectClassStandards(half, 0, 0, &params, out, nullptr, 0), -1);
}

TEST(CalLibrary, StandardsCoveringPartsOfTheSweepAreTakenTogether)
{
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    const double nan = std::nan("");
    struct SPart {
        double fmin, fmax;
    };
    struct SCase {
        const char* what;
        std::vector<double> sweep;  // a list in this order; empty: 101 points from 1 to 8 GHz
        std::vector<SPart> parts;   // the class, in order
        std::vector<int> taken;     // indexes into parts, in the order of the points they cover
    };
    const SCase cases[] = {
        {"a list out of order", {5e9, 1e9, 3e9}, {{0, 2e9}, {2.5e9, 4e9}, {4.5e9, 6e9}}, {2, 0, 1}},
        {"a point covered twice goes to the later", {}, {{0, 6e9}, {3e9, 4e9}, {5e9, 20e9}}, {0, 1, 2}},
        {"NaN and reversed ranges cover nothing", {}, {{nan, 20e9}, {20e9, 0}, {0, 4.5e9}, {4.5e9, 20e9}}, {2, 3}},
        {"a gap between them", {}, {{0, 4.5e9}, {5e9, 20e9}}, {}},
        {"duplicated points", {2e9, 2e9, 7e9}, {{7e9, 9e9}, {1e9, 2e9}}, {1, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSweepParameters sweep = c.sweep.empty() ? MakeSweep(1e9, 8e9, 101) : MakeListSweep(c.sweep);
        SCalParams params = kit.Params(&sweep, 1);
        std::vector<EbkHandle> parts, expected;
        for (const SPart& part : c.parts)
            parts.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, part.fmin, part.fmax));
        for (int i : c.taken)
            expected.push_back(parts[std::size_t(i)]);
        std::vector<int> out;
        EXPECT_EQ(SelectClassStandards(kit.AddClass(cal, L"reflection", parts), 0, STANDARD_LOAD, &params, out,
                                       nullptr, 0),
                  expected.empty() ? -2 : 0);
        EXPECT_EQ(out, expected);
    }
    // A class of thousands of slices over a sweep of many points: each slice is found once, in order.
    CSweepParameters sweep = MakeSweep(1e9, 8e9, 200001);
    SCalParams params = kit.Params(&sweep, 1);
    std::vector<EbkHandle> slices;
    for (int i = 0; i < 20000; ++i)
        slices.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, i == 0 ? 0 : 1e9 + i * 350e3,
                                         i + 1 == 20000 ? 20e9 : 1e9 + (i + 1) * 350e3));
    std::vector<int> out;
    EXPECT_EQ(SelectClassStandards(kit.AddClass(cal, L"reflection", slices), 0, STANDARD_LOAD, &params, out,
                                   nullptr, 0),
              0);
    EXPECT_EQ(out, slices);
}

// A calibration's setup keeps the sweep's band and its points in order for all the classes it looks at; what it
// keeps must follow every change of the sweep the setup may make (a mixer moves the ends and the step to its other
// band) and end with its scope.
TEST(CalLibrary, WhatASetupKeepsOfTheSweepFollowsTheSweep)
{
    STestKit kit;
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    // A thru is taken only when its range holds the whole band; loads that each cover part of every sweep below,
    // when together they cover every point.
    const EbkHandle thru = kit.AddStandard(STANDARD_THRU, 0, 0, 0, 0, 0, 2e9, 6e9);
    const EbkHandle thrus = kit.AddClass(cal, L"transmission", {thru});
    const EbkHandle loads = kit.AddClass(cal, L"reflection", {kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 0, 4e9),
                                                              kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 4e9, 6e9)});
    CSweepParameters list = MakeListSweep({5e9, 3e9, 1e9});  // a list in no order: its ends are not its band
    CSweepParameters linear = MakeSweep(3e9, 5e9, 11);
    std::vector<int> out;
    const auto taken = [&](EbkHandle cls, int kind, CSweepParameters& sweep) {
        const SCalParams params = kit.Params(&sweep, 1);
        return SelectClassStandards(cls, 0, kind, &params, out, nullptr, 0) == 0;
    };
    struct SStep {
        const char* what;
        std::function<void()> change;
        CSweepParameters* sweep;
        bool thruTaken, loadsTaken;
    };
    const SStep steps[] = {
        {"the list as it is", [] {}, &list, false, true},
        {"fewer of its points", [&] { list.nFreqPoints = 2; }, &list, true, true},
        {"the list taken as a linear sweep from 5 to 1 GHz", [&] { list.nSweepType = SWEEP_FREQUENCY; }, &list, false,
         true},
        {"a list again", [&] { list.nSweepType = SWEEP_FREQUENCY_LIST; }, &list, true, true},
        {"all of its points again", [&] { list.nFreqPoints = 3; }, &list, false, true},
        {"another sweep, inside the range", [] {}, &linear, true, true},
        {"its step made larger (points beyond 6 GHz)", [&] { linear.nFreqStep = std::int64_t(4e8); }, &linear, true,
         false},
        {"its step back", [&] { linear.nFreqStep = std::int64_t(2e8); }, &linear, true, true},
        {"its ends moved beyond the range", [&] { linear.nFreqStop = std::int64_t(7e9); }, &linear, false, false},
        {"its ends moved back", [&] { linear.nFreqStop = std::int64_t(5e9); }, &linear, true, true},
    };
    const auto check = [&](const SStep& step) {
        EXPECT_EQ(taken(thrus, STANDARD_THRU, *step.sweep), step.thruTaken);
        EXPECT_EQ(taken(loads, STANDARD_LOAD, *step.sweep), step.loadsTaken);
    };
    {
        const CSweepBandOnce setup;
        for (const SStep& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            check(step);
            // A scope within the setup sees the same, and leaves the setup's as it was.
            {
                const CSweepBandOnce inner;
                check(step);
            }
            check(step);
        }
    }
    linear.nFreqStop = std::int64_t(7e9);
    EXPECT_FALSE(taken(thrus, STANDARD_THRU, linear)) << "after the setup";
    EXPECT_FALSE(taken(loads, STANDARD_LOAD, linear)) << "after the setup";
}

// A frequency measured twice whose two values disagree by more than the step bound has no step to make smaller:
// the note says so, and names no step.
TEST(CalLibrary, RootSignsOfARepeatedFrequencyThatDisagrees)
{
    const double f[] = {10, 20, 20, 30};
    const cplx v[] = {std::polar(1.0, -0.02), std::polar(1.0, -0.04), std::polar(1.0, 2.5), std::polar(1.0, -0.06)};
    cplx roots[4];
    SRootScratch scratch;
    const SRootSigns r = ChooseRootSigns(v, f, 4, true, kRootMaxDelayNs, roots, scratch);
    EXPECT_EQ(r.result, ROOTS_STEP_TOO_LARGE);
    const std::string note = RootSignsNote(r, "X: ");
    EXPECT_NE(note.find("на частоте 20 МГц, повторённой в списке"), std::string::npos) << note;
    EXPECT_EQ(note.find("шаг по частоте до"), std::string::npos) << note;
    // Values that agree are followed through the repeat.
    const cplx agree[] = {std::polar(1.0, -0.02), std::polar(1.0, -0.04), std::polar(1.0, -0.041), std::polar(1.0, -0.06)};
    EXPECT_EQ(ChooseRootSigns(agree, f, 4, true, kRootMaxDelayNs, roots, scratch).result, ROOTS_CHOSEN);
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(roots[k] - std::sqrt(agree[k])), 0, 1e-12) << k;
}
