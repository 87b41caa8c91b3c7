#pragma once
// Member names and ProgIDs compare without regard to (ASCII) case, as scripts expect.
#include <algorithm>
#include <string_view>

namespace automation_detail {
inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace automation_detail
