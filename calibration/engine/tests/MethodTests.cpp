// Calibration methods against synthetic error boxes: the terms come back, and a random device measured
// through the error box is corrected back to its true S-parameters, on and off the calibration grid.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Assert.h"
#include "CalLibrary.h"
#include "CalDialogs.h"
#include "EnhancedResponseCalibration.h"
#include "Log.h"
#include "ResponseCalibration.h"
#include "SinglePortCalibration.h"
#include "TestKit.h"

namespace {

constexpr unsigned kPoints = 401;
constexpr double kTol = 1e-9;

void ExpectTerm(CCustomCalibration& cal, const char* name, int port, const CSweepParameters& sweep,
                cplx (SErrorBox::*term)(double) const, const SErrorBox& box)
{
    CErrorFactor* t = cal.GetErrorFactor(name, unsigned(port));
    ASSERT_NE(t, nullptr) << name;
    ASSERT_EQ(t->Size(), sweep.nFreqPoints) << name;
    double worst = 0;
    for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
        const double f = double(sweep.GetFreq(i)) * 1e-6;
        EXPECT_DOUBLE_EQ(cal.GetFrequencies()[i], f);
        worst = std::max(worst, RelErr(t->Value(i), (box.*term)(f)));
    }
    EXPECT_LT(worst, kTol) << name;
}

// Counts the error messages while it lives.
struct SCountingDialogs : ICalDialogs {
    unsigned errors = 0;
    SCountingDialogs() { SetCalDialogs(this); }
    ~SCountingDialogs() override { SetCalDialogs(nullptr); }
    int ShowMessage(const std::string&, const std::string&, unsigned flags) override
    {
        errors += flags == CAL_MB_ICONERROR;
        return 1;
    }
};

}  // namespace

TEST(OnePortCalibration, OverDeterminedFitRecoversTermsAndCorrectsBothPorts)
{
    STestKit kit;
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        CSweepParameters sweep = MakeSweep(1e8, 18e9, kPoints);
        CSinglePortCalibration cal(port, "one-port");
        SCalParams params = kit.Params(&sweep, port + 1);
        ASSERT_EQ(cal.SetCalibration(&params, kit.solt, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
        ASSERT_EQ(cal.GetStepCount(), 4u);  // open, short, load, arbitrary: one more than needed
        cal.SetSweepParameters(sweep);
        const SErrorBox box(11 + port);
        // The arbitrary standard misses a stretch of points; there the fit runs on the other three.
        Measure(cal, sweep, box, port,
                [&](CCalibrationMeasurement* m, unsigned i) { return m->GetStandard(-1) == kit.arb && i > 100 && i < 140; });
        ASSERT_TRUE(cal.AllMeasured());
        EXPECT_EQ(cal.Apply(true), 0);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), port == 0 ? CORR_S11 : CORR_S22);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        EXPECT_EQ(cal.GetCalSweep().nFreqPoints, kPoints);
        ExpectTerm(cal, "ed", port, sweep, &SErrorBox::ed, box);
        ExpectTerm(cal, "er", port, sweep, &SErrorBox::er, box);
        ExpectTerm(cal, "es", port, sweep, &SErrorBox::es, box);

        // A random device at grid points and between them.
        const unsigned rows = 300;
        const std::vector<double> freqs = MixedFrequencies(sweep, rows);
        STestMatrix data(rows);
        std::mt19937 g(7);
        std::uniform_real_distribution<double> u(-0.7, 0.7);
        std::vector<cplx> truth(rows);
        const unsigned c = 6 * unsigned(port) + 1;
        for (unsigned r = 0; r < rows; ++r) {
            truth[r] = {u(g), u(g)};
            data.cols[0][r] = freqs[r];
            data.Set(r, c, box.Reflection(truth[r], freqs[r]));
            data.Set(r, port == 0 ? 7 : 1, {0.25, 0.5});  // the other port's reflection stays as it is
        }
        cal.DoProcessData(&data.view, port == 0 ? DATA_PORT2 : DATA_PORT1);  // other port's data: untouched
        EXPECT_EQ(data.Get(0, c), box.Reflection(truth[0], freqs[0]));
        cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
        double worst = 0;
        for (unsigned r = 0; r < rows; ++r)
            worst = std::max(worst, RelErr(data.Get(r, c), truth[r]));
        EXPECT_LT(worst, kTol);
        EXPECT_EQ(data.Get(5, port == 0 ? 7 : 1), cplx(0.25, 0.5));
        EXPECT_TRUE(cal.IsInterpolated());
    }
}

// A standard is offered for a frequency list when its range holds every frequency of the list, in whatever
// order the list has them: two loads that each cover part of a falling or unordered list are measured together
// and the calibration completes, and a load that misses one of the list's frequencies is refused before anything
// is measured, as for a rising list.
TEST(OnePortCalibration, StandardsRangesAgainstAFrequencyListInAnyOrder)
{
    const std::vector<std::vector<double>> lists = {
        {1e9, 3e9, 5e9, 7e9, 9e9}, {9e9, 7e9, 5e9, 3e9, 1e9}, {5e9, 1e9, 9e9, 3e9, 7e9}, {3e9, 9e9, 1e9, 7e9, 5e9}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.front());
        SCOPED_TRACE(list.back());
        for (const bool split : {true, false}) {
            SCOPED_TRACE(split ? "two loads that share the list" : "one load that misses 1 GHz");
            STestKit kit(false, false);
            EbkHandle cal = 0;
            EbkAddCalibration(kit.kit, &cal);
            EbkSetParameter(cal, L"family", L"SOLT");
            kit.AddClass(cal, L"reflection", {kit.open});
            kit.AddClass(cal, L"reflection", {kit.shrt});
            const EbkHandle lo = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 0, 4e9);
            const EbkHandle hi = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 2e9, 20e9);
            if (split)
                kit.AddClass(cal, L"reflection", {lo, hi});
            else
                kit.AddClass(cal, L"reflection", {hi});
            CSweepParameters sweep = MakeListSweep(list);
            SCalParams params = kit.Params(&sweep, 1);
            CSinglePortCalibration sp(0, "one-port");
            if (!split) {
                EXPECT_EQ(sp.SetCalibration(&params, cal, true), -2);
                EXPECT_EQ(sp.SetCalibration(&params, cal, false), -1);
                continue;
            }
            [&] {
                ASSERT_EQ(sp.SetCalibration(&params, cal, true), 0);
                ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
                EXPECT_EQ(sp.GetStepCount(), 4u);
                sp.SetSweepParameters(sweep);
                const SErrorBox box(31);
                Measure(sp, sweep, box, 0);
                ASSERT_EQ(sp.Apply(false), 0);
                ExpectTerm(sp, "ed", 0, sweep, &SErrorBox::ed, box);
                ExpectTerm(sp, "er", 0, sweep, &SErrorBox::er, box);
                ExpectTerm(sp, "es", 0, sweep, &SErrorBox::es, box);
            }();
        }
    }
}

// A standard given by a table is known only over the table's frequencies, whatever range its record states
// (a kit written elsewhere, or a range typed wider after the file was read): beyond the table its end value
// would stand in for what the standard really does there.
TEST(OnePortCalibration, AStandardsTableBoundsItsRange)
{
    struct SCase {
        const char* name;
        std::vector<double> list;
        int expected;  // SetCalibration's check
    };
    const std::vector<SCase> cases = {
        {"sweep inside the table", {1.2e9, 1.5e9, 1.9e9}, 0},
        {"sweep on the table's ends", {1e9, 2e9}, 0},
        {"sweep beyond its upper end", {1.5e9, 4e9}, -2},
        {"sweep below its lower end", {0.5e9, 1.5e9}, -2},
        {"one frequency beyond it", {3e9}, -2},
        {"list out of order reaching beyond", {1.5e9, 4e9, 1.2e9}, -2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        STestKit kit(false, false);
        // An open measured from 1 to 2 GHz, its record claiming 0 to 30 GHz.
        const EbkHandle open = kit.AddStandard(STANDARD_OPEN, 0, 0, 0, 0, 0, 0, 30e9);
        ASSERT_EQ(EbkSetDataSize(open, 3, 3), 0);
        const double table[3][3] = {{1e9, 1.5e9, 2e9}, {0.99, 0.97, 0.95}, {-0.05, -0.1, -0.15}};
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                ASSERT_EQ(EbkSetDataValue(open, r, col, table[r][col]), 0);
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", {open});
        kit.AddClass(cal, L"reflection", {kit.shrt});
        kit.AddClass(cal, L"reflection", {kit.load});
        CSweepParameters sweep = MakeListSweep(c.list);
        SCalParams params = kit.Params(&sweep, 1);
        CSinglePortCalibration sp(0, "one-port");
        EXPECT_EQ(sp.SetCalibration(&params, cal, true), c.expected);

        // A thru measured over the same frequencies, its record claiming as much.
        const EbkHandle thru = kit.AddStandard(STANDARD_THRU, 0, 0, 0, 0, 0, 0, 30e9);
        ASSERT_EQ(EbkSetDataSize(thru, 9, 3), 0);
        for (int col = 0; col < 3; ++col) {
            ASSERT_EQ(EbkSetDataValue(thru, 0, col, table[0][col]), 0);
            ASSERT_EQ(EbkSetDataValue(thru, 3, col, 1.0), 0);  // S21
            ASSERT_EQ(EbkSetDataValue(thru, 5, col, 1.0), 0);  // S12
        }
        const EbkHandle transmission = kit.AddClass(cal, L"transmission", {thru});
        std::vector<int> found;
        int reversed = 0;
        EXPECT_EQ(SelectClassStandards(transmission, 0, STANDARD_THRU, &params, found, &reversed, 0), c.expected);
    }
}

// Two opens, each measured over half of the sweep, both records claiming the whole of it: each serves the
// points its table reaches, and the terms come out right over the whole sweep though either open really
// differs from its table's end value beyond it.
TEST(OnePortCalibration, TableStandardsThatEachReachPartOfTheSweepShareIt)
{
    STestKit kit(false, false);
    const auto tableOpen = [&](double f1, double f2, double phase) {
        const EbkHandle h = kit.AddStandard(STANDARD_OPEN, 0, 0, 0, 0, 0, 0, 30e9);
        EXPECT_EQ(EbkSetDataSize(h, 3, 2), 0);
        const double cells[3][2] = {{f1, f2}, {std::cos(phase), std::cos(phase + 0.3)}, {std::sin(phase), std::sin(phase + 0.3)}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(EbkSetDataValue(h, r, c, cells[r][c]), 0);
        return h;
    };
    const EbkHandle low = tableOpen(1e9, 2e9, -0.1), high = tableOpen(2e9, 4e9, -0.5);
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", {low, high});
    kit.AddClass(cal, L"reflection", {kit.shrt});
    kit.AddClass(cal, L"reflection", {kit.load});
    CSweepParameters sweep = MakeSweep(1e9, 4e9, 31);
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration sp(0, "one-port");
    ASSERT_EQ(sp.SetCalibration(&params, cal, true), 0);
    ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
    EXPECT_EQ(sp.GetStepCount(), 4u);
    sp.SetSweepParameters(sweep);
    const SErrorBox box(17);
    for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
        CCalibrationMeasurement* m = sp.GetMeasurement(k);
        m->SetPointCount(sweep.nFreqPoints);
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        const int std = m->GetStandard(-1);
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            cplx S[2][2];
            StandardS(std, f, S);
            // What the open really reflects beyond its table: not the end value the table holds there.
            const bool beyond = (std == low && f > 2e3) || (std == high && f < 2e3);
            const cplx g = beyond ? S[0][0] * std::polar(1.0, 1.0) : S[0][0];
            m->SetData(i, f, box.Reflection(g, f), box.ex(f), cplx(1, 0));
        }
        m->Commit();
    }
    ASSERT_EQ(sp.Apply(false), 0);
    ExpectTerm(sp, "ed", 0, sweep, &SErrorBox::ed, box);
    ExpectTerm(sp, "er", 0, sweep, &SErrorBox::er, box);
    ExpectTerm(sp, "es", 0, sweep, &SErrorBox::es, box);
}

// A kit of tens of thousands of classes whose standards, given by tables, each reach half of a sweep of 100,001
// points: each class is taken in time in proportion to its standards (the points were once walked class by class:
// 20,000 classes held the setup for nearly two minutes), and each still gets its two standards in the order of the
// points, on a rising sweep and on a list out of order.
TEST(OnePortCalibration, ManyClassesOfTablesThatEachReachHalfTheSweepAreSetUpAtOnce)
{
    constexpr int kClasses = 40000;
    constexpr unsigned kPoints = 100001;
    STestKit kit(false, false);
    const auto table = [&](int type, double f1, double f2) {
        const EbkHandle h = kit.AddStandard(type, 0, 0, 0, 0, 0, 0, 30e9);
        EXPECT_EQ(EbkSetDataSize(h, 3, 2), 0);
        const double cells[3][2] = {{f1, f2}, {type == STANDARD_LOAD ? 0 : 1, type == STANDARD_LOAD ? 0 : 1}, {0, 0}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(EbkSetDataValue(h, r, c, cells[r][c]), 0);
        return h;
    };
    const int kinds[3] = {STANDARD_OPEN, STANDARD_SHORT, STANDARD_LOAD};
    EbkHandle low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = table(kinds[k], 1e9, 2e9);
        high[k] = table(kinds[k], 2e9, 4e9);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    std::vector<EbkHandle> classes;
    for (int c = 0; c < kClasses; ++c)
        classes.push_back(kit.AddClass(cal, L"reflection", {high[c % 3], low[c % 3]}));
    std::vector<double> hz(kPoints);
    for (unsigned i = 0; i < kPoints; ++i)
        hz[i] = 1e9 + 3e9 * i / (kPoints - 1);
    std::vector<double> falling(hz.rbegin(), hz.rend());
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list);
        CSweepParameters sweep = list ? MakeListSweep(falling) : MakeSweep(1e9, 4e9, kPoints);
        SCalParams params = kit.Params(&sweep, 1);
        CSinglePortCalibration sp(0, "one-port");
        ASSERT_EQ(sp.SetCalibration(&params, cal, true), 0);
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        // The first point of a falling list lies in the upper table's part.
        std::vector<int> found;
        ASSERT_EQ(SelectClassStandards(classes[kClasses - 1], 0, kinds[(kClasses - 1) % 3], &params, found, nullptr, 0), 0);
        const int k = (kClasses - 1) % 3;
        const std::vector<int> expected = list ? std::vector<int>{high[k], low[k]} : std::vector<int>{low[k], high[k]};
        EXPECT_EQ(found, expected);
    }
}

TEST(OnePortCalibration, AMissingPointKeepsTheGoodCalibrationAndAFailedFitCompletesWithoutItsPoints)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 6e9, 51);
    CSinglePortCalibration cal(0, "one-port");
    SCalParams params = kit.Params(&sweep, 1);
    const SErrorBox box(3);
    ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
    cal.SetSweepParameters(sweep);
    Measure(cal, sweep, box, 0);
    ASSERT_EQ(cal.Apply(false), 0);
    pugi::xml_document before;
    cal.Serialize(before);
    std::ostringstream a;
    before.save(a);

    struct SFault {
        const char* what;
        int expected;
        std::function<bool(CCalibrationMeasurement*, unsigned)> skip;
        std::function<void(CCalibrationMeasurement*)> spoil;
        EbkHandle noModel = 0;  // a standard whose model the kit cannot give once it is measured
    };
    const SFault faults[] = {
        {"two standards miss a point (-2)", -2,
         [&](CCalibrationMeasurement* m, unsigned i) { return i == 30 && m->GetStandard(-1) != kit.open && m->GetStandard(-1) != kit.shrt; },
         nullptr},
        {"a non-finite reading makes the fit fail (-1)", -1, nullptr,
         [](CCalibrationMeasurement* m) {
             m->SetPointCount(m->Size());
             m->SetCurrentAveragingPassCount(0);
             m->Revert();
             m->SetData(40, 1000, cplx(INFINITY, 0), 0, 1);
             m->Commit();
         }},
        {"a standard without a model fails the fit (-1), its error shown once", -1, nullptr, nullptr, kit.shrt},
    };
    for (const SFault& f : faults) {
        SCOPED_TRACE(f.what);
        CSweepParameters other = MakeSweep(2e8, 3e9, 51);  // a new measurement on another sweep
        ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
        cal.SetSweepParameters(other);
        Measure(cal, other, SErrorBox(99), 0, f.skip ? f.skip : [](CCalibrationMeasurement*, unsigned) { return false; });
        if (f.spoil)
            f.spoil(cal.GetMeasurement(0));
        SCountingDialogs dialogs;
        StandardRecord kept{};
        if (f.noModel) {
            ASSERT_EQ(EbkGetStandardParams(f.noModel, &kept), EBK_OK);
            StandardRecord broken = kept;
            broken.Z0 = 0;
            ASSERT_EQ(EbkSetStandardParams(f.noModel, &broken), EBK_OK);
        }
        EXPECT_EQ(cal.Apply(true), f.expected);
        EXPECT_EQ(cal.Apply(false), f.expected);
        if (f.noModel) {
            EXPECT_EQ(dialogs.errors, 2u) << "one message per Apply, not one per point";
            ASSERT_EQ(EbkSetStandardParams(f.noModel, &kept), EBK_OK);
        }
        EXPECT_EQ(cal.GetCorrectionMask(), CORR_S11);
        if (f.expected == -2) {
            // A point without its standards: nothing can be stored, the good calibration stays.
            pugi::xml_document after;
            cal.Serialize(after);
            std::ostringstream b;
            after.save(b);
            EXPECT_EQ(a.str(), b.str());
            EXPECT_EQ(cal.GetCalSweep().nFreqStart, sweep.nFreqStart);
            continue;
        }
        // A failed fit completes the calibration with the terms as computed: the failed points have none.
        EXPECT_EQ(cal.GetCalSweep().nFreqStart, other.nFreqStart);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        const CErrorFactor* er = cal.GetErrorFactor("er", 0);
        ASSERT_EQ(er->Size(), std::size_t(other.nFreqPoints));
        for (std::size_t i = 0; i < er->Size(); ++i) {
            const bool failed = f.noModel || i == 40;
            EXPECT_EQ(std::isfinite(std::abs(er->Value(i))), !failed) << i;
        }
        // Put back the good calibration for the next fault.
        ASSERT_EQ(cal.Deserialize(before.child("calibration")), 0);
    }
}

TEST(ResponseCalibration, ReflectionAndTransmissionRecoverTheirTerms)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 12e9, kPoints);
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        const SErrorBox box(21 + port, false);
        SCalParams params = kit.Params(&sweep, port + 1);

        CResponseReflectionCalibration rr(port, "rr");
        ASSERT_EQ(rr.SetCalibration(&params, kit.response, true), 0);
        rr.GetOptionList()->GetOption("Согласованная нагрузка")->Value = true;  // directivity from the load
        ASSERT_EQ(rr.SetCalibration(&params, kit.response, false), 0);
        ASSERT_EQ(rr.GetStepCount(), 3u);
        rr.SetSweepParameters(sweep);
        Measure(rr, sweep, box, port);
        ASSERT_TRUE(rr.AllMeasured());
        ASSERT_EQ(rr.Apply(false), 0);
        ExpectTerm(rr, "er", port, sweep, &SErrorBox::er, box);
        ExpectTerm(rr, "ed", port, sweep, &SErrorBox::ed, box);

        params.Port = 0;
        CResponseTransmissionCalibration rt(port, "rt");
        ASSERT_EQ(rt.SetCalibration(&params, kit.response, true), 0);
        rt.GetOptionList()->GetOption("Измерение на изоляцию")->Value = true;
        ASSERT_EQ(rt.SetCalibration(&params, kit.response, false), 0);
        ASSERT_EQ(rt.GetStepCount(), 2u);  // thru, isolation
        rt.SetSweepParameters(sweep);
        Measure(rt, sweep, box, port);
        ASSERT_EQ(rt.Apply(false), 0);
        ExpectTerm(rt, "et", port, sweep, &SErrorBox::et, box);
        ExpectTerm(rt, "ex", port, sweep, &SErrorBox::ex, box);

        const unsigned rows = 200;
        const std::vector<double> freqs = MixedFrequencies(sweep, rows);
        STestMatrix data(rows);
        std::mt19937 g(5);
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        const unsigned c = 6 * unsigned(port);
        std::vector<cplx> g11(rows), s21(rows);
        for (unsigned r = 0; r < rows; ++r) {
            g11[r] = {u(g), u(g)};
            s21[r] = {u(g), u(g)};
            data.cols[0][r] = freqs[r];
            data.Set(r, c + 1, box.Reflection(g11[r], freqs[r]));
            data.Set(r, c + 3, box.ex(freqs[r]) + box.et(freqs[r]) * s21[r]);
        }
        rr.DoProcessData(&data.view, port);
        rt.DoProcessData(&data.view, port);
        double worst = 0;
        for (unsigned r = 0; r < rows; ++r)
            worst = std::max({worst, RelErr(data.Get(r, c + 1), g11[r]), RelErr(data.Get(r, c + 3), s21[r])});
        EXPECT_LT(worst, kTol);
    }
}

// A point that the isolation step did not measure has no leakage term (0); the others keep theirs, and the
// calibration is completed.
TEST(ResponseCalibration, AnIsolationPointNotMeasuredHasNoLeakage)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 12e9, kPoints);
    const SErrorBox box(23, false);
    SCalParams params = kit.Params(&sweep, 1);
    params.Port = 0;
    CResponseTransmissionCalibration rt(0, "rt");
    ASSERT_EQ(rt.SetCalibration(&params, kit.response, true), 0);
    rt.GetOptionList()->GetOption("Измерение на изоляцию")->Value = true;
    ASSERT_EQ(rt.SetCalibration(&params, kit.response, false), 0);
    rt.SetSweepParameters(sweep);
    Measure(rt, sweep, box, 0, [](CCalibrationMeasurement* m, unsigned i) { return i == 7 && m->GetName() == "isolation"; });
    ASSERT_EQ(rt.Apply(false), 0);
    EXPECT_EQ(rt.GetCorrectionMask(), CORR_S21);
    const CErrorFactor* ex = rt.GetErrorFactor("ex", 0);
    ASSERT_EQ(ex->Size(), std::size_t(kPoints));
    EXPECT_EQ(ex->Value(7), cplx(0));
    EXPECT_NEAR(std::abs(ex->Value(8) - box.ex(rt.GetFrequencies()[8])), 0, 1e-9);
}

TEST(ResponseCalibration, OptionRulesKeepOneSideChosen)
{
    CResponseReflectionCalibration rr(0, "rr");
    CCalibrationOptionList* o = rr.GetOptionList();
    SOption* open = o->GetOption("Нагрузка ХХ");
    SOption* shrt = o->GetOption("Нагрузка КЗ");
    SOption* arb = o->GetOption("Произвольная нагрузка");
    ASSERT_TRUE(open && shrt && arb);
    arb->Value = true;
    rr.OptionChanged(arb);
    EXPECT_FALSE(open->Value || shrt->Value);
    arb->Value = false;
    rr.OptionChanged(arb);
    EXPECT_TRUE(arb->Value);  // unchecking it directly leaves it checked
    open->Value = true;
    rr.OptionChanged(open);
    EXPECT_FALSE(arb->Value);
    open->Value = false;  // neither open nor short: the changed one is checked again
    rr.OptionChanged(open);
    EXPECT_TRUE(open->Value);
}

// The sides shown are what the kit holds: a side ticked with one kit that the next kit lacks leaves the page
// with none of the others ticked. The page then showed nothing ticked, the run measured only the load and ended
// in an assertion without a calibration; it now takes the first side the kit offers (or the arbitrary load).
TEST(ResponseCalibration, AKitWithoutTheTickedSideOffersOneItHolds)
{
    STestKit kit;
    EbkHandle shortOnly = 0, loadOnly = 0;
    EbkAddCalibration(kit.kit, &shortOnly);
    EbkSetParameter(shortOnly, L"family", L"Response");
    kit.AddClass(shortOnly, L"reflection", {kit.shrt});
    kit.AddClass(shortOnly, L"reflection", {kit.load});
    EbkAddCalibration(kit.kit, &loadOnly);
    EbkSetParameter(loadOnly, L"family", L"Response");
    kit.AddClass(loadOnly, L"reflection", {kit.load});
    CSweepParameters sweep = MakeSweep(1e8, 2e9, 11);
    struct SCase {
        const char* what;
        EbkHandle next;
        const char* ticked;  // the side ticked on the page that comes back
        unsigned steps;
    } cases[] = {
        {"the next kit has a short, not the open", shortOnly, "Нагрузка КЗ", 2},
        {"the next kit has neither", loadOnly, "Произвольная нагрузка", 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CResponseReflectionCalibration rr(0, "rr");
        CCalibrationOptionList* o = rr.GetOptionList();
        SCalParams params = kit.Params(&sweep, 1);
        ASSERT_EQ(rr.SetCalibration(&params, kit.response, true), 0);
        o->GetOption("Нагрузка КЗ")->Value = false;  // the open alone, with the load
        rr.OptionChanged(o->GetOption("Нагрузка КЗ"));
        o->GetOption("Согласованная нагрузка")->Value = true;
        ASSERT_TRUE(o->GetOption("Нагрузка ХХ")->Value);
        ASSERT_EQ(rr.SetCalibration(&params, c.next, true), 0);
        for (const char* side : {"Нагрузка ХХ", "Нагрузка КЗ", "Произвольная нагрузка"}) {
            SOption* option = o->GetOption(side);
            EXPECT_EQ(option->visible && option->Value, std::string(side) == c.ticked) << side;
        }
        const unsigned long reports = AssertReportCount();
        ASSERT_EQ(rr.SetCalibration(&params, c.next, false), 0);
        EXPECT_EQ(rr.GetStepCount(), c.steps);
        rr.SetSweepParameters(sweep);
        Measure(rr, sweep, SErrorBox(3, false), 0);
        EXPECT_EQ(rr.Apply(false), 0);
        EXPECT_EQ(rr.GetCorrectionMask(), CORR_S11);
        EXPECT_EQ(AssertReportCount(), reports);
    }
}

TEST(ResponseCalibration, ArbitraryReflectionNormalisesToThatMeasurement)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 2e9, 11);
    CResponseReflectionCalibration rr(0, "rr");
    SCalParams params = kit.Params(&sweep, 1);
    ASSERT_EQ(rr.SetCalibration(&params, kit.response, true), 0);
    SOption* arb = rr.GetOptionList()->GetOption("Произвольная нагрузка");
    arb->Value = true;
    rr.OptionChanged(arb);
    ASSERT_EQ(rr.SetCalibration(&params, kit.response, false), 0);
    ASSERT_EQ(rr.GetStepCount(), 1u);
    rr.SetSweepParameters(sweep);
    Measure(rr, sweep, SErrorBox(1, false), 0);
    ASSERT_EQ(rr.Apply(false), 0);
    // er is the measured reflection, ed 0: the same measurement corrects to 1.
    STestMatrix data(1);
    data.cols[0][0] = double(sweep.GetFreq(4)) * 1e-6;
    const cplx raw = SErrorBox(1, false).Reflection(0.0, data.cols[0][0]);
    data.Set(0, 1, raw);
    rr.DoProcessData(&data.view, DATA_PORT1);
    EXPECT_LT(std::abs(data.Get(0, 1) - cplx(1, 0)), 1e-12);
}

TEST(EnhancedResponseCalibration, RecoversSixTermsAndCorrectsBothDirections)
{
    STestKit kit(false, true);  // open, short, load and an isolation class
    CSweepParameters sweep = MakeSweep(3e8, 9e9, kPoints);
    for (int port = 0; port < 2; ++port) {
        for (int reciprocal = 0; reciprocal < 2; ++reciprocal) {
            SCOPED_TRACE(testing::Message() << "port " << port << " reciprocal " << reciprocal);
            const SErrorBox box(31 + port);
            CEnhancedResponseCalibration er(port, "er");
            SCalParams params = kit.Params(&sweep, 0);
            ASSERT_EQ(er.SetCalibration(&params, kit.solt, true), 0);
            // Guided mode with an isolation class: the isolation option is offered checked; the load then
            // serves as third one-port standard through the isolation measurement.
            ASSERT_TRUE(er.GetOptionList()->GetOption("Измерение на изоляцию")->Value);
            er.GetOptionList()->GetOption("Коррекция для взаимных устройств")->Value = reciprocal != 0;
            ASSERT_EQ(er.SetCalibration(&params, kit.solt, false), 0);
            ASSERT_EQ(er.GetStepCount(), 4u);  // open, short, isolation (load), thru
            er.SetSweepParameters(sweep);
            Measure(er, sweep, box, port);
            ASSERT_TRUE(er.AllMeasured());
            ASSERT_EQ(er.Apply(false), 0);
            EXPECT_EQ(er.GetCorrectionMask(), port == 0 ? (CORR_S11 | CORR_S21) : (CORR_S22 | CORR_S12));
            ExpectTerm(er, "ed", port, sweep, &SErrorBox::ed, box);
            ExpectTerm(er, "er", port, sweep, &SErrorBox::er, box);
            ExpectTerm(er, "es", port, sweep, &SErrorBox::es, box);
            ExpectTerm(er, "ex", port, sweep, &SErrorBox::ex, box);
            ExpectTerm(er, "et", port, sweep, &SErrorBox::et, box);
            ExpectTerm(er, "el", port, sweep, &SErrorBox::el, box);

            // A device matched at its far port: unilateral (S12 = 0), or reciprocal with the option on.
            const unsigned rows = 200;
            const std::vector<double> freqs = MixedFrequencies(sweep, rows);
            STestMatrix data(rows);
            std::mt19937 g(17);
            std::uniform_real_distribution<double> u(-0.7, 0.7);
            const unsigned c = 6 * unsigned(port);
            std::vector<cplx> sbb(rows), stb(rows);
            for (unsigned r = 0; r < rows; ++r) {
                sbb[r] = {u(g), u(g)};
                stb[r] = {u(g), u(g)};
                cplx S[2][2];
                S[port][port] = sbb[r];
                S[1 - port][1 - port] = 0;
                S[1 - port][port] = stb[r];
                S[port][1 - port] = reciprocal ? stb[r] : 0;
                cplx m11, m21;
                box.TwoPort(S, port, freqs[r], m11, m21);
                data.cols[0][r] = freqs[r];
                data.Set(r, c + 1, m11);
                data.Set(r, c + 3, m21);
            }
            er.DoProcessData(&data.view, port);
            double worst = 0;
            for (unsigned r = 0; r < rows; ++r)
                worst = std::max({worst, RelErr(data.Get(r, c + 1), sbb[r]), RelErr(data.Get(r, c + 3), stb[r])});
            EXPECT_LT(worst, kTol);
        }
    }
}

// The isolation box is offered only with a kit whose variant has an isolation standard for the port. It was
// shown with any kit: ticked there, the setup asserted and (after a variant that had one) left that load out of
// the steps, so that the calibration measured as asked could not be completed.
TEST(EnhancedResponseCalibration, IsolationIsOfferedOnlyWithAnIsolationStandard)
{
    STestKit kit(false, true);
    EbkHandle noIsolation = 0;
    EbkAddCalibration(kit.kit, &noIsolation);
    EbkSetParameter(noIsolation, L"family", L"SOLT");
    for (EbkHandle h : {kit.open, kit.shrt, kit.load})
        kit.AddClass(noIsolation, L"reflection", {h});
    kit.AddClass(noIsolation, L"transmission", {kit.thru});
    CSweepParameters sweep = MakeSweep(3e8, 9e9, 21);
    for (const bool variantBefore : {false, true}) {
        SCOPED_TRACE(variantBefore ? "after the variant with isolation" : "the variant alone");
        CEnhancedResponseCalibration er(0, "er");
        SCalParams params = kit.Params(&sweep, 0);
        SOption* isolation = er.GetOptionList()->GetOption("Измерение на изоляцию");
        if (variantBefore) {
            ASSERT_EQ(er.SetCalibration(&params, kit.solt, true), 0);
            EXPECT_TRUE(isolation->visible);
        }
        ASSERT_EQ(er.SetCalibration(&params, noIsolation, true), 0);
        EXPECT_FALSE(isolation->visible);
        isolation->Value = true;  // as a script might set it
        const unsigned long reports = AssertReportCount();
        ASSERT_EQ(er.SetCalibration(&params, noIsolation, false), 0);
        EXPECT_EQ(AssertReportCount(), reports);
        EXPECT_EQ(er.GetStepCount(), 4u);  // open, short, load, thru
        er.SetSweepParameters(sweep);
        Measure(er, sweep, SErrorBox(31), 0);
        EXPECT_EQ(er.Apply(false), 0);
        EXPECT_EQ(er.GetCorrectionMask(), CORR_S11 | CORR_S21);
    }
}

TEST(EnhancedResponseCalibration, SevenColumnMatrixAndMissingThruPoint)
{
    STestKit kit(false, false);
    CSweepParameters sweep = MakeSweep(3e8, 3e9, 21);
    SErrorBox box(41);
    box.ex0 = box.ex1 = 0;  // no isolation measured: the calibration takes ex = 0
    CEnhancedResponseCalibration er(1, "er");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(er.SetCalibration(&params, kit.solt, false), 0);
    er.SetSweepParameters(sweep);
    Measure(er, sweep, box, 1, [](CCalibrationMeasurement* m, unsigned i) { return m->GetName() == "transmission" && i == 7; });
    EXPECT_EQ(er.Apply(false), -2);
    EXPECT_EQ(er.GetCorrectionMask(), 0);
    Measure(er, sweep, box, 1);
    ASSERT_EQ(er.Apply(false), 0);

    // The factory form: a single-port block of 7 columns is corrected at columns 1 to 4 whatever the port.
    STestMatrix data(1, 7);
    const double f = double(sweep.GetFreq(3)) * 1e-6;
    cplx S[2][2] = {{0, 0}, {0, 0}};
    S[1][1] = {0.2, 0.1};
    S[0][1] = {0.5, -0.5};
    cplx m11, m21;
    box.TwoPort(S, 1, f, m11, m21);
    data.cols[0][0] = f;
    data.Set(0, 1, m11);
    data.Set(0, 3, m21);
    er.DoProcessData(&data.view, DATA_PORT2);
    EXPECT_LT(RelErr(data.Get(0, 1), S[1][1]), kTol);
    EXPECT_LT(RelErr(data.Get(0, 3), S[0][1]), kTol);
    er.DoProcessData(&data.view, DATA_PORT1);  // port-1 data is not for "ER2"
    EXPECT_LT(RelErr(data.Get(0, 1), S[1][1]), kTol);
}

TEST(Corrections, ValuesThatAreNotFiniteBecomeZeroAndAreLoggedOnce)
{
    // With g++ a complex division by zero gives infinity, not NaN: both must be caught.
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 2e9, 11);
    CSinglePortCalibration cal(0, "one-port");
    SCalParams params = kit.Params(&sweep, 1);
    ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
    cal.SetSweepParameters(sweep);
    Measure(cal, sweep, SErrorBox(2), 0);
    ASSERT_EQ(cal.Apply(false), 0);
    cal.GetErrorFactor("er", 0)->re.assign(11, 0.0);
    cal.GetErrorFactor("er", 0)->im.assign(11, 0.0);
    cal.GetErrorFactor("es", 0)->re.assign(11, 0.0);
    cal.GetErrorFactor("es", 0)->im.assign(11, 0.0);
    int logged = 0;
    const int id = SubscribeLog([&](const std::string& t) { logged += t.find("Некорректные") != std::string::npos; });
    STestMatrix data(3);
    for (unsigned r = 0; r < 3; ++r) {
        data.cols[0][r] = 100;
        data.Set(r, 1, {0.3, 0.1});
    }
    cal.DoProcessData(&data.view, DATA_PORT1);
    UnsubscribeLog(id);
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_EQ(data.Get(r, 1), cplx(0, 0));
    EXPECT_EQ(logged, 1);
}
