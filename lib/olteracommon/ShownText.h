#pragma once
#include <cstddef>
#include <string>

#include "TextHelpers.h"

// A text as a window shows it: its first `characters` characters and «…» when it is longer. Texts from files
// and packets reach titles, labels, menus and log windows; one of megabytes is laid out in time and memory that
// grow with it (a main window as wide as its scheme's name took gigabytes), and no screen shows it.
inline constexpr std::size_t kMaxShownText = 4000;

inline std::string ShownText(const std::string& text, std::size_t characters = kMaxShownText)
{
    if (text.size() <= characters) return text;  // bytes bound characters from above
    std::string cut = Utf8Left(text, characters);
    if (cut.size() < text.size()) cut += "…";
    return cut;
}
