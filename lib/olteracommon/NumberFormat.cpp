/*
 * Rounds doubles to a multiple of a power of ten with a chosen tie rule, and writes values with an
 * engineering prefix. round_to scales by 10^|digits|, rounds with RoundHalf and scales back;
 * CalcOptimalValueString picks the prefix from log10 and then checks the six-digit text again.
 */
#include "NumberFormat.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace {

double RoundHalf(double x, int mode)
{
    if (mode != drmHalfEven) return std::round(x);
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

std::string Number(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

}  // namespace

double round_to(double value, int digits, int mode)
{
    if (!std::isfinite(value) || value == 0) return value;
    if (digits > 308) return std::copysign(0.0, value);
    if (digits < -340) return value;
    const double scale = std::pow(10.0, std::abs(digits));
    // Worked case: 1234.5 with digits 2 gives 12.345, which rounds to 12 and comes back as 1200.
    const double scaled = digits < 0 ? value * scale : value / scale;
    // Beyond 2^52 a double holds whole numbers only: nothing is left to round.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return value;
    const double r = RoundHalf(scaled, mode);
    return digits < 0 ? r / scale : r * scale;
}

std::string CalcOptimalValueString(double value, const std::string& units, const std::string& separator)
{
    static const char* const prefixes[] = {"п", "н", "мк", "м", "", "к", "М", "Г", "Т"};
    constexpr int kUnity = 4;
    const std::string sep = separator.empty() ? std::string(" ") : separator;
    if (std::isnan(value)) return "NaN" + sep + units;
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf") + sep + units;

    int index = kUnity;
    double mantissa = value;
    if (value != 0) {
        // 0.0025: log10 is about -2.6, /3 is about -0.87, floor is -1, so index 3 ("м") and
        // mantissa 2.5.
        int exp3 = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3));
        // Beyond the table the prefix stays at "п" or "Т" and the mantissa grows or shrinks
        // instead.
        index = std::clamp(kUnity + exp3, 0, 8);
        mantissa = value / std::pow(1000.0, index - kUnity);
        // Six significant digits may round up to the next prefix (999.9999 k -> 1 M).
        double shown = 0;
        std::string t = Number(mantissa);
        std::from_chars(t.data(), t.data() + t.size(), shown);
        if (std::fabs(shown) >= 1000 && index < 8) {
            ++index;
            mantissa = value / std::pow(1000.0, index - kUnity);
        }
    }
    std::string unit = std::string(prefixes[index]) + units;
    std::string text = Number(mantissa);
    return unit.empty() ? text : text + sep + unit;
}
