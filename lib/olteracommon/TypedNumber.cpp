/*
 * Turns a number typed by a user, with an optional decimal prefix and unit, into a double.
 * ReadTypedNumber trims ASCII and Unicode spaces. It builds an ASCII copy of the sign, the digits
 * and one decimal point, reads an optional exponent, and checks any remaining suffix against the
 * unit and the prefix table. The total power of ten becomes an "e" exponent on that copy, so
 * from_chars rounds only once. Empty text yields NaN and success; on failure `value` is left
 * untouched.
 */
#include "TypedNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Each entry holds a power of ten, a Cyrillic and a Latin spelling, and an optional alternative
// (micro also accepts "u"). There is no entry for exponent 0.
constexpr STypedPrefix kPrefixes[] = {
    {-15, "ф", "f", nullptr}, {-12, "п", "p", nullptr}, {-9, "н", "n", nullptr}, {-6, "мк", "µ", "u"},
    {-3, "м", "m", nullptr},  {3, "к", "k", nullptr},   {6, "М", "M", nullptr},  {9, "Г", "G", nullptr},
    {12, "Т", "T", nullptr},
};

// The bounds check lets the callers look ahead past the end safely.
bool Digit(std::string_view t, std::size_t i)
{
    return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

// The length of a space at i (ASCII, no-break, narrow no-break or thin), 0 for none.
std::size_t Space(std::string_view t, std::size_t i)
{
    if (i >= t.size()) return 0;
    if (t[i] == ' ') return 1;
    for (std::string_view s : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"})
        if (t.substr(i, s.size()) == s) return s.size();
    return 0;
}

std::string_view Trim(std::string_view t)
{
    for (;;) {
        if (!t.empty() && (t.front() == '\t' || t.front() == '\r' || t.front() == '\n')) {
            t.remove_prefix(1);
        } else if (const std::size_t n = Space(t, 0)) {
            t.remove_prefix(n);
        } else {
            break;
        }
    }
    for (;;) {
        // Trailing ASCII spaces are handled here because Space only matches forward from a
        // position.
        if (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) {
            t.remove_suffix(1);
            continue;
        }
        bool cut = false;
        for (std::string_view s : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"})
            if (t.size() >= s.size() && t.substr(t.size() - s.size()) == s) {
                t.remove_suffix(s.size());
                cut = true;
            }
        // Stops only after a pass that removes none of the three multibyte spaces.
        if (!cut) break;
    }
    return t;
}

}  // namespace

// Sets count to the table size, currently 9.
const STypedPrefix* TypedPrefixes(int& count)
{
    count = static_cast<int>(std::size(kPrefixes));
    return kPrefixes;
}

bool IsLogarithmicUnit(std::string_view units)
{
    // A prefix match, so "dBm" also counts as logarithmic.
    return units.starts_with("дБ") || units.starts_with("dB");
}

bool ReadTypedNumber(std::string_view text, std::string_view units, int shownExponent, double& value)
{
    const std::string_view t = Trim(text);
    if (t.empty()) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::size_t i = 0;
    std::string number;
    // '+' is dropped because std::from_chars rejects a leading plus; '-' is kept.
    if (t[i] == '+' || t[i] == '-') {
        if (t[i] == '-') number += '-';
        ++i;
    }
    bool digits = false, separator = false;
    while (i < t.size()) {
        if (Digit(t, i)) {
            number += t[i++];
            digits = true;
        } else if ((t[i] == '.' || t[i] == ',') && !separator) {
            number += '.';
            separator = true;
            ++i;
        } else if (const std::size_t s = Space(t, i); s && digits && !separator && Digit(t, i + s) &&
                                                      Digit(t, i + s + 1) && Digit(t, i + s + 2) && !Digit(t, i + s + 3)) {
            // A space is accepted only after digits, before the decimal point and before exactly
            // three digits: "12 345" gives 12345, while at "12 3456" the number ends and the
            // suffix " 3456" fails.
            i += s;  // a thousands separator
        } else {
            break;
        }
    }
    // A lone sign or separator fails.
    if (!digits) return false;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) negative = t[j++] == '-';
        const std::size_t start = j;
        long long e = 0;
        // Clamping keeps long digit strings from overflowing long long.
        for (; Digit(t, j); ++j) e = std::min(e * 10 + (t[j] - '0'), 1000000LL);  // far beyond any double
        if (j > start) {  // "5 e" is not an exponent; leave it to the unit check
            exponent = negative ? -e : e;
            i = j;
        }
    }
    const std::string_view suffix = Trim(t.substr(i));
    // Without a suffix the number is scaled by the displayed exponent: with shownExponent 3, "2.5"
    // reads as 2.5e3 = 2500.
    int prefix = shownExponent;
    if (!suffix.empty()) {
        // The bare unit means no prefix: with units "Hz", "5 Hz" gives 5.
        bool known = suffix == units;
        if (known) prefix = 0;
        for (const STypedPrefix& p : kPrefixes) {
            // Logarithmic units take no prefix, so any suffix other than the unit itself fails.
            if (known || IsLogarithmicUnit(units)) break;
            for (const char* name : {p.cyrillic, p.latin, p.other}) {
                if (!name) continue;
                const std::string_view spelled(name);
                // Accepts the prefix alone ("k") or immediately followed by the unit ("kHz"). The
                // length test rules out anything between them, so "3 kHz" gives 3e3.
                if (suffix == spelled ||
                    (!units.empty() && suffix.size() == spelled.size() + units.size() && suffix.starts_with(spelled) &&
                     suffix.ends_with(units))) {
                    prefix = p.exponent;
                    known = true;
                    break;
                }
            }
        }
        if (!known) return false;
    }
    // One reading of the whole decimal: the nearest double of what was written, prefix included.
    number += "e" + std::to_string(exponent + prefix);
    double parsed = 0.0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // Rejects out-of-range results such as "1e400", as well as partial reads.
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}
