// Switchyard through the controller's packet queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Assert.h>
#include <Log.h>
#include <Packets.h>

#include "QueueRig.h"
#include "Switchyard.h"

namespace {

using Packets = std::vector<std::unique_ptr<CBasePacket>>;
// NaN also marks "nothing forwarded" in the cases and stands in for a non-number packet in
// Numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the parameters node with only the attributes given, so absent ones take the module's
// defaults. The CQueueRig takes the module and deletes it.
struct Rig {
    explicit Rig(const char* index = nullptr, const char* count = nullptr)
    {
        pugi::xml_node n = doc.append_child("parameters");
        if (count) n.append_attribute("count") = count;
        if (index) n.append_attribute("index") = index;
        module = new TSwitchyard();
        rig = std::make_unique<CQueueRig>(module, n);
    }
    std::string Thread(int i) const { return "thread" + std::to_string(i); }
    pugi::xml_document doc;
    TSwitchyard* module;
    std::unique_ptr<CQueueRig> rig;
};

// Every output packet must be a double packet; any other packet fails the expectation and becomes
// NaN, so positions still line up.
std::vector<double> Numbers(const Packets& out)
{
    std::vector<double> r;
    for (const auto& p : out) {
        auto* d = dynamic_cast<CDoublePacket*>(p.get());
        EXPECT_NE(d, nullptr);
        r.push_back(d ? d->Value() : kNaN);
    }
    return r;
}

}  // namespace

// Each case feeds input k the value k, runs once with no selection, then feeds the index and
// checks the echo and what was forwarded. For example, "true" with one input selects position 1,
// which is out of range, so it is reported and echoed as 1 with nothing forwarded.
TEST(Switchyard, IndexSelectsAndIsEchoed)
{
    struct Case {
        const char* text;  // null: the number
        double number;
        int count;
        double echo;
        double forwarded;  // the value each input k delivered was k; NaN: nothing forwarded
        unsigned long reports;
    } cases[] = {
        {"true", 0, 5, 1, 2, 0},     {"1", 0, 5, 1, 2, 0},         {"TRUE", 0, 5, 0, 1, 0},
        {"yes", 0, 5, 0, 1, 0},      {"false", 0, 5, 0, 1, 0},     {nullptr, 2.9, 5, 2.9, 3, 0},
        {nullptr, -0.5, 5, -0.5, 1, 0}, {nullptr, 4, 5, 4, 5, 0},
        // Numbers naming no input, and "true" with one input: echoed, nothing forwarded, reported.
        {nullptr, 5, 5, 5, kNaN, 1},  {nullptr, -1, 5, -1, kNaN, 1}, {nullptr, -2, 5, -2, kNaN, 1},
        {nullptr, 1e300, 5, 1e300, kNaN, 1}, {nullptr, kInf, 5, kInf, kNaN, 1},
        {nullptr, -kInf, 5, -kInf, kNaN, 1}, {"true", 0, 1, 1, kNaN, 1}, {"false", 0, 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : std::to_string(c.number)) << " of " << c.count);
        // A fresh rig for each case, so no kept packet or selection carries over between cases.
        Rig r(nullptr, std::to_string(c.count).c_str());
        for (int k = 1; k <= c.count; ++k) r.rig->Feed(r.Thread(k), double(k));
        r.rig->Process();
        EXPECT_TRUE(r.rig->Take("thread").empty());  // nothing selected yet
        EXPECT_EQ(r.rig->Waiting(r.Thread(1)), 1);
        if (c.text)
            r.rig->Feed("index", c.text);
        else
            r.rig->Feed("index", c.number);
        // Only reports raised by the second Process are counted.
        const unsigned long before = AssertReportCount();
        r.rig->Process();
        EXPECT_EQ(AssertReportCount() - before, c.reports);
        EXPECT_EQ(Numbers(r.rig->Take("index")), std::vector<double>{c.echo});
        const auto out = Numbers(r.rig->Take("thread"));
        if (std::isnan(c.forwarded))
            EXPECT_TRUE(out.empty());
        else
            EXPECT_EQ(out, std::vector<double>{c.forwarded});
    }
}

// Index 0 first forwards 1. NaN fails TruncChecked, so the selection becomes kNowhere and the NaN
// itself is echoed. Inputs thread1 and thread3 are still read and kept, and selecting 2 then
// resends thread3's 3.
TEST(Switchyard, NaNIndexForwardsNothingButKeepsReading)
{
    Rig r("0");
    r.rig->Feed("thread1", 1.0);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{1});
    r.rig->Feed("index", kNaN);
    r.rig->Feed("thread1", 2.0);
    r.rig->Feed("thread3", 3.0);
    r.rig->Process();
    const auto echo = Numbers(r.rig->Take("index"));
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_TRUE(std::isnan(echo[0]));
    EXPECT_TRUE(r.rig->Take("thread").empty());
    EXPECT_EQ(r.rig->Waiting("thread1"), 0);
    EXPECT_EQ(r.rig->Waiting("thread3"), 0);
    // The kept packets were replaced while nothing was selected: a new selection sends the latest.
    r.rig->Feed("index", 2.0);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{3});
}

// Without an index attribute the selection is -1, so nothing is read. Index 0 forwards 1, and
// thread2 is read on a later step of the same Process. Index 1 resends the kept 2, even when
// chosen twice. Index 3 has nothing kept until thread4 delivers.
TEST(Switchyard, SwitchingResendsTheLastPacket)
{
    Rig r;
    r.rig->Feed("thread1", 1.0);
    r.rig->Feed("thread2", 2.0);
    r.rig->Process();
    EXPECT_EQ(r.rig->Waiting("thread1"), 1);  // no selection: nothing read
    r.rig->Feed("index", 0.0);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{1});
    EXPECT_EQ(r.rig->Waiting("thread2"), 0);  // read (and kept) once the selected one had nothing
    r.rig->Feed("index", 1.0);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{2});
    r.rig->Feed("index", 1.0);  // the same input again: once more
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{2});
    r.rig->Feed("index", 3.0);  // never delivered: nothing until it does
    r.rig->Process();
    EXPECT_TRUE(r.rig->Take("thread").empty());
    r.rig->Feed("thread4", 4.0);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{4});
}

// The queues hold ten packets, so ten sends fill the thread output. The 10 is copied and refused,
// and the pending packet then blocks reading both the index and thread1. Once Take empties the
// output, 10 goes out and index 1 is echoed; thread2 has nothing kept, so nothing more is
// forwarded.
TEST(Switchyard, FullOutputHoldsIndexAndInputs)
{
    Rig r("0");
    for (int i = 0; i < 10; ++i) r.rig->Feed("thread1", double(i));
    r.rig->Process();
    EXPECT_EQ(r.rig->Sent("thread"), 10);
    r.rig->Feed("thread1", 10.0);
    r.rig->Process();  // copied, refused: waits
    r.rig->Feed("thread1", 11.0);
    r.rig->Feed("index", 1.0);
    r.rig->Process();
    EXPECT_EQ(r.rig->Waiting("thread1"), 1);
    EXPECT_EQ(r.rig->Waiting("index"), 1);
    EXPECT_EQ(r.rig->Take("thread").size(), 10u);
    r.rig->Process();
    EXPECT_EQ(Numbers(r.rig->Take("thread")), std::vector<double>{10});
    EXPECT_EQ(Numbers(r.rig->Take("index")), std::vector<double>{1});
}

TEST(Switchyard, InitialIndexAndCount)
{
    {
        Rig r("7");  // names no input: every input still read, nothing forwarded
        for (int k = 1; k <= 5; ++k) r.rig->Feed(r.Thread(k), double(k));
        r.rig->Process();
        EXPECT_TRUE(r.rig->Take("thread").empty());
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(r.rig->Waiting(r.Thread(k)), 0);
    }
    struct {
        const char* count;
        int inputs;
        const char* line;  // the one plain line a mistaken count gets, or none
    } cases[] = {{"0", 0, nullptr},
                 {"999", 999, nullptr},
                 {"1000", 999, "неверное число входов count (\"1000\"); берётся 999"},
                 {"-3", 0, "неверное число входов count (\"-3\"); берётся 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> lines;
        // Only lines logged while the rig is built, which is when Register runs, are caught.
        const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
        const unsigned long before = AssertReportCount();
        Rig r(nullptr, c.count);
        UnsubscribeLog(id);
        // A user's mistake, not a broken contract: never an assertion report.
        EXPECT_EQ(AssertReportCount(), before);
        ASSERT_EQ(lines.size(), c.line ? 1u : 0u);
        if (c.line) EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_EQ(r.module->InputCount(), c.inputs);
        // The data inputs plus the index input.
        EXPECT_EQ(r.module->GetInLinkPointCount(), c.inputs + 1);
    }
}
