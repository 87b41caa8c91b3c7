#pragma once
// The program's one reading of a number a user typed (a field, a dialog, a property page): a sign, digits
// with a decimal comma or point (a space between groups of three digits before it is a thousands
// separator: "15 000"), an optional exponent, then nothing (the number counts in 10^shownExponent of the
// unit), the unit, or a unit prefix with or without the unit ("1,5 ГГц", "2 к", "3 n", "500 mV"). The
// decimal is read once with the prefix as a power of ten, so the value is the nearest double of what was
// written. Logarithmic units (dB, dBm) take no prefix. Text is UTF-8.
#include <string>
#include <string_view>

struct STypedPrefix {
    int exponent;
    const char* cyrillic;
    const char* latin;
    const char* other;  // a further spelling read, never shown (or null)
};

// The unit prefixes from femto to tera, in order.
const STypedPrefix* TypedPrefixes(int& count);
// A decibel unit ("дБ", "дБм", "dB", "dBm" ...): its numbers take no prefix.
bool IsLogarithmicUnit(std::string_view units);
// False when the text is no such number (or the number lies beyond the doubles); an empty or blank text
// reads as NaN and true.
bool ReadTypedNumber(std::string_view text, std::string_view units, int shownExponent, double& value);
