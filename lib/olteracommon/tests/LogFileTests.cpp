/*
 * Checks log subscribers by event kind, and CLogFile's behaviour on disk. That covers one escaped,
 * timestamped line per entry, owner-only mode, and refusing FIFOs and symlinks. It also covers
 * whole-entry writes on a full disk, appending, concurrent writers, rotation to a ".1" file,
 * locale-independent numbers, and CopyTo replacing its target whole or not at all. A further test
 * compiles a gettext catalogue with msgfmt and checks TranslateComponent on a Qt widget tree.
 * Folder gives each test an emptied directory, Lines and Body read the results back, and
 * CFileSizeLimit imitates a full disk through RLIMIT_FSIZE.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "Catalogue.h"
#include "Folders.h"
#include "Log.h"
#include "LogFile.h"
#include "TranslateComponent.h"

namespace fs = std::filesystem;

namespace {

std::string Folder(const char* name)
{
    // Anything left by an earlier run is removed, so each test starts from an empty folder under
    // platform::DataHome().
    const std::string dir = platform::DataHome() + "/logfile/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> out;
    // A last line with no line end is still returned.
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

std::string Body(const std::string& line)
{
    // The first tab separates the stamp from the text, and a line without a tab gives an empty
    // body.
    const auto tab = line.find('\t');
    return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

// Lowers the largest file this process may write (a full disk without one), with SIGXFSZ ignored so that a
// write past it fails with EFBIG; everything is restored at the end of the scope.
class CFileSizeLimit {
public:
    // The limit itself is left unchanged until Set is called; only the old values and the SIGXFSZ
    // handler are saved here.
    CFileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~CFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_oldHandler);
    }
    bool Set(rlim_t bytes)
    {
        // Only the soft limit is lowered and the hard limit stays as saved, so Lift and the
        // destructor can raise it back. Set returns false if the system refuses the new value.
        rlimit r = m_old;
        r.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    // The size limit is restored, but SIGXFSZ stays ignored until the destructor.
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old {};
    sighandler_t m_oldHandler = SIG_DFL;
};

}  // namespace

TEST(LogKinds, SubscribersHearTheKindsTheyAskFor)
{
    std::vector<std::string> plain, journal;
    const int a = SubscribeLog([&](const std::string& s) { plain.push_back(s); });
    // This subscriber names the kinds it wants, while the one above names none and, by the
    // expectations, hears only normal events. The data event and kind 7 reach neither.
    const int b = SubscribeLog([&](const std::string& s) { journal.push_back(s); },
                               {kLogEventNormal, kLogEventService});
    LogEvent("normal");
    LogEvent("service", kLogEventService);
    LogEvent(std::string("data"), kLogEventData);
    LogEvent("other", 7);
    UnsubscribeLog(a);
    UnsubscribeLog(b);
    EXPECT_EQ(plain, (std::vector<std::string>{"normal"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"normal", "service"}));
}

TEST(LogFile, OneEscapedLinePerEntryWithDateAndTime)
{
    const std::string path = Folder("lines") + "/events.log";
    {
        CLogFile log(path);
        ASSERT_TRUE(log.IsOpen()) << log.Error();
        // The texts cover line ends, tabs, backslashes, other control bytes, Cyrillic, and a text
        // shaped like a second stamped entry.
        const char* texts[] = {"plain", "", "two\nlines", "cr\rhere", "back\\slash", "tab\there",
                               "bell\x07 del\x7f", "Журнал событий", "forged\n2026-01-01 00:00:00.000\tfake"};
        for (const char* t : texts) EXPECT_TRUE(log.AddDateTimeString(t));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A newly created log is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = Lines(path);
    // Line ends, tabs and backslashes become two-character escapes, other control bytes become
    // \xNN in upper-case hex, and Cyrillic stays. The forged entry therefore stays on its own
    // single line.
    const std::vector<std::string> bodies = {"plain",        "",          "two\\nlines",
                                             "cr\\rhere",    "back\\\\slash", "tab\\there",
                                             "bell\\x07 del\\x7F", "Журнал событий",
                                             "forged\\n2026-01-01 00:00:00.000\\tfake"};
    ASSERT_EQ(lines.size(), bodies.size());
    // The stamp is 10 characters of date, a space, 12 of time with milliseconds, and a tab: 24 in
    // all.
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(Body(lines[i]), bodies[i]);
    }
}

TEST(LogFile, HiddenControlsAndBrokenUtf8AreEscaped)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a\xC2\x85" "b", "a\\u0085b"},              // NEL, a line end for some readers
        {"\xC2\x9B" "2J", "\\u009B2J"},               // CSI
        {"x\xE2\x80\xAEy", "x\\u202Ey"},            // right-to-left override
        {"\xE2\x81\xA6" "i", "\\u2066i"},            // left-to-right isolate
        {"l\xE2\x80\xA8p\xE2\x80\xA9", "l\\u2028p\\u2029"},  // line and paragraph separators
        {"\x9B\xFE", "\\x9B\\xFE"},                  // no UTF-8 at all
        {"\xC0\xAF", "\\xC0\\xAF"},                  // overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // a surrogate
        {"cut \xE2\x80", "cut \\xE2\\x80"},           // a character cut off at the end
        {"Журнал \xF0\x9F\x93\x88 \xC2\xB0", "Журнал \xF0\x9F\x93\x88 \xC2\xB0"},  // well-formed text stays
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(CLogFile::Escape(text), escaped) << escaped;
    // A terminal keeps backslashes (menu paths) and tabs, and gets every other escape.
    EXPECT_EQ(CLogFile::EscapeForTerminal("a\\b\tc\x1B[2J\r\n\xE2\x80\xAE\x9B"), "a\\b\tc\\x1B[2J\\r\\n\\u202E\\x9B");
}

// A FIFO in place of the log would hold the program at the open until a reader came.
TEST(LogFile, AFifoIsRefusedWithoutWaiting)
{
    const std::string path = Folder("fifo") + "/events.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The open is tried once with no reader and once with a non-blocking reader already holding
    // the FIFO; both must be refused.
    for (const bool reader : {false, true}) {
        const int rfd = reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        // The open runs on its own thread, so a blocking open cannot hang the test itself, only
        // delay it by the ten-second wait below.
        auto opened = std::async(std::launch::async, [&] {
            CLogFile log(path);
            return std::make_pair(log.IsOpen(), log.Error());
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the stuck open before failing.
            const int unblock = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            opened.wait();
            ::close(unblock);
            FAIL() << "the open waited for a reader";
        }
        const auto [isOpen, error] = opened.get();
        EXPECT_FALSE(isOpen);
        // The error says the path is not a regular file.
        EXPECT_NE(error.find("не является обычным файлом"), std::string::npos) << error;
        if (rfd >= 0) ::close(rfd);
    }
}

TEST(LogFile, AnOlderFileIsTightenedToItsOwner)
{
    const std::string path = Folder("mode") + "/events.log";
    { std::ofstream(path) << "older\n"; }
    // The older file is made group- and world-readable first, so the check below shows that
    // opening it narrows the mode to 0600.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    CLogFile log(path);
    ASSERT_TRUE(log.IsOpen());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full file system: entries are written whole or not at all, the failure is said once and the recovery
// once more with what was lost; a file that an earlier run left cut gets its next entry on a line of its own.
TEST(LogFile, AFullDiskLosesWholeEntriesAndSaysHowMany)
{
    const std::string path = Folder("full") + "/events.log";
    { std::ofstream(path) << "2026-01-01 00:00:00.000\tcut by an earlier r"; }
    std::vector<std::string> heard;
    const int id = SubscribeLog([&](const std::string& s) { heard.push_back(s); });
    {
        CLogFile log(path);
        ASSERT_TRUE(log.IsOpen());
        ASSERT_TRUE(log.AddDateTimeString("first"));
        CFileSizeLimit limit;
        // The file may grow by 20 bytes, fewer than the 24-byte stamp alone, so no further entry
        // fits whole.
        ASSERT_TRUE(limit.Set(fs::file_size(path) + 20));  // room for part of the next entry only
        EXPECT_FALSE(log.AddDateTimeString("second\x1B[2J, far longer than the room left"));
        EXPECT_FALSE(log.AddDateTimeString("third"));
        EXPECT_FALSE(log.AddDateTimeString("fourth"));
        // Three failed writes produce one failure message, not three.
        EXPECT_EQ(heard.size(), 1u);
        limit.Lift();
        // With the limit lifted the next write succeeds and the three lost entries are counted.
        EXPECT_TRUE(log.AddDateTimeString("fifth"));
        EXPECT_EQ(log.LostEntries(), 3u);
    }
    UnsubscribeLog(id);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_NE(heard[0].find("не удалось записать в файл журнала"), std::string::npos) << heard[0];
    EXPECT_NE(heard[1].find("не записано записей: 3"), std::string::npos) << heard[1];
    const auto lines = Lines(path);
    // The cut line is completed by a line end before "first". "second" leaves no fragment, and
    // "third" and "fourth" leave no lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Body(lines[0]), "cut by an earlier r");
    EXPECT_EQ(Body(lines[1]), "first");
    EXPECT_EQ(Body(lines[2]), "fifth");
}

TEST(LogFile, AppendsToAnExistingFile)
{
    const std::string path = Folder("append") + "/events.log";
    { CLogFile(path).AddDateTimeString("first"); }
    { CLogFile(path).AddDateTimeString("second"); }
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Body(lines[1]), "second");
}

TEST(LogFile, TwoWriterThreadsLoseAndTearNothing)
{
    const std::string path = Folder("threads") + "/events.log";
    CLogFile log(path);
    constexpr int kEach = 2000;
    auto writer = [&](char tag) {
        // Each text holds a line end, so an unescaped or interleaved write would show up as extra
        // or broken lines.
        for (int i = 0; i < kEach; ++i) log.AddDateTimeString(std::string(1, tag) + std::to_string(i) + "\nend");
    };
    std::thread t1(writer, 'a'), t2(writer, 'b');
    t1.join();
    t2.join();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u * kEach);
    int next[2] = {0, 0};
    for (const auto& l : lines) {
        const std::string b = Body(l);
        ASSERT_GE(b.size(), 6u) << l;
        // A separate counter per writer checks that each thread's entries appear complete, in
        // order and without gaps.
        const int w = b[0] == 'a' ? 0 : 1;
        EXPECT_EQ(b, std::string(1, b[0]) + std::to_string(next[w]++) + "\\nend");
    }
}

TEST(LogFile, PlantedSymlinkIsNotFollowed)
{
    const std::string dir = Folder("symlink");
    const std::string victim = dir + "/victim.txt";
    { std::ofstream(victim) << "precious\n"; }
    // events.log is a symlink to an existing file, so following it would write into victim.txt.
    fs::create_symlink(victim, dir + "/events.log");
    CLogFile log(dir + "/events.log");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_NE(log.Error().find("events.log"), std::string::npos);
    EXPECT_FALSE(log.AddDateTimeString("forged"));
    // The target of the link is left exactly as it was.
    EXPECT_EQ(Lines(victim), (std::vector<std::string>{"precious"}));
}

TEST(LogFile, RotatesToDotOneBeforeTheLimitWouldBePassed)
{
    const std::string path = Folder("rotate") + "/events.log";
    const std::string entry(40, 'x');  // 24 bytes of stamp and tab, the text, the line end: 65 bytes
    CLogFile log(path, 200);
    for (int i = 0; i < 3; ++i) log.AddDateTimeString(entry + std::to_string(i));  // 3 x 66 = 198
    EXPECT_FALSE(fs::exists(path + ".1"));
    // The fourth entry would make 198 + 66 = 264 bytes, over 200, so the file moves to ".1" before
    // it is written.
    log.AddDateTimeString(entry + "3");
    ASSERT_TRUE(fs::exists(path + ".1"));
    EXPECT_EQ(Lines(path + ".1").size(), 3u);
    ASSERT_EQ(Lines(path).size(), 1u);
    EXPECT_EQ(Body(Lines(path)[0]), entry + "3");
    // Entries 4 and 5 bring the file back to 198 bytes, and entry 6 triggers the second move.
    for (int i = 4; i < 7; ++i) log.AddDateTimeString(entry + std::to_string(i));
    // The second move replaces the older copy: entries 3..5 there, 6 in the file.
    EXPECT_EQ(Body(Lines(path + ".1")[0]), entry + "3");
    EXPECT_EQ(Lines(path).size(), 1u);
    EXPECT_LE(fs::file_size(path), 200u);
    EXPECT_LE(fs::file_size(path + ".1"), 200u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file started after rotation is again owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, AnEntryLongerThanTheLimitStillGoesIn)
{
    const std::string path = Folder("long") + "/events.log";
    CLogFile log(path, 50);
    // The 100-character entry is 125 bytes, over the 50-byte limit; it is still written to an
    // empty file, and the next entry rotates it out.
    EXPECT_TRUE(log.AddDateTimeString(std::string(100, 'y')));
    EXPECT_TRUE(log.AddDateTimeString("z"));
    EXPECT_EQ(Lines(path + ".1").size(), 1u);
    EXPECT_EQ(Body(Lines(path)[0]), "z");
}

TEST(LogFile, NumbersUseAPointWhateverTheLocale)
{
    // setlocale's result can be overwritten by later calls, so it is copied before the locale is
    // changed.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // Each locale is tried in turn, and the last one available stays set; if neither is installed,
    // the test runs under the saved locale.
    for (const char* loc : {"de_DE.UTF-8", "ru_RU.UTF-8"}) std::setlocale(LC_NUMERIC, loc);
    const std::pair<double, const char*> cases[] = {
        {2, "2"}, {2.5, "2.5"}, {-0.125, "-0.125"}, {0.1 + 0.2, "0.3"}, {1e-7, "1e-07"},
        {123456789012345678.0, "1.23456789012346e+17"}, {std::nan(""), "nan"}, {-HUGE_VAL, "-inf"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(CLogFile::FormatNumber(v), text);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(LogFile, CopyReplacesTheTargetWholeOrReportsAndLeavesIt)
{
    const std::string dir = Folder("copy");
    const std::string target = dir + "/export.log";
    { std::ofstream(target) << "old export\n"; }
    CLogFile log(dir + "/events.log");
    log.AddDateTimeString("one");
    log.AddDateTimeString("two");
    std::string error;
    // An existing target is replaced with the log's contents.
    ASSERT_TRUE(log.CopyTo(target, &error)) << error;
    EXPECT_EQ(Lines(target), Lines(dir + "/events.log"));

    // Failures: a folder that is not there, a target that is a folder, a log file gone away.
    EXPECT_FALSE(log.CopyTo(dir + "/missing/export.log", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    fs::create_directories(dir + "/folder");
    // A target that is a folder is refused and the folder stays.
    EXPECT_FALSE(log.CopyTo(dir + "/folder", &error));
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    // With the log file gone the copy fails, the error names events.log, and the earlier copy
    // stays as it was.
    fs::remove(dir + "/events.log");
    const auto before = Lines(target);
    EXPECT_FALSE(log.CopyTo(target, &error));
    EXPECT_NE(error.find("events.log"), std::string::npos);
    EXPECT_EQ(Lines(target), before);
    // No temporary files left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    // Only export.log is a regular file here: events.log was removed and "folder" is a directory.
    EXPECT_EQ(files, 1);
}

TEST(TranslateComponent, EveryUserTextOfTheTreeGoesThroughTheCatalogue)
{
    // A made-up language "yy" is added under the folder BindCatalogues returns, so translations
    // come from this test's catalogue only.
    const std::string folder = BindCatalogues();
    const std::string lc = folder + "/yy/LC_MESSAGES";
    const std::string po = platform::ConfigHome() + "/Translate.po";
    platform::MakePath(lc);
    platform::MakePath(platform::ConfigHome());
    {
        std::ofstream f(po);
        // The header entry declares UTF-8, so msgfmt accepts the Cyrillic message ids.
        f << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (auto [id, str] : {std::pair{"Окно", "Window"}, {"Выход 1", "Output 1"}, {"Метка", "Label"},
                               {"Кнопка", "Button"}, {"Подсказка", "Hint"}, {"мкс", "us"}, {"Флаг", "Flag"}})
            f << "msgid \"" << id << "\"\nmsgstr \"" << str << "\"\n";
    }
    const std::string cmd = "msgfmt -o '" + lc + "/Sarvena.mo' '" + po + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "msgfmt is not available";
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // LANGUAGE selects the "yy" catalogue; the UTF-8 locale set just above is needed for it to
    // take effect.
    setenv("LANGUAGE", "yy", 1);

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle("Окно");
    auto* label = new QLabel("Метка", &w);
    auto* button = new QPushButton("Кнопка", &w);
    button->setToolTip("Подсказка");
    auto* check = new QCheckBox("Флаг", &w);
    auto* combo = new QComboBox(&w);
    // The second item has no translation, and it is the current one before translating.
    combo->addItems({"Выход 1", "Без перевода"});
    combo->setCurrentIndex(1);
    int changes = 0;
    // Counting index changes shows that translating the items neither moves nor re-announces the
    // selection.
    QObject::connect(combo, &QComboBox::currentIndexChanged, [&] { ++changes; });
    auto* spin = new QSpinBox(&w);
    spin->setSuffix("мкс");
    TranslateComponent(&w);
    TranslateComponent(&w);  // a second pass changes nothing

    EXPECT_EQ(w.windowTitle(), "Window");
    EXPECT_EQ(label->text(), "Label");
    EXPECT_EQ(button->text(), "Button");
    EXPECT_EQ(button->toolTip(), "Hint");
    EXPECT_EQ(check->text(), "Flag");
    EXPECT_EQ(combo->itemText(0), "Output 1");
    EXPECT_EQ(combo->itemText(1), "Без перевода");
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(spin->suffix(), "us");
    // A null widget is accepted.
    TranslateComponent(nullptr);

    // The locale and environment are restored and the made-up catalogue is removed, so later tests
    // see untranslated text.
    std::setlocale(LC_MESSAGES, "C");
    unsetenv("LANGUAGE");
    fs::remove_all(folder + "/yy");
}

// A copy that cannot be written whole (a full disk) says so and leaves the earlier copy and no temporary; a
// temporary a killed copy left (unlocked, some seconds old) is removed by the next copy.
TEST(LogFile, ACopyLeavesTheOldCopyWholeAndNoTemporaryBehind)
{
    const std::string dir = Folder("copykilled");
    const std::string path = dir + "/events.log", target = dir + "/saved.log";
    CLogFile log(path);
    ASSERT_TRUE(log.IsOpen());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(log.AddDateTimeString("entry " + std::to_string(i)));
    { std::ofstream(target) << "the earlier copy\n"; }
    // The name follows the pattern a copy leaves when it is killed before renaming its temporary.
    const std::string killed = target + ".tmpAb12Cd";  // as a copy killed before its rename leaves it
    { std::ofstream(killed) << "half a copy"; }
    // Dating the file a minute back makes it old enough to be taken for a leftover.
    fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    std::string error;
    {
        CFileSizeLimit limit;
        // 100 bytes cannot hold 200 entries, so the copy fails partway through.
        ASSERT_TRUE(limit.Set(100));
        EXPECT_FALSE(log.CopyTo(target, &error));
    }
    EXPECT_NE(error.find("не удалось записать файл"), std::string::npos) << error;
    EXPECT_EQ(Lines(target), std::vector<std::string>{"the earlier copy"});
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Both the leftover temporary and the failed copy's own temporary are gone.
    EXPECT_EQ(left, (std::vector<std::string>{"events.log", "saved.log"}));

    // The size limit was restored when the scope above closed, so the same copy now succeeds.
    ASSERT_TRUE(log.CopyTo(target, &error)) << error;
    EXPECT_EQ(Lines(target), Lines(path));
}

// A FIFO put where the log file was would hold the copy, and with it every entry, until a writer came.
TEST(LogFile, ACopyOfALogReplacedByAFifoIsRefusedWithoutWaiting)
{
    const std::string dir = Folder("copyfifo");
    const std::string path = dir + "/events.log";
    CLogFile log(path);
    ASSERT_TRUE(log.AddDateTimeString("first"));
    // The open log keeps its own descriptor; only the name now points to a FIFO.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto copied = std::async(std::launch::async, [&] { return log.CopyTo(dir + "/saved.log"); });
    if (copied.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ::close(::open(path.c_str(), O_WRONLY | O_CLOEXEC));  // a writer come and gone frees the stuck copy
        copied.wait();
        FAIL() << "the copy waited for a writer";
    }
    // The copy is refused, the log still takes entries, and no target file is created.
    EXPECT_FALSE(copied.get());
    EXPECT_TRUE(log.AddDateTimeString("second"));
    EXPECT_FALSE(fs::exists(dir + "/saved.log"));
}
