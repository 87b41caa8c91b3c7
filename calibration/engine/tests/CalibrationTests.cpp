// The calibration base class: XML form, interpolation of error terms, state, measurements and options.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "CalDialogs.h"
#include "EnhancedResponseCalibration.h"
#include "ResponseCalibration.h"
#include "SinglePortCalibration.h"
#include "TestKit.h"

namespace {

// A calibration whose terms are set directly (no measurement).
class CTermsCalibration : public CSinglePortCalibration {
public:
    CTermsCalibration() : CSinglePortCalibration(0, "terms") {}
    void Fill(const std::vector<double>& grid)
    {
        ResizeErrorFactors(unsigned(grid.size()));
        m_vFrequencies = grid;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            m_pEd->re[i] = double(i);
            m_pEd->im[i] = -double(i);
            m_pEr->re[i] = 1;
            m_pEs->re[i] = 0.5 * double(i);
        }
        CompleteCalibration();
    }
};

std::unique_ptr<CCustomCalibration> Calibrated(const char* id, STestKit& kit, CSweepParameters& sweep)
{
    const std::string s = id;
    std::unique_ptr<CCustomCalibration> cal;
    SCalParams params = kit.Params(&sweep, 1);
    int kitCal = kit.solt;
    int b = 0;
    if (s == "SP2") {
        cal = std::make_unique<CSinglePortCalibration>(1, "x");
        params.Port = 2;
        b = 1;
    } else if (s == "SP1") {
        cal = std::make_unique<CSinglePortCalibration>(0, "x");
    } else if (s == "RR1") {
        cal = std::make_unique<CResponseReflectionCalibration>(0, "x");
        kitCal = kit.response;
    } else if (s == "RT2") {
        cal = std::make_unique<CResponseTransmissionCalibration>(1, "x");
        kitCal = kit.response;
        params.Port = 0;
        b = 1;
    } else {
        cal = std::make_unique<CEnhancedResponseCalibration>(0, "x");
        params.Port = 0;
    }
    EXPECT_EQ(cal->SetCalibration(&params, kitCal, true), 0) << id;
    EXPECT_EQ(cal->SetCalibration(&params, kitCal, false), 0) << id;
    cal->SetSweepParameters(sweep);
    Measure(*cal, sweep, SErrorBox(5, s.substr(0, 1) != "R"), b);
    EXPECT_EQ(cal->Apply(false), 0) << id;
    return cal;
}

std::string Text(const pugi::xml_node& n)
{
    std::ostringstream o;
    n.print(o);
    return o.str();
}

}  // namespace

// Frequencies kept in MHz read back to the hertz, so that a file saved on a sweep loads as that sweep.
TEST(CalibrationXml, StoredSweepReadsBackToTheHertz)
{
    STestKit kit;
    const struct {
        double start, stop;
        unsigned points;
    } sweeps[] = {{501234567, 1501234567, 11}, {100000001, 100000021, 21}, {3999999999, 4000000000, 2}};
    for (const auto& k : sweeps) {
        SCOPED_TRACE(std::to_string(k.start));
        CSweepParameters sweep = MakeSweep(k.start, k.stop, k.points);
        auto cal = Calibrated("SP1", kit, sweep);
        pugi::xml_document doc;
        ASSERT_EQ(cal->Serialize(doc.append_child("calibData")), 0);
        auto fresh = Calibrated("SP1", kit, sweep);
        ASSERT_EQ(fresh->Deserialize(doc.child("calibData").child("calibration")), 0);
        const CSweepParameters& b = fresh->GetCalSweep();
        EXPECT_EQ(b.nFreqStart, std::int64_t(k.start));
        EXPECT_EQ(b.nFreqStop, std::int64_t(k.stop));
        EXPECT_EQ(b.nFreqStep, sweep.nFreqStep);
    }
    // The device's table is cut to whole hertz, never rounded up.
    EXPECT_EQ(MHzToHz(1500.0000005), 1500000000);
    EXPECT_EQ(MHzToHz(501234567 * 1e-6), 501234567);
}

TEST(CalibrationXml, DamagedElementsAreRefusedAndLeaveTheCalibrationEmpty)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 4e9, 41);
    auto good = Calibrated("SP1", kit, sweep);
    pugi::xml_document doc;
    good->Serialize(doc);
    const std::string original = Text(doc.child("calibration"));

    struct SDamage {
        const char* what;
        std::function<void(pugi::xml_node)> spoil;
    };
    auto column = [](pugi::xml_node cal, const char* type, const char* part) {
        for (pugi::xml_node c : cal.children("column"))
            if (std::string(c.attribute("type").value()) == type &&
                (!part || std::string(c.attribute("part").value()) == part))
                return c;
        return pugi::xml_node();
    };
    const SDamage damages[] = {
        {"a term column one point short (size attribute kept)",
         [&](pugi::xml_node c) {
             pugi::xml_node col = column(c, "er", "re");
             std::string t = col.text().get();
             col.text().set(t.substr(0, t.rfind(' ')).c_str());
         }},
        {"a term column one point short throughout",
         [&](pugi::xml_node c) {
             pugi::xml_node col = column(c, "es", "im");
             std::string t = col.text().get();
             col.text().set(t.substr(0, t.rfind(' ')).c_str());
             col.attribute("size").set_value(40);
         }},
        {"a grid longer than the terms",
         [&](pugi::xml_node c) {
             pugi::xml_node col = column(c, "frequency", nullptr);
             col.text().set((std::string(col.text().get()) + " 5000").c_str());
             col.attribute("size").set_value(42);
         }},
        {"text that is not a number", [&](pugi::xml_node c) { column(c, "ed", "im").text().set("1 2 x"); }},
        {"a missing imaginary column", [&](pugi::xml_node c) { c.remove_child(column(c, "ed", "im")); }},
        {"no frequency column", [&](pugi::xml_node c) { c.remove_child(column(c, "frequency", nullptr)); }},
        {"a huge size attribute", [&](pugi::xml_node c) { column(c, "er", "re").attribute("size").set_value("999999999999"); }},
        {"a frequency of 1e30 MHz (no 64-bit hertz value)",
         [&](pugi::xml_node c) {
             pugi::xml_node col = column(c, "frequency", nullptr);
             std::string t = col.text().get();
             col.text().set((t.substr(0, t.rfind(' ')) + " 1e30").c_str());
         }},
    };
    for (const SDamage& d : damages) {
        SCOPED_TRACE(d.what);
        pugi::xml_document copy;
        copy.load_string(original.c_str());
        pugi::xml_node el = copy.child("calibration");
        d.spoil(el);
        auto cal = Calibrated("SP1", kit, sweep);  // holds a calibration before the damaged file arrives
        EXPECT_EQ(cal->Deserialize(el), -1);
        EXPECT_EQ(cal->GetCorrectionMask(), 0);
        EXPECT_TRUE(cal->GetFrequencies().empty());
        for (CErrorFactor* t : cal->GetErrorFactors())
            EXPECT_TRUE(t->re.empty() && t->im.empty());
        STestMatrix data(2);
        data.Set(0, 1, {0.3, 0.2});
        cal->DoProcessData(&data.view, DATA_PORT1);  // nothing happens without data
        EXPECT_EQ(data.Get(0, 1), cplx(0.3, 0.2));
    }
}

TEST(CalibrationXml, MaskZeroWritesNothingAndMissingParamGivesDefaults)
{
    CTermsCalibration cal;
    pugi::xml_document doc;
    EXPECT_EQ(cal.Serialize(doc), 0);
    EXPECT_FALSE(doc.first_child());

    // A column without "port" fills every term of its name; no param element: 50 ohms and a NaN power.
    pugi::xml_document in;
    in.load_string(
        "<calibration type='SP1'><column type='frequency' mode='FrequencyListSweep'>100 200 400</column>"
        "<column type='ed' part='re'>1 2 3</column><column type='ed' part='im'>0 0 0</column>"
        "<column type='er' port='1' part='re'>1 1 1</column><column type='er' port='1' part='im'>0 0 0</column>"
        "<column type='es' port='1' part='re'>0 0 0</column><column type='es' port='1' part='im'>0 0 0</column>"
        "</calibration>");
    ASSERT_EQ(cal.Deserialize(in.child("calibration")), 0);
    EXPECT_EQ(cal.GetErrorFactor("ed", 0)->re, (std::vector<double>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(cal.GetCalSweep().dImpedance1, 50);
    EXPECT_TRUE(std::isnan(cal.GetCalSweep().dPower));
    EXPECT_EQ(cal.GetCalSweep().nSweepType, SWEEP_FREQUENCY_LIST);
    EXPECT_EQ(cal.GetCalSweep().nFreqStep, 0);
    EXPECT_EQ(cal.GetCalSweep().nFreqStop, 400000000);
    EXPECT_EQ(cal.GetCorrectionMask(), CORR_S11);

    // An empty grid ends the reading: the calibration stays as it was, silently.
    pugi::xml_document empty;
    empty.load_string("<calibration type='SP1'><column type='frequency'></column></calibration>");
    EXPECT_EQ(cal.Deserialize(empty.child("calibration")), 0);
    EXPECT_EQ(cal.GetCorrectionMask(), CORR_S11);
    EXPECT_EQ(cal.GetErrorFactor("ed", 0)->re, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(cal.GetFrequencies(), (std::vector<double>{100, 200, 400}));
}

// A calibration completed despite a failed fit holds terms that are not finite at its failed points: its file
// loads back as it was written, and such a term touches only the rows beside its own point.
TEST(CalibrationXml, TermsThatAreNotFiniteLoadBackAndStayAtTheirPoint)
{
    for (const char* bad : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(bad);
        pugi::xml_document in;
        in.load_string((std::string("<calibration type='SP1'><column type='frequency'>100 200 300 400</column>"
                                    "<column type='ed' port='1' part='re'>0.1 0.1 0.1 0.1</column>"
                                    "<column type='ed' port='1' part='im'>0 0 0 0</column>"
                                    "<column type='er' port='1' part='re'>2 ") +
                       bad +
                       " 2 2</column><column type='er' port='1' part='im'>0 0 0 0</column>"
                       "<column type='es' port='1' part='re'>0 0 0 0</column>"
                       "<column type='es' port='1' part='im'>0 0 0 0</column></calibration>")
                          .c_str());
        CTermsCalibration cal;
        ASSERT_EQ(cal.Deserialize(in.child("calibration")), 0);
        EXPECT_EQ(cal.GetCorrectionMask(), CORR_S11);
        EXPECT_FALSE(std::isfinite(cal.GetErrorFactor("er", 0)->re[1]));
        pugi::xml_document out;
        ASSERT_EQ(cal.Serialize(out), 0);
        CTermsCalibration again;
        ASSERT_EQ(again.Deserialize(out.child("calibration")), 0);
        EXPECT_EQ(again.GetErrorFactor("er", 0)->re[0], 2);
        EXPECT_EQ(std::isnan(again.GetErrorFactor("er", 0)->re[1]), std::isnan(cal.GetErrorFactor("er", 0)->re[1]));
        // Rows away from the point are corrected: (M - ed) / er.
        STestMatrix data(3);
        for (unsigned r = 0; r < 3; ++r) data.Set(r, 1, {0.5, 0});
        data.cols[0][0] = 300;
        data.cols[0][1] = 350;
        data.cols[0][2] = 400;
        cal.DoProcessData(&data.view, DATA_PORT1);
        for (unsigned r = 0; r < 3; ++r) EXPECT_NEAR(std::abs(data.Get(r, 1) - cplx(0.2, 0)), 0, 1e-12) << r;
    }
}

// A loaded calibration holds its terms once: reading a file over it (its data dropped first, as the plug-in
// does) ends with what the new file holds, not with the old storage kept beside it, and dropped data holds
// no memory. Counted in the heap's bytes in use.
TEST(CalibrationXml, ALoadedCalibrationHoldsItsTermsOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator does not count the heap's bytes in use";
#endif
    const std::size_t n = 100000;
    std::string grid, zeros;
    for (std::size_t i = 0; i < n; ++i) {
        grid += std::to_string(100 + i) + " ";
        zeros += "0 ";
    }
    const std::string size = "' size='" + std::to_string(n) + "'>";  // as the writer writes it
    std::string xml = "<calibration type='SP1'><column type='frequency" + size + grid + "</column>";
    for (const char* t : {"ed", "er", "es"})
        for (const char* part : {"re", "im"})
            xml += std::string("<column type='") + t + "' port='1' part='" + part + size + zeros + "</column>";
    xml += "</calibration>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return double(m.uordblks + m.hblkhd);
    };
    const double data = 7.0 * n * sizeof(double);
    CSinglePortCalibration cal(0, "one-port");
    const double empty = inUse();
    ASSERT_EQ(cal.Deserialize(doc.child("calibration")), 0);
    ASSERT_EQ(cal.GetFrequencies().size(), n);
    const double once = inUse();
    EXPECT_NEAR(once - empty, data, data / 4);
    for (int again = 0; again < 2; ++again) {
        cal.UpdateState(0xFFFF);
        EXPECT_LT(inUse() - empty, data / 4) << again;  // dropped: nothing held
        ASSERT_EQ(cal.Deserialize(doc.child("calibration")), 0);
        EXPECT_LT(inUse() - once, data / 4) << again;  // read again: held once
    }
}

TEST(CalibrationInterpolation, BracketsCacheAndTheInterpolatedFlag)
{
    CTermsCalibration cal;
    cal.Fill({100, 200, 300, 400});
    const CErrorFactor* ed = cal.GetErrorFactor("ed", 0);
    const CErrorFactor* es = cal.GetErrorFactor("es", 0);  // real parts only in use here

    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 200), cplx(1, -1));  // on the grid
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 400), cplx(3, -3));  // last point
    EXPECT_FALSE(cal.IsInterpolated());
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 50), cplx(0, 0));   // below: first value
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 900), cplx(3, -3));  // above: last value
    EXPECT_FALSE(cal.IsInterpolated());
    // Half-way between two points (to 12 places of the weight) is not flagged; any other point between is.
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 250), cplx(1.5, -1.5));
    EXPECT_NEAR(cal.InterpolateErrorFactor(ed, nullptr, 250 + 1e-11).real(), 1.5, 1e-12);
    EXPECT_FALSE(cal.IsInterpolated());
    EXPECT_NEAR(cal.InterpolateErrorFactor(ed, nullptr, 250.1).real(), 1.501, 1e-12);
    EXPECT_TRUE(cal.IsInterpolated());
    EXPECT_NEAR(cal.InterpolateErrorFactor(es, nullptr, 325).real(), 1.125, 1e-15);

    // The same frequency on another grid must not reuse the bracket of the first grid.
    const std::vector<double> other = {250, 260, 1000, 2000};
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, &other, 260), cplx(1, -1));  // index 1 of the other grid
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, nullptr, 260), cplx(1.6, -1.6));
    // A descending grid.
    const std::vector<double> desc = {400, 300, 200, 100};
    EXPECT_NEAR(cal.InterpolateErrorFactor(ed, &desc, 150).real(), 2.5, 1e-15);
    EXPECT_EQ(cal.InterpolateErrorFactor(ed, &desc, 400), cplx(0, 0));
    // A first chunk of a sweep clears the flag.
    STestMatrix data(1);
    data.cols[0][0] = 200;
    data.Set(0, 1, {0.5, 0});
    cal.DoProcessData(&data.view, DATA_PORT1);
    EXPECT_FALSE(cal.IsInterpolated());
}

// Terms read on several grids in no order, row after row (the noise figure reads its own and its siblings'):
// each grid's bracket is its own, whichever grid was asked before.
TEST(CalibrationInterpolation, TermsOnSeveralGridsInNoOrder)
{
    CTermsCalibration cal;
    cal.Fill({100, 200, 300, 400});
    const CErrorFactor* ed = cal.GetErrorFactor("ed", 0);  // i - i j at point i
    const std::vector<std::vector<double>> grids = {
        {300, 100, 400, 200}, {250, 260, 50, 90}, {900, 700, 800, 600}, {10, 40, 30, 20}, {5, 1, 3, 2}, {70, 70, 10, 40}};
    // The value at f by the grid's points sorted (an exact frequency at its first point; outside, the end's).
    const auto expected = [](const std::vector<double>& g, double f) {
        std::vector<unsigned> at = {0, 1, 2, 3};
        std::stable_sort(at.begin(), at.end(), [&](unsigned a, unsigned b) { return g[a] < g[b]; });
        for (unsigned i : at)
            if (g[i] == f)
                return double(i);
        if (f < g[at.front()])
            return double(at.front());
        if (f > g[at.back()])
            return double(at.back());
        unsigned k = 0;
        while (g[at[k + 1]] < f)
            ++k;
        const double w = (g[at[k + 1]] - f) / (g[at[k + 1]] - g[at[k]]);
        return at[k] * w + at[k + 1] * (1 - w);
    };
    for (int round = 0; round < 3; ++round)
        for (const double f : {0.0, 1.5, 25.0, 70.0, 95.0, 150.0, 255.0, 650.0, 850.0, 1e4})
            for (const auto& g : grids) {
                const double want = expected(g, f);
                EXPECT_NEAR(cal.InterpolateErrorFactor(ed, &g, f).real(), want, 1e-12) << f << " on " << g[0];
                EXPECT_NEAR(cal.InterpolateErrorFactor(ed, &g, f).imag(), -want, 1e-12) << f << " on " << g[0];
            }
    // A grid rewritten in its place between sweeps (a list measured anew), its ends and middle as they were: the
    // next sweep finds its new order.
    CTermsCalibration five;
    five.Fill({100, 200, 300, 400, 500});
    const CErrorFactor* ed5 = five.GetErrorFactor("ed", 0);
    std::vector<double> g = {300, 100, 400, 200, 500};
    EXPECT_NEAR(five.InterpolateErrorFactor(ed5, &g, 125).real(), 1.5, 1e-12);  // 100 (point 1), 200 (point 3)
    g = {300, 200, 400, 100, 500};
    STestMatrix data(1);
    data.cols[0][0] = 200;
    data.Set(0, 1, {0.5, 0});
    five.DoProcessData(&data.view, DATA_PORT1);
    EXPECT_NEAR(five.InterpolateErrorFactor(ed5, &g, 125).real(), 2.5, 1e-12);  // 100 (point 3), 200 (point 1)
}

// Rising and falling grids whose points crowd into a band far from the rest (a segment list, a band and one
// point far above it, repeats): every frequency finds the interval that holds it, as on an even grid.
TEST(CalibrationInterpolation, MonotonicGridsInBandsFarApart)
{
    constexpr std::size_t n = 64;
    CTermsCalibration cal;
    std::vector<double> own(n);
    for (std::size_t i = 0; i < n; ++i)
        own[i] = 100.0 * double(i + 1);
    cal.Fill(own);
    const CErrorFactor* ed = cal.GetErrorFactor("ed", 0);  // i - i j at point i
    std::vector<double> band(n), repeats(n), segments(n);
    for (std::size_t i = 0; i < n; ++i) {
        band[i] = 1e6 + double(i);
        repeats[i] = 1e6 + double(i / 3);
        segments[i] = i < n / 2 ? 1e6 + double(i) : 1e10 + 1e3 * double(i);
    }
    band.back() = 2e10;
    repeats.back() = 2e10;
    std::vector<std::vector<double>> grids = {band, repeats, segments};
    for (std::size_t k = 0; k < 3; ++k)
        grids.emplace_back(grids[k].rbegin(), grids[k].rend());
    // The interval [v[i], v[i + 1]) on a rising grid, (v[i - 1], v[i]] on a falling one, by a plain scan.
    const auto expected = [](const std::vector<double>& v, double x) {
        const std::size_t last = v.size() - 1;
        const bool asc = v[last] >= v[0];
        if (asc ? x < v[0] : x > v[0])
            return 0.0;
        if (asc ? x > v[last] : x < v[last])
            return double(last);
        std::size_t i1 = 0, i2 = 1;
        if (x == v[last]) {
            i1 = last - 1;
            i2 = last;
        } else if (x != v[0] && asc) {
            while (i1 + 1 < last && v[i1 + 1] <= x)
                ++i1;
            i2 = i1 + 1;
        } else if (x != v[0]) {
            i1 = 1;
            while (i1 < last && v[i1] > x)
                ++i1;
            i2 = i1 - 1;
        }
        const double w = v[i1] == v[i2] ? 0.5 : (v[i2] - x) / (v[i2] - v[i1]);
        return double(i1) * w + double(i2) * (1 - w);
    };
    for (const auto& g : grids) {
        std::vector<double> fs = {0, 1e6 - 0.5, 5e9, 1.5e10, 3e10};
        for (std::size_t i = 0; i < n; ++i)
            fs.insert(fs.end(), {g[i], g[i] + 0.25, g[i] - 0.25});
        for (const double f : fs) {
            const double want = expected(g, f);
            EXPECT_NEAR(cal.InterpolateErrorFactor(ed, &g, f).real(), want, 1e-9) << f << " on " << g[0];
            EXPECT_NEAR(cal.InterpolateErrorFactor(ed, &g, f).imag(), -want, 1e-9) << f << " on " << g[0];
        }
    }
}

TEST(CalibrationState, UpdateStateResetsOnlyOverlappingMasks)
{
    CTermsCalibration cal;
    cal.Fill({100, 200});
    int resets = 0;
    cal.OnReset = [&](CCustomCalibration* sender) { resets += sender == &cal; };
    cal.UpdateState(CORR_S22 | CORR_S21);
    EXPECT_EQ(cal.GetCorrectionMask(), CORR_S11);
    EXPECT_EQ(resets, 0);
    cal.UpdateState(CORR_S11);
    EXPECT_EQ(cal.GetCorrectionMask(), 0);
    EXPECT_TRUE(cal.GetFrequencies().empty());
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(cal.GetErrorFactor("er", 1), nullptr);  // "er" is on port index 0 only
    EXPECT_EQ(cal.GetParameter("ID"), "SP1");
    EXPECT_EQ(cal.GetParameter("notation"), "S11\nОП");
    EXPECT_EQ(cal.GetPort(), 1);
}

TEST(CalibrationMeasurement, AveragingGivesTheMeanAndNeverInflates)
{
    CCalibrationMeasurement m("reflection", 0);
    m.SetAveragingCount(3);
    m.SetPointCount(2);
    const double values[] = {3, 6, 9, 6, 6};
    for (unsigned pass = 0; pass < 5; ++pass) {
        m.SetCurrentAveragingPassCount(pass);  // passes 3 and 4 are beyond the plan (reported)
        m.SetData(0, 100, cplx(values[pass], 0), cplx(2 * values[pass], 0), 1);
        if (pass == 2) {
            EXPECT_DOUBLE_EQ(m.WorkingPoint(0).reflection.real(), 6);
        }
    }
    EXPECT_DOUBLE_EQ(m.WorkingPoint(0).reflection.real(), 6);
    EXPECT_DOUBLE_EQ(m.WorkingPoint(0).transmission.real(), 12);
    EXPECT_FALSE(m.IsComplete(false));
    m.Commit();
    EXPECT_TRUE(m.IsComplete(false));
    EXPECT_FALSE(m.IsComplete(true));  // point 1 was never measured
    m.SetPointCount(2);                // same size: data and flag kept
    EXPECT_TRUE(m.IsComplete(false));
    EXPECT_DOUBLE_EQ(m.GetFrequency(0), 100);
    EXPECT_EQ(m.GetFrequency(1), -1);
}

TEST(CalibrationMeasurement, StandardsRangeAndAveragingCount)
{
    STestKit kit;
    CCalibrationMeasurement m("reflection", 0);
    m.SetAveragingCount(4);
    m.SetStandard(kit.open);
    EXPECT_EQ(m.GetAveragingCount(), 4u);  // open and short keep their averaging
    m.SetStandard(kit.load);
    EXPECT_EQ(m.GetAveragingCount(), 1u);
    const EbkHandle narrow = kit.AddStandard(STANDARD_SHORT, 0, 0, 0, 0, 0, 1e9, 2e9);
    m.SetStandard(narrow);
    m.SetPointCount(3);
    m.SetData(0, 500, 1, 0, 1);   // below the standard's range: ignored
    m.SetData(1, 1500, 1, 0, 1);  // inside
    m.Commit();
    EXPECT_EQ(m.GetFrequency(0), -1);
    EXPECT_EQ(m.GetFrequency(1), 1500);
    EXPECT_EQ(m.GetStandard(1), narrow);

    CCalibrationOptionList list;
    list.Add("Abc", nullptr);
    EXPECT_EQ(list.GetOption("abc"), nullptr);
    EXPECT_NE(list.GetOption("Abc"), nullptr);
    EXPECT_EQ(list.GetItem(1), nullptr);
}

TEST(CalibrationSetup, KitDescriptionAndECalWithoutBothPorts)
{
    STestKit kit;
    CSweepParameters sweep = MakeSweep(1e8, 4e9, 11);
    SCalParams params = kit.Params(&sweep, 1);
    CSinglePortCalibration cal(0, "x");
    EbkSetParameter(kit.kit, L"label", L"A; B");
    EbkSetParameter(kit.kit, L"sn", L"1; 2");
    ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
    cal.SetSweepParameters(sweep);
    Measure(cal, sweep, SErrorBox(1), 0);
    ASSERT_EQ(cal.Apply(false), 0);
    EXPECT_EQ(cal.GetParameter("calkit"), "A №1; B №2");
    EbkSetParameter(kit.kit, L"label", L"Single");
    EbkSetParameter(kit.kit, L"sn", L"");
    ASSERT_EQ(cal.SetCalibration(&params, kit.solt, false), 0);
    Measure(cal, sweep, SErrorBox(1), 0);
    ASSERT_EQ(cal.Apply(false), 0);
    EXPECT_EQ(cal.GetParameter("calkit"), "Single");

    // ECal mode with opens and shorts usable on one port only: no check step, the orientation counts as
    // decided, and no check measurement is left that no step would measure; also beside a state of the other
    // port described otherwise than this port's, switched by a code of its own.
    const EbkHandle mismatch0 = kit.AddStandard(STANDARD_ARBITRARY, 3, 0, 0.5, 0, 0),
                    mismatch1 = kit.AddStandard(STANDARD_ARBITRARY, 3, 0, 0.4, 0, 0);
    StandardRecord r{};
    for (auto [h, p] : {std::pair{mismatch0, 0}, {mismatch1, 1}}) {
        EbkGetStandardParams(h, &r);
        r.ecalPort = p;
        r.ecalCode = 9 + p;
        EbkSetStandardParams(h, &r);
    }
    kit.AddClass(kit.solt, L"reflection", {mismatch0, mismatch1});
    EbkGetStandardParams(kit.open, &r);
    r.ecalPort = 0;
    EbkSetStandardParams(kit.open, &r);
    EbkGetStandardParams(kit.shrt, &r);
    r.ecalPort = 0;
    EbkSetStandardParams(kit.shrt, &r);
    params.Mode = CALMODE_ECAL;
    CSinglePortCalibration ecal(0, "x");
    ASSERT_EQ(ecal.SetCalibration(&params, kit.solt, false), 0);
    EXPECT_EQ(ecal.GetECalOrientation(), 1);
    for (unsigned i = 0; i < ecal.GetMeasurementCount(); ++i)
        EXPECT_NE(ecal.GetMeasurement(i)->GetName(), "ecal_check");
    EXPECT_EQ(ecal.GetStepCount(), ecal.GetMeasurementCount());
}

// The check step tells a calibrator turned round by where its states show, over every point that its opens and
// shorts measure: also when those begin above the sweep's first point (another state covers the points below).
TEST(CalibrationSetup, ECalOrientationCheckSwapsStandardsWhenReversed)
{
    for (const double checkFromHz : {0.0, 1e9}) {
        SCOPED_TRACE(checkFromHz);
        STestKit kit;
        // Port-specific opens and shorts for both calibrator ports.
        const EbkHandle o0 = kit.AddStandard(STANDARD_OPEN, 10, 0, 0, 0, 0, checkFromHz),
                        o1 = kit.AddStandard(STANDARD_OPEN, 20, 0, 0, 0, 0, checkFromHz);
        const EbkHandle s0 = kit.AddStandard(STANDARD_SHORT, 10, 0, 0, 0, 0, checkFromHz),
                        s1 = kit.AddStandard(STANDARD_SHORT, 20, 0, 0, 0, 0, checkFromHz);
        const EbkHandle l0 = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
        for (auto [h, p] : {std::pair{o0, 0}, {o1, 1}, {s0, 0}, {s1, 1}, {l0, 0}}) {
            StandardRecord r{};
            EbkGetStandardParams(h, &r);
            r.ecalPort = p;
            r.ecalCode = int(h);  // a code of its own for each state
            EbkSetStandardParams(h, &r);
        }
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", {o0, o1, s0, s1, l0});
        CSweepParameters sweep = MakeSweep(1e8, 4e9, 5);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration sp(0, "x");
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        ASSERT_EQ(sp.GetECalOrientation(), 0);
        ASSERT_GT(sp.GetMeasurementCount(), 4u);
        // Feed the check measurements as if the calibrator were turned round: the "port 0" states read alike.
        for (unsigned k = 0; k < 4; ++k) {
            CCalibrationMeasurement* m = sp.GetMeasurement(k);
            m->SetPointCount(5);
            for (unsigned i = 0; i < 5; ++i)
                m->SetData(i, double(sweep.GetFreq(i)) * 1e-6,
                           k % 2 == 0 ? cplx(0.5, 0) : (k == 1 ? cplx(1, 0) : cplx(-1, 0)), 0, 1);
            m->Commit();
        }
        EXPECT_EQ(sp.GetECalOrientation(), 2);
        std::vector<int> now;
        for (unsigned k = 4; k < sp.GetMeasurementCount(); ++k)
            now.push_back(sp.GetMeasurement(k)->GetStandard(-1));
        EXPECT_EQ(now, (std::vector<int>{o1, s1, l0}));  // swapped to the other calibrator port where it has one
    }
}

// A calibrator whose states each cover a band of the sweep: the check compares each port's open with its short
// where both were measured, and says nothing where no point holds both; the first open found for one port may
// cover another band than the first one found for the other port.
TEST(CalibrationSetup, ECalOrientationCheckOfStatesInBands)
{
    STestKit kit;
    const double split = 2e9;
    // Port 0's low-band states are listed first, port 1's high-band ones.
    const EbkHandle o0lo = kit.AddStandard(STANDARD_OPEN, 10, 0, 0, 0, 0, 0, split),
                    o1hi = kit.AddStandard(STANDARD_OPEN, 20, 0, 0, 0, 0, split, 30e9),
                    o0hi = kit.AddStandard(STANDARD_OPEN, 10, 0, 0, 0, 0, split, 30e9),
                    o1lo = kit.AddStandard(STANDARD_OPEN, 20, 0, 0, 0, 0, 0, split);
    const EbkHandle s0lo = kit.AddStandard(STANDARD_SHORT, 10, 0, 0, 0, 0, 0, split),
                    s1hi = kit.AddStandard(STANDARD_SHORT, 20, 0, 0, 0, 0, split, 30e9),
                    s0hi = kit.AddStandard(STANDARD_SHORT, 10, 0, 0, 0, 0, split, 30e9),
                    s1lo = kit.AddStandard(STANDARD_SHORT, 20, 0, 0, 0, 0, 0, split);
    const EbkHandle l0 = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
    for (auto [h, p] : {std::pair{o0lo, 0}, {o1hi, 1}, {o0hi, 0}, {o1lo, 1}, {s0lo, 0}, {s1hi, 1}, {s0hi, 0},
                        {s1lo, 1}, {l0, 0}}) {
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.ecalPort = p;
        r.ecalCode = int(h);  // a code of its own for each state
        EbkSetStandardParams(h, &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", {o0lo, o1hi, o0hi, o1lo, s0lo, s1hi, s0hi, s1lo, l0});
    CSweepParameters sweep = MakeSweep(1e8, 4e9, 5);
    SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
    CSinglePortCalibration sp(0, "x");
    ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
    ASSERT_EQ(sp.GetECalOrientation(), 0);
    // The calibrator turned round: at analyser port 0 the "port 0" states read alike, the "port 1" ones differ.
    for (unsigned k = 0; k < 4; ++k) {
        CCalibrationMeasurement* m = sp.GetMeasurement(k);
        m->SetPointCount(5);
        for (unsigned i = 0; i < 5; ++i)
            m->SetData(i, double(sweep.GetFreq(i)) * 1e-6,
                       k % 2 == 0 ? cplx(0.5, 0) : (k == 1 ? cplx(1, 0) : cplx(-1, 0)), 0, 1);
        m->Commit();
    }
    EXPECT_EQ(sp.GetECalOrientation(), 2);
    std::vector<int> now;
    for (unsigned k = 4; k < sp.GetMeasurementCount(); ++k)
        now.push_back(sp.GetMeasurement(k)->GetStandard(-1));
    std::sort(now.begin(), now.end());
    std::vector<int> expected{o1hi, o1lo, s1hi, s1lo, l0};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);  // every band of the other calibrator port
}

// The opens of one calibrator port cover two bands, its short only the upper one: the check must take the opens
// of the upper band, where the shorts are too, not the first opens found, or it has no check at all and a
// calibrator turned round is taken as connected the right way.
TEST(CalibrationSetup, ECalOrientationCheckTakesOpensWhereTheShortsAre)
{
    STestKit kit;
    const double split = 2e9;
    const EbkHandle o0 = kit.AddStandard(STANDARD_OPEN, 10, 0, 0, 0, 0, 0, 30e9),
                    o1lo = kit.AddStandard(STANDARD_OPEN, 20, 0, 0, 0, 0, 0, split),
                    o1hi = kit.AddStandard(STANDARD_OPEN, 20, 0, 0, 0, 0, split, 30e9),
                    s0 = kit.AddStandard(STANDARD_SHORT, 10, 0, 0, 0, 0, 0, 30e9),
                    s1hi = kit.AddStandard(STANDARD_SHORT, 20, 0, 0, 0, 0, split, 30e9),
                    l0 = kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
    for (auto [h, p] : {std::pair{o0, 0}, {o1lo, 1}, {o1hi, 1}, {s0, 0}, {s1hi, 1}, {l0, 0}}) {
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.ecalPort = p;
        r.ecalCode = int(h);  // a code of its own for each state
        EbkSetStandardParams(h, &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", {o0, o1lo, o1hi, s0, s1hi, l0});
    CSweepParameters sweep = MakeSweep(1e9, 3e9, 2);
    SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
    CSinglePortCalibration sp(0, "x");
    ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
    ASSERT_EQ(sp.GetECalOrientation(), 0);
    EXPECT_EQ(sp.GetMeasurement(1)->GetStandard(-1), o1hi);
    EXPECT_EQ(sp.GetMeasurement(3)->GetStandard(-1), s1hi);
    // The calibrator turned round: at analyser port 0 the "port 0" states read alike, the "port 1" ones differ.
    for (unsigned k = 0; k < 4; ++k) {
        CCalibrationMeasurement* m = sp.GetMeasurement(k);
        m->SetPointCount(2);
        for (unsigned i = 0; i < 2; ++i)
            m->SetData(i, double(sweep.GetFreq(i)) * 1e-6,
                       k % 2 == 0 ? cplx(0.5, 0) : (k == 1 ? cplx(1, 0) : cplx(-1, 0)), 0, 1);
        m->Commit();
    }
    EXPECT_EQ(sp.GetECalOrientation(), 2);
}

// A calibrator whose one code switches both of its ports at once (open on both, short on both): the check's
// "open of the other port" is the very state its "open of this port" is, so what it compares is noise, and the
// data cannot tell which way round the calibrator is. With its ports described alike that changes nothing: it
// is taken as connected the right way and calibrates right either way round. With its ports described apart a
// guess would calibrate with the other port's descriptions as often as not (the noise once turned a calibrator
// connected the right way round): it is refused, saying why.
TEST(CalibrationSetup, ECalStatesSharedByBothPortsDoNotDecideTheOrientation)
{
    struct SDialogs : ICalDialogs {
        std::vector<std::string> texts;
        int ShowMessage(const std::string& text, const std::string&, unsigned) override
        {
            texts.push_back(text);
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "ports described apart" : "ports described alike");
        STestKit kit;
        // Per port: open, short, load; the same code on both ports.
        const EbkHandle o0 = kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0),
                        o1 = kit.AddStandard(STANDARD_OPEN, apart ? 45 : 29, 0, 0, apart ? 80 : 49, 0);
        const EbkHandle s0 = kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
                        s1 = kit.AddStandard(STANDARD_SHORT, apart ? 18 : 31, 0, 0, 0, 0);
        const EbkHandle l0 = kit.AddStandard(STANDARD_ARBITRARY, 7, 0, 0.2, 0, 0),
                        l1 = kit.AddStandard(STANDARD_ARBITRARY, 7, 0, apart ? 0.3 : 0.2, 0, 0);
        const std::pair<EbkHandle, int> states[] = {{o0, 0}, {o1, 1}, {s0, 0}, {s1, 1}, {l0, 0}, {l1, 1}};
        for (std::size_t k = 0; k < 6; ++k) {
            StandardRecord r{};
            EbkGetStandardParams(states[k].first, &r);
            r.ecalPort = states[k].second;
            r.ecalCode = int(k / 2) + 1;
            EbkSetStandardParams(states[k].first, &r);
        }
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", {o0, o1});
        kit.AddClass(cal, L"reflection", {s0, s1});
        kit.AddClass(cal, L"reflection", {l0, l1});
        const unsigned n = 7;
        CSweepParameters sweep = MakeSweep(1e9, 7e9, n);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        const SErrorBox box(5);
        for (const int facing : {0, 1}) {  // the calibrator's port at analyser port 0
            SCOPED_TRACE(facing ? "turned round" : "the right way round");
            // What analyser port 0 sees of a code: the state of the calibrator's port that faces it.
            const auto seen = [&](int standard, double f) {
                StandardRecord r{};
                EbkGetStandardParams(standard, &r);
                for (const auto& [h, p] : states) {
                    StandardRecord s{};
                    EbkGetStandardParams(h, &s);
                    if (p == facing && s.ecalCode == r.ecalCode) {
                        cplx S[2][2];
                        StandardS(h, f, S);
                        return box.Reflection(S[0][0], f);
                    }
                }
                return cplx(NAN, NAN);
            };
            for (const double noise : {1e-4, -1e-4}) {
                SCOPED_TRACE(noise);
                dialogs.texts.clear();
                CSinglePortCalibration sp(0, "x");
                if (apart) {
                    EXPECT_NE(sp.SetCalibration(&params, cal, false), 0);
                    ASSERT_EQ(dialogs.texts.size(), 1u);
                    EXPECT_NE(dialogs.texts[0].find("Подключение электронного калибратора к портам не определяется"),
                              std::string::npos);
                    continue;
                }
                ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
                EXPECT_TRUE(dialogs.texts.empty());
                sp.SetSweepParameters(sweep);
                for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
                    CCalibrationMeasurement* m = sp.GetMeasurement(k);
                    m->SetPointCount(n);
                    for (unsigned i = 0; i < n; ++i) {
                        const double f = double(sweep.GetFreq(i)) * 1e-6;
                        // The same state measured twice differs by its noise alone.
                        const cplx wobble = m->GetName() == "ecal_check" && k % 2 == 1 ? cplx(noise, 0) : cplx(0);
                        m->SetData(i, f, seen(m->GetStandard(-1), f) + wobble, box.ex(f), 1);
                    }
                    m->Commit();
                }
                EXPECT_EQ(sp.GetECalOrientation(), 1);
                ASSERT_EQ(sp.Apply(false), 0);
                const CErrorFactor* er = sp.GetErrorFactor("er", 0);
                const CErrorFactor* ed = sp.GetErrorFactor("ed", 0);
                for (unsigned i = 0; i < n; ++i) {
                    const double f = double(sweep.GetFreq(i)) * 1e-6;
                    EXPECT_LT(RelErr(er->Value(i), box.er(f)), 1e-6) << f;
                    EXPECT_LT(RelErr(ed->Value(i), box.ed(f)), 1e-6) << f;
                }
            }
        }
    }
    SetCalDialogs(nullptr);
}

// A calibrator description of many states in one class: the check's four states are chosen in a moment however
// many states there are (each open pair was once tried against each short pair: 1,200 states held the setup for
// minutes). Opens of port 0 and of port 1 each cover slice k of the sweep and the shorts of both ports the slice
// named by the row: the check takes the opens of that slice. In the last row every open covers the lower half and
// every short the upper one: no four states share a point, and there is no check.
TEST(CalibrationSetup, ECalOrientationCheckAmongManyStatesIsChosenAtOnce)
{
    constexpr int kEach = 300;
    const double width = 10e9 / kEach;
    const auto slice = [&](int k) { return std::pair{1e8 + k * width, 1e8 + (k + 1) * width - 1}; };
    for (const int shortsIn : {kEach - 1, kEach / 2, -1}) {
        SCOPED_TRACE(shortsIn);
        STestKit kit;
        std::vector<EbkHandle> states;
        std::vector<EbkHandle> opens[2], shorts[2];
        for (int kind : {STANDARD_OPEN, STANDARD_SHORT})
            for (int port = 0; port < 2; ++port)
                for (int k = 0; k < kEach; ++k) {
                    const auto [lo, hi] = kind == STANDARD_OPEN ? (shortsIn < 0 ? std::pair{1e8, 10e9} : slice(k))
                                          : shortsIn < 0       ? std::pair{12e9, 20e9}
                                                               : slice(shortsIn);
                    const EbkHandle h = kit.AddStandard(kind, 10 + 10 * port, 0, 0, 0, 0, lo, hi);
                    StandardRecord r{};
                    EbkGetStandardParams(h, &r);
                    r.ecalPort = port;
                    r.ecalCode = int(states.size());
                    EbkSetStandardParams(h, &r);
                    states.push_back(h);
                    (kind == STANDARD_OPEN ? opens : shorts)[port].push_back(h);
                }
        states.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0));
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", states);
        CSweepParameters sweep = MakeSweep(1e8, 20e9, 10001);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration sp(0, "x");
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        if (shortsIn < 0) {
            // No open pair shares a point with a short pair: no check, and no check state left to measure.
            EXPECT_EQ(sp.GetECalOrientation(), 1);
            for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k)
                EXPECT_NE(sp.GetMeasurement(k)->GetName(), "ecal_check");
            continue;
        }
        ASSERT_EQ(sp.GetECalOrientation(), 0);
        EXPECT_EQ(sp.GetMeasurement(0)->GetStandard(-1), opens[0][shortsIn]);
        EXPECT_EQ(sp.GetMeasurement(1)->GetStandard(-1), opens[1][shortsIn]);
        EXPECT_EQ(sp.GetMeasurement(2)->GetStandard(-1), shorts[0][0]);
        EXPECT_EQ(sp.GetMeasurement(3)->GetStandard(-1), shorts[1][0]);
    }
}

// A code of the calibrator may switch a state of each port, and turned round the analyser's port then shows the
// other port's state of that code, whatever its kind: with only one port's opens and shorts there is no check, and
// with a code that sets one port open and the other short the check compares a state with itself. Either way a
// calibrator turned round calibrated with the wrong port's descriptions (er 130 % and 200 % off) and reported
// success: where the states of a shared code are described apart, it is refused, saying why.
TEST(CalibrationSetup, ECalCodesSwitchingBothPortsIntoStatesDescribedApartAreRefused)
{
    struct SDialogs : ICalDialogs {
        std::vector<std::string> texts;
        int ShowMessage(const std::string& text, const std::string&, unsigned) override
        {
            texts.push_back(text);
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    struct SCase {
        const char* what;
        int otherTypes[3];
        double otherReflection[3];
        int otherCodes[3];
    };
    const SCase cases[] = {
        {"the other port's states of other kinds", {STANDARD_ARBITRARY, STANDARD_ARBITRARY, STANDARD_LOAD},
         {0.5, -0.4, 0}, {1, 2, 3}},
        {"one code sets a port open and the other short", {STANDARD_OPEN, STANDARD_SHORT, STANDARD_LOAD},
         {0, 0, 0}, {2, 1, 3}},
    };
    for (const SCase& t : cases) {
        SCOPED_TRACE(t.what);
        STestKit kit;
        // Port 0: open, short, load of codes 1, 2, 3; port 1: three states of the codes given.
        std::vector<EbkHandle> all = {kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0),
                                      kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
                                      kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0)};
        for (int k = 0; k < 3; ++k)
            all.push_back(t.otherTypes[k] == STANDARD_OPEN    ? kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0)
                          : t.otherTypes[k] == STANDARD_SHORT ? kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0)
                                                              : kit.AddStandard(t.otherTypes[k], 7, 0,
                                                                                t.otherReflection[k], 0, 0));
        for (int k = 0; k < 6; ++k) {
            StandardRecord r{};
            EbkGetStandardParams(all[k], &r);
            r.ecalPort = k / 3;
            r.ecalCode = k < 3 ? k + 1 : t.otherCodes[k - 3];
            EbkSetStandardParams(all[k], &r);
        }
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", all);
        CSweepParameters sweep = MakeSweep(1e9, 7e9, 7);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        dialogs.texts.clear();
        CSinglePortCalibration sp(0, "x");
        EXPECT_NE(sp.SetCalibration(&params, cal, false), 0);
        ASSERT_EQ(dialogs.texts.size(), 1u);
        EXPECT_NE(dialogs.texts[0].find("Подключение электронного калибратора к портам не определяется"),
                  std::string::npos);
        EXPECT_EQ(sp.GetMeasurementCount(), 0u);
    }
    SetCalDialogs(nullptr);
}

// A calibrator whose port 0 has a state more than port 1 (an arbitrary one, or a second load): turned round, the
// check gives every state the other port's of its kind, but that one has none to take its place. Measured at the
// analyser's port it shows the other calibrator port's idle state, and the fit took it for its own description:
// er 9 % off, with success. Its points are not used; connected the right way it counts as before.
TEST(CalibrationSetup, ECalStateTheOtherPortHasNoneOfIsNotFittedTurnedRound)
{
    for (const int extraType : {STANDARD_ARBITRARY, STANDARD_LOAD}) {
        SCOPED_TRACE(extraType);
        STestKit kit;
        const std::vector<EbkHandle> all = {
            kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0),  kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
            kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0),    kit.AddStandard(extraType, 7, 0, 0.3, 0, 0),
            kit.AddStandard(STANDARD_OPEN, 25, 0, 0, 40, 0),  kit.AddStandard(STANDARD_SHORT, 33, 0, 0, 0, 0),
            kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0)};
        const int ports[] = {0, 0, 0, 0, 1, 1, 1};
        for (int k = 0; k < 7; ++k) {
            StandardRecord r{};
            EbkGetStandardParams(all[std::size_t(k)], &r);
            r.ecalPort = ports[k];
            r.ecalCode = k + 1;
            EbkSetStandardParams(all[std::size_t(k)], &r);
        }
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", all);
        const unsigned n = 7;
        CSweepParameters sweep = MakeSweep(1e9, 7e9, n);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        const SErrorBox box(5);
        for (const int facing : {0, 1}) {  // the calibrator's port at analyser port 0
            SCOPED_TRACE(facing ? "turned round" : "the right way round");
            CSinglePortCalibration sp(0, "x");
            ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
            ASSERT_EQ(sp.GetECalOrientation(), 0);
            sp.SetSweepParameters(sweep);
            // What analyser port 0 sees of a code: the facing port's state of it, else that port's idle state.
            const auto seen = [&](int standard, double f) {
                StandardRecord r{};
                EbkGetStandardParams(standard, &r);
                for (int k = 0; k < 7; ++k)
                    if (ports[k] == facing && k + 1 == r.ecalCode) {
                        cplx S[2][2];
                        StandardS(all[std::size_t(k)], f, S);
                        return box.Reflection(S[0][0], f);
                    }
                return box.Reflection(0.05, f);
            };
            // In order: the check step first, the others after it has decided.
            unsigned unusable = 0;
            for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
                CCalibrationMeasurement* m = sp.GetMeasurement(k);
                m->SetPointCount(n);
                for (unsigned i = 0; i < n; ++i) {
                    const double f = double(sweep.GetFreq(i)) * 1e-6;
                    m->SetData(i, f, seen(m->GetStandard(-1), f), box.ex(f), 1);
                }
                m->Commit();
                unusable += m->ArePointsUnusable();
            }
            EXPECT_EQ(sp.GetECalOrientation(), facing ? 2 : 1);
            EXPECT_EQ(unusable, facing ? 1u : 0u);
            ASSERT_EQ(sp.Apply(false), 0);
            const CErrorFactor* er = sp.GetErrorFactor("er", 0);
            const CErrorFactor* ed = sp.GetErrorFactor("ed", 0);
            const CErrorFactor* es = sp.GetErrorFactor("es", 0);
            for (unsigned i = 0; i < n; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                EXPECT_LT(RelErr(er->Value(i), box.er(f)), 1e-9) << f;
                EXPECT_LT(RelErr(ed->Value(i), box.ed(f)), 1e-9) << f;
                EXPECT_LT(RelErr(es->Value(i), box.es(f)), 1e-9) << f;
            }
        }
    }
}
// A calibrator that describes each of its states band by band under the state's one code, beside an open that one
// code switches on both ports and a state of a code shared by both ports but described apart: the check must still
// take four states of four codes (the pieces of one state are not two codes met twice), or it took the shared open,
// decided nothing, and the calibrator was refused.
TEST(CalibrationSetup, ECalStatesDescribedBandByBandUnderOneCodeAreChecked)
{
    STestKit kit;
    const double split = 4e9;
    std::vector<EbkHandle> all;
    std::vector<int> ports, codes;
    const auto add = [&](EbkHandle h, int port, int code) {
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.ecalPort = port;
        r.ecalCode = code;
        EbkSetStandardParams(h, &r);
        all.push_back(h);
        ports.push_back(port);
        codes.push_back(code);
    };
    for (int p = 0; p < 2; ++p)  // the open of both ports, one code, described alike
        add(kit.AddStandard(STANDARD_OPEN, 60, 0, 0, 20, 0), p, 11);
    for (int t = 0; t < 2; ++t)
        for (int p = 0; p < 2; ++p)
            for (int band = 0; band < 2; ++band)
                add(kit.AddStandard(t ? STANDARD_SHORT : STANDARD_OPEN, 20 + 5 * p, 0, 0, t ? 0 : 40 + 9 * p, 0,
                                    band ? split : 0, band ? 30e9 : split),
                    p, 1 + 2 * t + p);
    add(kit.AddStandard(STANDARD_ARBITRARY, 0, 0, 0.1, 0, 0), 0, 9);
    add(kit.AddStandard(STANDARD_ARBITRARY, 0, 0, 0.12, 0, 0), 1, 9);
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", all);
    const unsigned n = 7;
    CSweepParameters sweep = MakeSweep(1e9, 7e9, n);
    SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
    const SErrorBox box(5);
    for (const int facing : {0, 1}) {  // the calibrator's port at analyser port 0
        SCOPED_TRACE(facing ? "turned round" : "the right way round");
        CSinglePortCalibration sp(0, "x");
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        ASSERT_EQ(sp.GetECalOrientation(), 0);
        sp.SetSweepParameters(sweep);
        for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
            CCalibrationMeasurement* m = sp.GetMeasurement(k);
            m->SetPointCount(n);
            for (unsigned i = 0; i < n; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                // the facing port's state of the code here, else that port's idle state
                StandardRecord r{};
                EbkGetStandardParams(m->GetStandard(-1), &r);
                cplx G = 0.05;
                for (std::size_t s = 0; s < all.size(); ++s) {
                    StandardRecord q{};
                    EbkGetStandardParams(all[s], &q);
                    if (ports[s] == facing && codes[s] == r.ecalCode && f * 1e6 >= q.fmin && f * 1e6 <= q.fmax) {
                        cplx S[2][2];
                        StandardS(all[s], f, S);
                        G = S[0][0];
                    }
                }
                m->SetData(i, f, box.Reflection(G, f), box.ex(f), 1);
            }
            m->Commit();
        }
        EXPECT_EQ(sp.GetECalOrientation(), facing ? 2 : 1);
        ASSERT_EQ(sp.Apply(false), 0);
        const CErrorFactor* er = sp.GetErrorFactor("er", 0);
        for (unsigned i = 0; i < n; ++i) {
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            EXPECT_LT(RelErr(er->Value(i), box.er(f)), 1e-9) << f;
        }
    }
}

// A calibrator with opens and shorts on one port only, every state a code of its own: no check can tell which way
// round it is connected. Turned round, the analyser's port sees the other calibrator port idle for every state,
// the states read alike (at noise level) where they are described apart by order one, and the fit took that for
// a port of tracking 5e-4 with success: every trace 60 dB off. A real port reads them apart by its tracking
// (rarely below 1e-2, here at 1e-2 with a source match of 0.9 and noise of 1e-3); such a port still calibrates.
TEST(CalibrationSetup, ECalStatesThatReadAlikeAtThePortAreRefused)
{
    STestKit kit;
    const std::vector<EbkHandle> all = {
        kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0), kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0), kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0)};
    const int ports[] = {0, 0, 0, 1};
    for (int k = 0; k < 4; ++k) {
        StandardRecord r{};
        EbkGetStandardParams(all[std::size_t(k)], &r);
        r.ecalPort = ports[k];
        r.ecalCode = k + 1;
        EbkSetStandardParams(all[std::size_t(k)], &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", all);
    const unsigned n = 21;
    CSweepParameters sweep = MakeSweep(1e9, 7e9, n);
    SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
    struct SCase {
        const char* what;
        bool turned;
        double tracking;  // scale of the port's reflection tracking
        double sourceMatch;
        double noise;
        int result;
        double tolerance;  // of the tracking found (the noisy lossy port's is found to its order only)
    } cases[] = {
        {"the right way round", false, 1, -1, 1e-4, APPLY_OK, 0.01},
        {"a lossy port, noisy", false, 1e-2, 0.9, 1e-3, APPLY_OK, 1},
        {"turned round", true, 1, -1, 1e-4, APPLY_REFUSED, 0},
        {"turned round, without noise", true, 1, -1, 0, APPLY_REFUSED, 0},
        {"turned round, a lossy port", true, 1e-2, 0.9, 1e-5, APPLY_REFUSED, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SErrorBox box(5);
        box.er0 *= c.tracking;
        box.er1 *= c.tracking;
        if (c.sourceMatch > 0) {
            box.es0 = std::polar(c.sourceMatch, 2.0);
            box.es1 = 0;
        }
        std::mt19937 g(7);
        std::normal_distribution<double> noise(0, c.noise / std::sqrt(2.0));
        CSinglePortCalibration sp(0, "x");
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        sp.SetSweepParameters(sweep);
        for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
            CCalibrationMeasurement* m = sp.GetMeasurement(k);
            m->SetPointCount(n);
            for (unsigned i = 0; i < n; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                cplx S[2][2];
                StandardS(m->GetStandard(-1), f, S);
                const cplx G = c.turned ? cplx(0.05) : S[0][0];  // turned round: the other port idle
                m->SetData(i, f, box.Reflection(G, f) + cplx(noise(g), noise(g)), box.ex(f), 1);
            }
            m->Commit();
        }
        EXPECT_EQ(sp.GetECalOrientation(), 1);
        EXPECT_EQ(sp.Apply(true), c.result);
        if (c.result == APPLY_REFUSED)
            EXPECT_NE(sp.GetApplyNote().find("порту 1"), std::string::npos) << sp.GetApplyNote();
        ASSERT_EQ(sp.Apply(false), c.result);
        const CErrorFactor* er = sp.GetErrorFactor("er", 0);
        if (c.result == APPLY_OK)
            for (unsigned i = 0; i < n; ++i) {
                const double f = double(sweep.GetFreq(i)) * 1e-6;
                EXPECT_LT(RelErr(er->Value(i), box.er(f)), c.tolerance) << f;
            }
        else
            EXPECT_EQ(sp.GetCorrectionMask(), 0);
    }
}

// The wizard says which way round the calibrator was found; a user told «обратное» may well turn it and measure
// again from the check step. The check then decides afresh: it kept its first verdict, and the states measured the
// other way round were fitted with the descriptions of the port they no longer faced, with success.
TEST(CalibrationSetup, ECalCheckMeasuredAgainDecidesAgain)
{
    STestKit kit;
    const std::vector<EbkHandle> all = {
        kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0), kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0),   kit.AddStandard(STANDARD_ARBITRARY, 7, 0, 0.3, 0, 0),
        kit.AddStandard(STANDARD_OPEN, 25, 0, 0, 40, 0), kit.AddStandard(STANDARD_SHORT, 33, 0, 0, 0, 0),
        kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0)};
    const int ports[] = {0, 0, 0, 0, 1, 1, 1};
    for (int k = 0; k < 7; ++k) {
        StandardRecord r{};
        EbkGetStandardParams(all[std::size_t(k)], &r);
        r.ecalPort = ports[k];
        r.ecalCode = k + 1;
        EbkSetStandardParams(all[std::size_t(k)], &r);
    }
    EbkHandle cal = 0;
    EbkAddCalibration(kit.kit, &cal);
    EbkSetParameter(cal, L"family", L"SOLT");
    kit.AddClass(cal, L"reflection", all);
    const unsigned n = 7;
    CSweepParameters sweep = MakeSweep(1e9, 7e9, n);
    const SErrorBox box(5);
    for (const int port : {0, 1})  // the analyser's port calibrated
    for (const bool turnedFirst : {true, false}) {
        SCOPED_TRACE(turnedFirst ? "turned round, then the right way round" : "the right way round, then turned round");
        SCOPED_TRACE(port);
        SCalParams params = kit.Params(&sweep, port + 1, CALMODE_ECAL);
        const int first = turnedFirst ? 1 - port : port;  // the calibrator's port facing it in the first run
        CSinglePortCalibration sp(port, "x");
        ASSERT_EQ(sp.SetCalibration(&params, cal, false), 0);
        sp.SetSweepParameters(sweep);
        // Every step in order, the check first, as the wizard's chain measures them.
        const auto run = [&](int facing) {
            for (unsigned k = 0; k < sp.GetMeasurementCount(); ++k) {
                CCalibrationMeasurement* m = sp.GetMeasurement(k);
                m->SetPointCount(n);
                m->Revert();
                StandardRecord r{};
                EbkGetStandardParams(m->GetStandard(-1), &r);
                for (unsigned i = 0; i < n; ++i) {
                    const double f = double(sweep.GetFreq(i)) * 1e-6;
                    cplx G = 0.05;  // the facing port's state of the code, else its idle state
                    for (int s = 0; s < 7; ++s)
                        if (ports[s] == facing && s + 1 == r.ecalCode) {
                            cplx S[2][2];
                            StandardS(all[std::size_t(s)], f, S);
                            G = S[0][0];
                        }
                    m->SetData(i, f, box.Reflection(G, f), box.ex(f), 1);
                }
                m->Commit();
            }
        };
        run(first);
        EXPECT_EQ(sp.GetECalOrientation(), turnedFirst ? 2 : 1);
        run(1 - first);
        EXPECT_EQ(sp.GetECalOrientation(), turnedFirst ? 1 : 2);
        ASSERT_EQ(sp.Apply(false), 0);
        const CErrorFactor* er = sp.GetErrorFactor("er", unsigned(port));
        const CErrorFactor* ed = sp.GetErrorFactor("ed", unsigned(port));
        const CErrorFactor* es = sp.GetErrorFactor("es", unsigned(port));
        ASSERT_TRUE(er && ed && es);
        for (unsigned i = 0; i < n; ++i) {
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            EXPECT_LT(RelErr(er->Value(i), box.er(f)), 1e-9) << f;
            EXPECT_LT(RelErr(ed->Value(i), box.ed(f)), 1e-9) << f;
            EXPECT_LT(RelErr(es->Value(i), box.es(f)), 1e-9) << f;
        }
    }
}

// A description that gives one code to the thru and to a state of a port, or to two states of one port (a code
// typed twice): the calibrator shows one of them, and the fit took it for the other's description with success (a
// load read as the thru into the other analyser port put the directivity 0.08 off; an arbitrary state read as the
// open, er 110 %). Which one the code switches cannot be told: such a calibrator is refused, saying which code.
TEST(CalibrationSetup, ECalCodeOfTheThruAndOfAPortsStateIsRefused)
{
    struct SDialogs : ICalDialogs {
        std::vector<std::string> texts;
        int ShowMessage(const std::string& text, const std::string&, unsigned) override
        {
            texts.push_back(text);
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    struct SCase {
        const char* what;
        int thruCode, loadCode;  // the thru's and port 0's load's (the others' are 1, 2, 4, 5, 6)
        bool refused;
    } cases[] = {
        {"the thru's code is port 0's load's", 3, 3, true},
        {"the thru's code is port 1's open's", 4, 3, true},
        {"port 0's load's code is its open's", 7, 1, true},
        {"every state a code of its own", 7, 3, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        STestKit kit;
        const std::vector<EbkHandle> all = {
            kit.AddStandard(STANDARD_OPEN, 29, 0, 0, 49, 0), kit.AddStandard(STANDARD_SHORT, 31, 0, 0, 0, 0),
            kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0),   kit.AddStandard(STANDARD_OPEN, 25, 0, 0, 40, 0),
            kit.AddStandard(STANDARD_SHORT, 33, 0, 0, 0, 0), kit.AddStandard(STANDARD_LOAD, 0, 0, 0.01, 0, 0)};
        const EbkHandle thru = kit.AddStandard(STANDARD_THRU, 55, 1.3, 0, 0, 0);
        for (int k = 0; k < 7; ++k) {
            const EbkHandle h = k < 6 ? all[std::size_t(k)] : thru;
            StandardRecord r{};
            EbkGetStandardParams(h, &r);
            r.ecalPort = k < 6 ? k / 3 : -1;
            r.ecalCode = k == 2 ? c.loadCode : k < 6 ? k + 1 : c.thruCode;
            EbkSetStandardParams(h, &r);
        }
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", all);
        kit.AddClass(cal, L"transmission", {thru});
        CSweepParameters sweep = MakeSweep(1e9, 7e9, 7);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        dialogs.texts.clear();
        CSinglePortCalibration sp(0, "x");
        EXPECT_EQ(sp.SetCalibration(&params, cal, false) != 0, c.refused);
        ASSERT_EQ(dialogs.texts.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            const int code = c.thruCode != 7 ? c.thruCode : c.loadCode;
            EXPECT_NE(dialogs.texts[0].find("код " + std::to_string(code)), std::string::npos) << dialogs.texts[0];
            EXPECT_EQ(sp.GetMeasurementCount(), 0u);
        }
    }
    SetCalDialogs(nullptr);
}

// A calibrator description of many states whose codes switch both ports at once: whether its ports are described
// apart is found at once however many states there are (each state of one port was looked for among all the
// other port's states: quadratic in them). Port 1 lists its shorts before its opens: states pair by code, not by
// their place in the list. Rows: described alike; the last open of port 1 described apart (refused);
// that open described apart but switched by a code of its own (not a shared state: nothing to refuse).
TEST(CalibrationSetup, ECalPortsDescribedApartAreFoundAmongManySharedStatesAtOnce)
{
    struct SDialogs : ICalDialogs {
        std::vector<std::string> texts;
        int ShowMessage(const std::string& text, const std::string&, unsigned) override
        {
            texts.push_back(text);
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    constexpr int kEach = 5000;  // opens and shorts per port
    struct SRow {
        const char* name;
        bool lastOpenApart, lastOpenOwnCode, refused;
    };
    for (const SRow& row : {SRow{"alike", false, false, false}, SRow{"last open apart", true, false, true},
                            SRow{"last open apart, own code", true, true, false}}) {
        SCOPED_TRACE(row.name);
        dialogs.texts.clear();
        STestKit kit;
        std::vector<EbkHandle> states;
        for (int port = 0; port < 2; ++port)
            for (int kind : port == 0 ? std::array{STANDARD_OPEN, STANDARD_SHORT}
                                      : std::array{STANDARD_SHORT, STANDARD_OPEN})
                for (int k = 0; k < kEach; ++k) {
                    const bool last = port == 1 && kind == STANDARD_OPEN && k + 1 == kEach;
                    const EbkHandle h = kit.AddStandard(kind, last && row.lastOpenApart ? 25 : 10, 0, 0, 0, 0);
                    StandardRecord r{};
                    EbkGetStandardParams(h, &r);
                    r.ecalPort = port;
                    r.ecalCode = last && row.lastOpenOwnCode ? 3 * kEach : (kind == STANDARD_SHORT) * kEach + k;
                    EbkSetStandardParams(h, &r);
                    states.push_back(h);
                }
        states.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0));
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", states);
        CSweepParameters sweep = MakeSweep(1e9, 3e9, 3);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration sp(0, "x");
        EXPECT_EQ(sp.SetCalibration(&params, cal, false) != 0, row.refused);
        EXPECT_EQ(dialogs.texts.size(), row.refused ? 1u : 0u);
    }
    SetCalDialogs(nullptr);
}

// A calibrator of many states whose codes switch both ports at once, its ports described alike, on a sweep of
// 100,001 points: the check that its ports are not described apart ends at once (each pair of states was
// evaluated over the whole sweep: minutes). Rows: alike (set up); one port's last open on a connector of its own
// (evaluated, alike on this coaxial line: set up); that open with another offset delay (refused); each state of
// one port with a reflection of its own, a number no open or short takes (alike: set up).
TEST(CalibrationSetup, ECalPortsDescribedAlikeAreCheckedAtOnceOnALongSweep)
{
    struct SDialogs : ICalDialogs {
        std::vector<std::string> texts;
        int ShowMessage(const std::string& text, const std::string&, unsigned) override
        {
            texts.push_back(text);
            return 1;
        }
    } dialogs;
    SetCalDialogs(&dialogs);
    constexpr int kEach = 6000;  // opens and shorts per port
    struct SRow {
        const char* name;
        bool ownConnector, apart, ownReflection, refused;
    };
    for (const SRow& row :
         {SRow{"alike", false, false, false, false}, SRow{"own connector", true, false, false, false},
          SRow{"apart", false, true, false, true}, SRow{"own reflection", false, false, true, false}}) {
        SCOPED_TRACE(row.name);
        dialogs.texts.clear();
        STestKit kit;
        EbkHandle second = 0;
        EbkAddConnector(kit.kit, &second);
        ConnectorRecord cr{};
        EbkSetConnectorParams(second, &cr);
        EbkSetParameter(second, L"type", L"3,5/SMA");
        EbkSetParameter(second, L"media", L"coaxial");
        std::vector<EbkHandle> states;
        for (int port = 0; port < 2; ++port)
            for (int kind : {STANDARD_OPEN, STANDARD_SHORT})
                for (int k = 0; k < kEach; ++k) {
                    const bool last = port == 1 && kind == STANDARD_OPEN && k + 1 == kEach;
                    const EbkHandle h = kit.AddStandard(kind, last && row.apart ? 25 : 10, 0, 0, 0, 0);
                    StandardRecord r{};
                    EbkGetStandardParams(h, &r);
                    r.ecalPort = port;
                    r.ecalCode = (kind == STANDARD_SHORT) * kEach + k;
                    if (last && row.ownConnector)
                        r.connector1 = 1;
                    if (port == 1 && row.ownReflection)
                        r.reflection = 1e-6 * (k + 1);
                    EbkSetStandardParams(h, &r);
                    states.push_back(h);
                }
        states.push_back(kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0));
        EbkHandle cal = 0;
        EbkAddCalibration(kit.kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        kit.AddClass(cal, L"reflection", states);
        CSweepParameters sweep = MakeSweep(1e8, 20e9, 100001);
        SCalParams params = kit.Params(&sweep, 1, CALMODE_ECAL);
        CSinglePortCalibration sp(0, "x");
        EXPECT_EQ(sp.SetCalibration(&params, cal, false) != 0, row.refused);
        EXPECT_EQ(dialogs.texts.size(), row.refused ? 1u : 0u);
    }
    SetCalDialogs(nullptr);
}
