#include <gtest/gtest.h>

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

#include <sys/stat.h>
#include <unistd.h>

#include "Catalogue.h"
#include "Folders.h"
#include "Log.h"
#include "LogFile.h"
#include "TranslateComponent.h"

namespace fs = std::filesystem;

namespace {

std::string Folder(const char* name)
{
    const std::string dir = platform::DataHome() + "/logfile/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

std::string Body(const std::string& line)
{
    const auto tab = line.find('\t');
    return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

}  // namespace

TEST(LogKinds, SubscribersHearTheKindsTheyAskFor)
{
    std::vector<std::string> plain, journal;
    const int a = SubscribeLog([&](const std::string& s) { plain.push_back(s); });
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
        const char* texts[] = {"plain", "", "two\nlines", "cr\rhere", "back\\slash", "tab\there",
                               "bell\x07 del\x7f", "Журнал событий", "forged\n2026-01-01 00:00:00.000\tfake"};
        for (const char* t : texts) EXPECT_TRUE(log.AddDateTimeString(t));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = Lines(path);
    const std::vector<std::string> bodies = {"plain",        "",          "two\\nlines",
                                             "cr\\rhere",    "back\\\\slash", "tab\\there",
                                             "bell\\x07 del\\x7F", "Журнал событий",
                                             "forged\\n2026-01-01 00:00:00.000\\tfake"};
    ASSERT_EQ(lines.size(), bodies.size());
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(Body(lines[i]), bodies[i]);
    }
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
        const int w = b[0] == 'a' ? 0 : 1;
        EXPECT_EQ(b, std::string(1, b[0]) + std::to_string(next[w]++) + "\\nend");
    }
}

TEST(LogFile, PlantedSymlinkIsNotFollowed)
{
    const std::string dir = Folder("symlink");
    const std::string victim = dir + "/victim.txt";
    { std::ofstream(victim) << "precious\n"; }
    fs::create_symlink(victim, dir + "/events.log");
    CLogFile log(dir + "/events.log");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_NE(log.Error().find("events.log"), std::string::npos);
    EXPECT_FALSE(log.AddDateTimeString("forged"));
    EXPECT_EQ(Lines(victim), (std::vector<std::string>{"precious"}));
}

TEST(LogFile, RotatesToDotOneBeforeTheLimitWouldBePassed)
{
    const std::string path = Folder("rotate") + "/events.log";
    const std::string entry(40, 'x');  // 24 bytes of stamp and tab, the text, the line end: 65 bytes
    CLogFile log(path, 200);
    for (int i = 0; i < 3; ++i) log.AddDateTimeString(entry + std::to_string(i));  // 3 x 66 = 198
    EXPECT_FALSE(fs::exists(path + ".1"));
    log.AddDateTimeString(entry + "3");
    ASSERT_TRUE(fs::exists(path + ".1"));
    EXPECT_EQ(Lines(path + ".1").size(), 3u);
    ASSERT_EQ(Lines(path).size(), 1u);
    EXPECT_EQ(Body(Lines(path)[0]), entry + "3");
    for (int i = 4; i < 7; ++i) log.AddDateTimeString(entry + std::to_string(i));
    // The second move replaces the older copy: entries 3..5 there, 6 in the file.
    EXPECT_EQ(Body(Lines(path + ".1")[0]), entry + "3");
    EXPECT_EQ(Lines(path).size(), 1u);
    EXPECT_LE(fs::file_size(path), 200u);
    EXPECT_LE(fs::file_size(path + ".1"), 200u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, AnEntryLongerThanTheLimitStillGoesIn)
{
    const std::string path = Folder("long") + "/events.log";
    CLogFile log(path, 50);
    EXPECT_TRUE(log.AddDateTimeString(std::string(100, 'y')));
    EXPECT_TRUE(log.AddDateTimeString("z"));
    EXPECT_EQ(Lines(path + ".1").size(), 1u);
    EXPECT_EQ(Body(Lines(path)[0]), "z");
}

TEST(LogFile, NumbersUseAPointWhateverTheLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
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
    ASSERT_TRUE(log.CopyTo(target, &error)) << error;
    EXPECT_EQ(Lines(target), Lines(dir + "/events.log"));

    // Failures: a folder that is not there, a target that is a folder, a log file gone away.
    EXPECT_FALSE(log.CopyTo(dir + "/missing/export.log", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    fs::create_directories(dir + "/folder");
    EXPECT_FALSE(log.CopyTo(dir + "/folder", &error));
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    fs::remove(dir + "/events.log");
    const auto before = Lines(target);
    EXPECT_FALSE(log.CopyTo(target, &error));
    EXPECT_NE(error.find("events.log"), std::string::npos);
    EXPECT_EQ(Lines(target), before);
    // No temporary files left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(TranslateComponent, EveryUserTextOfTheTreeGoesThroughTheCatalogue)
{
    const std::string folder = BindCatalogues();
    const std::string lc = folder + "/yy/LC_MESSAGES";
    const std::string po = platform::ConfigHome() + "/Translate.po";
    platform::MakePath(lc);
    platform::MakePath(platform::ConfigHome());
    {
        std::ofstream f(po);
        f << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (auto [id, str] : {std::pair{"Окно", "Window"}, {"Выход 1", "Output 1"}, {"Метка", "Label"},
                               {"Кнопка", "Button"}, {"Подсказка", "Hint"}, {"мкс", "us"}, {"Флаг", "Flag"}})
            f << "msgid \"" << id << "\"\nmsgstr \"" << str << "\"\n";
    }
    const std::string cmd = "msgfmt -o '" + lc + "/Sarvena.mo' '" + po + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "msgfmt is not available";
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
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
    combo->addItems({"Выход 1", "Без перевода"});
    combo->setCurrentIndex(1);
    int changes = 0;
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
    TranslateComponent(nullptr);

    std::setlocale(LC_MESSAGES, "C");
    unsetenv("LANGUAGE");
    fs::remove_all(folder + "/yy");
}
