#include "Interpreter.h"

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <muParser.h>

#include "AutomationObject.h"
#include "AutomationServer.h"
#include "BlockEvaluator.h"

namespace {

CAutomationServer& Server()
{
    // Never destroyed: objects still held at exit keep counting against it safely.
    static CAutomationServer* server = new CAutomationServer("OlteraInterpreter");
    return *server;
}

class TInterpreter : public CAutomationObject, public IInterpreter {
public:
    TInterpreter() : CAutomationObject(kInterpreterProgID, "IInterpreter", &Server())
    {
        // The same operations by name, for scripts.
        AddMethod(1, "SetExpressionText", [this](std::string e) { return SetExpressionText(e); });
        AddMethod(2, "DeclareVariable", [this](std::string n) { return DeclareVariable(n); });
        AddMethod(3, "SetVariable", [this](std::string n, double v) { return SetVariable(n, v); });
        AddMethod(4, "Evaluate", [this](double* r) { return Evaluate(r); });
    }

    // IAutomationObject, through the one base that implements it.
    unsigned long AddRef() override { return CAutomationObject::AddRef(); }
    unsigned long Release() override { return CAutomationObject::Release(); }
    DISPID GetIDsOfNames(std::string_view name) override { return CAutomationObject::GetIDsOfNames(name); }
    HRESULT Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result, unsigned* argError) override
    {
        return CAutomationObject::Invoke(id, kind, args, result, argError);
    }
    std::string GetTypeName() override { return CAutomationObject::GetTypeName(); }
    std::string GetProgID() override { return CAutomationObject::GetProgID(); }
    HRESULT Advise(IAutomationObject* sink, std::uint32_t& cookie) override
    {
        return CAutomationObject::Advise(sink, cookie);
    }
    HRESULT Unadvise(std::uint32_t cookie) override { return CAutomationObject::Unadvise(cookie); }

    HRESULT SetExpressionText(const std::string& expression) override
    {
        m_compiled = false;
        m_blockStale = true;
        try {
            m_parser.SetExpr(expression);
            // muparser parses on its first evaluation: a trial run finds bad syntax and unknown names now.
            m_parser.Eval();
            m_compiled = true;
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            // Not every message of the parser names where it stopped.
            std::string reason = e.GetMsg();
            if (reason.find("position") == std::string::npos && e.GetPos() >= 0)
                reason += " (position " + std::to_string(e.GetPos()) + ")";
            return ReportError(reason, E_INVALIDARG);
        }
    }

    HRESULT DeclareVariable(const std::string& name) override
    {
        if (m_variables.count(name)) return S_OK;
        try {
            m_storage.push_back(0.0);  // a deque never moves what it holds
            m_blockStale = true;
            m_parser.DefineVar(name, &m_storage.back());
            m_variables.emplace(name, &m_storage.back());
            m_order.push_back(&m_storage.back());
            // Defining a variable makes muparser parse again at the next evaluation; compile anew.
            if (m_compiled) m_parser.Eval();
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            if (!m_variables.count(name)) m_storage.pop_back();
            return ReportError(e.GetMsg(), E_INVALIDARG);
        }
    }

    HRESULT SetVariable(const std::string& name, double value) override
    {
        double* p = VariableAddress(name);
        if (!p) return ReportError("Переменная не объявлена: " + name, E_INVALIDARG);
        *p = value;
        return S_OK;
    }

    HRESULT Evaluate(double* result) override
    {
        if (!result) return E_POINTER;
        if (!m_compiled) return ReportError("Выражение не задано", E_UNEXPECTED);
        try {
            *result = m_parser.Eval();
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            return ReportError(e.GetMsg(), E_FAIL);
        }
    }

    HRESULT EvaluateVector(const double* const* columns, std::size_t count, int indexVariable, std::size_t n,
                           double* results, std::size_t* failedAt) override
    {
        if (!results || (count && !columns)) return E_POINTER;
        if (count > m_order.size() || indexVariable >= static_cast<int>(m_order.size())) return E_INVALIDARG;
        if (!m_compiled) return ReportError("Выражение не задано", E_UNEXPECTED);
        // The assigned variables only, so that the loop does no more than set them and evaluate.
        m_assigned.clear();
        for (std::size_t k = 0; k < count; ++k)
            if (columns[k]) m_assigned.push_back({m_order[k], columns[k]});
        double* index = indexVariable >= 0 ? m_order[static_cast<std::size_t>(indexVariable)] : nullptr;
        std::size_t j = 0;
        try {
            // The parser's code over blocks of points where it can; from the block a function failed in (or
            // for code it cannot take) point by point, which gives the same bits and finds the failing point.
            if (m_blockStale) {
                m_blockStale = false;
                m_parser.Eval();  // the code of the current expression and variables
                m_blockReady = m_block.Prepare(m_parser);
            }
            if (m_blockReady && n > 1) {
                m_sources.clear();
                for (const SAssigned& a : m_assigned) m_sources.push_back({a.variable, a.column, false});
                if (index) m_sources.push_back({index, nullptr, true});
                try {
                    m_block.Evaluate(m_sources, n, results, j);
                } catch (const mu::Parser::exception_type&) {
                }
            }
            for (; j < n; ++j) {
                for (const SAssigned& a : m_assigned) *a.variable = a.column[j];
                if (index) *index = static_cast<double>(j);
                results[j] = m_parser.Eval();
            }
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            if (failedAt) *failedAt = j;
            return ReportError(e.GetMsg(), E_FAIL);
        }
    }

    double* VariableAddress(const std::string& name) override
    {
        auto it = m_variables.find(name);
        return it == m_variables.end() ? nullptr : it->second;
    }

private:
    mu::Parser m_parser;
    std::deque<double> m_storage;
    std::map<std::string, double*> m_variables;
    std::vector<double*> m_order;  // the variables in order of declaration
    struct SAssigned {
        double* variable;
        const double* column;
    };
    std::vector<SAssigned> m_assigned;
    CBlockEvaluator m_block;
    bool m_blockStale = true;  // the expression or a variable changed since the block code was taken
    bool m_blockReady = false;
    std::vector<CBlockEvaluator::SSource> m_sources;
    bool m_compiled = false;
};

SAutomationClass InterpreterClass()
{
    return SAutomationClass{kInterpreterProgID, CLSID_Interpreter, "Expression interpreter",
                            [] { return AutoPtr<IAutomationObject>(static_cast<CAutomationObject*>(
                                     new TInterpreter())); }};
}

// The class is offered as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = SUCCEEDED(RegisterInterpreterClass());

}  // namespace

HRESULT RegisterInterpreterClass()
{
    return Server().RegisterClass(InterpreterClass());
}

void UnregisterInterpreterClass()
{
    Server().UnregisterClasses();
}

HRESULT CreateInterpreter(AutoPtr<IInterpreter>& interpreter)
{
    interpreter.Reset();
    AutoPtr<IAutomationObject> object;
    HRESULT hr = CreateAutomationObject(CLSID_Interpreter, object);
    if (FAILED(hr)) return hr;
    auto* p = dynamic_cast<IInterpreter*>(object.Get());
    if (!p) return E_NOINTERFACE;
    interpreter = AutoPtr<IInterpreter>(p);
    return S_OK;
}
