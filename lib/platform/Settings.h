#pragma once
#include <memory>
#include <mutex>
#include <string>

class QSettings;

namespace platform {

// An ini file of settings by section and key (QSettings in ini form). Save, and the destructor for changes
// not yet saved, write the file whole to a temporary file and rename it into place. Numbers are stored in a
// locale-independent form. Safe to use from several threads.
class CSettings {
public:
    // A file larger than this, or one that is not a regular file, is neither read nor written.
    static constexpr unsigned long long kMaxFileBytes = 4ull << 20;

    // A relative name lives under ConfigHome()/Oltera ("Etalonix.ini"); an absolute path is used as it is.
    explicit CSettings(const std::string& name);
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    const std::string& FileName() const { return m_path; }

    std::string GetString(const std::string& section, const std::string& key, const std::string& def = {}) const;
    int GetInt(const std::string& section, const std::string& key, int def = 0) const;
    double GetDouble(const std::string& section, const std::string& key, double def = 0.0) const;
    bool GetBool(const std::string& section, const std::string& key, bool def = false) const;
    bool Contains(const std::string& section, const std::string& key) const;

    void SetString(const std::string& section, const std::string& key, const std::string& value);
    void SetInt(const std::string& section, const std::string& key, int value);
    void SetDouble(const std::string& section, const std::string& key, double value);
    void SetBool(const std::string& section, const std::string& key, bool value);
    void Remove(const std::string& section, const std::string& key);

    // Writes every value; false when the folder or the file cannot be written (the old file stays).
    bool Save();

private:
    std::string m_path;
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_ini;
    bool m_refused = false;
};

}  // namespace platform
