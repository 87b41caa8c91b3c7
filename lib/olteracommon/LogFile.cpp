#include "LogFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Catalogue.h"
#include "FileUtil.h"
#include "FormatArgs.h"
#include "Log.h"
#include "TextHelpers.h"

namespace {

// `what` is a text of the catalogue with the path as %0; the system's reason follows it.
std::string SysError(const char* what, const std::string& path)
{
    const int err = errno;
    return FormatArgs(TrSarvena("%0: %1"), FormatArgs(what, path.c_str()).c_str(), SystemReasonText(err).c_str());
}

bool WriteAll(int fd, const char* p, std::size_t n, std::size_t* written = nullptr)
{
    std::size_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (written) *written = done;
    return ok;
}

std::string Stamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace

CLogFile::CLogFile(const std::string& path, std::int64_t maxSize) : m_path(path), m_maxSize(maxSize > 0 ? maxSize : 0)
{
    std::lock_guard<std::mutex> g(m_lock);
    OpenLocked();
}

CLogFile::~CLogFile()
{
    if (m_fd >= 0) ::close(m_fd);
    // Entries lost since the last failure have not been counted anywhere yet.
    if (m_lost > 0)
        LogEvent(FormatArgs(TrSarvena("файл журнала \"%0\" закрыт; не записано записей: %1"), m_path.c_str(),
                            std::to_string(m_lost).c_str()));
}

bool CLogFile::IsOpen() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_fd >= 0;
}

std::string CLogFile::Error() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_error;
}

std::uint64_t CLogFile::LostEntries() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lostTotal;
}

bool CLogFile::OpenLocked()
{
    // No following of a link planted in place of the log, and no waiting for a reader of a FIFO planted
    // there (it is refused below as any other file that is not a regular one). Read access finds out how the
    // file ends.
    const int flags = O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    m_fd = ::open(m_path.c_str(), O_RDWR | flags, 0600);
    if (m_fd < 0 && errno == EACCES) m_fd = ::open(m_path.c_str(), O_WRONLY | flags, 0600);  // a write-only file
    if (m_fd < 0) {
        m_error = errno == ENXIO ? FormatArgs(TrSarvena("файл журнала не является обычным файлом: \"%0\""), m_path.c_str())
                                 : SysError(TrSarvena("не удалось открыть файл журнала \"%0\""), m_path);
        return false;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = FormatArgs(TrSarvena("файл журнала не является обычным файлом: \"%0\""), m_path.c_str());
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    if (const int now = ::fcntl(m_fd, F_GETFL); now >= 0) ::fcntl(m_fd, F_SETFL, now & ~O_NONBLOCK);
    // The log is its owner's alone, an older file made with wider rights too.
    if ((st.st_mode & 0777) != 0600) ::fchmod(m_fd, 0600);
    m_size = st.st_size;
    // A file cut in the middle of an entry (a full disk, a crash) gets its next entry on a line of its own.
    char last = '\n';
    m_needsNewline = st.st_size > 0 && ::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
    return true;
}

bool CLogFile::RotateLocked()
{
    const std::string old = m_path + ".1";
    if (::rename(m_path.c_str(), old.c_str()) != 0) {
        // Keep writing to the full file rather than lose entries.
        m_error = SysError(TrSarvena("не удалось переименовать файл журнала \"%0\""), m_path);
        return false;
    }
    ::close(m_fd);
    m_fd = -1;
    return OpenLocked();
}

bool CLogFile::WriteEntryLocked(const std::string& line)
{
    const std::string text = m_needsNewline ? '\n' + line : line;
    struct stat st {};
    const off_t before = ::fstat(m_fd, &st) == 0 ? st.st_size : -1;
    std::size_t written = 0;
    if (WriteAll(m_fd, text.data(), text.size(), &written)) {
        m_needsNewline = false;
        m_size = (before >= 0 ? before : m_size) + static_cast<std::int64_t>(text.size());
        return true;
    }
    const int err = errno;
    // Half an entry is worse than none: it is taken back, or else the next entry starts on a new line.
    if (written > 0 && !(before >= 0 && ::ftruncate(m_fd, before) == 0)) m_needsNewline = true;
    errno = err;
    return false;
}

bool CLogFile::AddDateTimeString(const std::string& text)
{
    const std::string line = Stamp() + '\t' + Escape(text) + '\n';
    std::string notice;
    bool written = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_fd < 0) return false;
        if (m_maxSize > 0 && m_size > 0 && m_size + static_cast<std::int64_t>(line.size()) > m_maxSize) {
            if (!RotateLocked() && m_fd < 0) return false;
        }
        written = WriteEntryLocked(line);
        if (!written) {
            m_error = SysError(TrSarvena("не удалось записать в файл журнала \"%0\""), m_path);
            ++m_lost;
            ++m_lostTotal;
            // Said once when writing stops working, and once more when it works again.
            if (m_lost == 1)
                notice = FormatArgs(TrSarvena("%0; записи теряются, пока запись в файл не станет возможной"),
                                    m_error.c_str());
        } else if (m_lost > 0) {
            notice = FormatArgs(TrSarvena("запись в файл журнала \"%0\" возобновлена; не записано записей: %1"),
                                m_path.c_str(), std::to_string(m_lost).c_str());
            m_lost = 0;
        }
    }
    // Outside the lock: a subscriber of the event log may write to this very file.
    if (!notice.empty()) LogEvent(notice);
    return written;
}

bool CLogFile::CopyTo(const std::string& target, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        std::lock_guard<std::mutex> g(m_lock);
        m_error = what;
        return false;
    };
    if (target.empty()) return fail(TrSarvena("не указан файл для копии журнала"));
    // A copy killed before its rename left its temporary beside the target: the next copy removes it.
    platform::RemoveStaleTemporaries(target);
    std::string message;
    {
        // Under the file's lock no entry is half written into the copy.
        std::lock_guard<std::mutex> g(m_lock);
        // Never waits on what took the log's place (a FIFO would hold this lock, and every entry, for ever).
        int in = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (in >= 0 && (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(in);
            in = -1;
            errno = EINVAL;
        }
        if (in < 0) {
            message = SysError(TrSarvena("не удалось прочитать файл журнала \"%0\""), m_path);
        } else {
            // Named and locked as every atomic write's temporary, so that the clean-up knows it.
            std::string tmp = target + ".tmpXXXXXX";
            const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
            if (out < 0) {
                message = SysError(TrSarvena("не удалось создать файл \"%0\""), target);
            } else {
                ::flock(out, LOCK_EX);
                char buf[65536];
                bool ok = true;
                for (;;) {
                    const ssize_t r = ::read(in, buf, sizeof buf);
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0) {
                        message = SysError(TrSarvena("не удалось прочитать файл журнала \"%0\""), m_path);
                        ok = false;
                        break;
                    }
                    if (r == 0) break;
                    if (!WriteAll(out, buf, static_cast<std::size_t>(r))) {
                        message = SysError(TrSarvena("не удалось записать файл \"%0\""), target);
                        ok = false;
                        break;
                    }
                }
                if (ok && ::fsync(out) != 0) {
                    message = SysError(TrSarvena("не удалось записать файл \"%0\""), target);
                    ok = false;
                }
                if (::close(out) != 0 && ok) {
                    message = SysError(TrSarvena("не удалось записать файл \"%0\""), target);
                    ok = false;
                }
                if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
                    message = SysError(TrSarvena("не удалось записать файл \"%0\""), target);
                    ok = false;
                }
                if (!ok) ::unlink(tmp.c_str());
            }
            ::close(in);
        }
    }
    if (!message.empty()) return fail(message);
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at p (1 to 4) and its code point, or 0 when the bytes there
// are no such sequence (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut off).
std::size_t DecodeUtf8(const unsigned char* p, std::size_t left, char32_t& cp)
{
    const unsigned char c = p[0];
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return n;
}

// Characters that break a line or reorder the text around them for whoever reads it: the C1 controls (NEL
// among them), the line and paragraph separators, and the bidirectional controls.
bool IsHiddenControl(char32_t cp)
{
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string CLogFile::Escape(const std::string& text)
{
    return EscapeText(text, false);
}

std::string CLogFile::EscapeForTerminal(const std::string& text)
{
    return EscapeText(text, true);
}

std::string CLogFile::EscapeText(const std::string& text, bool terminal)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (terminal && (c == '\\' || c == '\t')) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = DecodeUtf8(bytes + i, text.size() - i, cp);
        if (n == 0) {
            // A byte that is not part of a well-formed character.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else if (IsHiddenControl(cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string CLogFile::FormatNumber(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}
