// The contract every S-parameter calibration method keeps, proved once for each: a known device measured
// through a model of the analyser is corrected back to itself, a failed Apply changes nothing, and a saved
// calibration loads back exactly. To add a method, add its SMethod to kMethods.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <type_traits>

#include "Calibration2Port.h"
#include "EnhancedResponseCalibration.h"
#include "ResponseCalibration.h"
#include "SinglePortCalibration.h"
#include "TwoPortModel.h"

namespace {

constexpr double kTol = 1e-9;

// The analyser's match terms that a method does not model are left out of the box, so that its correction
// must come out exact.
void WithoutLoadMatch(STwoPortBox& box)
{
    for (auto& terms : box.t12)
        terms[5] = {};
}
void WithoutMatch(STwoPortBox& box)
{
    WithoutLoadMatch(box);
    for (auto& terms : box.t12)
        terms[2] = {};
    // A response method's standards may be measured in either direction: both see the same terms.
    for (int j = 0; j < 6; ++j)
        box.t12[1][j] = box.t12[0][j];
}
// A reflection response normalises to one standard: no directivity either.
void TrackingOnly(STwoPortBox& box)
{
    WithoutMatch(box);
    for (auto& terms : box.t12)
        terms[0] = {};
}

void WithAllTerms(STwoPortBox&) {}

// A method: its class (made for Port, when it takes one), the kit calibration and the wizard's port it is
// prepared from, and the box it is exact for.
template <class Cal, int Port, EbkHandle STestKit::*KitCalibration, int ParamsPort, void (*Shape)(STwoPortBox&)>
struct SMethod {
    static std::unique_ptr<CCustomCalibration> Make()
    {
        if constexpr (std::is_constructible_v<Cal, int, const char*>)
            return std::make_unique<Cal>(Port, "x");
        else
            return std::make_unique<Cal>("x");
    }
    static constexpr EbkHandle STestKit::*kKitCalibration = KitCalibration;
    static constexpr int kParamsPort = ParamsPort;
    static void ShapeBox(STwoPortBox& box) { Shape(box); }
    static std::string Id() { return Make()->GetParameter("id"); }
};

using kMethods = testing::Types<SMethod<CSinglePortCalibration, 0, &STestKit::solt, 1, WithoutLoadMatch>,
                                SMethod<CSinglePortCalibration, 1, &STestKit::solt, 2, WithoutLoadMatch>,
                                SMethod<CResponseReflectionCalibration, 0, &STestKit::response, 1, TrackingOnly>,
                                SMethod<CResponseTransmissionCalibration, 1, &STestKit::response, 0, WithoutMatch>,
                                SMethod<CEnhancedResponseCalibration, 0, &STestKit::solt, 0, WithoutLoadMatch>,
                                SMethod<CTwoPortCalibration, 0, &STestKit::solt, 0, WithAllTerms>>;

struct SMethodNames {
    template <class M>
    static std::string GetName(int)
    {
        return M::Id();
    }
};

std::string XmlText(const pugi::xml_node& n)
{
    std::ostringstream o;
    n.print(o);
    return o.str();
}

template <class M>
class EveryCalibrationMethod : public testing::Test {
protected:
    STestKit kit;
    STwoPortBox box{5, true, false};
    CSweepParameters sweep = MakeSweep(1e8, 4e9, 41);

    void SetUp() override
    {
        M::ShapeBox(box);
        sweep.dPower = -7.5;
        sweep.dImpedance2 = 75;
    }

    // Prepares cal from the method's kit calibration, measures it on s through the box (skip leaves points
    // out) and applies it; the Apply's result.
    int Calibrate(CCustomCalibration& cal, CSweepParameters& s,
                  const std::function<bool(CCalibrationMeasurement*, unsigned)>& skip = nullptr)
    {
        SCalParams params = kit.Params(&s, M::kParamsPort);
        EXPECT_EQ(cal.SetCalibration(&params, kit.*M::kKitCalibration, true), APPLY_OK);
        EXPECT_EQ(cal.SetCalibration(&params, kit.*M::kKitCalibration, false), APPLY_OK);
        cal.SetSweepParameters(s);
        MeasureTwoPort(cal, s, [&](CCalibrationMeasurement*) -> const STwoPortBox& { return box; }, nullptr, skip);
        if (!skip) {
            EXPECT_TRUE(cal.AllMeasured());
        }
        return cal.Apply(false);
    }

    std::unique_ptr<CCustomCalibration> Calibrated()
    {
        auto cal = M::Make();
        EXPECT_EQ(Calibrate(*cal, sweep), APPLY_OK);
        EXPECT_NE(cal->GetCorrectionMask(), 0);
        EXPECT_EQ(cal->GetMeasurementCount(), 0u);
        return cal;
    }
};

TYPED_TEST_SUITE(EveryCalibrationMethod, kMethods, SMethodNames);

TYPED_TEST(EveryCalibrationMethod, CorrectsAKnownDeviceMeasuredThroughTheAnalyser)
{
    auto cal = this->Calibrated();
    SDeviceRows device(this->box, MixedFrequencies(this->sweep, 200), 17);
    cal->DoProcessData(&device.data.view, DATA_BOTH_PORTS);
    // Each quantity the method corrects comes back; the others and the reference columns stay as measured.
    const struct {
        std::uint16_t bit;
        int column;
        int truth;
    } quantities[] = {{CORR_S11, DATA_COL_S11, 0}, {CORR_S21, DATA_COL_S21, 1},
                      {CORR_S12, DATA_COL_S12, 2}, {CORR_S22, DATA_COL_S22, 3}};
    SDeviceRows raw(this->box, MixedFrequencies(this->sweep, 200), 17);
    unsigned corrected = 0;
    for (const auto& q : quantities) {
        SCOPED_TRACE(q.column);
        const bool corrects = (cal->GetCorrectionMask() & q.bit) != 0;
        corrected += corrects;
        double worst = 0;
        for (std::size_t r = 0; r < device.truth.size(); ++r) {
            const cplx want = corrects ? device.truth[r][std::size_t(q.truth)] : raw.data.Get(r, std::size_t(q.column));
            worst = std::max(worst, RelErr(device.data.Get(r, std::size_t(q.column)), want));
        }
        EXPECT_LT(worst, kTol);
    }
    EXPECT_GT(corrected, 0u);
    bool markersKept = false;
    device.Worst(&markersKept);
    EXPECT_TRUE(markersKept);
}

TYPED_TEST(EveryCalibrationMethod, FailedApplyChangesNothing)
{
    auto cal = this->Calibrated();
    pugi::xml_document before;
    ASSERT_EQ(cal->Serialize(before), 0);
    const std::uint16_t mask = cal->GetCorrectionMask();
    // A new measurement on another sweep that misses a point in every standard.
    CSweepParameters other = MakeSweep(2e8, 3e9, 31);
    EXPECT_NE(this->Calibrate(*cal, other, [](CCalibrationMeasurement*, unsigned i) { return i == 7; }), APPLY_OK);
    pugi::xml_document after;
    cal->Serialize(after);
    EXPECT_EQ(XmlText(after), XmlText(before));
    EXPECT_EQ(cal->GetCorrectionMask(), mask);
    EXPECT_EQ(cal->GetCalSweep().nFreqStart, this->sweep.nFreqStart);
}

TYPED_TEST(EveryCalibrationMethod, SavedCalibrationLoadsBackExactly)
{
    auto cal = this->Calibrated();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("calibData");
    ASSERT_EQ(cal->Serialize(root), 0);
    pugi::xml_node el = root.child("calibration");
    ASSERT_TRUE(el);
    EXPECT_EQ(std::string(el.attribute("type").value()), TypeParam::Id());
    EXPECT_EQ(std::string(el.first_child().name()), "param");

    auto fresh = this->Calibrated();  // same class, then overwritten by the element
    fresh->UpdateState(0xffff);
    ASSERT_EQ(fresh->Deserialize(el), 0);
    EXPECT_EQ(fresh->GetCorrectionMask(), cal->GetCorrectionMask());
    EXPECT_EQ(fresh->GetFrequencies(), cal->GetFrequencies());
    for (CErrorFactor* t : cal->GetErrorFactors()) {
        CErrorFactor* u = fresh->GetErrorFactor(t->name.c_str(), unsigned(t->port));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->re, t->re) << t->name;
        EXPECT_EQ(u->im, t->im) << t->name;
    }
    const CSweepParameters& a = cal->GetCalSweep();
    const CSweepParameters& b = fresh->GetCalSweep();
    EXPECT_EQ(b.nSweepType, SWEEP_FREQUENCY);
    EXPECT_EQ(b.nFreqStart, a.nFreqStart);
    EXPECT_EQ(b.nFreqStop, a.nFreqStop);
    EXPECT_EQ(b.nFreqPoints, a.nFreqPoints);
    EXPECT_EQ(b.nFreqStep, a.nFreqStep);
    ASSERT_NE(b.GetFreqPrm(), nullptr);
    EXPECT_EQ(b.GetFreqPrm()->ParameterID(), P_FREQUENCY);
    EXPECT_DOUBLE_EQ(b.dPower, -7.5);
    EXPECT_DOUBLE_EQ(b.dImpedance2, 75);
    EXPECT_EQ(fresh->GetParameter("calkit"), "Test kit №42");
    EXPECT_EQ(fresh->GetParameter("time"), cal->GetParameter("time"));
    pugi::xml_document again;
    fresh->Serialize(again);
    EXPECT_EQ(XmlText(again.child("calibration")), XmlText(el));
}

}  // namespace
