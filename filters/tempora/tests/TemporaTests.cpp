// The gating filter object: settings and units, persistence, trace and measurement changes, automation,
// the assembly of portions and bad input.
#include <gtest/gtest.h>

#include <numbers>

#include <Assert.h>
#include <Log.h>
#include <AutoPtr.h>
#include <SweepParameters.h>
#include <Trace.h>
#include <XMLDocument.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "GatingSweeps.h"
#include "Tempora_COM.h"

using namespace gating_test;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A trace that owns one gating filter.
struct STraceWithGate {
    CTrace trace;
    CTempora* f = new CTempora;
    STraceWithGate() { trace.AddFilter(f); }
};
}  // namespace

TEST(Tempora, DistanceUnitsFollowPermittivityAndPath)
{
    STraceWithGate t;
    CTempora& f = *t.f;
    f.SetStimulusType(stDistance);
    ASSERT_TRUE(f.SetPermittivity(4));
    ASSERT_TRUE(f.SetCenter(1.5));
    EXPECT_NEAR(f.GetCenterSeconds(), 1.5 / 149896229.0 * 2, 1e-22);
    EXPECT_NEAR(f.GetCenterSeconds(), 2.0014e-8, 1e-12);
    EXPECT_NEAR(f.GetCenter(), 1.5, 1e-12);
    // A transmission is travelled once: the same time is twice the length.
    t.trace.SetMeasurementName("S21");
    EXPECT_FALSE(f.IsTwoWay());
    EXPECT_NEAR(f.GetCenter(), 3.0, 1e-12);
    // On the four-port analyser the other transmissions are one-way too; reflections are two-way.
    for (auto [name, twoWay] : {std::pair{"S31", false}, {"S42", false}, {"S12", false}, {"S33", true}, {"S11", true},
                                {"A1", true}}) {
        t.trace.SetMeasurementName(name);
        EXPECT_EQ(f.IsTwoWay(), twoWay) << name;
    }
    // ε in distance mode rescales the times, the shown lengths stay.
    t.trace.SetMeasurementName("S11");
    const double band = f.GetBand(), seconds = f.GetBandSeconds();
    ASSERT_TRUE(f.SetPermittivity(16));
    EXPECT_NEAR(f.GetBandSeconds(), seconds * 2, 1e-22);
    EXPECT_NEAR(f.GetBand(), band, 1e-12);
    // In time mode only ε and the velocity change.
    f.SetStimulusType(stTime);
    const double c = f.GetCenter();
    ASSERT_TRUE(f.SetPermittivity(1));
    EXPECT_EQ(f.GetCenter(), c);
    EXPECT_EQ(f.GetVelocity(), CTempora::kLightSpeed);
}

TEST(Tempora, SettersRefuseWhatWouldBreakTheGate)
{
    CTempora f;
    struct Case {
        const char* what;
        bool accepted;
    } cases[] = {
        {"centre NaN", f.SetCenter(kNaN)},          {"centre inf", f.SetCenter(kInf)},
        {"band 0", f.SetBand(0)},                    {"band -1", f.SetBand(-1e-9)},
        {"band NaN", f.SetBand(kNaN)},               {"eps 0", f.SetPermittivity(0)},
        {"eps -4", f.SetPermittivity(-4)},           {"eps inf", f.SetPermittivity(kInf)},
        {"beta -1", f.SetBetaKaiser(-1)},            {"beta 1e6", f.SetBetaKaiser(1e6)},
        {"beta NaN", f.SetBetaKaiser(kNaN)},         {"stim 2", f.SetStimulusType(EStimulusType(2))},
        {"action 7", f.SetActionType(EWindowActionType(7))}, {"zero NaN", f.SetResponseZeroValue(kNaN)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.accepted) << c.what;
    EXPECT_EQ(f.GetCenterSeconds(), 1e-9);
    EXPECT_EQ(f.GetBandSeconds(), 2e-9);
    EXPECT_EQ(f.GetPermittivity(), 1.0);
    EXPECT_EQ(f.GetBetaKaiser(), 6.0);
    EXPECT_EQ(f.GetStimulusType(), stTime);
    EXPECT_EQ(f.GetActionType(), watBandPass);
    // A length so large that its time overflows is refused as well.
    f.SetStimulusType(stDistance);
    ASSERT_TRUE(f.SetPermittivity(1e300));
    EXPECT_FALSE(f.SetBand(1e300));
}

TEST(Tempora, ModulPiStepsByPiAndRefusesInfinity)
{
    EXPECT_NEAR(CTempora::ModulPi(3 * M_PI / 2), M_PI / 2, 1e-15);
    EXPECT_NEAR(CTempora::ModulPi(-3 * M_PI / 2), -M_PI / 2, 1e-15);
    EXPECT_EQ(CTempora::ModulPi(M_PI), M_PI);
    EXPECT_EQ(CTempora::ModulPi(0.5), 0.5);
    EXPECT_NEAR(CTempora::ModulPi(1e6 * M_PI + 0.25), 0.25, 1e-8);
    EXPECT_NEAR(CTempora::ModulPi(2 * M_PI), M_PI, 1e-15);
    EXPECT_TRUE(std::isnan(CTempora::ModulPi(kInf)));
    EXPECT_TRUE(std::isnan(CTempora::ModulPi(-kInf)));
    EXPECT_TRUE(std::isnan(CTempora::ModulPi(kNaN)));
}

TEST(Tempora, PersistsItsSettingsAndReadsDamagedOnesAsDefaults)
{
    CTempora a;
    a.SetEnabled(true, true);
    a.SetStimulusType(stDistance);
    a.SetPermittivity(4);
    a.SetCenter(0.6);
    a.SetBand(0.3);
    a.SetActionType(watNotch);
    a.SetBetaKaiser(9);
    a.SetAutoZeroMode(false);
    a.SetResponseZeroValue(-1);
    a.SetExtrapolMode(true);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("filter");
    ASSERT_EQ(a.Serialize(e, "GATING"), 0);
    const char* order[] = {"enabled", "center_value", "band_value", "stim_type", "permittivity",
                           "action_type", "beta_kaiser", "auto_zero", "zero_value"};
    int i = 0;
    for (pugi::xml_attribute at : e.attributes()) EXPECT_STREQ(at.name(), order[i++]);
    CTempora b;
    ASSERT_EQ(b.Deserialize(e, "GATING"), 0);
    EXPECT_TRUE(b.GetEnabled());
    EXPECT_EQ(b.GetCenterSeconds(), a.GetCenterSeconds());
    EXPECT_EQ(b.GetBandSeconds(), a.GetBandSeconds());
    EXPECT_EQ(b.GetStimulusType(), stDistance);
    EXPECT_EQ(b.GetVelocity(), 149896229.0);
    EXPECT_EQ(b.GetActionType(), watNotch);
    EXPECT_EQ(b.GetBetaKaiser(), 9);
    EXPECT_FALSE(b.IsAutoZeroMode());
    EXPECT_EQ(b.GetResponseZeroValue(), -1);
    EXPECT_FALSE(b.GetExtrapolMode());  // not persisted
    // A length set after restoring converts with the restored velocity.
    ASSERT_TRUE(b.SetCenter(1.5));
    EXPECT_NEAR(b.GetCenterSeconds(), 1.5 / 149896229.0 * 2, 1e-22);

    struct Case {
        const char* xml;
        double centre, band, eps, beta;
        int stim, action;
    } cases[] = {
        {R"(<f enabled="1" center_value="5e-9" band_value="0"/>)", 1e-9, 2e-9, 1, 6, 0, 0},
        {R"(<f center_value="nan" band_value="3e-9"/>)", 1e-9, 3e-9, 1, 6, 0, 0},
        {R"(<f center_value="4e-9" band_value="-inf" permittivity="-2"/>)", 1e-9, 2e-9, 1, 6, 0, 0},
        {R"(<f permittivity="abc" beta_kaiser="1e6" stim_type="5" action_type="-1"/>)", 1e-9, 2e-9, 1, 6, 0, 0},
        {R"(<f permittivity="inf" beta_kaiser="-3" stim_type="1" action_type="1"/>)", 1e-9, 2e-9, 1, 6, 1, 1},
    };
    for (const Case& c : cases) {
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(c.xml));
        CTempora f;
        f.Deserialize(d.first_child(), "GATING");
        EXPECT_EQ(f.GetCenterSeconds(), c.centre) << c.xml;
        EXPECT_EQ(f.GetBandSeconds(), c.band) << c.xml;
        EXPECT_EQ(f.GetPermittivity(), c.eps) << c.xml;
        EXPECT_EQ(f.GetBetaKaiser(), c.beta) << c.xml;
        EXPECT_EQ(f.GetStimulusType(), c.stim) << c.xml;
        EXPECT_EQ(f.GetActionType(), c.action) << c.xml;
    }
    CTempora none;
    none.SetEnabled(true, true);
    none.Deserialize(pugi::xml_node(), "GATING");
    EXPECT_FALSE(none.GetEnabled());
}

// The log lines a block of code writes.
struct SLogLines {
    std::vector<std::string> lines;
    int id = SubscribeLog([this](const std::string& t) { lines.push_back(t); });
    ~SLogLines() { UnsubscribeLog(id); }
    size_t Count(const std::string& part) const
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST(Tempora, DamagedSettingsAreNamedInTheLogOnceEach)
{
    pugi::xml_document d;
    ASSERT_TRUE(d.load_string(R"(<f center_value="nan" band_value="-1e-9" permittivity="inf" beta_kaiser="-3" )"
                              R"(zero_value="nan" stim_type="1"/>)"));
    SLogLines log;
    CTempora f;
    f.Deserialize(d.first_child(), "GATING");
    for (const char* attribute : {"center_value", "band_value", "permittivity", "beta_kaiser", "zero_value"})
        EXPECT_EQ(log.Count(std::string("атрибута ") + attribute + " "), 1u) << attribute;
    EXPECT_EQ(log.Count("\"-1e-9\" атрибута band_value заменено значением по умолчанию 2e-9"), 1u);
    // Good settings say nothing.
    pugi::xml_document good;
    ASSERT_TRUE(good.load_string(R"(<f center_value="-1e-9" band_value="3e-9" permittivity="2"/>)"));
    log.lines.clear();
    f.Deserialize(good.first_child(), "GATING");
    EXPECT_EQ(log.Count("Стробирование"), 0u);
}

TEST(Tempora, SweepWithANonFinitePointPassesUnfilteredAndIsReportedOnce)
{
    const SSweep s = Delays(1601, 1e9, 5e6, {{0.5, 5e-9}, {0.2, 20e-9}});
    SLogLines log;
    CTempora f;
    f.SetEnabled(true, true);
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        SSweep spoiled = s;
        spoiled.y[700] = 0.0;
        spoiled.z[700] = bad;  // the diagram's ratio where its divisor was 0
        const SResult r = Portion(f, spoiled, 0, 1601);
        ASSERT_EQ(r.count, 1601);
        EXPECT_FALSE(r.reset);
        for (int i = 0; i < 1601; ++i) {
            if (i == 700) continue;
            ASSERT_EQ(r.sweep.y[i], spoiled.y[i]) << i;
            ASSERT_EQ(r.sweep.z[i], spoiled.z[i]) << i;
        }
        EXPECT_TRUE(f.GetEnabled());
    }
    EXPECT_EQ(log.Count("точка 701 не является числом"), 1u);
    // The next clean sweep is gated again.
    const SResult clean = Portion(f, s, 0, 1601);
    ASSERT_EQ(clean.count, 1601);
    bool changed = false;
    for (int i = 0; i < 1601; ++i) {
        ASSERT_TRUE(std::isfinite(clean.sweep.y[i]) && std::isfinite(clean.sweep.z[i])) << i;
        changed |= clean.sweep.y[i] != s.y[i];
    }
    EXPECT_TRUE(changed);
}

TEST(Tempora, AssignCopiesOnlyFromAGatingFilter)
{
    CTempora a, b;
    a.SetEnabled(true, true);
    a.SetStimulusType(stDistance);
    a.SetCenter(2.0);
    a.SetBetaKaiser(3);
    b.Assign(&a);
    EXPECT_TRUE(b.GetEnabled());
    EXPECT_EQ(b.GetStimulusType(), stDistance);
    EXPECT_NEAR(b.GetCenter(), 2.0, 1e-12);
    EXPECT_EQ(b.GetBetaKaiser(), 3);
    EXPECT_EQ(b.GetStatusText(), "Ф");
    CFilter other;
    CTempora c;
    c.Assign(&other);
    EXPECT_FALSE(c.GetEnabled());
    EXPECT_EQ(c.GetCenterSeconds(), 1e-9);
}

TEST(Tempora, TraceAndMeasurementChanges)
{
    STraceWithGate t;
    CTempora& f = *t.f;
    f.SetEnabled(true, true);
    // Complex data: applicable; a scalar trace of a secondary measurement: not, and the filter goes off.
    t.trace.SetAxisText(1, "Mag dB");
    EXPECT_FALSE(f.IsNotApplicable());
    t.trace.SetMeasurementSecondaryText("B1");
    EXPECT_TRUE(f.IsNotApplicable());
    EXPECT_FALSE(f.GetEnabled());
    EXPECT_TRUE(t.trace.ReprocessPending());
    t.trace.SetAxisText(1, "Cmplx");
    EXPECT_FALSE(f.IsNotApplicable());
    // A stimulus axis not in Hz switches it off.
    f.SetEnabled(true, true);
    EXPECT_FALSE(t.trace.SetAxisText(0, "Время, s"));
    EXPECT_FALSE(f.GetEnabled());
    // The flag: live data lose validity on a change of meaning; "Memory" and display-only kinds keep it.
    f.SetEnabled(true, true);
    struct Case {
        EMeasureParam kind;
        const char* source;
        bool valid;
    } cases[] = {{mpParameter, "Data", false}, {mpFormat, "Data", false}, {mpSource, "Data", true},
                 {mpScale, "Data", true},      {mpAppearance, "Data", true}, {mpParameter, "Memory", true}};
    t.trace.SetAxisText(0, "Частота, Hz");
    for (const Case& c : cases) {
        t.trace.SetSourceName(c.source);
        bool flag = true;
        f.MeasurementChanged(flag, c.kind);
        EXPECT_EQ(flag, c.valid) << c.kind << " " << c.source;
    }
}

TEST(Tempora, AssemblesPortionsIntoSweeps)
{
    const SSweep s = Delays(201, 1e9, 5e6, {{0.5, 5e-9}});
    CTempora f;
    f.SetEnabled(true, true);
    SResult r = Portion(f, s, 0, 100);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.first, 0);
    r = Portion(f, s, 100, 101);
    EXPECT_EQ(r.count, 201);
    EXPECT_EQ(r.sweep.x, s.x);
    // A sweep that starts in the middle completes when it comes round.
    EXPECT_EQ(Portion(f, s, 150, 51).count, 0);
    EXPECT_EQ(Portion(f, s, 0, 150).count, 201);
    // A gap never completes a sweep: [0,100) then [150,201) restarts at 150, and [0,150) completes it.
    EXPECT_EQ(Portion(f, s, 0, 100).count, 0);
    EXPECT_EQ(Portion(f, s, 150, 51).count, 0);
    r = Portion(f, s, 0, 150);
    EXPECT_EQ(r.count, 201);
    EXPECT_EQ(r.sweep.x, s.x);
    // A reset on any portion comes back with the completed sweep.
    EXPECT_EQ(Portion(f, s, 0, 100).count, 0);
    r = Portion(f, s, 100, 101, true);
    EXPECT_EQ(r.count, 0);  // the reset restarted the sweep at 100
    r = Portion(f, s, 0, 100);
    EXPECT_EQ(r.count, 201);
    EXPECT_TRUE(r.reset);
    // Another total drops the partial sweep.
    EXPECT_EQ(Portion(f, s, 0, 100).count, 0);
    const SSweep other = Delays(50, 1e9, 5e6, {{0.5, 5e-9}});
    EXPECT_EQ(Portion(f, other, 0, 50).count, 50);
}

TEST(Tempora, LowPassAutoZeroFollowsTheFirstPoint)
{
    struct Case {
        double magnitude, degrees, zero;
    } cases[] = {{0.9, 170, -1}, {0.9, 10, 1}, {0.3, 170, 0}, {0.9, -95, -1}};
    for (const Case& c : cases) {
        STraceWithGate t;
        CTempora& f = *t.f;
        f.SetEnabled(true, true);
        f.SetResponseZeroValue(0.5);
        SSweep s = Delays(50, 1e7, 1e7, {{0.1, 1e-9}});
        const cplx p0 = std::polar(c.magnitude, c.degrees * M_PI / 180);
        s.y[0] = p0.real();
        s.z[0] = p0.imag();
        Whole(f, s);
        EXPECT_EQ(f.GetResponseZeroValue(), c.zero) << c.degrees;
        EXPECT_FALSE(f.IsBlockedLowPass());
        EXPECT_TRUE(t.trace.ReprocessPending());
    }
    CTempora f;
    f.SetEnabled(true, true);
    Whole(f, Delays(50, 1e9, 5e8, {{0.1, 1e-9}}));
    EXPECT_TRUE(f.IsBlockedLowPass());
}

TEST(Tempora, BadPortionsPassUnfilteredOrEmpty)
{
    const SSweep s = Delays(10, 1e9, 5e6, {{0.5, 5e-9}});
    CTempora f;
    f.SetEnabled(true, true);
    struct Case {
        int total, first, count;
    } cases[] = {{10, -1, 5}, {10, 8, 5}, {10, 10, 1}, {10, 0, -3}, {1, 0, 1}, {0, 0, 1},
                 {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1, 3}};
    for (const Case& c : cases) {
        double* x = new double[3]{1, 2, 3};
        double* y = new double[3]{};
        double* z = new double[3]{};
        double* const ox = x;
        bool reset = false;
        int total = c.total, first = c.first, count = c.count;
        f.ProcessData(reset, total, first, count, x, y, z);
        EXPECT_EQ(x, ox) << c.total << " " << c.first << " " << c.count;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(first, c.first);
        delete[] x;
        delete[] y;
        delete[] z;
    }
    // Missing arrays: reported, passed, nothing dereferenced.
    const unsigned long reports = AssertReportCount();
    {
        bool reset = false;
        int total = 10, first = 0, count = 10;
        double* x = new double[10]();
        double *y = new double[10](), *z = nullptr;
        f.ProcessData(reset, total, first, count, x, y, z);
        EXPECT_EQ(count, 10);
        EXPECT_EQ(AssertReportCount(), reports + 1);
        double* none = nullptr;
        f.ProcessData(reset, total, first, count, none, y, x);
        EXPECT_EQ(AssertReportCount(), reports + 2);
        delete[] x;
        delete[] y;
    }
    // Descending, degenerate or non-finite stimulus: an empty result with reset, nothing handed over.
    for (double last : {0.5e9, 1e9, kNaN, kInf}) {
        STraceWithGate t;
        t.f->SetEnabled(true, true);
        SSweep bad = s;
        bad.x.assign(10, 1e9);
        bad.x[9] = last;
        SResult r = Portion(*t.f, bad, 0, 10);
        EXPECT_EQ(r.count, 0);
        EXPECT_TRUE(r.reset);
        EXPECT_FALSE(t.f->GetEnabled());
    }
    // Disabled: untouched.
    CTempora off;
    EXPECT_EQ(Portion(off, s, 0, 5).count, 5);
}

// Only an evenly stepped ascending grid has a time domain: a list of two bands, a point out of order, a
// repeated frequency or one that is no number switch the gate off (an empty result with reset) and say at which
// point; the rounding of a linear sweep's frequencies, or its last point put at its stop, does not.
TEST(Tempora, AGridThatIsNoEvenRunOfFrequenciesSwitchesTheGateOff)
{
    const auto linear = [](int n, double start, double step) {
        std::vector<double> x;
        for (int i = 0; i < n; ++i) x.push_back(start + i * step);
        return x;
    };
    // The sweep the device makes of a start, a stop and a point count (whole hertz).
    const auto byStop = [](double start, double stop, int n) {
        const double exact = (stop - start) / (n - 1);
        double step = std::ceil(exact);
        if (start + step * (n - 2) >= stop) step = std::floor(exact);
        std::vector<double> x;
        for (int i = 0; i < n - 1; ++i) x.push_back(start + i * step);
        x.push_back(stop);
        return x;
    };
    const struct Case {
        const char* name;
        std::vector<double> x;
        int badPoint;  // 1-based; 0: gated
    } cases[] = {
        {"two bands", [&] { auto a = linear(50, 1e9, 1e7), b = linear(50, 4e9, 1e7); a.insert(a.end(), b.begin(), b.end()); return a; }(), 2},
        {"out of order", {1e9, 1.2e9, 1.1e9, 1.3e9, 1.4e9}, 2},
        {"repeated", {1e9, 1e9, 1.1e9, 1.2e9, 1.3e9}, 2},
        {"not a number inside", {1e9, kNaN, 1.2e9}, 2},
        {"not a number first", {kNaN, 1.1e9, 1.2e9, 1.3e9}, 1},
        {"infinite first of two", {-kInf, 1.1e9}, 1},
        {"rounded linear", [&] { auto a = linear(201, 1e9, 1e4); for (std::size_t i = 1; i < a.size(); i += 2) a[i] += 40; return a; }(), 0},
        // A linear sweep of whole hertz whose span the points do not divide: the last step is the longer.
        {"linear to its stop", [&] { auto a = linear(1601, 1e9, 7999); a.back() = 1e9 + 12799999; return a; }(), 0},
        {"harmonic", linear(100, 1e7, 1e7), 0},
        // The device's sweeps from a start, a stop and a point count: whole hertz of the step rounded up from the
        // start, the last point at the stop, the last step the shorter (4 Hz after 1002, 4 Hz after 10002).
        {"1 MHz in 1000 points", byStop(1e9, 1.001e9, 1000), 0},
        {"100 MHz in 10000 points", byStop(2.4e9, 2.5e9, 10000), 0},
        // The step rounded down: the last step is twice the others, no even grid.
        {"100 kHz in 1000 points", byStop(1e9, 1.0001e9, 1000), 1000},
        // Fifty and fifty points on either side of a repeat lie half a step off an even grid each way.
        {"repeated in the middle", [&] { auto a = linear(99, 1e9, 1e9); a.insert(a.begin() + 50, a[49]); return a; }(), 51},
        {"falling", linear(10, 2e9, -1e8), 2},
        // Either side of each margin: a point a quarter step off its place, a step a quarter off the grid's, a last
        // step of one step and a quarter; a frequency measured twice at the end or typed twice at the start; the
        // same frequency at every point.
        {"typed within a hertz", [&] { auto a = linear(101, 1e9, 1e6); for (std::size_t i = 0; i < a.size(); ++i) a[i] += double(i % 3) - 1; return a; }(), 0},
        {"steps 0.24 off", [&] { auto a = linear(101, 1e9, 1e6); for (std::size_t i = 0; i < a.size(); ++i) a[i] += i % 2 ? 0.12e6 : -0.12e6; return a; }(), 0},
        {"steps 0.26 off", [&] { auto a = linear(101, 1e9, 1e6); for (std::size_t i = 0; i < a.size(); ++i) a[i] += i % 2 ? 0.13e6 : -0.13e6; return a; }(), 2},
        {"point 0.24 off its place", [&] { auto a = linear(100, 1e9, 1e6); a[98] += 0.24e6; return a; }(), 0},
        {"point 0.3 off its place", [&] { auto a = linear(100, 1e9, 1e6); a[98] += 0.3e6; return a; }(), 99},
        {"last step 1.25", [&] { auto a = linear(100, 1e9, 1e6); a.back() += 0.25e6; return a; }(), 0},
        {"last step just over 1.25", [&] { auto a = linear(100, 1e9, 1e6); a.back() += 0.2500001e6; return a; }(), 100},
        {"last measured twice", [&] { auto a = linear(100, 1e9, 1e6); a.back() = a[98]; return a; }(), 100},
        {"first typed twice", [&] { auto a = linear(100, 1e9, 1e6); a.insert(a.begin(), a.front()); return a; }(), 2},
        {"last two swapped", [&] { auto a = linear(100, 1e9, 1e6); std::swap(a[98], a[99]); return a; }(), 99},
        {"one frequency", std::vector<double>(50, 3e9), 2},
        {"two at one frequency", {3e9, 3e9}, 2},
        // A list stepped by a ratio drifts off any even grid: by 0.1 % a point, far; by 0.01 %, within.
        {"ratio 1.001", [&] { std::vector<double> a{1e9}; while (a.size() < 100) a.push_back(a.back() * 1.001); return a; }(), 7},
        {"ratio 1.0001", [&] { std::vector<double> a{1e9}; while (a.size() < 100) a.push_back(a.back() * 1.0001); return a; }(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SLogLines log;
        STraceWithGate t;
        t.f->SetEnabled(true, true);
        SSweep s;
        s.x = c.x;
        s.y.assign(c.x.size(), 0.5);
        s.z.assign(c.x.size(), 0.0);
        const SResult r = Portion(*t.f, s, 0, s.Size());
        if (c.badPoint) {
            EXPECT_EQ(r.count, 0);
            EXPECT_TRUE(r.reset);
            EXPECT_FALSE(t.f->GetEnabled());
            EXPECT_EQ(log.Count("Стробирование выключено"), 1u);
            EXPECT_EQ(log.Count("(точка " + std::to_string(c.badPoint) + ")"), 1u);
        } else {
            EXPECT_EQ(r.count, s.Size());
            EXPECT_TRUE(t.f->GetEnabled());
            EXPECT_EQ(log.Count("Стробирование"), 0u);
        }
    }
}

// The grids the device sweeps when given a start, a stop and a point count: whole hertz stepped from the start by
// the device's own step rule, the last point at the stop; in hertz as they are, or through megahertz and back as
// the vector analyser's trace reads them. Narrow and wide spans, 2 to 100001 points. The gate stays on exactly
// when the device's last step lies after the one before it and is at most a step and a quarter (a step rounded
// up makes it the shorter, one rounded down the longer), and it then gates the sweep at the device's step: as the
// same data on the even grid of that step. Otherwise it goes off and names the last point (the device's step
// rounded down to 0 Hz, more points than hertz in the span, names the second).
TEST(Tempora, TheDevicesLinearSweepsAreGatedAtTheirStepOrRefusedAtTheLastPoint)
{
    const double starts[] = {10e6, 1e9 + 1, 7.9e9};
    const double spans[] = {1, 7, 999, 1000, 1001, 12345, 1e5, 1e6 + 1, 3333333, 1e8 + 17, 7.98e9};
    const int sizes[] = {2, 3, 4, 7, 201, 999, 1000, 1601, 10001, 100001};
    const auto run = [](const SSweep& s, SLogLines& log) {
        STraceWithGate t;
        t.f->SetEnabled(true, true);
        t.f->SetCenter(0.3e-6);
        t.f->SetBand(0.5e-6);
        const SResult r = Portion(*t.f, s, 0, s.Size());
        EXPECT_EQ(r.count == 0, !t.f->GetEnabled());
        return r;
    };
    for (const double start : starts)
        for (const double span : spans)
            for (const int n : sizes)
                for (const bool megahertz : {false, true}) {
                    const std::int64_t a = std::int64_t(start), b = std::int64_t(start + span);
                    const std::int64_t h = ComputeSweepStep(a, b, unsigned(n));
                    SCOPED_TRACE(std::to_string(a) + " to " + std::to_string(b) + " in " + std::to_string(n) +
                                 (megahertz ? " (MHz)" : "") + ", step " + std::to_string(h));
                    SSweep real, even;
                    for (int i = 0; i < n; ++i) {
                        double f = i + 1 == n ? double(b) : double(a + i * h);
                        if (megahertz) f = f * 1e-6 * 1e6;
                        const cplx p = 0.3 + 0.2 * std::polar(1.0, -2 * std::numbers::pi * f * 0.3e-6);
                        real.x.push_back(f);
                        even.x.push_back(double(a + i * h));
                        for (SSweep* s : {&real, &even}) {
                            s->y.push_back(p.real());
                            s->z.push_back(p.imag());
                        }
                    }
                    const std::int64_t last = b - (a + (n - 2) * h);
                    SLogLines log;
                    const SResult r = run(real, log);
                    if (h > 0 && last > 0 && 4 * last <= 5 * h) {
                        ASSERT_EQ(r.count, n);
                        EXPECT_EQ(log.Count("Стробирование"), 0u);
                        const SResult e = run(even, log);
                        ASSERT_EQ(e.count, n);
                        for (int i = 0; i < n; ++i) {
                            ASSERT_NEAR(r.sweep.y[i], e.sweep.y[i], 1e-9) << i;
                            ASSERT_NEAR(r.sweep.z[i], e.sweep.z[i], 1e-9) << i;
                        }
                    } else {
                        EXPECT_EQ(r.count, 0);
                        EXPECT_EQ(log.Count("(точка " + std::to_string(h > 0 ? n : 2) + ")"), 1u);
                    }
                }
}

// The time of one bin follows the step of the grid, not the mean step of the span: a sweep whose last step is
// shorter (a linear sweep's last point at its stop, here 10 MHz after 1 GHz steps) is gated as the same data
// on the even grid, its gate at the same time.
TEST(Tempora, AShorterLastStepKeepsTheTimeOfTheGate)
{
    SSweep even;
    for (int i = 0; i < 11; ++i) {
        even.x.push_back(1e9 * (i + 1));
        const std::complex<double> p = 0.2 + 0.5 * std::polar(1.0, -2 * std::numbers::pi * (i + 1) * 0.375);
        even.y.push_back(p.real());
        even.z.push_back(p.imag());
    }
    SSweep shorter = even;
    shorter.x.back() = 10.01e9;
    const auto gated = [](const SSweep& s) {
        STraceWithGate t;
        t.f->SetEnabled(true, true);
        t.f->SetCenter(0.375e-9);
        t.f->SetBand(0.2e-9);
        return Portion(*t.f, s, 0, s.Size());
    };
    const SResult a = gated(even), b = gated(shorter);
    ASSERT_EQ(a.count, 11);
    ASSERT_EQ(b.count, 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_NEAR(b.sweep.y[i], a.sweep.y[i], 1e-12) << i;
        EXPECT_NEAR(b.sweep.z[i], a.sweep.z[i], 1e-12) << i;
    }
}

TEST(Tempora, AutomationRoundTripAndItsEnd)
{
    STraceWithGate t;
    CTempora& f = *t.f;
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(f.GetAutomationInterface());
    IAutomationObject* again = f.GetAutomationInterface();
    EXPECT_EQ(again, a.Get());
    again->Release();
    auto get = [&](const char* name, Variant& v) {
        return a->Invoke(a->GetIDsOfNames(name), DISPATCH_PROPERTYGET, {}, &v, nullptr);
    };
    auto put = [&](const char* name, Variant v) {
        return a->Invoke(a->GetIDsOfNames(name), DISPATCH_PROPERTYPUT, {v}, nullptr, nullptr);
    };
    EXPECT_EQ(put("Enabled", Variant(VARIANT_BOOL(-1))), S_OK);
    Variant v;
    ASSERT_EQ(get("Enabled", v), S_OK);
    VARIANT_BOOL b{};
    ASSERT_EQ(v.ToVariantBool(b), S_OK);
    EXPECT_EQ(static_cast<int>(b), 1);  // 1, not -1
    EXPECT_EQ(put("Center", Variant(4e-9)), S_OK);
    EXPECT_EQ(put("Span", Variant(3e-9)), S_OK);
    EXPECT_EQ(put("Type", Variant(std::int32_t(Notch))), S_OK);
    EXPECT_EQ(put("BetaKaiser", Variant(8.0)), S_OK);
    EXPECT_EQ(f.GetCenterSeconds(), 4e-9);
    EXPECT_EQ(f.GetBandSeconds(), 3e-9);
    EXPECT_EQ(f.GetActionType(), watNotch);
    EXPECT_EQ(f.GetBetaKaiser(), 8.0);
    EXPECT_EQ(f.GetStatusText(), "Ф");
    EXPECT_TRUE(t.trace.ReprocessPending());
    double d = 0;
    ASSERT_EQ(get("Span", v), S_OK);
    ASSERT_EQ(v.ToDouble(d), S_OK);
    EXPECT_EQ(d, 3e-9);
    // Refused values: E_INVALIDARG, nothing changed.
    for (auto [name, value] : {std::pair{"Span", Variant(0.0)}, {"Span", Variant(kNaN)}, {"Center", Variant(kInf)},
                               {"BetaKaiser", Variant(-1.0)}, {"Type", Variant(std::int32_t(2))}})
        EXPECT_EQ(put(name, value), E_INVALIDARG) << name;
    EXPECT_EQ(f.GetBandSeconds(), 3e-9);
    EXPECT_EQ(f.GetActionType(), watNotch);
    // Distance mode: metres.
    f.SetStimulusType(stDistance);
    ASSERT_EQ(get("Center", v), S_OK);
    ASSERT_EQ(v.ToDouble(d), S_OK);
    EXPECT_NEAR(d, 4e-9 * CTempora::kLightSpeed / 2, 1e-12);
    // The filter goes first: every property answers E_POINTER.
    t.trace.ClearFilters();
    EXPECT_EQ(get("Center", v), E_POINTER);
    EXPECT_EQ(put("Enabled", Variant(VARIANT_BOOL(0))), E_POINTER);
}

extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
extern "C" HRESULT DllGetClassObject(const char*, AutoPtr<IAutomationObject>*);
extern "C" HRESULT DllCanUnloadNow();

TEST(Tempora, ServerEntryPoints)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    AutoPtr<IAutomationObject> o;
    ASSERT_EQ(CreateAutomationObject("{F4BA056C-C717-435D-9B59-6A47CBE648B1}", o), S_OK);
    ASSERT_TRUE(o);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    Variant v;
    EXPECT_EQ(o->Invoke(o->GetIDsOfNames("BetaKaiser"), DISPATCH_PROPERTYGET, {}, &v, nullptr), E_POINTER);
    AutoPtr<IAutomationObject> again;
    EXPECT_EQ(DllGetClassObject("Tempora.Tempora_COM", &again), S_OK);
    EXPECT_EQ(DllGetClassObject(nullptr, &again), E_POINTER);
    o = nullptr;
    again = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    DllUnregisterServer();
    EXPECT_FALSE(IsAutomationClassRegistered("Tempora.Tempora_COM"));
}
