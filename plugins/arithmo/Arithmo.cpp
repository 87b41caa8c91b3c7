#include "Arithmo.h"

#include <climits>
#include <cmath>
#include <exception>
#include <iterator>

#include <Catalogue.h>
#include <NumberFormat.h>
#include <OperationSupport.h>
#include <Packets.h>
#include <XmlHelpers.h>

namespace {

const char* const kClass = "TArithmo";

struct SOperation {
    const char* name;
    char code;
    int arguments;
};
// Searched from the last entry to the first.
const SOperation kOperations[] = {
    {"=", '=', 2},    {"t", 't', 2},     {"|", 'o', 2},    {"!=", '!', 2},   {"content", 'c', 2},
    {"interpreter", 'e', 2},             {"log2", 'l', 1}, {"floor", 'd', 1}, {"ceil", 'u', 1},
    {"round", 'r', 2}, {"max", '>', 2},  {"min", '<', 2},  {"or", '>', 2},   {"and", '<', 2},
    {"lt", 'L', 2},   {"gt", 'G', 2},    {"le", 'A', 2},   {"ge", 'B', 2},
};

const SOperation* FindOperation(const std::string& name)
{
    for (auto it = std::rbegin(kOperations); it != std::rend(kOperations); ++it)
        if (name == it->name) return &*it;
    return nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c)
{
    return IsNameStart(c) || IsDigit(c);
}

}  // namespace

TArithmo::~TArithmo()
{
    delete m_pending;
    delete Parameter;
}

std::string TArithmo::InputLetterName(int k)
{
    if (k < 0 || k > 25) return {};
    return std::string(1, static_cast<char>('a' + k));
}

unsigned TArithmo::ScanLetters(const std::string& e)
{
    unsigned mask = 0;
    const std::size_t n = e.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = e[i];
        if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(e[i + 1]))) {
            // A number with its exponent: the 'e' of "1e-3" is no input.
            while (i < n && (IsDigit(e[i]) || e[i] == '.')) ++i;
            if (i < n && (e[i] == 'e' || e[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (e[j] == '+' || e[j] == '-')) ++j;
                if (j < n && IsDigit(e[j])) {
                    i = j;
                    while (i < n && IsDigit(e[i])) ++i;
                }
            }
        } else if (IsNameStart(c)) {
            const std::size_t start = i;
            while (i < n && IsNameChar(e[i])) ++i;
            if (i - start == 1 && c >= 'a' && c <= 'z') mask |= 1u << (c - 'a');
        } else {
            ++i;
        }
    }
    return mask;
}

void TArithmo::Report(const char* method, const std::string& expression, const std::string& message)
{
    OP_REPORT(kClass, method, Name(), expression, message);
}

int TArithmo::Register(pugi::xml_node parameters)
{
    m_mask = 0;
    m_letters.clear();
    const std::string operation = parameters ? GetNodeStringValue(parameters, "@operation", "a+b") : std::string();
    const SOperation* entry = FindOperation(operation);
    if (entry || !parameters) {
        const int count = entry ? entry->arguments : 2;
        for (int k = 0; k < count; ++k) m_mask |= 1u << k;
    } else {
        m_mask = ScanLetters(operation);
    }
    const CClassSet operands =
        CClassSet(CDoublePacket::Class()).Add(CDoubleVector::Class()).Add(CDoubleVectorPart::Class());
    for (int k = 0; k < 26; ++k) {
        if (!(m_mask & (1u << k))) continue;
        m_letters.push_back(k);
        RegisterInLinkPoint(InputLetterName(k).c_str(), operands);
    }
    RegisterOutLinkPoint("result", operands);
    return 0;
}

int TArithmo::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    delete m_pending;
    delete Parameter;
    m_pending = Parameter = nullptr;
    // A module initialised again makes a new interpreter; the old one is released here.
    m_interpreter.Reset();
    m_vars.clear();
    m_index = nullptr;
    Parametric = false;
    m_operation = 0;
    m_reportedNoOperation = false;
    std::vector<std::string> variables;
    for (int k : m_letters) variables.push_back(InputLetterName(k));
    variables.push_back("index");
    m_interpreter.SetVariables(variables);
    if (parameters) {
        Parametric = GetNodeBoolValue(parameters, "@parametric", false);
        SetOperation(GetNodeStringValue(parameters, "@operation", "a+b"));
    }
    vSources.clear();
    for (int k : m_letters)
        if (CInLinkPoint* in = GetInLinkPoint(InputLetterName(k))) vSources.push_back(in);
    m_output = GetOutLinkPoint("result");
    if (vSources.empty())
        Report("Initialize", "vSources.size() > 0", TrSarvena("В выражении нет ни одного входа: модуль не будет считать"));
    return 0;
}

int TArithmo::Finalize()
{
    delete m_pending;
    delete Parameter;
    m_pending = Parameter = nullptr;
    return 0;
}

void TArithmo::SetOperation(const std::string& operation)
{
    m_reportedNoOperation = false;
    if (const SOperation* entry = FindOperation(operation)) {
        m_operation = entry->code;
        return;
    }
    SetExpression(operation);
}

void TArithmo::SetExpression(const std::string& expression)
{
    m_reportedNoOperation = false;
    const bool compiled =
        m_interpreter.SetExpressionReported(expression, kClass, Name(), TrSarvena("Синтаксически неверное выражение"));
    m_vars.clear();
    for (int k : m_letters) m_vars.push_back(m_interpreter.Address(InputLetterName(k)));
    m_index = m_interpreter.Address("index");
    if (compiled) SetOperation("interpreter");
}

int TArithmo::Process()
{
    try {
        while (Step()) {
        }
    } catch (const std::exception& e) {
        Report("Process", "false", e.what());
    }
    return 0;
}

bool TArithmo::Send()
{
    if (!m_pending || !m_output) return false;
    if (TrySend(m_pending, m_output) != 0) return false;
    m_pending = nullptr;
    return true;
}

bool TArithmo::Step()
{
    if (m_pending) return Send();
    if (vSources.empty() || !m_output) return false;
    CInLinkPoint* first = vSources[0];
    bool did = false;
    if (Parametric && first->GetPacketReady()) {
        delete Parameter;
        if (!(Parameter = first->GetPacketCopyAndRelease()))
            Report("Process", "(Parameter = vSources[0]->GetPacketCopyAndRelease()) != NULL");
        did = true;
    }
    const std::size_t count = vSources.size();
    for (std::size_t i = 1; i < count; ++i)
        if (!vSources[i]->GetPacketRef()) return did;
    if (Parametric ? !Parameter : !first->GetPacketReady()) return did;
    // One result per new input: with the latched input alone, only a newly latched packet is new.
    if (Parametric && count == 1 && !did) return false;

    std::vector<CBasePacket*> packets(count);
    packets[0] = Parametric ? Parameter : first->GetPacketRef();
    for (std::size_t i = 1; i < count; ++i) packets[i] = vSources[i]->GetPacketRef();
    // Packets only looked at are released at the end; the latched one stays, a taken one is ours.
    std::vector<bool> release(count, true);
    if (Parametric) release[0] = false;
    std::unique_ptr<CBasePacket> result;
    auto finish = [&](bool send) {
        for (std::size_t i = 0; i < count; ++i)
            if (release[i]) vSources[i]->ReleasePacket();
        if (send) m_pending = result.release();
        return true;
    };
    // A latched packet that cannot be computed with is reported once and dropped, not again with every
    // packet on the other inputs.
    auto dropBad = [&](std::size_t i) {
        if (Parametric && i == 0) {
            delete Parameter;
            Parameter = nullptr;
        }
        return finish(false);
    };
    if (!packets[0]) {
        Report("Process", "(BP = ( Parametric ? Parameter : vSources[0]->GetPacketRef() ) ) != NULL");
        return finish(false);
    }

    std::vector<const double*> data(count, nullptr);
    std::vector<double> numbers(count, 0.0);
    std::size_t resultIndex = count, N = 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto* part = dynamic_cast<CDoubleVectorPart*>(packets[i])) {
            const long long offset = part->Offset(), size = part->Size(), full = part->FullSize();
            if (offset < 0 || full < 0 || offset + size > full) {
                Report("Process", "DVP->Offset() + DVP->Size() <= DVP->FullSize()",
                       TrSarvena("Повреждённая часть вектора"));
                return dropBad(i);
            }
        }
        if (auto* v = dynamic_cast<CDoubleVector*>(packets[i])) {
            data[i] = v->Data();
            if (resultIndex == count) {
                resultIndex = i;
                N = v->Values().size();
            } else if (v->Values().size() != N) {
                Report("Process", "0", TrSarvena("Несовпадают размерности векторов на входах"));
                return finish(false);
            }
        } else if (auto* d = dynamic_cast<CDoublePacket*>(packets[i])) {
            numbers[i] = d->Value();
        } else {
            Report("Process", "vInputDoubles[i] || vInputVectors[i]");
            return dropBad(i);
        }
    }
    const bool vectorResult = resultIndex != count;
    if (!vectorResult) resultIndex = 0;

    const bool expression = m_operation == 'e';
    // Without a compiled expression nothing is computed, but the packet still goes on unchanged, so that
    // the modules downstream are not left waiting for it.
    const bool noOperation = m_operation == 0 || (expression && (!m_interpreter.Compiled() || !m_index));
    if (noOperation && !m_reportedNoOperation) {
        m_reportedNoOperation = true;
        Report("Process", "Inter != NULL", TrSarvena("Операция не задана: нет откомпилированного выражения"));
    }

    // The result starts as the packet of the first vector input (else of "a"): a copy of it with
    // "@parametric", else the packet itself taken from its queue. Its values are read in place.
    if (Parametric) {
        result.reset(packets[resultIndex]->Copy());
    } else {
        result.reset(vSources[resultIndex]->GetPacketCopyAndRelease());
        release[resultIndex] = false;
    }
    auto* resultVector = dynamic_cast<CDoubleVector*>(result.get());
    auto* resultNumber = dynamic_cast<CDoublePacket*>(result.get());
    if (vectorResult ? !resultVector || resultVector->Values().size() != N : !resultNumber) {
        Report("Process", vectorResult ? "vInputVectors[ResultIndex]" : "vInputDoubles[ResultIndex]");
        return finish(false);
    }
    if (noOperation) return finish(true);
    // An empty vector is an ordinary result upstream (a cut by 0, an unequal "c"): it gives an empty vector.
    // Its storage may be null, so the kind of the result is told by vectorResult, never by out.
    double* out = vectorResult ? resultVector->Data() : nullptr;
    if (vectorResult) data[resultIndex] = out;

    auto in = [&](std::size_t i, std::size_t j) { return data[i] ? data[i][j] : numbers[i]; };
    auto toInt = [&](double z, long long& v) {
        auto t = TruncChecked(z, INT_MIN, INT_MAX);
        if (!t) {
            Report("Process", "isfinite(a) && INT_MIN <= a && a <= INT_MAX",
                   TrSarvena("Значение нельзя привести к целому"));
            return false;
        }
        v = *t;
        return true;
    };
    if (expression) {
        // The whole vector in one call: the numbers stay in their variables, the vectors are columns, "index"
        // (declared after the letters) is the point.
        for (std::size_t i = 0; i < count; ++i)
            if (!data[i]) *m_vars[i] = numbers[i];
        double number = 0;
        std::size_t failedAt = 0;
        if (!m_interpreter.EvaluateVector(data.data(), count, static_cast<int>(m_vars.size()), N,
                                          vectorResult ? out : &number, failedAt)) {
            // Taken packets are deleted, looked-at ones released: nothing is lost or sent half done.
            Report("Process", "false",
                   TrSarvena("Ошибка при расчёте выражения") +
                       (m_interpreter.LastError().empty() ? "" : ": " + m_interpreter.LastError()));
            return finish(false);
        }
        if (!vectorResult) resultNumber->SetValue(number);
        return finish(true);
    }
    for (std::size_t j = 0; j < N; ++j) {
        double v = 0;
        const double a = in(0, j), b = count > 1 ? in(1, j) : 0.0;
        long long ia = 0, ib = 0;
        switch (m_operation) {
        case '=': v = a == b ? 1.0 : 0.0; break;
        case '!': v = a != b ? 1.0 : 0.0; break;
        case 'L': v = a < b ? 1.0 : 0.0; break;
        case 'G': v = a > b ? 1.0 : 0.0; break;
        case 'A': v = a <= b ? 1.0 : 0.0; break;
        case 'B': v = a >= b ? 1.0 : 0.0; break;
        // NaN on either side stays NaN (a comparison alone would drop it when it is "b").
        case '>': v = b != b ? b : (b > a ? b : a); break;
        case '<': v = b != b ? b : (b < a ? b : a); break;
        case 'l': v = std::log2(a); break;
        case 'd': v = std::floor(a); break;
        case 'u': v = std::ceil(a); break;
        case 'o':
            if (!toInt(a, ia) || !toInt(b, ib)) return finish(false);
            v = static_cast<double>(static_cast<int>(ia) | static_cast<int>(ib));
            break;
        case 'r':
            // "a" gives the digits, "b" the value.
            if (!toInt(a, ia)) return finish(false);
            v = round_to(b, static_cast<int>(ia), drmHalfAwayFromZero);
            break;
        default:  // "t", "content": "a" passes
            v = a;
            break;
        }
        if (vectorResult)
            out[j] = v;
        else
            resultNumber->SetValue(v);
    }
    return finish(true);
}
