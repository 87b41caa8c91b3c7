#pragma once
#include <string>

// Small text helpers shared by the calibration engine and the plug-ins.

// The text without the leading (TrimLeft), trailing (TrimRight) or both (Trim) characters of the set.
std::string TrimLeft(const std::string& text, const char* set = " \t\r\n");
std::string TrimRight(const std::string& text, const char* set = " \t\r\n");
std::string Trim(const std::string& text, const char* set = " \t\r\n");

namespace stdex {
// The value written in the radix (2..36); negative values get a '-' in radix 10, as itoa does, and are
// written as their unsigned 32-bit form in other radixes.
std::string itos(int value, int radix = 10);
}  // namespace stdex

// The n-th field (from 0) of text split at sep; "" when empty or missing.
std::string GetField(const std::string& text, char sep, unsigned n);
// The number of fields of text split at sep: the number of separators + 1.
unsigned GetFieldCount(const std::string& text, char sep);
