#include "VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr size_t kMaxScanBytes = 256u << 20;  // larger files are not libraries of ours
constexpr size_t kMaxVersion = 256;
constexpr size_t kMaxDescription = 4096;
constexpr size_t kChunk = 1u << 20;

// The marker is kept shifted by one so that this library's own file does not contain it.
std::string Marker()
{
    static const unsigned char shifted[] = {0x02, 'T', 'B', 'S', 'W', 'F', 'O', 'B', '.', 'W', 'F', 'S',
                                            'T', 'J', 'P', 'O', '.', 'J', 'O', 'G', 'P', 0x03};
    std::string m;
    for (unsigned char c : shifted) m += static_cast<char>(c - 1);
    return m;
}

// Reads a NUL-terminated text of at most max bytes at p; false when it does not end within [p, end).
bool TakeText(const char*& p, const char* end, size_t max, std::string& out)
{
    const char* lim = p + std::min<size_t>(max + 1, static_cast<size_t>(end - p));
    const char* z = std::find(p, lim, '\0');
    if (z == lim) return false;
    out.assign(p, z);
    p = z + 1;
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool ReadFileVersionInfo(const std::string& path, std::string& version, std::string& description)
{
    SVersionInfo info;
    const bool found = ReadFileVersionInfo(path, info);
    version = info.version;
    description = info.description;
    return found;
}

bool ReadFileVersionInfo(const std::string& path, SVersionInfo& info)
{
    info = SVersionInfo();
    std::string& version = info.version;
    std::string& description = info.description;
    // O_NONBLOCK so that a FIFO in the plug-in folder cannot hang us; only regular files are read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    const std::string marker = Marker();
    // A block cut by a chunk edge: the marker, the version, the description and the product texts.
    const size_t keep = marker.size() + kMaxVersion + 4 * kMaxDescription + 6;
    std::vector<char> buf;
    size_t scanned = 0;
    bool eof = false;
    for (;;) {
        if (!eof) {
            size_t old = buf.size();
            buf.resize(old + kChunk);
            ssize_t n = ::read(fd.get(), buf.data() + old, kChunk);
            if (n < 0) return false;
            buf.resize(old + static_cast<size_t>(n));
            scanned += static_cast<size_t>(n);
            eof = n == 0 || scanned >= kMaxScanBytes;
        }
        const char* begin = buf.data();
        const char* end = begin + buf.size();
        const char* p = begin;
        while ((p = std::search(p, end, marker.begin(), marker.end())) != end) {
            const char* q = p + marker.size();
            std::string v, d;
            if (TakeText(q, end, kMaxVersion, v) && TakeText(q, end, kMaxDescription, d)) {
                // The product texts, when the block has them (a mark byte after the description).
                std::string c, n, pv;
                const bool product = q != end && *q == '\x03';
                const char* r = product ? q + 1 : q;
                const bool whole = !product || (TakeText(r, end, kMaxDescription, c) &&
                                                TakeText(r, end, kMaxDescription, n) &&
                                                TakeText(r, end, kMaxDescription, pv));
                if (whole || eof) {
                    version = v;
                    description = d;
                    if (whole && product) {
                        info.copyright = c;
                        info.productName = n;
                        info.productVersion = pv;
                    }
                    return true;
                }
            }
            // Not complete within this window: keep it for the next chunk unless the file has ended.
            if (!eof && static_cast<size_t>(end - p) < keep) break;
            ++p;
        }
        if (eof) break;
        size_t from = buf.size() > keep ? buf.size() - keep : 0;
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(from));
    }
    return false;
}

}  // namespace platform
