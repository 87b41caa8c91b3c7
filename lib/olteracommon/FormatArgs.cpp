#include "FormatArgs.h"

#include <cstring>

std::string ReplaceAll(const std::string& text, const char* what, const char* with)
{
    std::string result = text;
    if (!what || !*what) return result;
    const std::string w = with ? with : "";
    const size_t whatLen = std::strlen(what);
    size_t pos = 0;
    while ((pos = result.find(what, pos)) != std::string::npos) {
        result.replace(pos, whatLen, w);
        pos += w.size();
    }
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
