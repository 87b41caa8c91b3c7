// Mixer calibration: setup through its dialog, the terms of both bands and the conversion tracking solved
// from synthetic converter measurements with a known calibration mixer, the correction of converter data
// (whole and in pieces), and the stored form with its "heterodyne" element in both forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "CalDialogs.h"
#include "CalLibrary.h"
#include "MixerCalibration.h"
#include "TestKit.h"

namespace {

// Answers the mixer dialog with the LO settings of the test and records what it was shown.
struct SMixerDialogs : ICalDialogs {
    SMixerFormFields shown;
    double startLO = 1000e6, stopLO = 1500e6, c1 = 1, c2 = -1;
    int answer = 1;
    int calls = 0;
    std::vector<std::string> texts;
    int ShowMessage(const std::string& text, const std::string&, unsigned) override
    {
        texts.push_back(text);
        return 1;
    }
    int ExecuteMixerForm(SMixerFormFields& f) override
    {
        ++calls;
        shown = f;
        f.StartLO = startLO;
        f.StopLO = stopLO;
        f.EditC1 = c1;
        f.EditC2 = c2;
        f.EditGenPower = 7.5;
        f.CheckBoxUnmanagedGen = true;
        f.CheckBoxExtRefGenVX7 = true;
        return answer;
    }
};

struct SDialogsScope {
    explicit SDialogsScope(ICalDialogs* d) { SetCalDialogs(d); }
    ~SDialogsScope() { SetCalDialogs(nullptr); }
};

// A reciprocal converter: S11 at F1, S22 at F2, transmission T both ways with a phase proportional to the
// frequency on the phase axis (zero at zero frequency).
struct SMixer {
    double tau = 0;  // phase slope, degrees per MHz
    double bump0 = 0;  // extra phase of the first point (degrees)
    cplx A(unsigned d) const { return std::polar(0.12, 0.3 + 0.01 * d); }
    cplx C(unsigned d) const { return std::polar(0.18, -1.1 + 0.02 * d); }
    cplx T(unsigned d, double axisMHz) const
    {
        return std::polar(0.45 - 0.002 * d, -(tau * axisMHz + (d == 0 ? bump0 : 0)) * M_PI / 180);
    }
};

// Two-port X followed by Y.
void Cascade(const cplx X[2][2], const cplx Y[2][2], cplx S[2][2])
{
    const cplx den = 1.0 - X[1][1] * Y[0][0];
    S[0][0] = X[0][0] + X[1][0] * X[0][1] * Y[0][0] / den;
    S[1][0] = X[1][0] * Y[1][0] / den;
    S[0][1] = X[0][1] * Y[0][1] / den;
    S[1][1] = Y[1][1] + Y[1][0] * Y[0][1] * X[1][1] / den;
}

struct SMixerRig {
    STestKit kit;
    CSweepParameters sweep;
    CMixerCalibration cal{"mixer"};
    SMixerDialogs dialogs;
    SErrorBox box[2] = {SErrorBox(31), SErrorBox(32)};  // driven from port 1 and from port 2
    SMixer mixer;
    unsigned n;
    std::vector<double> f1, f2;  // MHz
    cplx etMix0{0.6, -0.2}, etMix1{0.05, 0.03};

    // fixedF1: the LO sweeps while F1 stays (at 2.5 GHz); otherwise F1 sweeps from start to stop.
    SMixerRig(unsigned points, bool fixedF1, double start = 2000e6, double stop = 3000e6) : n(points)
    {
        sweep = fixedF1 ? MakeSweep(2500e6, 2500e6, points) : MakeSweep(start, stop, points);
        sweep.nFreqMin = 10e6;
        sweep.nFreqMax = 20e9;
        for (SErrorBox& b : box)
            b.ex0 = b.ex1 = 0;  // nothing measures the isolation of the converted path
        cal.GetOptionList()->GetOption("SPA")->Value = true;
        for (unsigned d = 0; d < n; ++d) {
            f1.push_back(double(sweep.GetFreq(d)) * 1e-6);
            const double span = dialogs.stopLO - dialogs.startLO;
            const double lo = d + 1 < n ? dialogs.startLO + d * span / (n - 1) : dialogs.stopLO;
            f2.push_back((dialogs.c1 * f1[d] * 1e6 + dialogs.c2 * lo) * 1e-6);
        }
        // About 20 degrees of the mixer's transmission per point on its phase axis.
        const std::vector<double>& axis = fixedF1 ? f2 : f1;
        mixer.tau = 20.0 / std::fabs(axis[1] - axis[0]);
        fixedAxis = fixedF1;
    }
    bool fixedAxis = false;
    // An electronic calibrator turned round whose states all belong to one port each: every analyser port sees the
    // calibrator's other port idle (a reflection of 0.05) for every state, the thru reversed; noise on reflections.
    bool turned = false;
    double noise = 0;
    std::mt19937 gen{5};
    cplx Noise()
    {
        std::normal_distribution<double> d(0, noise / std::sqrt(2.0));
        return noise > 0 ? cplx(d(gen), d(gen)) : cplx(0);
    }

    // The build from a calibration of the kit (its SOLT one by default).
    int Build(EbkHandle kitCalibration = 0)
    {
        SDialogsScope scope(&dialogs);
        cal.SetSweepParameters(sweep);
        SCalParams params = kit.Params(&sweep, 0);
        return cal.SetCalibration(&params, kitCalibration ? kitCalibration : kit.solt, false);
    }

    cplx EtMix(unsigned d) const { return etMix0 + etMix1 * (double(d) / n); }
    double Axis(unsigned d) const { return fixedAxis ? f2[d] : f1[d]; }
    void MixerS(unsigned d, cplx X[2][2]) const
    {
        X[0][0] = mixer.A(d);
        X[1][1] = mixer.C(d);
        X[1][0] = X[0][1] = mixer.T(d, Axis(d));
    }

    // Feeds every measurement as the instrument would deliver it; skip(m, d) leaves a point unmeasured.
    template <class Skip>
    void Measure(Skip skip)
    {
        for (unsigned s = 0; s < cal.GetStepCount(); ++s) {
            CCalibrationStep* step = cal.GetStep(s);
            const bool viaMixer = !step->text.empty();
            // A step is one connection: each port holds the standard that the step names first for it.
            int connected[2] = {0, 0};
            for (CCalibrationMeasurement* m : step->Measurement)
                if (m && !connected[m->GetPort() & 1])
                    connected[m->GetPort() & 1] = m->GetStandard(-1);
            for (CCalibrationMeasurement* m : step->Measurement) {
                if (!m)
                    continue;
                const int standard = connected[m->GetPort() & 1];
                m->SetPointCount(0);
                m->SetPointCount(n);
                const bool band1 = m->GetModeFlag10();
                for (unsigned d = 0; d < n; ++d) {
                    if (skip(m, d))
                        continue;
                    const double f = band1 ? f2[d] : f1[d];
                    cplx refl, trans(1e-9, 0);
                    if (m->GetModeFlag40()) {
                        // Port 1 drives the mixer at F1; its output goes through the thru to port 2 at F2.
                        cplx X[2][2], Y[2][2], S[2][2];
                        MixerS(d, X);
                        StandardS(m->GetStandard(-1), f2[d], Y, m->IsReversed() != turned);
                        Cascade(X, Y, S);
                        const cplx es0 = box[0].es(f1[d]), el0 = box[0].el(f2[d]);
                        const cplx D = S[0][0] * S[1][1] - S[1][0] * S[0][1];
                        trans = EtMix(d) * S[1][0] / (1.0 - es0 * S[0][0] - el0 * S[1][1] + es0 * el0 * D);
                        refl = {0.3, 0.1};
                        m->SetData(d, f1[d], refl, trans, {1, 0});
                        continue;
                    }
                    if (viaMixer) {
                        cplx G[2][2], X[2][2];
                        StandardS(standard, f2[d], G);
                        if (turned)
                            G[0][0] = 0.05;
                        MixerS(d, X);
                        const cplx gin = X[0][0] + X[1][0] * X[0][1] * G[0][0] / (1.0 - X[1][1] * G[0][0]);
                        m->SetData(d, f1[d], box[0].Reflection(gin, f1[d]) + Noise(), trans, {1, 0});
                        continue;
                    }
                    cplx S[2][2];
                    StandardS(standard, f, S, m->IsReversed() != turned);
                    const int port = m->GetPort();
                    if (m->GetName() == "transmission")
                        box[port].TwoPort(S, port, f, refl, trans);
                    else
                        refl = box[port].Reflection(turned ? cplx(0.05) : S[0][0], f) + Noise();
                    m->SetData(d, f, refl, trans, {1, 0});
                }
                m->Commit();
            }
        }
    }
    void Measure()
    {
        Measure([](CCalibrationMeasurement*, unsigned) { return false; });
    }

    double WorstTermError() const
    {
        struct STerm {
            const char* name;
            unsigned port;
            const SErrorBox& b;
            cplx (SErrorBox::*fn)(double) const;
            const std::vector<double>& at;
        };
        const STerm terms[] = {
            {"ed", 0, box[0], &SErrorBox::ed, f1}, {"er", 0, box[0], &SErrorBox::er, f1},
            {"es", 0, box[0], &SErrorBox::es, f1}, {"el", 0, box[0], &SErrorBox::el, f2},
            {"et", 0, box[0], &SErrorBox::et, f2}, {"ed", 1, box[1], &SErrorBox::ed, f2},
            {"er", 1, box[1], &SErrorBox::er, f2}, {"es", 1, box[1], &SErrorBox::es, f2},
            {"el", 1, box[1], &SErrorBox::el, f1}, {"et", 1, box[1], &SErrorBox::et, f1},
        };
        double worst = 0;
        for (const STerm& t : terms) {
            const CErrorFactor* e = const_cast<CMixerCalibration&>(cal).GetErrorFactor(t.name, t.port);
            for (unsigned d = 0; d < n; ++d)
                worst = std::max(worst, RelErr(e->Value(d), (t.b.*t.fn)(t.at[d])));
        }
        const CErrorFactor* et = const_cast<CMixerCalibration&>(cal).GetErrorFactor("et_mix", 0);
        for (unsigned d = 0; d < n; ++d)
            worst = std::max(worst, RelErr(et->Value(d), EtMix(d)));
        return worst;
    }

    // A converter under test (S12 = 0) measured at the rows' points; returns its true values per row.
    struct SDut {
        cplx s11, s21c, s22, x21, x12;
    };
    SDut Dut(unsigned d) const
    {
        return {std::polar(0.2, 0.1 * d), std::polar(1.7, -0.2 * d), std::polar(0.3, 1 - 0.05 * d), {0.4, -0.1 * d},
                {0.02, 0.01 * d}};
    }
    // Row r of a matrix holds sweep point d (F1 at f1[d]) of the device.
    void Row(STestMatrix& m, std::size_t r, unsigned d) const
    {
        const SDut u = Dut(d);
        const double a = f1[d], b = f2[d];
        m.cols[0][r] = a;
        const cplx es0 = box[0].es(a), el0 = box[0].el(b);
        m.Set(r, 13, box[0].Reflection(u.s11, a));
        m.Set(r, 7, box[1].Reflection(u.s22, b));
        m.Set(r, 3, EtMix(d) * u.s21c / ((1.0 - es0 * u.s11) * (1.0 - el0 * u.s22)));
        m.Set(r, 15, u.x21 * box[0].et(b) / (1.0 - es0 * u.s11));
        m.Set(r, 9, u.x12 * box[1].et(a) / (1.0 - box[1].es(b) * u.s22));
        m.Set(r, 5, {5, 6});
    }
    double CheckRow(const STestMatrix& m, std::size_t r, unsigned d) const
    {
        const SDut u = Dut(d);
        double w = 0;
        w = std::max(w, RelErr(m.Get(r, 1), u.s11));
        w = std::max(w, RelErr(m.Get(r, 7), u.s22));
        w = std::max(w, RelErr(m.Get(r, 15), u.s21c));
        w = std::max(w, RelErr(m.Get(r, 3), u.x21));
        w = std::max(w, RelErr(m.Get(r, 9), u.x12));
        EXPECT_EQ(m.Get(r, 5), cplx(5, 6));  // columns the correction does not own stay
        return w;
    }
};

std::string Xml(pugi::xml_node n)
{
    std::ostringstream s;
    n.print(s);
    return s.str();
}

}  // namespace

TEST(MixerLibrary, SweepStepAndThruTermsWithLoadMatch)
{
    struct SStep {
        std::int64_t start, stop;
        unsigned points;
        std::int64_t step;
    };
    const SStep steps[] = {{0, 10, 4, 4}, {0, 9, 4, 3}, {0, 2, 5, 0}, {100, 0, 3, -50}, {5, 17, 1, 12}, {5, 17, 2, 12}};
    for (const SStep& s : steps)
        EXPECT_EQ(ComputeSweepStep(s.start, s.stop, s.points), s.step) << s.start << " " << s.stop << " " << s.points;

    // Transmission tracking without isolation from a thru through a known error box: the formula needs the
    // load match where the raw difference M - ed would stand.
    STestKit kit;
    for (int b = 0; b < 2; ++b) {
        SErrorBox box(41 + b);
        box.ex0 = box.ex1 = 0;
        const double f = 3300;
        cplx S[2][2];
        StandardS(kit.thru, f, S, b == 1);
        cplx m11, m21;
        box.TwoPort(S, b, f, m11, m21);
        CComplexMatrix Sm(2, 2);
        GetStandardSMatrix(kit.thru, &Sm, f, b == 1);
        cplx el, et;
        ASSERT_TRUE(ComputeTransmissionTermsNoIsolation(m21, m11, Sm, box.ed(f), box.er(f), box.es(f), el, et, b));
        EXPECT_LT(RelErr(el, box.el(f)), 1e-12);
        EXPECT_LT(RelErr(et, box.et(f)), 1e-12);
        const cplx s = m11 - box.ed(f);
        const int o = 1 - b;
        const cplx D = S[0][0] * S[1][1] - S[0][1] * S[1][0];
        const cplx raw = m21 * (1.0 - box.es(f) * S[b][b] - s * S[o][o] + box.es(f) * s * D) / S[o][b];
        EXPECT_GT(RelErr(raw, box.et(f)), 1e-3);  // what the raw difference would have given
    }
}

TEST(MixerCalibration, SetupThroughItsDialog)
{
    SMixerRig rig(11, false);
    // A new calibration shows the constructed LO settings: 1 GHz to 1 GHz, C1 = 1, C2 = 1.
    ASSERT_EQ(rig.Build(), 0);
    EXPECT_EQ(rig.dialogs.calls, 1);
    EXPECT_EQ(rig.dialogs.shown.StartLO, 1e9);
    EXPECT_EQ(rig.dialogs.shown.StopLO, 1e9);
    EXPECT_EQ(rig.dialogs.shown.EditC1, 1);
    EXPECT_EQ(rig.dialogs.shown.EditC2, 1);
    EXPECT_EQ(rig.dialogs.shown.StartF1, 2000e6);
    EXPECT_EQ(rig.dialogs.shown.StopF1, 3000e6);
    EXPECT_EQ(rig.dialogs.shown.lowerLimit, 10e6);
    EXPECT_EQ(rig.dialogs.shown.upperLimit, 20e9);
    EXPECT_EQ(rig.dialogs.shown.EditP1, -10);
    EXPECT_TRUE(rig.dialogs.shown.CheckBoxExtRefGenSQ5Enabled);
    // Read back after OK.
    EXPECT_EQ(rig.cal.GetLOStart(), 1000e6);
    EXPECT_EQ(rig.cal.GetLOStop(), 1500e6);
    EXPECT_DOUBLE_EQ(rig.cal.GetLORatio(), 0.5);
    EXPECT_DOUBLE_EQ(rig.cal.GetLOOffset(), 0);
    EXPECT_EQ(rig.cal.GetGeneratorMultiplier(), -1);
    EXPECT_EQ(rig.cal.GetGeneratorPower(), 7.5);
    EXPECT_TRUE(rig.cal.GetUnknownGen());
    EXPECT_TRUE(rig.cal.GetMeasSweep().bExtRefGen);
    // The wizard's sweep was only borrowed for the F2 band.
    EXPECT_EQ(rig.sweep.nFreqStart, 2000e6);
    EXPECT_EQ(rig.sweep.nFreqStop, 3000e6);

    // Four reflection classes: four pairs per port, the thrus, four through the mixer, the mixer thru.
    ASSERT_EQ(rig.cal.GetStepCount(), 4u + 4u + 1u + 4u + 1u);
    CCalibrationStep* p1 = rig.cal.GetStep(0);
    EXPECT_TRUE(p1->Measurement[0]->GetModeFlag10() && p1->Measurement[0]->GetModeFlag20());
    EXPECT_FALSE(p1->Measurement[1]->GetModeFlag10());
    EXPECT_EQ(p1->Measurement[0]->GetStandard(-1), p1->Measurement[1]->GetStandard(-1));
    EXPECT_EQ(rig.cal.GetStep(4)->Measurement[0]->GetPort(), 1);
    CCalibrationStep* thrus = rig.cal.GetStep(8);
    EXPECT_EQ(thrus->Measurement[0]->GetPort(), 0);
    EXPECT_TRUE(thrus->Measurement[0]->GetModeFlag10());
    EXPECT_EQ(thrus->Measurement[3]->GetPort(), 1);
    EXPECT_EQ(rig.cal.GetStep(9)->kind, 1);
    EXPECT_EQ(rig.cal.GetStep(10)->kind, 0);
    CCalibrationMeasurement* mixThru = rig.cal.GetStep(13)->Measurement[0];
    EXPECT_TRUE(mixThru->GetModeFlag40() && mixThru->GetModeFlag20() && !mixThru->GetModeFlag10());

    // Refusals.
    SCalParams params = rig.kit.Params(&rig.sweep, 0);
    EXPECT_EQ(rig.cal.SetCalibration(&params, rig.kit.solt, true), 0);
    SCalParams port2 = rig.kit.Params(&rig.sweep, 2);
    EXPECT_EQ(rig.cal.SetCalibration(&port2, rig.kit.solt, true), -1);
    SCalParams custom = rig.kit.Params(&rig.sweep, 0, CALMODE_CUSTOM);
    EXPECT_EQ(rig.cal.SetCalibration(&custom, rig.kit.solt, true), -1);
    EXPECT_EQ(rig.cal.SetCalibration(&params, rig.kit.response, true), -1);
    {
        SDialogsScope scope(&rig.dialogs);
        rig.dialogs.answer = 2;
        EXPECT_EQ(rig.cal.SetCalibration(&params, rig.kit.solt, false), -1);
        rig.dialogs.answer = 1;
        rig.cal.GetOptionList()->GetOption("SPA")->Value = false;
        EXPECT_EQ(rig.cal.SetCalibration(&params, rig.kit.solt, false), -1);
        ASSERT_FALSE(rig.dialogs.texts.empty());
        EXPECT_NE(rig.dialogs.texts.back().find("СПА"), std::string::npos);
        rig.cal.GetOptionList()->GetOption("SPA")->Value = true;
        CSweepParameters power = rig.sweep;
        power.nSweepType = SWEEP_POWER;
        SCalParams powerParams = rig.kit.Params(&power, 0);
        EXPECT_EQ(rig.cal.SetCalibration(&powerParams, rig.kit.solt, false), -1);
    }
    CSweepParameters two = MakeSweep(2000e6, 3000e6, 2);
    rig.cal.SetSweepParameters(two);
    EXPECT_EQ(rig.cal.SetCalibration(&params, rig.kit.solt, true), -1);

    // Without a dialog implementation the settings are taken as they stand when their F2 range fits.
    CMixerCalibration headless("mixer");
    headless.GetOptionList()->GetOption("SPA")->Value = true;
    CSweepParameters s = MakeSweep(2000e6, 3000e6, 11);
    s.nFreqMax = 20e9;
    headless.SetSweepParameters(s);
    SCalParams hp = rig.kit.Params(&s, 0);
    EXPECT_EQ(headless.SetCalibration(&hp, rig.kit.solt, false), 0);  // F2 = F1 + 1 GHz
    s.nFreqMax = 3500e6;
    headless.SetSweepParameters(s);
    EXPECT_EQ(headless.SetCalibration(&hp, rig.kit.solt, false), -1);
}

TEST(MixerCalibration, CheckCountsEachReflectionClassInBothBands)
{
    SMixerRig rig(11, false);
    rig.cal.SetSweepParameters(rig.sweep);
    SCalParams params = rig.kit.Params(&rig.sweep, 0);
    EbkHandle one = 0, two = 0;
    EbkAddCalibration(rig.kit.kit, &one);
    EbkSetParameter(one, L"family", L"SOLT");
    rig.kit.AddClass(one, L"reflection", {rig.kit.open});
    rig.kit.AddClass(one, L"transmission", {rig.kit.thru});
    EbkAddCalibration(rig.kit.kit, &two);
    EbkSetParameter(two, L"family", L"SOLT");
    rig.kit.AddClass(two, L"reflection", {rig.kit.open});
    rig.kit.AddClass(two, L"reflection", {rig.kit.shrt});
    rig.kit.AddClass(two, L"transmission", {rig.kit.thru});
    // One class counts 2 (one per band), two count 4; a single thru is needed either way.
    EXPECT_EQ(rig.cal.SetCalibration(&params, one, true), -1);
    EXPECT_EQ(rig.cal.SetCalibration(&params, two, true), 0);
    // The build still needs three standards per list (the check before it cleared the lists).
    SDialogsScope scope(&rig.dialogs);
    EXPECT_EQ(rig.cal.SetCalibration(&params, two, false), -1);
}

// Every standard is measured in both bands: one that covers the F1 band (2-3 GHz) but not the F2 band (1-1.5 GHz)
// could never be measured there, and the calibration never completed. The build is refused for it, or takes a
// thru of the class that serves both bands.
TEST(MixerCalibration, StandardThatCoversOneBandOnlyIsRefused)
{
    {
        SCOPED_TRACE("a load for F1 only");
        SMixerRig rig(11, false);
        const EbkHandle load2 = rig.kit.AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0, 1.8e9, 3.5e9);
        rig.kit.AddClass(rig.kit.solt, L"reflection", {load2});
        EXPECT_EQ(rig.Build(), -1);
    }
    for (const bool wideAfter : {false, true}) {
        SCOPED_TRACE(wideAfter ? "a thru for F1 only, then one for both bands" : "a thru for F1 only");
        SMixerRig rig(11, false);
        const EbkHandle narrow = rig.kit.AddStandard(STANDARD_THRU, 55, 1.3, 0, 0, 0, 1.8e9, 3.5e9);
        EbkHandle solt = 0;
        EbkAddCalibration(rig.kit.kit, &solt);
        EbkSetParameter(solt, L"family", L"SOLT");
        for (EbkHandle s : {rig.kit.open, rig.kit.shrt, rig.kit.load})
            rig.kit.AddClass(solt, L"reflection", {s});
        rig.kit.AddClass(solt, L"transmission", wideAfter ? std::vector<EbkHandle>{narrow, rig.kit.thru}
                                                           : std::vector<EbkHandle>{narrow});
        if (!wideAfter) {
            EXPECT_EQ(rig.Build(solt), -1);
            continue;
        }
        ASSERT_EQ(rig.Build(solt), 0);
        rig.Measure();
        for (unsigned k = 0; k < rig.cal.GetMeasurementCount(); ++k) {
            const CCalibrationMeasurement* m = rig.cal.GetMeasurement(k);
            if (m->GetName() != "transmission")
                continue;
            EXPECT_EQ(m->GetStandard(-1), rig.kit.thru);
            EXPECT_TRUE(m->IsComplete(true)) << "measurement " << k;
        }
        ASSERT_EQ(rig.cal.Apply(false), 0) << rig.cal.GetApplyNote();
        EXPECT_LT(rig.WorstTermError(), 1e-9);
    }
}

// A reflection class whose standards share the band (an open below 2 GHz, another above) gives each band its own
// standard: a step is one connection, so the two are measured in steps of their own, and both bands get the terms
// of the standard that was connected.
TEST(MixerCalibration, EachBandsOwnStandardIsMeasuredInAStepOfItsOwn)
{
    SMixerRig rig(11, false);  // F1 2-3 GHz, F2 1-1.5 GHz
    const EbkHandle openLow = rig.kit.AddStandard(STANDARD_OPEN, 40, 0.8, 0, 50, 0, 0, 2e9);
    const EbkHandle openHigh = rig.kit.AddStandard(STANDARD_OPEN, 15, 0.3, 0, 20, 0, 2e9, 18e9);
    EbkHandle solt = 0;
    EbkAddCalibration(rig.kit.kit, &solt);
    EbkSetParameter(solt, L"family", L"SOLT");
    rig.kit.AddClass(solt, L"reflection", {openLow, openHigh});
    for (EbkHandle s : {rig.kit.shrt, rig.kit.load})
        rig.kit.AddClass(solt, L"reflection", {s});
    rig.kit.AddClass(solt, L"transmission", {rig.kit.thru});
    ASSERT_EQ(rig.Build(solt), 0);
    for (unsigned s = 0; s < rig.cal.GetStepCount(); ++s) {
        const CCalibrationStep* step = rig.cal.GetStep(s);
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                if (step->Measurement[a] && step->Measurement[b] &&
                    step->Measurement[a]->GetPort() == step->Measurement[b]->GetPort())
                    EXPECT_EQ(step->Measurement[a]->GetStandard(-1), step->Measurement[b]->GetStandard(-1))
                        << "step " << s << " asks for two standards on one port";
    }
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0) << rig.cal.GetApplyNote();
    EXPECT_LT(rig.WorstTermError(), 1e-9);
}

TEST(MixerCalibration, BandsAndConversionTrackingFromAKnownCalibrationMixer)
{
    for (bool fixedF1 : {false, true}) {
        SCOPED_TRACE(fixedF1 ? "fixed F1" : "swept F1");
        SMixerRig rig(21, fixedF1);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        EXPECT_EQ(rig.cal.Apply(true), 0);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
        EXPECT_TRUE(rig.cal.GetFrequencies().empty());
        ASSERT_EQ(rig.cal.Apply(false), 0);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 15);
        EXPECT_EQ(rig.cal.GetFrequencies(), rig.f1);
        EXPECT_EQ(rig.cal.IsFixedF1(), fixedF1);
        EXPECT_LT(rig.WorstTermError(), 1e-9);
        EXPECT_EQ(rig.cal.GetErrorFactor("ex", 0)->Value(3), cplx(0));
        EXPECT_EQ(rig.cal.GetErrorFactor("ex", 1), nullptr);
        if (fixedF1) {
            ASSERT_EQ(rig.cal.GetF2Frequencies().size(), rig.n);
            for (unsigned d = 0; d < rig.n; ++d)
                EXPECT_NEAR(rig.cal.GetF2Frequencies()[d], rig.f2[d] * 1e6, 1e-3);
        }
        // The last point, and any beyond it, is at the last F1 and the LO stop.
        EXPECT_DOUBLE_EQ(rig.cal.GetF2Freq(rig.n - 1), rig.f1.back() * 1e6 - 1500e6);
        EXPECT_DOUBLE_EQ(rig.cal.GetF2Freq(rig.n + 5), rig.f1.back() * 1e6 - 1500e6);

        // A converter under test, whole and in two pieces (the second with its offset in the sweep).
        STestMatrix whole(rig.n, 19);
        for (unsigned d = 0; d < rig.n; ++d)
            rig.Row(whole, d, d);
        rig.cal.DoProcessData(&whole.view, DATA_BOTH_PORTS);
        double worst = 0;
        for (unsigned d = 0; d < rig.n; ++d)
            worst = std::max(worst, rig.CheckRow(whole, d, d));
        EXPECT_LT(worst, 1e-9);
        const unsigned split = 8;
        STestMatrix a(split, 19), b(rig.n - split, 19);
        b.view.offset = split;
        a.view.fullSize = b.view.fullSize = rig.n;
        for (unsigned d = 0; d < rig.n; ++d)
            d < split ? rig.Row(a, d, d) : rig.Row(b, d - split, d);
        rig.cal.DoProcessData(&a.view, DATA_BOTH_PORTS);
        rig.cal.DoProcessData(&b.view, DATA_BOTH_PORTS);
        worst = 0;
        for (unsigned d = 0; d < rig.n; ++d)
            worst = std::max(worst, d < split ? rig.CheckRow(a, d, d) : rig.CheckRow(b, d - split, d));
        EXPECT_LT(worst, 1e-9);
    }
}

// With F1 fixed the device sweeps the LO over the calibration's LO range with its own number of points: a row's
// place in that sweep gives its F2, whatever the calibration's number of points (a sweep made coarser or finer
// after the calibration was corrected with the terms of another F2 and no mark).
TEST(MixerCalibration, AFixedF1SweepOfOtherPointsTakesEachRowsOwnF2)
{
    SMixerRig rig(9, true);
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);
    // 9, 5 and 2 points fall on the calibration's LO points, 13 also between them (the correction says so); the
    // last sweep comes after a new build asked another LO plan, which the calibration in force does not follow.
    const SHeterodyne asked = [&] {
        SHeterodyne h = rig.cal.GetHeterodyne();
        h.LOstart += 100e6;
        return h;
    }();
    struct SCase {
        unsigned points;
        bool between, afterNewBuild;
    };
    for (const auto& [points, between, afterNewBuild] :
         {SCase{9, false, false}, {5, false, false}, {13, true, false}, {2, false, false}, {5, false, true}}) {
        SCOPED_TRACE(std::to_string(points) + " points" + (afterNewBuild ? " after a new build" : ""));
        if (afterNewBuild)
            rig.cal.SetHeterodyne(asked);
        // The same analyser and LO range over a sweep of its own; the conversion tracking is linear in F2.
        SMixerRig other(points, true);
        other.etMix1 = rig.etMix1 * (double(rig.n - 1) / rig.n) * (double(points) / double(points - 1));
        const unsigned split = points / 2;
        STestMatrix a(split, 19), b(points - split, 19);
        b.view.offset = split;
        a.view.fullSize = b.view.fullSize = points;
        for (unsigned d = 0; d < points; ++d)
            d < split ? other.Row(a, d, d) : other.Row(b, d - split, d);
        rig.cal.DoProcessData(&a.view, DATA_BOTH_PORTS);
        rig.cal.DoProcessData(&b.view, DATA_BOTH_PORTS);
        double worst = 0;
        for (unsigned d = 0; d < points; ++d)
            worst = std::max(worst, d < split ? other.CheckRow(a, d, d) : other.CheckRow(b, d - split, d));
        EXPECT_LT(worst, 1e-9);
        EXPECT_EQ(rig.cal.IsInterpolated(), between);
    }
}

TEST(MixerCalibration, SignOfTheMixerTransmissionFollowsThePhaseOrIsRefused)
{
    // 40 degrees per point, and the first point off the line: by 5 degrees it is still followed; by 100
    // degrees against the slope its step reads as well the other way round (the sign of its root, and so of
    // et_mix, is not told by the data), and nothing is stored.
    for (const double bump : {-5.0, -100.0}) {
        SCOPED_TRACE(bump);
        SMixerRig rig(15, false);
        rig.mixer.tau *= 2;
        rig.mixer.bump0 = bump;
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        if (bump > -90) {
            ASSERT_EQ(rig.cal.Apply(false), 0);
            EXPECT_LT(rig.WorstTermError(), 1e-9);
            continue;
        }
        EXPECT_EQ(rig.cal.Apply(true), APPLY_REFUSED);
        EXPECT_NE(rig.cal.GetApplyNote().find("Калибровка смесителя невозможна"), std::string::npos)
            << rig.cal.GetApplyNote();
        EXPECT_EQ(rig.cal.Apply(false), APPLY_REFUSED);
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
    }
}

// The sign of the calibration mixer's transmission is read from the course of its phase over the sweep, in
// any order of the F1 list: each case is right at every point (et_mix with its sign), or refused with what the
// user can change.
TEST(MixerCalibration, TheMixersSignIsRightOrRefusedOnAnyGrid)
{
    // The mixer calibration takes sweeps of F1 (lists are refused by its setup).
    struct SCase {
        const char* what;
        bool fixedF1, fixedLO;
        double start, stop;  // F1, Hz
        unsigned points;
        double delayNs;  // of the calibration mixer, on the phase axis
        const char* refusal;
    } cases[] = {
        {"F1 and LO fixed", true, true, 0, 0, 9, 0.5, "двух разных частот"},
        {"F1 fixed, LO swept", true, false, 0, 0, 9, 0.5, nullptr},
        {"F1 over 2-3 GHz", false, false, 2000e6, 3000e6, 21, 1, nullptr},
        {"F1 over 1.6-3 GHz, 1.5 ns", false, false, 1600e6, 3000e6, 101, 1.5, nullptr},
        {"F1 over 4.95-5.05 GHz", false, false, 4950e6, 5050e6, 11, 1, "с более низкой частоты"},
        {"F1 at 1, 4.5 and 8 GHz", false, false, 1000e6, 8000e6, 3, 0.1, "Уменьшите шаг по частоте"},
        {"F1 over 1-8 GHz in 21 points, 1 ns", false, false, 1000e6, 8000e6, 21, 1, "Уменьшите шаг по частоте"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SMixerRig rig(c.points, c.fixedF1, c.start, c.stop);
        if (c.fixedLO) {
            rig.dialogs.stopLO = rig.dialogs.startLO;
            for (unsigned d = 0; d < rig.n; ++d)
                rig.f2[d] = rig.f1[d] - rig.dialogs.startLO * 1e-6;
        }
        rig.mixer.tau = 360 * c.delayNs * 1e-3;  // degrees per MHz
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        const int check = rig.cal.Apply(true);
        const std::string note = rig.cal.GetApplyNote();
        const int stored = rig.cal.Apply(false);
        if (!c.refusal) {
            EXPECT_EQ(check, 0) << note;
            ASSERT_EQ(stored, 0) << rig.cal.GetApplyNote();
            EXPECT_LT(rig.WorstTermError(), 1e-9);
            continue;
        }
        EXPECT_EQ(check, APPLY_REFUSED);
        EXPECT_EQ(stored, APPLY_REFUSED);
        EXPECT_NE(note.find("Калибровка смесителя невозможна"), std::string::npos) << note;
        EXPECT_NE(note.find(c.refusal), std::string::npos) << note;
        EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
        EXPECT_GT(rig.cal.GetMeasurementCount(), 0u);
    }
}

// Nothing measures the isolation of the converted path: port 1's ex that a stored calibration supplied stays
// through the next calibration of the same points.
TEST(MixerCalibration, TheNextApplyKeepsPortOnesStoredIsolation)
{
    SMixerRig rig(9, false);
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);
    pugi::xml_document stored;
    ASSERT_EQ(rig.cal.Serialize(stored), 0);
    for (const pugi::xpath_node& c : stored.select_nodes("//column[@type='ex'][@port='1'][@part='re']"))
        c.node().text().set("0.01 0.01 0.01 0.01 0.01 0.01 0.01 0.01 0.01");
    ASSERT_EQ(rig.cal.Deserialize(stored.child("calibration")), 0);
    ASSERT_EQ(rig.cal.GetErrorFactor("ex", 0)->Value(3), cplx(0.01, 0));
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);
    for (unsigned d = 0; d < rig.n; ++d) EXPECT_EQ(rig.cal.GetErrorFactor("ex", 0)->Value(d), cplx(0.01, 0)) << d;
}

TEST(MixerCalibration, AFailedFitCompletesWithoutItsPointsAndTooFewPointsStoreNothing)
{
    SMixerRig rig(9, false);
    ASSERT_EQ(rig.Build(), 0);
    rig.Measure();
    ASSERT_EQ(rig.cal.Apply(false), 0);
    pugi::xml_document good;
    ASSERT_EQ(rig.cal.Serialize(good), 0);

    // Two port-2 standards of the F2 band miss one point: too few to solve there.
    ASSERT_EQ(rig.Build(), 0);
    unsigned spoilt = 0;
    rig.Measure([&](CCalibrationMeasurement* m, unsigned d) {
        if (d == 4 && m->GetPort() == 1 && m->GetModeFlag10() && m->GetName() == "reflection" &&
            m->GetStandard(-1) != rig.kit.open)
            return ++spoilt <= 2;
        return false;
    });
    EXPECT_EQ(rig.cal.Apply(true), -1);
    pugi::xml_document after;
    ASSERT_EQ(rig.cal.Serialize(after), 0);
    EXPECT_EQ(Xml(after), Xml(good));  // the check stores nothing
    // Applied despite the warning: completed with the terms as computed, point 4 of port 2 without terms.
    EXPECT_EQ(rig.cal.Apply(false), -1);
    EXPECT_EQ(rig.cal.GetCorrectionMask(), 15);
    EXPECT_EQ(rig.cal.GetMeasurementCount(), 0u);
    for (unsigned d = 0; d < rig.n; ++d) {
        EXPECT_EQ(std::isfinite(std::abs(rig.cal.GetErrorFactor("er", 1)->Value(d))), d != 4) << d;
        EXPECT_TRUE(std::isfinite(std::abs(rig.cal.GetErrorFactor("er", 0)->Value(d)))) << d;
    }
    ASSERT_EQ(rig.cal.Deserialize(good.child("calibration")), 0);

    // Too few points for the half-phase line.
    SMixerRig small(2, false);
    ASSERT_EQ(small.Build(), 0);
    small.Measure();
    EXPECT_EQ(small.cal.Apply(false), -1);
    EXPECT_EQ(small.cal.GetCorrectionMask(), 0);

    // Without data the converted transmission leaves as 0.
    CMixerCalibration empty("mixer");
    STestMatrix data(3, 19);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 19; ++c)
            data.cols[c][r] = 1 + c;
    empty.DoProcessData(&data.view, DATA_BOTH_PORTS);
    for (unsigned r = 0; r < 3; ++r) {
        EXPECT_EQ(data.Get(r, 15), cplx(0));
        EXPECT_EQ(data.Get(r, 13), cplx(14, 15));
    }
}

TEST(MixerCalibration, StoredFormWithHeterodyneInBothForms)
{
    for (bool fixedF1 : {false, true}) {
        SCOPED_TRACE(fixedF1 ? "fixed F1" : "swept F1");
        SMixerRig rig(9, fixedF1);
        ASSERT_EQ(rig.Build(), 0);
        rig.Measure();
        ASSERT_EQ(rig.cal.Apply(false), 0);
        pugi::xml_document doc;
        ASSERT_EQ(rig.cal.Serialize(doc), 0);
        pugi::xml_node het = doc.child("calibration").child("heterodyne");
        ASSERT_TRUE(het);
        // A swept F1 stores the linear relation, a fixed F1 the LO sweep.
        EXPECT_EQ(bool(het.attribute("LOratio")), !fixedF1);
        EXPECT_EQ(bool(het.attribute("LOoffset")), !fixedF1);
        EXPECT_EQ(bool(het.attribute("LOstart")), fixedF1);
        EXPECT_EQ(bool(het.attribute("LOstop")), fixedF1);
        EXPECT_EQ(het.attribute("nFreqSQ5").as_double(), -1);
        EXPECT_TRUE(het.attribute("unknown_gen").as_bool());

        CMixerCalibration loaded("mixer");
        loaded.GetOptionList()->GetOption("SPA")->Value = true;
        ASSERT_EQ(loaded.Deserialize(doc.child("calibration")), 0);
        EXPECT_EQ(loaded.GetCorrectionMask(), 15);
        EXPECT_NEAR(loaded.GetLOStart(), 1000e6, 1e-3);
        EXPECT_NEAR(loaded.GetLOStop(), 1500e6, 1e-3);
        EXPECT_EQ(loaded.GetAnalyzerMultiplier(), 1);
        EXPECT_EQ(loaded.GetGeneratorMultiplier(), -1);
        EXPECT_EQ(loaded.GetGeneratorPower(), 7.5);
        EXPECT_EQ(loaded.IsFixedF1(), fixedF1);
        if (fixedF1) {
            EXPECT_TRUE(std::isnan(loaded.GetLORatio()));
            ASSERT_EQ(loaded.GetF2Frequencies().size(), rig.n);
            for (unsigned d = 0; d < rig.n; ++d)
                EXPECT_NEAR(loaded.GetF2Frequencies()[d], rig.cal.GetF2Frequencies()[d], 1e-3);
        }
        pugi::xml_document again;
        ASSERT_EQ(loaded.Serialize(again), 0);
        pugi::xml_node a = doc.child("calibration"), b = again.child("calibration");
        a.child("param").remove_attribute("time");
        b.child("param").remove_attribute("time");
        EXPECT_EQ(Xml(b), Xml(a));

        // The LO settings decide whether the calibration is complete: without them it stays empty.
        struct SDamage {
            const char* what;
            std::function<void(pugi::xml_node)> spoil;
        };
        const SDamage damages[] = {
            {"no heterodyne", [](pugi::xml_node c) { c.remove_child("heterodyne"); }},
            {"no generator multiplier", [](pugi::xml_node c) { c.child("heterodyne").remove_attribute("nFreqSQ5"); }},
            {"no LO value", [](pugi::xml_node c) {
                 c.child("heterodyne").remove_attribute("LOratio");
                 c.child("heterodyne").remove_attribute("LOstart");
             }},
            {"LO value not a number", [](pugi::xml_node c) {
                 for (const char* n : {"LOoffset", "LOstop"})
                     if (pugi::xml_attribute x = c.child("heterodyne").attribute(n))
                         x.set_value("x");
             }},
        };
        for (const SDamage& dmg : damages) {
            SCOPED_TRACE(dmg.what);
            pugi::xml_document copy;
            copy.append_copy(doc.child("calibration"));
            dmg.spoil(copy.child("calibration"));
            CMixerCalibration target("mixer");
            target.GetOptionList()->GetOption("SPA")->Value = true;
            ASSERT_EQ(target.Deserialize(doc.child("calibration")), 0);
            SHeterodyne h = target.GetHeterodyne();
            EXPECT_EQ(target.Deserialize(copy.child("calibration")), 1);
            EXPECT_EQ(target.GetCorrectionMask(), 0);
            EXPECT_TRUE(target.GetFrequencies().empty());
            EXPECT_EQ(target.GetHeterodyne().LOstop, h.LOstop);
            pugi::xml_document none;
            EXPECT_EQ(target.Serialize(none), 0);
            EXPECT_FALSE(none.first_child());
        }
    }

    // An instrument without the converter option refuses to load.
    SMixerDialogs dialogs;
    SDialogsScope scope(&dialogs);
    CMixerCalibration noSpa("mixer");
    pugi::xml_document doc;
    doc.append_child("calibration").append_child("column");
    EXPECT_EQ(noSpa.Deserialize(doc.child("calibration")), -5);
    ASSERT_EQ(dialogs.texts.size(), 1u);
    EXPECT_NE(dialogs.texts[0].find("загрузить"), std::string::npos);
}

// An electronic calibrator with opens and shorts on port 1 only, every state a code of its own: no check can tell
// which way round it is connected. Turned round, each analyser port sees the other calibrator port idle for every
// state, in both bands and through the calibration mixer. The mixer's phase then could not be followed and the
// page asked for a finer frequency step, which no step mends: it says, as the other methods do, that the states
// read alike at port 1; the right way round it calibrates.
TEST(MixerCalibration, AnElectronicCalibratorWhoseStatesReadAlikeIsRefused)
{
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned round" : "the right way round");
        SMixerRig rig(41, false);
        STestKit& kit = rig.kit;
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
        EbkHandle ecal = 0;
        EbkAddCalibration(kit.kit, &ecal);
        EbkSetParameter(ecal, L"family", L"SOLT");
        kit.AddClass(ecal, L"reflection", refl);
        kit.AddClass(ecal, L"transmission", {thru});
        SCalParams params = kit.Params(&rig.sweep, 0, CALMODE_ECAL);
        rig.cal.SetSweepParameters(rig.sweep);
        {
            SDialogsScope scope(&rig.dialogs);
            ASSERT_EQ(rig.cal.SetCalibration(&params, ecal, true), 0);
            ASSERT_EQ(rig.cal.SetCalibration(&params, ecal, false), 0);
        }
        rig.turned = turned;
        rig.noise = 1e-4;
        rig.Measure();
        EXPECT_EQ(rig.cal.GetECalOrientation(), 1);
        EXPECT_EQ(rig.cal.Apply(true), turned ? APPLY_REFUSED : APPLY_OK) << rig.cal.GetApplyNote();
        if (turned)
            EXPECT_NE(rig.cal.GetApplyNote().find("на порту 1 измерены одинаково"), std::string::npos)
                << rig.cal.GetApplyNote();
        else
            EXPECT_EQ(rig.cal.GetApplyNote(), "");
        ASSERT_EQ(rig.cal.Apply(false), turned ? APPLY_REFUSED : APPLY_OK);
        if (turned)
            EXPECT_EQ(rig.cal.GetCorrectionMask(), 0);
        else
            EXPECT_LT(rig.WorstTermError(), 0.1);  // noise of 1e-4 over a mixer's conversion
    }
}
