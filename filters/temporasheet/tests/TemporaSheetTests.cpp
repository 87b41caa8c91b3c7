// The gating page over plain traces: what it shows for one or several filters, what Apply writes, its menu.
#include <gtest/gtest.h>

#include <Assert.h>
#include <Log.h>
#include <MessageBox.h>
#include <Trace.h>

#include <cmath>
#include <memory>

#include "TemporaSheet.h"

namespace {

struct SFixture {
    std::vector<std::unique_ptr<CTrace>> traces;
    std::vector<CTempora*> filters;
    CTemporaSheet page;
    int changes = 0;

    explicit SFixture(int n)
    {
        for (int i = 0; i < n; ++i) {
            traces.push_back(std::make_unique<CTrace>());
            auto* f = new CTempora;
            f->SetEnabled(true, true);
            traces.back()->AddFilter(f);
            filters.push_back(f);
        }
        page.SetChangeHandler([this](CPropPageBase*) { ++changes; });
    }
    void Select()
    {
        std::vector<CTrace*> s;
        for (auto& t : traces) s.push_back(t.get());
        page.SetSelection(s);
        page.Update();
    }
    CPageControl* C(const char* name) { return page.Control(name); }
};

int CountLogLines(const std::function<void()>& action, const std::string& needle)
{
    int n = 0;
    const int id = SubscribeLog([&](const std::string& line) {
        if (line.find(needle) != std::string::npos) ++n;
    });
    action();
    UnsubscribeLog(id);
    return n;
}

}  // namespace

TEST(TemporaSheet, ShowsOneFilterAndDisablesWhatDoesNotApply)
{
    SFixture fx(1);
    CPageControl* state = fx.C("CBState");
    EXPECT_FALSE(state->Enabled());  // nothing selected yet
    fx.filters[0]->SetCenter(3e-9);
    fx.Select();
    EXPECT_TRUE(state->Enabled());
    EXPECT_EQ(state->State(), 1);
    EXPECT_EQ(fx.C("MSECenter")->Value(), 3e-9);
    EXPECT_EQ(fx.C("MSECenter")->Units(), "с");
    EXPECT_EQ(fx.C("MSECenter")->DisplayExponent(), -9);
    EXPECT_EQ(fx.C("RGType")->ItemIndex(), 0);
    EXPECT_FALSE(fx.C("MSEEpsilon")->Enabled());  // time mode
    EXPECT_FALSE(fx.C("EZero")->Enabled());       // auto zero
    EXPECT_EQ(fx.C("EZero")->Text(), "0");
    // Distance mode: metres, ε editable.
    fx.filters[0]->SetStimulusType(stDistance);
    fx.page.Update();
    EXPECT_EQ(fx.C("MSECenter")->Units(), "м");
    EXPECT_EQ(fx.C("MSECenter")->Increment(), 0.01);
    EXPECT_NEAR(fx.C("MSECenter")->Value(), 0.45, 1e-12);  // 3 ns there and back
    EXPECT_TRUE(fx.C("MSEEpsilon")->Enabled());
    // Disabled filter: only the switch is live. Low-pass blocked: the whole 0 Hz group is off.
    fx.filters[0]->SetEnabled(false, true);
    fx.page.Update();
    EXPECT_TRUE(state->Enabled());
    EXPECT_FALSE(fx.C("MSEBeta")->Enabled());
    fx.filters[0]->SetEnabled(true, true);
    double* x = new double[3]{1e9, 1.5e9, 2e9};
    double* y = new double[3]{1, 1, 1};
    double* z = new double[3]{0, 0, 0};
    bool reset = false;
    int total = 3, first = 0, count = 3;
    fx.filters[0]->ProcessData(reset, total, first, count, x, y, z);
    delete[] x;
    delete[] y;
    delete[] z;
    ASSERT_TRUE(fx.filters[0]->IsBlockedLowPass());
    fx.page.Update();
    EXPECT_FALSE(fx.C("GBZero")->Enabled());
    EXPECT_FALSE(fx.C("CBAutoZero")->Enabled());
    // Not applicable: everything off, no menu; cleared again by the next Update.
    fx.filters[0]->SetNotApplicable(true);
    fx.page.Update();
    EXPECT_TRUE(fx.page.NotApplicable());
    EXPECT_FALSE(state->Enabled());
    CPageMenuItem menu;
    fx.page.PrepareMenu(&menu);
    ASSERT_EQ(menu.Items().size(), 1u);
    EXPECT_FALSE(menu.Items()[0]->enabled);
    EXPECT_TRUE(menu.Items()[0]->Items().empty());
    fx.filters[0]->SetNotApplicable(false);
    fx.page.Update();
    EXPECT_FALSE(fx.page.NotApplicable());
    CPageMenuItem again;
    fx.page.PrepareMenu(&again);
    EXPECT_TRUE(again.Items()[0]->enabled);
}

TEST(TemporaSheet, MixedValuesShowAsMixedAndApplyKeepsThem)
{
    SFixture fx(2);
    fx.filters[0]->SetCenter(1e-9);
    fx.filters[1]->SetCenter(2e-9);
    fx.Select();
    EXPECT_TRUE(std::isnan(fx.C("MSECenter")->Value()));
    EXPECT_EQ(fx.C("EZero")->Text(), "");
    EXPECT_FALSE(fx.C("EZero")->Enabled());
    // Beta changed, centre untouched: both centres stay, both betas are written.
    fx.C("MSEBeta")->UserSetValue(9);
    fx.C("MSEBeta")->UserAccept();
    EXPECT_GT(fx.changes, 0);
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetCenterSeconds(), 1e-9);
    EXPECT_EQ(fx.filters[1]->GetCenterSeconds(), 2e-9);
    EXPECT_EQ(fx.filters[0]->GetBetaKaiser(), 9);
    EXPECT_EQ(fx.filters[1]->GetBetaKaiser(), 9);
    // The auto-zero box, showing none of theirs, is written only when clicked.
    fx.filters[1]->SetAutoZeroMode(false);
    fx.page.Update();
    fx.C("MSEBeta")->UserAccept();
    fx.page.Apply();
    EXPECT_FALSE(fx.filters[1]->IsAutoZeroMode());
    // Different stimulus modes: greyed distance box, range group off; a click sets both, range untouched.
    fx.filters[1]->SetStimulusType(stDistance);
    fx.page.Update();
    EXPECT_EQ(fx.C("CBDist")->State(), 2);
    EXPECT_FALSE(fx.C("MSEBand")->Enabled());
    fx.C("CBDist")->UserClick();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetStimulusType(), stDistance);
    EXPECT_EQ(fx.filters[1]->GetStimulusType(), stDistance);
    EXPECT_EQ(fx.filters[0]->GetCenterSeconds(), 1e-9);
    EXPECT_EQ(fx.filters[1]->GetCenterSeconds(), 2e-9);
}

TEST(TemporaSheet, ABandThatIsNotPositiveIsRefusedPerTraceWithAWarning)
{
    SFixture fx(3);
    fx.Select();
    platform::ClearMessageBoxAnswers();
    fx.C("MSEBand")->UserSetValue(0);
    fx.C("MSEBand")->UserAccept();
    fx.C("MSEBeta")->UserSetValue(4);
    fx.C("MSEBeta")->UserAccept();
    const int warnings = CountLogLines([&] { fx.page.Apply(); }, "Ширина диапазона фильтрации");
    EXPECT_EQ(warnings, 3);
    for (CTempora* f : fx.filters) {
        EXPECT_EQ(f->GetBandSeconds(), 2e-9);
        EXPECT_EQ(f->GetBetaKaiser(), 4);
    }
}

TEST(TemporaSheet, ZeroValueEdit)
{
    SFixture fx(1);
    fx.filters[0]->SetResponseZeroValue(0.25);
    fx.Select();
    // Auto zero checked: Enter applies but writes no zero value.
    fx.C("EZero")->SetEnabled(true);
    fx.C("EZero")->UserSetText("0.75");
    fx.C("EZero")->UserKeyDown(13);
    EXPECT_EQ(fx.filters[0]->GetResponseZeroValue(), 0.25);
    // Auto zero off: the text is written; text that is no number, "nan" and "inf" are ignored.
    fx.C("CBAutoZero")->UserClick();
    fx.page.Apply();
    EXPECT_FALSE(fx.filters[0]->IsAutoZeroMode());
    for (auto [text, expected] : {std::pair{"0,5", 0.5}, {"abc", 0.5}, {"nan", 0.5}, {"inf", 0.5}, {"-1", -1.0}}) {
        fx.C("EZero")->UserSetText(text);
        fx.C("EZero")->UserKeyDown(13);
        EXPECT_EQ(fx.filters[0]->GetResponseZeroValue(), expected) << text;
    }
    fx.C("EZero")->UserSetText("3");
    fx.C("EZero")->UserKeyDown(65);  // any other key does nothing
    EXPECT_EQ(fx.filters[0]->GetResponseZeroValue(), -1.0);
}

TEST(TemporaSheet, MenuTurnsTheNotchOnAndKeepsBetaInRange)
{
    SFixture fx(1);
    fx.filters[0]->SetEnabled(false, true);
    fx.Select();
    CPageMenuItem menu;
    fx.page.PrepareMenu(&menu);
    CPageMenuItem* sub = menu.Items()[0].get();
    EXPECT_EQ(sub->caption, fx.page.GetTitle(false));
    EXPECT_EQ(sub->Find("Форм-фактор:"), nullptr);  // only when on
    sub->Find("Подавление")->Click();
    fx.page.Apply();
    EXPECT_TRUE(fx.filters[0]->GetEnabled());
    EXPECT_EQ(fx.filters[0]->GetActionType(), watNotch);
    CPageMenuItem menu2;
    fx.page.PrepareMenu(&menu2);
    CPageMenuItem* beta = menu2.Find("Форм-фактор:");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->text, "6");
    for (const char* bad : {"1e6", "0", "14", "nan", "inf", "x"}) {
        EXPECT_FALSE(beta->AcceptText(bad)) << bad;
        EXPECT_EQ(beta->refusal, "Допустимые значения: от 1 до 13") << bad;  // the field says what it takes
    }
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetBetaKaiser(), 6);
    EXPECT_TRUE(beta->AcceptText("12"));
    EXPECT_TRUE(beta->refusal.empty());
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetBetaKaiser(), 12);
    // The switch item turns it off again.
    CPageMenuItem menu3;
    fx.page.PrepareMenu(&menu3);
    menu3.Find("Включена")->Click();
    fx.page.Apply();
    EXPECT_FALSE(fx.filters[0]->GetEnabled());
    // Several traces: the switch only.
    SFixture two(2);
    two.Select();
    CPageMenuItem m;
    two.page.PrepareMenu(&m);
    EXPECT_EQ(m.Items()[0]->Items().size(), 1u);
}

TEST(TemporaSheet, TracesWithoutAGatingFilterAreSkipped)
{
    SFixture fx(1);
    CTrace bare;
    const unsigned long reports = AssertReportCount();
    fx.page.SetSelection({&bare, fx.traces[0].get()});
    fx.page.Update();
    EXPECT_GT(AssertReportCount(), reports);
    EXPECT_TRUE(fx.C("CBState")->Enabled());
    fx.C("MSEBeta")->UserSetValue(3);
    fx.C("MSEBeta")->UserAccept();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetBetaKaiser(), 3);
    fx.page.SetSelection({&bare});
    fx.page.Update();
    EXPECT_FALSE(fx.C("CBState")->Enabled());
}

// The diagram's refresh after each sweep shows what changed under the page (its own processing left no room for
// the 0 Hz value, a script moved the centre) and leaves alone what the person is typing while nothing changed.
TEST(TemporaSheet, TheRefreshAfterASweepShowsOnlyChangesMadeElsewhere)
{
    SFixture fx(1);
    fx.filters[0]->SetAutoZeroMode(false);
    fx.Select();
    ASSERT_TRUE(fx.C("GBZero")->Enabled());
    ASSERT_TRUE(fx.C("EZero")->Enabled());
    fx.C("EZero")->UserSetText("0,5");  // being typed, no Enter yet
    fx.page.DiagramUpdate();
    EXPECT_EQ(fx.C("EZero")->Text(), "0,5");

    // A sweep on a grid that does not start at its step: the band-pass layout, no 0 Hz value.
    const int n = 16;
    double* x = new double[n];
    double* y = new double[n];
    double* z = new double[n];
    for (int i = 0; i < n; ++i) {
        x[i] = 1e9 + 5e8 * i;
        y[i] = 0.1;
        z[i] = 0;
    }
    bool reset = false;
    int total = n, first = 0, count = n;
    fx.filters[0]->ProcessData(reset, total, first, count, x, y, z);
    delete[] x;
    delete[] y;
    delete[] z;
    ASSERT_TRUE(fx.filters[0]->IsBlockedLowPass());
    fx.page.DiagramUpdate();
    for (const char* name : {"GBZero", "EZero", "CBAutoZero"}) EXPECT_FALSE(fx.C(name)->Enabled()) << name;

    fx.filters[0]->SetCenter(3e-9);
    fx.page.DiagramUpdate();
    EXPECT_EQ(fx.page.Centre(), 3e-9);
    EXPECT_EQ(fx.C("MSECenter")->Value(), 3e-9);
}
