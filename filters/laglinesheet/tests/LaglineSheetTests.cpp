// The phase-delay page over plain traces, and the filter it edits.
#include <gtest/gtest.h>

#include <Assert.h>
#include <Trace.h>

#include <cmath>
#include <limits>
#include <memory>

#include "LaglineSheet.h"

namespace {

struct SFixture {
    std::vector<std::unique_ptr<CTrace>> traces;
    std::vector<CLagline*> filters;
    CLaglineSheet page;

    explicit SFixture(std::initializer_list<double> delays)
    {
        for (double d : delays) {
            traces.push_back(std::make_unique<CTrace>());
            auto* f = new CLagline;
            f->SetDelay(d);
            f->SetEnabled(true, true);
            traces.back()->AddFilter(f);
            filters.push_back(f);
        }
    }
    void Select()
    {
        std::vector<CTrace*> s;
        for (auto& t : traces) s.push_back(t.get());
        page.SetSelection(s);
        page.Update();
    }
};

}  // namespace

TEST(Lagline, LengthAndPersistence)
{
    CLagline f;
    ASSERT_TRUE(f.SetDelay(2.0));
    EXPECT_NEAR(f.GetLength(1.0), 0.299792458, 1e-15);
    EXPECT_NEAR(f.GetLength(std::nan("")), 0.599584916, 1e-15);
    EXPECT_FALSE(f.SetDelay(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(f.GetDelay(), 2.0);
    pugi::xml_document doc;
    f.SetEnabled(true, true);
    f.Serialize(doc.append_child("f"), "PHASE_DELAY");
    CLagline g;
    g.Deserialize(doc.first_child(), "PHASE_DELAY");
    EXPECT_TRUE(g.GetEnabled());
    EXPECT_EQ(g.GetDelay(), 2.0);
}

TEST(LaglineSheet, MixedDelaysAndApply)
{
    SFixture fx({1.0, 2.0});
    fx.Select();
    CPageControl* edit = fx.page.Control("SEDelay");
    EXPECT_TRUE(std::isnan(edit->Value()));
    EXPECT_EQ(fx.page.Control("LLength")->Text(), "---");
    // Switching only the box leaves both delays.
    fx.page.Control("CBEnabled")->UserClick();
    fx.page.Apply();
    EXPECT_FALSE(fx.filters[0]->GetEnabled());
    EXPECT_FALSE(fx.filters[1]->GetEnabled());
    fx.page.Control("CBEnabled")->UserClick();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 1.0);
    EXPECT_EQ(fx.filters[1]->GetDelay(), 2.0);
    // A delay accepted in the page goes to both.
    edit->UserSetValue(3.0);
    edit->UserAccept();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 3.0);
    EXPECT_EQ(fx.filters[1]->GetDelay(), 3.0);
    EXPECT_EQ(fx.page.Control("LLength")->Text(), "899 мм");
    // NaN typed in the page is not taken.
    edit->UserSetValue(std::nan(""));
    edit->UserAccept();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 3.0);
}

TEST(LaglineSheet, ToolbarMirrorsAndOnlyAcceptMarks)
{
    SFixture fx({1.0});
    CPageControlSet* bar = fx.page.ToolBar(nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(fx.page.ToolBar(nullptr, nullptr), bar);  // made once
    fx.Select();
    CPageControl* item = fx.page.ToolDelay();
    EXPECT_EQ(item->Value(), 1.0);
    EXPECT_TRUE(fx.page.ToolButton()->Enabled());
    item->UserSetValue(10.0);
    EXPECT_EQ(fx.page.Control("SEDelay")->Value(), 10.0);
    EXPECT_EQ(fx.page.Control("LLength")->Text(), "2.998 м");
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 1.0);  // not accepted yet
    item->UserSetValue(10.0);
    item->UserAccept();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 10.0);
    // A non-finite value from the toolbar is not taken.
    item->UserSetValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(fx.page.Control("SEDelay")->Value(), 10.0);
    item->UserAccept();
    fx.page.Apply();
    EXPECT_EQ(fx.filters[0]->GetDelay(), 10.0);
    // The toolbar button switches the filter.
    EXPECT_TRUE(fx.page.ToolButton()->Checked());
    fx.page.ToolButton()->UserClick();
    fx.page.Apply();
    EXPECT_FALSE(fx.filters[0]->GetEnabled());
    EXPECT_FALSE(fx.page.ToolButton()->Checked());
    EXPECT_FALSE(fx.page.ToolDelay()->Enabled());
}

TEST(LaglineSheet, NotApplicableAndTracesWithoutAFilter)
{
    SFixture fx({1.0});
    fx.filters[0]->SetNotApplicable(true);
    fx.Select();
    EXPECT_TRUE(fx.page.NotApplicable());
    EXPECT_FALSE(fx.page.Control("CBEnabled")->Enabled());
    CPageMenuItem menu;
    fx.page.PrepareMenu(&menu);
    EXPECT_TRUE(menu.Items().empty());
    fx.filters[0]->SetNotApplicable(false);
    fx.page.Update();
    CPageMenuItem menu2;
    fx.page.PrepareMenu(&menu2);
    ASSERT_EQ(menu2.Items().size(), 1u);
    EXPECT_EQ(menu2.Items()[0]->Items()[0]->caption, "Включена");
    // A bare trace first: skipped; a selection of bare traces only: "---" and nothing live.
    CTrace bare;
    fx.page.SetSelection({&bare, fx.traces[0].get()});
    fx.page.Update();
    EXPECT_EQ(fx.page.Delay(), 1.0);
    fx.page.Control("SEDelay")->UserSetValue(2.0);
    EXPECT_EQ(fx.page.Control("LLength")->Text(), "600 мм");
    fx.page.SetSelection({&bare});
    fx.page.Update();
    EXPECT_EQ(fx.page.Control("LLength")->Text(), "---");
    EXPECT_FALSE(fx.page.Control("SEDelay")->Enabled());
    fx.page.Control("SEDelay")->SetEnabled(true);
    fx.page.Control("SEDelay")->UserSetValue(2.0);  // nothing to find: no crash
    fx.page.Apply();
}

// The diagram's refresh after each sweep leaves a delay being typed alone while the filters stayed as shown, and
// shows a change made elsewhere (a script), on the page and in the toolbar alike.
TEST(LaglineSheet, TheRefreshAfterASweepShowsOnlyChangesMadeElsewhere)
{
    SFixture fx({1.0});
    fx.page.ToolBar(nullptr, nullptr);
    fx.Select();
    CPageControl* edit = fx.page.Control("SEDelay");
    edit->UserSetValue(4.0);  // being typed, no Enter yet
    fx.page.DiagramUpdate();
    EXPECT_EQ(edit->Value(), 4.0);
    EXPECT_EQ(fx.page.ToolDelay()->Value(), 4.0);

    fx.filters[0]->SetDelay(2.0);
    fx.filters[0]->SetEnabled(false, false);
    fx.page.DiagramUpdate();
    EXPECT_EQ(edit->Value(), 2.0);
    EXPECT_EQ(fx.page.ToolDelay()->Value(), 2.0);
    EXPECT_FALSE(fx.page.Control("CBEnabled")->Checked());
    EXPECT_FALSE(fx.page.ToolButton()->Checked());
}
