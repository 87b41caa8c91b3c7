/*
 * Keeps one user's hidden-frequency settings (hide, extended, start, stop, points) and an Argon2id
 * password string in an ini file, alongside an installation-wide file that can supply a default
 * password string and the hashing cost. Load resets everything, then calls LoadInstallation, then
 * reads the user file through ReadOwnStore's owner and permission checks. ParseUser commits only
 * when the whole file is valid; a file that does not parse is renamed aside with ".bad". Text
 * writes the same keys back and Save writes them atomically as mode 0600. The free password
 * functions wipe the caller's password string on every path, and verification refuses any string
 * whose shape or cost differs from what HashPassword writes.
 */
#include "HushStore.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Catalogue.h>
#include <FileUtil.h>
#include <FormatArgs.h>
#include <Folders.h>
#include <InputLimits.h>
#include <Log.h>
#include <TextHelpers.h>

namespace hushmode {

namespace {

// The only section whose keys ParseIni keeps, and the header Text writes, compared exactly and
// case-sensitively.
constexpr char kSection[] = "Hushmode";
// Stores are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxStoreBytes = 64 * 1024;

// Read: text holds the whole file. Missing: no file (ENOENT). Untrusted: a symbolic link, not a
// regular file, another owner, or writable by group or others. Failed: a system error or a size
// over kMaxStoreBytes.
enum class EStoreRead { Read, Missing, Untrusted, Failed };

// Reads the user's store as ssh reads a private key: never through a symbolic link, only a regular file of
// the user's own that nobody else may write (another password's hash in it would open the mode). `why` says
// what is wrong with one that is not read.
EStoreRead ReadOwnStore(const std::string& path, std::string& text, std::string& why)
{
    text.clear();
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    // O_NONBLOCK stops open from waiting on a FIFO, which the S_ISREG check below then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return EStoreRead::Missing;
        if (errno == ELOOP) {
            why = SystemReasonText(ELOOP);
            return EStoreRead::Untrusted;
        }
        why = SystemReasonText(errno);
        return EStoreRead::Failed;
    }
    struct stat st {};
    EStoreRead result = EStoreRead::Read;
    // The checks use fstat on the already open descriptor, so they judge the very file that is
    // then read, not whatever the path names afterwards.
    if (::fstat(fd, &st) != 0) {
        why = SystemReasonText(errno);
        result = EStoreRead::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        why = TrSarvena("это не обычный файл");
        result = EStoreRead::Untrusted;
    } else if (st.st_uid != ::geteuid()) {
        why = FormatArgs(TrSarvena("он принадлежит другому пользователю (uid %0)"), std::to_string(st.st_uid).c_str());
        result = EStoreRead::Untrusted;
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = TrSarvena("его могут менять не только владелец");
        result = EStoreRead::Untrusted;
    } else if (static_cast<unsigned long long>(st.st_size) > kMaxStoreBytes) {
        why = SVCore::LimitText(kMaxStoreBytes, "байт");
        result = EStoreRead::Failed;
    }
    // The loop runs only when every check passed. It caps the size again while reading, because
    // the file can grow after fstat.
    char buf[4096];
    while (result == EStoreRead::Read) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = SystemReasonText(errno);
            result = EStoreRead::Failed;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > kMaxStoreBytes) {
            why = SVCore::LimitText(kMaxStoreBytes, "байт");
            result = EStoreRead::Failed;
        } else {
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Any failure discards what was read, so callers never get part of a file.
    if (result != EStoreRead::Read) text.clear();
    return result;
}

bool SodiumReady()
{
    // A function-local static runs sodium_init once and caches the result; a failed init stays
    // failed for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string Trim(const std::string& s)
{
    // Strips spaces, tabs and carriage returns, so CRLF files parse like LF ones; a blank line
    // gives an empty string.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The keys of the [Hushmode] section; false with the reason for a line that is no ini line. Other
// sections are skipped.
bool ParseIni(const std::string& text, std::map<std::string, std::string>& keys, std::string& why)
{
    bool inSection = false;
    std::size_t pos = 0, lineNo = 0;
    // The <= lets a last line without a newline be parsed. For "a=1" (size 3): end becomes 3, the
    // line is "a=1", pos becomes 4, and the loop stops. A trailing newline gives one more empty
    // line, which is skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                why = FormatArgs(TrSarvena("строка %0: незакрытое имя раздела"), std::to_string(lineNo).c_str());
                return false;
            }
            // Only the whole line is trimmed, so "[ Hushmode ]" names a different section; "[]"
            // names the empty one.
            inSection = line.substr(1, line.size() - 2) == kSection;
            continue;
        }
        const auto eq = line.find('=');
        // A line without '=' fails the whole parse, even inside a section that is being skipped.
        if (eq == std::string::npos) {
            why = FormatArgs(TrSarvena("строка %0: нет знака '='"), std::to_string(lineNo).c_str());
            return false;
        }
        // Key and value are trimmed. A repeated key keeps its last value.
        if (inSection) keys[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return true;
}

bool ParseDouble(const std::string& text, double& v)
{
    const char* b = text.data();
    const char* e = b + text.size();
    // The whole string must be consumed, so "1.5x", " 1.5", "+1" and "" fail. from_chars also
    // accepts "inf" and "nan": CheckSettings refuses them for start and stop, and BoundedCost
    // falls back to the defaults for them.
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

bool ParseInt(const std::string& text, long long& v)
{
    const char* b = text.data();
    const char* e = b + text.size();
    // A value beyond long long is reported by from_chars as out of range and fails here, not
    // wraps.
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

bool ParseBool(const std::string& text, bool& v)
{
    // Only these four exact spellings count; "True" or "yes" is refused.
    if (text == "1" || text == "true") {
        v = true;
        return true;
    }
    if (text == "0" || text == "false") {
        v = false;
        return true;
    }
    return false;
}

std::string NumberText(double v)
{
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back to the same double, so
    // Save and Load round-trip start and stop exactly.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string FolderOf(const std::string& path)
{
    // With no slash the folder is "."; for "/x" the slash is at index 0 and the result is empty.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::int32_t MaxPoints()
{
    return static_cast<std::int32_t>(SVCore::SInputLimits::kMaxPoints);
}

std::string CheckSettings(const SHushSettings& s)
{
    // NaN and infinities fail isfinite, so they get the range message and are never compared for
    // order.
    if (!std::isfinite(s.start) || !std::isfinite(s.stop) || s.start < 0 || s.stop > kMaxFrequencyHz)
        return TrSarvena("Частоты диапазона должны лежать в пределах от 0 до 1 000 000 МГц");
    // Written as !(start < stop) so equal values fail as well, e.g. start = stop = 5.
    if (!(s.start < s.stop)) return TrSarvena("Начальная частота диапазона должна быть меньше конечной");
    // Zero points is allowed; the top is the shared input limit.
    if (s.points < 0 || s.points > MaxPoints())
        return TrSarvena("Число точек должно лежать в пределах от 0 до ") + std::to_string(MaxPoints());
    return {};
}

SHashCost DefaultCost()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

SHashCost MinimumCost()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

SHashCost BoundedCost(double ops, double memory)
{
    // A non-finite value keeps the default for that part. A finite one is clamped between
    // libsodium's MIN and SENSITIVE limits, and the cast then drops any fraction.
    SHashCost c = DefaultCost();
    if (std::isfinite(ops))
        c.ops = static_cast<unsigned long long>(
            std::clamp(ops, double(crypto_pwhash_OPSLIMIT_MIN), double(crypto_pwhash_OPSLIMIT_SENSITIVE)));
    if (std::isfinite(memory))
        c.memory = static_cast<std::size_t>(
            std::clamp(memory, double(crypto_pwhash_MEMLIMIT_MIN), double(crypto_pwhash_MEMLIMIT_SENSITIVE)));
    return c;
}

void Wipe(std::string& text)
{
    // sodium_memzero overwrites the bytes before clear, so the password text does not stay behind
    // in the string's buffer.
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

std::string HashPassword(std::string& password, SHashCost cost)
{
    std::string result;
    // crypto_pwhash_str writes a NUL-terminated string into out. The result stays empty when
    // libsodium failed to initialise or hashing fails, and callers get that empty string as the
    // failure.
    char out[crypto_pwhash_STRBYTES] = {};
    if (SodiumReady() &&
        crypto_pwhash_str(out, password.data(), password.size(), cost.ops, cost.memory) == 0)
        result = out;
    // The password is wiped on success and on failure alike; the caller's string is always empty
    // afterwards.
    Wipe(password);
    return result;
}

bool IsPasswordHash(const std::string& hash)
{
    // Read whole, as this program writes it: "$argon2id$v=19$m=<n>,t=<n>,p=<n>$<salt>$<digest>", the salt
    // and the digest in unpadded base64 of their full lengths. A string cut short still verifies, against
    // a shorter digest that no password gives: it would refuse every password without saying why.
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    const std::string prefix = std::string(crypto_pwhash_argon2id_STRPREFIX) + "v=19$";
    if (hash.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t at = prefix.size();
    auto literal = [&](const char* text) {
        const std::size_t n = std::strlen(text);
        if (hash.compare(at, n, text) != 0) return false;
        at += n;
        return true;
    };
    // At least one digit and no upper bound on how many; the numbers' values are judged by
    // HashCostRefusal.
    auto digits = [&] {
        const std::size_t from = at;
        while (at < hash.size() && hash[at] >= '0' && hash[at] <= '9') ++at;
        return at > from;
    };
    auto base64 = [&](std::size_t bytes) {
        // The unpadded base64 length is ceil(bytes * 4 / 3): 16 bytes give (64 + 2) / 3 = 22
        // characters and 32 bytes give (128 + 2) / 3 = 43.
        const std::size_t chars = (bytes * 4 + 2) / 3;
        if (hash.size() - at < chars) return false;
        for (std::size_t k = 0; k < chars; ++k) {
            const char c = hash[at + k];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
                return false;
        }
        at += chars;
        return true;
    };
    constexpr std::size_t kDigestBytes = 32;  // what crypto_pwhash_str writes
    // Each step short-circuits the chain. Because base64 consumes exactly its length, a longer
    // salt fails on the next "$", and anything after the digest fails the final at == hash.size().
    return literal("m=") && digits() && literal(",t=") && digits() && literal(",p=") && digits() && literal("$") &&
           base64(crypto_pwhash_SALTBYTES) && literal("$") && base64(kDigestBytes) && at == hash.size();
}

std::string HashCostRefusal(const std::string& hash)
{
    // "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$salt$digest": the cost is the string's own, and verifying
    // pays it; beyond what this program ever writes, one try could take gigabytes and minutes.
    static const std::string prefix = std::string(crypto_pwhash_argon2id_STRPREFIX) + "v=19$m=";
    // The prefix runs through "m=", so parsing starts right at the memory number.
    if (hash.compare(0, prefix.size(), prefix) != 0) return TrSarvena("это не строка Argon2id версии 19");
    unsigned long long m = 0, t = 0, p = 0;
    const char* at = hash.c_str() + prefix.size();
    const char* end = hash.c_str() + hash.size();
    // Parsing into an unsigned type refuses a minus sign, and an overflowing number reports an
    // error, so either gives the unreadable-cost message.
    auto number = [&](unsigned long long& v, const char* next) {
        const auto r = std::from_chars(at, end, v);
        if (r.ec != std::errc() || r.ptr == at) return false;
        at = r.ptr;
        const std::size_t n = std::strlen(next);
        if (std::size_t(end - at) < n || std::memcmp(at, next, n) != 0) return false;
        at += n;
        return true;
    };
    if (!number(m, ",t=") || !number(t, ",p=") || !number(p, "$")) return TrSarvena("его стоимость не читается");
    // m is in KiB, so the byte limit is divided by 1024 before comparing. Lanes must be exactly 1,
    // and no other value is accepted.
    const unsigned long long maxKiB = crypto_pwhash_MEMLIMIT_SENSITIVE / 1024;
    if (m > maxKiB || t > crypto_pwhash_OPSLIMIT_SENSITIVE || p != 1)
        return FormatArgs(TrSarvena("его стоимость m=%0,t=%1,p=%2 больше той, что пишет эта программа (не больше m=%3,t=%4,p=1)"),
                          std::to_string(m).c_str(), std::to_string(t).c_str(), std::to_string(p).c_str(),
                          std::to_string(maxKiB).c_str(), std::to_string(crypto_pwhash_OPSLIMIT_SENSITIVE).c_str());
    return {};
}

bool VerifyPassword(const std::string& hash, std::string& password)
{
    // The shape and cost checks come first so that crypto_pwhash_str_verify, which pays the
    // string's own cost, only ever runs on strings within this program's limits.
    const bool ok = SodiumReady() && IsPasswordHash(hash) && HashCostRefusal(hash).empty() &&
                    crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    Wipe(password);
    return ok;
}

CHushStore::CHushStore(std::string userFile, std::string installationFile)
    : m_userFile(std::move(userFile)), m_installationFile(std::move(installationFile)), m_cost(DefaultCost())
{
}

std::string CHushStore::DefaultUserFile()
{
    return platform::ConfigHome() + "/Oltera/Hushmode.ini";
}

std::string CHushStore::DefaultInstallationFile()
{
    return platform::ProgramFolder() + "/Hushmode.ini";
}

void CHushStore::LoadInstallation()
{
    // Both are reset first, so a missing or unreadable installation file leaves no default
    // password and the default cost, with nothing logged.
    m_installationHash.clear();
    m_cost = DefaultCost();
    std::string text, error;
    if (!platform::ReadFile(m_installationFile, text, kMaxStoreBytes, &error)) return;
    std::map<std::string, std::string> keys;
    std::string why;
    if (!ParseIni(text, keys, why)) {
        LogEvent(FormatArgs(TrSarvena("Hushmode: настройки установки \"%0\" не прочитаны (%1)"), m_installationFile.c_str(),
                            why.c_str()));
        return;
    }
    // operator[] yields an empty string for a missing key; that fails IsPasswordHash but is not
    // logged, because only a non-empty wrong value is.
    const std::string hash = keys["default_password"];
    if (!IsPasswordHash(hash)) {
        if (!hash.empty())
            LogEvent(FormatArgs(TrSarvena("Hushmode: пароль по умолчанию в \"%0\" не является строкой Argon2id и не используется"),
                                m_installationFile.c_str()));
    } else if (const std::string refusal = HashCostRefusal(hash); !refusal.empty()) {
        LogEvent(FormatArgs(TrSarvena("Hushmode: пароль по умолчанию в \"%0\" не используется: %1"), m_installationFile.c_str(),
                            refusal.c_str()));
    } else {
        m_installationHash = hash;
    }
    double ops = NAN, memory = NAN;
    // The cost is read even when the default password was refused. A missing or unparsable value
    // stays NaN, so BoundedCost keeps the default for it.
    if (keys.count("hash_ops") && !ParseDouble(keys["hash_ops"], ops)) ops = NAN;
    if (keys.count("hash_memory") && !ParseDouble(keys["hash_memory"], memory)) memory = NAN;
    m_cost = BoundedCost(ops, memory);
}

bool CHushStore::ParseUser(const std::string& text, std::string& why)
{
    std::map<std::string, std::string> keys;
    if (!ParseIni(text, keys, why)) return false;
    SHushSettings s;
    // The ternary picks the field that receives the parsed value; one bad boolean fails the whole
    // file.
    for (const char* name : {"hide", "extended"}) {
        auto it = keys.find(name);
        if (it == keys.end()) continue;
        if (!ParseBool(it->second, std::string(name) == "hide" ? s.hide : s.extended)) {
            why = FormatArgs(TrSarvena("%0 не равно 0 или 1"), name);
            return false;
        }
    }
    for (const char* name : {"start", "stop"}) {
        auto it = keys.find(name);
        if (it == keys.end()) continue;
        // A missing start or stop keeps SHushSettings' default, but CheckSettings still judges the
        // resulting pair.
        if (!ParseDouble(it->second, std::string(name) == "start" ? s.start : s.stop)) {
            why = FormatArgs(TrSarvena("%0 не число"), name);
            return false;
        }
    }
    if (auto it = keys.find("points"); it != keys.end()) {
        long long n = 0;
        // The value is checked as a long long before narrowing, so e.g. 5000000000 is refused
        // rather than wrapped into range.
        if (!ParseInt(it->second, n) || n < 0 || n > MaxPoints()) {
            why = FormatArgs(TrSarvena("points не целое число от 0 до %0"), std::to_string(MaxPoints()).c_str());
            return false;
        }
        s.points = static_cast<std::int32_t>(n);
    }
    // CheckSettings' detailed text is not passed on; why gets only the general message.
    if (const std::string bad = CheckSettings(s); !bad.empty()) {
        why = TrSarvena("настройки вне допустимых пределов");
        return false;
    }
    std::string hash;
    if (auto it = keys.find("password"); it != keys.end()) {
        hash = it->second;
        if (!IsPasswordHash(hash)) {
            // rfind(prefix, 0) == 0 is a starts-with test: an Argon2id-looking string that fails
            // the shape gets the cut-or-damaged message, and anything else gets the not-Argon2id
            // one.
            why = hash.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) == 0
                      ? TrSarvena("хэш пароля обрезан или повреждён")
                      : TrSarvena("пароль не является строкой Argon2id");
            return false;
        }
        if (const std::string refusal = HashCostRefusal(hash); !refusal.empty()) {
            why = FormatArgs(TrSarvena("хэш пароля: %0"), refusal.c_str());
            return false;
        }
    }
    // Committed only here, so every failure above leaves m_settings and m_userHash as Load reset
    // them.
    m_settings = s;
    m_userHash = hash;
    return true;
}

void CHushStore::Load()
{
    // Reset before anything is read, so each early return below leaves the defaults plus whatever
    // LoadInstallation found.
    m_settings = SHushSettings{};
    m_userHash.clear();
    LoadInstallation();
    std::string text, why;
    switch (ReadOwnStore(m_userFile, text, why)) {
    case EStoreRead::Read: break;
    case EStoreRead::Missing: return;  // the first start
    case EStoreRead::Untrusted:
        // Left where it is: it is not ours to move.
        LogEvent(FormatArgs(TrSarvena("Hushmode: файлу настроек \"%0\" нельзя доверять (%1); взяты значения по умолчанию"),
                            m_userFile.c_str(), why.c_str()));
        return;
    case EStoreRead::Failed:
        LogEvent(FormatArgs(TrSarvena("Hushmode: не удалось прочитать файл настроек \"%0\" (%1); взяты значения по умолчанию"),
                            m_userFile.c_str(), why.c_str()));
        return;
    }
    if (ParseUser(text, why)) return;
    m_settings = SHushSettings{};
    m_userHash.clear();
    // std::rename on POSIX replaces an existing ".bad" file. If the rename fails, the file stays
    // in place and the log line leaves out the new name.
    const std::string aside = m_userFile + ".bad";
    const bool moved = std::rename(m_userFile.c_str(), aside.c_str()) == 0;
    LogEvent(moved ? FormatArgs(TrSarvena("Hushmode: файл настроек \"%0\" повреждён (%1) и отложен как \"%2\"; взяты "
                                          "значения по умолчанию"),
                                m_userFile.c_str(), why.c_str(), aside.c_str())
                   : FormatArgs(TrSarvena("Hushmode: файл настроек \"%0\" повреждён (%1); взяты значения по умолчанию"),
                                m_userFile.c_str(), why.c_str()));
}

std::string CHushStore::Text() const
{
    // The password line is written only when a hash is set; every other key is always written, so
    // a saved file passes ParseUser again.
    std::string t = "; The hidden-frequency mode of this user; the password is kept as an Argon2id string.\n";
    t += std::string("[") + kSection + "]\n";
    if (!m_userHash.empty()) t += "password=" + m_userHash + "\n";
    t += std::string("hide=") + (m_settings.hide ? "1" : "0") + "\n";
    t += std::string("extended=") + (m_settings.extended ? "1" : "0") + "\n";
    t += "start=" + NumberText(m_settings.start) + "\n";
    t += "stop=" + NumberText(m_settings.stop) + "\n";
    t += "points=" + std::to_string(m_settings.points) + "\n";
    return t;
}

bool CHushStore::Save(std::string* error) const
{
    // The folder chain is created before writing; error may be null, in which case the reason is
    // simply not returned.
    if (!platform::MakePath(FolderOf(m_userFile))) {
        if (error) *error = FormatArgs(TrSarvena("не удалось создать папку для \"%0\""), m_userFile.c_str());
        return false;
    }
    // Permission 0600 keeps group and others from writing, which ReadOwnStore requires on the next
    // Load.
    if (platform::WriteFileAtomic(m_userFile, Text(), nullptr, 0600)) return true;
    // The platform's text is the system's English one: the user's log says it in the user's words.
    const int err = errno;
    if (error)
        *error = FormatArgs(TrSarvena("не удалось записать файл настроек \"%0\" (%1)"), m_userFile.c_str(),
                            SystemReasonText(err).c_str());
    return false;
}

}  // namespace hushmode
