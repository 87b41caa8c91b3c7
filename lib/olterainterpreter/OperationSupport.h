#pragma once
// Small helpers shared by the operation plug-ins: their contract reports, which carry the failed
// expression, a line break and a message in parentheses, and checked conversions of numbers to counts.
#include <cmath>
#include <optional>
#include <string>

#include "Assert.h"

// Reports "expression\r\n(message)" (just the expression without a message) naming the module.
inline void OperationReport(const char* file, int line, const char* className, const char* method,
                            const char* module, const std::string& expression, const std::string& message = {})
{
    std::string text = expression;
    if (!message.empty()) text += "\r\n(" + message + ")";
    PAssertFunction(__DATE__, SourceStem(file).c_str(), className, method, text.c_str(), line, module);
}

#define OP_REPORT(cls, method, module, ...) OperationReport(__FILE__, __LINE__, cls, method, module, __VA_ARGS__)

// An expression as a log line may hold it: at most its first kMaxLoggedChars characters, and then its
// length, so that a long expression does not make a line of its own size. Cut on a character boundary.
inline std::string ExpressionExcerpt(const std::string& text)
{
    constexpr std::size_t kMaxLoggedChars = 200;
    std::size_t end = 0, chars = 0;
    while (end < text.size() && chars < kMaxLoggedChars) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;  // continuation
        ++chars;
    }
    if (end >= text.size()) return text;
    return text.substr(0, end) + "... (" + std::to_string(text.size()) + " байт)";
}

// z truncated toward zero when it is finite and the result lies within lo ... hi; none otherwise (NaN,
// infinities and values out of range never reach an integer conversion). Bounds stay within +-2^53.
inline std::optional<long long> TruncChecked(double z, long long lo, long long hi)
{
    if (!std::isfinite(z)) return std::nullopt;
    const double t = std::trunc(z);
    if (t < static_cast<double>(lo) || t > static_cast<double>(hi)) return std::nullopt;
    return static_cast<long long>(t);
}
