// Expressions as the operation plug-ins hand them to the interpreter: any text compiles or is refused; a
// refused text drops the expression compiled before it, so that nothing is evaluated that the user did not
// last write (Evaluate fails until a text compiles); a compiled one evaluates (its value may be infinite:
// 1/a with a = 0 is arithmetic, not a reader's fault).
#include <Interpreter.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AutoPtr<IInterpreter> interpreter = [] {
        RegisterInterpreterClass();
        AutoPtr<IInterpreter> i;
        if (FAILED(CreateInterpreter(i))) fuzz::Broken("no interpreter", __FILE__, __LINE__);
        for (const char* v : {"a", "b", "c", "x_1"}) i->DeclareVariable(v);
        return i;
    }();
    IInterpreter& in = *interpreter;
    in.SetVariable("a", 2);
    in.SetVariable("b", -0.5);
    in.SetVariable("c", 1e300);
    in.SetVariable("x_1", 0);
    FUZZ_CHECK(SUCCEEDED(in.SetExpressionText("a+1")));
    double r = 0;
    if (FAILED(in.SetExpressionText(std::string(reinterpret_cast<const char*>(data), size)))) {
        FUZZ_CHECK(FAILED(in.Evaluate(&r)));
        return 0;
    }
    in.Evaluate(&r);
    return 0;
}
