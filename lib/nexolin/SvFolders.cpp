/*
 * Maps each directory index to a folder and to a bracketed macro such as "[data]", and converts
 * paths between the macro form and the full form. GetSVDir builds a folder from the platform's
 * program, config or data folder, or from an environment variable, then normalizes it and creates
 * per-user and settings folders. FormatPath expands a leading macro through GetSVDir, and
 * UnformatPath replaces the longest matching folder with its macro. A filter folder string is kept
 * under a mutex, and the Ex* helpers split a path at its last separator.
 */
#include "SvFolders.h"

#include <Folders.h>
#include <Log.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {
// GetSVDirByMacro compares a lowercased name against macro, so every macro must be written in
// lowercase to be found.
struct SDirInfo {
    const char* macro;
    bool user;          // under the per-user data folder
    const char* sub;    // sub-folder
};

// Indexed by ESarvenaDirectories.
const SDirInfo kDirs[SVD_COUNT] = {
    {"[program]", false, ""},      {"[plugins]", false, ""},        {"[schemes]", true, "Schemes"},
    {"[data]", true, "Data"},      {"[help]", false, "help"},       {"[locale]", false, "locale"},
    {"[settings]", false, ""},     {"[logs]", true, "Logs"},        {"[temp]", false, ""},
    {"[resources]", false, "resources"}, {"[examples]", false, "examples"}, {"[files]", true, "Files"},
    {"[traces]", true, "Traces"},  {"[profiles]", true, "Profiles"}, {"[calkits]", true, "CalKits"},
};

// At least one character is kept, so "/" stays a root instead of becoming empty, and "a//" becomes
// "a".
std::string TrimSeparators(std::string s)
{
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

// A variable set to an empty string counts as unset, so an empty TMPDIR still gives "/tmp".
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string ToSlashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Only ASCII letters change; the bytes of UTF-8 letters pass through as they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Returns the index after the last slash or backslash, or 0 when there is none; for "a/b.txt" it
// is 2.
size_t NameStart(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? 0 : cut + 1;
}
}  // namespace

std::string GetSVDir(int index)
{
    if (index < 0 || index >= SVD_COUNT) return "";
    const SDirInfo& d = kDirs[index];
    std::string dir;
    switch (index) {
    case SVD_PROGRAM: dir = platform::ProgramFolder(); break;
    case SVD_PLUGINS: dir = EnvOr("SARVENA_PLUGIN_DIR", platform::ProgramFolder() + "/../plugins"); break;
    case SVD_SETTINGS: dir = platform::ConfigHome() + "/Oltera/Sarvena"; break;
    case SVD_TEMP: dir = EnvOr("TMPDIR", "/tmp"); break;
    default:
        dir = (d.user ? platform::DataHome() + "/Oltera/Sarvena" : platform::ProgramFolder()) + "/" + d.sub;
        break;
    }
    // lexically_normal removes the "..", so a program folder "/opt/x/bin" gives plugins at
    // "/opt/x/plugins".
    dir = TrimSeparators(std::filesystem::path(dir).lexically_normal().string());
    // The folder is created on every call, and that includes each probe made by UnformatPath.
    if (d.user || index == SVD_SETTINGS) platform::MakePath(dir);
    return dir;
}

namespace {
std::mutex g_filterFolderLock;
std::string g_filterFolder;
}  // namespace

void SetFilterFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_filterFolderLock);
    g_filterFolder = folder;
}

std::string GetFilterFolder()
{
    std::lock_guard<std::mutex> g(g_filterFolderLock);
    return g_filterFolder;
}

std::string GetSVDirMacro(int index)
{
    return (index >= 0 && index < SVD_COUNT) ? kDirs[index].macro : "";
}

int GetSVDirByMacro(const std::string& macro)
{
    const std::string m = Lower(macro);
    for (int i = 0; i < SVD_COUNT; ++i)
        if (m == kDirs[i].macro) return i;
    return -1;
}

std::string FormatPath(const std::string& text)
{
    if (text.empty() || text[0] != '[') return ToSlashes(text);
    size_t close = text.find(']');
    // The macro is taken with its ']' and matched without regard to case, so "[Data]/x" resolves.
    int index = close == std::string::npos ? -1 : GetSVDirByMacro(text.substr(0, close + 1));
    if (index < 0) {
        LogEvent("FormatPath: неизвестный макрос папки в пути \"" + text + "\"");
        return text;
    }
    std::string rest = ToSlashes(text.substr(close + 1));
    // The slashes after the word go in one cut: a path of millions of them is not moved once per slash.
    rest.erase(0, std::min(rest.find_first_not_of('/'), rest.size()));
    std::string dir = GetSVDir(index);
    return rest.empty() ? dir : dir + "/" + rest;
}

std::string UnformatPath(const std::string& path)
{
    const std::string p = ToSlashes(path);
    // The longest folder that holds the path wins: a user folder inside the program folder is more exact.
    int best = -1;
    size_t bestLen = 0;
    for (int i = 0; i < SVD_COUNT; ++i) {
        if (i == SVD_TEMP) continue;
        const std::string dir = GetSVDir(i);
        if (dir.empty() || dir.size() < bestLen) continue;
        if (p.compare(0, dir.size(), dir) != 0) continue;
        // Requires a whole path component, so "/opt/x/data" does not claim "/opt/x/datafile".
        if (p.size() != dir.size() && p[dir.size()] != '/') continue;
        // On equal lengths the strict comparison keeps the lower index.
        if (dir.size() > bestLen) {
            best = i;
            bestLen = dir.size();
        }
    }
    if (best < 0) return path;
    std::string rest = p.substr(bestLen);
    // rest is either empty or starts with '/', so the result reads like "[data]/a.txt".
    return kDirs[best].macro + rest;
}

std::string ExExtractFullFileName(const std::string& path)
{
    return path.substr(NameStart(path));
}

std::string ExExtractFileName(const std::string& path)
{
    std::string name = ExExtractFullFileName(path);
    size_t dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string ExExtractFilePath(const std::string& path)
{
    size_t start = NameStart(path);
    // A bare name has no folder, and "/a" gives "/".
    if (start == 0) return "";
    return TrimSeparators(path.substr(0, start));
}
