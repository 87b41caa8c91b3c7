#include "Interpreter.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include <muParser.h>

#include <Catalogue.h>
#include <FormatArgs.h>
#include <TextHelpers.h>

#include "AutomationObject.h"
#include "AutomationServer.h"
#include "BlockEvaluator.h"

namespace {

// The parser's reason in the user's words, by its error code: the token it stopped at and the place as a
// user counts it (characters from 1, or the end of the text).
std::string ParserErrorText(const mu::Parser::exception_type& e, const std::string& expression)
{
    const int pos = e.GetPos();
    std::string where;
    if (pos >= 0 && static_cast<std::size_t>(pos) >= expression.size()) {
        where = TrSarvena("в конце выражения");
    } else if (pos >= 0) {
        const std::size_t chars = Utf8Length(expression.substr(0, static_cast<std::size_t>(pos)));
        where = FormatArgs(TrSarvena("в позиции %0"), std::to_string(chars + 1).c_str());
    }
    // The parser pads the text with a blank, which an unknown name at the end takes into its token.
    std::string token = e.GetToken();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    const char* text;
    switch (e.GetCode()) {
    case mu::ecUNEXPECTED_OPERATOR: text = TrSarvena("Неожиданный оператор \"%0\" %1"); break;
    case mu::ecUNASSIGNABLE_TOKEN: text = TrSarvena("Неизвестное имя \"%0\" %1"); break;
    case mu::ecUNEXPECTED_EOF: text = TrSarvena("Выражение оборвано: не хватает операнда %1"); break;
    case mu::ecUNEXPECTED_ARG_SEP: text = TrSarvena("Неожиданная запятая %1"); break;
    case mu::ecUNEXPECTED_ARG: text = TrSarvena("Неожиданный аргумент \"%0\" %1"); break;
    case mu::ecUNEXPECTED_VAL: text = TrSarvena("Неожиданное значение \"%0\" %1"); break;
    case mu::ecUNEXPECTED_VAR: text = TrSarvena("Неожиданная переменная \"%0\" %1"); break;
    case mu::ecUNEXPECTED_PARENS: text = TrSarvena("Неожиданная скобка \"%0\" %1"); break;
    case mu::ecUNEXPECTED_STR: text = TrSarvena("Неожиданная строка %1"); break;
    case mu::ecSTRING_EXPECTED: text = TrSarvena("Функции нужен строковый аргумент %1"); break;
    case mu::ecVAL_EXPECTED: text = TrSarvena("Функции нужен числовой аргумент %1"); break;
    case mu::ecMISSING_PARENS: text = TrSarvena("Не хватает закрывающей скобки %1"); break;
    case mu::ecUNEXPECTED_FUN: text = TrSarvena("Неожиданная функция \"%0\" %1"); break;
    case mu::ecUNTERMINATED_STRING: text = TrSarvena("Незакрытая строка %1"); break;
    case mu::ecTOO_MANY_PARAMS: text = TrSarvena("Слишком много аргументов функции \"%0\" %1"); break;
    case mu::ecTOO_FEW_PARAMS: text = TrSarvena("Слишком мало аргументов функции \"%0\" %1"); break;
    case mu::ecOPRT_TYPE_CONFLICT: text = TrSarvena("Оператор применён к значениям разных типов %1"); break;
    case mu::ecSTR_RESULT: text = TrSarvena("Результат выражения — строка, а не число"); break;
    case mu::ecINVALID_NAME:
    case mu::ecINVALID_BINOP_IDENT:
    case mu::ecINVALID_INFIX_IDENT:
    case mu::ecINVALID_POSTFIX_IDENT: text = TrSarvena("Недопустимое имя \"%0\""); break;
    case mu::ecEMPTY_EXPRESSION: text = TrSarvena("Выражение пусто"); break;
    case mu::ecNAME_CONFLICT: text = TrSarvena("Имя \"%0\" уже занято"); break;
    case mu::ecDOMAIN_ERROR: text = TrSarvena("Аргумент вне области определения функции %1"); break;
    case mu::ecDIV_BY_ZERO: text = TrSarvena("Деление на ноль %1"); break;
    case mu::ecUNEXPECTED_CONDITIONAL: text = TrSarvena("Неожиданный условный оператор \"%0\" %1"); break;
    case mu::ecMISSING_ELSE_CLAUSE: text = TrSarvena("Условному оператору не хватает ветви \":\" %1"); break;
    case mu::ecMISPLACED_COLON: text = TrSarvena("Двоеточие не на своём месте %1"); break;
    case mu::ecIDENTIFIER_TOO_LONG: text = TrSarvena("Слишком длинное имя %1"); break;
    case mu::ecEXPRESSION_TOO_LONG: text = TrSarvena("Слишком длинное выражение"); break;
    case mu::ecINVALID_CHARACTERS_FOUND: text = TrSarvena("Недопустимые символы в выражении %1"); break;
    case mu::ecUNREASONABLE_NUMBER_OF_COMPUTATIONS:
        text = TrSarvena("Слишком много вычислений в одном выражении %1");
        break;
    case mu::ecLOCALE: text = TrSarvena("Разделители чисел выражения противоречат друг другу %1"); break;
    case mu::ecBUILTIN_OVERLOAD:
    case mu::ecINVALID_FUN_PTR:
    case mu::ecINVALID_VAR_PTR:
    case mu::ecOPT_PRI:
    case mu::ecGENERIC:
    case mu::ecINTERNAL_ERROR: text = TrSarvena("Внутренняя ошибка разбора выражения %1"); break;
    default:
        // A reason this program does not know yet: the parser's own words rather than its number.
        return FormatArgs(TrSarvena("Ошибка в выражении %0: %1"), where.c_str(), e.GetMsg().c_str());
    }
    std::string out = FormatArgs(text, token.c_str(), where.c_str());
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The parser's own formulas for these lose the result at the ends of their range (asinh(-1e8) gives -inf,
// asinh(1e-300) gives 0, rint(0.49999999999999994) gives 1) and its pi has 12 digits: the C++ library's
// functions and the full constant take their place. The block evaluation calls the same functions, so a
// vector still gets the bits of its points.
double LibraryAsinh(double v)
{
    return std::asinh(v);
}
double LibraryAcosh(double v)
{
    return std::acosh(v);
}
double LibraryAtanh(double v)
{
    return std::atanh(v);
}
double LibraryLog2(double v)
{
    return std::log2(v);
}
// Halves round up, as the parser's rint does, but without the rounding of v + 0.5 (the fraction of a
// double is exact).
double RoundHalfUp(double v)
{
    const double r = std::floor(v);
    return v - r >= 0.5 ? r + 1.0 : r;
}

// The parser's min and max keep a NaN only when it comes first (min(NaN, 1) is NaN, min(1, NaN) is 1): a NaN
// among the values is the result wherever it stands, as in the program's other extremes.
template <bool Max>
double Extreme(const double* values, int count)
{
    if (count < 1) throw mu::ParserError(Max ? "too few arguments for function max." : "too few arguments for function min.");
    double r = values[0];
    for (int i = 0; i < count; ++i) {
        if (values[i] != values[i]) return values[i];
        r = Max ? (values[i] > r ? values[i] : r) : (values[i] < r ? values[i] : r);
    }
    return r;
}

void BindLibraryFunctions(mu::Parser& parser)
{
    parser.DefineFun("min", Extreme<false>);
    parser.DefineFun("max", Extreme<true>);
    parser.DefineFun("asinh", LibraryAsinh);
    parser.DefineFun("acosh", LibraryAcosh);
    parser.DefineFun("atanh", LibraryAtanh);
    parser.DefineFun("log2", LibraryLog2);
    parser.DefineFun("rint", RoundHalfUp);
    parser.DefineConst("_pi", std::numbers::pi);
    parser.DefineConst("_e", std::numbers::e);
}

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
        BindLibraryFunctions(m_parser);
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
        m_expression = expression;
        try {
            m_parser.SetExpr(expression);
            // muparser parses on its first evaluation: a trial run finds bad syntax and unknown names now.
            m_parser.Eval();
            // A top-level comma separates expressions, and the last one's result would be taken without a
            // word: "a*1,5" is 5. A decimal comma is what the user meant.
            if (const int results = m_parser.GetNumResults(); results > 1)
                return ReportError(FormatArgs(TrSarvena("Выражение даёт несколько результатов через запятую (%0): дробную "
                                                        "часть числа пишите через точку (1.5, а не 1,5)"),
                                              std::to_string(results).c_str()),
                                   E_INVALIDARG);
            m_compiled = true;
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            return ReportError(ParserErrorText(e, m_expression), E_INVALIDARG);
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
            return ReportError(ParserErrorText(e, m_expression), E_INVALIDARG);
        }
    }

    HRESULT SetVariable(const std::string& name, double value) override
    {
        double* p = VariableAddress(name);
        if (!p) return ReportError(TrSarvena("Переменная не объявлена: ") + name, E_INVALIDARG);
        *p = value;
        return S_OK;
    }

    HRESULT Evaluate(double* result) override
    {
        if (!result) return E_POINTER;
        if (!m_compiled) return ReportError(TrSarvena("Выражение не задано"), E_UNEXPECTED);
        try {
            *result = m_parser.Eval();
            return S_OK;
        } catch (const mu::Parser::exception_type& e) {
            return ReportError(ParserErrorText(e, m_expression), E_FAIL);
        }
    }

    HRESULT EvaluateVector(const double* const* columns, std::size_t count, int indexVariable, std::size_t n,
                           double* results, std::size_t* failedAt) override
    {
        // An empty vector is an ordinary input: nothing to write, and its storage may be null.
        if ((!results && n) || (count && !columns)) return E_POINTER;
        if (count > m_order.size() || indexVariable >= static_cast<int>(m_order.size())) return E_INVALIDARG;
        if (!m_compiled) return ReportError(TrSarvena("Выражение не задано"), E_UNEXPECTED);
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
            return ReportError(ParserErrorText(e, m_expression), E_FAIL);
        }
    }

    double* VariableAddress(const std::string& name) override
    {
        auto it = m_variables.find(name);
        return it == m_variables.end() ? nullptr : it->second;
    }

private:
    mu::Parser m_parser;
    std::string m_expression;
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
