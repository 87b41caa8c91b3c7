#include "TextHelpers.h"

std::string TrimLeft(const std::string& text, const char* set)
{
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
    if (radix == 10 && value < 0) {
        negative = true;
        v = (unsigned long long)(-(long long)value);
    } else {
        v = (unsigned)value;
    }
    std::string s;
    do {
        s.insert(s.begin(), digits[v % unsigned(radix)]);
        v /= unsigned(radix);
    } while (v);
    if (negative)
        s.insert(s.begin(), '-');
    return s;
}

std::string GetField(const std::string& text, char sep, unsigned n)
{
    std::size_t i = 0;
    unsigned passed = 0;
    while (passed < n && i < text.size()) {
        if (text[i] == sep)
            ++passed;
        ++i;
    }
    if (passed < n || i >= text.size() || text[i] == sep)
        return std::string();
    const std::size_t e = text.find(sep, i);
    return text.substr(i, e == std::string::npos ? std::string::npos : e - i);
}

unsigned GetFieldCount(const std::string& text, char sep)
{
    unsigned n = 1;
    for (char c : text)
        if (c == sep)
            ++n;
    return n;
}
