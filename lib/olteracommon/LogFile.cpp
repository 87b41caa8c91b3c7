#include "LogFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SysError(const std::string& what, const std::string& path)
{
    return what + " \"" + path + "\": " + std::strerror(errno);
}

bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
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

bool CLogFile::OpenLocked()
{
    // No following of a link planted in place of the log; the log is its owner's alone.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = SysError("cannot open the log file", m_path);
        return false;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = "the log file is not a regular file: \"" + m_path + "\"";
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = st.st_size;
    return true;
}

bool CLogFile::RotateLocked()
{
    const std::string old = m_path + ".1";
    if (::rename(m_path.c_str(), old.c_str()) != 0) {
        // Keep writing to the full file rather than lose entries.
        m_error = SysError("cannot move the log file", m_path);
        return false;
    }
    ::close(m_fd);
    m_fd = -1;
    return OpenLocked();
}

bool CLogFile::AddDateTimeString(const std::string& text)
{
    const std::string line = Stamp() + '\t' + Escape(text) + '\n';
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd < 0) return false;
    if (m_maxSize > 0 && m_size > 0 && m_size + static_cast<std::int64_t>(line.size()) > m_maxSize) {
        if (!RotateLocked() && m_fd < 0) return false;
    }
    if (!WriteAll(m_fd, line.data(), line.size())) {
        m_error = SysError("cannot write the log file", m_path);
        return false;
    }
    m_size += static_cast<std::int64_t>(line.size());
    return true;
}

bool CLogFile::CopyTo(const std::string& target, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        std::lock_guard<std::mutex> g(m_lock);
        m_error = what;
        return false;
    };
    if (target.empty()) return fail("no target for the log copy");
    std::string message;
    {
        // Under the file's lock no entry is half written into the copy.
        std::lock_guard<std::mutex> g(m_lock);
        const int in = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            message = SysError("cannot read the log file", m_path);
        } else {
            std::string tmp = target + ".XXXXXX";
            const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
            if (out < 0) {
                message = SysError("cannot create", tmp);
            } else {
                char buf[65536];
                bool ok = true;
                for (;;) {
                    const ssize_t r = ::read(in, buf, sizeof buf);
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0) {
                        message = SysError("cannot read the log file", m_path);
                        ok = false;
                        break;
                    }
                    if (r == 0) break;
                    if (!WriteAll(out, buf, static_cast<std::size_t>(r))) {
                        message = SysError("cannot write", tmp);
                        ok = false;
                        break;
                    }
                }
                if (ok && ::fsync(out) != 0) {
                    message = SysError("cannot write", tmp);
                    ok = false;
                }
                if (::close(out) != 0 && ok) {
                    message = SysError("cannot write", tmp);
                    ok = false;
                }
                if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
                    message = SysError("cannot replace", target);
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

std::string CLogFile::Escape(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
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
                out += ch;  // UTF-8 sequences pass as they are
            }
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
