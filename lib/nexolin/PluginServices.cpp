/*
 * Provides the plug-in helper services. SubstituteTags fills a module's name into setting texts
 * but refuses substitutions that would grow the text too much. Option descriptions live in a
 * process-wide map guarded by one mutex. AssertFunctionData turns a data buffer into a bounded
 * hexadecimal dump and passes it as the message of an ordinary contract report.
 */
#include "PluginServices.h"

#include <map>
#include <mutex>

#include <Assert.h>

#include "SvTexts.h"

std::string SubstituteTags(const std::string& text, const std::string& name)
{
    // Many tags and a long name multiply: a text that would grow beyond the bound stays as written.
    static const std::string tag = "%name%";
    std::size_t tags = 0;
    // Counts non-overlapping tags; each search resumes after the end of the previous match.
    for (std::size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + tag.size())) ++tags;
    // Growth is checked only for names longer than the tag, since shorter names shrink the text.
    // With 3 tags and a 10-character name, the text grows 3 × 4 = 12 bytes, far below the 64 KiB
    // bound.
    if (name.size() > tag.size() && tags * (name.size() - tag.size()) > kMaxTagGrowth) return text;
    return ReplaceString(text, tag, name);
}

namespace {
std::mutex g_optionLock;
std::map<std::string, std::string>& Descriptions()
{
    // A function-local static is built on first use, so registration from another file's static
    // initialisation does not find an unbuilt map.
    static std::map<std::string, std::string> m;
    return m;
}
}  // namespace

void RegisterOptionDescription(const std::string& option, const std::string& description)
{
    std::lock_guard<std::mutex> g(g_optionLock);
    // Registering the same option again replaces its description.
    Descriptions()[option] = description;
}

std::string GetOptionDescription(const std::string& option)
{
    std::lock_guard<std::mutex> g(g_optionLock);
    auto it = Descriptions().find(option);
    // An unregistered option falls back to its own name.
    return it != Descriptions().end() ? it->second : option;
}

void AssertFunctionData(const char* date, const char* file, const char* className, const char* method,
                        const char* expression, int line, const void* data, std::size_t length)
{
    // Enough of the packet to recognise it in the log; the rest is left out.
    constexpr std::size_t kMaxBytes = 64;
    static const char* hex = "0123456789ABCDEF";
    std::string dump = "data (" + std::to_string(length) + " bytes):";
    const auto* p = static_cast<const unsigned char*>(data);
    // Null data dumps no bytes, but the header still states the length. Each byte is written as
    // two hexadecimal digits, high half first: 0xA5 becomes "A5".
    for (std::size_t i = 0; p && i < length && i < kMaxBytes; ++i) {
        dump += ' ';
        dump += hex[p[i] >> 4];
        dump += hex[p[i] & 15];
    }
    // With 100 bytes, 64 are shown and " ..." marks the cut.
    if (length > kMaxBytes) dump += " ...";
    PAssertFunction(date, file, className, method, expression, line, dump.c_str());
}
