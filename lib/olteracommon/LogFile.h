#pragma once
// An append-only event log file: one line per entry, "YYYY-MM-DD HH:MM:SS.mmm<tab>text". Entries may come
// from several threads at once. The file is opened without following a symbolic link and without waiting
// (anything but a regular file is refused), readable by its owner only (an older file is tightened to that);
// with a size limit above 0 the file is moved to "<file>.1" (replacing the older one) before an entry
// would make it larger than the limit. Texts are escaped so that one entry stays one line for any reader:
// backslash, CR, LF, tab and other control characters are written as "\\", "\r", "\n", "\t", "\xHH";
// C1 controls, line and paragraph separators and bidirectional controls as "\uHHHH"; bytes that are not
// well-formed UTF-8 as "\xHH".
//
// An entry is written whole or not at all (a full disk takes back what it cut, else the next entry starts on
// a new line; so does the first entry after a file left cut by an earlier run). Entries that cannot be
// written are counted; the event log hears once that writing stopped and once that it works again, with the
// count of entries lost meanwhile.
#include <cstdint>
#include <mutex>
#include <string>

class CLogFile {
public:
    // Opens (or creates) the file at once; IsOpen and Error tell how it went.
    CLogFile(const std::string& path, std::int64_t maxSize = 0);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool IsOpen() const;
    const std::string& Path() const { return m_path; }
    // The last failure (opening, writing, rotating, exporting), empty when none.
    std::string Error() const;

    // Adds one entry stamped with the current local date and time; false when it could not be written.
    bool AddDateTimeString(const std::string& text);
    // Entries that could not be written since the file was opened.
    std::uint64_t LostEntries() const;

    // Copies the file to the target: under the file's lock into a temporary file in the target's folder,
    // then renamed over the target, so a failed copy leaves an existing target as it was.
    bool CopyTo(const std::string& target, std::string* error = nullptr);

    // The text as it goes into an entry.
    static std::string Escape(const std::string& text);
    // The same for a terminal, where a line needs no reversible form: backslashes and tabs stay as they are,
    // every other character that Escape escapes is escaped the same way.
    static std::string EscapeForTerminal(const std::string& text);
    // A number as entries write it: up to 15 significant digits, "." as the separator whatever the locale.
    static std::string FormatNumber(double value);

private:
    bool OpenLocked();
    bool RotateLocked();
    bool WriteEntryLocked(const std::string& line);
    static std::string EscapeText(const std::string& text, bool terminal);

    mutable std::mutex m_lock;
    std::string m_path;
    std::int64_t m_maxSize = 0;
    std::int64_t m_size = 0;
    int m_fd = -1;
    std::string m_error;
    bool m_needsNewline = false;  // the file does not end with a line end
    std::uint64_t m_lost = 0;       // lost since writing last worked
    std::uint64_t m_lostTotal = 0;
};
