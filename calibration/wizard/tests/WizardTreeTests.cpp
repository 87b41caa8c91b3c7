/*
 * Tests CreateWizardTree, which fills an IStepTree from a calibration's steps, against a fake tree
 * that records each call as a text line. AddSteps builds a calibration from short step
 * descriptions. Each table case gets a fresh calibration and fake tree, and checks both the
 * recorded lines and that the build returns the tree's CalculateWidth. A second test checks that a
 * null calibration or a null measurement returns -1 with exactly one assert report.
 */
#include <gtest/gtest.h>

#include <Assert.h>

#include <string>
#include <vector>

#include "Calibration.h"
#include "WizardTree.h"

namespace {

// Records what the builder adds: "[group]" for a group, "group/step:text" for an item.
class CFakeTree : public IStepTree {
public:
    // Lines in the order the builder added them; Clear empties them.
    std::vector<std::string> lines;
    int groups = 0;
    int clears = 0;

    void Clear() override
    {
        lines.clear();
        groups = 0;
        ++clears;
    }
    int AddItem(const std::string& text) override
    {
        lines.push_back("[" + text + "]");
        // Returns the number of groups added before this one, so the first group is 0. Sub-items
        // echo that index, as in "0/1:Изоляция".
        return groups++;
    }
    void AddSubItem(int group, const std::string& text, int step) override
    {
        lines.push_back(std::to_string(group) + "/" + std::to_string(step) + ":" + text);
    }
    // The width grows with each line, so a matching return value shows the builder reports the
    // tree's width after filling it: seven lines give 107.
    int CalculateWidth() override { return 100 + int(lines.size()); }
};

class CTestCalibration : public CCustomCalibration {
public:
    CTestCalibration() : CCustomCalibration("test") {}
    // Stubs: only the steps and measurements added through the base class matter here.
    int Apply(bool) override { return 0; }
    void ProcessData(const SDataMatrixView*, int) override {}
};

// One step: the names and ports of its measurements, and its own group text.
struct SStep {
    std::vector<std::pair<const char*, int>> measurements;
    const char* text = "";
};

void AddSteps(CTestCalibration& cal, const std::vector<SStep>& steps)
{
    for (const SStep& s : steps) {
        // Unused slots stay null, and a step's measurements beyond the fifth are dropped.
        CCalibrationMeasurement* m[5] = {};
        for (std::size_t k = 0; k < s.measurements.size() && k < 5; ++k)
            m[k] = cal.AddMeasurement(s.measurements[k].first, s.measurements[k].second);
        // AddStep takes four measurements, so the fifth is set directly on the step just added.
        cal.AddStep(m[0], m[1], m[2], m[3], 0, s.text, "");
        cal.GetStep(cal.GetStepCount() - 1)->Measurement[4] = m[4];
    }
}

struct STreeCase {
    const char* what;
    std::vector<SStep> steps;
    std::vector<std::string> expected;
};

}  // namespace

TEST(WizardTree, GroupsAndItemsFollowTheSteps)
{
    const std::vector<STreeCase> cases = {
        {"steps on one port share a group; a return to a port opens a new one",
         {{{{"isolation", 0}}}, {{{"isolation", 0}}}, {{{"isolation", 1}}}, {{{"isolation", 0}}}},
         {"[Порт 1]", "0/0:Изоляция", "0/1:Изоляция", "[Порт 2]", "1/2:Изоляция", "[Порт 1]", "2/3:Изоляция"}},
        {"the calibrator's preparation is a group without an item",
         {{{{"ecal_check", 0}}}, {{{"isolation", 0}}}},
         {"[Подготовка калибратора]", "[Порт 1]", "1/1:Изоляция"}},
        {"line steps are counted from the second one on",
         {{{{"line", 0}, {"line", 1}}}, {{{"line", 0}, {"line", 1}}}, {{{"line", 0}, {"line", 1}}}},
         {"[Порты 1,2]", "0/0:Линия", "0/1:Линия 2", "0/2:Линия 3"}},
        {"a reflection without a standard shows type 0",
         {{{{"reflection", 1}}}},
         {"[Порт 2]", "0/0:Произв.нагрузка"}},
        {"a step's own text names its group",
         {{{{"transmission", 0}, {"transmission", 0}}, "Особый"}, {{{"transmission", 0}}}},
         {"[Особый]", "0/0:Проход", "[Порт 1]", "1/1:Проход"}},
        {"a port change in the fifth measurement makes a two-port step",
         {{{{"transmission", 0}, {"transmission", 0}, {"transmission", 0}, {"transmission", 0},
            {"transmission", 1}}}},
         {"[Порты 1,2]", "0/0:Проход"}},
        {"no steps: an empty tree", {}, {}},
    };
    for (const STreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTestCalibration cal;
        AddSteps(cal, c.steps);
        CFakeTree tree;
        // Seeded so the expected lines show the tree was cleared first; the empty case then
        // expects no lines at all.
        tree.lines = {"stale"};
        EXPECT_EQ(CreateWizardTree(&cal, tree), 100 + int(c.expected.size()));
        EXPECT_EQ(tree.lines, c.expected);
    }
}

// A missing calibration or measurement is reported and the build fails with an empty tree instead of
// reading through a null pointer.
TEST(WizardTree, MissingPiecesAreReportedAndFail)
{
    {
        CFakeTree tree;
        tree.lines = {"old"};
        // The report count accumulates across the program, so only the increase is checked.
        const unsigned long before = AssertReportCount();
        EXPECT_EQ(CreateWizardTree(nullptr, tree), -1);
        EXPECT_EQ(AssertReportCount(), before + 1);
        EXPECT_EQ(tree.lines, std::vector<std::string>{"old"});  // nothing touched
    }
    struct SHole {
        const char* what;
        int hole;  // the measurement index made null in the second step
    } holes[] = {{"first measurement missing", 0}, {"a gap before a later measurement", 1}};
    for (const SHole& h : holes) {
        SCOPED_TRACE(h.what);
        CTestCalibration cal;
        AddSteps(cal, {{{{"isolation", 0}}}, {{{"transmission", 0}, {"transmission", 0}, {"transmission", 1}}}});
        // Hole 1 nulls the second measurement while the third stays set, so a later measurement
        // follows a gap.
        cal.GetStep(1)->Measurement[h.hole] = nullptr;
        CFakeTree tree;
        const unsigned long before = AssertReportCount();
        EXPECT_EQ(CreateWizardTree(&cal, tree), -1);
        EXPECT_EQ(AssertReportCount(), before + 1);
        EXPECT_TRUE(tree.lines.empty());
    }
}
