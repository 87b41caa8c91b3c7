/*
 * Reads a comma-separated list of "Γ@d" pairs into SReflection values and sums their round-trip
 * phasors into S11.
 */
#include "ReflectionsDut.h"

#include <XmlHelpers.h>

#include <cmath>
#include <numbers>

bool ParseReflections(const std::string& text, std::vector<SReflection>& out, std::string* error)
{
    std::vector<SReflection> list;
    std::size_t pos = 0;
    // Using <= lets an empty text or a trailing comma produce an empty last item, which fails the
    // Γ@distance check.
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const std::size_t at = item.find('@');
        SReflection r;
        if (at == std::string::npos || !TextToDouble(item.substr(0, at), r.gamma) ||
            !TextToDouble(item.substr(at + 1), r.distance) || !std::isfinite(r.gamma) || !std::isfinite(r.distance) ||
            r.distance < 0) {
            if (error) *error = "dut_reflections: \"" + item + "\" is not Γ@distance";
            return false;
        }
        list.push_back(r);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    if (list.empty()) {
        if (error) *error = "dut_reflections: empty";
        return false;
    }
    // out is replaced only after every item has parsed, so a failure leaves it as it was.
    out = std::move(list);
    return true;
}

std::complex<double> ReflectionsS11(const std::vector<SReflection>& reflections, double frequency)
{
    constexpr double c0 = 299792458.0;
    std::complex<double> s;
    for (const SReflection& r : reflections)
        s += r.gamma * std::polar(1.0, -4.0 * std::numbers::pi * frequency * r.distance / c0);
    return s;
}
