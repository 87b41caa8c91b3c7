#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
