#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "AutomationServer.h"
#include "Log.h"
#include "InterpreterBinding.h"
#include "OperationSupport.h"
#include "Variant.h"

namespace {

AutoPtr<IInterpreter> Make()
{
    AutoPtr<IInterpreter> in;
    EXPECT_EQ(CreateInterpreter(in), S_OK);
    return in;
}

}  // namespace

TEST(Interpreter, CompilesOnlyWhatItCanEvaluate)
{
    auto in = Make();
    ASSERT_TRUE(in);
    ASSERT_EQ(in->DeclareVariable("a"), S_OK);
    ASSERT_EQ(in->DeclareVariable("b"), S_OK);
    struct Case {
        const char* text;
        bool compiles;
    } cases[] = {
        {"a+b", true},        {"10*log10(a)", true}, {"a*1e-3", true},  {"a>b ? a : b", true},
        {"sin(_pi*a)", true}, {"a+", false},         {"ab+b", false},   {"c*2", false},
        {"", false},          {"a+b)", false},       {"а+b", false},  // a Cyrillic letter
        // A decimal comma would make two expressions of which only the last one's result counts.
        {"a*1,5", false},     {"a*0,5+b", false},    {"min(a, 1.5)", true}, {"max(a,b,2)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SUCCEEDED(in->SetExpressionText(c.text)), c.compiles);
    }
}

TEST(Interpreter, EvaluatesWithTheCurrentValuesUnassignedAreZero)
{
    auto in = Make();
    in->DeclareVariable("x");
    in->DeclareVariable("y");
    double v = -1;
    EXPECT_NE(in->Evaluate(&v), S_OK);  // nothing compiled yet
    ASSERT_EQ(in->SetExpressionText("x*y+1"), S_OK);
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, 1.0);
    in->SetVariable("x", 2);
    *in->VariableAddress("y") = 3;  // the same storage as SetVariable's
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, 7.0);
    EXPECT_NE(in->SetVariable("z", 1), S_OK);
    EXPECT_EQ(in->VariableAddress("z"), nullptr);
    // NaN and infinities pass through arithmetic.
    in->SetVariable("x", NAN);
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_TRUE(std::isnan(v));
    in->SetVariable("x", INFINITY);
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, INFINITY);
    // A variable declared after the compile keeps the addresses and the expression working.
    double* x = in->VariableAddress("x");
    in->DeclareVariable("w");
    EXPECT_EQ(in->VariableAddress("x"), x);
    *x = 1;
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, 4.0);
}

// A vector in one call gives, point by point, the bits of an evaluation per point: columns, a variable that
// keeps its value, the point's number, and a result written over one of its inputs.
TEST(Interpreter, EvaluatesAVectorAsPointByPoint)
{
    auto in = Make();
    for (const char* v : {"x", "y", "k", "i"}) ASSERT_EQ(in->DeclareVariable(v), S_OK);
    constexpr std::size_t n = 257;
    std::vector<double> x(n), y(n);
    for (std::size_t j = 0; j < n; ++j) {
        x[j] = std::sin(0.37 * double(j)) * 1e3;
        y[j] = 1.0 / (double(j) - 100.5);
    }
    ASSERT_EQ(in->SetVariable("k", 0.3), S_OK);
    x[7] = -0.0;
    x[200] = std::nan("");
    y[100] = 0.0;
    // The block form's operations (variables, constants, operators, comparisons and logic, functions of one
    // argument, unary minus, powers) and code it leaves to the point-by-point form (if-then-else, functions
    // of many arguments).
    for (const char* e : {"x*y+1", "sin(x)/(1+i)*k", "x", "k+2", "-x^2+y^3-i*2", "2*x+3", "x/y-y/x",
                          "x>=y && i<100 || k==0.3", "sqrt(abs(x))*log10(abs(y)+1)", "x^0.5+x^4",
                          "x>y ? x^2 : y^3-i*k", "min(x,y)+sum(x,i,k)"}) {
        SCOPED_TRACE(e);
        ASSERT_EQ(in->SetExpressionText(e), S_OK);
        std::vector<double> want(n);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(in->SetVariable("x", x[j]), S_OK);
            ASSERT_EQ(in->SetVariable("y", y[j]), S_OK);
            ASSERT_EQ(in->SetVariable("i", double(j)), S_OK);
            ASSERT_EQ(in->Evaluate(&want[j]), S_OK);
        }
        std::vector<double> got(y);  // the result takes the place of "y"
        const double* columns[] = {x.data(), got.data(), nullptr};
        std::size_t failedAt = 99;
        ASSERT_EQ(in->EvaluateVector(columns, 3, 3, n, got.data(), &failedAt), S_OK);
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), n * sizeof(double)));
    }
    // Nothing compiled: refused, as Evaluate is.
    AutoPtr<IInterpreter> empty = Make();
    double r = 0;
    EXPECT_TRUE(FAILED(empty->EvaluateVector(nullptr, 0, -1, 1, &r, nullptr)));
}

namespace {

// Distance in units of the last place; 0 for two NaNs, huge for a NaN against a number.
std::uint64_t UlpDistance(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    auto ordered = [](double x) {
        const auto bits = std::bit_cast<std::int64_t>(x);
        return bits < 0 ? -(bits & INT64_MAX) : bits;  // -0 and +0 meet
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d);
}

// Arguments over the whole range of doubles: both signs, every decade from the smallest subnormal to the
// largest number, with a few mantissas, the ends of the domains and the non-numbers.
std::vector<double> WholeRange()
{
    std::vector<double> v = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             DBL_MIN,
                             DBL_MAX,
                             1.0,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0),
                             0.5,
                             std::nextafter(0.5, 0.0),
                             1.5,
                             2.5,
                             4503599627370497.0,  // 2^52 + 1
                             709.78,
                             710.0,
                             std::numbers::pi,
                             std::numbers::pi / 2,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (int e = -323; e <= 308; ++e)
        for (double m : {1.0, 1.7, 3.3, 7.9})
            if (const double x = m * std::pow(10.0, e); std::isfinite(x)) v.push_back(x);
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
    return v;
}

// The halves-up rounding of the interpreter's rint, exact in long double for every double below 2^63.
long double RintHalfUp(long double x)
{
    return std::isfinite(x) && std::fabs(x) < 9e18L ? std::floor(x + 0.5L) : x;
}

}  // namespace

// Every function of the interpreter against the C++ library in long double, over the whole range of doubles:
// at most 2 units of the last place apart (NaN where the library gives NaN, infinities where it overflows),
// point and vector evaluation giving the same bits.
TEST(Interpreter, FunctionsAreExactOverTheWholeRange)
{
    auto in = Make();
    ASSERT_EQ(in->DeclareVariable("x"), S_OK);
    const struct {
        const char* name;
        long double (*reference)(long double);
    } functions[] = {
        {"sin", [](long double x) { return std::sin(x); }},     {"cos", [](long double x) { return std::cos(x); }},
        {"tan", [](long double x) { return std::tan(x); }},     {"asin", [](long double x) { return std::asin(x); }},
        {"acos", [](long double x) { return std::acos(x); }},   {"atan", [](long double x) { return std::atan(x); }},
        {"sinh", [](long double x) { return std::sinh(x); }},   {"cosh", [](long double x) { return std::cosh(x); }},
        {"tanh", [](long double x) { return std::tanh(x); }},   {"asinh", [](long double x) { return std::asinh(x); }},
        {"acosh", [](long double x) { return std::acosh(x); }}, {"atanh", [](long double x) { return std::atanh(x); }},
        {"log2", [](long double x) { return std::log2(x); }},   {"log10", [](long double x) { return std::log10(x); }},
        {"log", [](long double x) { return std::log(x); }},     {"ln", [](long double x) { return std::log(x); }},
        {"exp", [](long double x) { return std::exp(x); }},     {"sqrt", [](long double x) { return std::sqrt(x); }},
        {"abs", [](long double x) { return std::fabs(x); }},    {"rint", RintHalfUp},
    };
    const std::vector<double> x = WholeRange();
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(in->SetExpressionText(std::string(f.name) + "(x)"), S_OK);
        std::vector<double> point(x.size());
        int bad = 0;
        for (std::size_t j = 0; j < x.size(); ++j) {
            ASSERT_EQ(in->SetVariable("x", x[j]), S_OK);
            ASSERT_EQ(in->Evaluate(&point[j]), S_OK);
            const double want = static_cast<double>(f.reference(x[j]));
            if (UlpDistance(point[j], want) > 2 && ++bad <= 5)
                ADD_FAILURE() << f.name << "(" << x[j] << ") = " << point[j] << ", want " << want;
        }
        std::vector<double> vector(x.size());
        const double* columns[] = {x.data()};
        ASSERT_EQ(in->EvaluateVector(columns, 1, -1, x.size(), vector.data(), nullptr), S_OK);
        EXPECT_EQ(0, std::memcmp(point.data(), vector.data(), x.size() * sizeof(double)));
    }
    // The values the parser's own formulas got wrong, and its constants, as typed in an expression.
    const struct {
        const char* expression;
        double want;
    } typed[] = {
        {"asinh(-1e8)", std::asinh(-1e8)},      {"asinh(1e155)", std::asinh(1e155)},
        {"acosh(1e155)", std::acosh(1e155)},    {"asinh(-1e308)", std::asinh(-1e308)},
        {"asinh(1e-300)", 1e-300},              {"atanh(1e-10)", std::atanh(1e-10)},
        {"_pi", std::numbers::pi},              {"_e", std::numbers::e},
        {"sin(_pi)", std::sin(std::numbers::pi)}, {"rint(0.49999999999999994)", 0.0},
        {"rint(-2.5)", -2.0},                   {"rint(2.5)", 3.0},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(t.expression);
        ASSERT_EQ(in->SetExpressionText(t.expression), S_OK);
        double v = 0;
        ASSERT_EQ(in->Evaluate(&v), S_OK);
        EXPECT_EQ(v, t.want);
    }
    ASSERT_EQ(in->SetExpressionText("asinh(x)"), S_OK);
    ASSERT_EQ(in->SetVariable("x", -INFINITY), S_OK);
    double v = 0;
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, -INFINITY);
}

// min and max of values among which a NaN stands give NaN wherever it stands, point by point and over a vector
// alike; without a NaN they are the extremes (inf included).
TEST(Interpreter, MinAndMaxKeepANaNInAnyPlace)
{
    auto in = Make();
    ASSERT_EQ(in->DeclareVariable("x"), S_OK);
    ASSERT_EQ(in->DeclareVariable("y"), S_OK);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
    const std::vector<double> xs = {nan, 1, 2, -inf, nan, 3};
    const std::vector<double> ys = {1, nan, -5, 4, nan, inf};
    const struct {
        const char* expression;
        double (*reference)(double, double);
    } cases[] = {
        {"min(x,y)", [](double a, double b) { return a != a || b != b ? NAN : std::min(a, b); }},
        {"min(y,x)", [](double a, double b) { return a != a || b != b ? NAN : std::min(a, b); }},
        {"max(x,y)", [](double a, double b) { return a != a || b != b ? NAN : std::max(a, b); }},
        {"max(y,x,0)", [](double a, double b) { return a != a || b != b ? NAN : std::max({a, b, 0.0}); }},
        {"min(2,y,x)", [](double a, double b) { return a != a || b != b ? NAN : std::min({a, b, 2.0}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        ASSERT_EQ(in->SetExpressionText(c.expression), S_OK);
        std::vector<double> point(xs.size());
        for (std::size_t j = 0; j < xs.size(); ++j) {
            in->SetVariable("x", xs[j]);
            in->SetVariable("y", ys[j]);
            ASSERT_EQ(in->Evaluate(&point[j]), S_OK);
            const double want = c.reference(xs[j], ys[j]);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(point[j])) << j << ": " << point[j];
            else
                EXPECT_EQ(point[j], want) << j;
        }
        std::vector<double> vector(xs.size());
        const double* columns[] = {xs.data(), ys.data()};
        ASSERT_EQ(in->EvaluateVector(columns, 2, -1, xs.size(), vector.data(), nullptr), S_OK);
        EXPECT_EQ(0, std::memcmp(point.data(), vector.data(), xs.size() * sizeof(double)));
    }
}

// An empty vector evaluates to an empty result: nothing to write, also where its storage is null.
TEST(Interpreter, AnEmptyVectorIsNoFailure)
{
    auto in = Make();
    ASSERT_EQ(in->DeclareVariable("x"), S_OK);
    ASSERT_EQ(in->SetExpressionText("x*2"), S_OK);
    const double* columns[] = {nullptr};
    std::size_t failedAt = 7;
    EXPECT_EQ(in->EvaluateVector(columns, 1, -1, 0, nullptr, &failedAt), S_OK);
    double r = 0;
    EXPECT_TRUE(FAILED(in->EvaluateVector(columns, 1, -1, 1, nullptr, &failedAt)));  // a point needs a place
    EXPECT_EQ(in->EvaluateVector(columns, 1, -1, 0, &r, &failedAt), S_OK);
}

TEST(Interpreter, TakesExpressionsOfAnyLength)
{
    auto in = Make();
    in->DeclareVariable("a");
    in->SetVariable("a", 1);
    std::string e = "a";
    for (int i = 0; i < 400; ++i) e += "+a";
    ASSERT_EQ(in->SetExpressionText(e), S_OK);
    double v = 0;
    ASSERT_EQ(in->Evaluate(&v), S_OK);
    EXPECT_EQ(v, 401.0);
}

TEST(Interpreter, ReachableByNameAndByClassIdAndTestablyMissing)
{
    AutoPtr<IAutomationObject> o;
    ASSERT_EQ(CreateAutomationObject("OlteraInterpreter.Interpreter", o), S_OK);
    ASSERT_EQ(o->CallMethod("DeclareVariable", {Variant(std::string("q"))}), S_OK);
    ASSERT_EQ(o->CallMethod("SetExpressionText", {Variant(std::string("q*2"))}), S_OK);
    ASSERT_EQ(o->CallMethod("SetVariable", {Variant(std::string("q")), Variant(21.0)}), S_OK);
    Variant r;
    ASSERT_EQ(o->CallMethod("Evaluate", {}, &r), S_OK);
    double d = 0;
    ASSERT_EQ(r.ToDouble(d), S_OK);
    EXPECT_EQ(d, 42.0);

    UnregisterInterpreterClass();
    AutoPtr<IInterpreter> in;
    EXPECT_EQ(CreateInterpreter(in), CLASS_E_CLASSNOTAVAILABLE);
    CInterpreterBinding b({"a"});
    EXPECT_EQ(b.SetExpression("a+1"), CInterpreterBinding::brNoClass);
    EXPECT_FALSE(b.HasObject());
    EXPECT_TRUE(b.Expression().empty());
    ASSERT_EQ(RegisterInterpreterClass(), S_OK);
    EXPECT_EQ(b.SetExpression("a+1"), CInterpreterBinding::brCompiled);
}

// The parser's reasons reach the user in Russian, by their error code, with the place counted from 1 as a
// user counts characters (a Cyrillic letter is one) or as the end of the expression.
TEST(InterpreterBinding, ReasonsAreRussianWithThePlaceAUserCounts)
{
    const struct {
        const char* expression;
        const char* reason;
    } cases[] = {
        {"vector1 + unknownname", "Неизвестное имя \"unknownname\" в позиции 11"},
        {"vector1 +", "Выражение оборвано: не хватает операнда в конце выражения"},
        {"(vector1 + 2", "Не хватает закрывающей скобки в конце выражения"},
        {"vector1 ** 2", "Неожиданный оператор \"*\" в позиции 10"},
        {"ёж + 1", "Неизвестное имя"},
        {"1 + ёж", "Неизвестное имя \"ёж\" в позиции 5"},
        {"sin(vector1, 2)", "Слишком много аргументов функции \"sin\""},
        {"vector1*1,5", "Выражение даёт несколько результатов через запятую (2): дробную часть числа пишите "
                        "через точку (1.5, а не 1,5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        CInterpreterBinding b({"vector1"});
        ASSERT_EQ(b.SetExpression(c.expression), CInterpreterBinding::brFailed);
        EXPECT_EQ(b.LastError().rfind(c.reason, 0), 0u) << b.LastError();
        EXPECT_EQ(b.LastError().find("position"), std::string::npos) << b.LastError();
    }
}

TEST(InterpreterBinding, DeclaresOnceKeepsTheObjectReleasesOnEmpty)
{
    CInterpreterBinding b({"vector1", "vector2", "i"});
    ASSERT_EQ(b.SetExpression("vector1+vector2"), CInterpreterBinding::brCompiled);
    IInterpreter* first = b.Object();
    ASSERT_EQ(b.SetExpression("vector1*i"), CInterpreterBinding::brCompiled);
    EXPECT_EQ(b.Object(), first);
    EXPECT_EQ(b.SetExpression("nope+1"), CInterpreterBinding::brFailed);
    EXPECT_TRUE(b.Expression().empty());
    EXPECT_FALSE(b.LastError().empty());
    EXPECT_FALSE(b.Compiled());
    double v = 0;
    EXPECT_FALSE(b.Evaluate(v));
    EXPECT_EQ(b.SetExpression(""), CInterpreterBinding::brCleared);
    EXPECT_FALSE(b.HasObject());
    ASSERT_EQ(b.SetExpression("i*2"), CInterpreterBinding::brCompiled);
    *b.Address("i") = 4;
    ASSERT_TRUE(b.Evaluate(v));
    EXPECT_EQ(v, 8.0);
}

TEST(OperationSupport, TruncCheckedRefusesWhatNoCountCanHold)
{
    EXPECT_EQ(TruncChecked(2.9, 0, 10), 2);
    EXPECT_EQ(TruncChecked(-1.5, -10, 10), -1);
    EXPECT_FALSE(TruncChecked(NAN, 0, 10));
    EXPECT_FALSE(TruncChecked(INFINITY, 0, 10));
    EXPECT_FALSE(TruncChecked(1e300, 0, 10));
    EXPECT_FALSE(TruncChecked(0.5, 1, 10));
}

// A refused expression is reported with the interpreter's own reason (where it stopped) and at most the start
// of the expression with its length: a long expression must not make a log line of its own size.
TEST(InterpreterBinding, ARefusedExpressionIsReportedWithTheReasonAndOnlyItsStart)
{
    std::vector<std::string> lines;
    const int id = SubscribeLog([&](const std::string& t) { lines.push_back(t); });
    CInterpreterBinding b({"a"});
    EXPECT_FALSE(b.SetExpressionReported("a + * 2", "TTest", "m", "Синтаксически неверное выражение"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Синтаксически неверное выражение: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Неожиданный оператор \"*\" в позиции 5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("a + * 2"), std::string::npos) << lines[0];

    std::string huge = "a";
    while (huge.size() < 100000) huge += "+a*1.000001";
    EXPECT_FALSE(b.SetExpressionReported(huge, "TTest", "m", "Синтаксически неверное выражение"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[1].size(), 1000u) << lines[1].substr(0, 1000);
    EXPECT_NE(lines[1].find(huge.substr(0, 200) + "... (" + std::to_string(huge.size()) + " байт)"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("Слишком длинное выражение"), std::string::npos) << lines[1];  // the interpreter's own limit
    UnsubscribeLog(id);
}
