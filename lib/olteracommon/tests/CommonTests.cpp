/*
 * Tests for the common library: the option registry and its subscribers, rounding to powers of
 * ten, value texts with engineering prefixes, message catalogues, the platform log bridge, text
 * and UTF-8 helpers, system reason texts, and complex division from precomputed divisor parts. The
 * option registry and the log subscriptions are process-wide, so these tests share them. The first
 * options test expects SRP_STEALTH unset at its start, and the tests that touch SRP_STEALTH, A and
 * B leave them false. The catalogue test changes the message locale and LANGUAGE, and sets both
 * back so later tests see untranslated texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include <clocale>
#include <complex>
#include <cstring>
#include <random>
#include <libintl.h>

#include "Catalogue.h"
#include "ComplexOps.h"
#include "FileUtil.h"
#include "Folders.h"
#include "Log.h"
#include "NumberFormat.h"
#include "Options.h"
#include "TextHelpers.h"
#include "PlatformLog.h"

namespace {

// Keeps every notification in arrival order, so a test can compare the whole sequence at once.
struct Recorder : IOptionSubscriber {
    std::vector<std::pair<std::string, bool>> seen;
    void OptionChanged(const std::string& name, bool value) override { seen.emplace_back(name, value); }
};

}  // namespace

// The expected two entries trace as follows: the second registration adds no second call, the
// repeated true and OTHER's false change nothing (an unset option reads false), and the sets after
// unregistering reach nobody.
TEST(Options, SubscribersHearEveryChangeOnly)
{
    EXPECT_FALSE(GetOption("SRP_STEALTH"));
    Recorder r;
    RegisterOptionSubcriber(&r);
    RegisterOptionSubcriber(&r);  // once is enough
    SetOption("SRP_STEALTH", true);
    SetOption("SRP_STEALTH", true);  // no change, no call
    SetOption("SRP_STEALTH", false);
    SetOption("OTHER", false);  // same as never set
    UnregisterOptionSubcriber(&r);
    SetOption("SRP_STEALTH", true);
    EXPECT_TRUE(GetOption("SRP_STEALTH"));
    SetOption("SRP_STEALTH", false);
    EXPECT_EQ(r.seen, (std::vector<std::pair<std::string, bool>>{{"SRP_STEALTH", true}, {"SRP_STEALTH", false}}));
}

TEST(Options, SubscriberMayUseTheRegistryAndUnregisterItself)
{
    struct Reentrant : IOptionSubscriber {
        int calls = 0;
        bool mirrored = false;
        void OptionChanged(const std::string& name, bool value) override
        {
            ++calls;
            // Setting B from inside the call starts a nested notification to this same subscriber
            // before it has unregistered.
            if (name == "A") SetOption("B", value);  // no lock is held during the call
            mirrored = GetOption("B");
            // Unregistering from inside its own call must return without waiting for that call to
            // end.
            UnregisterOptionSubcriber(this);
        }
    } s;
    // Both options start false, so setting A to true is a change, and so is the mirrored change of
    // B.
    SetOption("A", false);
    SetOption("B", false);
    RegisterOptionSubcriber(&s);
    SetOption("A", true);
    EXPECT_TRUE(GetOption("B"));
    EXPECT_TRUE(s.mirrored);
    // Trace: the call for A sets B, the nested call for B reads B as true and unregisters, then
    // the outer call reads B again and unregisters once more.
    EXPECT_EQ(s.calls, 2);  // A, then the nested change of B, which came before the unregistration
    SetOption("A", false);
    // Calls stay at two because the subscriber is gone from the registry.
    EXPECT_EQ(s.calls, 2);
}

TEST(Options, UnregisterWaitsForACallInAnotherThread)
{
    struct Slow : IOptionSubscriber {
        std::atomic<bool> inside{false}, finished{false};
        void OptionChanged(const std::string&, bool) override
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
    };
    // The object is deleted right after UnregisterOptionSubcriber returns. The test relies on that
    // call having waited for the running notification.
    auto* s = new Slow;
    RegisterOptionSubcriber(s);
    // Toggling makes this set a change whatever SLOW held before, so the subscriber is always
    // called.
    std::thread setter([] { SetOption("SLOW", !GetOption("SLOW")); });
    // The ten-second bound keeps the test from spinning forever if the call never begins.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s->inside && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(s->inside);
    UnregisterOptionSubcriber(s);
    EXPECT_TRUE(s->finished);  // the call had ended before Unregister returned
    delete s;
    setter.join();
}

TEST(RoundTo, RoundsToPowersOfTen)
{
    // digits is the power of ten to round to. For example, 1234567 at 3 is 1234.567 thousands,
    // which becomes 1235, so 1235000. Likewise 0.125 at -2 under half-even is 12.5 hundredths,
    // which becomes 12, so 0.12.
    struct Case {
        double value;
        int digits;
        int mode;
        double expected;
    } cases[] = {
        {0.30000000000000004, -12, 0, 0.3},  {1234567, 3, 0, 1235000},  {1.234, -2, 0, 1.23},
        {2.5, 0, drmHalfAwayFromZero, 3},   {-2.5, 0, drmHalfAwayFromZero, -3}, {2.5, 0, drmHalfEven, 2},
        {3.5, 0, drmHalfEven, 4},           {-2.5, 0, drmHalfEven, -2},        {0.125, -2, drmHalfEven, 0.12},
        {1e300, -12, 0, 1e300},             {5, 400, 0, 0},                    {1.5, -400, 0, 1.5},
    };
    // The comparison is exact, so each result must equal its literal bit for bit. 5 at digit 400
    // becomes 0, and 1.5 at digit -400 stays 1.5.
    for (const auto& c : cases)
        EXPECT_EQ(round_to(c.value, c.digits, c.mode), c.expected) << c.value << " " << c.digits << " " << c.mode;
    // NaN and infinity pass through unchanged.
    EXPECT_TRUE(std::isnan(round_to(std::nan(""), -3)));
    EXPECT_EQ(round_to(-std::numeric_limits<double>::infinity(), 0), -std::numeric_limits<double>::infinity());
}

// 999999.9 Hz shows as 1 MHz, so the rounding of the shown digits can carry a value into the next
// prefix. 1e15 stays in tera as 1000. Empty units still take a prefix (1.5 к), but 42 gets neither
// a space nor a prefix.
TEST(NumberFormat, PicksEngineeringPrefix)
{
    struct Case {
        double value;
        const char* units;
        const char* expected;
    } cases[] = {
        {1.5e9, "Гц", "1.5 ГГц"},  {0.0025, "с", "2.5 мс"},     {-10, "дБм", "-10 дБм"},
        {0, "Гц", "0 Гц"},         {999999.9, "Гц", "1 МГц"},    {123456789, "Гц", "123.457 МГц"},
        {2e-6, "м", "2 мкм"},      {1500, "", "1.5 к"},          {42, "", "42"},
        {1e15, "Гц", "1000 ТГц"},
    };
    for (const auto& c : cases) EXPECT_EQ(CalcOptimalValueString(c.value, c.units), c.expected) << c.value;
    EXPECT_EQ(CalcOptimalValueString(std::nan(""), "Гц"), "NaN Гц");
    // The third argument replaces the space between the number and the units.
    EXPECT_EQ(CalcOptimalValueString(1500, "Гц", "\t"), "1.5\tкГц");
}

TEST(Catalogue, TextsComeBackUnchangedWithoutCatalogue)
{
    // With no catalogue bound for the language, each text comes back as given; a null text gives
    // an empty string.
    EXPECT_STREQ(TrSarvena("Ошибка"), "Ошибка");
    EXPECT_STREQ(TrDiagram("Фильтр"), "Фильтр");
    EXPECT_STREQ(TrSarvena(nullptr), "");
    EXPECT_EQ(TrSarvena(std::string("Ошибка")), "Ошибка");
}

TEST(Catalogue, InstalledCatalogueUnderProgramFolderTranslates)
{
    // A catalogue of a made-up language in the folder the domains are bound to (<program folder>/locale).
    const std::string folder = BindCatalogues();
    EXPECT_EQ(folder, platform::ProgramFolder() + "/locale");
    const std::string lc = folder + "/xx/LC_MESSAGES";
    // The source .po file is written under the config home, so only the compiled .mo file lands in
    // the locale folder.
    const std::string po = platform::ConfigHome() + "/Sarvena.po";
    platform::MakePath(lc);
    platform::MakePath(platform::ConfigHome());
    {
        std::ofstream f(po);
        f << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
          << "msgid \"Ошибка\"\nmsgstr \"Error\"\n";
    }
    const std::string cmd = "msgfmt -o '" + lc + "/Sarvena.mo' '" + po + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "msgfmt is not available";
    // GNU gettext ignores LANGUAGE under the plain C locale, so a UTF-8 locale is set before the
    // language is chosen.
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    setenv("LANGUAGE", "xx", 1);
    EXPECT_STREQ(TrSarvena("Ошибка"), "Error");
    EXPECT_STREQ(TrDiagram("Ошибка"), "Ошибка");  // another domain, no catalogue
    EXPECT_STREQ(TrSarvena("Нет перевода"), "Нет перевода");
    // The locale and the environment are restored so later tests get untranslated texts again.
    std::setlocale(LC_MESSAGES, "C");
    unsetenv("LANGUAGE");
    std::filesystem::remove_all(folder + "/xx");
    std::error_code ec;
    std::filesystem::remove(folder, ec);  // only when empty
}

TEST(PlatformBridge, PlatformReportsReachTheEventLog)
{
    std::vector<std::string> seen;
    int id = SubscribeLog([&](const std::string& s) { seen.push_back(s); });
    // Only seen is checked after unsubscribing, so this line must deliver the text to log
    // subscribers before it returns.
    platform::PlatformLog("from the platform");
    UnsubscribeLog(id);
    EXPECT_EQ(seen, std::vector<std::string>{"from the platform"});
}

TEST(TextHelpers, TrimFieldsAndRadix)
{
    EXPECT_EQ(Trim(" \t a b\r\n"), "a b");
    EXPECT_EQ(Trim("--a-", "-"), "a");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(GetField("a,,b", ',', 0), "a");
    EXPECT_EQ(GetField("a,,b", ',', 1), "");
    EXPECT_EQ(GetField("a,,b", ',', 2), "b");
    // An index past the last field gives an empty field. An empty text counts as one empty field.
    EXPECT_EQ(GetField("a,b", ',', 5), "");
    EXPECT_EQ(GetField("12 13", ' ', 1), "13");
    EXPECT_EQ(GetFieldCount("a,,b", ','), 3u);
    EXPECT_EQ(GetFieldCount("", ','), 1u);
    // One pass gives the fields GetField gives one by one, and stops when asked.
    for (const std::string text : {"a,,b", "", ",", "a,", ",a", "12,13,,"}) {
        std::vector<std::string> fields;
        ForEachField(text, ',', [&](std::string_view f) {
            fields.emplace_back(f);
            return true;
        });
        ASSERT_EQ(fields.size(), GetFieldCount(text, ',')) << text;
        for (unsigned i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i], GetField(text, ',', i)) << text << " " << i;
    }
    int seen = 0;
    // The callback's result decides whether to go on. Here the first field returns true and the
    // second returns false, so the third is never visited.
    ForEachField("a,b,c", ',', [&](std::string_view) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(stdex::itos(-255, 10), "-255");
    EXPECT_EQ(stdex::itos(255, 16), "ff");
    // In base 16 a negative value is written as its 32-bit two's complement, with no sign. A radix
    // of 1 gives an empty text.
    EXPECT_EQ(stdex::itos(-1, 16), "ffffffff");
    EXPECT_EQ(stdex::itos(std::numeric_limits<int>::min(), 10), "-2147483648");
    EXPECT_EQ(stdex::itos(5, 1), "");
}

TEST(TextHelpers, Utf8AndWideTexts)
{
    std::string u;
    std::wstring w;
    EXPECT_TRUE(WideToUtf8(L"Проход №1 \U0001F600", u));
    EXPECT_TRUE(Utf8ToWide(u, w));
    EXPECT_EQ(w, L"Проход №1 \U0001F600");
    EXPECT_EQ(WideToUtf8(Utf8ToWide(u).c_str()), u);
    // Malformed input: refused by the checked forms, replaced by the plain ones.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    EXPECT_FALSE(WideToUtf8(surrogate, u));
    EXPECT_EQ(WideToUtf8(surrogate), "a\xEF\xBF\xBD");
    EXPECT_FALSE(Utf8ToWide("a\xC0\xAF", w));  // overlong '/'
    EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xD0"), L"\uFFFD");  // cut sequence
    EXPECT_EQ(WideToUtf8(nullptr), "");
    // Lengths and cuts count characters, not bytes.
    EXPECT_EQ(Utf8Length("Мера"), 4u);
    EXPECT_EQ(Utf8Left("Мера", 2), "Ме");
    EXPECT_EQ(Utf8Left("Мера", 10), "Мера");
    // For ASCII, characters are bytes, so 255 characters are 255 bytes.
    EXPECT_EQ(Utf8Left(std::string(300, 'x'), 255).size(), 255u);
}

// The kept part of a long text ends on a character, never inside one, and the part after the cut is checked
// as well: a damaged byte anywhere refuses the text.
TEST(TextHelpers, APrefixOfCharactersEndsOnACharacter)
{
    const auto repeat = [](const std::string& c, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += c;
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t bytes;
    } cases[] = {
        {"255 Cyrillic", repeat("Ж", 255), true, 510},
        {"256 Cyrillic", repeat("Ж", 256), true, 510},
        {"Latin then Cyrillic across the cut", repeat("x", 254) + repeat("Ж", 3), true, 256},
        {"three-byte signs", repeat("№", 300), true, 765},
        {"four-byte signs", repeat("\U0001F600", 256), true, 1020},
        {"shorter", "Мера", true, 8},
        {"empty", "", true, 0},
        {"damaged after the cut", repeat("Ж", 300) + "\xD0", false, 7},
        {"overlong after the cut", repeat("Ж", 300) + "\xC0\xAF", false, 7},
    };
    for (const Case& c : cases) {
        // 7 is a sentinel: the refused cases expect it unchanged, so bytes is written only on
        // success.
        size_t bytes = 7;
        EXPECT_EQ(Utf8PrefixBytes(c.text, 255, bytes), c.ok) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
        if (c.ok) {
            // For example, 254 'x' and then one Ж make 255 characters in 256 bytes; four-byte
            // signs give 255 × 4 = 1020.
            EXPECT_EQ(Utf8Length(c.text.substr(0, bytes)), std::min<size_t>(Utf8Length(c.text), 255)) << c.name;
        }
    }
}

// A reader that refuses a path which is not a regular file says so in Russian, not in the system's English.
TEST(TextHelpers, ANonRegularFileIsRefusedWithARussianReason)
{
    std::string error, bytes;
    // /dev/null is a character device, so ReadFile refuses it and leaves the reason in errno.
    ASSERT_FALSE(platform::ReadFile("/dev/null", bytes, 1024, &error));
    EXPECT_EQ(SystemReasonText(errno), "это не обычный файл");
}

TEST(ComplexOps, DivisorPartsGiveTheOperatorsBits)
{
    // Parts of every size, sign and kind: ordinary, equal, tiny, huge, subnormal, zero, infinite, not a number.
    std::mt19937_64 g(7);
    // At the low end, mantissa × 10^-330 falls below the smallest subnormal and becomes zero.
    std::uniform_int_distribution<int> kind(0, 20), exponent(-330, 308);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    auto part = [&]() {
        switch (kind(g)) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return std::numeric_limits<double>::infinity();
        case 3: return std::numeric_limits<double>::quiet_NaN();
        case 4: return std::numeric_limits<double>::denorm_min() * 3;
        case 5: return 1.0;
        // Values just above the smallest normal double, so the ratios can be tiny.
        case 19: return (g() & 1 ? -1 : 1) * std::numeric_limits<double>::min() * mantissa(g) * 8;  // tiny ratios
        // The integer division gives powers of two from 2^-41 (-330/8) to 2^38 (308/8), keeping
        // both parts of an operand near each other.
        case 6 ... 11: return (g() & 1 ? -1 : 1) * mantissa(g) * std::pow(2.0, exponent(g) / 8);  // near 1
        default: return (g() & 1 ? -1 : 1) * mantissa(g) * std::pow(10.0, exponent(g));
        }
    };
    // Bits are compared, so +0 and -0 differ, while any two NaNs match whatever their payloads.
    auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y); };
    int deferred = 0;
    for (int i = 0; i < 400000; ++i) {
        const std::complex<double> a(part(), part()), b(part(), part());
        const std::complex<double> want = a / b;
        double x, y;
        // Divide returns false when it declines an operand pair. Only when it returns true must
        // its result match std::complex division bit for bit.
        if (calc::SDivisorParts(b.real(), b.imag()).Divide(a.real(), a.imag(), x, y))
            ASSERT_TRUE(same(x, want.real()) && same(y, want.imag()))
                << a << " / " << b << ": " << x << " " << y << " against " << want;
        else
            ++deferred;
    }
    // At least 40000 of the 400000 divisions must be done by Divide itself.
    EXPECT_LT(deferred, 400000 * 9 / 10) << deferred;  // ordinary operands take the form without a branch
}
