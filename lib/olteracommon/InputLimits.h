#pragma once
// The limits that every reader of outside input (files, settings, device answers) enforces, in one place.
// They lie far beyond any real file of the instruments, so that only damaged or hostile input meets them;
// they keep what such input can make the system allocate or do bounded. A reader refuses an input over a
// limit with a message that names it (LimitText).
#include <cstddef>
#include <string>

namespace SVCore {

struct SInputLimits {
    // Largest file a reader opens (network files, tables, kits, documents as stored).
    static constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;
    // Largest XML document after unpacking a compressed one.
    static constexpr std::size_t kMaxDocumentBytes = std::size_t(256) << 20;
    // Most frequency points of one table, calibration grid or column of numbers.
    static constexpr std::size_t kMaxPoints = std::size_t(1) << 20;
    // Most rows of a plain number table.
    static constexpr std::size_t kMaxRows = std::size_t(1) << 22;
    // Most values on one row of a plain number table.
    static constexpr std::size_t kMaxColumns = 256;
    // Most ports of a network file.
    static constexpr std::size_t kMaxPorts = 2;
    // Deepest nesting of schemes inside schemes.
    static constexpr unsigned kMaxNestingDepth = 16;
};

// "more than <limit> <what> (over the input limit)" for a refusal message.
inline std::string LimitText(std::size_t limit, const char* what)
{
    return "more than " + std::to_string(limit) + " " + what + " (over the input limit)";
}

}  // namespace SVCore
