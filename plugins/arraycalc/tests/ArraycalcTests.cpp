// Arraycalc through the controller's packet queues: operands fed into the queues of "vector1" and
// "vector2", results read from the queue of "vector".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <optional>
#include <variant>

#include <Assert.h>
#include <Interpreter.h>
#include <Packets.h>

#include "NumpyPython.h"
#include "Arraycalc.h"
#include "ArraycalcOps.h"
#include "QueueRig.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Part {
    std::vector<double> values;
    int full, offset;
};
using Operand = std::variant<double, std::vector<double>, Part>;

CBasePacket* MakePacket(const Operand& o)
{
    if (auto* d = std::get_if<double>(&o)) return new CDoublePacket(*d);
    if (auto* v = std::get_if<std::vector<double>>(&o)) return new CDoubleVector(*v);
    const Part& p = std::get<Part>(o);
    auto* part = new CDoubleVectorPart(static_cast<int>(p.values.size()), p.full, p.offset);
    part->Values() = p.values;
    return part;
}

// What came out: nothing, a number, a vector or a matrix of columns.
struct Out {
    enum { none, number, vector, matrix } kind = none;
    double value = 0;
    std::vector<double> values;
    std::vector<std::vector<double>> columns;
};

Out Read(std::vector<std::unique_ptr<CBasePacket>> packets)
{
    Out o;
    EXPECT_LE(packets.size(), 1u);
    if (packets.empty()) return o;
    CBasePacket* p = packets.front().get();
    if (auto* d = dynamic_cast<CDoublePacket*>(p)) {
        o.kind = Out::number;
        o.value = d->Value();
    } else if (auto* v = dynamic_cast<CDoubleVector*>(p)) {
        o.kind = Out::vector;
        o.values = v->Values();
    } else if (auto* m = dynamic_cast<CDoubleMatrix*>(p)) {
        o.kind = Out::matrix;
        for (int c = 0; c < m->Cols(); ++c) o.columns.push_back(m->GetColumn(c)->Values());
    }
    return o;
}

void ExpectValues(const std::vector<double>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else if (std::isinf(want[i]))
            EXPECT_EQ(got[i], want[i]) << i;
        else
            EXPECT_NEAR(got[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i]))) << i;
    }
}

struct Rig {
    explicit Rig(const std::string& operation, const char* flag = nullptr)
    {
        pugi::xml_node n = doc.append_child("parameters");
        n.append_attribute("operation") = operation.c_str();
        if (flag) n.append_attribute(flag) = "1";
        module = new TArraycalc();
        rig = std::make_unique<CQueueRig>(module, n);
    }
    // Feeds both operands, runs the steps and reads the one result (if any).
    Out Run(const Operand& v1, const Operand& v2)
    {
        rig->Feed("vector1", MakePacket(v1));
        rig->Feed("vector2", MakePacket(v2));
        rig->Process();
        EXPECT_EQ(rig->Waiting("vector1") + rig->Waiting("vector2"), 0) << "operands left in their queues";
        return Read(rig->Take("vector"));
    }
    pugi::xml_document doc;
    TArraycalc* module;
    std::unique_ptr<CQueueRig> rig;
};

struct Case {
    const char* operation;
    Operand v1, v2;
    std::optional<std::vector<double>> result;  // none: nothing is sent
    bool reported;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.operation << ", case " << (&c - cases.data()));
        Rig r(c.operation);
        const unsigned long before = AssertReportCount();
        Out o = r.Run(c.v1, c.v2);
        EXPECT_EQ(AssertReportCount() > before, c.reported);
        if (!c.result) {
            EXPECT_EQ(o.kind, Out::none);
        } else {
            ASSERT_EQ(o.kind, Out::vector);
            ExpectValues(o.values, *c.result);
        }
    }
}

using V = std::vector<double>;
const V kTen{1, 5, 2, 8, 3, 9, 4, 7, 6, 0};

}  // namespace

TEST(ArraycalcDetector, ResamplesAsTheRunsOfTheSource)
{
    struct {
        V source;
        std::size_t D;
        int mode;
        V want;
    } cases[] = {
        {kTen, 5, arraycalc::detMaximum, {5, 8, 9, 7, 0}}, {kTen, 5, arraycalc::detMinimum, {1, 2, 3, 6, 0}},
        {kTen, 5, arraycalc::detSample, {5, 8, 9, 7, 0}},  {{3, 7}, 5, arraycalc::detMaximum, {3, 3, 7, 7, 7}},
        {kTen, 1, arraycalc::detMaximum, {9}},             {{4}, 3, arraycalc::detMinimum, {4, 4, 4}},
    };
    for (const auto& c : cases) {
        V out(c.D, -1);
        ASSERT_EQ(arraycalc::DetectorResample(c.source.data(), c.source.size(), out.data(), c.D, c.mode), 0);
        EXPECT_EQ(out, c.want);
    }
    V out(2, -1);
    EXPECT_EQ(arraycalc::DetectorResample(kTen.data(), 0, out.data(), 2, arraycalc::detMaximum), -1);
    EXPECT_EQ(arraycalc::DetectorResample(kTen.data(), 10, out.data(), 2, 7), -1);
    EXPECT_EQ(out, V(2, -1));
}

TEST(Arraycalc, VectorAndNumber)
{
    RunCases({
        {"det_max", kTen, 5.0, V{5, 8, 9, 7, 0}, false},
        {"det_min", kTen, 5.0, V{1, 2, 3, 6, 0}, false},
        {"det_sample", kTen, 5.7, V{5, 8, 9, 7, 0}, false},
        {"det_max", kTen, 1.0, kTen, false},
        {"det_max", kTen, 1.5, V{9}, false},
        {"det_max", V{3, 7}, 5.0, V{3, 3, 7, 7, 7}, false},
        {"det_max", kTen, 0.5, std::nullopt, true},  // fewer than 1 point
        {"det_max", kTen, -3.0, std::nullopt, true},
        {"det_max", kTen, 2e7, std::nullopt, true},  // no unchecked allocation
        {"det_min", kTen, kNaN, std::nullopt, true},
        {"det_sample", V{}, 3.0, std::nullopt, true},
        {"cycle_shift", V{1, 2, 3, 4}, 1.0, V{4, 1, 2, 3}, false},
        {"cycle_shift", V{1, 2, 3, 4}, -1.0, V{2, 3, 4, 1}, false},
        {"cycle_shift", V{1, 2, 3, 4}, 5.0, V{4, 1, 2, 3}, false},
        {"cycle_shift", V{1, 2, 3, 4}, 4e300, V{1, 2, 3, 4}, false},
        {"cycle_shift", V{1, 2, 3, 4}, kInf, std::nullopt, true},
        {"cycle_shift", V{}, 3.0, V{}, false},
        {"cut", V{1, 2, 3, 4, 5}, 2.0, V{1, 2}, false},
        {"cut", V{1, 2, 3, 4, 5}, -2.0, V{4, 5}, false},
        {"cut", V{1, 2, 3, 4, 5}, 0.0, V{}, false},
        {"cut", V{1, 2, 3, 4, 5}, 5.0, V{1, 2, 3, 4, 5}, false},
        {"cut", V{1, 2, 3, 4, 5}, 6.0, V{1, 2, 3, 4, 5}, true},
        {"cut", V{1, 2, 3, 4, 5}, -1e300, V{1, 2, 3, 4, 5}, true},
        {"cut", V{1, 2, 3, 4, 5}, kNaN, std::nullopt, true},
        {"/", V{1, 2}, 0.0, V{1e40, 2e40}, false},
        {"/", V{1, kNaN}, 2.0, V{0.5, kNaN}, false},  // NaN passes through arithmetic
        {"vector1", V{1, 2}, 7.0, V{1, 2}, false},
        {"F", V{0, 0, 0, 0}, 2.5, V{2.5, 2.5, 2.5, 2.5}, false},
        {"vector2", V{0, 0}, 2.5, V{2.5, 2.5}, false},
        {"vector1*vector2+i", V{1, 2, 3}, 10.0, V{10, 21, 32}, false},
        {"=", V{1, 2}, 1.0, std::nullopt, true},
    });
}

TEST(Arraycalc, NumberAndVector)
{
    RunCases({
        {"/", 6.0, V{2, 0, -3, -1e-50}, V{3, 6e40, -2, -6e40}, false},
        {"F", 2.0, V{0, 0, 0}, V{2, 2, 2}, false},
        {"vector1", 2.0, V{0, 0}, V{2, 2}, false},
        {"h", 0.0, V{1, 2}, std::nullopt, false},
        {"h", 3.0, V{1, 2}, V{1, 2}, false},
        {"vector1-vector2*i", 10.0, V{1, 2, 3}, V{10, 8, 4}, false},
        {"cut", 2.0, V{1, 2}, V{1, 2}, true},
    });
}

TEST(Arraycalc, TwoVectors)
{
    RunCases({
        {"/", V{1, 2}, V{2, 0}, V{0.5, 2e100}, false},
        {"(vector1+vector2)/2", V{1, kInf}, V{3, 1}, V{2, kInf}, false},
        {"vector1", V{1, 2, 3}, V{9}, V{1, 2, 3}, false},
        {"vector2", V{1, 2, 3}, V{9}, V{9}, false},
        {"cut", V{10, 11, 12, 13, 14}, V{3, 1}, V{11, 12, 13}, false},
        {"cut", V{10, 11, 12, 13, 14}, V{2, 99}, V{12, 13, 14}, false},
        {"cut", V{10, 11, 12, 13, 14}, V{1, -1}, V{11, 12, 13, 14}, false},  // a negative bound is past the end
        {"cut", V{10, 11, 12, 13, 14}, V{0, 1, 2}, V{10, 11}, true},
        {"cut", V{10, 11, 12, 13, 14}, V{1}, std::nullopt, true},
        {"cut", V{}, V{0, 1}, std::nullopt, true},
        {"cut", V{10, 11}, V{0, kInf}, std::nullopt, true},
        {"vector1*vector2", V{1, 2}, V{3, 4}, V{3, 8}, false},
        {"cycle_shift", V{1, 2}, V{3, 4}, V{3, 4}, true},
        // Sizes that must match and do not: a report and nothing read past either vector.
        {"/", V{1, 2, 3}, V{1, 2}, std::nullopt, true},
        {"(vector1+vector2)/2", V{1}, V{1, 2}, std::nullopt, true},
        {"vector1+vector2", V{1, 2}, V{1, 2, 3}, std::nullopt, true},
        {"cFFTc", V{1, 2}, V{1, 2, 3}, std::nullopt, true},
        {"cFFTc", V{1, 2, 3}, V{0, 0, 0}, std::nullopt, true},  // not a power of two
    });
}

// NaN passes through "/" in every form, as it does in numpy (x / NaN, NaN / x and NaN / 0 are NaN); a zero
// divisor is still guarded. The expected values were computed with numpy.
// A detector's run that holds a NaN gives NaN wherever in the run it stands, as numpy's max and min do.
TEST(Arraycalc, ADetectorRunWithANaNIsNaN)
{
    RunCases({
        {"det_max", V{1, kNaN, 3, 4}, 2.0, V{kNaN, 4}, false},
        {"det_max", V{kNaN, 1, 3, 4}, 2.0, V{kNaN, 4}, false},
        {"det_min", V{4, 3, 2, kNaN}, 2.0, V{3, kNaN}, false},
        {"det_min", V{4, 3, kNaN, 2}, 2.0, V{3, kNaN}, false},
    });
}

TEST(Arraycalc, DivisionKeepsNaNInEveryForm)
{
    RunCases({
        {"/", 6.0, V{2, kNaN, 0}, V{3, kNaN, 6e40}, false},
        {"/", kNaN, V{2, 0}, V{kNaN, kNaN}, false},
        {"/", V{1, kNaN, 0}, kNaN, V{kNaN, kNaN, kNaN}, false},
        {"/", V{1, kNaN}, 0.0, V{1e40, kNaN}, false},
        {"/", V{1, kNaN, 3, kNaN}, V{kNaN, 2, kNaN, 0}, V{kNaN, kNaN, kNaN, kNaN}, false},
        {"/", V{-8, 1, 2, 3}, Part{{kNaN, 4}, 4, 1}, V{kNaN, 0.5}, false},
    });
    Rig r("/", "parametric2");
    r.rig->Feed("vector1", new CDoubleVector(V{2, kNaN, 5}));
    r.rig->Feed("vector2", new CDoubleVector(V{kNaN, 4, 0}));
    r.rig->Process();
    Out o = Read(r.rig->Take("vector"));
    ASSERT_EQ(o.kind, Out::vector);
    ExpectValues(o.values, V{kNaN, kNaN, 5e40});
}

// An empty vector is an ordinary operand of the transforms too: it gives an empty result of the usual kind.
TEST(Arraycalc, TheTransformOfAnEmptyVectorIsEmpty)
{
    for (const char* op : {"cFFTc", "icFFTc"}) {
        SCOPED_TRACE(op);
        Rig r(op);
        const unsigned long before = AssertReportCount();
        Out o = r.Run(V{}, V{});
        EXPECT_EQ(AssertReportCount(), before);
        ASSERT_EQ(o.kind, Out::matrix);
        EXPECT_EQ(o.columns, (std::vector<V>{V{}, V{}}));
    }
    Rig r("cFFT");
    const unsigned long before = AssertReportCount();
    r.rig->Feed("vector1", new CDoubleVector(V{}));
    r.rig->Feed("vector2", new CDoubleVector(V{}));
    r.rig->Process();
    ASSERT_TRUE(r.rig->WaitSent("vector", 1));
    Out o = Read(r.rig->Take("vector"));
    EXPECT_EQ(AssertReportCount(), before);
    ASSERT_EQ(o.kind, Out::vector);
    EXPECT_TRUE(o.values.empty());
}

// An empty vector is an ordinary operand (a cut by 0, an unequal "c"): an expression over it gives an empty
// vector, beside a number or another empty vector.
TEST(Arraycalc, AnExpressionOverAnEmptyVectorGivesAnEmptyVector)
{
    RunCases({
        {"vector1*vector2+i", V{}, 10.0, V{}, false},
        {"vector1-vector2*i", 10.0, V{}, V{}, false},
        {"vector1*vector2", V{}, V{}, V{}, false},
    });
    // Straight from a cut by 0 of another Arraycalc, through the queues.
    Rig cut("cut");
    Out empty = cut.Run(V{1, 2, 3}, 0.0);
    ASSERT_EQ(empty.kind, Out::vector);
    Rig r("vector1*vector2+i");
    EXPECT_EQ(r.Run(empty.values, 2.0).values, V{});
    EXPECT_EQ(r.Run(empty.values, 2.0).kind, Out::vector);
}

// An expression that did not compile computes nothing, but the vector the result would have been written
// into passes on unchanged (as in Arithmo and Numcalc): what waits downstream gets its packet.
TEST(Arraycalc, WithoutACompiledExpressionTheOperandPassesOn)
{
    RunCases({
        {"vector1+", V{1, 2}, 3.0, V{1, 2}, true},
        {"vector1+", 3.0, V{1, 2}, V{1, 2}, true},
        {"vector1+", V{1, 2}, V{3, 4}, V{3, 4}, true},
        {"vector1+", V{1, 2, 3, 4}, Part{{7, 8}, 4, 1}, V{7, 8}, true},
        {"vector1+", Part{{7, 8}, 4, 1}, V{1, 2, 3, 4}, V{7, 8}, true},
        {"vector1+", 3.0, 4.0, std::nullopt, true},  // two numbers: bad input still gives nothing
    });
}

TEST(Arraycalc, EqualityAndFourier)
{
    {
        Rig r("=");
        Out o = r.Run(V{1, 2, 3}, V{1, 2, 3});
        ASSERT_EQ(o.kind, Out::number);
        EXPECT_EQ(o.value, 1.0);
        o = r.Run(V{1, 2, 3}, V{1, 2, 3, 4});
        EXPECT_EQ(o.value, 0.0);
        o = r.Run(Part{{1, 2}, 4, 1}, V{1, 2});  // a part never equals a whole vector
        EXPECT_EQ(o.value, 0.0);
    }
    V re{1, 0, 0, 0, 0, 0, 0, 0}, im(8, 0.0);
    {
        Rig r("cFFTc");
        Out o = r.Run(re, im);
        ASSERT_EQ(o.kind, Out::matrix);
        ASSERT_EQ(o.columns.size(), 2u);
        EXPECT_EQ(o.columns[0], V(8, 1.0));  // a lone impulse: a flat spectrum
        EXPECT_EQ(o.columns[1], V(8, 0.0));
    }
    {
        Rig r("icFFTc");
        Out o = r.Run(V(8, 1.0), im);
        ASSERT_EQ(o.kind, Out::matrix);
        ExpectValues(o.columns[0], re);
    }
    {
        Rig r("cFFT");
        EXPECT_TRUE(r.module->WorkerMode());
        r.rig->Feed("vector1", new CDoubleVector(V{0, 1, 0, -1}));  // e^(j*pi/2*n) in its real part
        r.rig->Feed("vector2", new CDoubleVector(V{1, 0, -1, 0}));
        r.rig->Process();
        ASSERT_TRUE(r.rig->WaitSent("vector", 1));
        Out o = Read(r.rig->Take("vector"));
        ASSERT_EQ(o.kind, Out::vector);
        ExpectValues(o.values, V{0, 0, 0, 4});  // the magnitude of each bin
    }
}

TEST(Arraycalc, PartsKeepTheUsersOperandOrderAndRange)
{
    RunCases({
        // A part on "vector2": the first operand read at the part's offset.
        {"/", V{10, 20, 30, 40}, Part{{2, 4}, 4, 1}, V{10, 7.5}, false},
        // A part on "vector1": still "vector1" / "vector2", over the part's range.
        {"/", Part{{2, 4}, 4, 1}, V{10, 20, 30, 40}, V{0.1, 0.4 / 3}, false},
        {"vector1-vector2", Part{{2, 4}, 4, 2}, V{10, 20, 30, 40}, V{-28, -36}, false},
        {"vector1", V{10, 20, 30, 40}, Part{{0, 0}, 4, 2}, V{30, 40}, false},
        {"vector2", Part{{1, 2}, 4, 0}, V{10, 20, 30, 40}, V{10, 20}, false},
        {"(vector1+vector2)/2", Part{{2, 4}, 4, 1}, Part{{4, 6}, 4, 1}, V{3, 5}, false},
        // Damaged or mismatched parts: refused, never indexed.
        {"/", V{10, 20, 30, 40}, Part{{2, 4}, 4, 3}, std::nullopt, true},
        {"/", V{10, 20, 30, 40}, Part{{2, 4}, 4, -1}, std::nullopt, true},
        {"/", V{10, 20, 30}, Part{{2, 4}, 4, 1}, std::nullopt, true},
        {"vector1", V{10, 20, 30}, Part{{2, 4}, 4, 1}, std::nullopt, true},
        {"/", Part{{1, 2}, 4, 0}, Part{{1, 2}, 4, 1}, std::nullopt, true},
        {"det_max", Part{{1, 2}, 4, 3}, 2.0, std::nullopt, true},
    });
}

TEST(Arraycalc, ParametricLatchesTheFirstOperand)
{
    Rig r("/", "parametric");
    r.rig->Feed("vector1", 2.0);
    r.rig->Process();
    EXPECT_EQ(r.rig->Sent("vector"), 0);
    for (double x : {4.0, 6.0}) r.rig->Feed("vector2", new CDoubleVector(V{x}));
    r.rig->Process();
    auto out = r.rig->Take("vector");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<CDoubleVector*>(out[0].get())->Values(), V{0.5});
    EXPECT_EQ(static_cast<CDoubleVector*>(out[1].get())->Values(), V{2.0 / 6});
    // A new number on "vector1" replaces the latched one.
    Out o = r.Run(12.0, V{4});
    EXPECT_EQ(o.values, V{3});
    // A part latched on "vector1" cannot be walked: reported, the trigger consumed, nothing sent.
    const unsigned long before = AssertReportCount();
    r.rig->Feed("vector1", MakePacket(Part{{1, 2}, 4, 1}));
    r.rig->Feed("vector2", new CDoubleVector(V{1, 2, 3, 4}));
    r.rig->Process();
    EXPECT_GT(AssertReportCount(), before);
    EXPECT_EQ(r.rig->Waiting("vector2"), 0);
    EXPECT_TRUE(r.rig->Take("vector").empty());
}

// A damaged latched part is reported once and dropped; the "vector2" packets after it wait for a good one.
TEST(Arraycalc, ParametricDropsADamagedLatchedOperand)
{
    Rig r("/", "parametric");
    const unsigned long before = AssertReportCount();
    r.rig->Feed("vector1", MakePacket(Part{{2, 4}, 4, 3}));  // runs past its full vector
    for (double x : {4.0, 6.0, 8.0}) r.rig->Feed("vector2", x);
    r.rig->Process();
    EXPECT_EQ(r.rig->Sent("vector"), 0);
    EXPECT_EQ(AssertReportCount(), before + 1);
    EXPECT_EQ(r.rig->Waiting("vector2"), 2);
    r.rig->Feed("vector1", new CDoubleVector(V{24}));
    r.rig->Process();
    const auto out = r.rig->Take("vector");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<CDoubleVector*>(out[0].get())->Values(), V{4});
    EXPECT_EQ(static_cast<CDoubleVector*>(out[1].get())->Values(), V{3});
}

TEST(Arraycalc, ParametricTwoLatchesBoth)
{
    {
        Rig r("/", "parametric2");
        r.rig->Feed("vector1", new CDoubleVector(V{2, 4}));
        r.rig->Process();
        EXPECT_EQ(r.rig->Sent("vector"), 0);
        r.rig->Feed("vector2", new CDoubleVector(V{1, 0}));
        r.rig->Process();
        Out o = Read(r.rig->Take("vector"));
        ExpectValues(o.values, V{2, 4e40});
        r.rig->Feed("vector1", new CDoubleVector(V{1, 2, 3}));
        r.rig->Process();
        o = Read(r.rig->Take("vector"));
        ASSERT_EQ(o.kind, Out::vector);
        EXPECT_TRUE(o.values.empty());
        const unsigned long before = AssertReportCount();
        r.rig->Feed("vector2", 3.0);
        r.rig->Process();
        EXPECT_GT(AssertReportCount(), before);
        EXPECT_EQ(Read(r.rig->Take("vector")).kind, Out::none);
    }
    {
        // A damaged latched part is told once and dropped, whichever input brings it; the packets on the
        // other input then wait for a good one.
        Rig r("/", "parametric2");
        r.rig->Feed("vector1", MakePacket(Part{{2, 4}, 4, 3}));  // runs past its full vector
        r.rig->Process();
        const unsigned long before = AssertReportCount();
        for (const V& d : {V{1, 2}, V{2, 2}, V{4, 4}}) {
            r.rig->Feed("vector2", new CDoubleVector(d));
            r.rig->Process();
        }
        EXPECT_EQ(AssertReportCount(), before + 1);
        EXPECT_EQ(r.rig->Sent("vector"), 0);
        r.rig->Feed("vector1", new CDoubleVector(V{8, 8}));
        r.rig->Process();
        Out o = Read(r.rig->Take("vector"));
        ExpectValues(o.values, V{2, 2});
    }
    {
        Rig r("=", "parametric2");
        r.rig->Feed("vector1", 4.0);
        r.rig->Feed("vector2", 4.0);
        r.rig->Feed("vector2", 5.0);
        r.rig->Process();
        auto out = r.rig->Take("vector");
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(static_cast<CDoublePacket*>(out[0].get())->Value(), 1.0);
        EXPECT_EQ(static_cast<CDoublePacket*>(out[1].get())->Value(), 0.0);
    }
    {
        Rig r("c", "parametric2");
        r.rig->Feed("vector1", 4.0);
        r.rig->Feed("vector2", 4.0);
        r.rig->Process();
        Out o = Read(r.rig->Take("vector"));
        ASSERT_EQ(o.kind, Out::number);  // equal numbers pass the number
        EXPECT_EQ(o.value, 4.0);
        r.rig->Feed("vector2", new CDoubleVector(V{4}));
        r.rig->Process();
        o = Read(r.rig->Take("vector"));
        ASSERT_EQ(o.kind, Out::vector);
        EXPECT_TRUE(o.values.empty());
    }
}

TEST(Arraycalc, RefusedResultWaitsAndInputsStayQueued)
{
    Rig r("vector1");
    // The output queue holds 10; the 11th result waits and no further operand is read meanwhile.
    auto feed = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            r.rig->Feed("vector1", new CDoubleVector(V{double(k)}));
            r.rig->Feed("vector2", new CDoubleVector(V{0}));
        }
        r.rig->Process();
    };
    feed(0, 10);
    feed(10, 12);
    EXPECT_EQ(r.rig->Sent("vector"), 10);
    EXPECT_EQ(r.rig->Waiting("vector1"), 1);
    // A new operation still applies while the result waits.
    r.rig->Feed("operation", "vector2");
    r.rig->Process();
    EXPECT_EQ(r.module->OperationCode(), '2');
    auto first = r.rig->Take("vector");
    ASSERT_EQ(first.size(), 10u);
    r.rig->Process();
    auto rest = r.rig->Take("vector");
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(static_cast<CDoubleVector*>(rest[0].get())->Values(), V{10});  // computed before the change
    EXPECT_EQ(static_cast<CDoubleVector*>(rest[1].get())->Values(), V{0});
}

TEST(Arraycalc, OperationsAndExpressions)
{
    Rig r("vector1+vector2");
    EXPECT_EQ(r.module->OperationCode(), 'i');
    EXPECT_TRUE(r.module->HasInterpreter());
    EXPECT_FALSE(r.module->HasFourier());

    // A text that does not compile: one report, the expression gone, the operation kept.
    unsigned long before = AssertReportCount();
    r.module->SetOperation("vector1+");
    EXPECT_EQ(AssertReportCount(), before + 1);
    EXPECT_EQ(r.module->OperationCode(), 'i');
    EXPECT_TRUE(r.module->Expression().empty());
    // No compiled expression: "vector2" passes on unchanged, one report however many operands come.
    before = AssertReportCount();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.Run(V{1}, V{2}).values, V{2});
    EXPECT_EQ(AssertReportCount(), before + 1);

    r.module->SetOperation("cFFTc");
    EXPECT_TRUE(r.module->HasFourier());
    r.module->SetOperation("/");
    EXPECT_FALSE(r.module->HasFourier());
    // "1" is no operation name: reported, and compiled as the expression it is.
    before = AssertReportCount();
    r.module->SetOperation("1");
    EXPECT_EQ(AssertReportCount(), before + 1);
    EXPECT_EQ(r.module->OperationCode(), 'i');
    EXPECT_EQ(r.Run(V{5}, V{6}).values, V{1});
    // An empty text releases the interpreter; the expression is gone until a new one compiles.
    r.rig->Feed("operation", "");
    r.rig->Process();
    EXPECT_FALSE(r.module->HasInterpreter());
    EXPECT_EQ(r.Run(V{1}, V{2}).values, V{2});
    r.module->SetOperation("vector2-vector1");
    EXPECT_EQ(r.Run(V{1}, V{5}).values, V{4});
}

TEST(Arraycalc, MissingInterpreterClassDeclaresNothing)
{
    UnregisterInterpreterClass();
    const unsigned long before = AssertReportCount();
    {
        Rig r("vector1*2");
        EXPECT_EQ(AssertReportCount(), before + 1);
        EXPECT_FALSE(r.module->HasInterpreter());
        EXPECT_EQ(r.module->OperationCode(), 0);
        EXPECT_EQ(r.Run(V{1}, V{2}).values, V{2});
    }
    ASSERT_EQ(RegisterInterpreterClass(), S_OK);
}

TEST(Arraycalc, FourierWorkerSwitchesOperationAndStopsCleanly)
{
    Rig r("cFFT");
    ASSERT_TRUE(r.module->WorkerMode());
    r.rig->Feed("operation", "/");
    r.rig->Feed("vector1", new CDoubleVector(V{4, 9}));
    r.rig->Feed("vector2", new CDoubleVector(V{2, 3}));
    r.rig->Process();
    ASSERT_TRUE(r.rig->WaitSent("vector", 1));
    EXPECT_TRUE(r.module->WorkerMode());
    EXPECT_FALSE(r.module->HasFourier());
    EXPECT_EQ(Read(r.rig->Take("vector")).values, (V{2, 3}));
    // Large transforms still queued when the scheme stops: Finalize waits for the step in flight.
    r.rig->Feed("operation", "cFFT");
    for (int k = 0; k < 3; ++k) {
        r.rig->Feed("vector1", new CDoubleVector(V(1 << 16, 1.0)));
        r.rig->Feed("vector2", new CDoubleVector(V(1 << 16, 0.0)));
    }
    r.rig->Process();
    EXPECT_EQ(r.module->DoFinalize(), 0);
    EXPECT_FALSE(r.module->Active());
}

// Every pairing of special values (NaN, both infinities, both zeros, values below the guards, large ones)
// through the arithmetic forms, against a model written with numpy: the divisor guard of "/", NaN kept
// NaN, IEEE arithmetic elsewhere. Skipped without a Python that has numpy.
TEST(ArraycalcNumpy, SpecialValuesThroughEveryArithmeticForm)
{
    const std::string python = testsupport::PythonWithNumpy();
    if (python.empty()) GTEST_SKIP() << "no Python with numpy";
    const V special = {kNaN, kInf, -kInf, 0.0, -0.0, 1e-50, -1e-50, 1e-120, 1.5, -2.0, 1e300};
    V a, b;
    for (double x : special)
        for (double y : special) {
            a.push_back(x);
            b.push_back(y);
        }
    // Each form: its name, what the module gives.
    std::vector<std::pair<std::string, V>> got;
    auto vectorOut = [](Out o) { EXPECT_EQ(o.kind, Out::vector); return o.values; };
    got.emplace_back("vv_div", vectorOut(Rig("/").Run(a, b)));
    got.emplace_back("vv_mean", vectorOut(Rig("(vector1+vector2)/2").Run(a, b)));
    got.emplace_back("vv_expr", vectorOut(Rig("vector1*vector2-vector1/vector2").Run(a, b)));
    for (std::size_t k = 0; k < special.size(); ++k) {
        got.emplace_back("nv_div " + std::to_string(k), vectorOut(Rig("/").Run(special[k], b)));
        got.emplace_back("vn_div " + std::to_string(k), vectorOut(Rig("/").Run(a, special[k])));
    }
    got.emplace_back("det_max", vectorOut(Rig("det_max").Run(a, 7.0)));
    got.emplace_back("det_min", vectorOut(Rig("det_min").Run(a, 7.0)));
    got.emplace_back("det_max_up", vectorOut(Rig("det_max").Run(V{1, kNaN, 3}, 8.0)));
    {
        Rig r("/", "parametric2");
        r.rig->Feed("vector1", new CDoubleVector(a));
        r.rig->Feed("vector2", new CDoubleVector(b));
        r.rig->Process();
        got.emplace_back("p2_div", vectorOut(Read(r.rig->Take("vector"))));
    }
    const std::filesystem::path dir = std::filesystem::path(SARVENA_TEST_ROOT) / "numpy";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "model.py") << R"PY(
import sys, numpy as np
np.seterr(all='ignore')
sp = np.array([float(v) for v in sys.argv[1].split(',')])
a = np.repeat(sp, len(sp)); b = np.tile(sp, len(sp))
def guard(d, g):
    d = np.asarray(d, float)
    return np.where(np.isnan(d) | (np.abs(d) >= g), d, np.where(d < 0, -g, g))
def det(src, D, f):
    S = len(src); out = []; j = 0; cur = src[0]; run = [cur]
    for k in range(D):
        while j < S and (D - 1) * j < (k + 0.5) * S: run.append(src[j]); j += 1
        out.append(f(run))
        if j < S and (D - 1) * j < (k + 1.5) * S: run = [src[j]]; j += 1
    return np.array(out)
forms = {'vv_div': a / guard(b, 1e-100), 'vv_mean': (a + b) * 0.5, 'vv_expr': a * b - a / b,
         'p2_div': a / guard(b, 1e-40), 'det_max': det(a, 7, np.max), 'det_min': det(a, 7, np.min),
         'det_max_up': det(np.array([1, np.nan, 3]), 8, np.max)}
for k, x in enumerate(sp):
    forms['nv_div %d' % k] = x / guard(b, 1e-40)
    forms['vn_div %d' % k] = a / guard(x, 1e-40)
for name, v in forms.items(): print(name + ';' + ' '.join(repr(float(t)) for t in v))
)PY";
    std::ostringstream list;
    list.precision(17);
    for (std::size_t k = 0; k < special.size(); ++k) list << (k ? "," : "") << special[k];
    const std::string command = "timeout 60 " + python + " " + (dir / "model.py").string() + " " + list.str();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::map<std::string, V> model;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const std::size_t semi = text.find(';');
        if (semi == std::string::npos) continue;
        std::istringstream values(text.substr(semi + 1));
        V v;
        for (std::string t; values >> t;) v.push_back(t == "nan" ? kNaN : t == "inf" ? kInf : t == "-inf" ? -kInf : std::stod(t));
        model[text.substr(0, semi)] = v;
    }
    ASSERT_EQ(::pclose(pipe), 0);
    for (const auto& [name, values] : got) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(model.count(name));
        const V& want = model[name];
        ASSERT_EQ(values.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(values[i])) << i << ": " << a[i % a.size()] << ", " << b[i % b.size()] << " gave " << values[i];
            else
                EXPECT_EQ(values[i], want[i]) << i << ": " << a[i % a.size()] << ", " << b[i % b.size()];
        }
    }
}
