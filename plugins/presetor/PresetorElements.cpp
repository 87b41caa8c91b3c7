/*
 * Converts between the element table and device parameters: doubles to 32-bit integers, text to
 * integers, and element values to and from parameter values. BuildParameter encodes the table into
 * a new parameter, scaling each value by its multiplier and merging masked elements into shared
 * values. SetControlValues decodes an answer back through DecodeElement and GetParameterValueTemp,
 * which reverse the scaling and masking and fix the sign by element width.
 */
#include "PresetorElements.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <DevCommand.h>
#include <PluginServices.h>

namespace presetor {

// Saturates instead of overflowing: NaN gives 0, values beyond the int32 range give its limits,
// others truncate toward zero.
std::int32_t TruncToInt32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Wraps instead of saturating: -1.5 truncates to -1, fmod keeps -1, adding 2^32 gives 4294967295,
// read back as -1; 4294967297 gives 1.
std::int32_t LowBits32(double v)
{
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    // Two's complement modulo 2^32 of the integer part, without an overflowing conversion.
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    const auto u = static_cast<std::uint32_t>(m);
    std::int32_t r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

// Skips leading characters up to a digit or '-', so "a=-12" gives -12 and "0x1F" gives 31; text
// without digits gives 0.
std::int32_t ParseInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9') && text[i] != '-') ++i;
    std::uint32_t v = 0;  // unsigned: long texts wrap instead of overflowing
    if (text.compare(i, 2, "0x") == 0) {
        for (i += 2; i < text.size(); ++i) {
            const char c = text[i];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else
                break;
            v = v * 16u + d;
        }
    } else {
        bool negative = false;
        if (i < text.size() && text[i] == '-') {
            negative = true;
            ++i;
        }
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + unsigned(text[i] - '0');
        if (negative) v = 0u - v;
    }
    std::int32_t r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

// One past the highest element index, so several elements may share an index; negative indexes are
// ignored and an empty table gives 0.
unsigned ElementCount(const std::vector<SControlParam>& elements)
{
    unsigned n = 0;
    for (const SControlParam& e : elements)
        if (e.element >= 0 && unsigned(e.element) + 1 > n) n = unsigned(e.element) + 1;
    return n;
}

std::unique_ptr<CDevParameter> BuildParameter(const std::vector<SControlParam>& elements, int pid, int command,
                                              int count, int base, int fract, std::uint8_t flagA)
{
    if (count < 0) count = 0;
    auto prm = std::make_unique<CDevParameter>(pid, count, base, fract, command);
    if (std::uint8_t* data = prm->ValuesData())
        std::memset(data, 0, static_cast<std::size_t>(prm->BodyLength()) - 2);
    for (const SControlParam& e : elements) {
        // Elements whose index lies outside the count are skipped, so a negative count (clamped to
        // 0) encodes none.
        if (e.element < 0 || e.element >= count) continue;
        const double scaled = e.value * e.multiplier;
        if (e.mask == -1) {
            prm->SetValue(e.element, scaled);
        } else {
            // A masked element clears its mask bits in the value built so far and ORs in its own:
            // old 240, mask 15, scaled 5 gives 245, so table order decides overlaps.
            const std::int32_t old = LowBits32(prm->Value(e.element));
            const std::uint32_t bits = (std::uint32_t(old) & ~std::uint32_t(e.mask)) | std::uint32_t(LowBits32(scaled));
            prm->SetValue(e.element, static_cast<double>(bits));
        }
    }
    prm->Head()->FlagA = flagA;
    return prm;
}

double GetParameterValueTemp(const CDevParameter& answer, int index, bool isSigned, const char* module)
{
    if (!(index >= 0 && index < answer.ValuesCount())) {
        std::vector<std::uint8_t> bytes(answer.HeadBytes(), answer.HeadBytes() + CDevCommand::HeadLength());
        bytes.insert(bytes.end(), answer.Body(), answer.Body() + answer.BodyLength());
        AssertFunctionData(__DATE__, "Presetor", module && *module ? module : "TPresetor", "GetParameterValueTemp",
                           "index >= 0 && index < pPrm->ValuesCount()", __LINE__, bytes.data(), bytes.size());
        return 0;
    }
    double v = answer.Value(index);
    // The width rules belong to plain integers; floating-point and fixed-point values carry their sign.
    if (answer.ValueKind() != 0) return v;
    const int size = answer.ElementSize();
    if (isSigned) {
        const double half = std::ldexp(1.0, 8 * size - 1);
        if (v >= half) v -= 2 * half;
    } else if (v < 0) {
        const int bits = 8 * (size - (answer.HeadBytes()[9] & 15));
        if (bits > 0) v += std::ldexp(1.0, bits);
    }
    return v;
}

double DecodeElement(const CDevParameter& answer, const SControlParam& element, const char* module)
{
    double v = GetParameterValueTemp(answer, element.element, element.isSigned, module);
    // Undoes BuildParameter: raw 245, mask 15 gives 5, and a multiplier of 10 gives 0.5.
    if (element.mask != -1) v = static_cast<double>(std::uint32_t(LowBits32(v)) & std::uint32_t(element.mask));
    return v / element.multiplier;
}

void SetControlValues(std::vector<SControlParam>& elements, const CDevParameter& answer, const char* module)
{
    // Elements beyond the answer's values keep their previous value.
    for (SControlParam& e : elements)
        if (e.element >= 0 && e.element < answer.ValuesCount()) e.value = DecodeElement(answer, e, module);
}

}  // namespace presetor
