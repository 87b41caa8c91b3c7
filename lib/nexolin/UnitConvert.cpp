/*
 * Converts a value between two unit texts by reading each text in every possible way as a prefix
 * and a base, then trying the pairs of readings in order until one converts. Readings with the
 * same base scale by their prefix factors; watts, volts and dBm convert through the power in the
 * impedance. A pair with no matching readings keeps the value and is logged once per pair.
 */
#include "UnitConvert.h"

#include <cmath>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <FormatArgs.h>
#include <Log.h>

namespace {

enum EBase { ubUnknown, ubWatt, ubVolt, ubDbm, ubOther };

struct SUnit {
    EBase base = ubUnknown;
    std::string other;  // the base text of any other unit ("Гц", "s")
    double factor = 1;  // the prefix
};

bool StartsWith(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

// Every reading of the text as a prefix and a base ("Гц" is hertz, or giga- of "ц"); the whole text first.
std::vector<SUnit> Parse(const std::string& text)
{
    std::vector<SUnit> out;
    if (text == "dBm" || text == "дБм") {
        SUnit u;
        u.base = ubDbm;
        out.push_back(u);
        return out;
    }
    static const std::pair<const char*, double> kPrefixes[] = {
        {"", 1},      {"p", 1e-12}, {"п", 1e-12}, {"n", 1e-9}, {"н", 1e-9}, {"u", 1e-6}, {"µ", 1e-6},
        {"мк", 1e-6}, {"m", 1e-3},  {"м", 1e-3},  {"k", 1e3},  {"к", 1e3},  {"M", 1e6}, {"М", 1e6},
        {"G", 1e9},   {"Г", 1e9},   {"T", 1e12},  {"Т", 1e12}};
    for (const auto& p : kPrefixes) {
        const std::string prefix = p.first;
        // The empty prefix comes first, so the whole text is read as a base first; a text equal to
        // a prefix gives no reading. "мкВ" gives "мкВ" (other), "мк"+"В" (volts) and "м"+"кВ"
        // (other).
        if (!StartsWith(text, prefix) || text.size() == prefix.size()) continue;
        SUnit u;
        u.factor = p.second;
        u.other = text.substr(prefix.size());
        if (u.other == "W" || u.other == "Вт")
            u.base = ubWatt;
        else if (u.other == "V" || u.other == "В")
            u.base = ubVolt;
        else
            u.base = ubOther;
        out.push_back(u);
    }
    return out;
}

// Power in watts of a value in the unit.
bool ToWatts(const SUnit& u, double v, double r, double& w)
{
    switch (u.base) {
    case ubWatt: w = v * u.factor; return true;
    // V² / R loses the sign; FromWatts gets it back from the value passed in.
    case ubVolt: w = (v * u.factor) * (v * u.factor) / r; return true;
    // The prefix is ignored for dBm: 0 dBm is 1 mW, 10 dBm is 10 mW.
    case ubDbm: w = 1e-3 * std::pow(10.0, v / 10.0); return true;
    default: return false;
    }
}

bool FromWatts(const SUnit& u, double w, double r, double v, double& out)
{
    switch (u.base) {
    case ubWatt: out = w / u.factor; return true;
    // 1 W in 50 Ω gives sqrt(50) ≈ 7.07 V, carrying the sign of v.
    case ubVolt: out = std::copysign(std::sqrt(w * r), v) / u.factor; return true;
    case ubDbm: out = 10.0 * std::log10(w / 1e-3); return true;
    default: return false;
    }
}

void LogUnknownOnce(const std::string& from, const std::string& to)
{
    static std::mutex m;
    static std::set<std::pair<std::string, std::string>> seen;
    {
        std::lock_guard<std::mutex> g(m);
        // The pair is recorded under the lock; a pair already seen returns, and the log is written
        // after the lock is released.
        if (!seen.insert({from, to}).second) return;
    }
    LogEvent(FormatArgs("Неизвестное преобразование единиц: \"%0\" в \"%1\"", from.c_str(), to.c_str()));
}

}  // namespace

double PlainConvert(const std::string& fromUnits, const std::string& toUnits, double value, double impedance)
{
    if (fromUnits == toUnits) return value;
    // A zero, negative, NaN or infinite impedance is replaced by 50 Ω.
    if (!(impedance > 0) || !std::isfinite(impedance)) impedance = 50.0;
    for (const SUnit& a : Parse(fromUnits))
        for (const SUnit& b : Parse(toUnits)) {
            // Other bases convert only to the same base text: for "МГц" to "Гц" the whole-text
            // reading "МГц" fails against "Гц", then "М"+"Гц" matches and gives value × 1e6.
            if (a.base == ubOther || b.base == ubOther) {
                if (a.base == b.base && a.other == b.other) return value * a.factor / b.factor;
                continue;
            }
            // dBm is logarithmic, so it is never scaled by factors and goes through watts instead.
            if (a.base == b.base && a.base != ubDbm) return value * a.factor / b.factor;
            // Across W, V and dBm through the power in the impedance; a voltage keeps its sign.
            double w = 0, out = value;
            // 1 V to dBm in 50 Ω: 0.02 W, 10·log10(20) ≈ 13.01 dBm. Only a volt source passes its
            // value's sign on; others pass 1, a positive sign.
            if (ToWatts(a, value, impedance, w) && FromWatts(b, w, impedance, a.base == ubVolt ? value : 1.0, out))
                return out;
        }
    LogUnknownOnce(fromUnits, toUnits);
    return value;
}
