// The plug-in with scripted dialogs: the password, the settings and parameter 215, the options, changing
// the password, a damaged store, and the one lock shared with the processing thread.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <MessageWindow.h>
#include <Options.h>
#include <Packets.h>

#include "Hushmode.h"
#include "HushTestSupport.h"

using namespace hushmode;
using namespace hushtest;

namespace {

const char* kWrong = "Вход в режим конфигурации не произведён: указанный пароль не опознан.";

// Dialogs that answer from a script: each call takes the next answer; none left means Cancel.
class CScript : public IHushDialogs {
public:
    std::deque<std::string> passwords;                     // AskPassword
    std::deque<std::function<bool(SHushSettings&)>> edits;  // EditSettings: false = Cancel
    std::deque<std::array<std::string, 3>> changes;        // AskNewPassword
    bool pressChangePassword = false;
    std::vector<SHushSettings> shown;
    int asked = 0;

    std::function<void()> onAsk;  // runs as each password is given

    bool AskPassword(std::string& password) override
    {
        ++asked;
        if (onAsk) onAsk();
        if (passwords.empty()) return false;
        password = passwords.front();
        passwords.pop_front();
        return true;
    }
    bool EditSettings(SHushSettings& settings, const std::function<void()>& changePassword) override
    {
        shown.push_back(settings);
        if (pressChangePassword) changePassword();
        if (edits.empty()) return false;
        auto edit = edits.front();
        edits.pop_front();
        return edit(settings);
    }
    bool AskNewPassword(std::string& current, std::string& fresh, std::string& confirm) override
    {
        if (changes.empty()) return false;
        current = changes.front()[0];
        fresh = changes.front()[1];
        confirm = changes.front()[2];
        changes.pop_front();
        return true;
    }
};

struct SHush {
    std::string dir = TestFolder();
    std::string user = dir + "/Hushmode.ini";
    std::string installation = dir + "/Installation.ini";
    CHeadlessEnvironment env;
    simwire::CWiring wiring;
    simwire::CProbe device{"command", CClassSet(CDevCommand::Class())};
    simwire::CProbe resend{"resend", CClassSet(CDoublePacket::Class())};
    std::shared_ptr<CScript> script = std::make_shared<CScript>();
    std::vector<int> pauses;
    SBoxes boxes;
    pugi::xml_document doc;
    std::unique_ptr<THushmode> m = std::make_unique<THushmode>();

    explicit SHush(const char* xml = "<p hotkey='Ctrl+Alt+S'/>", bool wireCommand = true,
                   const std::string& defaultPassword = "0123456789")
    {
        if (!defaultPassword.empty()) {
            std::string clear = defaultPassword;
            WriteAll(installation, "[Hushmode]\ndefault_password=" + HashPassword(clear, MinimumCost()) +
                                       "\nhash_ops=1\nhash_memory=8192\n");
        }
        SetOption("SRP_STEALTH", false);
        SetOption("SRP_EXTENDED", false);
        doc.load_string(xml);
        m->SetName("scheme.hush");
        m->SetStoreFiles(user, installation);
        m->SetDialogs(script);
        m->SetPauseFunction([this](int ms) { pauses.push_back(ms); });
        m->DoRegister(doc.first_child());
        if (wireCommand) wiring.Connect(m->GetOutLinkPoint("command"), device.In());
        wiring.Connect(resend.Out(), m->GetInLinkPoint("resend"));
        m->DoInitialize(&env, doc.first_child());
    }
    ~SHush()
    {
        m->DoFinalize();
        wiring.Clear();
    }
    std::vector<std::vector<double>> Sent() const
    {
        std::vector<std::vector<double>> v;
        for (auto* p : device.PacketsOf<CDevParameter>()) {
            EXPECT_EQ(p->ParameterID(), THushmode::kParameterId);
            EXPECT_EQ(p->Command(), MI_SET);
            EXPECT_EQ(p->ElementSize(), 6);
            std::vector<double> values;
            for (int i = 0; i < p->ValuesCount(); ++i) values.push_back(p->Value(i));
            v.push_back(values);
        }
        return v;
    }
    void Click() { env.FindMenuItem("&Управление\\&Конфигурация &СРП...")->Click(); }
};

using Values = std::vector<double>;

}  // namespace

TEST(Hushmode, FirstStartMenuOptionsAndParameter)
{
    SHush h;
    IMenuItem* item = h.env.FindMenuItem("&Управление\\&Конфигурация &СРП...");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetShortCut(), "Ctrl+Alt+S");
    EXPECT_EQ(h.m->PauseMs(), 500);
    EXPECT_EQ(h.Sent(), (std::vector<Values>{{0, 1e7, 2e10, 101}}));
    EXPECT_FALSE(GetOption("SRP_STEALTH"));
    EXPECT_FALSE(h.m->HoldsPacket());
    // Any packet on "resend" sends the settings again.
    h.resend.Send(new CDoublePacket(1));
    EXPECT_EQ(h.Sent().size(), 2u);
    h.m->DoFinalize();
    EXPECT_TRUE(h.env.MenuItems().empty());
}

TEST(Hushmode, WrongPasswordsPauseAndWarnThenTheSettingsAreSavedAndSent)
{
    SHush h("<p password_pause='20'/>");
    h.script->passwords = {"", "123", "0123456789"};
    h.script->edits.push_back([](SHushSettings& s) {
        s.extended = true;
        s.hide = true;
        s.stop = 15000 * 1e6;
        s.points = 33;
        return true;
    });
    h.Click();
    EXPECT_EQ(h.script->asked, 3);
    EXPECT_EQ(h.pauses, (std::vector<int>{20, 40}));
    EXPECT_EQ(h.boxes.recorder->Texts(), (std::vector<std::string>{kWrong, kWrong}));
    EXPECT_EQ(h.boxes.recorder->Boxes()[0].caption, "Ошибка аутентификации");
    ASSERT_EQ(h.script->shown.size(), 1u);
    EXPECT_EQ(h.script->shown[0], SHushSettings{});
    EXPECT_EQ(h.Sent().back(), (Values{1, 1e7, 1.5e10, 33}));
    EXPECT_TRUE(GetOption("SRP_STEALTH"));
    EXPECT_TRUE(GetOption("SRP_EXTENDED"));
    EXPECT_EQ(Mode(h.user), 0600u);

    // The next start reads them back, and "resend" sends them.
    // The wires go before the module whose link points they hold.
    h.m->DoFinalize();
    h.wiring.Clear();
    h.m = std::make_unique<THushmode>();
    h.m->SetStoreFiles(h.user, h.installation);
    h.m->DoRegister(h.doc.first_child());
    h.wiring.Connect(h.m->GetOutLinkPoint("command"), h.device.In());
    h.device.Clear();
    h.m->DoInitialize(&h.env, h.doc.first_child());
    EXPECT_EQ(h.Sent(), (std::vector<Values>{{1, 1e7, 1.5e10, 33}}));

    // Cancel at the password or at the settings changes nothing.
    h.m->SetDialogs(h.script);
    h.script->passwords = {"0123456789"};
    h.Click();
    h.Click();
    EXPECT_EQ(h.m->Settings().points, 33);
    EXPECT_EQ(h.Sent().size(), 1u);
}

// Every refusal is logged without the password; the pause doubles with each failure in a row, across
// dialogs, up to 30 s, and starts again from the base after the right password.
TEST(Hushmode, WrongPasswordsAreLoggedAndThePauseDoublesUpToThirtySeconds)
{
    SHush h("<p password_pause='10000'/>");
    CLogLines log;
    h.script->passwords = {"guess-one", "guess-two", "guess-three", "guess-four"};
    h.Click();
    EXPECT_EQ(h.pauses, (std::vector<int>{10000, 20000, 30000, 30000}));
    EXPECT_TRUE(log.Has("неверный пароль режима скрытых частот — отказ (неудач подряд: 4;"));
    EXPECT_FALSE(log.Has("guess"));
    // Cancelled and opened again: the count goes on; the right password ends it.
    h.script->passwords = {"guess-five", "0123456789"};
    h.Click();
    EXPECT_EQ(h.pauses.back(), 30000);
    h.script->passwords = {"guess-six"};
    h.Click();
    EXPECT_EQ(h.pauses.back(), 10000);
    // A wrong current password in the change dialog counts as well.
    h.script->passwords = {"0123456789"};
    h.script->pressChangePassword = true;
    h.script->changes.push_back({"guess-seven", "new", "new"});
    h.Click();
    EXPECT_EQ(h.pauses.back(), 10000);
    EXPECT_TRUE(log.Has("неверный текущий пароль"));
    EXPECT_FALSE(log.Has("guess"));
}

TEST(Hushmode, SettingsThatFailTheChecksAreAskedAgain)
{
    SHush h;
    h.script->passwords = {"0123456789"};
    h.script->edits.push_back([](SHushSettings& s) {
        s.start = 3e10;  // above the stop
        return true;
    });
    h.script->edits.push_back([](SHushSettings& s) {
        s.start = 1e9;
        return true;
    });
    h.Click();
    ASSERT_EQ(h.script->shown.size(), 2u);
    ASSERT_EQ(h.boxes.recorder->Boxes().size(), 1u);
    EXPECT_EQ(h.m->Settings().start, 1e9);
    EXPECT_EQ(h.Sent().back(), (Values{0, 1e9, 2e10, 101}));
}

TEST(Hushmode, ChangingThePassword)
{
    SHush h;
    const std::string before = h.m->PasswordHash();
    struct Case {
        std::array<std::string, 3> texts;
        const char* warning;
    } cases[] = {
        {{"wrong", "new", "new"}, "Неверно указан текущий пароль"},
        {{"", "new", "new"}, "Неверно указан текущий пароль"},
        {{"0123456789", "new", "New"}, "Пароли не совпадают"},
        {{"0123456789", "", ""}, "Задан слишком простой или пустой пароль"},
    };
    for (const Case& c : cases) {
        h.script->changes = {c.texts};
        h.m->OnChangePasswordClick();
        ASSERT_FALSE(h.boxes.recorder->Boxes().empty());
        EXPECT_EQ(h.boxes.recorder->Boxes().back().text, c.warning);
        EXPECT_EQ(h.boxes.recorder->Boxes().back().caption, "Ошибка смены пароля");
        EXPECT_EQ(h.m->PasswordHash(), before);
    }
    EXPECT_FALSE(std::filesystem::exists(h.user));
    // Through the settings dialog's button: one refusal, then the change.
    h.script->passwords = {"0123456789"};
    h.script->pressChangePassword = true;
    h.script->changes = {{"0123456789", "a", "b"}, {"0123456789", "пароль 2", "пароль 2"}};
    h.Click();
    EXPECT_NE(h.m->PasswordHash(), before);
    EXPECT_NE(ReadAll(h.user).find("password=$argon2id$"), std::string::npos);
    EXPECT_EQ(ReadAll(h.user).find("пароль"), std::string::npos);
    // The default password no longer opens the mode; the new one does.
    h.script->pressChangePassword = false;
    h.script->passwords = {"0123456789"};
    h.pauses.clear();
    h.Click();
    EXPECT_EQ(h.pauses.size(), 1u);
    h.script->passwords = {"пароль 2"};
    EXPECT_TRUE(h.m->Login());
}

TEST(Hushmode, UnwritableStoreKeepsTheOldPassword)
{
    SHush h;
    const std::string before = h.m->PasswordHash();
    h.m->SetStoreFiles("/proc/hushmode/Hushmode.ini", h.installation);
    h.m->LoadConfig();
    h.script->changes = {{"0123456789", "new", "new"}};
    h.m->OnChangePasswordClick();
    EXPECT_EQ(h.boxes.recorder->Texts().back(), "Не удалось изменить параметры режима скрытого отображения");
    h.script->passwords = {"0123456789"};
    EXPECT_TRUE(h.m->Login());
}

// The window's thread goes on while a password is verified (the hash takes its time on purpose): what the
// loop has waiting runs before the login is over.
TEST(Hushmode, TheWindowsThreadGoesOnWhileAPasswordIsVerified)
{
    QCoreApplication* app = platform::EnsureCoreApplication();
    SHush h;
    bool inLogin = false, ranInLogin = false;
    h.script->passwords = {"0123456789"};
    h.script->onAsk = [&] {
        QMetaObject::invokeMethod(app, [&] { ranInLogin = inLogin; }, Qt::QueuedConnection);
    };
    inLogin = true;
    EXPECT_TRUE(h.m->Login());
    inLogin = false;
    EXPECT_TRUE(ranInLogin);
    QCoreApplication::processEvents();
}

// A pause that the program's exit cuts short leaves no timer in Qt's dispatcher: one holding this plug-in's
// code would be destroyed after its library is unloaded, and the program would crash at exit.
TEST(Hushmode, APauseCutShortByTheExitLeavesNoTimerBehind)
{
    QCoreApplication* app = platform::EnsureCoreApplication();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    const auto before = dispatcher->children().size();
    QTimer exit;
    exit.setSingleShot(true);
    QObject::connect(&exit, &QTimer::timeout, [] { QCoreApplication::exit(); });
    exit.start(10);
    const auto t0 = std::chrono::steady_clock::now();
    THushmode::PauseWhileThePaintingGoesOn(30000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(dispatcher->children().size(), before);
    // The application's loop runs once, which clears the exit for the loops of later tests.
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();
}

TEST(Hushmode, WithoutAnyPasswordEveryPasswordIsRefused)
{
    CLogLines log;
    SHush h("<p/>", true, "");
    h.script->passwords = {"", "0123456789"};
    EXPECT_FALSE(h.m->Login());
    EXPECT_EQ(h.pauses.size(), 2u);
    EXPECT_TRUE(log.Has("пароль не задан"));
}

TEST(Hushmode, DamagedStoreGivesTheDefaults)
{
    SHush h("<p/>", false);
    WriteAll(h.user, "[Hushmode]\nextended=1\nstart=nan\n");
    h.m->LoadConfig();
    EXPECT_EQ(h.m->Settings(), SHushSettings{});
    EXPECT_TRUE(std::filesystem::exists(h.user + ".bad"));
}

// A password hash cut short in the user's store is no hash: the store is set aside with one line, and the
// installation's default password opens the mode again (the cut hash would refuse every password).
TEST(Hushmode, AHashCutShortInTheStoreIsDamagedAndSetAside)
{
    SHush h("<p/>", false);
    std::string mine = "mine";
    const std::string whole = HashPassword(mine, MinimumCost());
    for (const std::size_t cut : {std::size_t(1), std::size_t(5), std::size_t(30)}) {
        SCOPED_TRACE(cut);
        std::filesystem::remove(h.user + ".bad");
        WriteAll(h.user, "[Hushmode]\npassword=" + whole.substr(0, whole.size() - cut) + "\nhide=1\n");
        CLogLines log;
        h.m->LoadConfig();
        EXPECT_TRUE(std::filesystem::exists(h.user + ".bad"));
        EXPECT_EQ(log.Count("повреждён"), 1);
        EXPECT_EQ(log.Count("хэш пароля обрезан или повреждён"), 1);
        h.script->passwords = {"0123456789"};
        EXPECT_TRUE(h.m->Login());
    }
    // The whole hash is the user's password.
    WriteAll(h.user, "[Hushmode]\npassword=" + whole + "\n");
    h.m->LoadConfig();
    h.script->passwords = {"mine"};
    EXPECT_TRUE(h.m->Login());
}

// A store that cannot be written says why in one Russian line.
TEST(Hushmode, AnUnwritableStoreIsSaidInRussian)
{
    SHush h("<p/>", false);
    std::filesystem::create_directories(h.user);  // a folder where the file should be
    CLogLines log;
    EXPECT_FALSE(h.m->SaveConfig());
    EXPECT_EQ(log.Count("scheme.hush: не удалось записать файл настроек \"" + h.user + "\" (это папка)"), 1);
    EXPECT_FALSE(log.Has("cannot") || log.Has("Is a directory"));
    std::filesystem::remove(h.user);
}

TEST(Hushmode, ResendWithoutACommandWireSetsTheOptionsOnly)
{
    SHush h("<p/>", false);
    h.m->UpdateOptions(true, true);
    EXPECT_TRUE(GetOption("SRP_STEALTH"));
    EXPECT_TRUE(GetOption("SRP_EXTENDED"));
    EXPECT_FALSE(h.m->HoldsPacket());
    h.resend.Send(new CDoublePacket(0));
    EXPECT_FALSE(h.m->HoldsPacket());
    EXPECT_TRUE(h.Sent().empty());
}

TEST(Hushmode, APacketTheQueueRefusesStaysHeldUntilTheNextProcess)
{
    SHush h("<p/>", false);
    simwire::CWiring full;
    // A wire nobody reads fills up: its capacity is ten packets.
    CInLinkPoint unread("command", CClassSet(CDevCommand::Class()), nullptr);
    full.Connect(h.m->GetOutLinkPoint("command"), &unread);
    for (int i = 0; i < 10; ++i) h.m->UpdateOptions(false, false);
    EXPECT_FALSE(h.m->HoldsPacket());
    h.m->UpdateOptions(false, true);
    EXPECT_TRUE(h.m->HoldsPacket());
    while (unread.GetPacketReady()) unread.ReleasePacket();
    h.m->DoProcess();
    EXPECT_FALSE(h.m->HoldsPacket());
    full.Clear();
}

// The dialogs run without the lock: while the settings dialog is open, the processing thread's resends go
// through (they would wait for ever on a lock held across the dialog).
TEST(Hushmode, ResendsGoThroughWhileADialogIsOpen)
{
    SHush h;
    h.script->passwords = {"0123456789"};
    std::mutex lock;
    std::condition_variable cv;
    bool through = false, seenInDialog = false;
    std::thread processing;
    h.script->edits.push_back([&](SHushSettings&) {
        processing = std::thread([&] {
            h.resend.Send(new CDoublePacket(1));
            std::lock_guard<std::mutex> g(lock);
            through = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> g(lock);
        seenInDialog = cv.wait_for(g, std::chrono::seconds(5), [&] { return through; });
        return false;
    });
    h.Click();
    processing.join();
    EXPECT_TRUE(seenInDialog);
    EXPECT_EQ(h.Sent().size(), 2u);
}
