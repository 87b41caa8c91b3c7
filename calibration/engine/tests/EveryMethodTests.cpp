// The contract every S-parameter calibration method keeps, proved once for each: a known device measured
// through a model of the analyser is corrected back to itself, a failed Apply changes nothing, and a saved
// calibration loads back exactly. To add a method, add its SMethod to kMethods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Lists as a user may type them: out of order with repeats, descending, one frequency, a narrow band far from
// 0 Hz, two bands. On each the correction is exact at the grid, and a saved calibration read into a fresh
// object corrects every row, on the grid and between its points, to the same bits.
TYPED_TEST(EveryCalibrationMethod, ListsInAnyOrderCorrectAndLoadBackToTheSameBits)
{
    const std::vector<std::vector<double>> lists = {
        {2.5e9, 1e8, 4e9, 1e8, 7e8, 2.5e9, 3e9},
        {4e9, 3e9, 2e9, 1e9, 5e8},
        {1.234567891e9},
        {9.999999e9, 1e10, 1.0000001e10, 1.0000002e10},
        {1e8, 1.1e8, 1.2e8, 5.9e9, 6e9, 6.1e9},
    };
    for (const auto& hz : lists) {
        SCOPED_TRACE(hz.size());
        CSweepParameters s = MakeListSweep(hz);
        auto cal = TypeParam::Make();
        ASSERT_EQ(this->Calibrate(*cal, s), APPLY_OK);
        std::vector<double> freqs;
        for (double f : hz)
            freqs.push_back(f * 1e-6);
        std::vector<double> sorted = freqs;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i)
            freqs.push_back(sorted[i - 1] + (sorted[i] - sorted[i - 1]) * 0.3);
        freqs.push_back(sorted.front() * 0.5);
        freqs.push_back(sorted.back() * 1.5);
        freqs.push_back(NAN);  // a row without a frequency
        SDeviceRows first(this->box, freqs, 5);
        cal->DoProcessData(&first.data.view, DATA_BOTH_PORTS);
        // On the grid the method is exact for its box.
        const std::uint16_t mask = cal->GetCorrectionMask();
        const struct {
            std::uint16_t bit;
            int column;
            int truth;
        } quantities[] = {{CORR_S11, DATA_COL_S11, 0}, {CORR_S21, DATA_COL_S21, 1},
                          {CORR_S12, DATA_COL_S12, 2}, {CORR_S22, DATA_COL_S22, 3}};
        for (std::size_t r = 0; r < hz.size(); ++r)
            for (const auto& q : quantities) {
                if (mask & q.bit) {
                    EXPECT_LT(RelErr(first.data.Get(r, std::size_t(q.column)), first.truth[r][std::size_t(q.truth)]),
                              kTol)
                        << r << " " << q.column;
                }
            }

        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("calibData");
        ASSERT_EQ(cal->Serialize(root), 0);
        std::ostringstream text;
        doc.save(text);
        pugi::xml_document read;
        ASSERT_TRUE(read.load_string(text.str().c_str()));
        auto fresh = TypeParam::Make();
        ASSERT_EQ(fresh->Deserialize(read.child("calibData").child("calibration")), 0);
        EXPECT_EQ(fresh->GetCorrectionMask(), mask);
        EXPECT_EQ(fresh->GetFrequencies(), cal->GetFrequencies());
        SDeviceRows again(this->box, freqs, 5);
        fresh->DoProcessData(&again.data.view, DATA_BOTH_PORTS);
        for (std::size_t r = 0; r < freqs.size(); ++r)
            for (std::size_t c = 0; c < first.data.cols.size(); ++c) {
                const double a = first.data.cols[c][r], b = again.data.cols[c][r];
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "row " << r << " (" << freqs[r] << " MHz) col " << c;
            }
    }
}

}  // namespace
