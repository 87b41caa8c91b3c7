#pragma once
#include <string>

// Every occurrence of `what` replaced by `with`; text that was just inserted is never searched again.
std::string ReplaceAll(const std::string& text, const char* what, const char* with);

// The placeholders "%0" to "%4" replaced by a0 to a4. The text is scanned once from left to right, so a
// placeholder that an argument brings in (a path holding "%1") stays as it is. A null argument whose
// placeholder occurs gives an empty text there.
std::string FormatArgs(const char* text, const char* a0 = nullptr, const char* a1 = nullptr,
                       const char* a2 = nullptr, const char* a3 = nullptr, const char* a4 = nullptr);
inline std::string FormatArgs(const std::string& text, const char* a0 = nullptr, const char* a1 = nullptr,
                              const char* a2 = nullptr, const char* a3 = nullptr, const char* a4 = nullptr)
{
    return FormatArgs(text.c_str(), a0, a1, a2, a3, a4);
}
