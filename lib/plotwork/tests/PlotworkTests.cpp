// The diagram library: filters run over portions by the ownership rule, reprocessing on request, the
// page controls and menus, and the loading of filter and page libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Filter.h"
#include "PlotworkLibrary.h"
#include "PropPage.h"
#include "Trace.h"

namespace {

// Keeps every portion until the sweep of `total` points is whole, then hands it on doubled in y.
class CCollect : public CFilter {
public:
    // Counts the calls, so the test can tell how far each portion went down the chain.
    int calls = 0;
    void ProcessData(bool&, int& total, int& first, int& count, double*& x, double*& y, double*& z) override
    {
        ++calls;
        // The buffers are reset to zeros whenever total changes; the first call with total 3 gives
        // three zeros.
        if (static_cast<int>(m_x.size()) != total) m_x.assign(total, 0), m_y.assign(total, 0), m_z.assign(total, 0);
        for (int i = 0; i < count; ++i) m_x[first + i] = x[i], m_y[first + i] = y[i], m_z[first + i] = z[i];
        // The filter owns the arrays it receives. Nulling them and setting count to 0 tells the
        // trace that the portion was kept.
        delete[] x;
        delete[] y;
        delete[] z;
        x = y = z = nullptr;
        // With total 3, the first portion (first 0, count 2) stops here because 2 < 3; the second
        // (first 2, count 1) reaches 3 and the whole sweep goes on.
        if (first + count < total) {
            first = count = 0;
            return;
        }
        // The new arrays go down the chain, and whoever holds them last deletes them.
        x = new double[total];
        y = new double[total];
        z = new double[total];
        for (int i = 0; i < total; ++i) x[i] = m_x[i], y[i] = 2 * m_y[i], z[i] = m_z[i];
        first = 0;
        count = total;
        UpdateFilter();  // asks for reprocessing: must not call back into ProcessData
    }

private:
    std::vector<double> m_x, m_y, m_z;
};

// Returns a new[] array, whose ownership RunFilters passes on to the filters.
double* Array(std::initializer_list<double> v)
{
    double* a = new double[v.size()];
    std::copy(v.begin(), v.end(), a);
    return a;
}

}  // namespace

TEST(Trace, RunsFiltersPerPortionAndReprocessesOnRequest)
{
    CTrace trace;
    auto* a = new CCollect;
    auto* b = new CCollect;
    trace.AddFilter(a);
    trace.AddFilter(b);
    int requests = 0;
    trace.SetReprocessHandler([&](CTrace*) { ++requests; });
    bool reset = false;
    // The first portion is two points of a three-point sweep.
    int total = 3, first = 0, count = 2;
    double *x = Array({1, 2}), *y = Array({1, 1}), *z = Array({0, 0});
    trace.RunFilters(reset, total, first, count, x, y, z);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(b->calls, 0);  // a kept the portion: it goes no further
    first = 2;
    count = 1;
    x = Array({3});
    y = Array({1});
    z = Array({0});
    trace.RunFilters(reset, total, first, count, x, y, z);
    ASSERT_EQ(count, 3);
    // y[0] is 1, doubled by a and then by b, giving 4.
    EXPECT_EQ(y[0], 4);  // doubled twice
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(b->calls, 1);
    // Each filter asked once for reprocessing, when it handed on its whole sweep.
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(trace.ReprocessPending());
    // The arrays the chain returned belong to the caller.
    delete[] x;
    delete[] y;
    delete[] z;
    ASSERT_TRUE(trace.HasRawSweep());
    // Runs the kept raw sweep through the chain again: x stays 3 at the end, y[1] is 1*2*2, and a
    // and b each ask once more, so requests reaches 4.
    ASSERT_TRUE(trace.Reprocess(reset, total, first, count, x, y, z));
    EXPECT_EQ(a->calls, 3);  // once more, not nested: its new request waits
    EXPECT_EQ(requests, 4);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(x[2], 3);
    EXPECT_EQ(y[1], 4);
    delete[] x;
    delete[] y;
    delete[] z;
}

TEST(PageControls, UserActionsAndMenus)
{
    CPageControl box(pcCheckBox, "b", "Включена");
    int clicks = 0, refreshes = 0;
    box.onClick = [&](CPageControl*) { ++clicks; };
    box.onRefresh = [&](CPageControl*) { ++refreshes; };
    // From state 2, one click gives state 1.
    box.SetState(2);
    box.UserClick();
    EXPECT_EQ(box.State(), 1);
    box.SetEnabled(false);
    box.UserClick();
    EXPECT_EQ(clicks, 1);  // a disabled control does not react
    EXPECT_EQ(refreshes, 2);

    CPageMenuItem menu;
    CPageMenuItem* a = menu.AddItem("a");
    CPageMenuItem* b = menu.AddItem("b");
    // With radio and autoCheck on both, clicking b unchecks a.
    for (CPageMenuItem* i : {a, b}) i->autoCheck = i->radio = true;
    a->checked = true;
    b->Click();
    EXPECT_FALSE(a->checked);
    EXPECT_TRUE(b->checked);

    double v = 0;
    // Comma or point as the decimal mark and surrounding spaces are allowed. NaN, infinity, empty
    // text, overflow, trailing junk and a second separator are refused. The prefixes "к" and "m"
    // scale by 1000 and 0.001.
    for (auto [text, ok, value] : {std::tuple{"1.5", true, 1.5}, {" 2,5 ", true, 2.5}, {"1e3", true, 1000.0},
                                   {"+4", true, 4.0}, {"nan", false, 0.0}, {"inf", false, 0.0}, {"", false, 0.0},
                                   {"1e999", false, 0.0}, {"3x", false, 0.0},
                                   // The program's one reading: prefixes, the written decimal exactly.
                                   {"1,5 к", true, 1500.0}, {"15,7", true, 15.7}, {"2 m", true, 0.002},
                                   {"1,5,5", false, 0.0}, {"1.5.5", false, 0.0}}) {
        v = 0;
        EXPECT_EQ(CPropPageBase::StrToDouble(text, v), ok) << text;
        if (ok) EXPECT_EQ(v, value) << text;
    }
}

TEST(PlotworkLibraries, LoadsFilterAndPageLibrariesByType)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(SARVENA_TEST_ROOT) / "filters";
    fs::create_directories(folder);
    // The built libraries are copied without their "lib" prefix.
    for (const char* name : {"Tempora.so", "TemporaSheet.so", "Lagline.so", "LaglineSheet.so"})
        fs::copy_file(fs::path(SARVENA_FILTER_DIR) / ("lib" + std::string(name)), folder / name,
                      fs::copy_options::overwrite_existing);
    // junk.so is no library: Load counts the four real ones and leaves one note about it.
    std::ofstream(folder / "junk.so") << "not a library";
    CPlotworkLibraries libraries;
    std::vector<std::string> notes;
    EXPECT_EQ(libraries.Load(folder.string(), &notes), 4);
    EXPECT_EQ(notes.size(), 1u);
    CPlotworkLibrary* gate = libraries.FindFilter("GATING");
    CPlotworkLibrary* page = libraries.FindPage("GATING");
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(libraries.FindPage("PHASE_DELAY")->PluginType(), "PROPPAGE");
    EXPECT_EQ(libraries.FindFilter("NOTHING"), nullptr);
    CFilter* f = gate->CreateFilter();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dynamic_cast<CDynamicFilter*>(f)->GetPluginName(), "GATING");
    // A page library makes pages, not filters.
    EXPECT_EQ(page->CreateFilter(), nullptr);
    CPropPageBase* p = page->CreatePage();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FilterAttached(), "GATING");
    // The page finds the filter that its library's sibling made.
    CTrace trace;
    // The deleter lets the trace destroy the filter through the library that made it.
    trace.AddFilter(f, [gate](CFilter* filter) { gate->Destroy(filter); });
    f->SetEnabled(true, true);
    auto* tracePage = dynamic_cast<CPropPageTrace*>(p);
    ASSERT_NE(tracePage, nullptr);
    tracePage->SetSelection({&trace});
    tracePage->Update();
    // After Update with the trace selected, CBState is enabled and in state 1, following the
    // filter enabled above.
    EXPECT_TRUE(p->GetFrame()->Find("CBState")->Enabled());
    EXPECT_EQ(p->GetFrame()->Find("CBState")->State(), 1);
    // The page is destroyed before the trace drops its filters.
    page->Destroy(p);
    trace.ClearFilters();
}
