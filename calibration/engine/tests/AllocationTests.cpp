// A second Apply of the same size works in the storage of the first: it allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "AllocationCounter.h"
#include "Calibration2Port.h"
#include "SinglePortCalibration.h"
#include "TwoPortModel.h"

TEST(Apply, ASecondApplyOfTheSameSizeAllocatesNothing)
{
    STestKit kit;  // open, short, load and an arbitrary one-port (a least-squares fit), isolation, a thru
    CSweepParameters sweep = MakeSweep(1e7, 20e9, 1001);
    SCalParams params1 = kit.Params(&sweep, 1);
    SCalParams params2 = kit.Params(&sweep, 0);
    const SErrorBox onePortBox(2);
    const STwoPortBox twoPortBox{21, false, true};
    // a reciprocal, slightly mismatched thru of linear phase, when the calibration takes it as unknown
    const SUnknown unknown = [](double f, cplx S[2][2]) {
        S[0][0] = S[1][1] = cplx(0.05, 0.02);
        S[0][1] = S[1][0] = 0.9 * std::exp(cplx(0, -2 * M_PI * f * 1e6 * 50e-12));
    };
    auto twoPort = [&](bool unknownThru) {
        return [&, unknownThru](CCustomCalibration& c) {
            auto& cal = static_cast<CTwoPortCalibration&>(c);
            ASSERT_EQ(cal.SetCalibration(&params2, kit.solt, true), 0);
            cal.GetUnknownAdapterOption()->Value = unknownThru;
            ASSERT_EQ(cal.SetCalibration(&params2, kit.solt, false), 0);
            cal.SetSweepParameters(sweep);
            MeasureTwoPort(cal, sweep, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return twoPortBox; },
                           unknownThru ? unknown : SUnknown());
        };
    };
    struct SCase {
        const char* what;
        std::function<std::unique_ptr<CCustomCalibration>()> make;
        std::function<void(CCustomCalibration&)> measure;  // the calibration's measurements, taken afresh
    } cases[] = {
        {"one-port", [] { return std::make_unique<CSinglePortCalibration>(0, "one-port"); },
         [&](CCustomCalibration& cal) {
             ASSERT_EQ(cal.SetCalibration(&params1, kit.solt, false), 0);
             cal.SetSweepParameters(sweep);
             Measure(cal, sweep, onePortBox, 0);
         }},
        {"two-port, defined thru", [] { return std::make_unique<CTwoPortCalibration>("defined"); }, twoPort(false)},
        {"two-port, unknown thru", [] { return std::make_unique<CTwoPortCalibration>("unknown"); }, twoPort(true)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CCustomCalibration> cal = c.make();
        long made[2] = {};
        for (long& count : made) {
            c.measure(*cal);
            ASSERT_TRUE(cal->AllMeasured());
            const long before = g_allocations.load();
            ASSERT_EQ(cal->Apply(false), 0);
            count = g_allocations.load() - before;
        }
        EXPECT_GT(made[0], 0);  // the counter sees the first Apply set up its storage
        EXPECT_EQ(made[1], 0);
        EXPECT_NE(cal->GetCorrectionMask(), 0);
    }
}
