#include "FormatArgs.h"

#include <cstring>

std::string ReplaceAll(const std::string& text, const char* what, const char* with)
{
    if (!what || !*what) return text;
    const char* w = with ? with : "";
    const size_t whatLen = std::strlen(what);
    // Built piece by piece: replacing in place moves the rest of the text at every hit (a text of a million
    // hits took minutes).
    std::string result;
    size_t from = 0;
    for (size_t pos; (pos = text.find(what, from)) != std::string::npos; from = pos + whatLen) {
        result.append(text, from, pos - from);
        result += w;
    }
    if (from == 0) return text;
    result.append(text, from, std::string::npos);
    return result;
}

std::string FormatArgs(const char* text, const char* a0, const char* a1, const char* a2, const char* a3,
                       const char* a4)
{
    if (!text) return {};
    const char* args[5] = {a0, a1, a2, a3, a4};
    std::string result;
    result.reserve(std::strlen(text) + 32);
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '0' && p[1] <= '4') {
            const char* a = args[p[1] - '0'];
            if (a) result += a;
            ++p;
        } else {
            result += *p;
        }
    }
    return result;
}
