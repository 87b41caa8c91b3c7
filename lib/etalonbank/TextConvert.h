#pragma once
#include <string>

#include "TextHelpers.h"  // WideToUtf8, Utf8ToWide, Utf8Length

// Texts cross the library's boundary as wchar_t (UTF-32 on Linux) and live inside as UTF-8.

// ASCII case-insensitive comparison.
bool EqualNoCase(const std::string& a, const char* b);
// Copies the text with its terminating zero; a text that does not fit is cut (still terminated) and the
// result is EBK_ERROR_BUFFER_TOO_SMALL.
int CopyToBuffer(const std::wstring& text, wchar_t* buffer, int bufferSize);
