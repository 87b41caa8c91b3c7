#pragma once
// The hidden-frequency mode's settings and password, kept apart from any scheme or profile.
//
// The user's store is an ini file under the user's configuration folder (mode 0600, written through a
// temporary file and renamed): the password as an Argon2id string, the settings as plain keys. While the
// user has set no password, the installation's default applies: the Argon2id string of its ten digits in
// the installation settings beside the program, which also give the hashing cost. With neither, no
// password opens the mode. Not thread-safe: the plug-in guards it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace hushmode {

struct SHushSettings {
    bool hide = false;      // hide the frequency display
    bool extended = false;  // sweep beyond the displayed range
    double start = 1e7;     // Hz
    double stop = 2e10;     // Hz
    std::int32_t points = 101;  // points outside the displayed range

    bool operator==(const SHushSettings&) const = default;
};

// Highest frequency and most points the settings may name: far beyond the instruments, short of what
// would make the device parameter meaningless.
constexpr double kMaxFrequencyHz = 1e12;
std::int32_t MaxPoints();

// Empty when the settings can go to the device; otherwise the user's text saying what is wrong.
std::string CheckSettings(const SHushSettings& s);

// Cost of hashing a new password (Argon2id operations and memory in bytes).
struct SHashCost {
    unsigned long long ops = 0;
    std::size_t memory = 0;
};
SHashCost DefaultCost();
SHashCost MinimumCost();
// The cost held within libsodium's limits.
SHashCost BoundedCost(double ops, double memory);

// Overwrites the text's characters (the clear password) and empties it.
void Wipe(std::string& text);
// The Argon2id string of the password, empty when hashing failed (no memory). Wipes the password.
std::string HashPassword(std::string& password, SHashCost cost);
// Whether the password matches the Argon2id string; false for an empty or malformed string. Wipes the
// password.
bool VerifyPassword(const std::string& hash, std::string& password);
// Whether the text has the form of an Argon2id string that VerifyPassword can use.
bool IsPasswordHash(const std::string& hash);
// Empty when the Argon2id string's own cost (memory, passes, lanes) is within what this program writes;
// otherwise why it is refused. VerifyPassword refuses such a string without hashing.
std::string HashCostRefusal(const std::string& hash);

class CHushStore {
public:
    // The user's ini file and the installation's.
    CHushStore(std::string userFile, std::string installationFile);

    // $config/Oltera/Hushmode.ini and <program folder>/Hushmode.ini.
    static std::string DefaultUserFile();
    static std::string DefaultInstallationFile();

    // Reads both files. A user store that cannot be read whole (a key with a damaged value, settings that
    // fail CheckSettings, a password that is no Argon2id string) is set aside as <file>.bad and the defaults
    // are used; every such event is logged. A missing store is not an error.
    void Load();
    // Writes the user's store (mode 0600, atomically); false with *error when it cannot be written.
    bool Save(std::string* error = nullptr) const;
    // The store's text as Save writes it.
    std::string Text() const;

    const SHushSettings& Settings() const { return m_settings; }
    void SetSettings(const SHushSettings& s) { m_settings = s; }
    // The password in force: the user's, else the installation's; empty when neither is set.
    std::string PasswordHash() const { return m_userHash.empty() ? m_installationHash : m_userHash; }
    void SetPasswordHash(const std::string& hash) { m_userHash = hash; }
    // The user's own password (empty while the installation's default applies).
    const std::string& UserPasswordHash() const { return m_userHash; }
    SHashCost Cost() const { return m_cost; }

    const std::string& UserFile() const { return m_userFile; }
    const std::string& InstallationFile() const { return m_installationFile; }

private:
    void LoadInstallation();
    bool ParseUser(const std::string& text, std::string& why);

    std::string m_userFile;
    std::string m_installationFile;
    SHushSettings m_settings;
    std::string m_userHash;
    std::string m_installationHash;
    SHashCost m_cost;
};

}  // namespace hushmode
