/*
 * Helpers for texts at the library's boundary: an ASCII case-insensitive match and a bounded,
 * terminated copy of a wide text into a caller's buffer.
 */
#include "TextConvert.h"

#include <cstring>

#include "Etalonbank.h"

bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded; bytes of a UTF-8 sequence stay as they are and must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int CopyToBuffer(const std::wstring& text, wchar_t* buffer, int bufferSize)
{
    if (!buffer || bufferSize <= 0) return EBK_ERROR_INVALID_ARGUMENT;
    // One slot is kept for the zero: bufferSize 4 with a 10-character text copies 3 and returns
    // EBK_ERROR_BUFFER_TOO_SMALL.
    size_t room = static_cast<size_t>(bufferSize) - 1;
    size_t n = text.size() < room ? text.size() : room;
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
    return n == text.size() ? EBK_OK : EBK_ERROR_BUFFER_TOO_SMALL;
}
