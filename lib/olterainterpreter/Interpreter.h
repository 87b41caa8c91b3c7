#pragma once
// The expression interpreter: an automation object that compiles one arithmetic expression over declared
// variables and evaluates it with their current values. The operation plug-ins create it by class id
// through the automation class registry.
#include <cstddef>
#include <string>

#include "AutoPtr.h"
#include "IAutomationObject.h"

#define SV_INTERPRETER_API __attribute__((visibility("default")))

constexpr const char* kInterpreterProgID = "OlteraInterpreter.Interpreter";
constexpr const char* CLSID_Interpreter = "{0EFD62D7-161E-4787-B0AA-20E4BD0A3C61}";
constexpr const char* IID_IInterpreter = "{AB55DB7C-66FC-4558-9000-A7BD0CAABB55}";

class SV_INTERPRETER_API IInterpreter : public IAutomationObject {
public:
    // Compiles the expression (UTF-8, any length): a failure for bad syntax or an unknown name.
    virtual HRESULT SetExpressionText(const std::string& expression) = 0;
    // Declares a variable (letters, digits and '_', not starting with a digit); it is 0 until assigned.
    // Declaring a name again keeps its value.
    virtual HRESULT DeclareVariable(const std::string& name) = 0;
    virtual HRESULT SetVariable(const std::string& name, double value) = 0;
    // The value of the compiled expression with the current values; a failure without a compiled one.
    virtual HRESULT Evaluate(double* result) = 0;

    // The variable's storage, which stays put while the object lives: callers that assign per element
    // write it directly instead of looking the name up each time. Null for an undeclared name.
    virtual double* VariableAddress(const std::string& name) = 0;

    // The expression at n points in one call, for callers that evaluate vectors: before point j, each
    // variable k (in order of declaration, count of them) with a column takes columns[k][j], the variable at
    // position indexVariable (none when negative) takes j, the others keep their values; results[j] gets the
    // value. The values are those of Evaluate point by point. results may be one of the columns (point j is
    // read before it is written). n may be 0 (an empty vector): nothing is written, and results and the
    // columns may be null. On a failure *failedAt (when given) names the point; the results before it
    // are written.
    virtual HRESULT EvaluateVector(const double* const* columns, std::size_t count, int indexVariable, std::size_t n,
                                   double* results, std::size_t* failedAt) = 0;

protected:
    ~IInterpreter() override = default;
};

// Puts the class on the automation class list (done when the library loads) or takes it off, as a
// server's registration would; tests take it off to see a missing class.
SV_INTERPRETER_API HRESULT RegisterInterpreterClass();
SV_INTERPRETER_API void UnregisterInterpreterClass();

// A new interpreter through the class registry, by class id; CLASS_E_CLASSNOTAVAILABLE when the class
// is not registered, E_NOINTERFACE when the object made is no interpreter.
SV_INTERPRETER_API HRESULT CreateInterpreter(AutoPtr<IInterpreter>& interpreter);
