#pragma once
// The text form of a trace: comma-separated values, one line per point, a header line naming the columns.
// Numbers never depend on the locale. Unscaled numbers are written exactly (shortest round-trip form);
// scaled ones to 15 significant digits, so that the scaling's own rounding does not show.
#include <string>
#include <vector>

#include "TraceAssembler.h"

struct STraceFormat {
    // Column names; missing ones become "frequency" (or "point" for point numbers) and "value1", "value2", ...
    std::vector<std::string> names;
    double positionScale = 1.0;  // column 0 (point numbers are never scaled)
    double valueScale = 1.0;     // every other column
};

// The names of a comma-separated list, blanks around each trimmed.
std::vector<std::string> SplitColumnNames(const std::string& list);

std::string FormatTraceCsv(const STrace& trace, const STraceFormat& format);

// Writes the text to a temporary file beside `path` and renames it into place, making the folder when it is
// missing: a reader never sees half a trace, and a failed write leaves the old file whole.
bool WriteTraceFile(const std::string& path, const std::string& text, std::string& error);
