// Numcalc through the controller's packet queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include <Assert.h>
#include <NumberFormat.h>
#include <Packets.h>

#include "Numcalc.h"
#include "QueueRig.h"

namespace {

// Operands that are not finite, for the cases where such a value must be refused or carried
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// None stands for no packet: nothing fed on "value1", or nothing read from "value".
struct None {};
using Value = std::variant<None, double, std::string, std::vector<double>>;

// Maps a double to a number packet, a string to a text packet and anything else to a vector
// packet. A None must not reach here, because std::get would throw std::bad_variant_access.
CBasePacket* MakePacket(const Value& v)
{
    if (auto* d = std::get_if<double>(&v)) return new CDoublePacket(*d);
    if (auto* s = std::get_if<std::string>(&v)) return new CStringPacket(*s);
    return new CDoubleVector(std::get<std::vector<double>>(v));
}

// At most one output packet may come per run. A packet that is neither a number nor a text reads
// as None, the same as no packet.
Value Read(std::vector<std::unique_ptr<CBasePacket>> out)
{
    EXPECT_LE(out.size(), 1u);
    if (out.empty()) return None{};
    if (auto* d = dynamic_cast<CDoublePacket*>(out[0].get())) return d->Value();
    if (auto* s = dynamic_cast<CStringPacket*>(out[0].get())) return s->GetString();
    return None{};
}

// Results are compared as text, so a NaN result matches a NaN wanted value with the same sign,
// which comparing doubles with == never does.
std::string Show(const Value& v)
{
    if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    if (auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    return "nothing";
}

// The rig keeps the module so tests can call SetOperation and HasInterpreter on it between runs.
struct Rig {
    explicit Rig(const char* operation, bool parametric = false)
    {
        pugi::xml_node n = doc.append_child("parameters");
        // A null operation leaves the attribute out, so the module's default operation applies.
        if (operation) n.append_attribute("operation") = operation;
        if (parametric) n.append_attribute("parametric") = "1";
        module = new TNumcalc();
        rig = std::make_unique<CQueueRig>(module, n);
    }
    // "value1" is fed only when it is not None, so a parametric rig keeps its latched value.
    // "value2" is always fed, because each packet there triggers one computation.
    Value Run(const Value& v1, const Value& v2)
    {
        if (!std::holds_alternative<None>(v1)) rig->Feed("value1", MakePacket(v1));
        rig->Feed("value2", MakePacket(v2));
        rig->Process();
        // Each "value2" packet must be consumed by one Process call.
        EXPECT_EQ(rig->Waiting("value2"), 0);
        return Read(rig->Take("value"));
    }
    pugi::xml_document doc;
    TNumcalc* module;
    std::unique_ptr<CQueueRig> rig;
};

}  // namespace

TEST(Numcalc, OperationTable)
{
    using S = std::string;
    // Each case gives an operation (null for the default), the two operands, the wanted result
    // (None: nothing sent) and whether this run must raise a report.
    struct {
        const char* operation;
        Value v1, v2, want;
        bool reported;
    } cases[] = {
        {nullptr, 2.0, 3.0, 5.0, false},  // the default "value1+value2"
        {"=", 4.0, 4.0, 4.0, false},
        {"=", 4.0, 5.0, None{}, false},
        {"=", S("4"), 4.0, None{}, true},
        {"|", 5.9, 2.2, 7.0, false},
        {"&", 6.0, 3.0, 2.0, false},
        {"&", -1.5, 3.0, 3.0, false},
        {"&", kNaN, 3.0, None{}, true},
        {"|", 1.0, 3e9, None{}, true},  // beyond a 32-bit integer
        {"!=", S("abc"), S("abd"), 1.0, false},
        {"!=", 2.0, 2.0, 0.0, false},
        {"!=", S("abc"), 2.0, None{}, true},
        {"content", S("Hz"), S("1 GHz"), 1.0, false},
        {"content", S(""), S("x"), 1.0, false},
        {"content", S("kHz"), S("1 GHz"), 0.0, false},
        {"content", 1.0, S("1"), None{}, true},
        {"trim", S(" \ttext\r\n"), 0.0, S("text"), false},
        {"trim", 1.0, 0.0, None{}, true},
        {"units", S("Hz"), 1500000.0, S(CalcOptimalValueString(1500000.0, "Hz")), false},
        {"units", S("Hz"), S("x"), None{}, true},
        {"log2", 8.0, 0.0, 3.0, false},
        {"log2", S("8"), 0.0, None{}, true},
        {"log10", 100.0, std::vector<double>{1, 2}, 2.0, false},  // a vector only triggers
        {"floor", -1.5, 0.0, -2.0, false},
        {"ceil", -1.5, 0.0, -1.0, false},
        {"round", 2.0, 3.14159, round_to(3.14159, 2, drmHalfAwayFromZero), false},
        {"roundf", -2.0, 2.125, round_to(2.125, -2, drmHalfEven), false},
        {"round", kInf, 3.0, None{}, true},
        {"max", 3.0, 3.0, 3.0, false},
        // NaN stays NaN from either side, as numpy's maximum and minimum give it.
        {"max", 3.0, kNaN, kNaN, false},
        {"max", kNaN, 3.0, kNaN, false},
        {"min", -3.0, kNaN, kNaN, false},
        {"min", kNaN, -3.0, kNaN, false},
        {"or", 0.0, 1.0, 1.0, false},
        {"and", 0.0, 1.0, 0.0, false},
        {"lt", 1.0, 2.0, 1.0, false},
        {"gt", 1.0, 2.0, 0.0, false},
        {"le", 2.0, 2.0, 1.0, false},
        {"ge", 1.0, 2.0, 0.0, false},
        {"t", 7.0, 1.0, 7.0, false},
        {"value1*2", S("x"), 1.0, None{}, true},
        {"value1 +", 1.0, 1.0, 1.0, true},  // no compiled expression: reported, the number passes on
        {"interpreter", 1.0, 1.0, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation ? c.operation : "(default)");
        Rig r(c.operation);
        // The report count is taken after the rig is built, so only reports raised by the run
        // count.
        const unsigned long before = AssertReportCount();
        const Value got = r.Run(c.v1, c.v2);
        EXPECT_EQ(Show(got), Show(c.want));
        EXPECT_EQ(AssertReportCount() > before, c.reported);
        // In a non-parametric rig, the "value1" packet is consumed as well.
        EXPECT_EQ(r.rig->Waiting("value1"), 0);
    }
}

TEST(Numcalc, ParametricLatchesValue1)
{
    {
        Rig r("t", true);
        r.rig->Feed("value1", 5.0);
        r.rig->Process();
        EXPECT_EQ(Show(Read(r.rig->Take("value"))), Show(5.0));  // sent at once
        EXPECT_EQ(Show(r.Run(None{}, 1.0)), Show(5.0));         // and again for every "value2"
    }
    {
        // Two "value2" packets are each formatted with the one latched unit text, without feeding
        // "value1" again.
        Rig r("units", true);
        r.rig->Feed("value1", new CStringPacket("Hz"));
        EXPECT_EQ(Show(r.Run(None{}, 2e3)), Show(CalcOptimalValueString(2e3, "Hz")));
        EXPECT_EQ(Show(r.Run(None{}, 3e6)), Show(CalcOptimalValueString(3e6, "Hz")));
    }
}

TEST(Numcalc, NoCompiledExpressionReportsOnceAndPassesTheNumberOn)
{
    // "value1 +" does not compile, so no interpreter is set up.
    Rig r("value1 +");
    const unsigned long before = AssertReportCount();
    // The number goes on unchanged, so that a module waiting for it downstream still gets it.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Show(r.Run(1.0, 2.0)), Show(2.0));
    EXPECT_EQ(Show(r.Run(std::string("Hz"), 5.0)), Show(0.0));  // beside a text the number is 0
    // One report covers all four runs.
    EXPECT_EQ(AssertReportCount(), before + 1);
    // A valid expression compiles into an interpreter, and an empty operation drops it again.
    r.module->SetOperation("value1-value2");
    EXPECT_EQ(Show(r.Run(1.0, 2.0)), Show(-1.0));
    EXPECT_TRUE(r.module->HasInterpreter());
    r.module->SetOperation("");
    EXPECT_FALSE(r.module->HasInterpreter());
    // A decimal comma would split the expression in two and give the last one's result (4 and 1 gave 6):
    // the expression is refused, and the number on "value2" passes on.
    Rig comma("value1*0,5+value2");
    // The count is taken after the rig is built, so the refusal is reported on the first run, not
    // at construction.
    const unsigned long refused = AssertReportCount();
    EXPECT_EQ(Show(comma.Run(4.0, 1.0)), Show(1.0));
    EXPECT_EQ(AssertReportCount(), refused + 1);
}
