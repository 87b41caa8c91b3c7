// Packing of the element table into device parameters, the setting conversions and the unit conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <UnitConvert.h>

#include "PresetorElements.h"

using namespace presetor;

namespace {
SControlParam El(int element, double value, int mask = -1, double multiplier = 1, bool isSigned = false)
{
    SControlParam p;
    p.element = element;
    p.value = value;
    p.mask = mask;
    p.multiplier = multiplier;
    p.isSigned = isSigned;
    return p;
}
}  // namespace

TEST(PresetorElements, PackingAndDecoding)
{
    // Two fields of one 32-bit value: 5 in the low nibble, 3 in the next one.
    std::vector<SControlParam> t = {El(0, 5, 15), El(0, 3, 240, 16)};
    auto p = BuildParameter(t, 88, MI_SET, 1, 4, 0, 7);
    EXPECT_EQ(p->Value(0), 53);
    EXPECT_EQ(p->Head()->FlagA, 7);
    EXPECT_EQ(p->ParameterID(), 88);
    EXPECT_EQ(DecodeElement(*p, t[0]), 5);
    EXPECT_EQ(DecodeElement(*p, t[1]), 3);
    // A field's value with bits outside its mask sets them too: the mask only clears the old bits.
    std::vector<SControlParam> wide = {El(0, 0xF, 0x0F), El(0, 0x1F, 0x0F)};
    EXPECT_EQ(BuildParameter(wide, 88, MI_SET, 1, 4, 0, 1)->Value(0), 0x1F);
    // Elements at 0, 0 and 2: three values, index 1 left 0.
    std::vector<SControlParam> gap = {El(0, 1), El(0, 2), El(2, 3)};
    EXPECT_EQ(ElementCount(gap), 3u);
    auto g = BuildParameter(gap, 88, MI_SET, 3, 8, 2, 3);
    EXPECT_EQ(g->Value(0), 2);
    EXPECT_EQ(g->Value(1), 0);
    EXPECT_EQ(g->Value(2), 3);
    EXPECT_EQ(ElementCount({}), 0u);
    // A read with a get count of 0 has no values.
    EXPECT_EQ(BuildParameter(gap, 88, MI_GET, 0, 8, 2, 0)->ValuesCount(), 0);
}

TEST(PresetorElements, SignAndWidthRules)
{
    CDevParameter a(88, 1, 2, 0, MI_SET);
    a.SetValue(0, 65535);
    EXPECT_EQ(GetParameterValueTemp(a, 0, true), -1);
    EXPECT_EQ(GetParameterValueTemp(a, 0, false), 65535);
    // Bytes without magnitude (head byte 9) narrow the unsigned width.
    a.HeadBytes()[9] = 1;
    EXPECT_EQ(GetParameterValueTemp(a, 0, false), 255);
    // Floating-point values keep their sign whatever the element says.
    CDevParameter f(88, 1, 8, 2, MI_SET);
    f.SetValue(0, -3.5);
    EXPECT_EQ(GetParameterValueTemp(f, 0, false), -3.5);
    // Past the packet: reported, 0, nothing read.
    EXPECT_EQ(GetParameterValueTemp(f, 1, false), 0);
    EXPECT_EQ(GetParameterValueTemp(f, -1, true), 0);
    // An answer with fewer values leaves the elements beyond it unchanged.
    std::vector<SControlParam> t = {El(0, 1), El(1, 9)};
    SetControlValues(t, f);
    EXPECT_EQ(t[0].value, -3.5);
    EXPECT_EQ(t[1].value, 9);
}

TEST(PresetorElements, ParseIntegerAndConversions)
{
    const struct {
        const char* text;
        std::int32_t value;
    } masks[] = {{"0xF0", 240}, {"0xf0", 240}, {"12", 12}, {"-3", -3}, {"abc", 0},   {"", 0},
                 {"x12y", 12},  {"0x", 0},     {"0xFFFFFFFF", -1},    {"4294967297", 1}, {"99999999999999999999", 1661992959}};
    for (const auto& m : masks) EXPECT_EQ(ParseInteger(m.text), m.value) << m.text;

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        std::int32_t trunc, low;
    } nums[] = {{nan, 0, 0},       {inf, 2147483647, 0},  {-inf, -2147483647 - 1, 0}, {3.9, 3, 3},
                {-3.9, -3, -3},    {4294967295.0, 2147483647, -1}, {1e20, 2147483647, 1661992960}};
    for (const auto& n : nums) {
        EXPECT_EQ(TruncToInt32(n.v), n.trunc) << n.v;
        EXPECT_EQ(LowBits32(n.v), n.low) << n.v;
    }
}

TEST(PresetorElements, PlainConvert)
{
    const struct {
        const char* from;
        const char* to;
        double value, expected;
    } cases[] = {{"V", "mV", 0.5, 500},        {"мВ", "В", 250, 0.25},       {"МГц", "Гц", 1.5, 1.5e6},
                 {"Гц", "ГГц", 2e9, 2},        {"dBm", "mW", 0, 1},          {"mW", "dBm", 10, 10},
                 {"dBm", "V", 10, std::sqrt(0.01 * 50)}, {"W", "W", 3, 3},   {"V", "dBm", std::sqrt(0.001 * 50), 0},
                 {"Гц", "dBm", 7, 7},          {"furlong", "V", 4, 4}};
    for (const auto& c : cases) EXPECT_NEAR(PlainConvert(c.from, c.to, c.value, 50), c.expected, 1e-9) << c.from << c.to;
    // Through another impedance.
    EXPECT_NEAR(PlainConvert("dBm", "V", 10, 75), std::sqrt(0.01 * 75), 1e-12);
}
