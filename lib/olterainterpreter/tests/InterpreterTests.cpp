#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AutomationServer.h"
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
