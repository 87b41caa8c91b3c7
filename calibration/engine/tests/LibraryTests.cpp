// The calibration library: one-port fits, thru terms, phase helpers and the kit helpers.
#include <gtest/gtest.h>

#include <filesystem>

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
