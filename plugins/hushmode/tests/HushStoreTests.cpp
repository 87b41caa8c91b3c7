// The store of the hidden-frequency mode: passwords as Argon2id strings, the settings as plain keys in a
// file only its owner reads, damaged stores set aside, the installation's default password and cost.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "HushStore.h"
#include "HushTestSupport.h"

using namespace hushmode;
using namespace hushtest;

namespace {

std::string Hash(std::string clear)
{
    return HashPassword(clear, MinimumCost());
}

bool Verify(const std::string& hash, std::string clear)
{
    return VerifyPassword(hash, clear);
}

}  // namespace

TEST(HushStore, PasswordsAreArgon2idStringsAndClearTextsAreWiped)
{
    std::string clear = "0123456789";
    const std::string hash = HashPassword(clear, MinimumCost());
    EXPECT_TRUE(clear.empty());
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.find("0123456789"), std::string::npos);
    EXPECT_TRUE(IsPasswordHash(hash));
    // Salted: the same password hashes differently.
    EXPECT_NE(Hash("0123456789"), hash);
    std::string typed = "0123456789";
    EXPECT_TRUE(VerifyPassword(hash, typed));
    EXPECT_TRUE(typed.empty());
    for (const char* wrong : {"", "012345678", "01234567890", "0123456788"}) EXPECT_FALSE(Verify(hash, wrong)) << wrong;
    // No hash, or something that is not one, opens nothing.
    for (const std::string& bad : {std::string(), std::string("0123456789"), std::string("$argon2i$v=19$m=8,t=1,p=1$xx$yy"),
                                  hash.substr(0, hash.size() - 3)})
        EXPECT_FALSE(Verify(bad, "0123456789")) << bad;
}

TEST(HushStore, RoundTripInAFileOnlyItsOwnerReads)
{
    const std::string dir = TestFolder();
    const std::string user = dir + "/sub/Hushmode.ini";
    CHushStore a(user, dir + "/none.ini");
    a.Load();
    EXPECT_EQ(a.Settings(), SHushSettings{});
    EXPECT_TRUE(a.PasswordHash().empty());
    SHushSettings s;
    s.hide = true;
    s.extended = true;
    s.start = 0.1;  // a number that text must carry exactly
    s.stop = 1.5e10;
    s.points = 7;
    a.SetSettings(s);
    a.SetPasswordHash(Hash("secret"));
    ASSERT_TRUE(a.Save());
    EXPECT_EQ(Mode(user), 0600u);
    const std::string text = ReadAll(user);
    EXPECT_NE(text.find("password=$argon2id$"), std::string::npos);
    EXPECT_NE(text.find("stop=1.5e+10"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);

    CHushStore b(user, dir + "/none.ini");
    b.Load();
    EXPECT_EQ(b.Settings(), s);
    EXPECT_TRUE(Verify(b.PasswordHash(), "secret"));

    // A store that someone made readable to others is private again after the next save; no temporary
    // file stays beside it.
    ::chmod(user.c_str(), 0644);
    ASSERT_TRUE(b.Save());
    EXPECT_EQ(Mode(user), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/sub"), {}), 1);

    std::string error;
    CHushStore unwritable("/proc/hushmode/Hushmode.ini", "");
    EXPECT_FALSE(unwritable.Save(&error));
    EXPECT_FALSE(error.empty());
}

TEST(HushStore, DamagedStoresAreSetAsideAndTheDefaultsUsed)
{
    const std::string good = "[Hushmode]\nhide=1\nextended=1\nstart=1e6\nstop=2e6\npoints=3\n";
    const char* cases[] = {
        "[Hushmode]\nstart=abc\n",
        "[Hushmode]\nstart=nan\n",
        "[Hushmode]\nstop=inf\n",
        "[Hushmode]\nstart=-1\n",
        "[Hushmode]\nstart=5e9\nstop=5e9\n",
        "[Hushmode]\nstop=1.1e12\n",
        "[Hushmode]\npoints=-5\n",
        "[Hushmode]\npoints=1e9\n",
        "[Hushmode]\npoints=99999999999\n",
        "[Hushmode]\nhide=yes\n",
        "[Hushmode]\npassword=0123456789\n",
        "[Hushmode\nhide=1\n",
        "[Hushmode]\nhide\n",
    };
    const std::string dir = TestFolder();
    const std::string user = dir + "/Hushmode.ini";
    for (const char* text : cases) {
        std::filesystem::remove(user + ".bad");
        WriteAll(user, good + text);
        CLogLines log;
        CHushStore s(user, "");
        s.Load();
        EXPECT_EQ(s.Settings(), SHushSettings{}) << text;
        EXPECT_TRUE(s.PasswordHash().empty()) << text;
        EXPECT_FALSE(std::filesystem::exists(user)) << text;
        EXPECT_EQ(ReadAll(user + ".bad"), good + text);
        EXPECT_TRUE(log.Has("повреждён")) << text;
    }
    // Keys of other sections, comments and missing keys are no damage.
    WriteAll(user, "; comment\n[Other]\nx=1\n=\n[Hushmode]\n# more\nhide = 1\nunknown=2\n");
    CHushStore s(user, "");
    s.Load();
    std::filesystem::remove(user + ".bad");
    EXPECT_TRUE(std::filesystem::exists(user));
    SHushSettings expected;
    expected.hide = true;
    EXPECT_EQ(s.Settings(), expected);
}

// A store is trusted as ssh trusts a private key: the user's own regular file that nobody else may write.
// Any other is left where it is, logged once, and the defaults (the installation's password) apply.
TEST(HushStore, AStoreThatIsNotTheUsersOwnIsNotTrusted)
{
    const std::string dir = TestFolder();
    const std::string user = dir + "/Hushmode.ini";
    const std::string planted = dir + "/planted.ini";
    const std::string installation = dir + "/Installation.ini";
    const std::string defaultHash = Hash("0123456789");
    WriteAll(installation, "[Hushmode]\ndefault_password=" + defaultHash + "\n");
    const std::string theirs = "[Hushmode]\nhide=1\npassword=" + Hash("theirs") + "\n";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a symbolic link", [&] { WriteAll(planted, theirs, 0600); std::filesystem::create_symlink(planted, user); },
         "символическая ссылка"},
        {"writable by the group", [&] { WriteAll(user, theirs, 0620); }, "могут менять не только владелец"},
        {"writable by anyone", [&] { WriteAll(user, theirs, 0602); }, "могут менять не только владелец"},
        {"another user's", [&] { WriteAll(user, theirs, 0600); (void)!::chown(user.c_str(), 4321, 4321); },
         "принадлежит другому пользователю"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(user);
        c.make();
        if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // only root can give it away
        CLogLines log;
        CHushStore s(user, installation);
        s.Load();
        EXPECT_EQ(s.PasswordHash(), defaultHash);
        EXPECT_EQ(s.Settings(), SHushSettings{});
        EXPECT_TRUE(log.Has("нельзя доверять")) << c.why;
        EXPECT_TRUE(log.Has(c.why));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(user)));  // not moved
        EXPECT_FALSE(std::filesystem::exists(user + ".bad"));
    }
    // The user's own, private or readable by others, is read.
    std::filesystem::remove(user);
    for (const mode_t mode : {0600, 0644}) {
        WriteAll(user, theirs, mode);
        CHushStore s(user, installation);
        s.Load();
        EXPECT_TRUE(Verify(s.PasswordHash(), "theirs")) << mode;
    }
}

TEST(HushStore, InstallationDefaultPasswordAndCost)
{
    const std::string dir = TestFolder();
    const std::string user = dir + "/Hushmode.ini";
    const std::string installation = dir + "/Installation.ini";
    const std::string defaultHash = Hash("0123456789");
    WriteAll(installation, "[Hushmode]\ndefault_password=" + defaultHash + "\nhash_ops=0\nhash_memory=1e30\n");
    CHushStore s(user, installation);
    s.Load();
    EXPECT_EQ(s.PasswordHash(), defaultHash);
    EXPECT_TRUE(s.UserPasswordHash().empty());
    // The cost is held within the hashing library's limits.
    EXPECT_EQ(s.Cost().ops, MinimumCost().ops);
    EXPECT_GT(s.Cost().memory, DefaultCost().memory);
    // The user's own password wins over the default, and the default is never copied into the store.
    s.SetPasswordHash(Hash("mine"));
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadAll(user).find(defaultHash), std::string::npos);
    CHushStore again(user, installation);
    again.Load();
    EXPECT_TRUE(Verify(again.PasswordHash(), "mine"));

    // A default that is no Argon2id string is not used (logged); without a cost the default cost holds.
    CLogLines log;
    WriteAll(installation, "[Hushmode]\ndefault_password=0123456789\n");
    CHushStore plain(dir + "/other.ini", installation);
    plain.Load();
    EXPECT_TRUE(plain.PasswordHash().empty());
    EXPECT_TRUE(log.Has("не является строкой Argon2id"));
    EXPECT_EQ(plain.Cost().ops, DefaultCost().ops);
    EXPECT_EQ(plain.Cost().memory, DefaultCost().memory);
}

// A hash whose own cost passes what this program writes (2 GiB, 8 passes; more lanes) is refused with one
// line wherever it stands, without a single try: the user's store is set aside, a default is not used.
TEST(HushStore, AHashCostlierThanThisProgramWritesIsRefusedUntried)
{
    const std::string dir = TestFolder();
    const std::string user = dir + "/Hushmode.ini";
    const std::string installation = dir + "/Installation.ini";
    const std::string cheap = Hash("0123456789");
    const std::string own = "m=" + std::to_string(MinimumCost().memory / 1024) + ",t=" + std::to_string(MinimumCost().ops) + ",p=1";
    ASSERT_NE(cheap.find(own), std::string::npos) << cheap;
    const auto with = [&](const std::string& cost) {
        std::string h = cheap;
        return h.replace(h.find(own), own.size(), cost);
    };
    for (const std::string cost : {"m=2097152,t=8,p=1", "m=1048577,t=1,p=1", "m=8,t=5,p=1", "m=8,t=1,p=4",
                                   "m=99999999999999999999,t=1,p=1"}) {
        SCOPED_TRACE(cost);
        const std::string costly = with(cost);
        EXPECT_FALSE(HashCostRefusal(costly).empty());
        EXPECT_FALSE(Verify(costly, "0123456789"));
        WriteAll(installation, "[Hushmode]\ndefault_password=" + costly + "\n");
        WriteAll(user, "[Hushmode]\npassword=" + costly + "\nhide=1\n");
        std::filesystem::remove(user + ".bad");
        CLogLines log;
        CHushStore s(user, installation);
        s.Load();
        EXPECT_TRUE(s.PasswordHash().empty());
        EXPECT_EQ(s.Settings(), SHushSettings{});
        EXPECT_TRUE(std::filesystem::exists(user + ".bad"));
        EXPECT_TRUE(log.Has("повреждён") && log.Has("хэш пароля"));
        EXPECT_TRUE(log.Has("пароль по умолчанию в \"" + installation + "\" не используется"));
    }
    EXPECT_NE(HashCostRefusal(with("m=2097152,t=8,p=1")).find("больше той, что пишет эта программа"), std::string::npos);
    EXPECT_TRUE(HashCostRefusal(cheap).empty());
    EXPECT_TRUE(HashCostRefusal(with("m=1048576,t=4,p=1")).empty());  // the most this program writes
}

TEST(HushStore, SettingsChecks)
{
    struct Case {
        double start, stop;
        int points;
        bool ok;
    } cases[] = {
        {1e7, 2e10, 101, true},     {0, 1, 0, true},           {1e7, 1e12, MaxPoints(), true},
        {-1, 2e10, 101, false},     {2e10, 1e7, 101, false},   {1e7, 1e7, 101, false},
        {NAN, 2e10, 101, false},    {1e7, INFINITY, 101, false}, {1e7, 1.0000001e12, 101, false},
        {1e7, 2e10, -1, false},     {1e7, 2e10, MaxPoints() + 1, false},
    };
    for (const Case& c : cases) {
        SHushSettings s;
        s.start = c.start;
        s.stop = c.stop;
        s.points = c.points;
        EXPECT_EQ(CheckSettings(s).empty(), c.ok) << c.start << " " << c.stop << " " << c.points;
    }
}
