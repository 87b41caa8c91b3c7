#pragma once
// How an operation plug-in keeps its interpreter: one object made on the first expression, its variables
// declared right after it is made, each new expression compiled on it, released by an empty expression.
#include <initializer_list>
#include <string>
#include <vector>

#include "Interpreter.h"

class SV_INTERPRETER_API CInterpreterBinding {
public:
    enum EResult {
        brCleared,   // empty text: expression and object released
        brCompiled,  // the expression compiled
        brNoClass,   // the interpreter class could not be created: nothing declared, nothing compiled
        brFailed,    // a declaration or the compile failed: the expression is cleared
    };

    // The variables every new object gets, in order of declaration.
    explicit CInterpreterBinding(std::vector<std::string> variables = {}) : m_variables(std::move(variables)) {}
    void SetVariables(std::vector<std::string> variables) { m_variables = std::move(variables); }

    EResult SetExpression(const std::string& text);
    // SetExpression with the reports of the operation plug-ins, naming the class and the module: the
    // creation failure, or "false" with syntaxMessage for a failed compile. True when it compiled.
    bool SetExpressionReported(const std::string& text, const char* className, const char* module,
                               const std::string& syntaxMessage);
    // Forgets the object (Initialize starts afresh) and the expression.
    void Reset();

    // The compiled expression, empty when none.
    const std::string& Expression() const { return m_expression; }
    bool Compiled() const { return m_object && !m_expression.empty(); }
    bool HasObject() const { return static_cast<bool>(m_object); }
    IInterpreter* Object() const { return m_object.Get(); }
    // The message the object left with its last failure (empty when none).
    const std::string& LastError() const { return m_lastError; }

    // The storage of a declared variable (see IInterpreter::VariableAddress); null without an object.
    double* Address(const std::string& name) const;
    // One evaluation with the current values; false (and LastError) when it fails.
    bool Evaluate(double& value);
    // The expression at n points in one call (IInterpreter::EvaluateVector); false (LastError, failedAt the
    // point) when it fails.
    bool EvaluateVector(const double* const* columns, std::size_t count, int indexVariable, std::size_t n,
                        double* results, std::size_t& failedAt);

private:
    void TakeError();

    std::vector<std::string> m_variables;
    AutoPtr<IInterpreter> m_object;
    std::string m_expression;
    std::string m_lastError;
};

// The creation failure's report text of every operation plug-in.
SV_INTERPRETER_API std::string InterpreterCreationReport();
