#pragma once
#include <cstddef>
#include <string>
#include <string_view>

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

// The system's reason for an errno value in the user's words (Russian, through the catalogue).
std::string SystemReasonText(int err);

// The n-th field (from 0) of text split at sep; "" when empty or missing.
std::string GetField(const std::string& text, char sep, unsigned n);
// The number of fields of text split at sep: the number of separators + 1.
unsigned GetFieldCount(const std::string& text, char sep);
// Each field of text split at sep, in order and in one pass, as GetField gives them (a list read field by
// field with GetField takes time quadratic in its length); stops early when `take` returns false.
template <typename Take>
void ForEachField(std::string_view text, char sep, Take&& take)
{
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find(sep, from);
        if (!take(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from))) return;
        if (end == std::string_view::npos) return;
        from = end + 1;
    }
}

// UTF-8 and wchar_t texts (UTF-32 on Linux), as the kit library and its callers exchange them.
// The checked forms return false for a code point that is not a Unicode scalar value or for bytes that are
// not well-formed UTF-8; the plain forms put U+FFFD in place of what cannot be converted.
bool WideToUtf8(const wchar_t* text, std::string& out);
bool Utf8ToWide(const std::string& text, std::wstring& out);
std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const std::string& text);
// Characters (code points) of UTF-8 text, and the text cut to at most that many characters.
std::size_t Utf8Length(const std::string& text);
std::string Utf8Left(const std::string& text, std::size_t characters);
// Checks that the whole text is well-formed UTF-8 without converting or copying any of it, and gives in
// bytes the length of its first `characters` characters (the whole text when it is shorter); false, bytes
// untouched, when it is not UTF-8.
bool Utf8PrefixBytes(std::string_view text, std::size_t characters, std::size_t& bytes);
