#include "FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {
namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path, int err)
{
    if (error) *error = what + " \"" + path + "\": " + std::strerror(err);
    errno = err;  // for callers that say the reason in their own words
    return false;
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempRandom = 6;  // the XXXXXX of mkostemp

}  // namespace

// A write killed between creating its temporary file and the rename leaves "<name>.tmpXXXXXX" behind for
// ever; the next write of the same file removes those. A writer holds a lock on its temporary file for as
// long as it lives, and a fresh one may not be locked yet, so only unlocked files some seconds old go.
void RemoveStaleTemporaries(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const auto slash = path.find_last_of('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTempSuffix;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0) continue;
        int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= 5 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error, int forcedMode)
{
    RemoveStaleTemporaries(path);
    std::string tmpl = path + kTempSuffix + std::string(kTempRandom, 'X');
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, "cannot create a temporary file beside", path, errno);
    const std::string tmp(name.data());
    ::flock(fd, LOCK_EX);  // marks the temporary file as in use (see RemoveStaleTemporaries)

    // Only a regular file that is the path itself hands on its mode, and only its permission bits: a link's
    // target (a set-user-ID program, a device) must never lend the new file its mode.
    struct stat st {};
    mode_t mode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0644;
    if (forcedMode >= 0) mode = static_cast<mode_t>(forcedMode & 0777);
    bool ok = ::fchmod(fd, mode) == 0;
    int err = ok ? 0 : errno;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            err = n < 0 ? errno : EIO;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return Fail(error, "cannot write", path, err);
    }
    // The rename itself is durable only once the folder is flushed.
    int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& bytes, size_t maxBytes, std::string* error)
{
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(error, "cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, "not a regular file:", path, EINVAL);
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return Fail(error, "file too large:", path, EFBIG);
    }
    // Room for what the file holds now, so that a large file is not copied as the text grows.
    bytes.reserve(static_cast<size_t>(st.st_size));
    // Read to the end rather than trusting the size: the file may grow meanwhile, and the limit still holds.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            bytes.clear();
            return Fail(error, "cannot read", path, e);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            bytes.clear();
            return Fail(error, "file too large:", path, EFBIG);
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool IsReadOnlyFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace platform
