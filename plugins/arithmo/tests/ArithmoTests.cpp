// Arithmo through the controller's packet queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Assert.h>
#include <Packets.h>

#include "Arithmo.h"
#include "Arraycalc.h"
#include "QueueRig.h"

namespace {

using V = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Letters(unsigned mask)
{
    std::string s;
    for (int k = 0; k < 26; ++k)
        if (mask & (1u << k)) s += static_cast<char>('a' + k);
    return s;
}

struct Rig {
    explicit Rig(const char* operation, bool parametric = false)
    {
        pugi::xml_node n = doc.append_child("parameters");
        if (operation) n.append_attribute("operation") = operation;
        if (parametric) n.append_attribute("parametric") = "1";
        module = new TArithmo();
        rig = std::make_unique<CQueueRig>(module, n);
    }
    std::vector<std::unique_ptr<CBasePacket>> Run()
    {
        rig->Process();
        return rig->Take("result");
    }
    pugi::xml_document doc;
    TArithmo* module;
    std::unique_ptr<CQueueRig> rig;
};

double Number(const std::vector<std::unique_ptr<CBasePacket>>& out)
{
    EXPECT_EQ(out.size(), 1u);
    auto* d = out.empty() ? nullptr : dynamic_cast<CDoublePacket*>(out[0].get());
    EXPECT_NE(d, nullptr);
    return d ? d->Value() : kNaN;
}

V Vector(const std::vector<std::unique_ptr<CBasePacket>>& out)
{
    EXPECT_EQ(out.size(), 1u);
    auto* v = out.empty() ? nullptr : dynamic_cast<CDoubleVector*>(out[0].get());
    EXPECT_NE(v, nullptr);
    return v ? v->Values() : V{};
}

}  // namespace

TEST(ArithmoLetters, OnlyLettersStandingAloneAreInputs)
{
    struct {
        const char* expression;
        const char* inputs;
    } cases[] = {
        {"a+b", "ab"},    {"x*y+k", "kxy"},    {"sin(x)", "x"},       {"exp(x)", "x"},  {"a*1e-3", "a"},
        {"a*1E+3+b", "ab"}, {"ab+b", "b"},     {"a1+b", "b"},         {"2+3", ""},      {"_pi*r^2", "r"},
        {".5e2*c", "c"},  {"A+b", "b"},        {"z?y:x", "xyz"},      {"фa+b", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(Letters(TArithmo::ScanLetters(c.expression)), c.inputs) << c.expression;
    EXPECT_EQ(TArithmo::InputLetterName(0), "a");
    EXPECT_EQ(TArithmo::InputLetterName(25), "z");
    EXPECT_EQ(TArithmo::InputLetterName(26), "");
}

TEST(Arithmo, ExpressionsOverNumbersAndVectors)
{
    {
        Rig r(nullptr);  // the default "a+b"
        EXPECT_EQ(Letters(r.module->LetterMask()), "ab");
        r.rig->Feed("a", 2.0);
        r.rig->Feed("b", 3.0);
        EXPECT_EQ(Number(r.Run()), 5.0);
    }
    {
        Rig r("a*b");
        V a(100);
        for (int i = 0; i < 100; ++i) a[i] = i;
        r.rig->Feed("a", a);
        r.rig->Feed("b", 2.0);
        V want(100);
        for (int i = 0; i < 100; ++i) want[i] = 2.0 * i;
        EXPECT_EQ(Vector(r.Run()), want);
    }
    {
        Rig r("a-b+index");  // "b" holds the first vector, so the result is a copy of its packet
        r.rig->Feed("a", 10.0);
        r.rig->Feed("b", new CDoubleVectorPart(3, 8, 2));
        auto out = r.Run();
        ASSERT_EQ(out.size(), 1u);
        auto* part = dynamic_cast<CDoubleVectorPart*>(out[0].get());
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->Offset(), 2);
        EXPECT_EQ(part->Values(), (V{10, 11, 12}));
    }
    {
        Rig r("a*1e-3+exp(x)");
        EXPECT_EQ(Letters(r.module->LetterMask()), "ax");
        r.rig->Feed("a", V{1000, kNaN});
        r.rig->Feed("x", 0.0);
        V got = Vector(r.Run());
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], 2.0);
        EXPECT_TRUE(std::isnan(got[1]));  // NaN passes through arithmetic
    }
}

TEST(Arithmo, NamedOperationsComputeElementByElement)
{
    struct {
        const char* operation;
        V a, b;
        V want;
    } cases[] = {
        {"=", {1, 2, 3}, {1, 0, 3}, {1, 0, 1}},      {"!=", {1, 2}, {1, 0}, {0, 1}},
        {"lt", {1, 2, 3}, {2, 2, 2}, {1, 0, 0}},     {"gt", {1, 2, 3}, {2, 2, 2}, {0, 0, 1}},
        {"le", {1, 2, 3}, {2, 2, 2}, {1, 1, 0}},     {"ge", {1, 2, 3}, {2, 2, 2}, {0, 1, 1}},
        {"max", {1, 5}, {3, 3}, {3, 5}},             {"or", {0, 1}, {1, 0}, {1, 1}},
        {"min", {1, 5}, {3, 3}, {1, 3}},             {"and", {0, 1}, {1, 1}, {0, 1}},
        {"|", {5.9, -1.5}, {2.2, 2}, {7, -1}},       {"round", {-1, -2}, {3.14159, 2.71828}, {3.1, 2.72}},
        {"t", {1, 2}, {8, 9}, {1, 2}},               {"content", {4, 5}, {8, 9}, {4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Rig r(c.operation);
        r.rig->Feed("a", c.a);
        r.rig->Feed("b", c.b);
        V got = Vector(r.Run());
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12);
    }
    // NaN on either input stays NaN in the maximum and the minimum, element by element, as numpy's maximum
    // and minimum give it.
    for (const char* op : {"max", "min"}) {
        SCOPED_TRACE(op);
        Rig r(op);
        r.rig->Feed("a", V{1, kNaN, kNaN, 4});
        r.rig->Feed("b", V{kNaN, 2, kNaN, 3});
        V got = Vector(r.Run());
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(got[static_cast<std::size_t>(i)])) << i;
        EXPECT_EQ(got[3], std::string(op) == "max" ? 4 : 3);
    }
    struct {
        const char* operation;
        double a;
        double want;
    } single[] = {{"log2", 8, 3}, {"floor", -1.5, -2}, {"ceil", -1.5, -1}};
    for (const auto& c : single) {
        Rig r(c.operation);
        EXPECT_EQ(Letters(r.module->LetterMask()), "a");
        r.rig->Feed("a", c.a);
        EXPECT_EQ(Number(r.Run()), c.want) << c.operation;
    }
}

TEST(Arithmo, BadInputReportsAndSendsNothing)
{
    // Bad data sends nothing; an operation that never compiled passes the packet of the first vector input
    // (else of the first input) on unchanged, so that the modules after it do not wait for ever.
    struct {
        const char* operation;
        CBasePacket* a;
        CBasePacket* b;
        V passed;  // empty: nothing sent
    } cases[] = {
        {"a+b", new CDoubleVector(V(10)), new CDoubleVector(V(12)), {}},  // sizes differ
        {"|", new CDoublePacket(kNaN), new CDoublePacket(1), {}},         // no integer from NaN
        {"round", new CDoublePacket(1e12), new CDoublePacket(1), {}},     // digits out of range
        {"a+b", new CDoubleVectorPart(3, 4, 2), new CDoublePacket(1), {}},  // a part past its full vector
        {"ab+b", nullptr, new CDoublePacket(1), {1}},                     // "b" alone is an input; "ab" never compiles
        {"interpreter", new CDoublePacket(5), new CDoublePacket(1), {5}},  // the name, but no expression
        {"a+b)", new CDoublePacket(5), new CDoubleVector(V{7, 8}), {7, 8}},  // the vector input's packet
        // A decimal comma: not 5 at every point (the last of two expressions) but refused.
        {"a*1,5+b", new CDoubleVector(V{2, 4}), new CDoublePacket(1), {2, 4}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const unsigned long before = AssertReportCount();
        Rig r(c.operation);
        EXPECT_EQ(r.rig->HasInput("a"), c.a != nullptr);
        if (c.a) r.rig->Feed("a", c.a);
        r.rig->Feed("b", c.b);
        const auto out = r.Run();
        if (c.passed.empty())
            EXPECT_TRUE(out.empty());
        else if (c.passed.size() == 1)
            EXPECT_EQ(Number(out), c.passed[0]);
        else
            EXPECT_EQ(Vector(out), c.passed);
        EXPECT_GT(AssertReportCount(), before);
        EXPECT_EQ(r.rig->Waiting("b"), 0);  // consumed, not stuck
    }
    // No letter at all: reported once at start, and no step reads an input that does not exist.
    const unsigned long before = AssertReportCount();
    Rig r("2+3");
    EXPECT_EQ(AssertReportCount(), before + 1);
    EXPECT_EQ(r.rig->Process(), 0);
    EXPECT_EQ(r.rig->Sent("result"), 0);
}

TEST(Arithmo, ParametricReusesTheLatchedFirstInput)
{
    Rig r("a*b", true);
    r.rig->Feed("a", 3.0);
    r.Run();
    for (double b : {1.0, 2.0}) r.rig->Feed("b", b);
    auto out = r.Run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(static_cast<CDoublePacket*>(out[1].get())->Value(), 6.0);
    r.rig->Feed("a", 10.0);
    r.rig->Feed("b", 2.0);
    EXPECT_EQ(Number(r.Run()), 20.0);
}

// An empty vector is an ordinary result upstream (Arraycalc's cut by 0, an unequal "c"): it gives an empty
// vector, with an expression as with a named operation, also beside a number.
TEST(Arithmo, AnEmptyVectorGivesAnEmptyVector)
{
    struct {
        const char* operation;
        bool withNumber;
    } cases[] = {{"10*log10(a)", false}, {"a*b+index", true}, {"floor", false}, {"max", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const unsigned long before = AssertReportCount();
        Rig r(c.operation);
        r.rig->Feed("a", V{});
        if (c.withNumber) r.rig->Feed("b", 2.0);
        EXPECT_EQ(Vector(r.Run()), V{});
        EXPECT_EQ(AssertReportCount(), before);
    }
    // Straight from Arraycalc: a cut by 0 feeds "a" of a following Arithmo through the queues.
    pugi::xml_document doc;
    pugi::xml_node n = doc.append_child("parameters");
    n.append_attribute("operation") = "cut";
    CQueueRig cut(new TArraycalc(), n);
    cut.Feed("vector1", V{1, 2, 3});
    cut.Feed("vector2", 0.0);
    cut.Process();
    auto empty = cut.Take("vector");
    ASSERT_EQ(empty.size(), 1u);
    Rig r("10*log10(a)");
    r.rig->Feed("a", empty[0].release());
    EXPECT_EQ(Vector(r.Run()), V{});
}

// With "@parametric" and no other input, each packet on "a" gives one result: the latched packet is not
// computed again at every turn of the step, and a damaged one is reported once and dropped.
TEST(Arithmo, ParametricAloneGivesOneResultPerInput)
{
    struct {
        const char* operation;
        double a;
        double want;
    } cases[] = {{"a*2", 3, 6}, {"log2", 8, 3}, {"floor", -1.5, -2}, {"ceil", -1.5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Rig r(c.operation, true);
        for (int k = 0; k < 3; ++k) r.rig->Feed("a", c.a);
        const auto out = r.Run();
        EXPECT_EQ(out.size(), 3u);
        for (const auto& p : out) EXPECT_EQ(static_cast<CDoublePacket*>(p.get())->Value(), c.want);
        EXPECT_TRUE(r.Run().empty());  // nothing new, nothing sent
    }
    {
        const unsigned long before = AssertReportCount();
        Rig r("a*2", true);
        r.rig->Feed("a", new CDoubleVectorPart(3, 4, 2));  // runs past its full vector
        EXPECT_TRUE(r.Run().empty());
        EXPECT_TRUE(r.Run().empty());
        EXPECT_EQ(AssertReportCount(), before + 1);
        r.rig->Feed("a", V{1, 2});
        EXPECT_EQ(Vector(r.Run()), (V{2, 4}));
    }
    {
        // Beside another input: reported once, not again with each packet on "b", which wait for a good "a".
        const unsigned long before = AssertReportCount();
        Rig r("a+b", true);
        r.rig->Feed("a", new CDoubleVectorPart(3, 4, 2));
        for (double b : {1.0, 2.0, 3.0}) r.rig->Feed("b", b);
        EXPECT_TRUE(r.Run().empty());
        EXPECT_EQ(AssertReportCount(), before + 1);
        r.rig->Feed("a", 10.0);
        const auto out = r.Run();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(static_cast<CDoublePacket*>(out[0].get())->Value(), 12.0);
        EXPECT_EQ(static_cast<CDoublePacket*>(out[1].get())->Value(), 13.0);
    }
}
