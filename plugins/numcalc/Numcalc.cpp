/*
 * Combines a packet from "value1" with one from "value2" into a new result packet, as chosen by
 * the operation setting. A name found in the table picks a one-character code, and any other text
 * is compiled as an expression. Process calls Step until it makes no progress. Step takes one
 * operand pair, or reuses a latched "value1" packet when parametric. Compute builds the result,
 * and Send hands it to "value" or keeps it in m_pending, which stops further input until it
 * leaves. Faults are reported and give no result.
 */
#include "Numcalc.h"

#include <climits>
#include <cmath>
#include <limits>
#include <exception>
#include <iterator>

#include <Catalogue.h>
#include <NumberFormat.h>
#include <OperationSupport.h>
#include <Packets.h>
#include <TextHelpers.h>
#include <XmlHelpers.h>

namespace {

const char* const kClass = "TNumcalc";

// Ties an operation name to the code Compute switches on; "max" and "or" share '>', and "min" and
// "and" share '<'.
struct SOperation {
    const char* name;
    char code;
};
// Searched from the last entry to the first.
const SOperation kOperations[] = {
    {"=", '='},     {"t", 't'},     {"|", 'o'},     {"&", 'a'},     {"!=", '!'},     {"content", 'c'},
    {"trim", 'x'},  {"units", '`'}, {"interpreter", 'e'},           {"log2", 'l'},   {"log10", 'g'},
    {"floor", 'd'}, {"ceil", 'u'},  {"round", 'r'}, {"roundf", 'w'}, {"max", '>'},   {"min", '<'},
    {"or", '>'},    {"and", '<'},   {"lt", 'L'},    {"gt", 'G'},    {"le", 'A'},     {"ge", 'B'},
};

}  // namespace

TNumcalc::~TNumcalc()
{
    delete m_pending;
    delete Parameter;
}

void TNumcalc::Report(const char* method, const std::string& expression, const std::string& message)
{
    OP_REPORT(kClass, method, Name(), expression, message);
}

int TNumcalc::Register(pugi::xml_node)
{
    // Only "value2" may also carry a vector of numbers. Compute reads a vector as neither number
    // nor text, so operations that need a number from "value2" report it.
    RegisterInLinkPoint("value1", CClassSet(CDoublePacket::Class()).Add(CStringPacket::Class()));
    RegisterInLinkPoint("value2",
                        CClassSet(CDoublePacket::Class()).Add(CStringPacket::Class()).Add(CDoubleVector::Class()));
    RegisterOutLinkPoint("value", CClassSet(CDoublePacket::Class()));
    return 0;
}

// Frees any latched or pending packet and resets every setting before reading new ones, so calling
// it again starts clean. The default "value1+value2" matches no table name and is compiled as an
// expression. Without parameters m_operation stays 0, and every computation falls to the
// no-operation branch.
int TNumcalc::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    delete m_pending;
    delete Parameter;
    m_pending = Parameter = nullptr;
    // A module initialised again makes a new interpreter; the old one is released here.
    m_interpreter.Reset();
    Parametric = false;
    m_operation = 0;
    m_reportedNoOperation = false;
    if (parameters) {
        Parametric = GetNodeBoolValue(parameters, "@parametric", false);
        SetOperation(GetNodeStringValue(parameters, "@operation", "value1+value2"));
    }
    src1 = GetInLinkPoint("value1");
    src2 = GetInLinkPoint("value2");
    m_output = GetOutLinkPoint("value");
    return 0;
}

int TNumcalc::Finalize()
{
    delete m_pending;
    delete Parameter;
    m_pending = Parameter = nullptr;
    return 0;
}

// Picks the code of a table name. Anything else goes to SetExpression, which on success comes back
// here with "interpreter" (code 'e'). A failed expression leaves m_operation as it was.
void TNumcalc::SetOperation(const std::string& operation)
{
    m_reportedNoOperation = false;
    for (auto it = std::rbegin(kOperations); it != std::rend(kOperations); ++it) {
        if (operation == it->name) {
            m_operation = it->code;
            return;
        }
    }
    SetExpression(operation);
}

void TNumcalc::SetExpression(const std::string& expression)
{
    m_reportedNoOperation = false;
    // The operation switches to the interpreter only when this returns true.
    if (m_interpreter.SetExpressionReported(expression, kClass, Name(), TrSarvena("Синтаксически неверное выражение")))
        SetOperation("interpreter");
}

// An exception from any step is reported and ends this call; a result still pending is retried on
// the next Process.
int TNumcalc::Process()
{
    try {
        while (Step()) {
        }
    } catch (const std::exception& e) {
        Report("Process", "false", e.what());
    }
    return 0;
}

// On success the packet is no longer held here. A refused send keeps it in m_pending and returns
// false, so Step reports no progress and the Process loop stops.
bool TNumcalc::Send()
{
    if (!m_pending || !m_output) return false;
    if (TrySend(m_pending, m_output) != 0) return false;
    m_pending = nullptr;
    return true;
}

bool TNumcalc::Step()
{
    if (!src1 || !src2 || !m_output) return false;
    bool did = false;
    // A new parameter is latched only when no result waits, so a copy made for "t" never replaces
    // one not yet sent.
    if (!m_pending && Parametric && src1->GetPacketReady()) {
        delete Parameter;
        if (!(Parameter = src1->GetPacketCopyAndRelease()))
            Report("Process", "(Parameter = src1->GetPacketCopyAndRelease()) != NULL");
        // "t" sends each latched value at once.
        if (Parameter && m_operation == 't') m_pending = Parameter->Copy();
        did = true;
    }
    // While a result waits, no operands are taken. The step counts as progress if the result was
    // sent or a parameter was just latched.
    if (m_pending) return Send() || did;
    // A computation needs both operands: the latched parameter or a ready "value1", and a ready
    // "value2".
    if ((Parametric ? !Parameter : !src1->GetPacketReady()) || !src2->GetPacketReady()) return did;

    CBasePacket* first = Parametric ? Parameter : src1->GetPacketRef();
    CBasePacket* second = src2->GetPacketRef();
    if (!first) {
        Report("Process", "(BP = ( Parametric ? Parameter : src1->GetPacketRef() ) ) != NULL");
    } else if (second) {
        // Compute may return null. The operands are still released below and the step still
        // counts, so a faulty pair is dropped rather than retried.
        m_pending = Compute(first, second);
    }
    // Every operand is only looked at: the result is a packet of its own.
    if (!Parametric) src1->ReleasePacket();
    src2->ReleasePacket();
    Send();
    return true;
}

// Returns a new packet for the caller to send, or null when nothing is to be sent.
CBasePacket* TNumcalc::Compute(CBasePacket* first, CBasePacket* second)
{
    auto* DP1 = dynamic_cast<CDoublePacket*>(first);
    auto* SP1 = dynamic_cast<CStringPacket*>(first);
    auto* DP2 = dynamic_cast<CDoublePacket*>(second);
    auto* SP2 = dynamic_cast<CStringPacket*>(second);
    if (!DP1 && !SP1) {
        Report("Process", "DP1 != NULL || SP1!=NULL");
        return nullptr;
    }
    // Operations on numbers need the number they read: a text or a vector in its place is reported.
    auto need = [&](bool x, bool y) {
        if ((x && !DP1) || (y && !DP2)) {
            Report("Process", x && !DP1 ? "DP1 != NULL" : "DP2 != NULL", TrSarvena("Операция требует числа"));
            return false;
        }
        return true;
    };
    // Converts through TruncChecked; a value it rejects is reported and gives no result.
    auto toInt = [&](double z, long long& v) {
        auto t = TruncChecked(z, INT_MIN, INT_MAX);
        if (!t) {
            Report("Process", "isfinite(z) && INT_MIN <= z && z <= INT_MAX",
                   TrSarvena("Значение нельзя привести к целому"));
            return false;
        }
        v = *t;
        return true;
    };
    auto number = [](double v) { return new CDoublePacket(v); };
    auto flag = [](bool b) { return new CDoublePacket(b ? 1.0 : 0.0); };
    long long ix = 0, iy = 0;
    switch (m_operation) {
    case '=':
        if (!need(true, true)) return nullptr;
        // Passes value1 on only when both numbers are equal: 3 and 3 give 3, while 3 and 4 give
        // nothing.
        return DP1->Value() == DP2->Value() ? number(DP1->Value()) : nullptr;
    case 't':
        return first->Copy();
    case 'o':
    case 'a':
        // Both numbers become int before the bitwise operation: 6 and 3 give 7 for "|" and 2 for
        // "&".
        if (!need(true, true) || !toInt(DP1->Value(), ix) || !toInt(DP2->Value(), iy)) return nullptr;
        return number(static_cast<double>(m_operation == 'o' ? (static_cast<int>(ix) | static_cast<int>(iy))
                                                             : (static_cast<int>(ix) & static_cast<int>(iy))));
    case '!':
        // Two texts compare as strings and give 1 when they differ; any other pair must be two
        // numbers.
        if (SP1 && SP2) return flag(SP1->GetString() != SP2->GetString());
        if (!need(true, true)) return nullptr;
        return flag(DP1->Value() != DP2->Value());
    case 'c':
        if (!SP1 || !SP2) {
            Report("Process", "SP1!=NULL && SP2!=NULL");
            return nullptr;
        }
        // Gives 1 when the text of value2 contains that of value1, so "ab" within "cabd" gives 1.
        return flag(SP2->GetString().find(SP1->GetString()) != std::string::npos);
    case 'x':
        if (!SP1) {
            Report("Process", "SP1 != NULL");
            return nullptr;
        }
        return new CStringPacket(Trim(SP1->GetString(), " \t\r\n"));
    case '`':
        if (!SP1 || !DP2) {
            Report("Process", "SP1 != NULL && DP2 != NULL");
            return nullptr;
        }
        // The text of value1 is passed as units and the number of value2 as the value.
        return new CStringPacket(CalcOptimalValueString(DP2->Value(), SP1->GetString(), std::string()));
    case 'e': {
        // Without a compiled expression this falls through to the no-operation branch below.
        if (!m_interpreter.Compiled()) break;
        if (!need(true, false)) return nullptr;
        m_interpreter.Object()->SetVariable("value1", DP1->Value());
        // value2 is set only when it is a number; otherwise it is not set here.
        if (DP2) m_interpreter.Object()->SetVariable("value2", DP2->Value());
        double v = 0;
        if (!m_interpreter.Evaluate(v)) {
            Report("Process", "false",
                   TrSarvena("Ошибка при расчёте выражения") +
                       (m_interpreter.LastError().empty() ? "" : ": " + m_interpreter.LastError()));
            return nullptr;
        }
        return number(v);
    }
    case 'l':
    case 'g':
    case 'd':
    case 'u': {
        if (!need(true, false)) return nullptr;
        const double x = DP1->Value();
        // log2 is taken as ln x / ln 2, so 8 gives 3 up to rounding; non-positive values give what
        // std::log gives.
        return number(m_operation == 'l'   ? std::log(x) / std::log(2.0)
                      : m_operation == 'g' ? std::log10(x)
                      : m_operation == 'd' ? std::floor(x)
                                           : std::ceil(x));
    }
    case 'r':
    case 'w':
        if (!need(true, true) || !toInt(DP1->Value(), ix)) return nullptr;
        // value1 is the digit count passed to round_to, and value2 is the number rounded. "round"
        // rounds halves away from zero, and "roundf" rounds them to even.
        return number(round_to(DP2->Value(), static_cast<int>(ix),
                               m_operation == 'r' ? drmHalfAwayFromZero : drmHalfEven));
    case '>':
    case '<': {
        if (!need(true, true)) return nullptr;
        const double x = DP1->Value(), y = DP2->Value();
        // NaN from either side stays NaN: a comparison alone would drop it when it is the second value.
        if (std::isnan(x) || std::isnan(y)) return number(std::numeric_limits<double>::quiet_NaN());
        // Equal values give value1. "max" and "or" take the larger value, while "min" and "and"
        // take the smaller.
        return number(m_operation == '>' ? (y > x ? y : x) : (y < x ? y : x));
    }
    case 'L':
    case 'G':
    case 'A':
    case 'B': {
        if (!need(true, true)) return nullptr;
        const double x = DP1->Value(), y = DP2->Value();
        // Each comparison is value1 against value2: with 2 and 5, "lt" gives 1 and "ge" gives 0.
        return flag(m_operation == 'L' ? x < y : m_operation == 'G' ? x > y : m_operation == 'A' ? x <= y : x >= y);
    }
    default:
        break;
    }
    // No operation: the name was not known and no expression compiled.
    if (!m_reportedNoOperation) {
        m_reportedNoOperation = true;
        Report("Process", "0", TrSarvena("Неизвестная операция"));
    }
    // The number passes on unchanged, so that what waits downstream for it still gets one: "value2" when it
    // is a number and "value1" is no text, else "value1" (a text counts as 0).
    if (DP2 && !SP1) return number(DP2->Value());
    // Reached when value1 is text or value2 is not a number. A text value1 with value2 of 7 gives
    // 0, and a number value1 of 5 with a text value2 gives 5.
    return number(DP1 ? DP1->Value() : 0.0);
}
