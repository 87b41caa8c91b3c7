#include "TextConvert.h"

#include <cstring>

#include "Etalonbank.h"

namespace {

bool IsScalarValue(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at text[i]; false for a malformed, overlong or out-of-range sequence.
bool DecodeUtf8(const std::string& text, size_t& i, char32_t& c)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    int extra;
    char32_t minimum;
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, c = b0 & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || !IsScalarValue(c)) return false;
    i += extra + 1;
    return true;
}

}  // namespace

bool WideToUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    if (!text) return true;
    for (const wchar_t* p = text; *p; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        if (!IsScalarValue(c)) return false;
        AppendUtf8(c, out);
    }
    return true;
}

bool Utf8ToWide(const std::string& text, std::wstring& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        if (!DecodeUtf8(text, i, c)) return false;
        out += static_cast<wchar_t>(c);
    }
    return true;
}

size_t Utf8Length(const std::string& text)
{
    size_t n = 0;
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

bool EqualNoCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int CopyToBuffer(const std::wstring& text, wchar_t* buffer, int bufferSize)
{
    if (!buffer || bufferSize <= 0) return EBK_ERROR_INVALID_ARGUMENT;
    size_t room = static_cast<size_t>(bufferSize) - 1;
    size_t n = text.size() < room ? text.size() : room;
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
    return n == text.size() ? EBK_OK : EBK_ERROR_BUFFER_TOO_SMALL;
}
