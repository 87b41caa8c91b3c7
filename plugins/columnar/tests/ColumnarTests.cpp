// Columnar through the controller's packet queues.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <Assert.h>
#include <Log.h>
#include <Packets.h>

#include "Columnar.h"
#include "QueueRig.h"

namespace {

using V = std::vector<double>;
using Packets = std::vector<std::unique_ptr<CBasePacket>>;
// NaN never equals itself, which the merge cases use to check that NaN rows are dropped rather
// than each becoming an x of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each inner vector becomes one column in order, so Matrix({{1, 2}, {10, 20}}) is a table with x
// {1, 2} and y {10, 20}; the caller owns the result or hands it to the rig.
CDoubleMatrix* Matrix(const std::vector<V>& columns)
{
    auto* m = new CDoubleMatrix();
    for (const V& c : columns) m->InsertColumn(new CDoubleVector(c));
    return m;
}

// A packet that is not a matrix fails the expectation and yields no columns, so any later
// comparison with expected columns fails too.
std::vector<V> Columns(const CBasePacket* p)
{
    std::vector<V> r;
    auto* m = dynamic_cast<const CDoubleMatrix*>(p);
    EXPECT_NE(m, nullptr);
    if (m)
        for (int c = 0; c < m->Cols(); ++c) r.push_back(m->GetColumn(c)->Values());
    return r;
}

// count, merge and parametric become XML attributes only when given, so otherwise the module's own
// defaults apply.
struct Rig {
    // count inputs, of which the first `linked` are wired.
    Rig(int linked, const char* merge = nullptr, bool parametric = false, const char* count = nullptr)
    {
        pugi::xml_node n = doc.append_child("parameters");
        if (count) n.append_attribute("count") = count;
        if (merge) n.append_attribute("merge") = merge;
        if (parametric) n.append_attribute("parametric") = "1";
        module = new TColumnar();
        module->SetName("module");
        // Only the first `linked` inputs get a queue: the rig wires every input, so the rest are cut off.
        rig = std::make_unique<CQueueRig>(module, n);
        for (int i = linked; i < module->GetInLinkPointCount(); ++i) module->GetInLinkPoint(i)->RemoveSubscriptions();
        // Finalize and Initialize run again after the cut, so initialization sees only the first
        // linked inputs subscribed; LinkedCount is read after this.
        module->DoFinalize();
        module->DoInitialize(nullptr, n);
    }
    // One processing pass, then everything the module sent on "matrix" is taken from the rig.
    Packets Run()
    {
        rig->Process();
        return rig->Take("matrix");
    }
    pugi::xml_document doc;
    TColumnar* module;
    std::unique_ptr<CQueueRig> rig;
};

}  // namespace

TEST(Columnar, PacksEachMixAsItsKind)
{
    // inputs builds fresh packets each time it is called, so no two cases share a packet; check
    // sees only the single result.
    struct Case {
        const char* name;
        std::function<std::vector<CBasePacket*>()> inputs;
        std::function<void(const CBasePacket*)> check;
    } cases[] = {
        {"three scalars give a vector",
         [] { return std::vector<CBasePacket*>{new CDoublePacket(1.5), new CDoublePacket(2), new CDoublePacket(-3)}; },
         [](const CBasePacket* p) {
             auto* v = dynamic_cast<const CDoubleVector*>(p);
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(v->Values(), (V{1.5, 2, -3}));
         }},
        {"a vector and a matrix give the vector, then the matrix's columns",
         [] { return std::vector<CBasePacket*>{new CDoubleVector(V(10, 7.0)), Matrix({{1, 2}, {3, 4}, {5, 6}})}; },
         [](const CBasePacket* p) {
             const auto c = Columns(p);
             ASSERT_EQ(c.size(), 4u);
             EXPECT_EQ(c[0], V(10, 7.0));
             EXPECT_EQ(c[1], (V{1, 2}));
             EXPECT_EQ(c[3], (V{5, 6}));
         }},
        {"one scalar gives a vector of one",
         [] { return std::vector<CBasePacket*>{new CDoublePacket(4)}; },
         [](const CBasePacket* p) {
             auto* v = dynamic_cast<const CDoubleVector*>(p);
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(v->Values(), V{4});
         }},
        {"one text gives a structure of one",
         [] { return std::vector<CBasePacket*>{new CStringPacket("abc")}; },
         [](const CBasePacket* p) {
             auto* s = dynamic_cast<const CStructure*>(p);
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->Count(), 1);
             EXPECT_EQ(static_cast<CStringPacket*>(s->GetElement(0))->GetString(), "abc");
         }},
        {"a scalar and a vector give a structure in input order",
         [] { return std::vector<CBasePacket*>{new CDoublePacket(1), new CDoubleVector(V{2, 3})}; },
         [](const CBasePacket* p) {
             auto* s = dynamic_cast<const CStructure*>(p);
             ASSERT_NE(s, nullptr);
             ASSERT_EQ(s->Count(), 2);
             EXPECT_NE(dynamic_cast<CDoublePacket*>(s->GetElement(0)), nullptr);
             EXPECT_NE(dynamic_cast<CDoubleVector*>(s->GetElement(1)), nullptr);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inputs = c.inputs();
        // Exactly as many inputs are wired as the case feeds, so one result is expected once each
        // has a packet.
        Rig r(static_cast<int>(inputs.size()));
        // Input names count from one: packet 0 goes to "vector1".
        for (std::size_t i = 0; i < inputs.size(); ++i) r.rig->Feed("vector" + std::to_string(i + 1), inputs[i]);
        auto out = r.Run();
        ASSERT_EQ(out.size(), 1u);
        c.check(out[0].get());
    }
}

TEST(Columnar, WaitsForEveryLinkedInput)
{
    {
        // With no wired input nothing is ever built, so a pass sends nothing.
        Rig r(0);
        EXPECT_EQ(r.module->LinkedCount(), 0);
        EXPECT_TRUE(r.Run().empty());
    }
    Rig r(2);
    r.rig->Feed("vector1", 1.0);
    // vector2 is still empty, so nothing is built and vector1's packet stays queued, unread.
    EXPECT_TRUE(r.Run().empty());
    EXPECT_EQ(r.rig->Waiting("vector1"), 1);
    r.rig->Feed("vector2", 2.0);
    auto out = r.Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<CDoubleVector*>(out[0].get())->Values(), (V{1, 2}));
    // A built set consumes one packet from each input, leaving vector1's queue empty.
    EXPECT_EQ(r.rig->Waiting("vector1"), 0);
}

TEST(Columnar, ParametricBuildsFromTheLatestOfEach)
{
    // Parametric mode keeps the latest packet of each input, so a new result needs a fresh packet
    // on just one input once all have sent.
    Rig r(3, nullptr, true);
    r.rig->Feed("vector1", 1.0);
    r.rig->Feed("vector2", 2.0);
    // No result while vector3 has never sent anything.
    EXPECT_TRUE(r.Run().empty());
    r.rig->Feed("vector3", 3.0);
    auto out = r.Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<CDoubleVector*>(out[0].get())->Values(), (V{1, 2, 3}));
    // Only vector2 changes; the other inputs reuse 1 and 3, giving {1, 20, 3}.
    r.rig->Feed("vector2", 20.0);
    out = r.Run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<CDoubleVector*>(out[0].get())->Values(), (V{1, 20, 3}));
}

TEST(Columnar, FullOutputKeepsTheResultAndTheInputs)
{
    Rig r(1);
    // One wired input: each packet becomes a one-element vector.
    for (int i = 0; i < 10; ++i) r.rig->Feed("vector1", double(i));
    r.rig->Feed("vector1", 10.0);  // refused: the input queue holds ten
    r.rig->Process();              // ten results fill "matrix"; the eleventh build waits
    EXPECT_EQ(r.rig->Sent("matrix"), 10);
    r.rig->Feed("vector1", 10.0);
    r.rig->Process();  // built, refused by the full queue: pending
    r.rig->Feed("vector1", 11.0);
    r.rig->Process();
    EXPECT_EQ(r.rig->Waiting("vector1"), 1);  // not read while a result is pending
    auto out = r.rig->Take("matrix");
    ASSERT_EQ(out.size(), 10u);
    // Once "matrix" has room, the pending {10} is sent first and only then is 11 read and built,
    // so the order holds.
    auto rest = r.Run();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(static_cast<CDoubleVector*>(rest[0].get())->Values(), V{10});
    EXPECT_EQ(static_cast<CDoubleVector*>(rest[1].get())->Values(), V{11});
}

TEST(Columnar, OutputWithoutWireReleasesTheInputs)
{
    Rig r(2);
    // With the dispatcher removed, the output has no wire.
    r.module->GetOutLinkPoint("matrix")->SetDispatcher(nullptr);
    r.rig->Feed("vector1", 1.0);
    r.rig->Feed("vector2", 2.0);
    const unsigned long before = AssertReportCount();
    // Even without a wire, the set is built and both inputs are released.
    r.rig->Process();
    EXPECT_EQ(r.rig->Waiting("vector1"), 0);
    EXPECT_EQ(r.rig->Waiting("vector2"), 0);
    EXPECT_EQ(AssertReportCount(), before);  // let go through the queue's contract: looked at, then released
}

TEST(ColumnarMerge, TablesAndFaults)
{
    struct Case {
        const char* name;
        std::vector<std::vector<V>> tables;  // each: its columns
        std::vector<V> expected;             // empty: nothing sent
        unsigned long reports;
    } cases[] = {
        {"two tables", {{{1, 2}, {10, 20}}, {{2, 3}, {40, 30}}}, {{1, 2, 3}, {10, 30, 30}}, 0},
        {"no tolerance", {{{0.1 + 0.2}, {1}}, {{0.3}, {2}}}, {{0.3, 0.1 + 0.2}, {2, 1}}, 0},
        {"duplicates inside one table", {{{5, 5, 1}, {1, 3, 7}}}, {{1, 5}, {7, 2}}, 0},
        {"NaN rows left out, one report", {{{kNaN, 1, kNaN}, {9, 2, 9}}, {{kNaN}, {9}}}, {{1}, {2}}, 1},
        {"a column too many is ignored", {{{1}, {2}, {3}}, {{1}, {4}}}, {{1}, {3}}, 1},
        {"one column stops the merge", {{{1, 2}}, {{1}, {4}}}, {}, 1},
        {"no column stops the merge", {{}, {{1}, {4}}}, {}, 1},
    };
    // In "two tables", x 2 has y 20 and 40, so its y is (20 + 40) / 2 = 30. In "no tolerance", 0.1
    // + 0.2 is a different double from 0.3 and sorts after it, so both stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge attribute "1" turns merging on; each table goes to its own input.
        Rig r(static_cast<int>(c.tables.size()), "1");
        for (std::size_t i = 0; i < c.tables.size(); ++i) r.rig->Feed("vector" + std::to_string(i + 1), Matrix(c.tables[i]));
        const unsigned long before = AssertReportCount();
        auto out = r.Run();
        // NaN rows in two tables still give one report for the set. A third column costs one
        // report while the merge goes on, and fewer than two columns gives one report and no
        // output.
        EXPECT_EQ(AssertReportCount() - before, c.reports);
        if (c.expected.empty()) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            // In "duplicates inside one table", x 5 has y 1 and 3, averaging to 2, and x 1 sorts
            // first with y 7.
            EXPECT_EQ(Columns(out[0].get()), c.expected);
        }
    }
}

TEST(ColumnarMerge, NonMatrixDropsTheSet)
{
    Rig r(2, "1");
    r.rig->Feed("vector1", Matrix({{1}, {2}}));
    r.rig->Feed("vector2", V{1, 2});
    const unsigned long before = AssertReportCount();
    // A vector among the tables drops the whole set with one report and sends nothing.
    EXPECT_TRUE(r.Run().empty());
    EXPECT_EQ(AssertReportCount(), before + 1);
    // The matrix on vector1 is consumed as well, not kept for the next set.
    EXPECT_EQ(r.rig->Waiting("vector1"), 0);
}

// The quadratic merge as first written: the fast one must agree with it to the bit.
std::vector<V> ReferenceMerge(const std::vector<const CDoubleMatrix*>& tables)
{
    // Distinct x values in first-seen order; == treats -0.0 and 0.0 as equal, so whichever comes
    // first is kept.
    V xs;
    for (auto* m : tables)
        for (int r = 0; r < m->Rows(); ++r) {
            const double x = m->GetValue(0, r);
            if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
        }
    // The comparator returns 0 only for equal values, and those were already removed, so qsort's
    // lack of stability cannot change the order.
    std::qsort(xs.data(), xs.size(), sizeof(double), [](const void* a, const void* b) {
        const double l = *static_cast<const double*>(a), g = *static_cast<const double*>(b);
        return l < g ? -1 : (l > g ? 1 : 0);
    });
    V ys;
    for (double x : xs) {
        double sum = 0;
        int count = 0;
        // Each x scans every row of every table in table and row order, the summation order the
        // fast merge must match.
        for (auto* m : tables)
            for (int r = 0; r < m->Rows(); ++r)
                if (m->GetValue(0, r) == x) {
                    sum += m->GetValue(1, r);
                    ++count;
                }
        // count is at least one, since every x came from some row.
        ys.push_back(sum / count);
    }
    return {xs, ys};
}

TEST(ColumnarMerge, BitIdenticalToTheQuadraticMerge)
{
    // A fixed seed gives the same data on every run.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> grid(-300, 300);
    std::uniform_real_distribution<double> y(-1e6, 1e6);
    std::vector<std::unique_ptr<CDoubleMatrix>> owned;
    std::vector<const CDoubleMatrix*> tables;
    for (int t = 0; t < 3; ++t) {
        V x(700), v(700);
        for (int i = 0; i < 700; ++i) {
            const int g = grid(gen);
            // 2100 rows on a 601-point grid force many repeated x values; zero alternates sign, so
            // the check also covers which zero is kept.
            x[i] = g == 0 ? (i % 2 ? -0.0 : 0.0) : g * 0.1;  // many repeats, signed zeros
            v[i] = y(gen);
        }
        owned.emplace_back(Matrix({x, v}));
        tables.push_back(owned.back().get());
    }
    std::size_t nan = 0;
    std::unique_ptr<CDoubleMatrix> fast(columnar::MergeTables(tables, nan));
    const auto ref = ReferenceMerge(tables);
    const auto got = Columns(fast.get());
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), ref[0].size());
    // memcmp compares bits, so another zero sign or a last-bit difference from another summation
    // order fails.
    EXPECT_EQ(std::memcmp(got[0].data(), ref[0].data(), ref[0].size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(got[1].data(), ref[1].data(), ref[1].size() * sizeof(double)), 0);
}

TEST(Columnar, CountIsBounded)
{
    struct {
        const char* count;
        int inputs;
        const char* line;  // the one plain line a mistaken count gets, or none
    } cases[] = {{"3", 3, nullptr},
                 {"0", 0, nullptr},
                 {"-1", 0, "module: неверное число входов count (\"-1\"); берётся 0"},
                 {"1000", 999, "module: неверное число входов count (\"1000\"); берётся 999"},
                 {"999", 999, nullptr},
                 {"nan", 0, "module: неверное число входов count (\"nan\"); берётся 0"}};
    // Above 999 is capped to 999, and below 0 or unreadable falls back to 0, each with exactly one
    // log line naming the module and the given text; 0 and 999 pass silently.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        pugi::xml_document doc;
        pugi::xml_node n = doc.append_child("parameters");
        n.append_attribute("count") = c.count;
        TColumnar m;
        m.SetName("module");
        std::vector<std::string> lines;
        // The log is captured only around DoRegister, and the input count is read right after it,
        // with no Initialize.
        const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
        const unsigned long before = AssertReportCount();
        m.DoRegister(n);
        UnsubscribeLog(id);
        // A user's mistake, not a broken contract: never an assertion report.
        EXPECT_EQ(AssertReportCount(), before);
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(m.GetInLinkPointCount(), c.inputs);
    }
}
