/*
 * Guards the hidden-frequency mode's settings behind a password and pushes them to the device as
 * parameter 215. The menu click runs Login, then the settings dialog, whose button leads to the
 * password change. Each accepted change goes through UpdateOptions, which rebuilds the held packet
 * and publishes the two options, and then through SaveConfig. The store and the held packet are
 * read and written only under the object's lock. Hashing, dialogs, pauses and file access run on
 * copies taken under the lock, with no lock held.
 */
#include "Hushmode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <Options.h>
#include <Packets.h>
#include <XmlHelpers.h>

using namespace hushmode;

namespace {

constexpr char kClass[] = "THushmode";
constexpr char kDefaultMenu[] = "&Управление\\&Конфигурация &СРП...";
constexpr char kStealth[] = "SRP_STEALTH";
constexpr char kExtended[] = "SRP_EXTENDED";

// Verifies on a thread of its own: in the GUI thread the window keeps painting meanwhile, shows the wait
// cursor and takes no input until the answer is there.
bool VerifyWithoutFreezing(const std::string& hash, std::string& password)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Off the GUI thread, or with no application at all, there is no window to keep painting, so
    // the check simply blocks.
    if (!app || QThread::currentThread() != app->thread()) return VerifyPassword(hash, password);
    bool ok = false;
    QEventLoop loop;
    std::thread worker([&] {
        ok = VerifyPassword(hash, password);
        // The quit is queued to the loop's thread. If the worker finishes before exec starts, the
        // quit still waits in the queue and ends the loop once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    const bool cursor = qobject_cast<QGuiApplication*>(app) != nullptr;
    if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The join comes after exec returns, so the loop and the captured locals outlive the worker's
    // last use of them. It also makes the worker's write to ok visible here.
    worker.join();
    if (cursor) QGuiApplication::restoreOverrideCursor();
    return ok;
}

}  // namespace

// The pause defaults to the painting-aware sleep. Tests can replace it through SetPauseFunction.
THushmode::THushmode()
    : m_store(CHushStore::DefaultUserFile(), CHushStore::DefaultInstallationFile()),
      m_pause(PauseWhileThePaintingGoesOn)
{
}

void THushmode::PauseWhileThePaintingGoesOn(int ms)
{
    // In the GUI thread the window keeps painting and the scheme's GUI work goes on; the user's input waits
    // until the pause is over.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        // The timer is the loop's: a pause cut short by the exit leaves none behind holding this code.
        platform::SingleShotOwned(&loop, ms, [&loop] { loop.quit(); });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

THushmode::~THushmode() = default;

int THushmode::Register(pugi::xml_node)
{
    RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
    RegisterInLinkPoint("resend", CClassSet(CDoublePacket::Class()));
    return SVA_OK;
}

int THushmode::Initialize(IEnvironmentInterface* environment, pugi::xml_node node)
{
    m_pEnvironment = environment ? environment : GetEnvironment();
    // 1. Link points; a missing one is reported and left unused.
    m_pCommand = GetOutLinkPoint("command");
    m_pResend = GetInLinkPoint("resend");
    if (!m_pCommand) PAssertFunction(__DATE__, "Hushmode", kClass, "Initialize", "command", __LINE__, Name());
    if (!m_pResend)
        PAssertFunction(__DATE__, "Hushmode", kClass, "Initialize", "resend", __LINE__, Name());
    else
        m_pResend->SetEventHandler(this, &THushmode::OnResend, false);

    // 2. Defaults, then the store.
    {
        CSafeLock lock(*this);
        // A packet left over from an earlier run is dropped before the store is reloaded.
        m_pHeld.reset();
    }
    LoadConfig();
    const SHushSettings s = Settings();
    SetOption(kStealth, s.hide);

    // 3. The menu item's texts and the pause after a wrong password.
    m_menuPath = GetNodeStringValue(node, "@menuitem", kDefaultMenu);
    m_hotkey = GetNodeStringValue(node, "@hotkey", "");
    const double pause = GetNodeDoubleValue(node, "@password_pause", kDefaultPauseMs);
    // A NaN or infinite attribute falls back to the default. Finite values are clamped, so 1e9
    // becomes 30000 and -5 becomes 0, which means no pause at all.
    m_pauseMs = std::isfinite(pause) ? static_cast<int>(std::clamp(pause, 0.0, double(kMaxPauseMs))) : kDefaultPauseMs;

    // 4. The menu item, then the options and parameter 215 as the store has them.
    if (m_pEnvironment) {
        m_pMenuItem = m_pEnvironment->CreateMenuItem(GetParent(), TrSarvena(m_menuPath).c_str(), false);
        if (m_pMenuItem) {
            if (!m_hotkey.empty()) m_pMenuItem->SetShortCut(m_hotkey);
            m_pMenuItem->SetOnClick([this](IMenuItem* sender) { OnMenuClick(sender); });
        }
    }
    UpdateOptions(s.hide, s.extended);
    return SVA_OK;
}

int THushmode::Process()
{
    CSafeLock lock(*this);
    if (!m_pHeld || !m_pCommand) return SVA_OK;
    // TrySend offers the packet once and never waits; what the queue does not take stays held.
    if (TrySend(m_pHeld.get(), m_pCommand) == SVA_OK) m_pHeld.release();
    return SVA_OK;
}

int THushmode::Finalize()
{
    // The handler is detached first, so OnResend cannot rebuild a packet after the held one is
    // dropped.
    if (m_pResend) m_pResend->SetEventHandler(InLinkEventHandler{});
    {
        CSafeLock lock(*this);
        m_pHeld.reset();
    }
    if (m_pMenuItem && m_pEnvironment) m_pEnvironment->DestroyMenuItem(m_pMenuItem);
    m_pMenuItem = nullptr;
    return SVA_OK;
}

void THushmode::OnResend(ISubscriber*, CBasePacket*, bool&)
{
    const SHushSettings s = Settings();
    UpdateOptions(s.hide, s.extended);
}

std::unique_ptr<CDevParameter> THushmode::BuildParameter(const SHushSettings& s) const
{
    auto p = std::make_unique<CDevParameter>(kParameterId, 4, 6, 0, MI_SET);
    p->SetValues(s.extended ? 1.0 : 0.0, s.start, s.stop, double(s.points));
    return p;
}

void THushmode::UpdateOptions(bool hide, bool extended)
{
    // Without a linked "command" no packet is built, so nothing is left held that could never be
    // sent.
    const bool wired = m_pCommand && m_pCommand->IsLinked();
    {
        CSafeLock lock(*this);
        SHushSettings s = m_store.Settings();
        s.hide = hide;
        s.extended = extended;
        m_store.SetSettings(s);
        // The settings only ever hold values that passed CheckSettings (store, dialog).
        if (wired) m_pHeld = BuildParameter(s);
    }
    // Process takes the lock itself, so it is called only after the locked block has ended.
    if (wired) Process();
    SetOption(kStealth, hide);
    SetOption(kExtended, extended);
}

void THushmode::Warn(const std::string& text, const std::string& caption)
{
    platform::MessageBox(text, caption, platform::MB_OK | platform::MB_ICONWARNING);
}

std::shared_ptr<IHushDialogs> THushmode::Dialogs()
{
    // The dialogs are created on first use. While creation yields null, every call retries and
    // logs again.
    if (!m_dialogs) m_dialogs = CreateQtHushDialogs(GetParent());
    if (!m_dialogs) LogEvent(FormatArgs(TrSarvena("%0: окнам режима скрытых частот нужно окно программы"), Name()));
    return m_dialogs;
}

bool THushmode::Login()
{
    auto dialogs = Dialogs();
    if (!dialogs) return false;
    for (;;) {
        std::string password;
        if (!dialogs->AskPassword(password)) {
            // On Cancel the password never reaches VerifyPassword, which would otherwise wipe it,
            // so it is wiped here.
            Wipe(password);
            return false;
        }
        const std::string hash = PasswordHash();
        // With no hash in force, VerifyPassword returns false for every text. The loop then only
        // ends when the user cancels.
        if (hash.empty())
            LogEvent(FormatArgs(TrSarvena("%0: пароль не задан (ни в настройках пользователя, ни паролем установки "
                                          "по умолчанию); любой пароль отклоняется"),
                                Name()));
        // The hash is checked without the lock: it takes a while on purpose.
        if (VerifyWithoutFreezing(hash, password)) {
            // A right password ends the run of failures, so the next wrong one pauses for the base
            // time again.
            m_nFailures = 0;
            return true;
        }
        PauseAfterFailure(TrSarvena("неверный пароль режима скрытых частот"));
        Warn(TrSarvena("Вход в режим конфигурации не произведён: указанный пароль не опознан."),
             TrSarvena("Ошибка аутентификации"));
    }
}

void THushmode::PauseAfterFailure(const char* what)
{
    // Each failure in a row doubles the pause, so guessing gets slow; the count goes on across dialogs.
    ++m_nFailures;
    long long ms = m_pauseMs;
    // The pause is the base doubled once per earlier failure in the run, stopping at the cap. With
    // 500 ms: one failure gives 500, three give 2000, and seven reach 32000, which is cut to
    // 30000. The long long keeps the doubling from overflowing.
    for (int i = 1; i < m_nFailures && ms < kMaxPauseMs; ++i) ms *= 2;
    ms = std::min<long long>(ms, kMaxPauseMs);
    LogEvent(FormatArgs(TrSarvena("%0: %1 — отказ (неудач подряд: %2; следующая попытка через %3 мс)"), Name(), what,
                        std::to_string(m_nFailures).c_str(), std::to_string(ms).c_str()));
    // A zero base pause skips the pause function altogether.
    if (ms > 0) m_pause(static_cast<int>(ms));
}

void THushmode::OnMenuClick(IMenuItem*)
{
    if (!Login()) return;
    auto dialogs = Dialogs();
    if (!dialogs) return;
    SHushSettings s = Settings();
    for (;;) {
        // If a dialog returns settings that fail the check, it is reopened on the settings as
        // edited, after the warning.
        if (!dialogs->EditSettings(s, [this] { OnChangePasswordClick(); })) return;
        const std::string bad = CheckSettings(s);
        if (bad.empty()) break;
        Warn(bad, TrSarvena("Настройки СРП"));
    }
    {
        CSafeLock lock(*this);
        // Unlike a new password, the settings stay in force even when SaveConfig then fails.
        m_store.SetSettings(s);
    }
    UpdateOptions(s.hide, s.extended);
    SaveConfig();
}

void THushmode::OnChangePasswordClick()
{
    auto dialogs = Dialogs();
    if (!dialogs) return;
    const std::string caption = TrSarvena("Ошибка смены пароля");
    for (;;) {
        std::string current, fresh, confirm;
        if (!dialogs->AskNewPassword(current, fresh, confirm)) {
            Wipe(current);
            Wipe(fresh);
            Wipe(confirm);
            return;
        }
        // The current password is checked against the hash in force, which may be the
        // installation's default.
        if (!VerifyWithoutFreezing(PasswordHash(), current)) {
            // The two new texts are wiped here because VerifyPassword wipes only the current one.
            Wipe(fresh);
            Wipe(confirm);
            PauseAfterFailure(TrSarvena("неверный текущий пароль при смене пароля режима скрытых частот"));
            Warn(TrSarvena("Неверно указан текущий пароль"), caption);
            continue;
        }
        const bool same = fresh == confirm;
        Wipe(confirm);
        if (!same) {
            Wipe(fresh);
            Warn(TrSarvena("Пароли не совпадают"), caption);
            continue;
        }
        // Both texts are empty here, so there is nothing left to wipe.
        if (fresh.empty()) {
            Warn(TrSarvena("Задан слишком простой или пустой пароль"), caption);
            continue;
        }
        SHashCost cost;
        std::string old;
        {
            CSafeLock lock(*this);
            cost = m_store.Cost();
            // The user's own hash is kept so that a failed save can restore it. It is empty while
            // the installation's default applies.
            old = m_store.UserPasswordHash();
        }
        // HashPassword wipes fresh. The cost comes from the installation settings as the store
        // loaded them.
        const std::string hash = HashPassword(fresh, cost);
        if (hash.empty()) {
            LogEvent(FormatArgs(TrSarvena("%0: не удалось получить хеш нового пароля"), Name()));
            Warn(TrSarvena("Не удалось изменить параметры режима скрытого отображения"), caption);
            return;
        }
        {
            CSafeLock lock(*this);
            m_store.SetPasswordHash(hash);
        }
        // The password in force is the one on disk: a store that cannot be written keeps the old one.
        if (!SaveConfig()) {
            CSafeLock lock(*this);
            // The old hash is put back only if the new one is still in place, so a hash set in the
            // meantime is left alone.
            if (m_store.UserPasswordHash() == hash) m_store.SetPasswordHash(old);
        }
        return;
    }
}

void THushmode::LoadConfig()
{
    // Load runs on a copy, so the file reading holds no lock. The result then replaces the shared
    // store whole.
    CHushStore store = [&] {
        CSafeLock lock(*this);
        return m_store;
    }();
    store.Load();
    CSafeLock lock(*this);
    m_store = store;
}

bool THushmode::SaveConfig()
{
    // Save writes a copy taken under the lock, so the file writing holds no lock.
    const CHushStore store = [&] {
        CSafeLock lock(*this);
        return m_store;
    }();
    std::string error;
    if (store.Save(&error)) return true;
    LogEvent(std::string(Name()) + ": " + error);
    platform::MessageBox(TrSarvena("Не удалось изменить параметры режима скрытого отображения"), "", platform::MB_OK);
    return false;
}

void THushmode::SetDialogs(std::shared_ptr<IHushDialogs> dialogs)
{
    m_dialogs = std::move(dialogs);
}

void THushmode::SetPauseFunction(std::function<void(int)> pause)
{
    m_pause = std::move(pause);
}

void THushmode::SetStoreFiles(const std::string& userFile, const std::string& installationFile)
{
    CSafeLock lock(*this);
    // Only the file paths are set. The contents are read at the next LoadConfig, which Initialize
    // calls.
    m_store = CHushStore(userFile, installationFile);
}

SHushSettings THushmode::Settings()
{
    CSafeLock lock(*this);
    return m_store.Settings();
}

std::string THushmode::PasswordHash()
{
    CSafeLock lock(*this);
    return m_store.PasswordHash();
}

bool THushmode::HoldsPacket()
{
    CSafeLock lock(*this);
    return m_pHeld != nullptr;
}
