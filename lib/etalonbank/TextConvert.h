#pragma once
#include <string>

// Texts cross the library's boundary as wchar_t (UTF-32 on Linux) and live inside as UTF-8.

// False for a code point that is not a Unicode scalar value (a surrogate, above U+10FFFF).
bool WideToUtf8(const wchar_t* text, std::string& out);
// False for a byte sequence that is not well-formed UTF-8.
bool Utf8ToWide(const std::string& text, std::wstring& out);
// Code points of well-formed UTF-8.
size_t Utf8Length(const std::string& text);
// ASCII case-insensitive comparison.
bool EqualNoCase(const std::string& a, const char* b);
// Copies the text with its terminating zero; a text that does not fit is cut (still terminated) and the
// result is EBK_ERROR_BUFFER_TOO_SMALL.
int CopyToBuffer(const std::wstring& text, wchar_t* buffer, int bufferSize);
