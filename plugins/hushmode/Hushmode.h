#pragma once
// Hushmode: guards the analyser's hidden-frequency mode with a password. It keeps the mode's settings (hide
// the frequency display; an extended sweep range), publishes the two switches as the options "SRP_STEALTH"
// and "SRP_EXTENDED", and sends the extended range to the device side as parameter 215 on "command". A host
// menu item opens the password dialog, then the settings dialog.
//
// The settings and the held packet are shared by the processing thread (OnResend, Process) and the GUI
// thread (the dialogs): one lock guards them, never held while a dialog, a password hash or a pause runs.
#include <functional>
#include <memory>
#include <string>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <SafeObject.h>

#include "HushStore.h"

class IMenuItem;

namespace hushmode {

// The dialogs the menu opens, as the plug-in reaches them (Qt forms in a GUI host; stand-ins in tests).
// Every text a dialog hands back is a clear password: the plug-in wipes it once used.
class IHushDialogs {
public:
    virtual ~IHushDialogs() = default;
    // The password dialog: true with the text entered on OK, false on Cancel.
    virtual bool AskPassword(std::string& password) = 0;
    // The settings dialog over the settings (Hz); true on OK with the settings as edited (the dialog lets
    // only settings that pass CheckSettings go). Its "change password" button runs changePassword.
    virtual bool EditSettings(SHushSettings& settings, const std::function<void()>& changePassword) = 0;
    // The change-password dialog: true on OK with the three texts.
    virtual bool AskNewPassword(std::string& current, std::string& fresh, std::string& confirm) = 0;
};

// The Qt forms under the host window; null when there is no GUI (HushmodeForms.cpp).
std::shared_ptr<IHushDialogs> CreateQtHushDialogs(QWidget* parent);

}  // namespace hushmode

class THushmode : public CBasePlugin, public CSafeObject {
public:
    static constexpr int kParameterId = 215;
    // The pause after a wrong password ("@password_pause"), doubled after each further failure in a row
    // up to the longest.
    static constexpr int kDefaultPauseMs = 500;
    static constexpr int kMaxPauseMs = 30000;

    THushmode();
    ~THushmode() override;

    int Register(pugi::xml_node node) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node node) override;
    // Sends the held parameter 215; a packet the queue does not take stays held for the next Process.
    int Process() override;
    int Finalize() override;

    void OnResend(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    // Stores the switches; with "command" wired, replaces the held packet by one of the current settings and
    // sends it; then sets the two options.
    void UpdateOptions(bool hide, bool extended);
    // The password dialog until the password is right (true) or the user cancels (false).
    bool Login();
    void OnMenuClick(IMenuItem* sender);
    void OnChangePasswordClick();
    void LoadConfig();
    // Writes the store; a failure is shown to the user. True when written.
    bool SaveConfig();

    // ---- for tests and the host
    void SetDialogs(std::shared_ptr<hushmode::IHushDialogs> dialogs);
    // Stands in for the pause after a wrong password (the default sleeps).
    void SetPauseFunction(std::function<void(int ms)> pause);
    // The default pause: in the GUI thread the window keeps painting meanwhile.
    static void PauseWhileThePaintingGoesOn(int ms);
    // Where the stores are (before Initialize; the defaults otherwise).
    void SetStoreFiles(const std::string& userFile, const std::string& installationFile);
    hushmode::SHushSettings Settings();
    std::string PasswordHash();
    int PauseMs() const { return m_pauseMs; }
    bool HoldsPacket();
    IMenuItem* MenuItem() const { return m_pMenuItem; }

private:
    std::unique_ptr<CDevParameter> BuildParameter(const hushmode::SHushSettings& s) const;
    void Warn(const std::string& text, const std::string& caption);
    // Logs the refusal (never the password) and pauses, longer after each failure in a row.
    void PauseAfterFailure(const char* what);
    std::shared_ptr<hushmode::IHushDialogs> Dialogs();

    COutLinkPoint* m_pCommand = nullptr;
    CInLinkPoint* m_pResend = nullptr;
    IMenuItem* m_pMenuItem = nullptr;
    IEnvironmentInterface* m_pEnvironment = nullptr;

    // Guarded by the lock.
    hushmode::CHushStore m_store;
    std::unique_ptr<CDevParameter> m_pHeld;

    std::shared_ptr<hushmode::IHushDialogs> m_dialogs;
    std::function<void(int)> m_pause;
    int m_pauseMs = kDefaultPauseMs;
    int m_nFailures = 0;  // wrong passwords in a row (GUI thread)
    std::string m_menuPath;
    std::string m_hotkey;
};
