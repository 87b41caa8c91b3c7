/*
 * Builds the About box's version line and a mail link whose subject is the product and version
 * read from the program file.
 */
#include "About.h"

#include "CommonLibETX.h"
#include "FormatArgs.h"
#include "VersionInfo.h"

namespace {
// Keeps unreserved characters and writes every other byte as % with two uppercase hex digits, the
// high nibble first: a space becomes "%20".
std::string PercentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

// Returns false, leaving info untouched, when the program's version data cannot be read.
bool ReadAboutInfo(const std::string& programPath, const std::string& mailbox, SAboutInfo& info)
{
    std::string version, product;
    if (!platform::ReadFileVersionInfo(programPath, version, product))
        return false;
    info.versionText = FormatArgs(Tr("Версия %0"), version.c_str());
    info.mailTarget = "mailto:" + mailbox + "?subject=" +
                      PercentEncode(FormatArgs("%0 %1", product.c_str(), version.c_str()));
    return true;
}
