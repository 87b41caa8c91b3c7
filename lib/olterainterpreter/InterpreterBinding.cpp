/*
 * Keeps one interpreter object per binding: SetExpression makes it on the first non-empty text,
 * declares the stored variables on it right after creation, then compiles each later text on that
 * same object. An empty text releases the object. A failed compile clears the expression but keeps
 * the object, so Compiled() is false and the evaluation methods refuse. Each failure copies the
 * object's error description into m_lastError, which SetExpressionReported adds to its report.
 */
#include "InterpreterBinding.h"

#include "ErrorInfo.h"
#include "OperationSupport.h"

CInterpreterBinding::EResult CInterpreterBinding::SetExpression(const std::string& text)
{
    // Cleared first, so LastError describes only this call; brCleared and brNoClass leave it
    // empty.
    m_lastError.clear();
    if (text.empty()) {
        Reset();
        return brCleared;
    }
    m_expression = text;
    if (!m_object) {
        if (FAILED(CreateInterpreter(m_object))) {
            m_object.Reset();
            m_expression.clear();
            return brNoClass;
        }
        for (const std::string& v : m_variables) {
            if (FAILED(m_object->DeclareVariable(v))) {
                TakeError();
                m_expression.clear();
                return brFailed;
            }
        }
    }
    // On failure m_expression is cleared so Compiled() turns false. The object stays, and the next
    // text compiles on it without declaring the variables again.
    if (FAILED(m_object->SetExpressionText(text))) {
        TakeError();
        m_expression.clear();
        return brFailed;
    }
    return brCompiled;
}

bool CInterpreterBinding::SetExpressionReported(const std::string& text, const char* className, const char* module,
                                                const std::string& syntaxMessage)
{
    switch (SetExpression(text)) {
    case brCompiled:
        return true;
    case brNoClass:
        OP_REPORT(className, "SetExpression", module, InterpreterCreationReport());
        return false;
    case brFailed: {
        // The interpreter's own reason (it names the position), and no more of the expression than a line takes.
        std::string message = syntaxMessage;
        if (!m_lastError.empty()) message += ": " + ExpressionExcerpt(m_lastError);
        message += "\r\n" + ExpressionExcerpt(text);
        OP_REPORT(className, "SetExpression", module, "false", message);
        return false;
    }
    // An empty text is a deliberate release: no report, but still false because nothing compiled.
    case brCleared:
        break;
    }
    return false;
}

void CInterpreterBinding::Reset()
{
    m_object.Reset();
    m_expression.clear();
}

double* CInterpreterBinding::Address(const std::string& name) const
{
    return m_object ? m_object->VariableAddress(name) : nullptr;
}

bool CInterpreterBinding::Evaluate(double& value)
{
    if (!Compiled()) return false;
    if (SUCCEEDED(m_object->Evaluate(&value))) return true;
    TakeError();
    return false;
}

bool CInterpreterBinding::EvaluateVector(const double* const* columns, std::size_t count, int indexVariable,
                                         std::size_t n, double* results, std::size_t& failedAt)
{
    // Reset before the Compiled() check, so a refusal for having no expression reports point 0.
    failedAt = 0;
    if (!Compiled()) return false;
    if (SUCCEEDED(m_object->EvaluateVector(columns, count, indexVariable, n, results, &failedAt))) return true;
    TakeError();
    return false;
}

void CInterpreterBinding::TakeError()
{
    SErrorInfo info;
    // Any result other than S_OK leaves the message empty, and SetExpressionReported then omits
    // the ": reason" part.
    m_lastError = GetErrorInfo(info) == S_OK ? info.description : std::string();
}

std::string InterpreterCreationReport()
{
    return "CoCreateInstance(CLSID_Interpreter, NULL, CLSCTX_INPROC_SERVER, __uuidof(IInterpreter), "
           "(LPVOID*)&Inter)==0\r\n(Класс \"OlteraInterpreter.Interpreter\" не зарегестрирован. Необходимо "
           "переустановить программное обеспечение.)";
}
