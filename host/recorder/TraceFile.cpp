/*
 * Turns a completed trace into comma-separated text and puts it on disk. SplitColumnNames turns a
 * user's list into header names. FormatTraceCsv writes the header from those names or defaults,
 * then one line per point, column 0 scaled by positionScale and the others by valueScale.
 * WriteTraceFile makes the folder first and then writes the whole text in one call. Numbers go
 * through std::to_chars, so the locale never changes them.
 */
#include "TraceFile.h"

#include <Catalogue.h>
#include <FileUtil.h>
#include <Folders.h>
#include <FormatArgs.h>
#include <SvFolders.h>
#include <TextHelpers.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// The form is chosen per value: 500000000.0 is whole and comes out as "500000000". A float reading
// widened to double passes the float round-trip test and is written as "0.1" rather than seventeen
// digits.
void AppendNumber(std::string& out, double v, bool exact)
{
    char buf[64];
    // Whole numbers (frequencies in Hz, raw device units) as plain digits, not "5e+08".
    const bool whole = std::fabs(v) < 1e15 && v == std::trunc(v);
    // Readings of single precision (the vector analyser's) in their own shortest form: still exact.
    const bool single = exact && std::isfinite(v) && static_cast<double>(static_cast<float>(v)) == v;
    const auto r = whole    ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                   : single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                   : exact  ? std::to_chars(buf, buf + sizeof buf, v)
                            : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    // If the conversion fails, the pointer is reset to buf and nothing is appended, leaving an
    // empty field.
    out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

// A name holding a comma, quote or line break is quoted with inner quotes doubled, so a"b becomes
// "a""b".
void AppendName(std::string& out, const std::string& name)
{
    if (name.find_first_of(",\"\r\n") == std::string::npos) {
        out += name;
        return;
    }
    out += '"';
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::vector<std::string> SplitColumnNames(const std::string& list)
{
    std::vector<std::string> names;
    // A blank list gives no names, but "a,,b" gives three with an empty middle one, which
    // FormatTraceCsv replaces with its default.
    if (Trim(list, " \t").empty()) return names;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        names.push_back(Trim(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from), " \t"));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

std::string FormatTraceCsv(const STrace& trace, const STraceFormat& format)
{
    std::string out;
    const std::size_t columns = trace.columns.size();
    for (std::size_t c = 0; c < columns; ++c) {
        if (c) out += ',';
        std::string name = c < format.names.size() ? format.names[c] : std::string();
        if (name.empty())
            name = c == 0 ? (trace.pointNumbers ? "point" : "frequency") : "value" + std::to_string(c);
        AppendName(out, name);
    }
    out += '\n';

    const bool positionsExact = trace.pointNumbers || format.positionScale == 1.0;
    const bool valuesExact = format.valueScale == 1.0;
    const int points = trace.Points();
    // Reserves about 14 characters per number as a guess; longer lines only cost a regrowth.
    out.reserve(out.size() + std::size_t(points) * columns * 14);
    for (int p = 0; p < points; ++p) {
        for (std::size_t c = 0; c < columns; ++c) {
            const double v = trace.columns[c][std::size_t(p)];
            if (c == 0)
                AppendNumber(out, trace.pointNumbers ? v : v * format.positionScale, positionsExact);
            else {
                out += ',';
                AppendNumber(out, v * format.valueScale, valuesExact);
            }
        }
        out += '\n';
    }
    return out;
}

bool WriteTraceFile(const std::string& path, const std::string& text, std::string& error)
{
    // The reasons reach the user: in Russian, not in the file layer's English.
    if (path.empty()) {
        error = TrSarvena("не задано имя файла");
        return false;
    }
    const std::string folder = ExExtractFilePath(path);
    if (!folder.empty()) {
        std::error_code made, is;
        std::filesystem::create_directories(folder, made);
        if (!std::filesystem::is_directory(folder, is)) {
            // Prefers create_directories' error, then is_directory's; ENOTDIR covers a path that
            // exists but is not a folder.
            const int why = made ? made.value() : is ? is.value() : ENOTDIR;
            error = FormatArgs(TrSarvena("папка \"%0\" не создана: %1"), folder.c_str(), SystemReasonText(why).c_str());
            return false;
        }
    }
    if (platform::WriteFileAtomic(path, text)) return true;
    error = SystemReasonText(errno);
    return false;
}
