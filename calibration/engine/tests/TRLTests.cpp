// The TRL family: the point solution for every configuration code, the preparation from a kit (map, steps,
// options, display name), the whole calibration against a synthetic analyser, and its failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "NumpyPython.h"
#include "CalDialogs.h"
#include "CalLibrary.h"
#include "CalibrationTRL.h"
#include "TwoPortModel.h"
#include "Watchdog.h"

namespace {

constexpr double kTol = 1e-9;

cplx Line(const cplx& gamma) { return std::exp(-gamma); }

// Raw matrix and reference ratios of a two-port standard S as the box measures it.
void RawStandard(const STwoPortBox& box, double f, const cplx S[2][2], CSParamMatrix& M, cplx& x, cplx& y)
{
    cplx m11, m21, m22, m12;
    box.Raw(S, 0, f, m11, m21, x);
    box.Raw(S, 1, f, m22, m12, y);
    M = CSParamMatrix(m11, m21, m12, m22);
}

double TermsError(const STwelveTerms& got, const std::array<cplx, 12>& want, bool signOfMatches = false)
{
    double worst = 0;
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 6; ++j) {
            if (j == TERM_EX)
                continue;
            cplx w = want[6 * b + j];
            if (signOfMatches && (j == TERM_ER || j == TERM_ES || j == TERM_EL))
                w = -w;
            worst = std::max(worst, RelErr(got.t[b][j], w));
        }
    return worst;
}

// A kit of TRL standards; ranges in GHz.
struct STRLKit : STestKit {
    EbkHandle reflect = 0, match = 0, match2 = 0, tthru = 0, line1 = 0, line2 = 0, cal = 0;
    STRLKit() : STestKit(false, false) {}
    EbkHandle Std(int type, double delayPs, double fminGHz, double fmaxGHz)
    {
        return AddStandard(type, delayPs, 0, 0, 0, 0, fminGHz * 1e9, fmaxGHz * 1e9);
    }
    // thru (0 = none), line 1 and line 2 (delay 0 = none), match range (fmax 0 = none)
    void Make(double thruMax, double l1Delay, double l1Min, double l1Max, double l2Delay, double l2Min, double l2Max,
              double matchMax, bool isolation = false)
    {
        reflect = Std(STANDARD_SHORT, 0, 0, 30);
        std::vector<EbkHandle> oneports = {reflect};
        if (matchMax > 0) {
            match = Std(STANDARD_LOAD, 0, 0, matchMax);
            oneports.push_back(match);
        }
        std::vector<EbkHandle> twoports;
        if (thruMax > 0)
            twoports.push_back(tthru = Std(STANDARD_THRU, 0, 0, thruMax));
        if (l1Delay > 0)
            twoports.push_back(line1 = Std(STANDARD_THRU, l1Delay, l1Min, l1Max));
        if (l2Delay > 0)
            twoports.push_back(line2 = Std(STANDARD_THRU, l2Delay, l2Min, l2Max));
        EbkAddCalibration(kit, &cal);
        EbkSetParameter(cal, L"family", L"TRL");
        AddClass(cal, L"reflection", oneports);
        AddClass(cal, L"transmission", twoports);
        if (isolation) {
            match2 = Std(STANDARD_LOAD, 0, 0, 30);
            const EbkHandle m1 = Std(STANDARD_LOAD, 0, 0, 30);
            AddClass(cal, L"isolation", {m1, match2});
        }
    }
};

std::string XmlText(const pugi::xml_node& n)
{
    std::ostringstream o;
    n.print(o);
    return o.str();
}

// The map's codes in point order, each run of equal codes once.
std::vector<std::uint8_t> DistinctCodes(const CTRLCalibration& cal)
{
    std::vector<std::uint8_t> distinct;
    for (std::uint8_t code : cal.GetTRLMap())
        if (distinct.empty() || distinct.back() != code)
            distinct.push_back(code);
    return distinct;
}

std::vector<double> GridFrequencies(const CSweepParameters& sweep)
{
    std::vector<double> f;
    for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
        f.push_back(double(sweep.GetFreq(i)) * 1e-6);
    return f;
}

}  // namespace

TEST(TRLSolution, EveryConfigurationCodeRecoversTheTerms)
{
    const STwoPortBox box(201, false, false);
    const double f = 3300;  // MHz
    const cplx g1(0.02, 1.1), g2(0.05, 2.3);  // propagation of line 1 and line 2 (alpha*l + j*beta*l)
    const cplx thru[2][2] = {{0, 1}, {1, 0}};
    const cplx l1[2][2] = {{0, Line(g1)}, {Line(g1), 0}};
    const cplx l2[2][2] = {{0, Line(g2)}, {Line(g2), 0}};
    struct SCode {
        std::uint8_t code;
        const cplx (*first)[2];
        const cplx (*second)[2];  // nullptr: the match
        cplx W, WB;  // the kit's offset terms of the first and the second standard
    } codes[] = {
        {TRL_THRU_LINE1, thru, l1, 0, g1},  {TRL_THRU_LINE2, thru, l2, 0, g2},  {TRL_THRU_MATCH, thru, nullptr, 0, 0},
        {TRL_LINE1_LINE2, l1, l2, g1, g2},  {TRL_LINE1_MATCH, l1, nullptr, g1, 0}, {TRL_LINE2_LINE1, l2, l1, g2, g1},
        {TRL_LINE2_MATCH, l2, nullptr, g2, 0},
    };
    for (const cplx G : {cplx(-1, 0), -std::exp(cplx(0, -0.4))}) {
        for (const SCode& c : codes) {
            SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " reflect " << G);
            CTRLCalibration::SPointInput in;
            in.code = c.code;
            RawStandard(box, f, c.first, in.MA, in.xA, in.yA);
            if (c.second) {
                RawStandard(box, f, c.second, in.MB, in.xB, in.yB);
            } else {
                in.MB = CSParamMatrix(box.Reflection(0.0, 0, f), 0.0, 0.0, box.Reflection(0.0, 1, f));
                in.xB = in.yB = 0;
            }
            in.w1 = box.Reflection(G, 0, f);
            in.w2 = box.Reflection(G, 1, f);
            in.G = G;
            in.W = c.W;
            in.WB = c.WB;
            STwelveTerms t;
            ASSERT_TRUE(CTRLCalibration::SolveTRLPoint(in, t));
            EXPECT_LT(TermsError(t, TrueTerms(box, f)), kTol);
            if (!c.second) {
                // matched loads: the directivities are the loads' raw reflections
                EXPECT_LT(RelErr(t.t[0][TERM_ED], in.MB[0][0]), kTol);
                EXPECT_LT(RelErr(t.t[1][TERM_ED], in.MB[1][1]), kTol);
            }
            // A reflect of the wrong sign picks the other root: the matches and trackings change sign.
            in.G = -G;
            ASSERT_TRUE(CTRLCalibration::SolveTRLPoint(in, t));
            EXPECT_LT(TermsError(t, TrueTerms(box, f), true), kTol);
        }
    }
}

TEST(TRLSolution, HelpersAndSingularStandards)
{
    {
        SCOPED_TRACE("roots in their stated order, without cancellation");
        cplx first, second;
        CTRLCalibration::SolveQuadratic(1.0, -1e8, 1.0, first, second);
        EXPECT_LT(RelErr(second, 1e8), 1e-15);
        EXPECT_LT(std::abs(first - 1e-8) / 1e-8, 1e-15);
        CTRLCalibration::SolveQuadratic(cplx(0.5, 1), cplx(-2, 0.3), cplx(0.7, -0.1), first, second);
        const cplx a(0.5, 1), b(-2, 0.3), c(0.7, -0.1), s = std::sqrt(b * b - 4.0 * a * c);
        EXPECT_LT(std::abs(first - (-b - s) / (2.0 * a)), 1e-14);
        EXPECT_LT(std::abs(second - (-b + s) / (2.0 * a)), 1e-14);
    }
    {
        SCOPED_TRACE("switch-term correction element by element");
        const CSParamMatrix M(cplx(0.1, 0.2), cplx(0.3, -0.1), cplx(0.5, 0), cplx(-0.2, 0.4));
        const cplx x(0.1, 0.05), y(-0.07, 0.02), d = 1.0 - x * y;
        const CSParamMatrix A = CTRLCalibration::CorrectSwitchTerms(M, x, y);
        EXPECT_LT(std::abs(A[0][0] - (M[0][0] - M[0][1] * x) / d), 1e-16);
        EXPECT_LT(std::abs(A[0][1] - (M[0][1] - M[0][0] * y) / d), 1e-16);
        EXPECT_LT(std::abs(A[1][0] - (M[1][0] - M[1][1] * x) / d), 1e-16);
        EXPECT_LT(std::abs(A[1][1] - (M[1][1] - M[1][0] * y) / d), 1e-16);
    }
    {
        SCOPED_TRACE("a line a multiple of 180 degrees from the thru, and a thru without transmission, fail");
        const STwoPortBox box(202, false, false);
        const double f = 2000;
        const cplx thru[2][2] = {{0, 1}, {1, 0}};
        const cplx half[2][2] = {{0, -1.0}, {-1.0, 0}};  // 180 degrees
        const cplx full[2][2] = {{0, 1.0}, {1.0, 0}};    // 360 degrees
        const cplx open[2][2] = {{0.9, 0}, {0, 0.8}};
        struct SCase {
            const char* what;
            const cplx (*first)[2];
            const cplx (*second)[2];
        } cases[] = {{"180 degrees", thru, half}, {"360 degrees", thru, full}, {"no transmission", open, half}};
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.what);
            CTRLCalibration::SPointInput in;
            RawStandard(box, f, c.first, in.MA, in.xA, in.yA);
            RawStandard(box, f, c.second, in.MB, in.xB, in.yB);
            in.w1 = box.Reflection(-1.0, 0, f);
            in.w2 = box.Reflection(-1.0, 1, f);
            STwelveTerms t;
            EXPECT_FALSE(CTRLCalibration::SolveTRLPoint(in, t));
        }
    }
}

// A kit may write its media in any case, as the kit library reads it: on-wafer ports of equal connectors keep
// the simultaneous reflects, and equal coaxial ports written in capitals do not.
TEST(TRLCalibration, ConnectorMediaInAnyCaseGiveTheSameOptions)
{
    const struct {
        const char *port1, *port2;
        bool simultaneous;
    } cases[] = {{"wafer", "wafer", true}, {"Wafer", "WAFER", true}, {"coaxial", "COAXIAL", false},
                 {"Coaxial", "coaxial", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port1) + "/" + c.port2);
        STRLKit kit;
        kit.Make(30, 40, 1, 8, 0, 0, 0, 2, false);
        CSweepParameters sweep = MakeSweep(0.05e9, 8e9, 41);
        SCalParams params = kit.Params(&sweep, 0);
        params.Connectors[0].media = c.port1;
        params.Connectors[1].media = c.port2;
        CTRLCalibration cal("trl");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        EXPECT_EQ(cal.GetSimultaneousOption()->disabled, !c.simultaneous);
        EXPECT_EQ(cal.GetSimultaneousOption()->Value, c.simultaneous);
    }
}

TEST(TRLCalibration, KitBandsGiveTheMapTheStepsAndTheTerms)
{
    struct SCase {
        const char* what;
        double thruMax, l1d, l1min, l1max, l2d, l2min, l2max, matchMax;
        bool isolation, wafer;
        double start, stop;
        std::vector<std::uint8_t> codes;  // distinct codes in point order
        const char* name;
        unsigned steps;
    } cases[] = {
        {"match below 1 GHz, line above", 30, 40, 1, 8, 0, 0, 0, 2, false, false, 0.05, 8, {3, 1},
         "Двухпортовая TRM/TRL (порт 1-2)", 6},
        {"thru ends at 3 GHz, second line takes its role", 3, 40, 0.5, 8, 15, 2, 8, 1, false, true, 0.1, 8,
         {3, 1, 6}, "Двухпортовая TRM/TRL/LRL (порт 1-2)", 5},
        {"thru ends at 2 GHz, line 1 with the match beyond", 2, 40, 1.5, 8, 0, 0, 0, 8, false, false, 1, 8,
         {3, 1, 5}, "Двухпортовая TRM/TRL/LRM (порт 1-2)", 6},
        {"line over the whole sweep with isolation", 30, 40, 0.5, 9, 0, 0, 0, 0, true, false, 1, 8, {1},
         "Двухпортовая TRL (порт 1-2)", 5},
    };
    unsigned seed = 300;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        STRLKit kit;
        kit.Make(c.thruMax, c.l1d, c.l1min, c.l1max, c.l2d, c.l2min, c.l2max, c.matchMax, c.isolation);
        CSweepParameters sweep = MakeSweep(c.start * 1e9, c.stop * 1e9, 141);
        SCalParams params = kit.Params(&sweep, 0);
        if (c.wafer)
            params.Connectors[0].media = params.Connectors[1].media = "wafer";
        CTRLCalibration cal("Двухпортовая TRL (порт 1-2)");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        EXPECT_EQ(DistinctCodes(cal), c.codes);
        EXPECT_EQ(cal.GetParameter("NAME"), c.name);
        EXPECT_EQ(cal.GetSimultaneousOption()->Value, c.wafer);
        EXPECT_EQ(cal.GetSimultaneousOption()->disabled, !c.wafer);
        EXPECT_EQ(cal.GetIsolationOption()->visible, c.isolation);
        cal.GetIsolationOption()->Value = c.isolation;
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        EXPECT_EQ(cal.GetStepCount(), c.steps);
        if (!c.wafer) {  // port by port: reflect 1 (match 1), reflect 2 (match 2)
            EXPECT_EQ(cal.GetStep(0)->Measurement[0], cal.GetReflect(0));
            EXPECT_EQ(cal.GetStep(0)->Measurement[1], nullptr);
        }

        const STwoPortBox box(++seed, false, c.isolation);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        ASSERT_TRUE(cal.AllMeasured());  // a thru that ends inside the sweep is complete where it serves
        EXPECT_EQ(cal.Apply(true), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), 0);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_TRUE(cal.GetTRLMap().empty());
        EXPECT_EQ(cal.GetParameter("name"), "Двухпортовая TRL (порт 1-2)");
        EXPECT_LT(TermError(cal, box, sweep), kTol);

        SDeviceRows dev(box, GridFrequencies(sweep), seed);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        bool kept = false;
        EXPECT_LT(dev.Worst(&kept), kTol);
        EXPECT_TRUE(kept);

        pugi::xml_document doc;
        cal.Serialize(doc);
        CTRLCalibration back("back");
        ASSERT_EQ(back.Deserialize(doc.child("calibration")), 0);
        EXPECT_EQ(back.GetCorrectionMask(), 15);
        pugi::xml_document again;
        back.Serialize(again);
        EXPECT_EQ(XmlText(again), XmlText(doc));
    }
}

// Where the match serves a point the isolation is not measured (the steps leave it out): the option is not
// offered then, so that a box ticked on the page (or by a script) never asks for a step the calibration drops.
// A sweep of the same kit where only the lines serve offers it and measures it.
TEST(TRLCalibration, IsolationIsOfferedOnlyWhereTheMatchServesNoPoint)
{
    STRLKit kit;
    kit.Make(30, 40, 1, 8, 0, 0, 0, 2, true);
    struct SCase {
        const char* what;
        double start;
        bool offered;
        unsigned steps;
    } cases[] = {
        {"match below 1 GHz", 0.05, false, 6},
        {"lines only", 3, true, 5},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSweepParameters sweep = MakeSweep(c.start * 1e9, 8e9, 41);
        SCalParams params = kit.Params(&sweep, 0);
        CTRLCalibration cal("t");
        cal.GetIsolationOption()->Value = true;  // ticked before, with another kit
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        EXPECT_EQ(cal.GetIsolationOption()->visible, c.offered);
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        EXPECT_EQ(cal.GetStepCount(), c.steps);
        bool isolationStep = false;
        for (unsigned s = 0; s < cal.GetStepCount(); ++s)
            isolationStep = isolationStep || cal.GetStep(s)->Measurement[0]->GetName() == "isolation";
        EXPECT_EQ(isolationStep, c.offered);
    }
}

// A transmission class of twenty thousand lines (a kit file of a few megabytes) is offered its TRL at once: the
// class is walked once per mode, not again from its first standard for every line, and the thru and line that
// serve the sweep are those a short class gives.
TEST(TRLCalibration, AHugeTransmissionClassIsWalkedOnce)
{
    constexpr int kLines = 20000;
    STRLKit kit;
    kit.reflect = kit.Std(STANDARD_SHORT, 0, 0, 30);
    kit.tthru = kit.Std(STANDARD_THRU, 0, 0, 30);
    kit.line1 = kit.Std(STANDARD_THRU, 40, 1, 8);
    std::vector<EbkHandle> twoports = {kit.tthru, kit.line1};
    for (int i = 0; i < kLines; ++i)  // lines above the sweep: taken in no point's pair
        twoports.push_back(kit.Std(STANDARD_THRU, 41 + i % 50, 20, 30));
    EbkAddCalibration(kit.kit, &kit.cal);
    EbkSetParameter(kit.cal, L"family", L"TRL");
    kit.AddClass(kit.cal, L"reflection", {kit.reflect});
    kit.AddClass(kit.cal, L"transmission", twoports);
    CSweepParameters sweep = MakeSweep(1e9, 8e9, 21);
    SCalParams params = kit.Params(&sweep, 0);
    testsupport::CWatchdog watchdog("the TRL preparation from a huge transmission class");
    CTRLCalibration cal("trl");
    ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
    EXPECT_EQ(cal.GetTRLMap(), std::vector<std::uint8_t>(21, TRL_THRU_LINE1));
    ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
    EXPECT_EQ(cal.GetStepCount(), 4u);  // reflect 1, reflect 2, thru, line 1
}

// A thru that covers only the start of the sweep still takes the thru's role there when a line covers the
// whole sweep, wherever the class holds it: the line found first in its range is not taken a second time as
// line 2 in the thru's place.
TEST(TRLCalibration, AThruOutsideTheSweepIsFoundBesideALineInsideIt)
{
    struct SLine {
        double delayPs, fminGHz, fmaxGHz;
    };
    struct SCase {
        std::vector<SLine> transmission;  // in class order; delay 0 the thru
        std::vector<std::uint8_t> codes;  // the map's configurations over the sweep, neighbours merged
    };
    const SCase cases[] = {
        {{{0, 0, 3}, {40, 0.5, 9}}, {1, 5}},
        {{{40, 0.5, 9}, {0, 0, 3}}, {1, 5}},
        // a second line over the top of the band: the thru is still found, line 2 beside it, each in its role
        {{{0, 0, 3}, {40, 0.5, 9}, {90, 4, 12}}, {1, 5, 6}},
        {{{90, 4, 12}, {40, 0.5, 9}, {0, 0, 3}}, {1, 5, 6}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes) + " " + std::to_string(c.transmission.size()) + " thrus, first delay " +
                     std::to_string(c.transmission[0].delayPs));
        STRLKit kit;
        kit.reflect = kit.Std(STANDARD_SHORT, 0, 0, 30);
        kit.match = kit.Std(STANDARD_LOAD, 0, 0, 9);
        std::vector<EbkHandle> twoports;
        for (const SLine& l : c.transmission)
            twoports.push_back(kit.Std(STANDARD_THRU, l.delayPs, l.fminGHz, l.fmaxGHz));
        EbkAddCalibration(kit.kit, &kit.cal);
        EbkSetParameter(kit.cal, L"family", L"TRL");
        kit.AddClass(kit.cal, L"reflection", {kit.reflect, kit.match});
        kit.AddClass(kit.cal, L"transmission", twoports);
        CSweepParameters sweep = MakeSweep(1e9, 8e9, 71);
        SCalParams params = kit.Params(&sweep, 0);
        CTRLCalibration cal("Двухпортовая TRL (порт 1-2)");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        EXPECT_EQ(DistinctCodes(cal), c.codes);
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        const STwoPortBox box(71, false, false);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        ASSERT_TRUE(cal.AllMeasured());
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, box, sweep), kTol);
    }
}

TEST(TRLCalibration, PreparationRefusals)
{
    STRLKit kit;
    kit.Make(30, 40, 1, 8, 0, 0, 0, 0);
    CSweepParameters sweep = MakeSweep(1e9, 8e9, 21);
    {
        SCOPED_TRACE("wrong family, port or mode");
        CTRLCalibration cal("trl");
        SCalParams params = kit.Params(&sweep, 0);
        EXPECT_EQ(cal.SetCalibration(&params, kit.solt, true), -1);
        params.Port = 1;
        EXPECT_EQ(cal.SetCalibration(&params, kit.cal, true), -1);
        params = kit.Params(&sweep, 0, CALMODE_ECAL);
        EXPECT_EQ(cal.SetCalibration(&params, kit.cal, true), -1);
    }
    {
        SCOPED_TRACE("a point that no pair covers gives -2 and no map, also after covered points");
        CTRLCalibration cal("trl");
        CSweepParameters wide = MakeSweep(1e9, 12e9, 23);
        SCalParams params = kit.Params(&wide, 0);
        EXPECT_EQ(cal.SetCalibration(&params, kit.cal, true), -2);
        EXPECT_TRUE(cal.GetTRLMap().empty());
    }
    {
        // The reflect is measured as one standard (the field keeps the last a class gives): where it does not
        // reach, the points could never be measured and the calibration never completed.
        SCOPED_TRACE("a reflect that does not reach every point gives -2 and no map");
        for (ECalMode mode : {CALMODE_GUIDED, CALMODE_CUSTOM}) {
            STRLKit k2;
            const EbkHandle low = k2.Std(STANDARD_SHORT, 0, 0, 5), high = k2.Std(STANDARD_SHORT, 0, 5, 30);
            const EbkHandle match = k2.Std(STANDARD_LOAD, 0, 0, 30);
            const EbkHandle thru = k2.Std(STANDARD_THRU, 0, 0, 30), line = k2.Std(STANDARD_THRU, 40, 0.5, 30);
            EbkAddCalibration(k2.kit, &k2.cal);
            EbkSetParameter(k2.cal, L"family", L"TRL");
            k2.AddClass(k2.cal, L"reflection", {low, high, match});
            k2.AddClass(k2.cal, L"transmission", {thru, line});
            SCalParams params = k2.Params(&sweep, 0, mode);
            CTRLCalibration cal("trl");
            EXPECT_EQ(cal.SetCalibration(&params, k2.cal, true), -2) << mode;
            EXPECT_TRUE(cal.GetTRLMap().empty());
            // within the reach of the one reflect the calibration is made
            CSweepParameters low3 = MakeSweep(1e9, 4e9, 16);
            params.Sweep = &low3;
            ASSERT_EQ(cal.SetCalibration(&params, k2.cal, true), 0) << mode;
            ASSERT_EQ(cal.SetCalibration(&params, k2.cal, false), 0);
            const STwoPortBox box(16, false, false);
            cal.SetSweepParameters(low3);
            MeasureTwoPort(cal, low3, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
            ASSERT_TRUE(cal.AllMeasured());
            ASSERT_EQ(cal.Apply(false), 0);
            EXPECT_LT(TermError(cal, box, low3), kTol);
        }
    }
    {
        SCOPED_TRACE("a match used at no point costs no step");
        STRLKit k2;
        k2.Make(30, 40, 0.5, 9, 0, 0, 0, 30);
        CTRLCalibration cal("trl");
        SCalParams params = k2.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, k2.cal, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, k2.cal, false), 0);
        EXPECT_EQ(cal.GetMatch(0), nullptr);
        EXPECT_EQ(cal.GetStepCount(), 4u);  // reflect 1, reflect 2, thru, line
        for (unsigned i = 0; i < cal.GetMeasurementCount(); ++i)
            EXPECT_NE(cal.GetMeasurement(i)->GetStandard(-1), k2.match);
    }
}

TEST(TRLCalibration, AFailedPointCompletesWithoutTheRestAndAShortMapStoresNothing)
{
    struct SCase {
        const char* what;
        double l1Delay;
        unsigned measuredPoints;  // more than prepared: the map is too short
    } cases[] = {
        {"a line at 180 degrees at 5 GHz", 100, 9},
        {"the sweep grew after the preparation", 40, 12},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        STRLKit kit;
        kit.Make(30, c.l1Delay, 0.5, 10, 0, 0, 0, 0);
        CSweepParameters sweep = MakeSweep(1e9, 9e9, 9);  // 1, 2, ... 9 GHz
        SCalParams params = kit.Params(&sweep, 0);
        CTRLCalibration cal("trl");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        CSweepParameters measured = MakeSweep(1e9, 9e9, c.measuredPoints);
        cal.SetSweepParameters(measured);
        const STwoPortBox box(400, false, false);
        MeasureTwoPort(cal, measured, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        EXPECT_EQ(cal.Apply(true), -1);
        EXPECT_EQ(cal.GetCorrectionMask(), 0);  // the check stores nothing
        EXPECT_EQ(cal.Apply(false), -1);
        if (c.measuredPoints > 9) {
            // No solution at all without a map of every point.
            EXPECT_EQ(cal.GetCorrectionMask(), 0);
            EXPECT_TRUE(cal.GetFrequencies().empty());
            EXPECT_GT(cal.GetMeasurementCount(), 0u);
            continue;
        }
        // A failed point: completed all the same, the points from it on without terms.
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        const CErrorFactor* et = cal.GetErrorFactor("et", 0);
        ASSERT_EQ(et->Size(), 9u);
        EXPECT_TRUE(std::isfinite(std::abs(et->Value(0))));
        EXPECT_FALSE(std::isfinite(std::abs(et->Value(8))));
    }
}

namespace {
class CMappedTRL : public CTRLCalibration {
public:
    CMappedTRL() : CTRLCalibration("trl") {}
    void SetMap(std::vector<std::uint8_t> map) { m_pTRLmap = std::move(map); }
};
}  // namespace

TEST(TRLCalibration, DisplayNameMergesOnlyNeighbours)
{
    CMappedTRL cal;
    EXPECT_EQ(cal.GetParameter("name"), "trl");
    cal.SetMap({1, 1, 3, 1});
    EXPECT_EQ(cal.GetParameter("name"), "Двухпортовая TRL/TRM/TRL (порт 1-2)");
    cal.SetMap({4, 6, 2, 7, 5});
    EXPECT_EQ(cal.GetParameter("name"), "Двухпортовая LRL/TRL2/LRM (порт 1-2)");
    EXPECT_EQ(cal.GetParameter("id"), "TRL");
}

// In a waveguide the kit models a line's phase by the guide's dispersion (its delay is that of the same length
// in free space): a line that takes the thru's role places the reference planes by that phase, so the terms
// are those of the box, as they are in a coaxial kit.
TEST(TRLCalibration, ALineInTheThrusRoleTakesTheWaveguidesPhase)
{
    for (const char* media : {"coaxial", "waveguide"}) {
        SCOPED_TRACE(media);
        STRLKit kit;
        // A WR-90 guide (cut-off 6.56 GHz): the thru with the match up to 8.5 GHz, with line 1 up to 9 GHz,
        // line 1 in its role with the match beyond.
        EbkHandle conn = 0;
        ASSERT_EQ(EbkGetConnector(kit.kit, 0, &conn), 0);
        ConnectorRecord cr{};
        cr.gender = 0;
        cr.width = 0.02286;
        cr.height = 0.01016;
        ASSERT_EQ(EbkSetConnectorParams(conn, &cr), 0);
        ASSERT_EQ(EbkSetParameter(conn, L"media", Utf8ToWide(media).c_str()), 0);
        kit.Make(9, 40, 8.5, 12.4, 0, 0, 0, 12.4);
        CSweepParameters sweep = MakeSweep(8.2e9, 12e9, 77);
        SCalParams params = kit.Params(&sweep, 0);
        for (SEConnector& c : params.Connectors) {
            c.media = media;
            c.wgWidth = cr.width;
            c.wgHeight = cr.height;
        }
        CTRLCalibration cal("Двухпортовая TRL (порт 1-2)");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        EXPECT_EQ(DistinctCodes(cal), (std::vector<std::uint8_t>{3, 1, 5}));
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        const STwoPortBox box(77, false, false);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        ASSERT_TRUE(cal.AllMeasured());
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, box, sweep), kTol);
    }
}

// A reflect whose value the kit cannot give: no point is solved on a guessed root; the calibration fails its
// fit as SOLT does with the same kit fault (completed without terms from that point on), and the kit's error
// is shown once per Apply, not once per point.
TEST(TRLCalibration, AReflectTheKitCannotEvaluateFailsTheFitWithOneMessage)
{
    struct SErrors : ICalDialogs {
        unsigned errors = 0;
        int ShowMessage(const std::string&, const std::string&, unsigned flags) override
        {
            errors += flags == CAL_MB_ICONERROR;
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    STRLKit kit;
    kit.Make(30, 40, 0.5, 10, 0, 0, 0, 0);
    CSweepParameters sweep = MakeSweep(1e9, 9e9, 9);
    SCalParams params = kit.Params(&sweep, 0);
    CTRLCalibration cal("trl");
    ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
    cal.SetSweepParameters(sweep);
    const STwoPortBox box(400, false, false);
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
    StandardRecord kept{};
    ASSERT_EQ(EbkGetStandardParams(kit.reflect, &kept), EBK_OK);
    StandardRecord broken = kept;
    broken.Z0 = 0;
    ASSERT_EQ(EbkSetStandardParams(kit.reflect, &broken), EBK_OK);
    EXPECT_EQ(cal.Apply(true), APPLY_FAILED);
    EXPECT_EQ(dialogs.errors, 1u);
    EXPECT_EQ(cal.Apply(false), APPLY_FAILED);
    EXPECT_EQ(dialogs.errors, 2u);
    ASSERT_EQ(EbkSetStandardParams(kit.reflect, &kept), EBK_OK);
    SetCalDialogs(nullptr);
    EXPECT_EQ(cal.GetCorrectionMask(), 15);
    const CErrorFactor* et = cal.GetErrorFactor("et", 0);
    ASSERT_EQ(et->Size(), 9u);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_FALSE(std::isfinite(std::abs(et->Value(i)))) << i;
}

// A lossy, badly matched fixture (|e00| 0.25, |e11| 0.6, |e10 e01| 0.2 turning with frequency) makes the root
// that is not the directivity smaller than it at about half the points: the terms must still come out right
// everywhere. Where the data cannot choose (a line near 0 degrees from the thru, a reflect 90 degrees from its
// description) nothing is stored and the note says why; a reflect well off its description still serves.
TEST(TRLCalibration, ABadFixtureGivesItsTermsAndUndecidablePointsAreRefused)
{
    const auto fixture = [](double f, cplx A[2][2]) {
        const double w = 2 * M_PI * f * 1e6;
        A[0][0] = 0.25 * std::exp(cplx(0, w * 0.3e-9));
        A[1][1] = 0.6 * std::exp(cplx(0, -w * 0.7e-9));
        A[0][1] = A[1][0] = std::sqrt(0.2) * std::exp(cplx(0, -w * 0.5e-9));
    };
    STwoPortBox box(410, false, false);
    box.e00 = box.e11 = box.e33 = box.e22 = {};
    box.e10 = box.e01 = box.e23 = box.e32 = {1.0, 0};
    box.adapter[0] = box.adapter[1] = fixture;

    struct SCase {
        const char* what;
        double start, stop;            // GHz
        cplx reflect;                  // the reflect actually measured (the kit says a short, -1)
        int result;
        const char* note;              // a piece of the note; "" for none
        bool nanReflect = false;       // the reflect on port 1 without numbers at the 100th point
        bool nanLine = false;          // the line without numbers there
        std::vector<double> list = {};  // GHz: a frequency list in place of the band
        double lineDelay = 40;          // ps
    } cases[] = {
        {"band of 200 points", 1, 8, -1.0, APPLY_OK, ""},
        {"reflect 40 degrees off its description", 1, 8, -std::exp(cplx(0, 40 * M_PI / 180)), APPLY_OK, ""},
        {"a line 1.4 degrees from the thru", 0.1, 8, -1.0, APPLY_REFUSED, "100 МГц фаза линии"},
        {"reflect 75 degrees off its description", 1, 8, -std::exp(cplx(0, 75 * M_PI / 180)), APPLY_REFUSED,
         "отражение меры отражения"},
        // a point without numbers is a failed fit, never a doubt about a root with a misleading reason
        {"a reflect point without numbers", 1, 8, -1.0, APPLY_FAILED, "", true, false},
        {"a line point without numbers", 1, 8, -1.0, APPLY_FAILED, "", false, true},
        // lists as the user gives them: falling, with a repeat, in two bands; one frequency
        {"a list out of order", 0, 0, -1.0, APPLY_OK, "", false, false, {8, 7.5, 7.5, 1.2, 3, 2.5, 6.1}},
        {"one frequency", 0, 0, -1.0, APPLY_OK, "", false, false, {4.4}},
        // the usual rule for one line: 90 degrees at mid-band, from 20 to 160 degrees over a band of 1:8
        {"a line of 90 degrees at mid-band over 1 to 8 GHz", 1, 8, -1.0, APPLY_OK, "", false, false, {},
         1e3 / (4 * 4.5)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        STRLKit kit;
        kit.Make(30, c.lineDelay, 0.05, 9, 0, 0, 0, 0);
        std::vector<double> hz;
        for (double g : c.list)
            hz.push_back(g * 1e9);
        CSweepParameters sweep = hz.empty() ? MakeSweep(c.start * 1e9, c.stop * 1e9, 200) : MakeListSweep(hz);
        SCalParams params = kit.Params(&sweep, 0);
        CTRLCalibration cal("trl");
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.cal, false), 0);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        for (int b = 0; b < 2; ++b) {
            CCalibrationMeasurement* m = cal.GetReflect(b);
            m->Revert();
            for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                const cplx w =
                    c.nanReflect && b == 0 && i == 100 ? cplx(NAN, NAN) : box.Reflection(c.reflect, b, f);
                m->SetData(i, f, w, 0.0, 0.0);
            }
            m->Commit();
        }
        if (c.nanLine) {
            CCalibrationMeasurement* m = cal.GetLine1(0);
            m->Revert();
            m->SetData(100, double(sweep.GetFreq(100)) * 1e-6, cplx(NAN, NAN), cplx(NAN, NAN), 0.0);
            m->Commit();
        }
        ASSERT_TRUE(cal.AllMeasured());
        EXPECT_EQ(cal.Apply(true), c.result);
        EXPECT_NE(cal.GetApplyNote().find(c.note), std::string::npos) << cal.GetApplyNote();
        EXPECT_EQ(cal.Apply(false), c.result);
        if (c.result == APPLY_FAILED) {
            EXPECT_TRUE(cal.GetApplyNote().empty()) << cal.GetApplyNote();
            continue;
        }
        if (c.result != APPLY_OK) {
            EXPECT_EQ(cal.GetCorrectionMask(), 0);  // nothing stored
            continue;
        }
        EXPECT_TRUE(cal.GetApplyNote().empty());
        EXPECT_LT(TermError(cal, box, sweep), 1e-8);
        SDeviceRows dev(box, GridFrequencies(sweep), 411);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        EXPECT_LT(dev.Worst(), 1e-8);
    }
}

namespace {

// The raw measurements of TRL standards through two error boxes with switch terms, and the twelve terms they
// imply, worked out with numpy by cascading scattering matrices: nothing of the solution or of the synthetic
// analyser above is shared. Each fixture is lossy and badly matched (|e00| 0.25, |e11| 0.6, |e10 e01| 0.2 on
// port 1, alike on port 2) with phases that turn with frequency; the line is lossy and its kit delay is 40 ps.
// One line per point: f (MHz), then re and im of MA11 MA21 MA12 MA22 xA yA MB11 MB21 MB12 MB22 xB yB w1 w2,
// then the true ed er es et el of port 1 and of port 2.
const char* const kTRLModel = R"PY(
import sys, numpy as np
def star(a, b):
    d = 1 - a[1, 1] * b[0, 0]
    return np.array([[a[0, 0] + a[0, 1] * b[0, 0] * a[1, 0] / d, a[0, 1] * b[0, 1] / d],
                     [b[1, 0] * a[1, 0] / d, b[1, 1] + b[1, 0] * a[1, 1] * b[0, 1] / d]])
def raw(A, dut, B, gF, gR):
    N = star(star(A, dut), B)
    b3 = N[1, 0] / (1 - N[1, 1] * gF); m11 = N[0, 0] + N[0, 1] * gF * b3; x = gF * b3
    b0 = N[0, 1] / (1 - N[0, 0] * gR); m22 = N[1, 1] + N[1, 0] * gR * b0; y = gR * b0
    return [m11, b3, b0, m22, x, y]
out = []
for seed in range(int(sys.argv[1])):
    r = np.random.default_rng(seed); ph = lambda: r.uniform(0, 2 * np.pi); tau = lambda: r.uniform(-1e-9, 1e-9)
    p = [(ph(), tau()) for _ in range(10)]
    for f in np.linspace(1e9, 8e9, 200):
        w = 2 * np.pi * f; e = lambda k, m: m * np.exp(1j * (p[k][0] + w * p[k][1]))
        e00, e11, t1 = e(0, 0.25), e(1, 0.6), e(2, np.sqrt(0.2)); e10 = t1 * np.exp(1j * 0.3); e01 = t1 / np.exp(1j * 0.3)
        e33, e22, t2 = e(3, 0.25), e(4, 0.6), e(5, np.sqrt(0.2)); e23 = t2 * np.exp(-1j * 0.5); e32 = t2 / np.exp(-1j * 0.5)
        gF, gR = e(6, 0.2), e(7, 0.2)
        A = np.array([[e00, e01], [e10, e11]]); B = np.array([[e22, e23], [e32, e33]])
        s = np.exp(-(0.05 * np.sqrt(f / 1e9) + 1j * w * 40e-12))
        thru = raw(A, np.array([[0, 1], [1, 0]]), B, gF, gR)
        line = raw(A, np.array([[0, s], [s, 0]]), B, gF, gR)
        G = -1
        w1 = e00 + e10 * e01 * G / (1 - e11 * G); w2 = e33 + e23 * e32 * G / (1 - e22 * G)
        t = [e00, e10 * e01, e11, e10 * e32 / (1 - e33 * gF), e22 + e23 * e32 * gF / (1 - e33 * gF),
             e33, e23 * e32, e22, e23 * e01 / (1 - e00 * gR), e11 + e10 * e01 * gR / (1 - e00 * gR)]
        v = thru + line + [w1, w2] + t
        out.append(' '.join([repr(f / 1e6)] + ['%r %r' % (c.real, c.imag) for c in np.array(v, complex)]))
print('\n'.join(out))
)PY";

}  // namespace

TEST(TRLSolution, BadFixturesMatchAnIndependentModelAtEveryPoint)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty())
        GTEST_SKIP() << "no Python with numpy";
    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "trl.py") << kTRLModel;
    const int fixtures = 6;
    const std::string command = "timeout 60 " + python + " '" + (dir / "trl.py").string() + "' " +
                                std::to_string(fixtures) + " 2>&1";
    std::string output;
    ASSERT_EQ(testsupport::RunModel(command, output), 0) << output;

    std::istringstream lines(output);
    std::string line;
    int points = 0, wrong = 0;
    double worst = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        double f = 0;
        cplx v[24];
        in >> f;
        for (cplx& c : v) {
            double re = 0, im = 0;
            in >> re >> im;
            c = cplx(re, im);
        }
        ASSERT_FALSE(in.fail()) << line;
        ++points;
        CTRLCalibration::SPointInput p;
        p.code = TRL_THRU_LINE1;
        p.MA = CSParamMatrix(v[0], v[1], v[2], v[3]);
        p.xA = v[4], p.yA = v[5];
        p.MB = CSParamMatrix(v[6], v[7], v[8], v[9]);
        p.xB = v[10], p.yB = v[11];
        p.w1 = v[12], p.w2 = v[13];
        p.G = -1;
        p.WB = cplx(0, 2 * M_PI * f * 1e6 * 40e-12);  // the kit knows the delay, not the loss
        STwelveTerms t;
        CTRLCalibration::ETRLPointFault fault;
        const bool ok = CTRLCalibration::SolveTRLPoint(p, t, &fault);
        double e = ok ? 0 : INFINITY;
        const int order[5] = {TERM_ED, TERM_ER, TERM_ES, TERM_ET, TERM_EL};
        for (int b = 0; ok && b < 2; ++b)
            for (int j = 0; j < 5; ++j)
                e = std::max(e, RelErr(t.t[b][order[j]], v[14 + 5 * b + j]));
        wrong += e > 1e-8;
        worst = std::max(worst, e);
    }
    EXPECT_EQ(points, fixtures * 200) << output.substr(0, 2000);
    EXPECT_EQ(wrong, 0) << "worst relative error " << worst;
}
