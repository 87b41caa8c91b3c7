// Typed numbers: the first byte picks the field's units and shown power of ten, the rest is the text.
// Every text is refused or read to a finite value (a blank one to NaN); a comma reads as a point; a plain
// decimal reads as the C library reads it; a value read reads back from its shortest exact spelling; a
// prefix the units name reads as that power of ten, whatever the field shows.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "TypedNumber.h"

namespace {

constexpr const char* kUnits[] = {"", "Гц", "дБ", "дБм", "с", "V", "Ом"};
constexpr int kShown[] = {0, -15, -12, -9, -6, -3, 3, 6, 9, 12};

// The SI prefixes as users write them, apart from the reader's own table.
struct SPrefix {
    const char* latin;
    const char* cyrillic;
    int exponent;
};
constexpr SPrefix kSI[] = {{"f", "ф", -15}, {"p", "п", -12}, {"n", "н", -9}, {"u", "мк", -6}, {"µ", "мк", -6},
                           {"m", "м", -3},  {"k", "к", 3},    {"M", "М", 6},  {"G", "Г", 9},    {"T", "Т", 12}};

bool Same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// "-12.5e3" and the like, ASCII only, nothing after it.
bool PlainDecimal(const std::string& t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == start || i - start > 6) return false;
    }
    return i == t.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096) return 0;
    const std::string units = kUnits[data[0] % std::size(kUnits)];
    const int shown = kShown[(data[0] / std::size(kUnits)) % std::size(kShown)];
    const std::string text(fuzz::Text(data + 1, size - 1));

    double value = 12345.0;
    const bool read = ReadTypedNumber(text, units, shown, value);
    if (!read) {
        FUZZ_CHECK(value == 12345.0);  // a refusal leaves the value alone
    } else {
        FUZZ_CHECK(std::isfinite(value) || std::isnan(value));
        if (std::isnan(value)) {
            FUZZ_CHECK(text.find_first_of("0123456789") == std::string::npos);
        }
    }

    // The same text with its commas as points reads the same.
    std::string pointed = text;
    for (char& c : pointed)
        if (c == ',') c = '.';
    double v2 = 12345.0;
    FUZZ_CHECK(ReadTypedNumber(pointed, units, shown, v2) == read);
    if (read) FUZZ_CHECK(Same(v2, value));

    // A plain decimal in a field that shows base units is the nearest double, as strtod rounds it.
    if (shown == 0 && PlainDecimal(pointed)) {
        errno = 0;
        const double c = std::strtod(pointed.c_str(), nullptr);
        if (std::isfinite(c) && (c == 0 || std::fabs(c) >= 2.2250738585072014e-308) && errno != ERANGE) {
            FUZZ_CHECK(read && value == c);
        }
    }

    if (read && std::isfinite(value)) {
        // The value read back from its shortest exact spelling, as base units and with the units named.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        double back = 0;
        FUZZ_CHECK(ReadTypedNumber(buf, units, 0, back) && back == value);
        if (!units.empty()) {
            back = 0;
            FUZZ_CHECK(ReadTypedNumber(std::string(buf) + " " + units, units, shown, back) && back == value);
        }
        // Named with a prefix, the number counts in that power of ten, not in the one the field shows.
        if (!units.empty() && !IsLogarithmicUnit(units) && std::fabs(value) < 1e250 && std::fabs(value) > 1e-250) {
            const std::size_t k = size + data[size - 1];
            const SPrefix& pick = kSI[k % std::size(kSI)];
            std::snprintf(buf, sizeof buf, "%.17e", value);
            char* e = std::strchr(buf, 'e');
            FUZZ_CHECK(e != nullptr);
            const int exponent = std::atoi(e + 1) - pick.exponent;
            *e = '\0';
            // The same decimal digits with the exponent moved into the prefix: the same double.
            const std::string typed = std::string(buf) + "e" + std::to_string(exponent) + " " +
                                      (k % 2 ? pick.latin : pick.cyrillic) + units;
            double scaled = 0;
            FUZZ_CHECK(ReadTypedNumber(typed, units, shown, scaled) && scaled == value);
        }
    }
    return 0;
}
