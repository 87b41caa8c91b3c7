// The two-port (SOLT) calibration against synthetic analysers: defined flush and non-flush thrus, isolation,
// unknown thru with switch terms, adapter removal and adapter characterisation; the twelve-term correction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "CalLibrary.h"
#include "Calibration2Port.h"
#include "ConversionZ.h"
#include "SinglePortCalibration.h"
#include "Folders.h"
#include "Log.h"
#include "SvFolders.h"
#include "Touchstone.h"
#include "TwoPortModel.h"

namespace {

constexpr double kTol = 1e-9;

// The test kit with the two-port calibrations these tests need.
struct STwoPortKit : STestKit {
    EbkHandle flush = 0, load2 = 0;
    EbkHandle soltFlush = 0, soltIsol = 0, soltNoThru = 0, soltUnknownIsol = 0;
    STwoPortKit() : STestKit(true, false)
    {
        flush = AddStandard(STANDARD_THRU, 0, 0, 0, 0, 0);
        load2 = AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
        soltFlush = Solt(true, false);
        AddClass(soltFlush, L"transmission", {flush});
        soltIsol = Solt(true, true);
        AddClass(soltIsol, L"transmission", {thru});
        soltNoThru = Solt(true, false);
        soltUnknownIsol = Solt(true, true);
    }
    EbkHandle Solt(bool load, bool isolation)
    {
        EbkHandle c = 0;
        EbkAddCalibration(kit, &c);
        EbkSetParameter(c, L"family", L"SOLT");
        AddClass(c, L"reflection", {open});
        AddClass(c, L"reflection", {shrt});
        if (load)
            AddClass(c, L"reflection", {this->load});
        if (isolation)
            AddClass(c, L"isolation", {this->load, load2});
        return c;
    }
};

std::vector<double> GridFrequencies(const CSweepParameters& sweep)
{
    std::vector<double> f;
    for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
        f.push_back(double(sweep.GetFreq(i)) * 1e-6);
    return f;
}

std::string XmlText(const pugi::xml_node& n)
{
    std::ostringstream o;
    n.print(o);
    return o.str();
}

// A reciprocal, slightly mismatched two-port of linear phase as the unknown thru.
void UnknownThru(double f, cplx S[2][2])
{
    const cplx t = 0.92 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 60e-12));
    S[0][0] = cplx(0.1, 0.05) + cplx(0, 0.02) * (f / 1e4);
    S[1][1] = cplx(0.03, -0.07);
    S[1][0] = S[0][1] = t;
}

// Rewrites point i of a committed measurement with its reference ratio replaced.
void SetRefRatio(CCalibrationMeasurement* m, unsigned i, const cplx& rho)
{
    const cplx refl = m->Reflection(i), trans = m->Transmission(i);
    const double f = m->GetFrequency(int(i));
    m->SetCurrentAveragingPassCount(0);
    m->Revert();
    m->SetData(i, f, refl, trans, rho);
    m->Commit();
}

// Fills an adapter-removal calibration: its second-configuration steps see the adapter on port 2.
void MeasureWithTheAdapterMoved(CTwoPortCalibration& cal, const CSweepParameters& sweep, const STwoPortBox& onPort1,
                                const STwoPortBox& onPort2)
{
    cal.SetSweepParameters(sweep);
    const auto& second = cal.GetReflections2();
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement* m) -> const STwoPortBox& {
        const bool secondConfiguration = std::find(second.begin(), second.end(), m) != second.end() ||
                                         m == cal.GetThru2(0) || m == cal.GetThru2(1);
        return secondConfiguration ? onPort2 : onPort1;
    });
}

// A root of this process's own under the program's: tests run side by side (ctest -j) each write the one
// adapter file of their root.
struct SEnvRoot {
    std::string previous, own;
    SEnvRoot()
    {
        const char* r = std::getenv("SARVENA_ROOT");
        previous = r && *r ? r : testing::TempDir() + "/twoport_root";
        own = previous + "/run_" + std::to_string(getpid());
        setenv("SARVENA_ROOT", own.c_str(), 1);
    }
    ~SEnvRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
        setenv("SARVENA_ROOT", previous.c_str(), 1);
    }
};

}  // namespace

TEST(TwoPortCalibration, DefinedThruRecoversTwelveTermsCorrectsAndRoundTrips)
{
    STwoPortKit kit;
    struct SCase {
        const char* what;
        EbkHandle kitCal;
        bool isolation;
        unsigned steps;
    } cases[] = {
        {"non-flush lossy thru, four standards per port", kit.solt, false, 9},
        {"flush thru, three standards per port", kit.soltFlush, false, 7},
        {"non-flush thru with isolation on two loads", kit.soltIsol, true, 6},
    };
    unsigned seed = 100;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSweepParameters sweep = MakeSweep(1e8, 18e9, 401);
        const STwoPortBox box(++seed, true, c.isolation);
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, c.kitCal, true), 0);
        EXPECT_EQ(cal.GetIsolationOption()->visible, c.isolation);
        EXPECT_FALSE(cal.GetUnknownAdapterOption()->Value);
        cal.GetIsolationOption()->Value = c.isolation;
        ASSERT_EQ(cal.SetCalibration(&params, c.kitCal, false), 0);
        ASSERT_EQ(cal.GetStepCount(), c.steps);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        ASSERT_TRUE(cal.AllMeasured());
        EXPECT_EQ(cal.Apply(true), 0);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        EXPECT_LT(TermError(cal, box, sweep), kTol);

        SDeviceRows dev(box, MixedFrequencies(sweep, 300), seed);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        bool kept = false;
        EXPECT_LT(dev.Worst(&kept), kTol);
        EXPECT_TRUE(kept);
        EXPECT_TRUE(cal.IsInterpolated());

        pugi::xml_document doc;
        ASSERT_EQ(cal.Serialize(doc), 0);
        CTwoPortCalibration back("back");
        ASSERT_EQ(back.Deserialize(doc.child("calibration")), 0);
        EXPECT_EQ(back.GetCorrectionMask(), 15);
        for (unsigned i = 0; i < sweep.nFreqPoints; i += 50)
            EXPECT_EQ(StoredTerms(back, i), StoredTerms(cal, i));
        pugi::xml_document again;
        back.Serialize(again);
        EXPECT_EQ(XmlText(again), XmlText(doc));
    }
}

TEST(TwoPortCalibration, AMissingPointKeepsTheOldTermsAndAFailedFitCompletesWithoutItsPoints)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 6e9, 61);
    const STwoPortBox box(7, true, false);
    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    cal.SetSweepParameters(sweep);
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
    ASSERT_EQ(cal.Apply(false), 0);
    pugi::xml_document before;
    cal.Serialize(before);

    struct SFault {
        const char* what;
        int expected;
        std::function<bool(CCalibrationMeasurement*, unsigned)> skip;
        bool spoil;
        EbkHandle noModel = 0;  // a standard whose model the kit cannot give once it is measured
    } faults[] = {
        {"a thru point not measured", -2, [](CCalibrationMeasurement* m, unsigned i) { return i == 20 && m->GetName() == "transmission"; }, false},
        {"a standard of port 2 missing at a point", -2,
         [&](CCalibrationMeasurement* m, unsigned i) { return i == 13 && m->GetPort() == 1 && m->GetStandard(-1) == kit.load; }, false},
        {"a reading that is not finite", -1, nullptr, true},
        {"a reflection standard without a model", -1, nullptr, false, kit.load},
        {"a thru without a model", -1, nullptr, false, kit.flush},
    };
    // On another sweep of another size, and of the same size (the solution's storage is then that of the last
    // Apply, not the stored terms).
    for (unsigned points : {31u, 61u}) {
        for (const SFault& f : faults) {
            SCOPED_TRACE(f.what + std::string(", points ") + std::to_string(points));
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
            CSweepParameters other = MakeSweep(2e8, 3e9, points);
            cal.SetSweepParameters(other);
            MeasureTwoPort(cal, other, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, nullptr, f.skip);
            if (f.spoil) {
                CCalibrationMeasurement* m = cal.GetMeasurement(0);
                m->SetCurrentAveragingPassCount(0);
                m->Revert();
                m->SetData(5, m->GetFrequency(5), cplx(INFINITY, 0), 0, 0);
                m->Commit();
            }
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
                ASSERT_EQ(EbkSetStandardParams(f.noModel, &kept), EBK_OK);
            }
            if (f.expected == -2) {
                // A point without its standards: nothing can be stored; the old terms and the measurements stay.
                EXPECT_GT(cal.GetMeasurementCount(), 0u);
                pugi::xml_document after;
                cal.Serialize(after);
                EXPECT_EQ(XmlText(after), XmlText(before));
                continue;
            }
            // A failed fit completes the calibration with the terms as computed: the failed points have none.
            EXPECT_EQ(cal.GetMeasurementCount(), 0u);
            EXPECT_EQ(cal.GetCorrectionMask(), 15);
            EXPECT_EQ(cal.GetFrequencies().size(), std::size_t(points));
            const CErrorFactor* et = cal.GetErrorFactor("et", 0);
            const CErrorFactor* ed = cal.GetErrorFactor("ed", 0);
            for (unsigned i = 0; i < points; ++i) {
                const bool failed = f.noModel || i == 5;
                EXPECT_EQ(std::isfinite(std::abs(et->Value(i))), !failed) << i;
                if (!failed) {
                    EXPECT_NEAR(std::abs(ed->Value(i) - box.Terms(0, cal.GetFrequencies()[i]).ed), 0, 1e-6) << i;
                }
            }
            if (!f.noModel) {
                // The failed point's own rows alone go without correction (0); its neighbours are corrected.
                SDeviceRows dev(box, cal.GetFrequencies(), 3);
                cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
                for (unsigned r = 0; r < points; ++r)
                    for (const unsigned c : {1u, 3u, 7u, 9u}) {
                        const cplx want = r == 5 ? cplx(0) : dev.truth[r][c == 1 ? 0 : c == 3 ? 1 : c == 9 ? 2 : 3];
                        EXPECT_LE(std::abs(dev.data.Get(r, c) - want), 1e-6) << r << ", column " << c;
                    }
            }
            ASSERT_EQ(cal.Deserialize(before.child("calibration")), 0);  // the old terms for the next fault
        }
    }
}

TEST(TwoPortCalibration, UnknownThruWithSwitchTermsRecoversTheTerms)
{
    STwoPortKit kit;
    for (const bool isolation : {false, true}) {
        SCOPED_TRACE(isolation ? "with isolation" : "without isolation");
        CSweepParameters sweep = MakeSweep(1e8, 18e9, 401);
        const STwoPortBox box(isolation ? 21 : 22, false, isolation);
        CTwoPortCalibration cal("tp");
        const EbkHandle kc = isolation ? kit.soltUnknownIsol : kit.soltNoThru;
        SCalParams params = kit.Params(&sweep, 0);
        // No thru in the kit: the unknown thru is chosen and cannot be unchosen.
        ASSERT_EQ(cal.SetCalibration(&params, kc, true), 0);
        EXPECT_TRUE(cal.GetUnknownAdapterOption()->Value);
        EXPECT_TRUE(cal.GetUnknownAdapterOption()->disabled);
        cal.GetIsolationOption()->Value = isolation;
        ASSERT_EQ(cal.SetCalibration(&params, kc, false), 0);
        ASSERT_NE(cal.GetThru(0), nullptr);
        EXPECT_EQ(cal.GetThru(0)->GetName(), "transmission_unknown_adapter");
        EXPECT_EQ(cal.GetThru(1)->GetStandard(-1), 0);
        EXPECT_EQ(cal.GetStepCount(), isolation ? 6u : 7u);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, UnknownThru);
        ASSERT_TRUE(cal.AllMeasured());
        EXPECT_EQ(cal.Apply(true), 0);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, box, sweep), kTol);
        // The eight-term terms are not linear in frequency: the device is measured on the grid.
        SDeviceRows dev(box, GridFrequencies(sweep), 3);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        EXPECT_LT(dev.Worst(), kTol);
    }
}

// Without a frequency step nothing tells the sign of the unknown thru's transmission: not even the kit's thru,
// which is not the thru measured (a 150 ps adapter in place of the kit's flush thru gave S21 and S12 of the
// wrong sign at 3.5, 5 and 8 GHz). Nothing is offered, and the reason is told.
TEST(TwoPortCalibration, UnknownThruWithoutAFrequencyStepIsRefusedEvenWithTheKitsThru)
{
    STwoPortKit kit;
    const SUnknown adapter = [](double f, cplx S[2][2]) {
        S[0][0] = S[1][1] = cplx(0.02, 0.01);
        S[0][1] = S[1][0] = 0.98 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 150e-12));
    };
    for (const double hz : {1e9, 2.5e9, 3.5e9, 5e9, 8e9})
        for (const unsigned points : {1u, 3u})
            for (const bool model : {true, false}) {
                SCOPED_TRACE(::testing::Message() << hz << " Hz, " << points << " points, "
                                                  << (model ? "kit with a thru" : "kit without a thru"));
                CSweepParameters sweep = MakeSweep(hz, hz, points);  // every point at the same frequency
                const STwoPortBox box(31, false, false);
                CTwoPortCalibration cal("tp");
                SCalParams params = kit.Params(&sweep, 0);
                const EbkHandle kc = model ? kit.solt : kit.soltNoThru;
                ASSERT_EQ(cal.SetCalibration(&params, kc, true), 0);
                cal.GetUnknownAdapterOption()->Value = true;
                ASSERT_EQ(cal.SetCalibration(&params, kc, false), 0);
                cal.SetSweepParameters(sweep);
                MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; },
                               model ? adapter : SUnknown(UnknownThru));
                EXPECT_EQ(cal.Apply(true), APPLY_REFUSED);
                EXPECT_NE(cal.GetApplyNote().find("двух разных частот"), std::string::npos) << cal.GetApplyNote();
                EXPECT_EQ(cal.Apply(false), APPLY_REFUSED);
                EXPECT_EQ(cal.GetCorrectionMask(), 0);
                EXPECT_GT(cal.GetMeasurementCount(), 0u);  // kept: the user measures again over a band
            }
}

namespace {
// The bare test set with a matched 30 ps adapter (|S21| 0.95) on port 1, and with it on port 2.
std::pair<STwoPortBox, STwoPortBox> WithMatchedAdapter(const STwoPortBox& bare)
{
    auto adapter = [](double f, cplx A[2][2]) {
        A[0][0] = A[1][1] = 0;
        A[0][1] = A[1][0] = 0.95 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 30e-12));
    };
    std::pair<STwoPortBox, STwoPortBox> boxes{bare, bare};
    boxes.first.adapter[0] = adapter;
    boxes.second.adapter[1] = adapter;
    return boxes;
}
}  // namespace

// Adapter removal has no model of the adapter: without a frequency step it is refused, with the reason.
TEST(TwoPortCalibration, AdapterRemovalWithoutAFrequencyStepIsRefused)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(5e9, 5e9, 1);
    const STwoPortBox bare(51, false, false);
    const auto [onPort1, onPort2] = WithMatchedAdapter(bare);
    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    cal.GetAdapterRemovalOption()->Value = true;
    cal.OptionChanged(cal.GetAdapterRemovalOption());
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    MeasureWithTheAdapterMoved(cal, sweep, onPort1, onPort2);
    EXPECT_EQ(cal.Apply(true), APPLY_REFUSED);
    EXPECT_NE(cal.GetApplyNote().find("двух разных частот"), std::string::npos) << cal.GetApplyNote();
    EXPECT_EQ(cal.Apply(false), APPLY_REFUSED);
    EXPECT_EQ(cal.GetCorrectionMask(), 0);
}

TEST(TwoPortCalibration, UnknownThruThatCannotBeSolvedCompletesWithoutTerms)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 6e9, 41);
    const STwoPortBox box(41, false, false);
    struct SFault {
        const char* what;
        SUnknown thru;
        bool unitRatio;
    } faults[] = {
        {"thru with zero transmission", [](double, cplx S[2][2]) { S[0][0] = 0.3; S[1][1] = -0.2; S[0][1] = S[1][0] = 0; }, false},
        {"reference ratio exactly 1 (not measured)", UnknownThru, true},
    };
    for (const SFault& f : faults) {
        SCOPED_TRACE(f.what);
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, false), 0);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, f.thru);
        if (f.unitRatio)
            SetRefRatio(cal.GetThru(1), 17, cplx(1, 0));
        EXPECT_EQ(cal.Apply(true), -1);
        // Completed all the same (the wizard offered it despite the warning); the transmission comes from
        // one fit over the sweep, so no point has terms, and every corrected row says so.
        EXPECT_EQ(cal.Apply(false), -1);
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        ASSERT_EQ(cal.GetFrequencies().size(), 41u);
        for (const char* name : {"et", "el"})
            for (unsigned p = 0; p < 2; ++p)
                for (unsigned i = 0; i < 41; ++i)
                    EXPECT_FALSE(std::isfinite(std::abs(cal.GetErrorFactor(name, p)->Value(i)))) << name << p << i;
        SDeviceRows dev(box, GridFrequencies(sweep), 3);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        for (std::size_t r = 0; r < dev.truth.size(); ++r)
            EXPECT_EQ(dev.data.Get(r, 1), cplx(0)) << r;  // no correction there, as the log line says
    }
}

TEST(TwoPortCalibration, AdapterRemovalWithMatchedAdapterGivesThePortsWithoutIt)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 12e9, 201);
    const STwoPortBox bare(51, false, false);
    const auto [onPort1, onPort2] = WithMatchedAdapter(bare);

    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    EXPECT_FALSE(cal.GetAdapterRemovalOption()->visible);  // offered in the automatic mode only
    cal.GetUnknownAdapterOption()->Value = true;
    cal.GetAdapterRemovalOption()->Value = true;
    cal.OptionChanged(cal.GetAdapterRemovalOption());
    EXPECT_FALSE(cal.GetUnknownAdapterOption()->Value);
    EXPECT_FALSE(cal.GetAdapterCharacterisationOption()->Value);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    ASSERT_EQ(cal.GetStepCount(), 14u);
    EXPECT_EQ(cal.GetStep(0)->hint, " через извлекаемый адаптер к порту 1");
    EXPECT_EQ(cal.GetStep(3)->text, "Порт 2 (адаптер к порту 1)");
    EXPECT_EQ(cal.GetStep(6)->text, "Порты 1,2 (адаптер к порту 1)");
    EXPECT_EQ(cal.GetStep(7)->kind, 1);  // the adapter is moved before this step
    EXPECT_EQ(cal.GetStep(8)->kind, 0);
    EXPECT_EQ(cal.GetStep(13)->text, "Порты 1,2 (адаптер к порту 2)");
    ASSERT_EQ(cal.GetReflections2().size(), 6u);

    MeasureWithTheAdapterMoved(cal, sweep, onPort1, onPort2);
    EXPECT_EQ(cal.Apply(true), 0);
    ASSERT_EQ(cal.Apply(false), 0);
    EXPECT_LT(TermError(cal, bare, sweep), kTol);
    SDeviceRows dev(bare, GridFrequencies(sweep), 5);
    cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
    EXPECT_LT(dev.Worst(), kTol);
}

// A mismatched adapter is seen from port 2 through the port-2 source match, not the port-1 one: the reverse
// tracking must lose the adapter's port-2 factor. Asymmetric reciprocal adapters, through the analyser model.
TEST(TwoPortCalibration, AdapterRemovalWithMismatchedAdaptersGivesThePortsWithoutIt)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 12e9, 201);
    const STwoPortBox bare(53, false, false);
    struct SAdapter {
        const char* what;
        cplx s11, s22;
    } adapters[] = {
        {"|S11| = |S22| = 0.05", std::polar(0.05, 0.7), std::polar(0.05, -2.1)},
        {"|S11| = |S22| = 0.15", std::polar(0.15, 2.5), std::polar(0.15, 0.4)},
        {"S11 0.02, S22 0.2", std::polar(0.02, -1.0), std::polar(0.2, 1.9)},
    };
    for (const SAdapter& a : adapters) {
        SCOPED_TRACE(a.what);
        auto adapter = [&a](double f, cplx A[2][2]) {
            const double k = f / 12e3;  // reflections that turn with frequency
            A[0][0] = a.s11 * std::exp(cplx(0, -3 * k));
            A[1][1] = a.s22 * std::exp(cplx(0, 2 * k));
            A[0][1] = A[1][0] = 0.93 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 45e-12));
        };
        STwoPortBox onPort1 = bare, onPort2 = bare;
        onPort1.adapter[0] = adapter;
        onPort2.adapter[1] = adapter;
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
        cal.GetAdapterRemovalOption()->Value = true;
        cal.OptionChanged(cal.GetAdapterRemovalOption());
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
        MeasureWithTheAdapterMoved(cal, sweep, onPort1, onPort2);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, bare, sweep), kTol);
        SDeviceRows dev(bare, GridFrequencies(sweep), 7);
        cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
        EXPECT_LT(dev.Worst(), kTol);
    }
}

// Two different adapters in the two configurations (an easy mistake) give the two directions roots that
// disagree: where they are far apart the sign of the second is a guess, and nothing is stored.
TEST(TwoPortCalibration, AdapterRemovalWithTwoDifferentAdaptersIsRefused)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e9, 4e9, 121);
    const STwoPortBox bare(54, false, false);
    const auto adapter = [](double delayPs) {
        return [delayPs](double f, cplx A[2][2]) {
            A[0][0] = A[1][1] = 0.05;
            A[0][1] = A[1][0] = 0.95 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * delayPs * 1e-12));
        };
    };
    STwoPortBox onPort1 = bare, onPort2 = bare;
    onPort1.adapter[0] = adapter(45);
    onPort2.adapter[1] = adapter(105);  // 180 degrees more than the first at 3 GHz
    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    cal.GetAdapterRemovalOption()->Value = true;
    cal.OptionChanged(cal.GetAdapterRemovalOption());
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    MeasureWithTheAdapterMoved(cal, sweep, onPort1, onPort2);
    EXPECT_EQ(cal.Apply(false), APPLY_REFUSED) << TermError(cal, bare, sweep);
    EXPECT_NE(cal.GetApplyNote().find("Исключение адаптера невозможно: "), std::string::npos) << cal.GetApplyNote();
    EXPECT_NE(cal.GetApplyNote().find("один и тот же адаптер"), std::string::npos) << cal.GetApplyNote();
    EXPECT_EQ(cal.GetCorrectionMask(), 0);
}

TEST(TwoPortCalibration, AdapterCharacterisationWritesTheAdapterOnlyAfterASuccess)
{
    SEnvRoot root;
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 9e9, 91);
    STwoPortBox bare(61, false, false);
    bare.e33 = bare.e22 = {};  // port 2 already corrected at its plane: the error box there is the adapter
    bare.e23 = bare.e32 = {cplx(1, 0), 0};
    auto adapterS = [](double f, cplx A[2][2]) {
        A[0][0] = cplx(0.05, 0.02);
        A[1][1] = cplx(0, -0.04);
        A[0][1] = A[1][0] = 0.97 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 25e-12));
    };
    STwoPortBox withAdapter = bare;
    withAdapter.adapter[1] = adapterS;

    const std::string path = CTwoPortCalibration::AdapterFilePath();
    // The program's own data folder, not the root of the user's data.
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), GetSVDir(SVD_USER_DATA));
    platform::MakePath(platform::DataHome());
    std::filesystem::remove_all(path);

    auto prepare = [&](CTwoPortCalibration& cal) {
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
        cal.GetAdapterCharacterisationOption()->Value = true;
        cal.OptionChanged(cal.GetAdapterCharacterisationOption());
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
        cal.SetSweepParameters(sweep);
        const auto& without = cal.GetReflections2();
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement* m) -> const STwoPortBox& {
            return std::find(without.begin(), without.end(), m) != without.end() ? bare : withAdapter;
        });
    };

    {
        SCOPED_TRACE("a check that fails completes the calibration and writes the rows reached");
        { std::ofstream(path) << "old"; }
        CTwoPortCalibration cal("tp");
        prepare(cal);
        CCalibrationMeasurement* m = cal.GetReflections2().front();
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        m->SetData(4, m->GetFrequency(4), cplx(NAN, 0), 0, 0);
        m->Commit();
        EXPECT_EQ(cal.Apply(true), -1);
        EXPECT_EQ(cal.Apply(false), -1);
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_EQ(cal.GetMeasurementCount(), 0u);
        EXPECT_LT(TermError(cal, withAdapter, sweep), kTol);  // the terms are those of the thru's fit
        SVCore::CDoubleTable t;
        ASSERT_EQ(SVCore::LoadTouchstone(path, t), 0);
        ASSERT_EQ(t.Rows(), 5u);  // the rows reached, and only they: the file reads back
        for (unsigned i = 0; i < t.Rows(); ++i) EXPECT_DOUBLE_EQ(t(i, 0), double(sweep.GetFreq(i))) << i;
    }
    {
        SCOPED_TRACE("a ports' fit that fails writes no file, and the page and the log say so");
        std::filesystem::remove_all(path);
        CTwoPortCalibration cal("tp");
        prepare(cal);
        CCalibrationMeasurement* m = cal.GetReflections().front();
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        m->SetData(4, m->GetFrequency(4), cplx(NAN, 0), 0, 0);
        m->Commit();
        EXPECT_EQ(cal.Apply(true), -1);
        EXPECT_NE(cal.GetApplyNote().find("Файл характеристики адаптера не будет записан"), std::string::npos)
            << cal.GetApplyNote();
        std::vector<std::string> log;
        const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
        EXPECT_EQ(cal.Apply(false), -1);
        UnsubscribeLog(id);
        EXPECT_EQ(cal.GetCorrectionMask(), 15);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& t) { return t.find("Файл характеристики адаптера не записан") == 0; }),
                  1)
            << ::testing::PrintToString(log);
    }
    {
        SCOPED_TRACE("a file that cannot be written fails the calibration");
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path + "/blocker");
        CTwoPortCalibration cal("tp");
        prepare(cal);
        EXPECT_EQ(cal.Apply(true), 0);
        EXPECT_EQ(cal.Apply(false), -1);
        EXPECT_EQ(cal.GetCorrectionMask(), 0);
        EXPECT_GT(cal.GetMeasurementCount(), 0u);
        std::filesystem::remove_all(path);
    }
    {
        SCOPED_TRACE("success");
        CTwoPortCalibration cal("tp");
        prepare(cal);
        ASSERT_EQ(cal.GetStepCount(), 10u);
        EXPECT_EQ(cal.GetStep(0)->hint, " через извлекаемый адаптер к порту 2");
        EXPECT_EQ(cal.GetStep(3)->hint, " через адаптер");
        EXPECT_EQ(cal.GetStep(6)->text, "Порты 1,2 (через адаптер)");
        EXPECT_EQ(cal.GetStep(7)->kind, 1);
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, withAdapter, sweep), kTol);  // the calibration is the one through the adapter
        SVCore::CDoubleTable t;
        ASSERT_EQ(SVCore::LoadTouchstone(path, t), 0);
        ASSERT_EQ(t.Rows(), sweep.nFreqPoints);
        ASSERT_EQ(t.Cols(), 9u);
        double worst = 0;
        for (unsigned i = 0; i < t.Rows(); ++i) {
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            EXPECT_DOUBLE_EQ(t(i, 0), f * 1e6);
            cplx A[2][2];
            adapterS(f, A);
            // file order S11, S21, S12, S22; the adapter's port 1 of the file faces the device
            const cplx want[4] = {A[1][1], A[0][1], A[1][0], A[0][0]};
            for (int j = 0; j < 4; ++j)
                worst = std::max(worst, RelErr(cplx(t(i, 1 + 2 * j), t(i, 2 + 2 * j)), want[j]));
        }
        EXPECT_LT(worst, kTol);
    }
}

// An adapter characterised at a waveguide port 2 (beside a coaxial port 1) is a section of that guide: its
// transmission's sign is read along the guide's wavenumber, and the file holds it with its own sign (a 25.4 mm
// section of WR-90 over 10-12.4 GHz read along frequency to 0 Hz would take the other).
TEST(TwoPortCalibration, AWaveguideAdapterAtPortTwoIsCharacterisedWithItsSign)
{
    SEnvRoot root;
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(10e9, 12.4e9, 201);
    constexpr double kWidth = 0.02286, kLight = 299792458.0, kCutoff = kLight / (2 * kWidth), kLength = 0.0254;
    STwoPortBox bare(62, false, false);
    bare.e33 = bare.e22 = {};  // port 2 already corrected at its plane: the error box there is the adapter
    bare.e23 = bare.e32 = {cplx(1, 0), 0};
    auto adapterS = [](double f, cplx A[2][2]) {
        const double hz = f * 1e6;
        A[0][0] = cplx(0.03, 0.01);
        A[1][1] = cplx(0, -0.02);
        A[0][1] = A[1][0] = 0.98 * std::exp(cplx(0, -2 * M_PI * std::sqrt(hz * hz - kCutoff * kCutoff) * kLength / kLight));
    };
    STwoPortBox withAdapter = bare;
    withAdapter.adapter[1] = adapterS;
    platform::MakePath(platform::DataHome());
    const std::string path = CTwoPortCalibration::AdapterFilePath();
    std::filesystem::remove_all(path);

    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    params.Connectors[1].media = "waveguide";
    params.Connectors[1].wgWidth = kWidth;
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    cal.GetAdapterCharacterisationOption()->Value = true;
    cal.OptionChanged(cal.GetAdapterCharacterisationOption());
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    cal.SetSweepParameters(sweep);
    const auto& without = cal.GetReflections2();
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement* m) -> const STwoPortBox& {
        return std::find(without.begin(), without.end(), m) != without.end() ? bare : withAdapter;
    });
    ASSERT_EQ(cal.Apply(false), 0) << cal.GetApplyNote();
    SVCore::CDoubleTable t;
    ASSERT_EQ(SVCore::LoadTouchstone(path, t), 0);
    ASSERT_EQ(t.Rows(), sweep.nFreqPoints);
    double worst = 0;
    for (unsigned i = 0; i < t.Rows(); ++i) {
        cplx A[2][2];
        adapterS(double(sweep.GetFreq(i)) * 1e-6, A);
        worst = std::max(worst, RelErr(cplx(t(i, 3), t(i, 4)), A[0][1]));  // the file's S21
    }
    EXPECT_LT(worst, kTol);
}

// An adapter characterised with a kit of 75 Ω: the terms, and the adapter's S-parameters, are at 75 Ω, while the
// file says R 50. The file holds the adapter at 50 Ω, so that loaded as a network it is this adapter. (The 75 Ω
// values were written under R 50.)
TEST(TwoPortCalibration, AnAdapterCharacterisedWithAKitOfAnotherImpedanceIsWrittenAtTheFilesImpedance)
{
    SEnvRoot root;
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 9e9, 91);
    sweep.dImpedance1 = sweep.dImpedance2 = 75;
    STwoPortBox bare(63, false, false);
    bare.e33 = bare.e22 = {};  // port 2 already corrected at its plane: the error box there is the adapter
    bare.e23 = bare.e32 = {cplx(1, 0), 0};
    auto adapterS = [](double f, cplx A[2][2]) {
        A[0][0] = cplx(0.05, 0.02);
        A[1][1] = cplx(0, -0.04);
        A[0][1] = A[1][0] = 0.97 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 25e-12));
    };
    STwoPortBox withAdapter = bare;
    withAdapter.adapter[1] = adapterS;
    platform::MakePath(platform::DataHome());
    const std::string path = CTwoPortCalibration::AdapterFilePath();
    std::filesystem::remove_all(path);
    CTwoPortCalibration cal("tp");
    SCalParams params = kit.Params(&sweep, 0);
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
    cal.GetAdapterCharacterisationOption()->Value = true;
    cal.OptionChanged(cal.GetAdapterCharacterisationOption());
    ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
    cal.SetSweepParameters(sweep);
    const auto& without = cal.GetReflections2();
    MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement* m) -> const STwoPortBox& {
        return std::find(without.begin(), without.end(), m) != without.end() ? bare : withAdapter;
    });
    ASSERT_EQ(cal.Apply(false), 0) << cal.GetApplyNote();
    SVCore::CDoubleTable t;
    ASSERT_EQ(SVCore::LoadTouchstone(path, t), 0);
    ASSERT_EQ(t.Rows(), sweep.nFreqPoints);
    const double g = (50.0 - 75) / (50.0 + 75);
    double worst = 0;
    for (unsigned i = 0; i < t.Rows(); ++i) {
        cplx A[2][2];
        adapterS(double(sweep.GetFreq(i)) * 1e-6, A);
        CSParamMatrix S;
        S[0][0] = A[0][0], S[0][1] = A[0][1], S[1][0] = A[1][0], S[1][1] = A[1][1];
        ASSERT_TRUE(CConversionZ::Renormalise(S, g, g));
        // the file's port 1 faces the device: its S11 is the adapter's S22
        worst = std::max({worst, std::abs(cplx(t(i, 1), t(i, 2)) - S[1][1]), std::abs(cplx(t(i, 3), t(i, 4)) - S[0][1]),
                          std::abs(cplx(t(i, 7), t(i, 8)) - S[0][0])});
    }
    EXPECT_LT(worst, 1e-6);
}

// The adapter options exclude one another, and a kit without a thru leaves the unknown thru the only way to
// measure the transmission: an adapter characterisation (or removal) ticked before (with another kit, or while
// the unknown thru is forced) must not stay on beside it. Such a run measured the characterisation's steps, then
// solved an unknown thru, wrote no adapter file (an older one stayed) and reported success.
TEST(TwoPortCalibration, AKitWithoutAThruLeavesNoAdapterOptionBesideTheUnknownThru)
{
    SEnvRoot root;
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 18e9, 401);
    const STwoPortBox box(63, false, false);
    platform::MakePath(platform::DataHome());
    const std::string path = CTwoPortCalibration::AdapterFilePath();
    std::filesystem::remove_all(path);
    // The steps of the unknown-thru calibration of the thru-less kit, never touched by an adapter option.
    unsigned unknownSteps = 0;
    {
        CTwoPortCalibration plain("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(plain.SetCalibration(&params, kit.soltNoThru, true), 0);
        ASSERT_EQ(plain.SetCalibration(&params, kit.soltNoThru, false), 0);
        unknownSteps = plain.GetStepCount();
    }
    struct SCase {
        const char* what;
        bool tickedBefore;  // ticked with the kit that has a thru, then the kit changed; else ticked after
        bool removal;
        bool script;        // the kit has a thru; a script sets the unknown thru without a click
    } cases[] = {
        {"characterisation ticked with a kit that has a thru", true, false, false},
        {"characterisation ticked while the unknown thru is forced", false, false, false},
        {"removal ticked while the unknown thru is forced", false, true, false},
        {"a script's unknown thru beside a characterisation ticked before", true, false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        SOption* option = c.removal ? cal.GetAdapterRemovalOption() : cal.GetAdapterCharacterisationOption();
        ASSERT_EQ(cal.SetCalibration(&params, c.tickedBefore ? kit.soltFlush : kit.soltNoThru, true), 0);
        option->Value = true;
        cal.OptionChanged(option);
        const EbkHandle used = c.script ? kit.soltFlush : kit.soltNoThru;
        ASSERT_EQ(cal.SetCalibration(&params, used, true), 0);
        if (c.script) {
            cal.GetUnknownAdapterOption()->Value = true;
        } else {
            // What the page shows is what will be done.
            EXPECT_TRUE(cal.GetUnknownAdapterOption()->Value);
            EXPECT_FALSE(option->Value);
        }
        ASSERT_EQ(cal.SetCalibration(&params, used, false), 0);
        EXPECT_EQ(cal.GetStepCount(), unknownSteps);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, UnknownThru);
        EXPECT_EQ(cal.Apply(false), 0) << cal.GetApplyNote();
        EXPECT_LT(TermError(cal, box, sweep), kTol);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(TwoPortCalibration, PreparationFromTheKit)
{
    STwoPortKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 6e9, 11);
    {
        SCOPED_TRACE("unusable kit calibrations and port choices");
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        EXPECT_EQ(cal.SetCalibration(&params, kit.response, true), -1);
        EXPECT_EQ(cal.SetCalibration(&params, kit.response, false), -1);
        params.Port = 1;
        EXPECT_EQ(cal.SetCalibration(&params, kit.solt, true), -1);
        EXPECT_EQ(cal.SetCalibration(&params, kit.solt, false), -1);
    }
    {
        SCOPED_TRACE("isolation chosen: the loads are measured by the isolation step");
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltIsol, true), 0);
        ASSERT_TRUE(cal.GetIsolationOption()->visible);
        cal.GetIsolationOption()->Value = true;
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltIsol, false), 0);
        EXPECT_EQ(cal.GetReflections().size(), 4u);
        for (CCalibrationMeasurement* m : cal.GetReflections())
            EXPECT_TRUE(m->GetStandard(-1) == kit.open || m->GetStandard(-1) == kit.shrt);
        EXPECT_EQ(cal.GetIsolation(0)->GetStandard(-1), kit.load);
        EXPECT_EQ(cal.GetIsolation(1)->GetStandard(-1), kit.load2);
    }
    {
        SCOPED_TRACE("custom order: an isolation step without standards, and the loads keep their steps");
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0, CALMODE_CUSTOM);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltIsol, true), 0);
        cal.GetIsolationOption()->Value = cal.GetIsolationOption()->visible;
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltIsol, false), 0);
        ASSERT_EQ(cal.GetStepCount(), 8u);  // three standards per port, isolation, thru
        CCalibrationStep* isolation = cal.GetStep(6);
        ASSERT_TRUE(isolation->Measurement[0] && isolation->Measurement[1]);
        EXPECT_EQ(isolation->Measurement[0]->GetName(), "isolation");
        EXPECT_EQ(isolation->Measurement[0]->GetStandard(-1), 0);
        EXPECT_EQ(isolation->Measurement[1]->GetStandard(-1), 0);
        const STwoPortBox box(71, true, true);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; });
        ASSERT_EQ(cal.Apply(false), 0);
        EXPECT_LT(TermError(cal, box, sweep), kTol);
    }
    {
        SCOPED_TRACE("thru options exclude each other; unchecking changes nothing else");
        CTwoPortCalibration cal("tp");
        SOption* u = cal.GetUnknownAdapterOption();
        SOption* r = cal.GetAdapterRemovalOption();
        SOption* c = cal.GetAdapterCharacterisationOption();
        SOption* i = cal.GetIsolationOption();
        i->Value = true;
        u->Value = true;
        cal.OptionChanged(u);
        c->Value = true;
        cal.OptionChanged(c);
        EXPECT_FALSE(u->Value);
        EXPECT_TRUE(i->Value);
        c->Value = false;
        cal.OptionChanged(c);
        EXPECT_FALSE(u->Value || r->Value || c->Value);
    }
}

namespace {
// A two-port calibration whose terms are set directly.
class CTermsTwoPort : public CTwoPortCalibration {
public:
    CTermsTwoPort() : CTwoPortCalibration("terms") {}
    // term(p, j) for driving port p and term index j (ed, er, es, ex, et, el), the same at both grid points
    void Fill(const std::function<cplx(int, int)>& term)
    {
        ResizeErrorFactors(2);
        m_vFrequencies = {1000, 2000};
        CErrorFactor* const* terms[TERM_COUNT] = {m_pEd, m_pEr, m_pEs, m_pEx, m_pEt, m_pEl};
        for (int p = 0; p < 2; ++p)
            for (int j = 0; j < 6; ++j)
                for (int i = 0; i < 2; ++i) {
                    terms[j][p]->re[i] = term(p, j).real();
                    terms[j][p]->im[i] = term(p, j).imag();
                }
        CompleteCalibration();
    }
};
}  // namespace

TEST(TwoPortCorrection, CorrectionTypesTermsAndGuards)
{
    const cplx raw[4] = {{0.3, 0.1}, {0.5, -0.2}, {-0.1, 0.4}, {0.2, 0.6}};  // S11, S21, S22, S12 columns
    auto fill = [&](STestMatrix& m, unsigned rows) {
        for (unsigned r = 0; r < rows; ++r) {
            m.cols[0][r] = 1500;
            m.Set(r, 1, raw[0]);
            m.Set(r, 3, raw[1]);
            m.Set(r, 7, raw[2]);
            m.Set(r, 9, raw[3]);
        }
    };
    {
        SCOPED_TRACE("identity terms leave the data as they are");
        CTermsTwoPort cal;
        cal.Fill([](int, int j) { return (j == TERM_ER || j == TERM_ET) ? cplx(1) : cplx(0); });
        STestMatrix m(2, 19);
        fill(m, 2);
        cal.DoProcessData(&m.view, DATA_BOTH_PORTS);
        EXPECT_EQ(m.Get(1, 1), raw[0]);
        EXPECT_EQ(m.Get(1, 3), raw[1]);
        EXPECT_EQ(m.Get(1, 7), raw[2]);
        EXPECT_EQ(m.Get(1, 9), raw[3]);
    }
    {
        SCOPED_TRACE("forward-only correction ignores the load match in both blocks");
        CTermsTwoPort cal;
        const cplx es(0.1, -0.2), el(0.3, 0.3), er(0.9, 0.1), et(0.8, -0.1), ed(0.05, 0), ex(0.001, 0);
        cal.Fill([&](int, int j) {
            const cplx v[6] = {ed, er, es, ex, et, el};
            return v[j];
        });
        cal.SetCorrType(1);
        STestMatrix m(1, 19);
        fill(m, 1);
        cal.DoProcessData(&m.view, DATA_PORT1);
        for (int i = 0; i < 2; ++i) {
            const cplx a = (raw[2 * i] - ed) / er, b = (raw[2 * i + 1] - ex) / et;
            EXPECT_LT(RelErr(m.Get(0, 6 * i + 1), a / (1.0 + a * es)), 1e-14);
            EXPECT_LT(RelErr(m.Get(0, 6 * i + 3), b / (1.0 + a * es)), 1e-14);
        }
    }
    {
        SCOPED_TRACE("which pieces each correction type accepts");
        CTwoPortCalibration cal("tp");
        const bool want[4][3] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
        for (int type = 0; type < 4; ++type) {
            cal.SetCorrType(std::int8_t(type));
            for (int kind = 0; kind < 3; ++kind)
                EXPECT_EQ(cal.CanProcess(kind), want[type][kind]) << type << " " << kind;
        }
    }
    {
        SCOPED_TRACE("zero tracking: values become 0, logged once, not once per matrix of every sweep");
        CTermsTwoPort cal;
        cal.Fill([](int p, int j) { return (j == TERM_ET || (j == TERM_ER && p == 1)) ? cplx(1) : cplx(0); });
        int logged = 0;
        const int id = SubscribeLog([&](const std::string& t) { logged += t.find("Некорректные") != std::string::npos; });
        STestMatrix m(3, 19);
        // A second of sweeping: hundreds of matrices.
        for (int i = 0; i < 270; ++i) {
            fill(m, 3);
            cal.DoProcessData(&m.view, DATA_BOTH_PORTS);
        }
        UnsubscribeLog(id);
        EXPECT_EQ(logged, 1);
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c : {1u, 3u, 7u, 9u})
                EXPECT_TRUE(std::isfinite(m.cols[c][r]) && std::isfinite(m.cols[c + 1][r]));
        EXPECT_EQ(m.Get(2, 1), cplx(0));
    }
    {
        SCOPED_TRACE("a matrix without both port blocks is left alone");
        CTermsTwoPort cal;
        cal.Fill([](int, int j) { return j == TERM_ER || j == TERM_ET ? cplx(2) : cplx(0); });
        STestMatrix m(1, 10);
        m.cols[0][0] = 1500;
        m.Set(0, 1, raw[0]);
        m.Set(0, 7, raw[2]);
        cal.DoProcessData(&m.view, DATA_BOTH_PORTS);
        EXPECT_EQ(m.Get(0, 1), raw[0]);
        EXPECT_EQ(m.Get(0, 7), raw[2]);
    }
}

namespace {
// A reciprocal cable or adapter: delay, |S21| 0.95, the same reflection at both ends.
SUnknown Cable(double delayPs, cplx match = 0)
{
    return [delayPs, match](double f, cplx S[2][2]) {
        S[0][0] = S[1][1] = match;
        S[0][1] = S[1][0] = 0.95 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * delayPs * 1e-12));
    };
}

std::vector<double> EvenGrid(double startHz, double stopHz, unsigned points)
{
    std::vector<double> f;
    for (unsigned i = 0; i < points; ++i)
        f.push_back(i + 1 == points ? stopHz : startHz + i * (stopHz - startHz) / (points - 1));
    return f;
}

// How a case must end: every point right (empty), or refused with a note that holds these words.
struct SRootCase {
    const char* what;
    std::vector<double> hz;
    double delayPs;
    cplx match;
    const char* refusal;
};

std::vector<SRootCase> RootCases()
{
    const char* noStep = "двух разных частот";
    const char* smallerStep = "Уменьшите шаг по частоте";
    const char* lowerStart = "с более низкой частоты";
    std::vector<double> twice;  // every frequency twice
    for (double f : EvenGrid(50e6, 2050e6, 41))
        twice.insert(twice.end(), {f, f});
    std::vector<double> shuffled = EvenGrid(50e6, 2050e6, 41);
    std::rotate(shuffled.begin(), shuffled.begin() + 23, shuffled.end());
    std::reverse(shuffled.begin(), shuffled.begin() + 9);
    return {
        {"CW 3.5 GHz, 150 ps", {3.5e9}, 150, 0, noStep},
        {"CW 8 GHz, 80 ps", {8e9}, 80, 0, noStep},
        {"start = stop 5 GHz, 3 points, 120 ps", {5e9, 5e9, 5e9}, 120, 0, noStep},
        {"5, 5, 8 GHz, 100 ps", {5e9, 5e9, 8e9}, 100, 0, smallerStep},
        {"11 points over 4.95-5.05 GHz, 0.3 ns", EvenGrid(4.95e9, 5.05e9, 11), 300, 0, lowerStart},
        {"11 points over 4.95-5.05 GHz, 1 ns", EvenGrid(4.95e9, 5.05e9, 11), 1000, 0, lowerStart},
        {"11 points over 4.95-5.05 GHz, 3 ns", EvenGrid(4.95e9, 5.05e9, 11), 3000, 0, lowerStart},
        {"1 and 8 GHz, 100 ps", {1e9, 8e9}, 100, 0, smallerStep},
        {"1, 5 and 8 GHz, 100 ps", {1e9, 5e9, 8e9}, 100, 0, smallerStep},
        {"two bands, 10 ps", {1.0e9, 1.1e9, 1.2e9, 8.0e9, 8.1e9, 8.2e9}, 10, 0, smallerStep},
        {"two bands out of order, 10 ps", {8.0e9, 8.1e9, 8.2e9, 1.0e9, 1.1e9, 1.2e9}, 10, 0, smallerStep},
        {"21 points to 8 GHz, flush", EvenGrid(10e6, 8e9, 21), 0, 0, smallerStep},
        {"21 points to 8 GHz, 4 ns", EvenGrid(10e6, 8e9, 21), 4000, 0, smallerStep},
        {"101 points to 8 GHz, 1 ns", EvenGrid(10e6, 8e9, 101), 1000, 0, nullptr},
        {"101 points to 8 GHz, 2 ns", EvenGrid(10e6, 8e9, 101), 2000, 0, smallerStep},
        {"201 points to 8 GHz, 2 ns, mismatched", EvenGrid(10e6, 8e9, 201), 2000, cplx(0.1, 0.05), nullptr},
        {"201 points to 8 GHz, 2.5 ns", EvenGrid(10e6, 8e9, 201), 2500, 0, nullptr},
        {"201 points to 8 GHz, 3.5 ns", EvenGrid(10e6, 8e9, 201), 3500, 0, smallerStep},
        {"201 points to 8 GHz, 5 ns", EvenGrid(10e6, 8e9, 201), 5000, 0, smallerStep},
        {"every frequency twice, 1 ns", twice, 1000, 0, nullptr},
        {"out of order, 1 ns", shuffled, 1000, cplx(0.05, 0), nullptr},
    };
}

// The ports of the test set match to about 0.2.
STwoPortBox MismatchedPorts(unsigned seed)
{
    STwoPortBox box(seed, false, false);
    box.e11 = {std::polar(0.2, 1.0), 0};
    box.e22 = {std::polar(0.2, -2.0), 0};
    return box;
}

void ExpectRightOrRefused(CTwoPortCalibration& cal, const SRootCase& c, const std::function<void()>& right)
{
    const int check = cal.Apply(true);
    const std::string note = cal.GetApplyNote();
    const int stored = cal.Apply(false);
    if (!c.refusal) {
        EXPECT_EQ(check, APPLY_OK) << note;
        ASSERT_EQ(stored, APPLY_OK) << cal.GetApplyNote();
        right();
        return;
    }
    EXPECT_EQ(check, APPLY_REFUSED);
    EXPECT_EQ(stored, APPLY_REFUSED);
    EXPECT_NE(note.find(c.refusal), std::string::npos) << note;
    EXPECT_EQ(cal.GetApplyNote(), note);
    EXPECT_EQ(cal.GetCorrectionMask(), 0);
    EXPECT_GT(cal.GetMeasurementCount(), 0u);
}
}  // namespace

// The sign of a thru's or an adapter's transmission is read from the course of its phase over the grid, in
// whatever order the grid comes: each case is right at every point, or refused with what the user can change.
TEST(TwoPortCalibration, EveryRootIsRightOrRefusedOnAnyGrid)
{
    SEnvRoot root;
    STwoPortKit kit;
    for (const SRootCase& c : RootCases()) {
        SCOPED_TRACE(c.what);
        CSweepParameters sweep = MakeListSweep(c.hz);
        {
            SCOPED_TRACE("unknown thru");
            const STwoPortBox box = MismatchedPorts(71);
            CTwoPortCalibration cal("tp");
            SCalParams params = kit.Params(&sweep, 0);
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, true), 0);
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, false), 0);
            cal.SetSweepParameters(sweep);
            MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; },
                           Cable(c.delayPs, c.match));
            ExpectRightOrRefused(cal, c, [&] { EXPECT_LT(TermError(cal, box, sweep), 1e-8); });
        }
        {
            SCOPED_TRACE("adapter removal");
            const STwoPortBox bare = MismatchedPorts(72);
            STwoPortBox onPort1 = bare, onPort2 = bare;
            const SUnknown cable = Cable(c.delayPs, c.match);
            onPort1.adapter[0] = onPort2.adapter[1] = [cable](double f, cplx A[2][2]) { cable(f, A); };
            CTwoPortCalibration cal("tp");
            SCalParams params = kit.Params(&sweep, 0);
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
            cal.GetAdapterRemovalOption()->Value = true;
            cal.OptionChanged(cal.GetAdapterRemovalOption());
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
            MeasureWithTheAdapterMoved(cal, sweep, onPort1, onPort2);
            ExpectRightOrRefused(cal, c, [&] { EXPECT_LT(TermError(cal, bare, sweep), 1e-8); });
        }
        {
            SCOPED_TRACE("adapter characterisation");
            STwoPortBox bare = MismatchedPorts(73);
            bare.e33 = bare.e22 = {};  // port 2 corrected at its plane: the error box there is the adapter
            bare.e23 = bare.e32 = {cplx(1, 0), 0};
            STwoPortBox withAdapter = bare;
            const SUnknown cable = Cable(c.delayPs, c.match);
            withAdapter.adapter[1] = [cable](double f, cplx A[2][2]) { cable(f, A); };
            const std::string path = CTwoPortCalibration::AdapterFilePath();
            platform::MakePath(platform::DataHome());
            std::filesystem::remove_all(path);
            CTwoPortCalibration cal("tp");
            SCalParams params = kit.Params(&sweep, 0);
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, true), 0);
            cal.GetAdapterCharacterisationOption()->Value = true;
            cal.OptionChanged(cal.GetAdapterCharacterisationOption());
            ASSERT_EQ(cal.SetCalibration(&params, kit.soltFlush, false), 0);
            cal.SetSweepParameters(sweep);
            const auto& without = cal.GetReflections2();
            MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement* m) -> const STwoPortBox& {
                return std::find(without.begin(), without.end(), m) != without.end() ? bare : withAdapter;
            });
            ExpectRightOrRefused(cal, c, [&] {
                // The file reads back with its frequencies rising, each once, whatever the grid's order.
                SVCore::CDoubleTable t;
                ASSERT_EQ(SVCore::LoadTouchstone(path, t), 0);
                std::vector<double> rising = GridFrequencies(sweep);  // MHz
                std::sort(rising.begin(), rising.end());
                rising.erase(std::unique(rising.begin(), rising.end()), rising.end());
                ASSERT_EQ(t.Rows(), rising.size());
                double worst = 0;
                for (unsigned i = 0; i < t.Rows(); ++i) {
                    EXPECT_DOUBLE_EQ(t(i, 0), rising[i] * 1e6);
                    cplx A[2][2];
                    cable(rising[i], A);
                    worst = std::max(worst, RelErr(cplx(t(i, 3), t(i, 4)), A[1][0]));  // S21
                }
                EXPECT_LT(worst, 1e-8);
                EXPECT_LT(TermError(cal, withAdapter, sweep), 1e-8);
            });
            if (c.refusal)
                EXPECT_FALSE(std::filesystem::exists(path));
            std::filesystem::remove_all(path);
        }
    }
}

// A frequency list is measured as given (the wizard and the device take it so): a calibration over a list in no
// order, or with a frequency twice, corrects each row with the terms of its own frequency.
TEST(TwoPortCalibration, AGridInAnyOrderCorrectsItsOwnPoints)
{
    STwoPortKit kit;
    const std::vector<double> bands = {8.0e9, 8.1e9, 8.2e9, 1.0e9, 1.1e9, 1.2e9};
    const std::vector<double> repeated = {8.0e9, 8.1e9, 1.1e9, 8.2e9, 1.0e9, 1.1e9, 1.2e9, 8.1e9};
    std::vector<double> shuffled = EvenGrid(50e6, 2050e6, 41);  // fine enough for the unknown thru's sign
    std::rotate(shuffled.begin(), shuffled.begin() + 17, shuffled.end());
    // The device's rows: at the grid's frequencies in the grid's order, and in rising order.
    auto rowsAt = [](const CSweepParameters& sweep) {
        std::vector<double> f = GridFrequencies(sweep), all = f;
        std::sort(f.begin(), f.end());
        all.insert(all.end(), f.begin(), f.end());
        return all;
    };
    for (const std::vector<double>* grid : {&bands, &repeated, static_cast<const std::vector<double>*>(&shuffled)}) {
        SCOPED_TRACE(::testing::PrintToString(*grid));
        CSweepParameters sweep = MakeListSweep(*grid);
        for (const bool unknown : {false, true}) {
            if (unknown && grid != &shuffled)
                continue;  // too coarse to follow the unknown thru's phase (refused, see above)
            SCOPED_TRACE(unknown ? "unknown thru" : "defined thru");
            const STwoPortBox box(81, false, false);
            CTwoPortCalibration cal("tp");
            SCalParams params = kit.Params(&sweep, 0);
            const EbkHandle kc = unknown ? kit.soltNoThru : kit.soltFlush;
            ASSERT_EQ(cal.SetCalibration(&params, kc, true), 0);
            ASSERT_EQ(cal.SetCalibration(&params, kc, false), 0);
            cal.SetSweepParameters(sweep);
            MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; },
                           Cable(120));
            ASSERT_EQ(cal.Apply(false), APPLY_OK) << cal.GetApplyNote();
            EXPECT_LT(TermError(cal, box, sweep), 1e-8);
            SDeviceRows dev(box, rowsAt(sweep), 9);
            cal.DoProcessData(&dev.data.view, DATA_BOTH_PORTS);
            EXPECT_LT(dev.Worst(), 1e-8);
            EXPECT_FALSE(cal.IsInterpolated());
        }
        {
            SCOPED_TRACE("one-port");
            STestKit oneKit;
            CSinglePortCalibration cal(0, "one-port");
            SCalParams params = oneKit.Params(&sweep, 1);
            ASSERT_EQ(cal.SetCalibration(&params, oneKit.solt, true), 0);
            ASSERT_EQ(cal.SetCalibration(&params, oneKit.solt, false), 0);
            cal.SetSweepParameters(sweep);
            const SErrorBox box(82);
            Measure(cal, sweep, box, 0);
            ASSERT_EQ(cal.Apply(false), APPLY_OK);
            const std::vector<double> f = rowsAt(sweep);
            STestMatrix data(f.size());
            std::vector<cplx> truth(f.size());
            for (std::size_t r = 0; r < f.size(); ++r) {
                truth[r] = std::polar(0.6, 0.37 * double(r));
                data.cols[0][r] = f[r];
                data.Set(r, 1, box.Reflection(truth[r], f[r]));
            }
            cal.DoProcessData(&data.view, DATA_BOTH_PORTS);
            double worst = 0;
            for (std::size_t r = 0; r < f.size(); ++r)
                worst = std::max(worst, RelErr(data.Get(r, 1), truth[r]));
            EXPECT_LT(worst, 1e-9);
        }
    }
}

// An electronic calibrator's thru, measured as an unknown thru, is its own described standard: the description
// gives each point's sign on any grid, a single frequency too; a thru that is not as described is refused.
TEST(TwoPortCalibration, TheCalibratorsOwnThruGivesTheSignOnAnyGrid)
{
    STwoPortKit kit;
    struct SCase {
        const char* what;
        std::vector<double> hz;
        bool asDescribed;
    } cases[] = {
        {"CW 3.5 GHz", {3.5e9}, true},
        {"5, 5 and 8 GHz", {5e9, 5e9, 8e9}, true},
        {"21 points to 18 GHz", EvenGrid(10e6, 18e9, 21), true},
        {"CW 3.5 GHz, another thru connected", {3.5e9}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CSweepParameters sweep = MakeListSweep(c.hz);
        const STwoPortBox box = MismatchedPorts(91);
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, true), 0);
        ASSERT_EQ(cal.SetCalibration(&params, kit.soltNoThru, false), 0);
        cal.SetSweepParameters(sweep);
        if (c.asDescribed)
            for (int p = 0; p < 2; ++p) cal.GetThru(p)->SetStandard(kit.thru);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, Cable(150));
        if (!c.asDescribed) {
            for (int p = 0; p < 2; ++p) cal.GetThru(p)->SetStandard(kit.thru);  // described as 55 ps, 150 ps measured
            EXPECT_EQ(cal.Apply(true), APPLY_REFUSED);
            EXPECT_NE(cal.GetApplyNote().find("не совпадает с её описанием"), std::string::npos) << cal.GetApplyNote();
            EXPECT_EQ(cal.Apply(false), APPLY_REFUSED);
            EXPECT_EQ(cal.GetCorrectionMask(), 0);
            continue;
        }
        EXPECT_EQ(cal.Apply(true), APPLY_OK) << cal.GetApplyNote();
        ASSERT_EQ(cal.Apply(false), APPLY_OK) << cal.GetApplyNote();
        EXPECT_LT(TermError(cal, box, sweep), 1e-8);
    }
}

// A step too coarse for the sign is refused with the step to use: the user who follows the note (again, where the
// first step named was judged from a phase that had turned more than it showed) gets an unknown thru that is right
// at every point. 101 points over 0.1-12 GHz cannot tell a flush thru from a cable of 4.2 ns whose sign
// alternates from point to point.
TEST(TwoPortCalibration, ACoarseStepIsRefusedNamingAStepThatWorks)
{
    SEnvRoot root;
    STwoPortKit kit;
    const auto unknownThru = [&](const std::vector<double>& hz, double delayPs, std::string& note) {
        CSweepParameters sweep = MakeListSweep(hz);
        const STwoPortBox box = MismatchedPorts(74);
        CTwoPortCalibration cal("tp");
        SCalParams params = kit.Params(&sweep, 0);
        EXPECT_EQ(cal.SetCalibration(&params, kit.soltNoThru, true), 0);
        EXPECT_EQ(cal.SetCalibration(&params, kit.soltNoThru, false), 0);
        cal.SetSweepParameters(sweep);
        MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; },
                       Cable(delayPs, cplx(0.03, 0.02)));
        const int r = cal.Apply(false);
        note = cal.GetApplyNote();
        return r == APPLY_OK ? TermError(cal, box, sweep) : -1.0;
    };
    const std::string key = "Уменьшите шаг по частоте до ";
    for (const double delayPs : {0.0, 150.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(delayPs);
        unsigned points = 101;
        std::string note;
        double error = unknownThru(EvenGrid(100e6, 12e9, points), delayPs, note);
        EXPECT_EQ(error, -1.0);
        for (int tries = 0; tries < 2 && error < 0; ++tries) {
            const std::size_t at = note.find(key);
            ASSERT_NE(at, std::string::npos) << note;
            EXPECT_NE(note.find("до 5 нс"), std::string::npos) << note;
            const double stepMHz = std::stod(note.substr(at + key.size()));
            ASSERT_LT(stepMHz, 11900.0 / (points - 1)) << note;
            points = unsigned(std::ceil(11900 / stepMHz)) + 1;
            error = unknownThru(EvenGrid(100e6, 12e9, points), delayPs, note);
        }
        EXPECT_GE(error, 0) << points << " points: " << note;
        EXPECT_LT(error, 1e-8) << points << " points";
    }
}
// An electronic calibrator whose port 0 has an arbitrary state port 1 has none of, connected either way round: the
// check turns the states round, and the one without a counterpart, which shows port 1's idle state, is left out of
// the fit (taken for its own description it put the terms 136 % off, with success).
TEST(TwoPortCalibration, AnElectronicCalibratorWithAStateOfOnePortOnlyCalibratesEitherWayRound)
{
    STestKit kit;
    const std::vector<EbkHandle> refl = {
        kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0), kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0),   kit.AddStandard(STANDARD_ARBITRARY, 7, 0, 0.3, 0, 0),
        kit.AddStandard(STANDARD_OPEN, 25, 0, 0, 40, 0), kit.AddStandard(STANDARD_SHORT, 33, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0)};
    const int ports[] = {0, 0, 0, 0, 1, 1, 1};
    const EbkHandle thru = kit.AddStandard(STANDARD_THRU, 55, 1.3, 0, 0, 0);
    for (std::size_t k = 0; k <= refl.size(); ++k) {
        const EbkHandle h = k < refl.size() ? refl[k] : thru;
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.ecalPort = k < refl.size() ? ports[k] : -1;
        r.ecalCode = int(k) + 1;
        EbkSetStandardParams(h, &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", refl);
    kit.AddClass(cal, L"transmission", {thru});
    CSweepParameters sweep = MakeSweep(1e9, 7e9, 7);
    SCalParams params = kit.Params(&sweep, 0, CALMODE_ECAL);
    const STwoPortBox box(11, true, false);
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned round" : "the right way round");
        CTwoPortCalibration tp("tp");
        ASSERT_EQ(tp.SetCalibration(&params, cal, true), 0);
        ASSERT_EQ(tp.SetCalibration(&params, cal, false), 0);
        tp.SetSweepParameters(sweep);
        // In order: the check step first, the others after it has decided.
        for (unsigned k = 0; k < tp.GetMeasurementCount(); ++k) {
            CCalibrationMeasurement* m = tp.GetMeasurement(k);
            const int b = m->GetPort(), facing = turned ? 1 - b : b;  // the calibrator's port at analyser port b
            m->SetPointCount(sweep.nFreqPoints);
            for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                cplx r1, t1, rho(1);
                if (m->GetName() == "transmission") {
                    cplx S[2][2];
                    StandardS(m->GetStandard(-1), f, S, turned != m->IsReversed());
                    box.Raw(S, b, f, r1, t1, rho);
                } else {
                    // the facing port's state of the code, else that port's idle state
                    StandardRecord r{};
                    EbkGetStandardParams(m->GetStandard(-1), &r);
                    cplx G = 0.05;
                    for (std::size_t s = 0; s < refl.size(); ++s)
                        if (ports[s] == facing && int(s) + 1 == r.ecalCode) {
                            cplx S[2][2];
                            StandardS(refl[s], f, S);
                            G = S[0][0];
                        }
                    r1 = box.Reflection(G, b, f);
                    t1 = box.Terms(b, f).ex;
                }
                m->SetData(i, f, r1, t1, rho);
            }
            m->Commit();
        }
        EXPECT_EQ(tp.GetECalOrientation(), turned ? 2 : 1);
        ASSERT_EQ(tp.Apply(false), 0);
        EXPECT_LT(TermError(tp, box, sweep), kTol);
    }
}

// An electronic calibrator with opens and shorts on port 0 only, every state a code of its own: no check can tell
// which way round it is connected. Turned round, each analyser port sees the other calibrator port idle for every
// state of its own; the fit took the noise for a port's tracking and reported success. It is refused, saying so;
// the right way round it calibrates.
TEST(TwoPortCalibration, AnElectronicCalibratorWhoseStatesReadAlikeIsRefused)
{
    STestKit kit;
    const std::vector<EbkHandle> refl = {
        kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0),      kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0),        kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0),
        kit.AddStandard(STANDARD_ARBITRARY, 7, 0, 0.3, 0, 0), kit.AddStandard(STANDARD_ARBITRARY, 12, 0, 0.5, 0, 0)};
    const int ports[] = {0, 0, 0, 1, 1, 1};
    const EbkHandle thru = kit.AddStandard(STANDARD_THRU, 55, 1.3, 0, 0, 0);
    for (std::size_t k = 0; k <= refl.size(); ++k) {
        const EbkHandle h = k < refl.size() ? refl[k] : thru;
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.ecalPort = k < refl.size() ? ports[k] : -1;
        r.ecalCode = int(k) + 1;
        EbkSetStandardParams(h, &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", refl);
    kit.AddClass(cal, L"transmission", {thru});
    CSweepParameters sweep = MakeSweep(1e9, 7e9, 7);
    SCalParams params = kit.Params(&sweep, 0, CALMODE_ECAL);
    const STwoPortBox box(11, true, false);
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned round" : "the right way round");
        CTwoPortCalibration tp("tp");
        ASSERT_EQ(tp.SetCalibration(&params, cal, true), 0);
        ASSERT_EQ(tp.SetCalibration(&params, cal, false), 0);
        tp.SetSweepParameters(sweep);
        std::mt19937 g(3);
        std::normal_distribution<double> noise(0, 1e-4);
        for (unsigned k = 0; k < tp.GetMeasurementCount(); ++k) {
            CCalibrationMeasurement* m = tp.GetMeasurement(k);
            const int b = m->GetPort(), facing = turned ? 1 - b : b;  // the calibrator's port at analyser port b
            m->SetPointCount(sweep.nFreqPoints);
            for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                cplx r1, t1, rho(1);
                if (m->GetName() == "transmission") {
                    cplx S[2][2];
                    StandardS(m->GetStandard(-1), f, S, turned != m->IsReversed());
                    box.Raw(S, b, f, r1, t1, rho);
                } else {
                    // the facing port's state of the code, else that port's idle state
                    StandardRecord r{};
                    EbkGetStandardParams(m->GetStandard(-1), &r);
                    cplx G = 0.05;
                    for (std::size_t s = 0; s < refl.size(); ++s)
                        if (ports[s] == facing && int(s) + 1 == r.ecalCode) {
                            cplx S[2][2];
                            StandardS(refl[s], f, S);
                            G = S[0][0];
                        }
                    r1 = box.Reflection(G, b, f) + cplx(noise(g), noise(g));
                    t1 = box.Terms(b, f).ex;
                }
                m->SetData(i, f, r1, t1, rho);
            }
            m->Commit();
        }
        EXPECT_EQ(tp.GetECalOrientation(), 1);
        EXPECT_EQ(tp.Apply(true), turned ? APPLY_REFUSED : APPLY_OK);
        EXPECT_EQ(tp.GetApplyNote().empty(), !turned) << tp.GetApplyNote();
    }
}
