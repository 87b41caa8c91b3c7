/*
 * Plain string helpers: trimming, field splitting, integer formatting, errno texts, and
 * UTF-8/wchar_t conversion. The conversions rest on DecodeUtf8 and AppendUtf8 in the anonymous
 * namespace. The checked forms stop at the first bad unit and report false, while the plain forms
 * substitute U+FFFD and go on. Utf8Length and Utf8Left only look at lead bytes and do not
 * validate, while Utf8PrefixBytes validates the whole text.
 */
#include "TextHelpers.h"

#include <cerrno>
#include <cstring>

#include "Catalogue.h"
#include "FormatArgs.h"

std::string TrimLeft(const std::string& text, const char* set)
{
    // A null set removes nothing: find_first_not_of on an empty set gives 0 for any non-empty
    // text, so the text comes back whole.
    const std::size_t b = text.find_first_not_of(set ? set : "");
    return b == std::string::npos ? std::string() : text.substr(b);
}

std::string TrimRight(const std::string& text, const char* set)
{
    const std::size_t e = text.find_last_not_of(set ? set : "");
    return e == std::string::npos ? std::string() : text.substr(0, e + 1);
}

std::string Trim(const std::string& text, const char* set)
{
    return TrimRight(TrimLeft(text, set), set);
}

std::string stdex::itos(int value, int radix)
{
    if (radix < 2 || radix > 36)
        return std::string();
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    bool negative = false;
    unsigned long long v;
    // Negation goes through long long so INT_MIN does not overflow; other radixes take the value's
    // unsigned form, e.g. itos(-1, 16) gives ffffffff where unsigned is 32 bits.
    if (radix == 10 && value < 0) {
        negative = true;
        v = (unsigned long long)(-(long long)value);
    } else {
        v = (unsigned)value;
    }
    std::string s;
    // do/while so that zero still writes one digit.
    do {
        s.insert(s.begin(), digits[v % unsigned(radix)]);
        v /= unsigned(radix);
    } while (v);
    if (negative)
        s.insert(s.begin(), '-');
    return s;
}

// Walks past n separators, then takes the text up to the next one; e.g. GetField("a,,b", ',', 2)
// gives "b", and field 1 gives "" because a separator stands there.
std::string GetField(const std::string& text, char sep, unsigned n)
{
    std::size_t i = 0;
    unsigned passed = 0;
    while (passed < n && i < text.size()) {
        if (text[i] == sep)
            ++passed;
        ++i;
    }
    // Fewer separators than n, a last field that is empty (text ends at the separator), or an
    // empty field in the middle all give "".
    if (passed < n || i >= text.size() || text[i] == sep)
        return std::string();
    const std::size_t e = text.find(sep, i);
    return text.substr(i, e == std::string::npos ? std::string::npos : e - i);
}

unsigned GetFieldCount(const std::string& text, char sep)
{
    // Starts at 1, so an empty text counts as one field and "a;b;" as three.
    unsigned n = 1;
    for (char c : text)
        if (c == sep)
            ++n;
    return n;
}

namespace {

bool IsScalarValue(char32_t c)
{
    // Up to U+10FFFF, without the surrogate range.
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Both callers pass only scalar values, so the four-byte branch covers U+10000..U+10FFFF; e.g.
// U+00E9 gives C3 A9.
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
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& c)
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
    // The lead byte needs `extra` continuation bytes after it: a two-byte lead at the last
    // position leaves size - i = 1 and is refused.
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return false;
        c = (c << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms, e.g. C0 80 decodes to 0, below 0x80; surrogates and
    // values past U+10FFFF are refused too, and i moves only on success.
    if (c < minimum || !IsScalarValue(c)) return false;
    i += extra + 1;
    return true;
}

}  // namespace

bool WideToUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    if (!text) return true;
    // Stops at the first code point that is not scalar; out then holds the text converted before
    // it.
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

std::string WideToUtf8(const wchar_t* text)
{
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        AppendUtf8(IsScalarValue(c) ? c : U'\uFFFD', out);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        if (DecodeUtf8(text, i, c)) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'\uFFFD';
            // Skipping a single byte lets decoding resync on the next one: E2 28 A1 gives U+FFFD,
            // '(' and U+FFFD.
            ++i;
        }
    }
    return out;
}

size_t Utf8Length(const std::string& text)
{
    size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx); the text is not validated.
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

bool Utf8PrefixBytes(std::string_view text, size_t characters, size_t& bytes)
{
    size_t i = 0, n = 0, prefix = text.size();
    while (i < text.size()) {
        // prefix is taken when n reaches `characters`, before the next character decodes, and the
        // loop still runs to the end to validate; e.g. "aéb" with 2 gives 3 bytes.
        if (n == characters) prefix = i;
        char32_t c;
        if (!DecodeUtf8(text, i, c)) return false;
        ++n;
    }
    bytes = prefix;
    return true;
}

std::string Utf8Left(const std::string& text, size_t characters)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts at the lead byte of character number characters+1, so 0 gives an empty text; a
            // text with no more characters than that comes back whole.
            if (n == characters) return text.substr(0, i);
            ++n;
        }
    }
    return text;
}

// The system's reason in the user's words for the usual cases, its own text otherwise.
std::string SystemReasonText(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return TrSarvena("нет прав доступа");
    case ENOENT: return TrSarvena("нет такого файла или папки");
    case ENOTDIR: return TrSarvena("часть пути не является папкой");
    case EISDIR: return TrSarvena("это папка");
    case ENOSPC: return TrSarvena("на диске нет места");
    case EDQUOT: return TrSarvena("превышена дисковая квота");
    case EFBIG: return TrSarvena("файл слишком велик");
    case EROFS: return TrSarvena("файловая система только для чтения");
    case ELOOP: return TrSarvena("это символическая ссылка");
    case EIO: return TrSarvena("ошибка ввода-вывода");
    // What the file readers give for a path that is not a regular file (a device, a pipe, a folder's special).
    case EINVAL: return TrSarvena("это не обычный файл");
    default:
        // Any other value shows its number and the C library's text for it.
        return FormatArgs(TrSarvena("системная ошибка %0 (%1)"), std::to_string(err).c_str(), std::strerror(err));
    }
}

