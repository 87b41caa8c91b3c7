/*
 * Tests the folder and text helpers: standard folder paths under a root taken from the
 * environment, expansion of bracketed folder macros in stored paths and the reverse, splitting
 * file names, parsing numbers regardless of locale, mapping command and parameter names to ids,
 * error texts and packet texts. A static initializer points the root at a temporary folder before
 * any test runs, and LogCapture collects log lines for the tests that check what was logged.
 */
#include <gtest/gtest.h>

#include <Log.h>
#include <MessageBox.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "DeviceIDs.h"
#include "Packets.h"
#include "DevCommand.h"
#include "SvFolders.h"
#include "SvTexts.h"

namespace {
// Run by hand the binary still keeps its folders away from the user's own.
const bool g_rootSet = [] {
    // This runs during static initialization, before any test asks for a folder. A root already
    // set in the environment is kept, because the variable is only written when it is missing.
    if (!std::getenv("SARVENA_ROOT"))
        setenv("SARVENA_ROOT", (std::filesystem::temp_directory_path() / "nexolin_tests_root").c_str(), 1);
    return true;
}();

// Collects the event log while it lives.
struct LogCapture {
    // The id from SubscribeLog is what the destructor passes back, so lines are collected only
    // while the object lives.
    LogCapture() : id(SubscribeLog([this](const std::string& t) { lines.push_back(t); })) {}
    ~LogCapture() { UnsubscribeLog(id); }
    bool Contains(const std::string& s) const
    {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
    int id;
};
}  // namespace

TEST(Folders, StandardFoldersLiveUnderTheRoot)
{
    const char* root = std::getenv("SARVENA_ROOT");
    ASSERT_NE(root, nullptr);
    for (int i : {SVD_USER_DATA, SVD_USER_FILES, SVD_PROFILES, SVD_CALKITS, SVD_SCHEMES}) {
        std::string d = GetSVDir(i);
        // rfind with a start position of 0 can match only at the beginning, so a result of 0 means
        // the folder path begins with the root and the fixed sub-path.
        EXPECT_EQ(d.rfind(std::string(root) + "/data/Oltera/Sarvena/", 0), 0u) << d;
        EXPECT_NE(d.back(), '/');
        EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
    }
    EXPECT_NE(GetSVDir(SVD_PROFILES), GetSVDir(SVD_CALKITS));
    EXPECT_FALSE(GetSVDir(SVD_PROGRAM).empty());
    // Ids outside 0 to SVD_COUNT-1 give an empty path, not an error.
    EXPECT_EQ(GetSVDir(-1), "");
    EXPECT_EQ(GetSVDir(SVD_COUNT), "");
}

TEST(Folders, FormatPathExpandsKnownMacrosAndLeavesUnknownOnes)
{
    LogCapture log;
    const std::string schemes = GetSVDir(SVD_SCHEMES);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"[schemes]\\a.sms", schemes + "/a.sms"},
        {"[SCHEMES]/sub\\b.smz", schemes + "/sub/b.smz"},
        {"[profiles]", GetSVDir(SVD_PROFILES)},
        {"[calkits]x.okf", GetSVDir(SVD_CALKITS) + "/x.okf"},
        {"[calkits]/\\//x.okf", GetSVDir(SVD_CALKITS) + "/x.okf"},
        {"[files]///", GetSVDir(SVD_USER_FILES)},
        {"plain\\dir/file.log", "plain/dir/file.log"},
        {"[nowhere]\\a.sms", "[nowhere]\\a.sms"},
        {"[unclosed\\a", "[unclosed\\a"},
        {"", ""},
    };
    // The cases show that macro names ignore case, backslashes become slashes, separators after a
    // macro collapse and trailing ones go. An unknown or unclosed macro is kept exactly,
    // backslashes included; "[files]///" gives the bare folder.
    for (const auto& c : cases) EXPECT_EQ(FormatPath(c.in), c.out) << c.in;
    // An unknown macro leaves a log line naming it.
    EXPECT_TRUE(log.Contains("[nowhere]"));

    // A stored path with a macro must come back unchanged after expanding and folding it again.
    for (const std::string& stored : {std::string("[profiles]/vx7.svp"), std::string("[files]/net/a.s2p")})
        EXPECT_EQ(UnformatPath(FormatPath(stored)), stored);
    EXPECT_EQ(UnformatPath("/elsewhere/a.s2p"), "/elsewhere/a.s2p");
    // Sharing the folder's text as a prefix is not enough: without a separator after it, the path
    // is left as given.
    EXPECT_EQ(UnformatPath(GetSVDir(SVD_PROFILES) + "x/a"), GetSVDir(SVD_PROFILES) + "x/a");  // not a sub-folder
}

TEST(Folders, FileNameParts)
{
    // ExExtractFileName drops the folder and the extension; a name that starts with a dot keeps it
    // whole, and a dot inside a folder name is not taken as an extension. Both separators are
    // accepted.
    EXPECT_EQ(ExExtractFileName("C:\\schemes\\vx7.smz"), "vx7");
    EXPECT_EQ(ExExtractFullFileName("C:\\schemes\\vx7.smz"), "vx7.smz");
    EXPECT_EQ(ExExtractFullFileName("/a/b/Correctix.so"), "Correctix.so");
    EXPECT_EQ(ExExtractFileName("dir/.hidden"), ".hidden");
    EXPECT_EQ(ExExtractFileName("a.b/c"), "c");
    EXPECT_EQ(ExExtractFileName("noext"), "noext");
    EXPECT_EQ(ExExtractFilePath("/a/b\\c.txt"), "/a/b");
    EXPECT_EQ(ExExtractFilePath("c.txt"), "");
}

TEST(Texts, StrToDoubleIgnoresTheLocale)
{
    struct Case {
        const char* in;
        double out;
    } cases[] = {
        {"-1.23456E+01\r\n", -12.3456}, {" 2,5 ", 2.5}, {"+7", 7.0}, {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
    };
    // Surrounding spaces and CR LF are trimmed and a comma counts as the decimal point. A value
    // too large for a double gives plus or minus HUGE_VAL.
    for (const auto& c : cases) EXPECT_EQ(StrToDouble(c.in), c.out) << c.in;
    // Text that is empty, blank or only partly numeric gives NaN unless a default is passed, as
    // the next line shows with -1.0.
    for (const char* bad : {"", "  ", "abc", "1.5x", "--1"}) EXPECT_TRUE(std::isnan(StrToDouble(bad))) << bad;
    EXPECT_EQ(StrToDouble("x", -1.0), -1.0);
    EXPECT_EQ(ReplaceString("a-b-c", "-", "--"), "a--b--c");
    // An empty search string leaves the input unchanged.
    EXPECT_EQ(ReplaceString("abc", "", "x"), "abc");
}

TEST(Texts, CommandAndParameterNames)
{
    struct Case {
        const char* name;
        int command, parameter;
    } cases[] = {
        {"MI_RESET", 1, -1}, {"MI_SET", 3, -1}, {"MI_GET", 4, -1}, {"MI_RUN", 6, -1},
        {"P_FREQUENCY", -1, 0}, {"P_MODE", -1, 3}, {"P_EXT_REF_GEN", -1, 17}, {"P_RF_OUT_LIST", -1, 26},
        {"P_RRS_FREQUENCY", -1, 56}, {"P_IF", -1, 115}, {"79", 79, 79}, {"", -1, -1}, {"mi_set", -1, -1},
        {"-3", -1, -1}, {"70000", -1, -1}, {"P_NOTHING", -1, -1},
    };
    // Names match exactly and case-sensitively, so "mi_set" is unknown. A decimal string is read
    // as an id for both lookups: "79" gives 79 twice, while "-3" and "70000" are rejected.
    for (const auto& c : cases) {
        EXPECT_EQ(GetCommandID(c.name), c.command) << c.name;
        EXPECT_EQ(GetParameterID(c.name), c.parameter) << c.name;
    }
    EXPECT_EQ(GetCommandID(static_cast<const char*>(nullptr)), -1);
    EXPECT_STREQ(GetParameterName(56), "P_RRS_FREQUENCY");
    // Id 2 has no command name, so the lookup gives an empty string rather than null.
    EXPECT_STREQ(GetCommandName(2), "");
}

TEST(Texts, ErrorTexts)
{
    std::set<std::string> seen;
    for (int code : {0, -1, -2, -3, -6, -7, -8, -9, -10, -12}) {
        std::string t = GetErrorDescription(code);
        EXPECT_FALSE(t.empty());
        // insert reports false for a text already seen, so each listed code must have its own
        // description.
        EXPECT_TRUE(seen.insert(t).second) << code;
    }
    // An unknown code still gets a description, which includes the number.
    EXPECT_NE(GetErrorDescription(-99).find("-99"), std::string::npos);
    EXPECT_NE(GetErrorString(-32766), GetErrorString(-32765));
    EXPECT_NE(GetErrorString(-5).find("-5"), std::string::npos);
    EXPECT_NE(GetErrorString(22).find("22"), std::string::npos);

    LogCapture log;
    // %0 takes the first argument after the format and %1 the second, so the message reads m1 then
    // сбой; it is checked in the log.
    ShowErrorMessage("Исключение при сериализации модуля \"%1\":\r\n%0", "сбой", "m1");
    EXPECT_TRUE(log.Contains("Исключение при сериализации модуля \"m1\":\r\nсбой"));
}

TEST(Texts, PacketText)
{
    // A null packet prints as "NULL"; a double prints in its shortest form, "0.1" here.
    EXPECT_EQ(GetPacketText(nullptr), "NULL");
    CStringPacket s("текст");
    EXPECT_EQ(GetPacketText(&s), "текст");
    CDoublePacket d(0.1);
    EXPECT_EQ(GetPacketText(&d), "0.1");
    CDoubleVector v(std::vector<double>(100, 1.0));
    std::string vt = GetPacketText(&v);
    EXPECT_NE(vt.find("CDoubleVector(100)"), std::string::npos);
    // A 100-element vector prints its class and size with an ellipsis instead of every value.
    EXPECT_NE(vt.find("..."), std::string::npos);
    CStructure st;
    st.InsertElement(new CDoublePacket(2));
    st.InsertElement(new CStringPacket("x"));
    // A structure prints its element count, then its elements in braces, in insertion order.
    EXPECT_EQ(GetPacketText(&st), "CStructure(2) {2, x}");
    CDevParameter p(3, 1, 2, 0, 3);
    p.SetValue(0, 16);
    EXPECT_NE(GetPacketText(&p).find("16"), std::string::npos);
    auto* dead = new CDoublePacket(1);
    delete dead;
    // The packet has been freed, so its old value "1" must not be printed.
    EXPECT_NE(GetPacketText(dead), "1");
}
