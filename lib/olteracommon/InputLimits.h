#pragma once
// The limits that every reader of outside input (files, settings, device answers) enforces, in one place.
// They lie far beyond any real file of the instruments, so that only damaged or hostile input meets them;
// they keep what such input can make the system allocate or do bounded. A reader refuses an input over a
// limit with a message that names it (LimitText).
#include <cstddef>
#include <string>

#include "Catalogue.h"
#include "FormatArgs.h"

namespace SVCore {

struct SInputLimits {
    // Largest file a reader opens (network files, tables, kits, documents as stored).
    static constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;
    // Largest XML document after unpacking a compressed one.
    static constexpr std::size_t kMaxDocumentBytes = std::size_t(256) << 20;
    // Largest text of a scheme or a profile (hand-made documents of settings: a few hundred kB in practice).
    static constexpr std::size_t kMaxSchemeBytes = std::size_t(32) << 20;
    // Most tags and attributes of one XML document, counted in its text before it is parsed ('<' and '=').
    // The parsed tree takes some 64 bytes per element, attribute or text, so this bounds it to a few hundred
    // MB where a small file of empty elements would otherwise take gigabytes. Real documents hold thousands.
    static constexpr std::size_t kMaxDocumentMarks = std::size_t(1) << 21;
    // Most frequency points of one table, calibration grid or column of numbers.
    static constexpr std::size_t kMaxPoints = std::size_t(1) << 20;
    // Most rows of a plain number table.
    static constexpr std::size_t kMaxRows = std::size_t(1) << 22;
    // Most values on one row of a plain number table.
    static constexpr std::size_t kMaxColumns = 256;
    // Most ports of a network file.
    static constexpr std::size_t kMaxPorts = 2;
    // Most modules of a scheme with every scheme nested in it (one file nested many times counts each time).
    // Real schemes hold tens; several classes start a thread each, so this also bounds the threads a file
    // can make the program start to a few thousand, well within the machine's process ids.
    static constexpr std::size_t kMaxSchemeModules = 4096;
    // Deepest nesting of schemes inside schemes.
    static constexpr unsigned kMaxNestingDepth = 16;
};

// The tags and attributes that a parser would make of the text, at most: one for each '<' and each '='.
inline std::size_t CountDocumentMarks(const char* text, std::size_t size)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) n += text[i] == '<' || text[i] == '=';
    return n;
}

// "больше <limit> <what> (предел входных данных)" for a refusal message; `what` is a text of the catalogue
// in the genitive ("точек", "байт").
inline std::string LimitText(std::size_t limit, const char* what)
{
    return FormatArgs(TrSarvena("больше %0 %1 (предел входных данных)"), std::to_string(limit).c_str(), TrSarvena(what));
}

}  // namespace SVCore
