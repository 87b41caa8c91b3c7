#include "Settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <filesystem>

#include "Folders.h"
#include "PlatformLog.h"

#include <sys/stat.h>

namespace platform {
namespace {

QString Q(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString Key(const std::string& section, const std::string& key)
{
    return Q(section) + QLatin1Char('/') + Q(key);
}

template <class T>
bool Parse(const std::string& t, T& v)
{
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Why the file may not be read, or empty when it may (or does not exist yet).
std::string RefusalOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (static_cast<unsigned long long>(st.st_size) > CSettings::kMaxFileBytes)
        return "larger than " + std::to_string(CSettings::kMaxFileBytes) + " bytes";
    return {};
}

}  // namespace

CSettings::CSettings(const std::string& name)
{
    m_path = !name.empty() && name[0] == '/' ? name : ConfigHome() + "/Oltera/" + name;
    // Qt reads the whole file at once and waits on a FIFO for ever: anything but a regular file of a sane
    // size is left unread and unwritten, and the program starts with the defaults.
    const std::string refusal = RefusalOf(m_path);
    if (!refusal.empty()) {
        m_refused = true;
        PlatformLog("settings file \"" + m_path + "\" not read: " + refusal);
        // A path below a device: nothing can ever be read from it or written to it.
        m_ini = std::make_unique<QSettings>(QStringLiteral("/dev/null/unread.ini"), QSettings::IniFormat);
        return;
    }
    m_ini = std::make_unique<QSettings>(Q(m_path), QSettings::IniFormat);
    m_ini->setAtomicSyncRequired(true);  // QSaveFile: temporary file, flushed, renamed
}

CSettings::~CSettings() = default;

bool CSettings::Save()
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_refused) return false;
    MakePath(std::filesystem::path(m_path).parent_path().string());
    m_ini->sync();
    return m_ini->status() == QSettings::NoError;
}

std::string CSettings::GetString(const std::string& section, const std::string& key, const std::string& def) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    QVariant v = m_ini->value(Key(section, key));
    if (!v.isValid()) return def;
    // A hand-written value with unquoted commas reads back as a list.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QStringLiteral(", ")).toStdString();
    return v.toString().toStdString();
}

bool CSettings::Contains(const std::string& section, const std::string& key) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_ini->contains(Key(section, key));
}

int CSettings::GetInt(const std::string& section, const std::string& key, int def) const
{
    int v = 0;
    return Parse(GetString(section, key), v) ? v : def;
}

double CSettings::GetDouble(const std::string& section, const std::string& key, double def) const
{
    double v = 0;
    // "inf" and "nan" read as numbers, but no setting means them: the caller's default instead.
    return Parse(GetString(section, key), v) && std::isfinite(v) ? v : def;
}

bool CSettings::GetBool(const std::string& section, const std::string& key, bool def) const
{
    std::string t = GetString(section, key);
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
    return def;
}

void CSettings::SetString(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_ini->setValue(Key(section, key), Q(value));
}

void CSettings::SetInt(const std::string& section, const std::string& key, int value)
{
    SetString(section, key, std::to_string(value));
}

void CSettings::SetDouble(const std::string& section, const std::string& key, double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    SetString(section, key, std::string(buf, r.ptr));
}

void CSettings::SetBool(const std::string& section, const std::string& key, bool value)
{
    SetString(section, key, value ? "1" : "0");
}

void CSettings::Remove(const std::string& section, const std::string& key)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_ini->remove(Key(section, key));
}

}  // namespace platform
