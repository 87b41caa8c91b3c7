#pragma once
#include <cstddef>
#include <string>

// Small text, path and file helpers of the calibration code.

std::string TrimLeft(const std::string& text, const char* set = " \t\r\n");
std::string TrimRight(const std::string& text, const char* set = " \t\r\n");
std::string Trim(const std::string& text, const char* set = " \t\r\n");

// Equal but for the case of ASCII letters; false when either is missing.
bool EqualNoCase(const char* a, const char* b);

namespace stdex {
// The value written in the radix (2..36); negative values get a '-' in radix 10, as itoa does, and are
// written as their unsigned 32-bit form in other radixes.
std::string itos(int value, int radix = 10);
}  // namespace stdex

std::string GetFileTitle(const std::string& path);      // name without folder and extension
std::string GetFileExtension(const std::string& path);  // extension without its dot; "" when none
std::string GetFileNameOnly(const std::string& path);   // title + "." + extension

// The n-th field (from 0) of text split at sep; "" when empty or missing.
std::string GetField(const std::string& text, char sep, unsigned n);
unsigned GetFieldCount(const std::string& text, char sep);

// 0 for a kit-library result of 0 or more; for a negative one shows the library's description in an error
// box (caption "Ошибка") and returns -1.
int CheckKitResult(int code);

// A new temporary file holding exactly the bytes given; its full name, or "" when it could not be made
// (reported). The caller deletes it.
std::string CreateTmpFile(const char* buffer, std::size_t size, const char* prefix);

// UTF-8 and wide texts of the kit library.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const wchar_t* text);
