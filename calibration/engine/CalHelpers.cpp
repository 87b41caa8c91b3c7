/*
 * Provides path splitting, ASCII case-insensitive comparison, kit-library error reporting and
 * temporary-file creation for the calibration code; the path helpers share FileName, which drops
 * everything up to the last slash or backslash.
 */
#include "CalHelpers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "Etalonbank.h"

bool EqualNoCase(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b))
            return false;
    // The strings are equal only when both end together, so "ab" against "abc" is unequal.
    return *a == *b;
}

namespace {
std::string FileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::string GetFileTitle(const std::string& path)
{
    const std::string name = FileName(path);
    // The last dot counts: "a.tar.gz" gives the title "a.tar" and the extension "gz".
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetFileExtension(const std::string& path)
{
    const std::string name = FileName(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string GetFileNameOnly(const std::string& path)
{
    // A name without an extension comes back with a trailing dot, so "readme" gives "readme.".
    return GetFileTitle(path) + "." + GetFileExtension(path);
}

int CheckKitResult(int code)
{
    if (code >= 0)
        return 0;
    wchar_t buf[100] = {};
    EbkGetErrorDescription(code, buf, 100);
    CalShowMessageAsync(WideToUtf8(buf), CalText("Ошибка"), CAL_MB_ICONERROR);
    return -1;
}

std::string CreateTmpFile(const char* buffer, std::size_t size, const char* prefix)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/')
        path += '/';
    // Only the prefix's first three characters are kept ("tmp" when none is given); mkstemp
    // replaces the six Xs and creates the file exclusively.
    path += std::string(prefix ? prefix : "tmp").substr(0, 3) + "XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        const std::string expr = "hTempFile != INVALID_HANDLE_VALUE\n(" +
                                 CalText("Невозможно получить доступ к временной папке") + ")";
        AssertFunction(__DATE__, "Correctix", "", "CreateTmpFile", expr.c_str(), __LINE__);
        return std::string();
    }
    bool ok = true;
    std::size_t done = 0;
    while (buffer && done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        // A write interrupted by a signal is retried, a partial write continues where it stopped,
        // and a zero-byte or failed write ends the loop as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    CAL_ASSERT_TEXT(ok, "WriteFile", "Correctix", "", "CreateTmpFile");
    const bool closed = ::close(fd) == 0;
    CAL_ASSERT_TEXT(closed, "CloseHandle", "Correctix", "", "CreateTmpFile");
    // A cut file (a full disk) would be read as a whole one: the callers say it was not written instead.
    if (!ok || !closed) {
        ::unlink(path.c_str());
        return std::string();
    }
    return path;
}

